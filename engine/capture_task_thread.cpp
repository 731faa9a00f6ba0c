/*
 * Runs the capture callback on a timer, and posted work between ticks, on one thread under the
 * owner's task lock. Starting the thread leads to OnThreadInit, which arms the timer; each expiry
 * arrives at OnTimeout, while posted work travels through the event queue wrapped in a RunEvent.
 * The timer is armed only on the capture thread itself, because the first-frame flag that picks
 * its period has no guard. A stop may be requested from another thread at any moment, so a tick
 * tests the flag again once it holds the lock.
 */
#include "engine/capture_task_thread.h"

#include <exception>
#include <new>

#include "dexmo/share_errors.h"
#include "foundation/share_trace.h"

namespace {

// The capture thread that runs the calling code; set once on each capture thread as it starts.
thread_local CScreenCaptureTaskThread* t_pCurrentCaptureThread = nullptr;

}  // namespace

int CScreenCaptureTaskThread::RunEvent::OnEventFire() {
    if (m_funcWork) m_funcWork();
    return 0;
}

CScreenCaptureTaskThread::CScreenCaptureTaskThread(CCaptureWorkLock& taskLock) : m_mtxTask(taskLock) {}

CScreenCaptureTaskThread::~CScreenCaptureTaskThread() = default;

int CScreenCaptureTaskThread::CreateCaptureThread(TickCallback callback, void* owner, uint32_t fps,
                                                  std::function<void()> onExit) {
    {
        std::lock_guard<CCaptureWorkLock> lock(m_mtxTask);
        m_pfnCallback = callback;
        m_pUserData = owner;
    }
    m_pOwner = owner;
    m_funcExit = std::move(onExit);
    m_uFps = fps;
    // Cleared before Create, because the new thread may reach its first tick before Create returns
    // and would skip it with the flag still set.
    m_bStop = false;
    int result = kro::SHARE_OK;
    if (Create("scn-cap", 1, 1, false) != 0) {
        SHARE_TRACE_ERROR("[CShareCaptureEngine::CScreenCaptureTaskThread]>>Create fail,[CheckPoint]");
        RequestStop();
        result = kro::SHARE_ERROR_FAILURE;
    }
    SHARE_TRACE_INFO("[CheckPoint][ScreenShare]CScreenCaptureTaskThread::CreateCaptureThread Start [this="
                     << static_cast<const void*>(this) << "]");
    return result;
}

void CScreenCaptureTaskThread::RequestStop() {
    // The exchange lets one caller through to SetStop. The flag starts as true, so on an object
    // that was never started this returns here.
    if (m_bStop.exchange(true)) return;
    SetStop();
}

void CScreenCaptureTaskThread::StopAndJoin() {
    const uint32_t enterIndex = m_iEnterIndex++;
    RequestStop();
    uint32_t notJoined = 0;
    // Turning 0 into 1 succeeds for one call only, so Join runs once; a later call finds 1 and
    // goes on to the trace.
    if (m_iThreadStopAndJoinCount.compare_exchange_strong(notJoined, 1)) Join();
    SHARE_TRACE_INFO(
        "[CheckPoint][ScreenShare]CScreenCaptureTaskThread::DestroyCaptureThread Destroy, enterIndex="
        << enterIndex << ", m_iThreadStopAndJoinCount=" << m_iThreadStopAndJoinCount.load()
        << " [this=" << static_cast<const void*>(this) << "]");
}

void CScreenCaptureTaskThread::DetachCallback() {
    std::lock_guard<CCaptureWorkLock> lock(m_mtxTask);
    m_pfnCallback = nullptr;
    m_pUserData = nullptr;
}

int CScreenCaptureTaskThread::PostWork(std::function<int()> work) {
    IRkEventQueue* queue = GetEventQueue();
    if (queue == nullptr) return kro::SHARE_ERROR_FAILURE;
    // The function keeps a bare pointer to this object, which must therefore outlive its queued
    // events. The lock is taken when the work runs, not when it is queued, so posting does not
    // wait for a tick in progress.
    RunEvent* event = new (std::nothrow) RunEvent([this, work = std::move(work)]() -> int {
        std::lock_guard<CCaptureWorkLock> lock(m_mtxTask);
        return work ? work() : kro::SHARE_ERROR_FAILURE;
    });
    if (event == nullptr) return kro::SHARE_ERROR_OUT_OF_MEMORY;
    return queue->PostEvent(event, kRkEventPriorityNormal, 0);
}

int CScreenCaptureTaskThread::PostTick() {
    return PostWork([this]() -> int {
        // Tested when the work runs, so a stop or DetachCallback that comes after the posting
        // still prevents the tick.
        if (m_bStop || m_pfnCallback == nullptr) return kro::SHARE_OK;
        return m_pfnCallback(m_pUserData);
    });
}

void CScreenCaptureTaskThread::SetFps(uint32_t fps) {
    m_uFps = fps;
    if (IsCurrentThread()) {
        _InitCaptureTimer();
        return;
    }
    // The new rate is already stored; only the re-arming waits for the capture thread. Before the
    // first frame it arms the same first-frame period again.
    PostWork([this]() -> int {
        _InitCaptureTimer();
        return kro::SHARE_OK;
    });
}

bool CScreenCaptureTaskThread::IsCurrentThread() const {
    return t_pCurrentCaptureThread == this;
}

CScreenCaptureTaskThread* CScreenCaptureTaskThread::Current() {
    return t_pCurrentCaptureThread;
}

int CScreenCaptureTaskThread::OnThreadInit() {
    t_pCurrentCaptureThread = this;
    const int result = CRkThreadTask::OnThreadInit();
    if (result != 0) return result;
    bool ticking = false;
    {
        // The callback pair changes only under this lock. With either one null no timer is armed
        // here, and the thread just serves its queue.
        std::lock_guard<CCaptureWorkLock> lock(m_mtxTask);
        ticking = m_pfnCallback != nullptr && m_pUserData != nullptr;
    }
    if (ticking) _InitCaptureTimer();
    return 0;
}

int CScreenCaptureTaskThread::OnThreadRun() {
    const int result = CRkThreadTask::OnThreadRun();
    if (!m_funcExit) return result;
    try {
        // Outside the task lock: the exit function takes it for what needs it, and calls what may wait
        // for a thread that waits for the task lock without it.
        m_funcExit();
    } catch (const std::exception& error) {
        SHARE_TRACE_ERROR("[CScreenCaptureTaskThread::OnThreadRun]>>exit failed: " << error.what());
    }
    return result;
}

int CScreenCaptureTaskThread::OnTimeout(const CRkTimeValue& /*expiry*/, void* /*arg*/) {
    if (m_bStop) return 0;
    std::lock_guard<CCaptureWorkLock> lock(m_mtxTask);
    // The stop may have been requested while this thread waited for the lock.
    if (m_bStop) return 0;
    const int result = m_pfnCallback != nullptr ? m_pfnCallback(m_pUserData) : kro::SHARE_OK;
    // A nonzero answer leaves the flag unset, so the first-frame period goes on and the next
    // expiry tries again.
    if (result != 0 || m_bFirstFrameCaptured || m_bStop) return 0;
    SHARE_TRACE_INFO(
        "[CShareCaptureEngine::CScreenCaptureTaskThread]>>OnTimeout First Frame captured, reinit timer");
    m_bFirstFrameCaptured = true;
    _InitCaptureTimer();
    return 0;
}

void CScreenCaptureTaskThread::_InitCaptureTimer() {
    const uint32_t fps = m_uFps.load() == 0 ? 1 : m_uFps.load();
    SHARE_TRACE_INFO("[CheckPoint][ScreenShare]CScreenCaptureTaskThread::_InitCaptureTimer , nFps="
                     << fps << " [this=" << static_cast<const void*>(this) << "]");
    IRkTimerQueue* timers = GetTimerQueue();
    if (timers == nullptr) {
        SHARE_TRACE_ERROR(
            "[CShareCaptureEngine::_InitCaptureTimer]>>fail craete timer , pTimerQueue is NULL");
        return;
    }
    // After the first frame 5 fps gives 1000000 / 5 = 200000 microseconds, and 30 fps gives 33333,
    // the fraction being dropped. Before it the period is 30000 whatever the rate.
    const int64_t intervalUs =
        m_bFirstFrameCaptured
            ? static_cast<int64_t>(std::chrono::microseconds(std::chrono::seconds(1)).count() / fps)
            : static_cast<int64_t>(kFirstFrameInterval.count());
    timers->CancelTimer(this);
    if (timers->ScheduleTimer(this, nullptr, CRkTimeValue(0, static_cast<long>(intervalUs)), 0) != 0) {
        SHARE_TRACE_ERROR("[CShareCaptureEngine::_InitCaptureTimer]>>fail craete timer , ScheduleTimer fail");
        return;
    }
    // Stored only after the timer queue took the timer, so GetTimerIntervalUs does not report a
    // refused period.
    m_nTimerIntervalUs = intervalUs;
}
