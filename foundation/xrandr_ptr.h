#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

/// Scope owners of what XRandR hands out: each frees its record the XRandR way when it goes.
struct XRRScreenResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct XRROutputInfoFree {
    void operator()(XRROutputInfo* output) const { XRRFreeOutputInfo(output); }
};
struct XRRCrtcInfoFree {
    void operator()(XRRCrtcInfo* crtc) const { XRRFreeCrtcInfo(crtc); }
};

using XRRScreenResourcesPtr = std::unique_ptr<XRRScreenResources, XRRScreenResourcesFree>;
using XRROutputInfoPtr = std::unique_ptr<XRROutputInfo, XRROutputInfoFree>;
using XRRCrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, XRRCrtcInfoFree>;
