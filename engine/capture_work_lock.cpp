/*
 * Implements a recursive lock whose last release also runs work left by threads that must not wait
 * for it. HandOver runs the work at once when the caller is the holder and otherwise queues it
 * under a second, briefly held mutex. The final unlock drains that queue before it lets go.
 */
#include "engine/capture_work_lock.h"

#include <exception>
#include <utility>

#include "foundation/share_trace.h"

namespace {

// Exceptions end here because unlock is called from lock_guard destructors, where an escaping one
// would terminate the process.
void RunGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        SHARE_TRACE_ERROR("[CCaptureWorkLock]>>handed-over work failed: " << error.what());
    } catch (...) {
        SHARE_TRACE_ERROR("[CCaptureWorkLock]>>handed-over work failed");
    }
}

}  // namespace

void CCaptureWorkLock::lock() {
    m_mtx.lock();
    if (++m_uDepth == 1) m_owner = std::this_thread::get_id();
}

void CCaptureWorkLock::unlock() {
    if (m_uDepth > 1) {
        --m_uDepth;
        m_mtx.unlock();
        return;
    }
    for (;;) {
        _RunHandedOver();
        m_uDepth = 0;
        m_owner = std::thread::id();
        m_mtx.unlock();
        // Work handed over after the run above, while this thread still held the lock, is run here
        // unless another thread holds the lock by now (it runs the work then).
        if (!_HasHandedOver() || !m_mtx.try_lock()) return;
        m_uDepth = 1;
        m_owner = std::this_thread::get_id();
    }
}

void CCaptureWorkLock::HandOver(std::function<void()> work) {
    // Only the calling thread can have stored its own id, so this comparison is reliable without
    // holding the lock.
    if (m_owner.load() == std::this_thread::get_id()) {
        RunGuarded(work);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mtxHandedOver);
    m_vHandedOver.push_back(std::move(work));
}

bool CCaptureWorkLock::_HasHandedOver() {
    std::lock_guard<std::mutex> lock(m_mtxHandedOver);
    return !m_vHandedOver.empty();
}

void CCaptureWorkLock::_RunHandedOver() {
    for (;;) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(m_mtxHandedOver);
            // Swapped out so that the items run without m_mtxHandedOver, which other threads need
            // in HandOver. The loop then picks up what arrived meanwhile.
            work.swap(m_vHandedOver);
        }
        if (work.empty()) return;
        for (const std::function<void()>& item : work) RunGuarded(item);
    }
}
