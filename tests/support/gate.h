#pragma once

#include <condition_variable>
#include <mutex>

namespace dexmo_test {

/// Blocks the threads that wait on it until it is opened; stays open.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_bOpen; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bOpen = false;
};

}  // namespace dexmo_test
