/*
 * Checks a lock to which other threads can hand work instead of waiting for it. Work handed over
 * by the holder runs at once, work handed over while another thread holds the lock runs on that
 * thread before it lets go, and work handed over while the lock is free stays until the next hold.
 * The last test mixes these cases under load and counts the runs.
 */
#include "engine/capture_work_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/gate.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::Gate;
using dexmo_test::WaitFor;

TEST(CaptureWorkLock, WorkHandedOverByTheHolderRunsAtOnce) {
    CCaptureWorkLock lock;
    std::lock_guard<CCaptureWorkLock> outer(lock);
    // The same thread takes the lock twice, so the lock has to be recursive or this line would
    // never return.
    std::lock_guard<CCaptureWorkLock> inner(lock);
    bool ran = false;
    lock.HandOver([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CaptureWorkLock, WorkHandedOverMeanwhileRunsOnTheHoldersThreadBeforeItLetsGo) {
    CCaptureWorkLock lock;
    Gate release;
    std::atomic<bool> holding{false};
    std::thread::id holder;
    std::thread::id ranOn;
    std::atomic<bool> ranWhileHeld{false};
    std::thread holderThread([&] {
        std::lock_guard<CCaptureWorkLock> hold(lock);
        // Written before the flag is set. The test thread reads both ids only after the join, so
        // they need no atomics.
        holder = std::this_thread::get_id();
        holding = true;
        release.Wait();
    });
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
    // Never waits, although the lock is held for as long as the test likes.
    lock.HandOver([&] {
        ranOn = std::this_thread::get_id();
        ranWhileHeld = true;
    });
    EXPECT_FALSE(ranWhileHeld) << "the work waits for the holder to let go";
    release.Open();
    holderThread.join();
    EXPECT_TRUE(ranWhileHeld);
    EXPECT_EQ(ranOn, holder);
}

TEST(CaptureWorkLock, WorkHandedOverWhileFreeRunsOnTheNextThreadThatTakesIt) {
    CCaptureWorkLock lock;
    bool ran = false;
    lock.HandOver([&] { ran = true; });
    EXPECT_FALSE(ran) << "the handing thread never runs it itself";
    { std::lock_guard<CCaptureWorkLock> hold(lock); }
    // Checked after the hold has ended, so the work may run on taking the lock or on letting go.
    EXPECT_TRUE(ran);
}

TEST(CaptureWorkLock, EveryPieceOfWorkRunsOnceUnderTheLockWhileThreadsComeAndGo) {
    CCaptureWorkLock lock;
    constexpr int kHanders = 4;
    constexpr int kPerHander = 2000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> handedRuns{0};
    std::atomic<bool> quit{false};
    auto underLock = [&](bool handed) {
        // Two threads inside at once would raise the count to 2.
        if (++inside > 1) overlap = true;
        if (handed) ++handedRuns;
        --inside;
    };
    std::vector<std::thread> lockers;
    for (int i = 0; i < 2; ++i) {
        lockers.emplace_back([&] {
            while (!quit) {
                std::lock_guard<CCaptureWorkLock> hold(lock);
                underLock(false);
            }
        });
    }
    std::vector<std::thread> handers;
    for (int i = 0; i < kHanders; ++i) {
        handers.emplace_back([&] {
            // Work may run after HandOver has returned, on another thread, so it may refer only to
            // things that outlive the handing thread, as underLock does.
            for (int n = 0; n < kPerHander; ++n) lock.HandOver([&] { underLock(true); });
        });
    }
    // The handers finish first, so the lockers compete with them to the end.
    for (std::thread& thread : handers) thread.join();
    quit = true;
    for (std::thread& thread : lockers) thread.join();
    // Whatever was handed over after the lockers' last hold runs with the next one.
    { std::lock_guard<CCaptureWorkLock> hold(lock); }
    EXPECT_FALSE(overlap) << "work ran outside the lock";
    // Four threads with 2000 pieces each make 8000.
    EXPECT_EQ(handedRuns.load(), kHanders * kPerHander) << "each piece of work ran exactly once";
}

}  // namespace
