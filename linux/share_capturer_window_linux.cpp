#include "linux/share_capturer_window_linux.h"

#include "dexmo/share_source.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"
#include "linux/share_capturer_linux.h"

namespace {

/// The source type of a window source; its unique id is the window handle.
constexpr int32_t kWindowSourceType = 3;

bool IsWindowSource(kro::IShareSource* source) {
    return source && static_cast<int32_t>(source->GetSourceType()) == kWindowSourceType;
}

}  // namespace

CShareCapturerWindowLinux::CShareCapturerWindowLinux(std::shared_ptr<ShareCapturerContext>& context)
    : CShareCapturerCompositeLinux(context, kro::SHARE_MODE_WINDOW) {
    SHARE_TRACE_INFO("[CShareCapturerWindowLinux::CShareCapturerWindowLinux]"
                     << " [this=" << static_cast<const void*>(this) << "]");
}

CShareCapturerWindowLinux::~CShareCapturerWindowLinux() {
    SHARE_TRACE_INFO("[CShareCapturerWindowLinux::~CShareCapturerWindowLinux]"
                     << " [this=" << static_cast<const void*>(this) << "]");
}

int32_t CShareCapturerWindowLinux::AddCaptureShareSource(kro::IShareSource* source) {
    if (!IsWindowSource(source)) return kro::SHARE_ERROR_FAILURE;
    const uint64_t window = source->GetSourceUniqueId();
    SHARE_TRACE_INFO("[CShareCapturerWindowLinux::AddCaptureShareSource] ssid=" << window);
    return AddSharedWindow(static_cast<unsigned long>(window));
}

int32_t CShareCapturerWindowLinux::RemoveCaptureShareSource(kro::IShareSource* source) {
    if (!IsWindowSource(source)) return kro::SHARE_ERROR_FAILURE;
    const uint64_t window = source->GetSourceUniqueId();
    SHARE_TRACE_INFO("[CShareCapturerWindowLinux::RemoveCaptureShareSource] window=" << window);
    return CShareCapturer::RemoveSharedWindow(static_cast<unsigned long>(window));
}

int32_t CShareCapturerWindowLinux::AddSharedWindow(unsigned long window) {
    SHARE_TRACE_INFO("[CShareCapturerWindowLinux::AddSharedWindow]"
                     << " [this=" << static_cast<const void*>(this) << "]");
    // The Wayland back-end records the window itself; the compositor finds it by its id.
    if (m_bIsWayland && m_pShareCapturerLinux) {
        m_pShareCapturerLinux->AddSharedWindow(window);
        return 0;
    }
    if (!m_pShareCapturerLinux && !InitCapturer()) return kro::SHARE_ERROR_FAILURE;
    if (!m_spContext) return kro::SHARE_ERROR_NO_OBJECT;
    // A window on no display is refused before anything changes; the engine puts back what its own
    // step added to the context.
    const int displayResult = _UpdateSharedDisplay2WindowHandle(window);
    if (displayResult != 0) return displayResult;
    // One window per window share: the new one replaces any other.
    m_spContext->ClearSharedWindow();
    m_spContext->AddSharedWindow(window);
    return m_pShareCapturerLinux->SelectSharedWindow(window);
}

int CShareCapturerWindowLinux::_UpdateSharedDisplay2WindowHandle(unsigned long window) {
    const uint32_t display = ShareUtil::GetWindowDisplayID(window);
    // A back-end that selected nothing yet holds the same id as a window on no display: that window
    // must meet the display selection's refusal all the same.
    if (display != kro::INVALID_DISPLAY_ID && display == m_pShareCapturerLinux->GetSharedMonitor()) return 0;
    return SelectSharedMonitor(display);
}

int32_t CShareCapturerWindowLinux::Capture(kro::IShareFrame* frame) {
    if (!m_pShareCapturerLinux) return kro::SHARE_ERROR_FAILURE;
    if (m_bIsWayland) return CaptureOnWayland(frame);
    if (!frame || !m_spContext) return kro::SHARE_ERROR_FAILURE;
    if (_CheckMonitorUpdate())
        return SkipTick(m_bDisplayLost ? kro::SHARE_ERROR_DISPLAY_LOST : kro::SHARE_ERROR_FAILURE);
    if (m_bDisplayLost) return SkipTick(kro::SHARE_ERROR_DISPLAY_LOST);
    if (IsCapturerPaused()) return SkipTick(kro::SHARE_RESULT_NO_NEW_FRAME);
    return ComposeTick(frame);
}

bool CShareCapturerWindowLinux::_CheckMonitorUpdate() {
    if (m_bIsWayland || !m_pShareCapturerLinux || !m_spContext) return false;
    if (m_spContext->GetSharedWindowCount() == 0) return false;
    return CheckMonitorUpdateFor(kro::SHARE_MODE_WINDOW);
}

void CShareCapturerWindowLinux::Pause() {
    if (IsCapturerPaused()) return;
    CShareCapturerCompositeLinux::Pause();
    if (m_bIsWayland && m_pShareCapturerLinux) m_pShareCapturerLinux->Pause();
}

void CShareCapturerWindowLinux::Resume() {
    if (!IsCapturerPaused()) return;
    CShareCapturerCompositeLinux::Resume();
    if (m_bIsWayland && m_pShareCapturerLinux) m_pShareCapturerLinux->Resume();
}
