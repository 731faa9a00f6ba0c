#include "dexmo/platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/platform/trace.h"
#include "tests/platform/counted_event.h"
#include "tests/support/gate.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::CountedEvent;
using dexmo_test::EventTally;
using dexmo_test::Gate;
using dexmo_test::WaitFor;

/// A thread with both queues that is always stopped and joined at the end of a test.
class RunningTask {
  public:
    explicit RunningTask(const char* name = "test-task") { EXPECT_EQ(m_task.Create(name), RK_OK); }
    ~RunningTask() {
        m_task.Stop();
        m_task.Join();
    }
    CRkThreadTask& operator*() { return m_task; }
    CRkThreadTask* operator->() { return &m_task; }

  private:
    CRkThreadTask m_task;
};

TEST(RkThread, EventsRunOneAtATimeInOrderOnTheThread) {
    RunningTask task;
    const RkThreadId tid = task->GetThreadId();
    ASSERT_NE(tid, 0u);
    EXPECT_NE(tid, GetThreadSelfId());

    constexpr int kEvents = 200;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> offThread{false};
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_EQ(RkInvokeOnThread(&*task,
                                   [&, i] {
                                       if (GetThreadSelfId() != tid) offThread = true;
                                       std::lock_guard<std::mutex> lock(mutex);
                                       order.push_back(i);
                                   }),
                  RK_OK);
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == kEvents;
    }));
    EXPECT_FALSE(offThread);
    for (int i = 0; i < kEvents; ++i) EXPECT_EQ(order[i], i);
}

TEST(RkThread, SendEventWaitsForTheEventButNeverForItsOwnThread) {
    RunningTask task;
    EventTally tally;
    EXPECT_EQ(task->GetEventQueue()->SendEvent(new CountedEvent(tally)), CountedEvent::kResult);
    EXPECT_EQ(tally.fired, 1);
    EXPECT_EQ(tally.destroyed, 1);

    // Sent from inside one of its own events, an event runs at once instead of waiting behind the sender.
    std::atomic<bool> innerRanBeforeSendReturned{false};
    EXPECT_EQ(RkInvokeOnThread(
                  &*task,
                  [&] {
                      bool ran = false;
                      RkInvokeOnThread(
                          &*task, [&] { ran = true; }, false);
                      innerRanBeforeSendReturned = ran;
                      return 3;
                  },
                  false),
              3);
    EXPECT_TRUE(innerRanBeforeSendReturned);
}

/// Ends itself and records that its object was freed.
class SelfEndingTask final : public CRkThreadTask {
  public:
    explicit SelfEndingTask(std::atomic<bool>& freed) : m_freed(freed) {}
    ~SelfEndingTask() override { m_freed = true; }

  private:
    std::atomic<bool>& m_freed;
};

TEST(RkThread, EveryEventIsDestroyedExactlyOnceAndNeverRunsAfterTheEnd) {
    struct Scenario {
        const char* name;
        // Hands `events` events to a thread in some situation; answers when everything is settled.
        std::function<void(EventTally&, int events)> run;
        bool eventsRun;
    };
    const Scenario scenarios[] = {
        {"posted to a running thread",
         [](EventTally& tally, int events) {
             RunningTask task;
             for (int i = 0; i < events; ++i) task->GetEventQueue()->PostEvent(new CountedEvent(tally));
         },
         true},
        {"queued before Stop: the loop runs them before it ends",
         [](EventTally& tally, int events) {
             CRkThreadTask task;
             ASSERT_EQ(task.Create("drain"), RK_OK);
             Gate gate;
             RkInvokeOnThread(&task, [&] { gate.Wait(); });
             for (int i = 0; i < events; ++i) task.GetEventQueue()->PostEvent(new CountedEvent(tally));
             task.Stop();
             gate.Open();
             task.Join();
         },
         true},
        {"posted or sent after Stop",
         [](EventTally& tally, int events) {
             CRkThreadTask task;
             ASSERT_EQ(task.Create("stopped"), RK_OK);
             task.Stop();
             for (int i = 0; i < events; ++i) {
                 EXPECT_EQ(task.GetEventQueue()->PostEvent(new CountedEvent(tally)), RK_ERROR_WRONG_STATE);
             }
             EXPECT_EQ(task.GetEventQueue()->SendEvent(new CountedEvent(tally)), RK_ERROR_WRONG_STATE);
             task.Join();
             EXPECT_EQ(task.GetEventQueue()->SendEvent(new CountedEvent(tally)), RK_ERROR_WRONG_STATE);
         },
         false},
        {"queued on a thread that never started",
         [](EventTally& tally, int events) {
             auto task = std::make_unique<CRkThreadTaskWithEventQueueOnly>();
             for (int i = 0; i < events; ++i) task->GetEventQueue()->PostEvent(new CountedEvent(tally));
         },
         false},
        {"queued behind an event that ends its own thread: they run after it, before the object goes",
         [](EventTally& tally, int events) {
             std::atomic<bool> freed{false};
             std::atomic<bool> endingReturned{false};
             auto* task = new SelfEndingTask(freed);
             ASSERT_EQ(task->Create("self-end"), RK_OK);
             const RkThreadId tid = task->GetThreadId();
             Gate gate;
             RkInvokeOnThread(task, [&] {
                 gate.Wait();
                 EXPECT_EQ(task->Destory(0), RK_OK);
                 EXPECT_EQ(task->GetThreadId(), tid) << "the object went before the ending event returned";
                 EXPECT_EQ(task->GetEventQueue()->PostEvent(new CountedEvent(tally)), RK_ERROR_WRONG_STATE);
                 endingReturned = true;
             });
             for (int i = 0; i < events; ++i) {
                 task->GetEventQueue()->PostEvent(new CountedEvent(tally, [&] {
                     EXPECT_TRUE(endingReturned);
                     EXPECT_FALSE(freed);
                     EXPECT_EQ(GetThreadSelfId(), tid);
                 }));
             }
             gate.Open();
             EXPECT_TRUE(WaitFor([&] { return freed.load(); }));
         },
         true},
    };
    constexpr int kEvents = 5;
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        EventTally tally;
        scenario.run(tally, kEvents);
        EXPECT_EQ(tally.destroyed, tally.made.load());
        EXPECT_EQ(tally.fired, scenario.eventsRun ? kEvents : 0);
    }
}

/// A thread without queues.
class PlainThread final : public ARkThread {
  public:
    int OnThreadRun() override { return 0; }
};

std::vector<std::string> g_traceLines;
void CaptureTrace(int level, const char* module, const char* text, int length) {
    g_traceLines.push_back(std::to_string(level) + "|" + module + "|" + std::string(text, length));
}

TEST(RkThread, PostingHelperReportsAMissingThreadOrQueueAndQueuesNothing) {
    set_external_trace_function(&CaptureTrace);
    g_traceLines.clear();
    PlainThread plain;
    auto payload = std::make_shared<int>(0);
    const uint64_t reportsBefore = rk_assertion_report_count();

    EXPECT_EQ(RkInvokeOnThread(nullptr, [payload] {}), RK_ERROR_INVALID_ARG);
    EXPECT_EQ(RkInvokeOnThread(
                  &plain, [payload] {}, false),
              RK_ERROR_INVALID_ARG);
    // With tracing off the line costs nothing, but the report is still counted.
    const int mask = get_external_trace_mask();
    set_external_trace_mask(-1);
    EXPECT_EQ(RkInvokeOnThread(nullptr, [payload] {}), RK_ERROR_INVALID_ARG);
    set_external_trace_mask(mask);
    set_external_trace_function(nullptr);

    EXPECT_EQ(rk_assertion_report_count() - reportsBefore, 3u);
    EXPECT_EQ(payload.use_count(), 1);
    ASSERT_EQ(g_traceLines.size(), 2u);
    EXPECT_EQ(g_traceLines[0], "0|UTIL|RkThread:155 Assert failed: pThread != NULL");
    EXPECT_EQ(g_traceLines[1], "0|UTIL|RkThread:157 Assert failed: pEventQueue != NULL");
}

TEST(RkThread, AThrowingEventIsReportedAndTheQueueGoesOn) {
    RunningTask task;
    const uint64_t reportsBefore = rk_assertion_report_count();
    const int mask = get_external_trace_mask();
    set_external_trace_mask(-1);
    RkInvokeOnThread(&*task, [] { throw std::runtime_error("event failure"); });
    EXPECT_EQ(RkInvokeOnThread(
                  &*task, [] { return 5; }, false),
              5);
    set_external_trace_mask(mask);
    EXPECT_EQ(rk_assertion_report_count() - reportsBefore, 1u);
}

/// The voluntary context switches of system thread `tid` so far.
long VoluntarySwitches(RkThreadId tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

TEST(RkThread, AnIdleThreadSleepsUntilThereIsWork) {
    RunningTask task;
    // A timer far away must not make the loop poll either.
    struct Never final : IRkTimerHandler {
        int OnTimeout(const CRkTimeValue&, void*) override { return 0; }
    } never;
    ASSERT_EQ(task->GetTimerQueue()->ScheduleTimer(&never, nullptr, CRkTimeValue(3600, 0), 0), RK_OK);
    EXPECT_EQ(RkInvokeOnThread(
                  &*task, [] {}, false),
              RK_OK);
    const long before = VoluntarySwitches(task->GetThreadId());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(VoluntarySwitches(task->GetThreadId()) - before, 2);
    task->GetTimerQueue()->CancelTimer(&never);
}

TEST(RkThread, LifeCycleAnswers) {
    CRkThreadTaskWithEventQueueOnly task;
    EXPECT_EQ(task.GetThreadId(), 0u);
    EXPECT_EQ(task.GetTimerQueue(), nullptr);
    EXPECT_EQ(task.GetReactor(), nullptr);
    EXPECT_EQ(task.Join(), RK_OK);
    ASSERT_EQ(task.Create("life", 1, 1, false), RK_OK);
    EXPECT_EQ(task.Create("again"), RK_ERROR_WRONG_STATE);
    EXPECT_STREQ(task.GetName(), "life");
    EXPECT_FALSE(task.IsDetached());
    EXPECT_EQ(RkInvokeOnThread(
                  &task, [&] { return task.Join(); }, false),
              RK_ERROR_WOULD_DEADLOCK);

    std::ifstream comm("/proc/self/task/" + std::to_string(task.GetThreadId()) + "/comm");
    std::string shownName;
    std::getline(comm, shownName);
    EXPECT_EQ(shownName, "life");

    EXPECT_FALSE(task.GetStopFlag());
    const CRkTimeValue patience(10, 0);
    EXPECT_EQ(task.Stop(&patience), RK_OK);
    EXPECT_TRUE(task.GetStopFlag());
    EXPECT_EQ(task.GetThreadId(), 0u);
    EXPECT_EQ(task.Join(), RK_OK);
    EXPECT_EQ(task.Join(), RK_OK);
}

TEST(RkThread, DetachedThreadIsFreedThroughDestory) {
    std::atomic<bool> freed{false};
    auto* task = new SelfEndingTask(freed);
    ASSERT_EQ(task->Create("detached", 0, 0, true), RK_OK);
    EXPECT_TRUE(task->IsDetached());
    EXPECT_EQ(task->Join(), RK_ERROR_WRONG_STATE);
    EXPECT_EQ(RkInvokeOnThread(
                  task, [] { return 1; }, false),
              1);
    EXPECT_EQ(task->Destory(0), RK_OK);
    EXPECT_TRUE(WaitFor([&] { return freed.load(); }));
}

TEST(CRkTimeValue, KeepsMicrosecondsWithinASecond) {
    struct Case {
        long seconds, micros, wantSeconds, wantMicros;
    };
    const Case cases[] = {{1, 5, 1, 5}, {0, 2500000, 2, 500000}, {2, -1, 1, 999999}, {0, -1000000, -1, 0}};
    for (const Case& c : cases) {
        const CRkTimeValue value(c.seconds, c.micros);
        EXPECT_EQ(value.GetSec(), c.wantSeconds) << c.seconds << "," << c.micros;
        EXPECT_EQ(value.GetUsec(), c.wantMicros) << c.seconds << "," << c.micros;
    }
    EXPECT_EQ(CRkTimeValue(0, 33333).GetTotalInUsec(), 33333);
    EXPECT_EQ(CRkTimeValue(LONG_MAX, 0).GetTotalInUsec(), INT64_MAX);
}

}  // namespace
