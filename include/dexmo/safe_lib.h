#pragma once

// Bounds-checked memory and string functions.
//
// Every function tests its arguments in a fixed order. The first test that fails is a constraint
// violation: the function sets the calling thread's `errno` to the code, reports the violation through the
// process-wide constraint handler (`safe_constraint_handler`) and returns the same code. The codes are
// EINVAL (22) for every violation and EOVERFLOW (75) for a string copy that had to be truncated. A
// violation never writes into the destination, with one exception: `memset_s` still fills its area.
//
// The functions keep no state of their own and may run on any thread at once. They throw nothing; what a
// client-installed handler or logger callback does is up to the client.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "dexmo/export.h"

/// A size argument. Sizes are 64-bit unsigned; see `SAFE_RSIZE_MAX`.
typedef size_t rsize_t;
/// A result code: 0 for success, `EINVAL` or `EOVERFLOW` otherwise.
typedef int errno_t;

/// The largest accepted size, 2^63 - 1. A size with its top bit set is refused as "exceeds max": such a
/// size is almost always a negative length that was converted to unsigned.
inline constexpr rsize_t SAFE_RSIZE_MAX = SIZE_MAX >> 1;
static_assert(sizeof(rsize_t) == 8 && SAFE_RSIZE_MAX == 0x7FFFFFFFFFFFFFFFull);

/// Receives every constraint violation: the violation's message (a constant text), a pointer (always
/// null) and the code (22 or 75). It runs on the thread of the failing call, after `errno` was set; when
/// it returns, the failing function finishes as documented.
typedef void (*constraint_handler_t)(const char* msg, void* ptr, errno_t error);

/// Receives every message that `safe_log` lets through, with its printf format and arguments, instead of
/// standard error. It runs on the logging thread and may be called by several threads at once.
typedef void (*safe_log_callback_t)(const char* format, va_list args);

/// The level at which the default constraint handler writes its messages.
inline constexpr unsigned SAFE_LOG_LEVEL_ERROR = 1;

extern "C" {

// ---- Memory -------------------------------------------------------------------------------------------

/// Copies n bytes from src into the dmax bytes at dest. Answers 0 or EINVAL; tests, in order:
///   "memcpy_s: dest is NULL", "memcpy_s: dmax exceeds max", "memcpy_s: n exceeds max",
///   "memcpy_s: n exceeds dmax", "memcpy_s: src is NULL", "memcpy_s: overlap undefined".
/// The areas overlap when src lies below dest and dest is below src + n, or when src lies above dest and
/// src is below dest + dmax: the whole destination counts, so such a call fails even for n = 0. Equal
/// addresses are no overlap: the call succeeds and copies nothing, as it does for n = 0.
/// On a violation dest is untouched.
DEXMO_API errno_t memcpy_s(void* dest, rsize_t dmax, const void* src, rsize_t n);

/// Sets the first n of the smax bytes at s to (unsigned char)c. Answers 0 or EINVAL; tests, in order:
///   "memset_s: s is null", "memset_s: smax exceeds max", "memset_s: n exceeds max",
///   "memset_s: n exceeds smax".
/// When n is too large or greater than smax, the first smax bytes are set to c before the violation is
/// reported, so the area is cleared whatever the count; after the first two violations s is untouched.
DEXMO_API errno_t memset_s(void* s, rsize_t smax, int c, rsize_t n);

// ---- Strings ------------------------------------------------------------------------------------------

/// Compares s1 with s2 as strcmp does and stores the result (negative, 0, positive) in *indicator.
/// Answers 0 or EINVAL; tests, in order: "strcmp_s: indicator is null" (nothing is written), then
/// *indicator is set to -1, then "strcmp_s: s1 is null", "strcmp_s: s2 is null", "strcmp_s: s1max is 0",
/// "strcmp_s: s1max exceeds max", "strcmp_s: s1 is unterminated".
/// s1max is the greatest length s1 may have: its terminator may stand at any index from 0 to s1max, so up
/// to s1max + 1 bytes of s1 are read. s2 is not bounded and must be terminated. Two strings are equal
/// when both the result and *indicator are 0.
DEXMO_API errno_t strcmp_s(const char* s1, rsize_t s1max, const char* s2, int* indicator);

/// Copies at most n characters of src into the dmax bytes at dest and terminates the copy. Answers 0,
/// EINVAL or EOVERFLOW; tests, in order: "strncpy_s: dest is null", "strncpy_s: dmax is 0",
/// "strncpy_s: dmax exceeds max", "strncpy_s: src is null", "strncpy_s: n exceeds max",
/// "strncpy_s: overlap undefined" (equal addresses count as overlap).
/// - n < dmax: writes exactly n + 1 bytes: the characters of src, zero padding up to n, a terminator at n.
/// - n >= dmax and src with its terminator fits into dmax: writes src and its terminator; answers 0.
/// - otherwise: writes the first dmax - 1 characters and a terminator, and answers EOVERFLOW after
///   reporting "strncpy_s: copy was truncated (not enough space in dest)" with EOVERFLOW.
/// On an EINVAL violation dest is untouched.
DEXMO_API errno_t strncpy_s(char* dest, rsize_t dmax, const char* src, rsize_t n);

/// The number of characters of s before its first zero, but at most maxsize; 0 when s is null. Reads at
/// most maxsize bytes. Reports no violation.
DEXMO_API rsize_t strnlen_s(const char* s, rsize_t maxsize);

// ---- Constraint handler -------------------------------------------------------------------------------

/// The current constraint handler; initially `dcdi_handler_s`. Use `set_constraint_handler_s` to change
/// it. It is atomic, so a client may replace it while other threads report violations.
DEXMO_API extern std::atomic<constraint_handler_t> safe_constraint_handler;

/// Installs handler, or `dcdi_handler_s` when handler is null, and answers the handler it replaced. Any
/// thread; a violation reported at the same time reaches either the old or the new handler.
DEXMO_API constraint_handler_t set_constraint_handler_s(constraint_handler_t handler);

/// Report a violation of a memory or a string function: set `errno` to error, then call the current
/// handler with the same three arguments. Both reach the same handler.
DEXMO_API void invoke_safe_mem_constraint_handler(const char* msg, void* ptr, errno_t error);
DEXMO_API void invoke_safe_str_constraint_handler(const char* msg, void* ptr, errno_t error);

/// The default handler: logs "DATA INCONSISTENCY/DATA CORRUPTION: (%u) %s\n" with the code and the
/// message (an empty text for a null message) through `safe_log` at `SAFE_LOG_LEVEL_ERROR`, and returns.
/// ptr is not used.
DEXMO_API void dcdi_handler_s(const char* msg, void* ptr, errno_t error);

// ---- Logger -------------------------------------------------------------------------------------------

/// Logs one printf-style message when level is not above the logger's level (initially
/// `SAFE_LOG_LEVEL_ERROR`): hands it to the callback installed by `safe_init_logger`, or else writes it
/// to standard error and flushes it, holding the stream's lock so that concurrent lines do not interleave.
DEXMO_API void safe_log(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Sets the logger's level and callback; a null callback writes to standard error again. Level 0
/// silences the default handler: violations still answer their codes and set `errno`. Answers 0. Any
/// thread; a message logged at the same time sees the old or the new setting of each.
DEXMO_API int safe_init_logger(unsigned level, safe_log_callback_t callback);

/// Accepted for callers that ask for backtraces; the logger records none, so this does nothing.
DEXMO_API void safe_enable_backtrace(int enable);

/// Called after every logged message; the logger records no backtraces, so this does nothing.
DEXMO_API void safe_log_backtrace(void);

}  // extern "C"
