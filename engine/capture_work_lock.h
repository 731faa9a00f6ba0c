#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// The work lock of an engine: recursive, held by every capture tick and every piece of capture work
/// (see CShareCaptureEngine). Work can also be handed to it without waiting (HandOver); such work runs
/// under the lock, on a thread that holds it anyway.
///
/// Capturer reports use HandOver. A capturer may report from a thread of its own while it holds a lock
/// that its other operations take (its sink list, say), and the holder of the work lock may be calling
/// one of those operations, waiting for that lock: a report that waited for the work lock would never
/// end, nor would the holder.
class CCaptureWorkLock {
  public:
    CCaptureWorkLock() = default;
    CCaptureWorkLock(const CCaptureWorkLock&) = delete;
    CCaptureWorkLock& operator=(const CCaptureWorkLock&) = delete;

    /// Takes the lock, waiting as long as it takes; the holder may take it again.
    void lock();
    /// Gives back one hold. Giving back the last one first runs the work handed over meanwhile.
    void unlock();

    /// When the caller holds the lock, runs `work` at once. Otherwise `work` runs on the thread that
    /// holds the lock, before it lets go, or, while none does, on the next thread that takes it. Never
    /// waits. Any thread.
    void HandOver(std::function<void()> work);

  private:
    bool _HasHandedOver();
    void _RunHandedOver();

    std::recursive_mutex m_mtx;
    // Written by the holder only.
    uint32_t m_uDepth = 0;
    std::atomic<std::thread::id> m_owner{};

    std::mutex m_mtxHandedOver;
    std::vector<std::function<void()>> m_vHandedOver;
};
