#include "dexmo/image_dump.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/share_frame.h"

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;
constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr uint16_t kBitsPerPixel = 24;
constexpr int64_t kFilePixelBytes = 3;

using BmpHeader = std::array<uint8_t, kHeaderBytes>;

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

void PutLittleEndian(BmpHeader& header, size_t offset, uint32_t value, size_t bytes) {
    for (size_t index = 0; index < bytes; ++index)
        header[offset + index] = static_cast<uint8_t>(value >> (8 * index));
}

BmpHeader MakeHeader(int width, int height, uint32_t fileSize) {
    BmpHeader header{};
    PutLittleEndian(header, 0, kBmpSignature, 2);
    PutLittleEndian(header, 2, fileSize, 4);
    PutLittleEndian(header, 10, kHeaderBytes, 4);
    PutLittleEndian(header, 14, kInfoHeaderBytes, 4);
    PutLittleEndian(header, 18, static_cast<uint32_t>(width), 4);
    PutLittleEndian(header, 22, static_cast<uint32_t>(height), 4);  // positive: rows stored bottom-up
    PutLittleEndian(header, 26, 1, 2);                              // planes
    PutLittleEndian(header, 28, kBitsPerPixel, 2);
    return header;  // no compression, no resolution, no palette: the rest stays 0
}

/// Bytes of one source pixel, and whether its red byte comes first (a BMP file wants blue first).
struct SourceLayout {
    int64_t pixelBytes = 0;
    bool redFirst = false;
};

SourceLayout LayoutOf(kro::SHARE_FRAME_FORMAT format) {
    switch (format) {
        case kro::SHARE_FRAME_FORMAT_RGBA:
            return {4, true};
        case kro::SHARE_FRAME_FORMAT_RGB:
            return {3, true};
        case kro::SHARE_FRAME_FORMAT_BGRA:
            return {4, false};
        case kro::SHARE_FRAME_FORMAT_BGR:
            return {3, false};
        default:
            return {};
    }
}

/// Fills one file row (blue, green, red per pixel; the padding stays 0) from one source row.
void ConvertRow(const uint8_t* source, int width, SourceLayout layout, uint8_t* row) {
    for (int column = 0; column < width; ++column) {
        const uint8_t* pixel = source + column * layout.pixelBytes;
        uint8_t* out = row + column * kFilePixelBytes;
        out[0] = layout.redFirst ? pixel[2] : pixel[0];
        out[1] = pixel[1];
        out[2] = layout.redFirst ? pixel[0] : pixel[2];
    }
}

bool WriteBmp(const uint8_t* data, int width, int height, int lineBytes, SourceLayout layout,
              const char* path) {
    const int64_t packedLine = width * layout.pixelBytes;
    const int64_t line = lineBytes == 0 ? packedLine : lineBytes;
    if (line < packedLine) return false;  // rows would overlap: such a picture does not exist
    const int64_t rowBytes = width * kFilePixelBytes;
    const int64_t rowSize = (rowBytes + 3) & ~int64_t{3};
    const int64_t fileSize = static_cast<int64_t>(kHeaderBytes) + height * rowSize;
    if (fileSize > UINT32_MAX) return false;

    FilePtr file(fopen(path, "wb"));
    if (!file) return false;
    const BmpHeader header = MakeHeader(width, height, static_cast<uint32_t>(fileSize));
    if (fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return false;

    std::vector<uint8_t> row(static_cast<size_t>(rowSize), 0);
    for (int64_t index = height - 1; index >= 0; --index) {
        ConvertRow(data + index * line, width, layout, row.data());
        if (fwrite(row.data(), 1, row.size(), file.get()) != row.size()) return false;
    }
    // Buffered bytes reach the file only here, so a full disk shows up at the close.
    return fclose(file.release()) == 0;
}

}  // namespace

extern "C" {

bool SaveRawDataToBmp(uint8_t* data, int width, int height, int lineBytes, kro::SHARE_FRAME_FORMAT format,
                      const char* path) {
    const SourceLayout layout = LayoutOf(format);
    if (data == nullptr || width < 1 || height < 1 || path == nullptr || lineBytes < 0 ||
        layout.pixelBytes == 0) {
        return false;
    }
    try {
        return WriteBmp(data, width, height, lineBytes, layout, path);
    } catch (...) {
        return false;  // no memory for a row
    }
}

bool SaveFrameToBMP(kro::IShareFrame* frame, const char* path) {
    if (frame == nullptr) return false;
    const auto* own = dynamic_cast<const CShareFrame*>(frame);
    if (own != nullptr && !own->HasPixels()) return false;
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    return SaveRawDataToBmp(frame->GetFrameData(), width, height, frame->GetFrameLineBytes(),
                            frame->GetFrameDataFormat(), path);
}

bool SaveFrameToPNG(kro::IShareFrame* /*frame*/, const char* /*path*/) {
    return false;
}

bool SaveFrameToJPEG(kro::IShareFrame* /*frame*/, float /*quality*/, const char* /*path*/) {
    return false;
}

}  // extern "C"
