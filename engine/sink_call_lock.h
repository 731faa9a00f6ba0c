#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

/// The recursive lock an engine holds around every call into its client's sink, so that no two sink
/// calls overlap. A frame delivery waits for it through LockUnless: when the capture thread is being
/// stopped it gives up, so a Stop called from inside a sink callback never waits for a tick that waits
/// for that very callback.
class CSinkCallLock {
  public:
    CSinkCallLock() = default;
    CSinkCallLock(const CSinkCallLock&) = delete;
    CSinkCallLock& operator=(const CSinkCallLock&) = delete;

    /// Takes the lock, waiting as long as it takes; the owner may take it again.
    void lock();
    /// Gives back one hold.
    void unlock();
    /// Takes the lock unless `abandon` is (or becomes, while waiting) true; answers whether it was taken.
    /// Whoever sets `abandon` calls WakeWaiters afterwards.
    bool LockUnless(const std::atomic<bool>& abandon);
    /// Makes every LockUnless that waits look at its flag again.
    void WakeWaiters();

  private:
    bool _TakeIfFree();

    std::mutex m_mtx;
    std::condition_variable m_cvFree;
    // Guarded by m_mtx.
    std::thread::id m_owner;
    uint32_t m_uDepth = 0;
};
