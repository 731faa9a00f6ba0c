#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "dexmo/platform/event.h"
#include "dexmo/platform/thread.h"
#include "dexmo/platform/timer.h"
#include "engine/capture_work_lock.h"

/// The capture thread "scn-cap" of one engine: a thread with an event queue and a timer queue that calls
/// its tick callback on a repeating timer, every kFirstFrameInterval until a tick first answers 0 (a
/// frame was delivered), then every second / fps.
///
/// Its task lock belongs to the owner and is shared with it: every tick and every posted work item runs
/// under it, and the owner holds it for the work it does at once while no capture thread runs. So a
/// tick, the posted work and the owner's own capture work never overlap, also across several threads of
/// one owner (one being stopped while the next starts).
///
/// Life: CreateCaptureThread, then RequestStop (any thread, also the thread itself), then StopAndJoin and
/// Destory from another thread, which wait for the end and free the object. After RequestStop no tick
/// starts; the work already queued still runs, then the exit function, then the thread ends.
class CScreenCaptureTaskThread : public CRkThreadTask, public IRkTimerHandler {
  public:
    using TickCallback = int (*)(void*);

    /// The timer period until the first frame has been delivered.
    static constexpr std::chrono::microseconds kFirstFrameInterval{30000};

    /// An event that runs one function on the capture thread.
    class RunEvent : public IRkEvent {
      public:
        explicit RunEvent(std::function<int()> work) : IRkEvent(0), m_funcWork(std::move(work)) {}
        /// Calls the function when there is one; answers 0.
        int OnEventFire() override;

      private:
        std::function<int()> m_funcWork;
    };

    /// `taskLock` is the owner's; it must outlive the thread.
    explicit CScreenCaptureTaskThread(CCaptureWorkLock& taskLock);
    ~CScreenCaptureTaskThread() override;

    /// Starts the thread "scn-cap" that calls `callback(owner)` on every timer expiry, the timer running
    /// at `fps` (0 counts as 1) after the first frame; `onExit` runs on the thread after its queue has ended,
    /// without the task lock (it takes the lock itself where it needs it). Answers 0, or SHARE_ERROR_FAILURE
    /// when the thread cannot start (the object is then stopped and can be freed).
    int CreateCaptureThread(TickCallback callback, void* owner, uint32_t fps, std::function<void()> onExit);

    /// No tick starts from now on and the queue takes no more work. Any thread; idempotent.
    void RequestStop();
    /// The thread's stop sequence, from another thread: requests the stop and waits until the thread has
    /// ended, its exit function included (the first call joins it), then traces the end with the number
    /// of earlier calls and of joins.
    void StopAndJoin();
    /// Clears the tick callback under the task lock, so this waits for a tick in progress (unless called
    /// from inside it).
    void DetachCallback();
    /// True once RequestStop ran.
    bool IsStopping() const { return m_bStop.load(); }
    /// The flag RequestStop sets, for waits that must end when the thread is stopped.
    const std::atomic<bool>& StopFlag() const { return m_bStop; }

    /// Queues `work` to run on the thread under the task lock. Answers 0, or the queue's refusal (the
    /// work is then destroyed unrun).
    int PostWork(std::function<int()> work);
    /// Queues one extra tick outside the timer; nothing when stopping.
    int PostTick();
    /// Sets the frame rate and re-arms the timer on the thread (at once when called on it).
    void SetFps(uint32_t fps);
    /// The frame rate the timer runs at after the first frame.
    uint32_t GetFps() const { return m_uFps.load(); }
    /// The period the timer was last armed with, in microseconds; 0 before that.
    int64_t GetTimerIntervalUs() const { return m_nTimerIntervalUs.load(); }

    /// True on this thread.
    bool IsCurrentThread() const;
    /// The owner given to CreateCaptureThread.
    void* GetOwner() const { return m_pOwner; }
    /// The capture thread the caller runs on, or null on any other thread.
    static CScreenCaptureTaskThread* Current();

    int OnThreadInit() override;
    int OnThreadRun() override;
    int OnTimeout(const CRkTimeValue& expiry, void* arg) override;

  private:
    void _InitCaptureTimer();

    CCaptureWorkLock& m_mtxTask;
    // Changed only under m_mtxTask.
    TickCallback m_pfnCallback = nullptr;
    void* m_pUserData = nullptr;
    // Set before the thread starts, read on it.
    void* m_pOwner = nullptr;
    std::function<void()> m_funcExit;

    std::atomic<uint32_t> m_uFps{5};
    std::atomic<bool> m_bStop{true};
    std::atomic<int64_t> m_nTimerIntervalUs{0};
    // Calls of StopAndJoin, and whether one of them joined the thread (0 or 1).
    std::atomic<uint32_t> m_iEnterIndex{0};
    std::atomic<uint32_t> m_iThreadStopAndJoinCount{0};
    // Capture thread only.
    bool m_bFirstFrameCaptured = false;
};
