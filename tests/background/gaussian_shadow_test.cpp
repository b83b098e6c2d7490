// Shadow and illumination removal: the shared block test and its use by the
// Gaussian model (window rule, automatic sensitivity).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "background/bg_model.h"
#include "background/shadow_removal.h"

using namespace lensward;

namespace {

constexpr int64_t kSec = 10000000;

struct Plane {
    int w, h, step;
    std::vector<uint8_t> buf;
    Plane(int w_, int h_, int extra, uint8_t v = 0)
        : w(w_), h(h_), step(w_ + extra), buf(static_cast<size_t>(step) * h_, v) {}
    uint8_t* data() { return buf.data(); }
    uint8_t& at(int x, int y) { return buf[static_cast<size_t>(step) * y + x]; }
};

uint8_t texture(int x, int y) { return static_cast<uint8_t>(100 + (x * 37 + y * 61) % 100); }

TEST(ShadowRemoval, WindowRule) {
    EXPECT_TRUE(shadowWindowInside(0, 0, 63, 47, 64, 48));   // the built-in window
    EXPECT_FALSE(shadowWindowInside(0, 0, 64, 47, 64, 48));  // reaches the right edge
    EXPECT_FALSE(shadowWindowInside(0, 0, 63, 48, 64, 48));  // reaches the bottom
    EXPECT_FALSE(shadowWindowInside(-1, 0, 10, 10, 64, 48));
    EXPECT_FALSE(shadowWindowInside(5, 5, -3, 10, 64, 48));
    EXPECT_FALSE(shadowWindowInside(5, 5, 0, 10, 64, 48));
    EXPECT_FALSE(shadowWindowInside(2147483600, 0, 100, 10, 64, 48));  // no overflow
    EXPECT_TRUE(shadowWindowInside(10, 10, 20, 20, 64, 48));
}

// Two 8x8 blocks darkened to 3/4 of a textured background. In the first, one
// pixel has background 0: its shadow ratio is 255 and it is never removed.
TEST(ShadowRemoval, DarkBlocksAreShadowExceptWhereTheBackgroundIsZero) {
    Plane img(16, 8, 3), bg(16, 8, 5), marked(16, 8, 7), sr(16, 8, 1), ir(16, 8, 2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            bg.at(x, y) = texture(x, y);
            img.at(x, y) = static_cast<uint8_t>(std::lround(0.75 * bg.at(x, y)));
            marked.at(x, y) = x < 8 ? 200 : (x % 2 ? 255 : 100);
        }
    bg.at(3, 3) = 0;
    img.at(3, 3) = 80;
    ShadowSensitivity sens{false, false, 150, 150};

    // Default marks: every non-zero pixel may be cleared.
    Plane first = marked;
    const int32_t n = removeShadowAndIllumination(img.data(), img.step, bg.data(), bg.step,
                                                  first.data(), first.step, sr.data(), sr.step,
                                                  ir.data(), ir.step, 8, 8, sens, ShadowMarks{});
    EXPECT_EQ(sr.at(3, 3), 255);
    EXPECT_EQ(ir.at(3, 3), 0);
    EXPECT_EQ(n, 63);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(first.at(x, y), (x == 3 && y == 3) ? 200 : 0);

    // Marks of a motion image: only 1..254 count and are rewritten.
    Plane second = marked;
    ShadowMarks motion{1, 254, 249, 248};
    removeShadowAndIllumination(img.data() + 8, img.step, bg.data() + 8, bg.step,
                                second.data() + 8, second.step, sr.data() + 8, sr.step,
                                ir.data() + 8, ir.step, 8, 8, sens, motion);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) EXPECT_EQ(second.at(x, y), x % 2 ? 255 : 249);
}

TEST(ShadowRemoval, AutomaticSensitivityFollowsTheScene) {
    Plane img(32, 32, 0), bg(32, 32, 0), marked(32, 32, 0, 9), sr(32, 32, 0), ir(32, 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            bg.at(x, y) = texture(x, y);
            img.at(x, y) = bg.at(x, y);
        }
    // Mean and deviation over the window less 2 pixels (32 / 16) on each side.
    double sum = 0, sq = 0;
    for (int y = 2; y < 30; ++y)
        for (int x = 2; x < 30; ++x) {
            sum += img.at(x, y);
            sq += img.at(x, y) * img.at(x, y);
        }
    const double mean = sum / (28 * 28), sd = std::sqrt(sq / (28 * 28) - mean * mean);
    ASSERT_GT(sd, 25.0);
    ShadowSensitivity sens{true, false, 1, 2};
    removeShadowAndIllumination(img.data(), img.step, bg.data(), bg.step, marked.data(),
                                marked.step, sr.data(), sr.step, ir.data(), ir.step, 32, 32, sens,
                                ShadowMarks{});
    EXPECT_EQ(sens.shadow, static_cast<int32_t>(256.0 * mean / (sd * 2.0 + mean)));
    EXPECT_EQ(sens.illumination, 2);  // not automatic: kept

    // A flat scene (deviation at most 20) ends the removal: nothing is touched.
    Plane flat(32, 32, 0, 120), flatBg(32, 32, 0, 160);
    for (int x = 0; x < 32; x += 2) flat.at(x, 5) = 121;
    ShadowSensitivity autoSens{true, true, 1, 1};
    EXPECT_EQ(removeShadowAndIllumination(flat.data(), flat.step, flatBg.data(), flatBg.step,
                                          marked.data(), marked.step, sr.data(), sr.step, ir.data(),
                                          ir.step, 32, 32, autoSens, ShadowMarks{}),
              -1);
    EXPECT_EQ(autoSens.shadow, 1);
    EXPECT_EQ(marked.at(10, 10), 9);
}

// One 8x8 block per case, every pixel foreground (200), fixed sensitivities.
// Sums and ratios worked out by hand (background 128: the shadow ratio is 2 x
// frame); `removed(k)` tells which pixel k = y * 8 + x the rule clears.
TEST(ShadowRemoval, BlockRuleBoundaries) {
    const auto checker = [](int a, int b) {
        return [a, b](int k) { return ((k / 8 + k % 8) % 2 == 0) ? a : b; };
    };
    const auto isB = [](int k) { return (k / 8 + k % 8) % 2 == 1; };
    const auto texture5 = [](int k) { return 90 + (5 * k) % 21; };  // 90 .. 110
    struct Case {
        const char* what;
        std::function<int(int)> frame, bg;
        int32_t lowestShadow, lowestIllumination;
        std::function<bool(int)> removed;
    };
    const Case cases[] = {
        // Ratios 160 / 200: deviation exactly 20 (score 251) is not below 20.
        {"ratio deviation 20 is kept", checker(80, 100), [](int) { return 128; }, 150, 150,
         [](int) { return false; }},
        // Ratios 162 / 198, deviation 18, score 252; the lowest ratio itself counts.
        {"ratio deviation 18 is removed", checker(81, 99), [](int) { return 128; }, 162, 150,
         [](int) { return true; }},
        {"ratio below the sensitivity is kept", checker(81, 99), [](int) { return 128; }, 163, 150,
         isB},
        // Ratios 254 / 256 (saturated to 255), score 254: only 254 is removed.
        {"saturated ratio is kept", checker(127, 128), [](int) { return 128; }, 150, 150,
         [isB](int k) { return !isB(k); }},
        // Sums 40/48 give score 251, 40/49 give exactly 250 (ratio deviations 8 and 9).
        {"score 251 is removed", checker(40, 48), [](int) { return 128; }, 50, 50,
         [](int) { return true; }},
        {"score 250 is kept", checker(40, 49), [](int) { return 128; }, 50, 50,
         [](int) { return false; }},
        // A frame without contrast in the block (ratio 200, score 255) is skipped.
        {"flat frame block is skipped", [](int) { return 100; }, [](int) { return 128; }, 150, 150,
         [](int) { return false; }},
        // Frame = background with the 99 (k = 6) and the 100 (k = 2) swapped: equal
        // energies count as brighter, so only k = 6 (illumination ratio 253) goes,
        // not k = 2 (shadow ratio 253).
        {"equal energies are an illumination change",
         [texture5](int k) { return k == 6 ? 100 : k == 2 ? 99 : texture5(k); }, texture5, 150,
         150, [](int k) { return k == 6; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plane img(8, 8, 3), bg(8, 8, 1), marked(8, 8, 2, 200), sr(8, 8, 0), ir(8, 8, 0);
        for (int k = 0; k < 64; ++k) {
            img.at(k % 8, k / 8) = static_cast<uint8_t>(c.frame(k));
            bg.at(k % 8, k / 8) = static_cast<uint8_t>(c.bg(k));
        }
        ShadowSensitivity sens{false, false, c.lowestShadow, c.lowestIllumination};
        int want = 0;
        for (int k = 0; k < 64; ++k) want += c.removed(k);
        EXPECT_EQ(removeShadowAndIllumination(img.data(), img.step, bg.data(), bg.step,
                                              marked.data(), marked.step, sr.data(), sr.step,
                                              ir.data(), ir.step, 8, 8, sens, ShadowMarks{}),
                  want);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(marked.at(k % 8, k / 8), c.removed(k) ? 0 : 200) << "pixel " << k;
    }
}

// Automatic sensitivity: v = trunc(256 mean / (k sd + mean)), k = 0.5 up to a
// deviation of 25, else 2; at most 20 ends the removal. Mean and deviation by
// hand: a checkerboard a / b has mean (a + b) / 2 and deviation (b - a) / 2.
TEST(ShadowRemoval, AutomaticSensitivityBoundaries) {
    struct Case {
        int w, a, b;
        bool autoShadow, autoIllumination;
        int32_t wantShadow, wantIllumination;  // -1: the removal ended (both kept)
    };
    const Case cases[] = {
        {8, 100, 140, true, true, -1, -1},      // deviation exactly 20
        {8, 100, 142, true, true, 235, 235},    // 21: 256 x 121 / 131.5
        {8, 100, 150, true, false, 232, 7},     // 25, still k = 0.5: 256 x 125 / 137.5
        {8, 100, 152, false, true, 3, 181},     // 26, k = 2: 256 x 126 / 178
        // 32 wide: the two outer rings (0) are left out, the next two (200) are in:
        // 208 pixels of 200 and 576 of the checkerboard 100 / 150 give mean
        // 144.898 and deviation 39.441, so 256 x 144.898 / 223.78.
        {32, 100, 150, true, true, 165, 165},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " wide, " << c.a << "/" << c.b);
        Plane img(c.w, c.w, 1), bg(c.w, c.w, 0, 90), marked(c.w, c.w, 0, 0), sr(c.w, c.w, 0),
            ir(c.w, c.w, 0);
        for (int y = 0; y < c.w; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int ring = std::min({x, y, c.w - 1 - x, c.w - 1 - y});
                const int v = (x + y) % 2 ? c.b : c.a;
                img.at(x, y) = static_cast<uint8_t>(c.w == 8 || ring >= 4 ? v : ring >= 2 ? 200 : 0);
            }
        ShadowSensitivity sens{c.autoShadow, c.autoIllumination, 3, 7};
        const int32_t n = removeShadowAndIllumination(img.data(), img.step, bg.data(), bg.step,
                                                      marked.data(), marked.step, sr.data(),
                                                      sr.step, ir.data(), ir.step, c.w, c.w, sens,
                                                      ShadowMarks{});
        EXPECT_EQ(n, c.wantShadow < 0 ? -1 : 0);
        EXPECT_EQ(sens.shadow, c.wantShadow < 0 ? 3 : c.wantShadow);
        EXPECT_EQ(sens.illumination, c.wantIllumination < 0 ? 7 : c.wantIllumination);
    }
}

// The Gaussian model with RemoveShadowOnFrame: a darkened and a brightened
// square of a textured background are removed, a flat dark object stays.
class GaussianShadow : public ::testing::Test {
protected:
    static constexpr int W = 64, H = 48;
    Plane bgFrame{W, H, 4}, img{W, H, 4}, fg{W, H, 9};
    BgModel* m = nullptr;

    void SetUp() override {
        ASSERT_EQ(CreateBgGaussian(&m, W, H, 10, 15, 0), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) bgFrame.at(x, y) = texture(x, y);
        m->Reset(m, bgFrame.data(), bgFrame.step);
        img = bgFrame;
        for (int y = 8; y < 32; ++y)
            for (int x = 8; x < 24; ++x)  // shadow, block aligned
                img.at(x, y) = static_cast<uint8_t>(std::lround(0.75 * bgFrame.at(x, y)));
        for (int y = 8; y < 32; ++y)
            for (int x = 32; x < 48; ++x)  // brighter light
                img.at(x, y) = static_cast<uint8_t>(std::lround(1.25 * bgFrame.at(x, y)));
        for (int y = 36; y < 46; ++y)
            for (int x = 40; x < 56; ++x) img.at(x, y) = 30;  // a dark object
    }
    void TearDown() override {
        if (m) m->Release(m);
    }
    void set(const char* name, const char* value) {
        const char* n[] = {name};
        const char* v[] = {value};
        m->SetParams(m, n, v, 1);
    }
    int count(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += fg.at(x, y) != 0;
        return n;
    }
    void process(int64_t t) { m->Process(m, img.data(), img.step, fg.data(), fg.step, 0, t); }
};

TEST_F(GaussianShadow, RemovesShadowAndLightInsideTheWindowOnly) {
    process(kSec);
    const int shadow = count(8, 8, 24, 32), light = count(32, 8, 48, 32), object = count(40, 36, 56, 46);
    ASSERT_GT(shadow, 200);
    ASSERT_GT(light, 200);
    ASSERT_GT(object, 50);

    set("RemoveShadowOnFrame", "1");
    set("AutoShadowSensitivity", "0");
    set("AutoIlluminationSensitivity", "0");
    set("ShadowSensitivityVal", "150");
    set("IlluminationSensitivityVal", "150");
    process(2 * kSec);  // the built-in window (width - 1, height - 1) runs the removal
    EXPECT_EQ(count(8, 8, 24, 32), 0);
    EXPECT_EQ(count(32, 8, 48, 32), 0);
    EXPECT_EQ(count(40, 36, 56, 46), object);
    // The count is taken before the removal.
    EXPECT_EQ(m->GetForegroundCount(m), shadow + light + object);

    m->SetShadowWindow(m, 0, 0, W, H - 1);  // reaches the right edge: no removal
    process(3 * kSec);
    EXPECT_EQ(count(8, 8, 24, 32), shadow);
    m->SetShadowWindow(m, 0, 0, W - 1, H);  // reaches the bottom: no removal
    process(4 * kSec);
    EXPECT_EQ(count(32, 8, 48, 32), light);
    m->SetShadowWindow(m, 0, 0, 24, 40);  // covers the shadow only (blocks cut from its corner)
    process(5 * kSec);
    EXPECT_EQ(count(8, 8, 24, 32), 0);
    EXPECT_EQ(count(32, 8, 48, 32), light);
}

TEST_F(GaussianShadow, AutomaticSensitivityOnAFlatSceneRemovesNothing) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bgFrame.at(x, y) = static_cast<uint8_t>(150 + (x + y) % 8);
            img.at(x, y) = bgFrame.at(x, y);
        }
    m->Reset(m, bgFrame.data(), bgFrame.step);
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < 24; ++x)
            img.at(x, y) = static_cast<uint8_t>(std::lround(0.75 * bgFrame.at(x, y)));
    set("RemoveShadowOnFrame", "1");
    process(kSec);
    const int before = count(8, 8, 24, 32);
    EXPECT_GT(before, 200);
    set("AutoShadowSensitivity", "0");
    set("AutoIlluminationSensitivity", "0");
    set("ShadowSensitivityVal", "150");
    process(2 * kSec);
    EXPECT_EQ(count(8, 8, 24, 32), 0);
}

// Each sensitivity key sets its own threshold: the shadow ratios here are
// about 192 and the illumination ratios about 205.
TEST_F(GaussianShadow, EachSensitivityKeyGuardsItsOwnChange) {
    process(kSec);
    const int shadow = count(8, 8, 24, 32), light = count(32, 8, 48, 32);
    set("RemoveShadowOnFrame", "2");  // any number but 0 turns it on
    set("AutoShadowSensitivity", "0");
    set("AutoIlluminationSensitivity", "0");
    set("ShadowSensitivityVal", "150");
    set("IlluminationSensitivityVal", "250");
    process(2 * kSec);
    EXPECT_EQ(count(8, 8, 24, 32), 0);
    EXPECT_EQ(count(32, 8, 48, 32), light);
    set("ShadowSensitivityVal", "250");
    set("IlluminationSensitivityVal", "150");
    process(3 * kSec);
    EXPECT_EQ(count(8, 8, 24, 32), shadow);
    EXPECT_EQ(count(32, 8, 48, 32), 0);
}

// The built-in window ends one column and one row short of the image: column
// W - 2 is inside (the last block is cut to 7 columns), column W - 1 is not.
TEST_F(GaussianShadow, BuiltInWindowStopsOneShortOfTheEdge) {
    img = bgFrame;
    for (int y = 8; y < 24; ++y)
        for (int x = 48; x < W; ++x)
            img.at(x, y) = static_cast<uint8_t>(std::lround(0.75 * bgFrame.at(x, y)));
    process(kSec);
    ASSERT_EQ(count(W - 2, 9, W - 1, 23), 14);
    ASSERT_EQ(count(W - 1, 8, W, 24), 16);
    set("RemoveShadowOnFrame", "1");
    set("AutoShadowSensitivity", "0");
    set("AutoIlluminationSensitivity", "0");
    set("ShadowSensitivityVal", "150");
    process(2 * kSec);
    EXPECT_EQ(count(48, 8, W - 1, 24), 0);
    EXPECT_EQ(count(W - 1, 8, W, 24), 16);
}

}  // namespace
