// dexmo_soak: shares the desktop and an application at once for a long while and checks that the
// process's memory, descriptors, threads and shared-memory segments stay flat.
//
//   dexmo_soak [--minutes M] [--fps N] [--churn PROGRAM]
//
// It runs on the X server that DISPLAY names, which needs a window manager for windows to count as an
// application's, and which should start at its largest screen size (frames are limited to the size of
// the monitors at the start). It starts PROGRAM (by default the window churn built beside it) as a
// child; a desktop engine shares the first monitor and an application engine the child's process.
// Every second it samples its own resident memory, open descriptors, threads and the SysV shared-memory
// segments it created; every 30 s it prints a line, and at the end a summary that compares the first
// minute with the last. The last minute's maximum may exceed the first minute's by 8 MiB of resident
// memory and not at all in descriptors, threads and segments; once the engines are destroyed, no
// segment of theirs may be left. SIGINT or SIGTERM ends the run early, with its summary, as a failure.
//
// Exit status: 0 when everything stayed within its tolerance and both engines kept delivering frames,
// 1 otherwise, 2 for a bad argument.

#include <dexmo/dexmo.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_counts.h"
#include "tests/support/quiet_engine_sink.h"

extern char** environ;

namespace {

/// Set by SIGINT and SIGTERM: the run ends early, with its summary, at the next sample.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int /*signal*/) {
    g_stopRequested = 1;
}

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::seconds;

constexpr int kExitFlat = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr double kDefaultMinutes = 10.0;
constexpr uint32_t kDefaultFps = 10;
constexpr uint32_t kMaxFps = 60;
constexpr Seconds kSampleInterval{1};
constexpr Seconds kReportInterval{30};
/// The first and the last window of the run that are compared; shorter runs use a third of the run.
constexpr Seconds kCompareWindow{60};
constexpr std::chrono::milliseconds kChildReadyTimeout{10000};
constexpr std::chrono::milliseconds kFirstFrameTimeout{20000};
constexpr std::chrono::milliseconds kPollInterval{20};
/// A sampler waking this much later than due counts as late.
constexpr std::chrono::milliseconds kLateLimit{500};
/// Resident memory may grow this much beyond the first minute's maximum (allocator slack, caches).
constexpr uint64_t kRssToleranceKiB = 8 * 1024;

#ifdef DEXMO_SOAK_CHURN_PROGRAM
const char* const kDefaultChurn = DEXMO_SOAK_CHURN_PROGRAM;
#else
const char* const kDefaultChurn = "dexmo_soak_window_churn";
#endif

const char* const kUsage =
    "Usage: dexmo_soak [--minutes M] [--fps N] [--churn PROGRAM]\n"
    "Shares the first monitor and the windows of a churning child process at once on the X server of\n"
    "DISPLAY, and checks that memory, descriptors, threads and shared-memory segments stay flat.\n"
    "\n"
    "  --minutes M      how long to sample, in minutes (default 10; fractions allowed)\n"
    "  --fps N          frames per second of both engines, 1 to 60 (default 10)\n"
    "  --churn PROGRAM  the X client whose windows open, move and close (default: the one built here)\n"
    "\n"
    "Exit status: 0 when everything stayed flat, 1 when something grew or no frames came, 2 for a bad\n"
    "argument.\n";

struct Options {
    Seconds duration{static_cast<int64_t>(kDefaultMinutes * 60)};
    uint32_t fps = kDefaultFps;
    std::string churn = kDefaultChurn;
};

/// Prints the one line that explains a failure; answers `status` for the exit.
int Complain(int status, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "dexmo_soak: %s\n", message.c_str());
    return status;
}

/// Ends the program while nothing of the library is in use yet.
[[noreturn]] void Fail(int status, const std::string& message) {
    std::exit(Complain(status, message));
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg != "--minutes" && arg != "--fps" && arg != "--churn") {
            Fail(kExitUsage, "unknown argument '" + arg + "' (try --help)");
        }
        if (i + 1 >= argc) Fail(kExitUsage, arg + " needs a value (try --help)");
        const std::string value = argv[++i];
        char* end = nullptr;
        errno = 0;
        if (arg == "--minutes") {
            const double minutes = std::strtod(value.c_str(), &end);
            // At least a few samples; at most a day.
            if (errno != 0 || end == value.c_str() || *end != '\0' || !(minutes * 60 >= 3) ||
                minutes > 1440) {
                Fail(kExitUsage, "bad value '" + value + "' for --minutes (from 0.05 to 1440)");
            }
            options.duration = Seconds(static_cast<int64_t>(minutes * 60));
        } else if (arg == "--fps") {
            const unsigned long fps = std::strtoul(value.c_str(), &end, 10);
            if (errno != 0 || end == value.c_str() || *end != '\0' || value[0] == '-' || fps == 0 ||
                fps > kMaxFps) {
                Fail(kExitUsage, "bad value '" + value + "' for --fps (1 to 60)");
            }
            options.fps = static_cast<uint32_t>(fps);
        } else {
            if (value.empty()) Fail(kExitUsage, "--churn needs a program");
            options.churn = value;
        }
    }
    return options;
}

// ---- What the process holds ----

struct Sample {
    Seconds at{0};
    uint64_t rssKiB = 0;
    uint64_t descriptors = 0;
    uint64_t threads = 0;
    uint64_t segments = 0;
    // Not compared: the frames each engine had delivered by then.
    uint64_t desktopFrames = 0;
    uint64_t applicationFrames = 0;
};

uint64_t ReadRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

/// The SysV shared-memory segments whose creator is this process (removed segments stay listed while
/// anyone still has them attached).
uint64_t CountOwnSegments() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the column names
    const long self = static_cast<long>(getpid());
    uint64_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0;
        long id = 0;
        long perms = 0;
        unsigned long size = 0;
        long creator = 0;
        if (fields >> key >> id >> perms >> size >> creator && creator == self) ++count;
    }
    return count;
}

Sample TakeSample(Seconds at) {
    Sample sample;
    sample.at = at;
    sample.descriptors = static_cast<uint64_t>(dexmo_test::DescriptorCount());
    sample.threads = static_cast<uint64_t>(dexmo_test::ThreadCount());
    sample.segments = CountOwnSegments();
    sample.rssKiB = ReadRssKiB();
    return sample;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    file >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

std::string Clockface(Seconds at) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(at.count() / 60),
                  static_cast<long long>(at.count() % 60));
    return text;
}

// ---- The child whose windows churn ----

/// The churn program as a child process with its standard output on a pipe until it said "ready";
/// ended by its process id when the owner goes.
class ChurnChild {
  public:
    ChurnChild() = default;
    ~ChurnChild() { End(); }
    ChurnChild(const ChurnChild&) = delete;
    ChurnChild& operator=(const ChurnChild&) = delete;

    /// Starts `program` and waits until it prints its "ready" line; the reason in `error` when not.
    bool Start(const std::string& program, std::string& error) {
        int fds[2];
        if (pipe(fds) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
        const int spawned = posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            m_pid = -1;
            error = "cannot start " + program + ": " + std::strerror(spawned);
            return false;
        }
        const bool ready = ReadReady(fds[0]);
        close(fds[0]);
        if (!ready) error = program + " did not say it was ready";
        return ready;
    }

    pid_t Pid() const { return m_pid; }

    /// False once the child has ended by itself; `how` then says how.
    bool Alive(std::string& how) {
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_pid = -1;
        how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                  : "exited with status " + std::to_string(WEXITSTATUS(status));
        return false;
    }

    void End() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

  private:
    static bool ReadReady(int fd) {
        const auto deadline = Clock::now() + kChildReadyTimeout;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[128];
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got <= 0) return false;
            text.append(chunk, static_cast<size_t>(got));
        }
        return text.rfind("ready", 0) == 0;
    }

    pid_t m_pid = -1;
};

// ---- The engines ----

/// Counts what one engine delivers. The engine's calls never overlap, but the main thread reads the
/// counters meanwhile, so they are atomics.
class CountingSink final : public dexmo_test::QuietEngineSink {
  public:
    int32_t OnShareDisplaySizeChanged(QELSize& /*size*/) override {
        m_sizeChanges.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int32_t OnShareStatusChanged(int status) override {
        if (status == kro::SHARE_CAPTURE_ENGINE_STATUS_TEMP_PAUSED) {
            m_tempPauses.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    }
    int32_t OnShareData(kro::IShareFrame* frame, QELRect& /*updateRect*/) override {
        int width = 0;
        int height = 0;
        frame->GetFrameSize(width, height);
        m_lastWidth.store(width, std::memory_order_relaxed);
        m_lastHeight.store(height, std::memory_order_relaxed);
        m_frames.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int32_t OnShareError(int code) override {
        m_errors.fetch_add(1, std::memory_order_relaxed);
        m_lastError.store(code, std::memory_order_relaxed);
        return 0;
    }

    uint64_t Frames() const { return m_frames.load(std::memory_order_relaxed); }
    uint64_t SizeChanges() const { return m_sizeChanges.load(std::memory_order_relaxed); }
    uint64_t Errors() const { return m_errors.load(std::memory_order_relaxed); }
    uint64_t TempPauses() const { return m_tempPauses.load(std::memory_order_relaxed); }
    int LastError() const { return m_lastError.load(std::memory_order_relaxed); }
    std::string LastSize() const {
        return std::to_string(m_lastWidth.load(std::memory_order_relaxed)) + "x" +
               std::to_string(m_lastHeight.load(std::memory_order_relaxed));
    }

  private:
    std::atomic<uint64_t> m_frames{0};
    std::atomic<uint64_t> m_sizeChanges{0};
    std::atomic<uint64_t> m_errors{0};
    std::atomic<uint64_t> m_tempPauses{0};
    std::atomic<int> m_lastError{0};
    std::atomic<int> m_lastWidth{0};
    std::atomic<int> m_lastHeight{0};
};

/// One engine with its sink; stopped and destroyed when the owner goes (or at Destroy).
class SoakEngine {
  public:
    SoakEngine(const char* name, kro::KroShareType type)
        : m_name(name), m_pEngine(CreateShareCaptureEngine(type)) {
        if (m_pEngine != nullptr) m_pEngine->SetSink(&m_sink);
    }
    ~SoakEngine() { Destroy(); }
    SoakEngine(const SoakEngine&) = delete;
    SoakEngine& operator=(const SoakEngine&) = delete;

    void Destroy() {
        if (m_pEngine == nullptr) return;
        m_pEngine->Stop();
        m_pEngine->SetSink(nullptr);
        DestroyShareCaptureEngine(m_pEngine);
        m_pEngine = nullptr;
    }

    const char* Name() const { return m_name; }
    kro::IShareCaptureEngine* operator->() const { return m_pEngine; }
    explicit operator bool() const { return m_pEngine != nullptr; }
    const CountingSink& Sink() const { return m_sink; }

  private:
    const char* m_name;
    // The sink outlives the engine's use of it.
    CountingSink m_sink;
    kro::IShareCaptureEngine* m_pEngine;
};

/// Counts one use of the library for the scope.
class LibraryUse {
  public:
    LibraryUse() { ShareEngineInit(nullptr); }
    ~LibraryUse() { ShareEngineUninit(); }
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;
};

/// The first monitor's display id and the bounding box of all monitors; nullopt without a monitor.
struct Desktop {
    uint32_t displayId;
    uint32_t width;
    uint32_t height;
};

std::optional<Desktop> FindDesktop() {
    kro::IShareSourceEnumerator* enumerator = CreateShareSourceEnumerator(kro::SST_MONITOR);
    if (enumerator == nullptr) return std::nullopt;
    enumerator->Refresh();
    int count = 0;
    enumerator->GetNumber(count);
    std::optional<Desktop> desktop;
    QELRect bounds{};
    for (int i = 0; i < count; ++i) {
        kro::IShareSource* source = nullptr;
        if (enumerator->GetSource(i, &source) != 0 || source == nullptr) continue;
        const QELRect rect = source->GetSourceRect(false);
        if (!desktop) {
            desktop = Desktop{static_cast<uint32_t>(source->GetSourceUniqueId()), 0, 0};
            bounds = rect;
        }
        bounds.left = std::min(bounds.left, rect.left);
        bounds.top = std::min(bounds.top, rect.top);
        bounds.right = std::max(bounds.right, rect.right);
        bounds.bottom = std::max(bounds.bottom, rect.bottom);
        source->Release();
    }
    DestroyShareSourceEnumerator(enumerator);
    if (desktop) {
        desktop->width = static_cast<uint32_t>(std::max(1, bounds.right - bounds.left));
        desktop->height = static_cast<uint32_t>(std::max(1, bounds.bottom - bounds.top));
    }
    return desktop;
}

std::string Hex(int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
    return text;
}

/// Prepares and starts an engine on what `share` selects; the reason in `error` when it fails.
template <typename Select>
bool StartEngine(SoakEngine& engine, const Desktop& desktop, uint32_t fps, Select share, std::string& error) {
    if (!engine) {
        error = std::string("the ") + engine.Name() + " engine cannot be made";
        return false;
    }
    engine->SetCaptureMaxFrameSize(desktop.width, desktop.height);
    int32_t status = share(engine);
    if (status != 0) {
        error = std::string("the ") + engine.Name() + " engine refuses what it should share: " + Hex(status);
        return false;
    }
    // Before Start the capturer that would confirm the rate does not run yet; its refusal is harmless.
    engine->SetCaptureFps(fps);
    status = engine->Start();
    if (status != 0) {
        error = std::string("the ") + engine.Name() + " engine does not start: " + Hex(status);
        return false;
    }
    return true;
}

bool WaitFirstFrames(const std::array<const SoakEngine*, 2>& engines) {
    const auto deadline = Clock::now() + kFirstFrameTimeout;
    for (const SoakEngine* engine : engines) {
        while (engine->Sink().Frames() == 0) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    return true;
}

// ---- The summary ----

struct Metric {
    const char* name;
    uint64_t Sample::*field;
    uint64_t tolerance;
};

constexpr std::array<Metric, 4> kMetrics = {{
    {"rss KiB", &Sample::rssKiB, kRssToleranceKiB},
    {"descriptors", &Sample::descriptors, 0},
    {"threads", &Sample::threads, 0},
    {"shm segments", &Sample::segments, 0},
}};

struct Range {
    uint64_t min = UINT64_MAX;
    uint64_t max = 0;
};

Range RangeOf(const std::vector<Sample>& samples, uint64_t Sample::*field, Seconds from, Seconds to) {
    Range range;
    for (const Sample& sample : samples) {
        if (sample.at < from || sample.at >= to) continue;
        range.min = std::min(range.min, sample.*field);
        range.max = std::max(range.max, sample.*field);
    }
    if (range.min == UINT64_MAX) range.min = 0;
    return range;
}

void PrintLine(const Sample& sample, const SoakEngine& desktop, const SoakEngine& application) {
    std::printf("soak %s  rss %" PRIu64 " KiB  descriptors %" PRIu64 "  threads %" PRIu64
                "  segments %" PRIu64 "  frames: desktop %" PRIu64 " (%s) application %" PRIu64
                " (%s)  load %s\n",
                Clockface(sample.at).c_str(), sample.rssKiB, sample.descriptors, sample.threads,
                sample.segments, desktop.Sink().Frames(), desktop.Sink().LastSize().c_str(),
                application.Sink().Frames(), application.Sink().LastSize().c_str(), LoadAverage().c_str());
    std::fflush(stdout);
}

/// How often, and by how much at worst, the sampler woke later than due.
struct Lateness {
    uint64_t count = 0;
    Clock::duration worst{0};

    void Note(Clock::duration late) {
        if (late < kLateLimit) return;
        ++count;
        worst = std::max(worst, late);
    }
};

struct Outcome {
    uint64_t frames = 0;
    uint64_t lastWindowFrames = 0;
    uint64_t sizeChanges = 0;
    uint64_t tempPauses = 0;
    uint64_t errors = 0;
    int lastError = 0;
};

/// What `engine` delivered, with the frames of the samples from `lastFrom` on (`frames` selects the
/// engine's count in a sample).
Outcome OutcomeOf(const SoakEngine& engine, const std::vector<Sample>& samples, uint64_t Sample::*frames,
                  Seconds lastFrom) {
    const CountingSink& sink = engine.Sink();
    Outcome outcome;
    outcome.frames = sink.Frames();
    const auto first = std::find_if(samples.begin(), samples.end(),
                                    [lastFrom](const Sample& sample) { return sample.at >= lastFrom; });
    if (first != samples.end()) outcome.lastWindowFrames = samples.back().*frames - (*first).*frames;
    outcome.sizeChanges = sink.SizeChanges();
    outcome.tempPauses = sink.TempPauses();
    outcome.errors = sink.Errors();
    outcome.lastError = sink.LastError();
    return outcome;
}

/// Prints the summary; answers whether everything stayed within its tolerance.
bool Summarise(const std::vector<Sample>& samples, Seconds duration, Seconds window, const Lateness& lateness,
               const Sample& before, const Sample& after,
               const std::array<std::pair<const char*, Outcome>, 2>& outcomes) {
    bool flat = true;
    const Seconds lastFrom = duration - window;
    std::printf(
        "\nsoak summary: %s of sharing, %zu samples, comparing the first %lld s with the last %lld s, "
        "load average %s\n",
        Clockface(duration).c_str(), samples.size(), static_cast<long long>(window.count()),
        static_cast<long long>(window.count()), LoadAverage().c_str());
    if (lateness.count > 0) {
        std::printf("  the sampler woke late %" PRIu64 " times, by up to %.1f s (an overloaded machine)\n",
                    lateness.count, std::chrono::duration<double>(lateness.worst).count());
    }
    std::printf("  %-13s %12s %12s %12s %12s %12s  %s\n", "", "first min", "first max", "last max", "allowed",
                "whole max", "verdict");
    for (const Metric& metric : kMetrics) {
        const Range first = RangeOf(samples, metric.field, Seconds(0), window);
        const Range last = RangeOf(samples, metric.field, lastFrom, duration + kSampleInterval);
        const Range whole = RangeOf(samples, metric.field, Seconds(0), duration + kSampleInterval);
        const uint64_t allowed = first.max + metric.tolerance;
        const bool ok = last.max <= allowed;
        flat = flat && ok;
        std::printf("  %-13s %12" PRIu64 " %12" PRIu64 " %12" PRIu64 " %12" PRIu64 " %12" PRIu64 "  %s\n",
                    metric.name, first.min, first.max, last.max, allowed, whole.max, ok ? "flat" : "GREW");
    }
    const double seconds = static_cast<double>(duration.count());
    for (const auto& [name, outcome] : outcomes) {
        const bool delivered = outcome.frames > 0 && outcome.lastWindowFrames > 0;
        flat = flat && delivered;
        std::printf("  %-11s engine: %" PRIu64 " frames (%.1f a second), %" PRIu64
                    " in the last %lld s; %" PRIu64 " size changes; %" PRIu64 " temporary pauses; %" PRIu64
                    " errors%s%s%s\n",
                    name, outcome.frames, static_cast<double>(outcome.frames) / seconds,
                    outcome.lastWindowFrames, static_cast<long long>(window.count()), outcome.sizeChanges,
                    outcome.tempPauses, outcome.errors, outcome.errors > 0 ? " (last " : "",
                    outcome.errors > 0 ? Hex(outcome.lastError).c_str() : "", outcome.errors > 0 ? ")" : "");
        if (!delivered) std::printf("  the %s engine stopped delivering frames\n", name);
    }
    const bool segmentsGiven = after.segments <= before.segments;
    flat = flat && segmentsGiven;
    std::printf("  before the engines: %" PRIu64 " KiB, %" PRIu64 " descriptors, %" PRIu64
                " threads, %" PRIu64 " segments; after they were destroyed: %" PRIu64 " KiB, %" PRIu64
                " descriptors, %" PRIu64 " threads, %" PRIu64 " segments%s\n",
                before.rssKiB, before.descriptors, before.threads, before.segments, after.rssKiB,
                after.descriptors, after.threads, after.segments,
                segmentsGiven ? "" : " (segments left behind)");
    std::printf("soak: %s\n", flat ? "flat" : "FAILED");
    std::fflush(stdout);
    return flat;
}

int Run(const Options& options) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return Complain(kExitUsage, "DISPLAY names no X server");
    LibraryUse library;
    const Sample before = TakeSample(Seconds(0));

    const std::optional<Desktop> desktop = FindDesktop();
    if (!desktop) return Complain(kExitFailure, "no monitor found on " + std::string(display));

    ChurnChild churn;
    std::string error;
    if (!churn.Start(options.churn, error)) return Complain(kExitFailure, error);

    SoakEngine desktopEngine("desktop", kro::KroShareTypeDesktop);
    SoakEngine applicationEngine("application", kro::KroShareTypeApplication);
    const uint32_t displayId = desktop->displayId;
    const uint32_t pid = static_cast<uint32_t>(churn.Pid());
    if (!StartEngine(
            desktopEngine, *desktop, options.fps,
            [displayId](SoakEngine& engine) { return engine->SelectSharedDisplay(displayId); }, error) ||
        !StartEngine(
            applicationEngine, *desktop, options.fps,
            [pid](SoakEngine& engine) { return engine->AddSharedProcess(pid); }, error)) {
        return Complain(kExitFailure, error);
    }
    if (!WaitFirstFrames({&desktopEngine, &applicationEngine})) {
        return Complain(kExitFailure, "no first frame from both engines within " +
                                          std::to_string(kFirstFrameTimeout.count() / 1000) + " s");
    }
    std::printf("soak: sharing display %u (%ux%u) and process %d at %u fps for %s, load %s\n", displayId,
                desktop->width, desktop->height, static_cast<int>(pid), options.fps,
                Clockface(options.duration).c_str(), LoadAverage().c_str());
    std::fflush(stdout);

    std::vector<Sample> samples;
    // Reserved up front, so that the samples themselves do not show as growth.
    samples.reserve(static_cast<size_t>(options.duration / kSampleInterval) + 2);
    std::string stoppedEarly;
    std::string how;
    Lateness lateness;
    const auto start = Clock::now();
    auto due = start;
    auto reportDue = start + kReportInterval;
    for (;;) {
        std::this_thread::sleep_until(due);
        const auto now = Clock::now();
        lateness.Note(now - due);
        // Each sample carries the time it was taken at: after a stall of the machine the run has fewer
        // samples, never a burst of them that would squeeze a minute into a moment.
        const Seconds at = std::chrono::duration_cast<Seconds>(now - start);
        Sample sample = TakeSample(at);
        sample.desktopFrames = desktopEngine.Sink().Frames();
        sample.applicationFrames = applicationEngine.Sink().Frames();
        samples.push_back(sample);
        if (now >= reportDue) {
            PrintLine(sample, desktopEngine, applicationEngine);
            while (reportDue <= now) reportDue += kReportInterval;
        }
        if (at >= options.duration) break;
        while (due <= now) due += kSampleInterval;
        if (g_stopRequested != 0) {
            stoppedEarly = "stopped by a signal";
        } else if (!churn.Alive(how)) {
            stoppedEarly = "the window churn ended early: " + how;
        }
        if (!stoppedEarly.empty()) {
            std::printf("soak %s  %s\n", Clockface(at).c_str(), stoppedEarly.c_str());
            break;
        }
    }
    const Seconds ran = samples.back().at;
    const Seconds window = std::min(kCompareWindow, ran / 3);
    const Seconds lastFrom = ran - window;
    const Outcome desktopOutcome = OutcomeOf(desktopEngine, samples, &Sample::desktopFrames, lastFrom);
    const Outcome applicationOutcome =
        OutcomeOf(applicationEngine, samples, &Sample::applicationFrames, lastFrom);
    desktopEngine.Destroy();
    applicationEngine.Destroy();
    churn.End();
    const Sample after = TakeSample(ran);

    const bool flat = Summarise(samples, ran, window, lateness, before, after,
                                {{{"desktop", desktopOutcome}, {"application", applicationOutcome}}});
    return flat && stoppedEarly.empty() ? kExitFlat : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return Run(options);
}
