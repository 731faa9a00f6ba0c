/*
 * Pins down the picture that CShareCapturerDummy draws: a white RGBA image with one black row that
 * moves down by one with each successful capture. Each test starts with a DummySettings, so that
 * its sizes stay out of the machine's settings, then captures into a HeldFrame and mostly reads
 * the result back through BlackRows. Further tests cover pausing, sizes and buffers that cannot
 * take the picture, and the factory, which picks the dummy by a debug flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "context/share_capturer_context.h"
#include "engine/share_capturer_dummy.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_frame.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/settings_file.h"

namespace {

/// Keeps the settings file private to the test and sets the dummy size.
class DummySettings {
  public:
    // The sandbox is a member, so it is already constructed when this body asks for its path.
    DummySettings() { DexmoConfig::Instance()->SetBasePathForTesting(m_sandbox.BasePath()); }
    void SetSize(int width, int height) {
        DexmoConfig::Instance()->SetDummyCaptureWidth(width);
        DexmoConfig::Instance()->SetDummyCaptureHeight(height);
    }

  private:
    dexmo_test::ScopedSettings m_settings;
    dexmo_test::SettingsSandbox m_sandbox;
};

/// A frame with one reference held by the test.
class HeldFrame {
  public:
    HeldFrame() : m_pFrame(new CShareFrame()) { m_pFrame->AddRef(); }
    ~HeldFrame() { m_pFrame->Release(); }
    // A copy would release the same single reference a second time.
    HeldFrame(const HeldFrame&) = delete;
    HeldFrame& operator=(const HeldFrame&) = delete;
    CShareFrame* operator->() const { return m_pFrame; }
    CShareFrame* get() const { return m_pFrame; }

  private:
    CShareFrame* m_pFrame;
};

/// A context that counts the per-capture computations.
class CountingContext : public ShareCapturerContext {
  public:
    int UpdateShareCapturerContext() override {
        ++updates;
        return kro::SHARE_ERROR_FAILURE;  // the capturer does not depend on the answer
    }
    std::atomic<int> updates{0};
};

/// The rows of `frame` that are black (every byte 0); every other row must be white (every byte 0xFF).
std::vector<int> BlackRows(CShareFrame* frame) {
    // A row that mixes colours fails the calling test but does not stop it, so the returned list
    // still covers the whole picture.
    int width = 0, height = 0;
    frame->GetFrameSize(width, height);
    std::vector<int> black;
    for (int row = 0; row < height; ++row) {
        const uint8_t* line = frame->GetFrameLineData(row);
        bool allBlack = true, allWhite = true;
        // Four bytes a pixel: a width of 3 compares 12 bytes, and anything past them in the line
        // is not looked at.
        for (int i = 0; i < width * 4; ++i) {
            allBlack = allBlack && line[i] == 0x00;
            allWhite = allWhite && line[i] == 0xFF;
        }
        if (allBlack) black.push_back(row);
        EXPECT_TRUE(allBlack || allWhite) << "row " << row;
    }
    return black;
}

TEST(ShareCapturerDummy, DefaultPictureIsAWhiteRgbaFrameWithOneBlackRow) {
    DummySettings settings;
    std::shared_ptr<ShareCapturerContext> context;
    CShareCapturerDummy capturer(context);
    HeldFrame frame;

    ASSERT_EQ(capturer.Capture(frame.get()), 0);
    int width = 0, height = 0;
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    // 1024 pixels of 4 bytes make a line of 4096 bytes, and 768 such lines make 3145728, so the
    // lines carry no padding.
    EXPECT_EQ(frame->GetFrameLineBytes(), 4096);
    EXPECT_EQ(frame->GetFrameDataLen(), 3145728);
    EXPECT_EQ(frame->GetFrameDataFormat(), kro::SHARE_FRAME_FORMAT_RGBA);
    EXPECT_TRUE(frame->HasPixels());
    EXPECT_NE(frame->GetTimestamp(), 0u);
    // The first picture has row 1 black, not row 0; the other tests rely on the same start.
    EXPECT_EQ(BlackRows(frame.get()), std::vector<int>{1});

    QELSize size;
    EXPECT_EQ(capturer.GetCurrentCaptureSourceSize(size), 0);
    EXPECT_EQ(size, QELSize(1024, 768));
}

TEST(ShareCapturerDummy, BlackRowMovesDownOneRowPerCaptureAndWraps) {
    DummySettings settings;
    settings.SetSize(3, 4);
    std::shared_ptr<ShareCapturerContext> context;
    CShareCapturerDummy capturer(context);
    HeldFrame frame;
    // With four rows the black one goes 1, 2, 3 and back to 0. The same frame is used throughout,
    // so a capture that did not repaint the previous black row would leave two rows in the list.
    for (int expected : {1, 2, 3, 0, 1}) {
        ASSERT_EQ(capturer.Capture(frame.get()), 0);
        EXPECT_EQ(BlackRows(frame.get()), std::vector<int>{expected});
    }
}

TEST(ShareCapturerDummy, PausedCaptureAnswersNoNewFrameAndTouchesNothing) {
    DummySettings settings;
    settings.SetSize(8, 8);
    auto counting = std::make_shared<CountingContext>();
    std::shared_ptr<ShareCapturerContext> context = counting;
    CShareCapturerDummy capturer(context);
    HeldFrame frame;
    ASSERT_EQ(capturer.Capture(frame.get()), 0);
    EXPECT_EQ(counting->updates, 1) << "each capture runs the context's computation";
    const uint32_t timestamp = frame->GetTimestamp();

    capturer.Pause();
    EXPECT_EQ(capturer.Capture(frame.get()), kro::SHARE_RESULT_NO_NEW_FRAME);
    // Still 1: a paused capture returns before it runs the context's computation.
    EXPECT_EQ(counting->updates, 1);
    EXPECT_EQ(frame->GetTimestamp(), timestamp);
    EXPECT_EQ(BlackRows(frame.get()), std::vector<int>{1});

    capturer.Resume();
    ASSERT_EQ(capturer.Capture(frame.get()), 0);
    EXPECT_EQ(BlackRows(frame.get()), std::vector<int>{2}) << "a pause does not move the row";
    // The capturer is running again here, so this answer comes from the null frame and not from
    // the pause.
    EXPECT_EQ(capturer.Capture(nullptr), kro::SHARE_ERROR_FAILURE);
}

TEST(ShareCapturerDummy, PictureFollowsASizeChangedAfterConstruction) {
    DummySettings settings;
    settings.SetSize(4, 3);
    std::shared_ptr<ShareCapturerContext> context;
    CShareCapturerDummy capturer(context);
    HeldFrame frame;
    ASSERT_EQ(capturer.Capture(frame.get()), 0);

    settings.SetSize(640, 480);  // the image of 4 x 3 must not be read as one of 640 x 480
    ASSERT_EQ(capturer.Capture(frame.get()), 0);
    int width = 0, height = 0;
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(BlackRows(frame.get()), std::vector<int>{1}) << "a new picture starts again";

    settings.SetSize(2, 2);
    ASSERT_EQ(capturer.Capture(frame.get()), 0);
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 2);
    // 2 x 2 pixels of 4 bytes are 16: the length follows the new size even though the frame held a
    // far larger picture before.
    EXPECT_EQ(frame->GetFrameDataLen(), 16);
}

TEST(ShareCapturerDummy, SizeThatCannotBeHeldFailsTheCaptureUntilItIsSane) {
    struct Case {
        int width;
        int height;
    };
    // At 4 bytes a pixel the second-to-last case needs 3,200,000,000 bytes and the last exactly
    // 2,147,483,648, one more than the largest 32-bit int.
    const std::vector<Case> absurd = {
        {1 << 20, 1 << 20},        // the byte count overflows 32 bits
        {0x7FFFFFFF, 0x7FFFFFFF},  // and 64 bits of int arithmetic would, too
        {40000, 20000},            // 3.2 GB: more than a frame can hold
        {0x20000000, 1},           // one line just past what a frame can hold
    };
    DummySettings settings;
    for (const Case& size : absurd) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        settings.SetSize(size.width, size.height);
        std::shared_ptr<ShareCapturerContext> context;
        CShareCapturerDummy built(context);  // construction with the absurd size must not throw
        HeldFrame frame;
        EXPECT_EQ(built.Capture(frame.get()), kro::SHARE_ERROR_FAILURE);
        // Asked twice, so that a first failure cannot leave behind a state in which the next
        // capture seems to work.
        EXPECT_EQ(built.Capture(frame.get()), kro::SHARE_ERROR_FAILURE);
        EXPECT_FALSE(frame->HasPixels());

        // The same capturer must recover once the size is sane, and fail again below although the
        // frame now holds a good picture.
        settings.SetSize(16, 16);
        EXPECT_EQ(built.Capture(frame.get()), 0);
        EXPECT_TRUE(frame->HasPixels());
        settings.SetSize(size.width, size.height);
        EXPECT_EQ(built.Capture(frame.get()), kro::SHARE_ERROR_FAILURE)
            << "a size that grows later fails too";
    }
}

TEST(ShareCapturerDummy, FrameThatCannotTakeThePictureFailsTheCapture) {
    DummySettings settings;
    settings.SetSize(16, 16);
    std::shared_ptr<ShareCapturerContext> context;
    CShareCapturerDummy capturer(context);
    HeldFrame frame;
    // The picture needs 16 x 16 x 4 = 1024 bytes, and this buffer has 64.
    std::vector<uint8_t> tooSmall(64);
    ASSERT_EQ(frame->SetExternalBuf(tooSmall.data(), static_cast<int>(tooSmall.size())), 0);
    EXPECT_EQ(capturer.Capture(frame.get()), kro::SHARE_ERROR_OUT_OF_MEMORY);
}

TEST(ShareCaptureFactory, MakesTheTestCapturerForEveryModeWhenDummyCaptureIsOn) {
    DummySettings settings;
    settings.SetSize(8, 8);
    std::shared_ptr<ShareCapturerContext> context = std::make_shared<ShareCapturerContext>();
    // Checked before the dummy flag is set: neither the null mode nor 4, which is no known mode,
    // yields a capturer.
    EXPECT_EQ(CreateShareCapture(kro::SHARE_MODE_NULL, context), nullptr);
    EXPECT_EQ(CreateShareCapture(static_cast<kro::SHARE_MODE>(4), context), nullptr);

    DexmoConfig::Instance()->m_uDebugFlag = DexmoConfig::DEBUG_FLAG_DUMMY_CAPTURE;
    for (kro::SHARE_MODE mode :
         {kro::SHARE_MODE_DESKTOP, kro::SHARE_MODE_APPLICATION, kro::SHARE_MODE_WINDOW}) {
        kro::IShareCapturer* capturer = CreateShareCapture(mode, context);
        // The cast also gives null for a null capturer, so this one check covers a factory that
        // made nothing and one that made another type.
        ASSERT_NE(dynamic_cast<CShareCapturerDummy*>(capturer), nullptr) << mode;
        HeldFrame frame;
        EXPECT_EQ(capturer->Capture(frame.get()), 0);
        EXPECT_EQ(DestroyShareCapture(capturer), 0);
    }
    // The local variable is the one owner left; a capturer that kept its share of the context
    // would show up as a higher count.
    EXPECT_EQ(context.use_count(), 1) << "a destroyed capturer lets go of the context";

    DexmoConfig::Instance()->m_uDebugFlag = 0;
    // The desktop capturer may be null here. The test asks just that it is no dummy, and destroys
    // it if there is one.
    kro::IShareCapturer* real = CreateShareCapture(kro::SHARE_MODE_DESKTOP, context);
    EXPECT_EQ(dynamic_cast<CShareCapturerDummy*>(real), nullptr);
    if (real != nullptr) DestroyShareCapture(real);
    EXPECT_EQ(DestroyShareCapture(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
}

}  // namespace
