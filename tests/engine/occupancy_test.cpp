// Crowd occupancy: the persistence window, the weighted fill, the frame
// attribute and overlay text, and the estimator's life in the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/occupancy.h"
#include "fake_bg_model.h"
#include "hostapi/log.h"
#include "settings_probe.h"
#include "tracking/camera_model.h"
#include "views_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

cv::Mat ones(int w, int h) { return cv::Mat(h, w, CV_32FC1, cv::Scalar(1.0f)); }
cv::Mat zoneOf(int w, int h, uint8_t v = 255) { return cv::Mat(h, w, CV_8UC1, cv::Scalar(v)); }

// Feeds `frames` frames whose pixel (0, 0) is foreground in the first `on` of them.
void feed(COccupancyEstimator& e, int frames, int on, int w = 4, int h = 4) {
    cv::Mat fg = cv::Mat::zeros(h, w, CV_8UC1), blank = cv::Mat::zeros(h, w, CV_8UC1);
    fg.at<uint8_t>(0, 0) = 1;
    for (int i = 0; i < frames; ++i) e.Update(i < on ? fg : blank);
}

// The occupancy of `people` against `capacity`: min(1, people / capacity / (fill + 0.001)) x 100.
float expectedOccupancy(float people, float capacity, float fill) {
    return static_cast<float>(std::min(1.0, static_cast<double>(people / capacity) / (double(fill) + 0.001)) * 100.0);
}

}  // namespace

TEST(Occupancy, PersistenceNeedsMoreThanTwoSecondsOfTheWindow) {
    // fps 10: occupied after more than 20 of the last 150 frames.
    const struct {
        int on;
        bool occupied;
    } cases[] = {{20, false}, {21, true}};
    for (const auto& c : cases) {
        COccupancyEstimator e(zoneOf(4, 4), ones(4, 4), 10, 0.85f);
        feed(e, 150, c.on);
        EXPECT_EQ(e.windowFrames(), 150u);
        EXPECT_EQ(e.persistent().at<uint8_t>(0, 0), c.occupied ? 255 : 0) << c.on;
        EXPECT_EQ(cv::countNonZero(e.persistent()), c.occupied ? 1 : 0);
        EXPECT_FLOAT_EQ(e.occupancy(), c.occupied ? expectedOccupancy(1.0f, 16.0f, 0.85f) : 0.0f);
    }
}

TEST(Occupancy, TheWindowDropsItsOldestFrame) {
    COccupancyEstimator e(zoneOf(4, 4), ones(4, 4), 10, 0.85f);
    feed(e, 150, 21);  // frames 1 .. 21 foreground
    ASSERT_EQ(e.persistent().at<uint8_t>(0, 0), 255);
    cv::Mat blank = cv::Mat::zeros(4, 4, CV_8UC1);
    e.Update(blank);  // the 151st: frame 1 leaves, 20 remain
    EXPECT_EQ(e.windowFrames(), 150u);
    EXPECT_EQ(e.persistent().at<uint8_t>(0, 0), 0);
    EXPECT_EQ(e.occupancy(), 0.0f);
}

TEST(Occupancy, ARateOutsideOneToAThousandIsHeldThere) {
    // A rate below 1 counts as 1 (15 frames, occupied after more than 2); one
    // above 1000 as 1000 (occupied after more than 2000 frames).
    const struct {
        int32_t fps;
        int frames;
        size_t window;
        bool occupied;
    } cases[] = {{0, 20, 15, true}, {-3, 20, 15, true}, {5000, 2000, 2000, false}, {5000, 2001, 2001, true}};
    for (const auto& c : cases) {
        COccupancyEstimator e(zoneOf(1, 1), ones(1, 1), c.fps, 0.85f);
        feed(e, c.frames, c.frames, 1, 1);
        EXPECT_EQ(e.windowFrames(), c.window) << c.fps;
        EXPECT_EQ(e.persistent().at<uint8_t>(0, 0), c.occupied ? 255 : 0) << c.fps << " " << c.frames;
    }
}

TEST(Occupancy, ForegroundOnlyCountsInsideTheZone) {
    cv::Mat zone = zoneOf(4, 4);
    zone.at<uint8_t>(0, 0) = 0;
    COccupancyEstimator e(zone, ones(4, 4), 1, 0.85f);
    EXPECT_FLOAT_EQ(e.capacity(), 15.0f);
    cv::Mat fg(4, 4, CV_8UC1, cv::Scalar(255));
    for (int i = 0; i < 3; ++i) e.Update(fg);
    EXPECT_EQ(e.persistent().at<uint8_t>(0, 0), 0);
    EXPECT_EQ(cv::countNonZero(e.persistent()), 15);
    EXPECT_FLOAT_EQ(e.occupancy(), 100.0f);  // min(1, ...) caps a full zone
}

TEST(Occupancy, HalfTheCapacityAtHalfTheMaximumFill) {
    // Two pixels of weight 1 (capacity 2), one occupied: min(1, 0.5 / 0.501) x 100 = 99.8.
    COccupancyEstimator e(zoneOf(2, 1), ones(2, 1), 1, 0.5f);
    EXPECT_FLOAT_EQ(e.capacity(), 2.0f);
    feed(e, 3, 3, 2, 1);
    EXPECT_NEAR(e.occupancy(), 99.8, 0.001);
}

TEST(Occupancy, EmptyZonesAndUnusableInputGiveFiniteValues) {
    COccupancyEstimator empty(zoneOf(4, 4, 0), ones(4, 4), 1, 0.85f);
    EXPECT_EQ(empty.capacity(), 0.0f);
    feed(empty, 5, 5);
    EXPECT_EQ(empty.occupancy(), 0.0f);

    // Weights of 0 (no person fits anywhere): no capacity, occupancy 0.
    COccupancyEstimator weightless(zoneOf(4, 4), cv::Mat::zeros(4, 4, CV_32FC1), 1, 0.85f);
    feed(weightless, 5, 5);
    EXPECT_EQ(weightless.occupancy(), 0.0f);

    // A frame of another size is ignored; a negative fill stays within 0 .. 100.
    COccupancyEstimator e(zoneOf(4, 4), ones(4, 4), 1, -0.5f);
    e.Update(cv::Mat::zeros(3, 4, CV_8UC1));
    EXPECT_EQ(e.windowFrames(), 0u);
    feed(e, 3, 3);
    EXPECT_GE(e.occupancy(), 0.0f);
    EXPECT_LE(e.occupancy(), 100.0f);
}

TEST(Occupancy, TagsAndOverlayText) {
    const struct {
        float value;
        const char* tag;
    } tags[] = {{0.0f, "`LPR_QN962_CONFIG_LOW`"},     {32.9f, "`LPR_QN962_CONFIG_LOW`"},
                {33.0f, "`LPR_QN962_CONFIG_MEDIUM`"}, {66.9f, "`LPR_QN962_CONFIG_MEDIUM`"},
                {67.0f, "`LPR_QN962_CONFIG_HIGH`"},   {100.0f, "`LPR_QN962_CONFIG_HIGH`"}};
    for (const auto& t : tags) EXPECT_STREQ(occupancyTag(t.value), t.tag) << t.value;

    // One of two pixels occupied at a fill that makes it about 45.4 %.
    FakeModels models;
    auto cfg = makeConfig(20, 12, 5);
    ViewProbe engine(cfg.get(), false);
    engine.m_pOccupancy = new COccupancyEstimator(zoneOf(2, 1), ones(2, 1), 1, 0.5f / 0.454f - 0.001f);
    feed(*engine.m_pOccupancy, 3, 3, 2, 1);
    ASSERT_NEAR(engine.m_pOccupancy->occupancy(), 45.4, 0.01);
    auto frame = greyFrame(20, 12);
    engine.m_bCrowdStats = true;
    engine.decorate(*frame);
    const auto& items = frame->GetDecorationInfo()->GetItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "`QN815_OCCUPANCY` 45% [`LPR_QN962_CONFIG_MEDIUM`]");
    EXPECT_EQ(items[0].x1, 10);
    EXPECT_EQ(items[0].y1, 30);
    EXPECT_EQ(items[0].colour, 0xffffffu);
    EXPECT_EQ(items[0].background, 0u);
}

namespace {

class OccupancyProbe : public ViewProbe {
public:
    using ViewProbe::ViewProbe;
    using TrackerBaseEngine::m_detectionMask;
    using TrackerBaseEngine::m_occupancyWeight;
    void init() { InitOccupancyMap(); }
    void append(std::string* attrs) {
        FrameWork fw;
        fw.m_pAttributes = attrs;
        AppendOccupancyAttr(&fw);
    }
};

}  // namespace

TEST(Occupancy, PersonWeightsAreTheInverseMeanArea) {
    FakeModels models;
    auto cfg = makeConfig(8, 6, 5);
    OccupancyProbe e(cfg.get(), false);
    e.init();  // no camera model: no estimator
    EXPECT_EQ(e.m_pOccupancy, nullptr);

    // Boxes of 4 x 10 and 6 x 10: weight 1 / 50.
    e.m_pCameraModel = new FixedCamera({4, 10}, {6, 10});
    e.init();
    ASSERT_NE(e.m_pOccupancy, nullptr);
    EXPECT_FLOAT_EQ(e.m_occupancyWeight.at<float>(5, 7), 1.0f / 50.0f);
    EXPECT_NEAR(e.m_pOccupancy->capacity(), 48.0f / 50.0f, 1e-6);

    // Zero-area boxes weigh 0, not infinity: the value stays finite.
    delete e.m_pOccupancy;
    e.m_pOccupancy = nullptr;
    delete e.m_pCameraModel;
    e.m_pCameraModel = new FixedCamera({0, 10}, {5, 0});
    e.init();
    ASSERT_NE(e.m_pOccupancy, nullptr);
    EXPECT_EQ(e.m_occupancyWeight.at<float>(0, 0), 0.0f);
    e.m_pOccupancy->Update(cv::Mat(6, 8, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(e.m_pOccupancy->occupancy(), 0.0f);
    std::string attrs;
    e.append(&attrs);
    EXPECT_EQ(attrs, " Occupancy='0.000000'");

    // Sizes that grow with the position: at (7, 5) the box hanging from it is
    // 11 x 15, the one standing on it 13 x 15: weight 1 / ((165 + 195) / 2).
    delete e.m_pOccupancy;
    e.m_pOccupancy = nullptr;
    delete e.m_pCameraModel;
    e.m_pCameraModel = new FixedCamera({4, 10}, {6, 10}, 1);
    e.init();
    ASSERT_NE(e.m_pOccupancy, nullptr);
    EXPECT_FLOAT_EQ(e.m_occupancyWeight.at<float>(5, 7), 1.0f / 180.0f);
    EXPECT_FLOAT_EQ(e.m_occupancyWeight.at<float>(0, 0), 1.0f / 50.0f);
}

TEST(Occupancy, TheEstimatorTakesTheMaskTheRateAndTheFill) {
    FakeModels models;
    auto cfg = makeConfig(8, 6, 5);
    cfg->SetIniString("CrowdMaxFill", "2");
    OccupancyProbe e(cfg.get(), false);
    e.m_pCameraModel = new FixedCamera({4, 10}, {6, 10});
    // Without the detection mask: no estimator.
    std::vector<uint8_t> mask = e.m_detectionMask;
    e.m_detectionMask.clear();
    e.init();
    EXPECT_EQ(e.m_pOccupancy, nullptr);

    // One pixel outside the zone: capacity 47 / 50. Fps 5: a window of 75 frames,
    // occupied after 11; the whole zone occupied at a fill of 2 gives
    // min(1, 1 / 2.001) x 100.
    mask[0] = 0;
    e.m_detectionMask = mask;
    e.init();
    ASSERT_NE(e.m_pOccupancy, nullptr);
    EXPECT_NEAR(e.m_pOccupancy->capacity(), 47.0f / 50.0f, 1e-6);
    cv::Mat all(6, 8, CV_8UC1, cv::Scalar(255));
    for (int i = 0; i < 10; ++i) e.m_pOccupancy->Update(all);
    EXPECT_EQ(e.m_pOccupancy->occupancy(), 0.0f);
    e.m_pOccupancy->Update(all);
    EXPECT_NEAR(e.m_pOccupancy->occupancy(), 100.0 / 2.001, 1e-3);
    EXPECT_EQ(e.m_pOccupancy->persistent().at<uint8_t>(0, 0), 0);
    for (int i = 0; i < 80; ++i) e.m_pOccupancy->Update(all);
    EXPECT_EQ(e.m_pOccupancy->windowFrames(), 75u);
}

TEST(Occupancy, AttributeIsWrittenLikePrintf) {
    FakeModels models;
    auto cfg = makeConfig(2, 1, 1);
    OccupancyProbe e(cfg.get(), false);
    std::string attrs;
    e.append(&attrs);  // no estimator: nothing
    EXPECT_EQ(attrs, "");
    e.m_pOccupancy = new COccupancyEstimator(zoneOf(2, 1), ones(2, 1), 1, 0.5f);
    feed(*e.m_pOccupancy, 3, 3, 2, 1);
    char want[64];
    std::snprintf(want, sizeof want, " Occupancy='%f'", static_cast<double>(e.m_pOccupancy->occupancy()));
    e.append(&attrs);
    EXPECT_EQ(attrs, want);
    EXPECT_EQ(attrs.rfind(" Occupancy='99.80", 0), 0u);
}

namespace {

// Runs the engine's own motion step through Process on a flat grey picture
// with a bright square that comes and stays.
struct CrowdRun {
    explicit CrowdRun(const char* runMode, int w = 32, int h = 24, bool views = false) {
        cfg = makeConfig(w, h, 2);
        cfg->SetIniString("CrowdDetection", "1");
        cfg->SetIniString("RunMode", runMode);
        e = std::make_unique<OccupancyProbe>(cfg.get(), views);
    }
    std::string frame(int64_t t, bool square) {
        DllData f(cfg->m_iAnalysisWidth, cfg->m_iAnalysisHeight);
        std::memset(f.GetImage(), 128, f.GetImageSize());
        if (square)
            for (int y = 4; y < 12; ++y) std::memset(f.GetImage() + y * cfg->m_iAnalysisWidth + 4, 250, 8);
        f.SetTime(t * 5000000);
        e->Process(&f);
        overlay.clear();
        for (const auto& i : f.GetDecorationInfo()->GetItems()) overlay.push_back(i.text);
        return f.GetXML();
    }
    std::vector<std::string> overlay;  // texts of the last frame's overlay
    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<OccupancyProbe> e;
};

}  // namespace

TEST(Occupancy, WithoutACameraModelOneLineAndNoAttribute) {
    const uint32_t savedMask = GetFileLogLevelCore();
    hostlog::setLevelMask(savedMask | 0x2);
    hostlog::ScopedCapture log;
    CrowdRun run("Outdoor");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(run.frame(i, i > 2).find("Occupancy"), std::string::npos);
    EXPECT_EQ(run.e->m_pOccupancy, nullptr);
    int lines = 0;
    for (const auto& l : log.lines())
        lines += l.level == 2 && l.text.find("CrowdDetection needs a camera model") != std::string::npos;
    EXPECT_EQ(lines, 1);
    hostlog::setLevelMask(savedMask);
}

TEST(Occupancy, EveryAnalysedFrameCarriesTheValueAndASizeChangeRebuilds) {
    CrowdRun run("Angled");
    // Frames 0 and 1 are not analysed, frame 2 relearns the background.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run.frame(i, false).find("Occupancy"), std::string::npos) << i;
    for (int i = 3; i < 8; ++i) EXPECT_NE(run.frame(i, i > 3).find(" Occupancy='"), std::string::npos) << i;
    ASSERT_NE(run.e->m_pOccupancy, nullptr);
    EXPECT_EQ(run.e->m_pOccupancy->zone().size(), cv::Size(32, 24));

    run.cfg->SetAnalysisSize(40, 30);
    run.e->SettingsChanged(run.cfg.get());
    for (int i = 8; i < 12; ++i) run.frame(i, true);
    ASSERT_NE(run.e->m_pOccupancy, nullptr);
    EXPECT_EQ(run.e->m_pOccupancy->zone().size(), cv::Size(40, 30));
    EXPECT_NE(run.frame(12, true).find(" Occupancy='"), std::string::npos);
}

TEST(Occupancy, EveryDrivenFrameDrawsTheTextBeforeTheViewOptions) {
    // "CrowdStats" with debug views and the option "State": the decorations'
    // occupancy text comes first, then the view's state text.
    CrowdRun run("Angled", 32, 24, true);
    run.cfg->SetIniString("CrowdStats", "1");
    run.e->SettingsChanged(run.cfg.get());
    run.cfg->m_uOptionBits = 1u << 0;
    for (int i = 0; i < 6; ++i) run.frame(i, i > 3);
    ASSERT_EQ(run.overlay.size(), 2u);
    EXPECT_EQ(run.overlay[0].rfind("`QN815_OCCUPANCY` ", 0), 0u);
    EXPECT_EQ(run.overlay[1].rfind("State: ", 0), 0u);
}
