#include "foundation/qel_graphic_util.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "dexmo/safe_lib.h"
#include "foundation/share_frame.h"
#include "foundation/share_trace.h"

namespace {

/// Two ratios closer than this count as equal.
constexpr double kRatioTolerance = 0.01;
constexpr uint8_t kOpaque = 255;

/// Truncates toward zero; a value beyond the 32-bit range gives the nearest end of it.
int32_t TruncToInt(double value) {
    if (!(value > static_cast<double>(INT32_MIN))) return INT32_MIN;
    if (!(value < static_cast<double>(INT32_MAX))) return INT32_MAX;
    return static_cast<int32_t>(value);
}

/// A rectangle in 64-bit coordinates, so that clipping arithmetic cannot overflow.
struct Span {
    int64_t left;
    int64_t top;
    int64_t right;
    int64_t bottom;

    explicit Span(const QELRect& rect)
        : left(rect.left), top(rect.top), right(rect.right), bottom(rect.bottom) {}
    int64_t Width() const { return right - left; }
    int64_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
};

/// Clips `clipped` to an image of `size` and cuts the same amounts from the same edges of `partner`.
void ClipTogether(Span& clipped, QELSize size, Span& partner) {
    const int64_t left = std::max<int64_t>(-clipped.left, 0);
    const int64_t top = std::max<int64_t>(-clipped.top, 0);
    const int64_t right = std::max<int64_t>(clipped.right - size.width, 0);
    const int64_t bottom = std::max<int64_t>(clipped.bottom - size.height, 0);
    clipped.left += left;
    partner.left += left;
    clipped.top += top;
    partner.top += top;
    clipped.right -= right;
    partner.right -= right;
    clipped.bottom -= bottom;
    partner.bottom -= bottom;
}

/// Where the bytes of a 4-byte pixel are.
struct PixelLayout {
    int alphaIndex;
    int colourIndex;  ///< the first of three consecutive colour bytes
};

PixelLayout LayoutOf(bool alphaLast) {
    return alphaLast ? PixelLayout{3, 0} : PixelLayout{0, 1};
}

/// Blends one 4-byte source pixel over one destination pixel of `dstBytes` (3 or 4) bytes. A 3-byte
/// destination holds the colour bytes only and counts as opaque; its neighbours are never touched.
void BlendPixel(uint8_t* dst, int dstBytes, const uint8_t* src, bool dstPremultiplied, bool srcPremultiplied,
                PixelLayout layout) {
    const int sa = src[layout.alphaIndex];
    if (sa == 0) return;
    const uint8_t* srcColour = src + layout.colourIndex;
    uint8_t* dstColour = dstBytes == 4 ? dst + layout.colourIndex : dst;
    if (sa == kOpaque) {
        if (dstBytes == 4) {
            memcpy_s(dst, 4, src, 4);
        } else {
            memcpy_s(dst, 3, srcColour, 3);
        }
        return;
    }

    const int da = dstBytes == 4 ? dst[layout.alphaIndex] : kOpaque;
    const int inverse = kOpaque - sa;
    const int alpha = (da * inverse) / kOpaque + sa;  // at most 255: sa > 0 keeps it above 0
    for (int index = 0; index < 3; ++index) {
        const float s =
            srcPremultiplied ? srcColour[index] : static_cast<float>(srcColour[index] * sa / 255.0);
        const float d =
            dstPremultiplied ? dstColour[index] : static_cast<float>(dstColour[index] * da / 255.0);
        const double value = (s + static_cast<double>(d) * inverse / 255.0) * 255.0 / alpha;
        int colour = static_cast<int>(value) & 0xFF;
        if (dstPremultiplied) colour = colour * alpha / kOpaque;
        dstColour[index] = static_cast<uint8_t>(colour);
    }
    if (dstBytes == 4) dst[layout.alphaIndex] = static_cast<uint8_t>(alpha);
}

/// A frame of the library answers whether its memory holds its picture; another frame is trusted.
bool HoldsPicture(kro::IShareFrame* frame) {
    if (frame->GetFrameData() == nullptr) return false;
    const auto* own = dynamic_cast<const CShareFrame*>(frame);
    return own == nullptr || own->HasPixels();
}

}  // namespace

QELSize QelGraphicUtil::QelGetMaxCapSize(QELSize source, QELSize maximum) {
    const int sw = source.width;
    const int sh = source.height;
    int mw = maximum.width;
    int mh = maximum.height;
    if ((sw > sh && mh > mw) || (sh > sw && mw > mh)) std::swap(mw, mh);
    const bool widthLimits = 0 < mw && mw < sw;
    const bool heightLimits = 0 < mh && mh < sh;
    if (!widthLimits && !heightLimits) return source;

    // Each is asked only where its divisor is not 0.
    const auto byWidth = [&] { return QELSize(mw, TruncToInt(static_cast<double>(sh) * mw / sw)); };
    const auto byHeight = [&] { return QELSize(TruncToInt(static_cast<double>(sw) * mh / sh), mh); };
    // A maximum dimension of 0 or below is unlimited: the other one alone decides.
    if (mw < 1) return byHeight();
    if (mh < 1) return byWidth();

    // A source dimension of 0 gives an infinite or zero ratio: the other dimension is the one limited.
    const float sourceRatio = static_cast<float>(static_cast<double>(sw) / sh);
    const float maximumRatio = static_cast<float>(static_cast<double>(mw) / mh);
    if (static_cast<double>(std::fabs(sourceRatio - maximumRatio)) <= kRatioTolerance) return QELSize(mw, mh);
    return sourceRatio > maximumRatio ? byWidth() : byHeight();
}

int QelGraphicUtil::QelAlphaBlend(uint8_t* dst, QELSize dstSize, QELRect dstRect, unsigned int dstLineBytes,
                                  bool bDstPremultiplied, bool /*bUnused*/, uint8_t* src, QELSize srcSize,
                                  QELRect srcRect, unsigned int srcLineBytes, bool bSrcPremultiplied,
                                  bool bAlphaLast) {
    if (dst == nullptr || src == nullptr) return 0;
    Span to(dstRect);
    Span from(srcRect);
    if (to.Width() != from.Width() || to.Height() != from.Height()) return 0;
    ClipTogether(to, dstSize, from);
    ClipTogether(from, srcSize, to);
    if (to.IsEmpty() || from.IsEmpty()) return 0;

    SHARE_TRACE_VERBOSE("QelAlphaBlend params="
                        << " src.x=" << from.left << " src.y=" << from.top << " src.w=" << from.Width()
                        << " src.h=" << from.Height() << " src.data.x=" << srcSize.width
                        << " src.data.y=" << srcSize.height << " dest.x=" << to.left << " dest.y=" << to.top
                        << " dest.w=" << to.Width() << " dest.h=" << to.Height()
                        << " dest.data.x=" << dstSize.width << " dest.data.y=" << dstSize.height);

    if (srcSize.width < 1 || dstSize.width < 1) return 0;
    const int64_t srcBytes = srcLineBytes / static_cast<unsigned int>(srcSize.width);
    const int64_t dstBytes = dstLineBytes / static_cast<unsigned int>(dstSize.width);
    if (srcBytes != 4 || (dstBytes != 3 && dstBytes != 4)) return 0;

    const PixelLayout layout = LayoutOf(bAlphaLast);
    for (int64_t row = 0; row < to.Height(); ++row) {
        const uint8_t* srcPixel = src + (from.top + row) * srcLineBytes + from.left * srcBytes;
        uint8_t* dstPixel = dst + (to.top + row) * dstLineBytes + to.left * dstBytes;
        for (int64_t column = 0; column < to.Width(); ++column) {
            BlendPixel(dstPixel, static_cast<int>(dstBytes), srcPixel, bDstPremultiplied, bSrcPremultiplied,
                       layout);
            srcPixel += srcBytes;
            dstPixel += dstBytes;
        }
    }
    return 1;
}

int QelGraphicUtil::QelAlphaBlend(kro::IShareFrame* dst, int x, int y, kro::IShareFrame* src) {
    if (dst == nullptr || src == nullptr || !HoldsPicture(dst) || !HoldsPicture(src)) return 0;
    int dstWidth = 0;
    int dstHeight = 0;
    int srcWidth = 0;
    int srcHeight = 0;
    dst->GetFrameSize(dstWidth, dstHeight);
    src->GetFrameSize(srcWidth, srcHeight);
    if (dstWidth < srcWidth || dstHeight < srcHeight) return 0;
    SHARE_TRACE_VERBOSE("QelAlphaBlend params="
                        << " x=" << x << " y=" << y << " src.w=" << srcWidth << " src.h=" << srcHeight
                        << " dest.w=" << dstWidth << " dest.h=" << dstHeight);

    const kro::SHARE_FRAME_FORMAT dstFormat = dst->GetFrameDataFormat();
    const kro::SHARE_FRAME_FORMAT srcFormat = src->GetFrameDataFormat();
    if (dstFormat == kro::SHARE_FRAME_FORMAT_UNKNOWN ||
        static_cast<uint32_t>(dstFormat) > static_cast<uint32_t>(kro::SHARE_FRAME_FORMAT_RAW)) {
        return 0;
    }
    if (srcFormat != kro::SHARE_FRAME_FORMAT_RGBA && srcFormat != kro::SHARE_FRAME_FORMAT_ARGB &&
        srcFormat != kro::SHARE_FRAME_FORMAT_BGRA) {
        return 0;
    }

    const int64_t left = x;
    const int64_t right = left + srcWidth;
    const int64_t bottom = static_cast<int64_t>(dstHeight) - y;
    const int64_t top = bottom - srcHeight;
    // Nothing is drawn unless some of the source lands inside the destination.
    if (std::min<int64_t>(right, dstWidth) <= std::max<int64_t>(left, 0) ||
        std::min<int64_t>(bottom, dstHeight) <= std::max<int64_t>(top, 0)) {
        return 0;
    }
    SHARE_TRACE_VERBOSE("QelAlphaBlend draw rect="
                        << " x=" << x << " y=" << top << " w=" << srcWidth << " h=" << srcHeight);

    // Bounded by the tests above: left >= -srcWidth, right <= dstWidth + srcWidth, and likewise rows.
    const QELRect dstRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                          static_cast<int32_t>(bottom));
    const bool srcAlphaLast = srcFormat != kro::SHARE_FRAME_FORMAT_ARGB;
    return QelAlphaBlend(dst->GetFrameData(), QELSize(dstWidth, dstHeight), dstRect,
                         static_cast<unsigned int>(dst->GetFrameLineBytes()), false, srcAlphaLast,
                         src->GetFrameData(), QELSize(srcWidth, srcHeight),
                         QELRect(0, 0, srcWidth, srcHeight),
                         static_cast<unsigned int>(src->GetFrameLineBytes()), false, srcAlphaLast);
}
