#pragma once

#include <cstdint>

/// The library's clocks. Every one answers the process-wide mock time when one is set. Any thread.
class QelCommonUtil {
  public:
    QelCommonUtil() = delete;

    /// Monotonic milliseconds, for throttles, failure clocks and metrics.
    static uint64_t TickNowMS();
    /// Wall-clock milliseconds in 32 bits; wraps.
    static uint32_t GetCurTickCount();
    /// Sleeps the given number of microseconds; 0 or less returns at once.
    static void QelSleep(int microseconds);
};
