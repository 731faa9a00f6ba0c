/*
 * Drives a ShareCapturerContext through the configuration store: InitKroConfig joins the store,
 * and from then on a write to a named key runs the matching method of the context, which shows in
 * its traces and lists. Two helpers carry most tests: one puts a single item in each list, the
 * other counts what is left, so ten means untouched and zero means emptied. The join handler is
 * shared by all contexts, so a test that installs one has to remove it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "context/share_capturer_context.h"
#include "context/share_capturer_context_linux.h"
#include "dexmo/platform/config_store.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/trace_capture.h"

namespace {

using dexmo_test::TraceCapture;

constexpr uint32_t kCallId = 7;
const auto kSession = static_cast<kro::KroSessionType>(2);
const auto kDirection = static_cast<kro::KroDirection>(1);

/// Fills every list that the content filter empties.
void FillLists(ShareCapturerContext& context) {
    context.AddSharedWindow(1);
    context.AddUnSharedWindow(2);
    context.AddTarvoAnnotationWindow(3);
    context.AddTarvoAnnotationWindowByClassName("Pen");
    context.AddTransparentWindow(4);
    context.AddTransparentWindowByClassName("Glass");
    context.AddTarvoAnnotationProcess(5);
    context.AddSharedApp(6);
    context.AddUnSharedApp(8);
    context.AddSharedDisplay(48);
}

// Adds up the ten lists that FillLists fills. The windows and classes vectors each go through two
// getters and are counted after both, so the total is right only because those getters replace the
// vector's contents; if they appended, a filled context would give 12 instead of 10.
size_t ItemsInLists(ShareCapturerContext& context) {
    std::vector<unsigned long> windows;
    std::vector<std::string> classes;
    std::vector<uint32_t> pids;
    size_t items = context.GetSharedWindowCount() + context.GetUnSharedWindowCount() +
                   context.GetSharedAppCount() + context.GetUnSharedAppCount() +
                   context.GetSharedMonitorCount();
    context.GetTarvoAnnotationWindows(windows);
    items += windows.size();
    context.GetTransparentWindows(windows);
    items += windows.size();
    context.GetTarvoAnnotationWindowsByClassName(classes);
    items += classes.size();
    context.GetTransparentWindowsByClassName(classes);
    items += classes.size();
    context.GetTarvoAnnotationProcesses(pids);
    return items + pids.size();
}

TEST(ContextConfigStore, BeginningAContentFilterThatForgetsThePastEmptiesEveryList) {
    ShareCapturerContext context;
    TraceCapture traces(RK_TRACE_INFO);
    ASSERT_EQ(context.InitKroConfig(kCallId, kSession, kDirection), 0);
    EXPECT_EQ(
        TraceCapture::Count("ShareCapturerContext::InitKroConfig, callId=7, sessionType=2, dir=1 [this="),
        1u);
    FillLists(context);
    context.EnableAndSetSharedPortion({0, 0, 10, 10});
    ASSERT_EQ(ItemsInLists(context), 10u);

    // The value arrives as bForgetPast: 0 opens an update that keeps the earlier items, so all ten
    // remain.
    kro_config_set_uint64("BeginUpdateSharedContentFilter", 0);
    EXPECT_EQ(ItemsInLists(context), 10u);
    EXPECT_EQ(TraceCapture::Count("ShareCapturerContext::BeginUpdateSharedContentFilter, bForgetPast = 0"),
              1u);

    kro_config_set_uint64("BeginUpdateSharedContentFilter", 1);
    EXPECT_EQ(ItemsInLists(context), 0u);
    EXPECT_EQ(TraceCapture::Count("ShareCapturerContext::BeginUpdateSharedContentFilter, bForgetPast = 1"),
              1u);
    EXPECT_TRUE(context.m_bPortionEnabled);                        // the portion stays
    // FillLists adds shared applications, and AddSharedApp is what moved the context from desktop
    // to application mode.
    EXPECT_EQ(context.m_eShareMode, kro::SHARE_MODE_APPLICATION);  // and so does the mode

    kro_config_set_uint64("EndUpdateSharedContentFilter", 1);
    EXPECT_EQ(TraceCapture::Count("ShareCapturerContext::EndUpdateSharedContentFilter"), 1u);
}

TEST(ContextConfigStore, AContextTheStoreRefusesSubscribesNothing) {
    // A nonzero return makes the store refuse the join. The handler has to be in place before
    // InitKroConfig, which is where the join happens.
    kro_config_set_join_handler([](uint32_t, uint32_t) { return 1; });
    ShareCapturerContext context;
    EXPECT_EQ(context.InitKroConfig(kCallId, kSession, kDirection), kro::SHARE_ERROR_FAILURE);
    // Left installed, the handler would also refuse the contexts of later tests.
    kro_config_set_join_handler(nullptr);
    FillLists(context);
    kro_config_set_uint64("BeginUpdateSharedContentFilter", 1);
    EXPECT_EQ(ItemsInLists(context), 10u);
}

TEST(ContextConfigStore, TheLinuxContextTracesItsNameAndPassesAFailureOn) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    TraceCapture traces(RK_TRACE_INFO);
    ShareCapturerContextLinux context;
    EXPECT_EQ(context.InitKroConfig(kCallId, kSession, kDirection), 0);
    EXPECT_EQ(TraceCapture::Count(
                  "ShareCapturerContextLinux::InitKroConfig, callId=7, sessionType=2, dir=1 [this="),
              1u);
    // The handler's own code does not reach the caller: -3 here and 1 in the test above both come
    // back as SHARE_ERROR_FAILURE.
    kro_config_set_join_handler([](uint32_t, uint32_t) { return -3; });
    EXPECT_EQ(context.InitKroConfig(kCallId, kSession, kDirection), kro::SHARE_ERROR_FAILURE);
    kro_config_set_join_handler(nullptr);
}

TEST(ContextConfigStore, TheStoreDeliversToLiveContextsOnly) {
    auto gone = std::make_unique<ShareCapturerContext>();
    ShareCapturerContext live;
    ASSERT_EQ(gone->InitKroConfig(kCallId, kSession, kDirection), 0);
    ASSERT_EQ(live.InitKroConfig(kCallId, kSession, kDirection), 0);
    FillLists(live);
    gone.reset();
    // A delivery to the destroyed context would touch freed lists.
    kro_config_set_uint64("BeginUpdateSharedContentFilter", 1);
    EXPECT_EQ(ItemsInLists(live), 0u);
}

TEST(ContextConfigStore, ThePresenterOverlayStatusIsWrittenToTheStore) {
    ShareCapturerContext context;
    // No InitKroConfig comes first: writing the status to the store does not depend on having
    // joined it.
    EXPECT_EQ(context.UpdatePresenterOverlayStatus(3), 0);
    uint64_t value = 0;
    uint32_t size = 0;
    ASSERT_EQ(kro_config_read("PresenterOverlayState", &value, sizeof value, &size), 0);
    EXPECT_EQ(size, sizeof value);
    EXPECT_EQ(value, 3u);
}

}  // namespace
