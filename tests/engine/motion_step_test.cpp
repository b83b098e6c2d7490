// The engine's own motion step: the idle period, the component limits, the
// cloud test, the sudden-movement check, the hand-over to tracking or to the
// Outdoor matching, the moving-objects image and the running average.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion_probe.h"
#include "segmentation/segmentation.h"

using namespace lensward;
using namespace lensward::testing;

TEST(MotionStep, IdleUntilTheWaitAfterAResetHasPassed) {
    MotionFixture f(176, 80, {kContourPath});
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
        MotionFixture f(176, 80, {kContourPath});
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
        MotionFixture f(176, 80, {{"CloudCheck", c.cloudCheck ? "1" : "0"}, kContourPath}, true);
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
        MotionFixture f(176, 80, {kContourPath});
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
    MotionFixture f(176, 80, {{"RunMode", "Blob"}});
    Calls calls;
    delete f.e->m_pTracker;
    f.e->m_pTracker = new RecordingTracker(&calls);
    delete f.e->m_pSegmentation;
    f.e->m_pSegmentation = new RecordingSegmentation(&calls);

    f.e->step(blobs(2), 2);
    EXPECT_EQ(calls.order, (std::vector<std::string>{"predict", "measure", "track", "classify", "xml", "dwell"}));
    EXPECT_EQ(calls.components, 2u);
    // The counter and the last tracker run both start at -1; the reset frame
    // (counter 0) is idle, so this frame (counter 1) predicts over 1 - (-1).
    EXPECT_EQ(calls.dt, 2.0);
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
    MotionFixture f(176, 80, {kContourPath, {"RunMode", "Outdoor"}});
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
    MotionFixture f(176, 80, {{"CrowdDetection", "1"}});
    EXPECT_TRUE(f.e->step(blobs(5), 2).empty());
}

TEST(MotionStep, MovingObjectsImage) {
    MotionFixture f(176, 80, {{"ExcludeObjectsFromBackground", "1"}});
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
    MotionFixture f;
    f.e->step(cv::Mat(80, 176, CV_8UC1, cv::Scalar(100)), 10, true, false);
    EXPECT_EQ(f.e->m_runningAvg8.at<uint8_t>(5, 5), 100);
    while ((f.e->m_iFrameNumber + 1) % 6 != 0) {
        f.e->step(cv::Mat(80, 176, CV_8UC1, cv::Scalar(200)), 11, false, false);
        EXPECT_EQ(f.e->m_runningAvg8.at<uint8_t>(5, 5), 100);
    }
    f.e->step(cv::Mat(80, 176, CV_8UC1, cv::Scalar(200)), 12, false, false);
    EXPECT_EQ(f.e->m_runningAvg8.at<uint8_t>(5, 5), 106);
}
