#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace dexmo_test {

/// Sets (or, with std::nullopt, removes) one environment variable of the test process for the owner's
/// lifetime, and puts the old value back afterwards. Use it before the code under test starts threads.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value)
        : m_strName(std::move(name)) {
        if (const char* old = std::getenv(m_strName.c_str())) m_oldValue = old;
        if (value) {
            setenv(m_strName.c_str(), value->c_str(), 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }
    ~ScopedEnvironment() {
        if (m_oldValue) {
            setenv(m_strName.c_str(), m_oldValue->c_str(), 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string m_strName;
    std::optional<std::string> m_oldValue;
};

}  // namespace dexmo_test
