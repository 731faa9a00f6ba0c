#pragma once

#include <optional>
#include <string>

#include "dexmo/platform/config_store.h"
#include "tests/support/scoped_environment.h"

namespace dexmo_test {

/// Names `path` as the process's debug file (DEXMO_DEBUG_CONFIG_FILE; std::nullopt: none) and loads its
/// keys into the process-wide debug-file configuration for the owner's lifetime; afterwards the old
/// variable is back and its keys are loaded again. Use it before the code under test starts threads.
class ScopedDebugFile {
  public:
    explicit ScopedDebugFile(const std::optional<std::string>& path) {
        m_variable.emplace(kVariable, path);
        CKroDebugFileConfig::instance()->Reload();
    }
    ~ScopedDebugFile() {
        m_variable.reset();
        CKroDebugFileConfig::instance()->Reload();
    }
    ScopedDebugFile(const ScopedDebugFile&) = delete;
    ScopedDebugFile& operator=(const ScopedDebugFile&) = delete;

    /// Reads the file again, after the test changed it.
    void Reload() { CKroDebugFileConfig::instance()->Reload(); }

  private:
    static constexpr const char* kVariable = "DEXMO_DEBUG_CONFIG_FILE";
    std::optional<ScopedEnvironment> m_variable;
};

}  // namespace dexmo_test
