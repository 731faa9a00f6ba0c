#include <gtest/gtest.h>
// Xlib's macros must come after the test framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "context/share_capturer_context_linux.h"
#include "dexmo/share_errors.h"
#include "foundation/share_frame.h"
#include "linux/x11/share_screen_capturer_x11_base.h"
#include "linux/x11/x11_grabber_error_handler.h"
#include "tests/linux/test_frames.h"
#include "tests/linux/test_windows.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"
#include "tests/support/window_share_context.h"
#include "tests/support/x_test_window.h"

namespace {

using dexmo_test::ColumnColour;
using dexmo_test::kXvfbDisplayId;
using dexmo_test::PixelAt;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr uint32_t kUntouched = 0x123456;

/// A private Xvfb without window manager, DISPLAY pointing at it, and a window-sharing context that
/// shares its one display.
class WindowGrab : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"}, &error);
        ASSERT_TRUE(m_desktop) << error;
        m_context = dexmo_test::WindowShareContext(&error);
        ASSERT_TRUE(m_context) << error;
    }

    // A mapped window whose background gives every column its own colour.
    Window MakeColumnWindow(int x, int y, int width, int height) {
        return dexmo_test::ColumnWindow(m_desktop->X(), x, y, width, height, width, height);
    }

    Window MakeSolidWindow(int x, int y, int width, int height, unsigned long colour) {
        Display* dpy = m_desktop->X();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        attributes.override_redirect = True;
        const Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(dpy, window);
        XSync(dpy, False);
        return window;
    }

    // The frame a window capturer prepares: the display box's size, one known colour everywhere.
    static void PrepareFrame(CShareFrame& frame) {
        ASSERT_EQ(frame.SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, kScreenWidth, kScreenHeight, 0, 0), 0);
        for (int y = 0; y < kScreenHeight; ++y) {
            uint8_t* line = frame.GetFrameLineData(y);
            for (int x = 0; x < kScreenWidth; ++x) {
                line[x * 4] = kUntouched & 0xFF;
                line[x * 4 + 1] = (kUntouched >> 8) & 0xFF;
                line[x * 4 + 2] = (kUntouched >> 16) & 0xFF;
                line[x * 4 + 3] = 0;
            }
        }
    }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::shared_ptr<ShareCapturerContext> m_context;
};

TEST_F(WindowGrab, CoveredOrPartlyOffScreenWindowIsComposedAtItsPlace) {
    struct Placement {
        int x, y;
    };
    constexpr int kWidth = 100;
    constexpr int kHeight = 60;
    // Inside the display, and starting 30 pixels left of it (its 31st column lands in column 0).
    for (const Placement place : {Placement{40, 30}, Placement{-30, 20}}) {
        const Window shared = MakeColumnWindow(place.x, place.y, kWidth, kHeight);
        const Window cover = MakeSolidWindow(place.x + 50, place.y + 10, 40, 30, 0x0000FF);
        CShareScreenCapturerX11Base grabber(m_context);
        grabber.initForWinow(shared, false);
        ASSERT_TRUE(grabber.IsInitialized());
        ASSERT_TRUE(grabber.IsWindowMode());
        CShareFrame frame;
        PrepareFrame(frame);
        ASSERT_EQ(grabber.Capture(&frame), 0);
        int wrong = 0;
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                const bool inWindow =
                    x >= place.x && x < place.x + kWidth && y >= place.y && y < place.y + kHeight;
                const uint32_t expected = inWindow ? ColumnColour(x - place.x) : kUntouched;
                if (PixelAt(frame, x, y) != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << place.x;
        // A monitor set-up afterwards leaves window mode.
        grabber.init(kXvfbDisplayId, false);
        EXPECT_TRUE(grabber.IsInitialized());
        EXPECT_FALSE(grabber.IsWindowMode());
        XDestroyWindow(m_desktop->X(), cover);
        XDestroyWindow(m_desktop->X(), shared);
        XSync(m_desktop->X(), False);
    }
}

TEST_F(WindowGrab, XErrorDuringASharedMemoryGrabFailsTheGrab) {
    const Window shared = MakeColumnWindow(10, 10, 64, 48);
    CShareScreenCapturerX11Base grabber(m_context);
    grabber.initForWinow(shared, true);
    ASSERT_TRUE(grabber.IsInitialized());
    ASSERT_TRUE(grabber.UsesShmPixmap());
    CShareFrame frame;
    PrepareFrame(frame);
    ASSERT_EQ(grabber.Capture(&frame), 0);
    XDestroyWindow(m_desktop->X(), shared);
    XSync(m_desktop->X(), False);
    // The segment still holds the last picture; delivering it would be a lie.
    PrepareFrame(frame);
    EXPECT_EQ(grabber.Capture(&frame), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(PixelAt(frame, 20, 20), kUntouched);
}

// The walk found the window at its old size, then it was resized before the grab: the grabber learns
// of the resize from its own events and from the walk's place at once, and must set up only once.
TEST_F(WindowGrab, ResizeBetweenTheWalkAndTheGrabSetsTheGrabberUpOnce) {
    const Window shared = MakeColumnWindow(20, 20, 100, 60);
    CShareScreenCapturerX11Base grabber(m_context);
    grabber.initForWinow(shared, false);
    ASSERT_TRUE(grabber.IsInitialized());
    const QELRect walked = grabber.GetCaptureArea();
    XResizeWindow(m_desktop->X(), shared, 140, 80);
    XSync(m_desktop->X(), False);

    dexmo_test::TraceCapture traces(RK_TRACE_INFO);
    WindowPicture picture;
    ASSERT_EQ(grabber.GrabWindow(walked, nullptr, picture), 0);
    EXPECT_EQ(traces.Count("initForWinow X Server capability"), 1u);
    ASSERT_NE(picture.pixels, nullptr);
    EXPECT_EQ(picture.width, 140);
    EXPECT_EQ(picture.height, 80);

    // The next walk finds the new size: the grabber is set up for it already.
    traces.Clear();
    const QELRect resized(walked.left, walked.top, walked.left + 140, walked.top + 80);
    ASSERT_EQ(grabber.GrabWindow(resized, nullptr, picture), 0);
    EXPECT_EQ(traces.Count("initForWinow X Server capability"), 0u);
    EXPECT_EQ(picture.width, 140);
}

// Only the part of a window on the display is grabbed. Of a window without background that hangs off
// the screen's top-left corner, only what its application painted since the grab began may show: the
// rest of the grabbed part is black, wherever the part starts in the window.
TEST_F(WindowGrab, PartOfAWindowOnTheDisplayShowsOnlyWhatItsApplicationPainted) {
    constexpr unsigned long kOwnColour = 0x00C000;
    Display* dpy = m_desktop->X();
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.override_redirect = True;
    // Window columns 60 to 199 and rows 40 to 149 lie on the screen, at columns 0 to 139 and rows 0 to 109.
    const Window window =
        XCreateWindow(dpy, DefaultRootWindow(dpy), -60, -40, 200, 150, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
    XMapRaised(dpy, window);
    XSync(dpy, False);
    CShareScreenCapturerX11Base grabber(m_context);
    grabber.initForWinow(window, false);
    ASSERT_TRUE(grabber.IsInitialized());

    // The application paints window columns 100 to 199 only: screen columns 40 to 139.
    GC gc = XCreateGC(dpy, window, 0, nullptr);
    XSetForeground(dpy, gc, kOwnColour);
    XFillRectangle(dpy, window, gc, 100, 0, 100, 150);
    XFreeGC(dpy, gc);
    XSync(dpy, False);
    CShareFrame frame;
    const auto shown = [&](int x, int y) { return PixelAt(frame, x, y); };
    EXPECT_TRUE(dexmo_test::WaitFor([&] {
        PrepareFrame(frame);
        return grabber.Capture(&frame) == 0 && shown(40, 0) == kOwnColour && shown(139, 109) == kOwnColour;
    }));
    for (const auto& [x, y, expected] : {std::tuple{0, 0, 0ul},
                                         {39, 109, 0ul},
                                         {40, 50, kOwnColour},
                                         {139, 0, kOwnColour},
                                         {140, 50, kUntouched},
                                         {60, 110, kUntouched}})
        EXPECT_EQ(shown(x, y), expected) << x << "," << y;
    XDestroyWindow(dpy, window);
    XSync(dpy, False);
}

// A window without background, as toolkit windows are, partly covered by another one; its application
// repaints 200 ms after an Expose. Until it has, no frame may show a pixel that is not its own.
class CoveredWindow : public WindowGrab, public ::testing::WithParamInterface<bool> {
  protected:
    static constexpr unsigned long kOwnColour = 0x00C000;
    static constexpr unsigned long kCoverColour = 0xFF00FF;

    void Paint(Window window, unsigned long colour) {
        GC gc = XCreateGC(m_desktop->X(), window, 0, nullptr);
        XSetForeground(m_desktop->X(), gc, colour);
        XFillRectangle(m_desktop->X(), window, gc, 0, 0, 1000, 1000);
        XFreeGC(m_desktop->X(), gc);
        XSync(m_desktop->X(), False);
    }

    // Pixels of `area` that are neither the window's own colour nor, when allowed, black.
    int ForeignPixels(CShareFrame& frame, const dexmo_test::RootArea& area, bool blackAllowed) {
        int foreign = 0;
        for (int y = std::max(area.top, 0); y < std::min(area.bottom, kScreenHeight); ++y)
            for (int x = std::max(area.left, 0); x < std::min(area.right, kScreenWidth); ++x) {
                const uint32_t pixel = PixelAt(frame, x, y);
                if (pixel != kOwnColour && !(blackAllowed && pixel == 0)) ++foreign;
            }
        return foreign;
    }
};

TEST_P(CoveredWindow, ShowsOnlyItsOwnPixelsUntilAndAfterItRepaints) {
    const bool withWindowManager = GetParam();
    std::unique_ptr<dexmo_test::WindowManager> windowManager;
    if (withWindowManager) {
        std::string error;
        windowManager = dexmo_test::WindowManager::StartOpenbox(m_desktop->Server(), &error);
        ASSERT_TRUE(windowManager) << error;
    }
    Display* dpy = m_desktop->X();
    dexmo_test::WindowSpec sharedSpec;
    sharedSpec.x = 40;
    sharedSpec.y = 40;
    sharedSpec.width = 120;
    sharedSpec.height = 90;
    dexmo_test::TestWindow shared(dpy, sharedSpec);
    XSetWindowBackgroundPixmap(dpy, shared.Id(), None);
    XSelectInput(dpy, shared.Id(), ExposureMask);
    ASSERT_TRUE(shared.MapAndWait());
    // A window manager that does not reparent leaves the window a child of the root; it sets WM_STATE.
    if (!withWindowManager) shared.SetCardinals("WM_STATE", "WM_STATE", {1, 0});
    Paint(shared.Id(), kOwnColour);

    dexmo_test::WindowSpec coverSpec;
    coverSpec.x = 100;
    coverSpec.y = 80;
    coverSpec.width = 70;
    coverSpec.height = 60;
    coverSpec.title = "cover";
    dexmo_test::TestWindow cover(dpy, coverSpec);
    XSetWindowBackground(dpy, cover.Id(), kCoverColour);
    ASSERT_TRUE(cover.MapAndWait());
    XSync(dpy, False);
    XEvent event;
    while (XCheckTypedWindowEvent(dpy, shared.Id(), Expose, &event)) {
    }

    CShareScreenCapturerX11Base grabber(m_context);
    grabber.initForWinow(shared.Id(), false);
    ASSERT_TRUE(grabber.IsInitialized());
    const dexmo_test::RootArea area = dexmo_test::ReadRootArea(dpy, shared.Id());
    CShareFrame frame;
    PrepareFrame(frame);
    ASSERT_EQ(grabber.Capture(&frame), 0);
    EXPECT_EQ(ForeignPixels(frame, area, true), 0) << "first frame";

    ASSERT_TRUE(
        dexmo_test::WaitFor([&] { return XCheckTypedWindowEvent(dpy, shared.Id(), Expose, &event); }));
    const auto exposed = std::chrono::steady_clock::now();
    PrepareFrame(frame);
    ASSERT_EQ(grabber.Capture(&frame), 0);
    EXPECT_EQ(ForeignPixels(frame, area, true), 0) << "before the repaint";

    ASSERT_TRUE(dexmo_test::WaitFor(
        [&] { return std::chrono::steady_clock::now() - exposed >= std::chrono::milliseconds(200); }));
    Paint(shared.Id(), kOwnColour);
    EXPECT_TRUE(dexmo_test::WaitFor([&] {
        PrepareFrame(frame);
        return grabber.Capture(&frame) == 0 && ForeignPixels(frame, area, false) == 0;
    })) << "after the repaint";
}

INSTANTIATE_TEST_SUITE_P(X11Grabber, CoveredWindow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "NoWindowManager"; });

// Each grabber's errors are its own thread's: a grabber whose window vanished fails, while another one
// grabbing at the same time on another thread goes on succeeding.
TEST_F(WindowGrab, GrabbersOnTwoThreadsSeeOnlyTheirOwnErrors) {
    constexpr int kRounds = 40;
    const Window steady = MakeColumnWindow(0, 0, 64, 48);
    std::vector<Window> vanishing;
    for (int i = 0; i < kRounds; ++i) vanishing.push_back(MakeColumnWindow(100, 100, 32, 32));
    int steadyFailures = 0;
    int vanishedSuccesses = 0;
    std::thread steadyThread([&] {
        CShareScreenCapturerX11Base grabber(m_context);
        grabber.initForWinow(steady, false);
        CShareFrame frame;
        PrepareFrame(frame);
        for (int i = 0; i < kRounds * 4; ++i)
            if (grabber.Capture(&frame) != 0) ++steadyFailures;
    });
    std::thread vanishingThread([&] {
        XDisplayPtr own = m_desktop->Server().Connect();
        CShareFrame frame;
        PrepareFrame(frame);
        for (const Window window : vanishing) {
            CShareScreenCapturerX11Base grabber(m_context);
            grabber.initForWinow(window, false);
            XDestroyWindow(own.get(), window);
            XSync(own.get(), False);
            if (grabber.Capture(&frame) == 0) ++vanishedSuccesses;
        }
    });
    steadyThread.join();
    vanishingThread.join();
    EXPECT_EQ(steadyFailures, 0);
    EXPECT_EQ(vanishedSuccesses, 0);
}

int g_hostErrors = 0;
int CountingHostHandler(Display*, XErrorEvent*) {
    ++g_hostErrors;
    return 0;
}

TEST_F(WindowGrab, ErrorsOfTheHostsOwnConnectionsStillReachTheHostsHandler) {
    g_hostErrors = 0;
    const XErrorHandler before = XSetErrorHandler(&CountingHostHandler);
    {
        CShareScreenCapturerX11Base grabber(m_context);
        grabber.initForWinow(MakeSolidWindow(0, 0, 20, 20, 0xFF0000), false);
        ASSERT_TRUE(grabber.IsInitialized());
        ASSERT_TRUE(X11GrabberErrors::IsInstalled());
        // A request of the host's own on a window that does not exist, outside any trap.
        XMapWindow(m_desktop->X(), 0x7FFFFF);
        XSync(m_desktop->X(), False);
        EXPECT_EQ(g_hostErrors, 1);
    }
    XSetErrorHandler(before);
}

}  // namespace
