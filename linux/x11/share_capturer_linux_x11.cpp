/*
 * Forwards engine calls to an inner capturer and keeps its own copy of the monitor, window, size
 * limit and pause state. The copy matters because a new worker count replaces the multi-threaded
 * capturer as a whole, and CreateMTCapturer replays it into the replacement before the workers
 * start. A selection takes effect at a later grab, so 0 from a select call does not mean that the
 * target could be grabbed.
 */
#include "linux/x11/share_capturer_linux_x11.h"

#include "dexmo/share_errors.h"
#include "linux/x11/share_capturer_mt_type.h"
#include "linux/x11/share_capturer_st_type.h"
#include "linux/x11/tarvo_capturer_base.h"

namespace {
using MTCapturer = ShareCapturerMTType<ShareCapturerMT, TarvoCapturerBase>;
}

ShareCapturerLinuxX11::ShareCapturerLinuxX11(std::shared_ptr<ShareCapturerContext>& context, bool multiThread)
    : ShareCapturerLinux(context), m_bMultiThread(multiThread) {
    if (m_bMultiThread)
        CreateMTCapturer(1);
    else
        m_pCapturer = std::make_unique<ShareCapturerSTType<TarvoCapturerBase>>(context);
}

ShareCapturerLinuxX11::~ShareCapturerLinuxX11() {
    if (m_pCapturer) m_pCapturer->Stop();
}

int ShareCapturerLinuxX11::Capture(kro::IShareFrame* frame) {
    if (!frame || !m_pCapturer) return kro::SHARE_ERROR_FAILURE;
    return m_pCapturer->Capture(frame);
}

int ShareCapturerLinuxX11::SetCaptureMaxSize(QELSize size) {
    if (size == m_sizeMaxCapture) return 0;
    ShareCapturerLinux::SetCaptureMaxSize(size);
    return m_pCapturer ? m_pCapturer->SetCaptureMaxSize(size) : 0;
}

int ShareCapturerLinuxX11::SelectSharedMonitor(uint32_t displayId) {
    if (!m_pCapturer) return kro::SHARE_ERROR_FAILURE;
    m_uSharedMonitor = displayId;
    m_pCapturer->SelectSharedMonitor(displayId);
    return 0;
}

int ShareCapturerLinuxX11::SelectSharedWindow(unsigned long window) {
    if (!m_pCapturer) return kro::SHARE_ERROR_FAILURE;
    m_uSharedWindow = window;
    m_pCapturer->SelectSharedWindow(window);
    return 0;
}

int ShareCapturerLinuxX11::UpdateAllScreenContext() {
    return m_pCapturer ? 0 : kro::SHARE_ERROR_FAILURE;
}

int ShareCapturerLinuxX11::SetFPS(int fps) {
    // Only the multi-threaded capturer keeps a rate of its own; the engine's timer paces the other.
    auto* capturer = m_bMultiThread ? dynamic_cast<MTCapturer*>(m_pCapturer.get()) : nullptr;
    // Comes before the range check, so fps 0 on the single-threaded capturer answers
    // SHARE_ERROR_FAILURE, not SHARE_ERROR_INVALID_ARGUMENT.
    if (!capturer) return kro::SHARE_ERROR_FAILURE;
    if (fps < 1) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    capturer->SetFPS(fps);
    return 0;
}

int ShareCapturerLinuxX11::SetCaptureThreadCount(uint32_t count) {
    if (!m_bMultiThread) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    if (m_pCapturer) {
        const auto* running = dynamic_cast<const MTCapturer*>(m_pCapturer.get());
        // A stopped capturer is rebuilt even for the same count. A count of 50 never matches,
        // since at most ten workers run, so each such call rebuilds with two.
        if (running && running->IsRunning() && static_cast<uint32_t>(running->ThreadCount()) == count)
            return 0;
        m_pCapturer->Stop();
    }
    return CreateMTCapturer(count);
}

void ShareCapturerLinuxX11::Stop() {
    if (m_pCapturer) m_pCapturer->Stop();
}

void ShareCapturerLinuxX11::Pause() {
    if (m_bPaused) return;
    m_bPaused = true;
    if (m_pCapturer) m_pCapturer->Pause();
}

void ShareCapturerLinuxX11::Resume() {
    if (!m_bPaused) return;
    m_bPaused = false;
    if (m_pCapturer) m_pCapturer->Resume();
}

void ShareCapturerLinuxX11::MonitorChanged() {
    if (m_pCapturer) m_pCapturer->MonitorChanged();
}

int ShareCapturerLinuxX11::CreateMTCapturer(uint32_t threadCount) {
    if (m_pCapturer) m_pCapturer->Stop();
    // The old workers are joined and their grabbers deleted before new ones exist, so the two sets
    // never grab side by side.
    m_pCapturer.reset();
    auto capturer = std::make_unique<MTCapturer>(m_spContext);
    // The new workers keep what the caller chose for the capturer they replace.
    capturer->SelectSharedMonitor(m_uSharedMonitor);
    capturer->SelectSharedWindow(m_uSharedWindow);
    capturer->SetCaptureMaxSize(m_sizeMaxCapture);
    // Must precede Init: the workers read the flag as they start, and a paused one waits before
    // its first grab.
    if (m_bPaused) capturer->Pause();
    // The cap keeps the cast from turning negative: 4294967295 becomes 2147483647, which is
    // outside 1 to 10 and leaves the default count.
    const bool started = capturer->Init(static_cast<int>(std::min<uint32_t>(threadCount, INT32_MAX)));
    m_pCapturer = std::move(capturer);
    return started ? 0 : kro::SHARE_ERROR_FAILURE;
}
