/*
 * Forwards capture calls to one Mutter screen-cast object, which the constructor makes and the
 * destructor stops and frees. Selecting a monitor and adding a window both lead to the same
 * InitMutter call, which receives neither id, so the source is not chosen here. Capture and SetFPS
 * return that object's result, or SHARE_ERROR_FAILURE when it does not exist.
 */
#include "linux/wayland/share_capturer_linux_wayland.h"

#include "dexmo/share_errors.h"
#include "foundation/share_trace.h"
#include "linux/wayland/mutter_screen_cast.h"

ShareCapturerLinuxWayland::ShareCapturerLinuxWayland(std::shared_ptr<ShareCapturerContext>& context,
                                                     bool /*flag*/)
    : ShareCapturerLinux(context) {
    SHARE_TRACE_INFO("ShareCapturerLinuxWayland::ShareCapturerLinuxWayland"
                     << " [this=" << static_cast<const void*>(this) << "]");
    m_pMutter = std::make_unique<CShareScreenCapturerWaylandMutter>(context);
}

ShareCapturerLinuxWayland::~ShareCapturerLinuxWayland() {
    SHARE_TRACE_INFO("ShareCapturerLinuxWayland::~ShareCapturerLinuxWayland"
                     << " [this=" << static_cast<const void*>(this) << "]");
    // Must come before the reset, since Stop only reaches the screen cast while m_pMutter is set.
    // In a destructor the call runs this class's Stop, not an override.
    Stop();
    m_pMutter.reset();
}

int ShareCapturerLinuxWayland::Capture(kro::IShareFrame* frame) {
    if (!frame || !m_pMutter) return kro::SHARE_ERROR_FAILURE;
    return m_pMutter->Capture(frame);
}

int ShareCapturerLinuxWayland::SelectSharedMonitor(uint32_t /*displayId*/) {
    if (m_pMutter) {
        m_pMutter->InitMutter();
        SHARE_TRACE_INFO("ShareCapturerLinuxWayland SelectSharedMonitor");
    }
    return 0;
}

int ShareCapturerLinuxWayland::AddSharedWindow(unsigned long window) {
    if (m_pMutter) {
        m_pMutter->InitMutter();
        SHARE_TRACE_INFO("ShareCapturerLinuxWayland AddSharedWindow:" << window);
    }
    return 0;
}

int ShareCapturerLinuxWayland::SetFPS(int fps) {
    SHARE_TRACE_INFO("ShareCapturerLinuxWayland::SetFPS, fps=" << fps);
    if (!m_pMutter) return kro::SHARE_ERROR_FAILURE;
    return m_pMutter->SetFPS(fps);
}

void ShareCapturerLinuxWayland::Stop() {
    SHARE_TRACE_INFO("ShareCapturerLinuxWayland::Stop");
    // The object is stopped but kept, so a later selection can call InitMutter on it again.
    if (m_pMutter) m_pMutter->Stop();
}

void ShareCapturerLinuxWayland::Pause() {
    SHARE_TRACE_INFO("ShareCapturerLinuxWayland::Pause");
    if (m_pMutter) m_pMutter->Pause();
}

void ShareCapturerLinuxWayland::Resume() {
    SHARE_TRACE_INFO("ShareCapturerLinuxWayland::Resume");
    if (m_pMutter) m_pMutter->Resume();
}
