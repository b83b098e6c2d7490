// The Gaussian background model through its operation table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "background/bg_model.h"
#include "hostapi/log.h"
#include "history_rule.h"

using namespace lensward;

namespace {

constexpr int64_t kSec = 10000000;

// A w x h 8-bit image in a buffer whose rows are `extra` bytes longer; the
// padding holds a sentinel that no operation may overwrite.
struct Frame {
    int w, h, step;
    std::vector<uint8_t> buf;
    static constexpr uint8_t kSentinel = 0xA5;
    Frame(int w_, int h_, int extra, uint8_t value = 0)
        : w(w_), h(h_), step(w_ + extra), buf(static_cast<size_t>(step) * h_, kSentinel) {
        fill(value);
    }
    uint8_t* data() { return buf.data(); }
    uint8_t& at(int x, int y) { return buf[static_cast<size_t>(step) * y + x]; }
    void fill(uint8_t v) {
        for (int y = 0; y < h; ++y) std::fill_n(&at(0, y), w, v);
    }
    bool paddingIntact() const {
        for (int y = 0; y < h; ++y)
            for (int x = w; x < step; ++x)
                if (buf[static_cast<size_t>(step) * y + x] != kSentinel) return false;
        return true;
    }
    int countNonZero() {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += at(x, y) != 0;
        return n;
    }
};

struct LogCapture {
    std::vector<std::pair<uint32_t, std::string>> lines;
    LogCapture() {
        hostlog::setSink(
            [](uint32_t level, const char* line, void* user) {
                static_cast<LogCapture*>(user)->lines.emplace_back(level, line);
            },
            this);
    }
    ~LogCapture() { hostlog::setSink(nullptr, nullptr); }
};

struct ModelPtr {
    BgModel* m = nullptr;
    ~ModelPtr() {
        if (m) m->Release(m);
    }
    BgModel* operator->() const { return m; }
};

void setParam(BgModel* m, const char* name, const char* value) {
    const char* names[] = {name};
    const char* values[] = {value};
    EXPECT_EQ(m->SetParams(m, names, values, 1), 0);
}

uint8_t background(BgModel* m, int x, int y) {
    int32_t step = 0;
    const uint8_t* b = m->GetBackground(m, &step);
    return b[static_cast<size_t>(step) * y + x];
}

class GaussianModel : public ::testing::Test {
protected:
    static constexpr int W = 37, H = 23;
    // Image, foreground and mask steps all differ from the width and each other.
    Frame img{W, H, 5}, fg{W, H, 11}, mask{W, H, 3};
    ModelPtr model;

    void create(int fps = 10, int secs = 15, int everyFrame = 0) {
        ASSERT_EQ(CreateBgGaussian(&model.m, W, H, fps, secs, everyFrame), 0);
        ASSERT_NE(model.m, nullptr);
    }
    void reset(uint8_t value) {
        img.fill(value);
        model->Reset(model.m, img.data(), img.step);
    }
    void process(int64_t t, int everyFrame = 0) {
        model->Process(model.m, img.data(), img.step, fg.data(), fg.step, everyFrame, t);
    }
    void update(int64_t t, int everyFrame = 0, bool withMask = false) {
        model->UpdateBackground(model.m, img.data(), img.step, fg.data(), fg.step, everyFrame, t,
                                withMask ? mask.data() : nullptr, withMask ? mask.step : 0);
    }
};

TEST(GaussianCreator, RejectsUnusableSizesWithALogLine) {
    struct Case {
        int w, h, fps;
    };
    const Case cases[] = {{2, 10, 10}, {10, 2, 10}, {-5, 10, 10}, {10, 10, 0}, {10, 10, -1},
                          {1 << 30, 1 << 30, 10}, {1 << 30, 3, 10}};
    for (const Case& c : cases) {
        LogCapture log;
        BgModel* m = reinterpret_cast<BgModel*>(&log);  // must be overwritten
        EXPECT_NE(CreateBgGaussian(&m, c.w, c.h, c.fps, 15, 0), 0) << c.w << "x" << c.h;
        EXPECT_EQ(m, nullptr);
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back().first, 2u);
    }
    EXPECT_NE(CreateBgGaussian(nullptr, 10, 10, 10, 15, 0), 0);
}

TEST(GaussianCreator, FillsItsRowOfTheTable) {
    ModelPtr m;
    ASSERT_EQ(CreateBgGaussian(&m.m, 3, 3, 1, 2, 1), 0);
    EXPECT_EQ(m->GetType(m.m), kBgTypeGaussian);
    for (void* p : {(void*)m->Reset, (void*)m->Release, (void*)m->GetBackground, (void*)m->Process,
                    (void*)m->UpdateBackground, (void*)m->GetForegroundCount,
                    (void*)m->ProcessAndLearn, (void*)m->GetParams, (void*)m->SetParams,
                    (void*)m->SetShadowWindow})
        EXPECT_NE(p, nullptr);
    for (void* p : {(void*)m->GetMotionImage, (void*)m->Reserved, (void*)m->CheckSuddenMovement,
                    (void*)m->IsForegroundLevel, (void*)m->GetFillDeltas})
        EXPECT_EQ(p, nullptr);
    int32_t step = 0;
    ASSERT_NE(m->GetBackground(m.m, &step), nullptr);
    EXPECT_EQ(step % 64, 0);

    const char* names[kBgMaxParams] = {};
    const char* defaults[kBgMaxParams] = {};
    int32_t count = 0;
    EXPECT_EQ(m->GetParams(m.m, names, defaults, &count), 0);
    ASSERT_EQ(count, 7);
    const char* wantNames[] = {"MHITime", "AutoIlluminationSensitivity", "AutoShadowSensitivity",
                               "ShadowSensitivityVal", "IlluminationSensitivityVal",
                               "RemoveShadowOnFrame", "GaussianLowContrast"};
    const char* wantDefaults[] = {"5", "1", "1", "180", "200", "0", "0"};
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(names[i], wantNames[i]);
        EXPECT_STREQ(defaults[i], wantDefaults[i]);
    }
}

TEST(LearningRate, FollowsTheRule) {
    EXPECT_FLOAT_EQ(bgLearningRate(10, 15, 0, false), 1.0f / 15.0f);   // once a second
    EXPECT_FLOAT_EQ(bgLearningRate(10, 15, 1, false), 1.0f / 150.0f);  // every frame
    EXPECT_FLOAT_EQ(bgLearningRate(10, 15, 0, true), 1.0f / 150.0f);   // MOG form
    EXPECT_EQ(bgLearningRate(10, 0, 0, false), INFINITY);              // 1 / 0 in float
    EXPECT_EQ(bgLearningRate(0, 15, 1, false), INFINITY);
    EXPECT_LT(bgLearningRate(10, -15, 0, false), 0.0f);
    // No overflow of the 32-bit product.
    EXPECT_GT(bgLearningRate(1 << 20, 1 << 20, 1, false), 0.0f);
}

TEST_F(GaussianModel, ForegroundIsTheErodedResidualWithTheOuterFrameKept) {
    create();
    reset(100);
    process(kSec);
    EXPECT_EQ(fg.countNonZero(), 0);
    EXPECT_EQ(model->GetForegroundCount(model.m), 0);

    // Uniform change of 10 over a deviation of 5: residual 5 everywhere.
    img.fill(110);
    process(2 * kSec);
    EXPECT_EQ(model->GetForegroundCount(model.m), W * H);
    EXPECT_EQ(fg.at(0, 0), 5);
    EXPECT_EQ(fg.at(W / 2, H / 2), 5);

    // Single-pixel spikes: kept on the outer frame, eroded inside.
    img.fill(100);
    img.at(0, 7) = 180;       // left column
    img.at(W - 1, 0) = 180;   // top-right corner
    img.at(12, H - 1) = 180;  // bottom row
    img.at(10, 10) = 180;     // inside
    process(3 * kSec);
    EXPECT_EQ(fg.at(0, 7), 75);
    EXPECT_EQ(fg.at(W - 1, 0), 75);
    EXPECT_EQ(fg.at(12, H - 1), 75);
    EXPECT_EQ(fg.at(10, 10), 0);
    EXPECT_EQ(fg.at(1, 7), 0);  // its inner neighbour sees the background too
    EXPECT_EQ(model->GetForegroundCount(model.m), 3);
    EXPECT_EQ(fg.countNonZero(), 3);
    EXPECT_TRUE(fg.paddingIntact());
    EXPECT_TRUE(img.paddingIntact());
}

TEST_F(GaussianModel, LowContrastResidualIsTheScaledRatio) {
    create();
    reset(100);
    setParam(model.m, "GaussianLowContrast", "not a number");  // kept off
    img.fill(110);
    process(kSec);
    EXPECT_EQ(fg.at(5, 5), 5);
    setParam(model.m, "GaussianLowContrast", "1");
    process(2 * kSec);
    EXPECT_EQ(fg.at(5, 5), 32);  // round(16 x 10 / 5)
    EXPECT_EQ(fg.at(0, 0), 32);
    // Unknown names and empty lists change nothing.
    const char* names[] = {"gaussianlowcontrast", "Nothing"};
    const char* values[] = {"0", "0"};
    EXPECT_EQ(model->SetParams(model.m, names, values, 2), 0);
    EXPECT_EQ(model->SetParams(model.m, nullptr, nullptr, 0), 0);
    EXPECT_EQ(model->SetParams(model.m, names, values, 0), 0);
    process(3 * kSec);
    EXPECT_EQ(fg.at(5, 5), 32);
}

TEST_F(GaussianModel, LearnsOnceASecondAndNeverBackwards) {
    create(10, 15, 0);  // alpha = 1/15, weight 17
    reset(100);
    img.fill(200);
    // M = 200 x 17 + floor(25600 x 239 / 256) = 27300, B = (27300 + 128) >> 8.
    update(kSec);
    EXPECT_EQ(background(model.m, 3, 3), 107);
    update(kSec + kSec / 2);  // within a second: no learning
    EXPECT_EQ(background(model.m, 3, 3), 107);
    update(kSec / 2);  // earlier than the last learning time
    EXPECT_EQ(background(model.m, 3, 3), 107);
    update(2 * kSec);
    EXPECT_GT(background(model.m, 3, 3), 107);
}

TEST_F(GaussianModel, EveryFrameLearningWithATinyRateStillMoves) {
    create(30, 30, 1);  // alpha x 256 = 0.28: weight 1, not 0
    reset(100);
    img.fill(200);
    uint32_t m = 100 * 256;
    for (int i = 1; i <= 20; ++i) {
        update(i * kSec / 30, 1);
        m = 200 * 1 + m * 255 / 256;
    }
    EXPECT_EQ(background(model.m, 4, 4), (m + 128) >> 8);
    EXPECT_GT(background(model.m, 4, 4), 100);
}

// Rates of 1 or more (one second of background, or none: 1 / 0 is infinite)
// replace the model by the frame instead of wrapping the 8-bit weights.
TEST(GaussianRates, FullRateReplacesTheBackground) {
    for (int secs : {1, 0}) {
        ModelPtr m;
        ASSERT_EQ(CreateBgGaussian(&m.m, 9, 7, 10, secs, 0), 0);
        Frame img(9, 7, 1, 100), fg(9, 7, 2);
        m->Reset(m.m, img.data(), img.step);
        img.fill(200);
        m->UpdateBackground(m.m, img.data(), img.step, fg.data(), fg.step, 0, kSec, nullptr, 0);
        EXPECT_EQ(background(m.m, 4, 3), 200) << secs;
        // Variance = 255 x 256 (saturated square of 100): deviation round(2 sqrt(255)) = 32.
        img.fill(200 + 32);
        m->Process(m.m, img.data(), img.step, fg.data(), fg.step, 0, 2 * kSec);
        EXPECT_EQ(fg.countNonZero(), 0) << secs;
    }
}

TEST_F(GaussianModel, UpdateRunsProcessOnlyForAnUnseenFrameTime) {
    create();
    reset(100);
    process(kSec);  // fg from an unchanged frame: empty
    img.fill(150);
    update(kSec);  // same time: the foreground of the first frame stays
    EXPECT_EQ(fg.countNonZero(), 0);
    update(3 * kSec);  // unseen time: Process runs on this frame first
    EXPECT_EQ(fg.countNonZero(), W * H);
    img.fill(100);
    update(3 * kSec);  // the last call cleared the processed flag: Process again
    EXPECT_EQ(fg.countNonZero(), 0);
    process(4 * kSec);
    img.fill(150);
    update(5 * kSec);  // processed, but for another frame time
    EXPECT_EQ(fg.countNonZero(), W * H);
}

// Left half: an object the engine masks and that keeps changing; right half:
// static and unmasked. With MHITime 20 (learning once a second), after the ten
// unconditional steps both halves are relearned every third step; the free half
// learns always from step 20 (no object for MHITime), the object half from
// step 40 (an object for twice MHITime).
TEST_F(GaussianModel, MotionHistoryRuleDecidesWhereToLearn) {
    create(10, 15, 0);
    reset(128);
    setParam(model.m, "MHITime", "20");
    for (int n = 1; n <= 45; ++n) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                img.at(x, y) = x < W / 2 ? (n % 2 ? 255 : 0) : 128;
                mask.at(x, y) = x < W / 2 ? 255 : 0;
            }
        update(n * kSec, 0, true);
        const bool relearn = n > 10 && (n - 11) % 3 == 0;
        const bool wantObject = n <= 10 || relearn || n >= 40;
        const bool wantFree = n <= 10 || relearn || n >= 20;
        ASSERT_EQ(mask.at(4, H / 2), wantObject ? 255 : 0) << "step " << n;
        ASSERT_EQ(mask.at(W - 4, H / 2), wantFree ? 255 : 0) << "step " << n;
        ASSERT_GT(fg.at(4, H / 2), 5) << "step " << n;
    }
    EXPECT_TRUE(mask.paddingIntact());
}

TEST_F(GaussianModel, MaskedLearningLeavesUnlearnedPixels) {
    create(10, 15, 0);
    reset(100);
    setParam(model.m, "MHITime", "20");
    img.fill(100);
    for (int n = 1; n <= 11; ++n) {
        mask.fill(255);
        update(n * kSec, 0, true);
    }
    const uint8_t before = background(model.m, 5, 5);
    img.fill(200);
    mask.fill(255);
    update(12 * kSec, 0, true);  // step 12: relearned at 11, not yet again
    EXPECT_EQ(mask.at(5, 5), 0);
    EXPECT_EQ(background(model.m, 5, 5), before);
}

TEST_F(GaussianModel, ProcessAndLearnEqualsProcessThenUnmaskedUpdate) {
    ModelPtr twin;
    create(10, 15, 0);
    ASSERT_EQ(CreateBgGaussian(&twin.m, W, H, 10, 15, 0), 0);
    setParam(model.m, "GaussianLowContrast", "1");  // ProcessAndLearn ignores it
    std::mt19937 rng(7);
    Frame fg2(W, H, 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) img.at(x, y) = static_cast<uint8_t>(rng());
    model->Reset(model.m, img.data(), img.step);
    twin->Reset(twin.m, img.data(), img.step);
    for (int n = 1; n <= 8; ++n) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) img.at(x, y) = static_cast<uint8_t>(img.at(x, y) + rng() % 9);
        const int64_t t = n * kSec / 2;  // learns every other frame
        model->ProcessAndLearn(model.m, img.data(), img.step, fg.data(), fg.step, 0, t);
        twin->UpdateBackground(twin.m, img.data(), img.step, fg2.data(), fg2.step, 0, t, nullptr, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                ASSERT_EQ(fg.at(x, y), fg2.at(x, y));
                ASSERT_EQ(background(model.m, x, y), background(twin.m, x, y));
            }
        EXPECT_EQ(model->GetForegroundCount(model.m), twin->GetForegroundCount(twin.m));
    }
}

TEST_F(GaussianModel, BadArgumentsAreLoggedAndIgnored) {
    create();
    reset(100);
    LogCapture log;
    img.fill(200);
    fg.fill(7);
    model->Process(model.m, nullptr, img.step, fg.data(), fg.step, 0, kSec);
    model->Process(model.m, img.data(), W - 1, fg.data(), fg.step, 0, kSec);
    model->UpdateBackground(model.m, img.data(), img.step, nullptr, 0, 0, kSec, nullptr, 0);
    model->UpdateBackground(model.m, img.data(), img.step, fg.data(), fg.step, 0, kSec,
                            mask.data(), 1);
    model->Reset(model.m, nullptr, 0);
    EXPECT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(fg.at(3, 3), 7);
    EXPECT_EQ(background(model.m, 3, 3), 100);
}

// A static textured scene with a moving bright square: once learned, the
// foreground covers the square and nothing else.
TEST(GaussianScene, MovingSquareIsForegroundAndNothingElse) {
    constexpr int W = 160, H = 120, kSide = 20;
    std::mt19937 rng(11);
    Frame texture(W, H, 0), img(W, H, 8), fg(W, H, 24);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            texture.at(x, y) = static_cast<uint8_t>(60 + (x * 7 + y * 13) % 60 + rng() % 40);
    ModelPtr m;
    ASSERT_EQ(CreateBgGaussian(&m.m, W, H, 10, 15, 0), 0);
    for (int y = 0; y < H; ++y) std::copy_n(&texture.at(0, y), W, &img.at(0, y));
    m->Reset(m.m, img.data(), img.step);
    int sx = 0, sy = 0;
    for (int n = 1; n <= 120; ++n) {  // 12 s at 10 fps
        sx = 10 + (n * 3) % (W - kSide - 20);
        sy = 30 + n % 40;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inSquare = x >= sx && x < sx + kSide && y >= sy && y < sy + kSide;
                const int noise = static_cast<int>(rng() % 5) - 2;
                img.at(x, y) = inSquare ? 250
                                        : static_cast<uint8_t>(std::clamp(texture.at(x, y) + noise, 0, 255));
            }
        const int64_t t = n * kSec / 10;
        m->Process(m.m, img.data(), img.step, fg.data(), fg.step, 0, t);
        m->UpdateBackground(m.m, img.data(), img.step, fg.data(), fg.step, 0, t, nullptr, 0);
    }
    int inside = 0, outside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool core = x > sx && x < sx + kSide - 1 && y > sy && y < sy + kSide - 1;
            const bool near = x >= sx - 1 && x <= sx + kSide && y >= sy - 1 && y <= sy + kSide;
            if (core) inside += fg.at(x, y) != 0;
            if (!near) outside += fg.at(x, y) != 0;
        }
    EXPECT_EQ(inside, (kSide - 2) * (kSide - 2));
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(fg.paddingIntact());
}

// One learning step from a Reset, in the model's fixed point worked through
// by hand: a = trunc(256 alpha) (at least 1), M = f a + floor(256 r (256 - a) / 256),
// B = (M + 128) >> 8, V = min(255, d^2) 3a + floor(1280 (256 - 3a) / 256),
// S = round(2 sqrt((V + 128) >> 8)); a probe p then shows max(0, |p - B| - S).
TEST(GaussianLearning, OneStepInFixedPoint) {
    struct Case {
        int fps, secs, everyFrame;
        int reset, frame, probe;
        int wantBackground, wantFg;
    };
    const Case cases[] = {
        // alpha 1/15: a = 17 (17.07), 3a = 51. M = 1870 + 23900 = 25770, B = 101;
        // V = 5100 + 1025 = 6125, S8 = 24, S = round(9.80) = 10. |130 - 101| - 10.
        {10, 15, 0, 100, 110, 130, 101, 19},
        // alpha 1/10: a = 25 (25.6 truncated), 3a = 75. M = 2750 + 23100 = 25850,
        // B = 101; V = 7500 + 905 = 8405, S8 = 33, S = round(11.49) = 11.
        {10, 10, 0, 100, 110, 130, 101, 18},
        // alpha 1/5: a = 51, 3a = 153. M = 9180 + 16400 = 25580, B = 100;
        // d = 100, d^2 saturates to 255: V = 39015 + 515 = 39530, S8 = 154,
        // S = round(24.82) = 25. |160 - 100| - 25.
        {10, 5, 0, 80, 180, 160, 100, 35},
        // Every frame at 25 fps for 20 s: alpha x 256 = 0.512, a = 1, 3a = 3.
        // M = 200 + 25500 = 25700, B = 100; V = 765 + 1265 = 2030, S8 = 8,
        // S = round(5.66) = 6. |120 - 100| - 6.
        {25, 20, 1, 100, 200, 120, 100, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.secs << " s");
        ModelPtr m;
        ASSERT_EQ(CreateBgGaussian(&m.m, 9, 7, c.fps, c.secs, c.everyFrame), 0);
        Frame img(9, 7, 3, static_cast<uint8_t>(c.reset)), fg(9, 7, 1);
        m->Reset(m.m, img.data(), img.step);
        img.fill(static_cast<uint8_t>(c.frame));
        m->UpdateBackground(m.m, img.data(), img.step, fg.data(), fg.step, c.everyFrame, kSec,
                            nullptr, 0);
        EXPECT_EQ(background(m.m, 4, 3), c.wantBackground);
        img.fill(static_cast<uint8_t>(c.probe));
        m->Process(m.m, img.data(), img.step, fg.data(), fg.step, c.everyFrame, kSec + 1);
        EXPECT_EQ(fg.at(4, 3), c.wantFg);
        EXPECT_EQ(fg.at(0, 0), c.wantFg);
    }
}

// The motion-history rule against a plain per-pixel reading of it, on scripted
// masks (0, 254, 255) and foreground levels (0, 5, 6, 200) that hold for a few
// steps at a time, so that every period is reached exactly somewhere. Learning
// once a second counts periods in learning steps; every frame, in frames.
TEST(GaussianLearning, MotionHistoryRuleFollowsItsReading) {
    constexpr int W = 16, H = 6, kSteps = 60;
    for (const int everyFrame : {0, 1}) {
        SCOPED_TRACE(everyFrame ? "every frame" : "once a second");
        const uint32_t fps = 2, mhi = 3, scale = everyFrame ? fps : 1;
        ModelPtr m;
        ASSERT_EQ(CreateBgGaussian(&m.m, W, H, static_cast<int>(fps), 15, everyFrame), 0);
        setParam(m.m, "MHITime", "3");
        Frame img(W, H, 2, 90), fg(W, H, 3), mask(W, H, 1);
        m->Reset(m.m, img.data(), img.step);
        std::vector<uint32_t> obj(W * H, 0), fre(W * H, 0), lrn(W * H, 0);
        std::vector<uint8_t> maskIn(W * H, 0), fgIn(W * H, 0);
        std::mt19937 rng(23 + everyFrame);
        const uint8_t maskLevels[] = {0, 254, 255, 255};
        const uint8_t fgLevels[] = {0, 5, 6, 200};
        for (uint32_t n = 1; n <= kSteps; ++n) {
            const int64_t t = static_cast<int64_t>(n) * kSec;
            m->Process(m.m, img.data(), img.step, fg.data(), fg.step, everyFrame, t);
            for (int i = 0; i < W * H; ++i) {
                if (rng() % 4 == 0) maskIn[i] = maskLevels[rng() % 4];
                if (rng() % 4 == 0) fgIn[i] = fgLevels[rng() % 4];
                mask.at(i % W, i / W) = maskIn[i];
                fg.at(i % W, i / W) = fgIn[i];
            }
            m->UpdateBackground(m.m, img.data(), img.step, fg.data(), fg.step, everyFrame, t,
                                mask.data(), mask.step);
            for (int i = 0; i < W * H; ++i) {
                const bool object = maskIn[i] == 255 && fgIn[i] > 5;
                const bool learns = n <= 10 || historyLearns(object, n, mhi * scale, 2 * scale,
                                                             obj[i], fre[i], lrn[i]);
                const uint8_t want = learns ? 255 : 0;
                ASSERT_EQ(mask.at(i % W, i / W), want) << "step " << n << ", pixel " << i;
            }
        }
        EXPECT_TRUE(mask.paddingIntact());
    }
}

// Reset restarts the learning clock and the learning count: a frame time
// before the last learning step learns again, and the ten unconditional
// steps start over.
TEST(GaussianLearning, ResetRestartsTheClockAndTheCount) {
    constexpr int W = 8, H = 5;
    ModelPtr m;
    ASSERT_EQ(CreateBgGaussian(&m.m, W, H, 10, 15, 0), 0);
    setParam(m.m, "MHITime", "100");
    Frame img(W, H, 1, 100), fg(W, H, 2), mask(W, H, 3);
    m->Reset(m.m, img.data(), img.step);
    for (int n = 1; n <= 12; ++n) {
        mask.fill(0);
        m->UpdateBackground(m.m, img.data(), img.step, fg.data(), fg.step, 0, (100 + n) * kSec,
                            mask.data(), mask.step);
    }
    ASSERT_EQ(mask.countNonZero(), 0);  // step 12: relearned at 11, too soon again
    m->Reset(m.m, img.data(), img.step);
    img.fill(200);
    for (int n = 1; n <= 2; ++n) {
        mask.fill(0);
        m->UpdateBackground(m.m, img.data(), img.step, fg.data(), fg.step, 0, n * kSec,
                            mask.data(), mask.step);
        EXPECT_EQ(mask.countNonZero(), W * H) << "learning step " << n << " after the Reset";
    }
    EXPECT_GT(background(m.m, 3, 3), 100);
}

}  // namespace
