// Rectangle and distance helpers, each measure against its stated definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hostapi/geometry.h"

namespace {
// IppiRect is a plain C struct without a comparison operator, so the fields are compared one by
// one.
bool same(IppiRect a, IppiRect b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }

// Stands in for the engine's component record, which begins with its rectangle.
struct FakeComponent {
    // Must stay the first member, because the function under test reads the rectangle at the start
    // of the record it is given.
    IppiRect m_rect;
    IppiPoint m_seed;
    double MnY;
};
// The cast holds only for functions that read nothing but the leading rectangle; the members after
// it are not claimed to match the engine's record.
const ConnectedComponent* asComponent(const FakeComponent& c) { return reinterpret_cast<const ConnectedComponent*>(&c); }
}  // namespace

// The constructor is a free function that fills memory the caller owns and returns the same
// pointer.
TEST(Geometry, PathInfoLayoutAndConstructor) {
    static_assert(sizeof(PathInfo) == 40);
    PathInfo p;
    // The pattern makes a field that the constructor leaves unwritten visible, the reserved ones
    // included.
    std::memset(&p, 0xAB, sizeof p);
    IppiRect r{1, 2, 3, 4};
    EXPECT_EQ(PathInfo_ctor(&p, &r, -77), &p);
    EXPECT_EQ(p.m_i64Time, -77);
    EXPECT_TRUE(same(p.m_rect, r));
    EXPECT_EQ(p.m_reserved[0], 0);
    EXPECT_EQ(p.m_reserved[1], 0);
    // The record still holds the earlier rectangle, so zeros here show that a null rectangle
    // clears it.
    PathInfo_ctor(&p, nullptr, 5);
    EXPECT_TRUE(same(p.m_rect, IppiRect{0, 0, 0, 0}));
    EXPECT_EQ(PathInfo_ctor(nullptr, &r, 1), nullptr);
}

// Merging gives the smallest rectangle around both. Without a shared pixel, the intersection has
// width and height 0 at the larger left and top. For the touching pair that is {10, 0, 0, 0},
// although the two share ten rows.
TEST(Geometry, MergeAndIntersect) {
    struct Case {
        IppiRect a, b, merged, inter;
        bool overlaps;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {0, 0, 15, 15}, {5, 5, 5, 5}, true},
        {{0, 0, 10, 10}, {2, 3, 4, 4}, {0, 0, 10, 10}, {2, 3, 4, 4}, true},
        {{0, 0, 10, 10}, {10, 0, 5, 10}, {0, 0, 15, 10}, {10, 0, 0, 0}, false},  // touching
        {{0, 0, 4, 4}, {20, 30, 2, 2}, {0, 0, 22, 32}, {20, 30, 0, 0}, false},   // disjoint
        {{-5, -5, 3, 3}, {-4, -4, 1, 1}, {-5, -5, 3, 3}, {-4, -4, 1, 1}, true},
    };
    for (const Case& c : cases) {
        // Both functions write their result into the first argument, so each works on its own
        // copy.
        IppiRect m = c.a;
        RectangleMerge(&m, c.b);
        EXPECT_TRUE(same(m, c.merged)) << m.x << "," << m.y << "," << m.width << "," << m.height;
        IppiRect i = c.a;
        EXPECT_EQ(RectangleIntersect(&i, c.b), c.overlaps);
        EXPECT_TRUE(same(i, c.inter)) << i.x << "," << i.y << "," << i.width << "," << i.height;
        if (!c.overlaps) {
            EXPECT_EQ(i.width * i.height, 0);
        }
    }
    // A null target must be harmless; the intersection also reports it as no overlap.
    RectangleMerge(nullptr, IppiRect{});
    EXPECT_FALSE(RectangleIntersect(nullptr, IppiRect{}));
}

// Two rectangles count as overlapping when the empty gap between them is smaller than the
// tolerance. The first covers columns 0 to 9, so one starting at 12 leaves a gap of 2: tolerance 2
// fails and 3 passes. A negative tolerance shrinks the first rectangle: columns 8 and 9 are
// shared, -1 still leaves one of them and -2 none.
TEST(Geometry, OverlapToleranceIsTheGapBelowWhichRectanglesCount) {
    const IppiRect a{0, 0, 10, 10};
    struct Case {
        IppiRect b;
        int tol;
        int want;
    } cases[] = {
        {{5, 5, 10, 10}, 0, 1},   {{10, 0, 5, 5}, 0, 0},   // touching, no tolerance
        {{10, 0, 5, 5}, 1, 1},    {{12, 0, 5, 5}, 2, 0},   // gap of 2 empty columns
        {{12, 0, 5, 5}, 3, 1},    {{0, 13, 5, 5}, 3, 0},   {{0, 13, 5, 5}, 4, 1},
        {{8, 0, 5, 5}, -1, 1},    {{8, 0, 5, 5}, -2, 0},   // 2 shared columns, narrowed
        {{2, 2, 6, 6}, -5, 0},    {{2, 2, 6, 6}, -2, 1},   // a shrunk to nothing / still holds b's pixels
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RectanglesOverlap(a, c.b, c.tol) != 0, c.want != 0) << c.b.x << "," << c.b.y << " tol " << c.tol;
        // A negative tolerance shrinks only the first argument, so swapping the two need not give
        // the same answer.
        if (c.tol >= 0) {
            EXPECT_EQ(RectanglesOverlap(c.b, a, c.tol) != 0, c.want != 0) << "symmetric when widening";
        }
        // With the same tolerance on both axes the two functions must agree.
        EXPECT_EQ(RectanglesOverlapXYTol(a, c.b, c.tol, c.tol) != 0, c.want != 0);
    }
    // Separate tolerances: 3 empty columns and 1 empty row apart.
    const IppiRect b{13, 11, 4, 4};
    EXPECT_TRUE(RectanglesOverlapXYTol(a, b, 4, 2));
    // Both axes have to pass: a gap of 3 columns is not below 3, even though the rows are close
    // enough.
    EXPECT_FALSE(RectanglesOverlapXYTol(a, b, 3, 2));
    EXPECT_FALSE(RectanglesOverlapXYTol(a, b, 4, 1));
}

TEST(Geometry, GapsCentresAndDistances) {
    const IppiRect a{0, 0, 10, 10};
    EXPECT_EQ(MinDistBtwn2Rects(a, IppiRect{5, 5, 10, 10}), 0);
    EXPECT_EQ(MinDistBtwn2Rects(a, IppiRect{10, 0, 5, 5}), 0);  // touching
    // The gaps are 13 - 10 = 3 columns and 14 - 10 = 4 rows, and the distance is the square root
    // of 9 + 16.
    EXPECT_EQ(MinDistBtwn2Rects(a, IppiRect{13, 14, 5, 5}), 5);  // gap (3, 4)
    EXPECT_EQ(MinDistBtwn2Rects(IppiRect{13, 14, 5, 5}, a), 5);
    EXPECT_EQ(MinDistBtwn2Rects(a, IppiRect{0, 17, 5, 5}), 7);

    // The odd width is halved by integer division: 10 + 5 / 2 = 12, and 20 + 8 / 2 = 24.
    IppiPoint c = GetCenter(IppiRect{10, 20, 5, 8});
    EXPECT_EQ(c.x, 12);
    EXPECT_EQ(c.y, 24);
    EXPECT_DOUBLE_EQ(GetDistance(1, 1, 4, 5), 5.0);
    EXPECT_DOUBLE_EQ(GetDistance(4, 5, 1, 1), 5.0);

    // Largest corresponding-corner displacement.
    EXPECT_DOUBLE_EQ(GetDistanceMax(a, a), 0.0);
    EXPECT_DOUBLE_EQ(GetDistanceMax(a, IppiRect{3, 4, 10, 10}), 5.0);
    // The top left corner does not move, so a measure that looked only at positions would give 0.
    EXPECT_DOUBLE_EQ(GetDistanceMax(a, IppiRect{0, 0, 20, 10}), 10.0);     // right edge moved
    EXPECT_DOUBLE_EQ(GetDistanceMax(IppiRect{0, 0, 20, 10}, a), 10.0);
    // The left edge moves by 6 and the bottom by 8 while the right edge stays at 10, so the bottom
    // left corner moves farthest: the square root of 36 + 64.
    EXPECT_DOUBLE_EQ(GetDistanceMax(a, IppiRect{-6, 0, 16, 18}), 10.0);  // corner (-6, 18) vs (0, 10)
}

// The function works in integers, so it is held to a relative bound and to symmetry rather than to
// exact values.
TEST(Geometry, ApproxDistanceStaysWithinFourPercent) {
    EXPECT_EQ(approx_distance(0, 0), 0);
    // The different steps for dx and dy give many directions in all four quadrants.
    for (int dx = -300; dx <= 300; dx += 7) {
        for (int dy = -300; dy <= 300; dy += 11) {
            const double exact = std::sqrt(double(dx) * dx + double(dy) * dy);
            const int a = approx_distance(dx, dy);
            // The extra 1.0 allows for integer rounding, which outweighs four percent at short
            // distances.
            EXPECT_LE(std::fabs(a - exact), 0.04 * exact + 1.0) << dx << "," << dy;
            EXPECT_EQ(a, approx_distance(dy, dx));
            EXPECT_EQ(a, approx_distance(-dx, dy));
        }
    }
    // Negating INT32_MIN does not fit in an int. The exact distance, about 3.04e9, does not fit
    // either, so only the sign is checked.
    EXPECT_GT(approx_distance(INT32_MIN, INT32_MIN), 0) << "no overflow at the extremes";
}

// The result is the straight-line gap, and the optional last argument receives its horizontal and
// vertical parts.
TEST(Geometry, ContourDistanceIsTheGapBetweenComponentRectangles) {
    FakeComponent a{{0, 0, 10, 10}, {0, 0}, 0.0}, b{{13, 14, 5, 5}, {0, 0}, 0.0}, c{{5, 5, 3, 3}, {0, 0}, 0.0};
    // Starts at -1 because no gap can be negative, so an output left unwritten would show.
    IppiPoint d{-1, -1};
    EXPECT_DOUBLE_EQ(ContourDistBtwnExtractedObjs(asComponent(a), asComponent(b), &d), 5.0);
    EXPECT_EQ(d.x, 3);
    EXPECT_EQ(d.y, 4);
    EXPECT_DOUBLE_EQ(ContourDistBtwnExtractedObjs(asComponent(b), asComponent(a), &d), 5.0);
    // The third rectangle lies inside the first, so both parts of the gap must be set back to 0.
    EXPECT_DOUBLE_EQ(ContourDistBtwnExtractedObjs(asComponent(a), asComponent(c), &d), 0.0);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_DOUBLE_EQ(ContourDistBtwnExtractedObjs(asComponent(a), asComponent(b), nullptr), 5.0);
    // Negative marks a missing component, since a real distance is at least 0.
    EXPECT_LT(ContourDistBtwnExtractedObjs(nullptr, asComponent(b), &d), 0.0);
}

// The first value, 0.2, equals the square root of the area 10 * 40 divided by the length 100. An
// empty rectangle or an unusable length gives 0.
TEST(Geometry, NormalizeSeparatesPeopleFromCarsAtTheClassifierThresholds) {
    EXPECT_DOUBLE_EQ(Normalize(IppiRect{0, 0, 10, 40}, 100.0), 0.2);
    EXPECT_DOUBLE_EQ(Normalize(IppiRect{0, 0, 10, 40}, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(Normalize(IppiRect{0, 0, 0, 40}, 100.0), 0.0);
    // Every ordered comparison with NaN is false, so a plain test for a length of 0 or less would
    // let it through.
    EXPECT_DOUBLE_EQ(Normalize(IppiRect{0, 0, 10, 40}, std::nan("")), 0.0);
    const double P = 200.0;
    // With P at 200 this is a rectangle of 20 x 74 pixels, which must fall between the two
    // thresholds.
    const double person = Normalize(IppiRect{0, 0, int(P / 9.9), int(P / 2.68)}, P);
    EXPECT_GT(person, 0.05);
    EXPECT_LT(person, 0.5);
    EXPECT_GT(Normalize(IppiRect{0, 0, int(0.9 * P), int(0.3 * P)}, P), 0.5);  // a car side-on
    EXPECT_LT(Normalize(IppiRect{0, 0, 3, 3}, P), 0.05);                         // noise
}

// Distances are measured on the floor, so the result depends on where in the image the points lie
// and not only on the pixels between them.
TEST(Geometry, RealDistanceFollowsTheFloorModel) {
    const int W = 640, H = 480;
    const double K1 = 3.0, K2 = 8.0, K3 = 4.0;
    // Centre row sees the floor K2 away, bottom row K3 away.
    EXPECT_NEAR(GetRealDistanceOfTwoPoints(W / 2, H / 2, W / 2, H, W, H, K1, K2, K3), K2 - K3, 1e-9);
    // Swapping the points gives the same positive result, 8 - 4 = 4.
    EXPECT_NEAR(GetRealDistanceOfTwoPoints(W / 2, H, W / 2, H / 2, W, H, K1, K2, K3), K2 - K3, 1e-9);
    // Lateral distances on one row grow linearly with the pixel offset.
    const double one = GetRealDistanceOfTwoPoints(W / 2, H / 2, W / 2 + 50, H / 2, W, H, K1, K2, K3);
    // This span reaches 50 pixels to both sides of the centre column, twice the one above.
    const double two = GetRealDistanceOfTwoPoints(W / 2 - 50, H / 2, W / 2 + 50, H / 2, W, H, K1, K2, K3);
    EXPECT_GT(one, 0.0);
    EXPECT_NEAR(two, 2 * one, 1e-9);
    // The same pixel span covers less floor nearer the camera.
    EXPECT_LT(GetRealDistanceOfTwoPoints(0, H - 1, 50, H - 1, W, H, K1, K2, K3),
              GetRealDistanceOfTwoPoints(0, H / 2, 50, H / 2, W, H, K1, K2, K3));
    // Zero is a real result for one and the same point, which is why errors are negative.
    EXPECT_DOUBLE_EQ(GetRealDistanceOfTwoPoints(10, 10, 10, 10 + 0, W, H, K1, K2, K3), 0.0);

    // Each entry describes a camera or image for which no floor distance exists. In the first, the
    // centre row looks down by about 5.7 degrees (3 / 30) and the bottom row by about 36.9 (3 /
    // 4), so the top row, as far above the centre as the bottom is below, looks up and never meets
    // the floor.
    struct Bad {
        int y1, w, h;
        double k1, k2, k3;
    } bad[] = {
        {0, W, H, 3.0, 30.0, 4.0},     // the top row lies above the horizon for this camera
        {H / 2, W, H, 0.0, K2, K3},    // no height
        {H / 2, W, H, K1, 4.0, 4.0},   // centre and bottom rows see the same place
        {H / 2, W, H, K1, 3.0, 4.0},   // bottom farther than centre
        {H / 2, 0, H, K1, K2, K3},     // no image
        {H / 2, W, H, std::nan(""), K2, K3},
    };
    // The columns and the second row stay fixed, so a failure points to the table entry.
    for (const Bad& b : bad)
        EXPECT_LT(GetRealDistanceOfTwoPoints(W / 2, b.y1, W / 2, H - 1, b.w, b.h, b.k1, b.k2, b.k3), 0.0)
            << b.y1 << " " << b.k1 << " " << b.k2 << " " << b.k3;
}
