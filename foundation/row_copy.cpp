#include "foundation/row_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace RowCopy {

namespace {

constexpr uintptr_t kPageBytes = 4096;
// Distances (destination minus source, modulo a page) at which a forward copy stalls on its own stores.
constexpr uintptr_t kNearAliasBytes = 64;
constexpr size_t kBlockBytes = 64;

bool NearAlias(const uint8_t* dst, const uint8_t* src) {
    const uintptr_t distance =
        (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) % kPageBytes;
    return distance != 0 && distance < kNearAliasBytes;
}

// Copies from the end to the start, a block at a time, each block loaded whole before it is stored.
void CopyBackward(uint8_t* dst, const uint8_t* src, size_t bytes) {
    size_t at = bytes;
    while (at >= kBlockBytes) {
        at -= kBlockBytes;
#if defined(__SSE2__)
        const auto* from = reinterpret_cast<const __m128i*>(src + at);
        auto* to = reinterpret_cast<__m128i*>(dst + at);
        const __m128i a = _mm_loadu_si128(from);
        const __m128i b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2);
        const __m128i d = _mm_loadu_si128(from + 3);
        _mm_storeu_si128(to, a);
        _mm_storeu_si128(to + 1, b);
        _mm_storeu_si128(to + 2, c);
        _mm_storeu_si128(to + 3, d);
#else
        uint8_t block[kBlockBytes];
        std::memcpy(block, src + at, kBlockBytes);
        std::memcpy(dst + at, block, kBlockBytes);
#endif
    }
    if (at > 0) std::memcpy(dst, src, at);
}

}  // namespace

void CopyRow(uint8_t* dst, const uint8_t* src, size_t bytes) {
    if (bytes == 0 || dst == src) return;
    if (bytes >= kBlockBytes && NearAlias(dst, src)) {
        CopyBackward(dst, src, bytes);
    } else {
        std::memcpy(dst, src, bytes);
    }
}

void CopyRows(uint8_t* dst, size_t dstLineBytes, const uint8_t* src, size_t srcLineBytes, size_t rowBytes,
              size_t rows) {
    if (rows == 0 || rowBytes == 0) return;
    if (dstLineBytes == rowBytes && srcLineBytes == rowBytes) {
        CopyRow(dst, src, rowBytes * rows);
        return;
    }
    for (size_t row = 0; row < rows; ++row)
        CopyRow(dst + row * dstLineBytes, src + row * srcLineBytes, rowBytes);
}

}  // namespace RowCopy
