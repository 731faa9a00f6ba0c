/*
 * Checks how often the engine captures and when it gives up on its capturer. The rate tests set a
 * rate through the client, a debug file or CPU samples, then read back the applied rate or the
 * timer interval. The fallback tests run the engine against a scripted capturer while the mock
 * clock supplies the time, and they count fallbacks by a trace text, so changing that text breaks
 * them. The capturer is scripted before Start, because captures begin from then on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "engine/capture_results.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/private_folder.h"
#include "tests/support/scoped_debug_file.h"

using namespace engine_test;
using dexmo_test::WaitFor;

namespace {

using Access = CShareCaptureEngineTestAccess;

constexpr int64_t kStartUpPeriodUs = 30000;

class FrameRate : public UserEngineTest {};

// The rate already in use is accepted without further checks, which is why 0 passes at first and
// fails once 15 is applied. 61 is refused and 60 is taken. Each refused rate is sent twice: had
// the first attempt been remembered, the second would count as a repeat and answer SHARE_OK.
TEST_F(FrameRate, ARefusedRateChangesNothing) {
    EXPECT_EQ(m_engine->SetCaptureFps(0), kro::SHARE_OK) << "0 is the rate of a new engine";
    EXPECT_EQ(m_engine->SetCaptureFps(61), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(m_engine->SetCaptureFps(61), kro::SHARE_ERROR_FAILURE) << "a refused rate is not remembered";
    // Before Start the capturer's refusal is answered although the rate is applied.
    EXPECT_EQ(m_engine->SetCaptureFps(15), kro::SHARE_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(Access::AppliedFps(m_engine), 15u);
    EXPECT_EQ(m_engine->SetCaptureFps(0), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(m_engine->SetCaptureFps(0), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(Access::AppliedFps(m_engine), 15u);
    // The rate is held both by the engine and by its context, and a refusal must leave the two in
    // step.
    EXPECT_EQ(Access::Context(m_engine).m_nCaptureFps, 15);
    EXPECT_EQ(m_engine->SetCaptureFps(60), kro::SHARE_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(Access::Context(m_engine).m_nCaptureFps, 60);
}

// SHARE_RESULT_NO_NEW_FRAME does not count as a first frame, so the timer stays at 30000
// microseconds. After a good capture it follows the rate in whole microseconds: 66666 for 15 and
// 16666 for 60.
TEST_F(FrameRate, TimerRunsAtStartUpPeriodUntilTheFirstFrameThenAtTheRate) {
    m_engine->SetCaptureFps(15);
    m_capturer.Always({kro::SHARE_RESULT_NO_NEW_FRAME});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(m_capturer.WaitForCaptures(2));
    EXPECT_EQ(Access::TimerIntervalUs(m_engine), kStartUpPeriodUs);

    m_capturer.Always({});
    EXPECT_TRUE(WaitFor([&] { return Access::TimerIntervalUs(m_engine) == 1000000 / 15; }));
    EXPECT_EQ(m_engine->SetCaptureFps(60), kro::SHARE_OK) << "posted to the running engine";
    EXPECT_TRUE(WaitFor([&] { return Access::TimerIntervalUs(m_engine) == 1000000 / 60; }));

    ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
    // Changed while stopped, so that no good capture can end the start-up period of the second run
    // early.
    m_capturer.Always({kro::SHARE_RESULT_NO_NEW_FRAME});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(m_capturer.WaitForCaptures(2));
    EXPECT_EQ(Access::TimerIntervalUs(m_engine), kStartUpPeriodUs)
        << "each sharing starts at the start-up period";
}

TEST_F(FrameRate, DebugFileRateWinsOverTheClientsRate) {
    dexmo_test::PrivateFolder folder;
    const std::string file = folder.File("debug.cfg");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next line uses it.
    std::ofstream(file) << "kro_share_capturer_fps=10\n";
    dexmo_test::ScopedDebugFile debugFile(file);
    TraceRecorder traces;
    m_engine->SetCaptureFps(30);
    EXPECT_EQ(Access::AppliedFps(m_engine), 10u);
    // The comparison is with the applied 10 and not with the 30 that was asked for, so this call
    // returns early and the trace count stays at one.
    EXPECT_EQ(m_engine->SetCaptureFps(10), kro::SHARE_OK)
        << "the rate in use is asked for again: nothing to do";
    EXPECT_EQ(traces.Count("[CShareCaptureEngine::SetCaptureFps]>>nFps="), 1u);
}

// Five samples in a row on the same side are needed for a change: high load takes 15 to 7 by
// whole-number halving, and low load then raises 7 to 9. In the last part eight high samples are
// split by one of 70, so neither run reaches five.
TEST_F(FrameRate, CpuLoadHalvesAndRaisesTheRate) {
    m_engine->SetCaptureFps(15);
    for (int i = 0; i < 5; ++i) Access::CheckCpuUsage(m_engine, 80, 10);
    EXPECT_EQ(Access::AppliedFps(m_engine), 7u);
    for (int i = 0; i < 5; ++i) Access::CheckCpuUsage(m_engine, 10, 5);
    EXPECT_EQ(Access::AppliedFps(m_engine), 9u);
    for (int i = 0; i < 4; ++i) Access::CheckCpuUsage(m_engine, 80, 10);
    Access::CheckCpuUsage(m_engine, 70, 10);
    for (int i = 0; i < 4; ++i) Access::CheckCpuUsage(m_engine, 80, 10);
    EXPECT_EQ(Access::AppliedFps(m_engine), 9u) << "a middle sample starts the run again";
}

// The fallback rule: phases of capture results at mock times, and the fallbacks seen after each phase
// (-1: at least one).
struct Phase {
    std::chrono::milliseconds advance;
    int result;
    // Counted from the start of the case, not per phase, because one recorder serves all phases.
    int fallbacks;
};
struct FallbackCase {
    const char* name;
    bool fallbackOn;
    // Must hold at least one phase, since the first result is read before Start.
    std::vector<Phase> phases;
};

class FallbackRule : public UserEngineTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackRule, FallsBackWhenTheRuleSays) {
    const FallbackCase& scenario = GetParam();
    const bool on = scenario.fallbackOn;
    ASSERT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_ENABLE_CAPTURER_FALLBACK,
                               const_cast<bool*>(&on), 1),
              kro::SHARE_OK);
    m_engine->SetCaptureFps(60);
    TraceRecorder traces;
    m_capturer.Always({scenario.phases.front().result});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    for (size_t i = 0; i < scenario.phases.size(); ++i) {
        const Phase& phase = scenario.phases[i];
        // Time moves before the result changes, so the step belongs to the earlier phase's result.
        // Captures go on meanwhile, and one may still give the old result at the new time.
        m_clock.Advance(phase.advance);
        m_capturer.Always({phase.result});
        ASSERT_TRUE(m_capturer.WaitForCaptures(3));
        const size_t seen = traces.Count("ProcessCapturingFailure fallback screen capturer");
        if (phase.fallbacks < 0) {
            EXPECT_GE(seen, 1u) << "phase " << i;
        } else {
            EXPECT_EQ(seen, static_cast<size_t>(phase.fallbacks)) << "phase " << i;
        }
    }
}

// A run of SHARE_RESULT_NO_FRAME falls back at 5000 ms and not at 4999. A good capture or
// SHARE_RESULT_NO_NEW_FRAME restarts the count. A pause only suspends it: 1000 ms before the pause
// plus 3999 after make 4999, and one more millisecond triggers the fallback, while the 9000 paused
// ones are left out.
const FallbackCase kFallbackCases[] = {
    {"FailureFallsBackAtOnce", true, {{0ms, kro::SHARE_ERROR_FAILURE, -1}}},
    {"Minus306FallsBackAtOnce", true, {{0ms, foreign_result::kMinus306, -1}}},
    {"Minus309FallsBackAtOnce", true, {{0ms, foreign_result::kMinus309, -1}}},
    {"Minus312FallsBackAtOnce", true, {{0ms, foreign_result::kMinus312, -1}}},
    {"Minus313FallsBackAtOnce", true, {{0ms, foreign_result::kMinus313, -1}}},
    {"Minus314FallsBackAtOnce", true, {{0ms, foreign_result::kMinus314, -1}}},
    {"Minus317FallsBackAtOnce", true, {{0ms, foreign_result::kMinus317, -1}}},
    {"Minus318FallsBackAtOnce", true, {{0ms, foreign_result::kMinus318, -1}}},
    {"Code46004130FallsBackAtOnce", true, {{0ms, foreign_result::kCode46004130, -1}}},
    {"Code46004131FallsBackAtOnce", true, {{0ms, foreign_result::kCode46004131, -1}}},
    {"Code46034107FallsBackAtOnce", true, {{0ms, foreign_result::kCode46034107, -1}}},
    {"Code46034108FallsBackAtOnce", true, {{0ms, foreign_result::kCode46034108, -1}}},
    {"RunOfNoFrameFallsBackAfterFiveSeconds",
     true,
     {{0ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {4999ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {1ms, kro::SHARE_RESULT_NO_FRAME, 1}}},
    {"GoodCaptureEndsTheRun",
     true,
     {{0ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {3000ms, 0, 0},
      {0ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {4999ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {1ms, kro::SHARE_RESULT_NO_FRAME, 1}}},
    {"NoNewFrameEndsTheRun",
     true,
     {{0ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {3000ms, kro::SHARE_RESULT_NO_NEW_FRAME, 0},
      {0ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {4999ms, kro::SHARE_RESULT_NO_FRAME, 0}}},
    {"TemporaryPauseDoesNotCountAsFailing",
     true,
     {{0ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {1000ms, kro::SHARE_RESULT_TEMP_PAUSED, 0},
      {9000ms, kro::SHARE_RESULT_TEMP_PAUSED, 0},
      {0ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {3999ms, kro::SHARE_RESULT_NO_FRAME, 0},
      {1ms, kro::SHARE_RESULT_NO_FRAME, 1}}},
    {"NoFallbackResultNeverFallsBack",
     true,
     {{0ms, kro::SHARE_RESULT_FAIL_NO_FALLBACK, 0}, {6000ms, kro::SHARE_RESULT_FAIL_NO_FALLBACK, 0}}},
    {"LostDisplayNeverFallsBack",
     true,
     {{0ms, kro::SHARE_ERROR_DISPLAY_LOST, 0}, {6000ms, kro::SHARE_ERROR_DISPLAY_LOST, 0}}},
    {"SwitchedOffNeverFallsBack",
     false,
     {{0ms, kro::SHARE_ERROR_FAILURE, 0}, {6000ms, kro::SHARE_RESULT_NO_FRAME, 0}}},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FallbackRule, ::testing::ValuesIn(kFallbackCases),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

}  // namespace
