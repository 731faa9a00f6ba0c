#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "dexmo/platform/export.h"
#include "dexmo/platform/result.h"

class ARkThread;

/// A time span or a point on the steady clock, as whole seconds and microseconds. The microseconds are
/// kept within 0 to 999999; a larger or negative part is carried into the seconds.
class RK_API CRkTimeValue {
  public:
    CRkTimeValue(long seconds = 0, long microseconds = 0) { Set(seconds, microseconds); }

    void Set(long seconds, long microseconds);

    long GetSec() const { return m_nSeconds; }
    long GetUsec() const { return m_nMicroseconds; }
    /// The whole value in microseconds, saturated at the limits of int64_t.
    int64_t GetTotalInUsec() const;
    std::chrono::microseconds ToDuration() const { return std::chrono::microseconds(GetTotalInUsec()); }

  private:
    long m_nSeconds = 0;
    long m_nMicroseconds = 0;
};

/// Receives the expiries of a timer scheduled on a timer queue.
class RK_API IRkTimerHandler {
  public:
    /// Runs on the queue's thread at each expiry. `expiry` is the point on the steady clock that this
    /// expiry was due at (schedule time + k x interval); `arg` is the argument given to ScheduleTimer.
    virtual int OnTimeout(const CRkTimeValue& expiry, void* arg) = 0;

  protected:
    ~IRkTimerHandler() = default;
};

/// A thread's timer queue. Timers keep a fixed rate on the steady clock (the mock time does not move
/// them): the k-th expiry is due at schedule time + k x interval, so the rate does not drift. An expiry
/// that could not run in time because an earlier one, or an event, took too long is skipped rather than
/// run late in a burst; the next one runs on the grid. The queue's thread serves its posted events
/// between expiries, also when every expiry overruns. Every operation may be called from any thread.
class RK_API IRkTimerQueue {
  public:
    /// Schedules `handler`: first expiry one interval from now; `count` expiries, 0 meaning until
    /// cancelled. A handler that is already scheduled is replaced (also from inside its own OnTimeout).
    /// Answers 0; a null handler or an interval below 1 microsecond or above 366 days gives
    /// RK_ERROR_INVALID_ARG, a queue whose thread was asked to stop RK_ERROR_WRONG_STATE.
    virtual int ScheduleTimer(IRkTimerHandler* handler, void* arg, const CRkTimeValue& interval,
                              uint32_t count) = 0;
    /// Cancels `handler`'s timer: no expiry starts after this returns. An OnTimeout that is running on the
    /// queue's thread at that moment finishes; this call does not wait for it, so free a handler only
    /// after cancelling it on the queue's thread or after the thread ended (CRkTimerWrapperID waits for
    /// you). Cancelling from inside the handler's own OnTimeout works. Answers 0, or RK_ERROR_NOT_FOUND
    /// when it was not scheduled.
    virtual int CancelTimer(IRkTimerHandler* handler) = 0;

  protected:
    ~IRkTimerQueue() = default;
};

class CRkTimerWrapperID;

/// Receives the expiries of a CRkTimerWrapperID.
class RK_API CRkTimerWrapperIDSink {
  public:
    /// Runs on the timer's thread at each expiry; `timer` tells the sink's timers apart.
    virtual void OnTimer(CRkTimerWrapperID* timer) = 0;

  protected:
    ~CRkTimerWrapperIDSink() = default;
};

/// A timer that calls a sink on a chosen thread. Not copyable; one owner.
///
/// Lifetime: the wrapper may outlive the thread it was scheduled on (it then simply stops), and its
/// destructor cancels it and waits for an OnTimer running on another thread, so a sink that owns its
/// wrapper can be destroyed safely. Destroying or cancelling it from inside its own OnTimer works.
class RK_API CRkTimerWrapperID {
  public:
    CRkTimerWrapperID();
    CRkTimerWrapperID(const CRkTimerWrapperID&) = delete;
    CRkTimerWrapperID& operator=(const CRkTimerWrapperID&) = delete;
    /// Cancel(true).
    ~CRkTimerWrapperID();

    /// Calls `sink->OnTimer(this)` on `thread` at every expiry, `count` times (0: until cancelled), at a
    /// fixed rate (see IRkTimerQueue). Scheduling again replaces the previous schedule, also on another
    /// thread. Any thread. Answers 0; a null thread or sink, an interval refused by ScheduleTimer, or a
    /// timer queue that is not this library's gives RK_ERROR_INVALID_ARG; a thread without a timer queue
    /// RK_ERROR_NOT_FOUND; a stopping thread RK_ERROR_WRONG_STATE.
    int ScheduleInThread(ARkThread* thread, CRkTimerWrapperIDSink* sink, const CRkTimeValue& interval,
                         uint32_t count = 0);
    /// Cancels the timer: no OnTimer starts after this returns. With `wait`, and when called on another
    /// thread than the timer's, it also returns only after an OnTimer already running has returned (so the
    /// caller must not hold a lock that the sink takes). Any thread; answers 0, also when idle.
    int Cancel(bool wait = false);

    /// True while the timer is scheduled and has expiries left.
    bool IsScheduled() const;

  private:
    struct Link;
    std::shared_ptr<Link> m_pLink;
};
