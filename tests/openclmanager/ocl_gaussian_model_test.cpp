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
