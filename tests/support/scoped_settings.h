#pragma once

#include <string>

#include "foundation/dexmo_config.h"

namespace dexmo_test {

/// Puts the process-wide settings (DexmoConfig) back as they were when it was made, when it goes: every
/// setting, the settings document and file paths, the re-read schedule, the dump name counter and the
/// capture metrics. A test that changes settings, itself or through the engines, contexts and capturers
/// it builds, holds one for as long as it runs. For test programs that link the library's internals.
class ScopedSettings {
  public:
    ScopedSettings() = default;
    /// Also points the settings file and the dump folder into `basePath` (a SettingsSandbox's folder).
    explicit ScopedSettings(const std::string& basePath) {
        DexmoConfig::Instance()->SetBasePathForTesting(basePath);
    }
    ~ScopedSettings() { m_saved.Restore(); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

  private:
    DexmoConfig::Saved m_saved;
};

}  // namespace dexmo_test
