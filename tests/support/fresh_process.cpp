#include "tests/support/fresh_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/private_folder.h"
#include "tests/support/x_server.h"

namespace dexmo_test {
namespace {

// Names the one test that the new process runs through.
constexpr const char* kVariable = "DEXMO_TEST_FRESH_PROCESS";
// The longest a test may take in its new process, set-up of its servers included.
constexpr std::chrono::minutes kDeadline{5};
// How much of the new process's output a failure shows.
constexpr size_t kLogBytes = 20000;

}  // namespace

bool InAFreshProcess() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const char* running = std::getenv(kVariable);
    if (running != nullptr && name == running) return true;

    PrivateFolder folder;
    ChildProcess::Options options;
    options.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name};
    options.environment = {std::string(kVariable) + "=" + name};
    options.logPath = folder.File("test.log");
    std::string error;
    const bool passed = RunProgram(options, &error, kDeadline);
    // The reason without its short log tail; the whole log follows.
    const std::string why = error.substr(0, error.find("; log: "));
    EXPECT_TRUE(passed) << name << " in a process of its own: " << why << "\n"
                        << LogTail(options.logPath, kLogBytes);
    return false;
}

}  // namespace dexmo_test
