/*
 * Checks the condition on the calling thread, at once and then about every two milliseconds, with
 * one last check after the deadline.
 */
#include "tests/support/wait_for.h"

#include <thread>

namespace dexmo_test {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace dexmo_test
