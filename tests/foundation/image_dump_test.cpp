#include "dexmo/image_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/share_frame.h"

namespace {

namespace fs = std::filesystem;

/// A folder of its own for each test, removed afterwards.
class ImageDump : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dexmo-dump-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string PathOf(const char* name) const { return (m_folder / name).string(); }

    fs::path m_folder;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Read32(const std::vector<uint8_t>& file, size_t at) {
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
}

uint16_t Read16(const std::vector<uint8_t>& file, size_t at) {
    return static_cast<uint16_t>(file[at] | file[at + 1] << 8);
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

/// The pixel at column x, row y (counted from the top) of a 24-bit bottom-up BMP file.
Rgb PixelOf(const std::vector<uint8_t>& file, int x, int y) {
    const int width = static_cast<int>(Read32(file, 18));
    const int height = static_cast<int>(Read32(file, 22));
    const size_t rowSize = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t at = 54 + (height - 1 - y) * rowSize + x * 3;
    return {file[at + 2], file[at + 1], file[at]};  // stored blue, green, red
}

/// One source pixel of `colour` in `format`'s byte order.
std::vector<uint8_t> Encode(kro::SHARE_FRAME_FORMAT format, Rgb colour) {
    switch (format) {
        case kro::SHARE_FRAME_FORMAT_RGBA:
            return {colour.r, colour.g, colour.b, 0x80};
        case kro::SHARE_FRAME_FORMAT_RGB:
            return {colour.r, colour.g, colour.b};
        case kro::SHARE_FRAME_FORMAT_BGRA:
            return {colour.b, colour.g, colour.r, 0x80};
        default:
            return {colour.b, colour.g, colour.r};
    }
}

TEST_F(ImageDump, TwoPixelFileHasHeaderPixelsAndPadding) {
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string path = PathOf("two.bmp");
    ASSERT_TRUE(SaveRawDataToBmp(data.data(), 2, 1, 0, kro::SHARE_FRAME_FORMAT_BGRA, path.c_str()));
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 62u);
    EXPECT_EQ(Read16(file, 0), 0x4D42);
    EXPECT_EQ(Read32(file, 2), 62u);
    EXPECT_EQ(Read32(file, 6), 0u);
    EXPECT_EQ(Read32(file, 10), 54u);
    EXPECT_EQ(Read32(file, 14), 40u);
    EXPECT_EQ(Read32(file, 18), 2u);
    EXPECT_EQ(Read32(file, 22), 1u);
    EXPECT_EQ(Read16(file, 26), 1);
    EXPECT_EQ(Read16(file, 28), 24);
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(Read32(file, at), 0u) << at;
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()),
              (std::vector<uint8_t>{1, 2, 3, 5, 6, 7, 0, 0}));
}

TEST_F(ImageDump, EveryFormatKeepsItsTrueColours) {
    const Rgb colours[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                               {{255, 255, 255}, {10, 20, 30}, {0, 0, 0}}};
    const kro::SHARE_FRAME_FORMAT formats[] = {kro::SHARE_FRAME_FORMAT_RGBA, kro::SHARE_FRAME_FORMAT_RGB,
                                               kro::SHARE_FRAME_FORMAT_BGRA, kro::SHARE_FRAME_FORMAT_BGR};
    for (kro::SHARE_FRAME_FORMAT format : formats) {
        for (int padding : {0, 5}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", line padding " << padding);
            const int pixelBytes = static_cast<int>(Encode(format, {}).size());
            const int line = padding == 0 ? 0 : 3 * pixelBytes + padding;
            std::vector<uint8_t> data;
            for (const auto& row : colours) {
                for (Rgb colour : row) {
                    const std::vector<uint8_t> pixel = Encode(format, colour);
                    data.insert(data.end(), pixel.begin(), pixel.end());
                }
                data.insert(data.end(), padding, 0xEE);
            }
            const std::string path = PathOf("colours.bmp");
            ASSERT_TRUE(SaveRawDataToBmp(data.data(), 3, 2, line, format, path.c_str()));
            const std::vector<uint8_t> file = ReadFile(path);
            ASSERT_EQ(file.size(), 54u + 2 * 12);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelOf(file, x, y), colours[y][x]) << x << "," << y;
            }
        }
    }
}

TEST_F(ImageDump, RefusedArgumentsWriteNoFile) {
    std::vector<uint8_t> data(64, 0);
    const std::string path = PathOf("refused.bmp");
    const kro::SHARE_FRAME_FORMAT refusedFormats[] = {
        kro::SHARE_FRAME_FORMAT_UNKNOWN, kro::SHARE_FRAME_FORMAT_ARGB, kro::SHARE_FRAME_FORMAT_ABGR,
        kro::SHARE_FRAME_FORMAT_RAW};
    for (kro::SHARE_FRAME_FORMAT format : refusedFormats) {
        EXPECT_FALSE(SaveRawDataToBmp(data.data(), 2, 2, 0, format, path.c_str())) << format;
    }
    EXPECT_FALSE(SaveRawDataToBmp(data.data(), 0, 2, 0, kro::SHARE_FRAME_FORMAT_BGRA, path.c_str()));
    EXPECT_FALSE(SaveRawDataToBmp(data.data(), 2, 0, 0, kro::SHARE_FRAME_FORMAT_BGRA, path.c_str()));
    EXPECT_FALSE(SaveRawDataToBmp(nullptr, 2, 2, 0, kro::SHARE_FRAME_FORMAT_BGRA, path.c_str()));
    EXPECT_FALSE(SaveRawDataToBmp(data.data(), 2, 2, -1, kro::SHARE_FRAME_FORMAT_BGRA, path.c_str()));
    EXPECT_FALSE(
        SaveRawDataToBmp(data.data(), 2, 2, 7, kro::SHARE_FRAME_FORMAT_BGRA, path.c_str()));  // < a row
    EXPECT_FALSE(SaveRawDataToBmp(data.data(), 2, 2, 0, kro::SHARE_FRAME_FORMAT_BGRA, nullptr));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ImageDump, FailedWriteAnswersFalse) {
    std::vector<uint8_t> data(4 * 64 * 64, 0x40);
    const std::string missingFolder = PathOf("missing/dump.bmp");
    EXPECT_FALSE(
        SaveRawDataToBmp(data.data(), 64, 64, 0, kro::SHARE_FRAME_FORMAT_BGRA, missingFolder.c_str()));
    EXPECT_FALSE(SaveRawDataToBmp(data.data(), 64, 64, 0, kro::SHARE_FRAME_FORMAT_BGRA, m_folder.c_str()));
    // A full device fails while writing a large file, and only when closing a small buffered one.
    EXPECT_FALSE(SaveRawDataToBmp(data.data(), 64, 64, 0, kro::SHARE_FRAME_FORMAT_BGRA, "/dev/full"));
    EXPECT_FALSE(SaveRawDataToBmp(data.data(), 2, 2, 0, kro::SHARE_FRAME_FORMAT_BGRA, "/dev/full"));
}

struct FrameReleaser {
    void operator()(kro::IShareFrame* frame) const { frame->Release(); }
};

TEST_F(ImageDump, FrameDumpUsesTheFramesPictureOnlyWhenWhole) {
    std::unique_ptr<CShareFrame, FrameReleaser> frame(new CShareFrame());
    frame->AddRef();
    EXPECT_FALSE(SaveFrameToBMP(nullptr, PathOf("null.bmp").c_str()));
    EXPECT_FALSE(SaveFrameToBMP(frame.get(), PathOf("empty.bmp").c_str()));

    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_RGB, 1, 2, 0, 1), 0);
    const std::vector<uint8_t> pixels = {200, 100, 50, 1, 2, 3};
    ASSERT_EQ(frame->WriteFrameData(pixels.data(), 6), 6);
    const std::string path = PathOf("frame.bmp");
    ASSERT_TRUE(SaveFrameToBMP(frame.get(), path.c_str()));
    const std::vector<uint8_t> file = ReadFile(path);
    EXPECT_EQ(PixelOf(file, 0, 0), (Rgb{200, 100, 50}));
    EXPECT_EQ(PixelOf(file, 0, 1), (Rgb{1, 2, 3}));

    // Memory that holds only the first row: the dump would read past it, so there is none.
    std::vector<uint8_t> lent = {9, 9, 9};
    ASSERT_EQ(frame->SetExternalBuf(lent.data(), 3), 0);
    EXPECT_FALSE(SaveFrameToBMP(frame.get(), PathOf("short.bmp").c_str()));
    EXPECT_FALSE(fs::exists(PathOf("short.bmp")));
}

TEST_F(ImageDump, PngAndJpegWriteNothing) {
    std::unique_ptr<CShareFrame, FrameReleaser> frame(new CShareFrame());
    frame->AddRef();
    ASSERT_EQ(frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, 2, 2, 0, 1), 0);
    EXPECT_FALSE(SaveFrameToPNG(frame.get(), PathOf("f.png").c_str()));
    EXPECT_FALSE(SaveFrameToJPEG(frame.get(), 0.9f, PathOf("f.jpg").c_str()));
    EXPECT_TRUE(fs::is_empty(m_folder));
}

}  // namespace
