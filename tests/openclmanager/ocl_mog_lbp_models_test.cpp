#include "openclmanager/ocl_mog_lbp_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
    // The Gaussian model: groups of 256 items, each item covering as many
    // pixels as the device packs floats.
    std::string all;
    hostlog::setSink([](uint32_t, const char* line, void* u) { *static_cast<std::string*>(u) += line; }, &all);
    BgModel* m = nullptr;
    ASSERT_EQ(CreateGaussianOpenCLModel(&m, 100, 100, 25, 15, 0), 0);
    hostlog::setSink(nullptr, nullptr);
    const size_t at = all.find("Data Packing = ");
    ASSERT_NE(at, std::string::npos);
    const int packing = std::atoi(all.c_str() + at + 15);
    ASSERT_GE(packing, 1);
    const int items = (10000 + packing - 1) / packing, global = (items + 255) / 256 * 256;
    EXPECT_NE(all.find("Global Work Size \t\t= " + std::to_string(global) + "\nLocal Work Size \t\t= 256\n# of Work Groups \t\t= " +
                       std::to_string(global / 256) + "\n"),
              std::string::npos)
        << all;
    m->Release(m);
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

namespace {

std::vector<std::string> linesOf(const hostlog::ScopedCapture& c) {
    std::vector<std::string> out;
    for (const auto& l : c.lines()) out.push_back(l.text);
    return out;
}

int countOf(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& l : lines) n += l == text;
    return n;
}

}  // namespace

// Binding reports: the frame once, when it is first bound; the foreground
// image whenever it is a new one; the Gaussian model's mask likewise; a frame
// without images is reported by the Gaussian and MOG models.
TEST(OpenCLModels, BindingsAreReportedWhenTheyChange) {
    OclTestEnv env;
    struct Case {
        BgCreateFn create;
        const char* input;
        const char* output;
        const char* update;  // Gaussian only
        const char* unbound;
    } cases[] = {
        {CreateGaussianOpenCLModel, "setInput (ckBgGaussian)\n", "setOutput (ckBgGaussian)\n",
         "setUpdate (ckBgGaussian)\n", "(ckBgGaussian) Compute invoked without prior call to SetInOut\n"},
        {CreateMOGOpenCLModel, "setInput (ckBgMOG)\n", "setOutput (BgMOGData)\n", nullptr,
         "(ckBgMOG) Compute invoked without prior call to SetInOut\n"},
        {CreateLBPOpenCLModel, "setInput (ckBgLBP)\n", "setOutput (ckBgLBP)\n", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        BgModel* m = nullptr;
        ASSERT_EQ(c.create(&m, 24, 16, 5, 10, 1), 0);
        Frame f1(24, 16), f2(24, 16), fg1(24, 16), fg2(24, 16), mask1(24, 16), mask2(24, 16);
        hostlog::ScopedCapture capture;
        m->Process(m, f1.data(), f1.step, fg1.data(), fg1.step, 1, 0);
        m->Process(m, f2.data(), f2.step, fg1.data(), fg1.step, 1, 1);
        auto lines = linesOf(capture);
        EXPECT_EQ(countOf(lines, c.input), 1);
        EXPECT_EQ(countOf(lines, c.output), 1);
        m->Process(m, f2.data(), f2.step, fg2.data(), fg2.step, 1, 2);
        m->Process(m, f1.data(), f1.step, fg1.data(), fg1.step, 1, 3);
        lines = linesOf(capture);
        EXPECT_EQ(countOf(lines, c.input), 1);
        EXPECT_EQ(countOf(lines, c.output), 3);
        if (c.update) {
            for (uint8_t* mk : {mask1.data(), mask1.data(), mask2.data()})
                m->UpdateBackground(m, f1.data(), f1.step, fg1.data(), fg1.step, 1, 4, mk, mask1.step);
            EXPECT_EQ(countOf(linesOf(capture), c.update), 2);
        }
        capture.clear();
        m->Process(m, nullptr, 24, fg1.data(), fg1.step, 1, 5);
        m->Process(m, f1.data(), f1.step, nullptr, 24, 1, 6);
        lines = linesOf(capture);
        if (c.unbound) {
            EXPECT_EQ(countOf(lines, c.unbound), 2);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        m->Release(m);
    }
}

// Images whose rows are narrower than the model are refused with a line and
// left as they are; the model goes on working with proper images.
TEST(OpenCLModels, NarrowRowStepsAreRefusedAndChangeNothing) {
    OclTestEnv env;
    for (BgCreateFn create : {CreateGaussianOpenCLModel, CreateMOGOpenCLModel, CreateLBPOpenCLModel}) {
        BgModel* m = nullptr;
        ASSERT_EQ(create(&m, 24, 16, 5, 10, 1), 0);
        std::vector<uint8_t> narrow(23 * 16, 9), frame(24 * 16, 100);
        hostlog::ScopedCapture capture;
        EXPECT_EQ(m->Process(m, frame.data(), 24, narrow.data(), 23, 1, 0), 0);
        EXPECT_EQ(m->Process(m, narrow.data(), 23, frame.data(), 24, 1, 1), 0);
        EXPECT_EQ(m->UpdateBackground(m, frame.data(), 24, narrow.data(), 23, 1, 2, nullptr, 0), 0);
        EXPECT_EQ(m->UpdateBackground(m, frame.data(), 24, frame.data(), 24, 1, 3, narrow.data(), 23), 0);
        EXPECT_TRUE(capture.contains("ignored")) ;
        for (uint8_t v : narrow) ASSERT_EQ(v, 9);
        EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t v) { return v == 100; }));
        // Still working: a square on a flat background is found.
        Frame f(24, 16), fg(24, 16);
        for (int i = 0; i < 3; ++i) {
            std::fill(f.px.begin(), f.px.end(), 100);
            run(m, f, fg, 10 + i);
        }
        for (int y = 4; y < 12; ++y)
            for (int x = 8; x < 16; ++x) f.at(x, y) = 250;
        run(m, f, fg, 20);
        EXPECT_NE(fg.at(12, 8), 0);
        m->Release(m);
    }
}

// What the table slots of both models answer: the processor MOG model's
// settings list, no sudden movement, a learn-only ProcessAndLearn, Reset (the
// MOG model's restarts its mixture; the LBP model has none), and Reset on a
// model whose OpenCL set-up failed (the MOG model says so).
TEST(MOGLBPOpenCL, TableSlotsAndSettingsList) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"MaxSuddenMovement", "5"},       {"RemoveShadowOnFrame", "0"},        {"UseNewSegmentation", "0"},
        {"AutoShadowSensitivity", "1"},   {"AutoIlluminationSensitivity", "1"}, {"ShadowSensitivityVal", "180"},
        {"IlluminationSensitivityVal", "200"}, {"MHITime", "5"},                {"CheckSuddenMovement", "0"}};
    struct Case {
        BgCreateFn create;
        int type;
        int32_t resetInert;
    } cases[] = {{CreateMOGOpenCLModel, 8, 1}, {CreateLBPOpenCLModel, 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        for (const bool working : {true, false}) {
            OclTestEnv env(working ? LENSWARD_ALGOS_DIR : "/nonexistent-lensward-algos");
            BgModel* m = nullptr;
            ASSERT_EQ(c.create(&m, 16, 8, 5, 10, 1), working ? 0 : 1);
            ASSERT_NE(m, nullptr);
            Frame f(16, 8), fg(16, 8);
            std::fill(f.px.begin(), f.px.end(), 90);
            EXPECT_EQ(m->Reset(m, f.data(), f.step), working ? 0 : c.resetInert);
            if (!working) {
                // Every frame is still answered normally.
                EXPECT_EQ(m->Process(m, f.data(), f.step, fg.data(), fg.step, 1, 0), 0);
                EXPECT_EQ(m->UpdateBackground(m, f.data(), f.step, fg.data(), fg.step, 1, 0, nullptr, 0), 0);
                m->Release(m);
                continue;
            }
            EXPECT_EQ(m->GetType(m), c.type);
            EXPECT_EQ(m->GetForegroundCount(m), 0);
            EXPECT_EQ(m->GetMotionImage, nullptr);
            EXPECT_EQ(m->IsForegroundLevel, nullptr);
            EXPECT_EQ(m->GetFillDeltas, nullptr);
            ASSERT_NE(m->ProcessAndLearn, nullptr);
            EXPECT_EQ(m->ProcessAndLearn(m, f.data(), f.step, fg.data(), fg.step, 1, 0), 0);
            EXPECT_EQ(m->SetShadowWindow(m, 1, 2, 3, 4), 0);
            const char* on[] = {"CheckSuddenMovement", "checksuddenmovement", "MaxSuddenMovement"};
            const char* one[] = {"1", "1", "0"};
            m->SetParams(m, on, one, 3);
            EXPECT_EQ(m->CheckSuddenMovement(m, f.data(), f.step, fg.data(), fg.step, 0, 0, 16, 8), 0);
            const char* names[kBgMaxParams];
            const char* defaults[kBgMaxParams];
            int32_t n = 0;
            m->GetParams(m, names, defaults, &n);
            ASSERT_EQ(n, static_cast<int32_t>(keys.size()));
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(names[i], keys[i].first);
                EXPECT_EQ(defaults[i], keys[i].second);
            }
            m->Release(m);
        }
    }
}

namespace {

// One frame of `value` everywhere after a Reset from a flat 100 and `warmup`
// frames of 100; true when the frame is foreground (every pixel alike).
bool mogForegroundAfter(int warmup, int value) {
    BgModel* m = nullptr;
    EXPECT_EQ(CreateMOGOpenCLModel(&m, 8, 8, 10, 3, 0), 0);
    Frame f(8, 8), fg(8, 8);
    std::fill(f.px.begin(), f.px.end(), 100);
    m->Reset(m, f.data(), f.step);
    for (int i = 0; i < warmup; ++i) run(m, f, fg, i);
    std::fill(f.px.begin(), f.px.end(), static_cast<uint8_t>(value));
    run(m, f, fg, warmup);
    const double share = foregroundShare(fg);
    m->Release(m);
    EXPECT_TRUE(share == 0.0 || share == 1.0);
    return share == 1.0;
}

}  // namespace

// A frame matches a component when its squared distance is within 4 of its
// variances. The reset gives each pixel one component: the frame, variance 30,
// weight 1 (so 100 +- 10 matches at once, 100 +- 11 does not); a still scene
// brings the variance down to its floor of 4 (100 +- 4 matches, +- 5 does not).
TEST(MOGOpenCL, ResetAndMatchFactorDecideTheFirstMatches) {
    OclTestEnv env;
    struct Case {
        int warmup, value;
        bool foreground;
    } cases[] = {{0, 100, false}, {0, 110, false}, {0, 111, true},  {0, 90, false}, {0, 89, true},
                 {30, 104, false}, {30, 105, true}, {30, 96, false}, {30, 95, true}};
    for (const Case& c : cases)
        EXPECT_EQ(mogForegroundAfter(c.warmup, c.value), c.foreground) << c.warmup << " frames, then " << c.value;
}

// A still object stays foreground until the background component, decaying
// by exp(ln(0.11111116) / L) a frame (L = fps x BackgroundLengthSecs), falls
// below the 0.7 that makes the object's component part of the background; the
// object's component starts at max(alpha, 1 / L) and learns at alpha.
TEST(MOGOpenCL, AStillObjectJoinsTheBackgroundAsTheOldComponentDecays) {
    OclTestEnv env;
    const int fps = 10, secs = 3;
    const double length = fps * secs, alpha = 1.0 / length;
    const double keep = std::exp(std::log(0.11111116409301758) / length);
    // The two weights after the object's first frame, then frame by frame.
    double wOld = keep, wNew = alpha, expected = 1;
    for (;; ++expected) {
        const double s = wOld + wNew;
        wOld /= s;
        wNew /= s;
        if (wOld < 0.7) break;
        wNew += alpha * (1 - wNew);
        wOld *= keep;
    }
    ASSERT_EQ(expected, 9);  // frames of foreground
    BgModel* m = nullptr;
    ASSERT_EQ(CreateMOGOpenCLModel(&m, 8, 8, fps, secs, 0), 0);
    Frame f(8, 8), fg(8, 8);
    std::fill(f.px.begin(), f.px.end(), 100);
    m->Reset(m, f.data(), f.step);
    int64_t t = 0;
    for (int i = 0; i < 60; ++i) run(m, f, fg, t++);
    ASSERT_EQ(foregroundShare(fg), 0.0);
    std::fill(f.px.begin(), f.px.end(), 200);
    int foreground = 0;
    for (int i = 0; i < 20; ++i) {
        run(m, f, fg, t++);
        const double share = foregroundShare(fg);
        ASSERT_TRUE(share == 0.0 || share == 1.0);
        if (share == 1.0) {
            EXPECT_EQ(foreground, i) << "foreground frames are the first ones";
            ++foreground;
        }
    }
    EXPECT_EQ(foreground, expected);
    m->Release(m);
}

// A matched model's mean follows the frame at 0.1: after k frames of 114 on a
// background of 100 (within the tolerance, so matched) the mean is
// 114 - 14 x 0.9^k, and a frame of 128 matches it only once it has reached
// 128 - 0.1 x 128 - 4 = 111.2, which takes 16 frames (15 leave it at 111.12).
TEST(LBPOpenCL, MatchedMeanFollowsTheFrameAtOneTenth) {
    OclTestEnv env;
    for (const int k : {15, 16}) {
        BgModel* m = nullptr;
        ASSERT_EQ(CreateLBPOpenCLModel(&m, 8, 8, 5, 10, 1), 0);
        Frame f(8, 8), fg(8, 8);
        int64_t t = 0;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(playFlat(m, f, fg, 100, t), 0.0);
        for (int i = 0; i < k; ++i) EXPECT_EQ(playFlat(m, f, fg, 114, t), 0.0) << "114, frame " << i + 1;
        EXPECT_EQ(playFlat(m, f, fg, 128, t), k < 16 ? 1.0 : 0.0) << k << " frames of 114";
        m->Release(m);
    }
}
