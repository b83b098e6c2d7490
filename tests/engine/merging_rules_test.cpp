// The rules of the merging stages and the snow test that decide a box's final
// shape: both shrink loops and their strip stops, the fill taken before the
// shadow trim, the height limit, the regrow seed, the shadow-trim guards, the
// bright-and-smooth texture clause and the streak counts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "merging_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

IppiRect mergedOnly(MergeFixture& f) {
    f.e->MergeRectangleStages(&f.fw);
    EXPECT_EQ(f.fw.m_components.size(), 1u);
    return f.fw.m_components.empty() ? IppiRect{-1, -1, -1, -1} : f.fw.m_components[0].m_rect;
}

}  // namespace

// Sparse boxes (under 10 % fill) of 100 x 20 at (10, 10): step s = 10, the
// width counter c shared by both sides.
TEST(MergeStagesRules, SparseBoxShrinkSteps) {
    const struct {
        const char* name;
        std::vector<IppiRect> foreground;
        IppiRect want;
    } cases[] = {
        // Foreground only in columns 10..17 (8 %): the left side stops at once
        // (c = 90); from the right, c = 80 gives exactly 10 % (not taken), then
        // 70, 60, 50, 40 and 30 are taken; c = 20 is not above 2 s.
        {"right side down to 2 s", {{10, 10, 8, 20}}, {10, 10, 30, 20}},
        // 9.5 %: columns 60..69 hold 30 pixels (15 % of a strip), columns
        // 70..109 the rows 10..13. The left side takes k = 1 .. 5 (fills 10.6,
        // 11.9, 13.6, 15.8, 19 %) and stops at k = 5 because the new box's
        // leftmost strip holds 15 %; from the right, c = 40 falls to 18.75 %.
        {"left strip stop", {{60, 10, 1, 20}, {61, 10, 1, 10}, {70, 10, 40, 4}}, {60, 10, 50, 20}},
        // The mirror image: the left side stops at once (8.3 %); from the
        // right c = 80, 70, 60, 50 are taken and the stop comes at c = 50,
        // whose rightmost strip (columns 50..59) holds 15 %.
        {"right strip stop", {{10, 10, 40, 4}, {59, 10, 1, 20}, {58, 10, 1, 10}}, {10, 10, 50, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MergeFixture f(40);
        f.add(10, 10, 100, 20, false);
        for (const IppiRect& r : c.foreground) f.fg(r.x, r.y, r.width, r.height).setTo(100);
        EXPECT_TRUE(sameRect(mergedOnly(f), c.want));
    }
}

// The sparse test uses the fill of the box before the shadow trim. A 40 x 40
// box at (20, 20) with columns 58..59 full and row 59 of the left half: the
// trim halves it to (40, 20, 20, 40), which is exactly 10 % full, but the box
// before it is 6.25 % full, so it is shrunk (s = 4): k = 6, 7, 8 are taken.
TEST(MergeStagesRules, SparseTestReadsTheBoxBeforeTheTrim) {
    MergeFixture f(40);
    f.add(20, 20, 40, 40, false);
    f.fg(58, 20, 2, 40).setTo(100);
    f.fg(20, 59, 20, 1).setTo(100);
    EXPECT_TRUE(sameRect(mergedOnly(f), {52, 20, 8, 40}));
}

// DeleteObjSize limits the height too: 50 % of 120 rows keeps 60, drops 61.
TEST(MergeStagesRules, DeleteObjSizeLimitsTheHeight) {
    for (int h : {60, 61}) {
        MergeFixture f(40);
        f.e->m_iDeleteObjSize = 50;
        f.add(10, 10, 30, h);
        f.e->MergeRectangleStages(&f.fw);
        EXPECT_EQ(f.fw.m_components.size(), h == 60 ? 1u : 0u) << h;
    }
}

// The regrow fill starts at the seed minus the component's corner, not the
// box's. P = 60: the 5 x 8 component at (40, 30) gets the box (39, 24) 6 x 20.
// Its seed (40, 44) is box point (0, 14), in the lower object (rows 37..43,
// 42 pixels, more than 5 x 8); measured from the box corner it would be
// (1, 20), outside the box, and the fill would start at the centre (3, 10) in
// the upper object (rows 24..35).
TEST(MergeStagesRules, RegrowSeedIsRelativeToTheComponent) {
    MergeFixture f(60);
    static std::vector<uint8_t> background;
    background.assign(static_cast<size_t>(f.W) * f.H, 0);
    f.e->m_pBgModel->GetBackground = [](BgModel*, int32_t* step) {
        *step = 160;
        return background.data();
    };
    f.luma().setTo(0);
    f.luma()(cv::Rect(39, 24, 6, 12)).setTo(100);
    f.luma()(cv::Rect(39, 37, 6, 7)).setTo(100);
    f.add(40, 30, 5, 8);
    f.fw.m_components[0].m_seed = {40, 44};
    EXPECT_TRUE(sameRect(mergedOnly(f), {39, 37, 6, 7}));
}

// The shadow trim is skipped for narrow tall boxes (w < 20 and h > 20) and
// for boxes wider than 7 : 4 (4 w > 7 h); at the boundaries it trims.
TEST(MergeStagesRules, ShadowTrimGuards) {
    const struct {
        int w, h;
        bool trimmed;
    } cases[] = {{19, 21, false}, {19, 20, true}, {20, 21, true}, {35, 20, true}, {36, 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        MergeFixture f(40);
        const int x = 20, y = 20, hw = c.w / 2, hh = c.h / 2;
        f.add(x, y, c.w, c.h, false);
        f.fg(x + hw, y, c.w - hw, c.h).setTo(100);  // right part full
        f.fg(x, y + 2 * hh - 1, hw, 1).setTo(100);  // the left part's lowest row of the bottom quadrant
        ConnectedComponent comp = f.fw.m_components[0];
        f.e->TrimShadow(&comp, &f.fw);
        const IppiRect want = c.trimmed ? IppiRect{x + hw, y, hw, c.h} : IppiRect{x, y, c.w, c.h};
        EXPECT_TRUE(sameRect(comp.m_rect, want));
    }
}

namespace {

ConnectedComponent component(int x, int y, int w, int h) {
    ConnectedComponent c;
    c.m_rect = {x, y, w, h};
    return c;
}

}  // namespace

// Bright and smooth: MnY > 100, SDE != 0 and MnY^2 > MnE x 3,000,000. The
// 60 x 40 box at (20, 20) is bright (its three-pixel sums saturate, so the
// edge image is 0) but for a 3 x 3 patch of value q at box columns 10..12,
// rows 0..2, whose only edges after the minimum are the two values 255 - 3q
// in the box's top row (left untouched by the minimum). Over 2400 pixels
// MnE = 2 (255 - 3q) / 2400; the second clause never holds (MnE <= 0.4 SDE).
TEST(SnowTestRules, BrightAndSmoothTexture) {
    const struct {
        int bright, q;  // q 0: no patch
        bool noise;
    } cases[] = {
        {200, 84, true},    // MnE 0.0025: 40000 > 7500
        {200, 80, true},    // MnE 0.0125: 40000 > 37500
        {200, 79, false},   // MnE 0.015: 40000 < 45000
        {101, 84, true},    // MnY 101
        {100, 84, false},   // MnY 100 is not above 100
        {200, 0, false},    // no edge at all: SDE 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bright " << c.bright << " q " << c.q);
        MergeFixture f(40);
        f.luma().setTo(c.bright);
        f.fg(20, 20, 60, 40).setTo(100);
        if (c.q) {
            f.luma()(cv::Rect(30, 20, 3, 3)).setTo(c.q);
            f.fg(30, 20, 3, 3).setTo(0);  // MnY is the bright value
        }
        ConnectedComponent comp = component(20, 20, 60, 40);
        EXPECT_EQ(f.e->CheckSnow(&comp, &f.fw), c.noise);
        const double d = c.q ? 255 - 3 * c.q : 0;
        const double mean = 2 * d / 2400.0;
        EXPECT_DOUBLE_EQ(comp.MnY, c.bright);
        EXPECT_NEAR(comp.MnE, mean, 1e-12);
        EXPECT_NEAR(comp.SDE, std::sqrt(2 * d * d / 2400.0 - mean * mean), 1e-12);
    }
}

// Streaks: 10 x max(a, b) > 6 x total. A 60 x 20 box at (20, 20) holds a line
// on one diagonal (60 pixels, each in its column's window) and `extra`
// pixels in columns 0..2, rows 3..17, outside both windows; 60 of 100 is not
// a streak, 60 of 99 is. The anti-diagonal counts the same (b), and so does a
// tall box's anti-diagonal (h > w > 40).
TEST(SnowTestRules, StreakCountsAndThreshold) {
    const struct {
        const char* name;
        bool anti, tall;
        int extra;
        bool noise;
    } cases[] = {
        {"diagonal, 60 of 100", false, false, 40, false},
        {"diagonal, 60 of 99", false, false, 39, true},
        {"anti-diagonal, 60 of 99", true, false, 39, true},
        {"anti-diagonal, 60 of 100", true, false, 40, false},
        {"tall anti-diagonal", true, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MergeFixture f(40);
        for (int x = 0; x < f.W; ++x) f.luma().col(x).setTo(x < 10 ? 0 : std::min(2 * x - 20, 255));
        const IppiRect b = c.tall ? IppiRect{20, 10, 41, 100} : IppiRect{20, 20, 60, 20};
        if (!c.tall) {
            for (int i = 0; i < b.width; ++i) {
                const int d = i * b.height / b.width;
                f.e->m_fgImage.at<uint8_t>(c.anti ? b.y + b.height - 1 - d : b.y + d, b.x + i) = 100;
            }
        } else {
            for (int j = 0; j < b.height; ++j)
                f.e->m_fgImage.at<uint8_t>(b.y + b.height - j, b.x + j * b.width / b.height) = 100;
        }
        for (int k = 0; k < c.extra; ++k) f.e->m_fgImage.at<uint8_t>(b.y + 3 + k % 15, b.x + k / 15) = 100;
        ConnectedComponent comp = component(b.x, b.y, b.width, b.height);
        EXPECT_EQ(f.e->CheckSnow(&comp, &f.fw), c.noise);
    }
}
