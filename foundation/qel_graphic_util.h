#pragma once

#include <cstdint>

#include "dexmo/geometry.h"
#include "dexmo/share_frame.h"

/// Stateless picture helpers. Every function runs on the calling thread and keeps nothing.
class QelGraphicUtil {
  public:
    QelGraphicUtil() = delete;

    /// Fits `source` into `maximum` keeping its aspect ratio. The maximum is first turned to the
    /// source's orientation (landscape or portrait; a square is never turned). A source that fits is
    /// answered unchanged, and so is every source when the maximum is 0 x 0; a maximum dimension of 0 or
    /// below limits nothing. When the two ratios differ by at most 0.01 the maximum itself is answered.
    /// Example: 3840 x 2160 into 2880 x 1800 gives 2880 x 1620.
    static QELSize QelGetMaxCapSize(QELSize source, QELSize maximum);

    /// Draws the `srcRect` part of `src` (4-byte pixels, `srcLineBytes` per row) over the `dstRect`
    /// part of `dst` (3- or 4-byte pixels, `dstLineBytes` per row) with source-over blending. The
    /// rectangles must have the same size; both are clipped to their images together, so each
    /// destination pixel keeps its source pixel. A 4-byte pixel has its alpha byte last when
    /// `bAlphaLast`, else first; a 3-byte destination pixel is the three colour bytes of a 4-byte pixel
    /// without alpha, always opaque, and nothing outside its 3 bytes is touched. The `Premultiplied`
    /// flags say whether colours are stored multiplied by their alpha. The caller guarantees that each
    /// buffer holds the rows its size and line length describe. Answers 1 when the blend ran, 0 when
    /// refused (null buffers, rectangles of different sizes or outside the images, pixels of other sizes).
    static int QelAlphaBlend(uint8_t* dst, QELSize dstSize, QELRect dstRect, unsigned int dstLineBytes,
                             bool bDstPremultiplied, bool bUnused, uint8_t* src, QELSize srcSize,
                             QELRect srcRect, unsigned int srcLineBytes, bool bSrcPremultiplied,
                             bool bAlphaLast);

    /// Draws the whole `src` frame (format 1, 2 or 4, straight alpha) into `dst` with its left edge at
    /// column `x` and its bottom edge `y` rows above the bottom edge of `dst`; what falls outside `dst` is
    /// cut off. The alpha byte's place follows the source format (first for 2, last for 1 and 4); the
    /// byte orders are not converted. Answers 1 when the blend ran, 0 when refused (null frames or
    /// frames without pixels, a source larger than the destination, other formats, no overlap).
    static int QelAlphaBlend(kro::IShareFrame* dst, int x, int y, kro::IShareFrame* src);
};
