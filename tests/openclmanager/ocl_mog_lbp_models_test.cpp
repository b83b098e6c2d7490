#include "openclmanager/ocl_mog_lbp_models.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hostapi/log.h"
#include "ocl_test_env.h"
#include "openclmanager/ocl_gaussian_model.h"

using namespace lensward;

namespace {

struct Frame {
    int w, h, step;
    std::vector<uint8_t> px;
    Frame(int w_, int h_) : w(w_), h(h_), step(w_ + 7), px(static_cast<size_t>(step) * h_, 0) {}
    uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * step + x]; }
    uint8_t* data() { return px.data(); }
};

// A textured scene with sensor noise, an optional textured patch and a brightness offset.
void scene(Frame& f, std::mt19937& rng, int patchX, int patchY, int patchSize, int offset) {
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            int v = 60 + ((x / 3 + y / 2) % 5) * 25 + static_cast<int>(rng() % 5) - 2;
            if (x >= patchX && x < patchX + patchSize && y >= patchY && y < patchY + patchSize)
                v = ((x + y) % 4 < 2) ? 30 : 220;
            f.at(x, y) = static_cast<uint8_t>(std::min(255, std::max(0, v + offset)));
        }
}

double foregroundShare(Frame& fg) {
    int n = 0;
    for (int y = 0; y < fg.h; ++y)
        for (int x = 0; x < fg.w; ++x) n += fg.at(x, y) != 0;
    return static_cast<double>(n) / (fg.w * fg.h);
}

double iouWithSquare(Frame& fg, int x0, int y0, int size) {
    int inter = 0, uni = 0;
    for (int y = 0; y < fg.h; ++y)
        for (int x = 0; x < fg.w; ++x) {
            const bool a = fg.at(x, y) != 0;
            const bool b = x >= x0 && x < x0 + size && y >= y0 && y < y0 + size;
            inter += a && b;
            uni += a || b;
        }
    return uni ? static_cast<double>(inter) / uni : 1.0;
}

void run(BgModel* m, Frame& f, Frame& fg, int64_t t) {
    m->Process(m, f.data(), f.step, fg.data(), fg.step, 1, t);
    m->UpdateBackground(m, f.data(), f.step, fg.data(), fg.step, 1, t, nullptr, 0);
}

}  // namespace

TEST(MOGOpenCL, SettlesAfterResetAndFindsAMovingPatch) {
    OclTestEnv env;
    const int w = 80, h = 60;
    BgModel* m = nullptr;
    ASSERT_EQ(CreateMOGOpenCLModel(&m, w, h, 10, 10, 1), 0);
    EXPECT_EQ(m->GetType(m), 8);
    Frame f(w, h), fg(w, h);
    std::mt19937 rng(7);
    scene(f, rng, -100, 0, 0, 0);
    ASSERT_EQ(m->Reset(m, f.data(), f.step), 0);
    int64_t t = 0;
    for (int i = 0; i < 30; ++i, t += 1000000) {
        scene(f, rng, -100, 0, 0, 0);
        run(m, f, fg, t);
    }
    EXPECT_LT(foregroundShare(fg), 0.01);
    for (int i = 0; i < 10; ++i, t += 1000000) {
        const int x = 5 + 4 * i;
        scene(f, rng, x, 20, 16, 0);
        run(m, f, fg, t);
        EXPECT_GE(iouWithSquare(fg, x, 20, 16), 0.9) << "frame " << i;
    }
    EXPECT_EQ(m->CheckSuddenMovement(m, f.data(), f.step, fg.data(), fg.step, 0, 0, 10, 10), 0);
    m->Release(m);
}

TEST(LBPOpenCL, FindsATexturedPatchButNotABrightnessStep) {
    OclTestEnv env;
    const int w = 80, h = 60;
    BgModel* m = nullptr;
    ASSERT_EQ(CreateLBPOpenCLModel(&m, w, h, 10, 10, 1), 0);
    EXPECT_EQ(m->GetType(m), 10);
    Frame f(w, h), fg(w, h);
    std::mt19937 rng(3);
    int64_t t = 0;
    for (int i = 0; i < 30; ++i, t += 1000000) {  // an all-zero state is a valid start
        scene(f, rng, -100, 0, 0, 0);
        run(m, f, fg, t);
    }
    EXPECT_LT(foregroundShare(fg), 0.02);
    scene(f, rng, -100, 0, 0, 20);
    run(m, f, fg, t += 1000000);
    EXPECT_LT(foregroundShare(fg), 0.05) << "an even brightness change is not texture";
    scene(f, rng, 30, 20, 16, 0);
    run(m, f, fg, t += 1000000);
    int inside = 0;
    for (int y = 22; y < 34; ++y)
        for (int x = 32; x < 44; ++x) inside += fg.at(x, y) != 0;
    EXPECT_GT(inside, 12 * 12 * 8 / 10);
    m->Release(m);
}

TEST(MOGLBPOpenCL, WorkSizesForOneHundredSquare) {
    OclTestEnv env;
    struct Case {
        BgCreateFn create;
        const char* global;
        const char* groups;
    } cases[] = {{CreateMOGOpenCLModel, "Global Work Size \t\t= 10112", "# of Work Groups \t\t= 79"},
                 {CreateLBPOpenCLModel, "Global Work Size \t\t= 10048", "# of Work Groups \t\t= 157"}};
    for (const Case& c : cases) {
        std::string all;
        hostlog::setSink([](uint32_t, const char* line, void* u) { *static_cast<std::string*>(u) += line; }, &all);
        BgModel* m = nullptr;
        ASSERT_EQ(c.create(&m, 100, 100, 25, 15, 0), 0);
        hostlog::setSink(nullptr, nullptr);
        EXPECT_NE(all.find(c.global), std::string::npos) << all;
        EXPECT_NE(all.find(c.groups), std::string::npos);
        m->Release(m);
    }
}

TEST(OpenCLModels, MissingKernelsLeaveInertModelsThatAnswerEveryFrame) {
    OclTestEnv env("/nonexistent-lensward-algos");
    for (BgCreateFn create : {CreateGaussianOpenCLModel, CreateMOGOpenCLModel, CreateLBPOpenCLModel}) {
        BgModel* m = nullptr;
        EXPECT_EQ(create(&m, 24, 16, 5, 10, 1), 1);
        ASSERT_NE(m, nullptr);
        Frame f(24, 16), fg(24, 16);
        std::fill(fg.px.begin(), fg.px.end(), 99);
        std::mt19937 rng(1);
        scene(f, rng, 3, 3, 8, 0);
        if (m->Reset) m->Reset(m, f.data(), f.step);
        for (int i = 0; i < 3; ++i) run(m, f, fg, i * 1000000);
        EXPECT_EQ(foregroundShare(fg), 0.0);
        int32_t step = 0;
        EXPECT_NE(m->GetBackground(m, &step), nullptr);
        EXPECT_GE(step, 24);
        m->Release(m);
    }
}
