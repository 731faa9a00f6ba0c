#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/x_server.h"

namespace dexmo_test {

/// A real program of the system, started on a private X server under its window manager, once its
/// first window is managed. Its settings, caches and files stay in the server's private folder, and
/// it reaches no session bus of the machine. It is ended by its process id when the object goes.
class RealApplication {
  public:
    static constexpr std::chrono::milliseconds kWindowDeadline{30000};

    /// Starts `argv` with DISPLAY set to `server` and waits until a window of the program is in normal
    /// state, viewable and listed by the window manager. Null, with the reason in `error`, otherwise.
    static std::unique_ptr<RealApplication> Start(const XServer& server, const std::vector<std::string>& argv,
                                                  std::string* error);

    pid_t Pid() const { return m_pProcess->Pid(); }
    /// The program's managed window (under a reparenting window manager, the client window inside its
    /// frame).
    Window MainWindow() const { return m_window; }

  private:
    RealApplication() = default;

    std::unique_ptr<ChildProcess> m_pProcess;
    Window m_window = 0;
};

/// The windows that the window manager lists as managed, belong to process `pid` by their _NET_WM_PID,
/// are in normal state and viewable.
std::vector<Window> ManagedWindowsOf(Display* display, pid_t pid);

}  // namespace dexmo_test
