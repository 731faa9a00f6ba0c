/*
 * Makes a temporary folder that goes with its owner, and runs a child program until it ends or its
 * deadline passes.
 */
#include "tests/support/private_folder.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/wait_for.h"
#include "tests/support/x_server.h"

namespace dexmo_test {

PrivateFolder::PrivateFolder() {
    std::error_code ignored;
    // mkdtemp overwrites the six X characters in place, so the string must be writable, and it
    // names a real folder only on success. On failure m_path stays empty, which is what the
    // destructor checks.
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / "dexmo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

PrivateFolder::~PrivateFolder() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

bool RunProgram(const ChildProcess::Options& options, std::string* error,
                std::chrono::milliseconds deadline) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(options, error);
    if (!child) return false;
    if (!WaitFor([&] { return !child->Running(); }, deadline)) {
        child->Stop();
        return fail(child->Program() + " did not end in time");
    }
    const int status = child->ExitStatus();
    // ExitStatus() is read as a raw wait status: WEXITSTATUS means something only after WIFEXITED,
    // and a program ended by a signal counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(child->Program() + " failed" +
                    (options.logPath.empty() ? "" : "; log: " + LogTail(options.logPath)));
    }
    return true;
}

}  // namespace dexmo_test
