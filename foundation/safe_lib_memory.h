#pragma once

#include <cstddef>
#include <cstdint>

#include "dexmo/safe_lib.h"

/// Picture rows copied under the rules of memcpy_s, for the copies that must answer and report as
/// memcpy_s does while their rows still go through the one row copy.
namespace SafeLib {

/// Copies `rows` rows of `rowBytes` bytes as memcpy_s(dst + r x dstLineBytes, dstBytes - r x dstLineBytes,
/// src + r x srcLineBytes, rowBytes) copies row r; `dstBytes` is what the destination holds from `dst`
/// on. Every row is put to memcpy_s's tests before any is copied: when one fails, nothing is written, that
/// row's violation is reported through the constraint handler (errno set first) and its code answered.
/// Otherwise every row is copied (a row onto itself is left as it is) and 0 answered. Any thread.
errno_t CopyRows(uint8_t* dst, size_t dstLineBytes, rsize_t dstBytes, const uint8_t* src, size_t srcLineBytes,
                 rsize_t rowBytes, size_t rows);

}  // namespace SafeLib
