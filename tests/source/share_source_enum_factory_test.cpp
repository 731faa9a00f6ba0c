/*
 * Checks, through the public create and destroy functions, which enumerator a source type gets and
 * what becomes of its sinks. Applications, and monitors when dummy sources are enabled, come as
 * five fixed placeholders; otherwise a monitor enumerator is a front for the process-wide
 * CMonitorEnumLinux list, where its sinks are registered. The tests therefore act on the created
 * enumerator and then ask the process-wide instance whether a sink is still listed. Events come on
 * that list's thread, so a test waits for batches before it reads what a sink recorded.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dexmo/share_source_enum.h"
#include "foundation/dexmo_config.h"
#include "source/monitor_enum_linux.h"
#include "tests/source/monitor_probe.h"
#include "tests/support/randr_x_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/settings_file.h"

namespace {

using dexmo_test::RandrXServer;
using dexmo_test::ScopedEnvironment;
using source_test::EventList;
using source_test::Events;
using source_test::ListedSource;
using source_test::RecordingSink;
using source_test::SourceHolder;

/// Settings in a private folder, so that no settings file of the machine decides for the test.
class ShareSourceEnumFactory : public ::testing::Test {
  protected:
    // Must run before a test creates an enumerator; a derived fixture that overrides SetUp has to
    // call this first to keep the private folder.
    void SetUp() override { DexmoConfig::Instance()->SetBasePathForTesting(m_sandbox.BasePath()); }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    dexmo_test::SettingsSandbox m_sandbox;
};

/// Checks that `enumerator` lists the five placeholder sources 0 to 4 of `type`.
void ExpectPlaceholders(kro::IShareSourceEnumerator& enumerator, kro::ShareSourceType type) {
    // Starts at 0 so that a GetNumber that writes nothing fails the check. A failed ASSERT ends
    // this helper but not the test that called it.
    int count = 0;
    enumerator.GetNumber(count);
    ASSERT_EQ(count, 5);
    for (int index = 0; index < count; ++index) {
        kro::IShareSource* source = nullptr;
        ASSERT_EQ(enumerator.GetSource(index, &source), 0);
        // GetSource hands over a reference, and the adopting holder releases it at the end of each
        // round.
        SourceHolder held = SourceHolder::Adopt(source);
        EXPECT_EQ(held->GetSourceUniqueId(), static_cast<uint64_t>(index));
        EXPECT_EQ(held->GetSourceType(), type);
        EXPECT_EQ(held->GetSourceRect(false), QELRect());
        char name[16];
        EXPECT_EQ(held->GetName(name, sizeof name), kro::SHARE_ERROR_FAILURE) << "a placeholder has no name";
    }
    EXPECT_EQ(enumerator.GetShareSourceEnumeratorType(), 0u);
}

TEST_F(ShareSourceEnumFactory, GivesPlaceholdersForApplicationsAndNothingForUnknownTypes) {
    EXPECT_EQ(CreateShareSourceEnumerator(0), nullptr);
    EXPECT_EQ(CreateShareSourceEnumerator(3), nullptr);
    EXPECT_EQ(DestroyShareSourceEnumerator(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);

    kro::IShareSourceEnumerator* applications = CreateShareSourceEnumerator(kro::SST_APPLICATION);
    ASSERT_NE(applications, nullptr);
    ExpectPlaceholders(*applications, kro::SST_APPLICATION);
    applications->Refresh();
    RecordingSink sink;
    EXPECT_EQ(applications->AddSink(&sink), 0);
    ExpectPlaceholders(*applications, kro::SST_APPLICATION);
    EXPECT_EQ(DestroyShareSourceEnumerator(applications), 0);
    EXPECT_TRUE(sink.Calls().empty());

    DexmoConfig::Instance()->SetDummySourceEnabled(true);
    kro::IShareSourceEnumerator* monitors = CreateShareSourceEnumerator(kro::SST_MONITOR);
    ASSERT_NE(monitors, nullptr);
    ExpectPlaceholders(*monitors, kro::SST_MONITOR);
    EXPECT_EQ(DestroyShareSourceEnumerator(monitors), 0);
}

TEST_F(ShareSourceEnumFactory, AMonitorEnumeratorTakesBackEverySinkItRegisteredHoweverTheCallsRace) {
    CMonitorEnumLinux* monitors = CMonitorEnumLinux::instance();
    RecordingSink listed;
    RecordingSink coming;
    // Which call wins can differ from round to round. If CleanSink runs last it drops `coming`
    // too; if AddSink runs last, `coming` stays registered until the destroy call has to take it
    // back.
    for (int round = 0; round < 100; ++round) {
        kro::IShareSourceEnumerator* enumerator = CreateShareSourceEnumerator(kro::SST_MONITOR);
        ASSERT_NE(enumerator, nullptr);
        ASSERT_EQ(enumerator->AddSink(&listed), 0);
        // Taking `listed` back gives the process-wide list's thread back, which leaves time for the add.
        source_test::RunTogether([&] { enumerator->CleanSink(); }, [&] { enumerator->AddSink(&coming); });
        ASSERT_EQ(DestroyShareSourceEnumerator(enumerator), 0);
        // RemoveSink fails for a sink that is not listed, so failure here is the proof that the
        // enumerator left nothing behind.
        ASSERT_EQ(monitors->RemoveSink(&listed), kro::SHARE_ERROR_FAILURE) << "round " << round;
        ASSERT_EQ(monitors->RemoveSink(&coming), kro::SHARE_ERROR_FAILURE)
            << "round " << round << ": the sink outlived its enumerator";
    }
}

/// On Xorg with two dummy monitors.
class MonitorEnumWrapper : public ShareSourceEnumFactory {
  protected:
    // DISPLAY is set only once the server runs, as its value comes from there. A failed ASSERT in
    // SetUp makes GoogleTest skip the test body.
    void SetUp() override {
        ShareSourceEnumFactory::SetUp();
        std::string error;
        m_pServer = RandrXServer::StartXorgDummy(&error);
        ASSERT_TRUE(m_pServer) << error;
        m_pDisplay = std::make_unique<ScopedEnvironment>("DISPLAY", m_pServer->DisplayName());
    }

    // Destroyed in reverse order: the DISPLAY scope ends before the server goes.
    std::unique_ptr<RandrXServer> m_pServer;
    std::unique_ptr<ScopedEnvironment> m_pDisplay;
};

TEST_F(MonitorEnumWrapper, AnswersFromTheProcessWideListAndHandsItsSinksOver) {
    kro::IShareSourceEnumerator* wrapper = CreateShareSourceEnumerator(kro::SST_MONITOR);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->GetShareSourceEnumeratorType(), 2u);
    int count = -1;
    wrapper->GetNumber(count);
    EXPECT_EQ(count, 0) << "nothing has read the monitors yet";

    RecordingSink sink;
    ASSERT_EQ(wrapper->AddSink(&sink), 0);
    wrapper->Refresh();
    ASSERT_TRUE(sink.WaitForBatches(1));
    EXPECT_EQ(Events(sink.Batch(0)), (EventList{{kro::SSE_BATCH_BEGIN, 0},
                                                {kro::SSE_SOURCE_ADDED, 48},
                                                {kro::SSE_SOURCE_ADDED, 49},
                                                {kro::SSE_BATCH_END, 0}}));
    // rfind with position 0 is a prefix test; the prefix has 15 characters, the longest thread
    // name Linux keeps.
    EXPECT_EQ(sink.Calls()[0].threadName.rfind("mon_share_sourc", 0), 0u)
        << "the process-wide list's thread delivers: " << sink.Calls()[0].threadName;
    wrapper->GetNumber(count);
    EXPECT_EQ(count, 2);
    SourceHolder right = ListedSource(*wrapper, 49);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->GetSourceRect(false), QELRect(1920, 0, 3840, 1080));

    // The process-wide list lists a sink once: a second enumerator is refused it, and giving that
    // enumerator back leaves the first one's registration alone.
    kro::IShareSourceEnumerator* second = CreateShareSourceEnumerator(kro::SST_MONITOR);
    EXPECT_EQ(second->AddSink(&sink), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(DestroyShareSourceEnumerator(second), 0);
    // A second batch can reach the sink only if its registration survived the destruction of
    // `second`.
    wrapper->Refresh();
    ASSERT_TRUE(sink.WaitForBatches(2));

    EXPECT_EQ(DestroyShareSourceEnumerator(wrapper), 0);
    // `marker` is registered directly with the process-wide list, behind the place `sink` had.
    // Sinks are served in order, so a `sink` still listed would have its third batch before
    // `marker` has its first.
    RecordingSink marker;
    ASSERT_EQ(CMonitorEnumLinux::instance()->AddSink(&marker), 0);
    CMonitorEnumLinux::instance()->ForceRefresh();
    ASSERT_TRUE(marker.WaitForBatches(1));
    EXPECT_EQ(sink.Batches(), 2u) << "a destroyed enumerator's sink is called no more";
    // The process-wide list outlives this test, so the local sink must be taken out before it goes
    // out of scope.
    CMonitorEnumLinux::instance()->RemoveSink(&marker);
}

TEST_F(MonitorEnumWrapper, SinkMayDestroyItsEnumeratorFromInsideItsCallback) {
    kro::IShareSourceEnumerator* wrapper = CreateShareSourceEnumerator(kro::SST_MONITOR);
    ASSERT_NE(wrapper, nullptr);
    RecordingSink sink;
    RecordingSink marker;
    // Runs on the list's thread, in the middle of a delivery. Clearing `wrapper` makes the
    // destruction happen once and lets the test see that it did.
    sink.onEvent = [&](kro::SHARE_SOURCE_EVENT event, auto) {
        if (event == kro::SSE_BATCH_BEGIN && wrapper != nullptr) {
            EXPECT_EQ(DestroyShareSourceEnumerator(wrapper), 0);
            wrapper = nullptr;
        }
    };
    ASSERT_EQ(wrapper->AddSink(&sink), 0);
    ASSERT_EQ(CMonitorEnumLinux::instance()->AddSink(&marker), 0);
    wrapper->Refresh();
    ASSERT_TRUE(marker.WaitForBatches(1));
    CMonitorEnumLinux::instance()->ForceRefresh();
    ASSERT_TRUE(marker.WaitForBatches(2));
    EXPECT_EQ(wrapper, nullptr);
    EXPECT_EQ(Events(sink.Calls()), (EventList{{kro::SSE_BATCH_BEGIN, 0}}))
        << "nothing after it was destroyed";
    // Four events: begin, one added for each of the two monitors, end.
    EXPECT_EQ(Events(marker.Batch(0)).size(), 4u) << "the other sink still got the whole batch";
    CMonitorEnumLinux::instance()->RemoveSink(&marker);
}

}  // namespace
