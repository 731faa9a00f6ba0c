#pragma once

#include <cstdint>

namespace kro {

/// The way a screen is read. Each value names a capturer kind; Linux capturers record
/// KRO_SCREEN_CAPTURE_MODE_X11. 0 means that no mode has been recorded yet.
enum KroScreenCaptureMode : int32_t {
    KRO_SCREEN_CAPTURE_MODE_NONE = 0,
    KRO_SCREEN_CAPTURE_MODE_DEFAULT = 1,
    KRO_SCREEN_CAPTURE_MODE_MAG = 2,
    KRO_SCREEN_CAPTURE_MODE_DUP = 3,
    KRO_SCREEN_CAPTURE_MODE_AVF = 4,
    KRO_SCREEN_CAPTURE_MODE_CGS = 5,
    KRO_SCREEN_CAPTURE_MODE_GDI = 6,
    KRO_SCREEN_CAPTURE_MODE_DIRECTX = 7,
    KRO_SCREEN_CAPTURE_MODE_WINDOW = 8,
    KRO_SCREEN_CAPTURE_MODE_SCK = 9,
    KRO_SCREEN_CAPTURE_MODE_CGS_TARVO = 10,
    KRO_SCREEN_CAPTURE_MODE_X11 = 11,
    KRO_SCREEN_CAPTURE_MODE_MEDIA_PROJECTION = 12,
};
static_assert(sizeof(KroScreenCaptureMode) == 4);

/// The name of a capture mode as trace lines print it: a constant text, "Unknown" for any value
/// outside 1 to 12 (0 included). Any thread.
inline constexpr const char* ScreenCapturerModeToString(KroScreenCaptureMode mode) {
    switch (mode) {
        case KRO_SCREEN_CAPTURE_MODE_DEFAULT:
            return "Default";
        case KRO_SCREEN_CAPTURE_MODE_MAG:
            return "MAG";
        case KRO_SCREEN_CAPTURE_MODE_DUP:
            return "DUP";
        case KRO_SCREEN_CAPTURE_MODE_AVF:
            return "AVF";
        case KRO_SCREEN_CAPTURE_MODE_CGS:
            return "CGS";
        case KRO_SCREEN_CAPTURE_MODE_GDI:
            return "GDI";
        case KRO_SCREEN_CAPTURE_MODE_DIRECTX:
            return "DIRECTX";
        case KRO_SCREEN_CAPTURE_MODE_WINDOW:
            return "WINDOW";
        case KRO_SCREEN_CAPTURE_MODE_SCK:
            return "SCK";
        case KRO_SCREEN_CAPTURE_MODE_CGS_TARVO:
            return "CGSTarVo";
        case KRO_SCREEN_CAPTURE_MODE_X11:
            return "X11";
        case KRO_SCREEN_CAPTURE_MODE_MEDIA_PROJECTION:
            return "MediaProjection";
        default:
            return "Unknown";
    }
}

/// Why an engine asks for another capture mode.
enum SCREEN_CAPTURER_FALLBACK_REASON : int32_t {
    /// The capturer failed, once in a way that calls for a change or for too long.
    SCREEN_CAPTURER_FALLBACK_REASON_CAPTURE_FAILURE = 1,
};
static_assert(sizeof(SCREEN_CAPTURER_FALLBACK_REASON) == 4);

/// What kind of content the client shares. It tunes how eagerly frames are repeated and how long a
/// region must stay still before it counts as settled.
enum KroContentType : int32_t {
    /// Documents and applications: the default.
    KRO_CONTENT_TYPE_DEFAULT = 1,
    /// Moving content such as video: the previous frame is repeated on every tick without a new one,
    /// regions settle after 20 unchanged captures instead of 3, and CPU thresholds are raised.
    KRO_CONTENT_TYPE_VIDEO = 2,
};
static_assert(sizeof(KroContentType) == 4);

/// Quality of downsampling that a client may ask for. The library stores the value for the client and
/// does not act on it.
enum KroShareCaptureDownSampleQuality : int32_t {
    KRO_DOWNSAMPLE_QUALITY_DEFAULT = 2,
};
static_assert(sizeof(KroShareCaptureDownSampleQuality) == 4);

/// The presenter-overlay mode of a sharing, as the client reports it. The library keeps how long each
/// mode held and reports the one that held longest in the capture statistics; it gives the values no
/// other meaning.
enum KroPresenterOverlayMode : int32_t {
    /// No overlay mode has been reported.
    KRO_PRESENTER_OVERLAY_MODE_NONE = 0,
};
static_assert(sizeof(KroPresenterOverlayMode) == 4);

/// What a capture engine, its context and its capturer share.
enum SHARE_MODE : int32_t {
    SHARE_MODE_NULL = 0,
    SHARE_MODE_DESKTOP = 1,
    SHARE_MODE_APPLICATION = 2,
    SHARE_MODE_WINDOW = 3,
};
static_assert(sizeof(SHARE_MODE) == 4);

/// The client's kind of call session. The library passes it to the configuration store and traces it
/// in decimal; it gives the value no meaning.
enum KroSessionType : uint32_t {};
/// The client's direction of a sharing. The library only traces it.
enum KroDirection : uint32_t {};

}  // namespace kro
