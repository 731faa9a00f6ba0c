#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr int kStopped = kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED;

/// A small deterministic random source, one per thread.
class Dice {
  public:
    explicit Dice(uint32_t seed) : m_uState(seed * 2654435761u + 1) {}
    uint32_t Roll(uint32_t sides) {
        m_uState = m_uState * 1664525u + 1013904223u;
        return (m_uState >> 8) % sides;
    }

  private:
    uint32_t m_uState;
};

/// Changes options and what is shared, at random, the way a busy client's other threads do.
void ChangeOptions(kro::IShareCaptureEngine* engine, ScriptedCapturer& capturer, uint32_t seed,
                   int operations) {
    Dice dice(seed);
    const int32_t results[] = {0,
                               0,
                               0,
                               kro::SHARE_RESULT_NO_NEW_FRAME,
                               kro::SHARE_RESULT_TEMP_PAUSED,
                               kro::SHARE_RESULT_NO_FRAME,
                               kro::SHARE_ERROR_FAILURE};
    for (int i = 0; i < operations; ++i) {
        const uint64_t window = 0x400000 + dice.Roll(8);
        switch (dice.Roll(14)) {
            case 0:
                engine->SetCaptureFps(1 + dice.Roll(61));  // 61 is refused
                break;
            case 1:
                engine->SetCaptureMaxFrameSize(16 + dice.Roll(100), 16 + dice.Roll(100));
                break;
            case 2: {
                bool on = dice.Roll(2) == 1;
                engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_CHECK_DUP_FRAME, &on, 1);
                break;
            }
            case 3: {
                bool on = dice.Roll(2) == 1;
                engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_FORCE_DELIVER, &on, 1);
                break;
            }
            case 4:
                engine->AddSharedWindow(window);
                break;
            case 5:
                engine->RemoveSharedWindow(window);
                break;
            case 6:
                engine->AddUnSharedWindow(window);
                engine->AddTransparentWindowByClassName("Overlay");
                break;
            case 7:
                engine->AddTarvoAnnotationProcess(1000 + dice.Roll(4));
                engine->AddUnSharedProcess(2000 + dice.Roll(4));
                break;
            case 8:
                engine->SetShareableContentFilterSeq(1 + dice.Roll(1000));
                break;
            case 9: {
                uint64_t handle = window;
                engine->EngineConfig(kro::SHARE_CONFIG_ADD_ANNOTATION_WINDOW, &handle, sizeof handle);
                break;
            }
            case 10: {
                kro::_tagScreenShareCaptureStatistics statistics{};
                engine->GetShareCaptureStatistic(statistics);
                QELSize size;
                engine->GetCaptureSize(size);
                engine->IsWindowShared(window);
                break;
            }
            case 11:
                capturer.SetResult(results[dice.Roll(sizeof results / sizeof results[0])]);
                break;
            case 12:
                capturer.SetSize(8 + static_cast<int>(dice.Roll(120)), 8 + static_cast<int>(dice.Roll(90)));
                break;
            case 13:
                capturer.ReportErrorOnNextCapture(kro::SHARE_ERROR_DISPLAY_LOST);
                break;
        }
    }
}

/// The statuses of an engine that was started and stopped any number of times, some of it from
/// callbacks: every sharing begins running and ends stopped, and no stop is reported twice in a row.
void ExpectWellFormed(const std::vector<int>& statuses) {
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(statuses.front(), kStopped);
    EXPECT_EQ(statuses.back(), kStopped);
    for (size_t i = 1; i < statuses.size(); ++i) {
        EXPECT_FALSE(statuses[i] == kStopped && statuses[i - 1] == kStopped) << "at " << i;
    }
}

/// One engine's life under load: a driver starts, pauses, resumes and stops it while two threads change
/// its options and what it shares, and its callbacks call back into it. With `ownThread` the capturer also
/// reports from a worker thread of its own, holding its lock.
void RunEngine(uint32_t seed, bool ownThread) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    ASSERT_NE(engine.get(), nullptr);
    if (ownThread)
        capturer.ReportFromOwnThread(seed % 2 == 0 ? WorkerReport::DisplaySize : WorkerReport::AppDisplay);
    kro::IShareCaptureEngine* e = engine.get();
    std::atomic<int> destroyAttempts{0}, refusedDestroys{0};
    sink.onData = [e, &destroyAttempts, &refusedDestroys](int count) {
        if (count % 7 == 0) {
            e->Pause();
            e->Resume();
            e->SetCaptureFps(10 + count % 50);
            e->AddSharedWindow(0x500000 + count % 4);
        }
        if (count % 23 == 0) {
            ++destroyAttempts;
            if (DestroyShareCaptureEngine(e) == kro::SHARE_ERROR_FAILURE) ++refusedDestroys;
        }
    };
    sink.onStatus = [e](int) {
        e->GetCaptureStatus();
        uint32_t apps = 0;
        e->GetSharedAppCount(apps);
        e->IsDisplayShared(48);
    };
    sink.onError = [e](int) { e->Stop(); };

    for (int round = 0; round < 3; ++round) {
        std::thread firstChanger(ChangeOptions, e, std::ref(capturer), seed * 10 + round, 60);
        std::thread secondChanger(ChangeOptions, e, std::ref(capturer), seed * 10 + round + 5, 60);
        for (int step = 0; step < 4; ++step) {
            e->Start();
            WaitFor([&] { return capturer.Captures() > 0 && sink.FrameCount() > 0; }, 100ms);
            e->Pause();
            e->Resume();
            if (step % 2 == 1) e->Stop();
        }
        firstChanger.join();
        secondChanger.join();
        capturer.SetResult(0);
        e->Stop();
        EXPECT_EQ(e->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED);
    }
    capturer.StopReporting();
    sink.Close();
    EXPECT_EQ(engine.Destroy(), 0);
    EXPECT_EQ(sink.LateCalls(), 0) << "no sink call after the last Stop returned";
    EXPECT_EQ(capturer.SinkCount(), 0u);
    ExpectWellFormed(sink.Statuses());
    EXPECT_EQ(refusedDestroys.load(), destroyAttempts.load()) << "every destroy from a callback is refused";
}

/// The parameter: whether the capturers also report from threads of their own.
class ClientStress : public testing::TestWithParam<bool> {};

TEST_P(ClientStress, EnginesUnderConcurrentUseStayConsistentAndLeaveNoThreadBehind) {
    // One engine's whole life first, so that what the process keeps once (settings, clocks, the
    // library's own shared threads) exists before the threads are counted.
    {
        ScriptedCapturer capturer;
        RecordingSink sink;
        ClientEngine engine(capturer, sink);
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(sink.WaitFrames(2));
        ASSERT_EQ(engine->Stop(), 0);
    }
    const int before = ThreadCount();

    std::vector<std::thread> engines;
    for (uint32_t seed = 1; seed <= 3; ++seed) engines.emplace_back(RunEngine, seed, GetParam());
    for (std::thread& engine : engines) engine.join();

    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= before; }, 5s))
        << ThreadCount() << " threads, " << before << " before";
}

INSTANTIATE_TEST_SUITE_P(Capturers, ClientStress, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ReportingFromTheirOwnThreads" : "ReportingInsideCapture";
                         });

}  // namespace
