// gtest first: Xlib's macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>

#include "foundation/qel_region.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace {

// GetRects appends to the vector it is given, so starting from a new one yields just this region's
// rectangles. An empty region and one without a handle both give an empty result here.
std::vector<QELRect> RectsOf(const QELRegion& region) {
    std::vector<QELRect> rects;
    region.GetRects(rects);
    return rects;
}

// The answers of AddRect are dropped, so a failed add shows only in the comparison the caller
// makes later.
QELRegion Union(std::initializer_list<QELRect> rects) {
    QELRegion region;
    for (const QELRect& rect : rects) region.AddRect(rect);
    return region;
}

TEST(QELRegion, EmptyAndInvertedRectanglesAddNothing) {
    for (const QELRect& rect :
         {QELRect(0, 0, 0, 10), QELRect(5, 5, 5, 5), QELRect(10, 0, 5, 10), QELRect(0, 10, 10, 5)}) {
        SCOPED_TRACE(testing::Message()
                     << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom);
        QELRegion built(rect);
        EXPECT_TRUE(built.IsEmpty());
        // The odd start values prove that GetRgnBox writes zeros for an empty region instead of
        // leaving the box alone.
        QELRect box(1, 2, 3, 4);
        EXPECT_TRUE(built.GetRgnBox(box));
        EXPECT_EQ(box, QELRect(0, 0, 0, 0));

        QELRegion grown(0, 0, 10, 10);
        grown.AddRect(rect);
        EXPECT_EQ(RectsOf(grown), std::vector<QELRect>{QELRect(0, 0, 10, 10)});
    }
}

TEST(QELRegion, RectsComeInBandOrderAfterWhatTheVectorHeld) {
    // Two overlapping squares make three bands: the top of the first, the shared rows, the bottom of
    // the second.
    const QELRegion region = Union({QELRect(0, 0, 10, 10), QELRect(5, 5, 15, 15)});
    std::vector<QELRect> rects = {QELRect(-1, -1, 0, 0), QELRect(-2, -2, 0, 0)};
    EXPECT_TRUE(region.GetRects(rects));
    // In rows 5 to 10 the spans 0 to 10 and 5 to 15 overlap and join into 0 to 15; above and
    // below, one square stands alone. The two rectangles held before stay in front.
    EXPECT_EQ(rects, (std::vector<QELRect>{QELRect(-1, -1, 0, 0), QELRect(-2, -2, 0, 0), QELRect(0, 0, 10, 5),
                                           QELRect(0, 5, 15, 10), QELRect(5, 10, 15, 15)}));
    QELRect box;
    EXPECT_TRUE(region.GetRgnBox(box));
    EXPECT_EQ(box, QELRect(0, 0, 15, 15));
}

TEST(QELRegion, TextListsEachRectangleWithItsSize) {
    // The second pair is a size, not a corner: x from 20 to 30 prints 30 - 20 = 10. Entries follow
    // each other without a separator.
    EXPECT_EQ(Union({QELRect(0, 0, 10, 10), QELRect(20, 0, 30, 10)}).ToString(),
              "rect[0] (0,0) - (10,10)rect[1] (20,0) - (10,10)");
    EXPECT_EQ(QELRegion(-5, -7, 5, 3).ToString(), "rect[0] (-5,-7) - (10,10)");
    EXPECT_EQ(QELRegion().ToString(), "");
}

TEST(QELRegion, CombineAppliesEachOperation) {
    struct Case {
        RegionCombinOpt op;
        std::vector<QELRect> expected;
    };
    const QELRect left(0, 0, 100, 100);
    const QELRect right(50, 0, 150, 100);
    // Both squares span the same rows, so x alone decides. AND keeps the shared 50 to 100, DIFF
    // takes the operand away from the receiver, and XOR drops the shared part, which leaves two
    // rectangles in one band.
    const Case cases[] = {
        {REGION_COMBINE_AND, {QELRect(50, 0, 100, 100)}},
        {REGION_COMBINE_COPY, {right}},
        {REGION_COMBINE_DIFF, {QELRect(0, 0, 50, 100)}},
        {REGION_COMBINE_OR, {QELRect(0, 0, 150, 100)}},
        {REGION_COMBINE_XOR, {QELRect(0, 0, 50, 100), QELRect(100, 0, 150, 100)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        QELRegion region(left);
        EXPECT_TRUE(region.CombineRgn(QELRegion(right), c.op));
        EXPECT_EQ(RectsOf(region), c.expected);
    }
}

TEST(QELRegion, CombineRefusesUnknownOperationsAndChangesNothing) {
    for (const int op : {0, 6, -1}) {
        QELRegion region(0, 0, 100, 100);
        // The operand overlaps the region only in part, so each of the five known operations would
        // alter it, and an unchanged region proves that none was applied.
        EXPECT_FALSE(region.CombineRgn(QELRegion(50, 0, 150, 100), static_cast<RegionCombinOpt>(op)));
        EXPECT_EQ(RectsOf(region), std::vector<QELRect>{QELRect(0, 0, 100, 100)});
    }
}

TEST(QELRegion, CombiningWithItselfIsWellDefined) {
    QELRegion region(0, 0, 10, 10);
    EXPECT_TRUE(region.CombineRgn(region, REGION_COMBINE_OR));
    EXPECT_TRUE(region.CombineRgn(region, REGION_COMBINE_COPY));
    EXPECT_EQ(RectsOf(region), std::vector<QELRect>{QELRect(0, 0, 10, 10)});
    const QELRegion& alias = region;
    // Assignment through the alias is self-assignment: the points must survive, so the handle
    // cannot be destroyed before it has been read.
    region = alias;
    EXPECT_EQ(RectsOf(region), std::vector<QELRect>{QELRect(0, 0, 10, 10)});
    EXPECT_TRUE(region.CombineRgn(region, REGION_COMBINE_DIFF));
    EXPECT_TRUE(region.IsEmpty());
}

TEST(QELRegion, EqualityComparesPointsNotConstruction) {
    const QELRegion halves = Union({QELRect(0, 0, 10, 5), QELRect(0, 5, 10, 10)});
    EXPECT_TRUE(halves == QELRegion(0, 0, 10, 10));
    EXPECT_TRUE(halves != QELRegion(0, 0, 10, 11));
    // A rectangle without width holds no points, so the region built from it equals a default one.
    EXPECT_TRUE(QELRegion() == QELRegion(3, 3, 3, 9));
}

TEST(QELRegion, DetachedRegionAnswersNeutrallyUntilAssigned) {
    QELRegion region(0, 0, 10, 10);
    void* handle = region.Detach();
    ASSERT_NE(handle, nullptr);
    QELRegion owner(handle);  // takes the detached handle, so nothing leaks

    EXPECT_EQ(region.GetHandle(), nullptr);
    // A region without a handle is not reported as empty, although it lists no rectangles; callers
    // cannot use IsEmpty alone to learn whether there is something to draw.
    EXPECT_FALSE(region.IsEmpty());
    EXPECT_TRUE(RectsOf(region).empty());
    EXPECT_EQ(region.ToString(), "");
    QELRect box(1, 2, 3, 4);
    // Unlike an empty region, which zeroes the box, a detached one fails and leaves the box as it
    // was.
    EXPECT_FALSE(region.GetRgnBox(box));
    EXPECT_EQ(box, QELRect(1, 2, 3, 4));
    EXPECT_FALSE(region.AddRect(QELRect(0, 0, 5, 5)));
    EXPECT_FALSE(region.SetRectRgn(0, 0, 5, 5));
    EXPECT_FALSE(region.CombineRgn(owner, REGION_COMBINE_OR));
    EXPECT_FALSE(owner.CombineRgn(region, REGION_COMBINE_OR));
    // Without a handle a region equals nothing, not even itself.
    EXPECT_FALSE(region == region);
    EXPECT_TRUE(region != owner);
    EXPECT_TRUE(region.ProjectRgn(QELRect(), 2.0f));

    // A detached region duplicates into a fresh empty one.
    QELRegion duplicate(region.DuplicateRgn());
    EXPECT_TRUE(duplicate.IsEmpty());

    region = owner;
    ASSERT_NE(region.GetHandle(), nullptr);
    // Assignment gives the target a handle of its own; sharing one would make both destructors
    // destroy it.
    EXPECT_NE(region.GetHandle(), owner.GetHandle());
    EXPECT_EQ(RectsOf(region), std::vector<QELRect>{QELRect(0, 0, 10, 10)});
}

TEST(QELRegion, CopiesAreDeepAndMovesLeaveAValidEmptyRegion) {
    QELRegion original(0, 0, 10, 10);
    QELRegion copy(original);
    copy.AddRect(QELRect(20, 20, 30, 30));
    EXPECT_EQ(RectsOf(original), std::vector<QELRect>{QELRect(0, 0, 10, 10)});

    QELRegion duplicate(original.DuplicateRgn());
    original.Empty();
    EXPECT_EQ(RectsOf(duplicate), std::vector<QELRect>{QELRect(0, 0, 10, 10)});

    QELRegion moved(std::move(copy));
    EXPECT_EQ(RectsOf(moved).size(), 2u);
    // The moved-from region must hold a new handle, because the AddRect below would be refused
    // without one.
    ASSERT_NE(copy.GetHandle(), nullptr);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_TRUE(copy.AddRect(QELRect(1, 1, 2, 2)));

    // A fresh empty region replaces the handle held, which is destroyed rather than leaked.
    QELRegion reset(0, 0, 10, 10);
    EXPECT_TRUE(reset.CreateEmptyRegion());
    EXPECT_TRUE(reset.IsEmpty());

    QELRegion detached;
    // Attaching null leaves the region without a handle. Moving from it must still give both sides
    // a valid one.
    detached.Attach(nullptr);
    QELRegion fromDetached(std::move(detached));
    EXPECT_NE(fromDetached.GetHandle(), nullptr);
    EXPECT_NE(detached.GetHandle(), nullptr);
}

TEST(QELRegion, ExcludeAndCopyFromAnXlibRegion) {
    QELRegion region(0, 0, 30, 10);
    EXPECT_TRUE(region.ExcludeRect(QELRect(10, 0, 20, 10)));
    EXPECT_EQ(RectsOf(region), (std::vector<QELRect>{QELRect(0, 0, 10, 10), QELRect(20, 0, 30, 10)}));

    Region xlib = XCreateRegion();
    // XRectangle holds x, y, width and height, so this one ends at 5 + 7 = 12 and 6 + 8 = 14.
    XRectangle rect{5, 6, 7, 8};
    XUnionRectWithRegion(&rect, xlib, xlib);
    EXPECT_TRUE(region.CopyRgn(xlib));
    EXPECT_FALSE(region.CopyRgn(static_cast<void*>(nullptr)));
    XDestroyRegion(xlib);
    // The source is already destroyed here, so the region must own its copy of the points. The
    // refused null copy has not disturbed them.
    EXPECT_EQ(RectsOf(region), std::vector<QELRect>{QELRect(5, 6, 12, 14)});
}

TEST(QELRegion, ProjectionMovesScalesAndTruncatesEachEdge) {
    QELRegion region(100, 50, 301, 151);
    // Only the left and top of the first argument count, hence the absurd right and bottom. The
    // right edge becomes (301 - 100) * 0.5 = 100.5, cut to 100, and the bottom (151 - 50) * 0.5 =
    // 50.5, cut to 50.
    EXPECT_TRUE(region.ProjectRgn(QELRect(100, 50, 9999, -3), 0.5f));
    EXPECT_EQ(RectsOf(region), std::vector<QELRect>{QELRect(0, 0, 100, 50)});

    QELRegion moved(10, 20, 30, 40);
    moved.ProjectRgn(QELRect(5, 5, 0, 0), 1.0f);
    EXPECT_EQ(RectsOf(moved), std::vector<QELRect>{QELRect(5, 15, 25, 35)});

    // Neighbours still meet after truncation; a sliver thinner than a pixel vanishes.
    QELRegion pieces = Union({QELRect(0, 0, 3, 10), QELRect(3, 0, 7, 10), QELRect(20, 0, 21, 10)});
    // The shared edge 3 becomes 1 on both sides, so the spans 0 to 1 and 1 to 3 join. Edges 20 and
    // 21 both become 10, which leaves no width.
    pieces.ProjectRgn(QELRect(), 0.5f);
    EXPECT_EQ(RectsOf(pieces), std::vector<QELRect>{QELRect(0, 0, 3, 5)});
}

TEST(QELRegion, CoordinatesBeyondSixteenBitsAreHeldAtTheEdge) {
    // Truncated to 16 bits, such a rectangle would give Xlib an inverted box.
    EXPECT_EQ(RectsOf(QELRegion(30000, 0, 40000, 10)), std::vector<QELRect>{QELRect(30000, 0, 32767, 10)});
    // Each edge is clamped by itself: -70000 becomes -32768 and 70000 becomes 32767, while -5 and
    // 5 pass unchanged.
    EXPECT_EQ(RectsOf(QELRegion(-70000, -5, 5, 70000)), std::vector<QELRect>{QELRect(-32768, -5, 5, 32767)});

    // A projection far beyond the int range is held at the edge too, so the whole rectangle lands on the
    // right edge of the range and has no width left.
    QELRegion huge(0, 0, 10, 10);
    EXPECT_TRUE(huge.ProjectRgn(QELRect(-2000000000, 0, 0, 0), 1e30f));
    EXPECT_TRUE(huge.IsEmpty());
}

}  // namespace
