#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dexmo/platform/thread.h"
#include "tests/platform/counted_event.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::CountedEvent;
using dexmo_test::EventTally;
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

TEST(SingletonThreadFactory, GivingBackFromTheThreadItselfNeitherWaitsNorFreesWhatRuns) {
    ARkThread* thread = nullptr;
    ASSERT_EQ(Factory().GetSingletonThread("factory-self", thread), RK_OK);
    const RkThreadId tid = thread->GetThreadId();

    EventTally behind;
    std::atomic<int> released{1};
    std::atomic<bool> stillRunning{false};
    RkInvokeOnThread(thread, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = Factory().ResleseSingletonThread("factory-self", thread);
        // The thread object outlives the event that gave it back.
        stillRunning = thread->GetThreadId() == GetThreadSelfId();
    });
    thread->GetEventQueue()->PostEvent(new CountedEvent(behind));

    ASSERT_TRUE(WaitFor([&] { return !ThreadExists(tid); }));
    EXPECT_EQ(released, RK_OK);
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(behind.fired, 0);
    EXPECT_EQ(behind.destroyed, 1);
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
