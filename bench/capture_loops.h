// The two loops that every figure of dexmo-bench compares: a bare Xlib loop that does the least any
// capture must do, and one of the library's engines driven through its public headers, both at the same
// rate on the same private X server (named by DISPLAY).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dexmo/dexmo.h"
#include "tests/support/quiet_engine_sink.h"

namespace dexmo_bench {

using Clock = std::chrono::steady_clock;

/// How long each loop is measured after its warm-up.
void SetMeasureTime(std::chrono::seconds measure);
std::chrono::seconds MeasureTime();

/// CPU time of the whole process (all its threads; the X server's work is not counted).
double ProcessCpuSeconds();
/// VmRSS of this process in KiB; 0 when it cannot be read.
long ResidentKiB();
double Milliseconds(Clock::duration duration);
/// The median of `values` (which it sorts); 0 for none.
double Median(std::vector<double>& values);

/// What one loop measured.
struct Figures {
    double framesPerSecond = 0;
    double cpuMsPerFrame = 0;
    long rssOverIdleKiB = 0;  // after the warm-up
    long rssGrowthKiB = 0;    // over the measured seconds
    std::string frameSize;    // of the last frame delivered, "WIDTHxHEIGHT"
    double startToFirstMs = 0;
    double stopMs = 0;         // the engine's Stop at the end of the measured seconds
    long sharedMemoryKiB = 0;  // System V shared memory attached after the warm-up
    bool ok = false;
};

/// An area of the root window, in pixels.
struct GrabArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// Where the bare loop's first frame spends its time, in milliseconds.
struct BareStartSteps {
    double connect = 0;      // XOpenDisplay and the extension queries
    double sharedImage = 0;  // the shared-memory image, its segment and its attachment
    double buffers = 0;      // the two frame buffers
    double grab = 0;         // XShmGetImage
    double cursor = 0;       // XFixesGetCursorImage
    double copy = 0;         // the copy into the first buffer
    double Total() const { return connect + sharedImage + buffers + grab + cursor + copy; }
};

/// The bare loop on `displayName`: a shared-memory grab of `area`, the cursor image, one copy into one
/// of two buffers in turn, `fps` times a second. Everything it needs is made after its clock starts, as
/// an engine must. With `paddingBytes` the buffers' lines are that much longer than the picture's, and
/// the picture is copied line by line, as into a client's buffer with lines of its own.
Figures RunBaseline(const std::string& displayName, GrabArea area, int fps, int paddingBytes = 0);
/// The bare composition on `displayName`, `fps` times a second: a shared-memory grab of each of `areas`
/// (root coordinates), the cursor image, one of two `frameWidth` x `frameHeight` buffers painted with one
/// colour, and each area copied into it at its place.
Figures RunCompositionBaseline(const std::string& displayName, const std::vector<GrabArea>& areas,
                               int frameWidth, int frameHeight, int fps);
/// The bare loop's start to first frame, by step; nullopt when it cannot grab.
std::optional<BareStartSteps> BaselineStartToFirstFrame(const std::string& displayName, GrabArea area);

/// Counts delivered frames and remembers when the first came and which windows the last frame showed.
class CountingSink : public dexmo_test::QuietEngineSink {
  public:
    int32_t OnShareCapturedWindowsChanged(const uint64_t*, uint32_t count) override {
        m_capturedWindows.store(count, std::memory_order_relaxed);
        return 0;
    }
    int32_t OnShareData(kro::IShareFrame* frame, QELRect&) override {
        int width = 0;
        int height = 0;
        if (frame) frame->GetFrameSize(width, height);
        m_lastSize.store(static_cast<uint64_t>(width) << 32 | static_cast<uint32_t>(height),
                         std::memory_order_relaxed);
        if (m_frames.fetch_add(1, std::memory_order_relaxed) == 0) {
            m_firstAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        }
        return 0;
    }

    long Frames() const { return m_frames.load(std::memory_order_relaxed); }
    /// How many windows the last report of captured windows listed.
    uint32_t CapturedWindows() const { return m_capturedWindows.load(std::memory_order_relaxed); }
    /// When the first frame arrived; nullopt before it.
    std::optional<Clock::time_point> FirstAt() const;
    /// The size of the last delivered frame, "WIDTHxHEIGHT".
    std::string LastFrameSize() const {
        const uint64_t size = m_lastSize.load(std::memory_order_relaxed);
        return std::to_string(size >> 32) + "x" + std::to_string(size & 0xffffffffu);
    }

  private:
    std::atomic<long> m_frames{0};
    std::atomic<Clock::rep> m_firstAt{0};
    std::atomic<uint32_t> m_capturedWindows{0};
    std::atomic<uint64_t> m_lastSize{0};
};

/// What an engine shares and how.
struct EngineSetup {
    kro::KroShareType type = kro::KroShareTypeDesktop;
    /// Selects what is shared (a display, a window, a process); answers the engine's status.
    std::function<int32_t(kro::IShareCaptureEngine&)> share;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    int fps = 30;
    /// Called right before Start, when set.
    std::function<void()> beforeStart;
};

/// An engine that has delivered its first frame; stopped and destroyed with the object. The sink
/// outlives the engine.
class RunningEngine {
  public:
    /// Null when the engine cannot be made, refuses what it is to share, or delivers no frame in time.
    static std::unique_ptr<RunningEngine> Start(const EngineSetup& setup);
    ~RunningEngine();
    RunningEngine(const RunningEngine&) = delete;
    RunningEngine& operator=(const RunningEngine&) = delete;

    const CountingSink& Sink() const { return m_sink; }
    /// From the Start call to the first delivered frame.
    double StartToFirstMs() const { return m_startToFirstMs; }
    /// Stops the engine; the milliseconds the Stop call took.
    double StopMs();

  private:
    RunningEngine() = default;

    CountingSink m_sink;
    kro::IShareCaptureEngine* m_pEngine = nullptr;
    double m_startToFirstMs = 0;
};

/// Runs an engine as `setup` says: warm-up, then the measured seconds.
Figures RunEngine(const EngineSetup& setup);

/// Hands out pixel buffers whose lines are `paddingBytes` longer than a picture's, as a client's
/// encoder may ask for; installed for the library while it lives.
class PaddedBuffers {
  public:
    explicit PaddedBuffers(int paddingBytes);
    ~PaddedBuffers();
    PaddedBuffers(const PaddedBuffers&) = delete;
    PaddedBuffers& operator=(const PaddedBuffers&) = delete;

  private:
    class Factory;
    std::unique_ptr<Factory> m_pFactory;
};

/// While on, the library's trace lines (up to VERBOSE) go to standard error, each with the milliseconds
/// since MarkTraceOrigin; off restores the library's own writer and level.
void TraceWithTimes(bool on);
/// Unless DEXMO_TRACE_LEVEL asks for more, the library traces errors only: the warnings a window
/// churn gives would bury the figures.
void TraceErrorsOnly();
void MarkTraceOrigin();

}  // namespace dexmo_bench
