#include "foundation/qel_common_util.h"

#include <sys/time.h>
#include <unistd.h>

#include "dexmo/platform/clock.h"
#include "dexmo/share_clock.h"

uint64_t QelCommonUtil::TickNowMS() {
    // low_tick_policy answers the mock time while one is set.
    return low_tick_policy::now() / 1000u;
}

uint32_t QelCommonUtil::GetCurTickCount() {
    const uint64_t mock = get_mock_time();
    if (mock != kMockTimeDisabled) return static_cast<uint32_t>(mock / 1000u);
    timeval now{};
    gettimeofday(&now, nullptr);
    // Unsigned 32-bit arithmetic: the count wraps about every 49 days.
    return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_usec) / 1000u;
}

void QelCommonUtil::QelSleep(int microseconds) {
    if (microseconds > 0) usleep(static_cast<useconds_t>(microseconds));
}

uint64_t QelTickNowMS() {
    return QelCommonUtil::TickNowMS();
}
