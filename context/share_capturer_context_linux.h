#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "context/share_capturer_context.h"
#include "foundation/linux_x11_utils.h"
#include "foundation/window_source_watch.h"
#include "foundation/x_display_ptr.h"

/// The capture context of this platform. It adds to ShareCapturerContext an X display connection of its
/// own, the per-capture walk of the window stack that turns the shared windows and applications into
/// the visible and shared-window regions and the captured-window list, the display rectangles read from
/// the monitor enumerator with the process-wide capture scale, and the pause rule that keeps the window
/// and application capturers from grabbing while a shared window moves or the visible region settles.
///
/// Without an X server the context still works: the window walk finds no window, nothing is captured
/// and nothing fails.
///
/// Lock order: the X connection lock is taken with neither the data nor the display lock held, and
/// neither is taken while it is held.
class ShareCapturerContextLinux : public ShareCapturerContext {
  public:
    /// A captured window and where it lies, in root coordinates without the window manager's frame.
    struct CapturedWindow {
        unsigned long window = 0;
        QELRect rect;
    };

    ShareCapturerContextLinux();
    ~ShareCapturerContextLinux() override;

    /// The per-capture computation: snapshot, window walk, regions clipped to the shared displays,
    /// application monitors, commit. Does nothing in desktop mode. Answers 0. Capture thread only.
    int UpdateShareCapturerContext() override;
    /// Appends the captured windows of the last computation that overlap the shared displays, top-most
    /// first, where they lie now. The stack is walked once a tick, so the rest of a computing tick (the
    /// frame's composition, the report of the captured windows) is answered from that walk and makes no
    /// X request. After a tick that did not compute (TakeWindowReports) or the end of a run
    /// (StopWatchingWindows) the windows are looked up again, so a window closed or moved since the
    /// computation is answered as a fresh walk finds it. Any thread.
    void GetCapturedWindows(std::vector<unsigned long>& windows) override;
    /// The same windows in the same order, each with the place the walk found it at. This is where a
    /// frame draws each window, so that what is drawn and what is left to the background follow one
    /// answer. Any thread.
    void GetCapturedWindowPlacements(std::vector<CapturedWindow>& windows);
    /// Stops watching the window stack for changes until the next computation; a capturer calls it when
    /// its run ends, so that nothing is reported to the context's connection while nobody reads it.
    void StopWatchingWindows();
    /// Reads what the X server reported about the window stack since the last tick, without walking it;
    /// a capturer calls it on each tick that does not compute, so that reports never pile up. Any thread.
    void TakeWindowReports();
    /// True while a shared window is being moved (and 500 ms after) or the visible region changes (and
    /// 999 ms after); always false in desktop mode and on Wayland. Capture thread only.
    bool shouldPauseCapturing() override;
    int InitKroConfig(uint32_t callId, kro::KroSessionType sessionType, kro::KroDirection direction) override;
    /// Answers false.
    bool IsScreenLocked() override;

    /// The context's own X display connection; null when none could be opened.
    virtual Display* GetContext();

    /// The moving latch: true while the last commit moved the visible region's bounding box, once more,
    /// then until 500 ms after that. Capture thread only.
    bool IsInDragingStatus();
    /// The region latch: true while the last commit changed the visible region, once more, then until
    /// 999 ms after that. Capture thread only.
    bool IsVisibleRegionChanged();
    /// Whether the last commit moved the visible region's bounding box.
    bool IsSharedWindowMoved() const { return m_bSharedWindowMoved; }

  protected:
    /// Rebuilds the display region and rectangles from the monitor enumerator and sets the capture scale;
    /// the display lock is held by the caller. Answers 0.
    int InitDisplays() override;
    /// Records whether the visible region's bounding box moved, then commits.
    int _CommitParamSet(ContextParamSet& params) override;

    /// The application windows of every screen, top-most first.
    void _EnumWindows(std::vector<LinuxX11Utils::SourceWindowInfo>& windows);
    /// Empties the outputs of the working set.
    void _ResetPerCaptureState();
    /// Classifies one window and adds a shared one to the regions of `params`. Answers true.
    bool _CheckApplicationsRgn(LinuxX11Utils::SourceWindowInfo& window, ContextParamSet& params);

  private:
    /// The capture scale that one shared display's rectangle asks for.
    void UpdateCaptureScale(const QELRect& displayRect);
    /// Writes the committed results to the verbose trace, before or after a commit.
    void TraceCommitted(bool afterCommit);
    // The next placements are looked up afresh instead of taken from the last computation.
    void _PlacementsOutOfDate();

    // Xlib calls on one connection must not overlap.
    std::mutex m_mtxX11;
    const XDisplayPtr m_pDisplay;
    // The window list, walked again only when the server reports a change; under the X connection lock.
    LinuxX11Utils::WindowSourceWatch m_windowWatch;

    // The captured windows of the last computation, top-most first, where its walk found them; replaced
    // by each computation, and the answer to the placements until a tick passes without one. Under the
    // data lock.
    std::vector<CapturedWindow> m_vCapturedPlacements;
    bool m_bPlacementsCurrent = false;

    // The pause latches; capture thread only.
    bool m_bRegionChangeSeen = false;
    uint32_t m_uRegionSettleTick = 0;
    bool m_bMoveSeen = false;
    uint32_t m_uMoveSettleTick = 0;
    std::atomic<bool> m_bSharedWindowMoved{false};
};
