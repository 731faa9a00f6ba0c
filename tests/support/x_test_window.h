#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dexmo_test {

/// An area on the root window: left and top edges included, right and bottom excluded.
struct RootArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const RootArea&) const = default;
};

/// What a test window looks like when it is made.
struct WindowSpec {
    /// WM_NAME as plain text; empty: none.
    std::string title = "dexmo test window";
    /// _NET_WM_PID, set by the test itself (an X server does not know who owns a window); 0: none.
    int32_t pid = 0;
    /// WM_CLASS instance and class names; both empty: no class hint.
    std::string instance = "dexmo_test";
    std::string className = "DexmoTest";
    int x = 100;
    int y = 100;
    int width = 200;
    int height = 150;
    /// Out of the window manager's hands (no frame, no WM_STATE from it).
    bool overrideRedirect = false;
    /// 0: a top-level window.
    Window parent = 0;
};

/// A real window on a test's connection, destroyed with the object. Each operation flushes its
/// requests; the Wait... forms wait until the window manager has carried them out.
class TestWindow {
  public:
    static constexpr std::chrono::milliseconds kDeadline{10000};

    TestWindow(Display* display, const WindowSpec& shape);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    Window Id() const { return m_window; }

    void Map();
    /// Maps; a window that a window manager frames is waited for until IsManaged.
    bool MapAndWait();
    /// True once the window manager is done taking the window in: it is in normal state, in its frame,
    /// viewable and in the window manager's client list. Always true for a window no manager frames.
    bool IsManaged();
    void Unmap();
    /// Asks the window manager to iconify the window and waits for the iconic state.
    bool IconifyAndWait();
    /// Asks for the window's origin (under a window manager, its frame's) to go to (x, y) and waits
    /// until the window's place on the root has changed.
    bool MoveAndWait(int x, int y);
    /// Raises the window (under a window manager, its frame) to the top of its siblings.
    void Raise();
    /// Moves the window into `parent`, at (0, 0) of it and on top of its children.
    void Reparent(Window parent);
    void Destroy();

    /// Sets a property of 32-bit items of `type` (an atom name).
    void SetCardinals(const char* property, const char* type, const std::vector<long>& items);
    /// Sets a property listing atoms by name.
    void SetAtoms(const char* property, const std::vector<std::string>& atoms);
    /// Sets WM_NAME as UTF-8 text.
    void SetUtf8Title(const std::string& title);

  private:
    Display* m_pDisplay;
    // A window manager frames this window.
    bool m_bManaged;
    Window m_window = 0;
};

/// The window's ICCCM state as the server holds it; -1 when it has none or is gone. Read through xcb,
/// so a vanished window never reaches an Xlib error handler.
int ReadWmState(Display* display, Window window);
/// The window's _NET_WM_PID; 0 when it has none or is gone. Read through xcb.
int32_t ReadProcessId(Display* display, Window window);
/// Whether the window is mapped and all its ancestors are. Read through xcb.
bool ReadViewable(Display* display, Window window);
/// The window's area (origin inside its border, inner size) on the root, read through xcb; all zero
/// when it is gone.
RootArea ReadRootArea(Display* display, Window window);
/// The root's child that holds `window` (its frame under a reparenting window manager); 0 when gone.
Window ReadTopLevel(Display* display, Window window);
/// The root's children, top-most first.
std::vector<Window> ReadTopLevels(Display* display);
/// A window manager runs on the display: the root's _NET_SUPPORTING_WM_CHECK names a window that exists
/// and names itself the same way. A manager that has ended leaves the root's property behind.
bool WindowManagerAnnounced(Display* display);
/// The windows that the window manager lists as managed (the root's _NET_CLIENT_LIST).
std::vector<Window> ReadClientList(Display* display);
/// Replaces the root's _NET_CLIENT_LIST, as a window manager does (for a test that plays one).
void WriteClientList(Display* display, const std::vector<Window>& clients);

}  // namespace dexmo_test
