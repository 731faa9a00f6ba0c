/*
 * Holds the capture selection and applies it lazily: BeforeCapture compares the selected display
 * or window with the grabber's current target and sets the grabber up again on a difference or a
 * raised changed flag.
 */
#include "linux/x11/tarvo_capturer_base.h"

#include "context/share_capturer_context.h"
#include "dexmo/share_errors.h"
#include "foundation/share_frame.h"
#include "linux/x11/share_screen_capturer_x11_base.h"

TarvoCapturerBase::TarvoCapturerBase(std::shared_ptr<ShareCapturerContext> context)
    : m_spContext(std::move(context)) {}

TarvoCapturerBase::~TarvoCapturerBase() = default;

int TarvoCapturerBase::SetCaptureMaxSize(QELSize size) {
    m_sizeMaxCapture = size;
    return 0;
}

int TarvoCapturerBase::AcquireFrame(CShareFrame*&) {
    return kro::SHARE_ERROR_NOT_SUPPORTED;
}

void TarvoCapturerBase::ReleaseFrame(CShareFrame* frame) {
    if (frame) frame->Release();
}

bool TarvoCapturerBase::BeforeCapture(CShareScreenCapturerX11Base* grabber) {
    if (!m_spContext || !grabber) return true;
    if (m_spContext->m_eShareMode.load() == kro::SHARE_MODE_DESKTOP) {
        // The initial selection 0xFFFFFFFF casts to -1, which is also the grabber's initial
        // monitor id, so nothing is set up until a display is selected or the flag is raised.
        if (m_bMonitorChanged || static_cast<int>(m_uMonitorId) != grabber->GetMonitorId()) {
            m_bMonitorChanged = false;
            grabber->init(static_cast<int>(m_uMonitorId), true);
        }
    }
    // Read again: the monitor set-up above does not change the mode, but another thread may have.
    const kro::SHARE_MODE mode = m_spContext->m_eShareMode.load();
    if (mode == kro::SHARE_MODE_APPLICATION || mode == kro::SHARE_MODE_WINDOW) {
        if (m_bWindowChanged || m_uWindowId != grabber->GetTargetWindow()) {
            // Cleared before the set-up and whatever its outcome, so one raised flag causes one
            // attempt.
            m_bWindowChanged = false;
            grabber->initForWinow(m_uWindowId, true);
        }
    }
    return true;
}
