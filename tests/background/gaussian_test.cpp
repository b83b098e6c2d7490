// The Gaussian background model through its operation table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "background/bg_model.h"
#include "hostapi/log.h"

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

}  // namespace
