/*
 * Stands in for a mouse by giving the sinks a generated cursor image and random positions.
 * CapturePoint drives it: the first call builds the image and hands it to the sinks, and each call
 * then draws a position and reports it if it moved. The sink list, the last position and the image
 * pointer come from the base class; a non-null image pointer is what marks the first call as done.
 */
#include "foundation/share_pointing_mouse_dummy.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "foundation/cursor_image.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"

namespace {

constexpr int kCursorSide = 16;
constexpr size_t kCursorPixels = kCursorSide * kCursorSide;
/// Room for the image in a 4-byte format; a 3-byte image uses its first 768 bytes.
constexpr size_t kCursorBufferBytes = kCursorPixels * 4;

using CursorBuffer = std::array<uint8_t, kCursorBufferBytes>;

// Packs the pixels back to back with no row padding. The last of the 256 pixels starts at byte 255
// * 4 = 1020 for four bytes and at 765 for three, so a pixel of up to four bytes fits the buffer.
void FillPixels(CursorBuffer& buffer, std::initializer_list<uint8_t> pixel) {
    for (size_t index = 0; index < kCursorPixels; ++index) {
        std::copy(pixel.begin(), pixel.end(), buffer.begin() + index * pixel.size());
    }
}

/// The dummy cursor's pixels: opaque red where the format has a red byte in its usual place.
CursorBuffer MakeCursorPixels(kro::SHARE_FRAME_FORMAT format) {
    // Zeroed first, so a format without a case below yields all zero bytes, as does the unused
    // tail of a 3-byte image.
    CursorBuffer buffer{};
    switch (format) {
        case kro::SHARE_FRAME_FORMAT_RGBA:
        case kro::SHARE_FRAME_FORMAT_BGRA:
            FillPixels(buffer, {0x00, 0x00, 0xFF, 0xFF});
            break;
        case kro::SHARE_FRAME_FORMAT_ARGB:
        case kro::SHARE_FRAME_FORMAT_ABGR:
            FillPixels(buffer, {0xFF, 0x00, 0x00, 0xFF});
            break;
        case kro::SHARE_FRAME_FORMAT_RGB:
        case kro::SHARE_FRAME_FORMAT_BGR:
            FillPixels(buffer, {0x00, 0x00, 0xFF});
            break;
        default:
            break;
    }
    return buffer;
}

}  // namespace

CSharePointingMouseDummy::~CSharePointingMouseDummy() = default;

void CSharePointingMouseDummy::_MakeCursorImage(kro::SHARE_FRAME_FORMAT format) {
    m_pCursorImage.reset(new CCursorImage());
    m_pCursorImage->SetHotPointX(0);
    m_pCursorImage->SetHotPointY(0);
    kro::IShareFrame* frame = m_pCursorImage->GetImgData();
    if (frame == nullptr) return;

    const CursorBuffer pixels = MakeCursorPixels(format);
    frame->SetFrameDataFormat(format);
    frame->SetFrameSize(kCursorSide, kCursorSide);
    // The length is read once the format and size are set. Taking the smaller value keeps the copy
    // within the 1024 bytes of the pixel array.
    const int length = std::min(frame->GetFrameDataLen(), static_cast<int>(pixels.size()));
    frame->WriteFrameData(pixels.data(), length);
    frame->SetTimestamp(ShareUtil::GetCaptureFrameTimeStamp());

    if (m_listSink.empty()) {
        SHARE_TRACE_INFO("CSharePointingMouseDummy::CapturePoint() cursor changed but no sink to notify"
                         << " [this=" << static_cast<const void*>(this) << "]");
    } else {
        SHARE_TRACE_INFO("CSharePointingMouseDummy::CapturePoint() call sink's OnPointingImgChanged()"
                         << " [this=" << static_cast<const void*>(this) << "]");
    }
    // Sinks receive a pointer to the image that this object holds. A sink added after this call is
    // not told of the image, because it is announced only when made.
    _NotifySinks([this](ISharePointingSink* sink) { sink->OnPointingImgChanged(m_pCursorImage.get()); });
}

int32_t CSharePointingMouseDummy::CapturePoint(kro::SHARE_FRAME_FORMAT format) {
    if (!m_pCursorImage) _MakeCursorImage(format);

    DexmoConfig* config = DexmoConfig::Instance();
    srand(static_cast<unsigned>(time(nullptr)));
    const int x = rand() % config->GetDummyCaptureWidth();
    const int y = rand() % config->GetDummyCaptureHeight();
    // The remainders are never negative, so the initial -1 matches no position and the first one
    // is reported.
    if (x == m_nLastX && y == m_nLastY) return kro::SHARE_OK;
    m_nLastX = x;
    m_nLastY = y;
    _NotifySinks([x, y](ISharePointingSink* sink) { sink->OnPointingPosChanged(x, y); });
    return kro::SHARE_OK;
}
