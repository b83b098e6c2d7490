// A seeded random server: several analyses of two cameras, each step one of
// the things a server does (a frame, a frame of the wrong size, a settings
// change to another size, rate, model or absurd key, a flag flip, an engine
// destroyed and created again), in a bounded number of steps.
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "robust_fixture.h"

using namespace robust;

namespace {

// Runs eight analyses side by side against the plug-in, four on each of two camera ids, and lets a
// seeded generator pick which one acts and how. Each analysis keeps its own configuration, frame,
// engine handle and clock, so what one step leaves behind, such as an odd key or a zero width,
// meets the steps after it. Engines are started first, driven for 2000 steps per seed and then
// destroyed, after which the fixture's TearDown compares the number of camera tables.
const char* const kModels[] = {"Gaussian", "Shadow", "MOG", "Codebook", "CodebookStatic", "SpatioTemporal",
                               "NoSuchModel"};
const int kSides[] = {-1, 0, 1, 2, 3, 9, 16, 17, 33, 48};
const int kRates[] = {-5, 0, 1, 2, 5, 25, 1000};
const char* const kKeys[] = {"BackgroundLengthSecs", "threshCamObs", "ClearCamObs", "MinTamperingTime",
                             "SceneConsistentThreshold", "MinFramesDiffFromPrevious", "UseMHITime",
                             "UpdateBackgroundEveryFrame", "RemoveGhostPixels", "ExcludeObjectsFromBackground",
                             "Brightness", "RunMode", "STFilterSize", "MaxSuddenMovement", "BGTolleranceAlpha"};
const char* const kValues[] = {"-1", "0", "1", "5", "31", "2147483647", "-2147483648", "abc", "", "1e308",
                               "OverheadLow", "true"};

template <class T, size_t N>
const T& pick(const T (&a)[N], std::mt19937& rng) {
    return a[rng() % N];
}

struct Analysis {
    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<DllData> frame;
    void* engine = nullptr;
    int64_t time = 0;
};

class RandomServer : public RobustTest {};

}  // namespace

TEST_F(RandomServer, SeededRunsOfMixedCalls) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<Analysis> all(8);
        for (size_t i = 0; i < all.size(); ++i) {
            Analysis& a = all[i];
            a.cfg = std::make_unique<DllConfigDataAlg_5_0>();
            setRaw(*a.cfg, 33, 25, 1, static_cast<int>(i % 2));  // two cameras
            a.cfg->SetIniString("BGModel", pick(kModels, rng));
            a.frame = std::make_unique<DllData>(33, 25);
            a.engine = start(*a.cfg);
            ASSERT_NE(a.engine, nullptr);
        }
        Picture pic = Picture::Bars;
        for (int step = 0; step < 2000; ++step) {
            Analysis& a = all[rng() % all.size()];
            DllConfigDataAlg_5_0& cfg = *a.cfg;
            const unsigned op = rng() % 100;
            if (op < 60) {
                // A frame of the configured size, or (now and then) of another.
                DllData& f = *a.frame;
                // One frame in ten takes random sides, with -1 clamped to 0. The others go back to
                // the configured size, which is also how the frame follows a size set by the
                // settings branch below.
                if (rng() % 10 == 0)
                    f.Resize(std::max(0, pick(kSides, rng)), std::max(0, pick(kSides, rng)));
                else if (f.GetWidth() != cfg.m_iAnalysisWidth || f.GetHeight() != cfg.m_iAnalysisHeight)
                    f.Resize(std::max(0, cfg.m_iAnalysisWidth), std::max(0, cfg.m_iAnalysisHeight));
                if (rng() % 8 == 0) pic = anyPicture(rng);
                paint(f, pic, rng);
                // One step in twenty turns the clock back by 0 to 99 seconds, so the time can fall
                // below zero. The cast comes before the minus because rng() is unsigned and
                // negating it directly would wrap.
                a.time += rng() % 20 == 0 ? -static_cast<int64_t>(rng() % 100) * kSecond : kSecond;
                f.SetTime(a.time);
                process(a.engine, f);
            } else if (op < 75) {
                if (rng() % 2) {
                    cfg.m_iAnalysisWidth = pick(kSides, rng);
                    cfg.m_iAnalysisHeight = pick(kSides, rng);
                }
                if (rng() % 3 == 0) cfg.m_iFrameRate = pick(kRates, rng);
                if (rng() % 2) cfg.SetIniString("BGModel", pick(kModels, rng));
                // Keys pile up: the configuration outlives the engine, so a value set here is
                // still present when the last branch creates the next engine from it.
                if (rng() % 2) cfg.SetIniString(pick(kKeys, rng), pick(kValues, rng));
                EXPECT_EQ(lib.SettingsChanged(a.engine, &cfg), 0);
            } else if (op < 85) {
                CameraState& cam = cfg.m_cameraState;
                // No SettingsChanged follows, so the engine can meet these values only through the
                // configuration object it was given at Init.
                cam.m_bFrameUnusable1 = rng() % 4 == 0;
                cam.m_bBackgroundModelling = rng() % 4 != 0;
                cfg.m_bClearAlarms = rng() % 3 == 0;
                cfg.m_bResetClassifier = rng() % 3 == 0;
            } else {
                EXPECT_EQ(lib.Destroy(a.engine), 0);
                // Cleared so that the check below proves Init wrote a new handle.
                a.engine = nullptr;
                EXPECT_EQ(lib.Init(&cfg, &a.engine, rng() % 2 == 0), 0);
                ASSERT_NE(a.engine, nullptr);
            }
        }
        for (Analysis& a : all) EXPECT_EQ(lib.Destroy(a.engine), 0);
    }
}
