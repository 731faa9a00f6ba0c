#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "linux/share_capturer_desktop_linux.h"

/// The compositor that the window and application capturers share. A frame has the size of the shared
/// display's box; every captured window is grabbed by a back-end of its own (one per window, made on
/// the window's first grab) that copies the window into the frame at its place, from the bottom of the
/// stack up; whatever the shared windows do not show is painted with the configured background colour,
/// so no pixel of the frame is left unwritten.
///
/// A window's back-end (with its X connection and shared-memory segment) lives while the window is
/// captured; a tick that no longer captures it releases it.
///
/// Threads: every call comes from the engine, one at a time; no lock.
class CShareCapturerCompositeLinux : public CShareCapturerDesktopLinux {
  public:
    /// Releases every per-window back-end.
    ~CShareCapturerCompositeLinux() override;

    /// SHARE_ERROR_NOT_SUPPORTED: the display follows the shared content.
    int32_t SelectSharedDisplay(uint32_t displayId) override;
    /// True while the last frame was background only.
    bool IsWindowAreaBaseContentSupport() override;
    /// While paused, Capture answers SHARE_RESULT_NO_NEW_FRAME and leaves the frame untouched.
    void Pause() override;
    void Resume() override;
    /// Stops every back-end; the next tick paints in full again.
    void Stop() override;

    /// The back-end that grabs `window`, made on first use; null when none can be made.
    ShareCapturerLinux* GetCapture(unsigned long window);
    /// Sizes `frame` to the display box and draws `windows` (top-most first) into it, the lowest first.
    /// 0 for no windows; the first grab's failure; SHARE_ERROR_FAILURE when no window could be drawn.
    int CaptureWindows(kro::IShareFrame* frame, std::vector<unsigned long>& windows);
    /// Paints what the shared windows do not show. SHARE_RESULT_NO_NEW_FRAME when the frame would be
    /// background only, as the last one was; else 0.
    int FillBackground(kro::IShareFrame* frame, bool noWindows);

  protected:
    /// Sets the context's share mode to `mode` (application or window) and builds the back-end.
    CShareCapturerCompositeLinux(std::shared_ptr<ShareCapturerContext>& context, kro::SHARE_MODE mode);

    /// The part of a tick that both capturers share: context update, pause check, composition and
    /// background. Releases the back-ends of windows no longer captured.
    int ComposeTick(kro::IShareFrame* frame);

    bool IsCapturerPaused() const { return m_bCapturerPaused; }

  private:
    void ReleaseUncapturedWindows(const std::vector<unsigned long>& windows);

    std::map<unsigned long, std::unique_ptr<ShareCapturerLinux>> m_mapWindowCapturers;
    /// The last background fill covered the whole display.
    bool m_bWholeBackground = false;
    /// The display box of that fill.
    QELRect m_rectWholeBackground;
    bool m_bCapturerPaused = false;
};
