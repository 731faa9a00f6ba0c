#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>

namespace dexmo_test {

/// Names given to a window of a small test client.
struct ClientWindowNames {
    std::string title;
    std::string instance;
    std::string className;
};

/// Makes and maps a top-level window of `colour` that belongs to this process as an application's does:
/// it has a title and a class hint, carries the process id in _NET_WM_PID (how a process is shared),
/// and asks a window manager to keep it at the place given.
inline Window MapProcessWindow(Display* display, int x, int y, unsigned width, unsigned height,
                               unsigned long colour, ClientWindowNames names) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XStoreName(display, window, names.title.c_str());
    XClassHint hint{names.instance.data(), names.className.data()};
    XSetClassHint(display, window, &hint);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(display, window, &hints);
    XMapWindow(display, window);
    return window;
}

}  // namespace dexmo_test
