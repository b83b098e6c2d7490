// The engine's own obstruction test: runs of large foreground frames, the
// back-off, the ClearCamObs rule, the block-structure comparison of a covered
// versus a changed scene, and the byte heap sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hostapi/log.h"
#include "fake_bg_model.h"
#include "hostapi/dll_data.h"
#include "obstruction_probe.h"
#include "settings_probe.h"

using namespace lensward;
using namespace lensward::testing;

TEST(HeapSortBytes, SortsAscending) {
    std::vector<uint8_t> v{5, 1, 4, 1};
    HeapSortBytes(v.data(), 4);
    EXPECT_EQ(v, (std::vector<uint8_t>{1, 1, 4, 5}));

    std::mt19937 rng(7);
    for (int n : {0, 1, 2, 3, 17, 256, 1001}) {
        std::vector<uint8_t> a(static_cast<size_t>(n));
        for (auto& x : a) x = static_cast<uint8_t>(rng() % 7);  // many ties
        std::vector<uint8_t> want = a;
        std::sort(want.begin(), want.end());
        HeapSortBytes(a.data(), n);
        EXPECT_EQ(a, want) << n;
    }
    HeapSortBytes(nullptr, 5);  // nothing to sort, no crash
}

// A covered lens loses its edges (4), an uncovered one gains them (2), a flat
// scene stays flat (0), the same texture is alike (7) and texture moved to
// another part of the block is unlike (6).
TEST(BlockStructure, CoveredChangedAndPreservedBlocks) {
    auto cfg = makeConfig(160, 120, 1);
    ObstructionProbe e(cfg.get());
    const BlockRecord& b = e.m_blocks[5];  // 20 x 20 half-size pixels, 18 x 18 interior
    ASSERT_EQ(b.right - b.left + 1, 20);
    ASSERT_EQ(b.bottom - b.top + 1, 20);

    const cv::Mat flat = grey(80, 60, 90);
    const cv::Mat tex = noise(80, 60, 1);
    cv::Mat top = flat.clone(), bottom = flat.clone();
    tex(cv::Rect(0, b.top, 80, 5)).copyTo(top(cv::Rect(0, b.top, 80, 5)));
    tex(cv::Rect(0, b.bottom - 4, 80, 5)).copyTo(bottom(cv::Rect(0, b.bottom - 4, 80, 5)));

    struct Case {
        const char* name;
        cv::Mat current, previous;
        uint8_t want;
    } cases[] = {
        {"flat", flat, flat, kBlockBothFlat},
        {"covered", flat, tex, kBlockLost},
        {"uncovered", tex, flat, kBlockGained},
        {"same texture", tex, tex.clone(), kBlockAlike},
        {"texture moved", top, bottom, kBlockUnlike},
    };
    for (const Case& c : cases) {
        e.setHalfImages(c.current, c.previous);
        EXPECT_EQ(e.CompareBlockStructure(b), c.want) << c.name;
    }
}

// Below 24 x 18 a block has no interior pixels: it counts as flat, so such a
// frame is never held as a preserved scene and a differing one is counted.
TEST(BlockStructure, BlocksWithoutInteriorAreFlat) {
    auto cfg = makeConfig(20, 16, 1);
    ObstructionProbe e(cfg.get());
    e.setHalfImages(noise(10, 8, 3), grey(10, 8, 0));
    for (const BlockRecord& b : e.m_blocks) EXPECT_EQ(e.CompareBlockStructure(b), kBlockBothFlat);
    e.m_iBackoffRefFrame = -1000;
    e.check(grey(20, 16, 0), 0);
    EXPECT_FALSE(e.check(noise(20, 16, 3), 60));
    EXPECT_EQ(e.m_iConcurrentFrames, 1);
    EXPECT_EQ(e.m_iNumberFramesFromPrev, 1) << "not held as preserved: the difference is counted";

    // Thin blocks (6 x 3, one interior row of 4) of a 48 x 18 image keep more
    // edges than they have pixels: the threshold is their weakest edge, and
    // only the edges above it are compared. Columns are constant, so an
    // interior edge is 4 |a[x - 1] - a[x + 1]|.
    auto thin = makeConfig(48, 18, 1);
    ObstructionProbe t(thin.get());
    auto columns = [](std::vector<int> block) {
        cv::Mat m(9, 24, CV_8UC1);
        for (int x = 0; x < 24; ++x) m.col(x).setTo(block[static_cast<size_t>(x % 6)]);
        return m;
    };
    // Edges 1020, 1020, 1020, 1020 (bytes 127): nothing lies above the weakest.
    const cv::Mat uniform = columns({255, 255, 0, 0, 255, 255});
    // Edges 1020, 780, 980, 1020 (bytes 127, 97, 122, 127): three lie above 97.
    const cv::Mat graded = columns({0, 60, 255, 255, 10, 0});
    struct Case {
        const char* name;
        cv::Mat current, previous;
        uint8_t want;
    } cases[] = {
        {"uniform, same", uniform, uniform, kBlockUnlike},
        {"graded, same", graded, graded, kBlockAlike},
        {"graded against uniform", graded, uniform, kBlockUnlike},
    };
    for (const Case& c : cases) {
        t.setHalfImages(c.current, c.previous);
        for (const BlockRecord& b : t.m_blocks) EXPECT_EQ(t.CompareBlockStructure(b), c.want) << c.name;
    }
}

// Alternating flat frames: every frame large and differing from its
// predecessor; the obstruction is declared after min(70 fps / 3, 5 fps) frames.
TEST(EngineObstruction, RunLengthByFrameRate) {
    struct Case {
        int fps, frames;
    } cases[] = {{1, 5}, {3, 15}, {6, 30}};
    for (const Case& c : cases) {
        auto cfg = makeConfig(64, 48, c.fps);
        ObstructionProbe e(cfg.get());
        e.m_iBackoffRefFrame = -1000;
        int declared = -1;
        for (int k = 1; k <= c.frames + 2 && declared < 0; ++k)
            if (e.check(grey(64, 48, k % 2 ? 40 : 160), 50)) declared = k;
        EXPECT_EQ(declared, c.frames) << c.fps;
        EXPECT_TRUE(e.m_bEvent);
        EXPECT_EQ(e.m_iBackoffRefFrame, e.m_iFrameNumber);
        // The next large frame is inside the new back-off.
        EXPECT_FALSE(e.check(grey(64, 48, 0), 50));
    }
}

TEST(EngineObstruction, RunNeedsADifferingFrameAndEndsOnASmallOne) {
    auto cfg = makeConfig(64, 48, 1);
    ObstructionProbe e(cfg.get());
    e.m_iBackoffRefFrame = -1000;
    e.check(grey(64, 48, 70), 0);
    for (int k = 0; k < 12; ++k) EXPECT_FALSE(e.check(grey(64, 48, 70), 60)) << k;  // still scene
    EXPECT_EQ(e.m_iConcurrentFrames, 12);
    EXPECT_EQ(e.m_iNumberFramesFromPrev, 0);

    EXPECT_FALSE(e.check(grey(64, 48, 200), 25));  // exactly a quarter is not large
    EXPECT_EQ(e.m_iConcurrentFrames, 0);
    for (int k = 1; k <= 4; ++k) EXPECT_FALSE(e.check(grey(64, 48, k % 2 ? 0 : 200), 60));
    EXPECT_TRUE(e.check(grey(64, 48, 0), 60));
}

TEST(EngineObstruction, BackoffResetAndModellingOff) {
    auto cfg = makeConfig(64, 48, 3);
    ObstructionProbe e(cfg.get());
    // A reset puts the reference 25 frames back; lim is 70 frames.
    EXPECT_FALSE(e.check(grey(64, 48, 0), 60, true));
    EXPECT_EQ(e.m_iBackoffRefFrame, e.m_iFrameNumber - 25);
    for (int k = 0; k < 45; ++k) EXPECT_FALSE(e.check(grey(64, 48, k % 2 ? 0 : 200), 60));
    EXPECT_EQ(e.m_iConcurrentFrames, 0) << "the back-off holds the counters";
    EXPECT_FALSE(e.check(grey(64, 48, 0), 60));
    EXPECT_EQ(e.m_iConcurrentFrames, 1);

    e.m_iConcurrentFrames = 4;
    EXPECT_FALSE(e.check(grey(64, 48, 200), 60, false, false));
    EXPECT_EQ(e.m_iConcurrentFrames, 4) << "no modelling, no test";
}

// A first large frame whose blocks keep their layout skips the difference
// count but does not end the run.
TEST(EngineObstruction, PreservedStructureContinuesTheRun) {
    auto cfg = makeConfig(160, 120, 1);
    ObstructionProbe e(cfg.get());
    e.m_iBackoffRefFrame = -1000;
    const cv::Mat scene = noise(160, 120, 9);
    cv::Mat brighter = scene + 40;  // edges and their layout unchanged, a lit scene
    e.check(scene, 0);
    EXPECT_FALSE(e.check(brighter, 60));
    EXPECT_EQ(e.m_iConcurrentFrames, 1);
    EXPECT_EQ(e.m_iNumberFramesFromPrev, 0) << "the preserved first frame is not counted as differing";
    for (int k = 2; k <= 4; ++k) EXPECT_FALSE(e.check(k % 2 ? brighter : scene, 60));
    EXPECT_TRUE(e.check(brighter, 60));
}

TEST(EngineObstruction, ClearCamObsRelearnsAndGoesOn) {
    hostlog::ScopedCapture capture;
    for (int clear : {100, 50}) {
        capture.clear();
        auto cfg = makeConfig(64, 48, 1);
        ObstructionProbe e(cfg.get());
        e.m_iClearCamObs = clear;
        e.m_iBackoffRefFrame = -1000;
        e.m_bEvent = false;
        EXPECT_FALSE(e.check(grey(64, 48, 0), 60));
        const bool logged = capture.contains(
            "Camera obstructed ignored because percentatge change is greater than <ClearCamObs> = 50 percent.");
        EXPECT_EQ(e.m_bEvent, clear == 50);
        EXPECT_EQ(logged, clear == 50);
        EXPECT_EQ(e.m_iConcurrentFrames, 1) << "the test goes on";
    }
}

namespace {

// Runs the background update and the model update as the motion step does, so
// that the engine's own obstruction test runs inside the frame cycle.
class BackgroundOnlyEngine : public TrackerBaseEngine {
public:
    explicit BackgroundOnlyEngine(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}
    bool TrackMotion(FrameWork* fw) override {
        UpdateBackground(fw);
        UpdateBackgroundModel(fw);
        return true;
    }
    int declared = 0;
    bool CheckCameraObstructed(FrameWork* fw) override {
        const bool r = TrackerBaseEngine::CheckCameraObstructed(fw);
        declared += r;
        return r;
    }

private:
    int m_status = 0;
};

}  // namespace

// A scene that stays changed makes the engine relearn its background in the
// frame after the declaration, and writes no frame attribute.
TEST(EngineObstruction, DeclarationRelearnsAtTheNextFrame) {
    const uint32_t oldMask = GetFileLogLevelCore();
    hostlog::setLevelMask(oldMask | 4);
    hostlog::ScopedCapture capture;
    FakeModels models;
    auto cfg = makeConfig(32, 24, 1);
    cfg->SetIniString("RemoveGhostPixels", "0");
    BackgroundOnlyEngine e(cfg.get());
    const FakeModel& model = *fakes().created[0];
    int64_t t = 0;
    int resetsAfterStart = -1, declaredAt = -1;
    for (int n = 0; n < 40 && declaredAt < 0; ++n) {
        DllData frame(32, 24);
        std::memset(frame.GetImage(), n % 2 ? 40 : 160, 32 * 24);  // the fake model's foreground is the picture: all large
        frame.SetTime(t += 10000000);
        e.Process(&frame);
        if (n == 2) resetsAfterStart = model.resetCalls;
        if (e.declared) {
            declaredAt = n;
            EXPECT_EQ(std::string(frame.GetXML()), "<frame></frame>");
        }
    }
    // Analysis starts at frame 2 (back-off reference 2 - 8); lim is 23 frames,
    // then a run of 5.
    EXPECT_EQ(declaredAt, 2 - 8 + 23 + 5);
    EXPECT_TRUE(capture.contains("Camera obstructed occured. Resetting background."));
    EXPECT_EQ(model.resetCalls, resetsAfterStart);
    DllData next(32, 24);
    next.SetTime(t + 10000000);
    e.Process(&next);
    EXPECT_EQ(model.resetCalls, resetsAfterStart + 1);
    hostlog::setLevelMask(oldMask);
}
