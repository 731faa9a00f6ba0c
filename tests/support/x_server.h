#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/x_display_ptr.h"
#include "tests/support/child_process.h"

namespace dexmo_test {

/// A private X server for one test. The server chooses a free display number itself (-displayfd), so
/// tests never share a server or a socket, also when they run in parallel; it never resets when its
/// last client leaves (-noreset) and listens on no network port. It answers connections when Start
/// returns, and it is ended by its process id when the object goes. A server binary that is missing is
/// an error for the caller to report as a failure, never a reason to skip.
class XServer {
  public:
    static constexpr std::chrono::milliseconds kStartDeadline{15000};

    /// Starts `argv` (a server binary and its arguments, without display number; "-displayfd" and
    /// "-noreset" are added). Null, with the reason in `error`, when it does not start or answer.
    static std::unique_ptr<XServer> Start(std::vector<std::string> argv, std::string* error);
    /// Xvfb with one screen (`screen` as WIDTHxHEIGHTxDEPTH) and extra arguments (such as
    /// {"-extension", "MIT-SHM"} to switch an extension off).
    static std::unique_ptr<XServer> StartXvfb(std::string* error, const std::string& screen = "1920x1080x24",
                                              const std::vector<std::string>& extra = {});

    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    /// ":N".
    const std::string& DisplayName() const { return m_displayName; }
    /// A new connection to the server; null when it cannot connect.
    XDisplayPtr Connect() const;
    /// A folder private to this server for logs and helpers' files, removed with the server.
    const std::string& Folder() const { return m_folder; }
    ChildProcess& Process() { return *m_process; }

  private:
    XServer() = default;

    std::string m_folder;
    std::string m_displayName;
    std::unique_ptr<ChildProcess> m_process;
};

/// A window manager on a private server; it has taken over the screen (it announces itself with
/// _NET_SUPPORTING_WM_CHECK) when Start returns, and it is ended by its process id when the object goes.
class WindowManager {
  public:
    /// openbox without session management, with the default configuration but no animations. Null, with the
    /// reason in `error`, when it does not start or take over.
    static std::unique_ptr<WindowManager> StartOpenbox(const XServer& server, std::string* error);

    ~WindowManager() = default;
    ChildProcess& Process() { return *m_process; }

  private:
    WindowManager() = default;
    std::unique_ptr<ChildProcess> m_process;
};

/// The end of a log file, for failure messages.
std::string LogTail(const std::string& path, size_t bytes = 2000);

}  // namespace dexmo_test
