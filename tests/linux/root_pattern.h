#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace dexmo_test {

/// The colour a test paints at (x, y) of the root: distinct in every channel along both axes.
inline uint32_t PatternColour(int x, int y) {
    return static_cast<uint32_t>(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y) & 0xFF));
}

/// Makes the pattern the root's background over width x height, so it stays whatever is exposed.
/// Answers false when the server gives no image to paint it in.
inline bool PaintRootPattern(Display* display, int width, int height) {
    const Window root = DefaultRootWindow(display);
    const auto depth = static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display)));
    const auto w = static_cast<unsigned>(width);
    const auto h = static_cast<unsigned>(height);
    const Pixmap pixmap = XCreatePixmap(display, root, w, h, depth);
    XImage* image = XGetImage(display, pixmap, 0, 0, w, h, AllPlanes, ZPixmap);
    if (image == nullptr) {
        XFreePixmap(display, pixmap);
        return false;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) XPutPixel(image, x, y, PatternColour(x, y));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XDestroyImage(image);
    return true;
}

}  // namespace dexmo_test
