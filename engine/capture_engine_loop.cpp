#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "context/share_capturer_context_linux.h"
#include "dexmo/image_dump.h"
#include "engine/capture_engine.h"
#include "engine/capture_results.h"
#include "foundation/dexmo_config.h"
#include "foundation/dexmo_stat.h"
#include "foundation/qel_common_util.h"
#include "foundation/qel_graphic_util.h"
#include "foundation/share_util.h"

namespace {

// A frame narrower or lower than this counts as temporarily paused.
constexpr int kMinFrameSide = 16;
// Without a new frame, the previous one is delivered again after this long.
constexpr std::chrono::milliseconds kRedeliverAfter{1000};
// Temporarily-paused results for longer than this are reported to the client.
constexpr std::chrono::milliseconds kTempPausedReportAfter{5000};
// Blank frames are sent at least this far apart.
constexpr std::chrono::milliseconds kBlankFrameEvery{1000};
// One duplicate frame is still delivered after this long.
constexpr std::chrono::milliseconds kDuplicateKeepAlive{1001};
constexpr std::chrono::milliseconds kStatusLogInterval{1000};
constexpr uint32_t kStatusLogLimit = 5;
// The averages restart from the current sample every this many frames.
constexpr uint32_t kAverageRestartFrames = 50;
// Consecutive temporarily-unavailable results before they are warned about.
constexpr uint32_t kTempUnavailableWarnAfter = 4;
// Below this difference from 1.0 the maximum capture size is not rescaled.
constexpr double kMaxSizeRescaleThreshold = 0.09;
// Opaque black in the byte order B, G, R, A.
constexpr uint8_t kBlackPixel[4] = {0x00, 0x00, 0x00, 0xFF};

uint32_t NowMs() {
    return static_cast<uint32_t>(QelCommonUtil::TickNowMS());
}

bool Elapsed(uint32_t since, uint32_t now, std::chrono::milliseconds limit) {
    return now - since > static_cast<uint32_t>(limit.count());
}

uint32_t Halve(uint32_t average, uint32_t sample) {
    return average == 0 ? sample : (average + sample) / 2;
}

// Narrower or lower than kMinFrameSide.
bool IsSmallFrame(kro::IShareFrame* frame) {
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    return width < kMinFrameSide || height < kMinFrameSide;
}

bool IsTemporarilyUnavailable(int result) {
    return result == kro::SHARE_RESULT_NO_NEW_FRAME || result == kro::SHARE_RESULT_TEMP_PAUSED ||
           result == kro::SHARE_RESULT_TEMP_UNAVAILABLE;
}

bool MayRedeliver(int result) {
    return IsTemporarilyUnavailable(result) || result == kro::SHARE_RESULT_RECT_EMPTY;
}

// Failures the client hears of as capture event 1001, besides the temporarily-unavailable ones.
bool IsReportedFailure(int result) {
    switch (result) {
        case foreign_result::kMinus318:
        case foreign_result::kMinus314:
        case foreign_result::kMinus306:
        case kro::SHARE_RESULT_NO_FRAME:
        case kro::SHARE_ERROR_CONTENT_CHECK:
        case kro::SHARE_ERROR_FAILURE:
        case foreign_result::kCode46004130:
            return true;
        default:
            return false;
    }
}

ShareTraceThinner g_thinOtherThread(100);
ShareTraceThinner g_thinStopped(100);
ShareTraceThinner g_thinNoSink(100);
ShareTraceThinner g_thinNoFrame(100);
ShareTraceThinner g_thinNoCapturer(100);
ShareTraceThinner g_thinOutOfMemory(300);
ShareTraceThinner g_thinNoPicture(100);
ShareTraceThinner g_thinTempUnavailable(30);
ShareTraceThinner g_thinCaptureFailed(100);
ShareTraceThinner g_thinCursor(100);
ShareTraceThinner g_thinRectEmpty(30);

}  // namespace

kro::IShareFrame* CShareCaptureEngine::_GetPreShareFrame() {
    return m_pCurShareFrame != m_pShareFrame.get() ? static_cast<kro::IShareFrame*>(m_pShareFrame.get())
                                                   : static_cast<kro::IShareFrame*>(m_pShareFrame2.get());
}

QELSize CShareCaptureEngine::_GetCurCaptureMaxSize() {
    DexmoConfig* config = DexmoConfig::Instance();
    if (config->m_bCaptureResampleFixSize)
        return QELSize(config->GetResampleScreenCaptureWidth(), config->GetResampleScreenCaptureHeight());
    return m_shareCapturerContext->m_sizeCaptureMax.load();
}

void CShareCaptureEngine::_CaptureProcess(uint32_t flags) {
    ++DexmoStat::Instance()->m_current.m_nCaptureProcess_Count;
    CaptureTick tick;
    _Tick(tick, flags);
    // A capturer asked to capture reads the X server's reports about the window stack itself; a tick
    // that ends before it is asked reads them here, so that none wait in the server while no frame is made.
    if (!tick.capturerAsked) {
        if (auto* context = dynamic_cast<ShareCapturerContextLinux*>(m_shareCapturerContext.get()))
            context->TakeWindowReports();
    }
}

void CShareCaptureEngine::_Tick(CaptureTick& tick, uint32_t flags) {
    if (!_TickMayRun()) return;
    if (!_BeginTick(tick, flags)) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        if (_CaptureStep(tick) != kro::SHARE_OK) return;
    }
    _LogCapturerStatus();
    _UpdateShareTempPausedStatus(tick.result == kro::SHARE_RESULT_TEMP_PAUSED);
    if (tick.result == kro::SHARE_RESULT_RECT_EMPTY) tick.blankFilled = _ProcessCaptureRectEmpty();
    _MeasureScale(tick);
    _PickRedelivery(tick);
    if (tick.cursorWanted) _CursorOverlay(tick);
    CaculateCaptureFps(tick.delivered);
    if (tick.delivered) {
        if (_DropsDuplicate(tick)) return;
        _Deliver(tick);
    }
    _ReportFailure(tick);
    _EndTick(tick);
}

bool CShareCaptureEngine::_TickMayRun() {
    const CScreenCaptureTaskThread* current = CScreenCaptureTaskThread::Current();
    if (current == nullptr || current->GetOwner() != this) {
        if (_TraceFirstThen(g_thinOtherThread))
            SHARE_TRACE_ERROR(
                "[CShareCaptureEngine::_CaptureProcess] _CaptureProcess just is called by Capturer thread");
        return false;
    }
    if (m_eSHARE_CAPTURE_ENGINE_STATUS == kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED) {
        if (_TraceFirstThen(g_thinStopped))
            SHARE_TRACE_ERROR(
                "[CShareCaptureEngine::_CaptureProcess]m_eSHARE_CAPTURE_ENGINE_STATUS=="
                "SHARE_CAPTURE_ENGINE_STATUS_STOPPED");
        return false;
    }
    if (m_pIShareCaptureEngineSink.load() == nullptr) {
        if (_TraceFirstThen(g_thinNoSink))
            SHARE_TRACE_ERROR("[CShareCaptureEngine::_CaptureProcess]m_pIShareCaptureEngineSink==nullptr");
        return false;
    }
    if (IsIpcCapturer()) {
        // The inter-process tick would run here; no engine of this library has one.
        _ChangeStatistics([](kro::_tagScreenShareCaptureStatistics& stats) { stats.m_uIpcCapturerUsed = 1; });
        return false;
    }
    return true;
}

bool CShareCaptureEngine::_BeginTick(CaptureTick& tick, uint32_t flags) {
    tick.frame = _GetCurShareFrame();
    if (tick.frame == nullptr) {
        if (_TraceFirstThen(g_thinNoFrame))
            SHARE_TRACE_ERROR(
                "[CShareCaptureEngine::_CaptureProcess]>>pIShareFrame=" << static_cast<const void*>(nullptr));
        return false;
    }
    DexmoConfig* config = DexmoConfig::Instance();
    if (_DeliveredFrameCount() % static_cast<uint32_t>(config->GetDumpDataEveryFrames()) == 0) {
        tick.dumpFrame = config->IsCaptureDumpDataEnabled();
        tick.dumpPoint = config->IsCaptureDumpPointDataEnabled();
        if (tick.dumpFrame || tick.dumpPoint) tick.dumpPrefix = config->GetCaptureDumpPathNamePrefix();
    }
    tick.flags = flags;
    tick.startMs = NowMs();
    tick.result = kro::SHARE_ERROR_FAILURE;
    tick.cursorWanted = (flags & kTickDrawCursor) != 0;
    tick.scale = config->GetCurrentScale();
    return true;
}

void CShareCaptureEngine::_MeasureScale(CaptureTick& tick) {
    const kro::IShareFrame::MetaInfo& meta = tick.frame->GetMetaInfo();
    const int captureWidth = meta.captureRect.right - meta.captureRect.left;
    if (captureWidth != 0) {
        int width = 0;
        int height = 0;
        tick.frame->GetFrameSize(width, height);
        tick.scale = static_cast<float>(width) / static_cast<float>(captureWidth);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    if (kro::IShareCapturer* capturer = _GetIShareCapturer()) tick.scale = capturer->GetScaleFactor();
}

bool CShareCaptureEngine::_DropsDuplicate(const CaptureTick& tick) {
    return !tick.redelivered && !m_bForceDeliver && _CheckFrameDuplicate(tick.frame);
}

void CShareCaptureEngine::_EndTick(const CaptureTick& tick) {
    if (tick.cursorWanted && !tick.cursorDrawn && _TraceFirstThen(g_thinCursor))
        SHARE_TRACE_ERROR("[CShareCaptureEngine::_CaptureProcess]>>Fail Capture Cursor,");
    DexmoConfig* config = DexmoConfig::Instance();
    if (config->m_bMagCaptureState && config->GetScreenCaptureMode() == kro::KRO_SCREEN_CAPTURE_MODE_MAG)
        _ChangeStatistics([](kro::_tagScreenShareCaptureStatistics& stats) { stats.m_uFlags |= 1u; });
}

int CShareCaptureEngine::_CaptureStep(CaptureTick& tick) {
    kro::IShareCapturer* capturer = _GetIShareCapturer();
    if (capturer == nullptr) {
        if (_TraceFirstThen(g_thinNoCapturer))
            SHARE_TRACE_ERROR("[CShareCaptureEngine::_CaptureProcess]>>pIShareFrame="
                              << static_cast<const void*>(tick.frame)
                              << ">>pIShareCapturer=" << static_cast<const void*>(nullptr));
        return kro::SHARE_ERROR_FAILURE;
    }
    if ((tick.flags & kTickCapture) == 0) return kro::SHARE_OK;
    if (capturer->SetCaptureMaxSize(_GetCurCaptureMaxSize()) != kro::SHARE_OK) return kro::SHARE_OK;

    DexmoStat::StatCounters& counters = DexmoStat::Instance()->m_current;
    ShareDumpTimeUsage timer;
    tick.capturerAsked = true;
    tick.result = capturer->Capture(tick.frame);
    if (tick.result == kro::SHARE_OK && tick.frame->GetFrameData() == nullptr &&
        tick.frame->GetShareFrameRawBuffer() == nullptr) {
        tick.result = kro::SHARE_ERROR_OUT_OF_MEMORY;
        SHARE_TRACE_THINNED(g_thinOutOfMemory, RK_TRACE_ERROR,
                            "CShareCaptureEngine::Capture fail with out of memory");
    } else if (tick.result == kro::SHARE_OK && !IsSmallFrame(tick.frame) && !_HoldsPicture(tick.frame)) {
        // No format, or less memory than its lines need: never delivered, and reported to the client as a
        // failed capture, so that the capturer's author learns why nothing arrives. A small frame is
        // taken as temporarily paused below instead, whatever it holds.
        tick.result = kro::SHARE_ERROR_CONTENT_CHECK;
        int width = 0;
        int height = 0;
        tick.frame->GetFrameSize(width, height);
        SHARE_TRACE_THINNED(
            g_thinNoPicture, RK_TRACE_WARNING,
            "[CShareCaptureEngine::_CaptureProcess]>>captured frame holds no whole picture, format="
                << static_cast<int>(tick.frame->GetFrameDataFormat()) << ",w=" << width << ",h=" << height
                << ",line=" << tick.frame->GetFrameLineBytes() << ",len=" << tick.frame->GetFrameDataLen());
    }
    if ((DexmoConfig::Instance()->m_uDebugFlag & DexmoConfig::DEBUG_FLAG_PERFORMANCE_TRACE) != 0)
        SHARE_TRACE_INFO("[Performance] _CaptureProcess Capture(pShareFrame) time =" << timer.Stop());

    if (tick.result == kro::SHARE_OK) {
        ++counters.m_nCaptureOKCount;
        tick.delivered = true;
        m_sharing.m_uTempUnavailableCount = 0;
        if (capturer->PointerCaptured()) tick.cursorWanted = false;
    } else {
        tick.cursorWanted = false;
        if (tick.result == kro::SHARE_RESULT_TEMP_PAUSED) ++counters.m_nCaptureTempPauseCount;
        if (tick.result == kro::SHARE_RESULT_NO_NEW_FRAME) ++counters.m_nCaptureNoDataCount;
        if (tick.result == kro::SHARE_RESULT_NO_FRAME) ++counters.m_nCaptureInProgressCount;
    }
    _ReportCaptureState(tick);

    if (tick.result == kro::SHARE_OK && IsSmallFrame(tick.frame)) {
        int width = 0;
        int height = 0;
        tick.frame->GetFrameSize(width, height);
        tick.delivered = false;
        tick.result = kro::SHARE_RESULT_TEMP_PAUSED;
        ++counters.m_nSkippedSmallFrameCount;
        SHARE_TRACE_VERBOSE(
            "CShareCaptureEngine::_CaptureProcess skiped share frame,cx=" << width << ",cy=" << height);
    }
    // May re-create the capturer: `capturer` is not used after this.
    ProcessCaptureResult(tick.result);
    if (m_eSHARE_CAPTURE_ENGINE_STATUS == kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED &&
        tick.result == kro::SHARE_OK)
        tick.result = kro::SHARE_RESULT_NO_NEW_FRAME;
    return kro::SHARE_OK;
}

void CShareCaptureEngine::_ReportCaptureState(CaptureTick& tick) {
    ShareCapturerContext& context = *m_shareCapturerContext;
    std::vector<unsigned long> windows;
    context.GetCapturedWindows(windows);
    DexmoStat::Instance()->m_current.m_nCapturedWindowCount = static_cast<uint32_t>(windows.size());
    if ((tick.result == kro::SHARE_OK || tick.result == kro::SHARE_RESULT_NO_NEW_FRAME) &&
        m_eKroShareType != kro::KroShareTypeDesktop) {
        std::vector<uint64_t> current(windows.begin(), windows.end());
        // A list the client did not hear of is not taken as heard: the next tick tries again.
        if (current != m_sharing.m_vecCapturedWindows && _ReportCapturedWindows(current))
            m_sharing.m_vecCapturedWindows = std::move(current);
    }

    const uint32_t uiEventType = m_eSHARE_CAPTURE_ENGINE_STATUS == kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED
                                     ? 0
                                     : context.GetUiEventType();
    if (uiEventType != m_sharing.m_uLastUiEventType) {
        OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_UI_EVENT_TYPE_CHANGED, static_cast<int>(uiEventType),
                       nullptr);
        SHARE_TRACE_INFO("Capture UiEventType current = " << uiEventType
                                                          << " former = " << m_sharing.m_uLastUiEventType);
        m_sharing.m_uLastUiEventType = uiEventType;
    }
    if (context.m_bRegionChangedLatch.exchange(false)) {
        QELRegion visible;
        context.GetVisiableRegion(visible);
        OnCapturedVisibleRegionChanged(visible.GetHandle());
    }
    if (tick.result != kro::SHARE_OK) return;
    QELRect box;
    if (!context.m_bWindowBaseAreaDisabled || context.m_bPortionEnabled) {
        QELRegion shared;
        context.GetSharedWindowRegion(shared);
        shared.GetRgnBox(box);
    } else {
        context.GetDisplayBoxRect(box);
    }
    OnCapturePositionChanged(box.left, box.top, box.right - box.left, box.bottom - box.top);
}

void CShareCaptureEngine::_PickRedelivery(CaptureTick& tick) {
    if (!MayRedeliver(tick.result)) return;
    kro::IShareFrame* previous = _GetPreShareFrame();
    if (previous == nullptr) return;
    bool again = tick.blankFilled;
    // Only a frame of this sharing is delivered again: the count restarts at every Start.
    if (!again && _DeliveredFrameCount() >= 1) {
        const bool paused = m_eSHARE_CAPTURE_ENGINE_STATUS == kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED;
        again = m_bForceDeliver ||
                (!paused && DexmoConfig::Instance()->m_eShareContentType == kro::KRO_CONTENT_TYPE_VIDEO) ||
                m_bIPCDropFrame || Elapsed(m_sharing.m_uLastDeliverMs, NowMs(), kRedeliverAfter);
    }
    if (!again) return;
    tick.cursorWanted = false;
    tick.delivered = true;
    tick.redelivered = true;
    ++DexmoStat::Instance()->m_current.m_nCaptureUsePrevCount;
    tick.frame = _FrameForRedelivery(previous);
    tick.frame->SetTimestamp(ShareUtil::GetCaptureFrameTimeStamp());
}

kro::IShareFrame* CShareCaptureEngine::_FrameForRedelivery(kro::IShareFrame* frame) {
    if (frame->GetShareFrameBuffer() == nullptr) return frame;
    // The client's buffer is handed out again through the wrapper, which points at its pixels.
    CShareFrame* wrapper = m_pWrapFrame.get();
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    wrapper->SetExternalBuf(frame->GetFrameData(), frame->GetFrameDataLen());
    wrapper->SetFrameDataFormat(frame->GetFrameDataFormat());
    wrapper->SetFrameSize(width, height);
    wrapper->SetFrameLineBytes(frame->GetFrameLineBytes());
    wrapper->SetMetaInfo(frame->GetMetaInfo());
    return wrapper;
}

void CShareCaptureEngine::_CursorOverlay(CaptureTick& tick) {
    if (m_bUseExternalPoint) {
        tick.cursorDrawn = true;
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        if (!m_pISharePointing ||
            m_pISharePointing->CapturePoint(tick.frame->GetFrameDataFormat(), tick.scale) != kro::SHARE_OK)
            return;
    }
    if (!m_pCursorImage) return;
    kro::IShareFrame* image = m_pCursorImage->GetImgData();
    const int x = m_nCursorX - m_pCursorImage->GetHotPointX();
    const int y = m_nCursorY - m_pCursorImage->GetHotPointY();
    if (tick.dumpPoint && image != nullptr) {
        const std::string path = tick.dumpPrefix + "_point_" + std::to_string(x) + "_" + std::to_string(y) +
                                 "_hot_" + std::to_string(m_pCursorImage->GetHotPointX()) + "_" +
                                 std::to_string(m_pCursorImage->GetHotPointY()) + ".png";
        SaveFrameToPNG(image, path.c_str());
    }
    if (image != nullptr) QelGraphicUtil::QelAlphaBlend(tick.frame, x, y, image);
    kro::IShareFrame::MetaInfo meta = tick.frame->GetMetaInfo();
    meta.pointerCaptured = true;
    tick.frame->SetMetaInfo(meta);
    tick.cursorDrawn = true;
}

void CShareCaptureEngine::_Deliver(CaptureTick& tick) {
    if (!tick.redelivered) m_pCurShareFrame = _GetPreShareFrame();
    m_bForceDeliver = false;
    if (tick.dumpFrame) SaveFrameToPNG(tick.frame, (tick.dumpPrefix + "_combined" + ".png").c_str());

    const uint32_t captureMs = NowMs() - tick.startMs;
    uint32_t frameCount = 0;
    // The count rises before the delivery, which may still find the sink gone; the timer leaves its
    // start-up period on it. A sharing that is being stopped delivers nothing more.
    if (!_ChangeStatistics([&](kro::_tagScreenShareCaptureStatistics& stats) {
            stats.m_nMsAverageCaptureCapabilityTime =
                Halve(stats.m_nMsAverageCaptureCapabilityTime, captureMs);
            frameCount = ++stats.m_uTotalFrames;
        }))
        return;
    const uint32_t deliverStart = NowMs();
    int width = 0;
    int height = 0;
    tick.frame->GetFrameSize(width, height);
    QELRect updateRect = _ComputeUpdateRect(tick, width, height);
    _UpdateShareData(tick.frame, updateRect);

    const uint32_t now = NowMs();
    const uint32_t deliverMs = now - deliverStart;
    bool newSize = false;
    kro::_tagScreenShareCaptureStatistics snapshot;
    if (!_ChangeStatistics([&](kro::_tagScreenShareCaptureStatistics& stats) {
            if (static_cast<uint32_t>(width) != stats.m_uFrameWidth ||
                static_cast<uint32_t>(height) != stats.m_uFrameHeight) {
                stats.m_uFrameWidth = static_cast<uint32_t>(width);
                stats.m_uFrameHeight = static_cast<uint32_t>(height);
                newSize = true;
            }
            if (frameCount % kAverageRestartFrames == 0) {
                stats.m_nMsAverageDeliverCapabilityTime = deliverMs;
                if (m_sharing.m_uLastDeliverMs != 0)
                    stats.m_nMsAverageCaptureTime = now - m_sharing.m_uLastDeliverMs;
            } else {
                stats.m_nMsAverageDeliverCapabilityTime =
                    Halve(stats.m_nMsAverageDeliverCapabilityTime, deliverMs);
                if (m_sharing.m_uLastDeliverMs != 0)
                    stats.m_nMsAverageCaptureTime =
                        Halve(stats.m_nMsAverageCaptureTime, now - m_sharing.m_uLastDeliverMs);
            }
            snapshot = stats;
        }))
        return;
    m_sharing.m_uLastDeliverMs = now;
    if (newSize)
        SHARE_TRACE_INFO("[CheckPoint][ScreenShare]CShareCaptureEngine::_CaptureProcess, new capture size w="
                         << width << ",h=" << height << " [this=" << static_cast<const void*>(this) << "]");
    if (frameCount == 1) {
        SHARE_TRACE_INFO(
            "[CheckPoint][ScreenShare]CShareCaptureEngine::_CaptureProcess, Capture first Frame w="
            << width << ",h=" << height << " [this=" << static_cast<const void*>(this) << "]");
    } else if (frameCount % static_cast<uint32_t>(DexmoConfig::Instance()->GetFrameTraceFrequency()) == 0) {
        SHARE_TRACE_DETAIL(
            "[CShareCaptureEngine::_CaptureProcess]>>Captured TotalFrames="
            << frameCount
            << "  m_nMsAverageDeliverCapabilityTime(ms)=" << snapshot.m_nMsAverageDeliverCapabilityTime
            << "  m_nMsAverageCaptureCapabilityTime(ms)=" << snapshot.m_nMsAverageCaptureCapabilityTime
            << "  m_nMsAverageCaptureTime(ms)=" << snapshot.m_nMsAverageCaptureTime << " [CheckPoint]");
    }
}

void CShareCaptureEngine::_ReportFailure(const CaptureTick& tick) {
    if (tick.result == kro::SHARE_OK ||
        m_eSHARE_CAPTURE_ENGINE_STATUS == kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED)
        return;
    if (IsTemporarilyUnavailable(tick.result)) {
        if (++m_sharing.m_uTempUnavailableCount > kTempUnavailableWarnAfter)
            SHARE_TRACE_THINNED(
                g_thinTempUnavailable, RK_TRACE_WARNING,
                "[CShareCaptureEngine::_CaptureProcess]>> Capture Content is temporary unavailable, times="
                    << m_sharing.m_uTempUnavailableCount << ", ret=" << tick.result);
        OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_CAPTURE_FAILED, tick.result, nullptr);
        return;
    }
    if (_TraceFirstThen(g_thinCaptureFailed))
        SHARE_TRACE_WARNING(
            "[CShareCaptureEngine::_CaptureProcess]>>Fail Capture Content, ret=" << tick.result);
    if (IsReportedFailure(tick.result))
        OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_CAPTURE_FAILED, tick.result, nullptr);
}

QELRect CShareCaptureEngine::_ComputeUpdateRect(const CaptureTick& tick, int width, int height) {
    const QELRect full(0, 0, width, height);
    ShareCapturerContext& context = *m_shareCapturerContext;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        kro::IShareCapturer* capturer = _GetIShareCapturer();
        if (capturer == nullptr) return full;
        if (m_eKroShareType == kro::KroShareTypeDesktop) {
            if (!context.m_bPortionEnabled || capturer->IsPortionSupport()) return full;
        } else if (context.m_bWindowBaseAreaDisabled || capturer->IsWindowAreaBaseContentSupport()) {
            return full;
        }
    }
    QELRect rect;
    if (tick.redelivered) {
        rect = m_sharing.m_rcLastUpdate;
    } else {
        QELRegion shared;
        context.GetSharedWindowRegion(shared);
        QELRegion display;
        context.GetDisplayRegion(display);
        QELRect displayBox;
        display.GetRgnBox(displayBox);
        shared.ProjectRgn(displayBox, 1.0f);
        QELRect box;
        shared.GetRgnBox(box);
        const bool inside = box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height;
        const bool empty = box.right <= box.left || box.bottom <= box.top;
        if (inside && !empty) rect = box;
    }
    _CalculateNewCaptureMaxFrameSize(rect, QELSize(width, height));
    return rect;
}

int CShareCaptureEngine::_CalculateNewCaptureMaxFrameSize(const QELRect& updateRect,
                                                          const QELSize& frameSize) {
    if (frameSize.width < 1 || frameSize.height < 1) return kro::SHARE_ERROR_FAILURE;
    const int rw = updateRect.right - updateRect.left;
    const int rh = updateRect.bottom - updateRect.top;
    if (rw >= 1 && rh >= 1) {
        const QELSize maxFrame = m_sizeMaxFrame.load();
        const double sx = static_cast<double>(maxFrame.width) / rw;
        const double sy = static_cast<double>(maxFrame.height) / rh;
        const double s = std::min(sx, sy);
        if (std::fabs(s - 1.0) >= kMaxSizeRescaleThreshold && s != 0.0) {
            const QELSize newMax(static_cast<int>(frameSize.width * s),
                                 static_cast<int>(frameSize.height * s));
            SHARE_TRACE_VERBOSE("[CShareCaptureEngine::_CaptureProcess]>>,scaleMax="
                                << s << ",scaleX=" << sx << ",scaleY=" << sy << ",w=" << newMax.width
                                << ",h=" << newMax.height);
            _UpdateCaptureMaxFrameSize(newMax);
        }
    }
    if (rw != m_sharing.m_rcLastUpdate.right - m_sharing.m_rcLastUpdate.left ||
        rh != m_sharing.m_rcLastUpdate.bottom - m_sharing.m_rcLastUpdate.top)
        SHARE_TRACE_INFO("[CShareCaptureEngine::_CaptureProcess]>>rcUpdate changed w=" << rw << ",h=" << rh);
    m_sharing.m_rcLastUpdate = updateRect;
    return kro::SHARE_OK;
}

bool CShareCaptureEngine::_CheckFrameDuplicate(kro::IShareFrame* frame) {
    if (frame == nullptr || !m_bCheckDupFrame || frame != m_pCurShareFrame) return false;
    // The other frame still holds the previous sharing's last picture until this sharing delivers one;
    // the first frame of a sharing is never the duplicate of a frame the client got before Start.
    if (_DeliveredFrameCount() == 0) return false;
    CShareFrame* self = frame == m_pShareFrame.get() ? m_pShareFrame.get() : m_pShareFrame2.get();
    CShareFrame* other = self == m_pShareFrame.get() ? m_pShareFrame2.get() : m_pShareFrame.get();
    // Both pictures must be whole, so the comparison stays inside their memory.
    if (!self->HasPixels() || !other->HasPixels()) return false;
    const int length = self->GetFrameDataLen();
    const uint32_t now = NowMs();
    if (length == other->GetFrameDataLen() &&
        std::memcmp(self->GetFrameData(), other->GetFrameData(), static_cast<size_t>(length)) == 0) {
        _ChangeStatistics([](kro::_tagScreenShareCaptureStatistics& stats) { ++stats.m_uDuplicateFrames; });
        if (m_sharing.m_uFirstDupMs == 0) {
            m_sharing.m_uFirstDupMs = now;
            return true;
        }
        if (now - m_sharing.m_uFirstDupMs < static_cast<uint32_t>(kDuplicateKeepAlive.count())) return true;
        m_sharing.m_uFirstDupMs = now;
        return false;
    }
    m_sharing.m_uFirstDupMs = 0;
    return false;
}

void CShareCaptureEngine::_UpdateShareTempPausedStatus(bool tempPaused) {
    kro::IShareFrame* previous = _GetPreShareFrame();
    const bool nothingDelivered = _DeliveredFrameCount() == 0;
    bool fillBlank = false;
    bool sendBlank = false;
    {
        // Pause, Resume and Stop change the status and post its report under this lock, so the reports
        // of this tick keep to the status it reads.
        std::lock_guard<std::mutex> lock(m_mtxStatus);
        if (m_eSHARE_CAPTURE_ENGINE_STATUS != kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING) {
            m_sharing.m_uTempPausedTicks = 0;
            m_sharing.m_uTempPausedSinceMs = 0;
            m_sharing.m_bTempPausedReported = false;
            return;
        }
        const uint32_t now = NowMs();
        if (tempPaused) {
            ++m_sharing.m_uTempPausedTicks;
            if (m_sharing.m_uTempPausedSinceMs == 0) {
                m_sharing.m_uTempPausedSinceMs = now;
                return;
            }
            if (!m_sharing.m_bTempPausedReported &&
                Elapsed(m_sharing.m_uTempPausedSinceMs, now, kTempPausedReportAfter)) {
                if (!m_sharing.m_bBlankFilled && nothingDelivered && previous != nullptr) {
                    fillBlank = true;
                    m_sharing.m_bBlankFilled = true;
                    SHARE_TRACE_INFO(
                        "[CShareCaptureEngine::_UpdateShareTempPausedStatus FillBlankFrame [this="
                        << static_cast<const void*>(this) << "]");
                }
                SHARE_TRACE_DETAIL(
                    "[CShareCaptureEngine::_UpdateShareTempPausedStatus OnCaptureStatusChanged("
                    "SHARE_CAPTURE_ENGINE_STATUS_TEMP_PAUSED) [this="
                    << static_cast<const void*>(this) << "]");
                OnCaptureStatusChanged(kro::SHARE_CAPTURE_ENGINE_STATUS_TEMP_PAUSED);
                m_sharing.m_bTempPausedReported = true;
            }
            if (m_sharing.m_bBlankFilled && nothingDelivered &&
                Elapsed(m_sharing.m_uTempPausedSinceMs, now, kBlankFrameEvery)) {
                sendBlank = true;
                m_sharing.m_uTempPausedSinceMs = now;
            }
        } else if (m_sharing.m_uTempPausedTicks > 0) {
            m_sharing.m_uTempPausedTicks = 0;
            m_sharing.m_uTempPausedSinceMs = 0;
            if (m_sharing.m_bTempPausedReported) {
                m_sharing.m_bTempPausedReported = false;
                SHARE_TRACE_DETAIL(
                    "[CShareCaptureEngine::_UpdateShareTempPausedStatus OnCaptureStatusChanged("
                    "m_eSHARE_CAPTURE_ENGINE_STATUS) [this="
                    << static_cast<const void*>(this) << "]");
                OnCaptureStatusChanged(m_eSHARE_CAPTURE_ENGINE_STATUS.load());
            }
        }
    }
    // The picture work and the delivery happen outside the status lock, which client calls need.
    if (fillBlank && _FillBlankFrame(previous) != kro::SHARE_OK) {
        // Without a maximum frame size the frame still holds the last picture handed out, maybe of an
        // earlier sharing: it never goes out as a blank frame.
        m_sharing.m_bBlankFilled = false;
        sendBlank = false;
    }
    if (sendBlank) _SendBlankFrame(previous);
}

bool CShareCaptureEngine::_ProcessCaptureRectEmpty() {
    kro::IShareFrame* previous = _GetPreShareFrame();
    if (previous != nullptr && (_DeliveredFrameCount() == 0 || !m_sharing.m_vecCapturedWindows.empty())) {
        m_sharing.m_vecCapturedWindows.clear();
        std::vector<unsigned long> none;
        OnCapturedWindowChanged(none);
        SHARE_TRACE_INFO("CShareCaptureEngine::_ProcessCaptureRectEmpty fill blank frame!");
        // Without a maximum frame size there is no blank frame to deliver.
        return _FillBlankFrame(previous) == kro::SHARE_OK;
    }
    SHARE_TRACE_THINNED(g_thinRectEmpty, RK_TRACE_WARNING,
                        "CShareCaptureEngine::_ProcessCaptureRectEmpty the shareFrame is NULL!");
    return false;
}

int CShareCaptureEngine::_FillBlankFrame(kro::IShareFrame* frame) {
    const QELSize maxFrame = m_sizeMaxFrame.load();
    const QELSize size = QelGraphicUtil::QelGetMaxCapSize(maxFrame, maxFrame);
    // Without a maximum frame size there is no blank frame, and the frame keeps what it holds.
    if (size.width < 1 || size.height < 1) return kro::SHARE_ERROR_FAILURE;
    frame->Reset();
    const int result = frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, size.width, size.height, 0,
                                           ShareUtil::GetCaptureFrameTimeStamp());
    if (result != kro::SHARE_OK) return result;
    // Black, never what the memory held before: a blank frame goes to the remote side.
    for (int row = 0; row < size.height; ++row) {
        uint8_t* line = frame->GetFrameLineData(row);
        if (line == nullptr) continue;
        for (int column = 0; column < size.width; ++column)
            std::memcpy(line + static_cast<size_t>(column) * sizeof kBlackPixel, kBlackPixel,
                        sizeof kBlackPixel);
    }
    kro::IShareFrame::MetaInfo meta;
    meta.captureRect = QELRect(0, 0, size.width, size.height);
    frame->SetMetaInfo(meta);
    return kro::SHARE_OK;
}

void CShareCaptureEngine::_SendBlankFrame(kro::IShareFrame* frame) {
    if (frame == nullptr) return;
    const QELSize maxFrame = m_sizeMaxFrame.load();
    QELRect updateRect(0, 0, maxFrame.width, maxFrame.height);
    kro::IShareFrame* delivered = _FrameForRedelivery(frame);
    delivered->SetTimestamp(ShareUtil::GetCaptureFrameTimeStamp());
    _UpdateShareData(delivered, updateRect);
}

void CShareCaptureEngine::_LogCapturerStatus() {
    if (m_sharing.m_uStatusLogCount >= kStatusLogLimit) return;
    const uint32_t now = NowMs();
    if (m_sharing.m_uStatusLogStartMs == 0) {
        m_sharing.m_uStatusLogStartMs = now;
        return;
    }
    if (now - m_sharing.m_uStatusLogStartMs < static_cast<uint32_t>(kStatusLogInterval.count())) return;
    ++m_sharing.m_uStatusLogCount;
    m_sharing.m_uStatusLogStartMs = now;
    SHARE_TRACE_INFO("[CShareCaptureEngine::_LogCapturerStatus]>> Capture status in "
                     << m_sharing.m_uStatusLogCount << "st second, capmode="
                     << static_cast<int>(DexmoConfig::Instance()->GetScreenCaptureMode()) << ", captured="
                     << _DeliveredFrameCount() << ", NACtimes=" << m_sharing.m_uTempUnavailableCount);
}

int CShareCaptureEngine::CopySystemBufferShareFrame(kro::IShareFrame* destination, kro::IShareFrame* source,
                                                    int /*flags*/) {
    return destination == nullptr || source == nullptr ? kro::SHARE_ERROR_FAILURE : kro::SHARE_OK;
}
