#pragma once

#include <atomic>
#include <cstdint>

#include "dexmo/platform/trace.h"

/// Module tag of every trace line that the library writes.
inline constexpr const char* kShareTraceModule = "KRODX";
/// Size of the buffer one trace line is built in; a longer line is cut.
inline constexpr size_t kShareTraceLineBytes = 1024;

/// Writes one trace line when `level` is allowed. `stream` is a chain of `<<` operands; it is not
/// evaluated at all when the level is off.
#define SHARE_TRACE(level, stream)                                                              \
    do {                                                                                        \
        if ((level) <= get_external_trace_mask()) {                                             \
            char dexmo_trace_line_[kShareTraceLineBytes];                                       \
            CRkTextFormator dexmo_trace_format_(dexmo_trace_line_, sizeof dexmo_trace_line_);   \
            dexmo_trace_format_ << stream; /* NOLINT(bugprone-macro-parentheses): a << chain */ \
            util_adapter_trace((level), kShareTraceModule, dexmo_trace_format_.c_str(),         \
                               dexmo_trace_format_.length());                                   \
        }                                                                                       \
    } while (0)

#define SHARE_TRACE_ERROR(stream) SHARE_TRACE(RK_TRACE_ERROR, stream)
#define SHARE_TRACE_WARNING(stream) SHARE_TRACE(RK_TRACE_WARNING, stream)
#define SHARE_TRACE_INFO(stream) SHARE_TRACE(RK_TRACE_INFO, stream)
#define SHARE_TRACE_DETAIL(stream) SHARE_TRACE(RK_TRACE_DETAIL, stream)
#define SHARE_TRACE_VERBOSE(stream) SHARE_TRACE(RK_TRACE_VERBOSE, stream)

/// Decides which occurrences of a repeated trace line are written: the first after a reset, then one in
/// `every`. One process-wide instance per message.
class ShareTraceThinner {
  public:
    explicit constexpr ShareTraceThinner(uint32_t every) : m_uEvery(every) {}

    /// True when this occurrence is written.
    bool Next() { return m_uCount.fetch_add(1, std::memory_order_relaxed) % m_uEvery == 0; }
    /// The next occurrence is written again.
    void Reset() { m_uCount.store(0, std::memory_order_relaxed); }

  private:
    const uint32_t m_uEvery;
    std::atomic<uint32_t> m_uCount{0};
};

/// Writes a trace line through `thinner` (a ShareTraceThinner): only the occurrences it lets through.
#define SHARE_TRACE_THINNED(thinner, level, stream)       \
    do {                                                  \
        if ((thinner).Next()) SHARE_TRACE(level, stream); \
    } while (0)
