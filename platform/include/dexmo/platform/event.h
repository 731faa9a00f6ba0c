#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "dexmo/platform/export.h"
#include "dexmo/platform/result.h"

/// The priority every caller passes to PostEvent.
inline constexpr int kRkEventPriorityNormal = 128;

/// A unit of work handed to a thread's event queue. The queue owns an event from the moment it is handed
/// over: it calls OnEventFire at most once on the queue's thread and then OnDestorySelf exactly once,
/// also when the event never runs (the queue was stopped or its thread ended). Callers never free an
/// event they handed over.
class RK_API IRkEvent {
  public:
    /// `type` is carried for the event's own use; the queue does not read it (every caller passes 0).
    explicit IRkEvent(uint32_t type = 0) : m_uType(type) {}
    IRkEvent(const IRkEvent&) = delete;
    IRkEvent& operator=(const IRkEvent&) = delete;

    /// Runs the event's work on the queue's thread. The answer is handed to SendEvent's caller.
    virtual int OnEventFire() = 0;
    /// Frees the event; the default deletes it through the virtual destructor.
    virtual void OnDestorySelf();
    virtual ~IRkEvent();

    uint32_t GetEventType() const { return m_uType; }

  private:
    uint32_t m_uType;
};

/// A thread's event queue. Events run one at a time on the queue's thread in the order they were queued.
/// Every operation may be called from any thread. A queue stops taking work once its thread is asked to
/// stop; an event handed to it then is destroyed at once without running, and the call answers
/// RK_ERROR_WRONG_STATE.
class RK_API IRkEventQueue {
  public:
    /// Queues `event` and returns at once. `priority` is not used: events run strictly in the order they
    /// were queued (every caller passes 128). `flags` must be 0. Answers 0 when queued; a null event
    /// gives RK_ERROR_INVALID_ARG.
    virtual int PostEvent(IRkEvent* event, int priority = kRkEventPriorityNormal, uint32_t flags = 0) = 0;
    /// Runs `event` on the queue's thread and returns after it has run and was destroyed; answers
    /// OnEventFire's result. Called on the queue's own thread, the event runs at once, ahead of the queued
    /// ones, so a thread never waits for itself. An event that can no longer run (the thread ended first)
    /// is destroyed and RK_ERROR_WRONG_STATE answered. A thread that was created but not yet started runs
    /// the event once it starts; two threads that send to each other from their events wait forever.
    virtual int SendEvent(IRkEvent* event, uint32_t flags = 0) = 0;

  protected:
    ~IRkEventQueue() = default;
};

/// An event that runs a callable. The callable and what it captured are destroyed with the event, on the
/// queue's thread after it ran, or wherever the queue discards it.
template <class Callable>
class CRkInvokeEvent final : public IRkEvent {
  public:
    explicit CRkInvokeEvent(Callable callable) : IRkEvent(0), m_callable(std::move(callable)) {}

    /// Runs the callable; answers its result when it returns an int, else 0.
    int OnEventFire() override {
        if constexpr (std::is_convertible_v<std::invoke_result_t<Callable&>, int>) {
            return static_cast<int>(m_callable());
        } else {
            m_callable();
            return 0;
        }
    }

  private:
    Callable m_callable;
};
