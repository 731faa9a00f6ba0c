#include "linux/share_capturer_composite_linux.h"

#include <algorithm>
#include <new>

#include "foundation/dexmo_config.h"
#include "foundation/linux_x11_utils.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"
#include "linux/share_capturer_linux.h"
#include "linux/x11/share_screen_capturer_x11_base.h"

CShareCapturerCompositeLinux::CShareCapturerCompositeLinux(std::shared_ptr<ShareCapturerContext>& context,
                                                           kro::SHARE_MODE mode)
    : CShareCapturerDesktopLinux(context, mode),
      m_pContextLinux(dynamic_cast<ShareCapturerContextLinux*>(m_spContext.get())) {}

CShareCapturerCompositeLinux::~CShareCapturerCompositeLinux() {
    m_mapWindowCapturers.clear();
}

int32_t CShareCapturerCompositeLinux::SelectSharedDisplay(uint32_t /*displayId*/) {
    return kro::SHARE_ERROR_NOT_SUPPORTED;
}

bool CShareCapturerCompositeLinux::IsWindowAreaBaseContentSupport() {
    return m_bWholeBackground;
}

void CShareCapturerCompositeLinux::Pause() {
    m_bCapturerPaused = true;
}

void CShareCapturerCompositeLinux::Resume() {
    m_bCapturerPaused = false;
}

void CShareCapturerCompositeLinux::Stop() {
    CShareCapturerDesktopLinux::Stop();
    // The next tick sets every window up afresh, and walks the window stack afresh.
    m_mapWindowCapturers.clear();
    if (m_pContextLinux) m_pContextLinux->StopWatchingWindows();
    // The engine may not keep the last frame across a stop, so nothing may be taken as already painted.
    m_bWholeBackground = false;
}

int CShareCapturerCompositeLinux::ComposeTick(kro::IShareFrame* frame) {
    m_spContext->UpdateShareCapturerContext();
    if (m_spContext->shouldPauseCapturing()) return kro::SHARE_RESULT_TEMP_PAUSED;
    std::vector<ShareCapturerContextLinux::CapturedWindow> windows;
    if (m_pContextLinux) m_pContextLinux->GetCapturedWindowPlacements(windows);
    ReleaseUncapturedWindows(windows);
    int result = CaptureWindows(frame, windows);
    if (result == 0) result = FillBackground(frame, windows.empty());
    return result;
}

int CShareCapturerCompositeLinux::SkipTick(int result) {
    if (m_pContextLinux) m_pContextLinux->TakeWindowReports();
    return result;
}

void CShareCapturerCompositeLinux::ReleaseUncapturedWindows(
    const std::vector<ShareCapturerContextLinux::CapturedWindow>& windows) {
    std::erase_if(m_mapWindowCapturers, [&windows](const auto& entry) {
        return std::none_of(windows.begin(), windows.end(),
                            [&entry](const auto& captured) { return captured.window == entry.first; });
    });
}

CShareScreenCapturerX11Base* CShareCapturerCompositeLinux::GetCapture(unsigned long window) {
    auto found = m_mapWindowCapturers.find(window);
    if (found == m_mapWindowCapturers.end()) {
        // A bare grabber: building it touches neither the context's share mode nor the monitor list, and
        // it opens only its own connection.
        try {
            found = m_mapWindowCapturers
                        .emplace(window, std::make_unique<CShareScreenCapturerX11Base>(m_spContext))
                        .first;
        } catch (const std::bad_alloc&) {
            SHARE_TRACE_ERROR("[CShareCapturerCompositeLinux::GetCapture]>>out of memory, window="
                              << window << " [this=" << static_cast<const void*>(this) << "]");
            return nullptr;
        }
    }
    CShareScreenCapturerX11Base* grabber = found->second.get();
    // Set up on first use, and again after a failed set-up or a stop.
    if (!grabber->IsInitialized() || grabber->GetTargetWindow() != window)
        grabber->initForWinow(window, true);
    return grabber;
}

int CShareCapturerCompositeLinux::CaptureWindows(
    kro::IShareFrame* frame, std::vector<ShareCapturerContextLinux::CapturedWindow>& windows) {
    if (!m_pShareCapturerLinux || !frame) return kro::SHARE_ERROR_FAILURE;

    kro::IShareFrame::MetaInfo meta = frame->GetMetaInfo();
    meta.captureRect = QELRect();
    m_spContext->GetSharedWindowBoxRect(meta.captureRect);
    meta.pointerCaptured = true;
    frame->SetMetaInfo(meta);

    QELRegion display;
    m_spContext->GetDisplayRegion(display);
    // A frame that cannot take the box would still hold an earlier picture: it must not go out.
    if (!m_composition.Begin(frame, display, ShareUtil::GetCaptureFrameTimeStamp()))
        return kro::SHARE_ERROR_FAILURE;
    if (windows.empty()) return 0;

    // One cursor image for every window of the frame.
    XFixesCursorImage* cursor = m_pDisplay ? XFixesGetCursorImage(m_pDisplay.get()) : nullptr;
    LinuxX11Utils::DeferXFree freeCursor(cursor);
    bool drawn = false;
    for (auto captured = windows.rbegin(); captured != windows.rend(); ++captured) {
        CShareScreenCapturerX11Base* grabber = GetCapture(captured->window);
        if (!grabber) continue;
        WindowPicture picture;
        const int result = grabber->GrabWindow(captured->rect, cursor, picture);
        if (result != 0) return result;
        m_composition.Draw(picture, captured->rect);
        drawn = true;
    }
    return drawn ? 0 : kro::SHARE_ERROR_FAILURE;
}

int CShareCapturerCompositeLinux::FillBackground(kro::IShareFrame* frame, bool /*noWindows*/) {
    if (!frame) return kro::SHARE_ERROR_FAILURE;
    // A background-only frame repeats the last one only when that was background only on the same box.
    const bool whole = m_composition.DrewNothing();
    const QELRect& box = m_composition.Box();
    if (whole && m_bWholeBackground && box == m_rectWholeBackground) return kro::SHARE_RESULT_NO_NEW_FRAME;
    // Set on every tick, also when nothing is painted, so a frame full of windows clears it.
    m_bWholeBackground = whole;
    m_rectWholeBackground = box;
    m_composition.PaintRest(DexmoConfig::Instance()->GetDexmoBackgroundColor());
    return 0;
}
