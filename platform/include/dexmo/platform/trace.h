#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dexmo/platform/export.h"

/// Trace levels: a line is written when its level is at most the mask.
enum RkTraceLevel : int {
    RK_TRACE_ERROR = 0,
    RK_TRACE_WARNING = 1,
    RK_TRACE_INFO = 2,
    RK_TRACE_DETAIL = 3,
    RK_TRACE_VERBOSE = 4,
};

/// A host's trace function. It may be called on any thread; text is not terminated beyond length.
using RkTraceFunction = void (*)(int level, const char* module, const char* text, int length);

extern "C" {
/// Writes one trace line through the installed function (by default: standard error). Any thread.
RK_API void util_adapter_trace(int level, const char* module, const char* text, int length);
/// Answers the highest level that is written; -1 writes nothing. Starts at the value of the environment
/// variable DEXMO_TRACE_LEVEL (0 to 4, or -1), else at 1: errors and warnings.
RK_API int get_external_trace_mask();
/// Sets the highest level that is written. Any thread.
RK_API void set_external_trace_mask(int level);
/// Installs the host's trace function; null restores the default writer to standard error. Any thread;
/// lines already being written may still reach the previous function.
RK_API void set_external_trace_function(RkTraceFunction function);
/// Reports a failed assertion of the platform library. Counts the report and never aborts.
RK_API void rk_assertion_report();
/// Answers how many assertion reports were made since the process started.
RK_API uint64_t rk_assertion_report_count();
}

/// Hexadecimal form of a number for CRkTextFormator: writes "0x" and lowercase digits.
struct RkHex {
    uint64_t value;
};

/// Builds one line of text in a caller's buffer. Text that does not fit is cut; the buffer always holds
/// a terminated string. Not thread-safe: one formatter per line.
class RK_API CRkTextFormator {
  public:
    CRkTextFormator(char* buffer, size_t size);

    CRkTextFormator& operator<<(const char* text);
    CRkTextFormator& operator<<(std::string_view text);
    CRkTextFormator& operator<<(const std::string& text) { return *this << std::string_view(text); }
    CRkTextFormator& operator<<(char c);
    CRkTextFormator& operator<<(bool value);
    CRkTextFormator& operator<<(int value) { return *this << static_cast<long long>(value); }
    CRkTextFormator& operator<<(unsigned value) { return *this << static_cast<unsigned long long>(value); }
    CRkTextFormator& operator<<(long value) { return *this << static_cast<long long>(value); }
    CRkTextFormator& operator<<(unsigned long value) {
        return *this << static_cast<unsigned long long>(value);
    }
    CRkTextFormator& operator<<(short value) { return *this << static_cast<long long>(value); }
    CRkTextFormator& operator<<(unsigned short value) {
        return *this << static_cast<unsigned long long>(value);
    }
    CRkTextFormator& operator<<(long long value);
    CRkTextFormator& operator<<(unsigned long long value);
    CRkTextFormator& operator<<(double value);
    CRkTextFormator& operator<<(float value) { return *this << static_cast<double>(value); }
    CRkTextFormator& operator<<(const void* pointer);
    CRkTextFormator& operator<<(RkHex hex);

    /// The text so far, terminated.
    const char* c_str() const { return m_pBuffer; }
    /// Length of the text so far, without the terminator.
    int length() const { return static_cast<int>(m_nLength); }
    /// True when some text had to be cut.
    bool truncated() const { return m_bTruncated; }

  private:
    void Append(const char* text, size_t length);

    char* m_pBuffer;
    size_t m_nSize;
    size_t m_nLength = 0;
    bool m_bTruncated = false;
};
