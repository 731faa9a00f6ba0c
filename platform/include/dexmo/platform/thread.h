#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "dexmo/platform/event.h"
#include "dexmo/platform/export.h"
#include "dexmo/platform/result.h"
#include "dexmo/platform/timer.h"

/// The kernel's id of a thread; 0 is no thread.
using RkThreadId = uint64_t;

extern "C" {
/// Answers the calling thread's id. Any thread.
RK_API RkThreadId GetThreadSelfId();
/// Names the calling thread as the system shows it (cut to 15 bytes); null does nothing. Any thread.
RK_API void kro_set_thread_name(const char* name);
}

/// A reactor of another platform; this library has none.
class IRkReactor;

namespace rk_internal {
struct ThreadState;
class ThreadCore;
}  // namespace rk_internal

/// A thread of the library. A subclass gives it work through OnThreadRun. Not copyable.
///
/// Life cycle: construct, Create (the thread starts and calls OnThreadInit, then, when that answered 0,
/// OnThreadRun), Stop, Join, then delete or Destory. The object must outlive its thread: delete it only
/// after Join, or hand it to Destory, which ends and frees it safely from any thread.
class RK_API ARkThread {
  public:
    /// Creation flags; this library gives them no meaning.
    using TFlag = uint32_t;

    ARkThread();
    ARkThread(const ARkThread&) = delete;
    ARkThread& operator=(const ARkThread&) = delete;

    /// Starts the thread under `name` (null: unnamed). `type` and `flags` are not interpreted. A detached
    /// thread cannot be joined; it is ended and freed through Destory. Returns once the new thread runs
    /// and GetThreadId() answers it. Answers 0; a second Create RK_ERROR_WRONG_STATE; a thread the
    /// system refused RK_ERROR_FAILURE.
    virtual int Create(const char* name, int type = 0, TFlag flags = 0, bool detached = false);
    /// Asks the thread to end (SetStop). Without `timeout` it returns at once; with one it waits at most
    /// that long for the end (not on the thread itself). Answers 0, or RK_ERROR_TIMEOUT when the thread
    /// still ran when the wait ended.
    virtual int Stop(const CRkTimeValue* timeout = nullptr);
    /// First call on the new thread. Answering non-zero ends the thread without OnThreadRun. The base
    /// answers 0; overrides call it first.
    virtual int OnThreadInit();
    /// The thread's work; the thread ends when it returns.
    virtual int OnThreadRun() = 0;
    /// Answers null: this library has no reactor.
    virtual IRkReactor* GetReactor();
    /// The thread's event queue, or null when it has none (the base has none).
    virtual IRkEventQueue* GetEventQueue();
    /// The thread's timer queue, or null when it has none (the base has none).
    virtual IRkTimerQueue* GetTimerQueue();
    /// Marks the thread as asked to end. A thread with queues ends its loop (see
    /// CRkThreadTaskWithEventQueueOnly); other threads read GetStopFlag. Any thread; stays set.
    virtual void SetStop();
    /// True once the thread was asked to end.
    virtual bool GetStopFlag();
    /// True when the thread was created detached.
    virtual bool IsDetached();
    /// Records a priority for GetPriority; the system scheduler is not changed. Answers 0.
    virtual int SetPriority(int priority);
    virtual int GetPriority();
    /// Stops and joins a thread that still runs (best effort: a subclass's part is already gone, so
    /// prefer Destory).
    virtual ~ARkThread();

    /// Waits for the thread's end. Answers 0, also when it never started or was joined before;
    /// RK_ERROR_WOULD_DEADLOCK on the thread itself; RK_ERROR_WRONG_STATE for a detached thread.
    int Join();
    /// Ends and frees the thread object; afterwards the caller's pointer is gone. A thread with an event
    /// queue runs the events already queued before it ends; later ones are refused. From another thread:
    /// asks it to end, waits for the end (for a detached thread it frees itself when it ends) and deletes
    /// it. On the thread itself it returns at once: the running call finishes, the queued events run
    /// after it on this thread, then the thread ends and frees its object. Those events outlive the call
    /// that ended the thread, so an owner that goes away meanwhile queues only events that own what they
    /// touch. `reason` is not interpreted. Answers 0.
    int Destory(int reason = 0);
    /// The thread's id while it runs, else 0. Equals GetThreadSelfId() exactly on that thread.
    RkThreadId GetThreadId() const;
    /// The name given to Create.
    const char* GetName() const;

  private:
    friend class CRkThreadTaskWithEventQueueOnly;
    // Shared with the running thread, so that the thread's last steps never touch a freed object.
    std::shared_ptr<rk_internal::ThreadState> m_pState;
};

/// A thread that serves an event queue. OnThreadRun serves it until the thread is asked to end (SetStop,
/// Stop, Destory), also from one of its own events; the events queued before that request still run,
/// later ones are refused, then it returns. Only deleting a thread object that still runs destroys the
/// queued events unrun. While the queue has nothing to do the thread sleeps. An event that throws is
/// traced and counted as an assertion report; the queue goes on.
class RK_API CRkThreadTaskWithEventQueueOnly : public ARkThread {
  public:
    CRkThreadTaskWithEventQueueOnly();
    /// Ends a thread that still runs (see ~ARkThread); events still queued are destroyed unrun.
    ~CRkThreadTaskWithEventQueueOnly() override;

    /// Serves the queue (and the timer queue of CRkThreadTask) until the thread is asked to end.
    int OnThreadRun() override;
    IRkEventQueue* GetEventQueue() override;
    /// The queue stops taking work and no timer expires any more; the loop ends after the events that
    /// were already queued.
    void SetStop() override;

  private:
    friend class CRkThreadTask;
    // Shared with timer wrappers, which may outlive the thread.
    std::shared_ptr<rk_internal::ThreadCore> m_pCore;
};

/// A thread that serves an event queue and a timer queue (fixed-rate timers, see IRkTimerQueue).
/// Overrides of OnThreadInit and OnThreadRun call the base first.
class RK_API CRkThreadTask : public CRkThreadTaskWithEventQueueOnly {
  public:
    IRkTimerQueue* GetTimerQueue() override;
};

/// The process-wide registry of named shared threads (each a CRkThreadTask, so with both queues).
///
/// Names are reference-counted: every GetSingletonThread of a name hands out the same running thread and
/// counts one holder; the thread ends when its last holder gives it back. The events queued by then
/// always run, so a last event (a final status, say) still arrives; later ones are refused.
/// - Given back from another thread, the last hold runs them, then ends and frees the thread before the
///   call returns: nothing runs afterwards.
/// - Given back from inside one of the thread's own events, the call never waits: that event finishes,
///   the events queued behind it run after it on the same thread, then the thread ends and frees
///   itself. Those events run after the call returned, so a holder that is destroyed in the same event
///   queues only events that own (or check, through a weak reference) whatever they touch.
/// A name that was given back may be asked for again at once and gets a new thread. Threads still held
/// when the process exits are not joined.
class RK_API ARkThreadSingletonFactory {
  public:
    /// The process-wide factory; made on first use, never destroyed. Any thread.
    static ARkThreadSingletonFactory* Instance();

    /// Sets `thread` to the running thread registered under `name`, starting it (named `name`) when the
    /// name has no holder. Answers 0; a null or empty name gives RK_ERROR_INVALID_ARG and a thread that
    /// could not start RK_ERROR_FAILURE, both with `thread` null. Any thread.
    virtual int GetSingletonThread(const char* name, ARkThread*& thread) = 0;
    /// Gives back one hold of `name`; `thread` must be the one it handed out. Answers 0; an unknown name
    /// RK_ERROR_NOT_FOUND and another thread than the registered one RK_ERROR_INVALID_ARG, changing
    /// nothing. Any thread, including the shared thread itself (see the class).
    virtual int ResleseSingletonThread(const char* name, ARkThread* thread) = 0;

  protected:
    ~ARkThreadSingletonFactory() = default;
};

namespace rk_detail {
/// Writes the posting helpers' failed-assertion line and reports it.
RK_API void ReportPostingAssertion(int line, const char* expression);
}  // namespace rk_detail

/// Runs `callable` on `thread` inside a new CRkInvokeEvent: posted with priority 128 when `post` (returns
/// at once), else sent (returns after it ran; at once on the thread itself). A null thread writes the
/// level-0 line "RkThread:155 Assert failed: pThread != NULL" under the module "UTIL", a thread without
/// an event queue the same with 157 and "pEventQueue != NULL"; each then calls rk_assertion_report()
/// and queues nothing (the callable is destroyed) and answers RK_ERROR_INVALID_ARG. Otherwise answers
/// the queue's result.
template <class Callable>
int RkInvokeOnThread(ARkThread* thread, Callable&& callable, bool post = true) {
    if (thread == nullptr) {
        rk_detail::ReportPostingAssertion(155, "pThread != NULL");
        return RK_ERROR_INVALID_ARG;
    }
    IRkEventQueue* queue = thread->GetEventQueue();
    if (queue == nullptr) {
        rk_detail::ReportPostingAssertion(157, "pEventQueue != NULL");
        return RK_ERROR_INVALID_ARG;
    }
    using Event = CRkInvokeEvent<std::decay_t<Callable>>;
    Event* event = new (std::nothrow) Event(std::forward<Callable>(callable));
    if (event == nullptr) return RK_ERROR_FAILURE;
    return post ? queue->PostEvent(event, kRkEventPriorityNormal, 0) : queue->SendEvent(event, 0);
}
