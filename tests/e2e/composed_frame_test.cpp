#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
// Xlib's macros must come after the test framework's and the library's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/frame_rule.h"
#include "tests/support/host_monitors.h"
#include "tests/support/private_desktop.h"
#include "tests/support/real_application.h"
#include "tests/support/x_test_window.h"

// Every delivered frame of a window or application share holds, at each pixel, a shared window as it
// was grabbed for that frame or the background colour: never memory that nobody wrote, never an older
// picture, never anything of a window that is not shared.

namespace {

using namespace e2e;
using dexmo_test::FrameRuleViolation;
using dexmo_test::PixelOfAnotherColour;
using dexmo_test::ShownWindow;

constexpr uint32_t kBackground = 0x305070;
constexpr uint32_t kBlack = 0x000000;

QELRect AreaOf(Display* display, Window window) {
    const dexmo_test::RootArea area = dexmo_test::ReadRootArea(display, window);
    return QELRect(area.left, area.top, area.right, area.bottom);
}

/// The colours (0xRRGGBB, row by row) of `drawable` in the rectangle of `width` x `height` at (x, y).
std::vector<uint32_t> Picture(Display* display, Drawable drawable, int x, int y, int width, int height) {
    std::vector<uint32_t> picture;
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return picture;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            picture.push_back(static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFFu);
    XDestroyImage(image);
    return picture;
}

/// What the screen shows in `area`.
std::vector<uint32_t> ScreenPicture(Display* display, const QELRect& area) {
    return Picture(display, DefaultRootWindow(display), area.left, area.top, area.right - area.left,
                   area.bottom - area.top);
}

/// What `window` (lying at `area`) holds in `part` of the screen: for a redirected window its own
/// content, whatever covers it on the screen.
std::vector<uint32_t> WindowPicture(Display* display, Window window, const QELRect& area,
                                    const QELRect& part) {
    return Picture(display, window, part.left - area.left, part.top - area.top, part.right - part.left,
                   part.bottom - part.top);
}

/// A private Xvfb with openbox, DISPLAY pointing at it, the pointer in the top-left corner and a canary
/// frame factory, for real applications.
class DesktopWithManager {
  public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    void Start() {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", .windowManager = true},
            &error);
        ASSERT_TRUE(m_desktop) << error;
        ASSERT_GT(dexmo_test::ListMonitorsAsAHostDoes(), 0);
        m_desktop->PointerToCorner();
    }

    dexmo_test::XServer& Server() const { return m_desktop->Server(); }
    Display* X() const { return m_desktop->X(); }

  private:
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    dexmo_test::ScopedCanaryFactory m_canaries;
};

/// Checks every delivered frame: it must show no colour but the allowed ones (when any are set), and it
/// is compared with the expected picture, which it may or may not match yet.
class RuleSink : public RecordingSink {
  public:
    /// Every later frame may hold only these colours (0xRRGGBB).
    void AllowOnly(std::vector<uint32_t> colours) {
        std::lock_guard lock(m_mutex);
        m_allowed = std::move(colours);
    }
    /// Later frames are compared with `windows` on the background, in a frame of `width` x `height`;
    /// the count of frames that match starts again at 0.
    void Expect(int width, int height, std::vector<ShownWindow> windows) {
        std::lock_guard lock(m_mutex);
        m_width = width;
        m_height = height;
        m_expected = std::move(windows);
        m_nMatching = 0;
        m_lastDifference = "no frame";
    }
    size_t Matching() {
        std::lock_guard lock(m_mutex);
        return m_nMatching;
    }
    /// Every frame is checked pixel by pixel, which under the sanitizers takes a good part of a second
    /// for a large frame: the deadline leaves room for that.
    bool WaitMatching(size_t count) {
        return e2e::WaitFor([&] { return Matching() >= count || !Breach().empty(); },
                            std::chrono::seconds(30));
    }
    /// How the first frame that broke the allowed colours did; "" while none did.
    std::string Breach() {
        std::lock_guard lock(m_mutex);
        return m_breach;
    }
    std::string LastDifference() {
        std::lock_guard lock(m_mutex);
        return m_lastDifference;
    }
    /// The oldest frame timestamp since the last Expect.
    uint32_t OldestTimestamp() {
        std::lock_guard lock(m_mutex);
        return m_uOldest;
    }
    void ForgetTimestamps() {
        std::lock_guard lock(m_mutex);
        m_uOldest = UINT32_MAX;
    }
    /// The colours of the last frame in `area` (0xRRGGBB, row by row); empty before the first frame.
    std::vector<uint32_t> LastPicture(const QELRect& area) {
        std::lock_guard lock(m_mutex);
        std::vector<uint32_t> picture;
        if (m_last.empty()) return picture;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                picture.push_back(m_last[static_cast<size_t>(y) * static_cast<size_t>(m_lastWidth) + x]);
        return picture;
    }

    int32_t OnShareData(kro::IShareFrame* frame, QELRect& rect) override {
        {
            std::lock_guard lock(m_mutex);
            m_uOldest = std::min(m_uOldest, frame->GetTimestamp());
            if (!m_allowed.empty() && m_breach.empty()) m_breach = PixelOfAnotherColour(*frame, m_allowed);
            int width = 0;
            int height = 0;
            frame->GetFrameSize(width, height);
            std::string difference;
            if (width != m_width || height != m_height) {
                difference = "size " + std::to_string(width) + "x" + std::to_string(height);
            } else {
                difference = FrameRuleViolation(*frame, kBackground, m_expected);
            }
            if (difference.empty()) ++m_nMatching;
            m_lastDifference = difference;
            if (width == m_width && height == m_height) Keep(*frame);
        }
        return RecordingSink::OnShareData(frame, rect);
    }

  private:
    void Keep(kro::IShareFrame& frame) {
        m_last.resize(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
        m_lastWidth = m_width;
        for (int y = 0; y < m_height; ++y) {
            const uint8_t* line = frame.GetFrameLineData(y);
            for (int x = 0; line && x < m_width; ++x) {
                const uint8_t* p = line + static_cast<size_t>(x) * 4;
                m_last[static_cast<size_t>(y) * m_width + x] =
                    uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
            }
        }
    }

    std::mutex m_mutex;
    std::vector<uint32_t> m_last;
    int m_lastWidth = 0;
    std::vector<uint32_t> m_allowed;
    std::string m_breach;
    int m_width = 0;
    int m_height = 0;
    std::vector<ShownWindow> m_expected;
    size_t m_nMatching = 0;
    std::string m_lastDifference;
    uint32_t m_uOldest = UINT32_MAX;
};

/// An engine of a window or application share, destroyed with its owner.
class ShareEngine {
  public:
    ShareEngine(kro::KroShareType type, RuleSink& sink) : m_pEngine(CreateShareCaptureEngine(type)) {
        if (!m_pEngine) return;
        m_pEngine->SetSink(&sink);
        m_pEngine->SetDexmoBackgroundColor(static_cast<int>(kBackground));
        m_pEngine->SetCaptureMaxFrameSize(4096, 2160);
        m_pEngine->SetCaptureFps(30);
    }
    ~ShareEngine() {
        if (m_pEngine) DestroyShareCaptureEngine(m_pEngine);
    }
    ShareEngine(const ShareEngine&) = delete;
    ShareEngine& operator=(const ShareEngine&) = delete;
    kro::IShareCaptureEngine* operator->() const { return m_pEngine; }
    explicit operator bool() const { return m_pEngine != nullptr; }

  private:
    kro::IShareCaptureEngine* m_pEngine;
};

/// A window of one colour, in normal state by the test's own hand (no window manager).
std::unique_ptr<dexmo_test::TestWindow> SolidWindow(Display* display, int32_t pid, int x, int y, int width,
                                                    int height, uint32_t colour, Window parent = 0) {
    dexmo_test::WindowSpec shape;
    shape.pid = pid;
    shape.x = x;
    shape.y = y;
    shape.width = width;
    shape.height = height;
    shape.parent = parent;
    auto window = std::make_unique<dexmo_test::TestWindow>(display, shape);
    XSetWindowBackground(display, window->Id(), colour);
    window->SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
    window->Map();
    XClearWindow(display, window->Id());
    XSync(display, False);
    return window;
}

/// A private Xvfb without window manager, DISPLAY pointing at it, the pointer in the top-left corner
/// (where no cursor is painted) and a connection for the test's windows.
class ComposedFrames : public ::testing::Test {
  protected:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    void SetUp() override {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"}, &error);
        ASSERT_TRUE(m_desktop) << error;
        ASSERT_GT(dexmo_test::ListMonitorsAsAHostDoes(), 0);
        m_desktop->PointerToCorner();
    }

    Display* X() const { return m_desktop->X(); }

    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
};

TEST_F(ComposedFrames, WindowMovedWithItsParentIsDrawnWhereItNowLies) {
    constexpr uint32_t kColour = 0xC03060;
    constexpr uint32_t kParentColour = 0x20E0E0;
    dexmo_test::WindowSpec plain;
    plain.x = 100;
    plain.y = 100;
    plain.width = 400;
    plain.height = 300;
    dexmo_test::TestWindow parent(X(), plain);
    XSetWindowBackground(X(), parent.Id(), kParentColour);
    parent.Map();
    XClearWindow(X(), parent.Id());
    // The shared window lies inside a plain parent, so moving the parent sends it no event of its own.
    auto shared = SolidWindow(X(), 7101, 50, 50, 300, 200, kColour, parent.Id());
    dexmo_test::ScopedCanaryFactory canaries;

    RuleSink sink;
    sink.AllowOnly({kColour, kBlack, kBackground});
    sink.Expect(kWidth, kHeight, {ShownWindow::Solid(AreaOf(X(), shared->Id()), kColour)});
    ShareEngine engine(kro::KroShareTypeWindow, sink);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->AddSharedWindow(shared->Id()), 0);
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitMatching(2)) << sink.LastDifference();

    XMoveWindow(X(), parent.Id(), 600, 400);
    XSync(X(), False);
    const QELRect moved = AreaOf(X(), shared->Id());
    ASSERT_EQ(moved.left, 650);
    sink.Expect(kWidth, kHeight, {ShownWindow::Solid(moved, kColour)});
    EXPECT_TRUE(sink.WaitMatching(3)) << sink.LastDifference();
    EXPECT_EQ(engine->Stop(), 0);
    EXPECT_EQ(sink.Breach(), "");
}

TEST_F(ComposedFrames, NoFrameShowsTheLastSharingAndAWindowOnNoMonitorIsRefused) {
    constexpr uint32_t kFirstColour = 0xD02020;
    constexpr uint32_t kSecondColour = 0x20D020;
    auto shared = SolidWindow(X(), 7201, 200, 150, 320, 240, kFirstColour);
    auto nowhere = SolidWindow(X(), 7202, 5000, 5000, 200, 100, 0x2020D0);
    const QELRect area = AreaOf(X(), shared->Id());
    // No client buffers: frames keep to their own memory, which holds the last sharing's pictures.

    RuleSink sink;
    sink.Expect(kWidth, kHeight, {ShownWindow::Fresh(area, kFirstColour)});
    ShareEngine engine(kro::KroShareTypeWindow, sink);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->AddSharedWindow(shared->Id()), 0);
    ASSERT_EQ(engine->Start(), 0);
    // Both of the engine's frames hold the window's picture by now.
    ASSERT_TRUE(sink.WaitMatching(4)) << sink.LastDifference();
    ASSERT_EQ(engine->Stop(), 0);

    // Between the sharings the shared window changes colour.
    XSetWindowBackground(X(), shared->Id(), kSecondColour);
    XClearWindow(X(), shared->Id());
    XSync(X(), False);
    // A window on no monitor cannot be shared: the engine says so, and shares what it shared before.
    EXPECT_NE(engine->AddSharedWindow(nowhere->Id()), 0);
    EXPECT_FALSE(engine->IsWindowShared(nowhere->Id()));
    EXPECT_TRUE(engine->IsWindowShared(shared->Id()));

    sink.AllowOnly({kSecondColour, kBlack, kBackground});
    sink.Expect(kWidth, kHeight, {ShownWindow::Solid(area, kSecondColour)});
    sink.ForgetTimestamps();
    const uint32_t started = static_cast<uint32_t>(QelTickNowMS());
    ASSERT_EQ(engine->Start(), 0);
    EXPECT_TRUE(sink.WaitMatching(3)) << sink.LastDifference();
    EXPECT_EQ(engine->Stop(), 0);
    EXPECT_EQ(sink.Breach(), "");
    EXPECT_GE(sink.OldestTimestamp(), started) << "a frame of the first sharing came again";
}

TEST_F(ComposedFrames, ARefusedApplicationIsNotSharedAndNeverShown) {
    constexpr uint32_t kSharedColour = 0x3090D0;
    constexpr uint32_t kRefusedColour = 0xE07010;
    auto shared = SolidWindow(X(), 4201, 100, 100, 300, 200, kSharedColour);
    // The other application's only window lies on no monitor when it is added.
    auto refused = SolidWindow(X(), 4202, 2500, 100, 200, 150, kRefusedColour);

    RuleSink sink;
    sink.AllowOnly({kSharedColour, kBlack, kBackground});
    sink.Expect(kWidth, kHeight, {ShownWindow::Solid(AreaOf(X(), shared->Id()), kSharedColour)});
    ShareEngine engine(kro::KroShareTypeApplication, sink);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->AddSharedProcess(4201), 0);
    EXPECT_EQ(engine->AddSharedProcess(4202), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(engine->IsApplicationShared(4202));
    EXPECT_TRUE(engine->IsApplicationShared(4201));
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitMatching(2)) << sink.LastDifference();

    // Its window comes onto the monitor: it was never shared, so it is never shown.
    XMoveWindow(X(), refused->Id(), 700, 400);
    XSync(X(), False);
    sink.Expect(kWidth, kHeight, {ShownWindow::Solid(AreaOf(X(), shared->Id()), kSharedColour)});
    EXPECT_TRUE(sink.WaitMatching(10)) << sink.LastDifference();
    EXPECT_EQ(engine->Stop(), 0);
    EXPECT_EQ(sink.Breach(), "");
}

// The answer to a window on no monitor is the same for a fresh engine and for one that shares a window.
TEST_F(ComposedFrames, AWindowOnNoMonitorIsRefusedWhateverWasSharedBefore) {
    auto onScreen = SolidWindow(X(), 7401, 100, 100, 200, 150, 0x40C040);
    auto nowhere = SolidWindow(X(), 7402, 2500, 100, 200, 150, 0xC04040);
    for (const bool sharedBefore : {false, true}) {
        SCOPED_TRACE(sharedBefore ? "after a window" : "fresh engine");
        RuleSink sink;
        ShareEngine engine(kro::KroShareTypeWindow, sink);
        ASSERT_TRUE(engine);
        if (sharedBefore) {
            ASSERT_EQ(engine->AddSharedWindow(onScreen->Id()), 0);
        }
        EXPECT_EQ(engine->AddSharedWindow(nowhere->Id()), kro::SHARE_ERROR_INVALID_ARGUMENT);
        EXPECT_FALSE(engine->IsWindowShared(nowhere->Id()));
        EXPECT_EQ(engine->IsWindowShared(onScreen->Id()), sharedBefore);
        EXPECT_EQ(engine->IsDisplayShared(48), sharedBefore);
    }
}

/// The bytes of System V shared memory that this process has attached.
size_t AttachedSharedMemory() {
    std::ifstream maps("/proc/self/maps");
    size_t bytes = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("SYSV") == std::string::npos) continue;
        unsigned long start = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2) bytes += end - start;
    }
    return bytes;
}

TEST_F(ComposedFrames, WindowFarLargerThanTheDisplayCostsNoMoreThanTheDisplay) {
    // 20000 x 20000 pixels: 1.6 GB for the whole window, 3 MB for the part on the display.
    constexpr int kSide = 20000;
    constexpr uint32_t kColour = 0x40B040;
    auto huge = SolidWindow(X(), 7301, 300, 200, kSide, kSide, kColour);
    dexmo_test::ScopedCanaryFactory canaries;
    const size_t attachedBefore = AttachedSharedMemory();

    RuleSink sink;
    sink.AllowOnly({kColour, kBlack, kBackground});
    sink.Expect(kWidth, kHeight, {ShownWindow::Fresh(AreaOf(X(), huge->Id()), kColour)});
    ShareEngine engine(kro::KroShareTypeWindow, sink);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->AddSharedWindow(huge->Id()), 0);
    ASSERT_EQ(engine->Start(), 0);
    EXPECT_TRUE(sink.WaitMatching(3)) << sink.LastDifference();
    // What the grab keeps is bounded by the frame, not by the window: a few frames' worth at most.
    constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;
    EXPECT_LT(AttachedSharedMemory() - attachedBefore, 4 * kFrameBytes);
    EXPECT_TRUE(ReturnsWithin([&engine] { engine->Stop(); }, kStopDeadline));
    EXPECT_EQ(sink.Breach(), "");
}

TEST(RealApplications, GtkDialogIsSharedAsAWindowAndAsAnApplication) {
    DesktopWithManager desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.Start());
    std::string error;
    auto dialog = dexmo_test::RealApplication::Start(
        desktop.Server(),
        {"zenity", "--info", "--text", "shared dialog", "--width", "500", "--height", "300"}, &error);
    ASSERT_TRUE(dialog) << error;
    Display* x = desktop.X();
    const QELRect area = AreaOf(x, dialog->MainWindow());

    for (const kro::KroShareType type : {kro::KroShareTypeWindow, kro::KroShareTypeApplication}) {
        SCOPED_TRACE(type == kro::KroShareTypeWindow ? "window share" : "application share");
        RuleSink sink;
        // The dialog's pixels, whatever GTK paints, and the background everywhere else.
        sink.Expect(DesktopWithManager::kWidth, DesktopWithManager::kHeight, {ShownWindow::Unknown(area)});
        ShareEngine engine(type, sink);
        ASSERT_TRUE(engine);
        ASSERT_EQ(type == kro::KroShareTypeWindow
                      ? engine->AddSharedWindow(dialog->MainWindow())
                      : engine->AddSharedProcess(static_cast<uint32_t>(dialog->Pid())),
                  0);
        ASSERT_EQ(engine->Start(), 0);
        EXPECT_TRUE(sink.WaitMatching(3)) << sink.LastDifference();
        // Nothing covers the dialog, so the frames show it as the screen does (once GTK's transitions of
        // a new dialog are over, both hold still).
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::vector<uint32_t> shown = sink.LastPicture(area);
                return !shown.empty() && shown == ScreenPicture(x, area);
            },
            std::chrono::seconds(30)))
            << "the frames do not show the dialog";
        EXPECT_EQ(engine->Stop(), 0);
    }
}

TEST(RealApplications, PopupMenuOfASharedApplicationIsNotShown) {
    DesktopWithManager desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.Start());
    std::string error;
    auto factory = dexmo_test::RealApplication::Start(desktop.Server(), {"gtk3-widget-factory"}, &error);
    ASSERT_TRUE(factory) << error;
    Display* x = desktop.X();
    const QELRect area = AreaOf(x, factory->MainWindow());

    RuleSink sink;
    sink.Expect(DesktopWithManager::kWidth, DesktopWithManager::kHeight, {ShownWindow::Unknown(area)});
    ShareEngine engine(kro::KroShareTypeApplication, sink);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->AddSharedProcess(static_cast<uint32_t>(factory->Pid())), 0);
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitMatching(2)) << sink.LastDifference();
    // The first combo box's arrow: its list opens as an override-redirect window of the process. The
    // pointer goes back to the corner, where no cursor is painted.
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, area.left + 355, area.top + 77);
    XSync(x, False);
    dexmo_test::ChildProcess::Options click;
    click.argv = {"xdotool", "click", "1", "mousemove", "0", "0"};
    click.environment = {"DISPLAY=" + desktop.Server().DisplayName()};
    auto clicker = dexmo_test::ChildProcess::Start(click, &error);
    ASSERT_TRUE(clicker) << error;
    QELRect popup;
    ASSERT_TRUE(WaitFor([&] {
        for (const Window top : dexmo_test::ReadTopLevels(x)) {
            XWindowAttributes attributes{};
            if (top == factory->MainWindow() || !XGetWindowAttributes(x, top, &attributes)) continue;
            if (attributes.override_redirect && attributes.map_state == IsViewable && attributes.width > 50 &&
                dexmo_test::ReadProcessId(x, top) == factory->Pid()) {
                popup = AreaOf(x, top);
                return true;
            }
        }
        return false;
    })) << "no popup opened";
    ASSERT_GE(popup.left, area.left);
    ASSERT_GE(popup.top, area.top);
    ASSERT_LE(popup.right, area.right);
    ASSERT_LE(popup.bottom, area.bottom);

    // Where the popup lies on the screen the frames show the application's own window under it, as the
    // server holds it for the redirected window (the combo box's arrow still turns pressed meanwhile).
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> own = WindowPicture(x, factory->MainWindow(), area, popup);
        return !own.empty() && own == sink.LastPicture(popup) && own != ScreenPicture(x, popup);
    })) << "the frames do not show the window under the popup";
    sink.Expect(DesktopWithManager::kWidth, DesktopWithManager::kHeight, {ShownWindow::Unknown(area)});
    EXPECT_TRUE(sink.WaitMatching(3)) << sink.LastDifference();
    EXPECT_EQ(engine->Stop(), 0);
}

}  // namespace
