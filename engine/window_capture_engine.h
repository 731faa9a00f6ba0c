#pragma once

#include <cstdint>

#include "engine/capture_engine.h"

/// The engine of share type 4: shares chosen windows with the window capturer it makes for itself. Its
/// capture size follows every AddSharedWindow.
class CShareCaptureWindowEngine : public CShareCaptureEngine {
  public:
    CShareCaptureWindowEngine();
    /// Ends every way into the engine, then destroys its capturer.
    ~CShareCaptureWindowEngine() override;

    /// SHARE_ERROR_FAILURE: the engine has a capturer of its own.
    int32_t SetExternalIShareCapturer(kro::IShareCapturer* capturer) override;
    /// SHARE_ERROR_FAILURE.
    int32_t EnableExternalISharePointing(bool enable) override;
};
