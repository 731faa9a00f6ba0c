/*
 * Keeps the list of shared displays and the data derived from it. The operations that change the
 * list or the maximum size call the virtual InitDisplays, which in the Linux context rebuilds the
 * region and rectangles and sets the capture scale; clearing the list is the exception. Getters
 * hand out copies, so callers never hold a reference into guarded state. The mutex is not
 * recursive, so nothing called with it held, InitDisplays included, may use these public
 * operations.
 */
#include <algorithm>

#include "context/contains.h"
#include "context/share_capturer_context.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"

// Every display operation runs under the display lock, the getters of the display region included: the
// engine reads the display box on the observer thread while the capture thread may rebuild it.

int ShareCapturerContext::AddSharedDisplay(uint32_t id) {
    if (id == kro::INVALID_DISPLAY_ID) {
        SHARE_TRACE_WARNING("ShareCapturerContext::AddSharedDisplay invalidate params displayId=" << id);
        return kro::SHARE_ERROR_INVALID_ARGUMENT;
    }
    std::lock_guard lock(m_mtxDisplay);
    if (Contains(m_vSharedDisplays, id)) return 0;
    SHARE_TRACE_INFO("ShareCapturerContext::AddSharedDisplay displayId="
                     << id << ", count=" << m_vSharedDisplays.size()
                     << ", rect=" << ShareUtil::QELRectToString(QELRect()));
    m_vSharedDisplays.push_back(id);
    // Posted before the rebuild but with the lock held: an observer on another thread that asks
    // for the region waits here and then gets the rebuilt one.
    notifyContextChanged(CONTEXT_EVENT_DISPLAY_ADDED, ShareCapturerContextEventValue::DisplayId(id),
                         ShareCapturerContextEventValue::DisplayId(kro::INVALID_DISPLAY_ID));
    // The result is ignored. A display whose source is not found, or whose rectangle is empty,
    // stays listed but adds nothing to the region.
    InitDisplays();
    return 0;
}

int ShareCapturerContext::RemoveSharedDisplay(uint32_t id) {
    if (id == kro::INVALID_DISPLAY_ID) {
        SHARE_TRACE_WARNING("ShareCapturerContext::RemoveSharedDisplay invalidate params displayId=" << id);
        return kro::SHARE_ERROR_INVALID_ARGUMENT;
    }
    std::lock_guard lock(m_mtxDisplay);
    auto it = std::find(m_vSharedDisplays.begin(), m_vSharedDisplays.end(), id);
    if (it == m_vSharedDisplays.end()) return 0;
    SHARE_TRACE_INFO("ShareCapturerContext::RemoveSharedDisplay displayId=" << id << ",current total count="
                                                                            << m_vSharedDisplays.size());
    // Erasing keeps the order of the rest, so removing the first of 3, 5 makes 5 the answer of
    // GetSharedMonitor.
    m_vSharedDisplays.erase(it);
    InitDisplays();
    return 0;
}

// Afterwards the count is 0 while GetDisplayBoxRect can still succeed with the old box.
int ShareCapturerContext::ClearSharedDisplay() {
    std::lock_guard lock(m_mtxDisplay);
    m_vSharedDisplays.clear();
    return 0;
}

int ShareCapturerContext::UpdateSharedDisplay(uint32_t id) {
    std::lock_guard lock(m_mtxDisplay);
    // Rebuilds all shared displays, not just `id`, and does so before the event is posted.
    InitDisplays();
    notifyContextChanged(CONTEXT_EVENT_DISPLAY_UPDATED, ShareCapturerContextEventValue::DisplayId(id),
                         ShareCapturerContextEventValue::DisplayId(kro::INVALID_DISPLAY_ID));
    return 0;
}

int ShareCapturerContext::SetCaptureMaxSize(const QELSize& size) {
    // The lock makes the comparison and the store one step, so two callers cannot both replace the
    // same old size.
    std::lock_guard lock(m_mtxDisplay);
    const QELSize stored = m_sizeCaptureMax;
    if (stored == size) return 0;
    notifyContextChanged(CONTEXT_EVENT_MAX_SIZE_CHANGED, ShareCapturerContextEventValue::Size(size),
                         ShareCapturerContextEventValue::Size(stored));
    // Must come before InitDisplays, which reads the stored size for the scale. With a 2560x1440
    // display, going from 1920x1080 to 3840x2160 brings the scale to 1.0, as the display is now
    // the smaller.
    m_sizeCaptureMax = size;
    InitDisplays();
    return 0;
}

int ShareCapturerContext::GetCaptureMaxSize(QELSize& size) const {
    // Needs no lock: the atomic is read whole.
    size = m_sizeCaptureMax;
    return 0;
}

int ShareCapturerContext::GetDisplayRegion(QELRegion& region) {
    std::lock_guard lock(m_mtxDisplay);
    region = m_rgnDisplay;
    return 0;
}

int ShareCapturerContext::GetDisplayBoxRect(QELRect& rect) {
    // Zeroed first, so that a failure leaves no stale box with the caller.
    rect = QELRect();
    std::lock_guard lock(m_mtxDisplay);
    if (m_rgnDisplay.IsEmpty()) return kro::SHARE_ERROR_FAILURE;
    // The box may cover area on no display: 0,0,1920,1080 beside 1920,0,3840,2160 gives
    // 0,0,3840,2160, including the gap below the first.
    m_rgnDisplay.GetRgnBox(rect);
    return 0;
}

int ShareCapturerContext::GetDisplayRects(std::map<uint32_t, QELRect>& rects) {
    std::lock_guard lock(m_mtxDisplay);
    // May hold fewer entries than there are shared displays, as the rebuild skips those without a
    // usable rectangle.
    rects = m_mapDisplayRects;
    return 0;
}

uint32_t ShareCapturerContext::GetAvailableDisplayCount() {
    std::lock_guard lock(m_mtxDisplay);
    return static_cast<uint32_t>(m_mapAllDisplayRects.size());
}

uint32_t ShareCapturerContext::GetSharedMonitorCount() {
    std::lock_guard lock(m_mtxDisplay);
    return static_cast<uint32_t>(m_vSharedDisplays.size());
}

int ShareCapturerContext::GetSharedMonitors(std::vector<uint32_t>& displays) {
    std::lock_guard lock(m_mtxDisplay);
    displays = m_vSharedDisplays;
    return 0;
}

uint32_t ShareCapturerContext::GetSharedMonitor() {
    std::lock_guard lock(m_mtxDisplay);
    return m_vSharedDisplays.empty() ? kro::INVALID_DISPLAY_ID : m_vSharedDisplays.front();
}

bool ShareCapturerContext::IsDisplayShared(uint32_t id) {
    std::lock_guard lock(m_mtxDisplay);
    return Contains(m_vSharedDisplays, id);
}
