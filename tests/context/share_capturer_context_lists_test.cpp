/*
 * Checks the bookkeeping of the base ShareCapturerContext, with no X server involved: its lists of
 * windows, class names, processes and applications, the predicates that read them, and the plain
 * settings. Adding to a shared list takes the item out of the unshared one and the other way
 * round, and sharing an application also switches the mode. Much of this shows only in the traces,
 * so the tests count exact messages, including those that must not appear. Some predicates also
 * depend on the DexmoConfig singleton, which a test has to put back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context/share_capturer_context.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_util.h"
#include "tests/support/trace_capture.h"

namespace {

using dexmo_test::TraceCapture;

// The traces print handles in decimal: 0x400001 appears as 4194305 and 0x400002 as 4194306 in the
// messages expected below.
constexpr unsigned long kWindow = 0x400001;
constexpr unsigned long kOtherWindow = 0x400002;

std::vector<unsigned long> SharedWindows(ShareCapturerContext& context) {
    std::vector<unsigned long> windows;
    context.GetSharedWindows(windows);
    return windows;
}

std::vector<unsigned long> UnSharedWindows(ShareCapturerContext& context) {
    std::vector<unsigned long> windows;
    context.GetUnSharedWindows(windows);
    return windows;
}

TEST(ContextLists, EveryListRefusesItsInvalidItemAndStaysUnchanged) {
    ShareCapturerContext context;
    TraceCapture traces(RK_TRACE_WARNING);
    // Pairs a method name with a call that passes its invalid item. The name has to be spelled
    // exactly like the method, because it is also used to build the expected trace.
    struct Case {
        const char* name;
        std::function<int()> op;
    };
    // The invalid item depends on the list: 0 for windows and annotation processes, an empty name
    // for classes, and UNKNOWN_PROCESS_ID for applications.
    const std::vector<Case> cases = {
        {"AddSharedWindow", [&] { return context.AddSharedWindow(0); }},
        {"RemoveSharedWindow", [&] { return context.RemoveSharedWindow(0); }},
        {"AddUnSharedWindow", [&] { return context.AddUnSharedWindow(0); }},
        {"RemoveUnSharedWindow", [&] { return context.RemoveUnSharedWindow(0); }},
        {"AddTarvoAnnotationWindow", [&] { return context.AddTarvoAnnotationWindow(0); }},
        {"RemoveTarvoAnnotationWindow", [&] { return context.RemoveTarvoAnnotationWindow(0); }},
        {"AddTarvoAnnotationWindowByClassName",
         [&] { return context.AddTarvoAnnotationWindowByClassName(""); }},
        {"RemoveTarvoAnnotationWindowByClassName",
         [&] { return context.RemoveTarvoAnnotationWindowByClassName(""); }},
        {"AddTarvoAnnotationProcess", [&] { return context.AddTarvoAnnotationProcess(0); }},
        {"RemoveTarvoAnnotationProcess", [&] { return context.RemoveTarvoAnnotationProcess(0); }},
        {"AddTransparentWindow", [&] { return context.AddTransparentWindow(0); }},
        {"RemoveTransparentWindow", [&] { return context.RemoveTransparentWindow(0); }},
        {"AddTransparentWindowByClassName", [&] { return context.AddTransparentWindowByClassName(""); }},
        {"RemoveTransparentWindowByClassName",
         [&] { return context.RemoveTransparentWindowByClassName(""); }},
        {"AddSharedApp", [&] { return context.AddSharedApp(kro::UNKNOWN_PROCESS_ID); }},
        {"RemoveSharedApp", [&] { return context.RemoveSharedApp(kro::UNKNOWN_PROCESS_ID); }},
        {"AddUnSharedApp", [&] { return context.AddUnSharedApp(kro::UNKNOWN_PROCESS_ID); }},
        {"RemoveUnSharedApp", [&] { return context.RemoveUnSharedApp(kro::UNKNOWN_PROCESS_ID); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.op(), kro::SHARE_ERROR_INVALID_ARGUMENT) << c.name;
        // The name is matched together with its class prefix and the words after it, so
        // AddSharedWindow does not also count the message of AddUnSharedWindow.
        EXPECT_EQ(TraceCapture::Count(std::string("ShareCapturerContext::") + c.name + " invalidate params "),
                  1u)
            << c.name;
    }
    // UNKNOWN_PROCESS_ID is printed as an unsigned number, 2147483648, so a process id of 0 is not
    // what the application lists refuse here.
    EXPECT_EQ(
        TraceCapture::Count("ShareCapturerContext::AddSharedApp invalidate params processId=2147483648"), 1u);
    EXPECT_EQ(TraceCapture::Count(
                  "ShareCapturerContext::AddTarvoAnnotationProcess invalidate params processId is 0!!"),
              1u);
    EXPECT_EQ(context.GetSharedWindowCount() + context.GetUnSharedWindowCount() +
                  context.GetSharedAppCount() + context.GetUnSharedAppCount(),
              0u);
    EXPECT_EQ(context.m_eShareMode,
              kro::SHARE_MODE_DESKTOP);  // a refused application does not switch the mode
}

TEST(ContextLists, DuplicateAddsAndAbsentRemovesSucceedWithoutChange) {
    ShareCapturerContext context;
    TraceCapture traces(RK_TRACE_INFO);
    EXPECT_EQ(context.AddSharedWindow(kWindow), 0);
    EXPECT_EQ(context.AddSharedWindow(kWindow), 0);
    EXPECT_EQ(SharedWindows(context), std::vector<unsigned long>{kWindow});
    // The total in the message is taken before the insertion, hence 0 for the first window.
    EXPECT_EQ(TraceCapture::Count(
                  "ShareCapturerContext::AddSharedWindow windowHandle=4194305,current total count=0"),
              1u);
    // Two adds, one message: the duplicate returns success without a trace.
    EXPECT_EQ(TraceCapture::Count("AddSharedWindow"), 1u);

    // Removing an absent window succeeds too, but unlike a duplicate add it leaves a message.
    EXPECT_EQ(context.RemoveSharedWindow(kOtherWindow), 0);
    EXPECT_EQ(TraceCapture::Count("ShareCapturerContext::RemoveSharedWindow windowHandle=4194306 not exist."),
              1u);
    EXPECT_EQ(context.RemoveUnSharedWindow(kOtherWindow), 0);
    EXPECT_EQ(TraceCapture::Count("RemoveUnSharedWindow windowHandle=4194306 not exist"), 1u);

    // Earlier messages are dropped so that the total of zero below covers just the two application
    // removals.
    TraceCapture::Clear();
    EXPECT_EQ(context.RemoveSharedApp(1234), 0);
    EXPECT_EQ(context.RemoveUnSharedApp(1234), 0);
    EXPECT_EQ(TraceCapture::All().size(), 0u);  // absent applications are removed silently

    EXPECT_EQ(context.AddTarvoAnnotationWindowByClassName("Overlay"), 0);
    EXPECT_EQ(context.AddTarvoAnnotationWindowByClassName("Overlay"), 0);
    // The name is only in the annotation list. Removing it from the transparent list succeeds and
    // must leave the annotation entry alone.
    EXPECT_EQ(context.RemoveTransparentWindowByClassName("Overlay"), 0);
    std::vector<std::string> classes;
    context.GetTarvoAnnotationWindowsByClassName(classes);
    EXPECT_EQ(classes, std::vector<std::string>{"Overlay"});
    EXPECT_TRUE(context.IsTarvoAnnotationWindow(std::string("Overlay")));
    EXPECT_FALSE(context.IsTarvoAnnotationWindow(std::string("overlay")));  // whole and case-sensitive
    EXPECT_FALSE(context.IsTransparentWindow(std::string("Overlay")));
}

TEST(ContextLists, RemovesKeepTheOrderOfTheOthers) {
    ShareCapturerContext context;
    for (unsigned long window : {1ul, 2ul, 3ul, 4ul}) context.AddSharedWindow(window);
    // Taken from the middle, so filling the gap with the last item would give 1, 4, 3 and fail the
    // comparison.
    context.RemoveSharedWindow(2);
    EXPECT_EQ(SharedWindows(context), (std::vector<unsigned long>{1, 3, 4}));
    context.ClearSharedWindow();
    EXPECT_EQ(context.GetSharedWindowCount(), 0u);
}

TEST(ContextLists, SharingAndUnsharingMoveAWindowOrApplicationBetweenLists) {
    ShareCapturerContext context;
    context.AddUnSharedWindow(kWindow);
    // The last call decides: the handle leaves the unshared list when it is shared, and the next
    // step moves it back the same way.
    context.AddSharedWindow(kWindow);
    EXPECT_EQ(SharedWindows(context), std::vector<unsigned long>{kWindow});
    EXPECT_TRUE(UnSharedWindows(context).empty());
    context.AddUnSharedWindow(kWindow);
    EXPECT_TRUE(SharedWindows(context).empty());
    EXPECT_EQ(UnSharedWindows(context), std::vector<unsigned long>{kWindow});

    context.AddUnSharedApp(42);
    // Sharing an application does two things at once: it takes 42 off the unshared list and moves
    // the context out of its initial desktop mode.
    EXPECT_EQ(context.AddSharedApp(42), 0);
    EXPECT_EQ(context.m_eShareMode, kro::SHARE_MODE_APPLICATION);  // also in a desktop engine
    EXPECT_EQ(context.GetSharedAppCount(), 1u);
    EXPECT_EQ(context.GetUnSharedAppCount(), 0u);
    // The opposite direction drops 42 from the shared list, so the two counts swap and the id is
    // never counted twice.
    context.AddUnSharedApp(42);
    EXPECT_EQ(context.GetSharedAppCount(), 0u);
    EXPECT_EQ(context.GetUnSharedAppCount(), 1u);
}

TEST(ContextPredicates, DesktopModeSharesEveryProcessButTheUnsharedOnes) {
    ShareCapturerContext context;
    DexmoConfig* config = DexmoConfig::Instance();
    const uint32_t self = ShareUtil::GetCurrentPID();
    context.AddUnSharedApp(77);

    // This switch belongs to the process-wide configuration and changes the answer for the current
    // process only; the unshared id 77 stays refused either way.
    config->m_bSharePrimary = true;
    EXPECT_TRUE(context.IsApplicationShared(1000));
    EXPECT_TRUE(context.IsApplicationShared(self));
    EXPECT_FALSE(context.IsApplicationShared(77));
    config->m_bSharePrimary = false;  // not the sharing host: its own windows are never shared
    EXPECT_FALSE(context.IsApplicationShared(self));
    // The current process was never put on the unshared list; it counts as unshared purely because
    // the switch is off.
    EXPECT_TRUE(context.IsAppUnShared(self));
    // Put back so that later tests in the same process see the sharing host again.
    config->m_bSharePrimary = true;

    // Outside desktop mode the rule turns round: a process is shared only when it is listed, so
    // 1000 is refused until it is added.
    context.SetShareMode(kro::SHARE_MODE_WINDOW);
    EXPECT_FALSE(context.IsApplicationShared(1000));
    context.AddSharedApp(1000);
    EXPECT_TRUE(context.IsApplicationShared(1000));
}

TEST(ContextPredicates, TheUnsharedListWinsForAWindowInBothLists) {
    ShareCapturerContext context;
    context.SetShareMode(kro::SHARE_MODE_WINDOW);
    context.AddSharedWindow(kWindow);
    // With an unknown process id the handle alone decides, and being on the shared list is enough.
    EXPECT_TRUE(context.IsWindowShared(kWindow, kro::UNKNOWN_PROCESS_ID));
    // A shared window of an application that is not shared counts as unshared here.
    EXPECT_TRUE(context.IsWindowUnShared(kWindow, 500));

    // The setters move a window in two steps; between them it may sit in both lists.
    context.AddUnSharedWindow(kOtherWindow);
    context.AddSharedWindow(kOtherWindow);
    // The last setter wins, so the handle ends up unshared, and the process id 500 does not change
    // either answer.
    context.AddUnSharedWindow(kOtherWindow);
    EXPECT_FALSE(context.IsWindowShared(kOtherWindow, 500));
    EXPECT_TRUE(context.IsWindowUnShared(kOtherWindow, 500));
}

TEST(ContextSettings, RateModeFilterAndPortion) {
    ShareCapturerContext context;
    TraceCapture traces(RK_TRACE_INFO);
    // A rate of 0 is refused and the initial rate of 5 stays. Setting 5 again succeeds but changes
    // nothing, so only the step to 15 is traced.
    EXPECT_EQ(context.SetCaptureFps(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(context.m_nCaptureFps, 5);
    EXPECT_EQ(context.SetCaptureFps(5), 0);
    EXPECT_EQ(TraceCapture::Count("SetCaptureFps"), 0u);
    EXPECT_EQ(context.SetCaptureFps(15), 0);
    EXPECT_EQ(TraceCapture::Count("ShareCapturerContext::SetCaptureFps fps=15"), 1u);

    // A new context is already in desktop mode, so this call succeeds without a message; the first
    // real change is the one to window mode.
    EXPECT_EQ(context.SetShareMode(kro::SHARE_MODE_DESKTOP), 0);
    EXPECT_EQ(TraceCapture::Count("SetShareMode"), 0u);
    context.SetShareMode(kro::SHARE_MODE_WINDOW);
    EXPECT_EQ(TraceCapture::Count(
                  "[CheckPoint][ScreenShare]ShareCapturerContext::SetShareMode , m_eShareMode=3 [this="),
              1u);

    EXPECT_EQ(context.SetShareableContentFilterSeq(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
    // The largest 64-bit unsigned value, 2^64 - 1. It must come back and be traced in full; a
    // signed format would print it as -1.
    EXPECT_EQ(context.SetShareableContentFilterSeq(18446744073709551615ull), 0);
    EXPECT_EQ(context.GetShareableContentFilterSeq(), 18446744073709551615ull);
    EXPECT_EQ(TraceCapture::Count("filterSeq: 18446744073709551615"), 1u);

    QELRect portion(1, 2, 3, 4);
    EXPECT_EQ(context.GetSharedPortion(portion), kro::SHARE_ERROR_FAILURE);
    // On failure the caller's rectangle keeps its values, unlike GetDisplayBoxRect, which empties
    // it.
    EXPECT_EQ(portion, QELRect(1, 2, 3, 4));
    context.EnableAndSetSharedPortion({10, 20, 5, 5});  // stored unchecked
    EXPECT_TRUE(context.m_bPortionEnabled);
    EXPECT_EQ(context.GetSharedPortion(portion), 0);
    // The last two values are smaller than the first two, and the rectangle still comes back
    // exactly as it was given.
    EXPECT_EQ(portion, QELRect(10, 20, 5, 5));
    context.DisableSharedPortion();
    EXPECT_EQ(context.GetSharedPortion(portion), kro::SHARE_ERROR_FAILURE);
}

}  // namespace

namespace {

/// A context of another platform whose computation commits the given captured windows.
class CommittingContext : public ShareCapturerContext {
  public:
    // Hands a parameter set holding only these windows to _CommitParamSet, so GetCapturedWindows
    // can be tested without computing anything from a real desktop.
    void Commit(const std::vector<unsigned long>& windows) {
        ContextParamSet params;
        params.capturedWindows = windows;
        _CommitParamSet(params);
    }
};

TEST(ContextLists, CapturedWindowsOfTheBaseContextReplaceTheCallersList) {
    CommittingContext context;
    context.Commit({kWindow, kOtherWindow});
    // The preset entry must be gone afterwards. A caller that wants to keep earlier entries cannot
    // rely on this version, while the Linux context appends to them.
    std::vector<unsigned long> windows = {0x999};
    context.GetCapturedWindows(windows);
    EXPECT_EQ(windows, (std::vector<unsigned long>{kWindow, kOtherWindow}));
}

}  // namespace
