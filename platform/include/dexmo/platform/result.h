#pragma once

/// Results of the platform library's operations: 0 is success, every failure is negative.
enum RkResult : int {
    RK_OK = 0,
    /// A system call or allocation failed.
    RK_ERROR_FAILURE = -1,
    /// A null pointer, an empty name or an out-of-range value.
    RK_ERROR_INVALID_ARG = -2,
    /// The name, handler or key is not registered.
    RK_ERROR_NOT_FOUND = -3,
    /// The object is in the wrong state: a thread already created, a queue that no longer takes work.
    RK_ERROR_WRONG_STATE = -4,
    /// The call would wait for the calling thread itself.
    RK_ERROR_WOULD_DEADLOCK = -5,
    /// The caller's buffer is too small for the answer.
    RK_ERROR_BUFFER_TOO_SMALL = -6,
    /// The wait ended before the awaited state was reached.
    RK_ERROR_TIMEOUT = -7,
};
