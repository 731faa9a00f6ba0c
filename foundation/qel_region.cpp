#include "foundation/qel_region.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

// Xlib offers no call that lists the rectangles of a region, so they are read from the region's
// structure. This is the layout that Xlib's public region header declares for it.
struct XlibRegionBox {
    short x1, x2, y1, y2;
};
struct XlibRegionLayout {
    long size;
    long numRects;
    XlibRegionBox* rects;
    XlibRegionBox extents;
};
static_assert(sizeof(XlibRegionBox) == 4 * sizeof(short));
static_assert(offsetof(XlibRegionBox, x2) == sizeof(short));
static_assert(offsetof(XlibRegionBox, y1) == 2 * sizeof(short));
static_assert(offsetof(XlibRegionLayout, numRects) == sizeof(long));
static_assert(offsetof(XlibRegionLayout, rects) == 2 * sizeof(long));
static_assert(offsetof(XlibRegionLayout, extents) == 2 * sizeof(long) + sizeof(void*));

Region AsRegion(void* handle) {
    return static_cast<Region>(handle);
}

int16_t ClampToShort(int value) {
    return static_cast<int16_t>(
        std::clamp<int>(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// The rectangle as Xlib holds it, with its edges clamped to the 16-bit range: within that range
// x + width and y + height cannot overflow Xlib's 16-bit box edges. An inverted rectangle becomes empty.
XRectangle ToXRectangle(const QELRect& rect) {
    const int16_t left = ClampToShort(rect.left);
    const int16_t top = ClampToShort(rect.top);
    const int16_t right = ClampToShort(rect.right);
    const int16_t bottom = ClampToShort(rect.bottom);
    XRectangle out{};
    out.x = left;
    out.y = top;
    out.width = right > left ? static_cast<unsigned short>(right - left) : 0;
    out.height = bottom > top ? static_cast<unsigned short>(bottom - top) : 0;
    return out;
}

void UniteWithRect(Region region, const QELRect& rect) {
    XRectangle xrect = ToXRectangle(rect);
    if (xrect.width == 0 || xrect.height == 0) return;
    XUnionRectWithRegion(&xrect, region, region);
}

void MakeEmpty(Region region) {
    XSubtractRegion(region, region, region);
}

}  // namespace

QELRegion::QELRegion(void* handle) {
    if (handle) {
        Attach(handle);
    } else {
        CreateEmptyRegion();
    }
}

QELRegion::QELRegion(int left, int top, int right, int bottom) {
    CreateEmptyRegion();
    SetRectRgn(left, top, right, bottom);
}

QELRegion::QELRegion(const QELRect& rect) {
    CreateEmptyRegion();
    AddRect(rect);
}

QELRegion::QELRegion(const QELRegion& other) {
    CreateEmptyRegion();
    CopyRgn(other);
}

QELRegion::QELRegion(QELRegion&& other) noexcept : m_hRgn(other.m_hRgn) {
    other.m_hRgn = nullptr;
    other.CreateEmptyRegion();
    if (!m_hRgn) CreateEmptyRegion();
}

QELRegion::~QELRegion() {
    if (m_hRgn) XDestroyRegion(AsRegion(m_hRgn));
}

void QELRegion::operator=(const QELRegion& other) {
    if (&other == this || !other.m_hRgn || other.m_hRgn == m_hRgn) return;
    if (!m_hRgn) m_hRgn = XCreateRegion();
    CopyRgn(other);
}

bool QELRegion::operator==(const QELRegion& other) const {
    if (!m_hRgn || !other.m_hRgn) return false;
    return XEqualRegion(AsRegion(m_hRgn), AsRegion(other.m_hRgn)) == 1;
}

bool QELRegion::CreateEmptyRegion() {
    Attach(XCreateRegion());
    return m_hRgn != nullptr;
}

bool QELRegion::SetRectRgn(int left, int top, int right, int bottom) {
    if (!m_hRgn) return false;
    MakeEmpty(AsRegion(m_hRgn));
    UniteWithRect(AsRegion(m_hRgn), QELRect(left, top, right, bottom));
    return true;
}

bool QELRegion::Empty() {
    return SetRectRgn(0, 0, 0, 0);
}

bool QELRegion::IsEmpty() const {
    return m_hRgn && XEmptyRegion(AsRegion(m_hRgn)) == 1;
}

bool QELRegion::AddRect(const QELRect& rect) {
    if (!m_hRgn) return false;
    UniteWithRect(AsRegion(m_hRgn), rect);
    return true;
}

bool QELRegion::ExcludeRect(const QELRect& rect) {
    if (!m_hRgn) return false;
    const QELRegion removed(rect);
    if (!removed.m_hRgn) return false;
    XSubtractRegion(AsRegion(m_hRgn), AsRegion(removed.m_hRgn), AsRegion(m_hRgn));
    return true;
}

bool QELRegion::GetRgnBox(QELRect& box) const {
    if (!m_hRgn) return false;
    XRectangle clip{};
    XClipBox(AsRegion(m_hRgn), &clip);
    box = QELRect(clip.x, clip.y, clip.x + clip.width, clip.y + clip.height);
    return true;
}

bool QELRegion::CopyRgn(void* handle) {
    if (!m_hRgn || !handle) return false;
    if (handle == m_hRgn) return true;
    MakeEmpty(AsRegion(m_hRgn));
    XUnionRegion(AsRegion(m_hRgn), AsRegion(handle), AsRegion(m_hRgn));
    return true;
}

bool QELRegion::CopyRgn(const QELRegion& other) {
    return CopyRgn(other.m_hRgn);
}

bool QELRegion::CombineRgn(const QELRegion& other, RegionCombinOpt op) {
    if (!m_hRgn || !other.m_hRgn) return false;
    const Region self = AsRegion(m_hRgn);
    const Region with = AsRegion(other.m_hRgn);
    switch (op) {
        case REGION_COMBINE_AND:
            XIntersectRegion(self, with, self);
            return true;
        case REGION_COMBINE_COPY:
            return CopyRgn(other);
        case REGION_COMBINE_DIFF:
            XSubtractRegion(self, with, self);
            return true;
        case REGION_COMBINE_OR:
            XUnionRegion(self, with, self);
            return true;
        case REGION_COMBINE_XOR:
            XXorRegion(self, with, self);
            return true;
    }
    return false;
}

void QELRegion::Attach(void* handle) {
    if (m_hRgn && m_hRgn != handle) XDestroyRegion(AsRegion(m_hRgn));
    m_hRgn = handle;
}

void* QELRegion::Detach() {
    void* handle = m_hRgn;
    m_hRgn = nullptr;
    return handle;
}

void* QELRegion::DuplicateRgn() const {
    Region copy = XCreateRegion();
    if (copy && m_hRgn) XUnionRegion(copy, AsRegion(m_hRgn), copy);
    return copy;
}

bool QELRegion::GetRects(std::vector<QELRect>& rects) const {
    if (!m_hRgn) return true;
    const auto* layout = static_cast<const XlibRegionLayout*>(m_hRgn);
    if (layout->numRects < 1) return true;
    rects.reserve(rects.size() + static_cast<size_t>(layout->numRects));
    for (long i = 0; i < layout->numRects; ++i) {
        const XlibRegionBox& box = layout->rects[i];
        rects.emplace_back(box.x1, box.y1, box.x2, box.y2);
    }
    return true;
}

bool QELRegion::ProjectRgn(const QELRect& origin, float scale) {
    std::vector<QELRect> rects;
    GetRects(rects);
    QELRegion projected;
    // Each edge is moved in 64 bits (no overflow), scaled in single precision and truncated toward zero.
    // The product is held within the int range first, so that the conversion is always defined.
    const auto project = [scale](int value, int from) {
        constexpr float kIntLimit = 2147483520.0f;  // the largest float below 2^31
        const float scaled = static_cast<float>(static_cast<int64_t>(value) - from) * scale;
        if (std::isnan(scaled)) return 0;
        return static_cast<int>(std::clamp(scaled, -kIntLimit, kIntLimit));
    };
    for (const QELRect& rect : rects) {
        projected.AddRect(QELRect(project(rect.left, origin.left), project(rect.top, origin.top),
                                  project(rect.right, origin.left), project(rect.bottom, origin.top)));
    }
    CopyRgn(projected);
    return true;
}

std::string QELRegion::ToString() const {
    std::vector<QELRect> rects;
    GetRects(rects);
    std::string text;
    for (size_t i = 0; i < rects.size(); ++i) {
        const QELRect& r = rects[i];
        text += "rect[" + std::to_string(i) + "] (" + std::to_string(r.left) + "," + std::to_string(r.top) +
                ") - (" + std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + ")";
    }
    return text;
}
