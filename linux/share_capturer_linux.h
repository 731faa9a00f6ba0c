#pragma once

#include <cstdint>
#include <memory>

#include "dexmo/geometry.h"

namespace kro {
class IShareFrame;
}
class ShareCapturerContext;

/// A Linux capture back-end: the object that reads the pixels of one display or one window for the
/// desktop capturer, which owns exactly one back-end and forwards capture, selection, frame-rate, pause
/// and stop requests to it.
///
/// Every operation has a default body. A back-end overrides only what it supports; callers compare some
/// answers with these defaults (for example SHARE_ERROR_NOT_SUPPORTED from SetFPS) and then answer by
/// themselves, so a back-end that lacks an operation keeps the default rather than answering otherwise.
///
/// Threads: every call comes from the engine's capture thread, or from the caller's thread while no
/// capture thread runs; the back-end takes no lock. Pause and Resume only set flags that the next
/// Capture reads.
class ShareCapturerLinux {
  public:
    /// The inner capturer of the X11 back-end (single- or multi-threaded); declared with the X11
    /// back-end, which alone uses it.
    class CapturerBase;

    /// Keeps the engine's capture context (may be null). Not paused, no monitor (INVALID_DISPLAY_ID),
    /// no window, the default maximum capture size.
    explicit ShareCapturerLinux(std::shared_ptr<ShareCapturerContext>& context);
    /// Releases the context.
    virtual ~ShareCapturerLinux();

    ShareCapturerLinux(const ShareCapturerLinux&) = delete;
    ShareCapturerLinux& operator=(const ShareCapturerLinux&) = delete;

    /// One grab into `frame`. 0 on success, else an error or SHARE_RESULT_* code. Default:
    /// SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int Capture(kro::IShareFrame* frame);
    /// Stores the maximum capture size (nothing when equal). Default answers 0.
    virtual int SetCaptureMaxSize(QELSize size);
    /// Records the display to grab; the grab itself sets it up later. Default stores it and answers 0.
    virtual int SelectSharedMonitor(uint32_t displayId);
    /// Records the window to grab; the grab itself sets it up later. Default stores it and answers 0.
    virtual int SelectSharedWindow(unsigned long window);
    /// The window last selected, 0 when none.
    virtual unsigned long GetSharedWindow();
    /// The display id last selected, INVALID_DISPLAY_ID when none.
    virtual uint32_t GetSharedMonitor();
    /// Default: SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int UpdateAllScreenContext();
    /// Whether the back-end paints the cursor into its frames. Default: true.
    virtual bool PointerCaptured();
    /// Default: SHARE_ERROR_NOT_SUPPORTED (the engine's timer alone sets the rate).
    virtual int SetFPS(int fps);
    /// Default: SHARE_ERROR_NOT_SUPPORTED.
    virtual int SetCaptureThreadCount(uint32_t count);
    /// The capture scale factor; default the configured scale (at least 0.1).
    virtual float GetScaleFactor() const;
    /// Default: SHARE_ERROR_NOT_SUPPORTED.
    virtual int AddSharedWindow(unsigned long window);
    /// Ends grabbing and releases the server resources; a later Capture sets up again. Default: nothing.
    virtual void Stop();
    /// Default sets the paused flag.
    virtual void Pause();
    /// Default clears the paused flag.
    virtual void Resume();
    /// The shared display changed (for example its resolution); the next grab sets it up again.
    /// Default: nothing.
    virtual void MonitorChanged();
    /// Sets the metadata of a whole-display frame: capture rectangle := the context's display box (all
    /// zero without context or display), pointerCaptured := PointerCaptured(), second rectangle zero and
    /// second flag false. Answers 0, or SHARE_ERROR_INVALID_ARGUMENT for a null frame.
    virtual int SetFrameMetaInfo(kro::IShareFrame* frame);
    /// Whether frames may leave the area outside the shared windows' box unpainted. Default: false.
    virtual bool IsWindowAreaBaseContentSupport();

  protected:
    bool m_bPaused = false;
    QELSize m_sizeMaxCapture;
    uint32_t m_uSharedMonitor;
    unsigned long m_uSharedWindow = 0;
    std::shared_ptr<ShareCapturerContext> m_spContext;
};
