// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "linux/share_capturer_window_linux.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context/share_capturer_context_linux.h"
#include "dexmo/dexmo.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_frame.h"
#include "linux/share_capturer_app_linux.h"
#include "tests/linux/test_frames.h"
#include "tests/linux/test_windows.h"
#include "tests/support/frame_rule.h"
#include "tests/support/private_desktop.h"
#include "tests/support/quiet_engine_sink.h"
#include "tests/support/randr_x_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_test_window.h"

namespace {

using dexmo_test::BackgroundColour;
using dexmo_test::FramePtr;
using dexmo_test::kXvfbDisplayId;
using dexmo_test::NewFrame;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

/// A window's area on the root and the colour it shows.
struct Painted {
    dexmo_test::RootArea area;
    uint32_t colour;
};

/// Where the frame (the whole screen) differs from `windows` on the background; "" when nowhere.
std::string Mismatch(CShareFrame& frame, const std::vector<Painted>& windows) {
    int width = 0;
    int height = 0;
    frame.GetFrameSize(width, height);
    if (width != kScreenWidth || height != kScreenHeight) {
        return "size " + std::to_string(width) + "x" + std::to_string(height);
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = frame.GetFrameData() + y * frame.GetFrameLineBytes();
        for (int x = 0; x < width; ++x) {
            uint32_t expected = BackgroundColour();
            for (const Painted& window : windows) {
                const dexmo_test::RootArea& a = window.area;
                if (x >= a.left && x < a.right && y >= a.top && y < a.bottom) expected = window.colour;
            }
            const uint8_t* pixel = line + x * 4;
            const uint32_t actual = (uint32_t{pixel[2]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[0];
            if (actual != expected) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       std::to_string(actual) + ", not " + std::to_string(expected);
            }
        }
    }
    return "";
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder)) ++count;
        closedir(folder);
    }
    return count;
}

/// The resident memory of a process in KiB, from /proc; 0 when it cannot be read.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

/// How much `server` grows (in KiB) while another client changes a property of its root 300,000 times
/// and `tick` runs every 10 ms. The changes come in batches spread over many ticks, so that each tick
/// has only a batch or two to read; `tick` runs once more after the last.
long ServerGrowthUnderRootChanges(dexmo_test::XServer& server, const std::function<void()>& tick) {
    const pid_t pid = server.Process().Pid();
    const long before = ResidentKiB(pid);
    std::atomic<bool> done{false};
    std::thread noise([&] {
        const XDisplayPtr other = server.Connect();
        const Atom atom = XInternAtom(other.get(), "DEXMO_TEST_NOISE", False);
        for (long change = 0; change < 300000; ++change) {
            XChangeProperty(other.get(), DefaultRootWindow(other.get()), atom, XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&change), 1);
            if (change % 1000 == 999) {
                XSync(other.get(), False);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        XSync(other.get(), False);
        done = true;
    });
    while (!done) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    noise.join();
    tick();
    return ResidentKiB(pid) - before;
}

/// A private Xvfb (with openbox unless asked otherwise), DISPLAY pointing at it, the pointer in the
/// top-left corner (where no cursor is painted) and a connection of the test's own for its windows.
class CompositeShare : public ::testing::Test {
  protected:
    void Start(bool withWindowManager, const std::vector<std::string>& serverArguments = {}) {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = "1280x720x24", .serverArguments = serverArguments, .windowManager = withWindowManager},
            &error);
        ASSERT_TRUE(m_desktop) << error;
        m_desktop->PointerToCorner();
    }

    /// A solid window of `colour`, mapped (and managed, under the window manager).
    std::unique_ptr<dexmo_test::TestWindow> SolidWindow(int32_t pid, int x, int y, int width, int height,
                                                        uint32_t colour) {
        return dexmo_test::SolidWindow(m_desktop->X(), pid, x, y, width, height, colour,
                                       !m_desktop->HasWindowManager());
    }

    /// Iconifies a window by hand, as a window manager would.
    void Hide(dexmo_test::TestWindow& window) {
        window.SetCardinals("WM_STATE", "WM_STATE", {IconicState, 0});
        window.Unmap();
        XSync(m_desktop->X(), False);
    }

    Painted Shown(const dexmo_test::TestWindow& window, uint32_t colour) {
        dexmo_test::RootArea area = dexmo_test::ReadRootArea(m_desktop->X(), window.Id());
        area.left = std::max(area.left, 0);
        area.top = std::max(area.top, 0);
        area.right = std::min(area.right, kScreenWidth);
        area.bottom = std::min(area.bottom, kScreenHeight);
        return {area, colour};
    }

    /// Captures until a frame matches `windows` on the background; the last mismatch otherwise.
    template <class Capturer>
    std::string WaitForPicture(Capturer& capturer, CShareFrame& frame, const std::vector<Painted>& windows) {
        std::string mismatch = "no frame";
        dexmo_test::WaitFor([&] {
            const int result = capturer.Capture(&frame);
            mismatch = result == 0 ? Mismatch(frame, windows) : "answer " + std::to_string(result);
            return mismatch.empty();
        });
        return mismatch;
    }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::shared_ptr<ShareCapturerContext> m_context;
    // Every frame set up takes fresh canary memory, so a pixel left unwritten shows.
    dexmo_test::ScopedCanaryFactory m_canaries;
};

TEST_F(CompositeShare, WindowShareShowsOnlyTheWindowOnTheBackground) {
    Start(true);
    auto shared = SolidWindow(1001, 100, 80, 320, 240, 0xC02040);
    auto other = SolidWindow(1002, 700, 300, 300, 200, 0x20C040);
    m_context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux capturer(m_context);
    ASSERT_EQ(capturer.AddSharedWindow(shared->Id()), 0);
    FramePtr frame = NewFrame();
    EXPECT_EQ(WaitForPicture(capturer, *frame, {Shown(*shared, 0xC02040)}), "");
    EXPECT_TRUE(frame->GetMetaInfo().pointerCaptured);

    // With window-base-area on, memory that held anything before still comes out as background.
    m_context->m_bWindowBaseAreaDisabled = false;
    std::memset(frame->GetFrameData(), 0xAB, frame->GetFrameDataLen());
    ASSERT_EQ(capturer.Capture(frame.get()), 0);
    EXPECT_EQ(Mismatch(*frame, {Shown(*shared, 0xC02040)}), "");
}

TEST_F(CompositeShare, ApplicationShareShowsBothOfItsWindows) {
    Start(true);
    auto first = SolidWindow(2001, 50, 60, 200, 150, 0x4080C0);
    auto second = SolidWindow(2001, 600, 400, 250, 200, 0xE0E020);
    auto stranger = SolidWindow(2002, 300, 100, 200, 150, 0x804020);
    m_context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerAppLinux capturer(m_context);
    FramePtr frame = NewFrame();
    EXPECT_EQ(capturer.Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);  // nothing shared yet
    EXPECT_EQ(capturer.AddSharedProcess(kro::UNKNOWN_PROCESS_ID), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(capturer.AddSharedProcess(4040), kro::SHARE_ERROR_FAILURE);  // no window of its own
    ASSERT_EQ(capturer.AddSharedProcess(2001), 0);
    EXPECT_EQ(WaitForPicture(capturer, *frame, {Shown(*first, 0x4080C0), Shown(*second, 0xE0E020)}), "");
    EXPECT_EQ(m_context->m_eShareMode.load(), kro::SHARE_MODE_APPLICATION);
}

TEST_F(CompositeShare, SharedWindowThatMovesHidesAndVanishesLeavesOnlyBackground) {
    Start(true);
    auto window = SolidWindow(3001, 100, 100, 300, 200, 0x3060F0);
    m_context = std::make_shared<ShareCapturerContextLinux>();
    std::atomic<bool> stop{false};
    std::atomic<bool> sawDesktopMode{false};
    m_context->SetShareMode(kro::SHARE_MODE_WINDOW);
    // No other thread may ever see the window share in desktop mode, also while grabs are set up.
    std::thread watcher([&] {
        while (!stop) {
            if (m_context->m_eShareMode.load() == kro::SHARE_MODE_DESKTOP) sawDesktopMode = true;
        }
    });
    {
        CShareCapturerWindowLinux capturer(m_context);
        ASSERT_EQ(capturer.AddSharedWindow(window->Id()), 0);
        FramePtr frame = NewFrame();
        EXPECT_EQ(WaitForPicture(capturer, *frame, {Shown(*window, 0x3060F0)}), "");

        ASSERT_TRUE(window->MoveAndWait(500, 300));
        EXPECT_EQ(WaitForPicture(capturer, *frame, {Shown(*window, 0x3060F0)}), "");

        const int descriptorsWithoutGrab = [&] {
            EXPECT_TRUE(window->IconifyAndWait());
            EXPECT_EQ(WaitForPicture(capturer, *frame, {}), "");
            EXPECT_EQ(capturer.Capture(frame.get()),
                      kro::SHARE_RESULT_NO_NEW_FRAME);  // still background only
            return OpenDescriptors();
        }();

        auto doomed = SolidWindow(3001, 200, 150, 200, 100, 0xF06030);
        ASSERT_EQ(capturer.AddSharedWindow(doomed->Id()), 0);
        EXPECT_EQ(WaitForPicture(capturer, *frame, {Shown(*doomed, 0xF06030)}), "");
        EXPECT_GT(OpenDescriptors(), descriptorsWithoutGrab);
        doomed->Destroy();
        XSync(m_desktop->X(), False);
        // A window that is gone is no longer captured: its grab and connection are released.
        EXPECT_EQ(WaitForPicture(capturer, *frame, {}), "");
        EXPECT_EQ(OpenDescriptors(), descriptorsWithoutGrab);
    }
    stop = true;
    watcher.join();
    EXPECT_FALSE(sawDesktopMode);
}

TEST_F(CompositeShare, BackgroundReturnsWhenAWindowThatFilledTheDisplayHides) {
    Start(false);  // no window manager: the window can cover the whole screen
    auto window = SolidWindow(4001, 0, 0, kScreenWidth, kScreenHeight, 0x8040C0);
    m_context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux capturer(m_context);
    ASSERT_EQ(capturer.AddSharedWindow(window->Id()), 0);
    FramePtr frame = NewFrame();
    const Painted full{{0, 0, kScreenWidth, kScreenHeight}, 0x8040C0};

    Hide(*window);
    EXPECT_EQ(WaitForPicture(capturer, *frame, {}), "");
    EXPECT_EQ(capturer.Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);

    window->SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
    window->Map();
    XSync(m_desktop->X(), False);
    EXPECT_EQ(WaitForPicture(capturer, *frame, {full}), "");

    Hide(*window);
    EXPECT_EQ(WaitForPicture(capturer, *frame, {}), "");
}

TEST_F(CompositeShare, CursorIsPaintedOverTheSharedWindowOnly) {
    Start(false);
    auto window = SolidWindow(4301, 200, 100, 300, 200, 0x80C0F0);
    m_context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux capturer(m_context);
    ASSERT_EQ(capturer.AddSharedWindow(window->Id()), 0);
    FramePtr frame = NewFrame();
    ASSERT_EQ(WaitForPicture(capturer, *frame, {Shown(*window, 0x80C0F0)}), "");

    // The pointer at the window's right edge: its image covers part of the window and part of the
    // background beside it, and is painted up to the window's edge.
    XWarpPointer(m_desktop->X(), None, DefaultRootWindow(m_desktop->X()), 0, 0, 0, 0, 497, 150);
    XSync(m_desktop->X(), False);
    const dexmo_test::RootArea area = dexmo_test::ReadRootArea(m_desktop->X(), window->Id());
    std::string problem = "no frame";
    ASSERT_TRUE(dexmo_test::WaitFor([&] {
        if (capturer.Capture(frame.get()) != 0) return false;
        int cursorPixels = 0;
        problem.clear();
        for (int y = 0; y < kScreenHeight && problem.empty(); ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                const uint32_t colour = dexmo_test::PixelAt(*frame, x, y);
                if (!inside && colour != BackgroundColour()) {
                    problem = "cursor outside the window at " + std::to_string(x) + "," + std::to_string(y);
                    break;
                }
                if (inside && colour != 0x80C0F0u) ++cursorPixels;
            }
        }
        if (problem.empty() && cursorPixels == 0) problem = "no cursor";
        return problem.empty();
    })) << problem;
}

/// A server with shared-memory pixmaps, and one without shared memory at all, where every window is
/// read with a plain image request.
struct GrabPath {
    const char* name;
    std::vector<std::string> serverArguments;
};

class CompositeShareOnEachGrabPath : public CompositeShare, public ::testing::WithParamInterface<GrabPath> {};

TEST_P(CompositeShareOnEachGrabPath, WindowUnmappedBeforeItsGrabShowsBackgroundNotItsLastPicture) {
    Start(false, GetParam().serverArguments);  // no window manager: the test alone decides the window's state
    auto window = SolidWindow(4101, 200, 100, 300, 200, 0x2080F0);
    m_context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux capturer(m_context);
    ASSERT_EQ(capturer.AddSharedWindow(window->Id()), 0);
    FramePtr frame = NewFrame();
    ASSERT_EQ(WaitForPicture(capturer, *frame, {Shown(*window, 0x2080F0)}), "");

    // Unmapped, though still in normal state as the walk reads it: it is gone from the screen by the
    // time it is grabbed, as when it is iconified or closed between the walk and the grab.
    window->Unmap();
    ASSERT_EQ(capturer.Capture(frame.get()), 0);
    EXPECT_EQ(Mismatch(*frame, {}), "");
    EXPECT_EQ(capturer.Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);  // background only again
}

INSTANTIATE_TEST_SUITE_P(X11Grabber, CompositeShareOnEachGrabPath,
                         ::testing::Values(GrabPath{"SharedMemoryPixmap", {}},
                                           GrabPath{"PlainImageWithoutMitShm", {"-extension", "MIT-SHM"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompositeShare, FrameThatCannotTakeTheDisplaysBoxIsNeverAnswered) {
    Start(true);
    auto window = SolidWindow(4201, 100, 100, 300, 200, 0x40F020);
    m_context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux capturer(m_context);
    ASSERT_EQ(capturer.AddSharedWindow(window->Id()), 0);
    FramePtr frame = NewFrame();
    ASSERT_EQ(WaitForPicture(capturer, *frame, {Shown(*window, 0x40F020)}), "");

    // Without a shared display there is no box to fill: the old picture must not come out as new.
    ASSERT_EQ(m_context->RemoveSharedDisplay(kXvfbDisplayId), 0);
    int result = 0;
    // The visible region changed with the display, so the first ticks may pause while it settles.
    ASSERT_TRUE(dexmo_test::WaitFor([&] {
        result = capturer.Capture(frame.get());
        return result != kro::SHARE_RESULT_TEMP_PAUSED;
    }));
    EXPECT_EQ(result, kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(capturer.Capture(frame.get()), kro::SHARE_ERROR_FAILURE);
}

/// A context on a busy desktop: right after each walk of the window stack a foreign client renames a
/// listed window, so any later read of the stack within the tick finds it changed. Counts what the rest
/// of the tick sends on the context's connection.
class RenamedAfterEachWalk : public ShareCapturerContextLinux {
  public:
    RenamedAfterEachWalk(Display* foreign, Window renamed) : m_pForeign(foreign), m_renamed(renamed) {}

    int UpdateShareCapturerContext() override {
        const int result = ShareCapturerContextLinux::UpdateShareCapturerContext();
        Rename();
        m_afterWalk = XNextRequest(GetContext());
        return result;
    }
    void Rename() {
        XStoreName(m_pForeign, m_renamed, ("renamed " + std::to_string(++m_nNames)).c_str());
        XSync(m_pForeign, False);
    }
    /// The requests sent on the context's connection since the last walk ended.
    unsigned long RequestsSinceTheWalk() { return XNextRequest(GetContext()) - m_afterWalk; }

  private:
    Display* m_pForeign;
    Window m_renamed;
    int m_nNames = 0;
    unsigned long m_afterWalk = 0;
};

TEST_F(CompositeShare, ATickWalksTheWindowStackOnceAndAnswersTheRestFromThatWalk) {
    Start(false);
    auto shared = SolidWindow(4301, 100, 100, 300, 200, 0xF04080);
    auto busy = SolidWindow(4302, 600, 300, 200, 150, 0x80F040);
    auto context = std::make_shared<RenamedAfterEachWalk>(m_desktop->X(), busy->Id());
    m_context = context;
    CShareCapturerWindowLinux capturer(m_context);
    ASSERT_EQ(capturer.AddSharedWindow(shared->Id()), 0);
    FramePtr frame = NewFrame();
    ASSERT_EQ(WaitForPicture(capturer, *frame, {Shown(*shared, 0xF04080)}), "");

    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_EQ(capturer.Capture(frame.get()), 0);
        EXPECT_EQ(Mismatch(*frame, {Shown(*shared, 0xF04080)}), "");
        // The engine's question about the captured windows comes after the capture, in the same tick.
        context->Rename();
        std::vector<unsigned long> captured;
        context->GetCapturedWindows(captured);
        EXPECT_EQ(captured, std::vector<unsigned long>(1, shared->Id()));
        EXPECT_EQ(context->RequestsSinceTheWalk(), 0u) << "tick " << tick;
    }

    // The next tick's walk finds what changed meanwhile.
    ASSERT_TRUE(shared->MoveAndWait(500, 50));
    ASSERT_EQ(WaitForPicture(capturer, *frame, {Shown(*shared, 0xF04080)}), "");
    std::vector<ShareCapturerContextLinux::CapturedWindow> placed;
    context->GetCapturedWindowPlacements(placed);
    ASSERT_EQ(placed.size(), 1u);
    const dexmo_test::RootArea area = dexmo_test::ReadRootArea(m_desktop->X(), shared->Id());
    EXPECT_EQ(placed[0].rect, QELRect(area.left, area.top, area.right, area.bottom));
}

// While a tick composes nothing, the server must not keep what the window watch was told: every
// report waiting for the context's connection is held in the X server's memory (32 bytes each).
TEST_F(CompositeShare, TicksThatComposeNothingLeaveNoReportsPilingUpInTheServer) {
    struct Case {
        const char* name;
        bool application;
    };
    for (const Case& scene :
         {Case{"paused window share", false}, Case{"application share without an application", true}}) {
        SCOPED_TRACE(scene.name);
        Start(false);
        auto window = SolidWindow(4401, 100, 100, 300, 200, 0x6040A0);
        m_context = std::make_shared<ShareCapturerContextLinux>();
        std::unique_ptr<CShareCapturerCompositeLinux> capturer;
        if (scene.application) {
            auto app = std::make_unique<CShareCapturerAppLinux>(m_context);
            ASSERT_EQ(app->AddSharedProcess(4401), 0);
            capturer = std::move(app);
        } else {
            auto shared = std::make_unique<CShareCapturerWindowLinux>(m_context);
            ASSERT_EQ(shared->AddSharedWindow(window->Id()), 0);
            capturer = std::move(shared);
        }
        FramePtr frame = NewFrame();
        ASSERT_EQ(WaitForPicture(*capturer, *frame, {Shown(*window, 0x6040A0)}), "");
        if (scene.application) {
            ASSERT_EQ(capturer->RemoveSharedProcess(4401), 0);
        } else {
            Hide(*window);
            ASSERT_EQ(WaitForPicture(*capturer, *frame, {}), "");
            capturer->Pause();
        }

        const long grown = ServerGrowthUnderRootChanges(m_desktop->Server(), [&] {
            EXPECT_EQ(capturer->Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);
        });
        // 300,000 reports held would be 9,375 KiB.
        EXPECT_LT(grown, 3072) << "the server grew by " << grown << " KiB";
        capturer.reset();
        m_context.reset();
        window.reset();
        m_desktop.reset();
    }
}

// A tick of the engine that ends before its capturer is asked (here the client took its sink away)
// still takes in what the X server reports about the window stack.
TEST_F(CompositeShare, EngineTicksThatNeverAskTheCapturerLeaveNoReportsPilingUpInTheServer) {
    Start(false);
    auto window = SolidWindow(4402, 100, 100, 300, 200, 0x4060A0);
    struct FrameCount : dexmo_test::QuietEngineSink {
        std::atomic<int> frames{0};
        int32_t OnShareData(kro::IShareFrame*, QELRect&) override { return ++frames, 0; }
    } sink;
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeWindow);
    ASSERT_NE(engine, nullptr);
    engine->SetSink(&sink);
    engine->SetCaptureMaxFrameSize(1280, 720);
    engine->SetCaptureFps(30);
    ASSERT_EQ(engine->AddSharedWindow(window->Id()), 0);
    ASSERT_EQ(engine->Start(), 0);
    EXPECT_TRUE(dexmo_test::WaitFor([&] { return sink.frames > 0; }));
    engine->SetSink(nullptr);

    const long grown = ServerGrowthUnderRootChanges(m_desktop->Server(), [] {});
    // 300,000 reports held would be 9,375 KiB.
    EXPECT_LT(grown, 3072) << "the server grew by " << grown << " KiB";
    EXPECT_EQ(engine->Stop(), 0);
    DestroyShareCaptureEngine(engine);
}

// After a tick that composed nothing, the captured windows are what the server holds now: a shared
// window closed while the share is paused is no longer among them.
TEST_F(CompositeShare, AWindowClosedWhileTheShareIsPausedIsNoLongerCaptured) {
    Start(false);
    auto window = SolidWindow(4403, 100, 100, 300, 200, 0x50A040);
    m_context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux capturer(m_context);
    ASSERT_EQ(capturer.AddSharedWindow(window->Id()), 0);
    FramePtr frame = NewFrame();
    ASSERT_EQ(WaitForPicture(capturer, *frame, {Shown(*window, 0x50A040)}), "");
    std::vector<unsigned long> captured;
    m_context->GetCapturedWindows(captured);
    ASSERT_EQ(captured, std::vector<unsigned long>{window->Id()});

    capturer.Pause();
    window.reset();
    XSync(m_desktop->X(), False);
    EXPECT_EQ(capturer.Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);
    captured.clear();
    m_context->GetCapturedWindows(captured);
    EXPECT_TRUE(captured.empty()) << captured.size() << " windows";
}

TEST(WindowShareOnTwoMonitors, WindowOnTheSecondMonitorIsDrawnAtItsPlaceInThatDisplaysBox) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    std::string error;
    auto server = dexmo_test::RandrXServer::StartXorgDummy(&error);
    ASSERT_TRUE(server) << error;
    auto desktop = dexmo_test::PrivateDesktop::On(server->Server(), &error);
    ASSERT_TRUE(desktop) << error;
    desktop->PointerToCorner();
    Display* display = desktop->X();
    dexmo_test::WindowSpec shape;
    shape.pid = 6001;
    shape.x = 1920 + 1700;  // partly off the right edge of the screen
    shape.y = 900;
    shape.width = 400;
    shape.height = 300;
    dexmo_test::TestWindow window(display, shape);
    XSetWindowBackground(display, window.Id(), 0x60A0E0);
    window.SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
    ASSERT_TRUE(window.MapAndWait());
    XClearWindow(display, window.Id());
    XSync(display, False);

    std::shared_ptr<ShareCapturerContext> context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux capturer(context);
    ASSERT_EQ(capturer.AddSharedWindow(window.Id()), 0);
    EXPECT_EQ(capturer.GetCurrentCaptureDisplayId(), kXvfbDisplayId + 1);
    FramePtr frame = NewFrame();
    // In the second display's box the window covers x 1700..1919 and y 900..1079.
    std::string mismatch = "no frame";
    dexmo_test::WaitFor([&] {
        const int result = capturer.Capture(frame.get());
        if (result != 0) {
            mismatch = "answer " + std::to_string(result);
            return false;
        }
        int width = 0;
        int height = 0;
        frame->GetFrameSize(width, height);
        if (width != 1920 || height != 1080) {
            mismatch = "size " + std::to_string(width) + "x" + std::to_string(height);
            return false;
        }
        mismatch.clear();
        for (int y = 0; y < height && mismatch.empty(); ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* pixel = frame->GetFrameData() + y * frame->GetFrameLineBytes() + x * 4;
                const uint32_t actual = (uint32_t{pixel[2]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[0];
                const uint32_t expected = (x >= 1700 && y >= 900) ? 0x60A0E0u : BackgroundColour();
                if (actual != expected) {
                    mismatch = "pixel " + std::to_string(x) + "," + std::to_string(y);
                    break;
                }
            }
        }
        return mismatch.empty();
    });
    EXPECT_EQ(mismatch, "");
}

TEST(WindowShareOnTwoMonitors, PartOfTheDisplaysBoxOnNoMonitorIsBackground) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    // Every frame set up takes fresh canary memory, so a pixel left unwritten shows.
    dexmo_test::ScopedCanaryFactory canaries;
    std::string error;
    auto server = dexmo_test::RandrXServer::StartXorgDummy(&error);
    ASSERT_TRUE(server) << error;
    ASSERT_TRUE(server->Xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"}, &error))
        << error;
    auto desktop = dexmo_test::PrivateDesktop::On(server->Server(), &error);
    ASSERT_TRUE(desktop) << error;
    desktop->PointerToCorner();
    constexpr uint32_t kColour = 0x60A0E0;
    dexmo_test::WindowSpec shape;
    shape.pid = 6002;
    shape.x = 300;
    shape.y = 200;
    shape.width = 400;
    shape.height = 300;
    dexmo_test::TestWindow window(desktop->X(), shape);
    XSetWindowBackground(desktop->X(), window.Id(), kColour);
    window.SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
    ASSERT_TRUE(window.MapAndWait());
    XClearWindow(desktop->X(), window.Id());
    XSync(desktop->X(), False);

    // The context shares both monitors: a box of 2944 x 1080, of which 1024 x 312 lie on no monitor.
    std::shared_ptr<ShareCapturerContext> context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux capturer(context);
    ASSERT_EQ(capturer.AddSharedWindow(window.Id()), 0);
    ASSERT_EQ(context->AddSharedDisplay(kXvfbDisplayId + 1), 0);
    FramePtr frame = NewFrame();
    std::string mismatch = "no frame";
    int frames = 0;
    dexmo_test::WaitFor([&] {
        const int result = capturer.Capture(frame.get());
        if (result != 0) {
            mismatch = "answer " + std::to_string(result);
            return false;
        }
        ++frames;
        int width = 0;
        int height = 0;
        frame->GetFrameSize(width, height);
        if (width != 2944 || height != 1080) {
            mismatch = "size " + std::to_string(width) + "x" + std::to_string(height);
            return false;
        }
        mismatch.clear();
        for (int y = 0; y < height && mismatch.empty(); ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t actual = dexmo_test::PixelAt(*frame, x, y);
                const bool inWindow = x >= 300 && x < 700 && y >= 200 && y < 500;
                if (actual != (inWindow ? kColour : BackgroundColour())) {
                    mismatch = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                               std::to_string(actual);
                    break;
                }
            }
        }
        return mismatch.empty();
    });
    EXPECT_EQ(mismatch, "") << "after " << frames << " frames";
    EXPECT_GE(canaries.Made(), 1);
}

/// A window share on a VNC server, whose one monitor a test can unplug; the share has delivered a frame.
class WindowShareOnVnc : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_server = dexmo_test::RandrXServer::StartTigerVnc(&error);
        ASSERT_TRUE(m_server) << error;
        m_desktop = dexmo_test::PrivateDesktop::On(m_server->Server(), &error);
        ASSERT_TRUE(m_desktop) << error;
        dexmo_test::WindowSpec shape;
        shape.pid = 7001;
        m_window = std::make_unique<dexmo_test::TestWindow>(m_desktop->X(), shape);
        m_window->SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
        ASSERT_TRUE(m_window->MapAndWait());
        m_context = std::make_shared<ShareCapturerContextLinux>();
        m_capturer = std::make_unique<CShareCapturerWindowLinux>(m_context);
        ASSERT_EQ(m_capturer->AddSharedWindow(m_window->Id()), 0);
        ASSERT_TRUE(dexmo_test::WaitFor([&] { return Tick() == 0; }));
    }

    int Tick() { return m_capturer->Capture(m_frame.get()); }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::RandrXServer> m_server;
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::unique_ptr<dexmo_test::TestWindow> m_window;
    std::shared_ptr<ShareCapturerContext> m_context;
    std::unique_ptr<CShareCapturerWindowLinux> m_capturer;
    FramePtr m_frame = NewFrame();
};

TEST_F(WindowShareOnVnc, LostDisplayIsAnsweredUntilItIsBack) {
    std::string error;
    ASSERT_TRUE(m_server->UnplugMonitor(&error)) << error;
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return Tick() == kro::SHARE_ERROR_DISPLAY_LOST; }));
    EXPECT_EQ(Tick(), kro::SHARE_ERROR_DISPLAY_LOST);

    ASSERT_TRUE(m_server->PlugMonitor(&error)) << error;
    int result = kro::SHARE_ERROR_DISPLAY_LOST;
    ASSERT_TRUE(dexmo_test::WaitFor([&] {
        result = Tick();
        return result != kro::SHARE_ERROR_DISPLAY_LOST;
    }));
    EXPECT_EQ(result, kro::SHARE_ERROR_FAILURE);
    EXPECT_TRUE(dexmo_test::WaitFor([&] { return Tick() == 0; }));
}

TEST_F(WindowShareOnVnc, TicksOfALostDisplayLeaveNoReportsPilingUpInTheServer) {
    std::string error;
    ASSERT_TRUE(m_server->UnplugMonitor(&error)) << error;
    ASSERT_TRUE(dexmo_test::WaitFor([&] { return Tick() == kro::SHARE_ERROR_DISPLAY_LOST; }));

    const long grown = ServerGrowthUnderRootChanges(
        m_server->Server(), [&] { EXPECT_EQ(Tick(), kro::SHARE_ERROR_DISPLAY_LOST); });
    // 300,000 reports held would be 9,375 KiB.
    EXPECT_LT(grown, 3072) << "the server grew by " << grown << " KiB";
}

TEST(WindowShareWithoutServer, FailsWithoutCrashing) {
    dexmo_test::ScopedSettings settings;
    dexmo_test::ScopedMonitorList monitors;
    dexmo_test::ScopedEnvironment environment("DISPLAY", ":4093");
    std::shared_ptr<ShareCapturerContext> context = std::make_shared<ShareCapturerContextLinux>();
    CShareCapturerWindowLinux window(context);
    CShareCapturerAppLinux app(context);
    FramePtr frame = NewFrame();
    EXPECT_EQ(window.AddSharedWindow(0x400001), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(window.Capture(frame.get()), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(app.AddSharedProcess(1234), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(app.Capture(frame.get()), kro::SHARE_ERROR_FAILURE);
}

}  // namespace
