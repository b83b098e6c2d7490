// Column lists of component shapes: building from an outline, slicing,
// dropping, merging and counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/connected_component.h"
#include "hostapi/geometry.h"

namespace {

// Outline of the filled w x h rectangle at (x, y), one grid step at a time,
// down the left side first.
std::vector<IppiPoint> boxOutline(int x, int y, int w, int h) {
    std::vector<IppiPoint> pts;
    for (int j = 0; j < h; ++j) pts.push_back({x, y + j});
    for (int i = 0; i < w; ++i) pts.push_back({x + i, y + h});
    for (int j = h; j > 0; --j) pts.push_back({x + w, y + j});
    for (int i = w; i > 0; --i) pts.push_back({x + i, y});
    return pts;
}

ComponentShape built(std::vector<IppiPoint> outline, int imgW = 64, int imgH = 48) {
    ComponentShape s;
    s.m_contour = std::move(outline);
    s.m_nLeft = s.m_nRight = s.m_contour.front().x;
    s.m_nTop = s.m_nBottom = s.m_contour.front().y;
    for (const IppiPoint& p : s.m_contour) {
        s.m_nLeft = std::min(s.m_nLeft, p.x);
        s.m_nRight = std::max(s.m_nRight, p.x);
        s.m_nTop = std::min(s.m_nTop, p.y);
        s.m_nBottom = std::max(s.m_nBottom, p.y);
    }
    EXPECT_TRUE(s.BuildColumnLists(imgW, imgH));
    return s;
}

std::vector<int> counts(const ComponentShape& s) {
    std::vector<int> v;
    for (const ShapeColumn& c : s.m_columns) v.push_back(c.count);
    return v;
}
std::vector<int> xs(const ComponentShape& s) {
    std::vector<int> v;
    for (const ShapeColumn& c : s.m_columns) v.push_back(c.x);
    return v;
}
std::vector<std::pair<int, int>> extents(const ComponentShape& s) {
    std::vector<std::pair<int, int>> v;
    for (const ShapeSpan& e : s.m_columnExtents) v.emplace_back(e.lo, e.hi);
    return v;
}
std::vector<int> bounds(const ComponentShape& s) { return {s.m_nLeft, s.m_nTop, s.m_nRight, s.m_nBottom}; }

using Pairs = std::vector<std::pair<int, int>>;

}  // namespace

TEST(ComponentShape, BuildsTheTwoByTwoSquare) {
    const ComponentShape s = built({{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}}, 10, 8);
    EXPECT_EQ(xs(s), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(counts(s), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(extents(s), (Pairs{{0, 2}, {0, 2}, {0, 2}}));
    EXPECT_EQ(s.m_nCount, 6);
    EXPECT_EQ(bounds(s), (std::vector<int>{0, 0, 2, 2}));
    // Columns plus rows entries; the rows are widened, the rest keep (width, 0).
    ASSERT_EQ(s.m_rowExtents.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::make_pair(s.m_rowExtents[i].lo, s.m_rowExtents[i].hi), std::make_pair(0, 2));
    for (int i = 3; i < 6; ++i) EXPECT_EQ(std::make_pair(s.m_rowExtents[i].lo, s.m_rowExtents[i].hi), std::make_pair(10, 0));
}

TEST(ComponentShape, CountsFollowTheEnclosedHeight) {
    // An L: pixel column 0 holds rows 0-2, pixel column 1 only row 2. Corner
    // column 1 bounds pixel column 0 on its right (upper point (1,0), lower
    // (1,3)); its inner corners (1,1) and (1,2) add nothing.
    const ComponentShape l = built({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {2, 2}, {1, 2}, {1, 1}, {1, 0}});
    EXPECT_EQ(counts(l), (std::vector<int>{3, 3, 1}));
    EXPECT_EQ(extents(l), (Pairs{{0, 3}, {0, 3}, {2, 3}}));
    EXPECT_EQ(l.m_nCount, 7);
    // A 4 x 3 box away from the origin.
    const ComponentShape b = built(boxOutline(5, 7, 4, 3));
    EXPECT_EQ(xs(b), (std::vector<int>{5, 6, 7, 8, 9}));
    EXPECT_EQ(counts(b), (std::vector<int>{3, 3, 3, 3, 3}));
    EXPECT_EQ(b.m_nCount, 15);
}

// Outlines that exercise the other rows of the column-count table: touching
// corners, horizontal spikes (the point before and after coincide in its
// row), a diagonal edge, an outline run the wrong way round (negative sums
// clamp to 0) and one run round twice (sums clamp to bottom - top). Expected
// counts worked row by row from the table.
TEST(ComponentShape, OddOutlinesFollowTheTable) {
    struct Case {
        const char* name;
        std::vector<IppiPoint> outline;
        std::vector<int> counts;
    } cases[] = {
        // Pixels (0,0), (1,1), (2,2): (1,2) and (2,3) move right then down (nothing).
        {"staircase",
         {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 0}},
         {1, 2, 2, 1}},
        // A 2 x 2 square on rows 1-2 with a spike right from (2, 2) to (3, 2):
        // the tip (3, 2) comes from the left and goes back (row 5 needs c.y > n.y).
        {"spike right", {{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {2, 2}, {3, 2}, {2, 2}, {2, 1}, {1, 1}}, {2, 2, 2, 0}},
        // Columns 1-3 rows 1-5 and column 0 rows 4-5, with a spike left from
        // (1, 2) to (0, 2): the tip adds nothing (row 2 needs c.y < n.y, row 6
        // c.y > p.y), column 0 keeps 6 - 4.
        {"spike left",
         {{1, 1}, {1, 2}, {0, 2}, {1, 2}, {1, 3}, {1, 4}, {0, 4}, {0, 5}, {0, 6}, {1, 6}, {2, 6}, {3, 6}, {3, 5},
          {3, 4}, {3, 3}, {3, 2}, {3, 1}, {2, 1}},
         {2, 5, 5, 5}},
        // (4, 4) is left by a step up and to the left: row 3 needs c.y < p.y.
        {"diagonal", {{0, 0}, {0, 4}, {4, 4}}, {4, 0, 0, 0, 4}},
        {"wrong way round", boxOutline(0, 0, 2, 2), {0, 0, 0}},
        {"round twice", boxOutline(0, 0, 2, 2), {2, 2, 2}},
    };
    std::reverse(cases[4].outline.begin(), cases[4].outline.end());
    const std::vector<IppiPoint> once = cases[5].outline;
    cases[5].outline.insert(cases[5].outline.end(), once.begin(), once.end());
    for (const Case& c : cases) EXPECT_EQ(counts(built(c.outline)), c.counts) << c.name;
    // Columns without an outline point keep the start extent (image height, 0).
    EXPECT_EQ(extents(built(cases[3].outline)), (Pairs{{0, 4}, {48, 0}, {48, 0}, {48, 0}, {4, 4}}));
}

TEST(ComponentShape, BuildRejectsBoundsOutsideTheImageAndReplacesOldLists) {
    ComponentShape s = built(boxOutline(0, 0, 2, 2));
    s.m_nRight = 100;  // wider than a 64-pixel image can hold
    EXPECT_FALSE(s.BuildColumnLists(64, 48));
    EXPECT_TRUE(s.m_columns.empty());
    EXPECT_TRUE(s.m_rowExtents.empty());
    EXPECT_EQ(s.m_nCount, 0);
    s.m_nRight = 2;
    s.m_nLeft = 3;  // inverted
    EXPECT_FALSE(s.BuildColumnLists(64, 48));
    EXPECT_FALSE(s.BuildColumnLists(0, 48));

    s.m_nLeft = 0;
    ASSERT_TRUE(s.BuildColumnLists(64, 48));
    ASSERT_TRUE(s.BuildColumnLists(64, 48));  // a second build does not append
    EXPECT_EQ(counts(s), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(s.m_rowExtents.size(), 6u);
}

TEST(ComponentShape, SliceCopiesColumnsAndTheirOutline) {
    const ComponentShape src = built(boxOutline(0, 0, 2, 2));
    ComponentShape d;
    d.Slice(src, 1, 3);
    EXPECT_EQ(xs(d), (std::vector<int>{1, 2}));
    EXPECT_EQ(d.m_nCount, 4);
    EXPECT_EQ(d.m_contour.size(), 5u);  // the points at x 1 and 2
    EXPECT_EQ(bounds(d), (std::vector<int>{1, 0, 2, 2}));
    EXPECT_TRUE(d.m_rowExtents.empty());

    // Columns without outline points (the gap of a merged shape) keep the
    // source's bounds.
    ComponentShape merged = built(boxOutline(2, 0, 2, 2));
    merged.Merge(built(boxOutline(7, 1, 2, 3)));
    ComponentShape gap;
    gap.Slice(merged, 3, 5);
    EXPECT_EQ(xs(gap), (std::vector<int>{5, 6}));
    EXPECT_TRUE(gap.m_contour.empty());
    EXPECT_EQ(gap.m_nCount, 0);
    EXPECT_EQ(bounds(gap), (std::vector<int>{2, 0, 9, 4}));

    struct Case {
        int first, last;
    } bad[] = {{2, 2}, {2, 1}, {0, 4}, {4, 5}, {-1, 2}};
    for (const Case& c : bad) {
        ComponentShape u;
        u.m_nCount = 77;
        u.m_nLeft = 9;
        u.Slice(src, c.first, c.last);
        EXPECT_TRUE(u.m_columns.empty()) << c.first << "," << c.last;
        EXPECT_TRUE(u.m_contour.empty());
        EXPECT_EQ(u.m_nCount, 77);
        EXPECT_EQ(u.m_nLeft, 9);
    }
}

TEST(ComponentShape, DropFront) {
    const ComponentShape src = built(boxOutline(0, 0, 3, 2));  // columns 0..3

    ComponentShape s = src;
    s.DropFront(5);  // more than it has
    EXPECT_EQ(xs(s), xs(src));
    EXPECT_EQ(s.m_contour.size(), src.m_contour.size());

    s = src;
    s.m_nLeft = -4;
    s.m_nBottom = 40;
    s.DropFront(0);  // only the bounds are recomputed from the outline
    EXPECT_EQ(xs(s), xs(src));
    EXPECT_EQ(bounds(s), (std::vector<int>{0, 0, 3, 2}));

    s = src;
    s.DropFront(2);
    EXPECT_EQ(xs(s), (std::vector<int>{2, 3}));
    EXPECT_EQ(s.m_nCount, 4);
    EXPECT_EQ(bounds(s), (std::vector<int>{2, 0, 3, 2}));
    for (const IppiPoint& p : s.m_contour) EXPECT_GE(p.x, 2);
    EXPECT_EQ(s.m_columnExtents.size(), 2u);
    EXPECT_EQ(s.m_rowExtents.size(), src.m_rowExtents.size());

    s = src;
    s.DropFront(4);  // every column: the outline goes, the bounds stay
    EXPECT_TRUE(s.m_columns.empty());
    EXPECT_TRUE(s.m_contour.empty());
    EXPECT_EQ(s.m_nCount, 0);
    EXPECT_EQ(bounds(s), bounds(src));
}

TEST(ComponentShape, MergeFillsGapsAndFoldsOverlaps) {
    ComponentShape a = built(boxOutline(0, 0, 2, 2));
    const ComponentShape b = built(boxOutline(5, 1, 2, 3));
    a.Merge(b);
    EXPECT_EQ(xs(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(counts(a), (std::vector<int>{2, 2, 2, 0, 0, 3, 3, 3}));
    EXPECT_EQ(extents(a), (Pairs{{0, 2}, {0, 2}, {0, 2}, {4, 0}, {4, 0}, {1, 4}, {1, 4}, {1, 4}}));
    EXPECT_EQ(bounds(a), (std::vector<int>{0, 0, 7, 4}));
    EXPECT_EQ(a.m_nCount, 6 + 9);
    EXPECT_EQ(a.m_contour.size(), 8u + 10u);
    // The other way round: the union box takes the other shape's top and left.
    ComponentShape b2 = b;
    b2.Merge(built(boxOutline(0, 0, 2, 2)));
    EXPECT_EQ(bounds(b2), (std::vector<int>{0, 0, 7, 4}));
    EXPECT_EQ(counts(b2), counts(a));
    EXPECT_EQ(extents(b2), extents(a));

    // Overlapping columns add their counts, clamped to the merged height,
    // while m_nCount keeps the plain sum.
    ComponentShape c = built(boxOutline(0, 0, 2, 3));
    const ComponentShape d = built(boxOutline(1, 1, 2, 3));
    c.Merge(d);
    EXPECT_EQ(counts(c), (std::vector<int>{3, 4, 4, 3}));
    EXPECT_EQ(extents(c), (Pairs{{0, 3}, {0, 4}, {0, 4}, {1, 4}}));
    EXPECT_EQ(c.m_nCount, 18);
}

TEST(ComponentShape, CountInRange) {
    const ComponentShape s = built(boxOutline(5, 7, 4, 3));
    struct Case {
        int lo, hi, want;
    } cases[] = {{5, 9, 15}, {6, 7, 6}, {0, 4, 0}, {10, 20, 0}, {9, 5, 0}, {-100, 100, 15}};
    for (const Case& c : cases) EXPECT_EQ(s.CountInRange(c.lo, c.hi), c.want) << c.lo << ".." << c.hi;
    EXPECT_EQ(ComponentShape{}.CountInRange(-10, 10), 0);
}

TEST(ConnectedComponent, StartValuesCopiesAndTheServersView) {
    ConnectedComponent c;
    for (int v : c.m_nReserved) EXPECT_EQ(v, -1);
    EXPECT_EQ(c.m_nArea, 0);
    EXPECT_EQ(c.m_fHistogram[63], 0.0f);
    EXPECT_TRUE(c.m_shape.m_contour.empty());

    c.m_rect = {10, 10, 5, 5};
    c.m_shape = built(boxOutline(10, 10, 5, 5));
    ConnectedComponent copy = c;
    copy.m_shape.DropFront(1);
    EXPECT_EQ(c.m_shape.m_columns.size(), 6u);  // the copy owns its lists

    // The server reads the leading rectangle through the record's pointer.
    ConnectedComponent far;
    far.m_rect = {20, 13, 4, 4};
    IppiPoint d{};
    EXPECT_DOUBLE_EQ(ContourDistBtwnExtractedObjs(&c, &far, &d), 5.0);
    EXPECT_EQ(d.x, 5);
    EXPECT_EQ(d.y, 0);
}
