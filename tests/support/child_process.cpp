/*
 * Starts a program with fork and execve, and later ends and reaps it. What needs memory is
 * prepared before the fork, so the child only has to set up its descriptors and signals and call
 * execve. A close-on-exec pipe tells the parent how that went: end of file means the program runs,
 * an errno value means it could not be started. After that, Running and Stop share the stored wait
 * status, where -1 stands for a child not yet reaped.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace dexmo_test {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

// execve does not search PATH, so the search is done here, ahead of the fork. An empty answer
// means that nothing executable was found.
std::string ResolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        struct stat info {};
        // Directories can pass the X_OK check too, so the candidate must also be a regular file.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        // For the last directory end equals the size, so start moves past it and the loop stops:
        // "/bin" has size 4, and start becomes 5.
        start = end + 1;
    }
    return {};
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        // Compares names only, up to the '='. An extra "DISPLAY=:1" drops the inherited
        // "DISPLAY=:0", so the program does not find the same name twice.
        for (const std::string& e : extra) replaced = replaced || e.substr(0, e.find('=')) == name;
        if (!replaced) merged.push_back(text);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve has
// run. The closing null marks the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* program, char** argv, char** envp, const char* logPath,
                            const std::vector<std::pair<int, int>>& descriptors, int reportFd, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the test ended before the signal was armed
    const int log = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The copy made by dup2 does not inherit close-on-exec, so it survives execve while the
    // original closes.
    if (null >= 0) dup2(null, STDIN_FILENO);
    // A log that cannot be opened does not stop the start; the program then keeps the test's own
    // output.
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
    for (const auto& [from, to] : descriptors) {
        // dup2 onto the same number does nothing and would leave close-on-exec set, so that flag
        // is cleared directly.
        if (from == to) {
            fcntl(from, F_SETFD, 0);
        } else {
            dup2(from, to);
        }
    }
    // Signals that the test ignores or blocks must not stay ignored in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program, argv, envp);
    // Reached only when execve failed. The error is saved at once because write may change errno.
    const int error = errno;
    (void)!write(reportFd, &error, sizeof error);
    // Skips the exit handlers and stream buffers copied from the test, which belong to the parent.
    _exit(127);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const Options& options, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<ChildProcess>();
    };
    if (options.argv.empty()) return fail("no program given");
    const std::string program = ResolveProgram(options.argv.front());
    if (program.empty()) return fail("program not found: " + options.argv.front());

    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = MergedEnvironment(options.environment);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const std::string logPath = options.logPath.empty() ? "/dev/null" : options.logPath;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0)
        ExecChild(program.c_str(), argv.data(), envp.data(), logPath.c_str(), options.descriptors, report[1],
                  parent);
    // While the parent held its own write end open, the read below would never see end of file
    // after a successful start.
    close(report[1]);
    int execError = 0;
    ssize_t got;
    do {
        got = read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // Made before the result is examined, so that a child whose execve failed is reaped through
    // Stop as well.
    std::unique_ptr<ChildProcess> child(new ChildProcess(pid, program));
    if (got == static_cast<ssize_t>(sizeof execError)) {
        child->Stop();
        return fail("cannot run " + program + ": " + std::strerror(execError));
    }
    return child;
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Running() {
    // A reaped process id may be given to another process, so from here on the stored status
    // answers.
    if (m_status != -1) return false;
    int status = 0;
    const pid_t got = waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) {
        m_status = status;
        return false;
    }
    return got == 0;
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (!Running()) return m_status;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // A grace of 0 skips the wait, and a program still running gets SIGKILL right after SIGTERM.
    while (Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPollInterval);
    if (Running()) {
        kill(m_pid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught or ignored, so a blocking wait is fine here; it is repeated
        // when a signal interrupts it.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_status = status;
    }
    return m_status;
}

}  // namespace dexmo_test
