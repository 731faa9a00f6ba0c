#include "dexmo/platform/timer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "dexmo/platform/thread.h"
#include "thread_core.h"

namespace {

constexpr long kMicrosPerSecond = 1000000;

}  // namespace

void CRkTimeValue::Set(long seconds, long microseconds) {
    long carry = microseconds / kMicrosPerSecond;
    long rest = microseconds % kMicrosPerSecond;
    if (rest < 0) {
        rest += kMicrosPerSecond;
        --carry;
    }
    if (carry > 0 && seconds > LONG_MAX - carry) {
        m_nSeconds = LONG_MAX;
        m_nMicroseconds = kMicrosPerSecond - 1;
    } else if (carry < 0 && seconds < LONG_MIN - carry) {
        m_nSeconds = LONG_MIN;
        m_nMicroseconds = 0;
    } else {
        m_nSeconds = seconds + carry;
        m_nMicroseconds = rest;
    }
}

int64_t CRkTimeValue::GetTotalInUsec() const {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const int64_t seconds = m_nSeconds;
    if (seconds > (kMax - m_nMicroseconds) / kMicrosPerSecond) return kMax;
    if (seconds < kMin / kMicrosPerSecond) return kMin;
    return seconds * kMicrosPerSecond + m_nMicroseconds;
}

/// The timer handler behind a wrapper. The queue fires it with the schedule number as its argument, so
/// an expiry of a schedule that was cancelled or replaced in the meantime is recognised and ignored.
struct CRkTimerWrapperID::Link final : IRkTimerHandler {
    explicit Link(CRkTimerWrapperID* wrapper) : owner(wrapper) {}

    int OnTimeout(const CRkTimeValue& /*expiry*/, void* arg) override {
        CRkTimerWrapperIDSink* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (schedule == 0 || schedule != reinterpret_cast<uintptr_t>(arg)) return 0;
            target = sink;
            if (remaining > 0 && --remaining == 0) schedule = 0;
        }
        // Nothing of the link is touched after this call: the sink may destroy the wrapper inside it.
        target->OnTimer(owner);
        return 0;
    }

    CRkTimerWrapperID* const owner;

    // Serialises ScheduleInThread and Cancel; held across the queue calls but not while waiting for a
    // running OnTimer, which may itself schedule or cancel. Taken before `mutex`.
    std::mutex operation;
    // Guards the fields below; OnTimeout takes only this one.
    std::mutex mutex;
    std::shared_ptr<rk_internal::ThreadCore> core;
    // The queues of earlier schedules on other threads, where an OnTimer may still be running; a
    // waiting Cancel waits for those too.
    std::vector<std::shared_ptr<rk_internal::ThreadCore>> formerCores;
    CRkTimerWrapperIDSink* sink = nullptr;
    // The current schedule's number; 0 while idle.
    uintptr_t schedule = 0;
    uintptr_t lastSchedule = 0;
    // Expiries left; 0 means until cancelled.
    uint32_t remaining = 0;
};

CRkTimerWrapperID::CRkTimerWrapperID() : m_pLink(std::make_shared<Link>(this)) {}

CRkTimerWrapperID::~CRkTimerWrapperID() {
    // A sink running on the timer's thread meanwhile may schedule again; cancel until it did not.
    do {
        Cancel(true);
    } while (IsScheduled());
}

int CRkTimerWrapperID::ScheduleInThread(ARkThread* thread, CRkTimerWrapperIDSink* sink,
                                        const CRkTimeValue& interval, uint32_t count) {
    if (thread == nullptr || sink == nullptr) return RK_ERROR_INVALID_ARG;
    IRkTimerQueue* queue = thread->GetTimerQueue();
    if (queue == nullptr) return RK_ERROR_NOT_FOUND;
    auto* core = dynamic_cast<rk_internal::ThreadCore*>(queue);
    if (core == nullptr) return RK_ERROR_INVALID_ARG;

    Link& link = *m_pLink;
    std::lock_guard<std::mutex> operation(link.operation);
    std::shared_ptr<rk_internal::ThreadCore> previous;
    uintptr_t schedule = 0;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        previous = std::move(link.core);
        if (previous != nullptr && previous.get() != core &&
            std::find(link.formerCores.begin(), link.formerCores.end(), previous) == link.formerCores.end()) {
            link.formerCores.push_back(previous);
        }
        link.core = core->shared_from_this();
        link.sink = sink;
        link.remaining = count;
        link.schedule = schedule = ++link.lastSchedule;
    }
    if (previous != nullptr && previous.get() != core) previous->CancelTimer(&link);
    const int result = core->ScheduleTimer(&link, reinterpret_cast<void*>(schedule), interval, count);
    if (result != RK_OK) {
        std::lock_guard<std::mutex> lock(link.mutex);
        link.schedule = 0;
        link.core.reset();
    }
    return result;
}

int CRkTimerWrapperID::Cancel(bool wait) {
    Link& link = *m_pLink;
    std::shared_ptr<rk_internal::ThreadCore> core;
    std::vector<std::shared_ptr<rk_internal::ThreadCore>> formerCores;
    {
        std::lock_guard<std::mutex> operation(link.operation);
        {
            std::lock_guard<std::mutex> lock(link.mutex);
            link.schedule = 0;
            link.sink = nullptr;
            core = std::move(link.core);
            formerCores.swap(link.formerCores);
        }
        if (core != nullptr) core->CancelTimer(&link);
    }
    if (wait) {
        if (core != nullptr) core->WaitWhileFiring(&link);
        for (const auto& former : formerCores) former->WaitWhileFiring(&link);
    }
    return RK_OK;
}

bool CRkTimerWrapperID::IsScheduled() const {
    std::lock_guard<std::mutex> lock(m_pLink->mutex);
    return m_pLink->schedule != 0;
}
