/*
 * Holds the part of the receiver that does not depend on the PipeWire version: Capture hands over
 * the frame the implementation filled, under m_frameMutex, and SetFPS ends the stream when the
 * rate changes.
 */
#include "linux/wayland/pipewire_capturer_helper.h"

#include "dexmo/share_errors.h"
#include "foundation/share_frame.h"
#include "foundation/share_trace.h"

std::atomic<int> IPipewireCapturerHelperInterface::m_fps{0};

IPipewireCapturerHelperInterface::~IPipewireCapturerHelperInterface() = default;

bool IPipewireCapturerHelperInterface::init(uint32_t /*nodeId*/, std::string& /*libraryPath*/, int /*fd*/) {
    return false;
}

int IPipewireCapturerHelperInterface::SetFPS(int fps) {
    if (fps < 0) return kro::SHARE_ERROR_FAILURE;
    // The mutex is recursive, so Stop can take it again on this thread.
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    if (fps == 0 || fps == m_fps.load()) return kro::SHARE_OK;
    // A new rate takes effect through a new stream: the next init starts one.
    m_fps.store(fps);
    Stop();
    return kro::SHARE_OK;
}

void IPipewireCapturerHelperInterface::SetId(uint32_t /*nodeId*/) {}

int IPipewireCapturerHelperInterface::Capture(kro::IShareFrame* frame) {
    std::lock_guard<std::recursive_mutex> lock(m_frameMutex);
    if (m_bNewFrame && m_pFrame && frame != nullptr) {
        ++m_nDeliveredFrames;
        m_pFrame->SwapOrCopyTo(frame);
        SHARE_TRACE_INFO("IPipewireCapturerHelperInterface::Capture, gather one useful frame");
        // After a swap m_pFrame may hold the caller's old memory; clearing the flag keeps that
        // from being handed out as a picture.
        m_bNewFrame = false;
        return kro::SHARE_OK;
    }
    return m_nDeliveredFrames < 1 ? kro::SHARE_RESULT_NO_FRAME : kro::SHARE_RESULT_NO_NEW_FRAME;
}
