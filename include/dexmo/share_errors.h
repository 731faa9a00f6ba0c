#pragma once

#include <cstdint>

namespace kro {

/// Status codes of every operation: 0 is success, any other value names the failure.
enum : int32_t {
    SHARE_OK = 0,
    SHARE_ERROR_FAILURE = 0x46004001,
    SHARE_ERROR_OUT_OF_MEMORY = 0x46004002,
    SHARE_ERROR_INVALID_ARGUMENT = 0x46004003,
    SHARE_ERROR_NOT_IMPLEMENTED = 0x46004004,
    SHARE_ERROR_NO_OBJECT = 0x46004008,
    SHARE_ERROR_NOT_SUPPORTED = 0x46004129,
    SHARE_ERROR_DISPLAY_LOST = 0x46034102,
    SHARE_ERROR_NO_SHARED_APP = 0x46034103,
    SHARE_ERROR_NO_SCREEN_SOURCE = 0x46034105,
    SHARE_ERROR_CONTENT_CHECK = 0x46034106,
};

/// Results of one capture attempt that are not failures of the capturer.
enum : int32_t {
    SHARE_RESULT_NO_ATTEMPT = -301,
    SHARE_RESULT_NO_NEW_FRAME = -302,
    SHARE_RESULT_TEMP_PAUSED = -303,
    SHARE_RESULT_NO_FRAME = -304,
    SHARE_RESULT_ENGINE_STOPPED = -305,
    SHARE_RESULT_GRAB_UNCHANGED = -308,
    SHARE_RESULT_RECT_EMPTY = -319,
    SHARE_RESULT_FAIL_NO_FALLBACK = -320,
    SHARE_RESULT_TEMP_UNAVAILABLE = -321,
};

/// A display id that names no display.
inline constexpr uint32_t INVALID_DISPLAY_ID = 0xFFFFFFFFu;
/// A process id that stands for an unknown process.
inline constexpr uint32_t UNKNOWN_PROCESS_ID = 0x80000000u;

}  // namespace kro
