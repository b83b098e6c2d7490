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
        {0.3, 1.7, 0.4, 0, 100},   {0.5, 3.0, 0.4, 0, 100},  {0.5, 0.81, 0.79, 1, 24},
        {1.19, 2.9, 0.21, 1, 56},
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
        bool found = false;
        for (const auto& it : items)
            found |= it.kind == CDecorationInfo::Kind::Text && it.text == want && it.x1 == 400 && it.y1 == 300;
        EXPECT_EQ(found, k.sizeText);
    }
    res->SetString("Main", "ShowTempResult", "");
    res->SetString("Main", "ShowTempSize", "");
}
