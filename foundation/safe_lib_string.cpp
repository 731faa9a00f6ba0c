#include <cstdint>
#include <cstring>

#include "dexmo/safe_lib.h"

namespace {

errno_t Violation(const char* msg) {
    invoke_safe_str_constraint_handler(msg, nullptr, EINVAL);
    return EINVAL;
}

// count characters and a terminator are written at dest; the source is read up to its zero, at most
// count characters. Equal addresses count as overlap. Addresses are compared as integers, by distance.
bool StringCopyOverlaps(const char* dest, const char* src, rsize_t count) {
    const auto d = reinterpret_cast<uintptr_t>(dest);
    const auto s = reinterpret_cast<uintptr_t>(src);
    if (s > d) return s - d <= count;
    if (s < d) return d - s <= strnlen_s(src, count);
    return true;
}

}  // namespace

rsize_t strnlen_s(const char* s, rsize_t maxsize) {
    if (s == nullptr) return 0;
    return strnlen(s, maxsize);
}

errno_t strcmp_s(const char* s1, rsize_t s1max, const char* s2, int* indicator) {
    if (indicator == nullptr) return Violation("strcmp_s: indicator is null");
    *indicator = -1;
    if (s1 == nullptr) return Violation("strcmp_s: s1 is null");
    if (s2 == nullptr) return Violation("strcmp_s: s2 is null");
    if (s1max == 0) return Violation("strcmp_s: s1max is 0");
    if (s1max > SAFE_RSIZE_MAX) return Violation("strcmp_s: s1max exceeds max");
    // The terminator may stand at index s1max, so s1 is read up to s1max + 1 bytes.
    if (s1[strnlen_s(s1, s1max)] != '\0') return Violation("strcmp_s: s1 is unterminated");
    *indicator = std::strcmp(s1, s2);
    return 0;
}

errno_t strncpy_s(char* dest, rsize_t dmax, const char* src, rsize_t n) {
    if (dest == nullptr) return Violation("strncpy_s: dest is null");
    if (dmax == 0) return Violation("strncpy_s: dmax is 0");
    if (dmax > SAFE_RSIZE_MAX) return Violation("strncpy_s: dmax exceeds max");
    if (src == nullptr) return Violation("strncpy_s: src is null");
    if (n > SAFE_RSIZE_MAX) return Violation("strncpy_s: n exceeds max");

    rsize_t count = n;
    errno_t result = 0;
    if (n >= dmax) {
        const rsize_t length = strnlen_s(src, dmax);
        if (length < dmax) {
            count = length;
        } else {
            count = dmax - 1;
            result = EOVERFLOW;
        }
    }
    if (StringCopyOverlaps(dest, src, count)) return Violation("strncpy_s: overlap undefined");
    if (result == EOVERFLOW) {
        // A truncated copy is reported but still made: the caller gets the leading part, terminated.
        invoke_safe_str_constraint_handler("strncpy_s: copy was truncated (not enough space in dest)",
                                           nullptr, EOVERFLOW);
    }
    std::strncpy(dest, src, count);
    dest[count] = '\0';
    return result;
}
