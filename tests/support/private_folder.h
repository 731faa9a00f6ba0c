#pragma once

#include <chrono>
#include <string>

#include "tests/support/child_process.h"

namespace dexmo_test {

/// A new folder of the test's own (mode 0700) under the system's temporary folder, removed with
/// everything in it when the owner goes. Servers keep their configuration, sockets and logs in one.
class PrivateFolder {
  public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    /// Empty when the folder could not be made.
    const std::string& Path() const { return m_path; }
    /// Path() + "/" + name.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

/// Runs a program to its end, ending it by its process id after `deadline`. True when it exited with
/// status 0; otherwise false with the reason in `error` (when given).
bool RunProgram(const ChildProcess::Options& options, std::string* error = nullptr,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace dexmo_test
