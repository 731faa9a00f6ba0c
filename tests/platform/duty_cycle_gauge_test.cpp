#include "dexmo/platform/duty_cycle_gauge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "dexmo/platform/clock.h"

namespace {

constexpr uint32_t kWindowMs = 60000;

/// Drives the gauge on the mock time, in milliseconds from an arbitrary start.
class DutyCycleGaugeTest : public ::testing::Test {
  protected:
    void SetUp() override { At(0); }
    void TearDown() override { set_mock_time(kMockTimeDisabled); }
    static void At(uint64_t ms) { set_mock_time((kStartMs + ms) * 1000); }

    static constexpr uint64_t kStartMs = 5000000;
};

TEST_F(DutyCycleGaugeTest, AnswersTheStateHeldLongestWithinTheWindow) {
    time_util::DutyCycleGauge gauge(kWindowMs);
    gauge.SetState(1);
    At(10000);
    gauge.SetState(2);
    At(40000);
    std::map<int, uint64_t> durations;
    gauge.Peek(&durations);
    uint64_t held = 0;
    uint64_t covered = 0;
    EXPECT_EQ(gauge.GetDominantState(&held, &covered), 2);
    EXPECT_EQ(held, 30000u);
    EXPECT_EQ(covered, 40000u);
    EXPECT_EQ(durations, (std::map<int, uint64_t>{{1, 10000}, {2, 30000}}));

    // The window slides: at 100 s it covers 40 s to 100 s, in which state 1 held 55 s.
    At(45000);
    gauge.SetState(1);
    At(100000);
    gauge.Peek(nullptr);
    EXPECT_EQ(gauge.GetDominantState(&held, &covered), 1);
    EXPECT_EQ(held, 55000u);
    EXPECT_EQ(covered, uint64_t{kWindowMs});
}

TEST_F(DutyCycleGaugeTest, NothingSetAnswersZeroAndATieGoesToTheLaterState) {
    time_util::DutyCycleGauge gauge(kWindowMs);
    gauge.Peek(nullptr);
    EXPECT_EQ(gauge.GetDominantState(nullptr, nullptr), 0);

    gauge.SetState(3);
    At(10000);
    gauge.SetState(4);
    At(20000);
    gauge.Peek(nullptr);
    EXPECT_EQ(gauge.GetDominantState(nullptr, nullptr), 4);
}

TEST_F(DutyCycleGaugeTest, ResetForgetsTheHistoryButKeepsTheCurrentState) {
    time_util::DutyCycleGauge gauge(kWindowMs);
    gauge.SetState(1);
    At(50000);
    gauge.SetState(2);
    At(51000);
    gauge.Reset();
    At(53000);
    gauge.Peek(nullptr);
    uint64_t held = 0;
    EXPECT_EQ(gauge.GetDominantState(&held, nullptr), 2);
    EXPECT_EQ(held, 2000u);
}

TEST_F(DutyCycleGaugeTest, ClearForgetsEveryStateAsAGaugeMadeNow) {
    time_util::DutyCycleGauge gauge(kWindowMs);
    gauge.SetState(1);
    At(50000);
    gauge.Clear();
    gauge.Peek(nullptr);
    EXPECT_EQ(gauge.GetDominantState(nullptr, nullptr), 0);

    At(52000);
    gauge.SetState(2);
    At(55000);
    gauge.Peek(nullptr);
    uint64_t held = 0;
    uint64_t covered = 0;
    EXPECT_EQ(gauge.GetDominantState(&held, &covered), 2);
    EXPECT_EQ(held, 3000u);
    EXPECT_EQ(covered, 3000u) << "nothing before the clear counts";
}

}  // namespace
