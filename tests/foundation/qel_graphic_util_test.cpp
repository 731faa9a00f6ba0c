#include "foundation/qel_graphic_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/share_frame.h"

namespace {

TEST(QelGetMaxCapSize, FitsTheSourceKeepingItsAspect) {
    struct Case {
        QELSize source;
        QELSize maximum;
        QELSize expected;
    };
    const Case cases[] = {
        {{3840, 2160}, {2880, 1800}, {2880, 1620}},  // width limits
        {{1080, 1920}, {2880, 1800}, {1080, 1920}},  // turned to portrait, then it fits
        {{1200, 1920}, {1800, 1000}, {1000, 1600}},  // turned, then width limits
        {{1920, 1200}, {1600, 1000}, {1600, 1000}},  // equal ratios give the maximum
        {{1000, 1000}, {500, 800}, {500, 500}},      // square source is never turned
        {{2000, 1000}, {1500, 1500}, {1500, 750}},   // square maximum is never turned
        {{1280, 720}, {0, 0}, {1280, 720}},
        {{1280, 720}, {1920, 1080}, {1280, 720}},
        {{4000, 1000}, {3000, 0}, {3000, 750}},  // a dimension of 0 limits nothing
        {{1000, 4000}, {0, 500}, {125, 500}},
        {{5, 0}, {3, 3}, {3, 0}},  // a source without height is still held to the maximum
        {{0, 500}, {300, 300}, {0, 300}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QelGraphicUtil::QelGetMaxCapSize(c.source, c.maximum), c.expected)
            << c.source.width << "x" << c.source.height << " into " << c.maximum.width << "x"
            << c.maximum.height;
    }
}

/// A packed picture of 4-byte pixels, one colour everywhere.
std::vector<uint8_t> Fill(int width, int height, std::vector<uint8_t> pixel) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(width) * height * pixel.size());
    for (int i = 0; i < width * height; ++i) {
        for (const uint8_t byte : pixel) bytes.push_back(byte);
    }
    return bytes;
}

int BlendOnePixel(std::vector<uint8_t>& dst, std::vector<uint8_t> src, bool dstPremultiplied,
                  bool alphaLast) {
    return QelGraphicUtil::QelAlphaBlend(dst.data(), QELSize(1, 1), QELRect(0, 0, 1, 1), 4, dstPremultiplied,
                                         false, src.data(), QELSize(1, 1), QELRect(0, 0, 1, 1), 4, false,
                                         alphaLast);
}

TEST(QelAlphaBlend, BlendsOnePixelByItsAlpha) {
    struct Case {
        const char* what;
        std::vector<uint8_t> dst;
        std::vector<uint8_t> src;
        bool dstPremultiplied;
        bool alphaLast;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"transparent keeps", {1, 2, 3, 4}, {200, 200, 200, 0}, false, true, {1, 2, 3, 4}},
        {"opaque copies", {1, 2, 3, 4}, {9, 8, 7, 255}, false, true, {9, 8, 7, 255}},
        {"half over opaque black", {0, 0, 0, 255}, {255, 255, 255, 128}, false, true, {128, 128, 128, 255}},
        {"alpha first", {255, 0, 0, 0}, {128, 255, 255, 255}, false, false, {255, 128, 128, 128}},
        {"half over transparent", {0, 0, 0, 0}, {255, 255, 255, 128}, false, true, {255, 255, 255, 128}},
        {"half over transparent, premultiplied",
         {0, 0, 0, 0},
         {255, 255, 255, 128},
         true,
         true,
         {128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dst = c.dst;
        EXPECT_EQ(BlendOnePixel(dst, c.src, c.dstPremultiplied, c.alphaLast), 1) << c.what;
        EXPECT_EQ(dst, c.expected) << c.what;
    }
}

TEST(QelAlphaBlend, RefusesWhatItCannotDraw) {
    std::vector<uint8_t> dst = Fill(4, 4, {0, 0, 0, 255});
    std::vector<uint8_t> src = Fill(2, 2, {255, 255, 255, 255});
    const std::vector<uint8_t> before = dst;
    const QELSize dstSize(4, 4);
    const QELSize srcSize(2, 2);
    const QELRect two(0, 0, 2, 2);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(nullptr, dstSize, two, 16, false, false, src.data(), srcSize, two,
                                            8, false, true),
              0);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(dst.data(), dstSize, QELRect(0, 0, 3, 2), 16, false, false,
                                            src.data(), srcSize, two, 8, false, true),
              0);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(dst.data(), dstSize, QELRect(4, 0, 6, 2), 16, false, false,
                                            src.data(), srcSize, two, 8, false, true),
              0);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(dst.data(), dstSize, two, 16, false, false, src.data(), srcSize,
                                            two, 6, false, true),
              0);  // 3-byte source pixels
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(dst.data(), dstSize, two, 8, false, false, src.data(), srcSize,
                                            two, 8, false, true),
              0);  // 2-byte destination pixels
    EXPECT_EQ(dst, before);
}

TEST(QelAlphaBlend, ThreeByteDestinationKeepsItsNeighbours) {
    // Three RGB pixels; only the middle one is drawn on.
    for (bool alphaLast : {true, false}) {
        std::vector<uint8_t> dst = {10, 11, 12, 20, 21, 22, 30, 31, 32};
        std::vector<uint8_t> src =
            alphaLast ? std::vector<uint8_t>{255, 255, 255, 128} : std::vector<uint8_t>{128, 255, 255, 255};
        EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(dst.data(), QELSize(3, 1), QELRect(1, 0, 2, 1), 9, false,
                                                false, src.data(), QELSize(1, 1), QELRect(0, 0, 1, 1), 4,
                                                false, alphaLast),
                  1);
        // An opaque 3-byte pixel under half white: (128 + c x 127 / 255).
        EXPECT_EQ(dst, (std::vector<uint8_t>{10, 11, 12, 137, 138, 138, 30, 31, 32})) << alphaLast;

        std::vector<uint8_t> opaque =
            alphaLast ? std::vector<uint8_t>{1, 2, 3, 255} : std::vector<uint8_t>{255, 1, 2, 3};
        QelGraphicUtil::QelAlphaBlend(dst.data(), QELSize(3, 1), QELRect(2, 0, 3, 1), 9, false, false,
                                      opaque.data(), QELSize(1, 1), QELRect(0, 0, 1, 1), 4, false, alphaLast);
        EXPECT_EQ(dst, (std::vector<uint8_t>{10, 11, 12, 137, 138, 138, 1, 2, 3}));
    }
}

TEST(QelAlphaBlend, ClipsBothRectanglesTogetherAtEveryEdge) {
    // A 3 x 3 source whose pixels carry their own coordinates, drawn over the corners of a 4 x 4 image.
    std::vector<uint8_t> src;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x)
            src.insert(src.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255});
    }
    struct Case {
        QELRect dstRect;
        int dstX;
        int dstY;
        int srcX;
        int srcY;
        int drawn;
    };
    const Case cases[] = {
        {{-2, -1, 1, 2}, 0, 0, 2, 1, 2},  // top-left: source column 2, row 1 lands at (0, 0)
        {{3, 2, 6, 5}, 3, 2, 0, 0, 2},    // bottom-right: only its first column and two rows fit
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(4 * 4 * 4, 0);
        EXPECT_EQ(
            QelGraphicUtil::QelAlphaBlend(dst.data(), QELSize(4, 4), c.dstRect, 16, false, false, src.data(),
                                          QELSize(3, 3), QELRect(0, 0, 3, 3), 12, false, true),
            1);
        const uint8_t* pixel = &dst[(c.dstY * 4 + c.dstX) * 4];
        EXPECT_EQ(pixel[0], c.srcX);
        EXPECT_EQ(pixel[1], c.srcY);
        EXPECT_EQ(pixel[3], 255);
        int painted = 0;
        for (size_t at = 3; at < dst.size(); at += 4) painted += dst[at] == 255;
        EXPECT_EQ(painted, c.drawn);
    }
}

struct FrameReleaser {
    void operator()(kro::IShareFrame* frame) const { frame->Release(); }
};
using FrameRef = std::unique_ptr<CShareFrame, FrameReleaser>;

FrameRef MakeFrame(kro::SHARE_FRAME_FORMAT format, int width, int height,
                   const std::vector<uint8_t>& pixels) {
    FrameRef frame(new CShareFrame());
    frame->AddRef();
    frame->SetFrameInfo(format, width, height, 0, 1);
    frame->WriteFrameData(pixels.data(), static_cast<int>(pixels.size()));
    return frame;
}

TEST(QelAlphaBlendFrames, CursorAtNegativeColumnShowsItsFifthColumnAtTheEdge) {
    std::vector<uint8_t> cursorPixels;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            cursorPixels.insert(cursorPixels.end(), {static_cast<uint8_t>(x), 0, 0, 255});
    }
    FrameRef cursor = MakeFrame(kro::SHARE_FRAME_FORMAT_BGRA, 8, 8, cursorPixels);
    FrameRef screen = MakeFrame(kro::SHARE_FRAME_FORMAT_BGRA, 16, 16, Fill(16, 16, {99, 99, 99, 255}));

    // y = 0 puts the cursor's bottom edge on the screen's bottom edge: rows 8 to 15.
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(screen.get(), -4, 0, cursor.get()), 1);
    EXPECT_EQ(screen->GetFrameLineData(8)[0], 4);
    EXPECT_EQ(screen->GetFrameLineData(15)[3 * 4], 7);
    EXPECT_EQ(screen->GetFrameLineData(15)[4 * 4], 99);
    EXPECT_EQ(screen->GetFrameLineData(7)[0], 99);

    // Over the top-right corner: only what lands inside is drawn.
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(screen.get(), 14, 12, cursor.get()), 1);
    EXPECT_EQ(screen->GetFrameLineData(0)[14 * 4], 0);
    EXPECT_EQ(screen->GetFrameLineData(3)[15 * 4], 1);
    EXPECT_EQ(screen->GetFrameLineData(4)[15 * 4], 99);
}

TEST(QelAlphaBlendFrames, RefusesFramesItCannotCombine) {
    const std::vector<uint8_t> white = Fill(4, 4, {255, 255, 255, 255});
    FrameRef cursor = MakeFrame(kro::SHARE_FRAME_FORMAT_BGRA, 4, 4, white);
    FrameRef screen = MakeFrame(kro::SHARE_FRAME_FORMAT_BGRA, 8, 8, Fill(8, 8, {0, 0, 0, 255}));
    FrameRef small = MakeFrame(kro::SHARE_FRAME_FORMAT_BGRA, 2, 2, Fill(2, 2, {0, 0, 0, 255}));
    FrameRef rgbCursor = MakeFrame(kro::SHARE_FRAME_FORMAT_RGB, 4, 4, std::vector<uint8_t>(48, 255));
    FrameRef empty(new CShareFrame());
    empty->AddRef();

    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(nullptr, 0, 0, cursor.get()), 0);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(screen.get(), 0, 0, empty.get()), 0);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(small.get(), 0, 0, cursor.get()), 0);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(screen.get(), 0, 0, rgbCursor.get()), 0);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(screen.get(), 8, 0, cursor.get()), 0);
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(screen.get(), 0, -4, cursor.get()), 0);

    // A frame whose memory is smaller than its picture is never drawn into.
    std::vector<uint8_t> lent(32, 0);
    FrameRef shortScreen = MakeFrame(kro::SHARE_FRAME_FORMAT_BGRA, 8, 8, {});
    shortScreen->SetExternalBuf(lent.data(), static_cast<int>(lent.size()));
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(shortScreen.get(), 0, 0, cursor.get()), 0);
}

TEST(QelAlphaBlendFrames, AlphaPlaceFollowsTheSourceFormat) {
    // An RGBA cursor over a BGRA frame: the alpha byte is the fourth, whatever the destination.
    FrameRef cursor = MakeFrame(kro::SHARE_FRAME_FORMAT_RGBA, 1, 1, {10, 20, 30, 0});
    FrameRef screen = MakeFrame(kro::SHARE_FRAME_FORMAT_BGRA, 1, 1, {1, 2, 3, 255});
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(screen.get(), 0, 0, cursor.get()), 1);
    EXPECT_EQ(screen->GetFrameData()[0], 1);

    FrameRef argb = MakeFrame(kro::SHARE_FRAME_FORMAT_ARGB, 1, 1, {255, 10, 20, 30});
    EXPECT_EQ(QelGraphicUtil::QelAlphaBlend(screen.get(), 0, 0, argb.get()), 1);
    EXPECT_EQ(std::vector<uint8_t>(screen->GetFrameData(), screen->GetFrameData() + 4),
              (std::vector<uint8_t>{255, 10, 20, 30}));
}

}  // namespace
