#pragma once

#include <cstdint>

#include "dexmo/geometry.h"
#include "linux/share_capturer_linux.h"

class CShareFrame;
class CShareScreenCapturerX11Base;

/// The inner capturer of the X11 back-end: the single-threaded template that grabs on the caller's
/// thread, or the multi-threaded one whose workers grab ahead. The back-end owns exactly one and calls
/// it on the engine's capture thread.
class ShareCapturerLinux::CapturerBase {
  public:
    virtual ~CapturerBase() = default;
    /// One frame into `frame`: 0 or an error or SHARE_RESULT_* code.
    virtual int Capture(kro::IShareFrame* frame) = 0;
    virtual int SetCaptureMaxSize(QELSize size) = 0;
    /// Records the display to grab; the next grab sets it up.
    virtual void SelectSharedMonitor(uint32_t displayId) = 0;
    /// The next grab sets the monitor up again, even for the same id.
    virtual void MonitorChanged() = 0;
    /// Records the window to grab; the next grab sets it up.
    virtual void SelectSharedWindow(unsigned long window) = 0;
    /// The next grab sets the window up again, even for the same window.
    virtual void WindowChanged() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    /// Ends grabbing; a later grab sets up again.
    virtual void Stop() = 0;
    virtual bool shouldPauseCapturing() const = 0;
    virtual int SetFPS(int fps) = 0;
    virtual void EnableContentCheck() = 0;
    virtual void ReLoadCapturer() = 0;
    virtual int Capture_i(kro::IShareFrame* frame) = 0;
    /// Hands out a grabbed frame that the caller gives back with ReleaseFrame.
    virtual int AcquireFrame(CShareFrame*& frame) = 0;
    virtual void ReleaseFrame(CShareFrame* frame) = 0;
    virtual bool BeforeCaptureAndCheckContextChanged(CShareScreenCapturerX11Base* grabber) = 0;
    /// Sets `grabber` up again when the selection changed; answers true.
    virtual bool BeforeCapture(CShareScreenCapturerX11Base* grabber) = 0;
    virtual void AfterCapture(CShareScreenCapturerX11Base* grabber, int result) = 0;
    virtual bool AfterCaptureAndCheckContextChanged(CShareScreenCapturerX11Base* grabber) = 0;

  protected:
    CapturerBase() = default;
    CapturerBase(const CapturerBase&) = delete;
    CapturerBase& operator=(const CapturerBase&) = delete;
};
