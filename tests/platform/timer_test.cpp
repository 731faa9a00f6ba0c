/*
 * Runs timers on a real task thread and checks when their callbacks come, on which thread, and
 * what stops them. The first tests schedule a recording handler directly on the thread's timer
 * queue and judge the recorded times; the later ones go through the wrapper object, which calls a
 * sink. Callbacks run on the task thread while the test thread polls with WaitFor, so the data
 * both touch sits behind a mutex or in atomics. Most checks are lower bounds or multiples of the
 * interval, which a loaded machine cannot upset.
 */
#include "dexmo/platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dexmo/platform/thread.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::WaitFor;
using std::chrono::milliseconds;

// Tests compare this directly with an expiry's GetTotalInUsec(), so both must count microseconds
// from the same clock's epoch.
int64_t SteadyNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class RunningTask {
  public:
    // EXPECT, because an ASSERT returns from its function and a constructor cannot use it.
    RunningTask() { EXPECT_EQ(m_task.Create("timer-task"), RK_OK); }
    ~RunningTask() {
        m_task.Stop();
        m_task.Join();
    }
    CRkThreadTask* get() { return &m_task; }
    IRkTimerQueue* timers() { return m_task.GetTimerQueue(); }

  private:
    CRkThreadTask m_task;
};

// One timeout seen from inside: when it was entered, when it was due and when its work returned,
// in microseconds. endUs stays 0 while the work runs, so a snapshot taken then ends with such an
// entry.
struct Tick {
    int64_t startUs;
    int64_t expiryUs;
    int64_t endUs;
    void* arg;
};

/// Records every timeout it gets; `work` runs inside each, with the timeout's index. Tests declare it
/// before the thread: CancelTimer does not wait for a running timeout, so a handler outlives its thread.
class TickRecorder final : public IRkTimerHandler {
  public:
    int OnTimeout(const CRkTimeValue& expiry, void* arg) override {
        const int64_t start = SteadyNowUs();
        size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The entry goes in before the work runs, so Count() rises when a timeout starts, not
            // when it ends.
            index = m_ticks.size();
            m_ticks.push_back({start, expiry.GetTotalInUsec(), 0, arg});
        }
        // Called with the mutex released, so the test thread can poll Count() while a timeout
        // sleeps.
        if (work) work(index);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ticks[index].endUs = SteadyNowUs();
        return 0;
    }

    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ticks.size();
    }
    std::vector<Tick> Ticks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ticks;
    }

    // Set it before scheduling the handler: the timer thread reads it without the lock.
    std::function<void(size_t)> work;

  private:
    std::mutex m_mutex;
    std::vector<Tick> m_ticks;
};

/// Waits until one expiry of a fresh timer of `delay` has run on `thread`: every timer of that thread that
/// was due earlier has had its turn by then.
void WaitForOneExpiry(ARkThread* thread, milliseconds delay) {
    struct Once final : CRkTimerWrapperIDSink {
        void OnTimer(CRkTimerWrapperID*) override { fired = true; }
        std::atomic<bool> fired{false};
    } once;
    // Declared after the sink, so it is destroyed first and no expiry can reach a sink that is
    // gone.
    CRkTimerWrapperID timer;
    // The time value takes seconds and microseconds: 40 ms becomes (0, 40000). The last argument,
    // 1, asks for a single expiry. A failing ASSERT leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(
        timer.ScheduleInThread(thread, &once, CRkTimeValue(0, static_cast<long>(delay.count() * 1000)), 1),
        RK_OK);
    ASSERT_TRUE(WaitFor([&] { return once.fired.load(); }));
}

constexpr int64_t kStepUs = 20000;

TEST(RkTimer, RepeatingTimerStaysOnItsGridWithoutDrift) {
    TickRecorder recorder;
    RunningTask task;
    // Each timeout takes a good part of the interval; a timer that re-armed after it would drift.
    recorder.work = [](size_t) { std::this_thread::sleep_for(milliseconds(8)); };
    // Read before scheduling, which makes it a lower bound: the first expiry cannot be due sooner
    // than one step after it.
    const int64_t scheduledUs = SteadyNowUs();
    ASSERT_EQ(task.timers()->ScheduleTimer(&recorder, nullptr, CRkTimeValue(0, kStepUs), 0), RK_OK);
    constexpr size_t kTicks = 25;
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= kTicks; }, std::chrono::seconds(30)));
    task.timers()->CancelTimer(&recorder);

    // The last timeout may still be running here, so only its start and due time are used, never
    // endUs.
    const std::vector<Tick> ticks = recorder.Ticks();
    EXPECT_GE(ticks[0].expiryUs, scheduledUs + kStepUs);
    for (size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(ticks[i].startUs, ticks[i].expiryUs) << "a timeout ran before it was due";
        if (i == 0) continue;
        EXPECT_GT(ticks[i].expiryUs, ticks[i - 1].expiryUs);
        // Steps may be skipped, but the distance must be whole steps: 60000 us after the first
        // passes, while 28000 us (a step plus the 8 ms of work) leaves 8000.
        EXPECT_EQ((ticks[i].expiryUs - ticks[0].expiryUs) % kStepUs, 0) << "an expiry left the grid";
    }
}

TEST(RkTimer, ASlowTimeoutSkipsMissedExpiriesInsteadOfBursting) {
    constexpr int64_t kShortStepUs = 10000;
    constexpr size_t kSlow = 2;
    TickRecorder recorder;
    RunningTask task;
    recorder.work = [](size_t index) {
        if (index == kSlow) std::this_thread::sleep_for(milliseconds(55));
    };
    ASSERT_EQ(task.timers()->ScheduleTimer(&recorder, nullptr, CRkTimeValue(0, kShortStepUs), 0), RK_OK);
    // Eight timeouts are indexes 0 to 7, five of them after the slow one. Since they share its
    // thread, the slow one has returned by then and its endUs is set.
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= kSlow + 6; }, std::chrono::seconds(30)));
    task.timers()->CancelTimer(&recorder);

    const std::vector<Tick> ticks = recorder.Ticks();
    const Tick& slow = ticks[kSlow];
    const Tick& next = ticks[kSlow + 1];
    EXPECT_EQ((next.expiryUs - slow.expiryUs) % kShortStepUs, 0);
    // Count from the slow expiry's due time: it ends at 55 ms or later, when those due at 10 to 50
    // ms have passed. The next one kept is therefore due at 60 ms at the earliest, six steps on.
    EXPECT_GE(next.expiryUs - slow.expiryUs, 6 * kShortStepUs)
        << "expiries missed while the slow one ran were not skipped";
    EXPECT_GE(next.expiryUs, slow.endUs);
    size_t burst = 0;
    for (const Tick& tick : ticks) {
        // The window is half a step, 5 ms, so at most one expiry of the grid fits: from an end at
        // 57 ms it reaches 62 ms and takes in 60 but not 70. Missed expiries run back to back
        // would put several in it.
        if (tick.startUs >= slow.endUs && tick.startUs < slow.endUs + kShortStepUs / 2) ++burst;
    }
    EXPECT_LE(burst, 1u) << "missed expiries were run in a burst";
}

TEST(RkTimer, PostedEventsAreServedWhileEveryTimeoutOverruns) {
    TickRecorder recorder;
    RunningTask task;
    // Each timeout outlasts the 10 ms interval, so another expiry has already passed when it
    // returns. A loop that kept preferring due timers would never reach the posted events.
    recorder.work = [](size_t) { std::this_thread::sleep_for(milliseconds(15)); };
    ASSERT_EQ(task.timers()->ScheduleTimer(&recorder, nullptr, CRkTimeValue(0, 10000), 0), RK_OK);
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 2; }));

    constexpr int kEvents = 20;
    std::atomic<int> served{0};
    for (int i = 0; i < kEvents; ++i) RkInvokeOnThread(task.get(), [&] { ++served; });
    EXPECT_TRUE(WaitFor([&] { return served == kEvents; }));
    // A count above this one shows that serving the events did not starve the timer in turn.
    const size_t ticksWhenServed = recorder.Count();
    EXPECT_TRUE(WaitFor([&] { return recorder.Count() > ticksWhenServed; })) << "timeouts stopped";
    task.timers()->CancelTimer(&recorder);
}

TEST(RkTimer, RescheduledHandlerRunsOnlyItsNewScheduleAndCountEndsIt) {
    TickRecorder recorder;
    RunningTask task;
    int marker = 0;
    // Due in an hour, so it cannot run here. If the second call added a schedule instead of
    // replacing this one, the CancelTimer below would still find it.
    ASSERT_EQ(task.timers()->ScheduleTimer(&recorder, nullptr, CRkTimeValue(3600, 0), 0), RK_OK);
    // The address of marker tells the schedules apart, as the first passes null. A count of 3 ends
    // the timer by itself, where 0 repeats until cancelled.
    ASSERT_EQ(task.timers()->ScheduleTimer(&recorder, &marker, CRkTimeValue(0, 2000), 3), RK_OK);
    // Expiries that a busy thread missed are skipped, not counted: the three come, however late.
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 3; }));
    // Twenty further steps of 2 ms give an unwanted fourth timeout the time to show up.
    WaitForOneExpiry(task.get(), milliseconds(40));

    const std::vector<Tick> ticks = recorder.Ticks();
    ASSERT_EQ(ticks.size(), 3u);
    for (const Tick& tick : ticks) EXPECT_EQ(tick.arg, &marker);
    EXPECT_EQ(task.timers()->CancelTimer(&recorder), RK_ERROR_NOT_FOUND)
        << "a finished timer stays scheduled";

    EXPECT_EQ(task.timers()->ScheduleTimer(nullptr, nullptr, CRkTimeValue(0, 1000), 0), RK_ERROR_INVALID_ARG);
    EXPECT_EQ(task.timers()->ScheduleTimer(&recorder, nullptr, CRkTimeValue(0, 0), 0), RK_ERROR_INVALID_ARG);
}

TEST(RkTimer, CancellingOrReschedulingFromInsideTheTimeoutTakesEffect) {
    TickRecorder cancelling;
    TickRecorder speeding;
    RunningTask task;
    IRkTimerQueue* timers = task.timers();
    cancelling.work = [&](size_t index) {
        // Index 1 is the second timeout, so the count must stay at 2.
        if (index == 1) timers->CancelTimer(&cancelling);
    };
    // Like a capture timer that switches to its frame rate after the first frame.
    constexpr int64_t kFastUs = 5000;
    speeding.work = [&](size_t index) {
        // Only the first timeout switches; doing it on each would start a new grid every time.
        if (index != 0) return;
        // The old timeout is still in progress here, so the queue must not put its 30 ms schedule
        // back once the callback returns.
        timers->CancelTimer(&speeding);
        timers->ScheduleTimer(&speeding, nullptr, CRkTimeValue(0, kFastUs), 0);
    };
    ASSERT_EQ(timers->ScheduleTimer(&cancelling, nullptr, CRkTimeValue(0, 3000), 0), RK_OK);
    ASSERT_EQ(timers->ScheduleTimer(&speeding, nullptr, CRkTimeValue(0, 30000), 0), RK_OK);
    ASSERT_TRUE(WaitFor([&] { return speeding.Count() >= 8; }));
    timers->CancelTimer(&speeding);
    WaitForOneExpiry(task.get(), milliseconds(20));

    EXPECT_EQ(cancelling.Count(), 2u);
    const std::vector<Tick> ticks = speeding.Ticks();
    // ticks[0] belongs to the 30 ms schedule and ticks[1] starts the 5 ms grid, so the comparison
    // begins at index 2.
    for (size_t i = 2; i < ticks.size(); ++i) {
        EXPECT_EQ((ticks[i].expiryUs - ticks[1].expiryUs) % kFastUs, 0)
            << "a tick of the replaced schedule ran";
    }
}

/// Counts its expiries; `work` runs inside each.
class CountingSink final : public CRkTimerWrapperIDSink {
  public:
    void OnTimer(CRkTimerWrapperID* timer) override {
        lastTimer = timer;
        lastThread = GetThreadSelfId();
        // Raised after the two stores above, so a test that sees the new count also sees this
        // expiry's thread and timer.
        ++count;
        // Comes last because work may delete the timer, which must not be used afterwards.
        if (work) work();
    }

    std::atomic<int> count{0};
    std::atomic<CRkTimerWrapperID*> lastTimer{nullptr};
    std::atomic<RkThreadId> lastThread{0};
    std::function<void()> work;
};

TEST(RkTimerWrapper, CallsItsSinkOnTheChosenThreadUntilCancelled) {
    RunningTask task;
    CountingSink sink;
    CRkTimerWrapperID timer;
    ASSERT_EQ(timer.ScheduleInThread(task.get(), &sink, CRkTimeValue(0, 3000), 0), RK_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.count >= 3; }));
    EXPECT_EQ(sink.lastThread, task.get()->GetThreadId());
    EXPECT_EQ(sink.lastTimer, &timer);

    EXPECT_EQ(timer.Cancel(true), RK_OK);
    // Read straight after Cancel(true), so the test relies on no OnTimer being still under way by
    // then.
    const int afterCancel = sink.count;
    WaitForOneExpiry(task.get(), milliseconds(20));
    EXPECT_EQ(sink.count, afterCancel);

    CRkThreadTaskWithEventQueueOnly eventsOnly;
    EXPECT_EQ(timer.ScheduleInThread(&eventsOnly, &sink, CRkTimeValue(0, 3000)), RK_ERROR_NOT_FOUND);
    EXPECT_EQ(timer.ScheduleInThread(nullptr, &sink, CRkTimeValue(0, 3000)), RK_ERROR_INVALID_ARG);
    EXPECT_EQ(timer.ScheduleInThread(task.get(), nullptr, CRkTimeValue(0, 3000)), RK_ERROR_INVALID_ARG);
    EXPECT_EQ(timer.ScheduleInThread(task.get(), &sink, CRkTimeValue(0, 0)), RK_ERROR_INVALID_ARG);
}

TEST(RkTimerWrapper, MayBeDestroyedInsideItsOwnOnTimerOrAfterItsThreadEnded) {
    {
        RunningTask task;
        CountingSink sink;
        auto* timer = new CRkTimerWrapperID;
        // Runs on the timer's own thread: a destructor that waited here for the running OnTimer
        // would wait for itself.
        sink.work = [&] { delete timer; };
        ASSERT_EQ(timer->ScheduleInThread(task.get(), &sink, CRkTimeValue(0, 2000)), RK_OK);
        // Fifteen steps of 2 ms: had the deleted timer stayed scheduled, the count would pass 1.
        WaitForOneExpiry(task.get(), milliseconds(30));
        EXPECT_EQ(sink.count, 1);
    }
    CountingSink sink;
    CRkTimerWrapperID timer;
    {
        RunningTask task;
        ASSERT_EQ(timer.ScheduleInThread(task.get(), &sink, CRkTimeValue(0, 2000)), RK_OK);
        ASSERT_TRUE(WaitFor([&] { return sink.count >= 1; }));
    }
    // The task was joined and destroyed with the timer still scheduled, so Cancel, and the
    // destructor after it, must cope without that thread.
    EXPECT_EQ(timer.Cancel(true), RK_OK);
}

TEST(RkTimerWrapper, DestroyingItWaitsForARunningOnTimer) {
    RunningTask task;
    CountingSink sink;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    sink.work = [&] {
        entered = true;
        std::this_thread::sleep_for(milliseconds(50));
        finished = true;
    };
    auto timer = std::make_unique<CRkTimerWrapperID>();
    ASSERT_EQ(timer->ScheduleInThread(task.get(), &sink, CRkTimeValue(0, 2000)), RK_OK);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    // The 50 ms sleep is normally still running at this point, so a destructor that did not wait
    // would leave finished false.
    timer.reset();
    EXPECT_TRUE(finished);
}

TEST(RkTimerWrapper, DestroyingItWaitsForAnOnTimerStillRunningOnTheThreadItMovedFrom) {
    RunningTask first;
    RunningTask second;
    CountingSink sink;
    const RkThreadId firstThread = first.get()->GetThreadId();
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    sink.work = [&] {
        // Expiries on the second thread must not set finished, or they could hide a missing wait
        // for the first.
        if (GetThreadSelfId() != firstThread) return;
        entered = true;
        std::this_thread::sleep_for(milliseconds(50));
        finished = true;
    };
    auto timer = std::make_unique<CRkTimerWrapperID>();
    ASSERT_EQ(timer->ScheduleInThread(first.get(), &sink, CRkTimeValue(0, 2000)), RK_OK);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    // Moves the timer while its OnTimer still sleeps on the first thread. The destructor must wait
    // for that call too, not just for the thread the timer is on now.
    ASSERT_EQ(timer->ScheduleInThread(second.get(), &sink, CRkTimeValue(0, 2000)), RK_OK);
    timer.reset();
    EXPECT_TRUE(finished);
}

}  // namespace
