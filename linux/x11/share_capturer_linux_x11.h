#pragma once

#include <cstdint>
#include <memory>

#include "linux/share_capturer_linux.h"
#include "linux/x11/capturer_base.h"

/// The X11 back-end: forwards to one inner capturer, which the back-end owns. The library builds it
/// single-threaded (`multiThread` false): each Capture then grabs on the caller's thread with one
/// grabber, set up lazily by the first grab after a selection. The multi-threaded inner capturer exists
/// only behind the constructor flag and SetCaptureThreadCount.
///
/// Threads: the engine's capture thread makes every call; no lock.
class ShareCapturerLinuxX11 : public ShareCapturerLinux {
  public:
    ShareCapturerLinuxX11(std::shared_ptr<ShareCapturerContext>& context, bool multiThread);
    /// Stops and deletes the inner capturer.
    ~ShareCapturerLinuxX11() override;

    /// SHARE_ERROR_FAILURE for a null frame or without inner capturer, else the inner capturer's answer.
    int Capture(kro::IShareFrame* frame) override;
    /// 0 for the stored size; else the inner capturer's answer.
    int SetCaptureMaxSize(QELSize size) override;
    /// 0, or SHARE_ERROR_FAILURE without inner capturer.
    int SelectSharedMonitor(uint32_t displayId) override;
    /// 0, or SHARE_ERROR_FAILURE without inner capturer.
    int SelectSharedWindow(unsigned long window) override;
    /// 0 with an inner capturer, else SHARE_ERROR_FAILURE.
    int UpdateAllScreenContext() override;
    /// The multi-threaded capturer's rate; SHARE_ERROR_FAILURE for the single-threaded one (the
    /// engine's timer sets its rate), SHARE_ERROR_INVALID_ARGUMENT for fps below 1.
    int SetFPS(int fps) override;
    /// SHARE_ERROR_INVALID_ARGUMENT without the multi-threaded flag; 0 when the multi-threaded capturer
    /// already runs `count` workers; else rebuilds it with `count` (1 to 10; another count gives the
    /// default of two) and answers as CreateMTCapturer.
    int SetCaptureThreadCount(uint32_t count) override;
    void Stop() override;
    void Pause() override;
    void Resume() override;
    /// The next grab sets the monitor up again.
    void MonitorChanged() override;

    /// Replaces the inner capturer by a multi-threaded one with `threadCount` workers. 0, or
    /// SHARE_ERROR_FAILURE when it could not be started.
    int CreateMTCapturer(uint32_t threadCount);

    /// The inner capturer (owned), for tests and diagnostics.
    CapturerBase* InnerCapturer() const { return m_pCapturer.get(); }

  private:
    bool m_bMultiThread;
    std::unique_ptr<CapturerBase> m_pCapturer;
};
