#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/share_source_enum.h"
#include "foundation/referenced_type_wrapper.h"
#include "foundation/share_source.h"
#include "tests/support/gate.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"

namespace source_test {

using SourceHolder = ReferencedTypeWrapper<kro::IShareSource>;

/// One call a sink received.
struct SinkCall {
    kro::SHARE_SOURCE_EVENT event;
    uint64_t id;  // the source's unique id; 0 for begin and end
    kro::IShareSource* source;
    std::thread::id thread;
    std::string threadName;
};

/// A sink that records every call, and can act from inside its callback.
class RecordingSink : public kro::IShareSourceEnumSink {
  public:
    /// Runs inside the callback, after the call was recorded.
    std::function<void(kro::SHARE_SOURCE_EVENT, kro::IShareSource*)> onEvent;

    int32_t OnShareSourceEvent(kro::SHARE_SOURCE_EVENT event, kro::IShareSource* source) override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({event, source != nullptr ? source->GetSourceUniqueId() : 0, source,
                               std::this_thread::get_id(), name});
        }
        if (onEvent) onEvent(event, source);
        return 0;
    }

    std::vector<SinkCall> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    /// The number of SSE_BATCH_END received.
    size_t Batches() {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t count = 0;
        for (const SinkCall& call : m_calls) count += call.event == kro::SSE_BATCH_END ? 1 : 0;
        return count;
    }
    /// The calls of the `index`-th batch (0 first), begin and end included; empty when there is none.
    std::vector<SinkCall> Batch(size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<SinkCall> batch;
        size_t seen = 0;
        for (const SinkCall& call : m_calls) {
            if (seen == index) batch.push_back(call);
            if (call.event == kro::SSE_BATCH_END && seen++ == index) break;
        }
        return batch;
    }
    bool WaitForBatches(size_t count) {
        return dexmo_test::WaitFor([&] { return Batches() >= count; });
    }

  private:
    std::mutex m_mutex;
    std::vector<SinkCall> m_calls;
};

/// (event, source id) pairs, for comparing a batch in one line.
using EventList = std::vector<std::pair<kro::SHARE_SOURCE_EVENT, uint64_t>>;

/// The (event, id) pairs of `calls`.
inline EventList Events(const std::vector<SinkCall>& calls) {
    EventList events;
    for (const SinkCall& call : calls) events.emplace_back(call.event, call.id);
    return events;
}

/// A filled source with one reference held by the returned holder.
inline SourceHolder MakeSource(uint64_t id, kro::ShareSourceType type = kro::SST_MONITOR, QELRect rect = {}) {
    ShareSourceInfo info;
    info.uniqueId = id;
    info.type = type;
    info.rect = rect;
    auto* source = new CShareSource();
    source->SetInfo(&info);
    return SourceHolder(source);
}

/// A gate that a callback waits at until the test opens it.
using Gate = dexmo_test::Gate;

/// Runs `first` on the calling thread and `second` on another one, both let go at the same moment, and
/// returns when both have ended: for making two calls race.
template <class First, class Second>
void RunTogether(First&& first, Second&& second) {
    std::atomic<bool> go{false};
    std::thread other([&] {
        while (!go.load()) std::this_thread::yield();
        second();
    });
    go = true;
    first();
    other.join();
}

/// Ends the test process with a message when it is still alive after `deadline`: a deadlock cannot be
/// recovered from, and a hanging test would only be ended by the test runner's time-out.
class DeadlockWatchdog {
  public:
    explicit DeadlockWatchdog(std::chrono::seconds deadline)
        : m_thread([this, deadline] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cv.wait_for(lock, deadline, [this] { return m_bDone; })) {
                  std::fprintf(stderr, "deadlock: the test did not finish within %lld s\n",
                               static_cast<long long>(deadline.count()));
                  std::_Exit(1);
              }
          }) {}
    ~DeadlockWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bDone = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    DeadlockWatchdog(const DeadlockWatchdog&) = delete;
    DeadlockWatchdog& operator=(const DeadlockWatchdog&) = delete;

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
    std::thread m_thread;
};

using dexmo_test::TraceCapture;

}  // namespace source_test
