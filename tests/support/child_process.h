#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dexmo_test {

/// Owns one program that a test started: it is ended by its process id when the owner goes (SIGTERM,
/// then SIGKILL when it has not ended within the grace time), and it gets SIGTERM from the kernel should
/// the test process die first, so no server outlives its test. Display servers, window managers and
/// other helpers of the tests are all started through this.
///
/// Start it on a thread that lives as long as the process (the kernel signals the child when the thread
/// that started it ends), in practice the test's main thread.
class ChildProcess {
  public:
    struct Options {
        /// The program and its arguments. A program name without '/' is looked up in PATH.
        std::vector<std::string> argv;
        /// "NAME=value" entries that are added to, or replace, the test's own environment.
        std::vector<std::string> environment;
        /// Standard output and standard error go to this file (appended); empty: /dev/null.
        std::string logPath;
        /// Descriptors handed to the program: {descriptor in the test, number it gets in the program}.
        std::vector<std::pair<int, int>> descriptors;
    };

    static constexpr std::chrono::milliseconds kDefaultGrace{5000};

    /// Starts the program. Null, with the reason in `error`, when it cannot be started (a missing
    /// binary, for example).
    static std::unique_ptr<ChildProcess> Start(const Options& options, std::string* error);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    /// The program as started (argv[0] resolved), for messages.
    const std::string& Program() const { return m_program; }
    /// True while the program runs. Once it has ended it is reaped and ExitStatus tells how.
    bool Running();
    /// The wait status of the ended program; -1 while it runs.
    int ExitStatus() const { return m_status; }
    /// Ends the program: SIGTERM, up to `grace` to end, then SIGKILL. Answers the wait status. Calling
    /// it again, or on an ended program, only answers the status.
    int Stop(std::chrono::milliseconds grace = kDefaultGrace);

  private:
    ChildProcess(pid_t pid, std::string program) : m_pid(pid), m_program(std::move(program)) {}

    pid_t m_pid;
    std::string m_program;
    int m_status = -1;
};

}  // namespace dexmo_test
