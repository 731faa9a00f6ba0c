#include "dexmo/platform/duty_cycle_gauge.h"

#include <algorithm>

#include "dexmo/platform/clock.h"

namespace time_util {

namespace {

// Bounds the history when the state changes absurdly often; the oldest changes are forgotten first.
constexpr size_t kMaxSpans = 4096;

uint64_t NowMs() {
    return low_tick_policy::now() / 1000;
}

}  // namespace

DutyCycleGauge::DutyCycleGauge(uint32_t windowMs)
    : m_uWindowMs(std::max<uint64_t>(windowMs, 1)), m_uPeekMs(NowMs()) {}

void DutyCycleGauge::SetState(int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_spans.empty() && m_spans.back().state == state) return;
    // A clock that steps back (the mock time) never reorders the history.
    uint64_t now = std::max(NowMs(), m_uPeekMs);
    if (!m_spans.empty()) now = std::max(now, m_spans.back().startMs);
    m_spans.push_back({state, now});
    if (m_spans.size() > kMaxSpans) m_spans.pop_front();
}

void DutyCycleGauge::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uPeekMs = std::max(NowMs(), m_uPeekMs);
    if (m_spans.empty()) return;
    const int current = m_spans.back().state;
    m_spans.clear();
    m_spans.push_back({current, m_uPeekMs});
}

void DutyCycleGauge::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spans.clear();
    m_uPeekMs = NowMs();
}

void DutyCycleGauge::Peek(std::map<int, uint64_t>* durations) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uPeekMs = std::max(NowMs(), m_uPeekMs);
    if (!m_spans.empty()) m_uPeekMs = std::max(m_uPeekMs, m_spans.back().startMs);
    const uint64_t windowStart = m_uPeekMs > m_uWindowMs ? m_uPeekMs - m_uWindowMs : 0;
    // A span ends where the next one starts; one that ended before the window is of no more use.
    while (m_spans.size() >= 2 && m_spans[1].startMs <= windowStart) m_spans.pop_front();
    if (durations != nullptr) *durations = DurationsLocked(nullptr);
}

int DutyCycleGauge::GetDominantState(uint64_t* heldMs, uint64_t* coveredMs) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::map<int, uint64_t> durations = DurationsLocked(coveredMs);
    int dominant = 0;
    uint64_t longest = 0;
    // Walking back from the newest span, a state replaces the choice only when it held strictly longer,
    // so a tie goes to the state held more recently.
    bool chosen = false;
    for (auto span = m_spans.rbegin(); span != m_spans.rend(); ++span) {
        const uint64_t held = durations.at(span->state);
        if (!chosen || held > longest) {
            dominant = span->state;
            longest = held;
            chosen = true;
        }
    }
    if (heldMs != nullptr) *heldMs = longest;
    return dominant;
}

std::map<int, uint64_t> DutyCycleGauge::DurationsLocked(uint64_t* coveredMs) const {
    std::map<int, uint64_t> durations;
    const uint64_t windowStart = m_uPeekMs > m_uWindowMs ? m_uPeekMs - m_uWindowMs : 0;
    for (size_t i = 0; i < m_spans.size(); ++i) {
        const uint64_t start = std::max(m_spans[i].startMs, windowStart);
        const uint64_t end = std::min(i + 1 < m_spans.size() ? m_spans[i + 1].startMs : m_uPeekMs, m_uPeekMs);
        durations[m_spans[i].state] += end > start ? end - start : 0;
    }
    if (coveredMs != nullptr) {
        const uint64_t start = m_spans.empty() ? m_uPeekMs : std::max(m_spans.front().startMs, windowStart);
        *coveredMs = m_uPeekMs > start ? m_uPeekMs - start : 0;
    }
    return durations;
}

}  // namespace time_util
