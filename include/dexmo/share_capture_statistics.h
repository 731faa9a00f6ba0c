#pragma once

#include <cstddef>
#include <cstdint>

namespace kro {

/// The capture statistics of one engine: 112 bytes in the machine's byte order, without padding. An
/// engine keeps one from its Start to its Stop and hands out copies (IShareCaptureEngine::
/// GetShareCaptureStatistic); a capturer may hand the engine a record of its own
/// (IShareCapturerSink::OnCaptureStatistics). Bytes named reserved are never written by the engine: they
/// keep what a capturer's record put there, zero otherwise.
struct _tagScreenShareCaptureStatistics {
    /// Frames delivered to the client since Start, re-deliveries and blank frames included.
    uint32_t m_uTotalFrames;
    /// Average milliseconds between two deliveries.
    uint32_t m_nMsAverageCaptureTime;
    uint8_t m_reserved8[8];
    /// Width and height of the last delivered frame.
    uint32_t m_uFrameWidth;
    uint32_t m_uFrameHeight;
    /// Frames per second delivered, measured over windows of about one second.
    float m_fMeasuredFps;
    /// Frames found identical to the previous one while duplicate checking is on.
    uint32_t m_uDuplicateFrames;
    /// Bit 0: a magnifier capture ran (never on this platform). Bits 1 and 2 belong to capturers and
    /// survive a capturer's record.
    uint32_t m_uFlags;
    uint8_t m_reserved36[36];
    /// The capture mode in use (a KroScreenCaptureMode), filled into every copy handed out.
    uint8_t m_uCaptureMode;
    uint8_t m_reserved73[3];
    /// Zero in every copy handed out.
    uint8_t m_reserved76[4];
    /// The presenter-overlay mode that held longest over the last minute, filled into every copy.
    uint8_t m_uPresenterOverlayMode;
    uint8_t m_reserved81[15];
    /// 1 once the engine has used a capturer in another process (never on this platform).
    uint8_t m_uIpcCapturerUsed;
    uint8_t m_reserved97;
    /// The second metadata flag (IShareFrame::MetaInfo::secondFlag) of the last delivered frame.
    uint8_t m_uMetaSecondFlag;
    uint8_t m_reserved99;
    /// Average milliseconds that one delivery to the client's sink took.
    uint32_t m_nMsAverageDeliverCapabilityTime;
    /// Average milliseconds from the start of a capture to the delivery of its frame.
    uint32_t m_nMsAverageCaptureCapabilityTime;
    uint8_t m_reserved108[4];
};

static_assert(sizeof(_tagScreenShareCaptureStatistics) == 112);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uTotalFrames) == 0);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_nMsAverageCaptureTime) == 4);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uFrameWidth) == 16);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uFrameHeight) == 20);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_fMeasuredFps) == 24);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uDuplicateFrames) == 28);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uFlags) == 32);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uCaptureMode) == 72);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_reserved76) == 76);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uPresenterOverlayMode) == 80);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uIpcCapturerUsed) == 96);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_uMetaSecondFlag) == 98);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_nMsAverageDeliverCapabilityTime) == 100);
static_assert(offsetof(_tagScreenShareCaptureStatistics, m_nMsAverageCaptureCapabilityTime) == 104);

}  // namespace kro
