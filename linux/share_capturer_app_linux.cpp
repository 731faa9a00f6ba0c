/*
 * Turns shared processes into a selected display and a set of applications for the compositor.
 * Adding a source looks up the process's main window, selects the display that window lies on and
 * registers the process with the context, and only then lists the source. Capture first checks
 * that a process is shared, then lets FollowAppMonitors move the selection after the applications,
 * and composes the frame last, unless paused.
 */
#include "linux/share_capturer_app_linux.h"

#include <map>

#include "dexmo/share_source.h"
#include "foundation/linux_x11_utils.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"
#include "linux/share_capturer_linux.h"

CShareCapturerAppLinux::CShareCapturerAppLinux(std::shared_ptr<ShareCapturerContext>& context)
    : CShareCapturerCompositeLinux(context, kro::SHARE_MODE_APPLICATION) {}

CShareCapturerAppLinux::~CShareCapturerAppLinux() = default;

int32_t CShareCapturerAppLinux::AddCaptureShareSource(kro::IShareSource* source) {
    if (!source) return kro::SHARE_ERROR_FAILURE;
    // A source listed already is refused by the list before its process selects a display, so the
    // refusal leaves the context's displays and the back-end's as they were.
    if (!IsShareSourceListed(source)) {
        const int32_t result = AddSharedProcess(static_cast<uint32_t>(source->GetSourceUniqueId()));
        if (result != 0) return result;
    }
    return CShareCapturer::AddCaptureShareSource(source);
}

int32_t CShareCapturerAppLinux::RemoveCaptureShareSource(kro::IShareSource* source) {
    if (!m_pShareCapturerLinux || !source) return kro::SHARE_ERROR_FAILURE;
    // The result of this call is dropped: the list is asked to remove the source in any case, and
    // its answer is the one returned.
    RemoveSharedProcess(static_cast<uint32_t>(source->GetSourceUniqueId()));
    return CShareCapturer::RemoveCaptureShareSource(source);
}

int32_t CShareCapturerAppLinux::AddSharedProcess(uint32_t pid) {
    SHARE_TRACE_INFO("[CShareCapturerAppLinux::AddSharedProcess] pid=" << pid);
    if (pid == kro::UNKNOWN_PROCESS_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    if (!m_pShareCapturerLinux) return kro::SHARE_ERROR_FAILURE;
    const Window window = m_pDisplay ? LinuxX11Utils::GetMainWindowByPID(m_pDisplay.get(), pid) : 0;
    if (window == 0) {
        SHARE_TRACE_INFO("[CShareCapturerAppLinux::AddSharedProcess] fail to GetMainWindowByPID " << pid);
        return kro::SHARE_ERROR_FAILURE;
    }
    const uint32_t display = ShareUtil::GetWindowDisplayID(window);
    SHARE_TRACE_INFO("[CShareCapturerAppLinux::AddSharedProcess] pid=" << pid << ", hWnd=" << window
                                                                       << ", displayId=" << display);
    // The qualified call skips virtual dispatch, as the compositor's override answers
    // SHARE_ERROR_NOT_SUPPORTED. A display refused here, such as INVALID_DISPLAY_ID, keeps the
    // process from being added to the context.
    int result = CShareCapturerDesktopLinux::SelectSharedDisplay(display);
    if (result == 0) result = m_spContext ? m_spContext->AddSharedApp(pid) : kro::SHARE_ERROR_NO_OBJECT;
    if (result != 0) {
        SHARE_TRACE_WARNING("[CShareCapturerAppLinux::AddSharedProcess] failed");
        return result;
    }
    // A process is shared again, so a later time without one is reported anew.
    m_bNoSharedAppReported = false;
    return 0;
}

int32_t CShareCapturerAppLinux::RemoveSharedProcess(uint32_t pid) {
    SHARE_TRACE_INFO("[CShareCapturerAppLinux::RemoveSharedProcess] pid=" << pid);
    if (pid == kro::UNKNOWN_PROCESS_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    if (!m_pShareCapturerLinux) return kro::SHARE_ERROR_FAILURE;
    if (!m_spContext) return kro::SHARE_ERROR_NO_OBJECT;
    return m_spContext->RemoveSharedApp(pid);
}

int32_t CShareCapturerAppLinux::Capture(kro::IShareFrame* frame) {
    if (!m_pShareCapturerLinux || !frame || !m_spContext) return kro::SHARE_ERROR_FAILURE;
    if (m_spContext->GetSharedAppCount() == 0) {
        NotifyCaptureNoSharedApp();
        return SkipTick(kro::SHARE_RESULT_NO_NEW_FRAME);
    }
    // Runs before the pause check, so the selected display and the sinks keep up with the
    // applications while paused.
    FollowAppMonitors();
    if (IsCapturerPaused()) return SkipTick(kro::SHARE_RESULT_NO_NEW_FRAME);
    return ComposeTick(frame);
}

void CShareCapturerAppLinux::FollowAppMonitors() {
    std::vector<uint32_t> monitors;
    m_spContext->GetAppMonitors(monitors);
    // An empty list keeps the last selection. Order counts in the comparison: going from {1} to
    // {2, 1} selects 2, while going on to {2} is stored but selects nothing, as the first monitor
    // stays 2.
    if (!monitors.empty() && monitors != m_vSharedAppMonitors) {
        m_vSharedAppMonitors = monitors;
        const uint32_t first = monitors.front();
        if (m_pShareCapturerLinux->GetSharedMonitor() != first) {
            CShareCapturerDesktopLinux::SelectSharedDisplay(first);
            std::map<uint32_t, QELRect> rects;
            m_spContext->GetDisplayRects(rects);
            const auto found = rects.find(first);
            if (found != rects.end()) {
                const QELRect& rect = found->second;
                NotifyCaptureSharedAppDisplayChange(first, rect.left, rect.top, rect.right - rect.left,
                                                    rect.bottom - rect.top);
            }
        }
    }
    // Sent on every tick that gets here, changed or not; an empty list counts as not crossing.
    NotifyCaptureAppsCrossMultiMonitor(monitors.size() > 1);
}
