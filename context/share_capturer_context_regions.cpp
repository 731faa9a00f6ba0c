#include "context/share_capturer_context.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_util.h"

// The snapshot-compute-commit cycle that every context class shares: the snapshot copies the input, the
// subclass computes into the working set, and the commit publishes the outputs in one step under the
// data lock.

namespace {

// Consecutive unchanged computations after which the visible region counts as stable.
constexpr uint32_t kStableCountDefaultContent = 3;
constexpr uint32_t kStableCountOtherContent = 20;

}  // namespace

void ShareCapturerContext::_InitParamSet(ContextParamSet& params) {
    {
        std::lock_guard lock(m_mtxData);
        params.sharedWindows = {m_vSharedWindows.begin(), m_vSharedWindows.end()};
        params.unsharedWindows = {m_vUnSharedWindows.begin(), m_vUnSharedWindows.end()};
        params.sharedApps = m_vSharedApps;
        params.unsharedApps = m_vUnSharedApps;
    }
    std::lock_guard lock(m_mtxDisplay);
    params.sharedDisplays = m_vSharedDisplays;
    params.displayRegion = m_rgnDisplay;
}

void ShareCapturerContext::_UpdateAppsDisplay(ContextParamSet& params) {
    DexmoConfig* config = DexmoConfig::Instance();
    const bool keepClientDisplays =
        (config->m_uDebugFlag & DexmoConfig::DEBUG_FLAG_NO_APP_DISPLAY_SWITCH) != 0;
    if (m_eShareMode == kro::SHARE_MODE_DESKTOP || keepClientDisplays || !config->m_bAutoSwitchDisplay) {
        params.appMonitors = params.sharedDisplays;
    }
}

int ShareCapturerContext::_CommitParamSet(ContextParamSet& params) {
    std::lock_guard lock(m_mtxData);
    const bool changed = m_rgnVisible != params.visibleRegion;
    m_bRegionChanged = changed;
    if (changed) m_bRegionChangedLatch = true;

    m_bTarvoAnnotationStarted = params.annotationStarted;
    DexmoConfig* config = DexmoConfig::Instance();
    if (config->m_bAnnotationStarted != params.annotationStarted)
        config->m_bAnnotationStarted = params.annotationStarted;

    m_rgnOverlap = params.overlapRegion;
    m_rgnVisible = params.visibleRegion;
    m_rgnSharedWindow = params.sharedWindowRegion;
    m_rgnNeedMove = params.needMoveRegion;
    // The working set's vectors are emptied at the start of the next computation, so an exchange is enough.
    m_vCapturedWindows.swap(params.capturedWindows);
    m_vCapturedExcludedWindows.swap(params.capturedExcludedWindows);
    m_vNeedMoveWindows.swap(params.needMoveWindows);
    m_vAppMonitors = params.appMonitors;
    return 0;
}

void ShareCapturerContext::GetCapturedWindows(std::vector<unsigned long>& windows) {
    std::vector<unsigned long> captured;
    std::vector<uint32_t> appMonitors;
    {
        std::lock_guard lock(m_mtxData);
        captured = m_vCapturedWindows;
        appMonitors = m_vAppMonitors;
    }
    DexmoConfig* config = DexmoConfig::Instance();
    const bool allDisplays = config->m_bIsWayland || appMonitors.size() < 2 ||
                             (m_eShareMode != kro::SHARE_MODE_DESKTOP && config->m_bAppWindowCrossDisplay);
    if (allDisplays) {
        windows = std::move(captured);
        return;
    }
    // Asked outside the lock: each lookup opens a display connection of its own.
    for (unsigned long window : captured) {
        if (ShareUtil::GetWindowDisplayID(window) == appMonitors.front()) windows.push_back(window);
    }
}

int ShareCapturerContext::CheckIfRegionChanged() {
    DexmoConfig* config = DexmoConfig::Instance();
    if (m_eShareMode == kro::SHARE_MODE_DESKTOP || config->m_bSkipStrictRegionCheck) {
        UpdateShareCapturerContext();
        return 0;
    }
    QELRegion before;
    QELRegion after;
    GetVisiableRegion(before);
    UpdateShareCapturerContext();
    GetVisiableRegion(after);
    const uint32_t threshold = config->m_eShareContentType == kro::KRO_CONTENT_TYPE_DEFAULT
                                   ? kStableCountDefaultContent
                                   : kStableCountOtherContent;
    if (m_bRegionCheckFirst.exchange(false)) {
        m_nRegionStableCount = threshold;
        return 0;
    }
    const uint32_t count = before != after ? (m_nRegionStableCount = 0) : ++m_nRegionStableCount;
    if (count >= threshold) {
        m_nRegionStableCount = threshold;
        return 0;
    }
    return 1;
}
