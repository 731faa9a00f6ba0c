// A small X client that tests start as a process of its own: it shows solid windows that carry its own
// process id, says which windows it made, and then only serves its connection until it is ended. Tests
// use it where a real application has to vanish with everything it owns (killed, for example).
//
//   dexmo_test_x_client X,Y,WIDTH,HEIGHT,RRGGBB [...]
//
// Once every window is mapped it prints "windows" and the window ids (decimal) on one line of standard
// output. A bad argument or no display ends it with status 2.

#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/clients/process_window.h"

namespace {

struct Shape {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned long colour = 0;
};

bool ParseShape(const char* text, Shape& shape) {
    int width = 0;
    int height = 0;
    unsigned long colour = 0;
    char rest = 0;
    if (std::sscanf(text, "%d,%d,%d,%d,%lx%c", &shape.x, &shape.y, &width, &height, &colour, &rest) != 5)
        return false;
    if (width <= 0 || height <= 0 || colour > 0xFFFFFF) return false;
    shape.width = static_cast<unsigned>(width);
    shape.height = static_cast<unsigned>(height);
    shape.colour = colour;
    return true;
}

Window MakeWindow(Display* display, const Shape& shape) {
    return dexmo_test::MapProcessWindow(display, shape.x, shape.y, shape.width, shape.height, shape.colour,
                                        {"dexmo test client", "dexmo_test_client", "DexmoTestClient"});
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Shape> shapes;
    for (int i = 1; i < argc; ++i) {
        Shape shape;
        if (!ParseShape(argv[i], shape)) {
            std::fprintf(stderr, "bad window \"%s\": want X,Y,WIDTH,HEIGHT,RRGGBB\n", argv[i]);
            return 2;
        }
        shapes.push_back(shape);
    }
    if (shapes.empty()) {
        std::fprintf(stderr, "usage: %s X,Y,WIDTH,HEIGHT,RRGGBB [...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    std::vector<Window> windows;
    for (const Shape& shape : shapes) windows.push_back(MakeWindow(display, shape));
    XSync(display, False);
    std::printf("windows");
    for (Window window : windows) std::printf(" %lu", window);
    std::printf("\n");
    std::fflush(stdout);
    // The server paints the backgrounds itself; the client only keeps its connection open.
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
