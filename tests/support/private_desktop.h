#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/x_display_ptr.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/x_server.h"

namespace dexmo_test {

/// The display id of a private Xvfb's one monitor. The library numbers the monitors of an X server from
/// 48 on, in the order the server lists them, so the second monitor of a server is 49.
inline constexpr uint32_t kXvfbDisplayId = 48;

/// How a private desktop's Xvfb is laid out.
struct DesktopLayout {
    /// The root window, as WIDTHxHEIGHTxDEPTH.
    std::string screen = "1920x1080x24";
    /// More server arguments, such as {"-extension", "MIT-SHM"} to switch an extension off.
    std::vector<std::string> serverArguments = {};
    /// Whether openbox manages the windows; without it a test plays the window manager's part itself.
    bool windowManager = false;
};

/// The X desktop of one test: a private X server, DISPLAY pointing at it for as long as the desktop
/// lives (the old value, or its absence, comes back when it goes), and a connection of the test's own.
/// Code under test that opens the default display reaches this server, and so does everything it lists
/// (monitors, windows). When it goes, the test's connection closes first, then DISPLAY is put back, then
/// the window manager and the server it started end.
class PrivateDesktop {
  public:
    /// Starts an Xvfb laid out as `layout` (and openbox, when asked), points DISPLAY at it and connects.
    /// Null, with the reason in `error`, when any of it fails; a missing server binary is such a failure.
    static std::unique_ptr<PrivateDesktop> Start(const DesktopLayout& layout, std::string* error);
    /// The same on a server that the test started itself because it needs another kind (Xorg with dummy
    /// outputs, Xtigervnc); that server must outlive the desktop.
    static std::unique_ptr<PrivateDesktop> On(XServer& server, std::string* error);

    ~PrivateDesktop() = default;
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    /// The test's own connection to the server.
    Display* X() const { return m_connection.get(); }
    XServer& Server() const { return *m_server; }
    /// ":N".
    const std::string& DisplayName() const { return m_server->DisplayName(); }
    /// Whether openbox manages the windows.
    bool HasWindowManager() const { return m_windowManager != nullptr; }

    /// Puts the pointer in the top-left corner of the root, where no cursor is ever painted, and waits
    /// until the server has done it.
    void PointerToCorner() const;

  private:
    PrivateDesktop() = default;
    /// Points DISPLAY at the server and connects; false, with the reason in `error`, when it cannot.
    bool Enter(std::string* error);

    // Members go in the reverse order: the connection first, the server last.
    std::unique_ptr<XServer> m_ownServer;
    std::unique_ptr<WindowManager> m_windowManager;
    XServer* m_server = nullptr;
    std::unique_ptr<ScopedEnvironment> m_display;
    XDisplayPtr m_connection;
};

}  // namespace dexmo_test
