/*
 * Builds a recursive lock from an owner id and a depth; m_mtx is held only while these are checked
 * or changed, not during the sink call.
 */
#include "engine/sink_call_lock.h"

bool CSinkCallLock::_TakeIfFree() {
    const std::thread::id self = std::this_thread::get_id();
    // Depth 0 means free; a nested call by the owner raises 1 to 2.
    if (m_uDepth == 0) m_owner = self;
    if (m_owner != self) return false;
    ++m_uDepth;
    return true;
}

void CSinkCallLock::lock() {
    std::unique_lock<std::mutex> guard(m_mtx);
    m_cvFree.wait(guard, [this] { return _TakeIfFree(); });
}

void CSinkCallLock::unlock() {
    std::lock_guard<std::mutex> guard(m_mtx);
    if (m_uDepth == 0 || m_owner != std::this_thread::get_id()) return;
    if (--m_uDepth == 0) {
        m_owner = std::thread::id();
        m_cvFree.notify_all();
    }
}

bool CSinkCallLock::LockUnless(const std::atomic<bool>& abandon) {
    std::unique_lock<std::mutex> guard(m_mtx);
    bool taken = false;
    // A run that is being stopped delivers nothing more, even when the lock happens to be free.
    m_cvFree.wait(guard, [&] {
        if (abandon.load()) return true;
        taken = _TakeIfFree();
        return taken;
    });
    return taken;
}

void CSinkCallLock::WakeWaiters() {
    // Holding m_mtx keeps the wakeup from slipping between a waiter's flag check and its sleep.
    std::lock_guard<std::mutex> guard(m_mtx);
    m_cvFree.notify_all();
}
