#pragma once

#include <cstdint>

/// Capture results that no capturer of this library answers, but that a capturer of another platform or
/// a client's own capturer (share type 1) may. The engine gives them no meaning of its own beyond two
/// rules, so each is named after its value:
///   - the client hears of kMinus306, kMinus314, kMinus318 and kCode46004130 as a failed capture
///     (capture event 1001, capture_engine_loop.cpp);
///   - every one of them gives the capturer up at once (the fallback rule, capture_engine_rate.cpp).
/// The library's own results are the public ones of dexmo/share_errors.h.
namespace foreign_result {

inline constexpr int32_t kMinus306 = -306;
inline constexpr int32_t kMinus309 = -309;
inline constexpr int32_t kMinus312 = -312;
inline constexpr int32_t kMinus313 = -313;
inline constexpr int32_t kMinus314 = -314;
inline constexpr int32_t kMinus317 = -317;
inline constexpr int32_t kMinus318 = -318;
inline constexpr int32_t kCode46004130 = 0x46004130;
inline constexpr int32_t kCode46004131 = 0x46004131;
inline constexpr int32_t kCode46034107 = 0x46034107;
inline constexpr int32_t kCode46034108 = 0x46034108;

}  // namespace foreign_result
