#pragma once

#include <atomic>

#include "foundation/share_source.h"

/// A monitor as a share source: its name is "<display id># <width>x<height>" as it was when the source
/// was made, and its device id the output's connector name (empty when the compositor names none).
class CShareSourceLinux : public CShareSource {
  public:
    CShareSourceLinux() = default;
    ~CShareSourceLinux() override = default;

    /// Copies the name into `buffer`, cut to size - 1 characters. SHARE_ERROR_FAILURE for a null buffer,
    /// a size below 1, an empty name and a source that is not a valid monitor.
    int32_t GetName(char* buffer, int size) override;
    /// Writes nothing; answers 0.
    int32_t GetDeviceName(char* buffer, int size) override;
    /// Copies the device id into `buffer`, cut to size - 1 characters; an empty device id writes nothing.
    /// Answers 0; SHARE_ERROR_FAILURE for a null buffer, a size below 1 and a source that is no monitor.
    int32_t GetDeviceId(char* buffer, int size) override;
    /// Null.
    void* GetSourceHandle() override { return nullptr; }

  private:
    // Lets the first failure of each source be traced at once; later ones are thinned process-wide.
    std::atomic<bool> m_bFirstError{true};
};
