#pragma once

#include <cstddef>
#include <cstdint>

/// The one way the library copies picture rows, from grabs, client buffers and received pictures into
/// frames and between frames.
///
/// A plain forward copy whose destination lies a few bytes past its source modulo 4096 is several
/// times slower on many processors: each load is checked against the stores still in flight by the
/// low twelve address bits only, and at such a distance every load of the next block seems to depend on
/// the store just made. Picture rows meet that distance often: a shared-memory segment starts on a page,
/// and a heap block of frame size starts 16 bytes past one. These helpers copy such rows from their
/// end to their start, where no load follows a store of the same low address bits, and every other row
/// with the C library's copy.
///
/// Any thread; the caller guarantees that both sides hold what the arguments describe and that no
/// row overlaps another's bytes. A row copied onto itself is left as it is.
namespace RowCopy {

/// Copies `bytes` bytes from `src` to `dst`.
void CopyRow(uint8_t* dst, const uint8_t* src, size_t bytes);

/// Copies `rows` rows of `rowBytes` bytes, the source's lines `srcLineBytes` apart and the
/// destination's `dstLineBytes` apart. Rows that are packed on both sides are copied as one block.
void CopyRows(uint8_t* dst, size_t dstLineBytes, const uint8_t* src, size_t srcLineBytes, size_t rowBytes,
              size_t rows);

}  // namespace RowCopy
