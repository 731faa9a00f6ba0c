/*
 * Captures one selected display through a back-end for X11 or Wayland. Selecting a display records
 * it in the context and in the back-end, and on X11 also notes the root window's size. An X11 tick
 * compares that size with the present one to learn that the screen layout changed; such a tick
 * yields an error instead of a frame. On Wayland the back-end's own answer tells of a lost
 * display. m_bDisplayLost carries the loss from tick to tick, so that the sinks hear of it once.
 */
#include "linux/share_capturer_desktop_linux.h"

#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"
#include "foundation/xrandr_ptr.h"
#include "linux/share_capturer_linux.h"
#include "linux/wayland/share_capturer_linux_wayland.h"
#include "linux/x11/share_capturer_linux_x11.h"
#include "source/monitor_enum_linux.h"

namespace {

// While the shared output is missing the check fails on every tick: its line is written once in 100.
ShareTraceThinner g_missingOutputThinner(100);

bool ReadRootSize(Display* display, Window root, QELSize& size) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, root, &attributes) == 0) return false;
    size = QELSize(attributes.width, attributes.height);
    return true;
}

}  // namespace

CShareCapturerDesktopLinux::CShareCapturerDesktopLinux(std::shared_ptr<ShareCapturerContext>& context)
    : CShareCapturerDesktopLinux(context, kro::SHARE_MODE_DESKTOP) {}

CShareCapturerDesktopLinux::CShareCapturerDesktopLinux(std::shared_ptr<ShareCapturerContext>& context,
                                                       kro::SHARE_MODE mode)
    : CShareCapturer(context), m_bIsWayland(DexmoConfig::Instance()->m_bIsWayland) {
    // The connection has to be open before InitCapturer runs, which builds no X11 back-end without
    // one.
    if (!m_bIsWayland) {
        m_pDisplay = OpenXDisplay();
        if (m_pDisplay) m_rootWindow = DefaultRootWindow(m_pDisplay.get());
        CMonitorEnumLinux::instance()->Refresh();
    }
    if (m_spContext) m_spContext->SetShareMode(mode);
    InitCapturer();
}

CShareCapturerDesktopLinux::~CShareCapturerDesktopLinux() {
    m_pDisplay.reset();
    SHARE_TRACE_INFO("[CShareCapturerDesktopLinux::~CShareCapturerDesktopLinux]"
                     << " [this=" << static_cast<const void*>(this) << "]");
    m_pShareCapturerLinux.reset();
}

bool CShareCapturerDesktopLinux::InitCapturer() {
    // Read before the setter below, so the trace at the end shows the mode that was configured
    // until now. A back-end that exists already is kept as it is.
    const kro::KroScreenCaptureMode mode = DexmoConfig::Instance()->GetScreenCaptureMode();
    if (!m_pShareCapturerLinux) {
        DexmoConfig::Instance()->SetScreenCaptureMode(kro::KRO_SCREEN_CAPTURE_MODE_X11);
        if (m_bIsWayland) {
            m_pShareCapturerLinux = std::make_unique<ShareCapturerLinuxWayland>(m_spContext, false);
        } else if (!m_pDisplay) {
            SHARE_TRACE_ERROR("[CShareCapturerDesktopLinux::InitCapturer]>>no X connection, no back-end"
                              << " [this=" << static_cast<const void*>(this) << "]");
        } else {
            m_pShareCapturerLinux = std::make_unique<ShareCapturerLinuxX11>(m_spContext, false);
        }
    }
    SHARE_TRACE_INFO("[CShareCapturerDesktopLinux::InitCapturer] eScreenCapturerType="
                     << static_cast<int>(mode)
                     << ",m_pShareCapturerLinux=" << static_cast<const void*>(m_pShareCapturerLinux.get())
                     << ",m_bIsWayland=" << m_bIsWayland << " [this=" << static_cast<const void*>(this)
                     << "]");
    return m_pShareCapturerLinux != nullptr;
}

int32_t CShareCapturerDesktopLinux::AddCaptureShareSource(kro::IShareSource* source) {
    // A source listed already is refused by the list; it selects nothing first, so the refusal leaves
    // the context's displays and the back-end's as they were.
    if (m_pShareCapturerLinux && source && !IsShareSourceListed(source)) {
        // The result is not looked at: the list alone decides the answer. The low 32 bits of the
        // unique id serve as the display id.
        SelectSharedMonitor(static_cast<uint32_t>(source->GetSourceUniqueId()));
    }
    return CShareCapturer::AddCaptureShareSource(source);
}

int32_t CShareCapturerDesktopLinux::GetCaptureShareSourceCount() {
    if (!m_bIsWayland) return CShareCapturer::GetCaptureShareSourceCount();
    const kro::SHARE_MODE mode = m_spContext ? m_spContext->m_eShareMode.load() : kro::SHARE_MODE_NULL;
    SHARE_TRACE_INFO(
        "CShareCapturerDesktopLinux::GetCaptureShareSourceCount, type:" << static_cast<int>(mode));
    if (mode != kro::SHARE_MODE_DESKTOP) return 0;
    int count = 0;
    CMonitorEnumLinux::instance()->GetNumber(count);
    return count;
}

int32_t CShareCapturerDesktopLinux::Capture(kro::IShareFrame* frame) {
    if (!frame || !m_pShareCapturerLinux) return kro::SHARE_ERROR_FAILURE;
    if (m_bIsWayland) return CaptureOnWayland(frame);
    if (m_bFirstCapture) {
        m_bFirstCapture = false;
        PrepareCapture();
    }
    if (m_spContext) m_spContext->UpdateShareCapturerContext();
    // True means that the layout changed or that the output is not connected. Even a change the
    // back-end was told of costs this tick its frame; the next tick captures if nothing else has
    // changed.
    if (CheckMonitorUpdate())
        return m_bDisplayLost ? kro::SHARE_ERROR_DISPLAY_LOST : kro::SHARE_ERROR_FAILURE;
    // The check also answers false when it could learn nothing, for example because the root size
    // was unreadable, so a loss noted earlier still has to end the tick here.
    if (m_bDisplayLost) return kro::SHARE_ERROR_DISPLAY_LOST;

    ShareDumpTimeUsage timer;
    const int32_t result = m_pShareCapturerLinux->Capture(frame);
    if (result == 0 &&
        (DexmoConfig::Instance()->m_uDebugFlag & DexmoConfig::DEBUG_FLAG_PERFORMANCE_TRACE) != 0) {
        SHARE_TRACE_INFO("[Performance] CShareCapturerDesktopWin::Capture  usageTime=" << timer.Stop());
    }
    return result;
}

int32_t CShareCapturerDesktopLinux::CaptureOnWayland(kro::IShareFrame* frame) {
    const int32_t result = m_pShareCapturerLinux->Capture(frame);
    // The compositor's cast ended for good: the sinks hear it once, as of a display that went.
    const bool lost = result == kro::SHARE_ERROR_DISPLAY_LOST;
    if (lost && !m_bDisplayLost) NotifyCaptureDisplayChanged(false);
    // Follows the latest answer: for the results lost, lost, 0, lost the sinks are told twice, at
    // the first and at the last.
    m_bDisplayLost = lost;
    return result;
}

bool CShareCapturerDesktopLinux::CheckMonitorUpdate() {
    return CheckMonitorUpdateFor(kro::SHARE_MODE_DESKTOP);
}

// Answers true when this tick must not capture, and false when nothing changed or nothing could be
// learned. Only in reportingMode is a disconnected output marked as lost and reported to the
// sinks; in another mode the flag stays as it was and the tick is merely refused.
bool CShareCapturerDesktopLinux::CheckMonitorUpdateFor(kro::SHARE_MODE reportingMode) {
    if (m_bIsWayland || !m_pShareCapturerLinux || !m_pDisplay) return false;
    Display* display = m_pDisplay.get();
    const uint32_t displayId = m_pShareCapturerLinux->GetSharedMonitor();

    QELSize size;
    if (!ReadRootSize(display, m_rootWindow, size)) return false;
    // While the display is lost the check runs on every tick: it may come back at the size it had.
    if (!m_bDisplayLost && size == m_sizeRootWindow) return false;
    // The server's current configuration: asking it to probe its outputs would stall it on every tick
    // while the display is lost, and a hot-plug reaches the current configuration by itself.
    XRRScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display, m_rootWindow));
    if (!resources) return false;

    // An id without an output in the list (none selected yet, or the output is gone) is a failed lookup.
    const uint32_t index = displayId - X11_DISPLAY_ID_OFFSET;
    XRROutputInfoPtr output;
    // The first test also guards the unsigned subtraction above, where an id below the offset
    // wraps to a huge index. An id of the offset plus 1 names the second output in the list.
    if (displayId >= X11_DISPLAY_ID_OFFSET && index < static_cast<uint32_t>(resources->noutput)) {
        output.reset(XRRGetOutputInfo(display, resources.get(), resources->outputs[index]));
    }
    if (!output) {
        SHARE_TRACE_THINNED(
            g_missingOutputThinner, RK_TRACE_ERROR,
            "CShareCapturerDesktopLinux::CheckMonitorUpdate() XRRGetOutputInfo failed! XID=" << index);
        return false;
    }
    g_missingOutputThinner.Reset();
    if (output->connection != RR_Connected) {
        const bool reporting = m_spContext && m_spContext->m_eShareMode.load() == reportingMode;
        if (reporting && !m_bDisplayLost) {
            m_bDisplayLost = true;
            NotifyCaptureDisplayChanged(false);
            SHARE_TRACE_ERROR(
                "CShareCapturerDesktopLinux::CheckMonitorUpdate() the selected monitor not connected , XID="
                << index);
        }
        // The size is not taken over, so every tick checks again until the display is back.
        return true;
    }
    // Reached with a connected output after a size change or a loss. The back-end is told first,
    // and then the size is taken over, which ends the repeated checks.
    m_bDisplayLost = false;
    m_pShareCapturerLinux->MonitorChanged();
    m_sizeRootWindow = size;
    return true;
}

int32_t CShareCapturerDesktopLinux::SelectSharedDisplay(uint32_t displayId) {
    if (!m_pShareCapturerLinux) return kro::SHARE_ERROR_FAILURE;
    return SelectSharedMonitor(displayId);
}

// Replaces the shared display in the context and passes the new one to the back-end. Without a
// back-end the context still keeps the choice and the answer is 0; Reinit hands the context's
// first display on once there is a back-end.
int CShareCapturerDesktopLinux::SelectSharedMonitor(uint32_t displayId) {
    // The context refuses no display at all; the shared display stays as it was.
    if (displayId == kro::INVALID_DISPLAY_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    if (m_spContext) {
        m_spContext->ClearSharedDisplay();
        m_spContext->AddSharedDisplay(displayId);
    }
    if (!m_pShareCapturerLinux) return 0;
    m_pShareCapturerLinux->SelectSharedMonitor(displayId);
    if (!m_bIsWayland && m_pDisplay) {
        QELSize size;
        // Taking the present size keeps the next check from finding a change that came before this
        // selection, which would cost a frame: if the root grew from 1920 to 3840 columns, the
        // stored 3840 matches at once.
        if (ReadRootSize(m_pDisplay.get(), m_rootWindow, size)) m_sizeRootWindow = size;
        m_bDisplayLost = false;
    }
    return 0;
}

int32_t CShareCapturerDesktopLinux::SetCaptureMaxSize(QELSize size) {
    if (!m_pShareCapturerLinux) return kro::SHARE_ERROR_FAILURE;
    return m_pShareCapturerLinux->SetCaptureMaxSize(size);
}

uint32_t CShareCapturerDesktopLinux::GetCurrentCaptureDisplayId() {
    if (!m_pShareCapturerLinux) return static_cast<uint32_t>(kro::SHARE_ERROR_FAILURE);
    return m_pShareCapturerLinux->GetSharedMonitor();
}

int32_t CShareCapturerDesktopLinux::GetCurrentCaptureSourceSize(QELSize& size) {
    if (!m_bIsWayland) return CShareCapturer::GetCurrentCaptureSourceSize(size);
    // On Wayland the size is that of the connector the context names, and the answer is 0 even
    // when there is no context to give a name.
    const std::string connector = m_spContext ? m_spContext->GetSelectedConnector() : std::string();
    const QELRect rect = CMonitorEnumLinux::screenImageRectForConnector(connector.c_str());
    size = QELSize(rect.right - rect.left, rect.bottom - rect.top);
    // The literal is split after the escapes because a hex escape takes in every hex digit that
    // follows it, and the c of connector is one.
    SHARE_TRACE_INFO(
        "CShareCapturerDesktopLinux::GetCurrentCaptureSourceSize\xEF\xBC\x8C"
        "connector:"
        << connector << ", size:" << size.width << "*" << size.height);
    return 0;
}

int32_t CShareCapturerDesktopLinux::GetCurrentCaptureSourcePosition(int& x, int& y, int& w, int& h) {
    if (!m_spContext) return kro::SHARE_ERROR_FAILURE;
    QELRect box;
    // The outputs are set from the box whatever the status is, so a caller has to look at the
    // status first.
    const int status = m_spContext->GetDisplayBoxRect(box);
    x = box.left;
    y = box.top;
    w = box.right - box.left;
    h = box.bottom - box.top;
    return status;
}

bool CShareCapturerDesktopLinux::PointerCaptured() {
    return m_pShareCapturerLinux && m_pShareCapturerLinux->PointerCaptured();
}

int32_t CShareCapturerDesktopLinux::SetFPS(int fps) {
    if (!m_pShareCapturerLinux) return kro::SHARE_ERROR_FAILURE;
    return m_pShareCapturerLinux->SetFPS(fps);
}

bool CShareCapturerDesktopLinux::Reinit() {
    if (!m_pShareCapturerLinux && !InitCapturer()) return false;
    if (!m_spContext) return true;
    std::vector<uint32_t> displays;
    m_spContext->GetSharedMonitors(displays);
    // Goes to the back-end directly, as the context holds the choice already. The stored root size
    // is not renewed, so the next check may still find a change.
    if (!displays.empty()) m_pShareCapturerLinux->SelectSharedMonitor(displays.front());
    // A back-end without a frame rate of its own answers "not supported" and changes nothing.
    m_pShareCapturerLinux->SetFPS(m_spContext->m_nCaptureFps.load());
    return true;
}

bool CShareCapturerDesktopLinux::IsWindowAreaBaseContentSupport() {
    return m_pShareCapturerLinux && m_pShareCapturerLinux->IsWindowAreaBaseContentSupport();
}

int32_t CShareCapturerDesktopLinux::SetCaptureThreadCount(uint32_t count) {
    if (count == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    // A repeated count is answered with 0 without asking the back-end again.
    if (count == m_uCaptureThreadCount) return 0;
    m_uCaptureThreadCount = count;
    if (!m_pShareCapturerLinux) return kro::SHARE_ERROR_NOT_SUPPORTED;
    return m_pShareCapturerLinux->SetCaptureThreadCount(count);
}

float CShareCapturerDesktopLinux::GetScaleFactor() const {
    if (!m_pShareCapturerLinux) return DexmoConfig::Instance()->GetCurrentScale();
    return m_pShareCapturerLinux->GetScaleFactor();
}

// Gives the horizontal ratio of frame to captured area: an area 1920 wide in a frame 960 wide
// gives 0.5. A capture rectangle of no width, which would divide by zero, falls back to the
// general factor.
float CShareCapturerDesktopLinux::GetScaleFactor(kro::IShareFrame* frame) {
    if (!frame) return GetScaleFactor();
    const QELRect& rect = frame->GetMetaInfo().captureRect;
    const int captureWidth = rect.right - rect.left;
    if (captureWidth == 0) return GetScaleFactor();
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    return static_cast<float>(width) / static_cast<float>(captureWidth);
}

// Just the back-end is stopped; the selection, the stored root size and the lost flag stay for the
// next Capture.
void CShareCapturerDesktopLinux::Stop() {
    if (m_pShareCapturerLinux) m_pShareCapturerLinux->Stop();
}

void CShareCapturerDesktopLinux::Pause() {
    if (m_pShareCapturerLinux) m_pShareCapturerLinux->Pause();
}

void CShareCapturerDesktopLinux::Resume() {
    if (m_pShareCapturerLinux) m_pShareCapturerLinux->Resume();
}
