// The real-size classifier: the car and person tests, the decision with the
// head-shoulder test, the vote and its history, the entering tests and the
// size display.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "classification/real_size_classifier.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"

using namespace lensward;

namespace {

// 640 x 480 with the default calibration: camera 3 m up, the centre row sees
// the floor 8 m away and the bottom row 4 m away.
struct Camera {
    Camera() { cfg.SetAnalysisSize(640, 480); }
    DllConfigDataAlg_5_0 cfg;
};

ObjectQuad quadOf(int x, int y, int w, int h, double realWidth, double realHeight) {
    ObjectQuad q;
    q.SetFromRect(x, y, w, h);
    q.m_dRealWidth = realWidth;
    q.m_dRealHeight = realHeight;
    return q;
}

}  // namespace

TEST(RealSize, CarTest) {
    Camera cam;
    CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
    EXPECT_NEAR(c.GetViewSpan(), 2 * (std::atan(0.75) - std::atan(0.375)), 1e-12);
    struct Case {
        const char* name;
        int y, w, h;  // pixel box at row y (its ratio is w / h)
        double realWidth, realHeight;
        int flag, confidence;
    } cases[] = {
        {"4.0 x 1.5, ratio 2.5", 380, 250, 100, 4.0, 1.5, 1, 100},
        {"4.5 x 1.5, ratio 3.0 is not below 3", 380, 300, 100, 4.5, 1.5, 0, 100},
        {"ratio 0.5 far from square", 380, 50, 100, 4.0, 1.5, 1, 20},
        {"long side 1.2 is too short", 380, 100, 100, 1.2, 1.0, 0, 100},
        {"short side 0.8 near the bottom", 380, 100, 100, 2.0, 0.8, 1, 100},
        // Near the top the view is steep (0.59 rad): the short side must exceed 0.93.
        {"short side 0.8 seen from above", 0, 100, 100, 2.0, 0.8, 0, 100},
        {"short side 1.0 seen from above", 0, 100, 100, 2.0, 1.0, 1, 100},
        {"short side 7.5 at the bottom", 380, 100, 100, 8.0, 7.5, 0, 100},
        {"short side 7.5 seen from above", 0, 100, 100, 8.0, 7.5, 1, 100},
        {"no height in pixels", 380, 100, 0, 4.0, 1.5, 0, 100},
        // The limits, at the bottom where the short side is not widened.
        {"long side 1.21", 380, 100, 100, 1.21, 1.0, 1, 100},
        {"long side 19.99", 380, 100, 100, 19.99, 5.0, 1, 100},
        {"long side 20", 380, 100, 100, 20.0, 5.0, 0, 100},
        {"short side 0.61", 380, 100, 100, 2.0, 0.61, 1, 100},
        {"short side 0.6", 380, 100, 100, 2.0, 0.6, 0, 100},
        {"short side 6.99", 380, 100, 100, 8.0, 6.99, 1, 100},
        {"short side 7", 380, 100, 100, 8.0, 7.0, 0, 100},
        // trunc(100 x 2 x exp(-0.69^2 / 0.10889)) = 2.
        {"ratio 0.31", 380, 31, 100, 4.0, 1.5, 1, 2},
        {"ratio 0.3", 380, 30, 100, 4.0, 1.5, 0, 100},
        {"ratio 2.9", 380, 290, 100, 4.0, 1.5, 1, 100},
        // From above (0.586 rad, sine 0.553) the short side lies in (0.932, 14.19).
        {"short side 0.9 seen from above", 0, 100, 100, 2.0, 0.9, 0, 100},
        {"short side 14 seen from above", 0, 100, 100, 15.0, 14.0, 1, 100},
        // At row 150 to 250 the view is 0.4075 rad, past the 0.3489 where the
        // widening starts: the short side must exceed 0.838.
        {"short side 0.8 at mid height", 150, 100, 100, 2.0, 0.8, 0, 100},
        {"short side 0.85 at mid height", 150, 100, 100, 2.0, 0.85, 1, 100},
        // From above the limits are 0.6 x (1 - s) + 1.2 s = 0.93205 and
        // 7 x (1 - s) + 20 s = 14.194 with s = sin 0.58646.
        {"short side 0.935 seen from above", 0, 100, 100, 2.0, 0.935, 1, 100},
        {"short side 14.25 seen from above", 0, 100, 100, 15.0, 14.25, 0, 100},
        // Rows 198 to 298 see at 0.349015 rad, just past 20 x 3.14 / 180
        // (0.348889): widened to 0.805. Rows 220 to 320 (0.3222 rad) are not.
        {"short side 0.7 just past the widening angle", 198, 100, 100, 2.0, 0.7, 0, 100},
        {"short side 0.7 below the widening angle", 220, 100, 100, 2.0, 0.7, 1, 100},
        // trunc(100 x 2 x exp(-0.62^2 / 0.10888888888888887)) = 5.
        {"ratio 0.38", 380, 38, 100, 4.0, 1.5, 1, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ObjectQuad q = quadOf(100, k.y, k.w, k.h, k.realWidth, k.realHeight);
        int32_t flag = -1, conf = -1;
        c.TestCar(&flag, &conf, &q);
        EXPECT_EQ(flag, k.flag);
        EXPECT_EQ(conf, k.confidence);
    }
    // The viewing angle at the object's row is kept in the quadrilateral.
    ObjectQuad bottom = quadOf(0, 480, 10, 0, 2, 1), top = quadOf(0, 0, 10, 0, 2, 1);
    int32_t f, conf;
    c.TestCar(&f, &conf, &bottom);
    c.TestCar(&f, &conf, &top);
    const double halfSpan = std::atan(0.75) - std::atan(0.375);
    EXPECT_NEAR(bottom.m_dViewAngle, std::atan(0.375) - halfSpan, 1e-9);
    EXPECT_NEAR(top.m_dViewAngle, std::atan(0.75), 1e-9);
    // The row is the middle of the box: rows 100 to 300 give 200, d = -80.
    ObjectQuad tall = quadOf(0, 100, 10, 200, 2, 1);
    c.TestCar(&f, &conf, &tall);
    EXPECT_NEAR(tall.m_dViewAngle, std::atan(0.375) - std::atan(std::tan(halfSpan) * -80.0 / 480.0), 1e-9);
    // Integer halves: rows 101 to 300 give 200 too; with 481 rows, d = 2 x (200 - 240).
    ObjectQuad odd = quadOf(0, 101, 10, 199, 2, 1);
    c.TestCar(&f, &conf, &odd);
    EXPECT_NEAR(odd.m_dViewAngle, std::atan(0.375) - std::atan(std::tan(halfSpan) * -80.0 / 480.0), 1e-9);
    Camera oddRows;
    oddRows.cfg.SetAnalysisSize(640, 481);
    CClassifyObjectQuillo c481(kClassifierQuillo, &oddRows.cfg);
    ObjectQuad at481 = quadOf(0, 100, 10, 200, 2, 1);
    c481.TestCar(&f, &conf, &at481);
    EXPECT_NEAR(at481.m_dViewAngle, std::atan(0.375) - std::atan(std::tan(halfSpan) * -80.0 / 481.0), 1e-9);
}

TEST(RealSize, TestsRunByArea) {
    struct Case {
        double area;
        bool car, person;
    } cases[] = {{1.49, false, true}, {1.5, true, true},   {2.0, true, true},    {2.01, true, false},
                 {35.0, true, false}, {40.0, true, false}, {40.01, false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.area);
        EXPECT_EQ(CClassifyObjectQuillo::carTestRuns(k.area), k.car);
        EXPECT_EQ(CClassifyObjectQuillo::personTestRuns(k.area), k.person);
    }
}

TEST(RealSize, CandidateSizes) {
    struct Case {
        double w, h;
        bool candidate;
    } cases[] = {
        {0.3, 2.0, false}, {0.31, 2.0, true}, {20.0, 2.0, true}, {20.01, 1.0, false}, {2.0, 7.0, true},
        {2.0, 7.01, false}, {1.0, 0.4, false}, {1.0, 0.41, true}, {8.0, 5.0, true}, {8.0, 5.01, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << " x " << k.h);
        EXPECT_EQ(CClassifyObjectQuillo::isCandidate(k.w, k.h), k.candidate);
    }
}

TEST(RealSize, PersonTestAndDecision) {
    struct PersonCase {
        double w, h, ratio;
        int flag, confidence;
    } persons[] = {
        {0.5, 1.7, 0.3, 1, 100},   {0.5, 1.7, 0.1, 0, 2},    {0.5, 1.7, 0.8, 0, 22},
        {0.3, 1.7, 0.4, 0, 100},   {0.31, 1.7, 0.4, 1, 100}, {0.5, 3.0, 0.4, 0, 100},  {0.5, 0.81, 0.79, 1, 24},
        {1.19, 2.9, 0.21, 1, 56},
        // The limits themselves fail.
        {1.2, 1.7, 0.4, 0, 100},   {0.5, 0.8, 0.4, 0, 100},  {0.5, 1.7, 0.2, 0, 46},
        // Confidences that move with the centre and each spread.
        {0.5, 1.7, 0.20096, 1, 46}, {0.5, 1.7, 0.595, 1, 99}, {0.5, 1.7, 0.732, 1, 40},
    };
    for (const PersonCase& k : persons) {
        SCOPED_TRACE(k.ratio);
        int32_t flag = -1, conf = -1;
        CClassifyObjectQuillo::testPerson(k.w, k.h, k.ratio, &flag, &conf);
        EXPECT_EQ(flag, k.flag);
        EXPECT_EQ(conf, k.confidence);
    }
    struct Decision {
        int car, carConf, person, personConf;
        bool headShoulder;
        int cls;
    } decisions[] = {
        {0, 100, 0, 100, true, kClassUnknown}, {1, 100, 0, 100, false, kClassCar},
        {0, 100, 1, 100, false, kClassUnknown}, {0, 100, 1, 100, true, kClassPerson},
        {1, 80, 1, 80, true, kClassCar},        {1, 60, 1, 65, true, kClassUnknown},
        {1, 60, 1, 75, true, kClassPerson},     {1, 75, 1, 60, true, kClassCar},
        {1, 70, 1, 70, true, kClassUnknown},    {1, 90, 1, 100, false, kClassCar},
        {1, 60, 1, 71, true, kClassPerson},     {1, 71, 1, 60, true, kClassCar},
    };
    for (const Decision& k : decisions) {
        SCOPED_TRACE(testing::Message() << k.car << k.carConf << k.person << k.personConf << k.headShoulder);
        EXPECT_EQ(CClassifyObjectQuillo::decideClass(k.car, k.carConf, k.person, k.personConf, k.headShoulder), k.cls);
    }
}

TEST(RealSize, MeasuresInMetresAndVotesWithHistory) {
    Camera cam;
    // A person-sized box (0.37 x 2.21 m, ratio 0.4), a car-sized one
    // (1.43 x 1.37 m, ratio 2.5) and one too narrow (0.21 m wide).
    const IppiRect person{300, 300, 60, 150}, car{200, 300, 200, 80}, narrow{300, 300, 30, 100};
    cv::Mat solid(480, 640, CV_8UC1, cv::Scalar(0)), striped = solid.clone();
    solid(cv::Rect(person.x, person.y, person.width, person.height)).setTo(100);
    for (int col = person.x; col < person.x + person.width; col += 2)
        striped(cv::Rect(col, person.y, 1, person.height)).setTo(100);
    struct Case {
        const char* name;
        IppiRect r;
        const cv::Mat* image;
        int cls;
        bool history;
    } cases[] = {
        {"person, head and shoulders", person, &solid, kClassPerson, true},
        {"person-sized but striped", person, &striped, kClassUnknown, true},
        {"car-sized", car, &solid, kClassCar, true},
        // Height between the midpoints of top and bottom by integer halves: x = 300 + 201 / 2.
        {"car-sized, odd width", {200, 300, 201, 80}, &solid, kClassCar, true},
        {"too narrow", narrow, &solid, kClassUnknown, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
        int32_t cls = -1, conf = -1;
        for (int i = 0; i < 6; ++i) {
            IppiRect r = k.r;
            c.Classify(1, &r, nullptr, i, &cls, &conf, 1, nullptr, k.image);
        }
        const CClassifiedObject& rec = *c.GetRecords().at(1);
        EXPECT_EQ(rec.TotalVotes(), 6);
        const int32_t votes = k.cls == kClassPerson ? rec.m_iPersonVotes
                              : k.cls == kClassCar  ? rec.m_iCarVotes
                                                    : rec.m_iUnknownVotes;
        EXPECT_EQ(votes, 6);
        ASSERT_EQ(rec.m_history.size(), k.history ? 6u : 0u);
        if (k.history) {
            const ClassHistoryEntry& e = rec.m_history.back();
            EXPECT_EQ(e.m_iClass, k.cls);
            EXPECT_EQ(e.m_iConfidence, 100);
            const IppiRect& r = k.r;
            EXPECT_DOUBLE_EQ(e.quad.m_dRealWidth,
                             GetRealDistanceOfTwoPoints(r.x, r.y + r.height, r.x + r.width, r.y + r.height, 640, 480,
                                                        3.0, 8.0, 4.0));
            EXPECT_DOUBLE_EQ(e.quad.m_dRealHeight,
                             GetRealDistanceOfTwoPoints(r.x + r.width / 2, r.y, r.x + r.width / 2, r.y + r.height,
                                                        640, 480, 3.0, 8.0, 4.0));
            // Class and confidence come from the history: Unknown entries make Unknown 100.
            EXPECT_EQ(cls, k.cls);
            EXPECT_EQ(conf, 100);
        } else {
            EXPECT_EQ(cls, kClassUnknown);  // no history: the record's own class
        }
    }

    // Each test runs only in its own range of areas. A box of 0.77 x 1.31 m
    // (area 1.01) would pass the car test, a box of 0.68 x 2.99 m (area 2.02)
    // the person test, with a confidence of 100 against the car's 40.
    struct AreaCase {
        const char* name;
        IppiRect r;
        double area;  // at least / at most
        int cls;
    } areaCases[] = {
        {"no car test below 1.5", {200, 250, 90, 55}, 1.5, kClassUnknown},
        {"no person test above 2", {320, 272, 112, 192}, 2.0, kClassCar},
    };
    for (const AreaCase& k : areaCases) {
        SCOPED_TRACE(k.name);
        const IppiRect& r = k.r;
        const double w = GetRealDistanceOfTwoPoints(r.x, r.y + r.height, r.x + r.width, r.y + r.height, 640, 480,
                                                    3.0, 8.0, 4.0);
        const double h = GetRealDistanceOfTwoPoints(r.x + r.width / 2, r.y, r.x + r.width / 2, r.y + r.height, 640,
                                                    480, 3.0, 8.0, 4.0);
        if (k.cls == kClassUnknown) {
            EXPECT_LT(w * h, k.area);
        } else {
            EXPECT_GT(w * h, k.area);
            EXPECT_LT(h, 3.0);
        }
        cv::Mat box = solid.clone();
        box.setTo(0);
        box(cv::Rect(r.x, r.y, r.width, r.height)).setTo(100);  // head and shoulders pass
        CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
        IppiRect rr = r;
        int32_t cls, conf;
        c.Classify(1, &rr, nullptr, 0, &cls, &conf, 1, nullptr, &box);
        const CClassifiedObject& rec = *c.GetRecords().at(1);
        ASSERT_EQ(rec.m_history.size(), 1u);
        EXPECT_EQ(rec.m_history[0].m_iClass, k.cls);
    }

    // The angle of one vote's car test is not carried into the next vote's
    // entry, and removing a known object drops the analyser (it may refer to it).
    {
        CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
        int32_t cls, conf;
        IppiRect withCarTest = areaCases[1].r, withoutCarTest = areaCases[0].r;
        c.Classify(1, &withCarTest, nullptr, 0, &cls, &conf, 1, nullptr, &solid);
        c.Classify(2, &withoutCarTest, nullptr, 0, &cls, &conf, 1, nullptr, &solid);
        ASSERT_EQ(c.GetRecords().at(1)->m_history.size(), 1u);
        ASSERT_EQ(c.GetRecords().at(2)->m_history.size(), 1u);
        EXPECT_NE(c.GetRecords().at(1)->m_history[0].quad.m_dViewAngle, 0.0);
        EXPECT_EQ(c.GetRecords().at(2)->m_history[0].quad.m_dViewAngle, 0.0);
        ASSERT_NE(c.GetProjectionAnalyser(), nullptr);
        c.RemoveObject(3);  // not ours: the analyser stays
        EXPECT_NE(c.GetProjectionAnalyser(), nullptr);
        c.RemoveObject(1);
        EXPECT_EQ(c.GetProjectionAnalyser(), nullptr);
    }

    // A calibration that measures nothing counts Unknown without history.
    cam.cfg.m_dK2 = 2.0;  // below K3
    CClassifyObjectQuillo bad(kClassifierQuillo, &cam.cfg);
    IppiRect r = person;
    int32_t cls, conf;
    bad.Classify(1, &r, nullptr, 0, &cls, &conf, 1, nullptr, &solid);
    EXPECT_EQ(bad.GetRecords().at(1)->m_iUnknownVotes, 1);
    EXPECT_TRUE(bad.GetRecords().at(1)->m_history.empty());
    // No configuration at all: the same.
    CClassifyObjectQuillo none(kClassifierQuillo, nullptr);
    none.Classify(1, &r, nullptr, 0, &cls, &conf, 1, nullptr, nullptr);
    EXPECT_EQ(none.GetRecords().at(1)->m_iUnknownVotes, 1);
}

TEST(RealSize, ObjectsEnteringOrLeavingAreNotVoted) {
    Camera cam;
    hostlog::setLevelMask(0x13);
    struct Case {
        const char* name;
        int dx, dTop, dBottom;  // per observation
        bool entering;
        const char* line;
    } cases[] = {
        {"bottom still, shrinking from the top", 0, 4, 0, true,
         "Object entering or exiting from top or bottom. Don't classify."},
        {"walking across", 10, 0, 0, false, nullptr},
        {"standing", 0, 0, 0, false, nullptr},
        {"coming closer: both edges move", 0, 6, 12, false, nullptr},
        {"left edge still, widening", 0, 0, 0, true, "Object entering or exiting sideways. Don't classify."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
        hostlog::ScopedCapture log;
        const bool widening = std::string(k.name).find("widening") != std::string::npos;
        size_t lastHistory = 0;
        for (int i = 0; i < 8; ++i) {
            IppiRect r{250 + k.dx * i, 250 + k.dTop * i, 60 + (widening ? 8 * i : 0), 150 - k.dTop * i + k.dBottom * i};
            int32_t cls, conf;
            log.clear();
            c.Classify(1, &r, nullptr, i, &cls, &conf, 1, nullptr, nullptr);
            const CClassifiedObject& rec = *c.GetRecords().at(1);
            if (i >= 6) {  // a full window of entries
                EXPECT_EQ(c.IsEnteringSideways() || c.IsEnteringTopBottom(), k.entering);
                EXPECT_EQ(rec.m_history.size() == lastHistory, k.entering);
                if (k.line) {
                    EXPECT_TRUE(log.contains(k.line));
                }
            }
            lastHistory = rec.m_history.size();
        }
        if (!k.entering) {
            EXPECT_FALSE(log.contains("Don't classify."));
        }
    }
    hostlog::setLevelMask(0x3);
    // A first observation has no path to judge.
    CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
    EXPECT_FALSE(c.IsEnteringSideways());
    EXPECT_FALSE(c.IsEnteringTopBottom());
}

// Sizes are measured along the watched edges, over the newest 11 path
// entries (the first observation and five later ones of two entries each).
// Each premise about the real sizes is checked with the calibration itself.
TEST(RealSize, EnteringTestsMeasureAlongTheWatchedEdgesOverElevenEntries) {
    Camera cam;
    const auto real = [&](int x1, int y1, int x2, int y2) {
        return GetRealDistanceOfTwoPoints(x1, y1, x2, y2, 640, 480, 3.0, 8.0, 4.0);
    };
    struct Case {
        const char* name;
        IppiRect first;             // the first observation
        int dTop, dBottom, dWidth;  // per later observation
        bool entering;              // at observations 6 and 7
    } cases[] = {
        // Left edge at x = 320, right edge at 620, bottom row 414: along the
        // left edge the height shrinks 0.0245 m per entry, along the right
        // edge it would be 0.0259.
        {"height along the left edge", {320, 264, 300, 150}, 2, 0, 0, false},
        // Widening by 5 pixels per observation at rows 200 to 300: along the
        // bottom edge 0.022 m per entry, along the top edge it would be 0.030.
        {"width along the bottom edge", {250, 200, 60, 100}, 0, 0, 5, false},
        // Shrinking 0.026 m per entry over 10 steps: 0.24 over 11 would not count.
        {"eleven entries", {250, 252, 60, 150}, 2, 0, 0, true},
        // The bottom moves exactly 5 pixels over the window: not still.
        {"bottom spread of 5", {250, 250, 60, 150}, 8, 1, 0, false},
        // Just either side of 0.025 m per entry: 0.02530 and 0.02509, then
        // 0.02493 and 0.02458.
        {"just above the change", {0, 172, 60, 128}, 1, 0, 0, true},
        {"just below the change", {0, 346, 200, 62}, 3, 0, 0, false},
    };
    const auto boxAt = [](const Case& k, int i) {
        return IppiRect{k.first.x, k.first.y + k.dTop * i, k.first.width + k.dWidth * i,
                        k.first.height - k.dTop * i + k.dBottom * i};
    };
    // Mean size change per entry at observation i (entries of observations
    // i - 5 ... i; each later observation holds two equal entries).
    const auto meanChange = [&](const Case& k, int i, bool topBottom, bool otherEdge) {
        const auto size = [&](const IppiRect& r) {
            if (topBottom) {
                const int x = otherEdge ? r.x + r.width : r.x;
                return real(x, r.y, x, r.y + r.height);
            }
            const int y = otherEdge ? r.y : r.y + r.height;
            return real(r.x, y, r.x + r.width, y);
        };
        return (size(boxAt(k, i - 5)) - size(boxAt(k, i))) / 10.0;
    };
    for (int i : {6, 7}) {
        EXPECT_LT(std::fabs(meanChange(cases[0], i, true, false)), 0.025);
        EXPECT_GT(std::fabs(meanChange(cases[0], i, true, true)), 0.025);
        EXPECT_LT(std::fabs(meanChange(cases[1], i, false, false)), 0.025);
        EXPECT_GT(std::fabs(meanChange(cases[1], i, false, true)), 0.025);
        EXPECT_GT(meanChange(cases[2], i, true, false), 0.025);
        EXPECT_LT(meanChange(cases[2], i, true, false) * 10 / 11, 0.025);
        EXPECT_GT(meanChange(cases[3], i, true, false), 0.025);
        EXPECT_GT(meanChange(cases[4], i, true, false), 0.025);
        EXPECT_LT(meanChange(cases[4], i, true, false), 0.0255);
        EXPECT_LT(meanChange(cases[5], i, true, false), 0.025);
        EXPECT_GT(meanChange(cases[5], i, true, false), 0.0245);
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
        for (int i = 0; i < 8; ++i) {
            IppiRect r = boxAt(k, i);
            int32_t cls, conf;
            const size_t before = c.GetRecords().count(1) ? c.GetRecords().at(1)->m_history.size() : 0;
            c.Classify(1, &r, nullptr, i, &cls, &conf, 1, nullptr, nullptr);
            if (i >= 6) {
                EXPECT_EQ(c.IsEnteringSideways() || c.IsEnteringTopBottom(), k.entering) << i;
                EXPECT_EQ(c.GetRecords().at(1)->m_history.size() == before, k.entering) << i;
            }
        }
    }

    // One early change is counted only while it lies among the newest 11
    // entries: a box whose top drops 40 pixels after its first observation
    // is held back for five more observations (11 entries), then voted.
    CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
    const size_t history[] = {1, 1, 1, 1, 1, 1, 2, 3};
    for (int i = 0; i < 8; ++i) {
        IppiRect r = i == 0 ? IppiRect{250, 250, 60, 150} : IppiRect{250, 290, 60, 110};
        int32_t cls, conf;
        c.Classify(1, &r, nullptr, i, &cls, &conf, 1, nullptr, nullptr);
        EXPECT_EQ(c.GetRecords().at(1)->m_history.size(), history[i]) << i;
    }
}

TEST(RealSize, DrawsTheRealSizeInCentimetres) {
    Camera cam;
    auto* res = IRegisterableTemplate<IResourceAccessor>::Instance();
    struct Case {
        int showResult, showSize;  // -1: not set
        bool sizeText;
    } cases[] = {{1, -1, true}, {1, 0, false}, {0, -1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.showResult << k.showSize);
        res->SetInt("Main", "ShowTempResult", k.showResult);
        if (k.showSize >= 0)
            res->SetInt("Main", "ShowTempSize", k.showSize);
        else
            res->SetString("Main", "ShowTempSize", "");
        CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
        DllData frame;
        IppiRect r{200, 300, 200, 80};
        int32_t cls, conf;
        c.Classify(1, &r, &frame, 0, &cls, &conf, 1, nullptr, nullptr);
        const auto& items = frame.GetDecorationInfo()->GetItems();
        const CClassifiedObject& rec = *c.GetRecords().at(1);
        ASSERT_EQ(rec.m_history.size(), 1u);
        const std::string want = std::to_string(int(100 * rec.m_history[0].quad.m_dRealWidth)) + ", " +
                                 std::to_string(int(100 * rec.m_history[0].quad.m_dRealHeight));
        bool found = false, result = false;
        for (const auto& it : items) {
            found |= it.kind == CDecorationInfo::Kind::Text && it.text == want && it.x1 == 400 && it.y1 == 300;
            // The plain result first: one entry of history gives Unknown 100.
            result |= it.kind == CDecorationInfo::Kind::Text && it.text == "U,100" && it.x1 == 400 && it.y1 == 380;
        }
        EXPECT_EQ(found, k.sizeText);
        EXPECT_EQ(result, k.showResult == 1);
    }

    // The text is cut to what 10 bytes hold: "12345, 170" loses its last digit.
    res->SetInt("Main", "ShowTempSize", 1);
    CClassifyObjectQuillo c(kClassifierQuillo, &cam.cfg);
    DllData frame;
    IppiRect r{200, 300, 200, 80};
    int32_t cls, conf;
    c.Classify(1, &r, &frame, 0, &cls, &conf, 1, nullptr, nullptr);
    CClassifiedObject& rec = *c.GetRecords().at(1);
    ASSERT_EQ(rec.m_history.size(), 1u);
    rec.m_history[0].quad.m_dRealWidth = 123.45;
    rec.m_history[0].quad.m_dRealHeight = 1.7;
    frame.GetDecorationInfo()->Clear();
    c.DrawDebug(&frame, &cls, &conf);
    bool cut = false;
    for (const auto& it : frame.GetDecorationInfo()->GetItems())
        cut |= it.text == "12345, 17" && it.colour == 0x00ff00u;
    EXPECT_TRUE(cut);
    // Centimetres are truncated: 1.239 m is 123.
    rec.m_history[0].quad.m_dRealWidth = 1.239;
    rec.m_history[0].quad.m_dRealHeight = 0.5;
    frame.GetDecorationInfo()->Clear();
    c.DrawDebug(&frame, &cls, &conf);
    bool truncated = false;
    for (const auto& it : frame.GetDecorationInfo()->GetItems()) truncated |= it.text == "123, 50";
    EXPECT_TRUE(truncated);

    res->SetString("Main", "ShowTempResult", "");
    res->SetString("Main", "ShowTempSize", "");
}
