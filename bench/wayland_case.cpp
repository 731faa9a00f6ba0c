#include "bench/wayland_case.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/capture_loops.h"
#include "dexmo/dexmo.h"
#include "dexmo/platform/trace.h"
#include "foundation/row_copy.h"
#include "tests/support/mutter_session.h"
#include "tests/support/quiet_engine_sink.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_for.h"

namespace dexmo_bench {
namespace {

constexpr const char* kConnector = "LVDS1";
constexpr int kMonitorWidth = 800;
constexpr int kMonitorHeight = 600;
/// Above the compositor's rate (about 10 pictures a second in software), so that the engine's tick does
/// not limit what is delivered.
constexpr uint32_t kEngineFps = 30;
constexpr int kStarts = 5;
/// The compositor renders in software: the first picture of a cast needs the whole negotiation.
constexpr std::chrono::seconds kFirstFrameDeadline{30};
constexpr std::chrono::seconds kThreadDeadline{5};
constexpr std::chrono::seconds kWarmUp{1};
/// At about 10 pictures a second, fewer seconds give too few pictures for a rate.
constexpr std::chrono::seconds kMinMeasure{10};
/// The name the receiver gives its PipeWire loop thread, as /proc shows it (15 characters at most).
constexpr std::string_view kLoopThreadName = "pipewire-main-l";
/// The trace line the receiver writes after each picture it copied.
constexpr std::string_view kCopiedMark = "HandleBuffer finished";

// ---- Where the time to the first frame goes ----

/// The steps from Start to the first frame, in causal order, each known by the first trace line that
/// shows it done. The negotiation sends each of its three requests on a tick of its own 100 ms timer.
enum Step {
    kCastBegun,
    kProxyReady,
    kSessionSent,
    kSessionAnswered,
    kRecordSent,
    kRecordAnswered,
    kStartSent,
    kStartAnswered,
    kNodeAnnounced,
    kReceiverConnecting,
    kFormatNegotiated,
    kFirstBuffer,
    kFrameTaken,
    kDelivered,  // seen by the sink, not in the trace
    kStepCount
};

struct StepSpec {
    std::string_view mark;  // empty: not from the trace
    const char* label;
};

constexpr std::array<StepSpec, kStepCount> kSteps = {{
    {"start CShareScreenCapturerWaylandMutter::InitMutter", "cast begun (engine's first tick)"},
    {"::OnInitMutter finished", "screen-cast proxy on the bus"},
    {"::SessionRequest finished", "CreateSession sent (100 ms tick)"},
    {"::onSessionRequest finished", "CreateSession answered"},
    {"::recordMonitor finished", "RecordMonitor sent (100 ms tick)"},
    {"::OnRecordMonitor finished", "RecordMonitor answered"},
    {"Mutter::StartRequest", "Start sent (100 ms tick)"},
    {"::OnStartRequest finished", "Start answered"},
    {"on_pipewire_stream_added, node id", "stream node announced"},
    {"PipeWire remote opened", "receiver's stream made (engine tick)"},
    {"OnStreamParamChanged, id:", "video format negotiated"},
    {kCopiedMark, "first picture copied by the receiver"},
    {"gather one useful frame", "frame taken (engine tick)"},
    {"", "frame delivered to the sink"},
}};

using StepTimes = std::array<std::optional<double>, kStepCount>;

/// The library's trace lines while the case runs: the first time of each step since an origin, and a
/// count of the pictures the receiver copied. The lines the level before asked for still go to standard
/// error.
class TraceRecorder {
  public:
    /// Installs the recorder and lets lines up to INFO through; the destructor restores the library's
    /// own writer and level. Made before the case's engine and ended after it, so that no thread of the
    /// library writes a line while it goes.
    TraceRecorder() : m_maskBefore(get_external_trace_mask()) {
        s_passOnMask.store(m_maskBefore, std::memory_order_relaxed);
        s_pActive.store(this, std::memory_order_release);
        set_external_trace_function(&Write);
        set_external_trace_mask(RK_TRACE_INFO);
    }
    ~TraceRecorder() {
        set_external_trace_mask(m_maskBefore);
        set_external_trace_function(nullptr);
        s_pActive.store(nullptr, std::memory_order_release);
    }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    /// Forgets the steps seen so far; times are taken from `origin` on.
    void Begin(Clock::time_point origin) {
        std::lock_guard lock(m_mutex);
        m_origin = origin;
        m_times = StepTimes{};
    }
    StepTimes Times() const {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    long Copies() const { return m_copies.load(std::memory_order_relaxed); }

  private:
    static void Write(int level, const char* module, const char* text, int length) {
        const std::string_view line(text ? text : "", static_cast<size_t>(std::max(length, 0)));
        if (level <= s_passOnMask.load(std::memory_order_relaxed)) {
            std::fprintf(stderr, "[%s] %.*s\n", module ? module : "", static_cast<int>(line.size()),
                         line.data());
        }
        TraceRecorder* const self = s_pActive.load(std::memory_order_acquire);
        if (self) self->Record(line);
    }

    void Record(std::string_view line) {
        const auto now = Clock::now();
        if (line.find(kCopiedMark) != std::string_view::npos)
            m_copies.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(m_mutex);
        for (size_t step = 0; step < kSteps.size(); ++step) {
            if (m_times[step] || kSteps[step].mark.empty()) continue;
            if (line.find(kSteps[step].mark) != std::string_view::npos)
                m_times[step] = Milliseconds(now - m_origin);
        }
    }

    static std::atomic<TraceRecorder*> s_pActive;
    static std::atomic<int> s_passOnMask;
    const int m_maskBefore;
    mutable std::mutex m_mutex;
    Clock::time_point m_origin;
    StepTimes m_times;
    std::atomic<long> m_copies{0};
};

std::atomic<TraceRecorder*> TraceRecorder::s_pActive{nullptr};
std::atomic<int> TraceRecorder::s_passOnMask{RK_TRACE_ERROR};

/// Counts the frames delivered and keeps the time of the first one after Arm, and of the first error
/// after it.
class FirstFrameSink : public dexmo_test::QuietEngineSink {
  public:
    void Arm() {
        m_firstAt.store(0, std::memory_order_relaxed);
        m_errorAt.store(0, std::memory_order_relaxed);
        m_error.store(0, std::memory_order_relaxed);
        m_armed.store(true, std::memory_order_release);
    }
    std::optional<Clock::time_point> ErrorAt() const {
        const Clock::rep ticks = m_errorAt.load(std::memory_order_acquire);
        if (ticks == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(ticks));
    }
    int Error() const { return m_error.load(std::memory_order_relaxed); }

    int32_t OnShareError(int code) override {
        if (m_error.load(std::memory_order_relaxed) == 0) {
            m_error.store(code, std::memory_order_relaxed);
            m_errorAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        }
        return 0;
    }
    std::optional<Clock::time_point> FirstAt() const {
        const Clock::rep ticks = m_firstAt.load(std::memory_order_acquire);
        if (ticks == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(ticks));
    }
    long Frames() const { return m_frames.load(std::memory_order_relaxed); }
    /// Frames delivered whose size was not the monitor's.
    long OddSized() const { return m_oddSized.load(std::memory_order_relaxed); }

    int32_t OnShareData(kro::IShareFrame* frame, QELRect&) override {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        int width = 0;
        int height = 0;
        if (frame) frame->GetFrameSize(width, height);
        if (width != kMonitorWidth || height != kMonitorHeight)
            m_oddSized.fetch_add(1, std::memory_order_relaxed);
        m_frames.fetch_add(1, std::memory_order_relaxed);
        if (m_armed.exchange(false, std::memory_order_acq_rel))
            m_firstAt.store(now, std::memory_order_release);
        return 0;
    }

  private:
    std::atomic<bool> m_armed{false};
    std::atomic<Clock::rep> m_firstAt{0};
    std::atomic<Clock::rep> m_errorAt{0};
    std::atomic<int> m_error{0};
    std::atomic<long> m_frames{0};
    std::atomic<long> m_oddSized{0};
};

/// A desktop engine, destroyed with the owner.
struct EngineHandle {
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeDesktop);
    ~EngineHandle() {
        if (engine) DestroyShareCaptureEngine(engine);
    }
};

// ---- CPU of one thread ----

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

/// Thread ids of this process whose name begins with `prefix`.
std::vector<pid_t> ThreadsNamed(std::string_view prefix) {
    std::vector<pid_t> threads;
    DIR* folder = opendir("/proc/self/task");
    if (!folder) return threads;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const std::string name = ReadFirstLine(std::string("/proc/self/task/") + entry->d_name + "/comm");
        if (name.rfind(prefix, 0) == 0) threads.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
    closedir(folder);
    return threads;
}

struct ThreadCpu {
    /// utime + stime of the thread's stat, in the kernel's clock ticks turned into milliseconds.
    double statMs = 0;
    /// Time on a CPU from the thread's schedstat, in nanoseconds turned into milliseconds.
    double runMs = 0;
    bool ok = false;
};

ThreadCpu ReadThreadCpu(pid_t thread) {
    ThreadCpu cpu;
    const std::string folder = "/proc/self/task/" + std::to_string(thread);
    const std::string stat = ReadFirstLine(folder + "/stat");
    // The name in parentheses may hold spaces: the fields are counted after its closing one.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return cpu;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    constexpr int kUtimeIndex = 11;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 0; fields >> field; ++index) {
        if (index == kUtimeIndex) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == kUtimeIndex + 1) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            cpu.ok = true;
            break;
        }
    }
    const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    cpu.statMs = static_cast<double>(utime + stime) * msPerTick;
    std::istringstream schedstat(ReadFirstLine(folder + "/schedstat"));
    unsigned long long runNs = 0;
    if (schedstat >> runNs) cpu.runMs = static_cast<double>(runNs) / 1e6;
    return cpu;
}

std::string LoadAverage() {
    std::istringstream fields(ReadFirstLine("/proc/loadavg"));
    std::string one, five, fifteen;
    fields >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

constexpr size_t kPictureBytes = static_cast<size_t>(kMonitorWidth) * kMonitorHeight * 4;
constexpr int kFloorCopies = 200;
/// Read back after the floors' copies, so that none of them can be left out.
volatile unsigned g_floorChecksum = 0;

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// What copying one monitor's picture costs this thread at least, per picture.
struct Floors {
    /// One memcpy between two buffers warm in the cache.
    double warmCopyMs = 0;
    /// One copy out of a shared-memory block mapped read-only for the picture and unmapped after it: the
    /// least a receiver that maps and copies each picture spends. With the C library's memcpy, and with
    /// the library's row copy; 0 when no block can be made.
    double mappedMemcpyMs = 0;
    double mappedRowCopyMs = 0;
    /// The same with the library's row copy, but of a picture that another thread wrote into the block
    /// just before, as the compositor writes each picture: the source is not warm in this thread's
    /// caches.
    double freshRowCopyMs = 0;
};

/// Per picture: map `block`, copy it into `to` with `copy`, unmap.
template <class Copy>
double MappedCopyMs(int block, std::vector<uint8_t>& to, unsigned& checksum, Copy copy) {
    const double start = ThreadCpuMs();
    for (int copied = 0; copied < kFloorCopies; ++copied) {
        void* const mapping = mmap(nullptr, kPictureBytes, PROT_READ, MAP_PRIVATE, block, 0);
        if (mapping == MAP_FAILED) return 0;
        copy(to.data(), static_cast<const uint8_t*>(mapping));
        munmap(mapping, kPictureBytes);
        checksum += to[static_cast<size_t>(copied)];
    }
    return (ThreadCpuMs() - start) / kFloorCopies;
}

/// Keeps the calling thread on one processor for its life, and gives the thread its former set back.
class PinnedThread {
  public:
    explicit PinnedThread(int cpu) {
        m_bSaved = pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~PinnedThread() {
        if (m_bSaved) pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
    }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

  private:
    cpu_set_t m_saved{};
    bool m_bSaved = false;
};

/// Per picture: another thread, on another processor, paints the whole of `block`, then this thread
/// maps it, copies it into `to` with the library's row copy and unmaps it; only this thread's CPU for
/// the map, copy and unmap is counted.
double FreshMappedCopyMs(int block, std::vector<uint8_t>& to, unsigned& checksum) {
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors < 2) return 0;
    const int copierCpu = std::max(sched_getcpu(), 0);
    const int painterCpu = static_cast<int>((copierCpu + processors / 2) % processors);
    PinnedThread pinned(copierCpu);
    void* const painted = mmap(nullptr, kPictureBytes, PROT_READ | PROT_WRITE, MAP_SHARED, block, 0);
    if (painted == MAP_FAILED) return 0;
    std::atomic<int> turn{0};  // even: the painter's turn, odd: the copier's; -1: the painter ends
    std::thread painter([&] {
        PinnedThread painterPinned(painterCpu);
        for (int picture = 0;; ++picture) {
            int expected = 2 * picture;
            while (turn.load(std::memory_order_acquire) != expected) {
                if (turn.load(std::memory_order_acquire) < 0) return;
            }
            std::memset(painted, picture & 0xff, kPictureBytes);
            turn.store(expected + 1, std::memory_order_release);
        }
    });
    double spent = 0;
    int copied = 0;
    for (; copied < kFloorCopies; ++copied) {
        while (turn.load(std::memory_order_acquire) != 2 * copied + 1) {
        }
        const double start = ThreadCpuMs();
        void* const mapping = mmap(nullptr, kPictureBytes, PROT_READ, MAP_PRIVATE, block, 0);
        if (mapping == MAP_FAILED) break;
        RowCopy::CopyRow(to.data(), static_cast<const uint8_t*>(mapping), kPictureBytes);
        munmap(mapping, kPictureBytes);
        spent += ThreadCpuMs() - start;
        checksum += to[static_cast<size_t>(copied)];
        turn.store(2 * copied + 2, std::memory_order_release);
    }
    turn.store(-1, std::memory_order_release);
    painter.join();
    munmap(painted, kPictureBytes);
    return copied == kFloorCopies ? spent / kFloorCopies : 0;
}

Floors MeasureFloors() {
    Floors floors;
    std::vector<uint8_t> from(kPictureBytes, 0x5a);
    std::vector<uint8_t> to(kPictureBytes);
    unsigned checksum = 0;
    const double start = ThreadCpuMs();
    for (int i = 0; i < kFloorCopies; ++i) {
        from[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        std::memcpy(to.data(), from.data(), kPictureBytes);
        checksum += to[static_cast<size_t>(i)];
    }
    floors.warmCopyMs = (ThreadCpuMs() - start) / kFloorCopies;

    const int block = memfd_create("dexmo-bench-picture", MFD_CLOEXEC);
    if (block >= 0 && ftruncate(block, static_cast<off_t>(kPictureBytes)) == 0 &&
        write(block, from.data(), kPictureBytes) == static_cast<ssize_t>(kPictureBytes)) {
        floors.mappedMemcpyMs = MappedCopyMs(block, to, checksum, [](uint8_t* dst, const uint8_t* src) {
            std::memcpy(dst, src, kPictureBytes);
        });
        floors.mappedRowCopyMs = MappedCopyMs(block, to, checksum, [](uint8_t* dst, const uint8_t* src) {
            RowCopy::CopyRow(dst, src, kPictureBytes);
        });
        floors.freshRowCopyMs = FreshMappedCopyMs(block, to, checksum);
    }
    if (block >= 0) close(block);
    g_floorChecksum = checksum;
    return floors;
}

// ---- The case ----

/// The environment of a host on the compositor's session: the session type, its bus, its runtime folder
/// (where PipeWire listens), its Wayland display, and no X display.
struct WaylandHost {
    explicit WaylandHost(const dexmo_test::NestedMutterSession& session)
        : type("XDG_SESSION_TYPE", "wayland"),
          bus("DBUS_SESSION_BUS_ADDRESS", session.BusAddress()),
          runtime("XDG_RUNTIME_DIR", session.RuntimeDir()),
          wayland("WAYLAND_DISPLAY", "wayland-0"),
          noDisplay("DISPLAY", std::nullopt) {}
    dexmo_test::ScopedEnvironment type;
    dexmo_test::ScopedEnvironment bus;
    dexmo_test::ScopedEnvironment runtime;
    dexmo_test::ScopedEnvironment wayland;
    dexmo_test::ScopedEnvironment noDisplay;
};

/// One Start of a stopped engine to its first frame; the step times, or nullopt when no frame came.
std::optional<StepTimes> TimeOneStart(kro::IShareCaptureEngine& engine, FirstFrameSink& sink,
                                      TraceRecorder& recorder) {
    sink.Arm();
    const auto start = Clock::now();
    recorder.Begin(start);
    if (engine.Start() != 0) return std::nullopt;
    if (!dexmo_test::WaitFor([&] { return sink.FirstAt().has_value(); }, kFirstFrameDeadline)) {
        return std::nullopt;
    }
    StepTimes times = recorder.Times();
    times[kDelivered] = Milliseconds(*sink.FirstAt() - start);
    return times;
}

/// The median over `starts` of `value` of each start; nullopt when some start lacks a step it reads.
template <class Value>
std::optional<double> MedianOver(const std::vector<StepTimes>& starts, Value value) {
    std::vector<double> values;
    for (const StepTimes& times : starts) {
        const std::optional<double> one = value(times);
        if (!one) return std::nullopt;
        values.push_back(*one);
    }
    return Median(values);
}

/// Time from step `from` to step `to` of one start (from Start when `from` is negative).
std::optional<double> Between(const StepTimes& times, int from, int to) {
    if (!times[to] || (from >= 0 && !times[from])) return std::nullopt;
    return *times[to] - (from >= 0 ? *times[from] : 0.0);
}

std::string Figure(const std::optional<double>& value) {
    char text[32] = "-";
    if (value) std::snprintf(text, sizeof(text), "%.1f", *value);
    return text;
}

void PrintStarts(const std::vector<StepTimes>& starts) {
    std::vector<double> totals;
    std::string each;
    for (const StepTimes& times : starts) {
        totals.push_back(*times[kDelivered]);
        each += (each.empty() ? "" : ", ") + Figure(times[kDelivered]);
    }
    const std::string what = "Start to first frame, median of " + std::to_string(starts.size());
    std::printf("  %-46s %8.1f ms  (each: %s)\n", what.c_str(), Median(totals), each.c_str());
    std::printf("  %-46s %8s %8s   (medians over the starts, ms)\n", "where it goes", "at", "step");
    for (int step = 0; step < kStepCount; ++step) {
        const auto at = MedianOver(starts, [step](const StepTimes& t) { return Between(t, -1, step); });
        const auto took =
            MedianOver(starts, [step](const StepTimes& t) { return Between(t, step - 1, step); });
        std::printf("    %-44s %8s %8s\n", kSteps[step].label, Figure(at).c_str(), Figure(took).c_str());
    }
    // The same time in groups, each the median of its sum per start.
    struct Group {
        const char* what;
        std::vector<std::pair<int, int>> spans;
    };
    const std::vector<Group> groups = {
        {"engine ticks (cast, receiver, frame)",
         {{-1, kCastBegun}, {kNodeAnnounced, kReceiverConnecting}, {kFirstBuffer, kFrameTaken}}},
        {"screen-cast proxy (bus connection)", {{kCastBegun, kProxyReady}}},
        {"waiting for the negotiation's 100 ms ticks",
         {{kProxyReady, kSessionSent}, {kSessionAnswered, kRecordSent}, {kRecordAnswered, kStartSent}}},
        {"compositor answering the three requests",
         {{kSessionSent, kSessionAnswered}, {kRecordSent, kRecordAnswered}, {kStartSent, kStartAnswered}}},
        {"compositor announcing the node after Start", {{kStartAnswered, kNodeAnnounced}}},
        {"PipeWire connection and format", {{kReceiverConnecting, kFormatNegotiated}}},
        {"compositor's first picture after the format", {{kFormatNegotiated, kFirstBuffer}}},
        {"handing the frame to the sink", {{kFrameTaken, kDelivered}}},
    };
    std::printf("  %-46s %8s   (per start the groups add up to its total)\n", "in groups", "ms");
    for (const Group& group : groups) {
        const auto sum = MedianOver(starts, [&group](const StepTimes& t) -> std::optional<double> {
            double total = 0;
            for (const auto& [from, to] : group.spans) {
                const auto part = Between(t, from, to);
                if (!part) return std::nullopt;
                total += *part;
            }
            return total;
        });
        std::printf("    %-44s %8s\n", group.what, Figure(sum).c_str());
    }
}

struct Snapshot {
    Clock::time_point at;
    long copies = 0;
    long frames = 0;
    double processCpuSeconds = 0;
    ThreadCpu loop;
};

Snapshot TakeSnapshot(const TraceRecorder& recorder, const FirstFrameSink& sink, pid_t loopThread) {
    Snapshot snapshot;
    snapshot.at = Clock::now();
    snapshot.copies = recorder.Copies();
    snapshot.frames = sink.Frames();
    snapshot.processCpuSeconds = ProcessCpuSeconds();
    snapshot.loop = ReadThreadCpu(loopThread);
    return snapshot;
}

/// The running share measured for `measure`: the receiver's CPU per copied picture, the process's per
/// delivered frame, and both rates.
bool MeasureRunning(kro::IShareCaptureEngine& engine, FirstFrameSink& sink, const TraceRecorder& recorder,
                    std::chrono::seconds measure) {
    sink.Arm();
    if (engine.Start() != 0 ||
        !dexmo_test::WaitFor([&] { return sink.FirstAt().has_value(); }, kFirstFrameDeadline)) {
        std::printf("  the share delivered no frame to measure\n");
        return false;
    }
    std::vector<pid_t> loops;
    dexmo_test::WaitFor(
        [&] {
            loops = ThreadsNamed(kLoopThreadName);
            return !loops.empty();
        },
        kThreadDeadline);
    if (loops.size() != 1) {
        std::printf("  %zu threads named %.*s*, one expected\n", loops.size(),
                    static_cast<int>(kLoopThreadName.size()), kLoopThreadName.data());
        return false;
    }
    std::this_thread::sleep_for(kWarmUp);
    const Snapshot before = TakeSnapshot(recorder, sink, loops.front());
    std::this_thread::sleep_for(measure);
    const Snapshot after = TakeSnapshot(recorder, sink, loops.front());
    const bool sameThread = ThreadsNamed(kLoopThreadName) == loops;
    engine.Stop();
    if (!before.loop.ok || !after.loop.ok || !sameThread) {
        std::printf("  the receiver's loop thread %d ended or changed while measured\n",
                    static_cast<int>(loops.front()));
        return false;
    }
    const double seconds = std::chrono::duration<double>(after.at - before.at).count();
    const long copies = after.copies - before.copies;
    const long frames = after.frames - before.frames;
    const double perCopy = copies ? 1.0 / static_cast<double>(copies) : 0;
    const double perFrame = frames ? 1.0 / static_cast<double>(frames) : 0;
    const double streamRate = static_cast<double>(copies) / seconds;
    const Floors floors = MeasureFloors();
    std::printf("  %-58s %10s %10s %7s %7s %7s  %s\n", "running share", "value", "reference", "ratio",
                "memcpy", "fresh", "unit");
    // `reference` and its ratio; for CPU the floor with the library's row copy, and beside it the ratios
    // to the floor with memcpy and to the floor of a freshly painted picture.
    struct Ratios {
        double reference = 0;
        double memcpyFloor = 0;
        double freshFloor = 0;
    };
    const auto row = [](const char* what, double value, Ratios ratios, const char* unit) {
        // Empty without a reference.
        const auto ratio = [value](double reference) {
            char text[16] = "";
            if (reference != 0) std::snprintf(text, sizeof(text), "%.2f", value / reference);
            return std::string(text);
        };
        char base[16] = "";
        if (ratios.reference != 0) std::snprintf(base, sizeof(base), "%.3f", ratios.reference);
        std::printf("    %-56s %10.3f %10s %7s %7s %7s  %s\n", what, value, base,
                    ratio(ratios.reference).c_str(), ratio(ratios.memcpyFloor).c_str(),
                    ratio(ratios.freshFloor).c_str(), unit);
    };
    const Ratios cpu{floors.mappedRowCopyMs, floors.mappedMemcpyMs, floors.freshRowCopyMs};
    row("pictures the stream delivered and the receiver copied", streamRate, {}, "/s");
    row("frames delivered to the sink", static_cast<double>(frames) / seconds, {streamRate}, "fps");
    row("loop thread CPU per picture, stat utime+stime", (after.loop.statMs - before.loop.statMs) * perCopy,
        cpu, "ms");
    row("loop thread CPU per picture, schedstat run time", (after.loop.runMs - before.loop.runMs) * perCopy,
        cpu, "ms");
    row("process CPU per delivered frame",
        (after.processCpuSeconds - before.processCpuSeconds) * 1000 * perFrame, cpu, "ms");
    row("floor: map a block, row copy of one picture, unmap", floors.mappedRowCopyMs, {}, "ms");
    row("floor: map a block, memcpy of one picture, unmap", floors.mappedMemcpyMs, {}, "ms");
    row("floor: the same, a picture just painted by another thread", floors.freshRowCopyMs, {}, "ms");
    row("one memcpy of a picture, warm cache", floors.warmCopyMs, {}, "ms");
    std::printf(
        "    references: for the rate, the compositor's own (what its stream delivered); for CPU, this\n"
        "    thread's own map and copy of one picture with the library's row copy, and beside it the\n"
        "    ratios to the same with memcpy and to the same of a picture another thread has just painted\n"
        "    (no bare PipeWire consumer is run)\n");
    std::printf(
        "    (%.1f s measured: %ld pictures copied, %ld frames delivered, %ld not %dx%d; loop thread %d)\n",
        seconds, copies, frames, sink.OddSized(), kMonitorWidth, kMonitorHeight,
        static_cast<int>(loops.front()));
    return true;
}

/// After the servers-gone scene, how long frames are watched for: past the second after which the
/// engine would deliver its last frame again.
constexpr std::chrono::seconds kAfterGoneWatch{3};

/// The servers-gone scene, once: PipeWire and the compositor killed together during a share. Prints how
/// long the client waited to hear of it, the frames delivered after it and how long Stop took.
bool MeasureServersGone(kro::IShareCaptureEngine& engine, FirstFrameSink& sink,
                        dexmo_test::NestedMutterSession& session) {
    sink.Arm();
    if (engine.Start() != 0 ||
        !dexmo_test::WaitFor([&] { return sink.FirstAt().has_value(); }, kFirstFrameDeadline)) {
        std::printf("  servers gone: the share delivered no frame before the servers went\n");
        return false;
    }
    const auto killed = Clock::now();
    kill(session.PipeWire().Pid(), SIGKILL);
    kill(session.Compositor().Pid(), SIGKILL);
    const bool told = dexmo_test::WaitFor([&] { return sink.ErrorAt().has_value(); }, kFirstFrameDeadline);
    const long framesAtError = sink.Frames();
    std::this_thread::sleep_for(kAfterGoneWatch);
    const long framesAfter = sink.Frames() - framesAtError;
    const auto stopStart = Clock::now();
    engine.Stop();
    const double stopMs = Milliseconds(Clock::now() - stopStart);
    if (!told) {
        std::printf("  servers gone: the client heard nothing within %lld s\n",
                    static_cast<long long>(kFirstFrameDeadline.count()));
        return false;
    }
    std::printf(
        "  servers gone (PipeWire and the compositor killed together during the share):\n"
        "    the client heard error 0x%08x after %.1f ms; frames delivered in the %lld s after it: %ld;\n"
        "    Stop then took %.1f ms\n",
        static_cast<unsigned>(sink.Error()), Milliseconds(*sink.ErrorAt() - killed),
        static_cast<long long>(kAfterGoneWatch.count()), framesAfter, stopMs);
    return true;
}

}  // namespace

bool RunWaylandCase() {
    const std::chrono::seconds measure = std::max(MeasureTime(), kMinMeasure);
    std::printf(
        "\nGNOME Wayland: desktop engine on %s (%dx%d, software rendering), weston-simple-shm moving, "
        "engine at %u fps, %lld s measured\n  load average at the start: %s\n",
        kConnector, kMonitorWidth, kMonitorHeight, kEngineFps, static_cast<long long>(measure.count()),
        LoadAverage().c_str());
    std::fflush(stdout);
    std::string error;
    auto session = dexmo_test::NestedMutterSession::Start(&error);
    if (!session) {
        std::printf("  no compositor session: %s\n", error.c_str());
        return false;
    }
    // The client opens on the monitor under the pointer: the left one, which is shared.
    if (!session->MovePointer(kMonitorWidth / 2, kMonitorHeight / 2)) {
        std::printf("  cannot move the pointer onto %s\n", kConnector);
        return false;
    }
    auto client = session->StartClient({"weston-simple-shm"}, &error);
    if (!client) {
        std::printf("  no client: %s\n", error.c_str());
        return false;
    }
    const WaylandHost host(*session);
    TraceRecorder recorder;
    FirstFrameSink sink;
    bool ok = false;
    {
        EngineHandle handle;
        kro::IShareCaptureEngine* const engine = handle.engine;
        if (!engine || engine->SetSink(&sink) != 0 || engine->SetCaptureFps(kEngineFps) != 0 ||
            engine->SelectSharedDisplay(kConnector) != 0) {
            std::printf("  the desktop engine cannot be set up\n");
            return false;
        }
        std::vector<StepTimes> starts;
        for (int i = 0; i < kStarts; ++i) {
            const auto times = TimeOneStart(*engine, sink, recorder);
            engine->Stop();
            if (!times) {
                std::printf("  start %d delivered no frame within %lld s\n", i + 1,
                            static_cast<long long>(kFirstFrameDeadline.count()));
                return false;
            }
            starts.push_back(*times);
        }
        PrintStarts(starts);
        std::fflush(stdout);
        ok = MeasureRunning(*engine, sink, recorder, measure);
        const int open = session->OpenScreenCastSessions();
        std::printf("  screen casts left open in the compositor: %d\n", open);
        std::fflush(stdout);
        ok = MeasureServersGone(*engine, sink, *session) && ok;
    }
    std::printf("  load average at the end: %s\n", LoadAverage().c_str());
    return ok;
}

}  // namespace dexmo_bench
