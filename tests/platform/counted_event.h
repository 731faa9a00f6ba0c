#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "dexmo/platform/event.h"
#include "dexmo/platform/thread.h"

namespace dexmo_test {

/// Counts what happened to a family of events.
struct EventTally {
    std::atomic<int> made{0};
    std::atomic<int> fired{0};
    std::atomic<int> destroyed{0};
};

/// An event that counts its construction, run and destruction, and runs optional work when fired.
class CountedEvent final : public IRkEvent {
  public:
    static constexpr int kResult = 7;

    explicit CountedEvent(EventTally& tally, std::function<void()> work = {})
        : IRkEvent(0), m_tally(tally), m_work(std::move(work)) {
        ++m_tally.made;
    }
    ~CountedEvent() override { ++m_tally.destroyed; }

    int OnEventFire() override {
        ++m_tally.fired;
        if (m_work) m_work();
        return kResult;
    }

  private:
    EventTally& m_tally;
    std::function<void()> m_work;
};

/// True while the system thread `tid` of this process exists.
inline bool ThreadExists(RkThreadId tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

}  // namespace dexmo_test
