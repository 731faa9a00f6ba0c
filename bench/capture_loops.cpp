/*
 * Measures what capturing a screen costs, giving rate, CPU per frame and resident memory as
 * Figures. The bare loops open a grabber or a composer and pass it to one template that paces its
 * Grab calls; the engine path starts an engine, sleeps while frames reach a counting sink, and
 * takes the difference of the sink's counter. Idle memory is read before anything is opened, so
 * set-up counts in the over-idle figure. The measured time, trace origin and saved trace mask are
 * shared by the whole process, so set the time before a run.
 */
#include "bench/capture_loops.h"

#include "bench/process_resources.h"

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
#include <mutex>
#include <thread>
#include <vector>

#include "dexmo/platform/trace.h"

namespace dexmo_bench {
namespace {

using namespace std::chrono_literals;

// Counted from just before the engine's Start call; with no frame by then, RunningEngine::Start
// returns null.
constexpr std::chrono::milliseconds kFirstFrameDeadline{5000};
// Runs before the memory and CPU starting points are read, so that first-use costs stay out of the
// measured seconds.
constexpr std::chrono::milliseconds kWarmUp{500};

std::chrono::seconds g_measure{4};

// The conversion truncates to whole clock ticks: with nanosecond ticks, 30 fps gives 33,333,333
// ns. `fps` must be above zero, since an infinite quotient fits no integer duration.
Clock::duration FrameInterval(int fps) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

/// The bare loop's X connection, shared-memory image and two buffers; all released with the object.
class BareGrabber {
  public:
    /// Null when the server lacks MIT-SHM or XFixes or the image cannot be made. With `steps`, the time
    /// of each step is recorded there.
    static std::unique_ptr<BareGrabber> Open(const std::string& displayName, GrabArea area,
                                             BareStartSteps* steps, int paddingBytes = 0) {
        auto mark = Clock::now();
        // A lap stores the time since the previous lap and moves the mark, so neighbouring steps
        // leave no gap between them. The mark moves even when nothing is recorded.
        const auto lap = [&mark](double* into) {
            const auto now = Clock::now();
            if (into) *into = Milliseconds(now - mark);
            mark = now;
        };
        // Handles go into the object as soon as they exist, so each early return below lets the
        // destructor release exactly what was acquired.
        std::unique_ptr<BareGrabber> grabber(new BareGrabber(area, paddingBytes));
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
        // With null data Xlib makes only the image header, but it works out bytes_per_line, which
        // sizes the segment below.
        grabber->m_pImage =
            XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                            nullptr, &grabber->m_segment, area.width, area.height);
        if (!grabber->m_pImage) return nullptr;
        grabber->m_bytes = static_cast<size_t>(grabber->m_pImage->bytes_per_line) * grabber->m_pImage->height;
        grabber->m_segment.shmid = shmget(IPC_PRIVATE, grabber->m_bytes, IPC_CREAT | 0600);
        if (grabber->m_segment.shmid < 0) return nullptr;
        void* const memory = shmat(grabber->m_segment.shmid, nullptr, 0);
        // Done before the result of shmat is tested, so a failed attach leaves no segment behind
        // either. Linux still lets the server attach to a marked segment while this process holds
        // it, which XShmAttach relies on.
        shmctl(grabber->m_segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        if (memory == reinterpret_cast<void*>(-1)) return nullptr;
        // Both must hold the same address: XShmGetImage tells the server where to write as the
        // offset of the image's data from shmaddr.
        grabber->m_segment.shmaddr = grabber->m_pImage->data = static_cast<char*>(memory);
        grabber->m_segment.readOnly = False;
        if (!XShmAttach(display, &grabber->m_segment)) return nullptr;
        grabber->m_bAttached = true;
        lap(steps ? &steps->sharedImage : nullptr);

        grabber->m_lineBytes = static_cast<size_t>(area.width) * 4 + static_cast<size_t>(paddingBytes);
        // Unpadded buffers match the segment byte for byte, so Grab can copy them in one go.
        // Filling them with zeros also touches their pages here, which keeps first-touch page
        // faults out of the copy step.
        for (std::vector<uint8_t>& buffer : grabber->m_buffers)
            buffer.assign(
                paddingBytes ? grabber->m_lineBytes * static_cast<size_t>(area.height) : grabber->m_bytes, 0);
        lap(steps ? &steps->buffers : nullptr);
        return grabber;
    }

    /// The grab and the cursor image, without the copy.
    void GrabOnly() {
        // Returns after the server's reply, so the pixels are then in the segment, where Image()
        // exposes them until the next grab overwrites them.
        XShmGetImage(m_pDisplay, m_root, m_pImage, m_area.x, m_area.y, AllPlanes);
        // The cursor is fetched for its cost alone and never drawn into the frame.
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(m_pDisplay)) XFree(cursor);
    }
    const GrabArea& Area() const { return m_area; }
    const XImage* Image() const { return m_pImage; }

    // Each step tests its own handle, so an object that Open gave up on halfway is released
    // correctly too.
    ~BareGrabber() {
        if (m_bAttached) {
            XShmDetach(m_pDisplay, &m_segment);
            // XShmDetach only queues a request; the sync waits until the server has handled it
            // before the memory is unmapped here.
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
        if (m_nPadding == 0) {
            // The low bit picks the buffer, so indices 0, 1, 2, 3 use buffers 0, 1, 0, 1.
            std::memcpy(m_buffers[index & 1].data(), m_pImage->data, m_bytes);
        } else {
            const size_t rowBytes = static_cast<size_t>(m_area.width) * 4;
            // Source and target lines differ in length. With width 100, padding 16 and an unpadded
            // image, row 2 is read at byte 800 and written at byte 832; 400 bytes are copied and
            // the padding keeps its zeros.
            for (int row = 0; row < m_area.height; ++row)
                std::memcpy(m_buffers[index & 1].data() + static_cast<size_t>(row) * m_lineBytes,
                            m_pImage->data + static_cast<size_t>(row) * m_pImage->bytes_per_line, rowBytes);
        }
        if (steps) lap(&steps->copy);
    }

  private:
    BareGrabber(GrabArea area, int paddingBytes) : m_area(area), m_nPadding(paddingBytes) {}

    GrabArea m_area;
    int m_nPadding;
    size_t m_lineBytes = 0;
    Display* m_pDisplay = nullptr;
    Window m_root = 0;
    // The null address marks a segment that is not mapped here, which is what the destructor tests
    // before shmdt.
    XShmSegmentInfo m_segment{0, -1, nullptr, False};
    XImage* m_pImage = nullptr;
    bool m_bAttached = false;
    size_t m_bytes = 0;
    std::vector<uint8_t> m_buffers[2];
};

/// The bare composition's connection, one shared-memory image per area and two frame-sized buffers.
class BareComposer {
  public:
    // Shows wherever no area covers the frame.
    static constexpr uint32_t kBackground = 0x009E9E;

    /// Null when the server lacks MIT-SHM or XFixes or an image cannot be made.
    static std::unique_ptr<BareComposer> Open(const std::string& displayName,
                                              const std::vector<GrabArea>& areas, int frameWidth,
                                              int frameHeight) {
        std::unique_ptr<BareComposer> composer(new BareComposer(frameWidth, frameHeight));
        for (const GrabArea& area : areas) {
            // Each area gets a connection and a segment of its own. A null entry may be pushed,
            // because the whole composer is then dropped.
            composer->m_grabbers.push_back(BareGrabber::Open(displayName, area, nullptr));
            if (!composer->m_grabbers.back()) return nullptr;
        }
        for (std::vector<uint32_t>& buffer : composer->m_frames)
            buffer.assign(static_cast<size_t>(frameWidth) * frameHeight, 0);
        return composer;
    }

    void Grab(int index) {
        std::vector<uint32_t>& frame = m_frames[index & 1];
        // The whole frame is repainted each time, so nothing of the frame drawn two grabs earlier
        // remains. Where areas overlap, the later one in the list wins.
        std::fill(frame.begin(), frame.end(), kBackground);
        for (const auto& grabber : m_grabbers) {
            grabber->GrabOnly();
            const GrabArea& area = grabber->Area();
            const XImage* image = grabber->Image();
            for (int row = 0; row < area.height; ++row) {
                // The target offset counts pixels, the source offset bytes. In a frame 1920 wide,
                // row 2 of an area at x 100, y 50 starts at pixel 52 * 1920 + 100 = 99,940.
                // Nothing is clipped, so areas must lie inside the frame.
                std::memcpy(frame.data() + static_cast<size_t>(area.y + row) * m_width + area.x,
                            image->data + static_cast<size_t>(row) * image->bytes_per_line,
                            static_cast<size_t>(area.width) * 4);
            }
        }
    }

  private:
    BareComposer(int width, int height) : m_width(width), m_height(height) {}

    int m_width;
    int m_height;
    std::vector<std::unique_ptr<BareGrabber>> m_grabbers;
    std::vector<uint32_t> m_frames[2];
};

// Clock ticks, held atomically so that one thread can set the origin while another writes a line.
// Until it is set, times count from the clock's epoch.
std::atomic<Clock::rep> g_traceOrigin{0};
int g_traceMaskBefore = RK_TRACE_WARNING;

// The text is printed by its length and needs no terminator. A negative length becomes 0, since
// printf would treat a negative precision as none and read on to a terminator.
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
        // Skips the six characters of the label; strtol then passes over the blanks and stops at
        // the unit, so "VmRSS:  5120 kB" gives 5120.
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
    // An even count averages the two middle values: 5, 1, 9, 3 sorts to 1, 3, 5, 9 and gives 4.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

namespace {

/// A bare loop's warm-up and measured seconds at `fps`; `loop` grabs frame `index`.
template <class Loop>
Figures MeasureLoop(Loop& loop, int fps, long idle, const std::string& frameSize) {
    Figures figures;
    const Clock::duration interval = FrameInterval(fps);
    int frame = 0;
    // The first grab precedes the pacing clock, so its one-time costs do not delay the schedule.
    // The index runs on through both loops, which keeps the buffers alternating.
    loop.Grab(frame++);
    auto next = Clock::now();
    const auto warmEnd = next + kWarmUp;
    while (Clock::now() < warmEnd) {
        // Each deadline follows from the previous one, not from the present time. A late loop
        // therefore finds its deadline passed, does not sleep, and catches up.
        next += interval;
        std::this_thread::sleep_until(next);
        loop.Grab(frame++);
    }
    const long warm = ResidentKiB();
    const double cpuBefore = ProcessCpuSeconds();
    const auto measureStart = Clock::now();
    const auto measureEnd = measureStart + g_measure;
    int frames = 0;
    while (Clock::now() < measureEnd) {
        next += interval;
        std::this_thread::sleep_until(next);
        loop.Grab(frame++);
        ++frames;
    }
    // The last grab may end after measureEnd, so the rate is divided by the time that really
    // passed.
    const double seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    figures.framesPerSecond = frames / seconds;
    // For example, 0.6 s of CPU over 120 frames is 5 ms per frame.
    figures.cpuMsPerFrame = frames ? cpu * 1000.0 / frames : 0;
    figures.rssOverIdleKiB = warm - idle;
    figures.rssGrowthKiB = ResidentKiB() - warm;
    figures.frameSize = frameSize;
    figures.ok = true;
    return figures;
}

}  // namespace

Figures RunBaseline(const std::string& displayName, GrabArea area, int fps, int paddingBytes) {
    const long idle = ResidentKiB();
    auto grabber = BareGrabber::Open(displayName, area, nullptr, paddingBytes);
    if (!grabber) return Figures();
    return MeasureLoop(*grabber, fps, idle, std::to_string(area.width) + "x" + std::to_string(area.height));
}

Figures RunCompositionBaseline(const std::string& displayName, const std::vector<GrabArea>& areas,
                               int frameWidth, int frameHeight, int fps) {
    const long idle = ResidentKiB();
    auto composer = BareComposer::Open(displayName, areas, frameWidth, frameHeight);
    if (!composer) return Figures();
    return MeasureLoop(*composer, fps, idle, std::to_string(frameWidth) + "x" + std::to_string(frameHeight));
}

// One Open and one Grab on a fresh grabber fill the six steps between them, with no warm-up.
std::optional<BareStartSteps> BaselineStartToFirstFrame(const std::string& displayName, GrabArea area) {
    BareStartSteps steps;
    auto grabber = BareGrabber::Open(displayName, area, &steps);
    if (!grabber) return std::nullopt;
    grabber->Grab(0, &steps);
    return steps;
}

std::optional<Clock::time_point> CountingSink::FirstAt() const {
    // Zero means no frame yet. The acquire pairs with the release in OnShareData, so whoever sees
    // the time also sees that frame's size and count.
    const auto ticks = m_firstAt.load(std::memory_order_acquire);
    if (ticks == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

std::unique_ptr<RunningEngine> RunningEngine::Start(const EngineSetup& setup) {
    std::unique_ptr<RunningEngine> running(new RunningEngine());
    // Stored in the object at once, so that every later failure destroys the engine through the
    // destructor.
    running->m_pEngine = CreateShareCaptureEngine(setup.type);
    kro::IShareCaptureEngine* const engine = running->m_pEngine;
    if (!engine) return nullptr;
    engine->SetSink(&running->m_sink);
    // An empty `share` counts as a failure, just as a non-zero status does.
    if (!setup.share || setup.share(*engine) != 0) return nullptr;
    engine->SetCaptureMaxFrameSize(setup.maxWidth, setup.maxHeight);
    // Before Start the capturer is not asked, so its refusal of a rate means nothing here.
    engine->SetCaptureFps(static_cast<uint32_t>(setup.fps));
    // Runs before the clock is read, so its time is not part of the start-to-first figure.
    if (setup.beforeStart) setup.beforeStart();
    const auto start = Clock::now();
    if (engine->Start() != 0) return nullptr;
    // The wait polls, but the arrival time comes from the sink, so the polling interval does not
    // blur the result.
    const auto deadline = start + kFirstFrameDeadline;
    while (!running->m_sink.FirstAt() && Clock::now() < deadline) std::this_thread::sleep_for(200us);
    const auto first = running->m_sink.FirstAt();
    if (!first) return nullptr;
    running->m_startToFirstMs = Milliseconds(*first - start);
    return running;
}

double RunningEngine::StopMs() {
    const auto start = Clock::now();
    m_pEngine->Stop();
    return Milliseconds(Clock::now() - start);
}

RunningEngine::~RunningEngine() {
    // The destructor's body runs before the members go, so the sink is still alive while the
    // engine is destroyed.
    if (m_pEngine) DestroyShareCaptureEngine(m_pEngine);
}

Figures RunEngine(const EngineSetup& setup) {
    Figures figures;
    const long idle = ResidentKiB();
    auto running = RunningEngine::Start(setup);
    if (!running) return figures;
    std::this_thread::sleep_for(kWarmUp);
    const long warm = ResidentKiB();
    figures.sharedMemoryKiB = AttachedSharedMemoryKiB();
    // Taking differences from here leaves the warm-up's frames and CPU time out of the figures.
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
    figures.startToFirstMs = running->StartToFirstMs();
    // Stopped only after the other readings, so neither its CPU time nor the memory it gives back
    // changes them.
    figures.stopMs = running->StopMs();
    figures.ok = true;
    return figures;
}

/// Keeps the buffers it handed out once they come back, as a client's pool does, so that a frame's
/// buffer costs no allocation in the measured seconds.
class PaddedBuffers::Factory final : public kro::ShareFrameBufferFactory {
  public:
    explicit Factory(int paddingBytes) : m_nPadding(paddingBytes) {}
    ~Factory() {
        // Only buffers at rest in the pool are deleted here. Those handed out must be released
        // first, because Release uses this factory's mutex and list.
        for (Buffer* buffer : m_free) delete buffer;
    }

    kro::ShareFrameBuffer* CreateShareFrameBuffer(kro::SHARE_FRAME_FORMAT, int width, int height, int,
                                                  uint32_t) override {
        Buffer* buffer = nullptr;
        {
            // The lock covers the list alone; once taken off it, a buffer belongs to this call and
            // can be resized unlocked.
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                buffer = m_free.back();
                m_free.pop_back();
            }
        }
        if (!buffer) buffer = new Buffer(*this);
        // A reused buffer may have had another size. At the same size the vector keeps its memory,
        // and the old pixels stay in it.
        buffer->Resize(width, height, 0);
        return buffer;
    }

  private:
    class Buffer final : public kro::ShareFrameBuffer {
      public:
        explicit Buffer(Factory& factory) : m_factory(factory) {}
        ~Buffer() = default;
        int32_t Resize(int width, int height, int) override {
            // With width 640 and padding 32, a line takes 2592 bytes.
            m_nLineBytes = width * 4 + m_factory.m_nPadding;
            m_memory.resize(static_cast<size_t>(m_nLineBytes) * static_cast<size_t>(std::max(height, 0)));
            return 0;
        }
        void SetTimestamp(uint32_t) override {}
        uint8_t* GetData() override { return m_memory.data(); }
        int GetSize() override { return static_cast<int>(m_memory.size()); }
        int GetLineBytes() override { return m_nLineBytes; }
        bool HasLineBytes() override { return true; }
        // Returns the buffer to the pool instead of deleting it, so the caller must not touch it
        // afterwards.
        void Release() override {
            std::lock_guard lock(m_factory.m_mutex);
            m_factory.m_free.push_back(this);
        }

      private:
        Factory& m_factory;
        int m_nLineBytes = 0;
        std::vector<uint8_t> m_memory;
    };

    const int m_nPadding;
    std::mutex m_mutex;
    std::vector<Buffer*> m_free;
};

PaddedBuffers::PaddedBuffers(int paddingBytes) : m_pFactory(std::make_unique<Factory>(paddingBytes)) {
    SetShareFrameBufferFactory(m_pFactory.get());
}

PaddedBuffers::~PaddedBuffers() {
    // Uninstalled first, since the factory itself is destroyed right after this body.
    SetShareFrameBufferFactory(nullptr);
}

void TraceWithTimes(bool on) {
    if (on) {
        // Pair each on with one off: a second on would save VERBOSE as the level to restore.
        g_traceMaskBefore = get_external_trace_mask();
        // The writer is set before the mask is raised, so the additional lines already go to it;
        // off undoes the two in reverse.
        set_external_trace_function(&WriteTimedLine);
        set_external_trace_mask(RK_TRACE_VERBOSE);
    } else {
        set_external_trace_mask(g_traceMaskBefore);
        set_external_trace_function(nullptr);
    }
}

void TraceErrorsOnly() {
    const char* level = std::getenv("DEXMO_TRACE_LEVEL");
    // An empty variable counts as unset; with any other value the mask stays as it is.
    if (!level || !*level) set_external_trace_mask(RK_TRACE_ERROR);
}

void MarkTraceOrigin() {
    g_traceOrigin.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace dexmo_bench
