#include "dexmo/platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace {

std::atomic<uint64_t> g_mockTime{kMockTimeDisabled};

uint64_t ReadClock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t MockOr(clockid_t clock) {
    const uint64_t mock = g_mockTime.load(std::memory_order_acquire);
    return mock != kMockTimeDisabled ? mock : ReadClock(clock);
}

}  // namespace

uint64_t get_mock_time() {
    return g_mockTime.load(std::memory_order_acquire);
}

void set_mock_time(uint64_t microseconds) {
    g_mockTime.store(microseconds, std::memory_order_release);
}

uint64_t tick_policy::now() {
    return MockOr(CLOCK_MONOTONIC);
}

uint64_t low_tick_policy::now() {
    return MockOr(CLOCK_MONOTONIC_COARSE);
}

uint64_t timer_policy::now() {
    return MockOr(CLOCK_MONOTONIC);
}
