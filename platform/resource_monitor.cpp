/*
 * Measures the processor use of this process and of the whole machine as percentages over the time
 * between two calls. A sample joins the process's processor time, the tick counters of /proc/stat
 * and a steady clock reading; GetCpuUsage compares a new sample with the stored one, then stores
 * the new one. One object serves the whole process and is counted by holds, so each successful get
 * needs a release. The stored sample is shared too: a call by one holder shortens the interval
 * that the next holder measures.
 */
#include "dexmo/platform/resource_monitor.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>

namespace {

constexpr const char* kProcStat = "/proc/stat";
constexpr uint32_t kFullPercent = 100;

std::optional<uint64_t> ProcessCpuMicros() {
    timespec used{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return std::nullopt;
    // Fractions of a microsecond are cut: 2 s and 345678901 ns give 2000000 + 345678 = 2345678.
    return static_cast<uint64_t>(used.tv_sec) * 1000000u + static_cast<uint64_t>(used.tv_nsec) / 1000u;
}

struct MachineTicks {
    uint64_t busy = 0;
    uint64_t total = 0;
};

/// The machine's processor ticks from the first line of /proc/stat; idle and I/O wait count as not busy.
std::optional<MachineTicks> ReadMachineTicks() {
    std::FILE* file = std::fopen(kProcStat, "re");
    if (file == nullptr) return std::nullopt;
    std::array<unsigned long long, 8> fields{};
    const int read = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &fields[0], &fields[1],
                                 &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7]);
    std::fclose(file);
    // Busy cannot be worked out without the fourth number, the idle count. Later numbers that were
    // not read stay 0 and add nothing.
    if (read < 4) return std::nullopt;
    MachineTicks ticks;
    for (unsigned long long field : fields) ticks.total += field;
    // For 100 0 50 800 50 0 0 0 the total is 1000 and busy is 1000 - 800 - 50 = 150.
    ticks.busy = ticks.total - fields[3] - fields[4];
    return ticks;
}

// Rounds down and caps at 100, because the counters of a sample are read moments apart and the
// quotient may pass it. An empty whole gives 0 instead of a division by zero.
uint32_t Percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(part * kFullPercent / whole, kFullPercent));
}

class SystemResourceMonitor final : public IKROSystemResourceMonitor {
  public:
    // Sampling here gives the first GetCpuUsage a start to measure from.
    SystemResourceMonitor() { m_last = TakeSample(); }

    bool GetProcessCpuTime(uint64_t& microseconds) override {
        const std::optional<uint64_t> used = ProcessCpuMicros();
        if (!used) return false;
        microseconds = *used;
        return true;
    }

    bool GetCpuUsage(uint32_t& process, uint32_t& system) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::optional<Sample> now = TakeSample();
        // Without two samples there is no interval. The new one, if there is one, becomes the
        // start for the next call.
        if (!now || !m_last) {
            m_last = now;
            return false;
        }
        const uint64_t wallMicros = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now->when - m_last->when).count());
        const uint64_t machineTicks = now->machine.total - m_last->machine.total;
        // The calls came too close together for a counter to move. The old sample stays, so the
        // interval keeps growing until one does.
        if (wallMicros == 0 || machineTicks == 0) return false;
        const long processors = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
        // The whole is wall time times processors: 500000 microseconds used in 1 s on 4 processors
        // give 500000 * 100 / 4000000 = 12.
        process = Percent(now->processMicros - m_last->processMicros,
                          wallMicros * static_cast<uint64_t>(processors));
        system = Percent(now->machine.busy - m_last->machine.busy, machineTicks);
        m_last = now;
        return true;
    }

  private:
    struct Sample {
        std::chrono::steady_clock::time_point when;
        uint64_t processMicros;
        MachineTicks machine;
    };

    static std::optional<Sample> TakeSample() {
        const std::optional<uint64_t> process = ProcessCpuMicros();
        const std::optional<MachineTicks> machine = ReadMachineTicks();
        if (!process || !machine) return std::nullopt;
        return Sample{std::chrono::steady_clock::now(), *process, *machine};
    }

    std::mutex m_mutex;
    // Guarded by m_mutex: the sample the next GetCpuUsage measures from.
    std::optional<Sample> m_last;
};

std::mutex g_monitorMutex;
// Guarded by g_monitorMutex.
SystemResourceMonitor* g_monitor = nullptr;
uint32_t g_monitorHolds = 0;

}  // namespace

IKROSystemResourceMonitor* getKROSystemResourceMonitor() {
    std::lock_guard<std::mutex> lock(g_monitorMutex);
    if (g_monitor == nullptr) g_monitor = new (std::nothrow) SystemResourceMonitor;
    if (g_monitor == nullptr) return nullptr;
    // Counted only once an object exists, so a null answer needs no release.
    ++g_monitorHolds;
    return g_monitor;
}

void releaseKROSystemResourceMonitor(IKROSystemResourceMonitor* monitor) {
    std::lock_guard<std::mutex> lock(g_monitorMutex);
    // Null, a foreign pointer or a release after the last one changes nothing.
    if (monitor == nullptr || monitor != g_monitor || g_monitorHolds == 0) return;
    if (--g_monitorHolds > 0) return;
    delete g_monitor;
    g_monitor = nullptr;
}
