#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>
#include <set>

#include "foundation/dexmo_config.h"
#include "source/monitor_enum_linux.h"
#include "tests/source/monitor_probe.h"
#include "tests/support/fresh_process.h"
#include "tests/support/mutter_session.h"
#include "tests/support/private_folder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/stand_in_compositor.h"

namespace {

using dexmo_test::NestedMutterSession;
using dexmo_test::PrivateFolder;
using dexmo_test::PrivateSessionBus;
using dexmo_test::ScopedEnvironment;
using dexmo_test::StandInCompositor;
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

// The proxy of the display configuration is made on the process's first Wayland pass and kept, bound to
// the bus and the compositor of that moment; so each of these tests runs where no pass ran before.

TEST(MonitorEnumWayland, ListsTheCompositorsMonitorsAndOnlyEverAddsThem) {
    if (!dexmo_test::InAFreshProcess()) return;
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList processMonitors;
    std::string error;
    std::unique_ptr<NestedMutterSession> session = NestedMutterSession::Start(&error);
    ASSERT_TRUE(session) << error;
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", session->BusAddress());
    ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    DexmoConfig::Instance()->m_bIsWayland = true;

    MonitorProbe monitors;
    RecordingSink sink;
    ASSERT_EQ(monitors.AddSink(&sink), 0);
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
    for (const Expected& expected : {Expected{0, QELRect(0, 0, 800, 600), "0# 800x600", "LVDS1"},
                                     Expected{1, QELRect(800, 0, 1600, 600), "1# 800x600", "LVDS2"}}) {
        SourceHolder source = ListedSource(monitors, expected.id);
        ASSERT_TRUE(source) << expected.id;
        EXPECT_EQ(source->GetSourceType(), kro::SST_MONITOR);
        EXPECT_EQ(source->GetSourceRect(false), expected.rect);
        EXPECT_EQ(NameOf(*source), expected.name);
        EXPECT_EQ(DeviceIdOf(*source), expected.connector);
    }

    // A listed monitor keeps what it has: the next pass neither updates nor reports it.
    SourceHolder left = ListedSource(monitors, 0);
    left->SetSourceRect(QELRect(1, 2, 3, 4));
    monitors.ForceRefresh();
    EXPECT_EQ(left->GetSourceRect(false), QELRect(1, 2, 3, 4));
    monitors.PostMarker();
    ASSERT_TRUE(sink.WaitForBatches(1));
    EXPECT_EQ(
        Events(sink.Batch(0)),
        (EventList{{kro::SSE_BATCH_BEGIN, 0}, {kro::SSE_SOURCE_ADDED, kMarkerId}, {kro::SSE_BATCH_END, 0}}))
        << "no pass told the sink anything";

    CMonitorEnumLinux::instance()->ForceRefresh();
    EXPECT_EQ(CMonitorEnumLinux::screenImageRectForConnector("LVDS2"), QELRect(800, 0, 1600, 600));
}

TEST(MonitorEnumWayland, BusWithoutTheServiceIsReportedAndListsNothingUntilTheServiceComes) {
    if (!dexmo_test::InAFreshProcess()) return;
    dexmo_test::ScopedSettings settings;
    std::string error;
    std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::Start(&error);
    ASSERT_TRUE(bus) << error;
    ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", bus->Address());
    DexmoConfig::Instance()->m_bIsWayland = true;

    TraceCapture traces(RK_TRACE_ERROR);
    MonitorProbe monitors;
    monitors.ForceRefresh();
    monitors.ForceRefresh();
    int count = -1;
    monitors.GetNumber(count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(
        traces.Count("CMonitorEnumLinux::EnumMonitorWayland, DisplayConfigCallGetResourcesSync failed!"), 2u);
    EXPECT_TRUE(bus->Process().Running());

    // A compositor that comes later is listed by the next pass.
    std::unique_ptr<StandInCompositor> compositor =
        StandInCompositor::Start(bus->Address(), StandInCompositor::Answers(), &error);
    ASSERT_TRUE(compositor) << error;
    monitors.ForceRefresh();
    monitors.GetNumber(count);
    EXPECT_EQ(count, 2);
}

TEST(MonitorEnumWayland, WithoutAnySessionBusEveryPassSaysTheProxyIsMissing) {
    if (!dexmo_test::InAFreshProcess()) return;
    dexmo_test::ScopedSettings settings;
    PrivateFolder emptyRuntime;
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", emptyRuntime.Path());
    DexmoConfig::Instance()->m_bIsWayland = true;

    TraceCapture traces(RK_TRACE_ERROR);
    MonitorProbe monitors;
    monitors.ForceRefresh();
    monitors.ForceRefresh();
    int count = -1;
    monitors.GetNumber(count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(traces.Count("Failed to acquire org.gnome.Mutter.DisplayConfig proxy"), 2u);
}

/// A private bus as this process's session bus, with a stand-in compositor on it that answers
/// `answers`, and the session recorded as Wayland.
class StandInSession {
  public:
    explicit StandInSession(const StandInCompositor::Answers& answers) {
        std::string error;
        m_pBus = PrivateSessionBus::Start(&error);
        if (!m_pBus) {
            ADD_FAILURE() << error;
            return;
        }
        m_pAddress.emplace("DBUS_SESSION_BUS_ADDRESS", m_pBus->Address());
        m_pCompositor = StandInCompositor::Start(m_pBus->Address(), answers, &error);
        if (!m_pCompositor) ADD_FAILURE() << error;
        DexmoConfig::Instance()->m_bIsWayland = true;
    }
    explicit operator bool() const { return m_pCompositor != nullptr; }
    StandInCompositor& Compositor() { return *m_pCompositor; }

  private:
    dexmo_test::ScopedSettings m_settings;
    std::unique_ptr<PrivateSessionBus> m_pBus;
    std::optional<ScopedEnvironment> m_pAddress;
    std::unique_ptr<StandInCompositor> m_pCompositor;
};

TEST(MonitorEnumWayland, LeavesOutWithOneWarningEachMonitorWhoseRectangleOverflowsOrHasNoSize) {
    if (!dexmo_test::InAFreshProcess()) return;
    struct Case {
        StandInCompositor::Monitor monitor;
        bool listed;
    };
    const std::vector<Case> cases = {
        {{10, 0, 0, 800, 600, "LVDS1"}, true},
        {{11, INT_MAX, INT_MAX, 1920, 1080, "DP-1"}, false},
        {{12, INT_MAX - 100, 0, 1920, 1080, "DP-2"}, false},
        {{13, 0, INT_MAX - 100, 1920, 1080, "DP-3"}, false},
        {{14, 0, 0, -1920, -1080, "DP-4"}, false},
        {{15, 0, 0, 0, 0, "DP-5"}, false},
        {{16, 0, 0, 1920, 0, "DP-6"}, false},
        {{17, INT_MIN, INT_MIN, 1920, 1080, "DP-7"}, true},
        {{18, INT_MAX - 1920, INT_MAX - 1080, 1920, 1080, "DP-8"}, true},
    };
    StandInCompositor::Answers answers;
    answers.monitors.clear();
    for (const Case& c : cases) answers.monitors.push_back(c.monitor);
    StandInSession session(answers);
    ASSERT_TRUE(session);

    TraceCapture traces(RK_TRACE_WARNING);
    MonitorProbe monitors;
    monitors.ForceRefresh();
    size_t leftOut = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monitor.connector);
        SourceHolder source = ListedSource(monitors, c.monitor.crtc);
        EXPECT_EQ(static_cast<bool>(source), c.listed);
        if (!c.listed) {
            ++leftOut;
            EXPECT_EQ(traces.Count("monitor " + std::to_string(c.monitor.crtc) + " left out"), 1u);
            continue;
        }
        if (!source) continue;
        const StandInCompositor::Monitor& m = c.monitor;
        EXPECT_EQ(source->GetSourceRect(false), QELRect(m.x, m.y, m.x + m.width, m.y + m.height));
        EXPECT_EQ(DeviceIdOf(*source), m.connector) << "each output names its own CRTC";
    }
    EXPECT_EQ(traces.Count("left out"), leftOut);
}

TEST(MonitorEnumWayland, ADisplayConfigurationThatNeverAnswersHoldsOnePassForOneBoundOnly) {
    if (!dexmo_test::InAFreshProcess()) return;
    StandInCompositor::Answers answers;
    answers.unanswered = {"GetAll", "GetResources"};
    StandInSession session(answers);
    ASSERT_TRUE(session);

    MonitorProbe monitors;
    const auto start = std::chrono::steady_clock::now();
    // As a selection refreshes: more than once, each throttled.
    monitors.Refresh();
    monitors.Refresh();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(session.Compositor().Calls("GetResources"), 1) << "one pass";
    EXPECT_LT(took, std::chrono::seconds(8)) << "a pass waits one bound of 5 s, proxy included";
    int count = -1;
    monitors.GetNumber(count);
    EXPECT_EQ(count, 0);
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// GLib's own locks are futexes that ThreadSanitizer cannot see, so every hand-over between the bus
// thread of GDBus and its callers looks like a race inside GLib. Left out are only reports with a GLib
// frame in a stack, a thread that GLib started or memory that GLib allocated: the code under test here
// never runs on a GLib thread nor inside a GLib callback, and shares no GLib memory between threads.
// ThreadSanitizer looks the hook up in the program, so it must be visible.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n";
}
#endif
