#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/platform/thread.h"
#include "tests/platform/counted_event.h"
#include "tests/support/gate.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::CountedEvent;
using dexmo_test::EventTally;
using dexmo_test::Gate;
using dexmo_test::ThreadExists;
using dexmo_test::WaitFor;

ARkThreadSingletonFactory& Factory() {
    return *ARkThreadSingletonFactory::Instance();
}

TEST(SingletonThreadFactory, GivingBackRunsTheQueuedEventsThenEndsTheThread) {
    ARkThread* thread = nullptr;
    ASSERT_EQ(Factory().GetSingletonThread("factory-drain", thread), RK_OK);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(thread->GetTimerQueue(), nullptr);
    const RkThreadId tid = thread->GetThreadId();

    EventTally tally;
    constexpr int kEvents = 10;
    for (int i = 0; i < kEvents; ++i) {
        thread->GetEventQueue()->PostEvent(
            new CountedEvent(tally, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }));
    }
    ASSERT_EQ(Factory().ResleseSingletonThread("factory-drain", thread), RK_OK);

    // Nothing is left to arrive later: the last event ran before the give-back returned.
    EXPECT_EQ(tally.fired, kEvents);
    EXPECT_EQ(tally.destroyed, kEvents);
    EXPECT_TRUE(WaitFor([&] { return !ThreadExists(tid); }));
}

// Like a client that stops its sharing from inside a callback on the shared thread: the callback queues
// a last status and gives the thread back. The call must not wait for the callback itself, and what
// was queued by then must still arrive, after the callback, on the same thread.
TEST(SingletonThreadFactory, GivingBackFromTheThreadItselfRunsWhatIsQueuedAfterTheRunningEvent) {
    ARkThread* thread = nullptr;
    ASSERT_EQ(Factory().GetSingletonThread("factory-self", thread), RK_OK);
    const RkThreadId tid = thread->GetThreadId();

    std::mutex mutex;
    std::vector<std::string> order;
    const auto record = [&](const char* what) {
        // The thread object must outlive every event it runs.
        EXPECT_EQ(thread->GetThreadId(), GetThreadSelfId()) << what;
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(what);
    };
    EventTally tally;
    std::atomic<int> released{1};
    Gate gate;
    RkInvokeOnThread(thread, [&] {
        gate.Wait();
        thread->GetEventQueue()->PostEvent(new CountedEvent(tally, [&] { record("last status"); }));
        released = Factory().ResleseSingletonThread("factory-self", thread);
        EXPECT_EQ(thread->GetEventQueue()->PostEvent(new CountedEvent(tally)), RK_ERROR_WRONG_STATE)
            << "a thread that was given back took new work";
        record("callback");
    });
    thread->GetEventQueue()->PostEvent(new CountedEvent(tally, [&] { record("queued before"); }));
    gate.Open();

    ASSERT_TRUE(WaitFor([&] { return !ThreadExists(tid); }));
    EXPECT_EQ(released, RK_OK);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(order, (std::vector<std::string>{"callback", "queued before", "last status"}));
    }
    EXPECT_EQ(tally.fired, 2);
    EXPECT_EQ(tally.destroyed, tally.made.load());
    // The name can be taken again.
    ARkThread* again = nullptr;
    ASSERT_EQ(Factory().GetSingletonThread("factory-self", again), RK_OK);
    EXPECT_EQ(Factory().ResleseSingletonThread("factory-self", again), RK_OK);
}

TEST(SingletonThreadFactory, HoldersOfOneNameShareOneThreadUntilTheLastGivesItBack) {
    ARkThread* first = nullptr;
    ARkThread* second = nullptr;
    ASSERT_EQ(Factory().GetSingletonThread("factory-shared", first), RK_OK);
    ASSERT_EQ(Factory().GetSingletonThread("factory-shared", second), RK_OK);
    EXPECT_EQ(first, second);
    const RkThreadId tid = first->GetThreadId();

    CRkThreadTask other;
    EXPECT_EQ(Factory().ResleseSingletonThread("factory-shared", &other), RK_ERROR_INVALID_ARG);
    ASSERT_EQ(Factory().ResleseSingletonThread("factory-shared", first), RK_OK);
    EXPECT_EQ(RkInvokeOnThread(
                  second, [] { return 9; }, false),
              9)
        << "the remaining holder lost its thread";

    ASSERT_EQ(Factory().ResleseSingletonThread("factory-shared", second), RK_OK);
    EXPECT_TRUE(WaitFor([&] { return !ThreadExists(tid); }));
    EXPECT_EQ(Factory().ResleseSingletonThread("factory-shared", second), RK_ERROR_NOT_FOUND);

    ARkThread* again = nullptr;
    ASSERT_EQ(Factory().GetSingletonThread("factory-shared", again), RK_OK);
    EXPECT_NE(again->GetThreadId(), tid);
    EXPECT_EQ(Factory().ResleseSingletonThread("factory-shared", again), RK_OK);
}

TEST(SingletonThreadFactory, RefusesAMissingName) {
    ARkThread* thread = reinterpret_cast<ARkThread*>(&thread);
    EXPECT_EQ(Factory().GetSingletonThread(nullptr, thread), RK_ERROR_INVALID_ARG);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(Factory().GetSingletonThread("", thread), RK_ERROR_INVALID_ARG);
    EXPECT_EQ(Factory().ResleseSingletonThread(nullptr, nullptr), RK_ERROR_INVALID_ARG);
}

}  // namespace
