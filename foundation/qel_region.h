#pragma once

#include <string>
#include <vector>

#include "dexmo/geometry.h"

/// The operations of QELRegion::CombineRgn. Every other value is refused.
enum RegionCombinOpt {
    REGION_COMBINE_AND = 1,   ///< intersection
    REGION_COMBINE_COPY = 2,  ///< replace by a copy of the other region
    REGION_COMBINE_DIFF = 3,  ///< this region minus the other
    REGION_COMBINE_OR = 4,    ///< union
    REGION_COMBINE_XOR = 5,   ///< symmetric difference
};

/// A set of rectangles held in one Xlib region, which this object owns. The handle is kept as `void*` so
/// that no Xlib header reaches the region's users.
///
/// A region made by any constructor holds a valid handle (an empty region when there is nothing to
/// hold). The handle is null only after Detach, or when Xlib could not create a region; then every
/// operation that answers bool answers false and changes nothing, unless it says otherwise.
///
/// Coordinates inside the handle are 16-bit. A rectangle enters with its edges clamped to
/// [-32768, 32767], so a rectangle within that range is held exactly and a larger one is cut at the
/// range's edge. A rectangle with right <= left or bottom <= top adds nothing.
///
/// No lock and no process-wide state: a region is used by one thread at a time.
class QELRegion {
  public:
    /// Null: a new empty region. Otherwise takes ownership of the given Xlib region.
    QELRegion(void* handle = nullptr);
    /// The one rectangle {left, top, right, bottom}.
    QELRegion(int left, int top, int right, int bottom);
    /// The one rectangle.
    QELRegion(const QELRect& rect);
    /// A deep copy.
    QELRegion(const QELRegion& other);
    /// Takes the other's handle; the other is left a valid empty region.
    QELRegion(QELRegion&& other) noexcept;
    ~QELRegion();

    /// Becomes a copy of `other`. A source without handle leaves this region unchanged; a missing own
    /// handle is created first. Assigning a region to itself changes nothing.
    void operator=(const QELRegion& other);
    /// Same set of points; false when either handle is null.
    bool operator==(const QELRegion& other) const;
    bool operator!=(const QELRegion& other) const { return !(*this == other); }

    /// Replaces the handle by a new empty region, destroying the one held. False when Xlib returns no
    /// region (the handle is then null).
    bool CreateEmptyRegion();
    /// The region becomes the one rectangle. True.
    bool SetRectRgn(int left, int top, int right, int bottom);
    /// The region becomes empty. True.
    bool Empty();
    /// True when the region holds no point; a null handle answers false.
    bool IsEmpty() const;
    /// Unites the rectangle with the region. True.
    bool AddRect(const QELRect& rect);
    /// Removes the rectangle from the region. True.
    bool ExcludeRect(const QELRect& rect);
    /// The bounding box; the all-zero rectangle for an empty region. A null handle leaves `box` as it
    /// is and answers false.
    bool GetRgnBox(QELRect& box) const;
    /// This region becomes a copy of the given Xlib region. False when either handle is null.
    bool CopyRgn(void* handle);
    /// This region becomes a copy of `other`. False when either handle is null.
    bool CopyRgn(const QELRegion& other);
    /// This region := this `op` other. False, changing nothing, when either handle is null or `op` is
    /// not one of RegionCombinOpt.
    bool CombineRgn(const QELRegion& other, RegionCombinOpt op);

    /// The Xlib region; this object keeps ownership.
    void* GetHandle() const { return m_hRgn; }
    /// Holds `handle` from now on, destroying the one held unless it is null or the same.
    void Attach(void* handle);
    /// Gives the handle and its ownership to the caller; the region then holds no handle.
    void* Detach();
    /// A new Xlib region with a copy of the content, owned by the caller (destroy it with
    /// XDestroyRegion, or hand it to a QELRegion). Without own handle: a new empty region.
    void* DuplicateRgn() const;

    /// Appends the region's rectangles to `rects` (which is not cleared) in band order: bands from top
    /// to bottom, within a band from left to right; the rectangles do not overlap. True, also when
    /// nothing is appended.
    bool GetRects(std::vector<QELRect>& rects) const;
    /// Moves the region so that (origin.left, origin.top) becomes (0, 0) and scales it by `scale`. Each
    /// edge is scaled on its own and truncated toward zero, so neighbouring rectangles still meet and a
    /// rectangle that becomes thinner than one pixel vanishes. origin.right and origin.bottom are not
    /// used. True.
    bool ProjectRgn(const QELRect& origin, float scale);
    /// "rect[i] (left,top) - (width,height)" for every rectangle, without separator; "" when empty or
    /// without handle.
    std::string ToString() const;

  private:
    void* m_hRgn = nullptr;
};
