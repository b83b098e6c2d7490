// Snow test: too-small components, the measured box at the image edges, the
// chroma means, the edge statistics, and the noise flags (low contrast,
// faint texture, diagonal streaks) against a real object.
#include <gtest/gtest.h>

#include <cmath>

#include "merging_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

ConnectedComponent component(int x, int y, int w, int h) {
    ConnectedComponent c;
    c.m_rect = {x, y, w, h};
    return c;
}

// Luma 2 x - 20 from column 10 on: a gentle ramp whose 3-pixel sums never
// saturate in the boxes used here.
void rampLuma(MergeFixture& f) {
    for (int x = 0; x < f.W; ++x) f.luma().col(x).setTo(x < 10 ? 0 : 2 * x - 20 > 255 ? 255 : 2 * x - 20);
}

}  // namespace

TEST(SnowTest, TooSmallForItsDistance) {
    for (bool trackSmall : {false, true}) {
        MergeFixture f(160);  // P / 16 = 10
        f.e->m_bTrackSmallObjects = trackSmall;
        f.fg(20, 20, 9, 40).setTo(100);
        ConnectedComponent c = component(20, 20, 9, 40);
        EXPECT_EQ(f.e->CheckSnow(&c, &f.fw), !trackSmall);
        EXPECT_EQ(c.MnY, 0.0);
        EXPECT_EQ(c.MnE, 0.0);
        EXPECT_EQ(c.SDE, 0.0);
    }
}

TEST(SnowTest, BoxKeepsOnePixelOfImageOnEverySide) {
    struct Case {
        IppiRect r;
        bool byColumn;  // luma = column index, else row index
        double mean;    // of the measured rows or columns
    };
    // 160 x 120: left/top edges move to 1, right/bottom edges stop at 158/118.
    const Case cases[] = {
        {{0, 30, 20, 16}, true, 10.5},    // columns 1 .. 20
        {{-5, 30, 20, 16}, true, 10.5},   // a box hanging over the edge as well
        {{140, 30, 20, 16}, true, 149.0}, // columns 140 .. 158
        {{30, 0, 20, 16}, false, 8.5},    // rows 1 .. 16
        {{30, 104, 20, 16}, false, 111.0},// rows 104 .. 118
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.r.x << ", " << k.r.y);
        MergeFixture f(40);
        if (k.byColumn)
            for (int x = 0; x < f.W; ++x) f.luma().col(x).setTo(x);
        else
            for (int y = 0; y < f.H; ++y) f.luma().row(y).setTo(y);
        f.e->m_fgImage.setTo(100);
        ConnectedComponent c = component(k.r.x, k.r.y, k.r.width, k.r.height);
        f.e->CheckSnow(&c, &f.fw);
        EXPECT_DOUBLE_EQ(c.MnY, k.mean);
    }
    // Nothing of the box left inside the image: answered like a tiny box.
    MergeFixture f(40);
    ConnectedComponent c = component(159, 30, 20, 16);
    EXPECT_TRUE(f.e->CheckSnow(&c, &f.fw));
}

TEST(SnowTest, ChromaMeansUnderTheForeground) {
    MergeFixture f(40);
    f.chroma(true).setTo(60);
    f.chroma(false).setTo(30);
    f.chroma(true)(cv::Rect(10, 10, 5, 8)).setTo(200);  // under the left half of the box
    f.chroma(false)(cv::Rect(15, 10, 5, 8)).setTo(90);  // under the right half
    f.fg(20, 20, 20, 16).setTo(100);
    rampLuma(f);
    ConnectedComponent c = component(20, 20, 20, 16);
    f.e->CheckSnow(&c, &f.fw);
    EXPECT_DOUBLE_EQ(c.MnU, 130.0);  // first plane: half 200, half 60
    EXPECT_DOUBLE_EQ(c.MnV, 60.0);   // second plane: half 30, half 90
}

TEST(SnowTest, EdgeStatistics) {
    // Luma slope 2 per column: |A - B| = 8 wherever both sums see the box,
    // 0 in the last two columns and rows; the in-place minimum then clears the
    // inner positions next to those zeros.
    MergeFixture f(40);
    rampLuma(f);
    const int w = 20, h = 16;
    f.fg(20, 20, w, h).setTo(100);
    ConnectedComponent c = component(20, 20, w, h);
    EXPECT_FALSE(f.e->CheckSnow(&c, &f.fw));
    const double eights = (w - 3) * (h - 3) + 2;
    const double mean = 8.0 * eights / (w * h);
    EXPECT_NEAR(c.MnE, mean, 1e-9);
    EXPECT_NEAR(c.SDE, std::sqrt(64.0 * eights / (w * h) - mean * mean), 1e-9);

    // Bright luma: every 3-pixel sum saturates at 255, so the edge image is 0.
    MergeFixture g(40);
    for (int x = 0; x < g.W; ++x) g.luma().col(x).setTo(100 + x / 2);
    g.fg(20, 20, w, h).setTo(100);
    ConnectedComponent d = component(20, 20, w, h);
    g.e->CheckSnow(&d, &g.fw);
    EXPECT_EQ(d.MnE, 0.0);
    EXPECT_EQ(d.SDE, 0.0);
}

TEST(SnowTest, NoiseFlagsAndARealObject) {
    struct Case {
        const char* name;
        IppiRect box;
        int kind;  // 0 solid, 1 faint, 2 wide diagonal, 3 tall diagonal
        bool noise;
    };
    const Case cases[] = {
        {"solid object on texture", {20, 20, 30, 30}, 0, false},
        {"faint: under a fifth reach 20", {20, 20, 30, 30}, 1, true},
        {"diagonal across a wide box", {20, 20, 60, 20}, 2, true},
        {"diagonal in a 41-wide tall box", {20, 10, 41, 100}, 3, true},
        {"diagonal in a 40-wide tall box: no streak test", {20, 10, 40, 100}, 3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MergeFixture f(40);
        rampLuma(f);
        const IppiRect& b = k.box;
        switch (k.kind) {
            case 0: f.fg(b.x, b.y, b.width, b.height).setTo(100); break;
            case 1:
                f.fg(b.x, b.y, b.width, b.height).setTo(10);
                f.fg(b.x, b.y, b.width, 5).setTo(100);  // 5 of 30 rows strong
                break;
            case 2:
                for (int i = 0; i < b.width; ++i) f.e->m_fgImage.at<uint8_t>(b.y + i * b.height / b.width, b.x + i) = 100;
                break;
            default:
                for (int j = 0; j < b.height; ++j) f.e->m_fgImage.at<uint8_t>(b.y + j, b.x + j * b.width / b.height) = 100;
                break;
        }
        ConnectedComponent c = component(b.x, b.y, b.width, b.height);
        EXPECT_EQ(f.e->CheckSnow(&c, &f.fw), k.noise);
    }
}

TEST(SnowTest, FaintTextureWithoutStructure) {
    // Flat luma but a 10-column ramp of slope 1: small edges over a fifth of
    // the box (mean under 1, above 0.4 standard deviations).
    MergeFixture f(40);
    for (int x = 0; x < f.W; ++x) f.luma().col(x).setTo(30 + std::min(std::max(x - 30, 0), 10));
    f.fg(20, 20, 40, 20).setTo(100);
    ConnectedComponent c = component(20, 20, 40, 20);
    const bool noise = f.e->CheckSnow(&c, &f.fw);
    EXPECT_LT(c.MnE, 1.0);
    EXPECT_GT(c.MnE, 0.4 * c.SDE);
    EXPECT_TRUE(noise);
}
