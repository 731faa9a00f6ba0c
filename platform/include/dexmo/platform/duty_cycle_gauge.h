#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "dexmo/platform/export.h"

namespace time_util {

/// Measures which state was held for how long within a sliding window of time. Times come from the
/// library's millisecond clock (low_tick_policy, so the mock time moves them). All operations may be
/// called from any thread.
class RK_API DutyCycleGauge {
  public:
    /// A gauge over the last `windowMs` milliseconds (0 counts as 1). No state is held yet.
    explicit DutyCycleGauge(uint32_t windowMs);
    DutyCycleGauge(const DutyCycleGauge&) = delete;
    DutyCycleGauge& operator=(const DutyCycleGauge&) = delete;

    /// From now on `state` is held. Setting the state already held changes nothing.
    void SetState(int state);
    /// Forgets the history: the state last set (if any) counts as held from now on.
    void Reset();
    /// Forgets every state: the gauge is as one made now.
    void Clear();
    /// Brings the gauge up to now: what lies before the window is dropped, and the state held counts up
    /// to now. When `durations` is non-null it receives each state's milliseconds within the window.
    void Peek(std::map<int, uint64_t>* durations);
    /// The state held longest within the window as of the last Peek; on a tie the one held more
    /// recently; 0 when no state was ever set. `heldMs` receives its milliseconds and `coveredMs` the
    /// span the window covered (each when non-null).
    int GetDominantState(uint64_t* heldMs, uint64_t* coveredMs) const;

  private:
    struct Span {
        int state;
        uint64_t startMs;
    };
    std::map<int, uint64_t> DurationsLocked(uint64_t* coveredMs) const;

    const uint64_t m_uWindowMs;
    mutable std::mutex m_mutex;
    // Guarded by m_mutex: the state changes in time order; each span lasts until the next one starts,
    // the last one until m_uPeekMs.
    std::deque<Span> m_spans;
    uint64_t m_uPeekMs = 0;
};

}  // namespace time_util
