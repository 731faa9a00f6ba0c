#include <gtest/gtest.h>

#include <string>

#include "dexmo/platform/clock.h"
#include "foundation/dexmo_config.h"
#include "tests/support/scoped_settings.h"

namespace {

using Event = DexmoConfig::CaptureMetricEventType;

// Records `event` at `milliseconds` of the mock clock.
void RecordAt(Event event, uint64_t milliseconds) {
    set_mock_time(milliseconds * 1000);
    DexmoConfig::Instance()->AddMetricsEvent(event);
}

class CaptureMetricsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config = DexmoConfig::Instance();
        config->CleanMetricsEvents();
    }
    void TearDown() override { set_mock_time(kMockTimeDisabled); }

    dexmo_test::ScopedSettings settings;
    DexmoConfig* config = nullptr;
};

TEST_F(CaptureMetricsTest, NothingToReportGivesTheEmptyText) {
    EXPECT_EQ(config->GetCapturerMetrics(), "");

    // A start without a first frame reports nothing, and is forgotten with the rest.
    RecordAt(DexmoConfig::CAPTURE_METRIC_START, 1000);
    EXPECT_EQ(config->GetCapturerMetrics(), "");
    RecordAt(DexmoConfig::CAPTURE_METRIC_FIRST_FRAME, 1500);
    EXPECT_EQ(config->GetCapturerMetrics(), "");
}

TEST_F(CaptureMetricsTest, FirstFrameTimeAndCrossMonitorFlagAreReportedOnce) {
    RecordAt(DexmoConfig::CAPTURE_METRIC_START, 1000);
    RecordAt(DexmoConfig::CAPTURE_METRIC_FIRST_FRAME, 1812);
    config->m_bAppsCrossMonitors = true;

    EXPECT_EQ(config->GetCapturerMetrics(), R"({"cap_ff_time":812,"x_mon":1})");
    EXPECT_FALSE(config->m_bAppsCrossMonitors);
    EXPECT_EQ(config->GetCapturerMetrics(), "");
}

TEST_F(CaptureMetricsTest, SpansAreSignedDifferencesOfThirtyTwoBitTicks) {
    struct Case {
        uint64_t startMs;
        uint64_t firstFrameMs;
        const char* text;
    };
    const Case cases[] = {
        {2000, 1500, R"({"cap_ff_time":-500})"},
        // The tick wrapped between the two events: the span is still the time between them.
        {(uint64_t{1} << 32) - 100, (uint64_t{1} << 32) + 50, R"({"cap_ff_time":150})"},
    };
    for (const Case& c : cases) {
        RecordAt(DexmoConfig::CAPTURE_METRIC_START, c.startMs);
        RecordAt(DexmoConfig::CAPTURE_METRIC_FIRST_FRAME, c.firstFrameMs);
        EXPECT_EQ(config->GetCapturerMetrics(), c.text);
    }
}

TEST_F(CaptureMetricsTest, EveryMemberAppearsInByteWiseKeyOrder) {
    const uint64_t ticks[DexmoConfig::kMetricEventCount] = {0, 100, 200, 230, 300, 350, 400, 190, 500, 575};
    for (size_t event = 1; event < DexmoConfig::kMetricEventCount; ++event) {
        RecordAt(static_cast<Event>(event), ticks[event]);
    }
    config->m_bAppsCrossMonitors = true;
    EXPECT_EQ(config->GetCapturerMetrics(),
              R"({"cap_ff_time":90,"cap_ipc_ff_time":75,"cap_mag_init_time":50,"cap_mag_time":100,)"
              R"("cap_ps_time":30,"x_mon":1})");
}

TEST_F(CaptureMetricsTest, InterProcessMetricsMergeAndLoseToTimingMembers) {
    config->AddIPCMetrics(R"({"cap_ff_time":5,"a":"b"})");
    config->AddIPCMetrics(R"({"a":"c","z":1})");  // a later value replaces an earlier one
    config->AddIPCMetrics("not json");
    config->AddIPCMetrics(R"([{"q":1}])");
    RecordAt(DexmoConfig::CAPTURE_METRIC_START, 1000);
    RecordAt(DexmoConfig::CAPTURE_METRIC_FIRST_FRAME, 1100);

    EXPECT_EQ(config->GetCapturerMetrics(), R"({"a":"c","cap_ff_time":100,"z":1})");

    config->AddIPCMetrics(R"({"a":"b"})");
    config->CleanMetricsEvents();
    EXPECT_EQ(config->GetCapturerMetrics(), "");
}

TEST_F(CaptureMetricsTest, EventsOutsideTheTableAreIgnored) {
    config->AddMetricsEvent(static_cast<Event>(-1));
    config->AddMetricsEvent(static_cast<Event>(DexmoConfig::kMetricEventCount));
    EXPECT_EQ(config->GetCapturerMetrics(), "");
}

}  // namespace
