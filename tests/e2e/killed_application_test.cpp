/*
 * Kills a shared X11 application with SIGKILL while an engine captures it, then checks from the
 * delivered frames that its picture gives way to plain background and that capture goes on. A
 * client process shows two windows on a private desktop, and PictureSink sorts each frame by the
 * pictures registered with Expect and keeps the sequence. The engine delivers while the test
 * thread waits and reads, so a mutex guards the sink's lists. A picture has to be registered
 * before the first frame that shows it, or that frame counts as SomethingElse.
 */
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
// Xlib's macros must come after the test framework's and the library's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/host_monitors.h"
#include "tests/support/private_desktop.h"
#include "tests/support/x_test_window.h"

namespace {

using namespace e2e;

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr uint32_t kBackground = 0x305070;
// Colours are 0xRRGGBB, as Difference puts them together from a pixel's bytes. This one and
// kSecond appear again as text in the client's arguments, D04080 and 40D0A0, so both places must
// change together.
constexpr uint32_t kFirst = 0xD04080;
constexpr uint32_t kSecond = 0x40D0A0;
constexpr uint32_t kNewcomer = 0xE0C020;
// Given both to the newcomer window and to AddSharedProcess; the two must agree for the window to
// count as shared.
constexpr int32_t kNewcomerPid = 9301;

/// A window's area on the screen and its colour.
struct Painted {
    // Right and bottom are exclusive: a window 200 pixels wide at x = 60 covers 60 to 259.
    dexmo_test::RootArea area;
    uint32_t colour;
};

/// What a delivered frame showed.
enum class Picture { TheApplication, BackgroundOnly, TheNewcomer, SomethingElse };

/// Compares each delivered frame, pixel by pixel, with the pictures the test expects.
class PictureSink : public RecordingSink {
  public:
    // May be called while frames arrive. Frames already judged are not judged again, and when two
    // pictures would both match, the one registered first wins.
    void Expect(Picture picture, std::vector<Painted> windows) {
        std::lock_guard lock(m_mutex);
        m_expected.emplace_back(picture, std::move(windows));
    }
    std::vector<Picture> Seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Searches the whole history, not just the newest frame, so it succeeds at once for a picture
    // that came earlier.
    bool WaitFor(Picture picture) {
        return e2e::WaitFor([&] {
            std::lock_guard lock(m_mutex);
            return std::find(m_seen.begin(), m_seen.end(), picture) != m_seen.end();
        });
    }
    /// What the first frame that matched no picture looked like.
    std::string FirstStrangeFrame() {
        std::lock_guard lock(m_mutex);
        return m_strange;
    }

    // Judges the frame first and then hands it to the base class, so that the frame counts and
    // other records of RecordingSink keep working.
    int32_t OnShareData(kro::IShareFrame* frame, QELRect& rect) override {
        std::lock_guard lock(m_mutex);
        Picture shown = Picture::SomethingElse;
        std::string difference;
        for (const auto& [picture, windows] : m_expected) {
            difference = Difference(*frame, windows);
            if (difference.empty()) {
                shown = picture;
                break;
            }
        }
        // The loop overwrote the text on each pass, so it describes the mismatch with the picture
        // registered last, which need not be the one the test was waiting for.
        if (shown == Picture::SomethingElse && m_strange.empty()) m_strange = difference;
        m_seen.push_back(shown);
        return RecordingSink::OnShareData(frame, rect);
    }

  private:
    // Returns an empty string on a match, otherwise the first mismatch, row by row from the top. A
    // later window in the list covers an earlier one, so overlapping windows must be listed from
    // bottom to top.
    static std::string Difference(kro::IShareFrame& frame, const std::vector<Painted>& windows) {
        int width = 0;
        int height = 0;
        frame.GetFrameSize(width, height);
        if (width != kScreenWidth || height != kScreenHeight)
            return "size " + std::to_string(width) + "x" + std::to_string(height);
        for (int y = 0; y < height; ++y) {
            const uint8_t* line = frame.GetFrameLineData(y);
            if (!line) return "no line " + std::to_string(y);
            for (int x = 0; x < width; ++x) {
                uint32_t expected = kBackground;
                for (const Painted& window : windows) {
                    const dexmo_test::RootArea& a = window.area;
                    if (x >= a.left && x < a.right && y >= a.top && y < a.bottom) expected = window.colour;
                }
                const uint8_t* p = line + x * 4;
                // A pixel takes four bytes, blue first: 0xD04080 lies in memory as 80 40 D0, and
                // the shift of p[2] puts D0 back on top. The fourth byte is not compared.
                const uint32_t actual = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
                if (actual != expected)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                           std::to_string(actual);
            }
        }
        return "";
    }

    std::mutex m_mutex;
    std::vector<std::pair<Picture, std::vector<Painted>>> m_expected;
    std::vector<Picture> m_seen;
    std::string m_strange;
};

/// The ids the client printed once its windows were mapped; empty until then.
std::vector<Window> ClientWindows(const std::string& logPath) {
    std::ifstream log(logPath);
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != "windows") continue;
        std::vector<Window> windows;
        for (Window window = 0; words >> window;) windows.push_back(window);
        return windows;
    }
    return {};
}

/// The window manager has taken the window in: framed, in normal state and in its client list.
bool Managed(Display* display, Window window) {
    const std::vector<Window> clients = dexmo_test::ReadClientList(display);
    return dexmo_test::ReadWmState(display, window) == NormalState &&
           dexmo_test::ReadTopLevel(display, window) != window &&
           std::find(clients.begin(), clients.end(), window) != clients.end();
}

TEST(KilledApplication, ItsWindowsGiveWayToTheBackgroundAndTheEngineCapturesOn) {
    std::string error;
    auto desktop = dexmo_test::PrivateDesktop::Start(
        {.screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
         .windowManager = true},
        &error);
    ASSERT_TRUE(desktop) << error;
    ASSERT_GT(dexmo_test::ListMonitorsAsAHostDoes(), 0);
    desktop->PointerToCorner();
    Display* display = desktop->X();

    // The application: a process of its own with two windows, one partly off the screen.
    const std::string log = desktop->Server().Folder() + "/client.log";
    dexmo_test::ChildProcess::Options options;
    options.argv = {DEXMO_TEST_X_CLIENT, "60,50,200,150,D04080", "420,300,300,220,40D0A0"};
    options.environment = {"DISPLAY=" + desktop->DisplayName()};
    options.logPath = log;
    auto application = dexmo_test::ChildProcess::Start(options, &error);
    ASSERT_TRUE(application) << error;
    std::vector<Window> windows;
    ASSERT_TRUE(WaitFor([&] { return (windows = ClientWindows(log)).size() == 2; })) << "client never ready";
    ASSERT_TRUE(WaitFor([&] { return Managed(display, windows[0]) && Managed(display, windows[1]); }));
    // Reads the area from the display instead of relying on the arguments, as the window manager
    // may shift a window. The second window, asked for at 420,300 with 300x220, would reach
    // 720,520 and is cut to 640,480.
    auto shown = [&](Window window, uint32_t colour) {
        dexmo_test::RootArea area = dexmo_test::ReadRootArea(display, window);
        area.right = std::min(area.right, kScreenWidth);
        area.bottom = std::min(area.bottom, kScreenHeight);
        return Painted{area, colour};
    };

    PictureSink sink;
    sink.Expect(Picture::TheApplication, {shown(windows[0], kFirst), shown(windows[1], kSecond)});
    sink.Expect(Picture::BackgroundOnly, {});
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeApplication);
    ASSERT_NE(engine, nullptr);
    engine->SetSink(&sink);
    engine->SetDexmoBackgroundColor(static_cast<int>(kBackground));
    engine->SetCaptureFps(30);
    ASSERT_EQ(engine->AddSharedProcess(static_cast<uint32_t>(application->Pid())), 0);
    ASSERT_EQ(engine->Start(), 0);
    EXPECT_TRUE(sink.WaitFor(Picture::TheApplication)) << sink.FirstStrangeFrame();

    // Starts after the first good picture, so the error lines counted below belong to the kill and
    // what follows it, not to the start.
    dexmo_test::TraceCapture errors(RK_TRACE_ERROR);
    const size_t errorsBefore = sink.Errors().size();
    ASSERT_EQ(kill(application->Pid(), SIGKILL), 0);
    application->Stop();
    EXPECT_TRUE(sink.WaitFor(Picture::BackgroundOnly)) << sink.FirstStrangeFrame();
    EXPECT_TRUE(WaitFor([&] { return sink.EmptyWindowLists() > 0; })) << "the windows' going is reported";
    // Some seconds of capture with nothing to show: the background is delivered again now and then.
    const uint32_t delivered = [&] {
        kro::_tagScreenShareCaptureStatistics statistics{};
        engine->GetShareCaptureStatistic(statistics);
        return statistics.m_uTotalFrames;
    }();
    EXPECT_TRUE(WaitFor([&] {
        kro::_tagScreenShareCaptureStatistics statistics{};
        engine->GetShareCaptureStatistic(statistics);
        return statistics.m_uTotalFrames >= delivered + 2;
    }));
    EXPECT_EQ(engine->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING);
    EXPECT_EQ(sink.Errors().size(), errorsBefore);
    EXPECT_LE(dexmo_test::TraceCapture::All().size(), 2u)
        << "no error storm: " << ::testing::PrintToString(dexmo_test::TraceCapture::All());

    // The engine still follows what is shared: a newly shared application shows up.
    dexmo_test::WindowSpec shape;
    shape.pid = kNewcomerPid;
    shape.x = 200;
    shape.y = 180;
    dexmo_test::TestWindow newcomer(display, shape);
    XSetWindowBackground(display, newcomer.Id(), kNewcomer);
    ASSERT_TRUE(newcomer.MapAndWait());
    // Paints the new background into the mapped window; XSync then waits until the server has
    // handled it. Without both, an early newcomer frame could show another colour.
    XClearWindow(display, newcomer.Id());
    XSync(display, False);
    // Registered after mapping, when the area is known, and before the process is shared, so that
    // the first frame with the newcomer finds its picture.
    sink.Expect(Picture::TheNewcomer, {shown(newcomer.Id(), kNewcomer)});
    // Ends the strict check below. The newcomer is already mapped at this point, so its window
    // must stay out of the frames until its process is shared.
    const size_t framesBeforeNewcomer = sink.Seen().size();
    ASSERT_EQ(engine->AddSharedProcess(kNewcomerPid), 0);
    EXPECT_TRUE(sink.WaitFor(Picture::TheNewcomer)) << sink.FirstStrangeFrame();
    EXPECT_EQ(DestroyShareCaptureEngine(engine), 0);

    // Before the newcomer: the application's picture, then only the background, never anything else.
    const std::vector<Picture> seen = sink.Seen();
    // Set by the first background frame and not cleared again: the sequence application,
    // background, application fails at its third frame.
    bool gone = false;
    for (size_t i = 0; i < framesBeforeNewcomer; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_NE(seen[i], Picture::SomethingElse) << sink.FirstStrangeFrame();
        if (seen[i] == Picture::BackgroundOnly) gone = true;
        if (gone) {
            EXPECT_EQ(seen[i], Picture::BackgroundOnly);
        }
    }
}

}  // namespace
