#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "context/share_capturer_context.h"
#include "dexmo/platform/thread.h"
#include "dexmo/share_errors.h"
#include "foundation/dexmo_config.h"
#include "foundation/dexmo_stat.h"
#include "foundation/referenced_type_wrapper.h"
#include "foundation/share_frame.h"
#include "foundation/share_trace.h"
#include "linux/x11/share_screen_capturer_x11_base.h"

using ShareSteadyClock = std::chrono::steady_clock;

/// A fixed pool of frames and the queue of grabbed ones, oldest capture start first. The pool holds the
/// one reference to each frame for the queue's life; every frame is always in one place besides: the
/// free list, the captured queue or the hands of whoever took it.
template <class Frame>
class ShareFrameQueue {
  public:
    explicit ShareFrameQueue(size_t poolSize) {
        m_pool.reserve(poolSize);
        for (size_t i = 0; i < poolSize; ++i) {
            m_pool.emplace_back(new Frame());
            m_freeFrames.push_back(m_pool.back().get());
        }
    }
    ShareFrameQueue(const ShareFrameQueue&) = delete;
    ShareFrameQueue& operator=(const ShareFrameQueue&) = delete;

    /// The first free frame, or null when all are in use.
    Frame* popFreeFrame() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_freeFrames.empty()) return nullptr;
        Frame* frame = m_freeFrames.front();
        m_freeFrames.pop_front();
        return frame;
    }
    void pushFreeFrame(Frame* frame) {
        if (!frame) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_freeFrames.push_back(frame);
    }
    /// The oldest grabbed frame (removed from the queue), or null.
    Frame* popCapturedFrame() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_capturedFrames.empty()) return nullptr;
        Frame* frame = m_capturedFrames.front();
        m_capturedFrames.pop_front();
        return frame;
    }
    /// Moves every grabbed frame back to the pool; answers how many.
    uint32_t dropCapturedFrames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto count = static_cast<uint32_t>(m_capturedFrames.size());
        m_freeFrames.insert(m_freeFrames.end(), m_capturedFrames.begin(), m_capturedFrames.end());
        m_capturedFrames.clear();
        return count;
    }
    /// Queues `frame` unless a grab that started later is already queued: such a late frame goes back
    /// to the pool and counts as disorder, so frames leave in the order their grabs started.
    void pushCapturedFrame(Frame* frame, ShareSteadyClock::time_point start, int64_t durationMs) {
        static std::atomic<uint32_t> s_disorderTrace{0};
        std::lock_guard<std::mutex> lock(m_mutex);
        if (start < m_lastCaptureStart) {
            m_freeFrames.push_back(frame);
            ++m_nDisorderCount;
            if (s_disorderTrace.fetch_add(1) % kDisorderTraceEvery == 0) {
                SHARE_TRACE_INFO(
                    "pushCapturedFrame, disorder frame, disorder_ms="
                    << std::chrono::duration_cast<std::chrono::milliseconds>(m_lastCaptureStart - start)
                           .count()
                    << ", capture_ms=" << durationMs << ", last_capture_ms=" << m_lastCaptureDuration
                    << ", counts=" << m_nDisorderCount);
            }
            return;
        }
        m_capturedFrames.push_back(frame);
        m_lastCaptureStart = start;
        m_lastCaptureDuration = durationMs;
    }
    int64_t disorderCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nDisorderCount;
    }

  private:
    static constexpr uint32_t kDisorderTraceEvery = 50;

    mutable std::mutex m_mutex;
    ShareSteadyClock::time_point m_lastCaptureStart{};
    int64_t m_lastCaptureDuration = 0;
    int64_t m_nDisorderCount = 0;
    std::vector<ReferencedTypeWrapper<Frame>> m_pool;
    std::deque<Frame*> m_freeFrames;
    std::deque<Frame*> m_capturedFrames;
};

/// The part of the multi-threaded capture that does not know about threads: the pool, the held frame,
/// the worker step and the engine-side hand-over. The hooks decide set-up and grabbing.
template <class Capturer, class Frame>
class ShareCapturerMTBase {
  public:
    static constexpr size_t kPoolFrames = 3;

    virtual ~ShareCapturerMTBase() = default;

    /// The oldest grabbed frame swapped or copied into `frame`: that result; SHARE_RESULT_NO_FRAME when
    /// none is ready; SHARE_ERROR_FAILURE for a null frame.
    int CaptureOldest(kro::IShareFrame* frame) {
        if (!frame) return kro::SHARE_ERROR_FAILURE;
        Frame* ready = m_frameQueue.popCapturedFrame();
        if (!ready) return kro::SHARE_RESULT_NO_FRAME;
        const int result = ready->SwapOrCopyTo(frame);
        m_frameQueue.pushFreeFrame(ready);
        return result;
    }

    /// Grabbed frames dropped because their grab started before a queued one.
    int64_t DisorderCount() const { return m_frameQueue.disorderCount(); }

  protected:
    ShareCapturerMTBase() : m_frameQueue(kPoolFrames) {}

    virtual Capturer* CreateCapturer() = 0;
    virtual void DestroyCapturer(Capturer* capturer) = 0;
    virtual int CaptureMT_i(Capturer* capturer, Frame* frame) = 0;
    virtual bool SetLastCaptureResult(int result) = 0;
    virtual bool ShouldPauseCapturing() { return false; }
    virtual bool BeforeCaptureMT(Capturer* capturer) = 0;
    virtual bool BeforeCaptureAndCheckContextChangedMT(Capturer*) { return false; }
    virtual void AfterCaptureMT(Capturer*, int) {}
    virtual bool AfterCaptureAndCheckContextChangedMT(Capturer*) { return false; }

    /// Gives the held frame back to the pool, counted as a dropped pending frame.
    void DropHeldFrame() {
        Frame* held = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mtxHeld);
            held = m_pHeldFrame;
            m_pHeldFrame = nullptr;
        }
        if (!held) return;
        m_frameQueue.pushFreeFrame(held);
        ++DexmoStat::Instance()->m_current.m_nCapturePendingFrameDropCount;
    }

    /// Moves the held and every grabbed frame back to the pool, counting each.
    void DropAllFrames() {
        DropHeldFrame();
        DexmoStat::Instance()->m_current.m_nCaptureTempPauseDropCount += m_frameQueue.dropCapturedFrames();
    }

    /// One worker step: a free frame, the set-up check, the grab and the hand-over into the queue (or
    /// the held slot). Answers 0, a grab error or a SHARE_RESULT_* code; no lock is held while grabbing.
    int CaptureStep(Capturer* capturer, ShareSteadyClock::time_point start, int64_t& durationMs) {
        DexmoConfig* config = DexmoConfig::Instance();
        const bool holdFrame = config->m_bHoldFrame.load();
        if (!holdFrame) DropHeldFrame();
        const int result = GrabInto(capturer, start, holdFrame, config->m_bSkipStrictRegionCheck.load());
        durationMs = MsSince(start);
        SetLastCaptureResult(result);
        return result;
    }

    std::atomic<bool> m_bStopped{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bContentCheck{false};
    ShareFrameQueue<Frame> m_frameQueue;

  private:
    static int64_t MsSince(ShareSteadyClock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ShareSteadyClock::now() - start).count();
    }

    int GrabInto(Capturer* capturer, ShareSteadyClock::time_point start, bool holdFrame,
                 bool skipStrictCheck) {
        static ShareTraceThinner s_beforeThinner(100);
        static ShareTraceThinner s_afterThinner(100);
        Frame* frame = m_frameQueue.popFreeFrame();
        if (!frame) return FailStep(nullptr, kro::SHARE_RESULT_NO_FRAME);
        if (!BeforeCaptureMT(capturer)) {
            SHARE_TRACE_THINNED(s_beforeThinner, RK_TRACE_INFO,
                                "CheckContextChanged MT before returns context not equal");
            return FailStep(frame, kro::SHARE_RESULT_TEMP_PAUSED - (skipStrictCheck ? 1 : 0));
        }
        if (ShouldPauseCapturing()) return FailStep(frame, kro::SHARE_RESULT_TEMP_PAUSED);
        if (holdFrame) ReleaseHeldFrame(capturer);
        const int grabbed = CaptureMT_i(capturer, frame);
        if (grabbed != 0) {
            m_frameQueue.pushFreeFrame(frame);
            return grabbed;
        }
        DexmoStat::StatCounters& counters = DexmoStat::Instance()->m_current;
        if (ShouldPauseCapturing()) {
            ++counters.m_nCaptureTempPauseDropCount;
            return FailStep(frame, kro::SHARE_RESULT_TEMP_PAUSED);
        }
        if (!skipStrictCheck && AfterCaptureAndCheckContextChangedMT(capturer)) {
            SHARE_TRACE_THINNED(s_afterThinner, RK_TRACE_INFO,
                                "AfterCaptureAndCheckContextChanged MT after returns context not equal");
            ++counters.m_nCaptureTempPauseDropCount;
            return FailStep(frame, kro::SHARE_RESULT_NO_FRAME);
        }
        AfterCaptureMT(capturer, 0);
        const int64_t durationMs = MsSince(start);
        if (m_bPaused.load()) {
            m_frameQueue.pushFreeFrame(frame);
        } else if (holdFrame) {
            std::lock_guard<std::mutex> lock(m_mtxHeld);
            if (m_pHeldFrame) m_frameQueue.pushFreeFrame(m_pHeldFrame);
            m_pHeldFrame = frame;
            m_heldCaptureStart = start;
            m_heldDuration = durationMs;
        } else {
            m_frameQueue.pushCapturedFrame(frame, start, durationMs);
        }
        return 0;
    }

    // A step that grabbed nothing to deliver: the held and the taken frame go back to the pool.
    int FailStep(Frame* taken, int result) {
        DropHeldFrame();
        m_frameQueue.pushFreeFrame(taken);
        return result;
    }

    // Hold mode: the frame held back by the previous step joins the queue now, unless the context
    // changed since it was grabbed.
    void ReleaseHeldFrame(Capturer* capturer) {
        Frame* held = nullptr;
        ShareSteadyClock::time_point heldStart;
        int64_t heldDuration = 0;
        {
            std::lock_guard<std::mutex> lock(m_mtxHeld);
            held = m_pHeldFrame;
            m_pHeldFrame = nullptr;
            heldStart = m_heldCaptureStart;
            heldDuration = m_heldDuration;
        }
        if (!held) return;
        if (BeforeCaptureAndCheckContextChangedMT(capturer)) {
            m_frameQueue.pushFreeFrame(held);
            ++DexmoStat::Instance()->m_current.m_nCapturePendingFrameDropCount;
            return;
        }
        m_frameQueue.pushCapturedFrame(held, heldStart, heldDuration);
    }

    std::mutex m_mtxHeld;
    Frame* m_pHeldFrame = nullptr;
    ShareSteadyClock::time_point m_heldCaptureStart{};
    int64_t m_heldDuration = 0;
};

/// The workers: up to ten threads "scn-cap-mt", each with a grabber of its own, take turns so that
/// grabs start at most once per frame interval; the engine's thread takes the oldest grabbed frame.
///
/// Threads: the owner calls Init, Stop, Pause, Resume, SetFPS and the frame hand-over from one thread;
/// the workers read the rate and the flags through atomics, and every wake-up is sent under the
/// worker's own mutex, so a Stop or Resume can never be missed by a worker about to wait.
template <class Capturer, class Frame>
class ShareCapturerMT : public ShareCapturerMTBase<Capturer, Frame> {
  public:
    static constexpr int kMaxThreads = 10;
    static constexpr int kDefaultThreads = 2;
    static constexpr float kDefaultFps = 30.0f;

    ~ShareCapturerMT() override { StopWorkers(); }

    /// Starts the workers: `threadCount` of them when it is 1 to 10, else the current count. True.
    bool InitWorkers(int threadCount) {
        SHARE_TRACE_INFO("ShareCapturerMT::Init, threadCound="
                         << threadCount << ", paused=" << (this->m_bPaused.load() ? 1 : 0)
                         << " [this=" << static_cast<const void*>(this) << "]");
        StopWorkers();
        this->m_bStopped = false;
        m_nIntervalMs = static_cast<int64_t>(1000.0 / m_fFps.load());
        if (threadCount >= 1 && threadCount <= kMaxThreads) m_nThreadCount = threadCount;
        for (int i = 0; i < m_nThreadCount; ++i)
            m_threads[i].thread = std::thread([this, i] { CaptureMT(i); });
        return true;
    }

    /// False for fps below 1; else the interval becomes 1000 / fps ms (one less above 35 ms).
    bool SetRate(int fps) {
        if (fps < 1) return false;
        m_fFps = static_cast<float>(fps);
        int64_t interval = static_cast<int64_t>(1000.0 / fps);
        if (interval > 35) --interval;
        m_nIntervalMs = interval;
        return true;
    }

    /// Ends and joins every worker; the held frame goes back to the pool.
    void StopWorkers() {
        this->DropHeldFrame();
        this->m_bStopped = true;
        WakeWorkers();
        for (Slot& slot : m_threads)
            if (slot.thread.joinable()) slot.thread.join();
    }

    void PauseWorkers() {
        this->m_bPaused = true;
        this->DropAllFrames();
    }

    void ResumeWorkers() {
        this->DropAllFrames();
        this->m_bPaused = false;
        WakeWorkers();
    }

    int ThreadCount() const { return m_nThreadCount; }
    /// Started by InitWorkers and not stopped since.
    bool IsRunning() const { return !this->m_bStopped.load(); }
    int64_t IntervalMs() const { return m_nIntervalMs.load(); }

  protected:
    ShareCapturerMT() = default;

    /// Engine side: SHARE_RESULT_NO_NEW_FRAME while paused; the oldest grabbed frame; else the last
    /// worker result once, then SHARE_RESULT_NO_FRAME.
    int TakeFrame(kro::IShareFrame* frame) {
        if (this->m_bPaused.load()) return kro::SHARE_RESULT_NO_NEW_FRAME;
        const int last = m_nLastCaptureResult.exchange(0);
        if (!frame) return kro::SHARE_ERROR_FAILURE;
        const int result = this->CaptureOldest(frame);
        if (result != kro::SHARE_RESULT_NO_FRAME) return result;
        return last != 0 ? last : kro::SHARE_RESULT_NO_FRAME;
    }

    int AcquireOldest(Frame*& out) {
        if (this->m_bPaused.load()) return kro::SHARE_RESULT_NO_NEW_FRAME;
        const int last = m_nLastCaptureResult.exchange(0);
        out = this->m_frameQueue.popCapturedFrame();
        if (out) return 0;
        return last != 0 ? last : kro::SHARE_RESULT_NO_FRAME;
    }

    bool SetLastCaptureResult(int result) override {
        m_nLastCaptureResult = result;
        return true;
    }

    /// The index of the worker that owns `capturer`, or -1.
    int SlotOf(const Capturer* capturer) const {
        for (int i = 0; i < kMaxThreads; ++i)
            if (m_threads[i].capturer.load() == capturer) return i;
        return -1;
    }

    std::atomic<int> m_nLastCaptureResult{0};

  private:
    static constexpr std::chrono::milliseconds kMinInterval{20};
    static constexpr std::chrono::milliseconds kMaxInterval{1000};
    static constexpr std::chrono::milliseconds kContentCheckPhase{10001};
    static constexpr std::chrono::nanoseconds kClockSlack{999999};

    struct Slot {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<Capturer*> capturer{nullptr};
    };

    void WakeWorkers() {
        for (Slot& slot : m_threads) {
            // Taking the worker's mutex orders the flag change before its next predicate check.
            { std::lock_guard<std::mutex> lock(slot.mutex); }
            slot.cv.notify_all();
        }
    }

    const void* Self() const { return static_cast<const void*>(this); }

    void CaptureMT(int index) {
        kro_set_thread_name("scn-cap-mt");
        Slot& slot = m_threads[index];
        SHARE_TRACE_INFO("ShareCapturerMT::CaptureMT, start running [this=" << Self() << "]");
        std::printf("ShareCapturerMT::CaptureMT, start running\n");
        Capturer* capturer = this->CreateCapturer();
        if (!capturer) {
            std::printf("ShareCapturerMT::CaptureMT, failed to create capturer\n");
            return;
        }
        slot.capturer = capturer;
        SHARE_TRACE_INFO("ShareCapturerMT::CaptureMT, start capturing, interval="
                         << m_nIntervalMs.load() << ", paused=" << (this->m_bPaused.load() ? 1 : 0)
                         << " [this=" << Self() << "]");
        std::printf("ShareCapturerMT::CaptureMT, start capturing, interval=%lld, capturer=%p\n",
                    static_cast<long long>(m_nIntervalMs.load()), static_cast<void*>(capturer));

        const auto start = ShareSteadyClock::now();
        bool phaseDone = !this->m_bContentCheck.load();
        bool firstCapturePending = true;
        bool firstSuccessPending = true;
        bool hasSuccess = false;
        int64_t diff = 10002;
        int64_t wait = 10001;
        int64_t interval = 0;
        uint32_t waitCount = 0;
        uint32_t loopCount = 0;
        uint32_t captureCount = 0;
        int lastResult = kro::SHARE_RESULT_NO_ATTEMPT;

        while (!this->m_bStopped.load()) {
            if (!phaseDone) {
                if (ShareSteadyClock::now() - start >= kContentCheckPhase) {
                    phaseDone = true;
                    if (this->m_bPaused.load()) continue;
                }
            }
            if (phaseDone && this->m_bPaused.load()) {
                std::unique_lock<std::mutex> lock(slot.mutex);
                slot.cv.wait(lock, [this] { return !this->m_bPaused.load() || this->m_bStopped.load(); });
                firstSuccessPending = true;
                if (this->m_bStopped.load()) break;
            }
            interval = std::clamp<int64_t>(m_nIntervalMs.load(), kMinInterval.count(), kMaxInterval.count());

            bool mustWait = false;
            const auto now = ShareSteadyClock::now();
            {
                std::lock_guard<std::mutex> lock(m_mtxCaptureStart);
                const auto elapsed = now - m_lastCaptureStart;
                if (elapsed >= -kClockSlack) {
                    diff = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
                    mustWait = interval > diff;
                } else {
                    diff = interval + 1;
                }
                if (!mustWait) m_lastCaptureStart = now;
            }
            if (!mustWait) {
                int64_t durationMs = 0;
                const int result = this->CaptureStep(capturer, now, durationMs);
                if (result != kro::SHARE_RESULT_NO_ATTEMPT) {
                    ++captureCount;
                    ReportResult(result, durationMs, captureCount, firstCapturePending, firstSuccessPending,
                                 hasSuccess, phaseDone);
                    lastResult = result == kro::SHARE_RESULT_GRAB_UNCHANGED ? 0 : result;
                    diff = durationMs;
                }
                ++loopCount;
                if (diff >= interval) continue;
            } else {
                ++loopCount;
            }
            wait = std::min(interval - diff, interval);
            ++waitCount;
            const auto deadline = ShareSteadyClock::now() + std::chrono::milliseconds(wait);
            std::unique_lock<std::mutex> lock(slot.mutex);
            slot.cv.wait_until(lock, deadline, [this] { return this->m_bStopped.load(); });
        }

        slot.capturer = nullptr;
        this->DestroyCapturer(capturer);
        SHARE_TRACE_INFO("ShareCapturerMT::CaptureMT, exit capturing [this=" << Self() << "]");
        std::printf(
            "ShareCapturerMT::CaptureMT, exit capturing, lastResult=%d, captureCount=%u, loopCount=%u, "
            "waitCount=%u, hasSuccess=%d, diff=%llu, wait=%llu, interval=%lld, capturer=%p\n",
            lastResult, captureCount, loopCount, waitCount, hasSuccess ? 1 : 0,
            static_cast<unsigned long long>(diff), static_cast<unsigned long long>(wait),
            static_cast<long long>(interval), static_cast<void*>(capturer));
    }

    void ReportResult(int result, int64_t durationMs, uint32_t captureCount, bool& firstCapturePending,
                      bool& firstSuccessPending, bool& hasSuccess, bool& phaseDone) {
        DexmoConfig* config = DexmoConfig::Instance();
        if (result == 0) {
            if (this->m_bContentCheck.load())
                config->SetContentCheckStatus(DexmoConfig::CONTENT_CHECK_PASSED);
            phaseDone = true;
            hasSuccess = true;
        }
        const bool reportFirstCapture = firstCapturePending && result != kro::SHARE_RESULT_TEMP_PAUSED;
        if (reportFirstCapture) {
            firstCapturePending = false;
            const int reported = result == kro::SHARE_RESULT_GRAB_UNCHANGED ? 0 : result;
            SHARE_TRACE_INFO("ShareCapturerMT::CaptureMT, first capture, ret="
                             << reported << ", time=" << durationMs << ", count=" << captureCount
                             << " [this=" << Self() << "]");
            std::printf("ShareCapturerMT::CaptureMT, first capture, ret=%d, time=%lld, count=%u\n", reported,
                        static_cast<long long>(durationMs), captureCount);
        }
        if (result == 0 && firstSuccessPending) {
            firstSuccessPending = false;
            SHARE_TRACE_INFO("ShareCapturerMT::CaptureMT, first success, time="
                             << durationMs << ", count=" << captureCount << " [this=" << Self() << "]");
            std::printf("ShareCapturerMT::CaptureMT, first success, time=%lld, count=%u\n",
                        static_cast<long long>(durationMs), captureCount);
        }
        if (result == kro::SHARE_ERROR_CONTENT_CHECK)
            config->SetContentCheckStatus(DexmoConfig::CONTENT_CHECK_FAILED);
    }

    std::atomic<float> m_fFps{kDefaultFps};
    std::atomic<int64_t> m_nIntervalMs{0};
    std::mutex m_mtxCaptureStart;
    std::array<Slot, kMaxThreads> m_threads;
    int m_nThreadCount = kDefaultThreads;
    ShareSteadyClock::time_point m_lastCaptureStart{};
};

/// The multi-threaded inner capturer of the X11 back-end. The selection (display, window and the
/// set-up-again requests) is written by the owner's thread and read by every worker, so it is kept
/// under a lock with a generation per kind; each worker sets its own grabber up once for each change.
template <template <class, class> class MT, class Base>
class ShareCapturerMTType final : public MT<CShareScreenCapturerX11Base, CShareFrame>, public Base {
    using Workers = MT<CShareScreenCapturerX11Base, CShareFrame>;

  public:
    explicit ShareCapturerMTType(std::shared_ptr<ShareCapturerContext> context) : Base(std::move(context)) {}
    ~ShareCapturerMTType() override { Workers::StopWorkers(); }

    bool Init(int threadCount) { return Workers::InitWorkers(threadCount); }

    int Capture(kro::IShareFrame* frame) override { return Workers::CaptureOldest(frame); }
    void SelectSharedMonitor(uint32_t displayId) override {
        std::lock_guard<std::mutex> lock(m_mtxSelection);
        m_selection.monitor = displayId;
    }
    void MonitorChanged() override {
        std::lock_guard<std::mutex> lock(m_mtxSelection);
        ++m_selection.monitorGeneration;
    }
    void SelectSharedWindow(unsigned long window) override {
        std::lock_guard<std::mutex> lock(m_mtxSelection);
        m_selection.window = window;
    }
    void WindowChanged() override {
        std::lock_guard<std::mutex> lock(m_mtxSelection);
        ++m_selection.windowGeneration;
    }
    void Pause() override {
        SHARE_TRACE_INFO("ShareCapturerMT::Pause [this=" << static_cast<const void*>(this) << "]");
        Base::m_bPaused = true;
        Workers::PauseWorkers();
    }
    void Resume() override {
        SHARE_TRACE_INFO("ShareCapturerMT::Resume [this=" << static_cast<const void*>(this) << "]");
        Base::m_bPaused = false;
        Workers::ResumeWorkers();
    }
    void Stop() override {
        SHARE_TRACE_INFO("ShareCapturerMT::Stop [this=" << static_cast<const void*>(this) << "]");
        Workers::StopWorkers();
    }
    bool shouldPauseCapturing() const override { return false; }
    /// Answers 1 for a rate above 0, else 0.
    int SetFPS(int fps) override { return Workers::SetRate(fps) ? 1 : 0; }
    void EnableContentCheck() override {
        SHARE_TRACE_INFO("ShareCapturerMT::EnableContentCheck [this=" << static_cast<const void*>(this)
                                                                      << "]");
        Workers::m_bContentCheck = true;
    }
    void ReLoadCapturer() override {}
    int Capture_i(kro::IShareFrame* frame) override { return Workers::TakeFrame(frame); }
    /// The oldest grabbed frame, which the caller gives back with ReleaseFrame.
    int AcquireFrame(CShareFrame*& frame) override { return Workers::AcquireOldest(frame); }
    void ReleaseFrame(CShareFrame* frame) override { Workers::m_frameQueue.pushFreeFrame(frame); }
    bool BeforeCaptureAndCheckContextChanged(CShareScreenCapturerX11Base*) override { return false; }
    bool BeforeCapture(CShareScreenCapturerX11Base* grabber) override { return BeforeCaptureMT(grabber); }
    void AfterCapture(CShareScreenCapturerX11Base*, int) override {}
    bool AfterCaptureAndCheckContextChanged(CShareScreenCapturerX11Base*) override { return false; }

    /// The result of the last worker step.
    int LastCaptureResult() const { return Workers::m_nLastCaptureResult.load(); }

  protected:
    CShareScreenCapturerX11Base* CreateCapturer() override {
        return new CShareScreenCapturerX11Base(Base::m_spContext);
    }
    void DestroyCapturer(CShareScreenCapturerX11Base* capturer) override {
        if (!capturer) return;
        capturer->Stop();
        delete capturer;
    }
    int CaptureMT_i(CShareScreenCapturerX11Base* capturer, CShareFrame* frame) override {
        if (!capturer || !frame) return kro::SHARE_ERROR_FAILURE;
        const int result = capturer->Capture(frame);
        return result == kro::SHARE_RESULT_GRAB_UNCHANGED ? 0 : result;
    }

    /// Sets the worker's grabber up again when the selection changed since its last set-up. True.
    bool BeforeCaptureMT(CShareScreenCapturerX11Base* grabber) override {
        const int slot = Workers::SlotOf(grabber);
        if (!Base::m_spContext || !grabber || slot < 0) return true;
        Selection selection;
        {
            std::lock_guard<std::mutex> lock(m_mtxSelection);
            selection = m_selection;
        }
        Selection& applied = m_applied[slot];
        if (Base::m_spContext->m_eShareMode.load() == kro::SHARE_MODE_DESKTOP) {
            if (selection.monitorGeneration != applied.monitorGeneration ||
                static_cast<int>(selection.monitor) != grabber->GetMonitorId()) {
                applied.monitorGeneration = selection.monitorGeneration;
                grabber->init(static_cast<int>(selection.monitor), true);
            }
        }
        const kro::SHARE_MODE mode = Base::m_spContext->m_eShareMode.load();
        if (mode == kro::SHARE_MODE_APPLICATION || mode == kro::SHARE_MODE_WINDOW) {
            if (selection.windowGeneration != applied.windowGeneration ||
                selection.window != grabber->GetTargetWindow()) {
                applied.windowGeneration = selection.windowGeneration;
                grabber->initForWinow(selection.window, true);
            }
        }
        return true;
    }

  private:
    struct Selection {
        uint32_t monitor = 0xFFFFFFFFu;
        unsigned long window = 0;
        uint64_t monitorGeneration = 0;
        uint64_t windowGeneration = 0;
    };

    std::mutex m_mtxSelection;
    Selection m_selection;
    // What each worker's grabber was last set up for; each entry is touched by its worker only.
    std::array<Selection, Workers::kMaxThreads> m_applied{};
};
