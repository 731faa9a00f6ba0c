/*
 * Checks the bookkeeping of the CShareCapturer base class: its source list, the lists it hands on
 * to the context, and how it notifies its sinks. TestCapturer makes the base concrete and opens
 * its protected notifiers, while RecordingSink turns every callback into a short text, so that a
 * test can compare a whole sequence of calls at once. Tests that need just the capturer's own
 * state run with a null context; the others pass a real ShareCapturerContext and look there for
 * the effect. Time-dependent behaviour is driven by a mock clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/share_capturer_context.h"
#include "dexmo/platform/clock.h"
#include "engine/share_capturer.h"
#include "foundation/share_source.h"
#include "tests/support/held_source.h"

namespace {

/// A capturer that exposes the base's notifiers.
class TestCapturer : public CShareCapturer {
  public:
    using CShareCapturer::CShareCapturer;
    // Does nothing, since these tests look at lists and notifications and never capture.
    int32_t Capture(kro::IShareFrame*) override { return 0; }

    using CShareCapturer::NotifyCaptureAppsCrossMultiMonitor;
    using CShareCapturer::NotifyCaptureDisplayChanged;
    using CShareCapturer::NotifyCaptureNoSharedApp;
    // Resets the flag that holds back a repeated report, so a test can ask for a second one
    // without adding any source.
    void ClearNoSharedAppReported() { m_bNoSharedAppReported = false; }
};

/// Records every call as a short text; a hook may act from inside the next call.
class RecordingSink : public kro::IShareCapturerSink {
  public:
    std::vector<std::string> calls;
    // Runs once and is then dropped; a test that wants it again has to set it again.
    std::function<void()> onCall;

    int32_t OnShareSourceAdded(kro::IShareSource* source) override {
        return Record("added " + std::to_string(source->GetSourceUniqueId()));
    }
    int32_t OnShareSourceRemoved(kro::IShareSource* source) override {
        return Record("removed " + std::to_string(source->GetSourceUniqueId()));
    }
    int32_t OnCapturedDisplaySizedChanged(QELSize) override { return Record("display size"); }
    int32_t OnCapturedDisplayChanged(bool connected) override {
        return Record(connected ? "display connected" : "display lost");
    }
    int32_t OnCapturedNoSharedApp() override { return Record("no shared app"); }
    int32_t OnCapturedAppDisplayChanged(uint32_t, int, int, int, int) override {
        return Record("app display");
    }
    int32_t OnCapturedWindowChanged(std::vector<unsigned long>&) override { return Record("windows"); }
    int32_t OnCapturedAppsCrossMultiMonitors(bool crosses) override {
        return Record(crosses ? "cross true" : "cross false");
    }
    int32_t OnCaptureStatusChanged(int) override { return Record("status"); }
    int32_t OnCapturePositionChanged(int, int, int, int) override { return Record("position"); }
    int32_t OnCaptureEvent(int, int, void*) override { return Record("event"); }
    int32_t OnCaptureError(int) override { return Record("error"); }
    int32_t OnCaptureStatistics(kro::_tagScreenShareCaptureStatistics&) override {
        return Record("statistics");
    }
    int32_t OnCapturedVisibleRegionChanged(void*) override { return Record("region"); }

  private:
    int32_t Record(std::string call) {
        // Stored before the hook runs, so the hook already sees the call it runs in.
        calls.push_back(std::move(call));
        if (onCall) {
            // Moved out and cleared first, so a hook that sets off another notification does not
            // run itself again, and one that sets a new hook does not have it wiped afterwards.
            // The explicit null is needed because a moved-from std::function has an unspecified
            // state.
            auto hook = std::move(onCall);
            onCall = nullptr;
            hook();
        }
        return 0;
    }
};

using dexmo_test::HeldSource;

// Stands for a capturer without a context: its own lists and sinks work, while operations meant
// for the context answer SHARE_ERROR_NO_OBJECT.
std::shared_ptr<ShareCapturerContext> NoContext() {
    return nullptr;
}

TEST(ShareCapturer, SourceListHoldsOneReferencePerListedSourceAndRefusesBadEntries) {
    auto context = NoContext();
    // Each HeldSource keeps one reference of its own, so the count reads 1 while the source is
    // unlisted and 2 while it is listed. They are declared outside the block below so that they
    // outlive the capturer and can be checked after its end.
    HeldSource first(kro::SST_MONITOR, 48);
    HeldSource second(kro::SST_APPLICATION, 4242);
    HeldSource stranger(kro::SST_MONITOR, 49);
    {
        TestCapturer capturer(context);
        // Declared after the capturer and therefore destroyed before it, while still on its sink
        // list. The capturer's destructor must release its sources without calling a sink.
        RecordingSink sink;
        ASSERT_EQ(capturer.AddSink(&sink), 0);

        EXPECT_EQ(capturer.AddCaptureShareSource(first.get()), 0);
        EXPECT_EQ(capturer.AddCaptureShareSource(first.get()), kro::SHARE_ERROR_FAILURE);
        EXPECT_EQ(capturer.AddCaptureShareSource(nullptr), kro::SHARE_ERROR_FAILURE);
        EXPECT_EQ(capturer.AddCaptureShareSource(second.get()), 0);
        // One reference from the test and one from the list: the refused second add took none.
        EXPECT_EQ(first.References(), 2u);
        EXPECT_EQ(capturer.GetCaptureShareSourceCount(), 2);

        EXPECT_EQ(capturer.GetCaptureShareSource(0), first.get());
        EXPECT_EQ(capturer.GetCaptureShareSource(1), second.get());
        // With two sources listed, -1 and 2 are the nearest indexes outside the range on either
        // side.
        EXPECT_EQ(capturer.GetCaptureShareSource(-1), nullptr);
        EXPECT_EQ(capturer.GetCaptureShareSource(2), nullptr);
        EXPECT_EQ(first.References(), 2u) << "handing a source out adds no reference";

        EXPECT_EQ(capturer.RemoveCaptureShareSource(stranger.get()), kro::SHARE_ERROR_FAILURE);
        EXPECT_EQ(capturer.RemoveCaptureShareSource(nullptr), kro::SHARE_ERROR_FAILURE);
        EXPECT_EQ(capturer.RemoveCaptureShareSource(first.get()), 0);
        EXPECT_EQ(first.References(), 1u);
        EXPECT_EQ(capturer.RemoveCaptureShareSource(first.get()), kro::SHARE_ERROR_FAILURE);
        // The list closes up after a removal, so the second source is now at index 0.
        EXPECT_EQ(capturer.GetCaptureShareSource(0), second.get());

        // The refused adds and removes left no entry: a sink hears just of changes that took
        // place.
        EXPECT_EQ(sink.calls, (std::vector<std::string>{"added 48", "added 4242", "removed 48"}));
        EXPECT_EQ(second.References(), 2u);
    }
    EXPECT_EQ(second.References(), 1u) << "the capturer's end gives back what it still holds";
    EXPECT_EQ(stranger.References(), 1u);
}

TEST(ShareCapturer, PositionComesFromTheFirstListedSource) {
    auto context = NoContext();
    TestCapturer capturer(context);
    // Starting from -1 shows whether a failed query wrote anything, since 0 could pass for a real
    // position.
    int x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(capturer.GetCurrentCaptureSourcePosition(x, y, w, h), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(x, -1) << "a failed query leaves the outputs alone";

    HeldSource first(kro::SST_MONITOR, 48, QELRect(100, 50, 1380, 770));
    HeldSource second(kro::SST_MONITOR, 49, QELRect(0, 0, 10, 10));
    capturer.AddCaptureShareSource(first.get());
    capturer.AddCaptureShareSource(second.get());
    EXPECT_EQ(capturer.GetCurrentCaptureSourcePosition(x, y, w, h), 0);
    // The rectangle holds edges, the answer a width and a height: 1380 - 100 = 1280 and 770 - 50 =
    // 720. The second source, at 0, 0, has no influence.
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{100, 50, 1280, 720}));
}

TEST(ShareCapturer, RemovingASourceTakesItsIdOffTheSharedAppsEvenWhenTheContextRefuses) {
    auto context = std::make_shared<ShareCapturerContext>();
    // Put into the context directly, because the test is about the removal: it has to take the id
    // off even though the capturer did not add it there.
    ASSERT_EQ(context->AddSharedApp(4242), 0);
    TestCapturer capturer(context);
    HeldSource app(kro::SST_APPLICATION, 4242);
    HeldSource unknown(kro::SST_APPLICATION, kro::UNKNOWN_PROCESS_ID);  // the context refuses this id
    capturer.AddCaptureShareSource(app.get());
    capturer.AddCaptureShareSource(unknown.get());

    EXPECT_EQ(capturer.RemoveCaptureShareSource(app.get()), 0);
    EXPECT_EQ(context->GetSharedAppCount(), 0u);
    // The context's refusal is not passed on. The source still leaves the list and its reference
    // is given back, as the next two checks show; otherwise a source with such an id could never
    // be removed.
    EXPECT_EQ(capturer.RemoveCaptureShareSource(unknown.get()), 0);
    EXPECT_EQ(capturer.GetCaptureShareSourceCount(), 0);
    EXPECT_EQ(unknown.References(), 1u);
}

TEST(ShareCapturer, RemoveSourceAppMatchesOnlyApplicationSourcesOfThatProcess) {
    auto context = NoContext();
    TestCapturer capturer(context);
    RecordingSink sink;
    capturer.AddSink(&sink);
    EXPECT_EQ(capturer.RemoveCaptureShareSourceApp(48), kro::SHARE_ERROR_FAILURE) << "empty list";

    // Both sources carry id 48, so the type alone tells them apart. The display comes first in the
    // list, so a search that compared ids only would remove the wrong one.
    HeldSource display(kro::SST_MONITOR, 48);
    HeldSource app(kro::SST_APPLICATION, 48);
    capturer.AddCaptureShareSource(display.get());
    capturer.AddCaptureShareSource(app.get());
    // Drops the two "added" entries, so the comparison at the end sees removals alone.
    sink.calls.clear();

    EXPECT_EQ(capturer.RemoveCaptureShareSourceApp(49), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(capturer.RemoveCaptureShareSourceApp(48), 0);
    EXPECT_EQ(capturer.RemoveCaptureShareSourceApp(48), kro::SHARE_ERROR_FAILURE)
        << "the display source of id 48 is no application";
    EXPECT_EQ(capturer.GetCaptureShareSource(0), display.get());
    EXPECT_EQ(capturer.GetCaptureShareSourceCount(), 1);
    EXPECT_EQ(app.References(), 1u);
    EXPECT_EQ(sink.calls, std::vector<std::string>{"removed 48"});
}

/// One list operation that the capturer hands on to the context, and how to see it there.
struct ForwardedList {
    // Goes into the trace of a failing check, to tell which row of the table failed.
    const char* name;
    // Add and remove must work on the same item, the one that present looks for.
    std::function<int32_t(CShareCapturer&)> add;
    std::function<int32_t(CShareCapturer&)> remove;
    std::function<bool(ShareCapturerContext&)> present;
};

std::vector<ForwardedList> ForwardedLists() {
    // The returned functions run after this one has returned, so they capture by value; a
    // reference to one of these locals would dangle.
    constexpr unsigned long kWindow = 0x400001;
    constexpr uint32_t kPid = 4242;
    const std::string kClass = "Annotator";
    // Generic because the window lists hold unsigned long and the process list uint32_t.
    auto contains = [](auto list, auto item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    return {
        {"SharedWindow", [=](CShareCapturer& c) { return c.AddSharedWindow(kWindow); },
         [=](CShareCapturer& c) { return c.RemoveSharedWindow(kWindow); },
         [=](ShareCapturerContext& x) {
             // The window lists are copied out and searched, while the annotation and transparent
             // entries below ask the context about a single item.
             std::vector<unsigned long> windows;
             x.GetSharedWindows(windows);
             return contains(windows, kWindow);
         }},
        {"UnSharedWindow", [=](CShareCapturer& c) { return c.AddUnSharedWindow(kWindow); },
         [=](CShareCapturer& c) { return c.RemoveUnSharedWindow(kWindow); },
         [=](ShareCapturerContext& x) {
             std::vector<unsigned long> windows;
             x.GetUnSharedWindows(windows);
             return contains(windows, kWindow);
         }},
        {"AnnotationWindow", [=](CShareCapturer& c) { return c.AddTarvoAnnotationWindow(kWindow); },
         [=](CShareCapturer& c) { return c.RemoveTarvoAnnotationWindow(kWindow); },
         [=](ShareCapturerContext& x) { return x.IsTarvoAnnotationWindow(kWindow); }},
        {"AnnotationClass", [=](CShareCapturer& c) { return c.AddTarvoAnnotationWindowByClassName(kClass); },
         [=](CShareCapturer& c) { return c.RemoveTarvoAnnotationWindowByClassName(kClass); },
         [=](ShareCapturerContext& x) { return x.IsTarvoAnnotationWindow(kClass); }},
        {"AnnotationProcess", [=](CShareCapturer& c) { return c.AddTarvoAnnotationProcess(kPid); },
         [=](CShareCapturer& c) { return c.RemoveTarvoAnnotationProcess(kPid); },
         [=](ShareCapturerContext& x) { return x.IsTarvoAnnotationProcess(kPid); }},
        {"TransparentWindow", [=](CShareCapturer& c) { return c.AddTransparentWindow(kWindow); },
         [=](CShareCapturer& c) { return c.RemoveTransparentWindow(kWindow); },
         [=](ShareCapturerContext& x) { return x.IsTransparentWindow(kWindow); }},
        {"TransparentClass", [=](CShareCapturer& c) { return c.AddTransparentWindowByClassName(kClass); },
         [=](CShareCapturer& c) { return c.RemoveTransparentWindowByClassName(kClass); },
         [=](ShareCapturerContext& x) { return x.IsTransparentWindow(kClass); }},
        {"UnSharedProcess", [=](CShareCapturer& c) { return c.AddUnSharedProcess(kPid); },
         [=](CShareCapturer& c) { return c.RemoveUnSharedProcess(kPid); },
         [=](ShareCapturerContext& x) {
             std::vector<uint32_t> pids;
             x.GetUnSharedProcesses(pids);
             return contains(pids, kPid);
         }},
    };
}

TEST(ShareCapturer, ListOperationsReachTheMatchingContextListOrFailWithoutContext) {
    for (const ForwardedList& list : ForwardedLists()) {
        SCOPED_TRACE(list.name);
        // A fresh context for each row, so an entry left by an earlier row cannot make this one
        // pass.
        auto context = std::make_shared<ShareCapturerContext>();
        TestCapturer capturer(context);
        EXPECT_EQ(list.add(capturer), 0);
        EXPECT_TRUE(list.present(*context));
        EXPECT_EQ(list.remove(capturer), 0);
        EXPECT_FALSE(list.present(*context));

        auto none = NoContext();
        // Without a context the capturer answers by itself, and remove gives the same code as add
        // instead of reporting a missing entry.
        TestCapturer orphan(none);
        EXPECT_EQ(list.add(orphan), kro::SHARE_ERROR_NO_OBJECT);
        EXPECT_EQ(list.remove(orphan), kro::SHARE_ERROR_NO_OBJECT);
    }

    auto context = std::make_shared<ShareCapturerContext>();
    TestCapturer capturer(context);
    EXPECT_EQ(capturer.SetShareableContentFilterSeq(77), 0);
    EXPECT_EQ(context->GetShareableContentFilterSeq(), 77u);
    // Window 0 is refused by the context, and the capturer returns that code unchanged, so a
    // caller can tell a bad argument from a missing context.
    EXPECT_EQ(capturer.AddSharedWindow(0), kro::SHARE_ERROR_INVALID_ARGUMENT) << "the context's own answer";
    auto none = NoContext();
    TestCapturer orphan(none);
    EXPECT_EQ(orphan.SetShareableContentFilterSeq(77), kro::SHARE_ERROR_NO_OBJECT);
}

TEST(ShareCapturer, WhatOnlyDerivedCapturersDoIsRefused) {
    // A real context is given, so the refusals below cannot come from its absence.
    auto context = std::make_shared<ShareCapturerContext>();
    TestCapturer capturer(context);
    EXPECT_EQ(capturer.AddSharedProcess(1), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(capturer.RemoveSharedProcess(1), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(capturer.SelectSharedDisplay(48), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(capturer.SelectSharedPortion(QELRect(0, 0, 10, 10)), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(capturer.SetFPS(15), kro::SHARE_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(capturer.SetCaptureThreadCount(2), kro::SHARE_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(capturer.GetCurrentCaptureDisplayId(), kro::INVALID_DISPLAY_ID);
    // An impossible size, so the check after the failed call can tell that it was left alone.
    QELSize size(-1, -1);
    EXPECT_EQ(capturer.GetCurrentCaptureSourceSize(size), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(size, QELSize(-1, -1));
    EXPECT_GE(capturer.GetScaleFactor(), 0.1f);
}

TEST(ShareCapturer, SinkListRefusesNullDuplicatesAndStrangers) {
    auto context = NoContext();
    TestCapturer capturer(context);
    RecordingSink sink, stranger;
    EXPECT_EQ(capturer.AddSink(nullptr), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(capturer.AddSink(&sink), 0);
    EXPECT_EQ(capturer.AddSink(&sink), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(capturer.RemoveSink(nullptr), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(capturer.RemoveSink(&stranger), kro::SHARE_ERROR_FAILURE);

    capturer.NotifyCaptureDisplayChanged(false);
    EXPECT_EQ(sink.calls, std::vector<std::string>{"display lost"}) << "a sink added twice is called once";
    EXPECT_EQ(capturer.RemoveSink(&sink), 0);
    // A sink that was removed counts as a stranger again.
    EXPECT_EQ(capturer.RemoveSink(&sink), kro::SHARE_ERROR_FAILURE);
    capturer.NotifyCaptureDisplayChanged(false);
    EXPECT_EQ(sink.calls.size(), 1u);

    capturer.AddSink(&sink);
    kro::IShareCapturerSinkMgr& sinks = capturer;  // the second base reaches the same list
    EXPECT_EQ(sinks.CleanSink(), 0);
    capturer.NotifyCaptureDisplayChanged(false);
    EXPECT_EQ(sink.calls.size(), 1u);
    // Added through one base and refused as a duplicate through the other, which shows that both
    // work on one list.
    EXPECT_EQ(sinks.AddSink(&sink), 0);
    EXPECT_EQ(capturer.AddSink(&sink), kro::SHARE_ERROR_FAILURE);
}

TEST(ShareCapturer, SinkThatChangesTheListDuringANotificationSkipsNoneAndCallsNoRemovedOne) {
    auto context = NoContext();
    TestCapturer capturer(context);
    RecordingSink first, second, third, late;
    capturer.AddSink(&first);
    capturer.AddSink(&second);
    capturer.AddSink(&third);
    // The first sink takes itself and the last one off the list and adds another from inside its call.
    first.onCall = [&] {
        // The list is first, second, third when the walk starts and second, late when this hook
        // ends. A plain loop going on to index 1 would miss second and call late, which is what
        // the checks below rule out.
        capturer.RemoveSink(&first);
        capturer.RemoveSink(&third);
        capturer.AddSink(&late);
    };
    capturer.NotifyCaptureDisplayChanged(true);
    EXPECT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(second.calls.size(), 1u) << "the sink after one that left is still called";
    EXPECT_TRUE(third.calls.empty()) << "a sink removed during a notification is not called";
    EXPECT_TRUE(late.calls.empty()) << "a sink added during a notification waits for the next one";

    // A sink empties the whole list from inside its call.
    second.onCall = [&] { capturer.CleanSink(); };
    // The list now holds second and late. When second empties it, the walk must stop without
    // reaching late, although late was listed when this notification began.
    capturer.NotifyCaptureDisplayChanged(true);
    EXPECT_EQ(second.calls.size(), 2u);
    EXPECT_TRUE(late.calls.empty());
    // Nobody is listed any more, so the count stays at 2.
    capturer.NotifyCaptureDisplayChanged(true);
    EXPECT_EQ(second.calls.size(), 2u);
}

TEST(ShareCapturer, NoSharedAppIsReportedOnceUntilAnApplicationIsAddedAgain) {
    auto context = NoContext();
    TestCapturer capturer(context);
    // Called before any sink exists, on purpose: it uses up the single report, and the sink added
    // afterwards hears nothing until the flag is reset.
    capturer.NotifyCaptureNoSharedApp();  // with no sink the report still counts as made
    RecordingSink sink;
    capturer.AddSink(&sink);
    capturer.NotifyCaptureNoSharedApp();
    EXPECT_TRUE(sink.calls.empty());

    capturer.ClearNoSharedAppReported();
    capturer.NotifyCaptureNoSharedApp();
    // The second call in a row changes nothing, so the list below holds one entry and not two.
    capturer.NotifyCaptureNoSharedApp();
    EXPECT_EQ(sink.calls, std::vector<std::string>{"no shared app"});
}

class MockClock {
  public:
    // Gives the real clock back even when a failed assertion leaves the test early, so later tests
    // do not run on a frozen time.
    ~MockClock() { set_mock_time(kMockTimeDisabled); }
    // The mock clock counts in microseconds: 50,000 ms is set as 50,000,000.
    void SetMs(uint64_t ms) { set_mock_time(ms * 1000); }
};

TEST(ShareCapturer, AppsCrossMonitorsIsReportedOnlyOnceItHeldForMoreThanASecond) {
    auto context = NoContext();
    TestCapturer capturer(context);
    RecordingSink sink;
    capturer.AddSink(&sink);
    MockClock clock;
    // Well away from 0, so that no reading can be mistaken for a time that was never set.
    constexpr uint64_t t = 50'000;
    struct Step {
        uint64_t atMs;
        bool crosses;
        // The complete list of calls up to and including this step, not just what the step adds.
        std::vector<std::string> reportedSoFar;
    };
    // A change is reported once it has lasted more than 1000 ms. True starts at t and is still too
    // young at +500, but is reported at +1200. False starts at +1300 and is cancelled by true at
    // +2000, so it starts anew at +2100. At +2400 it is 300 ms old; counted from +1300 it would be
    // 1100 and be reported too early. At +3200 it has lasted 1100 ms and is reported.
    const std::vector<Step> steps = {
        {t, true, {}},
        {t + 500, true, {}},
        {t + 1200, true, {"cross true"}},
        {t + 1250, true, {"cross true"}},  // nothing new: no second report
        {t + 1300, false, {"cross true"}},
        {t + 2000, true, {"cross true"}},  // flipped back within the second: the wait starts again
        {t + 2100, false, {"cross true"}},
        {t + 2400, false, {"cross true"}},
        {t + 3200, false, {"cross true", "cross false"}},
        {t + 5000, false, {"cross true", "cross false"}},
    };
    // The steps share one capturer and build on each other, so their order matters and none can be
    // run alone.
    for (const Step& step : steps) {
        // Shows the offset from t, which is how the table above writes its times.
        SCOPED_TRACE(step.atMs - t);
        clock.SetMs(step.atMs);
        capturer.NotifyCaptureAppsCrossMultiMonitor(step.crosses);
        EXPECT_EQ(sink.calls, step.reportedSoFar);
    }
}

TEST(ShareCapturer, ShareModeNames) {
    // The numbers are cast to the enum below, so values outside its names can be tried too: 4 lies
    // just past the last mode, and -1 below the first. They get a fixed text instead of a null or
    // empty one.
    const std::vector<std::pair<int, std::string>> names = {
        {0, "NULL"},    {1, "Desktop"}, {2, "Application"}, {3, "Window"},
        {4, "Unknown"}, {7, "Unknown"}, {-1, "Unknown"},
    };
    for (const auto& [mode, name] : names) {
        EXPECT_EQ(kro::ShareModeToString(static_cast<kro::SHARE_MODE>(mode)), name) << mode;
    }
}

}  // namespace
