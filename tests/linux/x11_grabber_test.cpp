/*
 * Runs the X11 grabber against a throwaway Xvfb server and compares what it delivers, pixel by
 * pixel, with a pattern painted on the root window. A test starts the server with the arguments
 * and depth it needs, paints the pattern if it will look at pixels, and only then sets up a
 * grabber and captures into a frame. Expected colours are computed from root coordinates, so a
 * shifted row or column shows up as wrong pixels. The tests vary the transfer method, the output
 * id, the buffer's line length and the cursor position. The BMP dump test needs no server and
 * works on files alone.
 */
#include <gtest/gtest.h>
// Xlib's macros must come after the test framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "context/share_capturer_context_linux.h"
#include "dexmo/share_errors.h"
#include "foundation/share_frame.h"
#include "linux/x11/share_screen_capturer_x11_base.h"
#include "tests/linux/root_pattern.h"
#include "tests/linux/test_frames.h"
#include "tests/support/fresh_process.h"
#include "tests/support/private_desktop.h"
#include "tests/support/private_folder.h"
#include "tests/support/scoped_frame_buffer_factory.h"
#include "tests/support/x_test_window.h"

namespace {

using dexmo_test::kXvfbDisplayId;
using dexmo_test::PaintRootPattern;
using dexmo_test::PatternColour;
using dexmo_test::PixelAt;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;

/// A private Xvfb whose root shows the test pattern, DISPLAY pointing at it.
class GrabberOnX : public ::testing::Test {
  protected:
    // Called by each test instead of a SetUp, because the server's arguments and depth differ
    // between tests. With the defaults the screen string is "320x240x24". Until this has run,
    // m_desktop is null, and PaintPattern dereferences it.
    void StartServer(const std::vector<std::string>& extra = {}, const std::string& depth = "24") {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x" + depth,
             .serverArguments = extra},
            &error);
        ASSERT_TRUE(m_desktop) << error;
    }

    // The pattern becomes the root's background, so it stays whatever is exposed.
    void PaintPattern() {
        ASSERT_TRUE(PaintRootPattern(m_desktop->X(), kScreenWidth, kScreenHeight));
        XSync(m_desktop->X(), False);
    }

    // `area` is in root coordinates while the frame is read from its own origin, so frame pixel
    // (0, 0) must match the pattern at (area.left, area.top). Mismatches are counted and checked
    // once, as a broken full-screen grab would otherwise report up to 76,800 failures.
    void ExpectPattern(kro::IShareFrame& frame, const QELRect& area) {
        int width = 0;
        int height = 0;
        frame.GetFrameSize(width, height);
        ASSERT_EQ(width, area.right - area.left);
        ASSERT_EQ(height, area.bottom - area.top);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (PixelAt(frame, x, y) != PatternColour(area.left + x, area.top + y)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }

    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    // Stays null: the grabbers here are built without a context.
    std::shared_ptr<ShareCapturerContext> m_noContext;
};

// One way of fetching pixels: what the server offers and the test permits, then what the grabber
// must report having chosen. The shared-memory pixmap case expects both flags to be true, so
// UsesShmImage alone does not tell the two shared-memory cases apart.
struct GrabMethodCase {
    const char* name;
    std::vector<std::string> serverArguments;
    bool allowShmPixmap;
    bool expectShmPixmap;
    bool expectShmImage;
};

class GrabMethods : public GrabberOnX, public ::testing::WithParamInterface<GrabMethodCase> {};

TEST_P(GrabMethods, EachMethodDeliversThePatternPixelExact) {
    const GrabMethodCase& method = GetParam();
    StartServer(method.serverArguments);
    PaintPattern();
    CShareScreenCapturerX11Base grabber(m_noContext);
    // The second argument is true in every case, so the plain image is reached only by starting
    // the server without MIT-SHM.
    grabber.LimitGrabMethods(method.allowShmPixmap, true);
    grabber.init(kXvfbDisplayId, false);
    ASSERT_TRUE(grabber.IsInitialized());
    EXPECT_EQ(grabber.UsesShmPixmap(), method.expectShmPixmap);
    EXPECT_EQ(grabber.UsesShmImage(), method.expectShmImage);
    CShareFrame frame;
    // Twice: the second grab reuses the segment or replaces the plain image.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(grabber.Capture(&frame), 0);
        EXPECT_EQ(frame.GetFrameDataFormat(), kro::SHARE_FRAME_FORMAT_BGRA);
        ExpectPattern(frame, QELRect(0, 0, kScreenWidth, kScreenHeight));
        EXPECT_EQ(frame.GetMetaInfo().captureRect, QELRect(0, 0, kScreenWidth, kScreenHeight));
        EXPECT_FALSE(frame.GetMetaInfo().pointerCaptured);
    }
}

// The case name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    X11Grabber, GrabMethods,
    ::testing::Values(GrabMethodCase{"ShmPixmap", {}, true, true, true},
                      GrabMethodCase{"ShmImage", {}, false, false, true},
                      GrabMethodCase{
                          "PlainImageWithoutMitShm", {"-extension", "MIT-SHM"}, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrabberOnX, SetUpFailsForAnOutputThatDoesNotExistOrPixelsNotOf32Bits) {
    StartServer({"-extension", "MIT-SHM"}, "16");
    CShareScreenCapturerX11Base grabber(m_noContext);
    // The last id is the one the other tests capture successfully; here the 16-bit screen has to
    // make it fail. One grabber goes through all three set-ups, so each failure must leave it
    // uninitialised.
    for (const uint32_t id : {47u, kXvfbDisplayId + 1, kXvfbDisplayId}) {
        grabber.init(id, true);
        EXPECT_FALSE(grabber.IsInitialized()) << id;
        CShareFrame frame;
        EXPECT_EQ(grabber.Capture(&frame), kro::SHARE_ERROR_FAILURE) << id;
        EXPECT_EQ(frame.GetFrameDataLen(), 0) << id;
    }
}

// The client's buffers have lines longer than the picture's: every row must start at its own line.
class PaddedFactory : public kro::ShareFrameBufferFactory {
  public:
    class Buffer : public kro::ShareFrameBuffer {
      public:
        // For a 320-pixel row the factory asks for 320 * 4 + 52 = 1332 bytes. The 0xEE fill makes
        // a write into the last 52 visible.
        Buffer(int lineBytes, int height)
            : data(static_cast<size_t>(lineBytes) * height, 0xEE), line(lineBytes) {}
        int32_t Resize(int, int, int) override { return 0; }
        void SetTimestamp(uint32_t) override {}
        uint8_t* GetData() override { return data.data(); }
        int GetSize() override { return static_cast<int>(data.size()); }
        int GetLineBytes() override { return line; }
        bool HasLineBytes() override { return true; }
        // Does nothing because the factory's `made` list owns the buffer; the test still reads it
        // through that list after the capture.
        void Release() override {}
        std::vector<uint8_t> data;
        int line;
    };
    static constexpr int kPadding = 52;
    kro::ShareFrameBuffer* CreateShareFrameBuffer(kro::SHARE_FRAME_FORMAT, int width, int height, int,
                                                  uint32_t) override {
        made.push_back(std::make_unique<Buffer>(width * 4 + kPadding, height));
        return made.back().get();
    }
    // Holding pointers keeps each buffer at its address when the vector grows, so those already
    // handed out stay valid.
    std::vector<std::unique_ptr<Buffer>> made;
};

TEST_F(GrabberOnX, RowsFollowThePaddedLinesOfAClientsBuffer) {
    StartServer();
    PaintPattern();
    PaddedFactory factory;
    dexmo_test::ScopedFrameBufferFactory installed(&factory);
    {
        CShareScreenCapturerX11Base grabber(m_noContext);
        grabber.init(kXvfbDisplayId, false);
        CShareFrame frame;
        ASSERT_EQ(grabber.Capture(&frame), 0);
        ASSERT_FALSE(factory.made.empty());
        EXPECT_EQ(frame.GetFrameLineBytes(), kScreenWidth * 4 + PaddedFactory::kPadding);
        // The same address proves that the frame exposes the client's own memory and not a copy.
        EXPECT_EQ(frame.GetFrameData(), factory.made.back()->data.data());
        ExpectPattern(frame, QELRect(0, 0, kScreenWidth, kScreenHeight));
        // The padding is not the picture's: it stays untouched.
        EXPECT_EQ(frame.GetFrameLineData(1)[kScreenWidth * 4], 0xEE);
    }
}

// A solid white 8 x 8 cursor with its hot spot at the top-left corner.
void DefineWhiteCursor(Display* dpy) {
    const Window root = DefaultRootWindow(dpy);
    const Pixmap bits = XCreatePixmap(dpy, root, 8, 8, 1);
    GC gc = XCreateGC(dpy, bits, 0, nullptr);
    XSetForeground(dpy, gc, 1);
    // A new pixmap's contents are undefined, so all 64 bits are set. The pixmap serves as both
    // shape and mask: every pixel is opaque and takes the foreground, white.
    XFillRectangle(dpy, bits, gc, 0, 0, 8, 8);
    XColor white{};
    white.red = white.green = white.blue = 0xFFFF;
    XColor black{};
    const Cursor cursor = XCreatePixmapCursor(dpy, bits, bits, &white, &black, 0, 0);
    XDefineCursor(dpy, root, cursor);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, bits);
    XSync(dpy, False);
}

TEST_F(GrabberOnX, CursorIsPaintedWithItsEdgeRules) {
    StartServer();
    PaintPattern();
    DefineWhiteCursor(m_desktop->X());
    CShareScreenCapturerX11Base grabber(m_noContext);
    grabber.init(kXvfbDisplayId, true);
    ASSERT_TRUE(grabber.DrawsCursor());
    struct Place {
        int x, y;
    };
    // Inside; at the origin (row 0 and column 0 stay unpainted); cut at the bottom-right edge.
    for (const Place place : {Place{50, 60}, Place{0, 0}, Place{kScreenWidth - 3, kScreenHeight - 2}}) {
        // With no source window the move is unconditional and the coordinates are relative to the
        // root. The hot spot is (0, 0), so `place` is also the cursor's top-left pixel.
        XWarpPointer(m_desktop->X(), None, DefaultRootWindow(m_desktop->X()), 0, 0, 0, 0, place.x, place.y);
        XSync(m_desktop->X(), False);
        CShareFrame frame;
        ASSERT_EQ(grabber.Capture(&frame), 0);
        EXPECT_TRUE(frame.GetMetaInfo().pointerCaptured);
        int wrong = 0;
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                // At (0, 0) the skipped row and column leave 7 x 7 = 49 white pixels. At (317,
                // 238) only columns 317 to 319 and rows 238 to 239 are on the screen, which leaves
                // 6.
                const bool underCursor =
                    x >= place.x && x < place.x + 8 && y >= place.y && y < place.y + 8 && x != 0 && y != 0;
                const uint32_t expected = underCursor ? 0xFFFFFFu : PatternColour(x, y);
                if (PixelAt(frame, x, y) != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << place.x << "," << place.y;
    }
}

// The dump goes to a fixed name in /tmp, so it must never be made to write through someone's link, and
// what it writes is the owner's alone.
// The dump files are numbered from 1 over the life of the process, so this runs where none was written.
TEST(X11GrabberDump, FollowsNoLinkAndCreatesAnOwnerOnlyFile) {
    if (!dexmo_test::InAFreshProcess()) return;
    dexmo_test::PrivateFolder folder;
    const std::string victim = folder.File("victim");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // dump runs.
    std::ofstream(victim) << "keep";
    const std::string first = "/tmp/capture_1.bmp";
    const std::string second = "/tmp/capture_2.bmp";
    // Leftovers from an earlier run would make symlink fail; a missing file is no problem, so the
    // results are ignored.
    unlink(first.c_str());
    unlink(second.c_str());
    ASSERT_EQ(symlink(victim.c_str(), first.c_str()), 0);
    std::shared_ptr<ShareCapturerContext> none;
    CShareScreenCapturerX11Base grabber(none);
    std::vector<char> pixels(4 * 3 * 4, 0x11);
    grabber.saveAsBMP(pixels.data(), 0, 4, 3);
    // The first call meets the link under number 1. This one must move on to number 2 and create a
    // regular file there.
    grabber.saveAsBMP(pixels.data(), 0, 4, 3);
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    struct stat status {};
    ASSERT_EQ(stat(second.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // 54 bytes of headers plus 4 x 3 pixels of 4 bytes make 102.
    EXPECT_EQ(status.st_size, 54 + 4 * 3 * 4);
    // Removes the link itself, not the file it points to.
    unlink(first.c_str());
    unlink(second.c_str());
}

}  // namespace
