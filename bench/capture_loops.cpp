#include "bench/capture_loops.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "dexmo/platform/trace.h"

namespace dexmo_bench {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFirstFrameDeadline{5000};
constexpr std::chrono::milliseconds kWarmUp{500};

std::chrono::seconds g_measure{4};

Clock::duration FrameInterval(int fps) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

/// The bare loop's X connection, shared-memory image and two buffers; all released with the object.
class BareGrabber {
  public:
    /// Null when the server lacks MIT-SHM or XFixes or the image cannot be made. With `steps`, the time
    /// of each step is recorded there.
    static std::unique_ptr<BareGrabber> Open(const std::string& displayName, GrabArea area,
                                             BareStartSteps* steps) {
        auto mark = Clock::now();
        const auto lap = [&mark](double* into) {
            const auto now = Clock::now();
            if (into) *into = Milliseconds(now - mark);
            mark = now;
        };
        std::unique_ptr<BareGrabber> grabber(new BareGrabber(area));
        grabber->m_pDisplay = XOpenDisplay(displayName.c_str());
        if (!grabber->m_pDisplay) return nullptr;
        Display* const display = grabber->m_pDisplay;
        int eventBase = 0;
        int errorBase = 0;
        if (!XShmQueryExtension(display) || !XFixesQueryExtension(display, &eventBase, &errorBase)) {
            return nullptr;
        }
        lap(steps ? &steps->connect : nullptr);

        const int screen = DefaultScreen(display);
        grabber->m_root = RootWindow(display, screen);
        grabber->m_pImage =
            XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                            nullptr, &grabber->m_segment, area.width, area.height);
        if (!grabber->m_pImage) return nullptr;
        grabber->m_bytes = static_cast<size_t>(grabber->m_pImage->bytes_per_line) * grabber->m_pImage->height;
        grabber->m_segment.shmid = shmget(IPC_PRIVATE, grabber->m_bytes, IPC_CREAT | 0600);
        if (grabber->m_segment.shmid < 0) return nullptr;
        void* const memory = shmat(grabber->m_segment.shmid, nullptr, 0);
        shmctl(grabber->m_segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        if (memory == reinterpret_cast<void*>(-1)) return nullptr;
        grabber->m_segment.shmaddr = grabber->m_pImage->data = static_cast<char*>(memory);
        grabber->m_segment.readOnly = False;
        if (!XShmAttach(display, &grabber->m_segment)) return nullptr;
        grabber->m_bAttached = true;
        lap(steps ? &steps->sharedImage : nullptr);

        for (std::vector<uint8_t>& buffer : grabber->m_buffers) buffer.assign(grabber->m_bytes, 0);
        lap(steps ? &steps->buffers : nullptr);
        return grabber;
    }

    ~BareGrabber() {
        if (m_bAttached) {
            XShmDetach(m_pDisplay, &m_segment);
            XSync(m_pDisplay, False);
        }
        if (m_segment.shmaddr) shmdt(m_segment.shmaddr);
        if (m_pImage) {
            m_pImage->data = nullptr;  // the segment is not the image's to free
            XDestroyImage(m_pImage);
        }
        if (m_pDisplay) XCloseDisplay(m_pDisplay);
    }
    BareGrabber(const BareGrabber&) = delete;
    BareGrabber& operator=(const BareGrabber&) = delete;

    /// One frame into buffer `index` % 2; with `steps`, the time of each step is recorded there.
    void Grab(int index, BareStartSteps* steps = nullptr) {
        auto mark = Clock::now();
        const auto lap = [&mark](double* into) {
            const auto now = Clock::now();
            if (into) *into = Milliseconds(now - mark);
            mark = now;
        };
        XShmGetImage(m_pDisplay, m_root, m_pImage, m_area.x, m_area.y, AllPlanes);
        if (steps) lap(&steps->grab);
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(m_pDisplay)) XFree(cursor);
        if (steps) lap(&steps->cursor);
        std::memcpy(m_buffers[index & 1].data(), m_pImage->data, m_bytes);
        if (steps) lap(&steps->copy);
    }

  private:
    explicit BareGrabber(GrabArea area) : m_area(area) {}

    GrabArea m_area;
    Display* m_pDisplay = nullptr;
    Window m_root = 0;
    XShmSegmentInfo m_segment{0, -1, nullptr, False};
    XImage* m_pImage = nullptr;
    bool m_bAttached = false;
    size_t m_bytes = 0;
    std::vector<uint8_t> m_buffers[2];
};

std::atomic<Clock::rep> g_traceOrigin{0};
int g_traceMaskBefore = RK_TRACE_WARNING;

void WriteTimedLine(int level, const char* module, const char* text, int length) {
    constexpr const char* kLevelNames[] = {"ERROR", "WARN", "INFO", "DETAIL", "VERBOSE"};
    const Clock::time_point origin{Clock::duration(g_traceOrigin.load(std::memory_order_relaxed))};
    std::fprintf(stderr, "%10.2f ms [%s][%s] %.*s\n", Milliseconds(Clock::now() - origin),
                 module ? module : "", level >= 0 && level <= RK_TRACE_VERBOSE ? kLevelNames[level] : "?",
                 std::max(length, 0), text ? text : "");
}

}  // namespace

void SetMeasureTime(std::chrono::seconds measure) {
    g_measure = measure;
}

std::chrono::seconds MeasureTime() {
    return g_measure;
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double>& values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Figures RunBaseline(const std::string& displayName, GrabArea area, int fps) {
    Figures figures;
    const long idle = ResidentKiB();
    auto grabber = BareGrabber::Open(displayName, area, nullptr);
    if (!grabber) return figures;
    const Clock::duration interval = FrameInterval(fps);
    int frame = 0;
    grabber->Grab(frame++);
    auto next = Clock::now();
    const auto warmEnd = next + kWarmUp;
    while (Clock::now() < warmEnd) {
        next += interval;
        std::this_thread::sleep_until(next);
        grabber->Grab(frame++);
    }
    const long warm = ResidentKiB();
    const double cpuBefore = ProcessCpuSeconds();
    const auto measureStart = Clock::now();
    const auto measureEnd = measureStart + g_measure;
    int frames = 0;
    while (Clock::now() < measureEnd) {
        next += interval;
        std::this_thread::sleep_until(next);
        grabber->Grab(frame++);
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    figures.framesPerSecond = frames / seconds;
    figures.cpuMsPerFrame = frames ? cpu * 1000.0 / frames : 0;
    figures.rssOverIdleKiB = warm - idle;
    figures.rssGrowthKiB = ResidentKiB() - warm;
    figures.frameSize = std::to_string(area.width) + "x" + std::to_string(area.height);
    figures.ok = true;
    return figures;
}

std::optional<BareStartSteps> BaselineStartToFirstFrame(const std::string& displayName, GrabArea area) {
    BareStartSteps steps;
    auto grabber = BareGrabber::Open(displayName, area, &steps);
    if (!grabber) return std::nullopt;
    grabber->Grab(0, &steps);
    return steps;
}

std::optional<Clock::time_point> CountingSink::FirstAt() const {
    const auto ticks = m_firstAt.load(std::memory_order_acquire);
    if (ticks == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

std::unique_ptr<RunningEngine> RunningEngine::Start(const EngineSetup& setup) {
    std::unique_ptr<RunningEngine> running(new RunningEngine());
    running->m_pEngine = CreateShareCaptureEngine(setup.type);
    kro::IShareCaptureEngine* const engine = running->m_pEngine;
    if (!engine) return nullptr;
    engine->SetSink(&running->m_sink);
    if (!setup.share || setup.share(*engine) != 0) return nullptr;
    engine->SetCaptureMaxFrameSize(setup.maxWidth, setup.maxHeight);
    // Before Start the capturer is not asked, so its refusal of a rate means nothing here.
    engine->SetCaptureFps(static_cast<uint32_t>(setup.fps));
    if (setup.beforeStart) setup.beforeStart();
    const auto start = Clock::now();
    if (engine->Start() != 0) return nullptr;
    const auto deadline = start + kFirstFrameDeadline;
    while (!running->m_sink.FirstAt() && Clock::now() < deadline) std::this_thread::sleep_for(200us);
    const auto first = running->m_sink.FirstAt();
    if (!first) return nullptr;
    running->m_startToFirstMs = Milliseconds(*first - start);
    return running;
}

RunningEngine::~RunningEngine() {
    if (m_pEngine) DestroyShareCaptureEngine(m_pEngine);
}

Figures RunEngine(const EngineSetup& setup) {
    Figures figures;
    const long idle = ResidentKiB();
    auto running = RunningEngine::Start(setup);
    if (!running) return figures;
    std::this_thread::sleep_for(kWarmUp);
    const long warm = ResidentKiB();
    const long framesBefore = running->Sink().Frames();
    const double cpuBefore = ProcessCpuSeconds();
    const auto measureStart = Clock::now();
    std::this_thread::sleep_for(g_measure);
    const long frames = running->Sink().Frames() - framesBefore;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
    figures.framesPerSecond = static_cast<double>(frames) / seconds;
    figures.cpuMsPerFrame = frames ? cpu * 1000.0 / static_cast<double>(frames) : 0;
    figures.rssOverIdleKiB = warm - idle;
    figures.rssGrowthKiB = ResidentKiB() - warm;
    figures.frameSize = running->Sink().LastFrameSize();
    figures.ok = true;
    return figures;
}

void TraceWithTimes(bool on) {
    if (on) {
        g_traceMaskBefore = get_external_trace_mask();
        set_external_trace_function(&WriteTimedLine);
        set_external_trace_mask(RK_TRACE_VERBOSE);
    } else {
        set_external_trace_mask(g_traceMaskBefore);
        set_external_trace_function(nullptr);
    }
}

void TraceErrorsOnly() {
    const char* level = std::getenv("DEXMO_TRACE_LEVEL");
    if (!level || !*level) set_external_trace_mask(RK_TRACE_ERROR);
}

void MarkTraceOrigin() {
    g_traceOrigin.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace dexmo_bench
