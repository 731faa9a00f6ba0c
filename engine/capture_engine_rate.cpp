#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "dexmo/platform/config_store.h"
#include "engine/capture_engine.h"
#include "engine/capture_results.h"
#include "foundation/dexmo_config.h"
#include "foundation/qel_common_util.h"
#include "foundation/share_util.h"

namespace {

constexpr uint32_t kMinFps = 1;
constexpr uint32_t kMaxFps = 60;
// Length of one window of the measured frame rate.
constexpr std::chrono::milliseconds kFpsWindow{1000};
// A run of failures this long falls back whatever the result.
constexpr std::chrono::milliseconds kFailureFallbackAfter{5000};
// The capture mode for which a fallback re-creates the capturer in the same mode, and how often.
constexpr kro::KroScreenCaptureMode kRetryMode = kro::KRO_SCREEN_CAPTURE_MODE_SCK;
constexpr uint32_t kMaxFallbackRetries = 3;
// The configuration store's toggle that allows another fallback mode.
constexpr KroFeatureToggleID kFallbackToggle = 207;

// The CPU-load rule.
constexpr uint32_t kProcessCpuHigh = 75;
constexpr uint32_t kProcessCpuLow = 60;
constexpr uint32_t kSystemCpuHigh = 50;
constexpr uint32_t kSystemCpuLow = 15;
constexpr float kVideoContentCpuFactor = 2.5f;
constexpr int kCpuLoadRunLength = 5;
constexpr uint32_t kVideoHighLoadFps = 20;
constexpr uint32_t kLowLoadFpsStep = 2;
constexpr uint32_t kVideoLowLoadFpsStep = 5;

uint32_t NowMs() {
    return static_cast<uint32_t>(QelCommonUtil::TickNowMS());
}

bool IsValidFps(uint32_t fps) {
    return fps >= kMinFps && fps <= kMaxFps;
}

// Results after which the capturer is given up at once; all but the first are foreign results, which
// come only from capturers of other platforms or of the client.
bool FallsBackAtOnce(int result) {
    switch (result) {
        case kro::SHARE_ERROR_FAILURE:
        case foreign_result::kMinus306:
        case foreign_result::kMinus309:
        case foreign_result::kMinus312:
        case foreign_result::kMinus313:
        case foreign_result::kMinus314:
        case foreign_result::kMinus317:
        case foreign_result::kMinus318:
        case foreign_result::kCode46004130:
        case foreign_result::kCode46004131:
        case foreign_result::kCode46034107:
        case foreign_result::kCode46034108:
            return true;
        default:
            return false;
    }
}

bool IsVideoContent() {
    return DexmoConfig::Instance()->m_eShareContentType == kro::KRO_CONTENT_TYPE_VIDEO;
}

}  // namespace

int32_t CShareCaptureEngine::SetCaptureFps(uint32_t fps) {
    if (fps == m_uRequestedFps) return kro::SHARE_OK;
    uint32_t rate = fps;
    std::string key = "kro_share_capturer_fps";
    int debugFps = 0;
    if (CKroDebugFileConfig::instance()->GetValueInt(key, debugFps) == 0 &&
        debugFps >= static_cast<int>(kMinFps) && debugFps <= static_cast<int>(kMaxFps)) {
        rate = static_cast<uint32_t>(debugFps);
        SHARE_TRACE_WARNING("[CShareCaptureEngine::SetCaptureFps]>> reset debug_config="
                            << debugFps << ",user_config=" << fps);
    }
    SHARE_TRACE_DETAIL("[CShareCaptureEngine::SetCaptureFps]>>nFps=" << fps);
    // A refused rate is not remembered, so asking for it again is refused again.
    if (!IsValidFps(rate)) return kro::SHARE_ERROR_FAILURE;
    m_uRequestedFps = rate;
    return SetCaptureFps_i(rate);
}

int CShareCaptureEngine::SetCaptureFps_i(uint32_t fps) {
    if (!IsValidFps(fps)) return kro::SHARE_ERROR_FAILURE;
    return RunOnCaptureThread([this, fps] {
        m_uCaptureFps = fps;
        m_shareCapturerContext->SetCaptureFps(static_cast<int>(fps));
        const auto contextFps = static_cast<uint32_t>(m_shareCapturerContext->m_nCaptureFps.load());
        {
            std::lock_guard<std::mutex> lock(m_mtxThread);
            if (m_pCScreenCaptureTaskThread != nullptr && m_pCScreenCaptureTaskThread->GetFps() != contextFps)
                m_pCScreenCaptureTaskThread->SetFps(contextFps);
        }
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        kro::IShareCapturer* capturer = _GetIShareCapturer();
        if (capturer == nullptr) return static_cast<int>(kro::SHARE_ERROR_FAILURE);
        return static_cast<int>(capturer->SetFPS(static_cast<int>(contextFps)));
    });
}

void CShareCaptureEngine::CaculateCaptureFps(bool delivered) {
    const uint32_t now = NowMs();
    if (m_sharing.m_uFpsWindowStartMs == 0) {
        m_sharing.m_uFpsWindowStartMs = now;
        return;
    }
    if (delivered) ++m_sharing.m_uFpsWindowFrames;
    const uint32_t elapsed = now - m_sharing.m_uFpsWindowStartMs;
    if (elapsed <= static_cast<uint32_t>(kFpsWindow.count())) return;
    const auto fps = static_cast<float>(m_sharing.m_uFpsWindowFrames * 1000.0 / elapsed);
    float previous = 0.0f;
    _ChangeStatistics([&](kro::_tagScreenShareCaptureStatistics& stats) {
        previous = stats.m_fMeasuredFps;
        stats.m_fMeasuredFps = fps;
    });
    if (std::fabs(fps - previous) >= 0.5f) SHARE_TRACE_DETAIL("[FPS] updated to: " << fps);
    m_sharing.m_uFpsWindowStartMs = now;
    m_sharing.m_uFpsWindowFrames = 0;
}

int32_t CShareCaptureEngine::SetCaptureMode(kro::KroScreenCaptureMode mode) {
    if (!ShareUtil::IsValidateScreenCapturerType(mode)) {
        SHARE_TRACE_ERROR(
            "[CShareCaptureEngine::SetCaptureMode] invalid capturer type = " << static_cast<int>(mode));
        return kro::SHARE_ERROR_NOT_SUPPORTED;
    }
    DexmoConfig::Instance()->SetUserPreferScreenCaptureMode(mode);
    SHARE_TRACE_INFO("[CShareCaptureEngine::SetCaptureMode]>> try to set new capture mode "
                     << kro::ScreenCapturerModeToString(mode));
    RunOnCaptureThread([this, mode] { return _SetCaptureType(mode, false); });
    return kro::SHARE_OK;
}

int CShareCaptureEngine::_SetCaptureType(kro::KroScreenCaptureMode mode, bool force) {
    DexmoConfig* config = DexmoConfig::Instance();
    const kro::KroScreenCaptureMode old = config->GetScreenCaptureMode();
    const bool ipcSwitch = IsIpcCapturer() && !ShareUtil::CanUseIPCCapturer();
    if (!ipcSwitch && mode == old && !force) return kro::SHARE_OK;
    config->SetScreenCaptureMode(mode);
    SHARE_TRACE_INFO("[CheckPoint]"
                     << "[ScreenShare]"
                     << "CShareCaptureEngine::_SetCaptureType old=" << kro::ScreenCapturerModeToString(old)
                     << ",new=" << kro::ScreenCapturerModeToString(config->GetScreenCaptureMode())
                     << ",user=" << kro::ScreenCapturerModeToString(config->GetUserPreferScreenCaptureMode())
                     << ",isIPCSwitch=" << (ipcSwitch ? 1 : 0) << " [this=" << static_cast<const void*>(this)
                     << "]");
    RunOnCaptureThread([this] {
        if (!_ReCreateShareCapturer()) {
            SHARE_TRACE_ERROR("[CShareCaptureEngine::_SetCaptureType] failed >> recreate share capturer");
            return static_cast<int>(kro::SHARE_ERROR_FAILURE);
        }
        m_sharing.m_uStatusLogCount = 0;
        m_sharing.m_uStatusLogStartMs = 0;
        return static_cast<int>(kro::SHARE_OK);
    });
    if (m_uCaptureFps >= kMinFps) SetCaptureFps_i(m_uCaptureFps);
    return kro::SHARE_OK;
}

bool CShareCaptureEngine::_ReCreateShareCapturer() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    DexmoConfig* config = DexmoConfig::Instance();
    config->m_bMagCaptureState = false;
    if (m_pIShareCapturer != nullptr) {
        DestroyShareCapture(m_pIShareCapturer);
        m_pIShareCapturer = nullptr;
    }
    kro::SHARE_MODE mode = kro::SHARE_MODE_NULL;
    switch (m_eKroShareType) {
        case kro::KroShareTypeDesktop:
            mode = kro::SHARE_MODE_DESKTOP;
            break;
        case kro::KroShareTypeApplication:
            mode = kro::SHARE_MODE_APPLICATION;
            break;
        case kro::KroShareTypeWindow:
            mode = kro::SHARE_MODE_WINDOW;
            break;
        default:
            // A capturer of the client's is never re-created.
            return false;
    }
    std::shared_ptr<ShareCapturerContext> context = m_shareCapturerContext;
    m_pIShareCapturer = CreateShareCapture(mode, context);
    if (m_pIShareCapturer == nullptr) return false;
    if (config->m_bSharePrimary && !IsIpcCapturer())
        OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_IN_PROCESS_CAPTURER, 0, nullptr);
    m_pIShareCapturer->AddSink(this);
    if (m_eSHARE_CAPTURE_ENGINE_STATUS == kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED) {
        m_pIShareCapturer->Pause();
        m_bCapturerPaused = true;
    }
    const bool ready = m_pIShareCapturer->Reinit();
    _UpdateShareCapturePosition();
    return ready;
}

void CShareCaptureEngine::ProcessCaptureResult(int result) {
    if (result == kro::SHARE_OK || result == kro::SHARE_RESULT_NO_NEW_FRAME ||
        result == kro::SHARE_RESULT_RECT_EMPTY) {
        m_uFailureStartMs = 0;
        m_sharing.m_uTempPauseStartMs = 0;
        m_bDisplayLost = false;
        return;
    }
    if (result == kro::SHARE_RESULT_TEMP_PAUSED) {
        if (m_sharing.m_uTempPauseStartMs == 0) m_sharing.m_uTempPauseStartMs = NowMs();
        return;
    }
    if (result == kro::SHARE_ERROR_DISPLAY_LOST || m_bDisplayLost) {
        // A lost display never falls back.
        m_uFailureStartMs = 0;
        m_sharing.m_uTempPauseStartMs = 0;
        return;
    }
    if (result == kro::SHARE_RESULT_FAIL_NO_FALLBACK || !m_bEnableCapturerFallback) return;

    uint32_t now = NowMs();
    if (m_sharing.m_uTempPauseStartMs != 0) {
        // Time spent temporarily paused does not count as failing.
        const uint32_t pause = now - m_sharing.m_uTempPauseStartMs;
        m_sharing.m_uTempPauseStartMs = 0;
        if (m_uFailureStartMs != 0) {
            const uint32_t age = now - m_uFailureStartMs;
            if (age != 0 && age < pause) {
                // The run began during the pause.
                m_uFailureStartMs = 0;
                return;
            }
            m_uFailureStartMs += pause;
        }
    }
    now = NowMs();
    if (m_uFailureStartMs == 0) {
        if (FallsBackAtOnce(result)) {
            _FallBack(result, true);
        } else {
            m_uFailureStartMs = now;
        }
        return;
    }
    const uint32_t age = now - m_uFailureStartMs;
    if (age >= static_cast<uint32_t>(kFailureFallbackAfter.count())) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::ProcessCapturingFailure] failureTime is "
                         << age << ", failureTimeThreshold is " << kFailureFallbackAfter.count());
        _FallBack(result, false);
    } else if (FallsBackAtOnce(result)) {
        _FallBack(result, true);
    }
}

void CShareCaptureEngine::_FallBack(int result, bool traceError) {
    if (traceError) SHARE_TRACE_ERROR("[CShareCaptureEngine::ProcessCapturingFailure] error = " << result);
    const kro::KroScreenCaptureMode current = DexmoConfig::Instance()->GetScreenCaptureMode();
    m_uFailureStartMs = 0;
    m_sharing.m_uTempPauseStartMs = 0;
    const bool allowAlternative = static_cast<bool>(GetFeatureToggle(kFallbackToggle));
    const kro::KroScreenCaptureMode target = ShareUtil::GetFallbackCapturerType(
        current, kro::SCREEN_CAPTURER_FALLBACK_REASON_CAPTURE_FAILURE, allowAlternative);
    if (target != current) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::ProcessCapturingFailure fallback screen capturer from ["
                         << kro::ScreenCapturerModeToString(current) << "], to ["
                         << kro::ScreenCapturerModeToString(target) << "]"
                         << ",IsIpc=" << (IsIpcCapturer() ? 1 : 0));
    } else {
        SHARE_TRACE_INFO(
            "[CShareCaptureEngine::ProcessCapturingFailure fallback screen capturer, type not changed! "
            "type = ["
            << kro::ScreenCapturerModeToString(target) << "]"
            << ",IsIpc=" << (IsIpcCapturer() ? 1 : 0));
    }
    _SetCaptureType(target, _NeedCreateFallbackCapturer(target, result));
}

bool CShareCaptureEngine::_NeedCreateFallbackCapturer(kro::KroScreenCaptureMode mode, int result) {
    if (result == kro::SHARE_RESULT_FAIL_NO_FALLBACK || mode != kRetryMode ||
        m_uFallbackRetryCount >= kMaxFallbackRetries)
        return false;
    ++m_uFallbackRetryCount;
    SHARE_TRACE_INFO("[CShareCaptureEngine::_NeedCreateFallbackCapturer, retry capture type "
                     << static_cast<int>(kRetryMode) << " for " << m_uFallbackRetryCount << "times");
    return true;
}

void CShareCaptureEngine::checkCPUUsage(uint32_t processCpu, uint32_t systemCpu) {
    const bool video = IsVideoContent();
    const float factor = video ? kVideoContentCpuFactor : 1.0f;
    const auto system = static_cast<float>(systemCpu);
    int count = m_nCpuLoadCount;
    if (processCpu >= kProcessCpuHigh || system >= kSystemCpuHigh * factor) {
        ++count;
    } else if (processCpu <= kProcessCpuLow && system <= kSystemCpuLow * factor) {
        --count;
    } else {
        m_nCpuLoadCount = 0;
        return;
    }
    if (std::abs(count) < kCpuLoadRunLength) {
        m_nCpuLoadCount = count;
        return;
    }
    const uint32_t old = m_uCaptureFps;
    const uint32_t rate =
        count > 0 ? (video ? kVideoHighLoadFps : (old <= 1 ? 1 : old / 2))
                  : std::min(old + (video ? kVideoLowLoadFpsStep : kLowLoadFpsStep), m_uRequestedFps.load());
    if (rate != old) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::checkCPUUsage]>>adjust fps old=" << old << ",new=" << rate);
        SetCaptureFps_i(rate);
    }
    m_nCpuLoadCount = 0;
}
