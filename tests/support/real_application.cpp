/*
 * Launches a program on a private X server and polls the window manager's client list until one of
 * the program's windows is ready. The process is started first, then a separate display connection
 * is opened for the polling, and the first matching window is kept as the main one.
 */
#include "tests/support/real_application.h"

#include <X11/Xutil.h>

#include "tests/support/wait_for.h"
#include "tests/support/x_test_window.h"

namespace dexmo_test {

std::vector<Window> ManagedWindowsOf(Display* display, pid_t pid) {
    std::vector<Window> windows;
    for (const Window window : ReadClientList(display)) {
        // The match is by process id, so a window shown by a different process, such as a child of
        // the launched program, is not found.
        if (ReadProcessId(display, window) == pid && ReadWmState(display, window) == NormalState &&
            ReadViewable(display, window))
            windows.push_back(window);
    }
    return windows;
}

std::unique_ptr<RealApplication> RealApplication::Start(const XServer& server,
                                                        const std::vector<std::string>& argv,
                                                        std::string* error) {
    std::unique_ptr<RealApplication> application(new RealApplication());
    const std::string& folder = server.Folder();
    ChildProcess::Options options;
    options.argv = argv;
    // The bus address names a socket in the server's folder that is not created here, so the
    // program does not fall back to the user's own bus. GDK_BACKEND keeps GTK programs on X11 even
    // in a Wayland session.
    options.environment = {"DISPLAY=" + server.DisplayName(),
                           "HOME=" + folder,
                           "XDG_CONFIG_HOME=" + folder,
                           "XDG_CACHE_HOME=" + folder,
                           "XDG_DATA_HOME=" + folder,
                           "XDG_RUNTIME_DIR=" + folder,
                           "GDK_BACKEND=x11",
                           "GSETTINGS_BACKEND=memory",
                           "NO_AT_BRIDGE=1",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder + "/no-bus"};
    // The program name becomes part of the file name: "xterm" logs to xterm.log. argv must
    // therefore not be empty.
    options.logPath = folder + "/" + argv.front() + ".log";
    application->m_pProcess = ChildProcess::Start(options, error);
    if (!application->m_pProcess) return nullptr;
    XDisplayPtr display = server.Connect();
    if (!display) {
        if (error) *error = "cannot connect to " + server.DisplayName();
        return nullptr;
    }
    const pid_t pid = application->m_pProcess->Pid();
    const bool shown = WaitFor(
        [&] {
            const std::vector<Window> windows = ManagedWindowsOf(display.get(), pid);
            if (!windows.empty()) application->m_window = windows.front();
            // An early exit ends the wait too, so `shown` alone does not prove a window; the check
            // of m_window below does.
            return !windows.empty() || !application->m_pProcess->Running();
        },
        kWindowDeadline);
    if (!shown || application->m_window == 0) {
        if (error) *error = argv.front() + " showed no managed window: " + LogTail(options.logPath);
        return nullptr;
    }
    return application;
}

}  // namespace dexmo_test
