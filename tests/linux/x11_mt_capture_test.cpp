#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "context/share_capturer_context_linux.h"
#include "dexmo/share_errors.h"
#include "foundation/share_frame.h"
#include "linux/x11/share_capturer_linux_x11.h"
#include "linux/x11/share_capturer_mt_type.h"
#include "linux/x11/tarvo_capturer_base.h"
#include "tests/linux/root_pattern.h"
#include "tests/linux/test_frames.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::kXvfbDisplayId;
using dexmo_test::PaintRootPattern;
using dexmo_test::PatternColour;
using dexmo_test::PixelAt;

using MTCapturer = ShareCapturerMTType<ShareCapturerMT, TarvoCapturerBase>;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr std::chrono::seconds kHangDeadline{20};

// Runs `work` and fails the whole test program when it has not returned by the deadline: a hung Stop or
// Resume must not turn into a test that never ends.
void RunWithDeadline(const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(kHangDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "did not return within the deadline";
        std::abort();
    }
    done.get();
}

/// The back-end built with its multi-threaded flag on a desktop-sharing context of a private Xvfb whose
/// root shows a test pattern.
class X11MTCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"}, &error);
        ASSERT_TRUE(m_desktop) << error;
        PaintPattern();
        m_context = std::make_shared<ShareCapturerContextLinux>();
        m_backend = std::make_unique<ShareCapturerLinuxX11>(m_context, true);
    }

    void TearDown() override {
        if (m_backend) RunWithDeadline([this] { m_backend.reset(); });
    }

    MTCapturer* Inner() { return dynamic_cast<MTCapturer*>(m_backend->InnerCapturer()); }

    void PaintPattern() {
        ASSERT_TRUE(PaintRootPattern(m_desktop->X(), kScreenWidth, kScreenHeight));
        HideCursor();
        XSync(m_desktop->X(), False);
    }

    // The grabbers always paint the cursor: a fully transparent one keeps every pixel the pattern's.
    void HideCursor() {
        Display* dpy = m_desktop->X();
        const Window root = DefaultRootWindow(dpy);
        const Pixmap empty = XCreatePixmap(dpy, root, 1, 1, 1);
        GC gc = XCreateGC(dpy, empty, 0, nullptr);
        XFillRectangle(dpy, empty, gc, 0, 0, 1, 1);
        XColor black{};
        const Cursor cursor = XCreatePixmapCursor(dpy, empty, empty, &black, &black, 0, 0);
        XDefineCursor(dpy, root, cursor);
        XFreeCursor(dpy, cursor);
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, empty);
    }

    // Waits for the next frame the workers grab and checks it pixel by pixel.
    void ExpectPatternFrame() {
        CShareFrame frame;
        ASSERT_TRUE(dexmo_test::WaitFor([&] { return m_backend->Capture(&frame) == 0; })) << "no frame";
        int width = 0;
        int height = 0;
        frame.GetFrameSize(width, height);
        ASSERT_EQ(width, kScreenWidth);
        ASSERT_EQ(height, kScreenHeight);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (PixelAt(frame, x, y) != PatternColour(x, y)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::shared_ptr<ShareCapturerContext> m_context;
    std::unique_ptr<ShareCapturerLinuxX11> m_backend;
};

TEST_F(X11MTCapture, WorkersDeliverPixelExactFramesOfTheSelectedMonitor) {
    ASSERT_NE(Inner(), nullptr);
    CShareFrame frame;
    EXPECT_EQ(m_backend->Capture(&frame), kro::SHARE_RESULT_NO_FRAME) << "nothing selected yet";
    EXPECT_EQ(m_backend->Capture(nullptr), kro::SHARE_ERROR_FAILURE);
    ASSERT_EQ(m_backend->CreateMTCapturer(3), 0);
    ASSERT_EQ(m_backend->SelectSharedMonitor(kXvfbDisplayId), 0);
    for (int i = 0; i < 5; ++i) ExpectPatternFrame();
}

TEST_F(X11MTCapture, EngineSideReportsPauseAndTheLastWorkerResult) {
    MTCapturer* inner = Inner();
    ASSERT_NE(inner, nullptr);
    // No display selected: every worker step fails, and the engine hears of it once per failure.
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return inner->LastCaptureResult() != 0; }));
    CShareFrame frame;
    EXPECT_EQ(inner->Capture_i(&frame), kro::SHARE_ERROR_FAILURE);
    m_backend->Pause();
    EXPECT_EQ(inner->Capture_i(&frame), kro::SHARE_RESULT_NO_NEW_FRAME);
    m_backend->SelectSharedMonitor(kXvfbDisplayId);
    m_backend->Resume();
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return inner->Capture_i(&frame) == 0; }));
    CShareFrame* acquired = nullptr;
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return inner->AcquireFrame(acquired) == 0; }));
    ASSERT_NE(acquired, nullptr);
    EXPECT_EQ(PixelAt(*acquired, 10, 20), PatternColour(10, 20));
    inner->ReleaseFrame(acquired);
    ExpectPatternFrame();
}

TEST_F(X11MTCapture, NewThreadCountKeepsTheSelection) {
    ASSERT_EQ(m_backend->SelectSharedMonitor(kXvfbDisplayId), 0);
    ExpectPatternFrame();
    struct Case {
        uint32_t requested;
        int running;
    };
    // A count outside 1..10 keeps the default of two workers.
    for (const Case& c : {Case{4, 4}, Case{0, 2}, Case{10, 10}, Case{11, 2}, Case{1, 1}}) {
        SCOPED_TRACE(c.requested);
        ASSERT_EQ(m_backend->SetCaptureThreadCount(c.requested), 0);
        ASSERT_NE(Inner(), nullptr);
        EXPECT_EQ(Inner()->ThreadCount(), c.running);
        ExpectPatternFrame();
    }
}

TEST_F(X11MTCapture, BackendRateReachesTheWorkers) {
    ASSERT_NE(Inner(), nullptr);
    EXPECT_EQ(Inner()->IntervalMs(), 33);
    struct Case {
        int fps;
        int64_t intervalMs;
    };
    for (const Case& c : {Case{25, 39}, Case{5, 199}, Case{30, 33}, Case{60, 16}}) {
        SCOPED_TRACE(c.fps);
        EXPECT_EQ(m_backend->SetFPS(c.fps), 0);
        EXPECT_EQ(Inner()->IntervalMs(), c.intervalMs);
    }
    EXPECT_EQ(m_backend->SetFPS(25), 0);
    EXPECT_EQ(m_backend->SetFPS(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Inner()->IntervalMs(), 39);

    // The count the workers already run leaves them (and their rate) alone; once stopped, the same
    // count starts them again.
    EXPECT_EQ(m_backend->SetCaptureThreadCount(1), 0);
    EXPECT_EQ(Inner()->IntervalMs(), 39);
    m_backend->Stop();
    ASSERT_FALSE(Inner()->IsRunning());
    EXPECT_EQ(m_backend->SetCaptureThreadCount(1), 0);
    EXPECT_TRUE(Inner()->IsRunning());
    m_backend->SelectSharedMonitor(kXvfbDisplayId);
    ExpectPatternFrame();
}

TEST_F(X11MTCapture, SelectionChangesWhileWorkersGrab) {
    ASSERT_EQ(m_backend->CreateMTCapturer(4), 0);
    m_backend->SelectSharedMonitor(kXvfbDisplayId);
    for (int i = 0; i < 200; ++i) {
        // The workers read what these write; every change is set up by each worker's grabber.
        m_backend->SelectSharedMonitor(i % 2 ? kXvfbDisplayId : kro::INVALID_DISPLAY_ID);
        m_backend->MonitorChanged();
        Inner()->SetFPS(30 + i % 30);
    }
    m_backend->SelectSharedMonitor(kXvfbDisplayId);
    ExpectPatternFrame();
}

TEST_F(X11MTCapture, StopAndResumeNeverHang) {
    m_backend->SelectSharedMonitor(kXvfbDisplayId);
    ExpectPatternFrame();
    RunWithDeadline([this] {
        for (int i = 0; i < 100; ++i) {
            m_backend->Pause();
            m_backend->Resume();
            if (i % 10 == 0) {
                m_backend->Stop();
                ASSERT_TRUE(Inner()->Init(2 + i % 3));
            }
        }
        m_backend->Pause();
        m_backend->Stop();
    });
    // Workers stopped while paused start again paused, and Resume reaches them.
    ASSERT_TRUE(Inner()->Init(2));
    CShareFrame frame;
    EXPECT_EQ(Inner()->Capture_i(&frame), kro::SHARE_RESULT_NO_NEW_FRAME);
    RunWithDeadline([this] { m_backend->Resume(); });
    ExpectPatternFrame();
}

}  // namespace
