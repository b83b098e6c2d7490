// The alarm object record: displacement and running statistics, speed,
// update, deletion rule, release and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "alarm_fixture.h"
#include "hostapi/dll_data.h"

namespace lensward::testing {
namespace {

TEST(AlarmInfo, RobustDisplacement) {
    struct Case {
        double d1, d2, dLast, expected;
        const char* why;
    };
    const Case cases[] = {
        {10, -10, 8, 10, "the edge that agrees with the last speed"},
        {-10, 10, 8, 10, "the other edge agrees"},
        {10, -10, 0, 0, "neither agrees: the mean"},
        {3, 4, 0, 3.5, "both edges under 5 px: the mean"},
        {4.9, -4.9, 8, 0, "just under 5 px"},
        {5, -5, 8, 5, "5 px is not under 5"},
        {10, 12, 0, 11, "edges agree (ratio above 0.7): the mean"},
        {7, 10, 10, 10, "a ratio of exactly 0.7 does not count as agreeing"},
        {6, 0, 1, 6, "one edge still: the other"},
        {0, 6, 1, 6, "the first edge still: the second"},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(alarmInfo::RobustDisplacement(c.d1, c.d2, c.dLast), c.expected) << c.why;
}

TEST(AlarmInfo, RunningMeanVar) {
    struct Case {
        int n;
        double mean, var, x, meanOut, varOut;
    };
    const Case cases[] = {
        {1, 7, 9, 4, 4, 0},            // restart at the value
        {2, 2, 9, 6, 3.6, 4},          // m = 4: ((2-4)^2 + (6-4)^2) / 2
        {3, 2, 4, 6, 3.6, 10},         // 0.5 (2-6)^2 + 0.5 4
        {0, 2, 4, 6, 0, 0},
        {-3, 2, 4, 6, 0, 0},
    };
    for (const Case& c : cases) {
        double mean = c.mean, var = c.var;
        alarmInfo::RunningMeanVar(c.n, &mean, &var, c.x);
        EXPECT_DOUBLE_EQ(mean, c.meanOut) << "n " << c.n;
        EXPECT_DOUBLE_EQ(var, c.varOut) << "n " << c.n;
    }
}

// Ten path entries 100 ms apart at P = 100 (20 px = 1 m): 5 px a step is
// 0.25 m in 0.1 s, 2.5 m/s; vertical motion counts three times.
TEST(AlarmInfo, GetSpeedIsTheRobustMeanOverNinePairs) {
    struct Case {
        int stepX, stepY;
        double expected;
    };
    for (const Case& c : {Case{5, 0, 2.5}, Case{0, 5, 7.5}}) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {0, 0, 20, 30});
        a.m_path.clear();
        for (int i = 0; i < 10; ++i) {
            PathInfo p{};
            const IppiRect r{c.stepX * i, c.stepY * i, 20, 30};
            PathInfo_ctor(&p, &r, int64_t{1000000} * i);
            a.m_path.push_back(p);
        }
        EXPECT_NEAR(a.GetSpeed(), c.expected, 1e-9);
        a.m_path.pop_back();
        EXPECT_EQ(a.GetSpeed(), 0.0) << "nine entries";
    }
}

// One pair jumps 25 px (12.5 m/s, far above the others: dropped), one pair
// shares its time stamp (no speed from it, not 0/0).
TEST(AlarmInfo, GetSpeedDropsAnOutlierAndSkipsARepeatedTime) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {0, 0, 20, 30});
    a.m_path.clear();
    const int xs[10] = {0, 5, 10, 15, 40, 45, 50, 55, 55, 60};
    const int ws[10] = {20, 20, 20, 20, 20, 20, 20, 20, 21, 21};
    const int64_t ts[10] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 8};
    for (int i = 0; i < 10; ++i) {
        PathInfo p{};
        const IppiRect r{xs[i], 50, ws[i], 30};
        PathInfo_ctor(&p, &r, ts[i] * 1000000);
        a.m_path.push_back(p);
    }
    EXPECT_NEAR(a.GetSpeed(), 2.5, 1e-9);

    // Time stepping back (1 ms) gives no speed either.
    a.m_path[8].m_i64Time = 7 * 1000000 - 10000;
    a.m_path[9].m_i64Time = a.m_path[8].m_i64Time + 1000000;
    EXPECT_NEAR(a.GetSpeed(), 2.5, 1e-9);
}

TEST(AlarmInfo, InitStartsAFreshTrack) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 30, 40}, 5);
    EXPECT_TRUE(a.InUse());
    EXPECT_EQ(a.m_iID, 0);
    EXPECT_EQ(f.start(1, {0, 0, 8, 8}, 5).m_iID, 1);
    EXPECT_EQ(f.e->m_alarmContext.m_iNextID, 2);
    ASSERT_EQ(a.m_path.size(), 1u);
    EXPECT_EQ(a.m_path[0].m_i64Time, 5 * AlarmFixture::kFrameTime);
    EXPECT_EQ(a.m_iLastFrame, 5);
    EXPECT_DOUBLE_EQ(a.m_dWidthRatio, 0.3);
    EXPECT_DOUBLE_EQ(a.m_dHeightRatio, 0.4);
    EXPECT_EQ(a.m_bgSnapshot.cols, AlarmFixture::kW);
    EXPECT_EQ(a.m_bgSnapshot.rows, AlarmFixture::kH);
    EXPECT_EQ(a.m_bgSnapshot.step[0], static_cast<size_t>(AlarmFixture::kW)) << "row step = width";
    EXPECT_EQ(a.m_fHistogram[0], 1.0f);

    // A used record starts over: ids are never reused.
    a.m_bConfirmed = true;
    a.m_iClass = 2;
    a.m_dMeanSpeed = 4;
    f.start(0, {1, 1, 5, 5}, 9);
    EXPECT_EQ(a.m_iID, 2);
    EXPECT_FALSE(a.m_bConfirmed);
    EXPECT_EQ(a.m_iClass, 0);
    EXPECT_EQ(a.m_dMeanSpeed, 0.0);
    EXPECT_EQ(a.m_path.size(), 1u);
}

TEST(AlarmInfo, FirstUpdateSetsThenLaterUpdatesBlend) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 20, 30});
    f.update(0, {13, 20, 20, 30}, 1, 0.4);
    EXPECT_DOUBLE_EQ(a.m_avgSpeedX, 3.0);
    EXPECT_DOUBLE_EQ(a.m_avgSpeedY, 0.0);
    EXPECT_DOUBLE_EQ(a.m_dAvgScore, 0.4);
    EXPECT_EQ(a.m_iLastSpeedX, 3);
    EXPECT_DOUBLE_EQ(a.m_dWidthRatio, 0.2);
    EXPECT_EQ(a.m_path.size(), 2u);

    f.update(0, {19, 20, 20, 30}, 2, 0.9);
    EXPECT_DOUBLE_EQ(a.m_avgSpeedX, (4 * 3.0 + 6) * 0.2);
    EXPECT_DOUBLE_EQ(a.m_dAvgScore, (4 * 0.4 + 0.9) * 0.2);
    EXPECT_DOUBLE_EQ(a.m_dMeanSpeed, 9.0);
    EXPECT_DOUBLE_EQ(a.m_dMeanSpeedSqr, 45.0);
    EXPECT_FLOAT_EQ(a.m_fHistogram[0], 1.0f) << "blend of equal histograms";

    // The same rectangle again: no new path entry.
    f.update(0, {19, 20, 20, 30}, 3);
    EXPECT_EQ(a.m_path.size(), 3u);
    EXPECT_EQ(a.m_iLastFrame, 3);
}

// The direction change of the second update (two path entries) against a
// chosen last angle.
TEST(AlarmInfo, DirectionChange) {
    struct Case {
        IppiRect first;   // rectangle of the first update (start at x 10)
        IppiRect second;  // rectangle of the second update
        int secondFrame;
        double lastAngle;
        double diff;
        int over10, over20;
        const char* why;
    };
    const double pi = std::acos(-1.0);
    const Case cases[] = {
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, 3.5, 2 * pi - 3.5, 1, 1, "3.5 rad counts as 2 pi - 3.5"},
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, 1.0, 1.0, 0, 0, "1.0 exactly is not over 1.0"},
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, -2.5, 2.5, 1, 1, "over 2.0"},
        {{11, 20, 20, 30}, {12, 20, 20, 30}, 2, 1.5, 0.75, 0, 0, "under 2 px a frame: halved"},
        {{13, 20, 20, 30}, {25, 20, 20, 30}, 5, 1.0, 0.5, 0, 0, "unseen 4 frames: times sqrt(1/4)"},
        {{10, 20, 21, 30}, {13, 20, 21, 30}, 2, 3.0, 0.0, 0, 0, "the last speed was (0, 0)"},
    };
    for (const Case& c : cases) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {10, 20, 20, 30});
        f.update(0, c.first, 1);
        ASSERT_EQ(a.m_path.size(), 2u);
        a.m_dLastAngle = c.lastAngle;
        f.update(0, c.second, c.secondFrame);
        EXPECT_NEAR(a.m_dAngleChange, c.diff, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dAngleChangeLast, c.diff, 1e-12) << c.why;
        EXPECT_EQ(a.m_iNumAngleOver10, c.over10) << c.why;
        EXPECT_EQ(a.m_iNumAngleOver20, c.over20) << c.why;
        EXPECT_DOUBLE_EQ(a.m_dLastAngle, 0.0) << "moving along the row";
    }
}

// The third update blends the smoothed change at 0.8 / 0.2.
TEST(AlarmInfo, DirectionChangeIsSmoothed) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 20, 30});
    f.update(0, {13, 20, 20, 30}, 1);
    a.m_dLastAngle = 1.0;
    f.update(0, {16, 20, 20, 30}, 2);
    a.m_dLastAngle = 0.5;
    f.update(0, {19, 20, 20, 30}, 3);
    EXPECT_NEAR(a.m_dAngleChange, 0.8 * 1.0 + 0.2 * 0.5, 1e-12);
    EXPECT_NEAR(a.m_dAngleChangeLast, 0.5, 1e-12);
}

// A track matched with an unchanged rectangle keeps one path entry, has no
// speed and becomes stationary after more than 3 s.
TEST(AlarmInfo, UnmovedTrackBecomesStationary) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 20, 30});
    for (int fr = 1; fr <= 26; ++fr) {  // frame 24 is at 3.99 s, frame 25 at 4.17 s
        f.update(0, {10, 20, 20, 30}, fr);
        EXPECT_EQ(a.m_bStationary, fr >= 25) << "frame " << fr;
    }
    EXPECT_EQ(a.m_path.size(), 1u);
    EXPECT_EQ(a.GetSpeed(), 0.0);
    EXPECT_FALSE(a.m_bConfirmed);
    EXPECT_EQ(a.m_llLastMoveTime, 0);
}

TEST(AlarmInfo, PredictRectDistanceAndFlags) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 20, 30});
    EXPECT_EQ(a.DistanceFromStart(), 0);
    f.update(0, {13, 24, 20, 30}, 1);
    EXPECT_EQ(a.DistanceFromStart(), 5);
    a.m_avgSpeedX = 2.6;
    a.m_avgSpeedY = -1.5;
    const IppiRect p = a.PredictRect(4);  // 3 frames on: +7.8 -> 7, -4.5 -> -4
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 20);
    EXPECT_EQ(p.width, 20);
    EXPECT_EQ(p.height, 30);

    a.CountFlags(true, true, true);
    a.CountFlags(false, false, true);
    a.CountFlags(true, false, false);
    EXPECT_EQ(a.m_iCountD, 1);
    EXPECT_EQ(a.m_iCountS, 1);
    EXPECT_EQ(a.m_iCountC, 2);
}

struct DeleteResult {
    bool del, stationary, leaving, changed;
};

// CheckDelete at frame 1000 of a track last seen `unseen` frames before,
// at frame time 500 s, unmoved for `stillSecs`.
DeleteResult checkDelete(AlarmFixture& f, alarmInfo& a, int unseen, int64_t stillSecs = 0, bool modelling = true) {
    DeleteResult r{true, true, true, true};
    FrameWork w = AlarmFixture::fw(0, modelling);
    w.m_llSeconds = 500;
    a.m_iLastFrame = 1000 - unseen;
    a.m_llLastMoveTime = 500 - stillSecs;
    a.CheckDelete(f.e->m_dRate, 1000, f.cfg.get(), AlarmFixture::kW, AlarmFixture::kH, &r.del, &r.stationary,
                  &r.leaving, &r.changed, f.e->m_runningAvg8, &w);
    return r;
}

// R = 2 and F = 1, so lim = 10 frames; the track stands in the middle of
// the image.
TEST(AlarmInfo, CheckDeleteRules) {
    struct Case {
        bool confirmed;
        int cls;
        int unseen;
        int64_t stillSecs;
        bool modelling;
        bool del, stationary;
        const char* why;
    };
    const Case cases[] = {
        {false, 0, 5, 0, true, false, false, "unconfirmed, unseen 0.5 lim"},
        {false, 0, 6, 0, true, true, false, "unconfirmed, unseen exactly 0.6 lim"},
        {true, 0, 6, 0, true, false, false, "confirmed, unseen 0.6 lim"},
        {true, 0, 21, 0, true, false, false, "confirmed, unseen 2 lim + 1, within 14 R"},
        {true, 0, 28, 0, true, false, false, "confirmed, unseen 14 R"},
        {true, 0, 29, 0, true, true, false, "confirmed, unseen more than 14 R"},
        {true, 1, 1, 11, true, false, false, "car unmoved 11 s stays"},
        {true, 1, 1, 12, true, true, true, "car unmoved 12 s goes as stationary"},
        {true, 2, 1, 12, true, false, false, "a person unmoved 12 s stays"},
        {true, 2, 1, 33, true, false, false, "person unmoved 33 s stays"},
        {true, 2, 1, 34, true, true, false, "person unmoved 34 s goes, not as stationary"},
        {false, 2, 1, 40, true, false, false, "the still-time rules need a confirmed track"},
        {false, 0, 7, 0, false, false, false, "no background model: unseen 0.7 lim stays"},
        {false, 0, 10, 0, false, false, false, "no background model: unseen 5 R stays"},
        {false, 0, 11, 0, false, true, false, "no background model: unseen more than 5 R goes"},
        {true, 1, 1, 20, false, false, false, "no background model: no still-time rule"},
    };
    for (const Case& c : cases) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {70, 40, 20, 30});
        a.m_bConfirmed = c.confirmed;
        a.m_iClass = c.cls;
        const DeleteResult r = checkDelete(f, a, c.unseen, c.stillSecs, c.modelling);
        EXPECT_EQ(r.del, c.del) << c.why;
        EXPECT_EQ(r.stationary, c.stationary) << c.why;
        EXPECT_FALSE(r.leaving) << c.why;
        EXPECT_FALSE(r.changed) << c.why;
    }
}

// An unconfirmed track (deletion due) that went P / 2 = 50 px from its
// start and stands within 30 px of the right border.
TEST(AlarmInfo, CheckDeleteLeavingAtABorder) {
    struct Case {
        int countS, countC;
        int lastX;  // newest rectangle x (width 20; the border zone starts at 130)
        bool flagged;
        bool leaving;
    };
    const Case cases[] = {
        {0, 0, 120, false, true},   // right edge 140 > 130
        {0, 4, 120, false, true},
        {0, 5, 120, false, false},  // five background changes: not leaving
        {1, 0, 120, false, false},
        {0, 0, 110, false, false},  // right edge 130: not beyond
        {3, 9, 110, true, true},    // already marked leaving
    };
    for (const Case& c : cases) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {c.lastX - 50, 40, 20, 30});
        PathInfo p{};
        const IppiRect last{c.lastX, 40, 20, 30};
        PathInfo_ctor(&p, &last, 1);
        a.m_path.push_back(p);
        a.m_iCountS = c.countS;
        a.m_iCountC = c.countC;
        a.m_bLeaving = c.flagged;
        const DeleteResult r = checkDelete(f, a, 6);
        EXPECT_TRUE(r.del);
        EXPECT_FALSE(r.changed) << "too short a path for the background test";
        EXPECT_EQ(r.leaving, c.leaving) << c.countS << " " << c.countC << " " << c.lastX;
    }
}

// The scene under the newest rectangle (20 x 30 = 600 px) has changed when
// more than 600 / 6 = 100 pixels differ from the reference by 15 or more.
TEST(AlarmInfo, CheckDeleteBackgroundChangedOnce) {
    struct Case {
        int at15, at14;
        bool changed;
    };
    for (const Case& c : {Case{101, 0, true}, Case{100, 50, false}}) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {20, 40, 20, 30});
        for (int i = 1; i <= 5; ++i) {
            PathInfo p{};
            const IppiRect r{20 + 12 * i, 40, 20, 30};  // 60 px travelled, 6 entries
            PathInfo_ctor(&p, &r, i);
            a.m_path.push_back(p);
        }
        cv::Mat frame(AlarmFixture::kH, AlarmFixture::kW, CV_8UC1, cv::Scalar(100));
        FrameWork w = f.e->frame(frame, 0);
        f.e->m_runningAvg8.setTo(100);
        cv::Mat roi = f.e->m_runningAvg8(cv::Rect(80, 40, 20, 30));
        for (int i = 0; i < c.at15 + c.at14; ++i) roi.at<uint8_t>(i / 20, i % 20) = i < c.at15 ? 115 : 86;

        bool del = false, stationary = false, leaving = false, changed = false;
        a.CheckDelete(f.e->m_dRate, 6, f.cfg.get(), AlarmFixture::kW, AlarmFixture::kH, &del, &stationary, &leaving,
                      &changed, f.e->m_runningAvg8, &w);
        EXPECT_EQ(changed, c.changed) << c.at15;
        EXPECT_EQ(a.m_iBgChangeState, c.changed ? 2 : 1);

        // Tested once: a scene put back does not clear the result.
        f.e->m_runningAvg8.setTo(100);
        a.CheckDelete(f.e->m_dRate, 6, f.cfg.get(), AlarmFixture::kW, AlarmFixture::kH, &del, &stationary, &leaving,
                      &changed, f.e->m_runningAvg8, &w);
        EXPECT_EQ(changed, c.changed);
    }
}

TEST(AlarmInfo, ReleaseEndsTheTrackOnce) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 20, 30});
    DllData data(AlarmFixture::kW, AlarmFixture::kH);
    a.Classify(f.cfg.get(), 1, &data, 0, nullptr, nullptr);
    ASSERT_NE(f.e->m_pClassifier, nullptr);
    EXPECT_EQ(f.e->m_pClassifier->GetRecords().count(a.m_iID), 1u);
    a.Release();
    EXPECT_FALSE(a.InUse());
    EXPECT_TRUE(a.m_bgSnapshot.empty());
    EXPECT_EQ(f.e->m_pClassifier->GetRecords().count(a.m_iID), 0u);
    EXPECT_EQ(a.m_path.size(), 1u) << "fields keep their values";
}

// A settings change that alters the analysis size ends every live track;
// the reported ones are reported deleted in the next frame document.
TEST(AlarmInfo, ReallocationReleasesEveryTrack) {
    AlarmFixture f;
    f.start(0, {10, 20, 20, 30}).m_bReported = true;
    f.start(1, {50, 20, 20, 30});
    const int32_t reportedId = f.rec(0).m_iID;
    f.cfg->SetAnalysisSize(80, 60);
    f.e->SettingsChanged(f.cfg.get());
    EXPECT_EQ(f.e->m_uAlarmsInUse, 0u);
    EXPECT_FALSE(f.rec(0).InUse());
    EXPECT_FALSE(f.rec(1).InUse());
    EXPECT_TRUE(f.rec(0).m_bgSnapshot.empty());

    DllData data(80, 60);
    f.e->Process(&data);
    const std::string doc = data.GetXML();
    EXPECT_NE(doc.find("<delete id='" + std::to_string(reportedId) + "'/>"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("<delete id='" + std::to_string(f.rec(1).m_iID) + "'/>"), std::string::npos) << doc;
}

// Zero-size and out-of-image rectangles, equal times, a perspective length
// of 0, no classifier: defined results, nothing read outside the images.
TEST(AlarmInfo, BadInputGetsDefinedResults) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {-500, 900, 0, 0});
    for (int fr = 1; fr <= 12; ++fr) {
        const ConnectedComponent c = AlarmFixture::comp(-500 - 40 * fr, 900 + fr, fr % 2, 0);
        FrameWork w = AlarmFixture::fw(0);  // every entry at time 0
        a.Update(&c, fr, 0, 0.5, &w);
    }
    EXPECT_TRUE(std::isfinite(a.m_dWidthRatio));
    EXPECT_TRUE(std::isfinite(a.m_dAngleChange));
    EXPECT_EQ(a.GetSpeed(), 0.0) << "no pair with a time step";

    cv::Mat frame(AlarmFixture::kH, AlarmFixture::kW, CV_8UC1, cv::Scalar(0));
    FrameWork w = f.e->frame(frame, 0);
    bool del = false, stationary = false, leaving = false, changed = false;
    a.m_bConfirmed = false;
    a.CheckDelete(f.e->m_dRate, 40, f.cfg.get(), AlarmFixture::kW, AlarmFixture::kH, &del, &stationary, &leaving,
                  &changed, f.e->m_runningAvg8, &w);
    EXPECT_TRUE(del);
    a.CheckDelete(f.e->m_dRate, 40, f.cfg.get(), AlarmFixture::kW, AlarmFixture::kH, nullptr, nullptr, nullptr,
                  nullptr, cv::Mat(), nullptr);

    std::string xml;
    a.WriteObjectXML(xml, false, false, 0);
    EXPECT_EQ(xml.find("nan"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("inf"), std::string::npos) << xml;

    // No classifier: the class stays as it is.
    delete f.e->m_pClassifier;
    f.e->m_pClassifier = nullptr;
    a.m_iClass = 1;
    DllData data(AlarmFixture::kW, AlarmFixture::kH);
    a.Classify(f.cfg.get(), 1, &data, 0, nullptr, nullptr);
    EXPECT_EQ(a.m_iClass, 1);
    a.Release();

    // Nothing to start from, nothing to update with.
    alarmInfo& b = f.rec(1);
    FrameWork w2 = AlarmFixture::fw(0);
    b.Init(nullptr, f.cfg.get(), 0, AlarmFixture::kW, AlarmFixture::kH, AlarmFixture::kW * AlarmFixture::kH, &w2);
    EXPECT_FALSE(b.InUse());
    b.Update(nullptr, 1, 100, 1.0, &w2);
    const ConnectedComponent c = AlarmFixture::comp(0, 0, 4, 4);
    b.Init(&c, f.cfg.get(), 0, AlarmFixture::kW, AlarmFixture::kH, 7, &w2);
    EXPECT_TRUE(b.m_bgSnapshot.empty()) << "image bytes that are not width x height";
}

}  // namespace
}  // namespace lensward::testing
