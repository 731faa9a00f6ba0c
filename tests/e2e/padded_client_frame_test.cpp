#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_monitors.h"
// Xlib's macros must come after the test framework's and the library's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/private_desktop.h"
#include "tests/support/scoped_frame_buffer_factory.h"
#include "tests/support/x_test_window.h"

namespace {

using namespace e2e;

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr uint32_t kBackground = 0x305070;
constexpr int32_t kPid = 5151;
// The client's lines are this much longer than the picture's.
constexpr int kPadding = 36;
constexpr uint8_t kPaddingByte = 0xEE;
// Bytes past the end of each buffer's memory that nobody may write.
constexpr size_t kCanaryBytes = 256;
constexpr uint8_t kCanaryByte = 0xA5;

/// The colour of (x, y) of a shared window: distinct in every channel along both axes.
uint32_t PatternColour(int x, int y) {
    return static_cast<uint32_t>(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y) & 0xFF));
}

/// A pixel buffer of the client whose lines are longer than the picture's, with canary bytes after
/// the memory it hands out.
class PaddedBuffer final : public kro::ShareFrameBuffer {
  public:
    PaddedBuffer(int width, int height) { Allocate(width, height); }

    int32_t Resize(int width, int height, int) override {
        Allocate(width, height);
        return 0;
    }
    void SetTimestamp(uint32_t) override {}
    uint8_t* GetData() override { return m_memory.data(); }
    int GetSize() override { return m_nLineBytes * m_nHeight; }
    int GetLineBytes() override { return m_nLineBytes; }
    bool HasLineBytes() override { return true; }
    void Release() override;

    /// "" while neither the canary nor the padding of any line was written; else what was.
    std::string Damage() const {
        for (size_t i = static_cast<size_t>(m_nLineBytes) * m_nHeight; i < m_memory.size(); ++i) {
            if (m_memory[i] != kCanaryByte) return "canary byte " + std::to_string(i) + " written";
        }
        for (int y = 0; y < m_nHeight; ++y) {
            for (int i = m_nLineBytes - kPadding; i < m_nLineBytes; ++i) {
                if (m_memory[static_cast<size_t>(y) * m_nLineBytes + i] != kPaddingByte)
                    return "padding of line " + std::to_string(y) + " written";
            }
        }
        return "";
    }

  private:
    ~PaddedBuffer() = default;

    void Allocate(int width, int height) {
        m_nLineBytes = width * 4 + kPadding;
        m_nHeight = height;
        m_memory.assign(static_cast<size_t>(m_nLineBytes) * height, kPaddingByte);
        m_memory.insert(m_memory.end(), kCanaryBytes, kCanaryByte);
    }

    std::vector<uint8_t> m_memory;
    int m_nLineBytes = 0;
    int m_nHeight = 0;
};

/// Makes padded buffers and checks each one for damage when it comes back.
class PaddedFactory : public kro::ShareFrameBufferFactory {
  public:
    kro::ShareFrameBuffer* CreateShareFrameBuffer(kro::SHARE_FRAME_FORMAT, int width, int height, int,
                                                  uint32_t) override {
        auto* buffer = new PaddedBuffer(width, height);
        std::lock_guard lock(m_mutex);
        m_live.insert(buffer);
        ++m_nMade;
        return buffer;
    }

    /// Whether `buffer` is one of this factory's that was not given back yet.
    bool Owns(kro::ShareFrameBuffer* buffer) {
        std::lock_guard lock(m_mutex);
        return m_live.count(buffer) != 0;
    }
    void GiveBack(PaddedBuffer* buffer) {
        const std::string damage = buffer->Damage();
        std::lock_guard lock(m_mutex);
        if (m_damage.empty()) m_damage = damage;
        m_live.erase(buffer);
    }
    std::string Damage() {
        std::lock_guard lock(m_mutex);
        return m_damage;
    }
    int Made() {
        std::lock_guard lock(m_mutex);
        return m_nMade;
    }
    size_t Live() {
        std::lock_guard lock(m_mutex);
        return m_live.size();
    }

  private:
    std::mutex m_mutex;
    std::set<kro::ShareFrameBuffer*> m_live;
    int m_nMade = 0;
    std::string m_damage;
};

PaddedFactory g_factory;

void PaddedBuffer::Release() {
    g_factory.GiveBack(this);
    delete this;
}

/// A window of the share: its place on the screen (no window manager: exactly where it was made).
struct Placed {
    int x, y, width, height;
};

/// Checks every delivered frame against the shared windows' pattern on the background, line by line
/// at the client's line length, and the buffer's canary and padding as the frame arrives.
class PaddedPictureSink : public RecordingSink {
  public:
    explicit PaddedPictureSink(std::vector<Placed> shared) : m_shared(std::move(shared)) {}

    std::string Problem() {
        std::lock_guard lock(m_mutex);
        return m_problem;
    }
    size_t GoodFrames() {
        std::lock_guard lock(m_mutex);
        return m_nGoodFrames;
    }

    /// The last picture that differed before the first good frame, for messages.
    std::string EarlyDifference() {
        std::lock_guard lock(m_mutex);
        return m_earlyDifference;
    }

    int32_t OnShareData(kro::IShareFrame* frame, QELRect& rect) override {
        const std::string layout = CheckLayout(*frame);
        const std::string picture = layout.empty() ? CheckPicture(*frame) : "";
        {
            std::lock_guard lock(m_mutex);
            // Until the windows' first repaint is reported their pixels may stand in black; the lines
            // and the memory must be right from the first frame on.
            if (!layout.empty() || (!picture.empty() && m_nGoodFrames > 0)) {
                if (m_problem.empty()) m_problem = layout.empty() ? picture : layout;
            } else if (!picture.empty()) {
                m_earlyDifference = picture;
            } else {
                ++m_nGoodFrames;
            }
        }
        return RecordingSink::OnShareData(frame, rect);
    }

  private:
    static std::string CheckLayout(kro::IShareFrame& frame) {
        kro::ShareFrameBuffer* buffer = frame.GetShareFrameBuffer();
        if (!buffer || !g_factory.Owns(buffer)) return "frame not in a client's buffer";
        int width = 0;
        int height = 0;
        frame.GetFrameSize(width, height);
        if (width != kScreenWidth || height != kScreenHeight)
            return "size " + std::to_string(width) + "x" + std::to_string(height);
        if (frame.GetFrameLineBytes() != width * 4 + kPadding || frame.GetFrameData() != buffer->GetData())
            return "not at the buffer's lines";
        return static_cast<PaddedBuffer*>(buffer)->Damage();
    }

    std::string CheckPicture(kro::IShareFrame& frame) const {
        kro::ShareFrameBuffer* buffer = frame.GetShareFrameBuffer();
        for (int y = 0; y < kScreenHeight; ++y) {
            const uint8_t* line = buffer->GetData() + static_cast<size_t>(y) * buffer->GetLineBytes();
            for (int x = 0; x < kScreenWidth; ++x) {
                uint32_t expected = kBackground;
                for (const Placed& window : m_shared) {
                    if (x >= window.x && x < window.x + window.width && y >= window.y &&
                        y < window.y + window.height)
                        expected = PatternColour(x - window.x, y - window.y);
                }
                const uint8_t* p = line + x * 4;
                const uint32_t actual = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
                if (actual != expected)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                           std::to_string(actual) + ", not " + std::to_string(expected);
            }
        }
        return "";
    }

    const std::vector<Placed> m_shared;
    std::mutex m_mutex;
    std::string m_problem;
    std::string m_earlyDifference;
    size_t m_nGoodFrames = 0;
};

/// Sets the window's background to the pattern, so the server paints it wherever it is exposed.
void PaintPattern(Display* display, Window window, int width, int height) {
    const auto depth = static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display)));
    const Pixmap pixmap =
        XCreatePixmap(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height), depth);
    XImage* image = XGetImage(display, pixmap, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) XPutPixel(image, x, y, PatternColour(x, y));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XSetWindowBackgroundPixmap(display, window, pixmap);
    XClearWindow(display, window);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XDestroyImage(image);
    XSync(display, False);
}

enum class Share { Window, Application };

class PaddedClientFrames : public ::testing::TestWithParam<Share> {};

TEST_P(PaddedClientFrames, ComposedPictureKeepsToEveryLineAndToTheBuffersMemory) {
    std::string error;
    auto desktop = dexmo_test::PrivateDesktop::Start(
        {.screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"}, &error);
    ASSERT_TRUE(desktop) << error;
    ASSERT_GT(dexmo_test::ListMonitorsAsAHostDoes(), 0);
    desktop->PointerToCorner();
    Display* display = desktop->X();

    // Two windows of one application, the second cut by the screen's right and bottom edges.
    const std::vector<Placed> places{{60, 40, 200, 150}, {500, 380, 220, 160}};
    std::vector<std::unique_ptr<dexmo_test::TestWindow>> windows;
    for (const Placed& place : places) {
        dexmo_test::WindowSpec shape;
        shape.pid = kPid;
        shape.x = place.x;
        shape.y = place.y;
        shape.width = place.width;
        shape.height = place.height;
        windows.push_back(std::make_unique<dexmo_test::TestWindow>(display, shape));
        windows.back()->SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
        ASSERT_TRUE(windows.back()->MapAndWait());
        PaintPattern(display, windows.back()->Id(), place.width, place.height);
    }

    {
        dexmo_test::ScopedFrameBufferFactory installed(&g_factory);
        const bool application = GetParam() == Share::Application;
        PaddedPictureSink sink(application ? places : std::vector<Placed>{places[0]});
        kro::IShareCaptureEngine* engine =
            CreateShareCaptureEngine(application ? kro::KroShareTypeApplication : kro::KroShareTypeWindow);
        ASSERT_NE(engine, nullptr);
        engine->SetSink(&sink);
        engine->SetDexmoBackgroundColor(static_cast<int>(kBackground));
        engine->SetCaptureFps(30);
        ASSERT_EQ(application ? engine->AddSharedProcess(kPid) : engine->AddSharedWindow(windows[0]->Id()),
                  0);
        ASSERT_EQ(engine->Start(), 0);
        // A few frames in a row after the first good one; the first frames may come before the windows'
        // redirection has been painted.
        EXPECT_TRUE(WaitFor([&] { return sink.GoodFrames() >= 3 || !sink.Problem().empty(); }));
        EXPECT_EQ(DestroyShareCaptureEngine(engine), 0);
        EXPECT_GE(sink.GoodFrames(), 3u) << sink.EarlyDifference();
        EXPECT_EQ(sink.Problem(), "");
    }
    EXPECT_GT(g_factory.Made(), 0);
    EXPECT_EQ(g_factory.Damage(), "");
    EXPECT_EQ(g_factory.Live(), 0u) << "every buffer is given back";
}

INSTANTIATE_TEST_SUITE_P(WindowAndApplication, PaddedClientFrames,
                         ::testing::Values(Share::Window, Share::Application),
                         [](const ::testing::TestParamInfo<Share>& info) {
                             return info.param == Share::Window ? "Window" : "Application";
                         });

}  // namespace
