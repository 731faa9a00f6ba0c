#include "source/monitor_enum_linux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dexmo/platform/clock.h"
#include "foundation/dexmo_config.h"
#include "foundation/qel_common_util.h"
#include "tests/source/monitor_probe.h"
#include "tests/support/randr_x_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"

namespace {

using dexmo_test::RandrXServer;
using dexmo_test::ScopedEnvironment;
using source_test::DeviceIdOf;
using source_test::EventList;
using source_test::Events;
using source_test::kMarkerId;
using source_test::ListedSource;
using source_test::MonitorProbe;
using source_test::NameOf;
using source_test::RecordingSink;
using source_test::SourceHolder;
using source_test::TraceCapture;

constexpr auto kBegin = kro::SSE_BATCH_BEGIN;
constexpr auto kEnd = kro::SSE_BATCH_END;
constexpr auto kAdded = kro::SSE_SOURCE_ADDED;
constexpr auto kRemoved = kro::SSE_SOURCE_REMOVED;

const QELRect kLeftMonitor(0, 0, 1920, 1080);
const QELRect kRightMonitor(1920, 0, 3840, 1080);

/// A test on Xorg with two dummy monitors, with DISPLAY pointing at it.
class MonitorEnumX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_pServer = RandrXServer::StartXorgDummy(&error);
        ASSERT_TRUE(m_pServer) << error;
        m_pDisplay = std::make_unique<ScopedEnvironment>("DISPLAY", m_pServer->DisplayName());
    }
    void TearDown() override { set_mock_time(kMockTimeDisabled); }

    void SetRightMode(const char* mode) {
        std::string error;
        ASSERT_TRUE(m_pServer->Xrandr({"--output", "DUMMY1", "--mode", mode}, &error)) << error;
    }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<RandrXServer> m_pServer;
    std::unique_ptr<ScopedEnvironment> m_pDisplay;
};

TEST_F(MonitorEnumX11, ListsEachConnectedOutputUnderItsDisplayIdNameAndConnector) {
    MonitorProbe monitors;
    EXPECT_EQ(monitors.GetShareSourceEnumeratorType(), 2u);
    monitors.ForceRefresh();
    int count = 0;
    monitors.GetNumber(count);
    ASSERT_EQ(count, 2);

    struct Expected {
        unsigned long id;
        QELRect rect;
        const char* name;
        const char* connector;
    };
    for (const Expected& expected : {Expected{48, kLeftMonitor, "48# 1920x1080", "DUMMY0"},
                                     Expected{49, kRightMonitor, "49# 1920x1080", "DUMMY1"}}) {
        SourceHolder source = ListedSource(monitors, expected.id);
        ASSERT_TRUE(source) << expected.id;
        EXPECT_EQ(source->GetSourceType(), kro::SST_MONITOR);
        EXPECT_FALSE(source->IsShared());
        EXPECT_EQ(source->GetSourceRect(false), expected.rect);
        EXPECT_EQ(NameOf(*source), expected.name);
        EXPECT_EQ(DeviceIdOf(*source), expected.connector);
    }

    SourceHolder right = ListedSource(monitors, 49);
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(right->GetDeviceId(small, sizeof small), 0);
    EXPECT_STREQ(small, "DUM") << "a device id that does not fit is cut";
    EXPECT_EQ(right->GetName(nullptr, 16), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(right->GetDeviceId(small, 0), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(right->GetDeviceName(small, sizeof small), 0);
}

TEST_F(MonitorEnumX11, DisplayIdFollowsTheOutputsIndexNotTheCountOfMonitors) {
    std::string error;
    // An output switched off keeps being connected but drives no CRTC, so it is no monitor.
    ASSERT_TRUE(m_pServer->Xrandr({"--output", "DUMMY0", "--off"}, &error)) << error;
    MonitorProbe monitors;
    monitors.ForceRefresh();
    int count = 0;
    monitors.GetNumber(count);
    ASSERT_EQ(count, 1);
    kro::IShareSource* only = nullptr;
    ASSERT_EQ(monitors.GetSource(0, &only), 0);
    SourceHolder held = SourceHolder::Adopt(only);
    EXPECT_EQ(held->GetSourceUniqueId(), 49u);
    EXPECT_EQ(DeviceIdOf(*held), "DUMMY1");
}

TEST_F(MonitorEnumX11, RectangleQueriesAnswerTheProcessWideListOrZero) {
    CMonitorEnumLinux::instance()->ForceRefresh();
    EXPECT_EQ(CMonitorEnumLinux::screenImageRectForDisplayID(48), kLeftMonitor);
    EXPECT_EQ(CMonitorEnumLinux::screenImageRectForDisplayID(50), QELRect());
    EXPECT_EQ(CMonitorEnumLinux::screenImageRectForConnector("DUMMY1"), kRightMonitor);
    EXPECT_EQ(CMonitorEnumLinux::screenImageRectForConnector("DUMMY"), QELRect());
    EXPECT_EQ(CMonitorEnumLinux::screenImageRectForConnector(nullptr), QELRect());
}

TEST_F(MonitorEnumX11, ResolutionChangeIsOneBatchThatRemovesAndAddsTheSameSource) {
    MonitorProbe monitors;
    RecordingSink sink;
    ASSERT_EQ(monitors.AddSink(&sink), 0);
    monitors.ForceRefresh();
    monitors.ForceRefresh();
    SetRightMode("1024x768");
    monitors.ForceRefresh();
    ASSERT_TRUE(sink.WaitForBatches(3));

    EXPECT_EQ(Events(sink.Batch(0)), (EventList{{kBegin, 0}, {kAdded, 48}, {kAdded, 49}, {kEnd, 0}}));
    EXPECT_EQ(Events(sink.Batch(1)), (EventList{{kBegin, 0}, {kEnd, 0}}))
        << "a pass without change still reports";
    const auto changed = sink.Batch(2);
    EXPECT_EQ(Events(changed), (EventList{{kBegin, 0}, {kRemoved, 49}, {kAdded, 49}, {kEnd, 0}}));
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(changed[1].source, sink.Batch(0)[2].source) << "the monitor keeps its source object";
    EXPECT_EQ(changed[2].source, changed[1].source);
    EXPECT_NE(changed[1].thread, std::this_thread::get_id());

    SourceHolder right = ListedSource(monitors, 49);
    EXPECT_EQ(right->GetSourceRect(false), QELRect(1920, 0, 2944, 768));
    EXPECT_EQ(NameOf(*right), "49# 1920x1080") << "the name keeps the size it was made with";
}

TEST_F(MonitorEnumX11, ClientReadsARectangleWholeWhileTheListChangesIt) {
    MonitorProbe monitors;
    monitors.ForceRefresh();
    SourceHolder right = ListedSource(monitors, 49);
    ASSERT_TRUE(right);
    const QELRect small(1920, 0, 2944, 768);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const QELRect rect = right->GetSourceRect(false);
            if (!(rect == kRightMonitor) && !(rect == small)) ++torn;
        }
    });
    for (int round = 0; round < 6; ++round) {
        SetRightMode(round % 2 == 0 ? "1024x768" : "1920x1080_60");
        monitors.ForceRefresh();
        EXPECT_EQ(right->GetSourceRect(false), round % 2 == 0 ? small : kRightMonitor);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(MonitorEnumX11, ThrottledRefreshRunsAPassOnlyWhenMoreThanThreeSecondsHavePassed) {
    MonitorProbe monitors;
    RecordingSink sink;
    ASSERT_EQ(monitors.AddSink(&sink), 0);
    constexpr uint64_t kSecond = 1000000;
    set_mock_time(100 * kSecond);
    monitors.ForceRefresh();
    set_mock_time(102 * kSecond);
    monitors.Refresh();
    set_mock_time(103 * kSecond);
    monitors.Refresh();  // exactly 3 s: not more
    set_mock_time(103 * kSecond + kSecond / 2);
    monitors.Refresh();
    monitors.PostMarker();
    ASSERT_TRUE(sink.WaitForBatches(3));
    EXPECT_EQ(Events(sink.Batch(1)), (EventList{{kBegin, 0}, {kEnd, 0}}));
    EXPECT_EQ(Events(sink.Batch(2)), (EventList{{kBegin, 0}, {kAdded, kMarkerId}, {kEnd, 0}}))
        << "exactly two passes ran before the marker";
}

TEST_F(MonitorEnumX11, WithoutADisplayEveryKnownMonitorIsReportedRemoved) {
    MonitorProbe monitors;
    RecordingSink sink;
    ASSERT_EQ(monitors.AddSink(&sink), 0);
    monitors.ForceRefresh();
    {
        ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
        TraceCapture traces(RK_TRACE_ERROR);
        monitors.ForceRefresh();
        monitors.ForceRefresh();
        ASSERT_TRUE(sink.WaitForBatches(3));
        EXPECT_EQ(traces.Count("CMonitorEnumLinux::EnumMonitors display is not available"), 2u);
    }
    EXPECT_EQ(Events(sink.Batch(1)), (EventList{{kBegin, 0}, {kRemoved, 48}, {kRemoved, 49}, {kEnd, 0}}));
    EXPECT_EQ(Events(sink.Batch(2)), (EventList{{kBegin, 0}, {kEnd, 0}}));
    int count = -1;
    monitors.GetNumber(count);
    EXPECT_EQ(count, 0);
}

TEST_F(MonitorEnumX11, AutoRefreshRunsWhileASinkIsListedAndReportsAChangeByItself) {
    MonitorProbe monitors(true);
    RecordingSink sink;
    EXPECT_FALSE(monitors.IsAutoRefreshRunning());
    ASSERT_EQ(monitors.AddSink(&sink), 0);
    EXPECT_TRUE(monitors.IsAutoRefreshRunning());
    monitors.ForceRefresh();
    ASSERT_TRUE(sink.WaitForBatches(1));

    SetRightMode("1024x768");
    // The timer ticks every second; its throttled refresh runs a pass once the clock says 3 s passed.
    set_mock_time((QelCommonUtil::TickNowMS() + 10000) * 1000);
    ASSERT_TRUE(sink.WaitForBatches(2));
    EXPECT_EQ(Events(sink.Batch(1)), (EventList{{kBegin, 0}, {kRemoved, 49}, {kAdded, 49}, {kEnd, 0}}));

    ASSERT_EQ(monitors.RemoveSink(&sink), 0);
    EXPECT_FALSE(monitors.IsAutoRefreshRunning());

    DexmoConfig::Instance()->m_uDebugFlag |= DexmoConfig::DEBUG_FLAG_NO_MONITOR_AUTO_REFRESH;
    ASSERT_EQ(monitors.AddSink(&sink), 0);
    EXPECT_FALSE(monitors.IsAutoRefreshRunning()) << "the debug flag keeps the timer off";
}

TEST_F(MonitorEnumX11, SinksThatRefreshOrLeaveFromTheirCallbacksNeverDeadlockAStoppingTimer) {
    MonitorProbe monitors(true);
    RecordingSink sink;
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    // The callback runs a pass on the assist thread (which needs the enumeration lock) just as the test
    // thread removes the last sink and so stops the timer; every third time it leaves by itself first.
    sink.onEvent = [&](kro::SHARE_SOURCE_EVENT event, auto) {
        if (event != kBegin) return;
        const bool leave = ++calls % 3 == 0;
        if (leave) monitors.RemoveSink(&sink);
        entered = true;
        monitors.ForceRefresh();
    };
    source_test::DeadlockWatchdog watchdog(std::chrono::seconds(60));
    for (int round = 0; round < 12; ++round) {
        entered = false;
        ASSERT_EQ(monitors.AddSink(&sink), 0);
        SetRightMode(round % 2 == 0 ? "1024x768" : "1920x1080_60");
        monitors.ForceRefresh();
        ASSERT_TRUE(dexmo_test::WaitFor([&] { return entered.load(); }));
        monitors.RemoveSink(&sink);
        EXPECT_FALSE(monitors.IsAutoRefreshRunning());
    }
    EXPECT_EQ(calls.load(), 12);
}

TEST(MonitorEnumAutoRefresh, RacingSinkChangesLeaveTheTimerRunningExactlyWhileASinkIsListed) {
    ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    MonitorProbe monitors(true);
    RecordingSink leaving;
    RecordingSink coming;
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(monitors.AddSink(&leaving), 0);
        source_test::RunTogether(
            [&] {
                if (round % 2 == 0) {
                    monitors.CleanSink();
                } else {
                    monitors.RemoveSink(&leaving);
                }
            },
            [&] { monitors.AddSink(&coming); });
        const bool running = monitors.IsAutoRefreshRunning();
        const bool listed = monitors.RemoveSink(&coming) == 0;  // CleanSink may have taken it as well
        ASSERT_EQ(running, listed) << "round " << round;
        ASSERT_FALSE(monitors.IsAutoRefreshRunning());
    }
}

TEST(MonitorEnumTigerVnc, UnpluggedMonitorIsRemovedAndPluggingItInAddsItAgain) {
    std::string error;
    std::unique_ptr<RandrXServer> server = RandrXServer::StartTigerVnc(&error);
    ASSERT_TRUE(server) << error;
    ScopedEnvironment display("DISPLAY", server->DisplayName());
    MonitorProbe monitors;
    RecordingSink sink;
    ASSERT_EQ(monitors.AddSink(&sink), 0);

    monitors.ForceRefresh();
    ASSERT_TRUE(sink.WaitForBatches(1));
    SourceHolder first = ListedSource(monitors, 48);
    ASSERT_TRUE(first);
    EXPECT_EQ(DeviceIdOf(*first), "VNC-0");
    EXPECT_EQ(first->GetSourceRect(false), QELRect(0, 0, 1920, 1080));

    ASSERT_TRUE(server->UnplugMonitor(&error)) << error;
    monitors.ForceRefresh();
    ASSERT_TRUE(sink.WaitForBatches(2));
    int count = -1;
    monitors.GetNumber(count);
    EXPECT_EQ(count, 0);

    ASSERT_TRUE(server->PlugMonitor(&error)) << error;
    monitors.ForceRefresh();
    ASSERT_TRUE(sink.WaitForBatches(3));
    monitors.GetNumber(count);
    EXPECT_EQ(count, 1);

    EXPECT_EQ(Events(sink.Batch(0)), (EventList{{kBegin, 0}, {kAdded, 48}, {kEnd, 0}}));
    EXPECT_EQ(Events(sink.Batch(1)), (EventList{{kBegin, 0}, {kRemoved, 48}, {kEnd, 0}}));
    EXPECT_EQ(Events(sink.Batch(2)), (EventList{{kBegin, 0}, {kAdded, 48}, {kEnd, 0}}));
    for (const auto& call : sink.Calls()) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.threadName.rfind("mon_share_sourc", 0), 0u) << call.threadName;
    }
}

}  // namespace
