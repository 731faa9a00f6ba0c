#pragma once

#include <cstdint>
#include <string>

#include "source/monitor_enum_linux.h"
#include "tests/source/source_test_support.h"

namespace source_test {

/// The id of the marker source; no monitor has it.
inline constexpr uint64_t kMarkerId = 999999;

/// A monitor list of the test's own (not the process-wide one) that can post a marker batch: batches
/// reach a sink in the order they were posted, so once the marker has arrived, every batch posted
/// before it has arrived too.
class MonitorProbe : public CMonitorEnumLinux {
  public:
    explicit MonitorProbe(bool autoUpdate = false) : CMonitorEnumLinux(autoUpdate) {}

    void PostMarker() { OnShareSourceEvent(kro::SSE_SOURCE_ADDED, m_marker.get()); }

  private:
    SourceHolder m_marker = MakeSource(kMarkerId, kro::SST_NONE);
};

/// The listed source with `id` as the caller's holder, empty when there is none.
inline SourceHolder ListedSource(kro::IShareSourceEnumerator& enumerator, unsigned long id) {
    kro::IShareSource* source = nullptr;
    if (enumerator.GetSourceBySourceId(id, &source) != 0) return {};
    return SourceHolder::Adopt(source);
}

/// The name and device id of `source`, as the client reads them into a buffer.
inline std::string NameOf(kro::IShareSource& source) {
    char buffer[256] = {};
    return source.GetName(buffer, sizeof buffer) == 0 ? buffer : "<failed>";
}
inline std::string DeviceIdOf(kro::IShareSource& source) {
    char buffer[256] = {};
    return source.GetDeviceId(buffer, sizeof buffer) == 0 ? buffer : "<failed>";
}

}  // namespace source_test
