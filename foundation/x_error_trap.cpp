#include "foundation/x_error_trap.h"

#include <atomic>
#include <mutex>

// The library's process-wide Xlib error handler.
int DispatchXError(Display* display, XErrorEvent* event);

namespace {

// The innermost active trap of this thread; each trap links to the one it was made inside.
thread_local XErrorTrap* t_pThreadTraps = nullptr;
// Set while this thread hands an error to the handler that was installed before the library's.
thread_local bool t_bForwarding = false;

// Serialises installing and releasing the process-wide handler.
std::mutex g_installMutex;
// Set when the library's handler has been installed and not released since.
bool g_bInstalled = false;
// The handler that gets every error no trap catches. Written under g_installMutex, read by the
// dispatcher on any thread.
std::atomic<XErrorHandler> g_previousHandler{nullptr};

void InstallProcessHandler() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    const XErrorHandler current = XSetErrorHandler(&DispatchXError);
    // Xlib answers its default handler when none was set, so `current` is never null.
    if (current != &DispatchXError) g_previousHandler.store(current);
    g_bInstalled = true;
}

// Ends with the library: the process must not keep a handler that points into unloaded code.
struct ProcessHandlerRelease {
    ~ProcessHandlerRelease() { XErrorTrap::ReleaseProcessHandler(); }
} g_processHandlerRelease;

}  // namespace

int DispatchXError(Display* display, XErrorEvent* event) {
    for (XErrorTrap* trap = t_pThreadTraps; trap; trap = trap->m_pOuter) {
        if (trap->Catches(display, event->serial)) {
            trap->m_nLastError = event->error_code;
            return 0;
        }
    }
    const XErrorHandler previous = g_previousHandler.load();
    if (t_bForwarding || !previous) return 0;
    t_bForwarding = true;
    const int result = previous(display, event);
    t_bForwarding = false;
    return result;
}

XErrorTrap::XErrorTrap(Display* display)
    : m_pDisplay(display),
      m_uFirstSerial(display ? XNextRequest(display) : 0),
      m_ppThreadTraps(&t_pThreadTraps),
      m_pOuter(t_pThreadTraps) {
    InstallProcessHandler();
    t_pThreadTraps = this;
}

XErrorTrap::~XErrorTrap() {
    GetLastErrorAndDisable();
}

int XErrorTrap::GetLastErrorAndDisable() {
    if (m_bActive) {
        Unlink();
        m_bActive = false;
    }
    return m_nLastError;
}

bool XErrorTrap::Catches(Display* display, unsigned long serial) const {
    if (!m_pDisplay) return true;
    return display == m_pDisplay && serial >= m_uFirstSerial;
}

void XErrorTrap::Unlink() {
    for (XErrorTrap** link = m_ppThreadTraps; *link; link = &(*link)->m_pOuter) {
        if (*link == this) {
            *link = m_pOuter;
            return;
        }
    }
}

void XErrorTrap::ReleaseProcessHandler() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (!g_bInstalled) return;
    g_bInstalled = false;
    const XErrorHandler current = XSetErrorHandler(g_previousHandler.load());
    if (current != &DispatchXError) XSetErrorHandler(current);
}
