#pragma once

#include <algorithm>
#include <cstdint>

#include "dexmo/geometry.h"

/// True when the two rectangles share an area of at least one pixel; rectangles that only touch at an
/// edge or a corner do not overlap. Safe for any coordinates (no overflow).
inline bool RectsOverlap(const QELRect& a, const QELRect& b) {
    const int64_t width = static_cast<int64_t>(std::min(a.right, b.right)) - std::max(a.left, b.left);
    const int64_t height = static_cast<int64_t>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
    return width >= 1 && height >= 1;
}
