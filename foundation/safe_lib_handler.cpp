#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "dexmo/safe_lib.h"

// The handler and the logger settings are replaced by the client while any thread may report a
// violation, so each is one atomic word. Relaxed order suffices: a reporter needs some whole value, and
// what a handler or callback reaches beyond its code is the client's own business to publish.
static_assert(std::atomic<constraint_handler_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<constraint_handler_t>) == sizeof(constraint_handler_t));

std::atomic<constraint_handler_t> safe_constraint_handler{dcdi_handler_s};

namespace {

std::atomic<unsigned> g_safeLogLevel{SAFE_LOG_LEVEL_ERROR};
std::atomic<safe_log_callback_t> g_safeLogCallback{nullptr};

constexpr const char* kDataCorruptionFormat = "DATA INCONSISTENCY/DATA CORRUPTION: (%u) %s\n";

void InvokeConstraintHandler(const char* msg, void* ptr, errno_t error) {
    errno = error;
    constraint_handler_t handler = safe_constraint_handler.load(std::memory_order_relaxed);
    // The variable is exported and could be stored null directly; a violation is still reported.
    if (handler == nullptr) handler = dcdi_handler_s;
    handler(msg, ptr, error);
}

}  // namespace

constraint_handler_t set_constraint_handler_s(constraint_handler_t handler) {
    return safe_constraint_handler.exchange(handler != nullptr ? handler : dcdi_handler_s,
                                            std::memory_order_relaxed);
}

void invoke_safe_mem_constraint_handler(const char* msg, void* ptr, errno_t error) {
    InvokeConstraintHandler(msg, ptr, error);
}

void invoke_safe_str_constraint_handler(const char* msg, void* ptr, errno_t error) {
    InvokeConstraintHandler(msg, ptr, error);
}

void dcdi_handler_s(const char* msg, void* /*ptr*/, errno_t error) {
    safe_log(SAFE_LOG_LEVEL_ERROR, kDataCorruptionFormat, static_cast<unsigned>(error),
             msg != nullptr ? msg : "");
}

void safe_log(unsigned level, const char* format, ...) {
    if (level > g_safeLogLevel.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    if (safe_log_callback_t callback = g_safeLogCallback.load(std::memory_order_relaxed)) {
        callback(format, args);
    } else {
        // One message is written and flushed whole under the stream's lock, so that concurrent
        // violations give whole lines.
        flockfile(stderr);
        std::vfprintf(stderr, format, args);
        std::fflush(stderr);
        funlockfile(stderr);
    }
    va_end(args);
    safe_log_backtrace();
}

int safe_init_logger(unsigned level, safe_log_callback_t callback) {
    g_safeLogCallback.store(callback, std::memory_order_relaxed);
    g_safeLogLevel.store(level, std::memory_order_relaxed);
    return 0;
}

void safe_enable_backtrace(int /*enable*/) {}

void safe_log_backtrace(void) {}
