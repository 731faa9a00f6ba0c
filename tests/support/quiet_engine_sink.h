#pragma once

#include <dexmo/dexmo.h>

namespace dexmo_test {

/// An engine sink that lets every report pass; a test's sink overrides only the reports it looks at.
class QuietEngineSink : public kro::IShareCaptureEngineSink {
  public:
    int32_t OnShareDisplaySizeChanged(QELSize&) override { return 0; }
    int32_t OnShareCapturedWindowsChanged(const uint64_t*, uint32_t) override { return 0; }
    int32_t OnShareStatusChanged(int) override { return 0; }
    int32_t OnShareData(kro::IShareFrame*, QELRect&) override { return 0; }
    int32_t OnShareError(int) override { return 0; }
    int32_t OnSharePositionChanged(int, int, int, int) override { return 0; }
    int32_t OnShareEvent(int, int, void*) override { return 0; }
    int32_t OnShareWindowAdded(uint64_t) override { return 0; }
    int32_t OnShareWindowRemoved(uint64_t) override { return 0; }
};

}  // namespace dexmo_test
