// The match test of one component against one alarm object, the rectangle
// distances it is built on, and the choice of the best object.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/greedy_assignment.h"

#include "outdoor_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

constexpr IppiRect kL{100, 50, 20, 40};  // newest rectangle: half = 30, D3 = 90
constexpr int kP = 100;
constexpr double kRate = 8.0 / 3.0;      // limit P / R = 37.5; G = trunc(26.67) = 26, G / 2 = 13
constexpr int kLastFrame = 100;
constexpr IppiRect kSmall{100, 50, 4, 4};   // half = 4, D3 = 12
constexpr IppiRect kWide{100, 50, 40, 40};  // half = 40, D3 = 120

const double kAny = std::nan("");

// A record last seen at frame 100 with `pathLen` entries of `newest` and its
// size ratios; everything else as a fresh record has it.
void prepare(alarmInfo& a, int pathLen, const IppiRect& newest = kL) {
    setPath(a, std::vector<IppiRect>(static_cast<size_t>(pathLen), newest));
    a.m_iLastFrame = kLastFrame;
    a.m_dWidthRatio = newest.width / double(kP);
    a.m_dHeightRatio = newest.height / double(kP);
}

struct MatchCase {
    const char* name;
    IppiRect comp;
    int gap;
    bool bg;
    int pathLen;
    bool matched;
    int type;
    double score;  // NaN: not checked
    // The record's smoothed size ratios (NaN: those of the newest rectangle).
    double widthRatio = kAny;
    double heightRatio = kAny;
    IppiRect newest = kL;
};

void check(alarmInfo& a, const MatchCase& c, const ConnectedComponent& comp) {
    int type = -1;
    double score = -1.0, dist = -1.0;
    const bool matched = a.Match(&comp, c.bg, kP, kRate, kLastFrame + c.gap, &type, &score, &dist);
    EXPECT_EQ(matched, c.matched) << c.name;
    if (!c.matched || !matched) return;
    EXPECT_EQ(type, c.type) << c.name;
    if (!std::isnan(c.score)) {
        EXPECT_NEAR(score, c.score, 1e-6) << c.name;
    }
}

}  // namespace

TEST(MinRectDistances, SmallestSquaredOffsetOfEdgesAndCentres) {
    struct Case {
        IppiRect a, b;
        int mx, my;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 0, 20, 10}, 25, 0},       // left edges 5 apart, centres 10, right 15
        {{0, 0, 10, 10}, {-5, -2, 20, 14}, 0, 0},      // grown evenly: the centres agree
        {{0, 0, 10, 10}, {-3, 0, 19, 10}, 1, 0},       // centre offset (3 - 6) / 2 = -1, toward zero
        {{0, 0, 10, 10}, {0, 7, 10, 30}, 0, 49},
        {{0, 0, 10, 10}, {-10, -10, 20, 20}, 0, 0},    // the right and bottom edges agree
        {{0, 0, 10, 10}, {100000, 0, 10, 10}, INT32_MAX, 0},  // squares saturate
    };
    for (const Case& c : cases) {
        int32_t mx = INT32_MAX, my = INT32_MAX;
        alarmInfo::MinRectDistances(c.a, c.b, &mx, &my);
        EXPECT_EQ(mx, c.mx) << c.b.x << "," << c.b.y;
        EXPECT_EQ(my, c.my) << c.b.x << "," << c.b.y;
    }
    int32_t mx = 4, my = 0;  // smaller values passed in are kept
    alarmInfo::MinRectDistances({0, 0, 10, 10}, {5, 3, 10, 10}, &mx, &my);
    EXPECT_EQ(mx, 4);
    EXPECT_EQ(my, 0);
}

TEST(Match, GapsTypesAndScores) {
    OutdoorFixture f;
    const MatchCase cases[] = {
        // The gap: 0 never matches; up to trunc(10 R) = 26 may.
        {"gap 0", kL, 0, false, 1, false, 0, kAny},
        {"gap 26", kL, 26, false, 1, true, kMatchWeak, 1.0},
        {"gap 27", kL, 27, false, 1, false, 0, kAny},
        {"gap 27 modelled", kL, 27, true, 1, false, 0, kAny},
        // Frame differencing: score 0.15 HR + 0.15 WR + 0.7 (1 - dist / D3).
        {"good", {104, 50, 20, 40}, 1, false, 1, true, kMatchGood, 0.3 + 0.7 * (1.0 - 4.0 / 90.0)},
        {"good, gap G/2", kL, 13, false, 1, true, kMatchGood, 1.0},
        {"weak, gap above G/2", kL, 14, false, 1, true, kMatchWeak, 1.0},
        {"limit x 0.35 at gap 1", {113, 50, 20, 40}, 1, false, 1, true, kMatchGood, kAny},
        {"overlap beyond the limit", {114, 50, 20, 40}, 1, false, 1, true, kMatchOverlap,
         0.3 + 0.7 * (1.0 - 14.0 / 90.0)},
        {"limit x 0.6 at gap 3", {122, 50, 20, 40}, 3, false, 1, true, kMatchGood, kAny},
        {"beyond x 0.6 at gap 3", {123, 50, 20, 40}, 3, false, 1, false, 0, kAny},
        {"limit halved for a long path", {107, 50, 20, 40}, 1, false, 4, true, kMatchOverlap, kAny},
        {"short path keeps the limit", {107, 50, 20, 40}, 1, false, 1, true, kMatchGood, kAny},
        {"weak within half the limit", {118, 50, 20, 40}, 14, false, 1, true, kMatchWeak, kAny},
        {"weak beyond half the limit", {119, 50, 20, 40}, 14, false, 1, false, 0, kAny},
        // Background modelling: 0.1 WR + 0.1 HR + 0.4 closeness + 0.4 / gap.
        {"A good", {104, 50, 20, 40}, 1, true, 1, true, kMatchGood, 0.2 + 0.4 * (1.0 - 4.0 / 90.0) + 0.4},
        {"A good for equal sizes after G/2", kL, 14, true, 1, true, kMatchGood, 0.6 + 0.4 / 14.0},
        {"A weak for a narrower one after G/2", {100, 50, 14, 40}, 14, true, 1, true, kMatchWeak,
         0.07 + 0.1 + 0.4 + 0.4 / 14.0},
        {"A fails beyond half the limit", {125, 50, 14, 40}, 14, true, 1, false, 0, kAny},
        {"B stationary", {100, 50, 8, 20}, 14, true, 1, true, kMatchWeak, kAny},
        {"B needs a gap above G/2", {100, 50, 8, 20}, 13, true, 1, false, 0, kAny},
        {"C overlap", {114, 50, 20, 40}, 1, true, 1, true, kMatchOverlap, kAny},
        {"C overlap is shrunk by a quarter of the side", {115, 50, 20, 40}, 1, true, 1, false, 0, kAny},
        // Each size agreement is the better of the one with the smoothed
        // ratio and the one with the newest rectangle: 14 / 20 = 0.7.
        {"the smoothed width counts", {100, 50, 14, 40}, 1, false, 1, true, kMatchGood, 1.0, 0.14},
        {"the newest width counts", {100, 50, 14, 40}, 1, false, 1, true, kMatchGood, 0.15 + 0.15 * 0.7 + 0.7, 0.5},
        {"the smoothed height counts", {100, 50, 20, 28}, 1, false, 1, true, kMatchGood, 1.0, kAny, 0.28},
        {"the newest height counts", {100, 50, 20, 28}, 1, false, 1, true, kMatchGood, 0.15 * 0.7 + 0.15 + 0.7, kAny,
         0.5},
        // The limit 37.5 is x 0.6 at gaps 2 and 3 (22.5), whole from gap 4 on,
        // x 0.35 at gap 1 (13.125).
        {"limit x 0.6 at gap 2", {122, 50, 20, 40}, 2, false, 1, true, kMatchGood, kAny},
        {"whole limit at gap 4", {130, 50, 20, 40}, 4, false, 1, true, kMatchGood, kAny},
        {"just beyond x 0.35 at gap 1", {113, 52, 20, 40}, 1, false, 1, true, kMatchOverlap, kAny},
        // Overlap with the rectangles shrunk by a pixel.
        {"overlap by one pixel", {118, 50, 20, 40}, 1, false, 1, true, kMatchOverlap, kAny},
        {"touching is no overlap", {119, 50, 20, 40}, 1, false, 1, false, 0, kAny},
        // Within the limit but beyond three half sides.
        {"at three half sides", {112, 50, 4, 4}, 4, false, 1, true, kMatchGood, kAny, kAny, kAny, kSmall},
        {"beyond three half sides", {113, 50, 4, 4}, 4, false, 1, false, 0, kAny, kAny, kAny, kSmall},
        {"at three half sides, modelled", {112, 50, 4, 4}, 4, true, 1, true, kMatchGood, kAny, kAny, kAny, kSmall},
        {"beyond three half sides, modelled", {113, 50, 4, 4}, 4, true, 1, false, 0, kAny, kAny, kAny, kSmall},
        // A with a model: good up to G / 2, after it only for sizes of at least 0.75.
        {"A good at gap G/2 for a narrower one", {100, 50, 14, 40}, 13, true, 1, true, kMatchGood,
         0.07 + 0.1 + 0.4 + 0.4 / 13.0},
        {"A good after G/2 at 0.775 of the width", {100, 50, 31, 40}, 14, true, 1, true, kMatchGood, kAny, kAny, kAny,
         kWide},
        {"A good after G/2 at 0.775 of the height", {100, 50, 40, 31}, 14, true, 1, true, kMatchGood, kAny, kAny,
         kAny, kWide},
        {"A weak after G/2 at 0.725 of the width", {100, 50, 29, 40}, 14, true, 1, true, kMatchWeak, kAny, kAny,
         kAny, kWide},
        // B: sizes of at least 0.3, closer than half the sides (30).
        {"B at 0.325 of the width", {100, 50, 13, 40}, 14, true, 1, true, kMatchWeak, kAny, kAny, kAny, kWide},
        {"B at 0.325 of the height", {100, 50, 40, 13}, 14, true, 1, true, kMatchWeak, kAny, kAny, kAny, kWide},
        {"B below 0.3", {100, 50, 11, 40}, 14, true, 1, false, 0, kAny, kAny, kAny, kWide},
        {"B 29 px away", {141, 50, 8, 20}, 14, true, 1, true, kMatchWeak, kAny},
        {"B 30 px away", {142, 50, 8, 20}, 14, true, 1, false, 0, kAny},
        // C: sizes of at least 0.7, beyond the limit (13.6 and 13.15 px).
        {"C at 0.7 of the width", {110, 63, 14, 40}, 1, true, 1, true, kMatchOverlap, kAny},
        {"C at 0.7 of the height", {113, 60, 20, 28}, 1, true, 1, true, kMatchOverlap, kAny},
        {"C below 0.7", {110, 63, 13, 40}, 1, true, 1, false, 0, kAny},
    };
    for (const MatchCase& c : cases) {
        alarmInfo a(&f.e->m_alarmContext);
        prepare(a, c.pathLen, c.newest);
        if (!std::isnan(c.widthRatio)) a.m_dWidthRatio = c.widthRatio;
        if (!std::isnan(c.heightRatio)) a.m_dHeightRatio = c.heightRatio;
        check(a, c, OutdoorFixture::comp(c.comp));
    }
}

// The two size ratios of the setting, either way round.
TEST(Match, SizeRatiosOfTheSetting) {
    OutdoorFixture f(Keys{{"matchRatios", "50,60"}});
    struct Case {
        IppiRect comp;
        bool matched;
    } cases[] = {
        {{100, 50, 10, 40}, true},   // WR 0.5, HR 1
        {{100, 50, 9, 40}, false},   // WR 0.45
        {{100, 50, 20, 20}, true},   // WR 1, HR 0.5
        {{100, 50, 20, 18}, false},  // HR 0.45
    };
    for (const Case& c : cases) {
        alarmInfo a(&f.e->m_alarmContext);
        prepare(a, 1);
        const ConnectedComponent comp = OutdoorFixture::comp(c.comp);
        int type = -1;
        double score = 0, dist = 0;
        EXPECT_EQ(a.Match(&comp, true, kP, kRate, kLastFrame + 1, &type, &score, &dist), c.matched)
            << c.comp.width << " x " << c.comp.height;
        if (c.matched) {
            EXPECT_EQ(type, kMatchGood) << c.comp.width << " x " << c.comp.height;
        }
    }
}

// Matching with a model also compares the colour statistics and the
// smoothed score.
TEST(Match, ColourAndScoreChecks) {
    OutdoorFixture f;
    struct Case {
        const char* name;
        double dY, dU, dV, dE, avgScore;
        int pathLen;
        bool matched;
    } cases[] = {
        {"luma 120 apart", 120, 0, 0, 0, 1.0, 1, true},
        {"luma 121 apart", 121, 0, 0, 0, 1.0, 1, false},
        {"chroma 60 + 61 apart", 0, 60, 61, 0, 1.0, 1, false},
        {"edges 40 apart", 0, 0, 0, 40, 1.0, 1, true},
        {"edges 41 apart", 0, 0, 0, 41, 1.0, 1, false},
        // Score 0.6 + 0.4 / 14 = 0.62857: the smoothed score may be at most 0.46 above it.
        {"score drop 0.45", 0, 0, 0, 0, 0.6 + 0.4 / 14.0 + 0.45, 4, true},
        {"score drop 0.47", 0, 0, 0, 0, 0.6 + 0.4 / 14.0 + 0.47, 4, false},
        {"score drop on a short path", 0, 0, 0, 0, 5.0, 3, true},
    };
    for (const Case& c : cases) {
        alarmInfo a(&f.e->m_alarmContext);
        prepare(a, c.pathLen);
        a.m_dAvgScore = c.avgScore;
        ConnectedComponent comp = OutdoorFixture::comp(kL);
        comp.MnY = c.dY;
        comp.MnU = c.dU;
        comp.MnV = c.dV;
        comp.MnE = c.dE;
        int type = -1;
        double score = 0, dist = 0;
        EXPECT_EQ(a.Match(&comp, true, kP, kRate, kLastFrame + 14, &type, &score, &dist), c.matched) << c.name;
    }
}

// The object may be where its last speed, its smoothed speed or (merged) its
// speeds at the merge put it; merged objects are scored by colour too.
TEST(Match, PredictedPlacesAndMergedScore) {
    OutdoorFixture f;
    struct Case {
        const char* name;
        int lastSpeed, mergeSpeed;
        double avgSpeed, mergeAvgSpeed;
        bool merged;
        double mergeColour;  // the stored centroid, all three channels
        IppiRect comp;
        int gap;
        double dist, score;
        int bin = 63;  // the component's one histogram bin
    } cases[] = {
        {"at rest", 0, 0, 0, 0, false, 0, {110, 50, 20, 40}, 1, 10, 0.2 + 0.4 * (1 - 10.0 / 90) + 0.4},
        {"last speed", 5, 0, 0, 0, false, 0, {110, 50, 20, 40}, 2, 0, kAny},
        {"smoothed speed", 0, 0, 2.5, 0, false, 0, {105, 50, 20, 40}, 2, 0, kAny},
        {"merge speed ignored unmerged", 0, 10, 0, 0, false, 0, {110, 50, 20, 40}, 1, 10, kAny},
        // 0.05 WR + 0.05 HR + 0.4 closeness + 0.2 / gap + 0.3 colour closeness;
        // bin 63 has the centroid (3, 3, 3).
        {"merge speed, far colour", 0, 10, 0, 0, true, 0.0, {110, 50, 20, 40}, 1, 0, 0.1 + 0.4 + 0.2},
        {"merge speed, same colour", 0, 10, 0, 0, true, 3.0, {110, 50, 20, 40}, 1, 0, 0.1 + 0.4 + 0.2 + 0.3},
        {"merge smoothed speed, truncated", 0, 0, 0, 4.6, true, 3.0, {109, 50, 20, 40}, 2, 0, kAny},
        {"merge speed times the gap", 0, 5, 0, 0, true, 3.0, {110, 50, 20, 40}, 2, 0, kAny},
        {"merge smoothed speed 9.6 truncated", 0, 0, 0, 4.8, true, 3.0, {109, 50, 20, 40}, 2, 0, kAny},
        {"merge smoothed speed -9.6 toward zero", 0, 0, 0, -4.8, true, 3.0, {91, 50, 20, 40}, 2, 0, kAny},
        {"merged, narrower", 0, 10, 0, 0, true, 3.0, {110, 50, 14, 40}, 1, 0, 0.05 * 0.7 + 0.05 + 0.4 + 0.2 + 0.3},
        // Bin 12 has the centroid (0, 3, 0).
        {"merged, green", 0, 10, 0, 0, true, 0.0, {110, 50, 20, 40}, 1, 0,
         0.1 + 0.4 + 0.2 + 0.3 * (1.0 - 3.0 / std::sqrt(27.0)), 12},
    };
    for (const Case& c : cases) {
        alarmInfo a(&f.e->m_alarmContext);
        prepare(a, 1);
        a.m_iLastSpeedX = c.lastSpeed;
        a.m_avgSpeedX = c.avgSpeed;
        a.m_bMerged = c.merged;
        a.m_iMergeSpeedX = c.mergeSpeed;
        a.m_dMergeAvgSpeedX = c.mergeAvgSpeed;
        a.m_dMergeColourR = a.m_dMergeColourG = a.m_dMergeColourB = c.mergeColour;
        const ConnectedComponent comp = OutdoorFixture::comp(c.comp, c.bin);
        int type = -1;
        double score = 0, dist = -1;
        ASSERT_TRUE(a.Match(&comp, true, kP, kRate, kLastFrame + c.gap, &type, &score, &dist)) << c.name;
        EXPECT_DOUBLE_EQ(dist, c.dist) << c.name;
        if (!std::isnan(c.score)) {
        EXPECT_NEAR(score, c.score, 1e-6) << c.name;
    }
    }
}

TEST(Match, BoatsStayNearTheirPlace) {
    OutdoorFixture f(Keys{{"Boats", "1"}});
    ASSERT_TRUE(f.e->m_bBoats);
    struct Case {
        IppiRect comp;
        int pathLen;
        bool matched;
        int gap = 1;
    } cases[] = {
        {{110, 50, 20, 40}, 1, true},   // 10 px: not farther than 10
        {{111, 50, 20, 40}, 1, false},  // overlapping, but the path is short
        {{111, 50, 20, 40}, 5, true},   // overlapping with 5 path entries
        {{200, 50, 20, 40}, 5, false},  // apart
        // 11 px (the right edges) at gap 4: sharing one column, or touching.
        {{119, 50, 12, 40}, 5, true, 4},
        {{120, 50, 11, 40}, 5, false, 4},
    };
    for (const Case& c : cases) {
        alarmInfo a(&f.e->m_alarmContext);
        prepare(a, c.pathLen);
        const ConnectedComponent comp = OutdoorFixture::comp(c.comp);
        int type = -1;
        double score = 0, dist = 0;
        EXPECT_EQ(a.Match(&comp, true, kP, kRate, kLastFrame + c.gap, &type, &score, &dist), c.matched)
            << c.comp.x << " path " << c.pathLen;
    }
}

// Zero-size rectangles and absurd speeds give a defined answer.
TEST(Match, DegenerateInput) {
    OutdoorFixture f;
    alarmInfo a(&f.e->m_alarmContext);
    prepare(a, 1);
    a.m_path.back().m_rect = {100, 50, 0, 0};
    a.m_dWidthRatio = a.m_dHeightRatio = 0.0;
    a.m_iLastSpeedX = INT32_MAX;
    a.m_avgSpeedY = -1e300;
    for (bool bg : {false, true}) {
        for (const IppiRect r : {IppiRect{100, 50, 0, 0}, IppiRect{100, 50, 20, 40}}) {
            const ConnectedComponent comp = OutdoorFixture::comp(r);
            int type = -1;
            double score = 0, dist = 0;
            a.Match(&comp, bg, kP, kRate, kLastFrame + 1, &type, &score, &dist);
            EXPECT_TRUE(std::isfinite(score)) << bg << " " << r.width;
            EXPECT_TRUE(std::isfinite(dist)) << bg << " " << r.width;
        }
    }
    alarmInfo empty(&f.e->m_alarmContext);
    const ConnectedComponent comp = OutdoorFixture::comp(kL);
    EXPECT_FALSE(empty.Match(&comp, true, kP, kRate, 5, nullptr, nullptr, nullptr));
}

// The lowest type wins; among type-0 matches with a model the higher score,
// otherwise the smaller distance.
TEST(FindBestMatch, TypeThenScoreOrDistance) {
    OutdoorFixture f;
    FrameWork fw = f.next();
    // Record 0 just left of the component, record 1 right on it but wider.
    alarmInfo* near = f.add(fw, {96, 50, 20, 40});
    alarmInfo* wide = f.add(fw, {100, 50, 30, 40});
    ASSERT_TRUE(near && wide);
    FrameWork now = f.next();
    ConnectedComponent c = OutdoorFixture::comp(kL);
    double score = -1;
    // With a model, the equal-sized record scores higher although farther.
    EXPECT_EQ(f.e->FindBestMatch(&c, true, &score), 0);
    // Without one, the nearer (distance 0 through the left edges) wins.
    EXPECT_EQ(f.e->FindBestMatch(&c, false, &score), 1);
    // No record matches: -1 and score 0.
    ConnectedComponent far = OutdoorFixture::comp({10, 5, 4, 4});
    EXPECT_EQ(f.e->FindBestMatch(&far, true, &score), -1);
    EXPECT_EQ(score, 0.0);
    (void)now;
}

// Weak matches go by distance also with a model; among equals the first
// record in the pool wins.
TEST(FindBestMatch, WeakByDistanceAndTheFirstAmongEquals) {
    OutdoorFixture f;  // 6 fps: G = 20, G / 2 = 10, limit 50
    FrameWork fw0 = f.next();
    alarmInfo* far = f.add(fw0, {100, 48, 20, 40});
    alarmInfo* near = f.add(fw0, {100, 49, 20, 40});
    alarmInfo* twin = f.add(fw0, {100, 49, 20, 40});
    ASSERT_TRUE(far && near && twin);
    for (int k = 0; k < 25; ++k) f.next();
    const int now = f.e->m_iFrameNumber;
    ConnectedComponent c = OutdoorFixture::comp({100, 50, 14, 40});  // WR 0.7: weak after G / 2
    double score = -1;
    // Seen 11 frames ago 2 px away (score 0.597) against 20 frames ago 1 px
    // away (0.586): the nearer wins.
    far->m_iLastFrame = now - 11;
    near->m_iLastFrame = twin->m_iLastFrame = now - 20;
    EXPECT_EQ(f.e->FindBestMatch(&c, true, &score), 1);
    EXPECT_NEAR(score, 0.07 + 0.1 + 0.4 * (1.0 - 1.0 / 90.0) + 0.4 / 20.0, 1e-9);
    // Two records alike in every way: the first.
    far->m_iLastFrame = now - 100;  // out of reach
    near->m_iLastFrame = twin->m_iLastFrame = now - 1;
    for (bool bg : {true, false}) EXPECT_EQ(f.e->FindBestMatch(&c, bg, &score), 1) << bg;
}

// The greedy resolution gives the picks of the plain rule: scan the whole
// matrix (components outer, objects inner, strictly larger wins) at every
// step, take the pair, scale its column by 0.8 and clear its row.
TEST(AssignGreedily, SamePicksAsScanningTheWholeMatrix) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        const size_t no = 1 + rng() % 12, nc = 1 + rng() % 12;
        std::vector<double> S(no * nc, 0.0);
        for (double& v : S) {
            const unsigned r = rng() % 10;
            // Few distinct values, so that ties (also after scaling) are common.
            v = r < 4 ? 0.0 : (r < 6 ? 0.5 : (r < 8 ? 0.4 : 0.01 + 0.1 * static_cast<double>(rng() % 4)));
        }
        std::vector<double> R = S;
        std::vector<GreedyPick> expected;
        for (;;) {
            double m = 0.0;
            size_t bi = 0, bj = 0;
            for (size_t j = 0; j < nc; ++j)
                for (size_t i = 0; i < no; ++i)
                    if (R[i * nc + j] > m) {
                        m = R[i * nc + j];
                        bi = i;
                        bj = j;
                    }
            if (!(m > 0.01)) break;
            expected.push_back({bi, bj, m});
            for (size_t i = 0; i < no; ++i) R[i * nc + bj] *= 0.8;
            for (size_t j = 0; j < nc; ++j) R[bi * nc + j] = 0.0;
        }
        const std::vector<GreedyPick> got = assignGreedily(S, no, nc, 0.01, 0.8);
        ASSERT_EQ(got.size(), expected.size()) << "round " << round;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].object, expected[k].object) << "round " << round << " pick " << k;
            EXPECT_EQ(got[k].component, expected[k].component) << "round " << round << " pick " << k;
            EXPECT_EQ(got[k].score, expected[k].score) << "round " << round << " pick " << k;
        }
    }
}
