/*
 * Exercises the sink list, the source map and the event delivery of CShareSourceEnumerator. A
 * posted batch is queued on the enumerator's assist thread, a shared thread looked up by name,
 * which the first sink brings in and the last one gives back; there each sink gets begin, the
 * events and end before the next sink is called. Since delivery is asynchronous, a test often
 * waits for a marker batch posted last before it checks that something did not happen. Sources are
 * reference counted, so some tests also read the count to see that no queued copy remains.
 */
#include "source/share_source_enumerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "dexmo/platform/thread.h"
#include "tests/source/source_test_support.h"

namespace {

using source_test::EventList;
using source_test::Events;
using source_test::Gate;
using source_test::MakeSource;
using source_test::RecordingSink;
using source_test::SourceHolder;

/// The base enumerator with its subclass operations opened for the test.
class TestEnumerator : public CShareSourceEnumerator {
  public:
    explicit TestEnumerator(const char* name = "test", bool autoUpdate = false)
        : CShareSourceEnumerator(name) {
        m_bAutoUpdate = autoUpdate;
    }
    using CShareSourceEnumerator::AddSource;
    using CShareSourceEnumerator::RemoveSourceById;

    /// Posts one batch of `events`.
    void Post(std::vector<std::pair<kro::SHARE_SOURCE_EVENT, SourceHolder>> events) {
        OnShareSourceEvent(events);
    }
    /// Posts the one-event batch (added, source).
    void PostAdded(const SourceHolder& source) { Post({{kro::SSE_SOURCE_ADDED, source}}); }
};

constexpr auto kBegin = kro::SSE_BATCH_BEGIN;
constexpr auto kEnd = kro::SSE_BATCH_END;
constexpr auto kAdded = kro::SSE_SOURCE_ADDED;
constexpr auto kRemoved = kro::SSE_SOURCE_REMOVED;

TEST(ShareSourceEnumerator, AssistThreadIsNamedOnceAndTakenAgainForANewFirstSink) {
    // The process's first enumerator takes 1; the test reads the counter so it holds in any process.
    const unsigned index = CShareSourceEnumerator::s_threadIndexCounter.load();
    const std::string name = "mon_share_source_" + std::to_string(index);
    TestEnumerator enumerator("mon");
    RecordingSink first;
    RecordingSink second;
    EXPECT_EQ(enumerator.GetAssistThreadName(), "mon_share_source");
    EXPECT_FALSE(enumerator.HasAssistThread());

    ASSERT_EQ(enumerator.AddSink(&first), 0);
    EXPECT_EQ(enumerator.GetAssistThreadName(), name);
    EXPECT_TRUE(enumerator.HasAssistThread());
    // Removing the last sink gives the thread back but keeps the number, so the next first sink
    // gets the same name and `other` the very next number.
    ASSERT_EQ(enumerator.RemoveSink(&first), 0);
    EXPECT_FALSE(enumerator.HasAssistThread());

    ASSERT_EQ(enumerator.AddSink(&second), 0);
    EXPECT_EQ(enumerator.GetAssistThreadName(), name);
    SourceHolder source = MakeSource(48);
    enumerator.PostAdded(source);
    ASSERT_TRUE(second.WaitForBatches(1));
    const auto calls = second.Calls();
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    // The system cuts thread names to 15 characters.
    EXPECT_EQ(calls[0].threadName, name.substr(0, 15));

    TestEnumerator other("dummy");
    ASSERT_EQ(other.AddSink(&first), 0);
    EXPECT_EQ(other.GetAssistThreadName(), "dummy_share_source_" + std::to_string(index + 1));
}

TEST(ShareSourceEnumerator, SinkListRefusesNullDuplicatesAndUnknownSinks) {
    TestEnumerator enumerator;
    RecordingSink sink;
    RecordingSink stranger;
    EXPECT_EQ(enumerator.AddSink(nullptr), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(enumerator.RemoveSink(nullptr), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(enumerator.AddSink(&sink), 0);
    EXPECT_EQ(enumerator.AddSink(&sink), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(enumerator.RemoveSink(&stranger), kro::SHARE_ERROR_FAILURE);
    EXPECT_TRUE(enumerator.HasAssistThread());

    SourceHolder source = MakeSource(1);
    enumerator.PostAdded(source);
    ASSERT_TRUE(sink.WaitForBatches(1));
    // Listed once, so called once per event.
    EXPECT_EQ(Events(sink.Calls()), (EventList{{kBegin, 0}, {kAdded, 1}, {kEnd, 0}}));

    EXPECT_EQ(enumerator.CleanSink(), 0);
    EXPECT_FALSE(enumerator.HasAssistThread());
    EXPECT_EQ(enumerator.RemoveSink(&sink), kro::SHARE_ERROR_FAILURE);
}

TEST(ShareSourceEnumerator, LookupsHandOutAReferenceOrFailWithoutTouchingTheOutput) {
    TestEnumerator enumerator;
    // Added out of order on purpose: the map sorts by id, so index 0, 1 and 2 are 48, 49 and 50.
    for (uint64_t id : {50u, 48u, 49u}) ASSERT_TRUE(enumerator.AddSource(MakeSource(id)));
    EXPECT_FALSE(enumerator.AddSource(MakeSource(49))) << "an id is listed once";
    EXPECT_FALSE(enumerator.AddSource(SourceHolder()));

    int count = -1;
    EXPECT_EQ(enumerator.GetNumber(count), 0);
    EXPECT_EQ(count, 3);

    kro::IShareSource* source = nullptr;
    ASSERT_EQ(enumerator.GetSource(1, &source), 0);
    EXPECT_EQ(source->GetSourceUniqueId(), 49u) << "sources are in ascending id order";
    EXPECT_EQ(source->GetReference(), 2u) << "the map's reference and the caller's";
    source->Release();

    // Never dereferenced; it only shows whether a failing lookup wrote to the output. With three
    // sources, -1 and 3 are the nearest indexes out of range.
    auto* const sentinel = reinterpret_cast<kro::IShareSource*>(0x1234);
    for (int index : {-1, 3}) {
        source = sentinel;
        EXPECT_EQ(enumerator.GetSource(index, &source), kro::SHARE_ERROR_FAILURE) << index;
        EXPECT_EQ(source, sentinel) << index;
    }
    EXPECT_EQ(enumerator.GetSource(0, nullptr), kro::SHARE_ERROR_FAILURE);
    source = sentinel;
    EXPECT_EQ(enumerator.GetSourceBySourceId(47, &source), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(source, sentinel);
    EXPECT_EQ(enumerator.GetSourceBySourceId(48, nullptr), kro::SHARE_ERROR_FAILURE);
    ASSERT_EQ(enumerator.GetSourceBySourceId(50, &source), 0);
    EXPECT_EQ(source->GetSourceUniqueId(), 50u);
    source->Release();

    SourceHolder removed = enumerator.RemoveSourceById(48);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->GetReference(), 1u) << "the map handed its reference over";
    EXPECT_FALSE(enumerator.RemoveSourceById(48));

    EXPECT_EQ(enumerator.Cleanup(), 0);
    enumerator.GetNumber(count);
    EXPECT_EQ(count, 0);
}

TEST(ShareSourceEnumerator, EachSinkReceivesTheWholeBatchBeforeTheNext) {
    TestEnumerator enumerator;
    // The callbacks run on the assist thread while the test reads `order`, so both sides take this
    // lock.
    std::mutex orderMutex;
    std::vector<int> order;  // which sink each call went to
    RecordingSink first;
    RecordingSink second;
    first.onEvent = [&](auto, auto) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(1);
    };
    second.onEvent = [&](auto, auto) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(2);
    };
    ASSERT_EQ(enumerator.AddSink(&first), 0);
    ASSERT_EQ(enumerator.AddSink(&second), 0);

    SourceHolder a = MakeSource(10);
    SourceHolder b = MakeSource(11);
    // Three entries give four calls per sink: begin, two events and end, as the third entry holds
    // no source.
    enumerator.Post({{kAdded, a}, {kRemoved, b}, {kAdded, SourceHolder()}});
    ASSERT_TRUE(second.WaitForBatches(1));

    const EventList expected = {{kBegin, 0}, {kAdded, 10}, {kRemoved, 11}, {kEnd, 0}};
    EXPECT_EQ(Events(first.Calls()), expected) << "an entry without source is skipped";
    EXPECT_EQ(Events(second.Calls()), expected);
    EXPECT_EQ(first.Calls()[1].source, a.get());
    // The order is noted after each call is recorded, so it is complete only once it has all eight.
    ASSERT_TRUE(dexmo_test::WaitFor([&] {
        std::lock_guard<std::mutex> lock(orderMutex);
        return order.size() == 8;
    }));
    std::lock_guard<std::mutex> lock(orderMutex);
    EXPECT_EQ(order, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(ShareSourceEnumerator, EmptyBatchReachesSinksOnlyWithoutAutoUpdate) {
    for (bool autoUpdate : {false, true}) {
        TestEnumerator enumerator("test", autoUpdate);
        RecordingSink sink;
        ASSERT_EQ(enumerator.AddSink(&sink), 0);
        // Without auto-update an empty batch still arrives as a bare begin and end; with it
        // nothing is sent. The sink thus gets two batches or one, the marker's included.
        enumerator.Post({});
        SourceHolder marker = MakeSource(7);
        enumerator.PostAdded(marker);
        ASSERT_TRUE(sink.WaitForBatches(autoUpdate ? 1 : 2));
        // Batches run in order on one thread: when the marker has arrived, so has anything before it.
        EXPECT_EQ(sink.Batches(), autoUpdate ? 1u : 2u) << "autoUpdate=" << autoUpdate;
        if (!autoUpdate) {
            EXPECT_EQ(Events(sink.Batch(0)), (EventList{{kBegin, 0}, {kEnd, 0}}));
        }
    }
}

TEST(ShareSourceEnumerator, BatchWithoutSinkIsDroppedAndReleasesItsSources) {
    TestEnumerator enumerator;
    SourceHolder source = MakeSource(3);
    enumerator.PostAdded(source);
    // Only the test's own holder is left, so the batch kept no copy. This enumerator has not had a
    // sink yet; below, the same is checked after one has come and gone.
    EXPECT_EQ(source->GetReference(), 1u);

    RecordingSink sink;
    ASSERT_EQ(enumerator.AddSink(&sink), 0);
    ASSERT_EQ(enumerator.RemoveSink(&sink), 0);
    enumerator.PostAdded(source);
    EXPECT_EQ(source->GetReference(), 1u) << "no thread, no sink: nothing is queued";
    EXPECT_EQ(sink.Batches(), 0u);
}

/// Holds an enumerator's assist thread busy with an event of its own until Open(), so that batches
/// queue up behind it. It shares the thread through the factory and gives it back last, which runs
/// whatever is still queued before it returns.
class BusyAssistThread {
  public:
    // `name` must be the assist thread's full name, number included, so the enumerator needs its
    // first sink before this is built. Both then hold the same thread, and the queued wait blocks
    // every event after it.
    explicit BusyAssistThread(const std::string& name) : m_strName(name) {
        ARkThreadSingletonFactory::Instance()->GetSingletonThread(m_strName.c_str(), m_pThread);
        if (m_pThread != nullptr) RkInvokeOnThread(m_pThread, [gate = m_pGate] { gate->Wait(); });
    }
    ~BusyAssistThread() { Finish(); }
    bool Valid() const { return m_pThread != nullptr; }
    /// Lets the thread go on and gives it back; when this was the last hold, every queued event has run
    /// when this returns.
    void Finish() {
        // Reached again from the destructor after an explicit call, and then there is nothing left
        // to do.
        if (m_pThread == nullptr) return;
        // Open comes before the release: as the last hold, the release runs the queue to its end
        // and would wait for ever on a closed gate.
        m_pGate->Open();
        ARkThreadSingletonFactory::Instance()->ResleseSingletonThread(m_strName.c_str(), m_pThread);
        m_pThread = nullptr;
    }

  private:
    std::string m_strName;
    ARkThread* m_pThread = nullptr;
    // Shared with the event, which may still be waking up when this object is gone.
    std::shared_ptr<Gate> m_pGate = std::make_shared<Gate>();
};

TEST(ShareSourceEnumerator, BatchesQueuedWhenTheEnumeratorGoesCallNobody) {
    auto enumerator = std::make_unique<TestEnumerator>();
    RecordingSink sink;
    ASSERT_EQ(enumerator->AddSink(&sink), 0);
    // Taken after AddSink, which settles the thread's name. From here on the thread has two holds,
    // the enumerator's and this one.
    BusyAssistThread busy(enumerator->GetAssistThreadName());
    ASSERT_TRUE(busy.Valid());
    SourceHolder source = MakeSource(5);
    enumerator->PostAdded(source);
    enumerator->PostAdded(source);

    // Gives back the enumerator's hold while both batches are still queued, so `busy` has the last
    // one. Finish then runs the batches before it returns, and the checks below need no waiting.
    enumerator.reset();
    busy.Finish();
    EXPECT_EQ(sink.Batches(), 0u);
    EXPECT_EQ(source->GetReference(), 1u) << "the queued copies were released";
}

TEST(ShareSourceEnumerator, RemovedSinkIsNeverCalledAgainOnceRemoveSinkReturns) {
    TestEnumerator enumerator;
    RecordingSink removed;
    RecordingSink kept;
    ASSERT_EQ(enumerator.AddSink(&removed), 0);
    ASSERT_EQ(enumerator.AddSink(&kept), 0);
    SourceHolder source = MakeSource(9);
    {
        // Keeps the batch queued while the sink is removed; the end of this block opens the gate
        // and lets it run.
        BusyAssistThread busy(enumerator.GetAssistThreadName());
        enumerator.PostAdded(source);
        // Must return with the gate still closed: a batch that is only queued does not hold
        // RemoveSink up, one being delivered to the sink does.
        ASSERT_EQ(enumerator.RemoveSink(&removed), 0);
    }
    ASSERT_TRUE(kept.WaitForBatches(1));
    EXPECT_TRUE(removed.Calls().empty()) << "a batch queued before the removal";

    // A delivery running on the assist thread finishes before RemoveSink returns.
    RecordingSink slow;
    Gate gate;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> callbackDone{false};
    slow.onEvent = [&](kro::SHARE_SOURCE_EVENT event, auto) {
        // exchange returns the old value, so the first begin alone waits at the gate; later
        // batches would pass.
        if (event == kBegin && !inCallback.exchange(true)) gate.Wait();
        if (event == kEnd) callbackDone = true;
    };
    ASSERT_EQ(enumerator.AddSink(&slow), 0);
    enumerator.PostAdded(source);
    // Without this wait RemoveSink could get in before the delivery began, and the case of a
    // running callback would go untested.
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return inCallback.load(); }));
    std::atomic<bool> returned{false};
    size_t callsAtReturn = 0;
    std::thread remover([&] {
        EXPECT_EQ(enumerator.RemoveSink(&slow), 0);
        callsAtReturn = slow.Calls().size();
        EXPECT_TRUE(callbackDone.load()) << "RemoveSink returned while the sink was being called";
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    // Opened before the join, as the remover is waiting for the callback held at the gate.
    gate.Open();
    remover.join();

    enumerator.PostAdded(source);
    // The third batch for `kept`: the one queued before the removal, the one that held `slow`, and
    // this one.
    ASSERT_TRUE(kept.WaitForBatches(3));
    EXPECT_EQ(slow.Calls().size(), callsAtReturn);
}

/// What a sink does from inside its callback, at the first begin of a batch.
enum class Reentry { RemoveSelf, RemoveOther, AddOther, DestroyEnumerator };

TEST(ShareSourceEnumerator, SinkMayChangeTheSinkListFromInsideItsCallback) {
    for (Reentry reentry :
         {Reentry::RemoveSelf, Reentry::RemoveOther, Reentry::AddOther, Reentry::DestroyEnumerator}) {
        SCOPED_TRACE(static_cast<int>(reentry));
        auto enumerator = std::make_unique<TestEnumerator>();
        // Set on the test's thread and cleared on the assist thread when the actor is about to
        // delete the enumerator; atomic because the test polls it meanwhile.
        std::atomic<TestEnumerator*> live{enumerator.get()};
        RecordingSink actor;
        RecordingSink other;
        RecordingSink late;  // added by the actor
        // Limits the action to one batch; the marker batch brings the actor a second begin in the
        // cases where it stays listed.
        bool acted = false;
        actor.onEvent = [&](kro::SHARE_SOURCE_EVENT event, auto) {
            if (event != kBegin || acted) return;
            acted = true;
            TestEnumerator* self = live.load();
            switch (reentry) {
                case Reentry::RemoveSelf:
                    EXPECT_EQ(self->RemoveSink(&actor), 0);
                    break;
                case Reentry::RemoveOther:
                    EXPECT_EQ(self->RemoveSink(&other), 0);
                    break;
                case Reentry::AddOther:
                    EXPECT_EQ(self->AddSink(&late), 0);
                    break;
                case Reentry::DestroyEnumerator:
                    // Cleared before the delete, so a null tells the test that the destruction is
                    // starting, not that it is over. The delete itself runs on the assist thread,
                    // inside the enumerator's own delivery.
                    live = nullptr;
                    delete self;
                    break;
            }
        };
        ASSERT_EQ(enumerator->AddSink(&actor), 0);
        ASSERT_EQ(enumerator->AddSink(&other), 0);
        SourceHolder a = MakeSource(1);
        SourceHolder b = MakeSource(2);
        enumerator->Post({{kAdded, a}, {kAdded, b}});

        // The actor does the deletion in this case; release keeps the unique_ptr from deleting a
        // second time. The pause leaves room for the delete to finish and for a stray call to show
        // up.
        if (reentry == Reentry::DestroyEnumerator) {
            (void)enumerator.release();
            ASSERT_TRUE(dexmo_test::WaitFor([&] { return live.load() == nullptr; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(Events(actor.Calls()).size(), 1u) << "only the begin it acted on";
            EXPECT_TRUE(other.Calls().empty());
            continue;
        }
        // A marker batch to a sink that stays: once it arrives, the first batch is complete.
        RecordingSink marker;
        ASSERT_EQ(enumerator->AddSink(&marker), 0);
        enumerator->PostAdded(a);
        ASSERT_TRUE(marker.WaitForBatches(1));

        const EventList whole = {{kBegin, 0}, {kAdded, 1}, {kAdded, 2}, {kEnd, 0}};
        const EventList marked = {{kBegin, 0}, {kAdded, 1}, {kEnd, 0}};
        switch (reentry) {
            case Reentry::RemoveSelf:
                // All calls are compared here, so the marker batch counts too: after removing
                // itself the actor must hear neither the rest of its batch nor the next one.
                EXPECT_EQ(Events(actor.Calls()), (EventList{{kBegin, 0}}));
                EXPECT_EQ(Events(other.Batch(0)), whole);
                break;
            case Reentry::RemoveOther:
                // Batch(0) and not Calls(), since a sink that stays listed also receives the
                // marker batch.
                EXPECT_EQ(Events(actor.Batch(0)), whole);
                EXPECT_TRUE(other.Calls().empty());
                break;
            case Reentry::AddOther:
                EXPECT_EQ(Events(actor.Batch(0)), whole);
                EXPECT_EQ(Events(other.Batch(0)), whole);
                EXPECT_EQ(Events(late.Calls()), marked)
                    << "a sink added during a batch hears from the next one";
                break;
            case Reentry::DestroyEnumerator:
                break;
        }
    }
}

TEST(ShareSourceEnumerator, LastSinkRemovingItselfGivesItsThreadBackAndANewSinkGetsAnother) {
    TestEnumerator enumerator;
    RecordingSink leaver;
    // This is the only sink, so RemoveSink here gives back the very thread it is running on, in
    // the middle of a delivery.
    leaver.onEvent = [&](kro::SHARE_SOURCE_EVENT event, auto) {
        if (event == kBegin) enumerator.RemoveSink(&leaver);
    };
    ASSERT_EQ(enumerator.AddSink(&leaver), 0);
    SourceHolder source = MakeSource(1);
    enumerator.PostAdded(source);
    // The callback gives the thread back on its own time, so the test has to poll. Adding `next`
    // earlier could leave a sink listed and the old thread in use.
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return !enumerator.HasAssistThread(); }));

    RecordingSink next;
    ASSERT_EQ(enumerator.AddSink(&next), 0);
    enumerator.PostAdded(source);
    ASSERT_TRUE(next.WaitForBatches(1));
    EXPECT_EQ(leaver.Calls().size(), 1u);
}

}  // namespace
