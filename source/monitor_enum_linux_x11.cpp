#include <string>

#include "foundation/share_trace.h"
#include "foundation/x_display_ptr.h"
#include "foundation/x_error_trap.h"
#include "foundation/xrandr_ptr.h"
#include "source/monitor_enum_linux.h"

void CMonitorEnumLinux::EnumMonitorX11() {
    // The difference is taken and posted under the enumeration lock, so two passes can neither
    // interleave their view of the list nor post their batches out of order.
    std::lock_guard<std::recursive_mutex> enumLock(m_mutexEnum);
    SourceDiffProcess diff(this);

    XDisplayPtr display = OpenXDisplay();
    if (!display) {
        SHARE_TRACE_ERROR("CMonitorEnumLinux::EnumMonitors display is not available");
        return;
    }
    // An output or CRTC that vanishes between two requests answers an error; it must not reach the
    // process's error handler, whose default ends the process.
    XErrorTrap trap(display.get());
    XRRScreenResourcesPtr resources(XRRGetScreenResources(display.get(), DefaultRootWindow(display.get())));
    if (!resources) {
        SHARE_TRACE_ERROR(
            "CMonitorEnumLinux::EnumMonitors XRRGetScreenResources error, cannot get screen resource");
        return;
    }
    if (resources->ncrtc == 0) {
        SHARE_TRACE_ERROR(
            "CMonitorEnumLinux::EnumMonitors There's no monitor connected. updateCaptureRect failed.");
        return;
    }
    for (int index = 0; index < resources->noutput; ++index) {
        XRROutputInfoPtr output(XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[index]));
        if (!output || output->connection != RR_Connected || output->crtc == 0) continue;
        const std::string outputName(output->name, static_cast<size_t>(output->nameLen));
        SHARE_TRACE_VERBOSE("CMonitorEnumLinux::EnumMonitors OutputInfo, Name:" << outputName);
        XRRCrtcInfoPtr crtc(XRRGetCrtcInfo(display.get(), resources.get(), output->crtc));
        if (!crtc || crtc->width == 0 || crtc->height == 0) continue;

        QELRect rect(crtc->x, crtc->y, crtc->x + static_cast<int>(crtc->width),
                     crtc->y + static_cast<int>(crtc->height));
        const unsigned int displayId = static_cast<unsigned int>(index) + X11_DISPLAY_ID_OFFSET;
        std::string deviceId = outputName;
        SHARE_TRACE_VERBOSE("CMonitorEnumLinux::EnumMonitors output name="
                            << outputName << ",monitor_id=" << displayId << " rect: left = " << rect.left
                            << ", top = " << rect.top << ",width = " << crtc->width
                            << ",height = " << crtc->height);
        SourceHolder known = GetSourceById(displayId);
        if (known) {
            diff.Seen(displayId, known);
            if (!(known->GetSourceRect(false) == rect)) {
                // A changed monitor keeps its source object, name and device id; clients hear it leave
                // and come back with the new rectangle.
                known->SetSourceRect(rect);
                diff.Report(kro::SSE_SOURCE_REMOVED, known);
                diff.Report(kro::SSE_SOURCE_ADDED, known);
            }
            continue;
        }
        SourceHolder added = AddOneMonitor(displayId, rect, deviceId);
        if (added) {
            diff.Report(kro::SSE_SOURCE_ADDED, added);
            diff.Seen(displayId, added);
        }
    }
}
