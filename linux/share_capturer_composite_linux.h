#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "context/share_capturer_context_linux.h"
#include "linux/frame_composition.h"
#include "linux/share_capturer_desktop_linux.h"

class CShareScreenCapturerX11Base;

/// The compositor that the window and application capturers share. A frame has the size of the shared
/// displays' box. The context answers, once per tick, which windows are captured and where each lies;
/// every captured window is grabbed by a grabber of its own (one per window, made on the window's first
/// grab) and drawn at exactly that place, from the bottom of the stack up, as far as it lies on the
/// shared displays. Every pixel that no window was drawn to is painted with the configured background
/// colour. So a frame shows only shared windows as they were grabbed for it, and the background.
///
/// A window's grabber (with its X connection and shared-memory segment) lives while the window is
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

    /// The grabber of `window`, made and set up on first use; null when none can be made.
    CShareScreenCapturerX11Base* GetCapture(unsigned long window);
    /// Sizes `frame` to the display box and draws `windows` (top-most first) into it, the lowest first,
    /// each at its place. 0 for no windows; SHARE_ERROR_FAILURE when the frame cannot take the box (no
    /// shared display, a refused size) or when no window could be drawn; else the first grab's failure.
    int CaptureWindows(kro::IShareFrame* frame,
                       std::vector<ShareCapturerContextLinux::CapturedWindow>& windows);
    /// Paints everything that CaptureWindows did not draw. SHARE_RESULT_NO_NEW_FRAME when the frame
    /// would be background only, as the last one was; else 0.
    int FillBackground(kro::IShareFrame* frame, bool noWindows);

  protected:
    /// Sets the context's share mode to `mode` (application or window) and builds the back-end.
    CShareCapturerCompositeLinux(std::shared_ptr<ShareCapturerContext>& context, kro::SHARE_MODE mode);

    /// The part of a tick that both capturers share: context update, pause check, composition and
    /// background. Releases the back-ends of windows no longer captured.
    int ComposeTick(kro::IShareFrame* frame);

    /// Ends a tick that composes nothing with `result`: what the X server reported about the window
    /// stack meanwhile is still read, so that it never piles up while the share is paused, its display
    /// lost or nothing is shared.
    int SkipTick(int result);

    bool IsCapturerPaused() const { return m_bCapturerPaused; }

  private:
    void ReleaseUncapturedWindows(const std::vector<ShareCapturerContextLinux::CapturedWindow>& windows);

    // The context as the platform's own, which answers where each captured window lies; null when the
    // capturer was given another kind of context, which then never shows a window.
    ShareCapturerContextLinux* m_pContextLinux = nullptr;
    std::map<unsigned long, std::unique_ptr<CShareScreenCapturerX11Base>> m_mapWindowCapturers;
    // The frame being put together by this tick.
    FrameComposition m_composition;
    /// The last background fill covered the whole display.
    bool m_bWholeBackground = false;
    /// The display box of that fill.
    QELRect m_rectWholeBackground;
    bool m_bCapturerPaused = false;
};
