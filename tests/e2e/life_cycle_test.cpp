/*
 * Checks the capture engine's life cycle as a client sees it: starting, pausing, stopping and
 * destroying it from the client's thread, from callbacks and from a capturer's worker thread. A
 * ScriptedCapturer supplies pictures and counts what the engine asks of it, and a RecordingSink
 * keeps the frames, statuses and errors that come out; hooks on both let a test call back into the
 * engine. Since the calls come on several threads, the tests wait for an effect before judging it,
 * and close the sink to count calls that come too late. Capturer and sink must outlive the engine,
 * which fixes the order of declarations.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// Plain int copies of the status values, so that they can be put in vectors and compared with what
// the sink recorded.
constexpr int kRunning = kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING;
constexpr int kStopped = kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED;
constexpr int kPaused = kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED;

TEST(ClientLifeCycle, EverySharingReportsRunningThenStoppedInOrderBeforeStopReturns) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    ASSERT_NE(engine.get(), nullptr);
    // An engine that was not started yet already counts as stopped: Pause and Resume are refused
    // with a code of their own, while Stop succeeds and, as the status list below shows, reports
    // nothing.
    EXPECT_EQ(engine->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED);
    EXPECT_EQ(engine->Pause(), kro::SHARE_RESULT_ENGINE_STOPPED);
    EXPECT_EQ(engine->Resume(), kro::SHARE_RESULT_ENGINE_STOPPED);
    EXPECT_EQ(engine->Stop(), 0);

    std::vector<int> expected;
    for (int sharing = 0; sharing < 3; ++sharing) {
        SCOPED_TRACE(sharing);
        const size_t framesBefore = sink.FrameCount();
        // Tags what follows with a new sharing number. A thread id can be used again once its
        // thread has ended, so the thread check at the end compares pairs of sharing and thread,
        // not bare ids.
        sink.NextSharing();
        ASSERT_EQ(engine->Start(), 0);
        EXPECT_EQ(engine->Start(), 0) << "a running engine is left as it is";
        ASSERT_TRUE(sink.WaitFrames(framesBefore + 1));
        EXPECT_EQ(engine->Pause(), 0);
        EXPECT_EQ(engine->Pause(), 0);
        EXPECT_EQ(engine->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED);
        EXPECT_EQ(engine->Resume(), 0);
        EXPECT_EQ(engine->Resume(), 0);
        ASSERT_EQ(engine->Stop(), 0);
        // Four statuses for each sharing, although Start, Pause and Resume were each called twice:
        // a repeated call succeeds without a report. The list grows over the rounds, to 4, 8 and
        // 12 entries, so a late or extra status from an earlier sharing shows up too.
        expected.insert(expected.end(), {kRunning, kPaused, kRunning, kStopped});
        EXPECT_EQ(sink.Statuses(), expected) << "the stopped status is in when Stop returns";
    }
    EXPECT_EQ(capturer.SinksAdded(), 3);
    EXPECT_EQ(capturer.SinksRemoved(), 3);

    // Closed before the destroy, so that a call made by Destroy itself would also count as late.
    sink.Close();
    EXPECT_EQ(engine.Destroy(), 0);
    EXPECT_EQ(sink.LateCalls(), 0) << "no sink call follows Stop";
    for (const FrameSeen& frame : sink.Frames()) {
        EXPECT_EQ(sink.NonDataThreads().count({frame.sharing, frame.thread}), 0u)
            << "frames come on the capture thread, every other call on another thread";
    }
}

TEST(ClientLifeCycle, StartAfterPauseAndStopCapturesAgain) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitFrames(1));
    ASSERT_EQ(engine->Pause(), 0);
    // Pause can return before the capturer has been told. Waiting here makes sure that Stop meets
    // a capturer that really is paused, which is the state the next Start has to get out of.
    ASSERT_TRUE(WaitFor([&] { return capturer.Pauses() == 1; }));
    ASSERT_EQ(engine->Stop(), 0);

    // Changed between the two sharings, so that a frame starting with 0x22 proves a new capture;
    // the sink still holds the frames of the first sharing, and a mere frame count would not tell
    // them apart.
    capturer.SetFill(0x22);
    ASSERT_EQ(engine->Start(), 0);
    EXPECT_EQ(engine->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING);
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<FrameSeen> frames = sink.Frames();
        return std::any_of(frames.begin(), frames.end(), [](const FrameSeen& f) { return f.first == 0x22; });
    })) << "a started engine delivers new pictures";
}

/// Where a sink callback calls back into its engine.
enum class Callback { Data, Status, Error };

struct CallbackCase {
    const char* name;
    Callback callback;
};

class ClientStopFromCallback : public testing::TestWithParam<CallbackCase> {};

TEST_P(ClientStopFromCallback, StopsWithoutDeadlockAndTheEngineStartsAgain) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    std::atomic<int> stops{0};
    // Starts at -1 so that a Stop that was not called, or did not return, cannot pass for the
    // expected 0.
    std::atomic<int32_t> answer{-1};
    // Lets the first callback alone call Stop. In the second sharing the counter is already past
    // 0, so the same hook does nothing and the engine runs until the test stops it.
    auto stop = [&] {
        if (stops++ == 0) answer = engine->Stop();
    };
    constexpr int kCapturerError = 0x4600AAAA;
    switch (GetParam().callback) {
        case Callback::Data:
            sink.onData = [&](int) { stop(); };
            break;
        case Callback::Status:
            sink.onStatus = [&](int status) {
                if (status == kRunning) stop();
            };
            break;
        case Callback::Error:
            sink.onError = [&](int) { stop(); };
            capturer.ReportErrorOnNextCapture(kCapturerError);
            break;
    }
    ASSERT_EQ(engine->Start(), 0);
    // Two waits, because the engine's own state and the sink's list are separate: the state may
    // read stopped before the stopped status has reached the client.
    ASSERT_TRUE(
        WaitFor([&] { return engine->GetCaptureStatus() == kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED; }));
    ASSERT_TRUE(sink.WaitStatuses(2));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(sink.Statuses(), (std::vector<int>{kRunning, kStopped}));
    if (GetParam().callback == Callback::Error) {
        EXPECT_EQ(sink.Errors(), std::vector<int>{kCapturerError});
    }

    // The hooks stay set: each acts once, and a callback may still be returning from it.
    const size_t framesBefore = sink.FrameCount();
    ASSERT_EQ(engine->Start(), 0);
    EXPECT_TRUE(sink.WaitFrames(framesBefore + 1));
    EXPECT_EQ(engine->Stop(), 0);
    // The second sharing adds its own pair and nothing else, so the Stop from the callback left no
    // status behind to be delivered later.
    EXPECT_EQ(sink.Statuses(), (std::vector<int>{kRunning, kStopped, kRunning, kStopped}));
}

// The names become part of the test names, where the framework wants them unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Callbacks, ClientStopFromCallback,
                         testing::Values(CallbackCase{"OnShareData", Callback::Data},
                                         CallbackCase{"OnShareStatusChanged", Callback::Status},
                                         CallbackCase{"OnShareError", Callback::Error}),
                         [](const testing::TestParamInfo<CallbackCase>& info) { return info.param.name; });

// Stresses the hand-over between two sharings. If a Start could slip into a half finished Stop,
// the status list would show two runnings or two stoppeds in a row, or a capture thread would be
// left over.
TEST(ClientLifeCycle, AStartRacingAStopFromACallbackKeepsEverySharingWhole) {
    // A status callback stops each sharing as it begins, while a client thread starts the engine over
    // and over: a Start may meet the Stop half way through the end of a sharing. The Stop comes first
    // as a whole: its sharing's thread ends and reports before the next sharing begins.
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    kro::IShareCaptureEngine* e = engine.get();
    // One sharing first, so that what the process keeps once exists before the threads are counted.
    ASSERT_EQ(e->Start(), 0);
    ASSERT_TRUE(sink.WaitFrames(1));
    ASSERT_EQ(e->Stop(), 0);
    const int threadsBefore = ThreadCount();
    sink.onStatus = [e](int status) {
        if (status == kRunning) e->Stop();
    };
    std::atomic<bool> quit{false};
    std::thread starter([&] {
        while (!quit) e->Start();
    });
    // 402 statuses are 201 sharings, each a running and a stopped. The result is kept and asserted
    // after the join, because leaving the test while the thread is still joinable would end the
    // whole program.
    const bool enough = sink.WaitStatuses(402);
    quit = true;
    starter.join();
    ASSERT_TRUE(enough);
    // Closes a sharing that the starter thread may have begun last, so that the list ends with a
    // stopped status and its length is even.
    ASSERT_EQ(e->Stop(), 0);
    const std::vector<int> statuses = sink.Statuses();
    ASSERT_EQ(statuses.size() % 2, 0u) << statuses.size() << " statuses";
    for (size_t i = 0; i < statuses.size(); ++i) {
        ASSERT_EQ(statuses[i], i % 2 == 0 ? kRunning : kStopped)
            << "status " << i << " of " << statuses.size();
    }
    EXPECT_EQ(capturer.SinkCount(), 0u) << "the engine left the capturer";
    // Polled, since a thread that has just ended may still be counted for a moment.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }))
        << "a capture thread outlived its sharing: " << ThreadCount() << " threads, " << threadsBefore
        << " before";
    sink.Close();
    EXPECT_EQ(engine.Destroy(), 0);
}

TEST(ClientLifeCycle, CallbacksMayPauseResumeQueryAndChangeWhatIsShared) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    // The two callers share different windows, this one and the next, so that the checks at the
    // end tell which of them got through.
    constexpr uint64_t kWindow = 0x400001;
    // Run the same calls once from the capture thread (OnShareData) and once from the assist thread.
    auto exercise = [&](uint64_t window) {
        std::vector<int32_t> answers;
        answers.push_back(engine->Pause());
        // Turned into 0 or -1 so that this answer fits the comparison with a list of zeros, like
        // the return codes around it.
        answers.push_back(engine->GetCaptureStatus() == kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED ? 0 : -1);
        answers.push_back(engine->Resume());
        answers.push_back(engine->AddSharedWindow(window));
        answers.push_back(engine->AddTransparentWindow(window));
        answers.push_back(engine->SetCaptureMaxFrameSize(640, 480));
        QELSize size;
        answers.push_back(engine->GetCaptureSize(size));
        kro::_tagScreenShareCaptureStatistics statistics{};
        answers.push_back(engine->GetShareCaptureStatistic(statistics));
        uint32_t apps = 0;
        answers.push_back(engine->GetSharedAppCount(apps));
        return answers;
    };
    // Plain vectors, written on the engine's threads. Each is filled before its atomic flag is set
    // and read after the flag was seen, which makes the unlocked reads valid; setting a flag first
    // would be a data race.
    std::vector<int32_t> fromData, fromStatus;
    std::atomic<bool> dataDone{false}, statusDone{false};
    sink.onData = [&](int count) {
        if (count == 2) {
            fromData = exercise(kWindow);
            dataDone = true;
        }
    };
    sink.onStatus = [&](int status) {
        // The flag is needed because the Resume inside the calls brings another running status.
        // Without it each of those would pause and resume again, without end.
        if (status == kRunning && !statusDone) {
            fromStatus = exercise(kWindow + 1);
            statusDone = true;
        }
    };
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return dataDone && statusDone; }));
    const size_t framesNow = sink.FrameCount();
    EXPECT_TRUE(sink.WaitFrames(framesNow + 3)) << "capture goes on after the calls";
    ASSERT_EQ(engine->Stop(), 0);

    // Sized from fromData, so fromStatus must also have the same number of answers to be equal.
    const std::vector<int32_t> allZero(fromData.size(), 0);
    EXPECT_EQ(fromData, allZero);
    EXPECT_EQ(fromStatus, allZero);
    EXPECT_TRUE(engine->IsWindowShared(kWindow));
    EXPECT_TRUE(engine->IsWindowShared(kWindow + 1));
    // At least one pause and one resume from each of the two callbacks has to reach the capturer
    // itself, not just change the engine's state.
    EXPECT_GE(capturer.Pauses(), 2);
    EXPECT_GE(capturer.Resumes(), 2);
}

TEST(ClientLifeCycle, DestroyFromInsideItsOwnCallbacksIsRefusedAndTheEngineLivesOn) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    // -1 stands for "not called yet", so the wait below works as long as the refusal code is
    // another value.
    std::atomic<int32_t> fromData{-1}, fromStatus{-1}, fromCapture{-1};
    sink.onData = [&](int count) {
        if (count == 1) fromData = DestroyShareCaptureEngine(engine.get());
    };
    sink.onStatus = [&](int status) {
        if (status == kRunning) fromStatus = DestroyShareCaptureEngine(engine.get());
    };
    capturer.onCapture = [&](ScriptedCapturer& self) {
        // Covers a third place, the inside of a capture: the capturer is the client's code too and
        // runs on the engine's thread. The count is still 0 during the first capture, which limits
        // this to one attempt.
        if (self.Captures() == 0) fromCapture = DestroyShareCaptureEngine(engine.get());
    };
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return fromData != -1 && fromStatus != -1 && fromCapture != -1; }));
    EXPECT_EQ(fromData, kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(fromStatus, kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(fromCapture, kro::SHARE_ERROR_FAILURE);

    // A refusal must leave the engine whole, so it has to go on delivering frames, and the same
    // destroy has to succeed from the test's thread.
    const size_t framesNow = sink.FrameCount();
    EXPECT_TRUE(sink.WaitFrames(framesNow + 3));
    EXPECT_EQ(engine->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING);
    EXPECT_EQ(engine.Destroy(), 0);
}

TEST(ClientLifeCycle, DestroyingARunningEngineEndsEveryCallBeforeItReturns) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    std::atomic<bool> destroyed{false};
    std::atomic<int> lateCaptures{0};
    // Counts captures that begin after Destroy has returned; the flag is set just after the call,
    // so those that ran during it are not held against the engine.
    capturer.onCapture = [&](ScriptedCapturer&) {
        if (destroyed) ++lateCaptures;
    };
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitFrames(2));

    ASSERT_EQ(engine.Destroy(), 0);
    destroyed = true;
    sink.Close();
    EXPECT_EQ(capturer.SinkCount(), 0u) << "the engine is no sink of the client's capturer any more";
    // The client did not call Stop, so the stopped status must come from Destroy, and before it
    // returns.
    EXPECT_EQ(sink.Statuses(), (std::vector<int>{kRunning, kStopped}));
    // Ticks came every few milliseconds; a tick that survived the engine would show within this time.
    EXPECT_FALSE(WaitFor([&] { return lateCaptures > 0 || sink.LateCalls() > 0; }, 200ms));
}

TEST(ClientLifeCycle, DestroyRightAfterAChangeLeavesNoReportBehind) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ScriptedCapturer capturer;
        RecordingSink sink;
        std::atomic<bool> sourceAlive{false};
        auto* source = new CountedSource(48, sourceAlive);
        ClientEngine engine(capturer, sink);
        // Sharing a display makes the capture context report it on a thread of its own.
        EXPECT_EQ(engine->AddCaptureShareSource(source), 0);
        // Gives up the test's own reference, so that from here on the engine's references are what
        // keeps the source alive and the last check can notice one that was not given back.
        source->Release();
        ASSERT_EQ(engine.Destroy(), 0);

        // Taken after the destroy, so that queries made on the engine's way down are allowed and a
        // single later one is enough to fail.
        const int queries = capturer.Queries();
        sink.Close();
        EXPECT_FALSE(WaitFor([&] { return capturer.Queries() > queries || sink.LateCalls() > 0; }, 100ms))
            << "a report queued before the destroy reached the engine's capturer or sink";
        EXPECT_FALSE(sourceAlive) << "the engine gave back every reference it took";
    }
}

/// A client whose parts live on the heap. A test that finds its engine hung abandons the whole client:
/// a hung engine can be neither stopped nor destroyed, so nothing it uses may go.
struct HeapClient {
    HeapClient()
        : capturer(std::make_unique<ScriptedCapturer>()),
          sink(std::make_unique<RecordingSink>()),
          engine(std::make_unique<ClientEngine>(*capturer, *sink)) {}

    /// Stops the engine on a thread of its own; false (and the client abandoned) when it hung.
    bool StopReturns() {
        // The lambda copies the raw engine pointer instead of using this, because the thread may
        // go on using it after the HeapClient is gone.
        if (ReturnsWithin([e = engine->get()] { e->Stop(); }, kStopDeadline)) return true;
        Abandon();
        return false;
    }
    // Releases without deleting, so the objects live until the process ends. References taken from
    // them earlier stay valid, while the members are null and the destructor has nothing left to
    // do.
    void Abandon() {
        (void)engine.release();
        (void)sink.release();
        (void)capturer.release();
    }

    // The engine is declared last and therefore destroyed first, while the capturer and the sink
    // it uses still exist.
    std::unique_ptr<ScriptedCapturer> capturer;
    std::unique_ptr<RecordingSink> sink;
    std::unique_ptr<ClientEngine> engine;
};

/// A client capturer whose worker thread reports, or calls its engine, while it holds its own lock, the
/// lock its AddSink, RemoveSink, Pause and Resume take too.
struct WorkerCase {
    const char* name;
    WorkerReport report;
    bool pausedAtStop;  // the end of the sharing resumes the capturer
};

class ClientCapturerReportingFromItsOwnThread : public testing::TestWithParam<WorkerCase> {};

// Looks for a deadlock between two locks: Stop makes the engine call RemoveSink, which takes the
// capturer's lock, while the worker holds that lock and calls the engine. If the engine held a
// lock that the worker's call needs, both would wait forever. Thirty rounds give the two many
// chances to meet.
TEST_P(ClientCapturerReportingFromItsOwnThread, EveryStopReturnsAndEverySharingEndsWhole) {
    constexpr int kRounds = 30;
    HeapClient client;
    ScriptedCapturer& capturer = *client.capturer;
    RecordingSink& sink = *client.sink;
    kro::IShareCaptureEngine* engine = client.engine->get();
    capturer.ReportFromOwnThread(GetParam().report, engine);
    std::vector<int> expected;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const size_t frames = sink.FrameCount();
        const int workerRounds = capturer.WorkerRounds();
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(sink.WaitFrames(frames + 1));
        // Asks for at least three more rounds of the worker, so that it is known to be reporting
        // during this sharing when Stop comes.
        ASSERT_TRUE(WaitFor([&] { return capturer.WorkerRounds() > workerRounds + 2; }));
        expected.push_back(kRunning);
        if (GetParam().pausedAtStop) {
            ASSERT_EQ(engine->Pause(), 0);
            // One pause for each round so far. The wait makes sure that the capturer itself is
            // paused, so that the end of the sharing has something to resume.
            ASSERT_TRUE(WaitFor([&] { return capturer.Pauses() == round + 1; }));
            expected.push_back(kPaused);
        }
        // By now the client was abandoned and the engine may be stuck, so the test has to leave
        // without another call to either.
        if (!client.StopReturns()) {
            ADD_FAILURE() << "Stop hung";
            return;
        }
        expected.push_back(kStopped);
        ASSERT_EQ(sink.Statuses(), expected);
        ASSERT_EQ(capturer.SinkCount(), 0u) << "the engine left the capturer";
    }
    // The worker calls the engine through a raw pointer, so it has to end before the engine is
    // destroyed.
    capturer.StopReporting();
    EXPECT_EQ(capturer.SinksAdded(), kRounds);
    EXPECT_EQ(capturer.SinksRemoved(), kRounds);
    if (GetParam().pausedAtStop) {
        EXPECT_EQ(capturer.Resumes(), kRounds) << "no sharing leaves the capturer paused";
    }
    sink.Close();
    EXPECT_EQ(client.engine->Destroy(), 0);
    EXPECT_EQ(sink.LateCalls(), 0);
}

// DisplaySize comes twice, with the capturer running and with it paused at the stop; the second
// needs a name of its own, as test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Reports, ClientCapturerReportingFromItsOwnThread,
    testing::Values(WorkerCase{"DisplaySize", WorkerReport::DisplaySize, false},
                    WorkerCase{"AppDisplay", WorkerReport::AppDisplay, false},
                    WorkerCase{"DisplaySizeWhilePaused", WorkerReport::DisplaySize, true},
                    WorkerCase{"AddSharedWindow", WorkerReport::AddSharedWindow, false},
                    WorkerCase{"SetCaptureThreadCount", WorkerReport::SetCaptureThreadCount, false}),
    [](const testing::TestParamInfo<WorkerCase>& info) { return info.param.name; });

/// A sink whose size reports keep its engine's assist thread busy: each one swaps the engine's capturer
/// for the other one, of another size, which makes the next report, and takes a moment.
class SwappingSink : public RecordingSink {
  public:
    SwappingSink(ScriptedCapturer& first, ScriptedCapturer& second) : m_first(first), m_second(second) {}

    // Must be called before the first size report, which uses the pointer without a check for
    // null.
    void Drive(kro::IShareCaptureEngine* engine) { m_pEngine = engine; }
    int InCall() const { return m_nInCall; }
    int SizeReports() const { return m_nSizeReports; }
    /// The width of the last size reported; 0 before the first.
    int LastWidth() const { return m_nLastWidth; }

    // The call counter goes up first and down last, so InCall is above 0 for as long as the body
    // runs, including the sleep that makes it likely for a Stop to meet a call in progress.
    int32_t OnShareDisplaySizeChanged(QELSize& size) override {
        ++m_nInCall;
        ++m_nSizeReports;
        m_nLastWidth = size.width;
        // The width tells which capturer is in use, so the two must differ in it. With the second
        // at 80, a report of 80 brings the first back, and its report brings the second.
        const bool fromSecond = size.width == m_second.Width();
        m_pEngine.load()->SetExternalIShareCapturer(fromSecond ? &m_first : &m_second);
        std::this_thread::sleep_for(1ms);
        RecordingSink::OnShareDisplaySizeChanged(size);
        --m_nInCall;
        return 0;
    }

  private:
    ScriptedCapturer& m_first;
    ScriptedCapturer& m_second;
    // Atomic, like the counters below, because the test's thread and the engine's threads both use
    // them without a lock.
    std::atomic<kro::IShareCaptureEngine*> m_pEngine{nullptr};
    std::atomic<int> m_nInCall{0};
    std::atomic<int> m_nSizeReports{0};
    std::atomic<int> m_nLastWidth{0};
};

class ClientIdleStop : public testing::TestWithParam<bool> {};

// Stops an engine that has no sharing while its size reports keep coming, so there is no capture
// thread to wait for. Stop must still wait for a running sink call and hold back those queued
// behind it.
TEST_P(ClientIdleStop, NoSinkCallRunsOrFollowsOnceStopReturns) {
    constexpr int kRounds = 30;
    const bool sharedBefore = GetParam();
    auto first = std::make_unique<ScriptedCapturer>();
    auto second = std::make_unique<ScriptedCapturer>();
    second->SetSize(80, 60);
    auto sink = std::make_unique<SwappingSink>(*first, *second);
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeUserCustomization);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->SetExternalIShareCapturer(first.get()), 0);
    sink->Drive(engine);
    // For a hung engine: its capturers and its sink must stay, since its threads may still use
    // them. The engine is a raw pointer and simply is not destroyed.
    auto abandon = [&] {
        (void)first.release();
        (void)second.release();
        (void)sink.release();
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (sharedBefore) {
            // The engine was started and stopped; a new SetSink lets reports through again.
            ASSERT_EQ(engine->SetSink(sink.get()), 0);
            const size_t frames = sink->FrameCount();
            ASSERT_EQ(engine->Start(), 0);
            ASSERT_TRUE(sink->WaitFrames(frames + 1));
            ASSERT_EQ(engine->Stop(), 0);
        }
        ASSERT_EQ(engine->SetSink(sink.get()), 0);
        // The swap to the size the client did not hear last makes the first size report; each report
        // makes the next.
        const int reports = sink->SizeReports();
        // In the first round without a sharing LastWidth is 0, which is not 80, so the second
        // capturer is chosen. Choosing the one heard last would bring no report, and the chain
        // would not start.
        ASSERT_EQ(engine->SetExternalIShareCapturer(sink->LastWidth() == second->Width() ? first.get()
                                                                                         : second.get()),
                  0);
        // Three reports show that the chain keeps itself going, so the Stop that follows meets a
        // busy assist thread.
        ASSERT_TRUE(WaitFor([&] { return sink->SizeReports() >= reports + 3; }));
        if (!ReturnsWithin([engine] { engine->Stop(); }, kStopDeadline)) {
            abandon();
            FAIL() << "Stop hung";
        }
        EXPECT_EQ(sink->InCall(), 0) << "a sink call still ran when Stop returned";
        // Read after Stop. Within the next 50 ms the number must not move, although the last
        // report had already set up the next one.
        const int after = sink->SizeReports();
        EXPECT_FALSE(WaitFor([&] { return sink->SizeReports() != after; }, 50ms))
            << "a sink call followed Stop";
        // A failed expectation does not end a test by itself; leaving the loop avoids repeating
        // the same failure in the remaining rounds.
        if (HasFailure()) break;
    }
    sink->Close();
    EXPECT_EQ(DestroyShareCaptureEngine(engine), 0);
    EXPECT_EQ(sink->LateCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, ClientIdleStop, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Stopped" : "NeverStarted";
                         });

/// Where the Stop of a sharing is called from.
enum class StopFrom { ClientThread, ErrorCallback };

class ClientStoppedStatus : public testing::TestWithParam<StopFrom> {};

TEST_P(ClientStoppedStatus, ArrivesAfterTheLastCaptureAndAfterTheEngineLeftTheCapturer) {
    constexpr int kRounds = 20;
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    // A capture takes a moment, so that a Stop usually meets one in progress.
    capturer.onCapture = [](ScriptedCapturer&) { std::this_thread::sleep_for(2ms); };
    struct AtStopped {
        bool capturing = false;
        int captures = 0;
        int sinksRemoved = 0;
    };
    std::mutex mutex;
    std::vector<AtStopped> seen;
    // Takes its values inside the callback, since they count at the moment the status arrives.
    // Read after Stop, they would be right even if the status had come too early.
    sink.onStatus = [&](int status) {
        if (status != kStopped) return;
        std::lock_guard lock(mutex);
        seen.push_back({capturer.Capturing(), capturer.Captures(), capturer.SinksRemoved()});
    };
    // Set for both cases, but it acts in the ErrorCallback case, where the test makes the capturer
    // report an error.
    sink.onError = [&](int) { engine->Stop(); };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const size_t frames = sink.FrameCount();
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(sink.WaitFrames(frames + 1));
        if (GetParam() == StopFrom::ErrorCallback) {
            capturer.ReportErrorOnNextCapture(kro::SHARE_ERROR_DISPLAY_LOST);
            // A running and a stopped status for each sharing: 2 after round 0 and 40 after round
            // 19. Without the wait, the Stop below could be the one that ends the sharing, and the
            // callback's Stop would not be tested.
            ASSERT_TRUE(
                WaitFor([&] { return sink.Statuses().size() == static_cast<size_t>(2 * round + 2); }));
        }
        ASSERT_EQ(engine->Stop(), 0);
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), static_cast<size_t>(round + 1));
        EXPECT_FALSE(seen.back().capturing) << "the stopped status came during a capture";
        // The count is read again after Stop has returned; if it is still the one seen in the
        // callback, no capture came after the stopped status.
        EXPECT_EQ(seen.back().captures, capturer.Captures()) << "a capture followed the stopped status";
        EXPECT_EQ(seen.back().sinksRemoved, round + 1) << "the stopped status came before RemoveSink";
    }
}

INSTANTIATE_TEST_SUITE_P(Callers, ClientStoppedStatus,
                         testing::Values(StopFrom::ClientThread, StopFrom::ErrorCallback),
                         [](const testing::TestParamInfo<StopFrom>& info) {
                             return info.param == StopFrom::ClientThread ? "ClientThread" : "ErrorCallback";
                         });

/// How a client sets its engine up before the first Start.
enum class SetUpOrder { SinkThenCapturer, SinkStopThenCapturer, CapturerThenSink };

class ClientDisplaySize : public testing::TestWithParam<SetUpOrder> {};

TEST_P(ClientDisplaySize, IsHeardOnceWhateverTheOrderOfTheSetUp) {
    ScriptedCapturer capturer;
    capturer.SetSize(800, 600);
    RecordingSink sink;
    // Calls DestroyShareCaptureEngine when the test ends, also after a failed assertion. Declared
    // after the capturer and the sink, so it goes before them.
    std::unique_ptr<kro::IShareCaptureEngine, int32_t (*)(kro::IShareCaptureEngine*)> engine(
        CreateShareCaptureEngine(kro::KroShareTypeUserCustomization), &DestroyShareCaptureEngine);
    ASSERT_NE(engine, nullptr);
    engine->SetCaptureFps(60);
    switch (GetParam()) {
        case SetUpOrder::SinkThenCapturer:
            engine->SetSink(&sink);
            engine->SetExternalIShareCapturer(&capturer);
            break;
        case SetUpOrder::SinkStopThenCapturer:
            engine->SetSink(&sink);
            engine->Stop();  // an engine never started: reports are shut off until Start
            engine->SetExternalIShareCapturer(&capturer);
            break;
        case SetUpOrder::CapturerThenSink:
            engine->SetExternalIShareCapturer(&capturer);
            engine->SetSink(&sink);
            break;
    }
    for (int sharing = 0; sharing < 2; ++sharing) {
        SCOPED_TRACE(sharing);
        const size_t frames = sink.FrameCount();
        ASSERT_EQ(engine->Start(), 0);
        // Twelve frames give the engine time to report the size again if it wrongly did so with
        // later frames.
        ASSERT_TRUE(sink.WaitFrames(frames + 12));
        ASSERT_EQ(engine->Stop(), 0);
        // The list is not cleared between the sharings, so the second round also proves that a new
        // Start does not repeat an unchanged size.
        EXPECT_EQ(sink.DisplaySizes(), (std::vector<std::pair<int, int>>{{800, 600}}))
            << "the client hears the size of what it shares once, and again only when it changes";
    }
}

std::string SetUpOrderName(const testing::TestParamInfo<SetUpOrder>& info) {
    // Indexed by the value of the enum, so the names must stay in the order of SetUpOrder and grow
    // with it.
    static const char* const kNames[] = {"SinkThenCapturer", "SinkStopThenCapturer", "CapturerThenSink"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Orders, ClientDisplaySize,
                         testing::Values(SetUpOrder::SinkThenCapturer, SetUpOrder::SinkStopThenCapturer,
                                         SetUpOrder::CapturerThenSink),
                         SetUpOrderName);

TEST(ClientLifeCycle, StopFromOnShareDataLeavesTheStatisticsAllZero) {
    ScriptedCapturer capturer;
    capturer.SetSize(32, 32);
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    // Stops while the first frame is still being delivered, when that frame has not been fully
    // accounted for. The later bookkeeping of the capture thread must not write into statistics
    // that Stop has cleared.
    sink.onData = [&](int) { engine->Stop(); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(engine->Start(), 0);
        // Rounds 0, 1 and 2 wait for 2, 4 and 6 statuses, so the sharing has been ended by its
        // callback before this thread calls Stop.
        ASSERT_TRUE(sink.WaitStatuses(static_cast<size_t>(2 * round + 2)));
        ASSERT_EQ(engine->Stop(), 0);  // on this thread: the sharing's capture thread has ended
        kro::_tagScreenShareCaptureStatistics statistics{};
        ASSERT_EQ(engine->GetShareCaptureStatistic(statistics), 0);
        EXPECT_EQ(statistics.m_uTotalFrames, 0u);
        EXPECT_EQ(statistics.m_uFrameWidth, 0u);
        EXPECT_EQ(statistics.m_uFrameHeight, 0u);
        EXPECT_EQ(statistics.m_nMsAverageCaptureTime, 0u);
        EXPECT_EQ(statistics.m_nMsAverageDeliverCapabilityTime, 0u);
        EXPECT_EQ(statistics.m_nMsAverageCaptureCapabilityTime, 0u);
        EXPECT_EQ(statistics.m_uMetaSecondFlag, 0u);
    }
    EXPECT_EQ(sink.FrameCount(), 3u) << "each sharing ended inside its first frame";
}

/// Records the capture thread's checkpoint line at the end of each sharing, with how many times the
/// watched capturer had lost a sink when the line was written.
class CheckpointWatch {
  public:
    struct Seen {
        std::string line;
        int sinksRemoved;
    };

    // The capturer and the empty list are in place before the trace function is set, because lines
    // may arrive from other threads from then on. The old mask is kept for the destructor.
    explicit CheckpointWatch(ScriptedCapturer& capturer) : m_nPreviousMask(get_external_trace_mask()) {
        s_pCapturer = &capturer;
        {
            std::lock_guard lock(s_mutex);
            s_seen.clear();
        }
        set_external_trace_function(&CheckpointWatch::Write);
        set_external_trace_mask(RK_TRACE_INFO);
    }
    // Turns the tracing off before it clears the capturer, the reverse of the constructor. The
    // trace function is set to null, not to an earlier one, so watches cannot be nested.
    ~CheckpointWatch() {
        set_external_trace_mask(m_nPreviousMask);
        set_external_trace_function(nullptr);
        s_pCapturer = nullptr;
    }
    CheckpointWatch(const CheckpointWatch&) = delete;
    CheckpointWatch& operator=(const CheckpointWatch&) = delete;

    static std::vector<Seen> Lines() {
        std::lock_guard lock(s_mutex);
        return s_seen;
    }

  private:
    // A static function, as the trace hook takes a plain function pointer without a context; that
    // is why the state below is static and one watch at a time can be used. The text is built from
    // its length and does not rely on a closing zero.
    static void Write(int /*level*/, const char* /*module*/, const char* text, int length) {
        std::string line(text, static_cast<size_t>(length));
        if (line.find("CScreenCaptureTaskThread::DestroyCaptureThread Destroy") == std::string::npos) return;
        // Copied once, so that the null check and the call see the same pointer even if the
        // destructor clears it in between. -1 marks a line written without a capturer.
        ScriptedCapturer* capturer = s_pCapturer;
        std::lock_guard lock(s_mutex);
        s_seen.push_back({std::move(line), capturer != nullptr ? capturer->SinksRemoved() : -1});
    }

    inline static std::atomic<ScriptedCapturer*> s_pCapturer{nullptr};
    inline static std::mutex s_mutex;
    inline static std::vector<Seen> s_seen;
    int m_nPreviousMask;
};

TEST(ClientLifeCycle, CaptureThreadEndIsTracedWithItsCountsOnceTheThreadWasJoined) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    // Declared after the engine, so it goes first: the trace function is taken away before the
    // engine is destroyed.
    CheckpointWatch watch(capturer);
    for (int round = 0; round < 2; ++round) {
        const size_t frames = sink.FrameCount();
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(sink.WaitFrames(frames + 1));
        ASSERT_EQ(engine->Stop(), 0);
    }
    const std::vector<CheckpointWatch::Seen> lines = CheckpointWatch::Lines();
    ASSERT_EQ(lines.size(), 2u) << "one line for each capture thread";
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].line);
        EXPECT_NE(lines[i].line.find("Destroy, enterIndex=0, m_iThreadStopAndJoinCount=1 [this="),
                  std::string::npos);
        // The first line must see one removed sink and the second two. A line written before the
        // capture thread had left the capturer would show one fewer.
        EXPECT_EQ(lines[i].sinksRemoved, static_cast<int>(i) + 1)
            << "written after the thread's last step, so after the join";
    }
}

TEST(ClientLifeCycle, UnbalancedUninitLeavesTheLibraryCountAtZero) {
    dexmo_test::TraceCapture traces(RK_TRACE_INFO);
    // Two calls without a matching init. If the count dropped to -2, the init below would bring it
    // to -1 instead of 1 and the library would not be started, so the trace line would be missing.
    EXPECT_EQ(ShareEngineUninit(), 0);
    EXPECT_EQ(ShareEngineUninit(), 0);
    EXPECT_EQ(ShareEngineInit(nullptr), 0);
    EXPECT_EQ(dexmo_test::TraceCapture::Count("InitShareLib"), 1u)
        << "the first use after the unbalanced calls starts the library";
    // Pairs with the init above, so that the tests after this one find the count as it was.
    EXPECT_EQ(ShareEngineUninit(), 0);
}

TEST(ClientLifeCycle, EntryPointsRefuseWhatTheyCannotMake) {
    EXPECT_EQ(CreateShareCaptureEngine(kro::KroShareTypeNull), nullptr);
    // A value the factory makes no engine for must give null, just like the null type.
    EXPECT_EQ(CreateShareCaptureEngine(static_cast<kro::KroShareType>(5)), nullptr);
    EXPECT_EQ(DestroyShareCaptureEngine(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);

    ScriptedCapturer capturer;
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeUserCustomization);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetKroShareType(), kro::KroShareTypeUserCustomization);
    // The engine can be created without a capturer, but it cannot start; the same engine must
    // accept one afterwards and then start normally.
    EXPECT_EQ(engine->Start(), kro::SHARE_ERROR_NO_OBJECT) << "no capturer yet";
    EXPECT_EQ(engine->SetExternalIShareCapturer(&capturer), 0);
    RecordingSink sink;
    engine->SetSink(&sink);
    ASSERT_EQ(engine->Start(), 0);
    // Refused while the engine runs, because its capture thread is using the capturer. The one set
    // before stays in place, and the destroy below also has to end the sharing.
    EXPECT_EQ(engine->SetExternalIShareCapturer(nullptr), kro::SHARE_ERROR_FAILURE) << "not while started";
    EXPECT_EQ(DestroyShareCaptureEngine(engine), 0);
}

}  // namespace
