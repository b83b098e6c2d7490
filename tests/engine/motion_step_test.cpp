// The engine's own motion step: the idle period, the component limits, the
// cloud test, the sudden-movement check, the hand-over to tracking or to the
// Outdoor matching, the moving-objects image and the running average.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_bg_model.h"
#include "segmentation/segmentation.h"
#include "settings_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

class MotionProbe : public TrackerBaseEngine {
public:
    explicit MotionProbe(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}

    // Runs the motion step on `grey` in the next ring slot, as the driver would.
    std::vector<ConnectedComponent> step(const cv::Mat& grey, int64_t time, bool reset = false, bool modelling = true) {
        ++m_iFrameCounter;
        ++m_iFrameNumber;
        const int slot = m_iRingIndex;
        grey.copyTo(m_ring[static_cast<size_t>(slot)]);
        m_iRingIndex = (m_iRingIndex + 1) % kRingSize;
        FrameWork fw;
        fw.m_iRingIndex = slot;
        fw.m_bReset = reset;
        fw.m_bBgModelling = modelling;
        fw.m_llFrameTime = time;
        fw.m_llSeconds = time / 10000000;
        fw.m_frameImage = m_ring[static_cast<size_t>(slot)];
        TrackMotion(&fw);
        return fw.m_components;
    }
    FakeModel& model() { return *fake(m_pBgModel); }
    // No segmentation and no tracker: outside the Outdoor mode the contour
    // path then hands on the extracted components as they are.
    void dropTracking() {
        delete m_pTracker;
        m_pTracker = nullptr;
        delete m_pSegmentation;
        m_pSegmentation = nullptr;
    }

    using TrackerBaseEngine::m_bCheckSuddenMovement;
    using TrackerBaseEngine::m_fgImage;
    using TrackerBaseEngine::m_iFrameNumber;
    using TrackerBaseEngine::m_iRingIndex;
    using TrackerBaseEngine::m_llLastBgResetTime;
    using TrackerBaseEngine::m_movingObjects;
    using TrackerBaseEngine::m_pool;
    using TrackerBaseEngine::m_pSegmentation;
    using TrackerBaseEngine::m_pTracker;
    using TrackerBaseEngine::m_ring;
    using TrackerBaseEngine::m_runningAvg8;
    using TrackerBaseEngine::m_uAlarmsInUse;

private:
    int m_status = 0;
};

struct Fixture {
    explicit Fixture(int w = 176, int h = 80, std::vector<std::pair<std::string, std::string>> keys = {},
                     bool motion = false) {
        fakes().offerMotion = motion;
        cfg = makeConfig(w, h, 6);
        cfg->SetIniString("RemoveGhostPixels", "0");
        for (const auto& [k, v] : keys) cfg->SetIniString(k, v);
        e = std::make_unique<MotionProbe>(cfg.get());
        black = cv::Mat(h, w, CV_8UC1, cv::Scalar(0));
        e->step(black, 1, true);  // relearns; the step is idle in the reset frame
    }
    FakeModels models;
    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<MotionProbe> e;
    cv::Mat black;
    int64_t t = 1;
};

// n blobs of 8 x 4, 16 pixels apart in rows 8 pixels apart (the fake model's
// foreground is the picture); the blob `thin` is 3 pixels high.
cv::Mat blobs(int n, int thin = -1) {
    cv::Mat m(80, 176, CV_8UC1, cv::Scalar(0));
    for (int k = 0; k < n; ++k) {
        const int i = k % 11, j = k / 11;
        m(cv::Rect(16 * i, 8 * j, 8, k == thin ? 3 : 4)).setTo(100);
    }
    return m;
}

// The block path's merging stages and the Outdoor contour path's refinement
// drop 8 x 4 blobs (too small) and join close ones; the cases that count what
// the step itself keeps take the contour path of another run mode, without
// segmentation and tracker.
const std::pair<std::string, std::string> kContourPath{"UseContourBasedSegmentation", "1"};
const std::pair<std::string, std::string> kNotOutdoor{"RunMode", "Blob"};

}  // namespace

TEST(MotionStep, IdleUntilTheWaitAfterAResetHasPassed) {
    Fixture f(176, 80, {kContourPath, kNotOutdoor});
    f.e->dropTracking();
    const int updates = f.e->model().updateCalls;
    f.e->m_llLastBgResetTime = 5;
    EXPECT_TRUE(f.e->step(blobs(3), 5).empty()) << "frame time equal to the reset time";
    EXPECT_EQ(f.e->model().updateCalls, updates + 1) << "the model still learns";
    EXPECT_EQ(f.e->step(blobs(3), 6).size(), 3u);
}

TEST(MotionStep, ComponentLimits) {
    struct Case {
        int blobs, thin;
        size_t kept;
    } cases[] = {{100, -1, 100}, {101, -1, 0}, {101, 50, 100}, {110, 50, 0}};
    for (const Case& c : cases) {
        Fixture f(176, 80, {kContourPath, kNotOutdoor});
        f.e->dropTracking();
        const auto cs = f.e->step(blobs(c.blobs, c.thin), 2);
        EXPECT_EQ(cs.size(), c.kept) << c.blobs << " blobs, thin " << c.thin;
        for (const auto& comp : cs) EXPECT_EQ(comp.m_rect.height, 4);
    }
}

// Little foreground against much far motion is a passing cloud.
TEST(MotionStep, CloudTest) {
    struct Case {
        const char* name;
        int cloudRows;
        bool cloudCheck;
        size_t kept;
    } cases[] = {
        {"no far motion", 0, true, 1},
        {"cloud", 40, true, 0},
        {"cloud, check off", 40, false, 1},
    };
    for (const Case& c : cases) {
        Fixture f(176, 80, {{"CloudCheck", c.cloudCheck ? "1" : "0"}, kContourPath, kNotOutdoor}, true);
        f.e->dropTracking();
        cv::Mat motion(80, 176, CV_8UC1, f.e->model().motion.data());
        motion.setTo(0);
        motion(cv::Rect(0, 0, 8, 4)).setTo(100);
        if (c.cloudRows) motion.rowRange(80 - c.cloudRows, 80).setTo(220);
        EXPECT_EQ(f.e->step(blobs(1), 2).size(), c.kept) << c.name;
    }
}

int32_t suddenLeft(BgModel*, const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t x, int32_t, int32_t, int32_t) {
    return x < 20 ? 1 : 0;
}

TEST(MotionStep, SuddenMovementErasesWhatTheModelRejects) {
    for (bool check : {false, true}) {
        Fixture f(176, 80, {kContourPath, kNotOutdoor});
        f.e->dropTracking();
        f.e->model().ops.CheckSuddenMovement = suddenLeft;
        f.e->m_bCheckSuddenMovement = check;
        const auto cs = f.e->step(blobs(5), 2);  // blobs at x = 0, 16, 32, 48, 64
        ASSERT_EQ(cs.size(), check ? 3u : 5u);
        if (check) {
            EXPECT_EQ(cs[0].m_rect.x, 32);
        }
    }
}

namespace {

struct Calls {
    std::vector<std::string> order;
    double dt = 0;
    BgModel* model = nullptr;
    const cv::Mat* image = nullptr;
    size_t components = 0;
};

class RecordingTracker : public CTracker {
public:
    explicit RecordingTracker(Calls* c) : calls(c) {}
    void PredictAll(double dt) override {
        calls->order.push_back("predict");
        calls->dt = dt;
    }
    void Track(FrameWork* fw, int32_t) override {
        calls->order.push_back("track");
        calls->components = fw->m_components.size();
    }
    void Classify(DllData*, int64_t, BgModel* bg, const cv::Mat* image) override {
        calls->order.push_back("classify");
        calls->model = bg;
        calls->image = image;
    }
    void WriteToXML(FrameWork*, int32_t) override { calls->order.push_back("xml"); }
    void DrawDwellTimes(DllData*) override { calls->order.push_back("dwell"); }
    Calls* calls;
};

class RecordingSegmentation : public CSegmentation {
public:
    explicit RecordingSegmentation(Calls* c) : calls(c) {}
    void GetMeasureAndNewObjs(FrameWork*, int32_t, std::vector<TrackedRect>*, BgModel*) override {
        calls->order.push_back("measure");
    }
    Calls* calls;
};

}  // namespace

// Outside the Outdoor mode the objects go to the segmentation and the tracker,
// in order, with the oldest ring frame for the classifier.
TEST(MotionStep, HandOverToTracking) {
    Fixture f(176, 80, {{"RunMode", "Blob"}});
    Calls calls;
    delete f.e->m_pTracker;
    f.e->m_pTracker = new RecordingTracker(&calls);
    delete f.e->m_pSegmentation;
    f.e->m_pSegmentation = new RecordingSegmentation(&calls);

    f.e->step(blobs(2), 2);
    EXPECT_EQ(calls.order, (std::vector<std::string>{"predict", "measure", "track", "classify", "xml", "dwell"}));
    EXPECT_EQ(calls.components, 2u);
    EXPECT_GE(calls.dt, 1.0);
    EXPECT_EQ(calls.model, &f.e->model().ops);
    EXPECT_EQ(calls.image, &f.e->m_ring[static_cast<size_t>((f.e->m_iRingIndex) % kRingSize)])
        << "the slot the next frame overwrites";

    calls = Calls();
    f.e->step(blobs(2), 3);
    EXPECT_EQ(calls.dt, 1.0);

    calls = Calls();
    f.e->step(blobs(2), 4, false, false);  // modelling off: no model, no frame
    EXPECT_EQ(calls.model, nullptr);
    EXPECT_EQ(calls.image, nullptr);
}

// Outdoor with the contour path: the engine's own matching takes the objects,
// the tracker does not run.
TEST(MotionStep, OutdoorContourPathSkipsTheTracker) {
    Fixture f(176, 80, {{"UseContourBasedSegmentation", "1"}});
    Calls calls;
    f.e->m_pTracker = new RecordingTracker(&calls);
    // Two blobs large enough for the refinement to keep.
    cv::Mat two(80, 176, CV_8UC1, cv::Scalar(0));
    two(cv::Rect(10, 10, 16, 24)).setTo(100);
    two(cv::Rect(100, 10, 16, 24)).setTo(100);
    const auto cs = f.e->step(two, 2);
    EXPECT_TRUE(calls.order.empty());
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_FALSE(cs[0].m_shape.m_contour.empty()) << "outlines traced";
}

TEST(MotionStep, CrowdDetectionExtractsNothing) {
    Fixture f(176, 80, {{"CrowdDetection", "1"}});
    EXPECT_TRUE(f.e->step(blobs(5), 2).empty());
}

TEST(MotionStep, MovingObjectsImage) {
    Fixture f(176, 80, {{"ExcludeObjectsFromBackground", "1"}});
    ASSERT_FALSE(f.e->m_movingObjects.empty());
    PathInfo p{};
    alarmInfo& seen = *f.e->m_pool[0];
    seen.m_bConfirmed = true;
    seen.m_iLastFrame = f.e->m_iFrameNumber + 1;
    p.m_rect = {0, 0, 24, 10};  // covers blobs 0 and 1
    seen.m_path.push_back(p);
    alarmInfo& unconfirmed = *f.e->m_pool[1];
    unconfirmed.m_iLastFrame = f.e->m_iFrameNumber + 1;
    p.m_rect = {32, 0, 24, 10};
    unconfirmed.m_path.push_back(p);
    f.e->m_uAlarmsInUse = 2;

    f.e->step(blobs(4), 2);
    const cv::Mat& m = f.e->m_movingObjects;
    EXPECT_EQ(cv::countNonZero(m == 0), 2 * 32);
    EXPECT_EQ(m.at<uint8_t>(0, 4), 0);
    EXPECT_EQ(m.at<uint8_t>(3, 20), 0);
    EXPECT_EQ(m.at<uint8_t>(0, 36), 255) << "not confirmed";
    EXPECT_EQ(m.at<uint8_t>(6, 4), 255) << "background inside the object's box";
    EXPECT_EQ(cv::countNonZero(m == 255), 176 * 80 - 2 * 32);
}

// With modelling off the reset frame is not idle: the average restarts from
// it, is left alone between whole seconds and blends at 0.06 on them (6 fps).
TEST(MotionStep, RunningAverage) {
    Fixture f;
    f.e->step(cv::Mat(80, 176, CV_8UC1, cv::Scalar(100)), 10, true, false);
    EXPECT_EQ(f.e->m_runningAvg8.at<uint8_t>(5, 5), 100);
    while ((f.e->m_iFrameNumber + 1) % 6 != 0) {
        f.e->step(cv::Mat(80, 176, CV_8UC1, cv::Scalar(200)), 11, false, false);
        EXPECT_EQ(f.e->m_runningAvg8.at<uint8_t>(5, 5), 100);
    }
    f.e->step(cv::Mat(80, 176, CV_8UC1, cv::Scalar(200)), 12, false, false);
    EXPECT_EQ(f.e->m_runningAvg8.at<uint8_t>(5, 5), 106);
}
