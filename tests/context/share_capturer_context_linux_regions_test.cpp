/*
 * Checks which windows the Linux context captures and the regions it derives from them, using real
 * windows on an X server. A test opens windows under made-up process ids, fills the shared and
 * unshared lists, runs UpdateShareCapturerContext and compares the committed regions, window order
 * and change flags. The results stay as they are until the next computation, so a change on the
 * server has to be waited for and then computed. Request counts on the context's connection show
 * when a computation was skipped.
 */
#include <gtest/gtest.h>

#include <X11/Xlib-xcb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/dexmo_config.h"
#include "foundation/linux_x11_utils.h"
#include "tests/context/context_on_x.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"

namespace {

using context_test::ContextOnX;
using dexmo_test::TestWindow;
using dexmo_test::TraceCapture;

constexpr int32_t kSharedApp = 1001;
constexpr int32_t kOtherApp = 1002;
constexpr int32_t kThirdApp = 1003;
constexpr long kNormalState = 1;

/// The number of requests sent on `display` while `action` ran, Xlib's and xcb's alike.
template <class Action>
unsigned RequestsDuring(Display* display, Action action) {
    // Xlib and xcb number their requests in one sequence on this shared connection. The two
    // no-operations are requests themselves, so with 10 before and three requests from the action
    // the second gets 14, and 14 - 10 - 1 = 3.
    xcb_connection_t* connection = XGetXCBConnection(display);
    const unsigned before = xcb_no_operation(connection).sequence;
    action();
    const unsigned after = xcb_no_operation(connection).sequence;
    return after - before - 1;
}

using WindowRegions = ContextOnX;

TEST_F(WindowRegions, WithNothingSharedNothingIsCaptured) {
    // A window is open, so the empty results come from the empty lists and not from an empty
    // screen.
    auto window = MakeWindow(kSharedApp, 100, 100, 300, 200);
    EXPECT_EQ(m_context->UpdateShareCapturerContext(), 0);
    EXPECT_TRUE(Visible().IsEmpty());
    EXPECT_TRUE(SharedWindows().IsEmpty());
    EXPECT_TRUE(Captured().empty());
}

TEST_F(WindowRegions, ExclusionsWinOverEveryWayOfSharing) {
    auto byHandleOfUnsharedApp = MakeWindow(kOtherApp, 50, 50, 200, 200);
    auto unsharedOfSharedApp = MakeWindow(kSharedApp, 400, 50, 200, 200);
    auto sharedByApp = MakeWindow(kSharedApp, 800, 50, 200, 200);
    auto sharedByHandle = MakeWindow(kThirdApp, 1200, 50, 200, 200);
    m_context->AddSharedApp(kSharedApp);
    // This window is shared by its handle, but its application is excluded below, and the
    // exclusion of the application wins.
    m_context->AddSharedWindow(byHandleOfUnsharedApp->Id());
    m_context->AddSharedWindow(sharedByHandle->Id());
    m_context->AddUnSharedApp(kOtherApp);  // leaves the window list alone
    // The reverse case: the application is shared and this one window of it is excluded by handle.
    m_context->AddUnSharedWindow(unsharedOfSharedApp->Id());

    m_context->UpdateShareCapturerContext();
    EXPECT_EQ(Visible().ToString(), UnionOnScreen({sharedByApp.get(), sharedByHandle.get()}).ToString());
    std::vector<unsigned long> captured = Captured();
    // Both sides are sorted because only membership matters here; the stacking order has its own
    // test.
    std::sort(captured.begin(), captured.end());
    std::vector<unsigned long> expected{sharedByApp->Id(), sharedByHandle->Id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(captured, expected);
}

TEST_F(WindowRegions, OverlappingSharedWindowsGiveTheirClippedUnionAndAnUnsharedWindowAboveCutsNothing) {
    auto lower = MakeWindow(kSharedApp, 100, 100, 400, 300);
    auto upper = MakeWindow(kSharedApp, 300, 250, 400, 300);
    auto offEdge = MakeWindow(kSharedApp, 1700, 800, 400, 400);  // reaches past the screen's corner
    auto cover = MakeWindow(kOtherApp, 200, 200, 300, 300);      // unshared, on top of both
    m_context->AddSharedApp(kSharedApp);

    m_context->UpdateShareCapturerContext();
    const QELRegion expected = UnionOnScreen({lower.get(), upper.get(), offEdge.get()});
    EXPECT_FALSE(expected.IsEmpty());
    EXPECT_EQ(Visible().ToString(), expected.ToString());
    EXPECT_EQ(SharedWindows().ToString(), expected.ToString());
    // The unshared window lies over both shared ones, yet it neither cuts the visible region nor
    // shows up as overlap.
    EXPECT_TRUE(Overlap().IsEmpty());
    QELRect box;
    EXPECT_EQ(m_context->GetSharedWindowBoxRect(box), 0);
    // The third window asks for 1700 + 400 = 2100 across and 800 + 400 = 1200 down, so 1920 and
    // 1080 show that the box is clipped to the screen.
    EXPECT_EQ(box.right, 1920);
    EXPECT_EQ(box.bottom, 1080);
    QELRegion invisible;
    m_context->GetInvisiableRegion(invisible);
    // The invisible region is the complement on the screen, so it is rebuilt here as the full
    // screen minus the expected visible part.
    QELRegion screenMinusVisible(0, 0, 1920, 1080);
    screenMinusVisible.CombineRgn(expected, REGION_COMBINE_DIFF);
    EXPECT_EQ(invisible.ToString(), screenMinusVisible.ToString());
}

TEST_F(WindowRegions, AWindowOutsideTheDisplaysIsNeitherCapturedNorTraced) {
    // The window manager keeps its windows on a monitor; this one places itself and says it is normal.
    dexmo_test::WindowSpec shape;
    shape.pid = kSharedApp;
    // Beyond the right edge of the 1920 pixel wide screen, so no part of the window lies on a
    // display.
    shape.x = 2500;
    shape.overrideRedirect = true;
    TestWindow outside(m_desktop->X(), shape);
    outside.SetCardinals("WM_STATE", "WM_STATE", {kNormalState, 0});
    outside.Map();
    std::vector<LinuxX11Utils::SourceWindowInfo> listed;
    LinuxX11Utils::GetWindowSource(m_desktop->X(), listed);
    // The window source does list this window. Without this check the test would also pass if the
    // window had simply never been found, rather than being dropped for its position.
    ASSERT_TRUE(
        std::any_of(listed.begin(), listed.end(), [&](const auto& w) { return w.window == outside.Id(); }));
    auto inside = MakeWindow(kSharedApp, 100, 100, 200, 200);
    m_context->AddSharedApp(kSharedApp);

    TraceCapture traces(RK_TRACE_VERBOSE);
    m_context->UpdateShareCapturerContext();
    EXPECT_EQ(Captured(), std::vector<unsigned long>{inside->Id()});
    EXPECT_EQ(Visible().ToString(), UnionOnScreen({inside.get()}).ToString());
    // The comma after the id keeps a longer id that starts with the same digits from being
    // counted.
    EXPECT_EQ(TraceCapture::Count("hWnd=" + std::to_string(outside.Id()) + ","), 0u);
    EXPECT_EQ(TraceCapture::Count("CheckApplicationsRgn end,hWnd=" + std::to_string(inside->Id()) + ","), 1u);
}

TEST_F(WindowRegions, TheCapturedWindowsFollowTheStackAndLeaveOutClosedAndIconifiedOnes) {
    auto bottom = MakeWindow(kSharedApp, 100, 100, 300, 300);
    auto middle = MakeWindow(kSharedApp, 200, 200, 300, 300);
    auto top = MakeWindow(kSharedApp, 300, 300, 300, 300);
    auto unshared = MakeWindow(kOtherApp, 600, 600, 100, 100);
    m_context->AddSharedApp(kSharedApp);
    m_context->UpdateShareCapturerContext();
    // Front to back: the window opened last lies on top and comes first.
    EXPECT_EQ(Captured(), (std::vector<unsigned long>{top->Id(), middle->Id(), bottom->Id()}));

    // Until the next computation the answer is the last walk's; that computation follows the stack.
    bottom->Raise();
    // Raising goes through the window manager and takes effect later, so the stack is polled
    // before the old answer is compared.
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return IsAbove(*bottom, *top); }));
    EXPECT_EQ(Captured(), (std::vector<unsigned long>{top->Id(), middle->Id(), bottom->Id()}));
    m_context->UpdateShareCapturerContext();
    EXPECT_EQ(Captured(), (std::vector<unsigned long>{bottom->Id(), top->Id(), middle->Id()}));

    // The id is kept because it is still needed to ask the server about the window after it is
    // destroyed.
    const unsigned long closed = middle->Id();
    middle->Destroy();
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return dexmo_test::ReadTopLevel(m_desktop->X(), closed) == 0; }));
    ASSERT_TRUE(top->IconifyAndWait());
    m_context->UpdateShareCapturerContext();
    // The preset 42 must survive: the Linux context appends to the caller's vector, whereas the
    // base context replaces its contents.
    std::vector<unsigned long> appended{42};
    m_context->GetCapturedWindows(appended);
    EXPECT_EQ(appended, (std::vector<unsigned long>{42, bottom->Id()}));
}

TEST_F(WindowRegions, MovingASharedWindowMovesTheBoxWhileANewWindowInsideItOnlyChangesTheRegion) {
    auto left = MakeWindow(kSharedApp, 100, 100, 200, 200);
    auto right = MakeWindow(kSharedApp, 900, 100, 200, 200);
    m_context->AddSharedApp(kSharedApp);
    m_context->UpdateShareCapturerContext();
    EXPECT_TRUE(m_context->IsRegionChanged());
    EXPECT_TRUE(m_context->IsSharedWindowMoved());  // from nothing to something
    // The latch is cleared by hand, so the next checks can tell an unchanged computation, which
    // leaves it false, from a changed one, which sets it again.
    m_context->m_bRegionChangedLatch = false;

    m_context->UpdateShareCapturerContext();
    EXPECT_FALSE(m_context->IsRegionChanged());
    EXPECT_FALSE(m_context->IsSharedWindowMoved());
    EXPECT_FALSE(m_context->m_bRegionChangedLatch);

    // At 500 to 600 across and 150 to 250 down, this window falls inside the box spanned by the
    // left and right windows. The region gains an area but its bounding box stays, so only the
    // region flag is set.
    auto between = MakeWindow(kSharedApp, 500, 150, 100, 100);
    m_context->UpdateShareCapturerContext();
    EXPECT_TRUE(m_context->IsRegionChanged());
    EXPECT_FALSE(m_context->IsSharedWindowMoved());
    EXPECT_TRUE(m_context->m_bRegionChangedLatch);

    // Moving the right window to 1000, 400 pushes the right and bottom edges of the box outwards,
    // so this time both flags are set.
    ASSERT_TRUE(right->MoveAndWait(1000, 400));
    m_context->UpdateShareCapturerContext();
    EXPECT_TRUE(m_context->IsRegionChanged());
    EXPECT_TRUE(m_context->IsSharedWindowMoved());
    EXPECT_EQ(Visible().ToString(), UnionOnScreen({left.get(), right.get(), between.get()}).ToString());

    m_context->Reset();
    EXPECT_FALSE(m_context->IsRegionChanged());
}

TEST_F(WindowRegions, DesktopModeComputesNothingAndAsksTheServerNothing) {
    auto window = MakeWindow(kSharedApp, 100, 100, 300, 200);
    m_context->AddSharedApp(kSharedApp);
    m_context->UpdateShareCapturerContext();
    const std::string committed = Visible().ToString();
    ASSERT_FALSE(committed.empty());

    m_context->SetShareMode(kro::SHARE_MODE_DESKTOP);
    // With its only shared window gone, a real computation would commit an empty region; the
    // unchanged string shows that desktop mode kept the old one.
    window->Destroy();
    const unsigned requests = RequestsDuring(m_context->GetContext(),
                                             [&] { EXPECT_EQ(m_context->UpdateShareCapturerContext(), 0); });
    EXPECT_EQ(requests, 0u);
    EXPECT_EQ(Visible().ToString(), committed);
}

TEST_F(WindowRegions, TheStopFlagClearsTheChangeFlagAndKeepsTheRegions) {
    auto window = MakeWindow(kSharedApp, 100, 100, 300, 200);
    m_context->AddSharedApp(kSharedApp);
    m_context->UpdateShareCapturerContext();
    ASSERT_TRUE(m_context->IsRegionChanged());
    const std::string committed = Visible().ToString();

    // The flag sits in the process-wide configuration, so it is set back to 0 right after the
    // update, before the checks.
    DexmoConfig::Instance()->m_uDebugFlag = DexmoConfig::DEBUG_FLAG_STOP_CONTEXT_UPDATE;
    window->Destroy();
    m_context->UpdateShareCapturerContext();
    DexmoConfig::Instance()->m_uDebugFlag = 0;
    // The flag was true before the stopped update. An update that does nothing must not go on
    // reporting the previous change.
    EXPECT_FALSE(m_context->IsRegionChanged());
    EXPECT_EQ(Visible().ToString(), committed);
}

TEST_F(WindowRegions, TheStrictRegionCheckWaitsForThreeUnchangedComputations) {
    DexmoConfig* config = DexmoConfig::Instance();
    // The strict check runs only with the skip turned off. CheckIfRegionChanged then returns 1
    // while the region is still settling and 0 once it counts as stable.
    config->m_bSkipStrictRegionCheck = false;
    config->m_eShareContentType = kro::KRO_CONTENT_TYPE_DEFAULT;
    auto window = MakeWindow(kSharedApp, 100, 100, 300, 200);
    m_context->AddSharedApp(kSharedApp);
    EXPECT_EQ(m_context->CheckIfRegionChanged(), 0);  // the first call counts as stable

    auto another = MakeWindow(kSharedApp, 600, 100, 300, 200);
    // The new window changes the region and starts the wait over. Two equal results still return 1
    // and the third returns 0, so a caller gets three 1s in a row after a change.
    EXPECT_EQ(m_context->CheckIfRegionChanged(), 1);  // changed
    EXPECT_EQ(m_context->CheckIfRegionChanged(), 1);  // equal once
    EXPECT_EQ(m_context->CheckIfRegionChanged(), 1);  // twice
    EXPECT_EQ(m_context->CheckIfRegionChanged(), 0);  // three times
    EXPECT_EQ(m_context->CheckIfRegionChanged(), 0);

    config->m_bSkipStrictRegionCheck = true;
    another->Destroy();
    // Destroying the window has just changed the region, yet the answer is 0 at once. The
    // computation still ran, as the visible region below no longer has that window.
    EXPECT_EQ(m_context->CheckIfRegionChanged(), 0);  // the default: never waits
    EXPECT_EQ(Visible().ToString(), UnionOnScreen({window.get()}).ToString());
}

TEST_F(WindowRegions, AnUnchangedStackIsNotWalkedAgainAndTheQueryAsksNothing) {
    std::vector<std::unique_ptr<TestWindow>> windows;
    // Eight unshared windows make a full walk expensive, so that it stands out clearly from a
    // skipped one.
    for (int i = 0; i < 8; ++i) windows.push_back(MakeWindow(kOtherApp, 50 + 100 * i, 50, 150, 150));
    auto shared = MakeWindow(kSharedApp, 500, 500, 200, 200);

    // Nothing captured yet: the query never reaches the server.
    EXPECT_EQ(RequestsDuring(m_context->GetContext(), [&] { EXPECT_TRUE(Captured().empty()); }), 0u);

    m_context->AddSharedApp(kSharedApp);
    const unsigned walk =
        RequestsDuring(m_context->GetContext(), [&] { m_context->UpdateShareCapturerContext(); });
    // The first walk starts watching the windows it read, and is confirmed by one more.
    m_context->UpdateShareCapturerContext();
    const unsigned unchanged =
        RequestsDuring(m_context->GetContext(), [&] { m_context->UpdateShareCapturerContext(); });
    std::vector<unsigned long> captured;
    const unsigned query = RequestsDuring(m_context->GetContext(), [&] { captured = Captured(); });
    EXPECT_EQ(captured, std::vector<unsigned long>{shared->Id()});
    // The reports come on a connection of the watch's own; an unchanged stack asks nothing here.
    EXPECT_EQ(unchanged, 0u);
    EXPECT_EQ(query, 0u);
    // The walk has to cost more than one request per unshared window. This also proves that the
    // counter sees the context's traffic, without which the zeros above would mean nothing.
    EXPECT_GT(walk, 8u);

    // A change is reported, and walked again at once.
    ASSERT_TRUE(shared->MoveAndWait(600, 400));
    const unsigned moved =
        RequestsDuring(m_context->GetContext(), [&] { m_context->UpdateShareCapturerContext(); });
    EXPECT_GT(moved, 1u);
    EXPECT_EQ(Visible().ToString(), UnionOnScreen({shared.get()}).ToString());
}

TEST(ContextWithoutDisplay, EverythingAnswersItsDocumentedFailureAndNothingCrashes) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    // DISPLAY is removed before the context is constructed, which leaves it without a connection:
    // GetContext returns null.
    dexmo_test::ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    ShareCapturerContextLinux context;
    EXPECT_EQ(context.GetContext(), nullptr);
    // Desktop mode would skip the computation altogether, so another mode is set to make the
    // update below really run without a display.
    context.SetShareMode(kro::SHARE_MODE_WINDOW);
    // Adding only records the id, so it succeeds without a server; the failure shows when the box
    // of the display is asked for.
    EXPECT_EQ(context.AddSharedDisplay(dexmo_test::kXvfbDisplayId), 0);
    QELRect box(1, 1, 1, 1);
    EXPECT_EQ(context.GetDisplayBoxRect(box), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(box, QELRect());
    EXPECT_EQ(context.AddSharedWindow(0x400001), 0);
    EXPECT_EQ(context.AddSharedApp(kSharedApp), 0);
    EXPECT_EQ(context.UpdateShareCapturerContext(), 0);
    QELRegion visible;
    context.GetVisiableRegion(visible);
    EXPECT_TRUE(visible.IsEmpty());
    std::vector<unsigned long> captured;
    context.GetCapturedWindows(captured);
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(
        context.InitKroConfig(1, static_cast<kro::KroSessionType>(0), static_cast<kro::KroDirection>(0)), 0);
}

}  // namespace
