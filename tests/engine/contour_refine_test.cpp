// Contour-path refinement: the tight box of a column profile, the small-box
// and oversized-box rules, the shrink of sparse boxes on the profile, the
// snow test and histogram at the end, the trace lines, and what becomes of
// malformed components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contour_fixture.h"
#include "engine/extraction.h"
#include "hostapi/log.h"
#include "merging_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

struct BoundsCase {
    const char* name;
    IppiRect rect;
    int x0, bottom;
    std::vector<ColumnRun> runs;
    IppiRect expected;
};

}  // namespace

TEST(ContourRefine, ProfileBoundsTable) {
    const BoundsCase cases[] = {
        // Fewer than 8 columns: the rectangle, whatever the profile.
        {"7 columns", {3, 4, 50, 60}, 10, 64, {{2, 3}, {40, 1}, {2, 3}}, {3, 4, 50, 60}},
        // The same fringes around two strong columns: 8 columns are measured.
        // Left: S = 46 at the first strong column (3) fails, column 2 is a low
        // fringe (2 <= 4); right: column 5 holds 6 against a block of 3 x 2.
        {"8 columns", {3, 4, 50, 60}, 10, 64, {{2, 3}, {40, 2}, {2, 3}}, {12, 24, 3, 40}},
        // The first column is the first above thL = 20: the left side accepts
        // nothing; nothing on the right (all 10 = thR) passes either.
        {"left and right accept nothing", {100, 50, 12, 40}, 100, 90, {{40, 1}, {10, 9}}, {100, 50, 12, 40}},
        // Left as above; on the right the two fringe columns (mass 4 against a
        // block of 2 x 2) make the edge at column 8.
        {"right side finds an edge", {100, 50, 12, 40}, 100, 90, {{40, 1}, {30, 7}, {2, 2}}, {100, 50, 8, 40}},
        // Low fringes of three columns on both sides: the box keeps one of each.
        {"low fringes both sides", {20, 40, 15, 40}, 20, 80, {{2, 3}, {40, 10}, {2, 3}}, {22, 40, 11, 40}},
        // maxC 100: thL = thR = 25, low = 6. Column 6 (10 against a block of
        // 10 x 6 = 60, mass 70) is accepted by the mass test, not as a fringe.
        {"mass test", {0, 20, 13, 100}, 0, 120, {{10, 7}, {100, 6}, {10, 1}}, {6, 20, 7, 100}},
        // maxC 160: low = 10, so the fringes of 8 are taken at once.
        {"low is a sixteenth above 80", {50, 40, 13, 160}, 50, 200, {{8, 3}, {160, 8}, {8, 3}}, {52, 40, 9, 160}},
        // No mass at all: a box without width falls back to the rectangle.
        {"empty profile", {5, 5, 20, 20}, 5, 25, {{0, 21}}, {5, 5, 20, 20}},
        // maxC 80: thL = 80 / 4 = 20, so the column of 30 is the first strong
        // one and the left side accepts nothing (S = 40 against 30 x 1).
        {"thL a quarter from 80", {0, 20, 8, 80}, 0, 100, {{10, 1}, {30, 1}, {80, 6}}, {0, 20, 7, 80}},
        // maxC 40: thL = 40 / 2 = 20, and a column of exactly 20 is not above
        // it: the edge is column 2 (S = 65 against 40 x 2).
        {"thL half below 80", {0, 20, 8, 40}, 0, 60, {{5, 1}, {20, 1}, {40, 6}}, {2, 20, 5, 40}},
        // Left: S = 60 = 1.2 x 25 x 2 is accepted; 61 is not.
        {"S at 1.2 times the block", {0, 20, 8, 48}, 0, 68, {{20, 1}, {15, 1}, {25, 1}, {48, 5}}, {2, 20, 5, 48}},
        {"S above 1.2 times the block", {0, 20, 8, 48}, 0, 68, {{20, 1}, {16, 1}, {25, 1}, {48, 5}}, {0, 20, 7, 48}},
        // Left: S = 75 = 0.75 x 25 x 4 is accepted.
        {"S at 0.75 times the block", {0, 20, 8, 48}, 0, 68, {{20, 1}, {10, 3}, {25, 1}, {48, 3}}, {4, 20, 3, 48}},
        // thR = 40 / 4 = 10: the last column (20) is the first from the right
        // above it and is accepted at once.
        {"thR a quarter", {0, 20, 8, 40}, 0, 60, {{40, 5}, {24, 1}, {20, 2}}, {0, 20, 7, 40}},
        // Nothing right of column 0 exceeds thR: the right scan starts at i0 = 0
        // with S the mass of columns 1 .. 7, and column 2 is the first fringe
        // (4 <= low = 4).
        {"right scan from i0", {0, 20, 8, 40}, 0, 60, {{40, 1}, {6, 1}, {4, 6}}, {0, 20, 2, 40}},
        // ... and a fringe at column 1 gives a box 1 wide: the rectangle.
        {"box 1 wide", {0, 20, 8, 40}, 0, 60, {{40, 1}, {4, 7}}, {0, 20, 8, 40}},
        // maxC 80: low = 80 / 16 = 5.
        {"low a sixteenth at 80", {0, 20, 8, 80}, 0, 100, {{80, 1}, {6, 1}, {5, 6}}, {0, 20, 2, 80}},
        // maxC 160: low = 10; columns of 15 are no fringe.
        {"low a sixteenth at 160", {0, 20, 8, 160}, 0, 180, {{160, 1}, {25, 1}, {15, 2}, {10, 4}}, {0, 20, 4, 160}},
        // Column 1 is the first from the right above thR and is accepted by
        // the mass test (71 against 11 x 7); the box starts at the rectangle.
        {"right edge at column 1", {5, 20, 20, 40}, 10, 60, {{40, 1}, {11, 1}, {10, 6}}, {5, 20, 6, 40}},
        // Right: column 5 (30, S = 50 against 30 x 3) is rejected and leaves
        // the sum; column 6 then holds 20 against 10 x 2.
        {"right: a rejected column leaves the sum", {0, 20, 8, 40}, 0, 60, {{40, 5}, {30, 1}, {10, 2}}, {0, 20, 6, 40}},
        // Only the last column is above thL = 2; it is a fringe (4 <= 4), so the
        // left box has no width and the rectangle stands in for it; the right
        // side then takes the box from the rectangle's x to the last column.
        {"left box without width", {10, 40, 8, 10}, 10, 50, {{2, 7}, {4, 1}}, {10, 46, 7, 4}},
    };
    MergeFixture f(40);
    for (const BoundsCase& k : cases) {
        SCOPED_TRACE(k.name);
        ConnectedComponent c = profiled(k.rect, k.x0, k.bottom, k.runs);
        EXPECT_TRUE(sameRect(f.e->ComputeProfileBounds(&c), k.expected));
    }
    // A filled block keeps its own rectangle.
    ConnectedComponent b = block(30, 40, 24, 96);
    EXPECT_TRUE(sameRect(f.e->ComputeProfileBounds(&b), {30, 40, 24, 96}));
    // The rows of the right edge come from columns uL .. v: a sparse column
    // left of the box that reaches higher does not widen them.
    ConnectedComponent tall = profiled({3, 4, 50, 60}, 10, 64, {{2, 3}, {40, 2}, {2, 3}});
    tall.m_shape.m_columnExtents[0] = {0, 64};
    EXPECT_TRUE(sameRect(f.e->ComputeProfileBounds(&tall), {12, 24, 3, 40}));
}

TEST(ContourRefine, SmallAndOversizedBoxesAreErased) {
    struct Case {
        int P, S, w, h;
        bool kept;
        bool steep = false;  // P = 2 row instead of P on every row
    };
    // minW = max(5, S), minH = max(5, 2 S); and w >= P / 20, h >= P / 10.
    const Case cases[] = {
        {40, 8, 8, 16, true},   {40, 8, 8, 15, false},  {40, 8, 7, 16, false},
        {200, 8, 10, 20, true}, {200, 8, 9, 20, false}, {200, 8, 10, 19, false},
        {40, 2, 5, 5, true},    {40, 2, 4, 5, false},   {40, 3, 5, 5, false},
        {40, 2, 5, 4, false},  // minH = max(5, 4)
        // P / 20 = 19 (not P / 19): 19 columns stay, 18 go.
        {380, 8, 19, 38, true}, {380, 8, 18, 38, false},
        // P at the bottom row: rows 45 .. 54 have P(55) = 110, so 10 rows are
        // below P / 10 = 11 (at row 45 it would be 9).
        {0, 2, 10, 10, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "P " << k.P << " S " << k.S << " " << k.w << " x " << k.h);
        MergeFixture f(k.steep ? 40 : k.P);
        if (k.steep) f.cfg->SetPerspective(60, 120, 120, 240);
        f.e->m_iSmallestObjectSize = k.S;
        const int y = k.steep ? 45 : 40;
        f.fw.m_components.push_back(block(60, y, k.w, k.h));
        f.e->RefineComponents(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), k.kept ? 1u : 0u);
        if (k.kept) {
            EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, {60, y, k.w, k.h}));
        }
    }
    // DeleteObjSize 50 of a 160 x 120 image: 80 columns or 60 rows stay.
    struct Size {
        int w, h;
        bool kept;
    };
    for (const Size& k : {Size{80, 30, true}, Size{81, 30, false}, Size{30, 60, true}, Size{30, 61, false}}) {
        MergeFixture f(40);
        f.e->m_iDeleteObjSize = 50;
        f.fw.m_components.push_back(block(10, 10, k.w, k.h));
        f.e->RefineComponents(&f.fw);
        EXPECT_EQ(f.fw.m_components.size(), k.kept ? 1u : 0u) << k.w << " x " << k.h;
    }
}

namespace {

// Columns x0 .. x1 of count 0 but for those listed with a count.
ConnectedComponent sparse(IppiRect rect, int x0, int x1, const std::vector<std::pair<int, int>>& marks) {
    std::vector<ColumnRun> runs;
    for (int x = x0; x <= x1; ++x) {
        int count = 0;
        for (const auto& [mx, mc] : marks)
            if (mx == x) count = mc;
        runs.push_back({count, 1});
    }
    return profiled(rect, x0, rect.y + rect.height, runs);
}

// `count` in each of the columns x0 .. x1, as marks for sparse().
std::vector<std::pair<int, int>> span(int x0, int x1, int count) {
    std::vector<std::pair<int, int>> v;
    for (int x = x0; x <= x1; ++x) v.push_back({x, count});
    return v;
}

std::vector<std::pair<int, int>> operator+(std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ContourRefine, SparseBoxesShrinkOnTheProfileOrGo) {
    struct Case {
        const char* name;
        ConnectedComponent c;
        bool kept;
        IppiRect expected;
    };
    const IppiRect wide{10, 10, 100, 20}, narrow{10, 10, 20, 20};
    std::vector<std::pair<int, int>> nine, ten;
    for (int x : {10, 22, 35, 47, 60, 72, 85, 97, 110}) nine.push_back({x, 20});
    for (int x : {10, 21, 32, 43, 54, 66, 77, 88, 99, 110}) ten.push_back({x, 20});
    const Case cases[] = {
        // 9 % spread evenly: every step makes it sparser, the box goes.
        {"9 % spread", sparse(wide, 10, 110, nine), false, {}},
        // 10 % is not sparse: no shrink, the box stays.
        {"10 % spread", sparse(wide, 10, 110, ten), true, wide},
        // 7 % at the right end: eight left steps of 10 columns (the third
        // reaches exactly 10 %, which is not above it).
        {"block at the right end", profiled(wide, 104, 30, {{20, 7}}), true, {90, 10, 20, 20}},
        // 7 % at the left end: nothing from the left, eight right steps.
        {"block at the left end", profiled(wide, 10, 30, {{20, 7}}), true, {10, 10, 20, 20}},
        // Steps of 2: after the sixth left step the leftmost strip holds
        // exactly 10 % (4 of 40), which stops the shrink.
        {"left strip stops the shrink", sparse(narrow, 24, 30, {{24, 4}, {29, 10}, {30, 10}}), true, {22, 10, 8, 20}},
        // The mirror image, from the right.
        {"right strip stops the shrink", sparse(narrow, 10, 16, {{10, 10}, {11, 10}, {16, 4}}), true, {10, 10, 8, 20}},
        // 140 of 1400 is exactly 10 %: not sparse, not shrunk (7 columns: the
        // profile box is the rectangle).
        {"exactly 10 %", profiled({10, 10, 70, 20}, 74, 30, {{20, 7}}), true, {10, 10, 70, 20}},
        // The fill is the shape's count over the box: a merged shape keeps
        // the sum of both counts (360 here, 18 %) though its columns hold 180.
        {"fill from the shape's count", [&] {
             ConnectedComponent c = sparse(wide, 10, 110, nine);
             c.m_shape.m_nCount *= 2;
             return c;
         }(),
         true, wide},
        // Left steps: 161 / 2000, then 150 / 1800 (still not above 10 %), then
        // 130 / 1600, lower than the step before: the shrink stops though the
        // fourth step would reach 130 / 1200. The right side falls at once
        // (141 / 1800): the box goes.
        {"a dip stops the left shrink", sparse(wide, 10, 110, span(10, 10, 11) + span(20, 29, 2) + span(50, 54, 20) + span(55, 55, 10) + span(110, 110, 20)),
         false, {}},
        // The mirror image: the left falls at once, the right dips at its second step.
        {"a dip stops the right shrink", sparse(wide, 10, 110, span(10, 10, 20) + span(65, 65, 10) + span(66, 70, 20) + span(91, 100, 2) + span(110, 110, 11)),
         false, {}},
        // Left: 140 / 1800, 140 / 1600, exactly 10 % at the third step (not
        // taken), 140 / 1200 at the fourth: x = 50; its strip (120 of 200)
        // stops the left side. Right, steps of 10 while the width is above 20:
        // 40, 30, 20 columns.
        {"exactly 10 % is no left step", sparse(wide, 10, 110, span(10, 10, 11) + span(50, 55, 20) + span(110, 110, 20)), true,
         {50, 10, 20, 20}},
        // The mirror image: the right side takes the fourth step, width 60,
        // and its strip (columns 60 .. 70) stops it.
        {"exactly 10 % is no right step", sparse(wide, 10, 110, span(10, 10, 20) + span(65, 70, 20) + span(110, 110, 11)), true,
         {10, 10, 60, 20}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(100);  // nothing here is wide enough to split
        f.fw.m_components.push_back(k.c);
        f.e->RefineComponents(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), k.kept ? 1u : 0u);
        if (k.kept) {
            EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, k.expected));
        }
    }
}

TEST(ContourRefine, RectangleBecomesTheProfileBox) {
    MergeFixture f(40);
    f.fw.m_components.push_back(profiled({18, 40, 20, 40}, 20, 80, {{2, 3}, {40, 10}, {2, 3}}));
    f.e->RefineComponents(&f.fw);
    ASSERT_EQ(f.fw.m_components.size(), 1u);
    EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, {22, 40, 11, 40}));
}

TEST(ContourRefine, SnowTestThenHistogram) {
    struct Case {
        const char* name;
        bool snow;
        int w;
        bool kept;
        double mnY;
    };
    // P = 320: 18 columns pass the small-box rule (P / 20 = 16) but are below
    // P / 16 = 20, which the snow test answers as noise without measuring; 20
    // columns are measured (flat grey 100: no noise).
    const Case cases[] = {
        {"snow off", false, 18, true, 0.0},
        {"snow on, too small", true, 18, false, 0.0},
        {"snow on, measured", true, 20, true, 100.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(320);
        f.e->m_bSnow = k.snow;
        f.fg(60, 40, k.w, 40).setTo(100);
        f.fw.m_components.push_back(block(60, 40, k.w, 40));
        f.e->RefineComponents(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), k.kept ? 1u : 0u);
        if (!k.kept) continue;
        const ConnectedComponent& c = f.fw.m_components[0];
        EXPECT_EQ(c.MnY, k.mnY);
        if (!k.snow) {
            EXPECT_EQ(c.MnU, 0.0);
            EXPECT_EQ(c.MnV, 0.0);
            EXPECT_EQ(c.MnE, 0.0);
            EXPECT_EQ(c.SDE, 0.0);
        }
        // Y 100, both chroma 128: R = G = B = 25032 / 192 = 130, bin 42.
        EXPECT_EQ(c.m_nArea, k.w * 40);
        EXPECT_FLOAT_EQ(c.m_fHistogram[42], 1.0f);
    }
}

TEST(ContourRefine, TraceLinesAfterEachStep) {
    MergeFixture f(40);
    f.fw.m_components.push_back(block(60, 40, 10, 20));
    f.fw.m_components.push_back(block(10, 10, 4, 20));  // too narrow
    const uint32_t saved = GetFileLogLevelCore();
    hostlog::setLevelMask(0xFFFFFFFFu);
    std::vector<std::string> trace;
    {
        hostlog::ScopedCapture log;
        f.e->RefineComponents(&f.fw);
        for (const auto& l : log.lines())
            if (l.level == 0x1000000) trace.push_back(l.text);
    }
    hostlog::setLevelMask(saved);
    const std::vector<std::string> expected = {
        "Rects after SplitObjects",        "2 rects in object vector", "Rects after mergeRectangles",
        "2 rects in object vector",        "Rects after deleting small rects", "1 rects in object vector",
        "Rects after Little Motion Check", "1 rects in object vector"};
    ASSERT_EQ(trace.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NE(trace[i].find(expected[i]), std::string::npos) << i;
}

// Malformed components get a defined result: the fill of an empty shape is 0
// (erased as sparse); a shape wider than its rectangle gives its own box;
// column and extent lists of different lengths are read to the shorter.
TEST(ContourRefine, MalformedComponents) {
    MergeFixture f(40);
    ConnectedComponent empty;
    empty.m_rect = {10, 10, 20, 20};
    ConnectedComponent wider = block(30, 60, 60, 40);
    wider.m_rect = {50, 60, 20, 40};
    ConnectedComponent uneven = block(100, 10, 20, 20);
    uneven.m_shape.m_columnExtents.resize(3);  // 3 usable columns: the rectangle
    f.fw.m_components = {empty, wider, uneven};
    f.e->RefineComponents(&f.fw);
    ASSERT_EQ(f.fw.m_components.size(), 2u);
    EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, {50, 60, 40, 40}));
    EXPECT_TRUE(sameRect(f.fw.m_components[1].m_rect, {100, 10, 20, 20}));
}

// A hundred components on top of each other end as one; the smallest
// perspective length the host gives (1) merges nothing.
TEST(ContourRefine, HundredComponentsAndTheSmallestPerspective) {
    {
        MergeFixture f(40);
        for (int k = 0; k < 100; ++k) {
            ConnectedComponent c = block(20, 20, 10, 20);
            c.m_shape.m_contour = rectangleOutline(20, 20, 10, 20);
            f.fw.m_components.push_back(c);
        }
        f.e->RefineComponents(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), 1u);
        EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, {20, 20, 10, 20}));
    }
    {
        MergeFixture f(1);
        for (int x : {20, 25}) {
            ConnectedComponent c = block(x, 20, 10, 20);
            c.m_shape.m_contour = rectangleOutline(x, 20, 10, 20);
            f.fw.m_components.push_back(c);
        }
        f.e->RefineComponents(&f.fw);
        EXPECT_EQ(f.fw.m_components.size(), 2u);
    }
}
