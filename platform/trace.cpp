#include "dexmo/platform/trace.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultTraceLevel = RK_TRACE_WARNING;
constexpr const char* kTraceLevelVariable = "DEXMO_TRACE_LEVEL";
constexpr const char* kLevelNames[] = {"ERROR", "WARN", "INFO", "DETAIL", "VERBOSE"};

int LevelFromEnvironment() {
    const char* text = std::getenv(kTraceLevelVariable);
    if (text == nullptr || *text == '\0') return kDefaultTraceLevel;
    char* end = nullptr;
    const long level = std::strtol(text, &end, 10);
    if (*end != '\0' || level < -1 || level > RK_TRACE_VERBOSE) return kDefaultTraceLevel;
    return static_cast<int>(level);
}

std::atomic<int>& TraceMask() {
    static std::atomic<int> mask{LevelFromEnvironment()};
    return mask;
}

void WriteToStandardError(int level, const char* module, const char* text, int length) {
    const char* name = (level >= 0 && level <= RK_TRACE_VERBOSE) ? kLevelNames[level] : "?";
    std::fprintf(stderr, "[%s][%s] %.*s\n", module != nullptr ? module : "", name, length > 0 ? length : 0,
                 text != nullptr ? text : "");
}

std::atomic<RkTraceFunction> g_traceFunction{&WriteToStandardError};
std::atomic<uint64_t> g_assertionReports{0};

}  // namespace

void util_adapter_trace(int level, const char* module, const char* text, int length) {
    g_traceFunction.load(std::memory_order_acquire)(level, module, text, length);
}

int get_external_trace_mask() {
    return TraceMask().load(std::memory_order_relaxed);
}

void set_external_trace_mask(int level) {
    TraceMask().store(level, std::memory_order_relaxed);
}

void set_external_trace_function(RkTraceFunction function) {
    g_traceFunction.store(function != nullptr ? function : &WriteToStandardError, std::memory_order_release);
}

void rk_assertion_report() {
    g_assertionReports.fetch_add(1, std::memory_order_relaxed);
}

uint64_t rk_assertion_report_count() {
    return g_assertionReports.load(std::memory_order_relaxed);
}

CRkTextFormator::CRkTextFormator(char* buffer, size_t size) : m_pBuffer(buffer), m_nSize(size) {
    if (m_nSize > 0) m_pBuffer[0] = '\0';
}

void CRkTextFormator::Append(const char* text, size_t length) {
    if (m_nSize == 0) {
        m_bTruncated = m_bTruncated || length > 0;
        return;
    }
    const size_t room = m_nSize - 1 - m_nLength;
    if (length > room) {
        length = room;
        m_bTruncated = true;
    }
    std::memcpy(m_pBuffer + m_nLength, text, length);
    m_nLength += length;
    m_pBuffer[m_nLength] = '\0';
}

CRkTextFormator& CRkTextFormator::operator<<(const char* text) {
    if (text == nullptr) text = "(null)";
    Append(text, std::strlen(text));
    return *this;
}

CRkTextFormator& CRkTextFormator::operator<<(std::string_view text) {
    Append(text.data(), text.size());
    return *this;
}

CRkTextFormator& CRkTextFormator::operator<<(char c) {
    Append(&c, 1);
    return *this;
}

CRkTextFormator& CRkTextFormator::operator<<(bool value) {
    return *this << (value ? "1" : "0");
}

CRkTextFormator& CRkTextFormator::operator<<(long long value) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld", value);
    Append(digits, static_cast<size_t>(length));
    return *this;
}

CRkTextFormator& CRkTextFormator::operator<<(unsigned long long value) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%llu", value);
    Append(digits, static_cast<size_t>(length));
    return *this;
}

CRkTextFormator& CRkTextFormator::operator<<(double value) {
    char digits[40];
    const int length = std::snprintf(digits, sizeof digits, "%g", value);
    Append(digits, static_cast<size_t>(length));
    return *this;
}

CRkTextFormator& CRkTextFormator::operator<<(const void* pointer) {
    char digits[24];
    const int length =
        std::snprintf(digits, sizeof digits, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(pointer));
    Append(digits, static_cast<size_t>(length));
    return *this;
}

CRkTextFormator& CRkTextFormator::operator<<(RkHex hex) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "0x%" PRIx64, hex.value);
    Append(digits, static_cast<size_t>(length));
    return *this;
}
