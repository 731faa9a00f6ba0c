/*
 * Drives whole engines through start, pause, stop and destruction, and checks what their clients
 * see: return codes, the order of statuses, frames and statistics. Most tests use a scripted
 * capturer as the source and a recording sink as the client, while the desktop tests switch on the
 * dummy capturer through ShareConfig. Callbacks run on the engine's threads, so results pass to
 * the test thread through atomics and WaitFor. Hooks on the sink and capturer let a test step in
 * at a chosen moment, such as in the middle of a capture or of Start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/engine_test_support.h"

using namespace engine_test;
using dexmo_test::WaitFor;
using namespace std::chrono_literals;

namespace {

constexpr int kRunning = kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING;
constexpr int kStopped = kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED;
constexpr int kPaused = kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED;

// Answers false for an empty list, so it can be polled before the first status has arrived.
bool EndsWith(const std::vector<int>& values, int value) {
    return !values.empty() && values.back() == value;
}

class EngineLifeCycle : public UserEngineTest {};

TEST_F(EngineLifeCycle, ClientHearsEverySharingStartAndStopInOrder) {
    for (int round = 0; round < 3; ++round) {
        // The sink counts on over all rounds, so each round waits for a frame beyond those it
        // already had.
        const size_t seen = m_sink.FrameCount();
        ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
        ASSERT_EQ(m_engine->Start(), kro::SHARE_OK) << "a running engine starts nothing more";
        ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() > seen; }));
        ASSERT_EQ(m_engine->Pause(), kro::SHARE_OK);
        ASSERT_EQ(m_engine->Pause(), kro::SHARE_OK);
        ASSERT_EQ(m_engine->Resume(), kro::SHARE_OK);
        ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
        ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
    }
    // The repeated Start, Pause and Stop calls answer OK but report nothing: four statuses a
    // round, 12 in all.
    std::vector<int> expected;
    for (int round = 0; round < 3; ++round)
        expected.insert(expected.end(), {kRunning, kPaused, kRunning, kStopped});
    EXPECT_EQ(m_sink.Statuses(), expected)
        << "Stop on a client thread returns after the stopped status arrived";
}

TEST_F(EngineLifeCycle, NoSinkCallRunsOrFollowsOnceStopReturns) {
    std::atomic<int> inCall{0};
    // The sleep keeps each callback open for 5 ms, so a Stop that returned during one would find
    // inCall at 1.
    m_sink.onData = [&](kro::IShareFrame*) {
        ++inCall;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --inCall;
    };
    // The answer is an error code, yet the rate is taken: the next test sets 10 in the same way
    // and then finds the timer at 100000 microseconds.
    ASSERT_EQ(m_engine->SetCaptureFps(60), kro::SHARE_ERROR_NOT_SUPPORTED);
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() >= 5; }));
    ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
    EXPECT_EQ(inCall, 0);
    // Taken after Stop, so that any call made during the destruction would raise the count.
    const size_t calls = m_sink.CallCount();
    EXPECT_EQ(DestroyShareCaptureEngine(m_engine), kro::SHARE_OK);
    // The engine is gone, so the fixture's pointer must not keep its address.
    m_engine = nullptr;
    EXPECT_EQ(m_sink.CallCount(), calls);
    EXPECT_TRUE(EndsWith(m_sink.Statuses(), kStopped));
}

TEST_F(EngineLifeCycle, AFrameHandedToDeliveryCountsAlsoWhenTheSinkWentDuringItsTick) {
    ASSERT_EQ(m_engine->SetCaptureFps(10), kro::SHARE_ERROR_NOT_SUPPORTED);
    std::atomic<bool> cleared{false};
    // Runs within the capture, after the tick has begun and before its frame is delivered. The
    // exchange makes only the first capture remove the sink.
    m_capturer.OnCapture([&](ScriptedCapturer&) {
        if (!cleared.exchange(true)) m_engine->SetSink(nullptr);
    });
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    auto delivered = [&] {
        kro::_tagScreenShareCaptureStatistics statistics{};
        m_engine->GetShareCaptureStatistic(statistics);
        return statistics.m_uTotalFrames;
    };
    EXPECT_TRUE(WaitFor([&] { return delivered() == 1; }));
    // One second is 1000000 microseconds, which at 10 frames a second gives 100000.
    EXPECT_TRUE(WaitFor([&] { return CShareCaptureEngineTestAccess::TimerIntervalUs(m_engine) == 100000; }))
        << "after its first frame the timer runs at the frame rate";
    EXPECT_EQ(m_sink.FrameCount(), 0u);
}

TEST_F(EngineLifeCycle, PauseStopStartLeavesNoCapturerPaused) {
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() >= 1; }));
    ASSERT_EQ(m_engine->Pause(), kro::SHARE_OK);
    // Waits until the capturer itself is paused; otherwise Stop could come before the pause had
    // reached it, and the test would not cover a stop in the paused state.
    ASSERT_TRUE(WaitFor([&] { return m_capturer.IsPausedNow(); }));
    ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
    // Read after Stop, so only a frame of the new sharing can pass the wait below.
    const size_t seen = m_sink.FrameCount();
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    EXPECT_TRUE(WaitFor([&] { return m_sink.FrameCount() > seen; })) << "a started engine captures";
    EXPECT_FALSE(m_capturer.IsPausedNow());
}

TEST_F(EngineLifeCycle, AStopFromACallbackWhileStartLetsReportsThroughEndsTheNewSharingWhole) {
    // The capturer's error reaches the client as soon as Start lets reports through, and its callback
    // stops the engine; the hook keeps Start there for a while.
    constexpr int kCapturerError = 0x4600BBBB;
    std::atomic<bool> stopReturned{false};
    m_sink.onError = [&](int) {
        m_engine->Stop();
        stopReturned = true;
    };
    // The hook runs inside Start, on the thread that called it. It reports the error there and
    // gives the callback time to call Stop while Start is still under way.
    CShareCaptureEngineTestAccess::OnReportsOpened(m_engine, [&] {
        m_capturer.ReportError(kCapturerError);
        // The wait is limited to 300 ms so that Start can go on even when the callback's Stop
        // cannot finish before Start does. The test waits for the flag again afterwards.
        WaitFor([&] { return stopReturned.load(); }, 300ms);
    });
    ASSERT_EQ(m_engine->Start(), 0);
    // The hook refers to locals of this test, so it is taken out before the test goes on.
    CShareCaptureEngineTestAccess::OnReportsOpened(m_engine, nullptr);
    ASSERT_TRUE(WaitFor([&] { return stopReturned.load(); }));
    EXPECT_EQ(m_engine->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED)
        << "the sharing runs on, and its client hears nothing of it";
    ASSERT_EQ(m_engine->Stop(), 0);
    EXPECT_EQ(m_sink.Statuses(), (std::vector<int>{kRunning, kStopped}));
    kro::_tagScreenShareCaptureStatistics statistics{};
    m_engine->GetShareCaptureStatistic(statistics);
    EXPECT_EQ(statistics.m_uTotalFrames, 0u) << "a stopped engine keeps no statistics";
}

TEST_F(EngineLifeCycle, StartAndPauseAnswerWhatTheStateAllows) {
    // This engine has no capturer, so Start finds nothing to run and the engine stays stopped.
    // Pause and Resume then answer that it is stopped, whereas Stop counts as done already and
    // answers OK.
    kro::IShareCaptureEngine* bare = CreateShareCaptureEngine(kro::KroShareTypeUserCustomization);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->Start(), kro::SHARE_ERROR_NO_OBJECT);
    EXPECT_EQ(bare->Pause(), kro::SHARE_RESULT_ENGINE_STOPPED);
    EXPECT_EQ(bare->Resume(), kro::SHARE_RESULT_ENGINE_STOPPED);
    EXPECT_EQ(bare->Stop(), kro::SHARE_OK);
    EXPECT_EQ(bare->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED);
    EXPECT_EQ(DestroyShareCaptureEngine(bare), kro::SHARE_OK);

    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    EXPECT_EQ(m_engine->SetExternalIShareCapturer(&m_capturer), kro::SHARE_ERROR_FAILURE)
        << "a started engine keeps its capturer";
}

// Each sink callback calls the engine back; none of them deadlocks, and the engine ends stopped.
enum class Callback { Data, Event, Error, Status };

class StopFromCallback : public UserEngineTest, public ::testing::WithParamInterface<Callback> {
  protected:
    // Calls the engine back from inside a sink callback and stores each answer for the test thread
    // to check. Destroy comes before Stop, so it is tried on an engine that is still sharing.
    // Start is tried only on request, after Stop.
    void CallBack(bool alsoStart = false) {
        // Lets the sequence run only once: Pause, Resume and Stop cause statuses of their own,
        // which could lead back here.
        if (m_bCalled.exchange(true)) return;
        m_nPause = m_engine->Pause();
        m_nResume = m_engine->Resume();
        m_nQuery = m_engine->GetCaptureShareSourceCount();
        m_nSelect = m_engine->AddSharedWindow(0x1234);
        kro::_tagScreenShareCaptureStatistics statistics{};
        m_engine->GetShareCaptureStatistic(statistics);
        m_nDestroy = DestroyShareCaptureEngine(m_engine);
        m_nStop = m_engine->Stop();
        if (alsoStart) m_nStart = m_engine->Start();
        // Set last, so a thread that sees it true also sees all the answers stored above.
        m_bDone = true;
    }

    std::atomic<bool> m_bCalled{false};
    std::atomic<bool> m_bDone{false};
    // Begins at -1, so a call that was never made cannot pass for one that answered 0.
    std::atomic<int> m_nPause{-1}, m_nResume{-1}, m_nQuery{-1}, m_nSelect{-1}, m_nDestroy{-1}, m_nStop{-1};
    std::atomic<int> m_nStart{-1};
};

TEST_P(StopFromCallback, EveryCallBackWorksAndDestroyIsRefused) {
    switch (GetParam()) {
        case Callback::Data:
            m_sink.onData = [&](kro::IShareFrame*) { CallBack(true); };
            break;
        case Callback::Event:
            // The first capture succeeds and the second fails, which brings the capture-failed
            // event; other events are ignored.
            m_capturer.Script({CaptureStep{}, CaptureStep{kro::SHARE_ERROR_FAILURE}});
            m_sink.onEvent = [&](int type, int) {
                if (type == kro::SHARE_CAPTURE_EVENT_CAPTURE_FAILED) CallBack();
            };
            break;
        case Callback::Error:
            m_capturer.OnCapture(
                [](ScriptedCapturer& capturer) { capturer.ReportError(kro::SHARE_ERROR_DISPLAY_LOST); });
            m_sink.onError = [&](int) { CallBack(); };
            break;
        case Callback::Status:
            m_sink.onStatus = [&](int status) {
                // The Resume within CallBack reports running again, so without the check of
                // m_bCalled the hook would wait and sleep a second time.
                if (status != kRunning || m_bCalled) return;
                // The tick now waits for this very callback to end before it can deliver its frame.
                m_capturer.WaitForCaptures(1);
                // Gives the tick time to get from its capture to the delivery, where it has to
                // wait for this callback.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                CallBack();
            };
            break;
    }
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] { return m_bDone.load(); }));
    // A separate wait, because the stopped status may reach the sink only after the callback that
    // called Stop has returned.
    ASSERT_TRUE(WaitFor([&] { return EndsWith(m_sink.Statuses(), kStopped); }));
    EXPECT_EQ(m_nStop, kro::SHARE_OK);
    EXPECT_EQ(m_nPause, kro::SHARE_OK);
    EXPECT_EQ(m_nResume, kro::SHARE_OK);
    EXPECT_EQ(m_nQuery, 0);
    // On the capture thread the work runs at once and answers the capturer's refusal (it has no
    // context); from the assist thread it is posted and answers 0.
    EXPECT_EQ(m_nSelect, GetParam() == Callback::Data ? kro::SHARE_ERROR_NO_OBJECT : kro::SHARE_OK);
    EXPECT_EQ(m_nDestroy, kro::SHARE_ERROR_FAILURE);
    if (GetParam() == Callback::Data) {
        EXPECT_EQ(m_nStart, kro::SHARE_ERROR_FAILURE) << "no Start on the capture thread";
    }
    EXPECT_EQ(m_engine->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED);

    // The engine starts again from a client thread after a Stop made in a callback. A Stop on this
    // thread first lets the reports still queued run out, so no callback runs while the hooks change.
    ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
    m_sink.onData = nullptr;
    m_sink.onEvent = nullptr;
    m_sink.onError = nullptr;
    m_sink.onStatus = nullptr;
    m_capturer.OnCapture(nullptr);
    // Replaces the script of the event case, which had a failing step, with plain successful
    // captures.
    m_capturer.Always({});
    const size_t seen = m_sink.FrameCount();
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    EXPECT_TRUE(WaitFor([&] { return m_sink.FrameCount() > seen; }));
}

// Gives each case a readable name. The enum value is the index, so kNames has to keep the order of
// Callback: Error is 2 and gives OnShareError. GoogleTest needs the names to be unique and free of
// spaces.
std::string CallbackName(const ::testing::TestParamInfo<Callback>& info) {
    static const char* const kNames[] = {"OnShareData", "OnShareEvent", "OnShareError",
                                         "OnShareStatusChanged"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopFromCallback,
                         ::testing::Values(Callback::Data, Callback::Event, Callback::Error,
                                           Callback::Status),
                         CallbackName);

TEST_F(EngineLifeCycle, StartFromTheStoppedStatusCallbackRestartsTheSharing) {
    std::atomic<bool> restarted{false};
    m_sink.onStatus = [&](int status) {
        // The exchange limits this to one restart; without it every later Stop would start the
        // engine again.
        if (status == kStopped && !restarted.exchange(true)) m_engine->Start();
    };
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() >= 1; }));
    ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
    const size_t seen = m_sink.FrameCount();
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() > seen; }));
    // Read while the second sharing still runs, so the list ends with running.
    EXPECT_EQ(m_sink.Statuses(), (std::vector<int>{kRunning, kStopped, kRunning}));
}

TEST_F(EngineTest, TwoEnginesRunSideBySide) {
    ScriptedCapturer first;
    ScriptedCapturer second;
    RecordingSink firstSink;
    RecordingSink secondSink;
    // The last value fills the picture. Each capturer has its own, so a frame that reached the
    // wrong sink is recognised by its first pixel below.
    first.Always({0, 32, 32, 0x11});
    second.Always({0, 48, 16, 0x22});
    kro::IShareCaptureEngine* a = MakeUserEngine(first, firstSink);
    kro::IShareCaptureEngine* b = MakeUserEngine(second, secondSink);
    ASSERT_EQ(a->Start(), kro::SHARE_OK);
    ASSERT_EQ(b->Start(), kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] { return firstSink.FrameCount() >= 3 && secondSink.FrameCount() >= 3; }));
    ASSERT_EQ(a->Stop(), kro::SHARE_OK);
    // Counted after the first engine has stopped. The wait asks for three frames more, so one that
    // was already on its way is not enough.
    const size_t seen = secondSink.FrameCount();
    EXPECT_TRUE(WaitFor([&] { return secondSink.FrameCount() > seen + 2; }))
        << "stopping one leaves the other running";
    EXPECT_EQ(DestroyShareCaptureEngine(a), kro::SHARE_OK);
    EXPECT_EQ(DestroyShareCaptureEngine(b), kro::SHARE_OK);
    for (const RecordingSink::Frame& frame : firstSink.Frames()) EXPECT_EQ(frame.pixels.front(), 0x11);
    for (const RecordingSink::Frame& frame : secondSink.Frames()) EXPECT_EQ(frame.pixels.front(), 0x22);
    EXPECT_EQ(firstSink.Statuses(), (std::vector<int>{kRunning, kStopped}));
    EXPECT_EQ(secondSink.Statuses(), (std::vector<int>{kRunning, kStopped}));
}

// The desktop engine with the test capturer: a display selection posts a context event that reaches
// the engine on the context's thread, and the engine is destroyed while it is still queued.
class DesktopEngine : public EngineTest {
  protected:
    // Sets a dummy picture of 64 by 64 before the test body creates its engine. ShareConfig takes
    // a pointer and the size in bytes, 1 for the bool and 4 for an int; the const_cast only fits
    // the parameter type.
    DesktopEngine() {
        const bool on = true;
        const int side = 64;
        ShareConfig(kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_ENABLED, const_cast<bool*>(&on), 1);
        ShareConfig(kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_WIDTH, const_cast<int*>(&side), 4);
        ShareConfig(kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_HEIGHT, const_cast<int*>(&side), 4);
    }
};

TEST_F(DesktopEngine, DestroyingRightAfterASelectionTouchesNothingThatIsGone) {
    // Even rounds destroy an engine that was never started, odd ones a running engine with a
    // second selection just made. Round 1 selects display 2, starts, then selects 3. Repeating
    // this varies how far the queued event has got when the engine goes.
    for (int round = 0; round < 40; ++round) {
        RecordingSink sink;
        kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeDesktop);
        ASSERT_NE(engine, nullptr);
        engine->SetSink(&sink);
        engine->SelectSharedDisplay(static_cast<uint32_t>(round + 1));
        if (round % 2 == 1) {
            ASSERT_EQ(engine->SetShareableContentFilterSeq(7), kro::SHARE_OK);
            ASSERT_EQ(engine->Start(), kro::SHARE_OK);
            engine->SelectSharedDisplay(static_cast<uint32_t>(round + 2));
        }
        ASSERT_EQ(DestroyShareCaptureEngine(engine), kro::SHARE_OK);
    }
}

TEST_F(DesktopEngine, StartNeedsSomethingToShare) {
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeDesktop);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Start(), kro::SHARE_ERROR_NO_SCREEN_SOURCE);
    // The filter number alone is enough to share: the same engine, with no display selected, now
    // starts.
    EXPECT_EQ(engine->SetShareableContentFilterSeq(9), kro::SHARE_OK);
    EXPECT_EQ(engine->Start(), kro::SHARE_OK);
    EXPECT_EQ(DestroyShareCaptureEngine(engine), kro::SHARE_OK);
}

TEST_F(DesktopEngine, QueriesAreSafeWhileAFailingCapturerIsRecreated) {
    // A picture the test capturer cannot hold makes every capture fail; in capture mode 9 each failure
    // re-creates the capturer, three times in the engine's life.
    const int huge = 1 << 20;
    // Replaces the side of 64 set by the fixture with 1048576, before the engine is created.
    ShareConfig(kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_WIDTH, const_cast<int*>(&huge), 4);
    ShareConfig(kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_HEIGHT, const_cast<int*>(&huge), 4);
    const uint32_t sck = kro::KRO_SCREEN_CAPTURE_MODE_SCK;
    ShareConfig(kro::SHARE_CONFIG_SET_CAPTURER_TYPE, const_cast<uint32_t*>(&sck), 4);
    TraceRecorder traces;
    RecordingSink sink;
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeDesktop);
    ASSERT_NE(engine, nullptr);
    engine->SetSink(&sink);
    ASSERT_EQ(engine->SetShareableContentFilterSeq(3), kro::SHARE_OK);
    std::atomic<bool> quit{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        // The index is copied because the loop variable changes while the threads run. Answers are
        // ignored: the calls only have to overlap with the capturer being replaced. The limit of
        // 2000 turns ends a thread even if quit is never set.
        clients.emplace_back([&, i] {
            for (int n = 0; n < 2000 && !quit; ++n) {
                engine->GetCaptureShareSourceCount();
                engine->GetCaptureShareSource(0);
                engine->SelectSharedDisplay(static_cast<uint32_t>(i + 1));
                engine->IsDisplayShared(static_cast<uint32_t>(i + 1));
                QELSize size;
                engine->GetCaptureSize(size);
            }
        });
    }
    ASSERT_EQ(engine->Start(), kro::SHARE_OK);
    EXPECT_TRUE(WaitFor([&] { return traces.Count("retry capture type 9 for 3times") == 1; }));
    // The threads use the engine, so they are ended and joined before it is destroyed.
    quit = true;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(DestroyShareCaptureEngine(engine), kro::SHARE_OK);
    // Checked after the destruction, when no further attempt can add a trace.
    EXPECT_EQ(traces.Count("retry capture type 9 for 4times"), 0u);
}

}  // namespace
