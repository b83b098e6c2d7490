// The alarm object record: displacement and running statistics, speed,
// update, deletion rule, release and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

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
        {6, 0, 0, 6, "one edge still, no last speed: the other"},
        {-6, 0, 0, -6, "one edge still, moving back: the other"},
        {0, 6, 0, 6, "the first edge still, no last speed: the second"},
        {7.2, 10, 10, 8.6, "a ratio of 0.72 agrees: the mean"},
        {5, 1, 8, 5, "5 px and 1 px: not both under 5"},
        {1, 5, 8, 5, "1 px and 5 px: not both under 5"},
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

// Ten entries 125 ms apart at P = 64: a pixel is 5/64 m, so a step of one
// pixel in 125 ms is 0.625 m/s. Speeds are sorted; walking up from the
// smallest, the first above 2.5 x the running low mean m and all above it
// are dropped, and each kept speed moves m = (3 m + speed) / 4.
TEST(AlarmInfo, GetSpeedPairsAndRobustMean) {
    // A rigid 20 x 30 box whose nine steps along the row are given newest first.
    auto along = [](std::vector<int> newestFirst) {
        std::vector<int> xs(10, 0);
        for (int i = 1; i < 10; ++i) xs[i] = xs[i - 1] + newestFirst[static_cast<size_t>(9 - i)];
        return std::function<IppiRect(int)>([xs](int i) { return IppiRect{xs[static_cast<size_t>(i)], 40, 20, 30}; });
    };
    struct Case {
        const char* why;
        std::function<IppiRect(int)> rectAt;  // entry i, 0 the oldest
        int lastX, lastY;
        double expected;
        int64_t step;  // 100 ns units between entries
    };
    const int64_t ms125 = 1250000;
    const Case cases[] = {
        {"all nine pairs; exactly 2.5 m is kept", along({2, 2, 2, 2, 2, 2, 2, 2, 5}), 0, 0, (8 * 1.25 + 3.125) / 9,
         ms125},
        {"above 2.5 m dropped", along({4, 4, 4, 4, 4, 4, 4, 4, 11}), 0, 0, 2.5, ms125},
        {"the low mean follows the kept speeds", along({4, 8, 11, 11, 11, 11, 11, 11, 11}), 0, 0,
         (4 + 8 + 7 * 11) * 0.625 / 9, ms125},
        {"m = (3 m + speed) / 4 drops 14 after 4 and 10", along({4, 10, 14, 14, 14, 14, 14, 14, 14}), 0, 0,
         (4 + 10) * 0.625 / 2, ms125},
        {"sorted before the walk", along({10, 2, 2, 2, 2, 2, 2, 2, 2}), 0, 0, 1.25, ms125},
        {"the right edge grows 10 px", [](int i) { return IppiRect{0, 40, 20 + 10 * i, 30}; }, 0, 0, 6.25, ms125},
        {"the bottom edge grows 10 px: three times", [](int i) { return IppiRect{0, 10, 20, 20 + 10 * i}; }, 0, 0,
         18.75, ms125},
        {"shrinking from both sides: the edge agreeing with the last speed",
         [](int i) { return IppiRect{10 * i, 40, 200 - 20 * i, 30}; }, 8, 0, 6.25, ms125},
        {"shrinking from top and bottom: the edge agreeing with the last speed",
         [](int i) { return IppiRect{0, 10 * i, 20, 200 - 20 * i}; }, 0, 8, 18.75, ms125},
        {"3 x dY truncated: 3 x 1.5 gives 4", [](int i) { return IppiRect{0, i, 20, 30 + i}; }, 0, 0, 2.5, ms125},
        {"dX truncated: 1.5 gives 1", [](int i) { return IppiRect{i, 40, 20 + i, 30}; }, 0, 0, 0.625, ms125},
        {"whole milliseconds: 125.9999 ms is 125", along({4, 4, 4, 4, 4, 4, 4, 4, 4}), 0, 0, 2.5, 1259999},
    };
    for (const Case& c : cases) {
        AlarmFixture f({}, 64);
        alarmInfo& a = f.start(0, {0, 0, 20, 30});
        a.m_path.clear();
        for (int i = 0; i < 10; ++i) {
            PathInfo p{};
            const IppiRect r = c.rectAt(i);
            PathInfo_ctor(&p, &r, c.step * i);
            a.m_path.push_back(p);
        }
        a.m_iLastSpeedX = c.lastX;
        a.m_iLastSpeedY = c.lastY;
        EXPECT_NEAR(a.GetSpeed(), c.expected, 1e-9) << c.why;
    }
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

    // The last id before overflow is used; the next count starts at 0.
    f.e->m_alarmContext.m_iNextID = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(f.start(1, {0, 0, 8, 8}).m_iID, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(f.e->m_alarmContext.m_iNextID, 0);
}

// Every per-track field starts over at Init; the component's statistics are
// taken over; the running means and variances are left for the first update.
TEST(AlarmInfo, InitResetsEveryTrackField) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 30, 40});
    a.m_dAvgScore = 0.3;
    a.m_llStartTime = a.m_llLastMoveTime = 77;
    a.m_bStationary = a.m_bReported = a.m_bLeaving = true;
    a.m_iBgChangeState = 2;
    a.m_iCountS = a.m_iCountD = a.m_iCountC = 4;
    a.m_iConfidence = 90;
    a.m_dMeanSpeed = a.m_dMeanSpeedSqr = 1;
    a.m_dMeanVelocityX = a.m_dMeanVelocityY = a.m_dMeanVelocitySqrX = a.m_dMeanVelocitySqrY = 2;
    a.m_dAngleChange = a.m_dLastAngle = a.m_dAngleChangeLast = 0.5;
    a.m_iNumAngleOver10 = a.m_iNumAngleOver20 = 3;
    a.m_iLastSpeedX = a.m_iLastSpeedY = 5;
    a.m_avgSpeedX = a.m_avgSpeedY = 6;
    a.m_dRunSpeed = 7;

    ConnectedComponent c = AlarmFixture::comp(10, 20, 30, 40);
    c.MnY = 101;
    c.MnU = 102;
    c.MnV = 103;
    c.MnE = 104;
    c.SDE = 105;
    FrameWork w = AlarmFixture::fw(36);  // 5.99 s
    a.Init(&c, f.cfg.get(), 36, AlarmFixture::kW, AlarmFixture::kH, AlarmFixture::kW * AlarmFixture::kH, &w);
    EXPECT_EQ(a.m_dAvgScore, 1.0);
    EXPECT_EQ(a.m_llStartTime, 5);
    EXPECT_EQ(a.m_llLastMoveTime, 5);
    EXPECT_FALSE(a.m_bStationary);
    EXPECT_FALSE(a.m_bReported);
    EXPECT_FALSE(a.m_bLeaving);
    EXPECT_EQ(a.m_iBgChangeState, 0);
    EXPECT_EQ(a.m_iCountS + a.m_iCountD + a.m_iCountC, 0);
    EXPECT_EQ(a.m_iConfidence, 0);
    for (double v : {a.m_dMeanSpeed, a.m_dMeanSpeedSqr, a.m_dMeanVelocityX, a.m_dMeanVelocityY, a.m_dMeanVelocitySqrX,
                     a.m_dMeanVelocitySqrY, a.m_dAngleChange, a.m_dLastAngle, a.m_dAngleChangeLast, a.m_avgSpeedX,
                     a.m_avgSpeedY})
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(a.m_iNumAngleOver10 + a.m_iNumAngleOver20 + a.m_iLastSpeedX + a.m_iLastSpeedY, 0);
    EXPECT_EQ(a.m_dRunSpeed, 7.0) << "left for the first update";
    EXPECT_EQ(a.MnY, 101.0);
    EXPECT_EQ(a.MnU, 102.0);
    EXPECT_EQ(a.MnV, 103.0);
    EXPECT_EQ(a.MnE, 104.0);
    EXPECT_EQ(a.SDE, 105.0);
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

// The object's displacement from its edges per frame since last seen, the
// speed sums, the smoothed speeds and sizes and the running statistics of dy
// (P = 100).
TEST(AlarmInfo, UpdateDisplacementFromTheEdges) {
    struct Step {
        IppiRect r;
        int frame;
    };
    struct Case {
        const char* why;
        IppiRect start;
        std::vector<Step> steps;
        int lastX, lastY;
        double avgX, avgY;
        double sumS, sumS2, sumX, sumY, sumX2, sumY2;
        double runY, varY;
        double widthRatio, heightRatio;
    };
    const double s1 = std::sqrt(128.0), s2 = std::sqrt(200.0), s3 = std::sqrt(4.5);
    const Case cases[] = {
        {"both edges 12 px in 4 frames", {40, 40, 20, 30}, {{{52, 40, 20, 30}, 4}}, 3, 0, 3, 0, 3, 9, 3, 0, 9, 0, 0,
         0, 0.2, 0.3},
        {"down 12 px in 4 frames", {40, 40, 20, 30}, {{{40, 52, 20, 30}, 4}}, 0, 3, 0, 3, 3, 9, 0, 3, 0, 9, 3, 0, 0.2,
         0.3},
        {"the right edge alone 10 px in 2 frames", {40, 40, 20, 30}, {{{40, 40, 30, 30}, 2}}, 5, 0, 5, 0, 5, 25, 5, 0,
         25, 0, 0, 0, 0.21, 0.3},
        {"the bottom edge alone 10 px in 2 frames", {40, 40, 20, 30}, {{{40, 40, 20, 40}, 2}}, 0, 5, 0, 5, 5, 25, 0, 5,
         0, 25, 5, 0, 0.2, 0.31},
        {"3 across and 4 down: speed 5", {40, 40, 20, 30}, {{{43, 44, 20, 30}, 1}}, 3, 4, 3, 4, 5, 25, 3, 4, 9, 16, 4,
         0, 0.2, 0.3},
        {"1.5 a frame is truncated to 1", {40, 40, 20, 30}, {{{37, 43, 20, 30}, 2}}, -1, 1, -1.5, 1.5, s3, 4.5, -1.5,
         1.5, 2.25, 2.25, 1.5, 0, 0.2, 0.3},
        {"edges 10 and -10: the one agreeing with the last speed", {40, 40, 30, 40},
         {{{48, 32, 30, 40}, 1}, {{58, 42, 10, 20}, 2}}, 10, -10, 8.4, -8.4, s1 + s2, 328, 18, -18, 164, 164, -8.8, 1,
         0.28, 0.38},
    };
    for (const Case& c : cases) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, c.start);
        for (const Step& st : c.steps) f.update(0, st.r, st.frame);
        EXPECT_EQ(a.m_iLastSpeedX, c.lastX) << c.why;
        EXPECT_EQ(a.m_iLastSpeedY, c.lastY) << c.why;
        EXPECT_NEAR(a.m_avgSpeedX, c.avgX, 1e-12) << c.why;
        EXPECT_NEAR(a.m_avgSpeedY, c.avgY, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dMeanSpeed, c.sumS, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dMeanSpeedSqr, c.sumS2, 1e-9) << c.why;
        EXPECT_NEAR(a.m_dMeanVelocityX, c.sumX, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dMeanVelocityY, c.sumY, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dMeanVelocitySqrX, c.sumX2, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dMeanVelocitySqrY, c.sumY2, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dRunVelocityY, c.runY, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dVarVelocityY, c.varY, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dWidthRatio, c.widthRatio, 1e-12) << c.why;
        EXPECT_NEAR(a.m_dHeightRatio, c.heightRatio, 1e-12) << c.why;
    }
}

// Two updates of a merged track, every trace line in order (level 0x800):
// the size and colour agreement, the edge displacements, the merge speeds
// before and after, the speed sums and the direction.
TEST(AlarmInfo, UpdateTraceLines) {
    AlarmFixture f;
    auto comp = [](IppiRect r, double mnY, double mnU, double mnV, double mnE, double sde) {
        ConnectedComponent c = AlarmFixture::comp(r.x, r.y, r.width, r.height);
        c.MnY = mnY;
        c.MnU = mnU;
        c.MnV = mnV;
        c.MnE = mnE;
        c.SDE = sde;
        c.m_nArea = static_cast<int32_t>(r.width * r.height - 150);
        c.m_nPerimeter = 2 * (r.width + r.height);
        return c;
    };
    const ConnectedComponent c0 = comp({40, 40, 20, 30}, 100, 120, 130, 10, 2);
    FrameWork w = AlarmFixture::fw(0);
    alarmInfo& a = f.rec(0);
    a.Init(&c0, f.cfg.get(), 0, AlarmFixture::kW, AlarmFixture::kH, AlarmFixture::kW * AlarmFixture::kH, &w);
    a.m_bMerged = true;
    a.m_iMergeSpeedX = 7;
    a.m_iMergeSpeedY = -7;
    a.m_dMergeAvgSpeedX = -2.0;
    a.m_dMergeAvgSpeedY = 2.0;

    TraceCapture log;
    const ConnectedComponent c1 = comp({37, 43, 20, 30}, 90, 121, 128.5, 12, 1.5);
    w = AlarmFixture::fw(1);
    a.Update(&c1, 1, 100, 1.0, &w);
    const std::vector<std::string> first = {
        "  0 Update WR:  1.000  HR:  1.000",
        "  0 Update MnY: 10.000  MnU: -1.000  MnV:  1.500  MnE: -2.000  SDE:  0.500",
        "d1: -3.0 d2: -3.0 dLast:  0.0 R0: 1.000 R1:-0.000 R2:-0.000",
        "d1:  3.0 d2:  3.0 dLast:  0.0 R0: 1.000 R1: 0.000 R2: 0.000",
        "  0 At Merge      LastSpd: (     7,     -7) AvgSpd: (-2.000, 2.000)",
        "  0 Before Update LastSpd: (     0,      0) AvgSpd: (0.000, 0.000)",
        "checkFG: m_dMeanVelocityY 3.000000, dy 3.000000, m_dMeanVelocitySqrY 9.000000",
        "  0 At After Update Merge LastSpd: (    -3,      3) AvgSpd: (-2.200, 2.200)",
        "  0 After Update          LastSpd: (    -3,      3) AvgSpd: (-3.000, 3.000)",
    };
    EXPECT_EQ(log.at(0x800), first);
    EXPECT_EQ(a.m_iArea, 450);
    EXPECT_EQ(a.m_iPerimeter, 100);

    // Wider by 2 px: width agreement 0.2 / 0.22; the left edge moved 3 px,
    // the right 1 px: the mean, as both are under 5 px.
    log.clear();
    const ConnectedComponent c2 = comp({34, 46, 22, 30}, 95, 121, 128.5, 12, 1.5);
    w = AlarmFixture::fw(2);
    a.Update(&c2, 2, 100, 1.0, &w);
    const std::vector<std::string> second = {
        "  0 Update WR:  0.909  HR:  1.000",
        "  0 Update MnY: -5.000  MnU:  0.000  MnV:  0.000  MnE:  0.000  SDE:  0.000",
        "d1: -3.0 d2: -1.0 dLast: -3.0 R0: 0.333 R1: 1.000 R2: 0.333",
        "d1:  3.0 d2:  3.0 dLast:  3.0 R0: 1.000 R1: 1.000 R2: 1.000",
        "  0 At Merge      LastSpd: (    -3,      3) AvgSpd: (-2.200, 2.200)",
        "  0 Before Update LastSpd: (    -3,      3) AvgSpd: (-3.000, 3.000)",
        "checkFG: m_dMeanVelocityY 6.000000, dy 3.000000, m_dMeanVelocitySqrY 18.000000",
        "  0 At After Update Merge LastSpd: (    -2,      3) AvgSpd: (-2.160, 2.360)",
        "  0 After Update          LastSpd: (    -2,      3) AvgSpd: (-2.800, 3.000)",
        "Angle:  2.266  Diff:  0.091  RA:  0.091",
    };
    EXPECT_EQ(log.at(0x800), second);
    EXPECT_EQ(a.m_iArea, 510);
    EXPECT_EQ(a.m_iPerimeter, 104);
    EXPECT_EQ(a.MnY, 95.0);
}

// While merged, the merge speeds follow only motion in the direction of the
// smoothed merge speed (7 and 7 before the update).
TEST(AlarmInfo, MergeSpeedsFollowMotionInTheirDirection) {
    struct Case {
        bool merged;
        double avgX, avgY;  // smoothed merge speeds before
        int moveX, moveY;   // this update's motion, one frame
        int speedX, speedY;
        double avgXOut, avgYOut;
    };
    const Case cases[] = {
        {true, -2, 2, -3, 3, -3, 3, -2.2, 2.2},
        {true, 2, -2, 3, -3, 3, -3, 2.2, -2.2},
        {true, -2, 2, 3, -3, 7, 7, -2, 2},
        {true, 0, 0, 0, 0, 7, 7, 0, 0},
        {true, 0, 0, 3, -3, 7, 7, 0, 0},
        {false, -2, 2, -3, 3, 7, 7, -2, 2},
    };
    for (const Case& c : cases) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {40, 40, 20, 30});
        a.m_bMerged = c.merged;
        a.m_iMergeSpeedX = a.m_iMergeSpeedY = 7;
        a.m_dMergeAvgSpeedX = c.avgX;
        a.m_dMergeAvgSpeedY = c.avgY;
        f.update(0, {40 + c.moveX, 40 + c.moveY, 20, 30}, 1);
        const std::string why = std::to_string(c.moveX) + "," + std::to_string(c.moveY);
        EXPECT_EQ(a.m_iMergeSpeedX, c.speedX) << why;
        EXPECT_EQ(a.m_iMergeSpeedY, c.speedY) << why;
        EXPECT_DOUBLE_EQ(a.m_dMergeAvgSpeedX, c.avgXOut) << why;
        EXPECT_DOUBLE_EQ(a.m_dMergeAvgSpeedY, c.avgYOut) << why;
    }
}

// A new path entry, with the frame time, for a rectangle that differs in
// any of its four numbers.
TEST(AlarmInfo, PathGrowsForAChangedRectangle) {
    for (const IppiRect& r : {IppiRect{10, 20, 20, 30}, IppiRect{11, 20, 20, 30}, IppiRect{10, 21, 20, 30},
                              IppiRect{10, 20, 21, 30}, IppiRect{10, 20, 20, 31}}) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {10, 20, 20, 30});
        f.update(0, r, 3);
        const bool changed = r.x != 10 || r.y != 20 || r.width != 20 || r.height != 30;
        ASSERT_EQ(a.m_path.size(), changed ? 2u : 1u) << r.x << " " << r.y << " " << r.width << " " << r.height;
        if (changed) {
            EXPECT_EQ(a.m_path.back().m_i64Time, 3 * AlarmFixture::kFrameTime);
        }
    }
}

// The histogram blends in float arithmetic: 0.9f x 0.75f + 0.1f x 0.75f is
// 0.74999994f, not the 0.75 that double arithmetic rounds to.
TEST(AlarmInfo, HistogramBlendsInFloat) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 20, 30});
    a.m_fHistogram[5] = 0.75f;
    ConnectedComponent c = AlarmFixture::comp(13, 20, 20, 30);
    c.m_fHistogram[0] = 0.25f;
    c.m_fHistogram[5] = 0.75f;
    FrameWork w = AlarmFixture::fw(1);
    a.Update(&c, 1, 100, 1.0, &w);
    EXPECT_EQ(a.m_fHistogram[5], 0.74999994f);
    EXPECT_EQ(a.m_fHistogram[0], 0.92499995f) << "0.9f + 0.1f x 0.25f";
}

// Step 16 of the update over a path made by hand: only the newest pair has
// a time step (3.125 s), P = 64, so 8 px is exactly 0.2 m/s and 10 px 0.25.
TEST(AlarmInfo, MovingOrStill) {
    struct Case {
        int px;
        bool stationaryBefore;
        int64_t lastMoveBefore, seconds;
        int64_t lastMove;
        bool stationary;
        const char* why;
    };
    const Case cases[] = {
        {8, false, 6, 10, 6, true, "0.2 m/s is not moving; unmoved 4 s"},
        {8, false, 7, 10, 7, false, "0.2 m/s, unmoved 3 s: not yet stationary"},
        {10, true, 0, 10, 10, false, "0.25 m/s moves"},
    };
    for (const Case& c : cases) {
        AlarmFixture f({}, 64);
        alarmInfo& a = f.start(0, {0, 40, 20, 30});
        for (int i = 1; i < 10; ++i) {
            PathInfo p{};
            const IppiRect r{i == 9 ? c.px : 0, 40, 20, 30};
            PathInfo_ctor(&p, &r, i == 9 ? 31250000 : 0);
            a.m_path.push_back(p);
        }
        a.m_bStationary = c.stationaryBefore;
        a.m_llLastMoveTime = c.lastMoveBefore;
        const ConnectedComponent comp = AlarmFixture::comp(c.px, 40, 20, 30);
        FrameWork w = AlarmFixture::fw(1);
        w.m_llSeconds = c.seconds;
        a.Update(&comp, 1, 64, 1.0, &w);
        EXPECT_EQ(a.m_llLastMoveTime, c.lastMove) << c.why;
        EXPECT_EQ(a.m_bStationary, c.stationary) << c.why;
    }
}

// The direction of motion runs from the third newest path entry, or from
// the first while the path holds at most three.
TEST(AlarmInfo, DirectionIsTakenFromTheThirdNewestEntry) {
    struct Case {
        std::vector<IppiRect> updates;
        double angle;
    };
    const Case cases[] = {
        {{{13, 20, 20, 30}, {16, 23, 20, 30}}, std::atan2(3.0, 6.0)},  // centres (20, 35) -> (26, 38)
        {{{13, 20, 20, 30}, {16, 20, 20, 30}, {19, 20, 20, 30}, {22, 26, 20, 30}},
         std::atan2(6.0, 9.0)},  // (23, 35) -> (32, 41)
    };
    for (const Case& c : cases) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {10, 20, 20, 30});
        int frame = 0;
        for (const IppiRect& r : c.updates) f.update(0, r, ++frame);
        EXPECT_NEAR(a.m_dLastAngle, c.angle, 1e-12) << c.updates.size();
    }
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
        const char* sensitivity = "0.5";
    };
    const double pi = std::acos(-1.0);
    const Case cases[] = {
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, 3.5, 2 * pi - 3.5, 1, 1, "3.5 rad counts as 2 pi - 3.5"},
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, 1.0, 1.0, 0, 0, "1.0 exactly is not over 1.0"},
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, -2.5, 2.5, 1, 1, "over 2.0"},
        {{11, 20, 20, 30}, {12, 20, 20, 30}, 2, 1.5, 0.75, 0, 0, "under 2 px a frame: halved"},
        {{13, 20, 20, 30}, {25, 20, 20, 30}, 5, 1.0, 0.5, 0, 0, "unseen 4 frames: times sqrt(1/4)"},
        {{10, 20, 21, 30}, {13, 20, 21, 30}, 2, 3.0, 0.0, 0, 0, "the last speed was (0, 0)"},
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, 2.0, 2.0, 1, 0, "2.0 exactly is not over 2.0"},
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, -2.1, 2.1, 1, 1, "just over 2.0"},
        {{12, 20, 20, 30}, {14, 20, 20, 30}, 2, 1.5, 1.5, 1, 0, "2 px a frame is not under 2: not halved"},
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 3, 2.0, 2.0 * std::sqrt(0.5) * 0.5, 0, 0,
         "1.5 px a frame over 2 frames: halved and times sqrt(1/2)"},
        {{13, 20, 20, 30}, {16, 20, 20, 30}, 2, 0.3, 1.2, 1, 0, "F = 16: times 4", "0.25"},
    };
    for (const Case& c : cases) {
        AlarmFixture f({{"FGSensitivity", c.sensitivity}});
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

    // Moving back: x 13 - trunc(7.8) = 6, not trunc(13 - 7.8) = 5.
    a.m_avgSpeedX = -2.6;
    EXPECT_EQ(a.PredictRect(4).x, 6);
    // Centres (20, 35) to (24, 39): 5.66 px truncated.
    f.update(0, {14, 24, 20, 30}, 2);
    EXPECT_EQ(a.DistanceFromStart(), 5);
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
        const char* log = nullptr;  // the line at level 0x10000
        const char* sensitivity = "0.5";
    };
    const Case cases[] = {
        {false, 0, 5, 0, true, false, false, "unconfirmed, unseen 0.5 lim"},
        {false, 0, 6, 0, true, true, false, "unconfirmed, unseen exactly 0.6 lim"},
        {true, 0, 6, 0, true, false, false, "confirmed, unseen 0.6 lim"},
        {true, 0, 21, 0, true, false, false, "confirmed, unseen 2 lim + 1, within 14 R"},
        {true, 0, 28, 0, true, false, false, "confirmed, unseen 14 R"},
        {true, 0, 29, 0, true, true, false, "confirmed, unseen more than 14 R"},
        {true, 1, 1, 11, true, false, false, "car unmoved 11 s stays"},
        {true, 1, 1, 12, true, true, true, "car unmoved 12 s goes as stationary",
         "Deleting object 0 because it is stationary"},
        {true, 2, 1, 12, true, false, false, "a person unmoved 12 s stays"},
        {true, 2, 1, 33, true, false, false, "person unmoved 33 s stays"},
        {true, 2, 1, 34, true, true, false, "person unmoved 34 s goes, not as stationary",
         "Deleting person 0 because it's been still for too long"},
        {false, 2, 1, 40, true, false, false, "the still-time rules need a confirmed track"},
        {false, 0, 7, 0, false, false, false, "no background model: unseen 0.7 lim stays"},
        {false, 0, 10, 0, false, false, false, "no background model: unseen 5 R stays"},
        {false, 0, 11, 0, false, true, false, "no background model: unseen more than 5 R goes"},
        {true, 1, 1, 20, false, false, false, "no background model: no still-time rule"},
        // F = 16: lim = 2 x 5 x 16^2 = 2560 frames, 0.6 lim = 1536.
        {false, 0, 1535, 0, true, false, false, "F = 16: unseen just under 0.6 lim", nullptr, "0.25"},
        {false, 0, 1536, 0, true, true, false, "F = 16: unseen 0.6 lim", nullptr, "0.25"},
    };
    for (const Case& c : cases) {
        AlarmFixture f({{"FGSensitivity", c.sensitivity}});
        alarmInfo& a = f.start(0, {70, 40, 20, 30});
        a.m_bConfirmed = c.confirmed;
        a.m_iClass = c.cls;
        TraceCapture log;
        const DeleteResult r = checkDelete(f, a, c.unseen, c.stillSecs, c.modelling);
        EXPECT_EQ(log.at(0x10000), c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{}) << c.why;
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

// The leaving rule at each border of the 160 x 120 image for a 20 x 30
// track 50 px (P / 2) from its start, the travel it needs, and the unseen
// time of a confirmed track; the decision's trace line (0x800).
TEST(AlarmInfo, CheckDeleteLeavingRule) {
    struct Case {
        IppiRect start, last;
        bool confirmed;
        int unseen;
        const char* line;  // "" when the rule returns before deciding
        const char* why;
    };
    const Case cases[] = {
        {{79, 40, 20, 30}, {29, 40, 20, 30}, false, 6, "Delete 0? -> DL ", "left edge 29 < 30"},
        {{80, 40, 20, 30}, {30, 40, 20, 30}, false, 6, "Delete 0? -> D  ", "left edge 30"},
        {{70, 79, 20, 30}, {70, 29, 20, 30}, false, 6, "Delete 0? -> DL ", "top edge 29 < 30"},
        {{70, 80, 20, 30}, {70, 30, 20, 30}, false, 6, "Delete 0? -> D  ", "top edge 30"},
        {{70, 11, 20, 30}, {70, 61, 20, 30}, false, 6, "Delete 0? -> DL ", "bottom edge 91 > 90"},
        {{70, 10, 20, 30}, {70, 60, 20, 30}, false, 6, "Delete 0? -> D  ", "bottom edge 90"},
        {{80, 40, 20, 30}, {120, 40, 20, 30}, false, 6, "Delete 0? -> D  ", "at the border after 40 px < P / 2"},
        {{70, 40, 20, 30}, {120, 40, 20, 30}, true, 20, "", "confirmed, unseen 2 lim: not yet decided"},
        {{70, 40, 20, 30}, {120, 40, 20, 30}, true, 21, "Delete 0? ->  L ", "confirmed, unseen 2 lim + 1: kept"},
    };
    for (const Case& c : cases) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, c.start);
        PathInfo p{};
        PathInfo_ctor(&p, &c.last, 1);
        a.m_path.push_back(p);
        a.m_bConfirmed = c.confirmed;
        TraceCapture log;
        const DeleteResult r = checkDelete(f, a, c.unseen);
        const std::string line = c.line;
        const std::string flags = line.empty() ? "   " : line.substr(line.find("-> ") + 3);
        EXPECT_EQ(r.del, flags[0] == 'D') << c.why;
        EXPECT_EQ(r.leaving, flags[1] == 'L') << c.why;
        EXPECT_EQ(log.at(0x800), line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line}) << c.why;
    }
}

// The scene under the newest rectangle (20 x 30 = 600 px) has changed when
// more than 600 / 6 = 100 pixels differ from the reference by 15 or more.
// The test runs once the track went P / 2 = 50 px and its path holds more
// than 5 entries; its trace line gives the fraction of changed pixels.
TEST(AlarmInfo, CheckDeleteBackgroundChangedOnce) {
    struct Case {
        int at15, at14;
        int extra, step;  // path entries after the first, px between them
        int state;
        const char* line;  // the decision's trace lines (0x800)
    };
    const Case cases[] = {
        {101, 0, 5, 12, 2, "  0 BGChangedCurrent: > 15 ==  0.17%|Delete 0? -> D P"},
        {100, 50, 5, 12, 1, "  0 BGChangedCurrent: > 15 ==  0.17%|Delete 0? -> D  "},
        {101, 0, 5, 10, 2, "  0 BGChangedCurrent: > 15 ==  0.17%|Delete 0? -> D P"},  // 50 px travelled
        {101, 0, 5, 8, 0, "Delete 0? -> D  "},                                       // 40 px: not tested
        {101, 0, 4, 15, 0, "Delete 0? -> D  "},                                      // 5 entries: not tested
        {300, 0, 5, 12, 2, "  0 BGChangedCurrent: > 15 ==  0.50%|Delete 0? -> D P"},
    };
    for (const Case& c : cases) {
        AlarmFixture f;
        alarmInfo& a = f.start(0, {20, 40, 20, 30});
        for (int i = 1; i <= c.extra; ++i) {
            PathInfo p{};
            const IppiRect r{20 + c.step * i, 40, 20, 30};
            PathInfo_ctor(&p, &r, i);
            a.m_path.push_back(p);
        }
        const int lastX = 20 + c.step * c.extra;
        cv::Mat frame(AlarmFixture::kH, AlarmFixture::kW, CV_8UC1, cv::Scalar(100));
        FrameWork w = f.e->frame(frame, 0);
        f.e->m_runningAvg8.setTo(100);
        cv::Mat roi = f.e->m_runningAvg8(cv::Rect(lastX, 40, 20, 30));
        for (int i = 0; i < c.at15 + c.at14; ++i) roi.at<uint8_t>(i / 20, i % 20) = i < c.at15 ? 115 : 86;

        TraceCapture log;
        bool del = false, stationary = false, leaving = false, changed = false;
        a.CheckDelete(f.e->m_dRate, 6, f.cfg.get(), AlarmFixture::kW, AlarmFixture::kH, &del, &stationary, &leaving,
                      &changed, f.e->m_runningAvg8, &w);
        EXPECT_EQ(changed, c.state == 2) << c.line;
        EXPECT_EQ(a.m_iBgChangeState, c.state) << c.line;
        std::string lines;
        for (const std::string& l : log.at(0x800)) lines += (lines.empty() ? "" : "|") + l;
        EXPECT_EQ(lines, c.line);

        // Tested once: a scene put back does not clear the result.
        f.e->m_runningAvg8.setTo(100);
        a.CheckDelete(f.e->m_dRate, 6, f.cfg.get(), AlarmFixture::kW, AlarmFixture::kH, &del, &stationary, &leaving,
                      &changed, f.e->m_runningAvg8, &w);
        EXPECT_EQ(changed, c.state == 2);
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

// A classifier that answers "Car" at 77 and keeps what it was asked.
class AnsweringClassifier : public CClassifier {
public:
    explicit AnsweringClassifier(DllConfigDataAlg_5_0* cfg) : CClassifier(kClassifierBasic, cfg) {}
    void Classify(int32_t id, const IppiRect* rect, DllData* /*frame*/, int64_t time, int32_t* outClass,
                  int32_t* outConfidence, int32_t objectCount, void* /*bgModel*/, const cv::Mat* /*image*/) override {
        askedId = id;
        askedRect = *rect;
        askedTime = time;
        askedCount = objectCount;
        *outClass = 1;
        *outConfidence = 77;
    }
    int32_t askedId = -1, askedCount = -1;
    int64_t askedTime = -1;
    IppiRect askedRect{};
};

TEST(AlarmInfo, ClassifyAsksAboutTheNewestRectangle) {
    AlarmFixture f;
    auto* classifier = new AnsweringClassifier(f.cfg.get());
    delete f.e->m_pClassifier;
    f.e->m_pClassifier = classifier;
    f.start(0, {0, 0, 8, 8});
    alarmInfo& a = f.start(1, {10, 20, 20, 30});
    f.update(1, {13, 21, 20, 30}, 1);
    DllData data(AlarmFixture::kW, AlarmFixture::kH);
    a.Classify(f.cfg.get(), 3, &data, 42, nullptr, nullptr);
    EXPECT_EQ(a.m_iClass, 1);
    EXPECT_EQ(a.m_iConfidence, 77);
    EXPECT_EQ(classifier->askedId, 1);
    EXPECT_EQ(classifier->askedCount, 3);
    EXPECT_EQ(classifier->askedTime, 42);
    EXPECT_EQ(classifier->askedRect.x, 13);
    EXPECT_EQ(classifier->askedRect.y, 21);
}

// With P = 20 + row, every perspective length is read at the bottom row of
// the rectangle it measures (for the speed, the older one of each pair).
TEST(AlarmInfo, PerspectiveIsReadAtTheBottomRow) {
    AlarmFixture f;
    ASSERT_TRUE(f.cfg->SetPerspective(0, 20, 120, 140));
    alarmInfo& a = f.start(0, {10, 20, 30, 40});  // bottom row 60: P = 80
    EXPECT_DOUBLE_EQ(a.m_dWidthRatio, 30.0 / 80);
    EXPECT_DOUBLE_EQ(a.m_dHeightRatio, 40.0 / 80);

    // Down 5 px every 125 ms: 15 / P_older x 5 m / 0.125 s, all kept.
    a.m_path.clear();
    double sum = 0.0;
    for (int i = 0; i < 10; ++i) {
        PathInfo p{};
        const IppiRect r{10, 5 * i, 20, 30};
        PathInfo_ctor(&p, &r, int64_t{1250000} * i);
        a.m_path.push_back(p);
        if (i < 9) sum += 15.0 / (20 + 5 * i + 30) * 5.0 / 0.125;
    }
    EXPECT_NEAR(a.GetSpeed(), sum / 9, 1e-9);

    // Leaving at the right border needs P / 2 of travel, P at row 70: 45 px.
    for (const int travel : {44, 46}) {
        alarmInfo& b = f.start(1, {120 - travel, 40, 20, 30});
        PathInfo p{};
        const IppiRect last{120, 40, 20, 30};
        PathInfo_ctor(&p, &last, 1);
        b.m_path.push_back(p);
        EXPECT_EQ(checkDelete(f, b, 6).leaving, travel >= 45) << travel;
    }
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
