/*
 * Finds the display a window lies on by testing the window's rectangle against each monitor's in
 * list order. The monitor list is refreshed on each lookup, and a failed step or a window outside
 * every monitor gives INVALID_DISPLAY_ID. Callers can also go through the function objects at the
 * end, which can be reassigned at run time.
 */
#include "dexmo/share_errors.h"
#include "foundation/linux_x11_utils.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"
#include "foundation/x_display_ptr.h"
#include "source/monitor_enum_linux.h"
#include "source/rect_overlap.h"

uint32_t ShareUtil::GetWindowDisplayID(unsigned long window) {
    // A connection of its own: the caller's connection may be in use on another thread.
    XDisplayPtr display = OpenXDisplay();
    if (!display) {
        SHARE_TRACE_ERROR("GetWindowDisplayID display is not available");
        return kro::INVALID_DISPLAY_ID;
    }
    QELRect windowRect;
    if (!LinuxX11Utils::GetWindowRect(display.get(), window, nullptr, windowRect)) {
        SHARE_TRACE_ERROR("GetWindowDisplayID get window rect fail");
        return kro::INVALID_DISPLAY_ID;
    }
    CMonitorEnumLinux* monitors = CMonitorEnumLinux::instance();
    monitors->Refresh();
    int count = 0;
    monitors->GetNumber(count);
    for (int index = 0; index < count; ++index) {
        kro::IShareSource* source = nullptr;
        if (monitors->GetSource(index, &source) != 0 || source == nullptr) continue;
        // The holder takes over the pointer from GetSource, so the return inside the loop needs no
        // release by hand.
        const CShareSourceEnumerator::SourceHolder held = CShareSourceEnumerator::SourceHolder::Adopt(source);
        const QELRect displayRect = held->GetSourceRect(false);
        const auto displayId = static_cast<uint32_t>(held->GetSourceUniqueId());
        SHARE_TRACE_VERBOSE("[GetWindowDisplayID]"
                            << " window:" << ShareUtil::QELRectToString(windowRect) << " display:"
                            << displayId << " rcDisplay:" << ShareUtil::QELRectToString(displayRect));
        // The first overlap wins, not the largest: a window from x 1900 to 2500 gets a
        // listed-first monitor spanning 0 to 1920, though only 20 columns lie there.
        if (RectsOverlap(windowRect, displayRect)) return displayId;
    }
    return kro::INVALID_DISPLAY_ID;
}

std::function<unsigned int(unsigned long)> ShareUtil::Wrapper::funcGetPIDOfWindowHandle =
    &ShareUtil::GetPIDOfWindowHandle;
std::function<unsigned int(unsigned long)> ShareUtil::Wrapper::funcGetWindowDisplayID =
    &ShareUtil::GetWindowDisplayID;
