// Rectangle merging stages: the pairwise merge and its erase-by-position
// order, the regrow of small distant objects, the small/oversized/sparse box
// filters, shadow trimming and the colour histogram.
#include <gtest/gtest.h>

#include <string>

#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "merging_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// Level-8 lines in view for the life of the object.
struct TraceCapture {
    TraceCapture() : saved(GetFileLogLevelCore()) { hostlog::setLevelMask(0xFFFFFFFFu); }
    ~TraceCapture() { hostlog::setLevelMask(saved); }
    uint32_t saved;
    hostlog::ScopedCapture log;
};

struct PairCase {
    const char* name;
    int P;
    IppiRect a, b;
    IppiRect between;  // foreground painted between them (width 0: none)
    int afterPass;     // components left by the pairwise pass
};

}  // namespace

TEST(MergeStages, PairwiseTable) {
    // P = 40: tolerance 10, boxes over 51 pixels are large. P = 100: tolerance
    // 25, large over 320 pixels.
    const PairCase cases[] = {
        {"large pair sharing one foreground pixel", 40, {10, 10, 30, 10}, {39, 19, 30, 10}, {0, 0, 0, 0}, 1},
        {"large pair within tolerance, foreground between", 40, {10, 10, 20, 20}, {35, 10, 20, 20}, {30, 10, 5, 20}, 2},
        {"small pair within tolerance, foreground between", 100, {10, 10, 10, 10}, {25, 10, 10, 10}, {20, 10, 5, 10}, 1},
        {"small pair far apart", 100, {10, 10, 10, 10}, {60, 60, 10, 10}, {0, 0, 0, 0}, 2},
    };
    for (const PairCase& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(k.P);
        f.add(k.a.x, k.a.y, k.a.width, k.a.height);
        f.add(k.b.x, k.b.y, k.b.width, k.b.height);
        if (k.between.width > 0) f.fg(k.between.x, k.between.y, k.between.width, k.between.height).setTo(100);
        TraceCapture t;
        f.e->MergeRectangleStages(&f.fw);
        EXPECT_TRUE(t.log.contains(std::to_string(k.afterPass) + " merging rectangles stage 1"));
        ASSERT_EQ(f.fw.m_components.size(), static_cast<size_t>(k.afterPass));
        if (k.afterPass == 1) {
            IppiRect u = k.a;
            RectangleMerge(&u, k.b);
            EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, u));
        }
    }
}

// Perspective lengths above 536,870,911 are accepted: 4 P then passes 32
// bits. At P = 2^30 + 25, pA = 4 P / 10 = 429,496,739, so neither box is
// large and the pair within tolerance merges (4 P wrapped to 100 would make
// both large). Later stages may then drop the box as far below a person.
TEST(MergeStages, LargePerspectiveLengthDoesNotOverflow) {
    MergeFixture f(1073741849);
    f.add(10, 10, 20, 20);
    f.add(35, 10, 20, 20);
    f.fg(30, 10, 5, 20).setTo(100);
    TraceCapture t;
    f.e->MergeRectangleStages(&f.fw);
    EXPECT_TRUE(t.log.contains("1 merging rectangles stage 1"));
}

TEST(MergeStages, OverlapWithoutForegroundNeedsFill) {
    // A box inside a large one, over an empty part of it: merged only when the
    // large box is more than 10 % foreground.
    for (int rows : {10, 2}) {  // 25 % and 5 % fill of the 40 x 40 box
        SCOPED_TRACE(rows);
        MergeFixture f(100);
        f.add(10, 10, 40, 40, false);
        f.fg(10, 10, 40, rows).setTo(100);
        f.add(30, 35, 8, 8, false);
        TraceCapture t;
        f.e->MergeRectangleStages(&f.fw);
        EXPECT_TRUE(t.log.contains(rows == 10 ? "1 merging rectangles stage 1" : "2 merging rectangles stage 1"));
    }
}

TEST(MergeStages, ErasedComponentsSuccessorIsExaminedNext) {
    // X stays first; B1 and B2 both touch A: erasing B1 moves B2 to its index,
    // and it is merged in the same turn. C only touches A's grown box, so it
    // is merged on the next pass.
    MergeFixture f(40);
    f.add(120, 90, 10, 10);  // X, far away
    f.add(10, 10, 20, 20);   // A
    f.add(29, 12, 10, 10);   // B1
    f.add(12, 29, 10, 10);   // B2
    f.add(38, 21, 10, 10);   // C: meets B1's corner, not A
    f.e->MergeRectangleStages(&f.fw);
    const auto r = f.rects();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(sameRect(r[0], {120, 90, 10, 10}));
    EXPECT_TRUE(sameRect(r[1], {10, 10, 38, 29}));
}

TEST(MergeStages, SmallAndOversizedBoxesAreErased) {
    struct Case {
        int P, w, h;
        bool kept;
    };
    // P = 200: w + h >= 20, w >= 10, h >= 20 to stay; always w, h >= 5.
    const Case cases[] = {{40, 4, 20, false}, {40, 5, 5, true}, {200, 9, 30, false},
                          {200, 10, 19, false}, {200, 10, 20, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "P " << k.P << " " << k.w << " x " << k.h);
        MergeFixture f(k.P);
        f.add(60, 40, k.w, k.h);
        TraceCapture t;
        f.e->MergeRectangleStages(&f.fw);
        EXPECT_EQ(f.fw.m_components.size(), k.kept ? 1u : 0u);
        EXPECT_EQ(t.log.contains("merging rectangles stage 3 deleting"), !k.kept);
    }
    // DeleteObjSize 50 on a 160-pixel-wide image: 80 columns stay, 81 go.
    for (int w : {80, 81}) {
        MergeFixture f(40);
        f.e->m_iDeleteObjSize = 50;
        f.add(10, 10, w, 30);
        f.e->MergeRectangleStages(&f.fw);
        EXPECT_EQ(f.fw.m_components.size(), w == 80 ? 1u : 0u) << w;
    }
}

TEST(MergeStages, SparseBoxesShrinkOrGo) {
    {
        // 8 % fill, all of it at the right end: shrunk from the left to it.
        MergeFixture f(40);
        f.add(10, 10, 100, 20, false);
        f.fg(102, 10, 8, 20).setTo(100);
        f.e->MergeRectangleStages(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), 1u);
        EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, {90, 10, 20, 20}));
    }
    {
        // Evenly scattered 5 % fill: no strip gets denser, the box goes.
        MergeFixture f(40);
        f.add(10, 10, 100, 20, false);
        for (int c = 10; c < 110; c += 20) f.fg(c, 10, 1, 20).setTo(100);
        f.e->MergeRectangleStages(&f.fw);
        EXPECT_TRUE(f.fw.m_components.empty());
    }
}

TEST(MergeStages, ShadowTrim) {
    struct Case {
        const char* name;
        IppiRect box;
        IppiRect shadowBand;  // foreground painted, beside the full half
        IppiRect full;
        IppiRect expected;
    };
    const Case cases[] = {
        // Right half full, left half only a low band: the left half goes.
        {"left", {20, 20, 40, 30}, {20, 45, 20, 5}, {40, 20, 20, 30}, {40, 20, 20, 30}},
        // Mirror image: the right half goes.
        {"right", {20, 20, 40, 30}, {40, 45, 20, 5}, {20, 20, 20, 30}, {20, 20, 20, 30}},
        // Wider than 7 : 4: never trimmed.
        {"wide", {20, 20, 80, 20}, {20, 36, 40, 4}, {60, 20, 40, 20}, {20, 20, 80, 20}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(40);
        f.add(k.box.x, k.box.y, k.box.width, k.box.height, false);
        f.fg(k.shadowBand.x, k.shadowBand.y, k.shadowBand.width, k.shadowBand.height).setTo(100);
        f.fg(k.full.x, k.full.y, k.full.width, k.full.height).setTo(100);
        ConnectedComponent c = f.fw.m_components[0];
        f.e->TrimShadow(&c, &f.fw);
        EXPECT_TRUE(sameRect(c.m_rect, k.expected));
    }
}

TEST(MergeStages, RegrowSmallDistantObjectAgainstBackground) {
    MergeFixture f(60);  // box 6 x 20 around the component
    ASSERT_NE(f.e->m_pBgModel, nullptr);
    static std::vector<uint8_t> background;
    background.assign(static_cast<size_t>(f.W) * f.H, 0);
    f.e->m_pBgModel->GetBackground = [](BgModel*, int32_t* step) {
        *step = 160;
        return background.data();
    };
    f.luma().setTo(0);
    f.luma()(cv::Rect(39, 24, 6, 20)).setTo(100);  // the object differs from the background
    f.add(40, 30, 5, 8);
    f.e->m_scratch.setTo(7);
    f.e->MergeRectangleStages(&f.fw);
    ASSERT_EQ(f.fw.m_components.size(), 1u);
    EXPECT_TRUE(sameRect(f.fw.m_components[0].m_rect, {39, 24, 6, 20}));
    EXPECT_EQ(cv::countNonZero(f.fg(39, 24, 6, 20)), 120);
    EXPECT_EQ(cv::countNonZero(f.e->m_scratch(cv::Rect(39, 24, 6, 20))), 0);  // the filled region is cleared
    EXPECT_EQ(f.e->m_scratch.at<uint8_t>(23, 39), 7);                        // outside the box untouched

    // Not a single-Gaussian model: the component keeps its rectangle.
    MergeFixture g(60);
    fake(g.e->m_pBgModel)->type = kBgTypeMOG;
    g.e->m_pBgModel->GetBackground = f.e->m_pBgModel->GetBackground;
    g.luma().setTo(0);
    g.luma()(cv::Rect(39, 24, 6, 20)).setTo(100);
    g.add(40, 30, 5, 8);
    g.e->MergeRectangleStages(&g.fw);
    ASSERT_EQ(g.fw.m_components.size(), 1u);
    EXPECT_TRUE(sameRect(g.fw.m_components[0].m_rect, {40, 30, 5, 8}));
}

TEST(MergeStages, ColourHistogramOfForegroundPixels) {
    // An odd width gives chroma rows (W + 1) / 2 bytes apart.
    for (int width : {160, 161}) {
        SCOPED_TRACE(width);
        MergeFixture f(40, width, 121);
        f.add(20, 20, 20, 10, false);
        f.fg(20, 20, 20, 10).setTo(100);
        f.fg(20, 20, 2, 2).setTo(0);            // 4 background pixels are not counted
        f.luma().setTo(128);                     // grey: R, G, B = 173
        f.chroma(true)(cv::Rect(15, 0, 65, 60)).setTo(255);  // first plane high on the right: red
        ConnectedComponent& c = f.fw.m_components[0];
        c.m_nPerimeter = 9;
        f.e->ComputeColourHistogram(&c, &f.fw);
        EXPECT_EQ(c.m_nArea, 196);
        EXPECT_EQ(c.m_nPerimeter, 0);
        // Columns 20 .. 29 grey (bin 42), 30 .. 39 red (R 255, G 36, B 173: bin 50).
        EXPECT_FLOAT_EQ(c.m_fHistogram[42], 96.0f / 196.0f);
        EXPECT_FLOAT_EQ(c.m_fHistogram[50], 100.0f / 196.0f);
        float sum = 0;
        for (float v : c.m_fHistogram) sum += v;
        EXPECT_NEAR(sum, 1.0f, 1e-6);

        // No frame planes: nothing counted, bins empty.
        f.fw.m_pData = nullptr;
        f.e->ComputeColourHistogram(&c, &f.fw);
        EXPECT_EQ(c.m_nArea, 0);
        EXPECT_EQ(c.m_fHistogram[42], 0.0f);
    }
}

TEST(MergeStages, SnowSettingRemovesNoiseKeepsObject) {
    for (bool snow : {false, true}) {
        MergeFixture f(40);
        f.e->m_bSnow = snow;
        for (int x = 0; x < f.W; ++x) f.luma().col(x).setTo(20 + (x % 30));  // textured luma
        f.add(20, 20, 30, 30);                                                // a real object
        f.add(100, 60, 30, 30, false);
        f.fg(100, 60, 30, 30).setTo(8);  // faint: few pixels reach 20
        f.e->MergeRectangleStages(&f.fw);
        ASSERT_EQ(f.fw.m_components.size(), snow ? 1u : 2u) << snow;
        EXPECT_EQ(f.fw.m_components[0].m_rect.x, 20);
        EXPECT_EQ(f.fw.m_components[0].m_nArea, 900);  // measured by the histogram step
    }
}
