// MOG background model: mixture trajectory, fixed-point wrap-arounds, motion
// levels, shadow marks, sudden movement and the operation table.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "background/mog.h"
#include "background/mog_model.h"
#include "history_rule.h"

namespace lensward {
namespace {

struct Key {
    const char* name;
    const char* value;
};

// One model plus the caller's foreground image; frames are fed at 1 s / fps.
class Mog {
public:
    Mog(int w, int h, int fps, int secs, std::vector<Key> keys = {}) : fg(h, w, CV_8U) {
        EXPECT_EQ(CreateBgMOG(&model, w, h, fps, secs, 0), 0);
        const char* names[kBgMaxParams];
        const char* defaults[kBgMaxParams];
        int32_t count = 0;
        model->GetParams(model, names, defaults, &count);
        std::vector<const char*> values(defaults, defaults + count);
        for (const Key& k : keys)
            for (int i = 0; i < count; ++i)
                if (!std::strcmp(names[i], k.name)) values[i] = k.value;
        model->SetParams(model, names, values.data(), count);
    }
    ~Mog() {
        if (model) model->Release(model);
    }
    BgMOG* s() { return asMOG(model); }
    void reset(const cv::Mat& img) { model->Reset(model, img.data, int32_t(img.step)); }
    void process(const cv::Mat& img) {
        time += 2000000;
        model->Process(model, img.data, int32_t(img.step), fg.data, int32_t(fg.step), 1, time);
    }
    void update(const cv::Mat& img, cv::Mat* mask = nullptr) {
        model->UpdateBackground(model, img.data, int32_t(img.step), fg.data, int32_t(fg.step), 1,
                                time, mask ? mask->data : nullptr,
                                mask ? int32_t(mask->step) : 0);
    }
    void frame(const cv::Mat& img) {
        process(img);
        update(img);
    }
    // ProcessAndLearn into `out` (the model's own foreground when null).
    void processAndLearn(const cv::Mat& img, cv::Mat* out = nullptr) {
        cv::Mat& f = out ? *out : fg;
        model->ProcessAndLearn(model, img.data, int32_t(img.step), f.data, int32_t(f.step), 1, 0);
    }
    int32_t sudden(const cv::Mat& img, cv::Rect r) {
        return model->CheckSuddenMovement(model, img.data, int32_t(img.step), fg.data,
                                          int32_t(fg.step), r.x, r.y, r.width, r.height);
    }
    cv::Mat motion() {
        int32_t step = 0;
        uint8_t* p = model->GetMotionImage(model, &step);
        return cv::Mat(fg.rows, fg.cols, CV_8U, p, size_t(step));
    }

    BgModel* model = nullptr;
    cv::Mat fg;
    int64_t time = 0;
};

// Values 40..190, uncorrelated pixel to pixel, reproducible.
cv::Mat texture(int w, int h, uint64_t seed) {
    cv::Mat m(h, w, CV_8U);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 40, 191);
    return m;
}

int countEq(const cv::Mat& m, int v) { return cv::countNonZero(m == v); }

void expectSameMixture(Mog& a, Mog& b) {
    for (int k = 0; k < kMogComponents; ++k) {
        EXPECT_EQ(cv::countNonZero(a.s()->mean[k] != b.s()->mean[k]), 0) << k;
        EXPECT_EQ(cv::countNonZero(a.s()->var[k] != b.s()->var[k]), 0) << k;
        EXPECT_EQ(cv::countNonZero(a.s()->acc[k] != b.s()->acc[k]), 0) << k;
    }
}

// --- creation and the table ---------------------------------------------------

TEST(MogModel, CreatorRefusesUnusableSizes) {
    BgModel* m = reinterpret_cast<BgModel*>(1);
    for (auto [w, h] : {std::pair{2, 10}, {10, 2}, {0, 0}, {-5, 20}}) {
        EXPECT_NE(CreateBgMOG(&m, w, h, 10, 10, 0), 0) << w << "x" << h;
        EXPECT_EQ(m, nullptr);
    }
    EXPECT_NE(CreateBgMOG(nullptr, 20, 20, 10, 10, 0), 0);
}

TEST(MogModel, TableKeysAndConstantAnswers) {
    Mog g(20, 10, 10, 10);
    BgModel* m = g.model;
    EXPECT_EQ(m->GetType(m), kBgTypeMOG);
    EXPECT_EQ(m->Reserved, nullptr);
    EXPECT_EQ(m->GetMotionImage, nullptr);  // UseNewSegmentation defaults to 0
    for (auto* slot : {(void*)m->Reset, (void*)m->Release, (void*)m->GetBackground,
                       (void*)m->Process, (void*)m->UpdateBackground,
                       (void*)m->GetForegroundCount, (void*)m->ProcessAndLearn,
                       (void*)m->CheckSuddenMovement, (void*)m->GetParams, (void*)m->SetParams,
                       (void*)m->SetShadowWindow, (void*)m->IsForegroundLevel,
                       (void*)m->GetFillDeltas})
        EXPECT_NE(slot, nullptr);

    const char* names[kBgMaxParams];
    const char* defaults[kBgMaxParams];
    int32_t count = 0;
    m->GetParams(m, names, defaults, &count);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"MaxSuddenMovement", "5"},        {"RemoveShadowOnFrame", "0"},
        {"UseNewSegmentation", "0"},       {"AutoShadowSensitivity", "1"},
        {"AutoIlluminationSensitivity", "1"}, {"ShadowSensitivityVal", "180"},
        {"IlluminationSensitivityVal", "200"}, {"MHITime", "5"},
        {"CheckSuddenMovement", "0"}};
    ASSERT_EQ(count, int32_t(want.size()));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(names[i], want[i].first);
        EXPECT_EQ(defaults[i], want[i].second);
    }

    int32_t lo = 0, hi = 0;
    m->GetFillDeltas(m, &lo, &hi);
    EXPECT_EQ(lo, 50);
    EXPECT_EQ(hi, 25);
    for (auto [v, want] : {std::pair{0, 0}, {1, 0}, {2, 1}, {10, 1}, {200, 1}, {229, 1},
                           {230, 0}, {248, 0}, {249, 0}, {255, 0}})
        EXPECT_EQ(m->IsForegroundLevel(m, uint8_t(v)), want) << v;
    EXPECT_EQ(m->GetForegroundCount(m), 0);
}

TEST(MogModel, KeysAreCaseSensitiveAndClamped) {
    Mog g(40, 30, 10, 10);
    const char* n1[] = {"usenewsegmentation", "MHITime", "MaxSuddenMovement"};
    const char* v1[] = {"1", "7", "-3"};
    g.model->SetParams(g.model, n1, v1, 3);
    EXPECT_FALSE(g.s()->p.useNewSegmentation);
    EXPECT_EQ(g.s()->p.mhiTime, 7);
    EXPECT_EQ(g.s()->p.mhiTime2, 14);
    EXPECT_EQ(g.s()->radius, 0);
    const char* n2[] = {"MaxSuddenMovement"};
    const char* v2[] = {"1000"};
    g.model->SetParams(g.model, n2, v2, 1);
    EXPECT_EQ(g.s()->radius, 15);  // half the smaller side
    g.model->SetParams(g.model, nullptr, nullptr, 0);
    EXPECT_EQ(g.s()->radius, 15);
}

// The engine must find the motion-image slot absent whenever the flag is off.
// The creator fills the slot; a SetParams with the flag off removes it for the
// rest of the model's life (turning the flag on later restores nothing).
TEST(MogModel, MotionImageSlotFollowsUseNewSegmentation) {
    Mog g(32, 16, 5, 4);
    EXPECT_EQ(g.model->GetMotionImage, nullptr);
    const cv::Mat img = texture(32, 16, 1);
    g.reset(img);
    for (int i = 0; i < 3; ++i) g.frame(img);
    EXPECT_EQ(g.model->GetMotionImage, nullptr);

    const char* n[] = {"UseNewSegmentation"};
    const char* on[] = {"1"};
    const char* off[] = {"0"};
    g.model->SetParams(g.model, n, on, 1);
    EXPECT_EQ(g.model->GetMotionImage, nullptr);

    BgModel* fresh = nullptr;
    ASSERT_EQ(CreateBgMOG(&fresh, 32, 16, 5, 4, 0), 0);
    EXPECT_NE(fresh->GetMotionImage, nullptr);
    fresh->SetParams(fresh, n, on, 1);
    ASSERT_NE(fresh->GetMotionImage, nullptr);
    int32_t step = 0;
    EXPECT_EQ(fresh->GetMotionImage(fresh, &step), asMOG(fresh)->motion.data);
    EXPECT_GE(step, 32);
    fresh->SetParams(fresh, n, off, 1);
    EXPECT_EQ(fresh->GetMotionImage, nullptr);
    fresh->SetParams(fresh, n, on, 1);
    EXPECT_EQ(fresh->GetMotionImage, nullptr);
    fresh->Release(fresh);
}

TEST(MogModel, FpsBelowOneCountsAsOne) {
    BgModel* m = nullptr;
    ASSERT_EQ(CreateBgMOG(&m, 16, 16, 0, 4, 0), 0);
    EXPECT_EQ(asMOG(m)->fps, 1);
    EXPECT_FLOAT_EQ(asMOG(m)->alpha, 0.25f);
    // One step from 1: 1 * 0.75 + 0.25 * 255.
    EXPECT_EQ(asMOG(m)->thr, 64);
    m->Release(m);
}

// --- the mixture trajectory ------------------------------------------------------

// alpha = 1/20: weight threshold 94, weight rate 102/2048, weights floor at 10/2048.
TEST(MogModel, SteadyPixelBecomesBackgroundAndStepRestartsComponent) {
    Mog g(20, 16, 5, 4);
    ASSERT_EQ(g.s()->thr, 94);
    cv::Mat img(16, 20, CV_8U, cv::Scalar(100));
    g.reset(img);
    const int px = 7, py = 7;
    // Weight of component 0 after each learning step (from 1 and 4096 at Reset).
    const int weights[] = {15, 27, 38, 49, 59, 69, 78, 87, 95, 103};
    const int vars[] = {179, 99, 68, 52, 42, 35, 30, 26, 23, 21};
    for (int f = 0; f < 10; ++f) {
        g.frame(img);
        // The weight the frame was judged with is the one before its update.
        EXPECT_EQ(g.fg.at<uint8_t>(py, px), f < 9 ? 255 : 0) << "frame " << f + 1;
        EXPECT_EQ(g.s()->weight[0].at<uint8_t>(py, px), weights[f]);
        EXPECT_EQ(g.s()->var[0].at<int16_t>(py, px), vars[f]);
        EXPECT_EQ(g.s()->mean[0].at<uint16_t>(py, px), 100 * 256);
    }
    for (int f = 10; f < 40; ++f) {
        g.frame(img);
        ASSERT_EQ(cv::countNonZero(g.fg), 0) << "frame " << f + 1;
    }
    // The variance settles where the rate 13/256 no longer shrinks it.
    EXPECT_EQ(g.s()->var[0].at<int16_t>(py, px), 9);
    EXPECT_EQ(g.s()->weight[1].at<uint8_t>(py, px), 0);
    const int w0 = g.s()->weight[0].at<uint8_t>(py, px);

    // A block jumps to 180: nothing matches, the lightest component restarts there.
    cv::Mat stepImg = img.clone();
    stepImg(cv::Rect(4, 4, 8, 8)).setTo(180);
    g.frame(stepImg);
    EXPECT_EQ(g.fg.at<uint8_t>(py, px), 255);
    EXPECT_EQ(g.fg.at<uint8_t>(1, 1), 0);
    EXPECT_EQ(g.s()->mean[1].at<uint16_t>(py, px), 180 * 256);
    EXPECT_EQ(g.s()->var[1].at<int16_t>(py, px), 900);
    EXPECT_EQ(g.s()->weight[1].at<uint8_t>(py, px), 1);
    EXPECT_EQ(g.s()->acc[1].at<int32_t>(py, px), 4096);
    EXPECT_EQ(g.s()->mean[2].at<uint16_t>(py, px), kMogUnusedMean);
    EXPECT_LT(g.s()->weight[0].at<uint8_t>(py, px), w0);
    EXPECT_EQ(g.s()->mean[1].at<uint16_t>(1, 1), kMogUnusedMean);
    // The new component climbs the same weight curve: background on its tenth frame.
    for (int f = 0; f < 10; ++f) {
        g.frame(stepImg);
        EXPECT_EQ(g.fg.at<uint8_t>(py, px), f < 9 ? 255 : 0) << "after step " << f + 1;
    }
    EXPECT_EQ(g.s()->mean[1].at<uint16_t>(py, px), 180 * 256);
}

// One frame with hand-set state, checking the 16-bit arithmetic at its edges.
TEST(MogModel, FixedPointWrapArounds) {
    struct Case {
        const char* what;
        int bg, mean0, var0, frame;
        int wantMatch0, wantMean0, wantVar0;  // after one learning step at n = 1
    };
    const Case cases[] = {
        // 2 * 8191 * 51/256 + 2 * 24025 * 205/256 = 41740 >= 32768: the variance collapses.
        {"variance update wraps", 200, 200 * 256, 8191, 45, 255, 19425, 1},
        // Without wrap: 2 * 900 * 51/256 + 2 * 3600 * 205/256 = 6123, halved.
        {"plain update", 200, 200 * 256, 900, 140, 255, 38900, 3062},
        // 4 * 8192 is negative in 16 bits: no match, the lightest component restarts.
        {"match limit wraps", 100, 100 * 256, 8192, 100, 0, 100 * 256, 8192},
        {"last variance that matches", 100, 100 * 256, 8191, 100, 255, 100 * 256, 1632},
        // 4 * 16384 is 0 in 16 bits: only an exact hit matches.
        {"limit wraps to zero", 100, 100 * 256, 16384, 100, 255, 100 * 256, 3264},
        // (65500 + 128) mod 65536 >> 8 = 0: a black frame matches this mean.
        {"rounded mean wraps", 0, 65500, 900, 0, 255, 13048, 179},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mog g(16, 8, 5, 4);
        cv::Mat bg(8, 16, CV_8U, cv::Scalar(c.bg));
        g.reset(bg);
        g.s()->mean[0].setTo(c.mean0);
        g.s()->var[0].setTo(c.var0);
        g.s()->weight[0].setTo(200);
        g.s()->acc[0].setTo(200 * 2048);
        cv::Mat f(8, 16, CV_8U, cv::Scalar(c.frame));
        g.process(f);
        EXPECT_EQ(g.s()->match[0].at<uint8_t>(4, 4), c.wantMatch0);
        EXPECT_EQ(g.fg.at<uint8_t>(4, 4), c.wantMatch0 ? 0 : 255);
        g.update(f);
        EXPECT_EQ(g.s()->mean[0].at<uint16_t>(4, 4), c.wantMean0);
        EXPECT_EQ(g.s()->var[0].at<int16_t>(4, 4), c.wantVar0);
    }
}

TEST(MogModel, EqualScoresGiveTheMatchToTheHigherIndex) {
    for (auto [i, j] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
        SCOPED_TRACE(testing::Message() << i << " ties " << j);
        Mog g(16, 8, 5, 4);
        cv::Mat img(8, 16, CV_8U, cv::Scalar(90));
        g.reset(img);  // component 0 matches with weight 1
        for (int k : {i, j}) {
            g.s()->mean[k].setTo(90 * 256);
            g.s()->weight[k].setTo(120);
        }
        g.process(img);
        for (int k = 0; k < kMogComponents; ++k)
            EXPECT_EQ(g.s()->match[k].at<uint8_t>(3, 3), k == j ? 255 : 0) << k;
        EXPECT_EQ(cv::countNonZero(g.fg), 0);
    }
}

// ProcessAndLearn is Process and an unmasked learning step in one call.
TEST(MogModel, ProcessAndLearnMatchesProcessThenUpdate) {
    Mog a(32, 16, 5, 4), b(32, 16, 5, 4);
    const cv::Mat bg = texture(32, 16, 5);
    a.reset(bg);
    b.reset(bg);
    cv::Mat fgB(16, 32, CV_8U);
    for (int f = 0; f < 30; ++f) {
        cv::Mat img = f < 15 ? bg : texture(32, 16, 100 + f % 3);
        a.frame(img);
        b.processAndLearn(img, &fgB);
        ASSERT_EQ(cv::countNonZero(a.fg != fgB), 0) << f;
    }
    expectSameMixture(a, b);
    EXPECT_FALSE(b.s()->processed);
}

TEST(MogModel, BackgroundIsTheWeightedMean) {
    Mog g(16, 4, 5, 4);
    cv::Mat img(4, 16, CV_8U, cv::Scalar(0));
    g.reset(img);
    g.s()->mean[0].setTo(100 * 256 + 127);  // rounds to 100
    g.s()->weight[0].setTo(3);
    g.s()->mean[1].setTo(200 * 256 - 128);  // rounds to 200
    g.s()->weight[1].setTo(1);
    g.s()->weight[0].colRange(0, 4).setTo(0);
    g.s()->weight[1].colRange(0, 4).setTo(0);
    int32_t step = 0;
    const uint8_t* b = g.model->GetBackground(g.model, &step);
    EXPECT_EQ(b[8], 125);
    EXPECT_EQ(b[step + 1], 0);  // no weight anywhere
}

// The engine's exclusion mask: inverted during the first ten frames, then the
// motion-history rule; the caller gets 255 back where nothing was learned.
TEST(MogModel, UpdateMaskFirstTenFramesAndHistoryRule) {
    Mog g(16, 8, 5, 4, {{"UseNewSegmentation", "1"}});
    cv::Mat img(8, 16, CV_8U, cv::Scalar(100));
    g.reset(img);
    cv::Mat mask(8, 16, CV_8U, cv::Scalar(0));
    mask(cv::Rect(0, 0, 8, 8)).setTo(255);
    for (int f = 0; f < 10; ++f) {
        cv::Mat m = mask.clone();
        g.process(img);
        g.update(img, &m);
        ASSERT_EQ(cv::countNonZero(m != mask), 0);
    }
    // Weights learned only where the engine saw no object.
    EXPECT_EQ(g.s()->weight[0].at<uint8_t>(4, 2), 2);
    EXPECT_GT(g.s()->weight[0].at<uint8_t>(4, 12), 90);

    // From frame 11 the motion image decides; it shows no object, so a pixel
    // learns when two seconds have passed since it last learned (stamp 0 at
    // Reset), and always once MHITime has passed without an object.
    auto step = [&](uint32_t n) {
        cv::Mat m = mask.clone();
        g.process(img);
        g.update(img, &m);
        EXPECT_EQ(g.s()->n, n);
        return cv::countNonZero(m);
    };
    EXPECT_EQ(step(11), 0);  // 11 - 0 > 10: learned everywhere
    EXPECT_EQ(g.s()->lastLearned[4 * 16 + 2], 11u);
    const int w12 = g.s()->weight[0].at<uint8_t>(4, 12);
    for (uint32_t n = 12; n <= 21; ++n) EXPECT_EQ(step(n), 16 * 8) << n;  // nothing learned
    EXPECT_EQ(g.s()->weight[0].at<uint8_t>(4, 12), w12);
    EXPECT_EQ(step(22), 0);
    EXPECT_EQ(step(23), 16 * 8);
    EXPECT_EQ(step(24), 16 * 8);
    for (uint32_t n = 25; n <= 27; ++n) EXPECT_EQ(step(n), 0) << n;  // 25 frames object-free
}

// An object the engine tracks, seen in the motion image, stays out of the
// model: no restart, no learning, the caller gets 255 back there; the same
// change outside the engine's mask restarts a component at once.
TEST(MogModel, TrackedObjectIsKeptOutOfTheModel) {
    const int W = 32, H = 16;
    Mog g(W, H, 5, 4, {{"UseNewSegmentation", "1"}});
    cv::Mat img(H, W, CV_8U, cv::Scalar(100));
    g.reset(img);
    cv::Mat none(H, W, CV_8U, cv::Scalar(0));
    for (int f = 0; f < 30; ++f) {
        cv::Mat m = none.clone();
        g.process(img);
        g.update(img, &m);
    }
    cv::Mat f = img.clone();
    f(cv::Rect(2, 2, 28, 12)).setTo(180);  // an object across both halves
    cv::Mat mask = none.clone();
    mask(cv::Rect(0, 0, 16, H)).setTo(255);  // the engine tracks the left half
    g.process(f);
    ASSERT_EQ(g.motion().at<uint8_t>(8, 8), 200);
    cv::Mat m = mask.clone();
    g.update(f, &m);
    EXPECT_EQ(m.at<uint8_t>(8, 8), 255);   // not learned under the object
    EXPECT_EQ(m.at<uint8_t>(8, 24), 0);    // learned (restarted) outside the mask
    EXPECT_EQ(g.s()->mean[1].at<uint16_t>(8, 8), kMogUnusedMean);
    EXPECT_EQ(g.s()->mean[1].at<uint16_t>(8, 24), 180 * 256);
    EXPECT_EQ(g.s()->lastObject[8 * W + 8], g.s()->n);
    EXPECT_EQ(g.s()->lastFree[8 * W + 24], g.s()->n);
}

// UpdateBackground processes a frame time it has not seen, and only once.
TEST(MogModel, UpdateRunsProcessOncePerFrameTime) {
    Mog g(16, 8, 5, 4);
    cv::Mat img(8, 16, CV_8U, cv::Scalar(100));
    g.reset(img);
    g.process(img);
    g.update(img);
    EXPECT_EQ(g.s()->n, 1u);
    g.update(img);  // same time, but the processed flag is cleared
    EXPECT_EQ(g.s()->n, 2u);
    g.time += 1;
    g.update(img);
    EXPECT_EQ(g.s()->n, 3u);
}

TEST(MogModel, NarrowImagesLearnOnlyWeights) {
    Mog g(8, 8, 5, 4);
    cv::Mat img(8, 8, CV_8U, cv::Scalar(100));
    g.reset(img);
    cv::Mat other(8, 8, CV_8U, cv::Scalar(30));
    for (int f = 0; f < 5; ++f) g.frame(other);
    EXPECT_EQ(g.s()->mean[0].at<uint16_t>(4, 4), 100 * 256);
    EXPECT_EQ(g.s()->mean[1].at<uint16_t>(4, 4), kMogUnusedMean);
    EXPECT_EQ(cv::countNonZero(g.fg), 64);
}

TEST(MogModel, BadImagesAreRefusedWithoutTouchingState) {
    Mog g(16, 8, 5, 4);
    cv::Mat img(8, 16, CV_8U, cv::Scalar(100));
    g.reset(img);
    g.model->Reset(g.model, nullptr, 16);
    g.model->Process(g.model, img.data, 8, g.fg.data, 16, 1, 5);
    g.model->Process(g.model, img.data, 16, nullptr, 16, 1, 5);
    g.model->UpdateBackground(g.model, nullptr, 16, g.fg.data, 16, 1, 5, nullptr, 0);
    EXPECT_EQ(g.s()->n, 0u);
    EXPECT_EQ(g.s()->mean[0].at<uint16_t>(0, 0), 100 * 256);
}

// --- motion image ------------------------------------------------------------------

TEST(MogModel, MotionLevelsAndMedian) {
    const int W = 40, H = 12;
    Mog g(W, H, 5, 4, {{"UseNewSegmentation", "1"}, {"CheckSuddenMovement", "1"}});
    cv::Mat img(H, W, CV_8U, cv::Scalar(100));
    g.reset(img);
    g.s()->weight[0].setTo(255);
    g.s()->var[0].setTo(100);
    // Bands of 5 columns: level = 25 d^2 / 100 with 255 below 38 and 200 at most.
    struct Band {
        int d, level;
    } bands[] = {{0, 255}, {12, 255}, {13, 42}, {20, 100}, {28, 196}, {29, 200}, {60, 200}};
    cv::Mat f = img.clone();
    for (int i = 0; i < 7; ++i) f(cv::Rect(i * 5 + 2, 0, 5, H)).setTo(100 + bands[i].d);
    f.at<uint8_t>(6, 4) = 200;  // a lone outlier inside the first band
    g.process(f);
    cv::Mat mo = g.motion();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(mo.at<uint8_t>(6, i * 5 + 4), bands[i].level) << "d = " << bands[i].d;
    EXPECT_EQ(g.s()->rawMotion.at<uint8_t>(6, 4), 200);
    // The outer frame is not filtered and keeps its 255.
    EXPECT_EQ(countEq(mo.row(0), 255), W);
    EXPECT_EQ(countEq(mo.col(W - 1), 255), H);
    // The background is the high byte of the best component; best images kept.
    EXPECT_EQ(g.s()->background.at<uint8_t>(6, 20), 100);
    EXPECT_EQ(g.s()->bestVar.at<int16_t>(6, 20), 100);
}

// --- shadows and illumination ------------------------------------------------------

class MogShadow : public ::testing::TestWithParam<bool> {};

TEST_P(MogShadow, DarkenedTextureIsMarkedNewTextureIsNot) {
    const bool graded = GetParam();
    const int W = 64, H = 48;
    Mog g(W, H, 5, 4,
          {{"RemoveShadowOnFrame", "1"}, {"UseNewSegmentation", graded ? "1" : "0"}});
    const cv::Mat bg = texture(W, H, 7);
    g.reset(bg);
    for (int f = 0; f < 15; ++f) g.frame(bg);
    ASSERT_EQ(cv::countNonZero(g.fg), 0);

    const cv::Rect dark(8, 8, 16, 16), bright(40, 8, 16, 16), fresh(24, 32, 16, 8);
    cv::Mat f = bg.clone();
    f(dark).convertTo(f(dark), CV_8U, 0.7);
    f(bright).convertTo(f(bright), CV_8U, 1.3);
    texture(16, 8, 99).copyTo(f(fresh));
    g.process(f);

    const cv::Rect in(1, 1, 14, 14);
    if (graded) {
        cv::Mat mo = g.motion();
        EXPECT_EQ(countEq(mo(dark)(in), 249), 14 * 14);
        EXPECT_EQ(countEq(mo(bright)(in), 248), 14 * 14);
        EXPECT_EQ(countEq(mo(fresh), 248) + countEq(mo(fresh), 249), 0);
        // The foreground itself is left as it is.
        EXPECT_EQ(countEq(g.fg(dark)(in), 255), 14 * 14);
    } else {
        EXPECT_EQ(countEq(g.fg(dark)(in), 10), 14 * 14);
        EXPECT_EQ(countEq(g.fg(bright)(in), 10), 14 * 14);
        EXPECT_EQ(countEq(g.fg(fresh), 10), 0);
        EXPECT_GT(countEq(g.fg(fresh), 255), 10);
        // Marked pixels still seed a flood fill.
        EXPECT_EQ(g.model->IsForegroundLevel(g.model, 10), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(OnForegroundAndMotion, MogShadow, ::testing::Bool());

TEST(MogModel, ShadowWindowReachingTheEdgeDisablesMarking) {
    const int W = 64, H = 48;
    Mog g(W, H, 5, 4, {{"RemoveShadowOnFrame", "1"}});
    const cv::Mat bg = texture(W, H, 7);
    g.reset(bg);
    for (int f = 0; f < 15; ++f) g.frame(bg);
    g.model->SetShadowWindow(g.model, 0, 0, W, H - 1);
    cv::Mat f = bg.clone();
    f(cv::Rect(8, 8, 16, 16)).convertTo(f(cv::Rect(8, 8, 16, 16)), CV_8U, 0.7);
    g.process(f);
    EXPECT_EQ(countEq(g.fg, 10), 0);
    EXPECT_GT(countEq(g.fg, 255), 100);
}

// --- sudden movement ----------------------------------------------------------------

cv::Mat shifted(const cv::Mat& src, int dx) {
    cv::Mat out = src.clone();
    src(cv::Rect(0, 0, src.cols - dx, src.rows)).copyTo(out(cv::Rect(dx, 0, src.cols - dx, src.rows)));
    return out;
}

TEST(MogModel, SuddenMovementShiftNewObjectAndFlat) {
    const int W = 80, H = 60;
    Mog g(W, H, 5, 4, {{"UseNewSegmentation", "1"}, {"CheckSuddenMovement", "1"}});
    const cv::Mat bg = texture(W, H, 3);
    g.reset(bg);
    for (int f = 0; f < 20; ++f) g.frame(bg);
    const cv::Rect r(20, 15, 30, 25);

    cv::Mat f = shifted(bg, 2);
    g.process(f);
    EXPECT_EQ(g.sudden(f, r), 1);

    cv::Mat obj = bg.clone();
    // A contrasted pattern of values outside the background's 40..190.
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            obj.at<uint8_t>(r.y + y, r.x + x) = ((x / 2 + y / 2) % 2) ? 245 : 10;
    g.process(obj);
    EXPECT_EQ(g.sudden(obj, r), 0);

    cv::Mat flat = bg.clone();
    flat(r).setTo(250);
    g.process(flat);
    EXPECT_EQ(g.sudden(flat, r), 0);

    // Empty, off-image and steady rectangles answer 0; one reaching off the image
    // is judged on its part inside.
    g.process(f);
    EXPECT_EQ(g.sudden(f, {20, 15, 0, 10}), 0);
    EXPECT_EQ(g.sudden(f, {W + 5, 0, 10, 10}), 0);
    EXPECT_EQ(g.sudden(f, {-40, -40, 20, 20}), 0);
    EXPECT_EQ(g.sudden(f, {40, 30, 1000, 1000}), 1);
    g.process(bg);
    EXPECT_EQ(g.sudden(bg, r), 0);
}

TEST(MogModel, SuddenMovementNeedsTheNewSegmentation) {
    const int W = 80, H = 60;
    Mog g(W, H, 5, 4, {{"CheckSuddenMovement", "1"}});
    const cv::Mat bg = texture(W, H, 3);
    g.reset(bg);
    for (int f = 0; f < 20; ++f) g.frame(bg);
    cv::Mat f = shifted(bg, 2);
    g.process(f);
    ASSERT_GT(cv::countNonZero(g.fg), 100);
    EXPECT_EQ(g.sudden(f, {20, 15, 30, 25}), 0);
}

// --- rules pinned one by one ------------------------------------------------------

// thr = trunc(x) after 2 fps - 1 steps x = x (1 - alpha) + 255 alpha from 1, in
// single precision (values worked out separately in float32).
TEST(MogRules, WeightThresholdTable) {
    struct Case {
        int fps, secs, thr;
    } cases[] = {{1, 2, 128}, {3, 5, 75}, {5, 4, 94}, {10, 10, 45}, {1, 300, 1}};
    for (const Case& c : cases) {
        BgModel* m = nullptr;
        ASSERT_EQ(CreateBgMOG(&m, 16, 4, c.fps, c.secs, 0), 0);
        EXPECT_EQ(asMOG(m)->thr, c.thr) << c.fps << " fps, " << c.secs << " s";
        m->Release(m);
    }
}

TEST(MogRules, ResetStartsEveryImage) {
    Mog g(16, 4, 1, 300);  // thr 1
    const cv::Mat img = texture(16, 4, 4);
    g.s()->background.setTo(3);
    g.s()->bestMean.setTo(7);
    g.reset(img);
    BgMOG* s = g.s();
    EXPECT_EQ(s->n, 0u);
    cv::Mat mean0;
    img.convertTo(mean0, CV_16U, 256);
    EXPECT_EQ(cv::countNonZero(s->mean[0] != mean0), 0);
    for (int k = 0; k < kMogComponents; ++k) {
        EXPECT_EQ(cv::countNonZero(s->var[k] != 900), 0);
        EXPECT_EQ(cv::countNonZero(s->weight[k] != (k == 0 ? 1 : 0)), 0);
        EXPECT_EQ(cv::countNonZero(s->acc[k] != (k == 0 ? 4096 : 0)), 0);
        if (k > 0) {
            EXPECT_EQ(cv::countNonZero(s->mean[k] != kMogUnusedMean), 0);
        }
    }
    EXPECT_EQ(cv::countNonZero(s->bestMean != kMogUnusedMean), 0);
    EXPECT_EQ(cv::countNonZero(s->bestVar != 900), 0);
    for (const cv::Mat* im : {&s->background, &s->motion, &s->rawMotion})
        EXPECT_EQ(countEq(*im, 255), 16 * 4);
    // Weight 1 is not above thr 1: the first frame is all foreground.
    g.process(img);
    EXPECT_EQ(countEq(g.fg, 255), 16 * 4);
}

// Raw motion levels at the rounding edges (v = 25 d^2 / var exact in each band),
// the background as the high byte of the best mean, and the best-component
// choice: heavier than thr (not equal), strictly higher score, first on ties.
TEST(MogRules, MotionLevelsAndBestComponentChoice) {
    const int W = 44, H = 7;
    for (const bool keepBest : {true, false}) {
        SCOPED_TRACE(keepBest ? "best images kept" : "best images not kept");
        Mog g(W, H, 5, 4, {{"UseNewSegmentation", "1"}, {"CheckSuddenMovement", keepBest ? "1" : "0"}});
        cv::Mat img(H, W, CV_8U, cv::Scalar(0));
        g.reset(img);
        BgMOG* s = g.s();
        const int thr = s->thr;
        struct Band {
            int pix;
            int mean[3], var[3], weight[3];
            int level, background, best;  // best -1: none
        } bands[] = {
            // Mean 50.78 rounds to 51 for the distance; the background is 50.
            {51 + 37, {50 * 256 + 200}, {925}, {255}, 255, 50, 0},   // v = 37
            {51 + 38, {50 * 256 + 200}, {950}, {255}, 38, 50, 0},    // v = 38
            {51 + 100, {50 * 256 + 200}, {1256}, {255}, 199, 50, 0},  // v = 199.04
            {51 + 100, {50 * 256 + 200}, {1250}, {255}, 200, 50, 0},  // v = 200
            {51 + 100, {50 * 256 + 200}, {1243}, {255}, 200, 50, 0},  // v = 201.13
            // Weight exactly thr does not count, although its score is higher.
            {60, {60 * 256, 70 * 256}, {100, 100}, {thr, thr + 1}, 255, 70, 1},
            // Equal scores (d^2 = 100 both): the first keeps the choice.
            {100, {90 * 256, 0, 110 * 256}, {100, 100, 100}, {200, 0, 200}, 255, 90, 0},
            // Nothing heavy enough: background and best images left alone.
            {120, {120 * 256, 30 * 256}, {100, 100}, {thr, 0}, 255, 77, -1},
        };
        for (int i = 0; i < 8; ++i) {
            const cv::Rect r(i * 5 + 2, 0, 5, H);
            img(r).setTo(bands[i].pix);
            for (int k = 0; k < kMogComponents; ++k) {
                s->mean[k](r).setTo(bands[i].mean[k] ? bands[i].mean[k] : 0xFF00);
                s->var[k](r).setTo(bands[i].var[k] ? bands[i].var[k] : 900);
                s->weight[k](r).setTo(bands[i].weight[k]);
            }
        }
        s->background.setTo(77);
        g.process(img);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(testing::Message() << "band " << i);
            const int x = i * 5 + 4, y = 3;
            EXPECT_EQ(g.motion().at<uint8_t>(y, x), bands[i].level);
            EXPECT_EQ(s->background.at<uint8_t>(y, x), bands[i].background);
            const int b = bands[i].best;
            const int wantMean = !keepBest ? kMogUnusedMean : b < 0 ? kMogUnusedMean : bands[i].mean[b];
            const int wantVar = !keepBest ? 900 : b < 0 ? int16_t(kMogUnusedMean) : bands[i].var[b];
            EXPECT_EQ(s->bestMean.at<uint16_t>(y, x), wantMean);
            EXPECT_EQ(s->bestVar.at<int16_t>(y, x), wantVar);
        }
    }
}

// The rate of means and variances: a' = floor(256 max(1 / (n + 0.25), alpha) + 0.5),
// at least 1. One matched step from a hand-set mean 100 x 256 towards a frame
// of 110: floor(25600 (256 - a') / 256) + 110 a'.
TEST(MogRules, EffectiveMeanRate) {
    struct Case {
        int fps, secs, n, rate;
    } cases[] = {
        {5, 4, 1, 205},   // 1 / 1.25
        {5, 4, 2, 114},   // 1 / 2.25 = 0.444: 113.8 + 0.5
        {5, 4, 41, 13},   // 1 / 41.25 is below alpha 0.05: 12.8 + 0.5
        {30, 30, 600, 1}, // 1 / 600.25 x 256 = 0.43: rounds to 0, taken as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.secs << " s, frame " << c.n);
        Mog g(16, 4, c.fps, c.secs);
        cv::Mat img(4, 16, CV_8U, cv::Scalar(100));
        g.reset(img);
        for (int f = 1; f < c.n; ++f) g.frame(img);
        g.s()->mean[0].setTo(100 * 256);
        g.s()->var[0].setTo(900);
        cv::Mat f(4, 16, CV_8U, cv::Scalar(110));
        g.frame(f);
        ASSERT_EQ(g.s()->n, uint32_t(c.n));
        EXPECT_EQ(g.s()->mean[0].at<uint16_t>(2, 5), 25600 * (256 - c.rate) / 256 + 110 * c.rate);
    }
}

// Weights of components that did not match decay by (2048 - a) / 2048 and drop
// to 0 below lo; alpha 1/20 gives a = 102 and lo = trunc(102 x 204.8) >> 11 = 10.
// Where nothing matches, the lighter of 0 and 1 restarts (0 on a tie) unless 2
// is lighter than both.
TEST(MogRules, WeightFloorAndReplacementChoice) {
    struct Case {
        const char* what;
        int frame;  // 100 matches component 0, 60 component 2 (best score), 200 nothing
        int acc[3];
        int wantAcc[3];
        int restarted;  // -1: none
    } cases[] = {
        // 11 x 1946 >> 11 = 10: not below lo. 10 x 1946 >> 11 = 9: dropped.
        {"floor", 100, {4096, 11, 10}, {26010 + 3892, 10, 0}, -1},
        // Tied 0 and 1, 2 heavier: component 0 restarts. 40960 x 1946 >> 11 = 38920.
        {"tie of 0 and 1", 200, {40960, 40960, 61440}, {4096, 38920, 58380}, 0},
        {"1 lighter", 200, {40960, 20480, 61440}, {38920, 4096, 58380}, 1},
        {"2 lightest", 200, {40960, 40960, 20480}, {38920, 38920, 4096}, 2},
        // Only component 2 keeps its match: no replacement (26010 + 38920 = 64930).
        {"only 2 matches", 60, {40960, 40960, 40960}, {38920, 38920, 64930}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mog g(16, 4, 5, 4);
        ASSERT_FLOAT_EQ(g.s()->alpha, 0.05f);
        cv::Mat img(4, 16, CV_8U, cv::Scalar(100));
        g.reset(img);
        const int means[3] = {100 * 256, 40 * 256, 60 * 256};
        for (int k = 0; k < kMogComponents; ++k) {
            g.s()->mean[k].setTo(means[k]);
            g.s()->acc[k].setTo(c.acc[k]);
            g.s()->weight[k].setTo((c.acc[k] + 1024) >> 11);
        }
        g.frame(cv::Mat(4, 16, CV_8U, cv::Scalar(c.frame)));
        for (int k = 0; k < kMogComponents; ++k) {
            EXPECT_EQ(g.s()->acc[k].at<int32_t>(2, 5), c.wantAcc[k]) << k;
            EXPECT_EQ(g.s()->mean[k].at<uint16_t>(2, 5), k == c.restarted ? c.frame * 256 : means[k]) << k;
        }
    }
}

// The motion-history rule against a plain reading of it: scripted motion
// levels (37, 38, 200, 254, 255) and engine masks (0, 254, 255) that hold for a
// few frames at a time. The caller gets 255 back where nothing was learned, and
// there the mixture stays exactly as it was.
TEST(MogRules, MotionHistoryRuleFollowsItsReading) {
    constexpr int W = 16, H = 6, kFrames = 70;
    const uint32_t fps = 2, mhi = 3;
    Mog g(W, H, int(fps), 4, {{"MHITime", "3"}});
    cv::Mat img(H, W, CV_8U, cv::Scalar(100));
    g.reset(img);
    std::vector<uint32_t> obj(W * H, 0), fre(W * H, 0), lrn(W * H, 0);
    cv::Mat motionIn(H, W, CV_8U, cv::Scalar(255)), maskIn(H, W, CV_8U, cv::Scalar(0));
    cv::RNG rng(31);
    const uint8_t motionLevels[] = {37, 38, 200, 254, 255};
    const uint8_t maskLevels[] = {0, 254, 255, 255};
    for (uint32_t n = 1; n <= kFrames; ++n) {
        img.forEach<uint8_t>([&](uint8_t& p, const int*) { p = uint8_t(98 + rng.uniform(0, 5)); });
        g.process(img);
        for (int i = 0; i < W * H; ++i) {
            if (rng.uniform(0, 4) == 0) motionIn.data[i] = motionLevels[rng.uniform(0, 5)];
            if (rng.uniform(0, 4) == 0) maskIn.data[i] = maskLevels[rng.uniform(0, 4)];
        }
        motionIn.copyTo(g.s()->motion);
        cv::Mat mask = maskIn.clone();
        cv::Mat before[kMogComponents * 3];
        for (int k = 0; k < kMogComponents; ++k) {
            before[3 * k] = g.s()->mean[k].clone();
            before[3 * k + 1] = g.s()->var[k].clone();
            before[3 * k + 2] = g.s()->acc[k].clone();
        }
        g.update(img, &mask);
        for (int i = 0; i < W * H; ++i) {
            uint8_t want = maskIn.data[i];  // the first ten frames hand the mask back
            if (n > 10) {
                const int mo = motionIn.data[i];
                const bool object = maskIn.data[i] == 255 && mo > 37 && mo < 255;
                want = historyLearns(object, n, mhi * fps, 2 * fps, obj[i], fre[i], lrn[i]) ? 0 : 255;
            }
            ASSERT_EQ(mask.data[i], want) << "frame " << n << ", pixel " << i;
            if (n > 10 && want == 255) {
                const int x = i % W, y = i / W;
                for (int k = 0; k < kMogComponents; ++k) {
                    ASSERT_EQ(g.s()->mean[k].at<uint16_t>(y, x), before[3 * k].at<uint16_t>(y, x));
                    ASSERT_EQ(g.s()->var[k].at<int16_t>(y, x), before[3 * k + 1].at<int16_t>(y, x));
                    ASSERT_EQ(g.s()->acc[k].at<int32_t>(y, x), before[3 * k + 2].at<int32_t>(y, x));
                }
            }
        }
    }
}

// With the new segmentation the marks go on the motion image, and only on levels
// 1 to 254: its outer frame keeps the 255 of the Reset (the median leaves it),
// so the top row of a shadow in the corner stays 255 while the inside turns 249.
TEST(MogRules, MotionMarksSkipLevel255) {
    const int W = 64, H = 48;
    Mog g(W, H, 5, 4, {{"RemoveShadowOnFrame", "1"}, {"UseNewSegmentation", "1"}});
    const cv::Mat bg = texture(W, H, 7);
    g.reset(bg);
    for (int f = 0; f < 15; ++f) g.frame(bg);
    const cv::Rect dark(0, 0, 16, 16);
    cv::Mat f = bg.clone();
    f(dark).convertTo(f(dark), CV_8U, 0.7);
    g.process(f);
    cv::Mat mo = g.motion();
    EXPECT_EQ(countEq(mo(cv::Rect(1, 1, 14, 14)), 249), 14 * 14);
    EXPECT_EQ(countEq(mo.row(0).colRange(0, 16), 255), 16);
    EXPECT_EQ(countEq(mo.col(0).rowRange(0, 16), 255), 16);
}

// CheckSuddenMovement on hand-set best components (R = 2, 16 x 12). The frame
// is a checkerboard 100 / hi; the background (best mean >> 8) is the other
// checkerboard plus delta, i.e. the frame moved by one pixel: a pixel differs
// from its own background by hi - 100 (+ delta), and the first position of its
// closest background in the patch, in row order, is (x - 1, y - 2), at
// distance delta. Rows 3 to 9 are tested; columns 3 to 13 can be displaced.
TEST(MogRules, SuddenMovementBoundaries) {
    const int W = 16, H = 12;
    struct Case {
        const char* what;
        int hi, delta;
        std::function<int(int, int)> var;  // best variance at (x, y)
        cv::Rect rect;
        int farRow, farCount;  // a row / the first pixels of the rectangle set to 250
        int want;
    };
    const auto uniform = [](int v) { return [v](int, int) { return v; }; };
    // The rows above the rectangle (where the closest backgrounds lie) get `above`.
    const auto split = [](int above, int own) {
        return [above, own](int, int y) { return y < 4 ? above : own; };
    };
    const Case cases[] = {
        // Deviation over the rectangle exactly 15 (100 / 130): tested, all displaced.
        {"shifted frame", 130, 0, uniform(100), {4, 4, 6, 2}, -1, 0, 1},
        {"deviation 14 is flat", 128, 0, uniform(100), {4, 4, 6, 2}, -1, 0, 0},
        {"variance 399 at the closest background", 130, 0, uniform(399), {4, 4, 6, 2}, -1, 0, 1},
        {"variance 400 at the closest background", 130, 0, uniform(400), {4, 4, 6, 2}, -1, 0, 0},
        {"the first closest position decides", 130, 0, split(400, 100), {4, 4, 6, 2}, -1, 0, 0},
        // No best component there (variance 0xFF00 = -256): 25 m^2 / var is negative.
        {"no best component at the closest position", 130, 0, split(-256, 100), {4, 4, 6, 2}, -1,
         0, 1},
        // Only the 100 pixels are foreground (the others are 10 from 120); m = delta.
        {"m^2 = 4 var is close", 130, 20, uniform(100), {4, 4, 6, 2}, -1, 0, 1},
        {"m^2 > 4 var is far", 130, 21, uniform(100), {4, 4, 6, 2}, -1, 0, 0},
        // Own level 25 x 900 / var: 38 with 592, 37 with 593.
        {"own level 38 is foreground", 130, 0, split(100, 592), {4, 4, 6, 2}, -1, 0, 1},
        {"own level 37 is not", 130, 0, split(100, 593), {4, 4, 6, 2}, -1, 0, 0},
        // Row R (2) and row H - R (10) are not looked at; were they, their 250s
        // (foreground, never displaced) would make 6 of 12.
        {"row R is left out", 130, 0, uniform(100), {4, 2, 6, 2}, 2, 0, 1},
        {"row H - R is left out", 130, 0, uniform(100), {4, 9, 6, 2}, 10, 0, 1},
        // Columns R (2) and W - R (14) count as foreground but are never displaced.
        {"column R is never displaced", 130, 0, uniform(100), {2, 4, 2, 2}, -1, 0, 0},
        {"column W - R is never displaced", 130, 0, uniform(100), {13, 4, 2, 2}, -1, 0, 0},
        {"column R + 1 can be", 130, 0, uniform(100), {3, 4, 2, 2}, -1, 0, 1},
        // 20 foreground pixels: limit trunc(0.75 x 20) = 15.
        {"15 of 20 displaced", 130, 0, uniform(100), {4, 4, 5, 4}, -1, 5, 1},
        {"14 of 20 displaced", 130, 0, uniform(100), {4, 4, 5, 4}, -1, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mog g(W, H, 5, 4,
              {{"UseNewSegmentation", "1"}, {"CheckSuddenMovement", "1"}, {"MaxSuddenMovement", "2"}});
        cv::Mat img(H, W, CV_8U);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool odd = (x + y) % 2;
                img.at<uint8_t>(y, x) = uint8_t(odd ? c.hi : 100);
                g.s()->bestMean.at<uint16_t>(y, x) = uint16_t(((odd ? 100 : c.hi) + c.delta) * 256);
                g.s()->bestVar.at<int16_t>(y, x) = int16_t(c.var(x, y));
            }
        if (c.farRow >= 0) img.row(c.farRow).setTo(250);
        for (int i = 0; i < c.farCount; ++i)
            img.at<uint8_t>(c.rect.y + i / c.rect.width, c.rect.x + i % c.rect.width) = 250;
        EXPECT_EQ(g.sudden(img, c.rect), c.want);
    }
}

// Each key does its own part; flags are "not 0", so 2 counts as on. The shadows
// here have ratios near 179 and the lights near 197; the automatic value for
// this texture is near 146.
TEST(MogRules, EachKeyDoesItsOwnPart) {
    const int W = 64, H = 48;
    const cv::Rect dark(8, 8, 16, 16), bright(40, 8, 16, 16);
    struct Case {
        const char* what;
        std::vector<Key> keys;
        bool darkMarked, brightMarked;
    };
    const Case cases[] = {
        {"shadow value only", {{"AutoShadowSensitivity", "0"}, {"AutoIlluminationSensitivity", "0"},
                               {"ShadowSensitivityVal", "150"}, {"IlluminationSensitivityVal", "250"}},
         true, false},
        {"illumination value only", {{"AutoShadowSensitivity", "0"}, {"AutoIlluminationSensitivity", "0"},
                                     {"ShadowSensitivityVal", "250"}, {"IlluminationSensitivityVal", "150"}},
         false, true},
        {"automatic illumination only", {{"AutoShadowSensitivity", "0"}, {"AutoIlluminationSensitivity", "2"},
                                         {"ShadowSensitivityVal", "250"}, {"IlluminationSensitivityVal", "250"}},
         false, true},
        {"automatic shadow only", {{"AutoShadowSensitivity", "2"}, {"AutoIlluminationSensitivity", "0"},
                                   {"ShadowSensitivityVal", "250"}, {"IlluminationSensitivityVal", "250"}},
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Key> keys = c.keys;
        keys.push_back({"RemoveShadowOnFrame", "2"});
        Mog g(W, H, 5, 4, keys);
        const cv::Mat bg = texture(W, H, 7);
        g.reset(bg);
        for (int f = 0; f < 15; ++f) g.frame(bg);
        cv::Mat f = bg.clone();
        f(dark).convertTo(f(dark), CV_8U, 0.7);
        f(bright).convertTo(f(bright), CV_8U, 1.3);
        g.process(f);
        EXPECT_EQ(countEq(g.fg(dark)(cv::Rect(1, 1, 14, 14)), 10), c.darkMarked ? 14 * 14 : 0);
        EXPECT_EQ(countEq(g.fg(bright)(cv::Rect(1, 1, 14, 14)), 10), c.brightMarked ? 14 * 14 : 0);
    }
    // UseNewSegmentation and CheckSuddenMovement at 2: the slot stays and the
    // best means are kept.
    Mog g(16, 4, 5, 4, {{"UseNewSegmentation", "2"}, {"CheckSuddenMovement", "2"}});
    EXPECT_NE(g.model->GetMotionImage, nullptr);
    cv::Mat img(4, 16, CV_8U, cv::Scalar(100));
    g.reset(img);
    g.s()->weight[0].setTo(255);
    g.process(img);
    EXPECT_EQ(g.s()->bestMean.at<uint16_t>(2, 5), 100 * 256);
}

// Without the new segmentation the motion image is never made (it keeps the
// 255 of the Reset, so the history rule sees no object), and ProcessAndLearn
// never uses the score bonus or the motion image, whatever the key says.
TEST(MogRules, NoMotionImageWithoutTheNewSegmentation) {
    const int W = 32, H = 16;
    Mog plain(W, H, 5, 4), graded(W, H, 5, 4, {{"UseNewSegmentation", "1"}});
    const cv::Mat bg = texture(W, H, 9);
    plain.reset(bg);
    graded.reset(bg);
    for (int f = 0; f < 25; ++f) {
        cv::Mat img = f < 12 ? bg : texture(W, H, 200 + f % 4);
        plain.processAndLearn(img);
        graded.processAndLearn(img);
        ASSERT_EQ(cv::countNonZero(plain.fg != graded.fg), 0) << f;
    }
    expectSameMixture(plain, graded);
    EXPECT_EQ(countEq(graded.s()->motion, 255), W * H);
    cv::Mat moving = texture(W, H, 300);
    plain.process(moving);
    EXPECT_EQ(countEq(plain.s()->motion, 255), W * H);
    EXPECT_EQ(countEq(plain.s()->rawMotion, 255), W * H);
}

}  // namespace
}  // namespace lensward
