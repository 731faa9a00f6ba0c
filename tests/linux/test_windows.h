#pragma once

// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <memory>

#include "tests/support/x_test_window.h"

namespace dexmo_test {

/// A window of process `pid` filled with `colour`, mapped and drawn. `markNormal` gives it the
/// WM_STATE that a window manager would, for a server without one.
inline std::unique_ptr<TestWindow> SolidWindow(Display* display, int32_t pid, int x, int y, int width,
                                               int height, uint32_t colour, bool markNormal = false) {
    WindowSpec shape;
    shape.pid = pid;
    shape.x = x;
    shape.y = y;
    shape.width = width;
    shape.height = height;
    auto window = std::make_unique<TestWindow>(display, shape);
    XSetWindowBackground(display, window->Id(), colour);
    if (markNormal) window->SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
    EXPECT_TRUE(window->MapAndWait());
    XClearWindow(display, window->Id());
    XSync(display, False);
    return window;
}

/// The colour of column x of a column window: each column its own.
inline uint32_t ColumnColour(int x) {
    return 0x800000u | static_cast<uint32_t>(x & 0xFF) << 8 | 0x40u;
}

/// A mapped override-redirect window whose background gives every column its own colour
/// (ColumnColour). The background is `patternWidth` x `patternHeight`; a pattern as wide as the screen
/// shows the same columns at any window size.
inline Window ColumnWindow(Display* display, int x, int y, int width, int height, int patternWidth,
                           int patternHeight) {
    const Window root = DefaultRootWindow(display);
    const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(patternWidth),
                                        static_cast<unsigned>(patternHeight),
                                        static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    for (int column = 0; column < patternWidth; ++column) {
        XSetForeground(display, gc, ColumnColour(column));
        XDrawLine(display, pixmap, gc, column, 0, column, patternHeight - 1);
    }
    XFreeGC(display, gc);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = pixmap;
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, root, x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
    XFreePixmap(display, pixmap);
    XMapRaised(display, window);
    XSync(display, False);
    return window;
}

}  // namespace dexmo_test
