#pragma once

#include <string>

#include "dexmo/platform/thread.h"

/// The handle of one named shared worker thread, taken from and given back to the process-wide
/// singleton-thread factory. Users read `m_pThread` directly to post events to it; null means that no
/// thread is held. One owner per instance; no lock.
class ShareSingletonThread {
  public:
    /// Holds no thread; the name is `name` (null: empty). With `start`, calls init().
    ShareSingletonThread(bool start, const char* name);
    ShareSingletonThread(const ShareSingletonThread&) = delete;
    ShareSingletonThread& operator=(const ShareSingletonThread&) = delete;
    /// clean().
    ~ShareSingletonThread();

    /// When no thread is held, takes the thread registered under the name. Answers true in every case;
    /// callers test `m_pThread`, which stays null when the factory handed out none.
    bool init();
    /// When a thread is held, gives it back; then none is held. Safe to call repeatedly. The events
    /// already posted to the thread still run; called on that thread itself, they run after the current
    /// event returns, so they must own what they touch: the owner may be gone by then.
    void clean();

    // The thread held, or null.
    ARkThread* m_pThread = nullptr;
    // The name the thread is registered under; the owner may change it while no thread is held.
    std::string m_strName;
};
