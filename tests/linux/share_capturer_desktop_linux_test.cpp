// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "linux/share_capturer_desktop_linux.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/share_capturer_context_linux.h"
#include "foundation/share_frame.h"
#include "tests/linux/test_frames.h"
#include "tests/support/private_desktop.h"
#include "tests/support/randr_x_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::FramePtr;
using dexmo_test::kXvfbDisplayId;
using dexmo_test::NewFrame;
using dexmo_test::PixelAt;

/// Counts the sinks' display-lost reports.
class DisplaySink : public kro::IShareCapturerSink {
  public:
    int lost = 0;
    int connected = 0;

    // This and the other callbacks that answer 0 record nothing, so the two counters change only
    // through OnCapturedDisplayChanged.
    int32_t OnShareSourceAdded(kro::IShareSource*) override { return 0; }
    int32_t OnShareSourceRemoved(kro::IShareSource*) override { return 0; }
    int32_t OnCapturedDisplaySizedChanged(QELSize) override { return 0; }
    int32_t OnCapturedDisplayChanged(bool isConnected) override {
        // The conditional yields the counter itself and not a copy, so one increment serves both
        // cases: false adds to `lost`, true to `connected`.
        ++(isConnected ? connected : lost);
        return 0;
    }
    int32_t OnCapturedNoSharedApp() override { return 0; }
    int32_t OnCapturedAppDisplayChanged(uint32_t, int, int, int, int) override { return 0; }
    int32_t OnCapturedWindowChanged(std::vector<unsigned long>&) override { return 0; }
    int32_t OnCapturedAppsCrossMultiMonitors(bool) override { return 0; }
    int32_t OnCaptureStatusChanged(int) override { return 0; }
    int32_t OnCapturePositionChanged(int, int, int, int) override { return 0; }
    int32_t OnCaptureEvent(int, int, void*) override { return 0; }
    int32_t OnCaptureError(int) override { return 0; }
    int32_t OnCaptureStatistics(kro::_tagScreenShareCaptureStatistics&) override { return 0; }
    int32_t OnCapturedVisibleRegionChanged(void*) override { return 0; }
};

/// A solid override-redirect window of `colour` (0xRRGGBB on a 24-bit TrueColor screen).
Window PaintedWindow(Display* display, int x, int y, int width, int height, unsigned long colour) {
    XSetWindowAttributes attributes{};
    // A window manager leaves an override-redirect window alone, so it stays undecorated at
    // exactly (x, y), and the tests can work out pixel positions from the arguments.
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    // The border is 0 wide, so the colour covers x to x + width - 1 and y to y + height - 1. Depth
    // and visual come from the root, which makes `colour` mean the same here as in PrepareRoot.
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // The server fills a newly shown window with its background pixel by itself, so no expose
    // event has to be handled.
    XMapRaised(display, window);
    // Xlib buffers requests. Without this round trip a capturer reading through its own connection
    // could grab the screen before the window is there.
    XSync(display, False);
    return window;
}

/// Paints the root and puts the pointer in the top-left corner, where no cursor is ever painted.
void PrepareRoot(const dexmo_test::PrivateDesktop& desktop, unsigned long colour) {
    const Window root = DefaultRootWindow(desktop.X());
    XSetWindowBackground(desktop.X(), root, colour);
    // Setting the background does not change what is already on the screen; the clear repaints the
    // root with the new colour.
    XClearWindow(desktop.X(), root);
    desktop.PointerToCorner();
}

/// A desktop capturer over a fresh context, made while DISPLAY names the test's server.
struct DesktopShare {
    // Members are initialised in the order they are declared, so the context has to stay above the
    // capturer that is built from it.
    std::shared_ptr<ShareCapturerContext> context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerDesktopLinux capturer{context};
};

// Checks size, format, colours and scale of one grab. The probes sit on both sides of the window
// edges, so a picture that is shifted or scaled by even one pixel fails.
TEST(DesktopCapturer, DeliversTheDisplaysPixelsUnscaled) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    std::string error;
    auto desktop = dexmo_test::PrivateDesktop::Start({.screen = "1280x720x24"}, &error);
    ASSERT_TRUE(desktop) << error;
    PrepareRoot(*desktop, 0x204060);
    // Covers x 100..399 and y 50..249, so (99, 50) and (400, 249) are still root while (100, 50)
    // and (399, 249) belong to the window.
    PaintedWindow(desktop->X(), 100, 50, 300, 200, 0xC08010);
    // Of its 200 x 200 pixels just x 1200..1279 and y 680..719 are on the screen; the probe at
    // (1279, 719) is the last pixel of the frame.
    PaintedWindow(desktop->X(), 1200, 680, 200, 200, 0x10E0A0);  // partly off screen

    // Built after the desktop has started, because the context and capturer are to find the test's
    // server through DISPLAY.
    DesktopShare share;
    ASSERT_EQ(share.capturer.SelectSharedDisplay(kXvfbDisplayId), 0);
    EXPECT_EQ(share.capturer.GetCurrentCaptureDisplayId(), kXvfbDisplayId);
    FramePtr frame = NewFrame();
    ASSERT_EQ(share.capturer.Capture(frame.get()), 0);

    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    ASSERT_EQ(width, 1280);
    ASSERT_EQ(height, 720);
    EXPECT_EQ(frame->GetFrameDataFormat(), kro::SHARE_FRAME_FORMAT_BGRA);
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    for (const Probe& probe :
         {Probe{5, 5, 0x204060}, Probe{99, 50, 0x204060}, Probe{100, 50, 0xC08010}, Probe{399, 249, 0xC08010},
          Probe{400, 249, 0x204060}, Probe{1200, 680, 0x10E0A0}, Probe{1279, 719, 0x10E0A0},
          Probe{640, 600, 0x204060}}) {
        EXPECT_EQ(PixelAt(*frame, probe.x, probe.y), probe.colour) << probe.x << "," << probe.y;
    }
    // The captured area is as wide as the frame, 1280 for 1280, which agrees with the scale factor
    // of 1 expected below.
    const QELRect& area = frame->GetMetaInfo().captureRect;
    EXPECT_EQ(area.right - area.left, 1280);
    EXPECT_FLOAT_EQ(share.capturer.GetScaleFactor(frame.get()), 1.0f);
}

// The monitors lie side by side and the second starts at root x 1920. A frame of it must therefore
// show root pixel (x, y) at (x - 1920, y).
TEST(DesktopCapturer, SecondMonitorOfTwoIsGrabbedAtItsOwnPlace) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    std::string error;
    auto server = dexmo_test::RandrXServer::StartXorgDummy(&error);
    ASSERT_TRUE(server) << error;
    auto desktop = dexmo_test::PrivateDesktop::On(server->Server(), &error);
    ASSERT_TRUE(desktop) << error;
    PrepareRoot(*desktop, 0x000000);
    // Covers root x 1900..1939, so 20 columns fall on each monitor. In the second monitor's frame
    // they are columns 0..19, and column 20 is black root again.
    PaintedWindow(desktop->X(), 1900, 100, 40, 40, 0xFF0000);  // across the seam
    // Root x 3000 becomes frame x 3000 - 1920 = 1080, while y stays 500 because the monitors share
    // their top edge.
    PaintedWindow(desktop->X(), 3000, 500, 10, 10, 0x00FF00);

    DesktopShare share;
    ASSERT_EQ(share.capturer.SelectSharedDisplay(kXvfbDisplayId + 1), 0);
    FramePtr frame = NewFrame();
    ASSERT_EQ(share.capturer.Capture(frame.get()), 0);
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    ASSERT_EQ(width, 1920);
    ASSERT_EQ(height, 1080);
    EXPECT_EQ(PixelAt(*frame, 0, 100), 0xFF0000u);
    EXPECT_EQ(PixelAt(*frame, 19, 139), 0xFF0000u);
    EXPECT_EQ(PixelAt(*frame, 20, 120), 0x000000u);
    EXPECT_EQ(PixelAt(*frame, 1080, 500), 0x00FF00u);
    // The capture rectangle is in root coordinates and not relative to the monitor, hence 1920 and
    // not 0.
    EXPECT_EQ(frame->GetMetaInfo().captureRect.left, 1920);
}

TEST(DesktopCapturer, FailsWithoutCrashingForAMissingServerOrAnUnknownDisplay) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    {
        // A display number that no server serves.
        dexmo_test::ScopedEnvironment environment("DISPLAY", ":4093");
        // Has to be created inside this block, while DISPLAY names the absent server.
        DesktopShare share;
        FramePtr frame = NewFrame();
        EXPECT_EQ(share.capturer.SelectSharedDisplay(kXvfbDisplayId), kro::SHARE_ERROR_FAILURE);
        // Capture is asked although the selection failed: the caller gets an error code for that
        // too, not a crash.
        EXPECT_EQ(share.capturer.Capture(frame.get()), kro::SHARE_ERROR_FAILURE);
        EXPECT_FALSE(share.capturer.Reinit());
    }
    std::string error;
    auto desktop = dexmo_test::PrivateDesktop::Start({.screen = "640x480x24"}, &error);
    ASSERT_TRUE(desktop) << error;
    // The ids next to the one existing display, one far beyond it, the invalid id and 0. Each gets
    // a new share, so nothing carries over from the id before.
    for (uint32_t displayId :
         {kXvfbDisplayId - 1, kXvfbDisplayId + 1, kXvfbDisplayId + 1000, kro::INVALID_DISPLAY_ID, 0u}) {
        DesktopShare share;
        // The answer is left unchecked on purpose of the loop: what counts is that no frame comes
        // out afterwards, whatever the selection said.
        share.capturer.SelectSharedDisplay(displayId);
        FramePtr frame = NewFrame();
        EXPECT_EQ(share.capturer.Capture(frame.get()), kro::SHARE_ERROR_FAILURE) << displayId;
        EXPECT_EQ(share.capturer.Capture(nullptr), kro::SHARE_ERROR_FAILURE);
    }
}

// Follows one capturer through unplugging and plugging in again. The capture answers go from 0 to
// display lost, then a single failure, then 0 again, without a new selection.
TEST(DesktopCapturer, ReportsALostDisplayOnceAndGrabsAgainWhenItIsBack) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    std::string error;
    auto server = dexmo_test::RandrXServer::StartTigerVnc(&error);
    ASSERT_TRUE(server) << error;
    auto desktop = dexmo_test::PrivateDesktop::On(server->Server(), &error);
    ASSERT_TRUE(desktop) << error;

    DesktopShare share;
    DisplaySink sink;
    share.capturer.AddSink(&sink);
    ASSERT_EQ(share.capturer.SelectSharedDisplay(kXvfbDisplayId), 0);
    FramePtr frame = NewFrame();
    ASSERT_EQ(share.capturer.Capture(frame.get()), 0);

    ASSERT_TRUE(server->UnplugMonitor(&error)) << error;
    // The capturer may notice the change some ticks after the unplug, so the test polls until the
    // first lost answer.
    ASSERT_TRUE(dexmo_test::WaitFor(
        [&] { return share.capturer.Capture(frame.get()) == kro::SHARE_ERROR_DISPLAY_LOST; }));
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(share.capturer.Capture(frame.get()), kro::SHARE_ERROR_DISPLAY_LOST);
    // By now at least four captures have answered display lost, yet the sink has been told once:
    // the report marks the change, not each tick.
    EXPECT_EQ(sink.lost, 1);

    ASSERT_TRUE(server->PlugMonitor(&error)) << error;
    // Kept outside the lambda so that the first answer other than display lost can be checked
    // after the wait.
    int result = kro::SHARE_ERROR_DISPLAY_LOST;
    ASSERT_TRUE(dexmo_test::WaitFor([&] {
        result = share.capturer.Capture(frame.get());
        return result != kro::SHARE_ERROR_DISPLAY_LOST;
    }));
    EXPECT_EQ(result, kro::SHARE_ERROR_FAILURE);  // the tick that sees it back sets the grab up again
    EXPECT_EQ(share.capturer.Capture(frame.get()), 0);
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(sink.lost, 1);
    // The return of the display shows in the capture answers alone; the sink gets no connected
    // report for it.
    EXPECT_EQ(sink.connected, 0);
    // The sink is declared after the share and so is destroyed before it. Removing it here keeps
    // the capturer from holding a pointer to a dead object.
    share.capturer.RemoveSink(&sink);
}

TEST(DesktopCapturer, ThreadCountAndPauseFollowTheirRules) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    std::string error;
    auto desktop = dexmo_test::PrivateDesktop::Start({.screen = "640x480x24"}, &error);
    ASSERT_TRUE(desktop) << error;
    DesktopShare share;
    EXPECT_EQ(share.capturer.SetCaptureThreadCount(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
    const int32_t first = share.capturer.SetCaptureThreadCount(2);
    EXPECT_NE(first, 0);  // the library's back-end grabs on one thread
    // The same count as before now answers 0, so the result of this call depends on the calls made
    // earlier; the order of these two lines matters.
    EXPECT_EQ(share.capturer.SetCaptureThreadCount(2), 0);

    ASSERT_EQ(share.capturer.SelectSharedDisplay(kXvfbDisplayId), 0);
    FramePtr frame = NewFrame();
    share.capturer.Pause();
    // A paused capturer answers that there is no new frame, which callers can tell apart from an
    // error.
    EXPECT_EQ(share.capturer.Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);
    share.capturer.Resume();
    EXPECT_EQ(share.capturer.Capture(frame.get()), 0);
    // A stop releases the grab; the next tick sets it up again.
    share.capturer.Stop();
    // The display is not selected again: the selection outlives Stop, and this one call both sets
    // up the grab and delivers.
    EXPECT_EQ(share.capturer.Capture(frame.get()), 0);
}

}  // namespace
