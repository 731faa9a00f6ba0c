/*
 * Supplies the default behaviour of a capture back-end. The setters only record a value for a
 * later grab, while operations that need a real back-end answer an error code, which callers can
 * tell from success. SetFrameMetaInfo is the one default that builds on others: it joins the
 * context's display box with the answer of PointerCaptured.
 */
#include "linux/share_capturer_linux.h"

#include "context/share_capturer_context.h"
#include "dexmo/share_errors.h"
#include "dexmo/share_frame.h"
#include "foundation/dexmo_config.h"

ShareCapturerLinux::ShareCapturerLinux(std::shared_ptr<ShareCapturerContext>& context)
    : m_sizeMaxCapture(DexmoConfig::GetDefaultMaxCaptureWidth(), DexmoConfig::GetDefaultMaxCaptureHeight()),
      m_uSharedMonitor(kro::INVALID_DISPLAY_ID),
      m_spContext(context) {}

ShareCapturerLinux::~ShareCapturerLinux() = default;

int ShareCapturerLinux::Capture(kro::IShareFrame*) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int ShareCapturerLinux::SetCaptureMaxSize(QELSize size) {
    m_sizeMaxCapture = size;
    return 0;
}

// Any id is stored unchecked, INVALID_DISPLAY_ID included.
int ShareCapturerLinux::SelectSharedMonitor(uint32_t displayId) {
    m_uSharedMonitor = displayId;
    return 0;
}

int ShareCapturerLinux::SelectSharedWindow(unsigned long window) {
    m_uSharedWindow = window;
    return 0;
}

unsigned long ShareCapturerLinux::GetSharedWindow() {
    return m_uSharedWindow;
}

uint32_t ShareCapturerLinux::GetSharedMonitor() {
    return m_uSharedMonitor;
}

int ShareCapturerLinux::UpdateAllScreenContext() {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

bool ShareCapturerLinux::PointerCaptured() {
    return true;
}

int ShareCapturerLinux::SetFPS(int) {
    return kro::SHARE_ERROR_NOT_SUPPORTED;
}

int ShareCapturerLinux::SetCaptureThreadCount(uint32_t) {
    return kro::SHARE_ERROR_NOT_SUPPORTED;
}

float ShareCapturerLinux::GetScaleFactor() const {
    return DexmoConfig::Instance()->GetCurrentScale();
}

int ShareCapturerLinux::AddSharedWindow(unsigned long) {
    return kro::SHARE_ERROR_NOT_SUPPORTED;
}

void ShareCapturerLinux::Stop() {}

// Only the flag changes. Nothing in this class reads it, so a back-end has to test it in its own
// Capture.
void ShareCapturerLinux::Pause() {
    m_bPaused = true;
}

void ShareCapturerLinux::Resume() {
    m_bPaused = false;
}

void ShareCapturerLinux::MonitorChanged() {}

int ShareCapturerLinux::SetFrameMetaInfo(kro::IShareFrame* frame) {
    if (!frame) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    // The braces matter: without a context nothing writes captureRect below.
    kro::IShareFrame::MetaInfo info{};
    if (m_spContext) m_spContext->GetDisplayBoxRect(info.captureRect);
    // The call is virtual, so a back-end that overrides PointerCaptured changes the metadata
    // without overriding this method.
    info.pointerCaptured = PointerCaptured();
    frame->SetMetaInfo(info);
    return 0;
}

bool ShareCapturerLinux::IsWindowAreaBaseContentSupport() {
    return false;
}
