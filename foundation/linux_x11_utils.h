#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dexmo/geometry.h"
#include "foundation/qel_region.h"
#include "foundation/x_error_trap.h"

namespace kro {
class IShareFrame;
}

/// Questions to the X server about windows, and painting a region of a frame in one colour.
///
/// Each helper works on the connection that its caller passes and opens none of its own; a null display
/// answers the neutral value (false, 0, an empty string, nothing appended). Every request that can fail
/// on a window that has vanished is guarded (XErrorTrap), so such a window is answered with the
/// neutral value and never ends the process. A failed request writes one warning trace.
///
/// Any thread; one connection is used by one thread at a time. The library calls these on an engine's
/// capture thread, and on an API caller's thread while no capture thread exists.
namespace LinuxX11Utils {

/// One shareable application window.
struct SourceWindowInfo {
    /// The window's title as GetWindowName reads it; may be empty.
    std::string title;
    /// Process id of the window's owner; never 0 in a list that GetWindowSource built.
    int32_t pid = 0;
    /// The application (client) window.
    unsigned long window = 0;
    /// The window's area in root-window coordinates, without the window manager's frame.
    QELRect rect;

    SourceWindowInfo() = default;
    SourceWindowInfo(std::string title, int32_t pid, unsigned long window, const QELRect& rect)
        : title(std::move(title)), pid(pid), window(window), rect(rect) {}
};

/// The guard around a request that may raise an X error: GetLastErrorAndDisable answers the error code
/// (0 when none) and ends the guard.
using X11ErrorHandler = XErrorTrap;

/// Frees one pointer that Xlib handed out (XFree) when it goes out of scope; null is allowed.
class DeferXFree {
  public:
    explicit DeferXFree(void* pointer) : m_pPointer(pointer) {}
    ~DeferXFree() {
        if (m_pPointer) XFree(m_pPointer);
    }
    DeferXFree(const DeferXFree&) = delete;
    DeferXFree& operator=(const DeferXFree&) = delete;

  private:
    void* m_pPointer;
};

/// The window's title (WM_NAME, as plain text or converted to UTF-8); "" when it has none or is gone.
std::string GetWindowName(Display* display, Window window);

/// The frame widths that the window manager added on each side (_NET_FRAME_EXTENTS). False, with all
/// four 0, when the property is missing or malformed; false with the outputs untouched for a null
/// display or window 0.
bool GetWindowFrameExtends(Display* display, Window window, int& left, int& top, int& right, int& bottom);

/// The window's origin (inside its border) in root coordinates and its inner size; with `withFrame`
/// grown by the frame extents when the window has them. `attributes`, when given, receives the window's
/// attributes. False when the window cannot be read (x, y, width, height may then hold the window's
/// position relative to its parent).
bool GetWindowRect(Display* display, Window window, XWindowAttributes* attributes, int& x, int& y, int& width,
                   int& height, bool withFrame);

/// The window's area without frame, {x, y, x + width, y + height}; `rect` is left as it was on failure.
bool GetWindowRect(Display* display, Window window, XWindowAttributes* attributes, QELRect& rect);

/// The ICCCM state (WM_STATE): 0 withdrawn or none, 1 normal, 3 iconic.
int GetWindowState(Display* display, Window window);

/// True for a part of the desktop rather than an application window: a window whose
/// _NET_WM_WINDOW_TYPE lists types but neither _NET_WM_WINDOW_TYPE_NORMAL nor
/// _NET_WM_WINDOW_TYPE_DIALOG (a dialog is an application's own top-level window), or, without such a
/// list, whose class hint instance name is "gnome-panel" or "desktop_window".
bool IsDesktopElement(Display* display, Window window);

/// The window itself when it is in normal state, else the first descendant in normal state (children
/// bottom-most first, depth first, not below an iconic window); 0 when none.
Window GetApplicationWindow(Display* display, Window window);

/// The _NET_WM_PID of the window; 0 when unknown.
int32_t GetWindowProcessId(Display* display, Window window);

/// Appends the shareable application windows of every screen, screen after screen, each from the top
/// of the stacking order down: the application window of every top-level window, without desktop
/// elements, without windows whose area cannot be read and without windows of unknown process. The
/// vector is not cleared first. A window that vanishes during the walk is left out; the walk goes on.
///
/// Cheap enough to run on every capture tick: the requests of each level of the window tree go to the
/// server together, and each top-level window's search for its application window is remembered per
/// connection (until it closes), so that the next walk asks again, in one go, only what that search
/// depends on: the top-level window, every window on the way to the application window and every window
/// with a state, with the children of each window the search went through. A part of the tree in which no
/// window had a state (frame decoration) is taken to be unchanged while the window holding it lists the
/// same children, as long as every window that the window manager lists as managed (_NET_CLIENT_LIST)
/// lies where the walk read it; a listed window that lies, or may lie, in such a part has its top-level
/// window read in full in the same walk; a listed id that names no window is asked about once while it
/// stays listed. Without that list nothing is taken unread. A state that someone other than the window
/// manager gives is seen within 64 walks. Under a reparenting window manager an unchanged desktop is read
/// in one round trip.
///
/// `read`, when given, receives every window that the walk asked the server about and found; the
/// windows that it took unread from the last walk of the connection are not among them.
void GetWindowSource(Display* display, std::vector<SourceWindowInfo>& windows,
                     std::vector<Window>* read = nullptr);

/// Drops what the walks of `display` remember, so that its next walk reads every window again.
void ForgetWindowWalks(Display* display);

/// Whether the walks of `display` remember anything. A connection's memory ends when it closes, so the
/// address of a closed connection answers false, also before another connection is placed there.
bool RemembersWindowWalks(const Display* display);

/// The top-most shareable window of the process (as GetWindowSource lists them); 0 when none.
Window GetMainWindowByPID(Display* display, unsigned int pid);

/// Writes `colour` (as it stands, no byte swapping) into every 32-bit pixel of `region` that lies inside
/// the frame: the region is clipped to the frame's width and height and to its memory. Nothing for a
/// null frame or an empty region. The frame is expected to hold 4 bytes per pixel; a line shorter than
/// width x 4 bytes is written only as far as it reaches.
void FillFrame(kro::IShareFrame* frame, const QELRegion& region, int colour);

}  // namespace LinuxX11Utils
