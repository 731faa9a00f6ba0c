/*
 * Checks that a call which an engine refuses changes nothing that can be read back from it. A
 * table of cases drives one test: each case sets up an engine's selections, makes one call that
 * must answer non-zero, and the lists read before and after are compared as whole values. The
 * fixture supplies a private X display with one window on the monitor and one outside it. Each
 * case gets an engine of its own, while the windows and the monitor source serve the whole table.
 */
#include <gtest/gtest.h>

#include "tests/engine/engine_test_support.h"
// Xlib's macros must come after the test framework's and the engine's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/held_source.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/x_test_window.h"

// A refused change of what is shared leaves every list of the engine's context exactly as it was before
// the call, whatever the change had done to them on its way to the refusal.

namespace {

using Access = CShareCaptureEngineTestAccess;

// These tie the test windows to applications: SetUp gives 4201 to the window at 100,100 and 4202
// to the one at 2500,100, so sharing 4202 asks for an application whose window lies on no monitor.
constexpr int32_t kSharedPid = 4201;
constexpr int32_t kRefusedPid = 4202;

/// Every list of a context that a change of what is shared can touch.
struct Lists {
    std::vector<unsigned long> sharedWindows;
    std::vector<unsigned long> unsharedWindows;
    std::vector<uint32_t> sharedApps;
    std::vector<uint32_t> unsharedApps;
    std::vector<uint32_t> displays;
    std::string connector;
    /// The display that the capturer grabs: the context's displays never part from it.
    uint32_t capturerDisplay = kro::INVALID_DISPLAY_ID;
    bool portion = false;
    kro::SHARE_MODE mode = kro::SHARE_MODE_NULL;

    // Takes a snapshot by value, through the context's getters and the capturer's display, so
    // later calls on the engine cannot alter a snapshot already taken.
    static Lists Of(kro::IShareCaptureEngine* engine) {
        ShareCapturerContext& context = Access::Context(engine);
        Lists lists;
        context.GetSharedWindows(lists.sharedWindows);
        context.GetUnSharedWindows(lists.unsharedWindows);
        context.GetSharedProcesses(lists.sharedApps);
        context.GetUnSharedProcesses(lists.unsharedApps);
        context.GetSharedMonitors(lists.displays);
        lists.connector = context.GetSelectedConnector();
        lists.capturerDisplay = Access::CapturerDisplay(engine);
        QELRect rect;
        // An answer of 0 means that a portion is set; the rectangle itself is dropped and takes no
        // part in the comparison.
        lists.portion = context.GetSharedPortion(rect) == 0;
        lists.mode = context.m_eShareMode.load();
        return lists;
    }
    // Vectors compare element by element, so the same ids in another order count as a change. A
    // field added to the struct joins the comparison by itself, but Of has to fill it and PrintTo
    // has to print it.
    bool operator==(const Lists&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison of two snapshots fails, so
// it has to stay in the namespace of Lists. A space follows each item: ids 1 and 2 print as [1 2
// ].
void PrintTo(const Lists& lists, std::ostream* out) {
    auto join = [](const auto& items) {
        std::string text;
        for (const auto item : items) text += std::to_string(item) + " ";
        return text;
    };
    *out << "shared windows [" + join(lists.sharedWindows) + "] unshared windows [" +
                join(lists.unsharedWindows) + "] shared apps [" + join(lists.sharedApps) +
                "] unshared apps [" + join(lists.unsharedApps) + "] displays [" + join(lists.displays) +
                "] connector '" + lists.connector + "' capturer display " +
                std::to_string(lists.capturerDisplay) + " portion " + std::to_string(lists.portion) +
                " mode " + std::to_string(lists.mode);
}

/// A private Xvfb without window manager, with two windows marked as a window manager's clients are: one
/// of the shared process on the monitor, one of another process at 2500,100, on no monitor.
class RefusedChange : public ::testing::Test {
  protected:
    // The desktop has to exist before MakeWindow, which reaches through m_desktop. If it does not
    // start, the ASSERT leaves SetUp and GoogleTest skips the test body. The screen is 1920 wide,
    // so a window at x 2500 begins 580 pixels beyond its right edge.
    void SetUp() override {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start({.screen = "1920x1080x24"}, &error);
        ASSERT_TRUE(m_desktop) << error;
        m_onScreen = MakeWindow(kSharedPid, 100, 100);
        m_nowhere = MakeWindow(kRefusedPid, 2500, 100);
    }

    std::unique_ptr<dexmo_test::TestWindow> MakeWindow(int32_t pid, int x, int y) {
        dexmo_test::WindowSpec shape;
        shape.pid = pid;
        shape.x = x;
        shape.y = y;
        auto window = std::make_unique<dexmo_test::TestWindow>(m_desktop->X(), shape);
        // Set before the window is mapped, so the mark is already there when the window appears.
        // The second value is the icon window, 0 for none.
        window->SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(window->MapAndWait());
        return window;
    }

    // Members are destroyed in reverse order: the windows go before the desktop they were made on,
    // and the settings and the monitor list go last.
    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::unique_ptr<dexmo_test::TestWindow> m_onScreen;
    std::unique_ptr<dexmo_test::TestWindow> m_nowhere;
};

// One row of the table. The first callback returns void so that it can use ASSERT_EQ, whose
// failure leaves only that callback and not the test; the second hands the engine's answer to the
// loop, which judges it.
struct Refusal {
    const char* name;
    kro::KroShareType type;
    /// What is shared (and unshared) before the refused call.
    std::function<void(kro::IShareCaptureEngine*, unsigned long onScreen, unsigned long nowhere)> before;
    /// The call that is refused; answers its code.
    std::function<int(kro::IShareCaptureEngine*, unsigned long nowhere)> refused;
};

TEST_F(RefusedChange, LeavesEveryListOfTheContextAsItWas) {
    // One display source, added twice by the case that needs the capturer to hold it already.
    dexmo_test::HeldSource monitor(kro::SST_MONITOR, dexmo_test::kXvfbDisplayId);
    const Refusal refusals[] = {
        {"application on no monitor, unshared before", kro::KroShareTypeApplication,
         [](kro::IShareCaptureEngine* engine, unsigned long, unsigned long) {
             ASSERT_EQ(engine->AddSharedProcess(kSharedPid), 0);
             // The process starts on the unshared list, so a refused share that had taken it off
             // there would show as a difference.
             ASSERT_EQ(engine->AddUnSharedProcess(kRefusedPid), 0);
         },
         [](kro::IShareCaptureEngine* engine, unsigned long) {
             return engine->AddSharedProcess(kRefusedPid);
         }},
        {"source of an application on no monitor", kro::KroShareTypeApplication,
         [](kro::IShareCaptureEngine* engine, unsigned long, unsigned long) {
             ASSERT_EQ(engine->AddSharedProcess(kSharedPid), 0);
         },
         [](kro::IShareCaptureEngine* engine, unsigned long) {
             // Lives until the callback returns, and so through the whole call that uses it.
             dexmo_test::HeldSource source(kro::SST_APPLICATION, kRefusedPid);
             return engine->AddCaptureShareSource(source.get());
         }},
        {"window on no monitor, unshared before", kro::KroShareTypeWindow,
         [](kro::IShareCaptureEngine* engine, unsigned long onScreen, unsigned long nowhere) {
             ASSERT_EQ(engine->AddSharedWindow(onScreen), 0);
             ASSERT_EQ(engine->AddUnSharedWindow(nowhere), 0);
         },
         [](kro::IShareCaptureEngine* engine, unsigned long nowhere) {
             return engine->AddSharedWindow(nowhere);
         }},
        {"application source given to a window engine", kro::KroShareTypeWindow,
         [](kro::IShareCaptureEngine* engine, unsigned long onScreen, unsigned long) {
             ASSERT_EQ(engine->AddSharedWindow(onScreen), 0);
         },
         [](kro::IShareCaptureEngine* engine, unsigned long) {
             dexmo_test::HeldSource source(kro::SST_APPLICATION, kSharedPid);
             return engine->AddCaptureShareSource(source.get());
         }},
        {"monitor source given to a window engine", kro::KroShareTypeWindow,
         [](kro::IShareCaptureEngine*, unsigned long, unsigned long) {},
         [&monitor](kro::IShareCaptureEngine* engine, unsigned long) {
             // Captured by reference, which holds because monitor is declared ahead of the table
             // and outlives its callbacks.
             return engine->AddCaptureShareSource(monitor.get());
         }},
        {"monitor source of the window's display taken from a window engine", kro::KroShareTypeWindow,
         [](kro::IShareCaptureEngine* engine, unsigned long onScreen, unsigned long) {
             ASSERT_EQ(engine->AddSharedWindow(onScreen), 0);
         },
         [&monitor](kro::IShareCaptureEngine* engine, unsigned long) {
             return engine->RemoveCaptureShareSource(monitor.get());
         }},
        {"portion of a desktop engine's display", kro::KroShareTypeDesktop,
         [](kro::IShareCaptureEngine* engine, unsigned long, unsigned long) {
             ASSERT_EQ(engine->SelectSharedDisplay(dexmo_test::kXvfbDisplayId), 0);
         },
         [](kro::IShareCaptureEngine* engine, unsigned long) {
             return engine->SelectSharedPortion(QELRect(100, 100, 400, 300));
         }},
        {"desktop engine's monitor source added again after a connector was selected",
         kro::KroShareTypeDesktop,
         [&monitor](kro::IShareCaptureEngine* engine, unsigned long, unsigned long) {
             // The first adding is accepted; the same source is refused only when it comes again
             // after the selection below.
             ASSERT_EQ(engine->AddCaptureShareSource(monitor.get()), 0);
             ASSERT_EQ(engine->SelectSharedDisplay(""), 0);
         },
         [&monitor](kro::IShareCaptureEngine* engine, unsigned long) {
             return engine->AddCaptureShareSource(monitor.get());
         }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(refusal.type);
        ASSERT_NE(engine, nullptr);
        refusal.before(engine, m_onScreen->Id(), m_nowhere->Id());
        // Read once the set-up is done, so its effects are in both snapshots and only the refused
        // call can make them differ.
        const Lists before = Lists::Of(engine);
        // Not started: the change runs at once, and its answer is the real one.
        EXPECT_NE(refusal.refused(engine, m_nowhere->Id()), 0);
        const Lists after = Lists::Of(engine);
        // An EXPECT lets the engine still be destroyed and the remaining cases run after a
        // failure.
        EXPECT_EQ(after, before);
        DestroyShareCaptureEngine(engine);
    }
}

}  // namespace
