#pragma once

#include <cstddef>

#include "dexmo/platform/trace.h"

namespace rk_internal {

/// Module tag of the platform library's own trace lines.
inline constexpr const char* kTraceModule = "UTIL";
inline constexpr size_t kTraceLineBytes = 512;

/// Writes one line made of `parts` when `level` is allowed; nothing is formatted otherwise.
template <class... Parts>
void Trace(int level, const Parts&... parts) {
    if (level > get_external_trace_mask()) return;
    char line[kTraceLineBytes];
    CRkTextFormator format(line, sizeof line);
    (format << ... << parts);
    util_adapter_trace(level, kTraceModule, format.c_str(), format.length());
}

}  // namespace rk_internal
