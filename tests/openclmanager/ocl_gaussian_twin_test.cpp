// The Gaussian OpenCL model against its processor twin on the same frames: the
// kernel follows the processor model's 8.8 fixed point, so without a mask the
// interior foreground is identical; with a mask the OpenCL model learns one
// frame later (in the Process after UpdateBackground) and stays within 1 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "background/bg_model.h"
#include "ocl_test_env.h"
#include "openclmanager/ocl_gaussian_model.h"

using namespace lensward;

namespace {

constexpr int64_t kTenthSecond = 1000000;

// An image with its own row step.
struct Img {
    int w, h, step;
    std::vector<uint8_t> px;
    Img(int w_, int h_, int pad) : w(w_), h(h_), step(w_ + pad), px(static_cast<size_t>(step) * h_, 0) {}
    uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * step + x]; }
    uint8_t* data() { return px.data(); }
    void fill(uint8_t v) { std::fill(px.begin(), px.end(), v); }
};

// A static texture with uniform sensor noise of +-3 and a bright 14 x 14 square
// that moves 2 px a frame along a bouncing path.
class Scene {
public:
    static constexpr int kSide = 14;
    Scene(int w, int h, unsigned seed) : w_(w), h_(h), base_(static_cast<size_t>(w) * h), rng_(seed) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) base_[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(60 + (x * 7 + y * 13) % 90);
    }
    void render(int n, Img& out) {
        const int spanX = w_ - kSide - 4, spanY = h_ - kSide - 4;
        const int px = (2 * n) % (2 * spanX), py = n % (2 * spanY);
        sx_ = 2 + (px < spanX ? px : 2 * spanX - px);
        sy_ = 2 + (py < spanY ? py : 2 * spanY - py);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const int v = base_[static_cast<size_t>(y) * w_ + x] + static_cast<int>(rng_() % 7) - 3;
                out.at(x, y) = inSquare(x, y) ? 230 : static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
    }
    bool inSquare(int x, int y) const { return x >= sx_ && x < sx_ + kSide && y >= sy_ && y < sy_ + kSide; }
    // The square less one pixel all round: what survives the 3 x 3 erosion.
    bool inCore(int x, int y) const { return x > sx_ && x < sx_ + kSide - 1 && y > sy_ && y < sy_ + kSide - 1; }

private:
    int w_, h_;
    std::vector<uint8_t> base_;
    std::mt19937 rng_;
    int sx_ = 0, sy_ = 0;
};

struct Model {
    BgModel* m = nullptr;
    ~Model() {
        if (m) m->Release(m);
    }
};

struct Compare {
    int interior = 0, differ = 0, borderSet = 0, coreFound = 0, core = 0;
};

// Interior agreement of the two foregrounds (non-zero or not, and with
// `exact` the values too), the OpenCL border, and how much of the square's
// core the OpenCL model found.
Compare compare(Img& cpu, Img& ocl, const Scene& scene, bool exact) {
    Compare c;
    for (int y = 0; y < cpu.h; ++y)
        for (int x = 0; x < cpu.w; ++x) {
            if (x == 0 || y == 0 || x == cpu.w - 1 || y == cpu.h - 1) {
                c.borderSet += ocl.at(x, y) != 0;
                continue;
            }
            ++c.interior;
            const bool same = exact ? cpu.at(x, y) == ocl.at(x, y) : (cpu.at(x, y) != 0) == (ocl.at(x, y) != 0);
            c.differ += !same;
            if (scene.inCore(x, y)) {
                ++c.core;
                c.coreFound += ocl.at(x, y) != 0;
            }
        }
    return c;
}

struct RateCase {
    int fps, secs;
    const char* what;
    bool slow;  // slow enough that the moving square stays foreground
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.what; }

class GaussianTwinExact : public ::testing::TestWithParam<RateCase> {};

// Learning every frame without a mask, both models learn the same frames
// everywhere, so each foreground and the background read back are identical.
// A Reset midway uses the processor model's reset deviation of 5.
TEST_P(GaussianTwinExact, SameForegroundAndBackgroundEveryFrame) {
    const RateCase rc = GetParam();
    OclTestEnv env;
    const int w = 97, h = 71;  // no multiple of any packing
    Model cpu, ocl;
    ASSERT_EQ(CreateBgGaussian(&cpu.m, w, h, rc.fps, rc.secs, 1), 0);
    ASSERT_EQ(CreateGaussianOpenCLModel(&ocl.m, w, h, rc.fps, rc.secs, 1), 0);
    Scene scene(w, h, 5);
    Img frame(w, h, 9), fgCpu(w, h, 3), fgOcl(w, h, 21);
    int found = 0, core = 0;
    for (int n = 0; n < 60; ++n) {
        const int64_t t = n * kTenthSecond;
        scene.render(n, frame);
        // Both models restart from each of the first two frames.
        if (n <= 1) cpu.m->Reset(cpu.m, frame.data(), frame.step);
        cpu.m->Process(cpu.m, frame.data(), frame.step, fgCpu.data(), fgCpu.step, 1, t);
        ocl.m->Process(ocl.m, frame.data(), frame.step, fgOcl.data(), fgOcl.step, 1, t);
        const Compare c = compare(fgCpu, fgOcl, scene, true);
        ASSERT_EQ(c.differ, 0) << rc.what << ", frame " << n;
        ASSERT_EQ(c.borderSet, 0) << rc.what << ", frame " << n;
        if (n >= 10 && (n <= 30 || n > 40)) {  // away from its start and the reset
            found += c.coreFound;
            core += c.core;
        }
        cpu.m->UpdateBackground(cpu.m, frame.data(), frame.step, fgCpu.data(), fgCpu.step, 1, t, nullptr, 0);
        ocl.m->UpdateBackground(ocl.m, frame.data(), frame.step, fgOcl.data(), fgOcl.step, 1, t, nullptr, 0);
        if (n == 30) {
            // Reset from a frame 5 grey levels brighter: the next foreground is
            // the difference less the reset deviation.
            Img brighter = frame;
            for (uint8_t& v : brighter.px) v = static_cast<uint8_t>(std::min(255, v + 5));
            cpu.m->Reset(cpu.m, brighter.data(), brighter.step);
            ocl.m->Reset(ocl.m, brighter.data(), brighter.step);
        }
    }
    if (rc.slow) {
        EXPECT_GE(found * 100, core * 95) << rc.what << ": the square is found";
    }
    // The OpenCL model's background is read back from the mean of its last
    // learning, which the processor model made at the last UpdateBackground:
    // one more Process brings them level.
    scene.render(60, frame);
    cpu.m->Process(cpu.m, frame.data(), frame.step, fgCpu.data(), fgCpu.step, 1, 60 * kTenthSecond);
    cpu.m->UpdateBackground(cpu.m, frame.data(), frame.step, fgCpu.data(), fgCpu.step, 1, 60 * kTenthSecond, nullptr, 0);
    ocl.m->Process(ocl.m, frame.data(), frame.step, fgOcl.data(), fgOcl.step, 1, 60 * kTenthSecond);
    int32_t sc = 0, so = 0;
    const uint8_t* bc = cpu.m->GetBackground(cpu.m, &sc);
    const uint8_t* bo = ocl.m->GetBackground(ocl.m, &so);
    ASSERT_NE(bo, nullptr);
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) differ += bc[static_cast<size_t>(y) * sc + x] != bo[static_cast<size_t>(y) * so + x];
    EXPECT_EQ(differ, 0) << rc.what;
}

INSTANTIATE_TEST_SUITE_P(Rates, GaussianTwinExact,
                         ::testing::Values(RateCase{10, 15, "weight 1", true}, RateCase{5, 5, "weight 10", true},
                                           RateCase{1, 2, "weight 128, variance weight capped at 256", false},
                                           RateCase{5, 0, "infinite rate, full replacement", false}));

class GaussianTwinMasked : public ::testing::TestWithParam<int> {};

// With the engine's update mask (255 but for a held-out block) the models
// differ only by the OpenCL model's one-frame learning lag: at least 99 % of
// the interior agrees on every frame, both find the square, the border is 0.
TEST_P(GaussianTwinMasked, InteriorForegroundAgreesWithinOnePercent) {
    const int everyFrame = GetParam();
    OclTestEnv env;
    const int w = 97, h = 71;
    Model cpu, ocl;
    ASSERT_EQ(CreateBgGaussian(&cpu.m, w, h, 10, 15, everyFrame), 0);
    ASSERT_EQ(CreateGaussianOpenCLModel(&ocl.m, w, h, 10, 15, everyFrame), 0);
    Scene scene(w, h, 17);
    Img frame(w, h, 9), fgCpu(w, h, 3), fgOcl(w, h, 21), maskCpu(w, h, 6), maskOcl(w, h, 2);
    int worst = 0, found = 0, core = 0;
    for (int n = 0; n < 200; ++n) {  // 20 s at 10 fps: past the ten learn-everywhere steps
        const int64_t t = n * kTenthSecond;
        scene.render(n, frame);
        if (n <= 1) cpu.m->Reset(cpu.m, frame.data(), frame.step);  // the OpenCL model restarts at frames 0 and 1
        cpu.m->Process(cpu.m, frame.data(), frame.step, fgCpu.data(), fgCpu.step, everyFrame, t);
        ocl.m->Process(ocl.m, frame.data(), frame.step, fgOcl.data(), fgOcl.step, everyFrame, t);
        const Compare c = compare(fgCpu, fgOcl, scene, false);
        worst = std::max(worst, c.differ);
        ASSERT_LE(c.differ * 100, c.interior) << "everyFrame " << everyFrame << ", frame " << n;
        ASSERT_EQ(c.borderSet, 0) << "frame " << n;
        if (n >= 10) {
            found += c.coreFound;
            core += c.core;
        }
        for (Img* mk : {&maskCpu, &maskOcl}) {
            mk->fill(255);
            for (int y = 50; y < 60; ++y)
                for (int x = 70; x < 85; ++x) mk->at(x, y) = 0;
        }
        cpu.m->UpdateBackground(cpu.m, frame.data(), frame.step, fgCpu.data(), fgCpu.step, everyFrame, t,
                                maskCpu.data(), maskCpu.step);
        ocl.m->UpdateBackground(ocl.m, frame.data(), frame.step, fgOcl.data(), fgOcl.step, everyFrame, t,
                                maskOcl.data(), maskOcl.step);
    }
    EXPECT_GE(found * 100, core * 95) << "the square is found";
    RecordProperty("WorstDifferingPixels", worst);
}

INSTANTIATE_TEST_SUITE_P(Learning, GaussianTwinMasked, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param ? std::string("EveryFrame") : std::string("OncePerSecond");
                         });

// The flicker rule on the same foreground and mask gives the same learn mask
// in both models, step by step, through the learn-everywhere start and after.
TEST(GaussianTwinMask, SameForegroundAndMaskGiveTheSameLearnMask) {
    OclTestEnv env;
    const int w = 29, h = 19;
    for (const int everyFrame : {0, 1}) {
        Model cpu, ocl;
        ASSERT_EQ(CreateBgGaussian(&cpu.m, w, h, 4, 10, everyFrame), 0);
        ASSERT_EQ(CreateGaussianOpenCLModel(&ocl.m, w, h, 4, 10, everyFrame), 0);
        const char* names[] = {"MHITime"};
        const char* values[] = {"2"};
        cpu.m->SetParams(cpu.m, names, values, 1);
        ocl.m->SetParams(ocl.m, names, values, 1);
        Img frame(w, h, 3), scratch(w, h, 3), fg(w, h, 5), fgCopy(w, h, 5), maskCpu(w, h, 1), maskOcl(w, h, 7);
        frame.fill(100);
        cpu.m->Reset(cpu.m, frame.data(), frame.step);
        std::mt19937 rng(23);
        // Each pixel has its own chance of looking like an object, so some
        // flicker, some stay and some stay free.
        std::vector<int> objectChance(static_cast<size_t>(w) * h);
        for (int& c : objectChance) c = static_cast<int>(rng() % 4) * 33;
        int learned = 0, heldOut = 0;
        for (int n = 0; n < 120; ++n) {
            const int64_t t = 20 * kTenthSecond + n * 5 * kTenthSecond;  // 0.5 s apart
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool object = static_cast<int>(rng() % 100) < objectChance[static_cast<size_t>(y) * w + x];
                    fg.at(x, y) = object ? static_cast<uint8_t>(6 + rng() % 50) : static_cast<uint8_t>(rng() % 6);
                    const uint8_t mv = (rng() % 10 == 0) ? static_cast<uint8_t>(rng() % 2 ? 0 : 128) : 255;
                    maskCpu.at(x, y) = maskOcl.at(x, y) = mv;
                }
            fgCopy = fg;
            // The processor model runs Process itself unless it saw this frame
            // time; give it the frame first so that it keeps the given foreground.
            cpu.m->Process(cpu.m, frame.data(), frame.step, scratch.data(), scratch.step, everyFrame, t);
            cpu.m->UpdateBackground(cpu.m, frame.data(), frame.step, fg.data(), fg.step, everyFrame, t,
                                    maskCpu.data(), maskCpu.step);
            ocl.m->UpdateBackground(ocl.m, frame.data(), frame.step, fgCopy.data(), fgCopy.step, everyFrame, t,
                                    maskOcl.data(), maskOcl.step);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(maskCpu.at(x, y), maskOcl.at(x, y))
                        << "everyFrame " << everyFrame << ", step " << n << " at " << x << "," << y;
                    learned += maskOcl.at(x, y) == 255;
                    heldOut += maskOcl.at(x, y) == 0;
                }
        }
        // Both outcomes occur, so the comparison covers the whole rule.
        EXPECT_GT(learned, 0);
        EXPECT_GT(heldOut, 0);
    }
}

// Frame times at the ends of the 64-bit range: both models learn at the first
// one, not at a time that went back, and once more a second later.
TEST(GaussianTwinMask, ExtremeFrameTimesGateLearningAlike) {
    OclTestEnv env;
    const int w = 16, h = 8;
    Model cpu, ocl;
    ASSERT_EQ(CreateBgGaussian(&cpu.m, w, h, 5, 10, 0), 0);
    ASSERT_EQ(CreateGaussianOpenCLModel(&ocl.m, w, h, 5, 10, 0), 0);
    Img frame(w, h, 0), fg(w, h, 0), maskCpu(w, h, 0), maskOcl(w, h, 0);
    frame.fill(90);
    cpu.m->Reset(cpu.m, frame.data(), frame.step);
    const int64_t times[] = {INT64_MAX - 5, INT64_MIN, INT64_MIN + 10000000, 0, INT64_MAX};
    for (const int64_t t : times) {
        maskCpu.fill(7);
        maskOcl.fill(7);
        cpu.m->Process(cpu.m, frame.data(), frame.step, fg.data(), fg.step, 0, t);
        cpu.m->UpdateBackground(cpu.m, frame.data(), frame.step, fg.data(), fg.step, 0, t, maskCpu.data(), maskCpu.step);
        ocl.m->UpdateBackground(ocl.m, frame.data(), frame.step, fg.data(), fg.step, 0, t, maskOcl.data(), maskOcl.step);
        EXPECT_EQ(maskCpu.px, maskOcl.px) << "time " << t;
    }
    // Learned only at the first time: every later one is earlier.
    EXPECT_EQ(maskOcl.at(3, 3), 7);
}

}  // namespace
