#include "linux/x11/x11_grabber_error_handler.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/share_trace.h"
#include "foundation/x_error_trap.h"

// Xlib's own default handler, which ends the process; it stands for "the host installed none".
extern "C" int _XDefaultError(Display* display, XErrorEvent* event);

// The library's trap dispatcher (foundation), compared with to learn what sits on top.
int DispatchXError(Display* display, XErrorEvent* event);

namespace {

int GrabberErrorHandler(Display* display, XErrorEvent* event);

// Guards the connection list and the installation.
std::mutex g_mutex;
std::vector<Display*> g_connections;
bool g_bInstalled = false;
// The handler the host had installed before the library's, null when it had none. Read by the handler.
std::atomic<XErrorHandler> g_hostHandler{nullptr};

bool IsGrabberConnection(Display* display) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::find(g_connections.begin(), g_connections.end(), display) != g_connections.end();
}

int GrabberErrorHandler(Display* display, XErrorEvent* event) {
    if (IsGrabberConnection(display)) {
        SHARE_TRACE_ERROR("X Window Error happened, type = "
                          << event->type << ", error_code = " << static_cast<int>(event->error_code)
                          << ",request_code = " << static_cast<int>(event->request_code)
                          << ",minor_code = " << static_cast<int>(event->minor_code));
        return 0;
    }
    SHARE_TRACE_ERROR("Other module's X Window Error happened, type = "
                      << event->type << ", error_code = " << static_cast<int>(event->error_code)
                      << ",request_code = " << static_cast<int>(event->request_code)
                      << ",minor_code = " << static_cast<int>(event->minor_code));
    const XErrorHandler host = g_hostHandler.load();
    return host ? host(display, event) : 0;
}

// Puts this handler under the trap dispatcher. Called once, under g_mutex.
void Install() {
    XErrorHandler prior = XSetErrorHandler(&GrabberErrorHandler);
    if (prior == &DispatchXError) {
        // The dispatcher hides what it hands on to: take it out, which reinstates the host's handler,
        // and put this one in its place.
        XSetErrorHandler(prior);
        XErrorTrap::ReleaseProcessHandler();
        prior = XSetErrorHandler(&GrabberErrorHandler);
    }
    g_hostHandler.store(prior == &_XDefaultError || prior == &GrabberErrorHandler ? nullptr : prior);
    // A trap puts the dispatcher back on top and makes this handler the one it hands on to.
    XErrorTrap reinstall(nullptr);
    g_bInstalled = true;
}

// Runs when the library is unloaded.
struct HandlerRelease {
    ~HandlerRelease() {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_bInstalled) return;
        g_bInstalled = false;
        // Whichever of the two static releases runs first, both handlers end up out of the chain.
        XErrorTrap::ReleaseProcessHandler();
        const XErrorHandler host = g_hostHandler.load();
        const XErrorHandler current = XSetErrorHandler(host);
        if (current != &GrabberErrorHandler) XSetErrorHandler(current);
    }
} g_handlerRelease;

}  // namespace

namespace X11GrabberErrors {

void RegisterConnection(Display* display) {
    if (!display) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_bInstalled) Install();
    if (std::find(g_connections.begin(), g_connections.end(), display) == g_connections.end())
        g_connections.push_back(display);
}

void UnregisterConnection(Display* display) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.erase(std::remove(g_connections.begin(), g_connections.end(), display),
                        g_connections.end());
}

bool IsInstalled() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_bInstalled;
}

}  // namespace X11GrabberErrors
