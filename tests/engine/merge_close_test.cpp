// Merging of close components on the contour path: which pairs become
// candidates and in what order, the index map as components merge away, the
// outline sampling, the fill, overlap and distance rules of the general test,
// the person-size and gap rules of the people-only test, and an unusable
// merge distance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "contour_fixture.h"
#include "engine/contour_path.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "merging_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// A component with an empty shape whose outline is the given points.
ConnectedComponent outlined(IppiRect rect, std::vector<IppiPoint> outline, IppiPoint seed = {0, 0}) {
    ConnectedComponent c;
    c.m_rect = rect;
    c.m_seed = seed;
    c.m_shape.m_contour = std::move(outline);
    return c;
}

// A component whose profile is 7 columns from the rectangle's left edge, the
// first holding `mass` (fewer than 8 columns: the profile box is the rectangle).
ConnectedComponent massive(IppiRect rect, int mass) {
    return profiled(rect, rect.x, rect.y + rect.height, {{mass, 1}, {0, 6}});
}

}  // namespace

TEST(MergeClose, CandidatesWithinTheToleranceAndTheSquaredReach) {
    // P = 100, MergeDistance 0.5: tolerance and reach t = 10 pixels.
    struct Case {
        const char* name;
        int bx;  // B's x; A covers columns 10 .. 29
        IppiPoint bPoint;  // A's outline is the point (30, 20)
        bool merged;
    };
    const Case cases[] = {
        {"gap of 9 columns", 39, {31, 20}, true},
        {"gap of 10 columns: no candidate", 40, {31, 20}, false},
        {"overlapping, d = 81", 25, {39, 20}, true},
        {"overlapping, d = 100 = t^2", 25, {40, 20}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(100);
        f.fw.m_components = {outlined({10, 10, 20, 20}, {{30, 20}}), outlined({k.bx, 10, 20, 20}, {k.bPoint})};
        f.e->mergeRectangles(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), k.merged ? 1u : 2u);
        if (k.merged) {
            EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, {10, 10, k.bx + 20 - 10, 20}));
        }
    }
}

// Tolerance and reach come from the perspective at the lower of the two
// bottoms. P = 10 + 2 row: at row 100 (B's bottom) t = 210 / 5 x 0.5 = 21, at
// row 70 (A's) it would be 15. The rectangles are 16 columns apart and the
// outlines 17 pixels (d = 289 < 441).
TEST(MergeClose, ToleranceAndReachAtTheLowerBottom) {
    MergeFixture f(100, 320, 240);
    f.cfg->SetPerspective(0, 10, 100, 210);
    f.fw.m_components = {outlined({10, 60, 20, 10}, {{29, 65}}), outlined({46, 60, 20, 40}, {{46, 65}})};
    f.e->mergeRectangles(&f.fw);
    ASSERT_EQ(f.fw.m_components.size(), 1u);
    EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, {10, 60, 56, 40}));
}

// Empty outlines leave d = 9,999,999: a pair merges only when t^2 exceeds it
// (P = 100: t = 20 MergeDistance, truncated; 3162^2 = 9,998,244 and 3165^2 =
// 10,017,225).
TEST(MergeClose, EmptyOutlinesAreFarApart) {
    for (const auto& [md, merged] : {std::pair{158.125, false}, std::pair{158.25, true}}) {
        SCOPED_TRACE(md);
        MergeFixture f(100);
        f.e->m_dMergeDistance = md;
        f.fw.m_components = {outlined({10, 10, 20, 20}, {}), outlined({15, 15, 5, 5}, {})};
        f.e->mergeRectangles(&f.fw);
        EXPECT_EQ(f.fw.m_components.size(), merged ? 1u : 2u);
    }
}

// Every (10 (n / 150 + 1))-th outline point is looked at.
TEST(MergeClose, OutlinesAreSampled) {
    struct Case {
        int points, nearIndex;
        bool merged;
    };
    for (const Case& k : {Case{160, 20, true}, Case{160, 10, false}, Case{149, 10, true}, Case{149, 5, false}}) {
        SCOPED_TRACE(::testing::Message() << k.points << " points, near one at " << k.nearIndex);
        MergeFixture f(150);  // t = 15; fills of 1 pixel: only the distance can join them
        ConnectedComponent a = massive({10, 10, 10, 10}, 1);
        a.m_shape.m_contour.assign(static_cast<size_t>(k.points), IppiPoint{300, 230});
        a.m_shape.m_contour[static_cast<size_t>(k.nearIndex)] = {21, 15};
        ConnectedComponent b = massive({34, 10, 10, 10}, 1);
        b.m_shape.m_contour = {{22, 15}};
        for (bool longSecond : {false, true}) {
            f.fw.m_components = longSecond ? std::vector<ConnectedComponent>{b, a} : std::vector<ConnectedComponent>{a, b};
            f.e->mergeRectangles(&f.fw);
            EXPECT_EQ(f.fw.m_components.size(), k.merged ? 1u : 2u) << "long outline second: " << longSecond;
        }
    }
}

// After B merges into A, an entry naming B reaches A. A fourth component far
// away would be merged by mistake if the entry (B, C) still read B's old index.
TEST(MergeClose, LaterEntriesFollowTheMergedComponent) {
    MergeFixture f(150, 320, 240);  // t = 15
    f.fw.m_components = {
        outlined({0, 45, 10, 10}, {{10, 50}}, {1, 1}),     // A
        outlined({20, 45, 10, 10}, {{20, 50}}, {2, 2}),    // B: d(A, B) = 100
        outlined({40, 45, 10, 10}, {{31, 50}}, {3, 3}),    // C: d(B, C) = 121
        outlined({200, 45, 10, 10}, {{31, 52}}, {4, 4}),   // D: no candidate
    };
    f.e->mergeRectangles(&f.fw);
    const auto& cs = f.fw.m_components;
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_TRUE(sameRect(cs[0].m_rect, {0, 45, 50, 10}));
    EXPECT_EQ(cs[0].m_seed.x, 1);
    EXPECT_TRUE(sameRect(cs[1].m_rect, {200, 45, 10, 10}));
}

// Entries of equal distance keep the order they were found in: (X, Z) merges
// Z into X, then (Y, Z) finds Z in X, above Y's index, and merges X into Y.
// The last entry (X, W) then reaches Y through X. With 20 more components in
// a row below (adjacent ones within the tolerance, their outlines 12 pixels
// apart: 19 entries that are too far to merge) the list is long enough for an
// unstable sort to swap the two entries of distance 1.
TEST(MergeClose, EqualDistancesInOrderAndTheSurvivorAboveTheMergedOne) {
    for (int row : {0, 20}) {
        SCOPED_TRACE(row);
        MergeFixture f(50, 320, 240);  // t = 5
        f.fw.m_components = {
            outlined({20, 40, 10, 10}, {{30, 45}}, {1, 1}),  // X
            outlined({44, 40, 10, 10}, {{32, 45}}, {2, 2}),  // Y: d(Y, Z) = 1
            outlined({32, 40, 10, 10}, {{31, 45}}, {3, 3}),  // Z: d(X, Z) = 1
            outlined({8, 40, 10, 10}, {{27, 45}}, {4, 4}),   // W: d(X, W) = 9
        };
        for (int k = 0; k < row; ++k) f.fw.m_components.push_back(outlined({12 * k, 100, 10, 10}, {{12 * k, 105}}, {5, 5}));
        f.e->mergeRectangles(&f.fw);
        const auto& cs = f.fw.m_components;
        ASSERT_EQ(cs.size(), 1u + static_cast<size_t>(row));
        EXPECT_TRUE(sameRect(cs[0].m_rect, {8, 40, 46, 10}));
        EXPECT_EQ(cs[0].m_seed.x, 2) << "Y took the others in";
    }
}

TEST(MergeClose, GeneralTest) {
    struct Case {
        const char* name;
        int P;
        ConnectedComponent a, b;
        int d;
        bool join;
        int P2 = 0;  // when set, P at row 0 to P2 at row 240
    };
    const Case cases[] = {
        // One profile box inside the other: at once, however sparse and far.
        {"box inside the other", 100, massive({10, 10, 40, 40}, 7), massive({20, 20, 10, 10}, 7), 10000, true},
        {"box sticking out", 100, massive({10, 10, 40, 40}, 7), massive({45, 20, 10, 10}, 7), 10000, false},
        // Low fills: closer than 20 pixels and one metre (P / 5 pixels).
        {"15 px apart, P / 5 = 30", 150, massive({10, 10, 10, 10}, 1), massive({100, 100, 10, 10}, 1), 225, true},
        {"d = 399", 150, massive({10, 10, 10, 10}, 1), massive({100, 100, 10, 10}, 1), 399, true},
        {"d = 400", 150, massive({10, 10, 10, 10}, 1), massive({100, 100, 10, 10}, 1), 400, false},
        {"P / 5 = 15, d = 224", 75, massive({10, 10, 10, 10}, 1), massive({100, 100, 10, 10}, 1), 224, true},
        {"P / 5 = 15, d = 225", 75, massive({10, 10, 10, 10}, 1), massive({100, 100, 10, 10}, 1), 225, false},
        // Boxes 9 x 11 side by side: the union less either box is 99 pixels,
        // so each fill is 100 m / 99 in whole percent and must exceed 10.
        {"fills 11 and 11", 40, massive({0, 0, 9, 11}, 11), massive({9, 0, 9, 11}, 11), 10000, true},
        {"fills 11 and 10", 40, massive({0, 0, 9, 11}, 11), massive({9, 0, 9, 11}, 10), 10000, false},
        {"fills 10 and 11", 40, massive({0, 0, 9, 11}, 10), massive({9, 0, 9, 11}, 11), 10000, false},
        // No mass over its box: the rectangle's area stands for it.
        {"no mass: the area", 40, massive({0, 0, 9, 11}, 0), massive({9, 0, 9, 11}, 11), 10000, true},
        // B in the union's lower right corner, A beyond its centre: the empty
        // corner estimate (1600) raises the fills from 27 / 8 to 37 / 13. It
        // counts only closer than half the merge distance: (0.5 x 500 / 5 x
        // 0.5)^2 = 625 > d.
        {"corner estimate", 500, block(0, 0, 20, 20), block(40, 40, 40, 40), 600, true},
        {"no estimate at half the distance", 500, block(0, 0, 20, 20), block(40, 40, 40, 40), 625, false},
        // Containment either way round.
        {"box inside the other (a in b)", 100, massive({20, 20, 10, 10}, 7), massive({10, 10, 40, 40}, 7), 10000, true},
        {"no mass in B: the area", 40, massive({0, 0, 9, 11}, 11), massive({9, 0, 9, 11}, 0), 10000, true},
        // The mass over a box includes the column at box x + width: A's 7 there
        // give fB = 700 / 66 = 10, not above 10 (without it A would count its area).
        {"mass at the box's right end", 40, profiled({0, 0, 6, 11}, 0, 11, {{0, 6}, {7, 1}}), massive({6, 0, 6, 11}, 11), 10000,
         false},
        // P = 40 + row: the distance limit comes from the lower bottom (row 110,
        // P / 5 = 30: 400 > 200), not from row 20 (P / 5 = 12).
        {"distance at the lower bottom", 40, massive({10, 10, 10, 10}, 1), massive({100, 100, 10, 10}, 1), 200, true, 280},
        // Malformed boxes. A negative divisor fails the fill test though both
        // quotients would exceed 10 (-30000 / -725 and 160000 / 1175): A's box
        // has both sides negative (area 1600), B's a negative width (area -300,
        // which stands for its missing mass); the union is 875.
        {"negative divisor for fA", 40, massive({-5, -5, -40, -40}, 0), massive({30, 0, -10, 30}, 0), 10000, false},
        {"negative divisor for fB", 40, massive({30, 0, -10, 30}, 0), massive({-5, -5, -40, -40}, 0), 10000, false},
        // A zero divisor gives 0: union 5 less the corner estimate 4 less
        // A's box 1 (fB would be 20); and union 0 less the estimate -36 less
        // B's box 36 (fA would be 300).
        {"zero divisor for fA", 500, massive({0, 0, 1, 1}, 0), massive({-4, 0, 4, -1}, 0), 600, false},
        {"zero divisor for fB", 500, massive({-4, -4, -6, -4}, 0), massive({2, 2, -6, -6}, 0), 600, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(k.P, 320, 240);
        if (k.P2) f.cfg->SetPerspective(0, k.P, 240, k.P2);
        ConnectedComponent a = k.a, b = k.b;
        EXPECT_EQ(f.e->CanMergeComponents(&a, &b, k.d), k.join);
    }
}

TEST(MergeClose, OverlapEstimate) {
    struct Case {
        const char* name;
        IppiRect a, b;
        int d;
        int64_t expected;
    };
    // md 0.5, P 500: counted while d < 625.
    const Case cases[] = {
        {"b examined (area(a) < b.w^2), bottom right", {0, 0, 10, 10}, {20, 20, 20, 20}, 0, 400},
        {"a examined, top left", {0, 0, 40, 40}, {60, 60, 20, 20}, 0, 1600},
        {"top right", {40, 0, 40, 40}, {0, 60, 20, 20}, 0, 1600},
        {"bottom left", {0, 40, 40, 40}, {60, 0, 20, 20}, 0, 1600},
        {"other box not beyond the centre", {0, 0, 40, 40}, {15, 60, 40, 20}, 0, 0},
        {"a examined though smaller than b", {0, 0, 15, 15}, {30, 10, 10, 30}, 0, 374},
        {"two corners", {0, 0, 40, 80}, {60, 50, 20, 20}, 0, 0},
        {"halves truncate", {0, 0, 3, 3}, {5, 5, 1, 1}, 0, 8},
        {"too far", {0, 0, 40, 40}, {60, 60, 20, 20}, 625, 0},
        // area(a) = b.w^2 = 100: a is examined (top left), not b.
        {"a examined at area(a) = b.w^2", {0, 0, 10, 10}, {20, 20, 10, 30}, 0, 300},
        // The other box must lie strictly beyond Q's centre: on it, no estimate.
        {"top left, R.x at the centre", {0, 0, 40, 40}, {20, 60, 40, 20}, 0, 0},
        {"top left, R.y at the centre", {0, 0, 40, 40}, {60, 20, 20, 40}, 0, 0},
        {"top right, R's right at the centre", {40, 0, 40, 40}, {20, 60, 40, 20}, 0, 0},
        {"top right, R.y at the centre", {40, 0, 40, 40}, {0, 20, 20, 40}, 0, 0},
        {"bottom right, R's right at the centre", {40, 40, 40, 40}, {20, 0, 40, 20}, 0, 0},
        {"bottom right, R's bottom at the centre", {40, 40, 40, 40}, {0, 20, 20, 40}, 0, 0},
        {"bottom left, R.x at the centre", {0, 40, 40, 40}, {20, 0, 40, 20}, 0, 0},
        {"bottom left, R's bottom at the centre", {0, 40, 40, 40}, {60, 20, 20, 40}, 0, 0},
        // An odd side puts the centre on a half pixel (60.5), beyond R's edge at 60.
        {"odd width", {40, 0, 41, 40}, {20, 60, 40, 20}, 0, 1220},
        {"odd height", {40, 40, 40, 41}, {0, 20, 20, 40}, 0, 1220},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        IppiRect U = k.a;
        RectangleMerge(&U, k.b);
        EXPECT_EQ(overlapEstimate(k.a, k.b, U, 0.5, 500, k.d), k.expected);
    }
}

TEST(MergeClose, PeopleTest) {
    // P = 270: a person is 100 x 27; person-sized above 75 x 20.25, small
    // below 50 high or 13.5 wide.
    struct Case {
        const char* name;
        ConnectedComponent a, b;
        bool join;
        int P = 270;
        int P2 = 0;  // when set, P at row 0 to P2 at row 240
        int d = 0;
    };
    const Case cases[] = {
        {"two people, overlapping", block(10, 10, 25, 90), block(20, 10, 25, 90), false},
        {"person and a part neither person nor small", block(10, 10, 21, 76), block(32, 10, 15, 60), false},
        {"not quite a person (20 wide): the gap decides", block(10, 10, 20, 76), block(32, 10, 15, 60), true},
        {"not quite a person (75 high): the gap decides", block(10, 10, 21, 75), block(32, 10, 15, 60), true},
        // A person and a small part beside it that fills the union: the gap.
        {"person and a small part (49 high)", block(10, 10, 25, 90), block(36, 10, 14, 49), true},
        {"person and a part 50 high", block(10, 10, 25, 90), block(36, 10, 14, 50), false},
        {"person and a small part (13 wide)", block(10, 10, 25, 90), block(36, 10, 13, 60), true},
        {"person and a part 14 wide", block(10, 10, 25, 90), block(36, 10, 14, 60), false},
        {"person and a small part far off: fill too low", block(10, 10, 25, 90), block(100, 60, 10, 40), false},
        // Two small parts: joined within a person's width.
        {"gap 27", block(10, 10, 10, 20), block(47, 10, 10, 20), true},
        {"gap 28", block(10, 10, 10, 20), block(48, 10, 10, 20), false},
        {"gap 27, second box on the left", block(47, 10, 10, 20), block(10, 10, 10, 20), true},
        {"gap 28, second box on the left", block(48, 10, 10, 20), block(10, 10, 10, 20), false},
        // A small part within a person's width that fills too little of the
        // union beside the person: fA = 5500 / 990 = 5.
        {"person and a sparse small part close by", block(10, 10, 25, 90), block(36, 10, 10, 5), false},
        // A small part inside the person's box skips the fill test.
        {"small part inside the person", block(10, 10, 25, 90), block(15, 20, 5, 5), true},
        // No mass over the small part's box: 0, no fallback to its area.
        {"small part without mass", block(10, 10, 25, 90), massive({36, 10, 10, 20}, 0), false},
        // P = 161: a person is 60 x 16; person-sized above 45 x 12, small below
        // 30 high or 8 wide.
        {"12 wide is no person", block(10, 10, 12, 50), block(24, 10, 10, 40), true, 161},
        {"8 wide is not small", block(10, 10, 13, 50), block(25, 10, 8, 40), false, 161},
        // P = 40 + row. Sizes at the box's bottom: 15 x 50 at rows 100 .. 149
        // is no person at row 150 (70 x 19), though it would be at row 100.
        {"person size at the box's bottom", block(10, 100, 15, 50), block(27, 100, 15, 50), true, 40, 280},
        // The gap (10) is within the person width at either box's bottom: 14
        // at row 100, not 6 at row 20.
        {"gap within a's person width", block(10, 80, 10, 20), block(30, 10, 5, 10), true, 40, 280},
        {"gap within b's person width", block(30, 10, 5, 10), block(10, 80, 10, 20), true, 40, 280},
        // A small part (mass 35) below and right of a person's centre: the
        // corner estimate (170) raises fA from 3500 / 350 = 10 to 3500 / 180 =
        // 19. It counts while (0.5 x P / 5 x 0.5)^2 > d, P at the lower bottom
        // (row 110: 56.25 > 50; at row 100 it would be 49).
        // P = 198: a person is 20 wide (198 / 9.9 = 20); P = 296: 29 (29.9
        // truncated). Two small parts join within that gap.
        {"gap 20 at P = 198", block(10, 10, 10, 20), block(40, 10, 10, 20), true, 198},
        {"gap 30 at P = 296", block(10, 10, 10, 20), block(50, 10, 10, 20), false, 296},
        {"corner estimate at the lower bottom", block(10, 10, 25, 90), profiled({30, 80, 6, 30}, 30, 110, {{5, 7}}), true, 40,
         280, 50},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(k.P, 320, 240);
        if (k.P2) f.cfg->SetPerspective(0, k.P, 240, k.P2);
        ConnectedComponent a = k.a, b = k.b;
        EXPECT_EQ(f.e->CanMergePeople(&a, &b, k.d), k.join);
    }
    // The two people do merge by the general test.
    MergeFixture f(270, 320, 240);
    ConnectedComponent a = block(10, 10, 25, 90), b = block(20, 10, 25, 90);
    EXPECT_TRUE(f.e->CanMergeComponents(&a, &b, 0));
}

TEST(MergeClose, PeopleOnlyKeepsTwoPeopleApart) {
    for (bool peopleOnly : {false, true}) {
        MergeFixture f(270, 320, 240);
        f.e->m_bPeopleOnly = peopleOnly;
        ConnectedComponent a = block(10, 10, 25, 90), b = block(30, 10, 25, 90);
        a.m_shape.m_contour = {{35, 50}};
        b.m_shape.m_contour = {{36, 50}};
        f.fw.m_components = {a, b};
        f.e->mergeRectangles(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), peopleOnly ? 2u : 1u);
        if (!peopleOnly) {
            // The shapes are merged too: columns 10 .. 55, both counts summed.
            EXPECT_EQ(f.fw.m_components[0].m_shape.m_columns.size(), 46u);
            EXPECT_EQ(f.fw.m_components[0].m_shape.m_nCount, 2 * 26 * 90);
        }
    }
}

// A merge distance that is not a number is replaced by 0.5 and reported once.
TEST(MergeClose, UnusableMergeDistance) {
    MergeFixture f(100);
    f.e->m_dMergeDistance = std::numeric_limits<double>::quiet_NaN();
    const uint32_t saved = GetFileLogLevelCore();
    hostlog::setLevelMask(0xFFFFFFFFu);
    hostlog::ScopedCapture log;
    for (int round = 0; round < 2; ++round) {
        f.fw.m_components = {outlined({10, 10, 20, 20}, {{30, 20}}), outlined({39, 10, 20, 20}, {{31, 20}})};
        f.e->mergeRectangles(&f.fw);
        EXPECT_EQ(f.fw.m_components.size(), 1u) << "as with 0.5: gap 9 below 10";
    }
    int lines = 0;
    for (const auto& l : log.lines()) lines += l.level == 2 && l.text.find("MergeDistance") != std::string::npos;
    EXPECT_EQ(lines, 1);
    hostlog::setLevelMask(saved);
}
