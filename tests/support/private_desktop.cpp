/*
 * Builds a test's desktop in layers: a server, started here or lent by the caller, then optionally
 * a window manager, then DISPLAY and a connection through Enter(). A failing layer returns null,
 * which undoes the layers already made.
 */
#include "tests/support/private_desktop.h"

namespace dexmo_test {

std::unique_ptr<PrivateDesktop> PrivateDesktop::Start(const DesktopLayout& layout, std::string* error) {
    std::unique_ptr<PrivateDesktop> desktop(new PrivateDesktop());
    desktop->m_ownServer = XServer::StartXvfb(error, layout.screen, layout.serverArguments);
    if (!desktop->m_ownServer) return nullptr;
    desktop->m_server = desktop->m_ownServer.get();
    if (layout.windowManager) {
        desktop->m_windowManager = WindowManager::StartOpenbox(*desktop->m_server, error);
        if (!desktop->m_windowManager) return nullptr;
    }
    return desktop->Enter(error) ? std::move(desktop) : nullptr;
}

std::unique_ptr<PrivateDesktop> PrivateDesktop::On(XServer& server, std::string* error) {
    std::unique_ptr<PrivateDesktop> desktop(new PrivateDesktop());
    // m_ownServer stays empty, so the lent server runs on after the desktop has gone.
    desktop->m_server = &server;
    return desktop->Enter(error) ? std::move(desktop) : nullptr;
}

bool PrivateDesktop::Enter(std::string* error) {
    m_display = std::make_unique<ScopedEnvironment>("DISPLAY", m_server->DisplayName());
    m_connection = m_server->Connect();
    if (!m_connection && error) *error = "cannot connect to " + m_server->DisplayName();
    return m_connection != nullptr;
}

void PrivateDesktop::PointerToCorner() const {
    // With None as the source window the move is unconditional, and 0, 0 are taken relative to the
    // root.
    XWarpPointer(X(), None, DefaultRootWindow(X()), 0, 0, 0, 0, 0, 0);
    // Xlib buffers requests; this sends the move and waits until the server has processed it.
    XSync(X(), False);
}

}  // namespace dexmo_test
