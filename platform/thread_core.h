#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/platform/thread.h"

namespace rk_internal {

/// What a thread object shares with the system thread that runs it. The running thread holds its own
/// reference, so its last steps touch only this record, never a freed thread object.
struct ThreadState {
    std::mutex mutex;
    // Signals that the thread started or ended.
    std::condition_variable changed;
    // Guarded by mutex.
    std::thread thread;
    std::string name;
    bool created = false;
    bool ended = false;
    bool freeAtEnd = false;
    // Set at construction; the object that runs on the thread.
    ARkThread* owner = nullptr;
    // Set before the thread starts and cleared after it was joined: the queues the thread serves.
    ThreadCore* core = nullptr;

    // Serialises Join.
    std::mutex joinMutex;

    // The running thread's id; 0 before it started and after it ended.
    std::atomic<RkThreadId> tid{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> detached{false};
    std::atomic<int> priority{0};

    bool OnThread() const { return tid.load(std::memory_order_acquire) == GetThreadSelfId(); }
};

/// The event queue and timer queue of one thread, and the loop that serves them. All state is guarded
/// by one mutex; the loop sleeps on a condition variable until an event is queued, a timer is due or it
/// is asked to stop. Events and timeouts run without the mutex held.
class ThreadCore final : public IRkEventQueue,
                         public IRkTimerQueue,
                         public std::enable_shared_from_this<ThreadCore> {
  public:
    explicit ThreadCore(std::shared_ptr<ThreadState> thread) : m_pThread(std::move(thread)) {}
    ThreadCore(const ThreadCore&) = delete;
    ThreadCore& operator=(const ThreadCore&) = delete;
    ~ThreadCore() { Close(); }

    int PostEvent(IRkEvent* event, int priority, uint32_t flags) override;
    int SendEvent(IRkEvent* event, uint32_t flags) override;
    int ScheduleTimer(IRkTimerHandler* handler, void* arg, const CRkTimeValue& interval,
                      uint32_t count) override;
    int CancelTimer(IRkTimerHandler* handler) override;

    /// Off the queue's thread, waits until no OnTimeout of `handler` is running; on it, returns at once.
    void WaitWhileFiring(IRkTimerHandler* handler);

    /// The queue stops taking work and timers stop. With `discardQueued` the events still queued are
    /// destroyed unrun once the running one returns; otherwise the loop runs them first.
    void RequestStop(bool discardQueued);
    /// Serves both queues on the calling thread until a stop is requested; then closes. Answers 0.
    int Run();
    /// Takes no more work, destroys the queued events unrun (their senders get RK_ERROR_WRONG_STATE) and
    /// drops every timer. Idempotent.
    void Close();

  private:
    using Clock = std::chrono::steady_clock;

    enum class Phase { kOpen, kDraining, kDiscarding, kClosed };
    struct SendWaiter {
        bool done = false;
        int result = RK_ERROR_WRONG_STATE;
    };
    struct QueuedEvent {
        IRkEvent* event;
        // The sender waiting for this event, or null for a posted one.
        SendWaiter* waiter;
    };
    struct Timer {
        IRkTimerHandler* handler;
        void* arg;
        Clock::duration interval;
        Clock::time_point due;
        // Expiries left; 0 means until cancelled.
        uint32_t remaining;
        // Tells a schedule apart from a later one of the same handler.
        uint64_t schedule;
    };

    void RunQueued(const QueuedEvent& item);
    void FireDueTimers(std::unique_lock<std::mutex>& lock);
    std::optional<Clock::time_point> NextDueLocked() const;
    std::vector<Timer>::iterator FindScheduleLocked(uint64_t schedule);

    const std::shared_ptr<ThreadState> m_pThread;

    std::mutex m_mutex;
    // The loop waits here for work.
    std::condition_variable m_cvWork;
    // Senders wait here for their event, cancellers for a running timeout.
    std::condition_variable m_cvDone;
    // Guarded by m_mutex.
    Phase m_ePhase = Phase::kOpen;
    std::deque<QueuedEvent> m_queue;
    std::vector<Timer> m_timers;
    uint64_t m_uNextSchedule = 1;
    // The handler whose OnTimeout is running, or null.
    IRkTimerHandler* m_pFiring = nullptr;
};

/// Fires `event` and destroys it, keeping exceptions inside; answers OnEventFire's result.
int FireAndDestroy(IRkEvent* event);
/// Destroys `event` without running it.
void DestroyUnrun(IRkEvent* event);

}  // namespace rk_internal
