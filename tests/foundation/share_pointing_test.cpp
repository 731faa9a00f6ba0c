#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dexmo/share_errors.h"
#include "foundation/cursor_image.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_pointing_mouse.h"
#include "foundation/share_pointing_mouse_dummy.h"
#include "tests/support/scoped_settings.h"

namespace {

/// Records every report, and keeps a reference on the last image like the engine does.
class RecordingSink : public ISharePointingSink {
  public:
    ~RecordingSink() {
        if (image != nullptr) image->Release();
    }
    int32_t OnPointingPosChanged(int x, int y) override {
        positions.push_back({x, y});
        return 0;
    }
    int32_t OnPointingImgChanged(ISharePointingImg* changed) override {
        ++images;
        if (image != nullptr) image->Release();
        image = changed;
        image->AddRef();
        return 0;
    }

    std::vector<std::pair<int, int>> positions;
    int images = 0;
    ISharePointingImg* image = nullptr;
};

/// Makes the dummy's random position deterministic (a 1 x 1 area has only (0, 0)) while it lives.
class DummyCaptureSize {
  public:
    DummyCaptureSize(int width, int height) {
        DexmoConfig::Instance()->SetDummyCaptureWidth(width);
        DexmoConfig::Instance()->SetDummyCaptureHeight(height);
    }

  private:
    dexmo_test::ScopedSettings m_settings;
};

std::vector<uint8_t> ImageBytes(ISharePointingImg* image) {
    kro::IShareFrame* frame = image->GetImgData();
    const uint8_t* data = frame->GetFrameData();
    return data == nullptr ? std::vector<uint8_t>()
                           : std::vector<uint8_t>(data, data + frame->GetFrameDataLen());
}

TEST(SharePointing, SinksAreKeptOnceAndRemovedOnce) {
    const DummyCaptureSize size(1, 1);
    CSharePointingMouseDummy pointing(0);
    RecordingSink kept;
    RecordingSink dropped;
    EXPECT_EQ(pointing.AddSink(&dropped), 0);
    EXPECT_EQ(pointing.AddSink(&dropped), 0);
    EXPECT_EQ(pointing.AddSink(nullptr), 0);
    EXPECT_EQ(pointing.AddSink(&kept), 0);
    EXPECT_EQ(pointing.RemoveSink(&dropped), 0);
    RecordingSink stranger;
    EXPECT_EQ(pointing.RemoveSink(&stranger), 0);

    EXPECT_EQ(pointing.CapturePoint(kro::SHARE_FRAME_FORMAT_BGRA), 0);
    EXPECT_EQ(dropped.images, 0);
    EXPECT_TRUE(dropped.positions.empty());
    EXPECT_EQ(kept.images, 1);
    EXPECT_EQ(kept.positions, (std::vector<std::pair<int, int>>{{0, 0}}));

    // A fresh dummy reports its first image and position whatever happens: after CleanSink, to no one.
    CSharePointingMouseDummy cleaned(0);
    RecordingSink removed;
    cleaned.AddSink(&removed);
    EXPECT_EQ(cleaned.CleanSink(), 0);
    EXPECT_EQ(cleaned.CapturePoint(kro::SHARE_FRAME_FORMAT_BGRA), 0);
    EXPECT_EQ(removed.images, 0);
    EXPECT_TRUE(removed.positions.empty());
}

TEST(SharePointing, DummyMakesItsImageOnceAndReportsOnlyNewPositions) {
    const DummyCaptureSize size(1, 1);
    CSharePointingMouseDummy pointing(0);
    RecordingSink sink;
    pointing.AddSink(&sink);

    EXPECT_EQ(pointing.CapturePoint(kro::SHARE_FRAME_FORMAT_BGRA), 0);
    ASSERT_EQ(sink.images, 1);
    ISharePointingImg* image = sink.image;
    EXPECT_EQ(image->GetHotPointX(), 0);
    EXPECT_EQ(image->GetHotPointY(), 0);
    int width = 0;
    int height = 0;
    image->GetImgData()->GetFrameSize(width, height);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);
    EXPECT_NE(image->GetImgData()->GetTimestamp(), 0u);
    const std::vector<uint8_t> pixels = ImageBytes(image);
    ASSERT_EQ(pixels.size(), 1024u);
    for (size_t at = 0; at < pixels.size(); at += 4) {
        ASSERT_EQ(std::vector<uint8_t>(pixels.begin() + at, pixels.begin() + at + 4),
                  (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}))
            << at;
    }

    // Same position, and the image is not made again whatever the format.
    EXPECT_EQ(pointing.CapturePoint(kro::SHARE_FRAME_FORMAT_RGB), 0);
    EXPECT_EQ(sink.images, 1);
    EXPECT_EQ(sink.positions.size(), 1u);
    EXPECT_EQ(image->GetImgData()->GetFrameDataFormat(), kro::SHARE_FRAME_FORMAT_BGRA);
}

TEST(SharePointing, DummyPositionsStayInsideTheCaptureSize) {
    const DummyCaptureSize size(7, 3);
    CSharePointingMouseDummy pointing(0);
    RecordingSink sink;
    pointing.AddSink(&sink);
    for (int i = 0; i < 20; ++i) pointing.CapturePoint(kro::SHARE_FRAME_FORMAT_BGRA);
    ASSERT_FALSE(sink.positions.empty());
    for (auto [x, y] : sink.positions) {
        EXPECT_TRUE(x >= 0 && x < 7 && y >= 0 && y < 3) << x << "," << y;
    }
    for (size_t i = 1; i < sink.positions.size(); ++i) EXPECT_NE(sink.positions[i], sink.positions[i - 1]);
}

TEST(SharePointing, DummyImageFollowsTheFirstFormat) {
    struct Case {
        kro::SHARE_FRAME_FORMAT format;
        std::vector<uint8_t> pixel;
        size_t bytes;
    };
    const Case cases[] = {
        {kro::SHARE_FRAME_FORMAT_RGBA, {0x00, 0x00, 0xFF, 0xFF}, 1024},
        {kro::SHARE_FRAME_FORMAT_ARGB, {0xFF, 0x00, 0x00, 0xFF}, 1024},
        {kro::SHARE_FRAME_FORMAT_ABGR, {0xFF, 0x00, 0x00, 0xFF}, 1024},
        {kro::SHARE_FRAME_FORMAT_BGR, {0x00, 0x00, 0xFF}, 768},
        {kro::SHARE_FRAME_FORMAT_RAW, {}, 0},
    };
    const DummyCaptureSize size(1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        CSharePointingMouseDummy pointing(0);
        RecordingSink sink;
        pointing.AddSink(&sink);
        pointing.CapturePoint(c.format);
        ASSERT_NE(sink.image, nullptr);
        EXPECT_EQ(sink.image->GetImgData()->GetFrameDataFormat(), c.format);
        const std::vector<uint8_t> pixels = ImageBytes(sink.image);
        ASSERT_EQ(pixels.size(), c.bytes);
        for (size_t at = 0; at < pixels.size(); at += c.pixel.size()) {
            ASSERT_TRUE(std::equal(c.pixel.begin(), c.pixel.end(), pixels.begin() + at)) << at;
        }
    }
}

TEST(SharePointing, ImageOutlivesTheDummyWhileASinkHoldsIt) {
    const DummyCaptureSize size(1, 1);
    RecordingSink sink;
    {
        auto* pointing = new CSharePointingMouseDummy(0);
        pointing->AddSink(&sink);
        pointing->CapturePoint(kro::SHARE_FRAME_FORMAT_BGRA);
        ASSERT_NE(sink.image, nullptr);
        EXPECT_EQ(sink.image->GetReference(), 2u);
        delete static_cast<ISharePointing*>(pointing);
    }
    EXPECT_EQ(sink.image->GetReference(), 1u);
    EXPECT_EQ(ImageBytes(sink.image).size(), 1024u);
}

TEST(SharePointing, OnlyTheDummyStartsAndNobodyScales) {
    CSharePointingMouse base(0);
    EXPECT_EQ(base.Start(), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(base.Stop(), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(base.CapturePoint(kro::SHARE_FRAME_FORMAT_BGRA), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(base.SetBaseDisplayID(3), 0);

    CSharePointingMouseDummy dummy(0);
    EXPECT_EQ(dummy.Start(), 0);
    EXPECT_EQ(dummy.Stop(), 0);
    EXPECT_EQ(dummy.CapturePoint(kro::SHARE_FRAME_FORMAT_BGRA, 0.5f), kro::SHARE_ERROR_NOT_IMPLEMENTED);
}

TEST(CursorImage, HoldsItsFrameAndHotPoint) {
    auto* image = new CCursorImage();
    EXPECT_EQ(image->AddRef(), 1u);
    EXPECT_EQ(image->SetHotPointX(5), 5);
    EXPECT_EQ(image->SetHotPointY(-2), -2);
    EXPECT_EQ(image->GetHotPointX(), 5);
    EXPECT_EQ(image->GetHotPointY(), -2);
    kro::IShareFrame* frame = image->GetImgData();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetReference(), 1u);
    EXPECT_EQ(image->Release(), 0u);
}

}  // namespace
