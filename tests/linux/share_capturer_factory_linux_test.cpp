// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dexmo/dexmo.h"
#include "foundation/dexmo_config.h"
#include "tests/linux/test_windows.h"
#include "tests/support/private_desktop.h"
#include "tests/support/quiet_engine_sink.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_test_window.h"

namespace {

using dexmo_test::kXvfbDisplayId;

// Used for the server's screen as well as for the size check in PictureSink::Shows, so the two
// cannot drift apart.
constexpr int kWidth = 800;
constexpr int kHeight = 600;

/// Keeps a copy of the last delivered picture.
class PictureSink : public dexmo_test::QuietEngineSink {
  public:
    // Copies the picture into a local buffer first and takes the lock just to swap it in, so a
    // test thread scanning the previous picture does not hold up the pixel copy itself.
    int32_t OnShareData(kro::IShareFrame* frame, QELRect&) override {
        int width = 0;
        int height = 0;
        frame->GetFrameSize(width, height);
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            // Rows are found by the frame's own line length, which may be larger than width * 4.
            const uint8_t* line = frame->GetFrameData() + y * frame->GetFrameLineBytes();
            for (int x = 0; x < width; ++x) {
                const uint8_t* pixel = line + x * 4;
                // The bytes lie in memory as blue, green, red, and the fourth is dropped. For
                // example 0x80, 0x40, 0xD0 becomes 0xD04080, the form in which the tests write
                // their colours.
                pixels[static_cast<size_t>(y) * width + x] =
                    (uint32_t{pixel[2]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[0];
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_width = width;
        m_height = height;
        m_pixels = std::move(pixels);
        return 0;
    }

    /// Whether the last picture is the whole screen and `fits(x, y, pixel)` holds for every pixel.
    template <class Fits>
    bool Shows(Fits&& fits) {
        // Held for the whole scan, so a new delivery cannot replace the picture halfway through.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Also covers the time before the first delivery, when both sizes are still 0, so a wait
        // simply goes on.
        if (m_width != kWidth || m_height != kHeight) return false;
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                if (!fits(x, y, m_pixels[static_cast<size_t>(y) * m_width + x])) return false;
            }
        }
        return true;
    }

  private:
    std::mutex m_mutex;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels;
};

// Engines come from CreateShareCaptureEngine and must go back through its counterpart, not through
// delete; this lets a unique_ptr do so on each way out of a test.
struct EngineDestroy {
    void operator()(kro::IShareCaptureEngine* engine) const { DestroyShareCaptureEngine(engine); }
};
using EnginePtr = std::unique_ptr<kro::IShareCaptureEngine, EngineDestroy>;

/// A private Xvfb with openbox, DISPLAY pointing at it and the pointer in the top-left corner.
class EngineOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", .windowManager = true},
            &error);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests may use
        // m_desktop without checking it.
        ASSERT_TRUE(m_desktop) << error;
        const Window root = DefaultRootWindow(m_desktop->X());
        XSetWindowBackground(m_desktop->X(), root, kRoot);
        XClearWindow(m_desktop->X(), root);
        m_desktop->PointerToCorner();
    }

    std::unique_ptr<dexmo_test::TestWindow> SolidWindow(int x, int y, int width, int height,
                                                        uint32_t colour) {
        // Each window gets the same process id, 5001, so two of them differ by window id and not
        // by process.
        return dexmo_test::SolidWindow(m_desktop->X(), 5001, x, y, width, height, colour);
    }

    static constexpr uint32_t kRoot = 0x102030;
    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    // Declared last and therefore destroyed first, before the settings and the monitor list are
    // put back.
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
};

TEST_F(EngineOnX, DesktopEngineDeliversTheDisplaysPixels) {
    auto window = SolidWindow(200, 150, 300, 200, 0xD04080);
    // `area` is the client area the test paints, while `frame` is the top-level window around it,
    // which under a window manager may be the decoration.
    const dexmo_test::RootArea area = dexmo_test::ReadRootArea(m_desktop->X(), window->Id());
    const Window frame = dexmo_test::ReadTopLevel(m_desktop->X(), window->Id());
    XWindowAttributes attributes{};
    // XGetWindowAttributes answers 0 on failure. The position is relative to the parent, which for
    // a top-level window is the root, so it can be compared with screen pixels.
    ASSERT_NE(XGetWindowAttributes(m_desktop->X(), frame, &attributes), 0);

    EnginePtr engine(CreateShareCaptureEngine(kro::KroShareTypeDesktop));
    ASSERT_TRUE(engine);
    PictureSink sink;
    engine->SetSink(&sink);
    ASSERT_EQ(engine->SelectSharedDisplay(kXvfbDisplayId), 0);
    ASSERT_EQ(engine->Start(), 0);
    // The window's own pixels are exact; its decoration is openbox's, so only the root around it is.
    EXPECT_TRUE(dexmo_test::WaitFor([&] {
        return sink.Shows([&](int x, int y, uint32_t pixel) {
            // Tested before the frame, because the client area lies within it and would otherwise
            // pass with any colour.
            if (x >= area.left && x < area.right && y >= area.top && y < area.bottom)
                return pixel == 0xD04080u;
            // X gives width and height without the border, which is added once for each side: a
            // width of 300 with a border of 1 spans 302 pixels.
            const int outerWidth = attributes.width + 2 * attributes.border_width;
            const int outerHeight = attributes.height + 2 * attributes.border_width;
            const bool onFrame = x >= attributes.x && x < attributes.x + outerWidth && y >= attributes.y &&
                                 y < attributes.y + outerHeight;
            return onFrame || pixel == kRoot;
        });
    }));
    // The sink is declared after the engine and destroyed before it, so the engine is stopped
    // while the sink still exists.
    engine->Stop();
}

TEST_F(EngineOnX, WindowEngineDeliversOnlyTheWindowOnTheBackground) {
    auto shared = SolidWindow(100, 100, 250, 180, 0x40D080);
    // Has the same process id as the shared window, so its absence from the picture shows that
    // sharing goes by window.
    auto other = SolidWindow(450, 300, 200, 150, 0x8040D0);
    const dexmo_test::RootArea area = dexmo_test::ReadRootArea(m_desktop->X(), shared->Id());
    // The sink's pixels carry no fourth byte, so the top byte of the configured colour is masked
    // off before comparing.
    const uint32_t background = DexmoConfig::Instance()->GetDexmoBackgroundColor() & 0xFFFFFFu;

    EnginePtr engine(CreateShareCaptureEngine(kro::KroShareTypeWindow));
    ASSERT_TRUE(engine);
    PictureSink sink;
    engine->SetSink(&sink);
    ASSERT_EQ(engine->AddSharedWindow(shared->Id()), 0);
    ASSERT_EQ(engine->Start(), 0);
    EXPECT_TRUE(dexmo_test::WaitFor([&] {
        return sink.Shows([&](int x, int y, uint32_t pixel) {
            const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
            // Decoration, root and the other window must all come out as background; a single
            // pixel of them makes the picture fail.
            return pixel == (inside ? 0x40D080u : background);
        });
    }));
    engine->Stop();
}

}  // namespace
