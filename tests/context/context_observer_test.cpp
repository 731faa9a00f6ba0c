/*
 * Checks how a capturer context delivers its events: a notifier posts on the calling thread, and
 * subscribers hear it later on the context's observer thread. Most tests therefore post first,
 * wait until a log or an atomic flag shows the delivery, and only then compare. Several callbacks
 * block on a flag on purpose, to hold the observer thread while the test unsubscribes, destroys or
 * hands over the context. The last test needs no context and checks how event values are copied.
 */
#include "context/context_observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "context/context_observer_handler.h"
#include "context/share_capturer_context.h"
#include "dexmo/platform/thread.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using dexmo_test::WaitFor;

// Bits 1 to 7 without bit 0; the mask test relies on the maximum-size event being left out.
constexpr uint64_t kEngineMask = 0xFE;
constexpr uint64_t kAllEvents = ~0ull;

struct Received {
    ShareCapturerContextEventType type;
    ShareCapturerContextValueKind newKind;
    uint64_t newRaw;
    ShareCapturerContextValueKind oldKind;
    uint64_t oldRaw;
    RkThreadId thread;
    int subscriber;

    // Thread and subscriber are left out of the comparison, so expected lists can put 0 there and
    // the tests check those two separately.
    bool operator==(const Received& other) const {
        return type == other.type && newKind == other.newKind && newRaw == other.newRaw &&
               oldKind == other.oldKind && oldRaw == other.oldRaw;
    }
};

// Lets a failed expectation print an event's fields instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const Received& r) {
    return out << "{type " << r.type << ", new " << r.newKind << ":" << r.newRaw << ", old " << r.oldKind
               << ":" << r.oldRaw << "}";
}

/// Everything the subscribers of one test heard, in the order heard.
class EventLog {
  public:
    // The callback keeps a pointer to this log, so the log must outlive every delivery.
    ShareCapturerContextObserver::Callback Subscriber(int subscriber) {
        return [this, subscriber](const ShareCapturerContextEventType& type,
                                  const ShareCapturerContextEventValue& newValue,
                                  const ShareCapturerContextEventValue& oldValue) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({type, newValue.Kind(), newValue.Raw(), oldValue.Kind(), oldValue.Raw(),
                                GetThreadSelfId(), subscriber});
        };
    }
    // Returns a copy, so a test can walk the events without holding the lock while the observer
    // thread may still add to them.
    std::vector<Received> Events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Waits for at least `count` events; an exact match is left to the comparison that follows.
    bool WaitForCount(size_t count) {
        return WaitFor([&] { return Events().size() >= count; });
    }

  private:
    std::mutex m_mutex;
    std::vector<Received> m_events;
};

/// The id of the thread the factory holds under `name`.
RkThreadId ThreadIdOf(const std::string& name) {
    // Stays null when the factory gives no thread, and the answer is then 0. The id is read before
    // the thread is given back, as the pointer is not to be used after that.
    ARkThread* thread = nullptr;
    ARkThreadSingletonFactory::Instance()->GetSingletonThread(name.c_str(), thread);
    const RkThreadId id = thread ? thread->GetThreadId() : 0;
    if (thread) ARkThreadSingletonFactory::Instance()->ResleseSingletonThread(name.c_str(), thread);
    return id;
}

// Ten calls are made and six events expected, in the order posted.
TEST(ContextEvents, EachNotifierPostsItsBitAndValuesOnTheObserverThread) {
    EventLog log;
    ShareCapturerContext context;
    context.registerObserver(kAllEvents, log.Subscriber(1));
    int streamState = 0;

    context.SetCaptureMaxSize({100, 50});
    context.SetCaptureMaxSize({100, 50});  // unchanged: no event
    context.AddSharedDisplay(7);
    context.AddSharedDisplay(7);                        // listed: no event
    context.AddSharedDisplay(kro::INVALID_DISPLAY_ID);  // refused: no event
    context.RemoveSharedDisplay(7);                     // removals post nothing
    context.UpdateSharedDisplay(kro::INVALID_DISPLAY_ID);
    context.UpdateScreenStreamError(-5);
    context.UpdatePresenterOverlayStatus(9);
    context.NotifyScreenStreamState(&streamState);

    const uint64_t invalid = kro::INVALID_DISPLAY_ID;
    // The old values are part of the check: the first size change reports 2880 x 1800, the size
    // before any was set, and an added display reports the invalid id. The error -5 is widened to
    // 64 bits with its sign, giving 0xFFFFFFFFFFFFFFFB.
    const std::vector<Received> expected = {
        {CONTEXT_EVENT_MAX_SIZE_CHANGED, CONTEXT_VALUE_SIZE,
         ShareCapturerContextEventValue::Size({100, 50}).Raw(), CONTEXT_VALUE_SIZE,
         ShareCapturerContextEventValue::Size({2880, 1800}).Raw(), 0, 0},
        {CONTEXT_EVENT_DISPLAY_ADDED, CONTEXT_VALUE_DISPLAY_ID, 7, CONTEXT_VALUE_DISPLAY_ID, invalid, 0, 0},
        {CONTEXT_EVENT_DISPLAY_UPDATED, CONTEXT_VALUE_DISPLAY_ID, invalid, CONTEXT_VALUE_DISPLAY_ID, invalid,
         0, 0},
        {CONTEXT_EVENT_STREAM_ERROR, CONTEXT_VALUE_LONG, static_cast<uint64_t>(-5), CONTEXT_VALUE_LONG, 0, 0,
         0},
        {CONTEXT_EVENT_PRESENTER_OVERLAY, CONTEXT_VALUE_UINT32, 9, CONTEXT_VALUE_UINT32, 0, 0, 0},
        {CONTEXT_EVENT_STREAM_STATE, CONTEXT_VALUE_POINTER, reinterpret_cast<uintptr_t>(&streamState),
         CONTEXT_VALUE_POINTER, 0, 0, 0},
    };
    ASSERT_TRUE(log.WaitForCount(expected.size()));
    const std::vector<Received> events = log.Events();
    EXPECT_EQ(events, expected);

    // Looked up while the context is alive, under the name the context itself reports.
    const RkThreadId observerThread = ThreadIdOf(context.GetObserverThreadName());
    EXPECT_NE(observerThread, 0u);
    EXPECT_NE(observerThread, GetThreadSelfId());
    for (const Received& event : events) EXPECT_EQ(event.thread, observerThread) << event;
}

TEST(ContextEvents, MasksChooseTheSubscribersWhichAreCalledInIdOrder) {
    EventLog log;
    ShareCapturerContext context;
    // Ids start at 1 and count up in order of registration.
    EXPECT_EQ(context.registerObserver(kEngineMask, log.Subscriber(1)), 1);
    EXPECT_EQ(context.registerObserver(CONTEXT_EVENT_MAX_SIZE_CHANGED | CONTEXT_EVENT_DISPLAY_ADDED,
                                       log.Subscriber(2)),
              2);
    // None of these names a subscriber.
    context.unregisterObserver(0);
    context.unregisterObserver(-1);
    context.unregisterObserver(99);

    context.SetCaptureMaxSize({640, 480});
    context.AddSharedDisplay(3);
    context.UpdateSharedDisplay(3);
    // Four deliveries from three events: the size reaches only subscriber 2, the added display
    // both, and the update only subscriber 1.
    ASSERT_TRUE(log.WaitForCount(4));

    std::vector<std::pair<int, ShareCapturerContextEventType>> heard;
    for (const Received& event : log.Events()) heard.emplace_back(event.subscriber, event.type);
    const std::vector<std::pair<int, ShareCapturerContextEventType>> expected = {
        {2, CONTEXT_EVENT_MAX_SIZE_CHANGED},  // the engine's mask leaves out the maximum-size event
        {1, CONTEXT_EVENT_DISPLAY_ADDED},
        {2, CONTEXT_EVENT_DISPLAY_ADDED},
        {1, CONTEXT_EVENT_DISPLAY_UPDATED},
    };
    EXPECT_EQ(heard, expected);
    // The next id is 3, so the three calls with unknown ids did not disturb the numbering.
    EXPECT_EQ(context.registerObserver(kAllEvents, log.Subscriber(3)), 3);
}

TEST(ContextEvents, UnregisterWaitsForTheRunningCallbackAndEndsTheSubscription) {
    std::atomic<bool> inCallback{false};
    std::atomic<bool> unregistering{false};
    std::atomic<bool> callbackDone{false};
    std::atomic<int> calls{0};
    EventLog after;
    ShareCapturerContext context;
    // Announces that it is running, then stays inside until the other thread is about to
    // unregister it. callbackDone is set last, so it tells whether unregisterObserver really
    // waited.
    const int id = context.registerObserver(kAllEvents, [&](auto&, auto&, auto&) {
        ++calls;
        inCallback = true;
        WaitFor([&] { return unregistering.load(); });
        // Long enough for an unregister that does not wait to return first.
        std::this_thread::sleep_for(50ms);
        callbackDone = true;
    });
    context.registerObserver(kAllEvents, after.Subscriber(2));

    context.UpdateScreenStreamError(1);
    // Without this wait the unregister could come before the delivery and there would be no
    // running callback to wait for.
    ASSERT_TRUE(WaitFor([&] { return inCallback.load(); }));
    // A plain bool is enough, because join orders the thread's write before the read below.
    bool doneWhenUnregistered = false;
    std::thread unsubscriber([&] {
        unregistering = true;
        context.unregisterObserver(id);
        doneWhenUnregistered = callbackDone;
    });
    unsubscriber.join();
    EXPECT_TRUE(doneWhenUnregistered);

    context.unregisterObserver(id);  // a second time: nothing
    context.UpdateScreenStreamError(2);
    // Subscribers are called in id order, so once subscriber 2 has the second event, subscriber 1
    // would already have been called for it; its count must still be 1.
    ASSERT_TRUE(after.WaitForCount(2));  // the second event has been delivered
    EXPECT_EQ(calls, 1);
}

TEST(ContextEvents, QueuedEventsNeverReachADestroyedContext) {
    std::atomic<bool> destroying{false};
    std::atomic<bool> destroyed{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterDestruction{0};
    auto context = std::make_unique<ShareCapturerContext>();
    ShareCapturerContext* raw = context.get();
    // Captures the raw pointer, since the test must stay the only owner for reset to destroy the
    // context.
    context->registerObserver(kAllEvents, [&, raw](auto&, auto&, auto&) {
        if (destroyed) ++callsAfterDestruction;
        ++calls;
        QELRect box;
        raw->GetDisplayBoxRect(box);  // touches the context, as the engine's handler does
        // The first event holds the observer until the destruction has begun; the rest stay queued.
        WaitFor([&] { return destroying.load(); });
        std::this_thread::sleep_for(20ms);
    });
    // With at least 20 ms per callback, delivering all 500 would take 10 seconds, so a count below
    // 10 shows that the queue was cut short.
    constexpr int kQueued = 500;
    for (int i = 0; i < kQueued; ++i) context->UpdateScreenStreamError(i);
    // Makes sure one callback is in progress, so the destruction has to deal with a running
    // delivery as well as a queue.
    ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
    destroying = true;
    context.reset();
    // Set only after reset has returned, so a callback that starts later counts as a call after
    // destruction.
    destroyed = true;

    // Giving the observer thread back ran or dropped what was still queued; none of it reached a
    // subscriber, and far from all events were delivered before the destruction stopped them.
    EXPECT_EQ(callsAfterDestruction, 0);
    EXPECT_LT(calls, 10);
}

TEST(ContextEvents, ACallbackMaySubscribeUnsubscribeAndEndTheContext) {
    auto context = std::make_shared<ShareCapturerContext>();
    ShareCapturerContext* raw = context.get();
    const std::weak_ptr<ShareCapturerContext> watch = context;
    // Handed to the observer thread once the events are posted; only that thread touches it then.
    std::shared_ptr<ShareCapturerContext> owner;
    std::atomic<bool> handedOver{false};
    std::atomic<int> laterCalls{0};
    std::atomic<bool> ended{false};
    int selfId = 0;
    // The callback reads selfId by reference, and the event may arrive before registerObserver's
    // result is stored. Waiting for handedOver makes sure that both selfId and owner are set.
    selfId = raw->registerObserver(CONTEXT_EVENT_STREAM_ERROR, [&](auto&, auto&, auto&) {
        WaitFor([&] { return handedOver.load(); });
        // Runs inside the callback being removed, so unregisterObserver must not wait for that
        // callback here, or the observer thread would wait for itself.
        raw->unregisterObserver(selfId);
        // The stream-state event is already queued when this subscription is made. It is heard all
        // the same, which shows that subscribers are chosen at delivery and not at posting.
        raw->registerObserver(CONTEXT_EVENT_STREAM_STATE, [&](auto&, auto&, auto&) {
            ++laterCalls;
            owner.reset();  // the last owner: the context ends inside its own callback
            ended = true;
        });
    });
    raw->UpdateScreenStreamError(1);
    raw->UpdateScreenStreamError(2);  // the first subscriber is gone by then
    raw->NotifyScreenStreamState(nullptr);
    // The move leaves `context` empty, so `owner` is the only strong reference and its reset
    // really ends the context.
    owner = std::move(context);
    handedOver = true;

    ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
    // The weak pointer expires only if nothing else, the observer's side included, still keeps the
    // context alive.
    ASSERT_TRUE(WaitFor([&] { return watch.expired(); }));
    EXPECT_EQ(laterCalls, 1);
}

/// A subscriber in the engine's manner: the handler base holds the subscription.
class Listener : public ShareCapturerContextObserverHandler<Listener> {
  public:
    explicit Listener(const std::shared_ptr<ShareCapturerContext>& context) {
        SubscribeContext(context, kEngineMask);
    }
    void handleContextChanged(const ShareCapturerContextEventType& type,
                              const ShareCapturerContextEventValue&, const ShareCapturerContextEventValue&) {
        // Collects the types as bits, so an unwanted event type would show up in the comparison as
        // an extra bit. Both members are atomic because the observer thread writes them while the
        // test reads.
        m_heard.fetch_or(type);
        ++m_calls;
    }
    void Resubscribe(const std::shared_ptr<ShareCapturerContext>& context) {
        SubscribeContext(context, kEngineMask);
    }
    int Id() const { return m_nObserverId; }
    std::atomic<uint64_t> m_heard{0};
    std::atomic<int> m_calls{0};
};

TEST(ContextEvents, TheHandlerBaseSubscribesOnceAndEndsItsSubscriptionWithItsOwner) {
    auto context = std::make_shared<ShareCapturerContext>();
    EventLog log;
    context->registerObserver(kAllEvents, log.Subscriber(0));
    auto listener = std::make_unique<Listener>(context);
    // The log took id 1. Subscribing again gives 3, so an id that was dropped is not handed out
    // again.
    EXPECT_EQ(listener->Id(), 2);
    listener->Resubscribe(context);  // drops the first subscription
    EXPECT_EQ(listener->Id(), 3);
    context->UpdateSharedDisplay(1);
    context->SetCaptureMaxSize({10, 10});
    // The log has the lower id and hears each event first. Its second event therefore proves that
    // the listener's turn for the first one is over, and the size change is outside the listener's
    // mask.
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_EQ(listener->m_heard, CONTEXT_EVENT_DISPLAY_UPDATED);
    EXPECT_EQ(listener->m_calls, 1);

    listener.reset();
    // The test holds the only strong reference again, so the destroyed listener left none behind.
    EXPECT_EQ(context.use_count(), 1);
    context->UpdateScreenStreamError(1);  // would reach the freed listener
    ASSERT_TRUE(log.WaitForCount(3));
}

// Each row gives a kind, the raw bits put in and the bits a copy must hold. UINT32 keeps the low
// half, so 0x1122334455667788 becomes 0x55667788, while NONE and the kind cast from 6 copy as 0.
TEST(ContextEventValue, ACopyCarriesOnlyTheBytesItsKindNames) {
    struct Case {
        ShareCapturerContextValueKind kind;
        uint64_t raw;
        uint64_t copied;
    };
    const Case cases[] = {
        {CONTEXT_VALUE_NONE, 0x1122334455667788ull, 0},
        {CONTEXT_VALUE_UINT32, 0x1122334455667788ull, 0x55667788ull},
        {CONTEXT_VALUE_DISPLAY_ID, 0xFFFFFFFFull, 0xFFFFFFFFull},
        {CONTEXT_VALUE_LONG, 0x8000000000000001ull, 0x8000000000000001ull},
        {CONTEXT_VALUE_POINTER, 0x1122334455667788ull, 0x1122334455667788ull},
        {static_cast<ShareCapturerContextValueKind>(6), 0x1122334455667788ull, 0},
    };
    for (const Case& c : cases) {
        const ShareCapturerContextEventValue source(c.kind, c.raw);
        // Starts with every bit set, so bytes that the assignment failed to clear would show.
        ShareCapturerContextEventValue copy(CONTEXT_VALUE_LONG, ~0ull);
        copy = source;
        EXPECT_EQ(copy.Kind(), c.kind);
        EXPECT_EQ(copy.Raw(), c.copied) << "kind " << c.kind;
        // The copy constructor must cut the value down in the same way as the assignment.
        EXPECT_EQ(ShareCapturerContextEventValue(source).Raw(), c.copied) << "kind " << c.kind;
    }
    // The negative height checks that the sign survives storing the size in the value and reading
    // it back.
    const QELSize size = ShareCapturerContextEventValue::Size({3840, -2}).GetSize();
    EXPECT_EQ(size, QELSize(3840, -2));
}

}  // namespace
