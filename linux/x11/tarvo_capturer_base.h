#pragma once

#include <cstdint>
#include <memory>

#include "linux/x11/capturer_base.h"

class ShareCapturerContext;

/// What both capture templates share: the selection (display or window), the changed flags, the pause
/// flag and the set-up check that sets a grabber up lazily on the next grab. Never built by itself.
class TarvoCapturerBase : public ShareCapturerLinux::CapturerBase {
  public:
    ~TarvoCapturerBase() override;

    int Capture(kro::IShareFrame* frame) override { return Capture_i(frame); }
    int SetCaptureMaxSize(QELSize size) override;
    void SelectSharedMonitor(uint32_t displayId) override { m_uMonitorId = displayId; }
    void MonitorChanged() override { m_bMonitorChanged = true; }
    void SelectSharedWindow(unsigned long window) override { m_uWindowId = window; }
    void WindowChanged() override { m_bWindowChanged = true; }
    void Pause() override { m_bPaused = true; }
    void Resume() override { m_bPaused = false; }
    void Stop() override {}
    bool shouldPauseCapturing() const override { return false; }
    /// The rate is the engine's timer's; nothing is stored. Answers 1.
    int SetFPS(int) override { return 1; }
    void EnableContentCheck() override {}
    void ReLoadCapturer() override {}
    /// SHARE_ERROR_NOT_SUPPORTED.
    int AcquireFrame(CShareFrame*& frame) override;
    /// Releases one reference of `frame`.
    void ReleaseFrame(CShareFrame* frame) override;
    bool BeforeCaptureAndCheckContextChanged(CShareScreenCapturerX11Base*) override { return false; }
    /// Desktop share: a changed display id or MonitorChanged sets the monitor up. Application or window
    /// share: a changed window or WindowChanged sets the window up. Always true.
    bool BeforeCapture(CShareScreenCapturerX11Base* grabber) override;
    void AfterCapture(CShareScreenCapturerX11Base*, int) override {}
    bool AfterCaptureAndCheckContextChanged(CShareScreenCapturerX11Base*) override { return false; }

  protected:
    explicit TarvoCapturerBase(std::shared_ptr<ShareCapturerContext> context);

    std::shared_ptr<ShareCapturerContext> m_spContext;
    QELSize m_sizeMaxCapture;
    uint32_t m_uMonitorId = 0xFFFFFFFFu;
    unsigned long m_uWindowId = 0;
    bool m_bMonitorChanged = false;
    bool m_bWindowChanged = false;
    bool m_bPaused = false;
};
