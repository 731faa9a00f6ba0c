/*
 * Works out which windows are shared and turns them into clipped regions and window placements.
 * UpdateShareCapturerContext copies the inputs into m_paramSet, walks the window stack, classifies
 * each window and publishes through _CommitParamSet; the placement query then answers from that
 * walk. A tick without a computation, or the end of a run, marks the placements out of date, and
 * the next query looks the windows up afresh. The data lock guards the committed results and the X
 * lock guards the watch; they are not held together here.
 */
#include <X11/Xlib.h>

#include "context/contains.h"
#include "context/share_capturer_context_linux.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"
#include "source/rect_overlap.h"

// The per-capture walk of the window stack, and the captured-window query that follows it.

int ShareCapturerContextLinux::UpdateShareCapturerContext() {
    DexmoConfig* config = DexmoConfig::Instance();
    const uint32_t debugFlags = config->m_uDebugFlag;
    if (debugFlags & DexmoConfig::DEBUG_FLAG_STOP_CONTEXT_UPDATE) {
        m_bRegionChanged = false;
        return 0;
    }
    // A desktop share shows the whole display: nothing to compute, the last results stay.
    if (m_eShareMode == kro::SHARE_MODE_DESKTOP) return 0;

    const bool performanceTrace = (debugFlags & DexmoConfig::DEBUG_FLAG_PERFORMANCE_TRACE) != 0;
    ShareDumpTimeUsage wholeTime;
    // The snapshot comes first because the window tests read its lists and display region. A
    // setter called by another thread during the walk therefore takes effect with the next
    // computation.
    _InitParamSet(m_paramSet);
    std::vector<LinuxX11Utils::SourceWindowInfo> windows;
    _EnumWindows(windows);
    // Needed on each run: the last commit swapped vectors with the committed ones, so the working
    // set still holds the window list of an older computation.
    _ResetPerCaptureState();

    ShareDumpTimeUsage walkTime;
    // Bottom-most first, so the captured windows end up in bottom-to-top order.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) _CheckApplicationsRgn(*it, m_paramSet);
    if (performanceTrace) {
        SHARE_TRACE_INFO(
            "[Performance] UpdateShareCapturerContext _CheckApplicationsRgn usageTime=" << walkTime.Stop());
    }

    // Whole window rectangles were collected, so the cut to the displays happens once here: a
    // window from x 1800 to 2000 on a display that ends at 1920 leaves 1800 to 1920.
    m_paramSet.visibleRegion.CombineRgn(m_paramSet.displayRegion, REGION_COMBINE_AND);
    m_paramSet.sharedWindowRegion.CombineRgn(m_paramSet.displayRegion, REGION_COMBINE_AND);
    m_paramSet.overlapRegion.CombineRgn(m_paramSet.displayRegion, REGION_COMBINE_AND);
    // When this call does not assign appMonitors, the value of the previous run stays, since the
    // reset leaves that member alone.
    _UpdateAppsDisplay(m_paramSet);

    // Where each captured window lies, from this walk: the rest of the tick answers from it.
    std::vector<CapturedWindow> placements;
    // This must precede the commit, which swaps m_paramSet.capturedWindows for the list committed
    // before. Going through the walk's list gives top-most first, whereas capturedWindows runs
    // bottom to top.
    for (const LinuxX11Utils::SourceWindowInfo& info : windows) {
        if (Contains(m_paramSet.capturedWindows, info.window)) placements.push_back({info.window, info.rect});
    }

    TraceCommitted(false);
    _CommitParamSet(m_paramSet);
    {
        // _CommitParamSet takes this same non-recursive lock, so the placements are stored under a
        // separate hold after it.
        std::lock_guard lock(m_mtxData);
        m_vCapturedPlacements.swap(placements);
        m_bPlacementsCurrent = true;
    }
    TraceCommitted(true);

    if (performanceTrace) {
        SHARE_TRACE_INFO("[Performance] UpdateShareCapturerContext usageTime=" << wholeTime.Stop());
    }
    return 0;
}

void ShareCapturerContextLinux::TraceCommitted(bool afterCommit) {
    if (get_external_trace_mask() < RK_TRACE_VERBOSE) return;
    std::lock_guard lock(m_mtxData);
    constexpr const char* kName = "ShareCapturerContextLinux::UpdateShareCapturerContext";
    if (afterCommit) {
        SHARE_TRACE_VERBOSE(kName << " pre AND with display,m_rgnVisible=" << m_rgnVisible.ToString()
                                  << ",m_rgnOverlap=" << m_rgnOverlap.ToString()
                                  << ",m_rgnDisplay=" << m_paramSet.displayRegion.ToString());
    }
    SHARE_TRACE_VERBOSE(kName << " post AND with display ,m_rgnVisible=" << m_rgnVisible.ToString()
                              << ",m_rgnOverlap=" << m_rgnOverlap.ToString()
                              << ",m_rgnSharedWindow=" << m_rgnSharedWindow.ToString()
                              << ",m_vCapturedWindows.count=" << m_vCapturedWindows.size());
    if (afterCommit) {
        SHARE_TRACE_VERBOSE(kName << ",m_vCapturedExcludedWindows.count=" << m_vCapturedExcludedWindows.size()
                                  << ",m_rgnNeedMove=" << m_rgnNeedMove.ToString()
                                  << ",m_vNeedMoveWindows.count=" << m_vNeedMoveWindows.size());
    }
}

void ShareCapturerContextLinux::_EnumWindows(std::vector<LinuxX11Utils::SourceWindowInfo>& windows) {
    std::lock_guard lock(m_mtxX11);
    const std::vector<LinuxX11Utils::SourceWindowInfo>& current = m_windowWatch.Update();
    // The list belongs to the watch and may change with its next update, so it is copied while the
    // X lock is held and the caller works on the copy.
    windows.insert(windows.end(), current.begin(), current.end());
}

void ShareCapturerContextLinux::StopWatchingWindows() {
    // The flag is cleared first, in a call that releases the data lock before the X lock is taken,
    // as the lock order demands.
    _PlacementsOutOfDate();
    std::lock_guard lock(m_mtxX11);
    m_windowWatch.Stop();
}

void ShareCapturerContextLinux::TakeWindowReports() {
    _PlacementsOutOfDate();
    std::lock_guard lock(m_mtxX11);
    m_windowWatch.TakeReports();
}

void ShareCapturerContextLinux::_PlacementsOutOfDate() {
    std::lock_guard lock(m_mtxData);
    m_bPlacementsCurrent = false;
}

void ShareCapturerContextLinux::_ResetPerCaptureState() {
    m_paramSet.overlapRegion.Empty();
    m_paramSet.visibleRegion.Empty();
    m_paramSet.sharedWindowRegion.Empty();
    m_paramSet.needMoveRegion.Empty();
    m_paramSet.annotationStarted = false;
    m_paramSet.capturedWindows.clear();
    m_paramSet.capturedExcludedWindows.clear();
    m_paramSet.needMoveWindows.clear();
}

bool ShareCapturerContextLinux::_CheckApplicationsRgn(LinuxX11Utils::SourceWindowInfo& window,
                                                      ContextParamSet& params) {
    const QELRegion rgnWindow(window.rect);
    if (rgnWindow.IsEmpty()) return true;
    // A window wholly off the shared displays is neither captured nor added to a region. This copy
    // serves that test only; the full rectangle is what gets collected below.
    QELRegion onDisplays(rgnWindow);
    onDisplays.CombineRgn(params.displayRegion, REGION_COMBINE_AND);
    if (onDisplays.IsEmpty()) return true;

    const uint32_t pid = static_cast<uint32_t>(window.pid);
    // Exclusion wins over sharing: if process 4200 is shared and its window 7 is listed as
    // unshared, window 7 stays out while the other windows of 4200 can still be captured.
    const bool excluded =
        params.unsharedWindows.count(window.window) != 0 || Contains(params.unsharedApps, pid);
    const bool shared =
        !excluded && (m_eShareMode == kro::SHARE_MODE_DESKTOP || Contains(params.sharedApps, pid) ||
                      params.sharedWindows.count(window.window) != 0);
    // An unshared window changes nothing: it does not cut the visible region of the shared windows below.
    if (shared) {
        if (!Contains(params.capturedWindows, window.window)) params.capturedWindows.push_back(window.window);
        params.visibleRegion.CombineRgn(rgnWindow, REGION_COMBINE_OR);
        params.sharedWindowRegion.CombineRgn(rgnWindow, REGION_COMBINE_OR);
        params.overlapRegion.CombineRgn(rgnWindow, REGION_COMBINE_DIFF);
    }
    SHARE_TRACE_VERBOSE("ShareCapturerContextLinux::CheckApplicationsRgn "
                        << (shared ? "Share" : "UnShare") << ",hWnd=" << window.window << ", title="
                        << window.title << ", pid=" << pid << ",rgnWindow=" << rgnWindow.ToString()
                        << ",rgnVisible=" << params.visibleRegion.ToString() << ",rgnOverlap="
                        << params.overlapRegion.ToString() << (shared ? ", rgnSharedWindow=" : "")
                        << (shared ? params.sharedWindowRegion.ToString() : ""));
    SHARE_TRACE_VERBOSE("ShareCapturerContextLinux::CheckApplicationsRgn end,hWnd="
                        << window.window << ", title=" << window.title << ", pid=" << pid
                        << ",rgnWindow=" << rgnWindow.ToString() << ",bIsSharedWnd=" << (shared ? 1 : 0));
    return true;
}

int ShareCapturerContextLinux::_CommitParamSet(ContextParamSet& params) {
    QELRect committedBox;
    QELRect newBox;
    {
        std::lock_guard lock(m_mtxData);
        m_rgnVisible.GetRgnBox(committedBox);
    }
    params.visibleRegion.GetRgnBox(newBox);
    // Any change of the box counts as a move, a resize included; a change inside an unchanged box
    // does not. The old box must be read before the base commit overwrites m_rgnVisible, and the
    // lock released because the base takes it again.
    m_bSharedWindowMoved = committedBox != newBox;
    return ShareCapturerContext::_CommitParamSet(params);
}

void ShareCapturerContextLinux::GetCapturedWindows(std::vector<unsigned long>& windows) {
    std::vector<CapturedWindow> placements;
    GetCapturedWindowPlacements(placements);
    for (const CapturedWindow& captured : placements) windows.push_back(captured.window);
}

void ShareCapturerContextLinux::GetCapturedWindowPlacements(std::vector<CapturedWindow>& windows) {
    QELRect displayBox;
    if (GetDisplayBoxRect(displayBox) != 0) return;  // an empty box overlaps no window
    std::vector<unsigned long> captured;
    {
        std::lock_guard lock(m_mtxData);
        if (m_bPlacementsCurrent) {
            for (const CapturedWindow& placement : m_vCapturedPlacements) {
                if (RectsOverlap(placement.rect, displayBox)) windows.push_back(placement);
            }
            return;
        }
        captured = m_vCapturedWindows;
    }
    // Nothing captured (a desktop share among others): the X server is not asked at all.
    if (captured.empty()) return;
    std::lock_guard lock(m_mtxX11);
    // While a run lasts the watch answers; after it a plain walk does, so that no watching restarts.
    std::vector<LinuxX11Utils::SourceWindowInfo> walked;
    // This may point into the watch's own list, which is why the X lock stays held until the loop
    // ends.
    const std::vector<LinuxX11Utils::SourceWindowInfo>* current = &walked;
    if (m_windowWatch.Watching()) {
        current = &m_windowWatch.Update();
    } else {
        LinuxX11Utils::GetWindowSource(m_pDisplay.get(), walked);
    }
    for (const LinuxX11Utils::SourceWindowInfo& info : *current) {
        // Only windows of the last commit can match: one closed since then is absent from the walk
        // and drops out, a moved one gets its new rectangle, and one opened since waits for the
        // next computation.
        if (Contains(captured, info.window) && RectsOverlap(info.rect, displayBox))
            windows.push_back({info.window, info.rect});
    }
}
