#include "foundation/row_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kPage = 4096;
constexpr uint8_t kCanary = 0xC5;

// Page-aligned storage, so that a destination offset is also its distance from the source modulo a
// page (the source starts on a page, as a shared-memory segment does).
struct PageAligned {
    explicit PageAligned(size_t bytes) : storage(bytes + 2 * kPage) {
        const auto address = reinterpret_cast<uintptr_t>(storage.data());
        base = storage.data() + (kPage - address % kPage) % kPage;
    }
    std::vector<uint8_t> storage;
    uint8_t* base;
};

TEST(RowCopy, EveryRowArrivesWholeAtEveryDistanceAndNothingAroundItChanges) {
    struct Shape {
        size_t rowBytes, srcLine, dstLine, rows;
    };
    const Shape shapes[] = {
        {7680, 7680, 7680, 6},                  // a packed desktop picture: one block
        {3584, 7680, 7680, 5},                  // a window's rows inside a wider frame
        {3584, 3584, 7680, 4},                  // packed source, padded destination
        {200, 256, 300, 7},                     // short rows with a tail after the last block
        {64, 64, 128, 3},                       // exactly one block a row
        {63, 70, 63, 3},                        // shorter than a block
        {1, 1, 1, 9},          {0, 16, 16, 4},  // nothing to copy
    };
    const size_t distances[] = {0, 1, 8, 15, 16, 17, 31, 32, 48, 63, 64, 65, 128, 2048, 4080, 4095};
    for (const Shape& shape : shapes) {
        for (const size_t distance : distances) {
            const size_t srcBytes = shape.srcLine * shape.rows;
            const size_t dstBytes = shape.dstLine * shape.rows;
            PageAligned source(srcBytes);
            PageAligned target(dstBytes + distance);
            for (size_t i = 0; i < srcBytes; ++i) source.base[i] = static_cast<uint8_t>(i * 7 + i / 251);
            std::fill(target.storage.begin(), target.storage.end(), kCanary);
            uint8_t* dst = target.base + distance;

            RowCopy::CopyRows(dst, shape.dstLine, source.base, shape.srcLine, shape.rowBytes, shape.rows);

            size_t wrong = 0;
            for (size_t row = 0; row < shape.rows; ++row) {
                for (size_t column = 0; column < shape.dstLine; ++column) {
                    const uint8_t expected =
                        column < shape.rowBytes ? source.base[row * shape.srcLine + column] : kCanary;
                    wrong += dst[row * shape.dstLine + column] != expected;
                }
            }
            for (uint8_t* byte = target.storage.data(); byte < dst; ++byte) wrong += *byte != kCanary;
            for (uint8_t* byte = dst + dstBytes; byte < target.storage.data() + target.storage.size(); ++byte)
                wrong += *byte != kCanary;
            EXPECT_EQ(wrong, 0u) << "row bytes " << shape.rowBytes << ", lines " << shape.srcLine << " -> "
                                 << shape.dstLine << ", distance " << distance;
        }
    }
}

}  // namespace
