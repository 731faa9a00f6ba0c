#pragma once

#include <cstdint>

#include "dexmo/platform/export.h"

/// The process-wide mock time, in microseconds. While one is set every clock below answers it, so tests
/// can drive long intervals without waiting.
inline constexpr uint64_t kMockTimeDisabled = 0xFFFFFFFFFFFFFFFFull;

/// Answers the mock time in microseconds, or kMockTimeDisabled when none is set. Any thread.
extern "C" RK_API uint64_t get_mock_time();
/// Sets the mock time in microseconds; kMockTimeDisabled switches it off again. Any thread.
extern "C" RK_API void set_mock_time(uint64_t microseconds);

/// Monotonic clock in microseconds for timestamps (steady clock; the mock time when one is set).
struct RK_API tick_policy {
    static uint64_t now();
};

/// Monotonic clock in microseconds for throttles and intervals; coarser reads are allowed.
struct RK_API low_tick_policy {
    static uint64_t now();
};

/// Monotonic clock in microseconds that timers are measured against.
struct RK_API timer_policy {
    static uint64_t now();
};
