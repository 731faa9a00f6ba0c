#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "dexmo/platform/trace.h"

namespace dexmo_test {

/// Collects the trace lines that the library writes while it lives, at every level up to `level`, for
/// checking that something was reported in its documented words. One at a time.
class TraceCapture {
  public:
    explicit TraceCapture(int level) : m_nPreviousMask(get_external_trace_mask()) {
        Clear();
        set_external_trace_function(&TraceCapture::Write);
        set_external_trace_mask(level);
    }
    ~TraceCapture() {
        set_external_trace_mask(m_nPreviousMask);
        set_external_trace_function(nullptr);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    /// Forgets the lines collected so far.
    static void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
    }
    /// How many lines collected so far contain `text`.
    static size_t Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(Mutex());
        return static_cast<size_t>(
            std::count_if(Lines().begin(), Lines().end(),
                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    /// Every line collected so far.
    static std::vector<std::string> All() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Lines();
    }

  private:
    static void Write(int /*level*/, const char* /*module*/, const char* text, int length) {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().emplace_back(text, static_cast<size_t>(length));
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

    int m_nPreviousMask;
};

}  // namespace dexmo_test
