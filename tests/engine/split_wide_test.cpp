// Splitting of wide components at the valleys of their column profile: where
// the parts go in the list, their rectangles and shapes, the left trim, the
// valley level, the quarter rule for a last hump, and the size limits.
#include <gtest/gtest.h>

#include <vector>

#include "contour_fixture.h"
#include "merging_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// P = 270 everywhere: a person is 100 pixels high and 27 wide.
constexpr int kP = 270;

struct Split {
    MergeFixture f{kP, 320, 240};
    std::vector<ConnectedComponent>& run(const ConnectedComponent& c) {
        f.fw.m_components = {c};
        f.e->SplitObjects(&f.fw);
        return f.fw.m_components;
    }
};

}  // namespace

TEST(SplitWide, ThreePeopleSideBySide) {
    // Three humps of 96 over 25 columns with 15 empty columns between them.
    ConnectedComponent c = profiled({40, 100, 104, 96}, 40, 196, {{96, 25}, {0, 15}, {96, 25}, {0, 15}, {96, 25}});
    c.m_seed = {50, 120};
    c.m_nArea = 999;
    c.MnY = 5.0;
    c.m_shape.m_contour = {{40, 100}, {64, 150}, {70, 196}, {100, 120}, {144, 150}};
    Split s;
    const auto& cs = s.run(c);
    ASSERT_EQ(cs.size(), 3u);
    // The rightmost person stays in place; the left, then the middle one are
    // appended. Appended parts reach to the first column of their valley.
    const IppiRect expected[] = {{120, 100, 24, 96}, {40, 100, 25, 96}, {80, 100, 25, 96}};
    const int firstColumn[] = {120, 40, 80};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ConnectedComponent& p = cs[static_cast<size_t>(i)];
        EXPECT_TRUE(sameRect(p.m_rect, expected[i]));
        EXPECT_EQ(p.m_seed.x, 50);
        EXPECT_EQ(p.m_seed.y, 120);
        EXPECT_EQ(counts(p.m_shape), std::vector<int>(25, 96));
        EXPECT_EQ(p.m_shape.m_columns.front().x, firstColumn[i]);
        EXPECT_EQ(p.m_shape.m_nCount, 25 * 96);
    }
    // The parts start from the record's start values; the outline goes with
    // the columns.
    EXPECT_EQ(cs[0].m_nArea, 999);
    EXPECT_EQ(cs[1].m_nArea, 0);
    EXPECT_EQ(cs[1].MnY, 0.0);
    EXPECT_EQ(cs[2].m_nReserved[0], -1);
    EXPECT_EQ(cs[0].m_shape.m_contour.size(), 1u);  // (144, 150)
    EXPECT_EQ(cs[1].m_shape.m_contour.size(), 2u);  // (40, 100), (64, 150)
    EXPECT_EQ(cs[2].m_shape.m_contour.size(), 1u);  // (100, 120)
}

TEST(SplitWide, OneWideHumpIsOnlyTrimmed) {
    // Two persons wide, 1.2 persons high: a fringe of three columns of 2, then
    // one hump of 120. The fringe's last column (2 <= 120 / 16) is the box's
    // left edge: two columns go, nothing is cut.
    ConnectedComponent c = profiled({30, 80, 57, 120}, 30, 200, {{2, 3}, {120, 55}});
    Split s;
    const auto& cs = s.run(c);
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_TRUE(sameRect(cs[0].m_rect, {32, 80, 55, 120}));
    EXPECT_EQ(cs[0].m_shape.m_columns.front().x, 32);
    EXPECT_EQ(cs[0].m_shape.m_nCount, 2 + 120 * 55);
}

TEST(SplitWide, ValleysAndHumps) {
    struct Case {
        const char* name;
        int P;
        IppiRect rect;
        std::vector<ColumnRun> runs;
        size_t parts;
        IppiRect kept;  // the component's own rectangle afterwards
    };
    const Case cases[] = {
        // A weak profile (largest 30 < 36): T = 8. A valley of 8 is no valley.
        {"valley at T", kP, {40, 100, 104, 96}, {{30, 20}, {8, 10}, {30, 20}}, 1, {40, 100, 104, 96}},
        {"valley below T", kP, {40, 100, 104, 96}, {{30, 20}, {7, 10}, {30, 20}}, 2, {70, 166, 19, 30}},
        // Falling from exactly T to below it ends a run; rising from exactly T
        // above it starts one.
        {"step down through T", kP, {40, 100, 104, 96}, {{30, 10}, {8, 1}, {0, 5}, {30, 10}}, 2, {56, 166, 9, 30}},
        {"step up through T", kP, {40, 100, 104, 96}, {{30, 10}, {0, 5}, {8, 1}, {30, 10}}, 2, {56, 166, 9, 30}},
        // P = 136: T = min(100 / 4, 50 / 4) = 12. A middle hump of 25 (a
        // quarter of 100) ends no run: it stays with the last part.
        {"middle hump a quarter", 136, {10, 60, 150, 100}, {{100, 10}, {0, 5}, {25, 10}, {0, 5}, {100, 10}}, 2,
         {25, 60, 24, 100}},
        // A last hump of 25 stays with the part before it; one of 26 is cut off.
        {"last hump a quarter", 136, {10, 60, 150, 100}, {{100, 10}, {0, 5}, {100, 10}, {0, 5}, {25, 10}}, 2,
         {25, 60, 24, 100}},
        {"last hump above a quarter", 136, {10, 60, 150, 100}, {{100, 10}, {0, 5}, {100, 10}, {0, 5}, {26, 10}}, 3,
         {40, 134, 9, 26}},
        // 7 columns are never cut; the same two humps with one more column are.
        {"7 columns", kP, {40, 100, 104, 96}, {{100, 2}, {0, 2}, {100, 2}, {0, 1}}, 1, {40, 100, 104, 96}},
        {"8 columns", kP, {40, 100, 104, 96}, {{100, 2}, {0, 2}, {100, 2}, {0, 1}, {100, 1}}, 2, {44, 96, 3, 100}},
        // Largest 36: base = 36 / 4 = 9, so a valley of 8 is below T.
        {"largest 36, valley 8", kP, {40, 100, 104, 96}, {{36, 20}, {8, 10}, {36, 20}}, 2, {70, 160, 19, 36}},
        // Largest 40: T = min(40 / 4, 100 / 4) = 10, so a valley of 10 is none.
        {"largest 40, valley 10", kP, {40, 100, 104, 96}, {{40, 20}, {10, 10}, {40, 20}}, 1, {40, 100, 104, 96}},
        // A one-column spike (9 > T = 8) after the valley starts a run; the fall
        // right after it (to 6, above a quarter of 20) comes before any column
        // counted in the run, so the run's maximum stays 0 and the start is
        // dropped at the end.
        {"one-column spike", kP, {40, 100, 104, 96}, {{20, 10}, {0, 5}, {9, 1}, {6, 1}, {0, 5}}, 1, {40, 100, 104, 96}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(k.P, 320, 240);
        f.fw.m_components = {profiled(k.rect, k.rect.x, k.rect.y + k.rect.height, k.runs)};
        f.e->SplitObjects(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), k.parts);
        EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, k.kept));
    }
}

TEST(SplitWide, OnlyComponentsWiderThanAPerson) {
    struct Case {
        int w, h;
        bool split;
        int P = kP;  // 0: P = 2 row
    };
    // Person 100 x 27: (h > 1.15 x 100 and w > 40.5) or (h > 80 and w > 67.5),
    // in double precision, where 1.15 x 100 is just below 115. At P = 161 a
    // person is 60 x 16, and 1.15 x 60 = 69, 0.8 x 60 = 48, 1.5 x 16 = 24 and
    // 2.5 x 16 = 40 are exact: a box of just that size is not above it.
    const Case cases[] = {{41, 115, true},       {41, 114, false},      {40, 115, false},     {68, 81, true},
                          {68, 80, false},       {67, 81, false},       {25, 70, true, 161},  {25, 69, false, 161},
                          {24, 70, false, 161},  {41, 49, true, 161},   {41, 48, false, 161}, {40, 49, false, 161},
                          // P = 2 row, taken at the bottom row 220: a person is
                          // 164 x 44 there (at row 100 it would be 74 x 20).
                          {50, 120, false, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.w << " x " << k.h << " P " << k.P);
        MergeFixture f(k.P ? k.P : kP, 320, 240);
        if (!k.P) f.cfg->SetPerspective(60, 120, 120, 240);
        f.fw.m_components = {profiled({40, 100, k.w, k.h}, 40, 100 + k.h, {{100, 2}, {0, 2}, {100, 2}, {0, 1}, {100, 1}})};
        f.e->SplitObjects(&f.fw);
        EXPECT_EQ(f.fw.m_components.size(), k.split ? 2u : 1u);
    }
}

// A part's rows come from the extents of its columns up to and including the
// one that ends it: a valley column whose extent reaches higher raises the
// part before it; the last part takes the rows of its own columns only.
TEST(SplitWide, PartRowsIncludeTheColumnThatEndsThem) {
    ConnectedComponent c = profiled({40, 100, 104, 96}, 40, 196, {{96, 25}, {2, 1}, {0, 14}, {96, 25}});
    c.m_shape.m_columnExtents[25] = {60, 196};  // first valley column: two pixels, one of them up high
    Split s;
    const auto& cs = s.run(c);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_TRUE(sameRect(cs[0].m_rect, {80, 100, 24, 96}));
    EXPECT_TRUE(sameRect(cs[1].m_rect, {40, 60, 25, 136}));
}

// Parts appended during the pass are visited in the same pass. P = 62: a
// person is 23 x 6 and T = 5, so the three columns of 6 before the middle
// hump start its part; visited, that part loses them to the left trim as
// its low fringe (6 <= 100 / 16) and keeps the hump alone.
TEST(SplitWide, AppendedPartsAreVisitedInTheSamePass) {
    MergeFixture f(62, 320, 240);
    f.fw.m_components = {profiled({0, 100, 53, 100}, 0, 200, {{100, 10}, {0, 5}, {6, 3}, {100, 10}, {0, 5}, {100, 10}})};
    f.e->SplitObjects(&f.fw);
    const auto& cs = f.fw.m_components;
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_TRUE(sameRect(cs[0].m_rect, {33, 100, 9, 100}));
    EXPECT_TRUE(sameRect(cs[1].m_rect, {0, 100, 10, 100}));
    EXPECT_TRUE(sameRect(cs[2].m_rect, {17, 100, 11, 100})) << "cut as columns 15 .. 28, then trimmed";
    EXPECT_EQ(cs[2].m_shape.m_columns.front().x, 17);
}

// Malformed components: no shape or a shape of mismatched lists is left
// alone; a shape lying right of its rectangle trims the rectangle to a
// negative width, which the refinement then erases as too small.
TEST(SplitWide, MalformedComponents) {
    Split s;
    ConnectedComponent empty;
    empty.m_rect = {10, 10, 200, 150};
    EXPECT_TRUE(sameRect(s.run(empty)[0].m_rect, {10, 10, 200, 150}));

    ConnectedComponent uneven = profiled({40, 100, 104, 96}, 40, 196, {{100, 2}, {0, 2}, {100, 2}, {0, 1}, {100, 1}});
    uneven.m_shape.m_columnExtents.resize(7);
    EXPECT_EQ(s.run(uneven).size(), 1u);

    ConnectedComponent far = profiled({0, 50, 100, 150}, 200, 200, {{2, 3}, {120, 55}});
    s.f.fw.m_components = {far};
    s.f.e->RefineComponents(&s.f.fw);
    EXPECT_TRUE(s.f.fw.m_components.empty());
}
