// The engine exports driven the way a careless server (or a bad camera set-up)
// can drive them: analysis sizes and rates nobody should configure, frames of
// the wrong size, frame times that run backwards or jump, settings changes and
// engines coming and going on one camera. Every call must end in its
// documented status and a frame document; the sanitizers watch the rest.
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "robust_fixture.h"

using namespace robust;

namespace {

class EngineAbuse : public RobustTest {
protected:
    void SetUp() override {
        RobustTest::SetUp();
        // Every trace on: the costly ones are built only when their level is.
        lensward::hostlog::setLevelMask(0xFFFFFFFFu);
    }
    void TearDown() override {
        lensward::hostlog::setLevelMask(0x3);
        RobustTest::TearDown();
    }
    void secondEngineRelearnsOnASeenFrameTime(int fps);
};

struct Size {
    int w, h;
};

// Sizes that a server can leave in its configuration fields.
const Size kSizes[] = {{1, 1},     {2, 3},    {3, 3},   {17, 9},        {641, 479},       {8193, 2},
                       {2, 8193},  {0, 0},    {-1, 480}, {640, -480},   {16385, 2},       {INT_MIN, INT_MIN},
                       {INT_MAX, 1}};

bool refusedSize(const Size& s) { return s.w <= 0 || s.h <= 0 || s.w > 16384 || s.h > 16384; }

}  // namespace

TEST_F(EngineAbuse, AnalysisSizesFromNothingToHuge) {
    std::mt19937 rng(0x5eed01);
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        log.clear();
        DllConfigDataAlg_5_0 cfg;
        setRaw(cfg, s.w, s.h, 1);
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        // The frame the server would send (a negative side: no image at all).
        DllData frame(refusedSize(s) ? std::max(0, std::min(s.w, 64)) : s.w,
                      refusedSize(s) ? std::max(0, std::min(s.h, 64)) : s.h);
        // A steady scene, then the lens covered: enough frames to reach the
        // obstruction test and, where the image is large enough for the
        // descriptor, its alarm.
        const bool alarm = coverScene(engine, frame, rng);
        if (refusedSize(s)) {
            EXPECT_EQ(std::string(frame.GetXML()), "<frame></frame>");
        }
        if (s.w == 641) {
            EXPECT_TRUE(alarm);
        }
        if (refusedSize(s)) {
            EXPECT_TRUE(log.contains("unusable analysis size"));
        }
        // Settings reloaded on the same sizes, then frames again.
        EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
        run(engine, frame, 3, rng);
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}

TEST_F(EngineAbuse, RefusedHugeSizeAllocatesNothing) {
    // A size the images are refused for must not size the masks either, at
    // construction or at a reload (2 GB each for INT_MAX x 1).
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const Size& s : {Size{INT_MAX, 1}, Size{1, INT_MAX}, Size{16385, 16385}}) {
        DllConfigDataAlg_5_0 cfg;
        setRaw(cfg, s.w, s.h, 1);
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
        DllData frame(4, 4);
        EXPECT_EQ(process(engine, frame), "<frame></frame>");
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024) << "peak resident size grew (KiB)";
}

TEST_F(EngineAbuse, FrameRatesFromNoneToAbsurd) {
    std::mt19937 rng(0x5eed02);
    for (int fps : {0, 1, 1000, -5, INT_MAX, INT_MIN}) {
        SCOPED_TRACE("fps " + std::to_string(fps));
        DllConfigDataAlg_5_0 cfg;
        setRaw(cfg, 33, 25, fps);
        cfg.SetIniString("Brightness", "1");
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        DllData frame(33, 25);
        coverScene(engine, frame, rng);
        // Another rate on the same engine: the history length changes with it.
        cfg.m_iFrameRate = fps == 1 ? 12 : 1;
        EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
        run(engine, frame, 5, rng);
        cfg.m_iFrameRate = 30;
        EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
        run(engine, frame, 5, rng);
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}

// The second engine's first analysed frame (a relearn) comes at a frame time
// the shared model has already processed for the first engine, so its
// obstruction test sees the relearn itself.
void EngineAbuse::secondEngineRelearnsOnASeenFrameTime(int fps) {
    std::mt19937 rng(0x5eed09);
    DllConfigDataAlg_5_0 cfgA, cfgB;
    setRaw(cfgA, 33, 25, fps, 21);
    setRaw(cfgB, 33, 25, fps, 21);
    void* a = start(cfgA);
    ASSERT_NE(a, nullptr);
    DllData fa(33, 25), fb(33, 25);
    void* b = nullptr;
    for (int i = 0; i < 12; ++i) {
        if (i == 3) b = start(cfgB);
        const Picture pic = i < 8 ? Picture::Bars : Picture::Inverted;
        paint(fa, pic, rng);
        fa.SetTime(i * kSecond);
        process(a, fa);
        if (b) {
            paint(fb, pic, rng);
            fb.SetTime(i * kSecond);
            process(b, fb);
        }
    }
    EXPECT_EQ(lib.Destroy(a), 0);
    EXPECT_EQ(lib.Destroy(b), 0);
}

TEST_F(EngineAbuse, SecondEngineRelearnsOnAFrameTimeTheModelAlreadySaw) {
    for (int fps : {1, 25, 1000}) {
        SCOPED_TRACE("fps " + std::to_string(fps));
        secondEngineRelearnsOnASeenFrameTime(fps);
    }
}

TEST_F(EngineAbuse, SecondEngineRelearnsOnASeenFrameTimeAtAnAbsurdRate) {
    secondEngineRelearnsOnASeenFrameTime(INT_MAX);
}

TEST_F(EngineAbuse, WrongFramesBetweenGoodOnes) {
    std::mt19937 rng(0x5eed03);
    DllConfigDataAlg_5_0 cfg;
    setRaw(cfg, 41, 31, 1);
    void* engine = start(cfg);
    ASSERT_NE(engine, nullptr);
    DllData good(41, 31);
    // Same byte count or a near size: every one must be refused unread.
    std::vector<std::unique_ptr<DllData>> wrong;
    for (const Size& s : {Size{31, 41}, Size{40, 31}, Size{41, 30}, Size{42, 31}, Size{41, 32}, Size{0, 0},
                          Size{0, 31}, Size{41, 0}, Size{1, 1}, Size{640, 480}})
        wrong.push_back(std::make_unique<DllData>(s.w, s.h));

    int64_t t = 0;
    for (int round = 0; round < 60; ++round) {
        DllData& f = rng() % 3 ? good : *wrong[rng() % wrong.size()];
        paint(f, anyPicture(rng), rng);
        f.SetTime(t += kSecond);
        log.clear();
        const std::string xml = process(engine, f);
        if (&f != &good) {
            EXPECT_EQ(xml, "<frame></frame>");
        }
    }
    // A run of bad frames is logged once, and a good frame ends the run.
    log.clear();
    for (int i = 0; i < 3; ++i) process(engine, *wrong[0]);
    size_t refusals = 0;
    for (const auto& line : log.lines()) refusals += line.text.find("does not match the analysis size") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
    process(engine, good);
    log.clear();
    process(engine, *wrong[1]);
    EXPECT_TRUE(log.contains("does not match the analysis size"));
    EXPECT_EQ(lib.Destroy(engine), 0);
}

TEST_F(EngineAbuse, TruncatedOrMissingChromaBetweenGoodFrames) {
    std::mt19937 rng(0x5eed0a);
    for (const Size& s : {Size{41, 31}, Size{3, 3}, Size{17, 9}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        DllConfigDataAlg_5_0 cfg;
        setRaw(cfg, s.w, s.h, 1);
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        DllData good(s.w, s.h);
        const size_t luma = static_cast<size_t>(s.w) * s.h;
        const size_t chroma = static_cast<size_t>((s.w + 1) / 2) * ((s.h + 1) / 2);
        // No chroma, one chroma plane, each cut by a byte, half the luma, nothing.
        const size_t kCuts[] = {luma, luma + chroma, luma + 2 * chroma - 1, luma + chroma - 1, luma - 1,
                                luma / 2, 0};
        int64_t t = 0;
        coverScene(engine, good, rng);
        t = 40 * kSecond;
        for (int round = 0; round < 3; ++round) {
            for (size_t cut : kCuts) {
                DllData bad(s.w, s.h);
                paint(bad, Picture::Noise, rng);
                ASSERT_TRUE(bad.TruncateImage(cut));
                bad.SetTime(t += kSecond);
                log.clear();
                EXPECT_EQ(process(engine, bad), "<frame></frame>") << cut;
                EXPECT_TRUE(log.contains("does not match the analysis size")) << cut;
                paint(good, anyPicture(rng), rng);
                good.SetTime(t += kSecond);
                process(engine, good);
            }
        }
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}

TEST_F(EngineAbuse, FrameTimesBackwardsAndJumping) {
    const int64_t kTimes[] = {0,         kSecond,       2 * kSecond, kSecond,      0,         -kSecond,
                              INT64_MAX, INT64_MIN,     INT64_MAX,   0,            -INT64_MAX, 5 * kSecond,
                              5 * kSecond, 5 * kSecond, INT64_MIN,   INT64_MIN + 1, 3 * kSecond, INT64_MAX - 1,
                              INT64_MAX, 7 * kSecond};
    std::mt19937 rng(0x5eed04);
    for (const char* model : {"Gaussian", "MOG", "Codebook", "SpatioTemporal"}) {
        SCOPED_TRACE(model);
        DllConfigDataAlg_5_0 cfg;
        setRaw(cfg, 35, 27, 1);
        cfg.SetIniString("BGModel", model);
        cfg.SetIniString("Brightness", "1");  // the report compares frame times too
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        DllData frame(35, 27);
        for (int pass = 0; pass < 2; ++pass) {
            for (int64_t t : kTimes) {
                paint(frame, anyPicture(rng), rng);
                frame.SetTime(t);
                process(engine, frame);
            }
        }
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}

TEST_F(EngineAbuse, SettingsChangedBetweenFramesWithAnotherSize) {
    std::mt19937 rng(0x5eed05);
    DllConfigDataAlg_5_0 cfg;
    setRaw(cfg, 41, 31, 1);
    void* engine = start(cfg);
    ASSERT_NE(engine, nullptr);
    const Size kSteps[] = {{17, 9}, {-1, 5}, {641, 479}, {3, 3}, {0, 0}, {1, 1}, {41, 31}, {8193, 2}, {41, 31}};
    DllData before(41, 31);
    int64_t t = 0;
    for (const Size& s : kSteps) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        run(engine, before, 4, rng, t += 10 * kSecond);
        cfg.m_iAnalysisWidth = s.w;
        cfg.m_iAnalysisHeight = s.h;
        cfg.SetIniString("ExcludeObjectsFromBackground", rng() % 2 ? "true" : "0");
        EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
        // The old size is refused, the new one analysed (when it is usable).
        paint(before, Picture::Noise, rng);
        if (before.GetWidth() != s.w || before.GetHeight() != s.h) {
            EXPECT_EQ(process(engine, before), "<frame></frame>");
        }
        before.Resize(std::max(0, s.w), std::max(0, s.h));
        run(engine, before, 4, rng, t += 10 * kSecond);
    }
    EXPECT_EQ(lib.Destroy(engine), 0);
}

TEST_F(EngineAbuse, DestroyThenInitAgainOnTheSameConfiguration) {
    std::mt19937 rng(0x5eed06);
    DllConfigDataAlg_5_0 cfg;
    const Size kRounds[] = {{41, 31}, {41, 31}, {17, 9}, {-3, 3}, {41, 31}};
    for (const Size& s : kRounds) {
        setRaw(cfg, s.w, s.h, 1, 3);
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        DllData frame(std::max(0, s.w), std::max(0, s.h));
        run(engine, frame, 6, rng);
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
    // Destroying nothing, twice.
    EXPECT_EQ(lib.Destroy(nullptr), 0);
    EXPECT_EQ(lib.Destroy(nullptr), 0);
}

TEST_F(EngineAbuse, ManyEnginesOnOneCameraWithDifferentModels) {
    std::mt19937 rng(0x5eed07);
    // Two sizes whose sharing keys collide (32/16 == 40/16, 24/16 == 30/16).
    struct Spec {
        const char* model;
        Size size;
    } specs[] = {{"Gaussian", {40, 30}}, {"MOG", {40, 30}},        {"Gaussian", {40, 30}},
                 {"Shadow", {40, 30}},   {"Gaussian", {32, 24}},   {"Codebook", {40, 30}},
                 {"CodebookStatic", {40, 30}}, {"SpatioTemporal", {40, 30}}, {"NoSuchModel", {40, 30}},
                 {"MOG", {32, 24}},      {"gAuSsIaN", {40, 30}}};
    const size_t n = sizeof specs / sizeof specs[0];
    std::vector<std::unique_ptr<DllConfigDataAlg_5_0>> cfgs;
    std::vector<std::unique_ptr<DllData>> frames;
    std::vector<void*> engines;
    for (const Spec& s : specs) {
        cfgs.push_back(std::make_unique<DllConfigDataAlg_5_0>());
        setRaw(*cfgs.back(), s.size.w, s.size.h, 1, 7);
        cfgs.back()->SetIniString("BGModel", s.model);
        engines.push_back(start(*cfgs.back()));
        ASSERT_NE(engines.back(), nullptr) << s.model;
        frames.push_back(std::make_unique<DllData>(s.size.w, s.size.h));
    }
    // The server gives every analysis of the camera the same frame time.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    int64_t t = 0;
    auto frameForAll = [&](int count) {
        for (int k = 0; k < count; ++k) {
            t += kSecond;
            const Picture pic = anyPicture(rng);
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t i : order) {
                if (!engines[i]) continue;
                paint(*frames[i], pic, rng);
                frames[i]->SetTime(t);
                process(engines[i], *frames[i]);
            }
        }
    };
    frameForAll(8);
    // The owners go first; the others keep their models.
    EXPECT_EQ(lib.Destroy(engines[0]), 0);
    engines[0] = nullptr;
    EXPECT_EQ(lib.Destroy(engines[1]), 0);
    engines[1] = nullptr;
    frameForAll(4);
    // One engine switches model and size mid-run; a new one joins.
    cfgs[2]->SetIniString("BGModel", "MOG");
    cfgs[2]->m_iAnalysisWidth = 32;
    cfgs[2]->m_iAnalysisHeight = 24;
    EXPECT_EQ(lib.SettingsChanged(engines[2], cfgs[2].get()), 0);
    frames[2]->Resize(32, 24);
    cfgs[0]->SetIniString("BGModel", "SpatioTemporal");
    engines[0] = start(*cfgs[0]);
    frameForAll(4);
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
        if (engines[i]) {
            EXPECT_EQ(lib.Destroy(engines[i]), 0);
        }
        engines[i] = nullptr;
    }
}

TEST_F(EngineAbuse, EveryModelNameAtOddSizes) {
    std::mt19937 rng(0x5eed08);
    const char* kModels[] = {"Gaussian",        "Shadow",     "MOG",
                             "Codebook",        "CodebookStatic", "SpatioTemporal",
                             "Gaussian_OpenCL", "MOG_OpenCL", "SpatioTemporal_OpenCL",
                             "LBP_OpenCL",      "Unknown model"};
    for (const char* model : kModels) {
        for (const Size& s : {Size{17, 9}, Size{51, 37}}) {
            SCOPED_TRACE(std::string(model) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            DllConfigDataAlg_5_0 cfg;
            setRaw(cfg, s.w, s.h, 1, 11);
            cfg.SetIniString("BGModel", model);
            void* engine = start(cfg);
            ASSERT_NE(engine, nullptr);
            DllData frame(s.w, s.h);
            coverScene(engine, frame, rng);
            // Frame times back in the past, then on.
            run(engine, frame, 4, rng, kSecond);
            EXPECT_EQ(lib.Destroy(engine), 0);
        }
    }
}
