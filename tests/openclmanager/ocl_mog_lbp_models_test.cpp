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

// A textured patch is foreground at once; the whole scene brightening slowly
// (by the same 20 grey levels as a step, one level a frame) is followed by
// the matched models and stays background.
TEST(LBPOpenCL, FindsATexturedPatchButNotASlowBrightnessRamp) {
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
    for (int offset = 1; offset <= 20; ++offset, t += 1000000) {
        scene(f, rng, -100, 0, 0, offset);
        run(m, f, fg, t);
        EXPECT_LT(foregroundShare(fg), 0.05) << "a slow change of light, +" << offset;
    }
    scene(f, rng, 30, 20, 16, 20);
    run(m, f, fg, t += 1000000);
    int inside = 0;
    for (int y = 22; y < 34; ++y)
        for (int x = 32; x < 44; ++x) inside += fg.at(x, y) != 0;
    EXPECT_GT(inside, 12 * 12 * 8 / 10);
    m->Release(m);
}

namespace {

// Flat frames of one grey value: every pattern is "alike", so only the means
// and the counts decide. Returns the foreground share of the last frame.
double playFlat(BgModel* m, Frame& f, Frame& fg, int value, int64_t& t) {
    std::fill(f.px.begin(), f.px.end(), static_cast<uint8_t>(value));
    run(m, f, fg, t += 1000000);
    return foregroundShare(fg);
}

}  // namespace

// The two models of a pixel and their counts: a new still scene is
// foreground for 39 frames and background from its 40th; the scene it hid is
// background again at once; an unmatched frame replaces the model with the
// smaller count, on a tie the one not matched last. Grey levels 60, 120 and
// 200 are far apart for the mean test (a match needs |m - mean| <= 0.1 max + 4).
TEST(LBPOpenCL, NewSceneIsForegroundForThirtyNineFramesAndTheHiddenSceneIsKept) {
    OclTestEnv env;
    BgModel* m = nullptr;
    ASSERT_EQ(CreateLBPOpenCLModel(&m, 96, 40, 5, 10, 1), 0);
    Frame f(96, 40), fg(96, 40);
    int64_t t = 0;
    struct Step {
        int value, frames;
        bool foreground;
        const char* why;
    } steps[] = {
        {60, 3, false, "a fresh pixel takes its first frame as background"},
        {120, 39, true, "a new scene, frames 1 to 39"},
        {120, 1, false, "its 40th frame"},
        {60, 1, false, "the scene it hid, still in the other model"},
        {120, 1, false, "both models are background"},
        {200, 1, true, "a third scene replaces the model not matched last (60)"},
        {60, 1, true, "so 60 is new again"},
        {120, 1, false, "120, counted 40, was kept; 60 (count 1) took the place of 200"},
        {200, 5, true, "200 replaces 60, the smaller count"},
        {120, 1, false, "120 is kept"},
    };
    for (const Step& s : steps)
        for (int k = 0; k < s.frames; ++k) {
            const double share = playFlat(m, f, fg, s.value, t);
            EXPECT_EQ(share, s.foreground ? 1.0 : 0.0) << s.why << ", grey " << s.value << ", frame " << k + 1;
        }
    m->Release(m);
}

// Where a frame stops matching: its mean within 0.1 x the larger mean + 4
// grey levels of the model's (a model at 100 matches 87 and 115 but not 85
// or 116, one at 200 matches 226 but not 227), and at most one of the four
// neighbour states clearly changed. Around a flat 100 the up and down
// neighbours are moved by +a and -a (the mean stays 100): a state changes
// beyond 100 +- 14 and clearly so beyond 100 +- 18, so a = 20 changes two
// states (foreground), a = 16 changes two but not clearly (background), and
// the up neighbour alone at 130 clearly changes one (background).
TEST(LBPOpenCL, MatchesWithinTheMeanToleranceAndOneClearlyChangedNeighbourState) {
    OclTestEnv env;
    const int w = 64, h = 40, px = 30, py = 20;
    struct Case {
        int learned, value;
        int up, down;  // offsets of the neighbours above and below (px, py)
        bool foreground;
    } cases[] = {
        {100, 115, 0, 0, false}, {100, 116, 0, 0, true}, {100, 87, 0, 0, false}, {100, 85, 0, 0, true},
        {200, 226, 0, 0, false}, {200, 227, 0, 0, true}, {100, 100, 30, 0, false}, {100, 100, 20, -20, true},
        {100, 100, 16, -16, false}, {100, 100, 30, -30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.learned << " -> " << c.value << ", up " << c.up << ", down " << c.down);
        BgModel* m = nullptr;
        ASSERT_EQ(CreateLBPOpenCLModel(&m, w, h, 5, 10, 1), 0);
        Frame f(w, h), fg(w, h);
        int64_t t = 0;
        for (int k = 0; k < 3; ++k) playFlat(m, f, fg, c.learned, t);
        std::fill(f.px.begin(), f.px.end(), static_cast<uint8_t>(c.value));
        f.at(px, py - 1) = static_cast<uint8_t>(c.value + c.up);
        f.at(px, py + 1) = static_cast<uint8_t>(c.value + c.down);
        run(m, f, fg, t += 1000000);
        EXPECT_EQ(fg.at(px, py) != 0, c.foreground);
        if (c.up == 0 && c.down == 0) {
            EXPECT_EQ(foregroundShare(fg), c.foreground ? 1.0 : 0.0) << "every pixel alike";
        }
        m->Release(m);
    }
}

// Neighbours stop at the image's edges: a pixel on a row's end or on the
// first or last row stands in for its missing neighbours, it never reads the
// next row's other end. A bright edge line (200 on 100) that goes away is
// foreground on the line and on the pixels beside it, and nowhere else: not
// on the row ends across the image, which a wrapped read would reach.
TEST(LBPOpenCL, EdgePixelsReadNoNeighbourFromTheOtherEnd) {
    OclTestEnv env;
    const int w = 128, h = 12;  // rows two work-groups long: both of the kernel's paths run
    struct Line {
        const char* name;
        bool (*on)(int x, int y);
        int (*dist)(int x, int y);  // distance to the line
    } lines[] = {
        {"last column", [](int x, int) { return x == w - 1; }, [](int x, int) { return w - 1 - x; }},
        {"first column", [](int x, int) { return x == 0; }, [](int x, int) { return x; }},
        {"last row", [](int, int y) { return y == h - 1; }, [](int, int y) { return h - 1 - y; }},
        {"first row", [](int, int y) { return y == 0; }, [](int, int y) { return y; }},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        BgModel* m = nullptr;
        ASSERT_EQ(CreateLBPOpenCLModel(&m, w, h, 5, 10, 1), 0);
        Frame f(w, h), fg(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) f.at(x, y) = l.on(x, y) ? 200 : 100;
        for (int k = 0; k < 3; ++k) run(m, f, fg, k * 1000000);
        std::fill(f.px.begin(), f.px.end(), 100);
        run(m, f, fg, 3 * 1000000);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) wrong += (fg.at(x, y) != 0) != (l.dist(x, y) <= 1);
        EXPECT_EQ(wrong, 0);
        m->Release(m);
    }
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
