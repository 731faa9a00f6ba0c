#pragma once

#include <cstdint>

#include "engine/capture_engine.h"

/// The engine of share type 2: shares a display (or, meant to, a portion of one) with the desktop
/// capturer it makes for itself.
class CShareCaptureDesktopEngine : public CShareCaptureEngine {
  public:
    CShareCaptureDesktopEngine();
    /// Ends every way into the engine, then destroys its capturer.
    ~CShareCaptureDesktopEngine() override;

    /// Shares display `displayId` alone and ends a shared portion.
    int32_t SelectSharedDisplay(uint32_t displayId) override;
    /// Shares the display of `connector` (the Wayland capturer records it).
    int32_t SelectSharedDisplay(const char* connector) override;
    /// Fails closed on Linux: no display is found for a rectangle.
    int32_t SelectSharedPortion(QELRect portion) override;
    /// SHARE_ERROR_FAILURE: the engine has a capturer of its own.
    int32_t SetExternalIShareCapturer(kro::IShareCapturer* capturer) override;
    /// SHARE_ERROR_FAILURE.
    int32_t EnableExternalISharePointing(bool enable) override;
};
