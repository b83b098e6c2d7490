#include "openclmanager/ocl_gaussian_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "hostapi/log.h"
#include "ocl_test_env.h"

using namespace lensward;

namespace {

// An image with its own row step, wider than the width.
struct Img {
    int w, h, step;
    std::vector<uint8_t> px;
    Img(int w_, int h_, int pad = 13) : w(w_), h(h_), step(w_ + pad), px(static_cast<size_t>(step) * h_, 0) {}
    uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * step + x]; }
    uint8_t* data() { return px.data(); }
};

void texture(Img& im, int seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) im.at(x, y) = static_cast<uint8_t>(40 + ((x * 7 + y * 13) % 120) + rng() % 3);
}

void square(Img& im, int x0, int y0, int size, uint8_t v) {
    for (int y = y0; y < y0 + size && y < im.h; ++y)
        for (int x = x0; x < x0 + size && x < im.w; ++x) im.at(x, y) = v;
}

}  // namespace

TEST(GaussianOpenCL, FindsAMovingSquareAndKeepsTheBorderZero) {
    OclTestEnv env;
    const int w = 67, h = 45;  // not a multiple of any packing
    BgModel* m = nullptr;
    ASSERT_EQ(CreateGaussianOpenCLModel(&m, w, h, 5, 10, 1), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetType(m), 7);
    EXPECT_EQ(m->GetMotionImage, nullptr);
    EXPECT_EQ(m->CheckSuddenMovement, nullptr);
    Img frame(w, h), fg(w, h, 5), mask(w, h, 3);
    int64_t t = 0;
    for (int i = 0; i < 40; ++i, t += 2000000) {
        texture(frame, i);
        m->Process(m, frame.data(), frame.step, fg.data(), fg.step, 1, t);
        m->UpdateBackground(m, frame.data(), frame.step, fg.data(), fg.step, 1, t, nullptr, 0);
    }
    texture(frame, 99);
    square(frame, 50, 20, 12, 250);  // reaches the last columns of the image
    m->Process(m, frame.data(), frame.step, fg.data(), fg.step, 1, t);
    int inside = 0, outside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            if (border) {
                EXPECT_EQ(fg.at(x, y), 0) << x << "," << y;
                continue;
            }
            const bool sq = x >= 51 && x <= 60 && y >= 21 && y <= 30;
            if (sq && fg.at(x, y)) ++inside;
            if (!(x >= 49 && x <= 62 && y >= 19 && y <= 32) && fg.at(x, y)) ++outside;
        }
    EXPECT_EQ(inside, 100);
    EXPECT_EQ(outside, 0);
    // The background read back is the learned texture, not the foreground.
    int32_t bstep = 0;
    const uint8_t* bg = m->GetBackground(m, &bstep);
    ASSERT_NE(bg, nullptr);
    EXPECT_GE(bstep, w);
    EXPECT_NEAR(bg[10 * bstep + 10], frame.at(10, 10), 3);
    m->Release(m);
}

TEST(GaussianOpenCL, FlickerRuleLearnsEverywhereFirstAndOncePerSecond) {
    OclTestEnv env;
    const int w = 16, h = 12;
    BgModel* m = nullptr;
    ASSERT_EQ(CreateGaussianOpenCLModel(&m, w, h, 2, 10, 0), 0);
    Img frame(w, h), fg(w, h), mask(w, h);
    std::fill(fg.px.begin(), fg.px.end(), 200);  // everything looks like an object
    int learnings = 0;
    for (int i = 0; i < 30; ++i) {
        const int64_t t = 100000000 + static_cast<int64_t>(i) * 5000000;  // 0.5 s apart
        std::fill(mask.px.begin(), mask.px.end(), 0);
        m->UpdateBackground(m, frame.data(), frame.step, fg.data(), fg.step, 0, t, mask.data(), mask.step);
        const bool touched = mask.at(5, 5) != 0;
        if (i % 2 == 0) {
            ++learnings;
            if (learnings <= 10) {
                EXPECT_EQ(mask.at(5, 5), 255) << "learning " << learnings;
            }
        } else {
            EXPECT_FALSE(touched) << "frame " << i << " must not learn";
        }
    }
    m->Release(m);
}

TEST(GaussianOpenCL, MissingKernelFileLeavesAnInertModel) {
    OclTestEnv env("/nonexistent-lensward-algos");
    std::vector<std::string> lines;
    hostlog::setSink([](uint32_t level, const char* line, void* u) {
        if (level == 2) static_cast<std::vector<std::string>*>(u)->emplace_back(line);
    }, &lines);
    BgModel* m = nullptr;
    EXPECT_EQ(CreateGaussianOpenCLModel(&m, 20, 10, 5, 10, 1), 1);
    hostlog::setSink(nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Gaussian_OpenCL"), std::string::npos);
    Img frame(20, 10), fg(20, 10), mask(20, 10);
    std::fill(fg.px.begin(), fg.px.end(), 77);
    square(frame, 2, 2, 5, 250);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m->Process(m, frame.data(), frame.step, fg.data(), fg.step, 1, i), 0);
        EXPECT_EQ(m->UpdateBackground(m, frame.data(), frame.step, fg.data(), fg.step, 1, i, mask.data(), mask.step), 0);
    }
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(fg.at(x, y), 0);
    m->Release(m);
}

TEST(GaussianOpenCL, RefusesUnusableSizes) {
    BgModel* m = reinterpret_cast<BgModel*>(1);
    EXPECT_NE(CreateGaussianOpenCLModel(&m, 2, 10, 5, 10, 1), 0);
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(CreateGaussianOpenCLModel(&m, 10, 10, 0, 10, 1), 0);
    EXPECT_EQ(m, nullptr);
}

// Runs in a fresh process whose loader sees no vendor: the model must say why
// and still answer every frame with an empty foreground.
[[noreturn]] void runWithoutPlatform() {
    OclTestEnv env;
    env.hideAllPlatforms();
    BgModel* m = nullptr;
    const int r = CreateGaussianOpenCLModel(&m, 16, 16, 5, 10, 1);
    if (r == 0 || m == nullptr) std::_Exit(3);
    std::vector<uint8_t> frame(256, 100), fg(256, 9);
    m->Process(m, frame.data(), 16, fg.data(), 16, 1, 0);
    for (uint8_t v : fg)
        if (v != 0) std::_Exit(4);
    m->Release(m);
    std::_Exit(0);
}

TEST(GaussianOpenCLNoPlatform, ReportsWhyAndStaysInert) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWithoutPlatform(), ::testing::ExitedWithCode(0), "Gaussian_OpenCL");
}

// What each slot of the table answers, the settings list with its defaults,
// and the 8-bit row step (the width rounded up to 64 bytes).
TEST(GaussianOpenCL, TableSlotsAndSettingsList) {
    OclTestEnv env;
    BgModel* m = nullptr;
    ASSERT_EQ(CreateGaussianOpenCLModel(&m, 67, 9, 5, 10, 1), 0);
    EXPECT_EQ(m->ProcessAndLearn, nullptr);
    EXPECT_EQ(m->IsForegroundLevel, nullptr);
    EXPECT_EQ(m->GetFillDeltas, nullptr);
    EXPECT_EQ(m->GetForegroundCount(m), 0);
    EXPECT_EQ(m->SetShadowWindow(m, 1, 2, 3, 4), 0);
    const char* names[kBgMaxParams];
    const char* defaults[kBgMaxParams];
    int32_t n = 0;
    m->GetParams(m, names, defaults, &n);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"MHITime", "5"},          {"AutoIlluminationSensitivity", "1"}, {"AutoShadowSensitivity", "1"},
        {"ShadowSensitivityVal", "180"}, {"IlluminationSensitivityVal", "200"}, {"RemoveShadowOnFrame", "0"},
        {"GaussianLowContrast", "0"}};
    ASSERT_EQ(n, static_cast<int32_t>(want.size()));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(names[i], want[i].first);
        EXPECT_EQ(defaults[i], want[i].second);
    }
    int32_t step = 0;
    ASSERT_NE(m->GetBackground(m, &step), nullptr);
    EXPECT_EQ(step, 128);
    m->Release(m);
}

namespace {

// Learns `count` times, one second apart from `t`, with a mask filled with
// `fill` and a foreground that is an object on odd learnings and free on even
// ones (after the first ten the pixels flicker). Returns whether the last mask
// held a 0.
bool learnFlickering(BgModel* m, int count, int64_t& t, Img& frame, Img& fg, Img& mask, int& learning,
                     uint8_t fill = 255) {
    bool held = false;
    for (int i = 0; i < count; ++i, t += 10000000) {
        ++learning;
        std::fill(fg.px.begin(), fg.px.end(), learning % 2 ? 200 : 0);
        std::fill(mask.px.begin(), mask.px.end(), fill);
        m->UpdateBackground(m, frame.data(), frame.step, fg.data(), fg.step, 0, t, mask.data(), mask.step);
        held = false;
        for (int y = 0; y < mask.h; ++y)
            for (int x = 0; x < mask.w; ++x) held = held || mask.at(x, y) == 0;
    }
    return held;
}

}  // namespace

// MHITime, named in any letter case, sets the flicker window: with 0 no pixel
// ever counts as flickering. With the default 5 the twelfth learning of a
// pixel that alternates holds it out (learned at the eleventh, within two).
TEST(GaussianOpenCL, MHITimeInAnyCaseSetsTheFlickerWindow) {
    OclTestEnv env;
    struct Case {
        const char* key;
        const char* value;
        bool heldOut;
    } cases[] = {{nullptr, nullptr, true}, {"mhitime", "0", false}, {"MHITIME", "0", false}, {"MhiTime", "5", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "defaults");
        BgModel* m = nullptr;
        ASSERT_EQ(CreateGaussianOpenCLModel(&m, 8, 6, 5, 10, 0), 0);
        if (c.key) {
            const char* k[] = {c.key};
            const char* v[] = {c.value};
            m->SetParams(m, k, v, 1);
        }
        Img frame(8, 6), fg(8, 6), mask(8, 6);
        int64_t t = 50000000;
        int learning = 0;
        EXPECT_FALSE(learnFlickering(m, 11, t, frame, fg, mask, learning));
        EXPECT_EQ(learnFlickering(m, 1, t, frame, fg, mask, learning), c.heldOut);
        m->Release(m);
    }
}

// Reset restarts the learning count (the next learnings learn everywhere
// again) and the learning time (a learning half a second after the last one
// before the reset happens).
TEST(GaussianOpenCL, ResetRestartsTheLearningCountAndTime) {
    OclTestEnv env;
    BgModel* m = nullptr;
    ASSERT_EQ(CreateGaussianOpenCLModel(&m, 8, 6, 5, 10, 0), 0);
    Img frame(8, 6), fg(8, 6), mask(8, 6);
    int64_t t = 50000000;
    int learning = 0;
    EXPECT_TRUE(learnFlickering(m, 12, t, frame, fg, mask, learning));
    EXPECT_EQ(m->Reset(m, frame.data(), frame.step), 0);
    t -= 5000000;  // half a second after the last learning
    for (int i = 0; i < 2; ++i) {
        // A mask of 7 stays 7 where nothing is learned.
        EXPECT_FALSE(learnFlickering(m, 1, t, frame, fg, mask, learning, 7)) << "learning " << i + 1 << " after the reset";
        EXPECT_EQ(mask.at(3, 3), 255);
    }
    m->Release(m);
}
