#include "context/share_capturer_context_linux.h"

#include <chrono>

#include "foundation/dexmo_config.h"
#include "foundation/qel_common_util.h"
#include "foundation/qel_graphic_util.h"
#include "foundation/referenced_type_wrapper.h"
#include "foundation/share_trace.h"
#include "source/monitor_enum_linux.h"

namespace {

using namespace std::chrono_literals;

// How long the capturers stay paused after a shared window stopped moving, and after the visible
// region stopped changing.
constexpr std::chrono::milliseconds kMoveSettleTime = 500ms;
constexpr std::chrono::milliseconds kRegionSettleTime = 1000ms;

// The pause clock: milliseconds cut to 32 bits, compared by unsigned difference so it may wrap.
uint32_t PauseClockNow() {
    return static_cast<uint32_t>(QelCommonUtil::TickNowMS());
}

// One pause latch. It answers true while `flag` is set, once more on the first call that sees it clear
// (which starts the settle time), and then until `settle` has passed since that call.
bool StepLatch(bool flag, bool& seen, uint32_t& settleTick, std::chrono::milliseconds settle) {
    if (flag) {
        seen = true;
        return true;
    }
    if (seen) {
        settleTick = PauseClockNow();
        seen = false;
        return true;
    }
    return PauseClockNow() - settleTick < static_cast<uint32_t>(settle.count());
}

}  // namespace

ShareCapturerContextLinux::ShareCapturerContextLinux()
    : m_pDisplay(OpenXDisplay()), m_windowWatch(m_pDisplay.get()) {}

ShareCapturerContextLinux::~ShareCapturerContextLinux() {
    // Subscribers may call back into this class; stop them before any of it goes.
    StopObserverDelivery();
}

Display* ShareCapturerContextLinux::GetContext() {
    return m_pDisplay.get();
}

bool ShareCapturerContextLinux::IsScreenLocked() {
    return false;
}

int ShareCapturerContextLinux::InitKroConfig(uint32_t callId, kro::KroSessionType sessionType,
                                             kro::KroDirection direction) {
    SHARE_TRACE_INFO("ShareCapturerContextLinux::InitKroConfig, callId="
                     << callId << ", sessionType=" << sessionType << ", dir=" << direction
                     << " [this=" << static_cast<const void*>(this) << "]");
    return ShareCapturerContext::InitKroConfig(callId, sessionType, direction) == 0
               ? 0
               : kro::SHARE_ERROR_FAILURE;
}

int ShareCapturerContextLinux::InitDisplays() {
    m_rgnDisplay.Empty();
    m_mapDisplayRects.clear();
    if (m_vSharedDisplays.empty()) return 0;

    CMonitorEnumLinux* monitors = CMonitorEnumLinux::instance();
    monitors->Refresh();
    for (uint32_t id : m_vSharedDisplays) {
        kro::IShareSource* found = nullptr;
        monitors->GetSourceBySourceId(id, &found);
        const auto source = ReferencedTypeWrapper<kro::IShareSource>::Adopt(found);
        if (!source) continue;
        const QELRect rect = source->GetSourceRect(false);
        if (rect.left == rect.right || rect.top == rect.bottom) continue;
        m_mapDisplayRects[id] = rect;
        m_rgnDisplay.AddRect(rect);
        SHARE_TRACE_VERBOSE("ShareCapturerContextLinux::InitDisplays, dispalyid:" << id << " m_rgnDisplay="
                                                                                  << m_rgnDisplay.ToString());
        UpdateCaptureScale(rect);
    }
    SHARE_TRACE_VERBOSE("ShareCapturerContextLinux::InitDisplays,m_rgnDisplay=" << m_rgnDisplay.ToString());
    return 0;
}

void ShareCapturerContextLinux::UpdateCaptureScale(const QELRect& displayRect) {
    const QELSize display{displayRect.right - displayRect.left, displayRect.bottom - displayRect.top};
    const QELSize maximum = m_sizeCaptureMax;
    // Only a display at least as large as the maximum in both directions is scaled down.
    const bool fits = display.width < maximum.width || display.height < maximum.height || display == maximum;
    if (fits) {
        DexmoConfig::Instance()->SetCurrentScale(1.0f);
        return;
    }
    const QELSize fitted = QelGraphicUtil::QelGetMaxCapSize(display, maximum);
    DexmoConfig::Instance()->SetCurrentScale(static_cast<float>(fitted.width) /
                                             static_cast<float>(display.width));
}

bool ShareCapturerContextLinux::shouldPauseCapturing() {
    if (DexmoConfig::Instance()->m_bIsWayland) return false;
    if (m_eShareMode == kro::SHARE_MODE_DESKTOP) return false;
    return IsInDragingStatus() || IsVisibleRegionChanged();
}

bool ShareCapturerContextLinux::IsInDragingStatus() {
    return StepLatch(m_bSharedWindowMoved, m_bMoveSeen, m_uMoveSettleTick, kMoveSettleTime);
}

bool ShareCapturerContextLinux::IsVisibleRegionChanged() {
    return StepLatch(m_bRegionChanged, m_bRegionChangeSeen, m_uRegionSettleTick, kRegionSettleTime);
}
