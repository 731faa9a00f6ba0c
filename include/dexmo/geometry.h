#pragma once

#include <cstddef>
#include <cstdint>

/// A rectangle in screen or frame coordinates. Width is right - left, height bottom - top. No operation
/// of the library normalises a rectangle: one with right <= left or bottom <= top is empty.
struct QELRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    QELRect() = default;
    QELRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}

    bool operator==(const QELRect&) const = default;
};
static_assert(sizeof(QELRect) == 16);
static_assert(offsetof(QELRect, left) == 0 && offsetof(QELRect, top) == 4 && offsetof(QELRect, right) == 8 &&
              offsetof(QELRect, bottom) == 12);

/// A size in pixels.
struct QELSize {
    int32_t width = 0;
    int32_t height = 0;

    QELSize() = default;
    QELSize(int32_t w, int32_t h) : width(w), height(h) {}

    bool operator==(const QELSize&) const = default;
};
static_assert(sizeof(QELSize) == 8);
static_assert(offsetof(QELSize, width) == 0 && offsetof(QELSize, height) == 4);
