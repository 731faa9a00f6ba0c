#pragma once

#include <cstdint>

#include "engine/capture_engine.h"

/// The engine of share type 3: shares the windows of chosen processes with the application capturer it
/// makes for itself.
class CShareCaptureAppEngine : public CShareCaptureEngine {
  public:
    CShareCaptureAppEngine();
    /// Ends every way into the engine, then destroys its capturer.
    ~CShareCaptureAppEngine() override;

    /// Shares process `pid`: ends a shared portion, takes it off the unshared processes, and reports the
    /// new capture size.
    int32_t AddSharedProcess(uint32_t pid) override;
    /// Stops sharing process `pid`.
    int32_t RemoveSharedProcess(uint32_t pid) override;
    /// SHARE_ERROR_FAILURE: the engine has a capturer of its own.
    int32_t SetExternalIShareCapturer(kro::IShareCapturer* capturer) override;
    /// SHARE_ERROR_FAILURE.
    int32_t EnableExternalISharePointing(bool enable) override;
};
