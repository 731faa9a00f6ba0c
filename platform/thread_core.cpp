/*
 * Serves a thread's events and timers from one loop under one mutex. PostEvent and SendEvent
 * append to a queue that Run empties in order, taking turns with due timers; SendEvent also blocks
 * until its event was run or dropped. The phase only moves forward, from open through draining or
 * discarding to closed, and work is accepted only while it is open. Events and timeouts are called
 * with the mutex released, so they may use the queues themselves, and the loop looks at its state
 * afresh after each call.
 */
#include "thread_core.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform_trace.h"

namespace rk_internal {

namespace {

// Longest timer interval accepted; keeps every due time far from the clock's range.
constexpr std::chrono::microseconds kMaxTimerInterval = std::chrono::hours(24 * 366);

void ReportEscapedException(const char* where) {
    Trace(RK_TRACE_ERROR, "[RkThread]>>exception escaped ", where, " on thread ", GetThreadSelfId());
    rk_assertion_report();
}

CRkTimeValue ToTimeValue(std::chrono::steady_clock::time_point point) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(point.time_since_epoch()).count();
    // Splits the steady clock's reading, which is not a time of day: 2500000 microseconds become 2
    // s and 500000.
    return CRkTimeValue(static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000));
}

}  // namespace

int FireAndDestroy(IRkEvent* event) {
    // This value is the answer when OnEventFire throws; the event is destroyed in either case.
    int result = RK_ERROR_FAILURE;
    try {
        result = event->OnEventFire();
    } catch (...) {
        ReportEscapedException("OnEventFire");
    }
    DestroyUnrun(event);
    return result;
}

void DestroyUnrun(IRkEvent* event) {
    try {
        event->OnDestorySelf();
    } catch (...) {
        ReportEscapedException("OnDestorySelf");
    }
}

// Takes over the event: whatever the answer, a non-null event is either queued or destroyed, so
// the caller must not touch it afterwards. Events run in the order of posting; priority and flags
// have no effect.
int ThreadCore::PostEvent(IRkEvent* event, int /*priority*/, uint32_t /*flags*/) {
    if (event == nullptr) return RK_ERROR_INVALID_ARG;
    int result = RK_ERROR_WRONG_STATE;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ePhase == Phase::kOpen) {
            try {
                m_queue.push_back({event, nullptr});
            } catch (const std::exception&) {
                result = RK_ERROR_FAILURE;
            }
            if (result != RK_ERROR_FAILURE) {
                m_cvWork.notify_one();
                return RK_OK;
            }
        }
    }
    // Called after the mutex is released, because OnDestorySelf may call back into this queue and
    // would then lock it twice.
    DestroyUnrun(event);
    return result;
}

// Runs the event on the queue's thread and answers its result. A caller on that thread runs it at
// once, ahead of everything queued and whatever the phase. Any other caller blocks, and if the
// loop has not started, it waits until the loop runs the event or Close drops it.
int ThreadCore::SendEvent(IRkEvent* event, uint32_t /*flags*/) {
    if (event == nullptr) return RK_ERROR_INVALID_ARG;
    // Waiting for itself would never end.
    if (m_pThread->OnThread()) return FireAndDestroy(event);

    // The queue may be closed and its thread object freed while this caller is still waking up.
    const std::shared_ptr<ThreadCore> keepAlive = shared_from_this();
    // Lives on this stack while the queue points to it, so the function may return only after done
    // was set under the mutex.
    SendWaiter waiter;
    int result = RK_ERROR_WRONG_STATE;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool queued = false;
        if (m_ePhase == Phase::kOpen) {
            try {
                m_queue.push_back({event, &waiter});
                queued = true;
            } catch (const std::exception&) {
                result = RK_ERROR_FAILURE;
            }
        }
        if (queued) {
            m_cvWork.notify_one();
            m_cvDone.wait(lock, [&] { return waiter.done; });
            return waiter.result;
        }
    }
    DestroyUnrun(event);
    return result;
}

int ThreadCore::ScheduleTimer(IRkTimerHandler* handler, void* arg, const CRkTimeValue& interval,
                              uint32_t count) {
    const std::chrono::microseconds span = interval.ToDuration();
    // The lower limit also keeps the interval from being 0, by which FireDueTimers divides.
    if (handler == nullptr || span.count() < 1 || span > kMaxTimerInterval) return RK_ERROR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ePhase != Phase::kOpen) return RK_ERROR_WRONG_STATE;
    // A handler has at most one timer, so scheduling it again replaces the old one. The new
    // schedule number lets a running timeout see that its own entry is gone.
    std::erase_if(m_timers, [&](const Timer& timer) { return timer.handler == handler; });
    try {
        const auto step = std::chrono::duration_cast<Clock::duration>(span);
        m_timers.push_back({handler, arg, step, Clock::now() + step, count, m_uNextSchedule++});
    } catch (const std::exception&) {
        return RK_ERROR_FAILURE;
    }
    // The loop may be asleep until a later due time and has to work out the nearest one again.
    m_cvWork.notify_one();
    return RK_OK;
}

// Does not wait for a timeout that is already running; WaitWhileFiring does that. It may be called
// from inside OnTimeout, whose entry stays in the list while it runs.
int ThreadCore::CancelTimer(IRkTimerHandler* handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::erase_if(m_timers, [&](const Timer& timer) { return timer.handler == handler; }) > 0
               ? RK_OK
               : RK_ERROR_NOT_FOUND;
}

// Waits out the current timeout only. A handler that is still scheduled can fire again, so cancel
// it first.
void ThreadCore::WaitWhileFiring(IRkTimerHandler* handler) {
    if (m_pThread->OnThread()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvDone.wait(lock, [&] { return m_pFiring != handler; });
}

void ThreadCore::RequestStop(bool discardQueued) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ePhase == Phase::kOpen) {
        // A stop that discards may overtake one that drains, but not the other way round, and a
        // closed queue stays closed.
        m_ePhase = discardQueued ? Phase::kDiscarding : Phase::kDraining;
    } else if (m_ePhase == Phase::kDraining && discardQueued) {
        m_ePhase = Phase::kDiscarding;
    }
    m_cvWork.notify_all();
}

int ThreadCore::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_ePhase == Phase::kOpen) {
        // Only the events queued by now run in this round; later ones wait for the next, so timers get
        // their turn however fast events arrive, and events theirs however long timeouts take.
        for (size_t round = m_queue.size(); round > 0 && !m_queue.empty() && m_ePhase == Phase::kOpen;
             --round) {
            // Copied, because pop_front ends the life of the front element.
            const QueuedEvent item = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            RunQueued(item);
            lock.lock();
        }
        if (m_ePhase != Phase::kOpen) break;
        // With three events queued, the first of which posts two more, three run, then the due
        // timers, then the other two.
        FireDueTimers(lock);
        // The mutex was free during the timeouts, so an event or a stop may have come in and its
        // notification gone by. Sleeping without this check could miss it.
        if (m_ePhase != Phase::kOpen || !m_queue.empty()) continue;
        if (const auto due = NextDueLocked()) {
            m_cvWork.wait_until(lock, *due);
        } else {
            m_cvWork.wait(lock);
        }
    }
    // Draining runs what is left but fires no timers. The queue can only shrink now, and a
    // discarding stop ends the loop early.
    while (m_ePhase == Phase::kDraining && !m_queue.empty()) {
        const QueuedEvent item = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        RunQueued(item);
        lock.lock();
    }
    // Close locks the same mutex.
    lock.unlock();
    Close();
    return 0;
}

void ThreadCore::Close() {
    std::deque<QueuedEvent> leftovers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ePhase = Phase::kClosed;
        // Taken out under the mutex and destroyed without it, so OnDestorySelf may call into the
        // queue. A second Close finds the queue empty.
        leftovers.swap(m_queue);
        m_timers.clear();
    }
    for (const QueuedEvent& item : leftovers) {
        DestroyUnrun(item.event);
        if (item.waiter != nullptr) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The waiter's result is still its initial RK_ERROR_WRONG_STATE. It belongs to the
            // sender's stack and may vanish once the mutex is released, so this comes last.
            item.waiter->done = true;
            m_cvDone.notify_all();
        }
    }
}

void ThreadCore::RunQueued(const QueuedEvent& item) {
    const int result = FireAndDestroy(item.event);
    if (item.waiter == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    item.waiter->result = result;
    item.waiter->done = true;
    // Senders and cancellers share this condition, so waking just one could pick the wrong waiter.
    m_cvDone.notify_all();
}

// Must be entered with the mutex held and returns with it held, but releases it around each
// timeout. It collects schedule numbers rather than iterators, which a timeout that adds or
// cancels timers would invalidate.
void ThreadCore::FireDueTimers(std::unique_lock<std::mutex>& lock) {
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<Clock::time_point, uint64_t>> due;
    for (const Timer& timer : m_timers) {
        if (timer.due <= now) due.emplace_back(timer.due, timer.schedule);
    }
    // Earliest first; timers due at the same moment fire in the order they were scheduled.
    std::sort(due.begin(), due.end());

    // Each due timer fires once per round; it is looked up again after every timeout, which may have
    // cancelled or replaced it (or any other timer).
    for (const auto& [at, schedule] : due) {
        if (m_ePhase != Phase::kOpen) return;
        auto timer = FindScheduleLocked(schedule);
        if (timer == m_timers.end()) continue;
        IRkTimerHandler* handler = timer->handler;
        void* arg = timer->arg;
        // The handler is told the planned time, not the possibly later moment of the call.
        const CRkTimeValue expiry = ToTimeValue(at);
        m_pFiring = handler;
        lock.unlock();
        try {
            handler->OnTimeout(expiry, arg);
        } catch (...) {
            ReportEscapedException("OnTimeout");
        }
        lock.lock();
        m_pFiring = nullptr;
        m_cvDone.notify_all();

        timer = FindScheduleLocked(schedule);
        if (timer == m_timers.end()) continue;
        // A count of 3 goes 3, 2, 1 and is erased after the third timeout. A count of 0 passes
        // both tests and repeats until cancelled.
        if (timer->remaining == 1) {
            m_timers.erase(timer);
            continue;
        }
        if (timer->remaining > 1) --timer->remaining;
        // Fixed rate: the next expiry stays on the grid of the schedule. Expiries that passed while this
        // one ran are skipped, not run late in a burst.
        timer->due += timer->interval;
        const Clock::time_point after = Clock::now();
        // Interval 10 ms, due at 100, timeout over at 135: due becomes 110, then 110 + 10 * (25 /
        // 10 + 1) = 140. Skipped expiries are not taken off the count.
        if (timer->due <= after) timer->due += timer->interval * ((after - timer->due) / timer->interval + 1);
    }
}

std::optional<std::chrono::steady_clock::time_point> ThreadCore::NextDueLocked() const {
    // No value makes the loop sleep without a deadline until it is notified.
    if (m_timers.empty()) return std::nullopt;
    return std::min_element(m_timers.begin(), m_timers.end(),
                            [](const Timer& a, const Timer& b) { return a.due < b.due; })
        ->due;
}

// Call with the mutex held; the iterator is good only until it is released. Answers end() when the
// schedule was cancelled, replaced or used up.
std::vector<ThreadCore::Timer>::iterator ThreadCore::FindScheduleLocked(uint64_t schedule) {
    return std::find_if(m_timers.begin(), m_timers.end(),
                        [&](const Timer& timer) { return timer.schedule == schedule; });
}

}  // namespace rk_internal
