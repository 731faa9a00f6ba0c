#pragma once

#include <cstdint>

#include "dexmo/platform/export.h"

/// Reports how much processor time the process and the machine use. One process-wide instance, handed
/// out by getKROSystemResourceMonitor and counted: each get is matched by one release.
class RK_API IKROSystemResourceMonitor {
  public:
    /// Processor time the whole process has used, in microseconds. Answers false when the system does not
    /// tell.
    virtual bool GetProcessCpuTime(uint64_t& microseconds) = 0;
    /// Processor use since the previous call on this instance (the first call: since the instance was
    /// made), in percent of the whole machine, each 0 to 100: `process` for this process, `system` for
    /// all processes. Answers false, writing nothing, when no time has passed or the system does not tell.
    /// Any thread.
    virtual bool GetCpuUsage(uint32_t& process, uint32_t& system) = 0;

  protected:
    ~IKROSystemResourceMonitor() = default;
};

extern "C" {
/// Hands out the process-wide monitor and counts one hold; null when it cannot be made. Any thread.
RK_API IKROSystemResourceMonitor* getKROSystemResourceMonitor();
/// Gives back one hold; the monitor is freed with the last. Null or a foreign pointer does nothing.
RK_API void releaseKROSystemResourceMonitor(IKROSystemResourceMonitor* monitor);
}
