// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "context/share_capturer_context_linux.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_frame.h"
#include "linux/share_capturer_app_linux.h"
#include "linux/share_capturer_window_linux.h"
#include "linux/x11/share_screen_capturer_x11_base.h"
#include "tests/linux/test_frames.h"
#include "tests/linux/test_windows.h"
#include "tests/support/frame_rule.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/wait_for.h"
#include "tests/support/window_share_context.h"
#include "tests/support/x_test_window.h"

namespace {

using dexmo_test::BackgroundColour;
using dexmo_test::ColumnColour;
using dexmo_test::FramePtr;
using dexmo_test::NewFrame;
using dexmo_test::PixelAt;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
constexpr uint32_t kShared = 0xC02040;
constexpr uint32_t kUnshared = 0x20C040;
// What the window guard paints over a window part that its application has not drawn yet.
constexpr uint32_t kNotYetDrawn = 0x000000;
constexpr int32_t kSharedPid = 8101;
constexpr int32_t kUnsharedPid = 8102;

std::string Where(int x, int y, uint32_t colour) {
    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(colour);
}

/// The first pixel of the whole-screen frame that is none of `allowed`; "" when there is none.
std::string ForeignPixel(CShareFrame& frame, const std::set<uint32_t>& allowed) {
    int width = 0;
    int height = 0;
    frame.GetFrameSize(width, height);
    if (width != kScreenWidth || height != kScreenHeight) {
        return "size " + std::to_string(width) + "x" + std::to_string(height);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t actual = PixelAt(frame, x, y);
            if (!allowed.count(actual)) return Where(x, y, actual);
        }
    }
    return "";
}

/// Where the frame differs from `area` in the shared colour on the background; "" when nowhere.
std::string Mismatch(CShareFrame& frame, const dexmo_test::RootArea& area) {
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
            const uint32_t actual = PixelAt(frame, x, y);
            if (actual != (inside ? kShared : BackgroundColour())) return Where(x, y, actual);
        }
    }
    return "";
}

enum class Share { Window, Application };

/// A private Xvfb with openbox, a shared window over a bigger unshared one (so that whatever the
/// shared window gives up on the screen shows a colour no frame may hold), and a capturer of the
/// window or of its application.
class CaptureDuringChanges : public ::testing::TestWithParam<Share> {
  protected:
    void SetUp() override {
        std::string error;
        m_desktop =
            dexmo_test::PrivateDesktop::Start({.screen = "1280x720x24", .windowManager = true}, &error);
        ASSERT_TRUE(m_desktop) << error;
        m_desktop->PointerToCorner();
        m_unshared = SolidWindow(kUnsharedPid, 150, 120, 700, 450, kUnshared);
        m_shared = SolidWindow(kSharedPid, 100, 80, 320, 240, kShared);
        m_context = std::make_shared<ShareCapturerContextLinux>();
        if (GetParam() == Share::Window) {
            auto capturer = std::make_unique<CShareCapturerWindowLinux>(m_context);
            ASSERT_EQ(capturer->AddSharedWindow(m_shared->Id()), 0);
            m_capturer = std::move(capturer);
        } else {
            auto capturer = std::make_unique<CShareCapturerAppLinux>(m_context);
            ASSERT_EQ(capturer->AddSharedProcess(kSharedPid), 0);
            m_capturer = std::move(capturer);
        }
    }

    std::unique_ptr<dexmo_test::TestWindow> SolidWindow(int32_t pid, int x, int y, int width, int height,
                                                        uint32_t colour) {
        return dexmo_test::SolidWindow(m_desktop->X(), pid, x, y, width, height, colour);
    }

    /// The shared window's area on the screen.
    dexmo_test::RootArea SharedArea() {
        dexmo_test::RootArea area = dexmo_test::ReadRootArea(m_desktop->X(), m_shared->Id());
        area.left = std::max(area.left, 0);
        area.top = std::max(area.top, 0);
        area.right = std::min(area.right, kScreenWidth);
        area.bottom = std::min(area.bottom, kScreenHeight);
        return area;
    }

    /// Asks for the shared window to take `width` x `height` and keeps capturing, from the request on,
    /// until a frame shows the window at its new size and place and nothing else. Every frame on the
    /// way may hold only the window's own colour, the background and what stands for a part not drawn
    /// yet. Answers "" when all went so, else what went wrong.
    std::string ResizeWhileCapturing(int width, int height) {
        XResizeWindow(m_desktop->X(), m_shared->Id(), static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XFlush(m_desktop->X());
        const std::set<uint32_t> allowed{kShared, BackgroundColour(), kNotYetDrawn};
        std::string problem = "no frame";
        int answer = 0;
        dexmo_test::WaitFor([&] {
            answer = m_capturer->Capture(m_frame.get());
            if (answer == kro::SHARE_RESULT_NO_NEW_FRAME) return false;
            if (answer != 0) {
                problem = "answer " + std::to_string(answer);
                return false;
            }
            if (const std::string foreign = ForeignPixel(*m_frame, allowed); !foreign.empty()) {
                problem = "on the way, " + foreign;
                return true;
            }
            const dexmo_test::RootArea unclipped = dexmo_test::ReadRootArea(m_desktop->X(), m_shared->Id());
            if (unclipped.right - unclipped.left != width || unclipped.bottom - unclipped.top != height) {
                problem = "window not resized yet";
                return false;
            }
            problem = Mismatch(*m_frame, SharedArea());
            return problem.empty();
        });
        return problem;
    }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::unique_ptr<dexmo_test::TestWindow> m_unshared;
    std::unique_ptr<dexmo_test::TestWindow> m_shared;
    std::shared_ptr<ShareCapturerContext> m_context;
    std::unique_ptr<CShareCapturerCompositeLinux> m_capturer;
    FramePtr m_frame = NewFrame();
    // Each frame set-up takes fresh canary memory, which no allowed colour matches.
    dexmo_test::ScopedCanaryFactory m_canaries;
};

TEST_P(CaptureDuringChanges, ResizedWindowIsShownAtItsNewSizeWithNothingStaleOrForeign) {
    EXPECT_EQ(ResizeWhileCapturing(320, 240), "");  // as it is: the first picture
    struct Size {
        const char* what;
        int width;
        int height;
    };
    // Growing covers more of the unshared window; shrinking lays it bare where the shared one was;
    // past the screen's edges the window is cut at them.
    for (const Size size : {Size{"grown", 600, 420}, Size{"shrunk", 90, 60}, Size{"wider only", 500, 60},
                            Size{"past the screen's edges", 1500, 900}, Size{"shrunk again", 200, 150}}) {
        SCOPED_TRACE(size.what);
        EXPECT_EQ(ResizeWhileCapturing(size.width, size.height), "");
    }
}

INSTANTIATE_TEST_SUITE_P(WindowAndApplication, CaptureDuringChanges,
                         ::testing::Values(Share::Window, Share::Application),
                         [](const ::testing::TestParamInfo<Share>& info) {
                             return info.param == Share::Window ? "Window" : "Application";
                         });

// The grabber on its own, with no settling pause in front of it: each grab after a resize already
// follows the new size.
class WindowGrabDuringResize : public ::testing::Test {
  protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr uint32_t kUntouched = 0x123456;

    void SetUp() override {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start({.screen = "320x240x24"}, &error);
        ASSERT_TRUE(m_desktop) << error;
        m_context = dexmo_test::WindowShareContext(&error);
        ASSERT_TRUE(m_context) << error;
    }

    /// A window whose every column has its own colour, over as many columns as the screen has, so that
    /// the window shows the same columns at any size.
    Window MakeColumnWindow(int x, int y, int width, int height) {
        return dexmo_test::ColumnWindow(m_desktop->X(), x, y, width, height, kWidth, kHeight);
    }

    /// Grabs into a frame of one known colour. "" when the window shows at `area` (cut by the screen)
    /// with its columns, or black where it has not been drawn yet unless `exact`, and nothing else was
    /// written; else what is wrong.
    std::string Grab(CShareScreenCapturerX11Base& grabber, const dexmo_test::RootArea& area, bool exact) {
        CShareFrame frame;
        if (frame.SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, kWidth, kHeight, 0, 0) != 0) return "no frame";
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* line = frame.GetFrameLineData(y);
            for (int x = 0; x < kWidth; ++x) std::memcpy(line + x * 4, &kUntouched, 4);
        }
        if (const int answer = grabber.Capture(&frame); answer != 0)
            return "answer " + std::to_string(answer);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                const uint32_t expected = inside ? ColumnColour(x - area.left) : kUntouched;
                const uint32_t actual = PixelAt(frame, x, y);
                if (actual != expected && !(inside && !exact && actual == kNotYetDrawn))
                    return Where(x, y, actual);
            }
        }
        return "";
    }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::shared_ptr<ShareCapturerContext> m_context;
};

TEST_F(WindowGrabDuringResize, EachGrabAfterAResizeShowsTheNewSizeOnly) {
    constexpr int kLeft = 40;
    constexpr int kTop = 30;
    const Window window = MakeColumnWindow(kLeft, kTop, 100, 60);
    CShareScreenCapturerX11Base grabber(m_context);
    grabber.initForWinow(window, false);
    ASSERT_TRUE(grabber.IsInitialized());
    std::string problem;
    auto settled = [&](const dexmo_test::RootArea& area) {
        return dexmo_test::WaitFor([&] { return (problem = Grab(grabber, area, true)).empty(); });
    };
    EXPECT_TRUE(settled({kLeft, kTop, kLeft + 100, kTop + 60})) << problem;

    struct Size {
        const char* what;
        int width;
        int height;
    };
    for (const Size size : {Size{"grown", 200, 150}, Size{"shrunk", 30, 20}, Size{"taller only", 30, 180},
                            Size{"past the screen's edges", 400, 300}, Size{"shrunk again", 64, 48}}) {
        SCOPED_TRACE(size.what);
        XResizeWindow(m_desktop->X(), window, static_cast<unsigned>(size.width),
                      static_cast<unsigned>(size.height));
        XSync(m_desktop->X(), False);
        const dexmo_test::RootArea area{kLeft, kTop, std::min(kLeft + size.width, kWidth),
                                        std::min(kTop + size.height, kHeight)};
        // The very next grab has the new size: nothing of the old picture lies outside it.
        EXPECT_EQ(Grab(grabber, area, false), "");
        EXPECT_TRUE(settled(area)) << problem;
    }
}

}  // namespace
