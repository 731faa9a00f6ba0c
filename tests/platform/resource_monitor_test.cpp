#include "dexmo/platform/resource_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "tests/support/wait_for.h"

namespace {

/// Burns processor time for a little while.
void Spin() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    volatile uint64_t sink = 0;
    while (std::chrono::steady_clock::now() < end) sink = sink + 1;
}

TEST(ResourceMonitor, OneCountedMonitorReportsProcessorUse) {
    IKROSystemResourceMonitor* first = getKROSystemResourceMonitor();
    IKROSystemResourceMonitor* second = getKROSystemResourceMonitor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);

    uint64_t before = 0;
    ASSERT_TRUE(first->GetProcessCpuTime(before));
    Spin();
    uint64_t after = 0;
    ASSERT_TRUE(first->GetProcessCpuTime(after));
    EXPECT_GT(after, before);

    uint32_t process = 1000;
    uint32_t system = 1000;
    EXPECT_TRUE(dexmo_test::WaitFor([&] {
        Spin();
        return first->GetCpuUsage(process, system);
    }));
    EXPECT_LE(process, 100u);
    EXPECT_LE(system, 100u);

    // Foreign pointers and null are ignored; the holds stay as they were.
    releaseKROSystemResourceMonitor(nullptr);
    releaseKROSystemResourceMonitor(reinterpret_cast<IKROSystemResourceMonitor*>(&process));
    releaseKROSystemResourceMonitor(first);
    IKROSystemResourceMonitor* third = getKROSystemResourceMonitor();
    EXPECT_EQ(third, second);
    releaseKROSystemResourceMonitor(second);
    releaseKROSystemResourceMonitor(third);
}

}  // namespace
