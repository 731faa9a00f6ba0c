#include "foundation/safe_lib_memory.h"

#include <cstdint>
#include <cstring>

#include "dexmo/safe_lib.h"
#include "foundation/row_copy.h"

namespace {

errno_t Violation(const char* msg) {
    invoke_safe_mem_constraint_handler(msg, nullptr, EINVAL);
    return EINVAL;
}

// Addresses are compared as integers: the two areas may belong to unrelated objects, and distances are
// taken so that no end address is ever formed past the end of the address space.
bool CopyAreasOverlap(const void* dest, rsize_t dmax, const void* src, rsize_t n) {
    const auto d = reinterpret_cast<uintptr_t>(dest);
    const auto s = reinterpret_cast<uintptr_t>(src);
    if (s < d) return d - s < n;
    // A source inside the destination area is refused whatever n is: the whole area counts.
    if (s > d) return s - d < dmax;
    return false;
}

// The first of memcpy_s's tests that a copy fails, as the text it reports; null when the copy may be made.
const char* MemcpyViolation(const void* dest, rsize_t dmax, const void* src, rsize_t n) {
    if (dest == nullptr) return "memcpy_s: dest is NULL";
    if (dmax > SAFE_RSIZE_MAX) return "memcpy_s: dmax exceeds max";
    if (n > SAFE_RSIZE_MAX) return "memcpy_s: n exceeds max";
    if (n > dmax) return "memcpy_s: n exceeds dmax";
    if (src == nullptr) return "memcpy_s: src is NULL";
    if (CopyAreasOverlap(dest, dmax, src, n)) return "memcpy_s: overlap undefined";
    return nullptr;
}

}  // namespace

errno_t memcpy_s(void* dest, rsize_t dmax, const void* src, rsize_t n) {
    if (const char* violation = MemcpyViolation(dest, dmax, src, n)) return Violation(violation);
    if (n == 0 || dest == src) return 0;
    std::memcpy(dest, src, n);
    return 0;
}

namespace SafeLib {

errno_t CopyRows(uint8_t* dst, size_t dstLineBytes, rsize_t dstBytes, const uint8_t* src, size_t srcLineBytes,
                 rsize_t rowBytes, size_t rows) {
    for (size_t row = 0; row < rows; ++row) {
        const size_t at = row * dstLineBytes;
        const rsize_t room = at <= dstBytes ? dstBytes - at : 0;
        const uint8_t* rowDst = dst == nullptr ? nullptr : dst + at;
        const uint8_t* rowSrc = src == nullptr ? nullptr : src + row * srcLineBytes;
        if (const char* violation = MemcpyViolation(rowDst, room, rowSrc, rowBytes))
            return Violation(violation);
    }
    RowCopy::CopyRows(dst, dstLineBytes, src, srcLineBytes, rowBytes, rows);
    return 0;
}

}  // namespace SafeLib

errno_t memset_s(void* s, rsize_t smax, int c, rsize_t n) {
    if (s == nullptr) return Violation("memset_s: s is null");
    if (smax > SAFE_RSIZE_MAX) return Violation("memset_s: smax exceeds max");
    const auto fill = static_cast<unsigned char>(c);
    // A count beyond the area still clears the whole area before the violation is reported, so that a
    // wrong count never leaves the contents in place.
    if (n > SAFE_RSIZE_MAX || n > smax) {
        std::memset(s, fill, smax);
        return Violation(n > SAFE_RSIZE_MAX ? "memset_s: n exceeds max" : "memset_s: n exceeds smax");
    }
    std::memset(s, fill, n);
    return 0;
}
