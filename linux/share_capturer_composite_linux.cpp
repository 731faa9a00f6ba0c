#include "linux/share_capturer_composite_linux.h"

#include <algorithm>
#include <new>

#include "foundation/dexmo_config.h"
#include "foundation/linux_x11_utils.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"
#include "linux/share_capturer_linux.h"
#include "linux/x11/share_capturer_linux_x11.h"

CShareCapturerCompositeLinux::CShareCapturerCompositeLinux(std::shared_ptr<ShareCapturerContext>& context,
                                                           kro::SHARE_MODE mode)
    : CShareCapturerDesktopLinux(context, mode) {}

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
    for (auto& [window, capturer] : m_mapWindowCapturers) capturer->Stop();
    // The engine may not keep the last frame across a stop, so nothing may be taken as already painted.
    m_bWholeBackground = false;
}

int CShareCapturerCompositeLinux::ComposeTick(kro::IShareFrame* frame) {
    m_spContext->UpdateShareCapturerContext();
    if (m_spContext->shouldPauseCapturing()) return kro::SHARE_RESULT_TEMP_PAUSED;
    std::vector<unsigned long> windows;
    m_spContext->GetCapturedWindows(windows);
    ReleaseUncapturedWindows(windows);
    int result = CaptureWindows(frame, windows);
    if (result == 0) result = FillBackground(frame, windows.empty());
    return result;
}

void CShareCapturerCompositeLinux::ReleaseUncapturedWindows(const std::vector<unsigned long>& windows) {
    std::erase_if(m_mapWindowCapturers, [&windows](const auto& entry) {
        return std::find(windows.begin(), windows.end(), entry.first) == windows.end();
    });
}

ShareCapturerLinux* CShareCapturerCompositeLinux::GetCapture(unsigned long window) {
    auto found = m_mapWindowCapturers.find(window);
    if (found != m_mapWindowCapturers.end()) return found->second.get();
    // A bare back-end, not a whole capturer: building it touches neither the context's share mode nor
    // the monitor list, and it opens only the grabber's own connection.
    try {
        auto capturer = std::make_unique<ShareCapturerLinuxX11>(m_spContext, false);
        ShareCapturerLinux* answer = capturer.get();
        m_mapWindowCapturers.emplace(window, std::move(capturer));
        return answer;
    } catch (const std::bad_alloc&) {
        SHARE_TRACE_ERROR("[CShareCapturerCompositeLinux::GetCapture]>>out of memory, window="
                          << window << " [this=" << static_cast<const void*>(this) << "]");
        return nullptr;
    }
}

int CShareCapturerCompositeLinux::CaptureWindows(kro::IShareFrame* frame,
                                                 std::vector<unsigned long>& windows) {
    if (!m_pShareCapturerLinux || !frame) return kro::SHARE_ERROR_FAILURE;

    kro::IShareFrame::MetaInfo meta = frame->GetMetaInfo();
    meta.captureRect = QELRect();
    m_spContext->GetSharedWindowBoxRect(meta.captureRect);
    meta.pointerCaptured = true;
    frame->SetMetaInfo(meta);

    QELRegion display;
    m_spContext->GetDisplayRegion(display);
    QELRect box;
    display.GetRgnBox(box);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, width, height, width * 4,
                        ShareUtil::GetCaptureFrameTimeStamp());
    if (windows.empty()) return 0;

    bool drawn = false;
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        ShareCapturerLinux* capturer = GetCapture(*window);
        if (!capturer) continue;
        capturer->SelectSharedWindow(*window);
        const int result = capturer->Capture(frame);
        if (result != 0) return result;
        drawn = true;
    }
    return drawn ? 0 : kro::SHARE_ERROR_FAILURE;
}

int CShareCapturerCompositeLinux::FillBackground(kro::IShareFrame* frame, bool /*noWindows*/) {
    QELRegion invisible;
    m_spContext->GetInvisiableRegion(invisible);
    QELRegion display;
    m_spContext->GetDisplayRegion(display);
    QELRect box;
    display.GetRgnBox(box);

    // The whole invisible part is painted, also outside the windows' box with window-base-area on, so
    // that no pixel of the frame keeps what its memory held before.
    // A background-only frame repeats the last one only when that was background only on the same box.
    const bool whole = invisible == display;
    if (whole && m_bWholeBackground && box == m_rectWholeBackground) return kro::SHARE_RESULT_NO_NEW_FRAME;
    // Set on every tick, also when nothing is painted, so a frame full of windows clears it.
    m_bWholeBackground = whole;
    m_rectWholeBackground = box;
    if (invisible.IsEmpty()) return 0;

    invisible.ProjectRgn(box, 1.0f);
    LinuxX11Utils::FillFrame(frame, invisible,
                             static_cast<int>(DexmoConfig::Instance()->GetDexmoBackgroundColor()));
    return 0;
}
