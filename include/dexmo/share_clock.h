#pragma once

#include <cstdint>

#include "dexmo/export.h"

extern "C" {
/// The library's millisecond clock: monotonic, or the process-wide mock time when one is set. Any thread.
DEXMO_API uint64_t QelTickNowMS();
}
