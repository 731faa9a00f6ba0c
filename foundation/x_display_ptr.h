#pragma once

#include <X11/Xlib.h>

#include <memory>

/// Closes the X display connection it is given.
struct XDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

/// The one owner of an X display connection; null when none could be opened.
using XDisplayPtr = std::unique_ptr<Display, XDisplayCloser>;

/// Opens a connection of the caller's own to the default display (DISPLAY). Null when there is none.
inline XDisplayPtr OpenXDisplay() {
    return XDisplayPtr(XOpenDisplay(nullptr));
}
