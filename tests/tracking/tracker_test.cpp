// The base tracker and its run-mode variants: corner filters, greedy
// matching, deletion rules, pair resolution, new records, validity, settings
// and the classifier hand-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "classification/classifier.h"
#include "engine/factories.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "tracking/camera_model.h"
#include "tracker_rig.h"
#include "tracking/tracker.h"

using namespace lensward;
using namespace lensward::testing;


TEST(TrackerFilters, PredictionMovesStateAndGrowsCovariance) {
    CTracker t;
    TrackedRect r(0, 10, 20, 30, 40, 100.0, 50.0, 1200, 0);
    r.m_topLeft.vx = 2.0;
    r.m_topLeft.vy = -1.0;
    t.GetObjects()->push_back(r);
    t.PredictAll(3.0);
    const TrackedRect& p = t.GetObjects()->front();
    EXPECT_DOUBLE_EQ(p.m_predTopLeft.x, 16.0);
    EXPECT_DOUBLE_EQ(p.m_predTopLeft.y, 17.0);
    EXPECT_DOUBLE_EQ(p.m_predTopLeft.vx, 2.0);
    EXPECT_DOUBLE_EQ(p.m_predBottomRight.x, 40.0);  // no velocity: stays
    // F P F^T + 4 I with P = diag(100, 100, 50, 50), dt = 3.
    const Matrix4& c = p.m_predCovTopLeft;
    EXPECT_DOUBLE_EQ(c[0], 100.0 + 9.0 * 50.0 + 4.0);
    EXPECT_DOUBLE_EQ(c[2], 3.0 * 50.0);
    EXPECT_DOUBLE_EQ(c[8], 3.0 * 50.0);
    EXPECT_DOUBLE_EQ(c[10], 54.0);
    EXPECT_DOUBLE_EQ(c[1], 0.0);
    EXPECT_DOUBLE_EQ(c[5], 100.0 + 9.0 * 50.0 + 4.0);  // y with vy, the same dt
    EXPECT_DOUBLE_EQ(c[7], 3.0 * 50.0);
    EXPECT_DOUBLE_EQ(c[13], 3.0 * 50.0);
    EXPECT_DOUBLE_EQ(c[15], 54.0);

    // The bottom-right corner moves by its own velocity over the same dt.
    t.GetObjects()->front().m_bottomRight.vy = 0.5;
    t.PredictAll(4.0);
    EXPECT_DOUBLE_EQ(t.GetObjects()->front().m_predBottomRight.y, 62.0);
    EXPECT_DOUBLE_EQ(t.GetObjects()->front().m_predCovBottomRight[0], 100.0 + 16.0 * 50.0 + 4.0);

    // An unmatched record takes its prediction as its state, covariances included.
    Rig rig;
    CTracker u;
    u.LoadSettings(&rig.cfg, 320, 240, nullptr);
    TrackedRect m(0, 100, 100, 30, 30, 100.0, 100.0, 900, 0);
    m.m_topLeft.vx = m.m_bottomRight.vx = 2.0;
    m.m_bottomRight.vy = 1.0;
    u.GetObjects()->push_back(m);
    rig.step(&u, 1, {});
    const TrackedRect& q = u.GetObjects()->front();
    EXPECT_DOUBLE_EQ(q.m_topLeft.x, 102.0);
    EXPECT_DOUBLE_EQ(q.m_bottomRight.x, 132.0);
    EXPECT_DOUBLE_EQ(q.m_bottomRight.y, 131.0);
    EXPECT_DOUBLE_EQ(q.m_covTopLeft[0], 204.0);  // 100 + 100 dt^2 + 4
    EXPECT_DOUBLE_EQ(q.m_covBottomRight[5], 204.0);
    EXPECT_DOUBLE_EQ(q.m_covBottomRight[15], 104.0);
}

TEST(TrackerFilters, CorrectionAndSingularFallback) {
    struct Case {
        double p, r;               // diagonal position variance, noise
        double wantX, wantVx;      // corrected x and vx for z = 10 from 0
    };
    // K = p / (p + r) on position; velocities uncorrelated: untouched.
    // A singular innovation takes the measurement as it is.
    // Determinants 1, 1e-8 (a gain of 0) and 9e-10 (at most 1e-9: the measurement).
    const Case cases[] = {{100.0, 100.0, 5.0, 0.0}, {300.0, 100.0, 7.5, 0.0}, {0.0, 0.0, 10.0, 0.0},
                          {0.5, 0.5, 5.0, 0.0},     {0.0, 1e-4, 0.0, 0.0},    {0.0, 3e-5, 10.0, 0.0}};
    for (const Case& c : cases) {
        Matrix4 p{};
        p[0] = p[5] = c.p;
        p[10] = p[15] = 1.0;
        const Matrix2 n{c.r, 0.0, 0.0, c.r};
        CornerState s;
        Matrix4 cov;
        CTracker::KalmanUpdate(CornerState{0, 0, 1, 1}, p, 10.0, 10.0, n, &s, &cov);
        EXPECT_DOUBLE_EQ(s.x, c.wantX) << c.p;
        EXPECT_DOUBLE_EQ(s.y, c.wantX) << c.p;
        EXPECT_DOUBLE_EQ(s.vx, 1.0 + c.wantVx) << c.p;
        EXPECT_DOUBLE_EQ(s.vy, 1.0) << c.p;
        const double k = c.p + c.r > 0 ? c.p / (c.p + c.r) : 1.0;
        EXPECT_DOUBLE_EQ(cov[0], c.p - k * c.p) << c.p;
    }
    // Position-velocity correlation moves the velocity too.
    Matrix4 p{};
    p[0] = 100.0, p[2] = 20.0, p[8] = 20.0, p[5] = 100.0, p[10] = 10.0, p[15] = 10.0;
    CornerState s;
    Matrix4 cov;
    CTracker::KalmanUpdate(CornerState{0, 0, 0, 0}, p, 10.0, 0.0, Matrix2{100.0, 0, 0, 100.0}, &s, &cov);
    EXPECT_DOUBLE_EQ(s.vx, 20.0 / 200.0 * 10.0);

    // A full 2 x 2 innovation: S = [[200, 50], [50, 400]], det 77500, and
    // K = P[:, 0:2] S^-1 worked by hand for z = (10, 20).
    CTracker::KalmanUpdate(CornerState{0, 0, 0, 0}, p, 10.0, 20.0, Matrix2{100.0, 50.0, 50.0, 300.0}, &s, &cov);
    EXPECT_NEAR(s.x, (100.0 * 400 * 10 - 100.0 * 50 * 20) / 77500, 1e-12);
    EXPECT_NEAR(s.y, (-100.0 * 50 * 10 + 100.0 * 200 * 20) / 77500, 1e-12);
    EXPECT_NEAR(s.vx, (20.0 * 400 * 10 - 20.0 * 50 * 20) / 77500, 1e-12);
    EXPECT_EQ(s.vy, 0.0);
    EXPECT_NEAR(cov[0], 100.0 - 100.0 * 100 * 400 / 77500, 1e-9);
    EXPECT_NEAR(cov[1], 100.0 * 100 * 50 / 77500, 1e-9);
    EXPECT_NEAR(cov[5], 100.0 - 100.0 * 100 * 200 / 77500, 1e-9);
    EXPECT_NEAR(cov[2], 20.0 - 100.0 * 400 * 20 / 77500, 1e-9);
    EXPECT_NEAR(cov[10], 10.0 - 20.0 * 400 * 20 / 77500, 1e-9);
}

TEST(TrackerMatching, ShapeGateSegmentationClaimAndTieOrder) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    t.GetObjects()->emplace_back(0, 100, 100, 40, 40, 100.0, 100.0, 1600, 0);
    t.GetObjects()->emplace_back(1, 200, 100, 40, 40, 100.0, 100.0, 1600, 0);
    t.m_iNextId = 2;

    // Too narrow (width ratio 0.25) for record 0, far from record 1: a new record.
    for (TrackedRect& r : *t.GetObjects()) r.m_bMatched = 0;
    t.PredictAll(1.0);
    rig.fw.m_components = {det(100, 100, 10, 40)};
    std::vector<uint8_t> flags(1, 7);
    t.MatchObjects(&rig.fw, 1, flags.data());
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ((*t.GetObjects())[0].m_bMatched, 0);

    // A record the segmentation measured stays out (score -1) even for a perfect fit.
    (*t.GetObjects())[0].m_bMatched = 1;
    rig.fw.m_components = {det(100, 100, 40, 40)};
    t.MatchObjects(&rig.fw, 1, flags.data());
    EXPECT_EQ(flags[0], 1);

    // Two detections equally good for record 1: the earlier one wins it.
    (*t.GetObjects())[0].m_bMatched = 1;
    (*t.GetObjects())[1].m_bMatched = 0;
    rig.fw.m_components = {det(204, 100, 40, 40), det(196, 100, 40, 40)};
    flags.assign(2, 7);
    t.MatchObjects(&rig.fw, 1, flags.data());
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ((*t.GetObjects())[1].GetMeasuredRect().x, 204);
    EXPECT_EQ((*t.GetObjects())[1].m_nLastSeenFrame, 1);
}

TEST(TrackerMatching, ScoreFormulaAndPerspectiveGate) {
    Rig rig;
    CTracker45Deg t(nullptr);
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    TrackedRect r(0, 100, 100, 20, 40, 100.0, 100.0, 800, 0);
    r.m_predTopLeft = r.m_topLeft;
    r.m_predBottomRight = r.m_bottomRight;
    const int P = std::max(rig.cfg.GetPerspectiveLength(140), rig.cfg.GetPerspectiveLength(144));
    const int gate = static_cast<int>(P * 1.2 / 5.0);
    double s = 0, d = 0;
    t.MatchScore(&r, IppiRect{103, 104, 20, 40}, &s, &d, 2);
    EXPECT_DOUBLE_EQ(d, 5.0);
    // Sizes normalised by each box's own perspective length: equal boxes at
    // rows 140 and 144 differ by the ratio of the two lengths.
    const double l1 = rig.cfg.GetPerspectiveLength(140), l2 = rig.cfg.GetPerspectiveLength(144);
    const double ratio = std::min(l1, l2) / std::max(l1, l2);
    EXPECT_NEAR(s, 0.4 * (1.0 - 5.0 / gate) + 0.1 * ratio + 0.1 * ratio + 0.4 / 2.0, 1e-12);
    t.MatchScore(&r, IppiRect{100 + gate + 1, 100, 20, 40}, &s, &d, 2);
    EXPECT_EQ(s, 0.0);
    // Seen this very frame: no division by zero.
    t.MatchScore(&r, IppiRect{100, 100, 20, 40}, &s, &d, 0);
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_GT(s, 0.0);
}

// The plain tracker's score: the gate is the largest side of the two boxes,
// halved for a record with more than 3 boxes seen less than 5 frames ago;
// each edge offset is the nearer of the two edges against the nearer of the
// current and predicted boxes; the shape needs (0.3, 0.5) or (0.5, 0.3).
TEST(TrackerMatching, PlainScoreGateShapeAndEdges) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    struct Case {
        const char* what;
        IppiRect record, predicted, det;
        int boxes, unseen;
        double want;  // 0, or the score worked from the text
    } cases[] = {
        {"shape 0.3 x 0.5", {100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 30, 50}, 1, 1,
         0.4 + 0.1 * 0.5 + 0.1 * 0.3 + 0.4},
        {"shape 0.5 x 0.3", {100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 50, 30}, 1, 1,
         0.4 + 0.1 * 0.3 + 0.1 * 0.5 + 0.4},
        {"width 0.29", {100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 29, 50}, 1, 1, 0.0},
        {"height 0.29", {100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 50, 29}, 1, 1, 0.0},
        {"0.3 x 0.49", {100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 30, 49}, 1, 1, 0.0},
        // The right edges coincide: the offset is 0 although the left edges are 10 apart.
        {"nearer edge", {100, 100, 20, 20}, {100, 100, 20, 20}, {90, 100, 30, 20}, 1, 2,
         0.4 + 0.1 + 0.1 * 20.0 / 30 + 0.2},
        // The detection sits on the prediction, 10 pixels from the current box.
        {"nearer box", {100, 100, 20, 20}, {110, 100, 20, 20}, {110, 100, 20, 20}, 1, 1, 0.4 + 0.1 + 0.1 + 0.4},
        {"nearer box per axis: predicted", {100, 100, 20, 20}, {110, 110, 20, 20}, {110, 110, 20, 20}, 1, 1,
         0.4 + 0.1 + 0.1 + 0.4},
        {"nearer box per axis: current", {100, 100, 20, 20}, {110, 110, 20, 20}, {100, 100, 20, 20}, 1, 1,
         0.4 + 0.1 + 0.1 + 0.4},
        // The detection's height (30) is the largest side: 25 pixels are within the gate.
        {"gate takes the detection's side", {100, 100, 20, 20}, {100, 100, 20, 20}, {100, 125, 20, 30}, 1, 1,
         0.4 * (1 - 25.0 / 30) + 0.1 * 20.0 / 30 + 0.1 + 0.4},
        {"offset equal to the gate", {100, 100, 20, 20}, {100, 100, 20, 20}, {100, 120, 20, 20}, 1, 4,
         0.0 + 0.1 + 0.1 + 0.1},
        // 12 pixels: inside the full gate of 20, outside the halved one of 10.
        {"three boxes: full gate", {100, 100, 20, 20}, {100, 100, 20, 20}, {100, 112, 20, 20}, 3, 4,
         0.4 * (1 - 12.0 / 20) + 0.2 + 0.1},
        {"four boxes, seen 4 ago: halved", {100, 100, 20, 20}, {100, 100, 20, 20}, {100, 112, 20, 20}, 4, 4, 0.0},
        {"four boxes, seen 5 ago: full gate", {100, 100, 20, 20}, {100, 100, 20, 20}, {100, 112, 20, 20}, 4, 5,
         0.4 * (1 - 12.0 / 20) + 0.2 + 0.08},
    };
    for (const Case& c : cases) {
        TrackedRect r(0, c.record.x, c.record.y, c.record.width, c.record.height, 100.0, 100.0, 100, 50 - c.unseen);
        for (int i = 1; i < c.boxes; ++i) r.PushHistory();
        r.m_predTopLeft = {double(c.predicted.x), double(c.predicted.y), 0, 0};
        r.m_predBottomRight = {double(c.predicted.x + c.predicted.width), double(c.predicted.y + c.predicted.height),
                               0, 0};
        double score = -1, distance = -1;
        t.MatchScore(&r, c.det, &score, &distance, 50);
        EXPECT_NEAR(score, c.want, 1e-12) << c.what;
    }
}

// Perspective gate: 1.2 m by the larger of the two lengths (5 m = 50 + row
// pixels): the record's bottom row 140 gives 190, the detection's 200 gives
// 250, so the gate is 60 and a detection 60 rows lower still scores.
TEST(TrackerMatching, PerspectiveGateTakesTheLargerLength) {
    Rig rig;
    ASSERT_TRUE(rig.cfg.SetPerspective(0, 50, 240, 290));
    CTracker45Deg t(nullptr);
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    TrackedRect r(0, 100, 100, 20, 40, 100.0, 100.0, 800, 49);
    r.m_predTopLeft = r.m_topLeft;
    r.m_predBottomRight = r.m_bottomRight;
    double s = -1, d = -1;
    t.MatchScore(&r, IppiRect{100, 160, 20, 40}, &s, &d, 50);
    EXPECT_DOUBLE_EQ(d, 60.0);
    EXPECT_NEAR(s, 0.1 * 190.0 / 250 + 0.1 * 190.0 / 250 + 0.4, 1e-12);
    t.MatchScore(&r, IppiRect{100, 161, 20, 40}, &s, &d, 50);  // gate 60.24 -> 60 at row 201
    EXPECT_EQ(s, 0.0);
}

// Greedy pairs: a detection goes to one record only (the best), even with a
// low score; the record takes its box, its pixel count and the noise scaled
// by the analysis height.
TEST(TrackerMatching, GreedyPairsTakeEachDetectionOnce) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    t.GetObjects()->emplace_back(0, 100, 100, 20, 20, 100.0, 100.0, 400, 9);
    t.GetObjects()->emplace_back(1, 108, 100, 20, 20, 100.0, 100.0, 400, 9);
    t.GetObjects()->emplace_back(2, 200, 100, 20, 20, 100.0, 100.0, 400, 6);  // unseen 4 frames
    for (TrackedRect& r : *t.GetObjects()) r.m_bMatched = 0;
    t.PredictAll(1.0);
    // Record 2: 20 rows off, the whole gate: 0.1 + 0.1 + 0.4 / 4 = 0.3.
    rig.fw.m_components = {det(102, 100, 20, 20, 333), det(200, 120, 20, 20)};
    std::vector<uint8_t> flags(2, 7);
    t.MatchObjects(&rig.fw, 10, flags.data());
    const std::vector<TrackedRect>& o = *t.GetObjects();
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(o[0].m_bMatched, 1);
    EXPECT_EQ(o[1].m_bMatched, 0) << "the detection went to record 0 already";
    EXPECT_EQ(o[2].m_bMatched, 1);
    EXPECT_EQ(o[0].m_nCurrentFill, 333);
    EXPECT_EQ(o[0].GetMeasuredRect().x, 102);
    // Left and right edges 2 pixels off, a young record: noise over the height 240.
    EXPECT_DOUBLE_EQ(o[0].m_noiseTopLeft[0], std::pow(std::exp(3.0 * 2 / 240) - 1.0, 2));
    EXPECT_DOUBLE_EQ(o[0].m_noiseBottomRight[0], std::pow(std::exp(3.0 * 2 / 240) - 1.0, 2));
}

// A record saturated at the top left (x = trunc(-2^31 + 0.5) = -2^31 + 1) and
// a detection at the bottom right (x = 2^31 - 11): their edges lie 2^32 - 12
// apart on each axis, whose square passes 64 bits. The distance is
// sqrt(2) (2^32 - 12) and the score 0.
TEST(TrackerMatching, SaturatedBoxesAtOppositeEndsScoreZero) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    TrackedRect r(0, INT32_MIN, INT32_MIN, 10, 10, 100.0, 100.0, 100, 0);
    r.m_predTopLeft = r.m_topLeft;
    r.m_predBottomRight = r.m_bottomRight;
    const IppiRect d{INT32_MAX - 10, INT32_MAX - 10, 10, 10};
    double s = -1, dist = 0;
    t.MatchScore(&r, d, &s, &dist, 1);
    const double apart = 4294967296.0 - 12.0;
    EXPECT_NEAR(dist, std::sqrt(2.0) * apart, 1e-12 * apart);
    EXPECT_EQ(s, 0.0);
}

TEST(TrackerDeletion, RulesAtTheirBoundaries) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);  // fps 10, delete size 90
    struct Case {
        const char* what;
        IppiRect box;
        int lastSeen, split, frame;
        bool deleted;
    };
    const Case cases[] = {
        {"unseen exactly 5 s", {50, 50, 20, 20}, 10, -1, 60, false},
        {"unseen 5 s + 1", {50, 50, 20, 20}, 10, -1, 61, true},
        {"stale but split under 1 s ago", {50, 50, 20, 20}, 10, 55, 61, false},
        {"split exactly 1 s ago", {50, 50, 20, 20}, 10, 51, 61, true},
        {"width 7", {50, 50, 7, 20}, 60, -1, 60, true},
        {"width 8", {50, 50, 8, 20}, 60, -1, 60, false},
        {"height 7", {50, 50, 20, 7}, 60, -1, 60, true},
        {"wider than 90 %", {0, 0, 289, 20}, 60, -1, 60, true},
        {"90 % wide", {0, 0, 288, 20}, 60, -1, 60, false},
        {"taller than 90 %", {0, 0, 20, 217}, 60, -1, 60, true},
        {"90 % tall", {0, 0, 20, 216}, 60, -1, 60, false},
    };
    for (const Case& c : cases) {
        TrackedRect r(0, c.box.x, c.box.y, c.box.width, c.box.height, 100.0, 100.0, 100, c.lastSeen);
        r.SetMeasurement(c.box.x, c.box.y, c.box.width, c.box.height);
        r.m_nSplitFrame = c.split;
        EXPECT_EQ(t.ShouldDelete(&r, c.frame), c.deleted) << c.what;
    }
    // Drifted: the filter box left its measurement by more than half its size.
    TrackedRect r(0, 50, 50, 20, 20, 100.0, 100.0, 100, 60);
    r.SetMeasurement(100, 50, 20, 20);
    EXPECT_TRUE(t.ShouldDelete(&r, 60));
    r.SetMeasurement(74, 50, 20, 20);  // a 4-pixel gap: kept
    EXPECT_FALSE(t.ShouldDelete(&r, 60));
    // The nearest of the four edge distances against half the larger side.
    const struct {
        IppiRect s, m;
        bool deleted;
    } drift[] = {
        {{50, 50, 20, 20}, {80, 50, 20, 20}, true},   // 10 = 20 / 2 to the right
        {{50, 50, 20, 20}, {26, 50, 20, 20}, false},  // 4 to the left
        {{50, 50, 20, 20}, {50, 26, 20, 20}, false},  // 4 above
        {{50, 50, 20, 20}, {50, 74, 20, 20}, false},  // 4 below
        {{50, 50, 20, 20}, {50, 80, 20, 20}, true},   // 10 below
        {{50, 50, 8, 20}, {64, 50, 8, 20}, false},    // 6 to the right: under half the height
    };
    for (const auto& c : drift) {
        TrackedRect d(0, c.s.x, c.s.y, c.s.width, c.s.height, 100.0, 100.0, 100, 60);
        d.SetMeasurement(c.m.x, c.m.y, c.m.width, c.m.height);
        EXPECT_EQ(t.ShouldDelete(&d, 60), c.deleted) << c.m.x << "," << c.m.y;
    }

    // Angled: staleness only, same boundary.
    CTracker45Deg a(nullptr);
    a.LoadSettings(&rig.cfg, 320, 240, nullptr);
    TrackedRect small(0, 50, 50, 5, 5, 100.0, 100.0, 25, 10);
    EXPECT_FALSE(a.ShouldDelete(&small, 60));
    EXPECT_TRUE(a.ShouldDelete(&small, 61));
}

TEST(TrackerDeletion, DeletedIdsReachTheClassifierAndTheList) {
    Rig rig;
    CClassifier cls(kClassifierBasic, &rig.cfg);
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, &cls);
    for (int f = 2; f <= 4; ++f) rig.step(&t, f, {det(50, 50, 30, 30)});
    ASSERT_EQ(t.GetObjects()->size(), 1u);
    EXPECT_EQ(t.GetObjects()->front().m_nLastSeenFrame, 4);  // matched by the tracker
    t.Classify(&rig.data, 0, nullptr, nullptr);
    EXPECT_EQ(cls.GetRecords().count(0), 1u) << "the classifier follows record 0";
    for (int f = 5; f <= 4 + 50; ++f) rig.step(&t, f, {});
    EXPECT_EQ(t.GetObjects()->size(), 1u);
    EXPECT_TRUE(t.m_deletedIds.empty());
    EXPECT_EQ(cls.GetRecords().count(0), 1u);
    rig.step(&t, 55, {});
    EXPECT_TRUE(t.GetObjects()->empty());
    EXPECT_EQ(t.m_deletedIds, std::vector<int32_t>{0});
    EXPECT_TRUE(cls.GetRecords().empty()) << "the deleted record's classification is gone";
    rig.step(&t, 56, {});
    EXPECT_TRUE(t.m_deletedIds.empty());  // reported once
    t.DeleteObject(5);                    // out of range: nothing
}

TEST(TrackerPairs, YoungRecordInsideAnOldOneGoes) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    TrackedRect a(0, 100, 100, 40, 40, 100.0, 100.0, 1600, 30);
    TrackedRect b(1, 130, 130, 40, 40, 100.0, 100.0, 1600, 30);  // small overlap
    a.m_nAge = 5;   // < fps
    b.m_nAge = 21;  // > 2 fps
    int32_t which = 0;
    EXPECT_TRUE(t.ResolvePair(&a, &b, &which, 30));
    EXPECT_EQ(which, 1);
    std::swap(a.m_nAge, b.m_nAge);
    EXPECT_TRUE(t.ResolvePair(&a, &b, &which, 30));
    EXPECT_EQ(which, 2);
    // Same ages, small overlap: two objects.
    a.m_nAge = b.m_nAge = 15;
    EXPECT_FALSE(t.ResolvePair(&a, &b, &which, 30));

    // Heavy overlap in most frames: the much younger one goes; age 0 divides nothing.
    TrackedRect c(2, 100, 100, 40, 40, 100.0, 100.0, 1600, 30);
    TrackedRect d(3, 101, 101, 40, 40, 100.0, 100.0, 1600, 30);
    c.PushHistory();
    d.PushHistory();
    c.m_nAge = 0;
    d.m_nAge = 12;
    EXPECT_TRUE(t.ResolvePair(&c, &d, &which, 30));
    EXPECT_EQ(which, 1);
    // Ages 10 and 12 (neither ratio above 3), no box more inside than the
    // other (both overlaps 95 %), equal history lengths: the second goes.
    c.m_nAge = 10;
    d.m_nAge = 12;
    EXPECT_TRUE(t.ResolvePair(&c, &d, &which, 30));
    EXPECT_EQ(which, 2);
    // The same with the first record's history shorter: the first goes.
    TrackedRect e(4, 100, 100, 40, 40, 100.0, 100.0, 1600, 30);
    e.m_nAge = 10;
    EXPECT_TRUE(t.ResolvePair(&e, &d, &which, 30));
    EXPECT_EQ(which, 1);
}

// Two records covering the whole coordinate range: their areas (2^62) times
// 100 pass 64 bits. Equal boxes overlap 100 % both ways in both compared
// frames (more than N / 4 = 0 high overlaps), equal ages and no more-inside
// marks: the tie goes by history length, and a's is the shorter, so a goes.
TEST(TrackerPairs, SaturatedBoxesOverlapFully) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    TrackedRect a(0, 0, 0, INT32_MAX, INT32_MAX, 100.0, 100.0, 1600, 30);
    a.PushHistory();
    TrackedRect b = a;
    b.m_nId = 1;
    b.PushHistory();
    a.m_nAge = b.m_nAge = 10;
    int32_t which = 0;
    EXPECT_TRUE(t.ResolvePair(&a, &b, &which, 30));
    EXPECT_EQ(which, 1);
}

TEST(TrackerStep, NewRecordsValidityAndIds) {
    Rig rig;
    rig.cfg.SetIniString("MakeAllObjectsFG", "1");
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    // Sparse detection (fill 10 % or less) and one overlapping a record are refused.
    rig.step(&t, 2, {det(20, 20, 30, 30), det(100, 100, 30, 30, 90), det(52, 20, 30, 30)});
    ASSERT_EQ(t.GetObjects()->size(), 1u);  // the third overlaps the first within 5 px
    EXPECT_EQ((*t.GetObjects())[0].m_nId, 0);
    EXPECT_EQ((*t.GetObjects())[0].m_bValid, 1);  // valid from its first frame
    // A split-made record gets its id at the next step.
    TrackedRect split(0, 200, 150, 30, 30, 100.0, 100.0, 900, 2);
    split.m_bNewTrack = 1;
    t.GetObjects()->push_back(split);
    rig.step(&t, 3, {});
    EXPECT_EQ(t.GetObjects()->back().m_nId, 1);
    EXPECT_EQ(t.GetObjects()->back().m_bNewTrack, 0);
    EXPECT_EQ(t.m_iNextId, 2);
    EXPECT_EQ(t.GetObjects()->front().m_nAge, 1);  // made at frame 2 with age 0, one step since
    EXPECT_EQ(t.GetObjects()->back().m_nAge, 1);
    // A new record starts from the detection: variances 100, its pixel count, this frame.
    const TrackedRect& n = t.GetObjects()->front();
    EXPECT_EQ(n.m_nReferenceFill, 900);
    EXPECT_EQ(n.m_nLastSeenFrame, 2);

    // Without the key a record is valid once its history holds fps boxes.
    DllConfigDataAlg_5_0 cfg2;
    cfg2.SetAnalysisSize(320, 240);
    cfg2.SetFrameRate(4);
    CTracker u;
    u.LoadSettings(&cfg2, 320, 240, nullptr);
    rig.step(&u, 2, {det(20, 20, 30, 30)});
    for (int f = 3; f <= 5; ++f) {
        EXPECT_EQ(u.GetObjects()->front().m_bValid, f == 2 + 4 ? 1 : 0) << f;
        rig.step(&u, f, {det(20, 20, 30, 30)});
    }
    EXPECT_EQ(u.GetObjects()->front().m_bValid, 1);
}

// A detection the tracker matched never becomes a new record, even when its
// record is deleted in the same step (here: wider than 90 % of the image).
TEST(TrackerStep, MatchedDetectionsMakeNoRecord) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    t.GetObjects()->emplace_back(0, 10, 10, 280, 20, 100.0, 100.0, 5600, 19);
    t.m_iNextId = 1;
    rig.step(&t, 20, {det(10, 10, 300, 20)});
    EXPECT_TRUE(t.GetObjects()->empty());
    EXPECT_EQ(t.m_deletedIds, std::vector<int32_t>{0});
    EXPECT_EQ(t.m_iNextId, 1);
}

// A detection becomes a record only with more than 10 % fill and no record
// within 5 pixels (a gap of 5 empty columns or rows is far enough).
TEST(TrackerStep, NewRecordFillAndDistanceRules) {
    struct Case {
        const char* what;
        ConnectedComponent d;
        bool made;
    } cases[] = {
        {"fill 90 of 900", det(100, 100, 30, 30, 90), false},
        {"fill 91 of 900", det(100, 100, 30, 30, 91), true},
        {"4 columns right", det(54, 20, 30, 30), false},
        {"5 columns right", det(55, 20, 30, 30), true},
        {"4 rows below", det(20, 54, 30, 30), false},
        {"5 rows below", det(20, 55, 30, 30), true},
    };
    for (const Case& c : cases) {
        Rig rig;
        CTracker t;
        t.LoadSettings(&rig.cfg, 320, 240, nullptr);
        t.GetObjects()->emplace_back(0, 20, 20, 30, 30, 100.0, 100.0, 900, 1);  // (20, 20) to (50, 50)
        t.m_iNextId = 1;
        rig.step(&t, 2, {c.d});
        ASSERT_EQ(t.GetObjects()->size(), c.made ? 2u : 1u) << c.what;
        if (!c.made) continue;
        const TrackedRect& n = t.GetObjects()->back();
        EXPECT_EQ(n.m_nId, 1);
        EXPECT_EQ(n.m_nReferenceFill, c.d.m_nArea);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(n.m_covBottomRight[size_t(i)], i % 5 == 0 ? 100.0 : 0.0) << i;
    }
}

// The tracker's step traces at 0x1000000: the detections, and for each one
// looked at, the two tests of a new record.
TEST(TrackerStep, NewRecordTraceLines) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    lensward::hostlog::setLevelMask(0x1000000);
    lensward::hostlog::ScopedCapture log;
    rig.step(&t, 2, {det(100, 100, 30, 30, 50)});
    lensward::hostlog::setLevelMask(0);
    std::vector<std::string> lines;
    for (const auto& l : log.lines())
        if (l.text.rfind("TrackedRect", 0) != 0) lines.push_back(l.text);
    const std::vector<std::string> want = {"CTracker::AddNewObjs objects.size() = 1", "(100, 100) 30 x 30 ",
                                           "     bMinFillMet = 0", "     bOverlappingTrackedObjs = 0"};
    EXPECT_EQ(lines, want);
}

// A record keeps the boxes its readers use, at least 16 and as many as the
// segmentation reads: however long it lives it stays at that size, and when
// it first becomes valid after a long still spell it writes only those boxes.
TEST(TrackerStep, HistoriesStayAtWhatTheirReadersUse) {
    Rig rig;  // 10 fps: maturity reads 10 boxes, pairs 2
    rig.cfg.SetIniString("UseMinTravel", "1");
    rig.cfg.SetIniString("MinTravelDist", "5");
    struct Case {
        int segmentationFrames;
        size_t kept;
    } cases[] = {{0, 16}, {30, 30}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.segmentationFrames);
        CTracker t;
        t.LoadSettings(&rig.cfg, 320, 240, nullptr);
        t.KeepHistoryFor(k.segmentationFrames);
        EXPECT_EQ(t.HistoryKept(), k.kept);
        int f = 2;
        for (; f < 500; ++f) rig.step(&t, f, {det(20, 20, 30, 30)});
        ASSERT_EQ(t.GetObjects()->size(), 1u);
        const TrackedRect& r = t.GetObjects()->front();
        EXPECT_EQ(r.m_boxHistory.size(), k.kept);
        EXPECT_EQ(r.m_velocityHistory.size(), k.kept);
        EXPECT_EQ(r.m_bValid, 0);  // it has not travelled
        for (int x = 23; !r.m_bValid && x < 80; x += 3, ++f) rig.step(&t, f, {det(x, 20, 30, 30)});
        ASSERT_EQ(r.m_bValid, 1);
        rig.data.SetXML("");
        t.WriteToXML(&rig.fw, f - 1);
        const std::string xml = rig.data.GetXML();
        size_t objects = 0;
        for (size_t at = xml.find("<object "); at != std::string::npos; at = xml.find("<object ", at + 1)) ++objects;
        EXPECT_EQ(objects, k.kept);
    }
}

TEST(TrackerStep, OverheadMatchesNothingItself) {
    Rig rig;
    CCameraModel90Deg cam(&rig.cfg);
    CTracker90Deg t(&cam);
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    EXPECT_EQ(t.m_iDeleteObjSize, 110);
    EXPECT_EQ(t.m_iPairFrames, 3);
    rig.step(&t, 2, {det(20, 20, 60, 60), det(200, 100, 60, 60)});
    ASSERT_EQ(t.GetObjects()->size(), 2u);
    // The same boxes again: no matching, the overlap test refuses them.
    rig.step(&t, 3, {det(20, 20, 60, 60), det(200, 100, 60, 60)});
    EXPECT_EQ(t.GetObjects()->size(), 2u);
    for (const TrackedRect& r : *t.GetObjects()) EXPECT_EQ(r.m_bMatched, 0);
}

TEST(TrackerSettings, KeysClampsAndFactory) {
    struct Case {
        const char* key;
        const char* value;
    };
    Rig rig;
    rig.cfg.SetIniString("VerticalMotionChangePercent", "0");
    rig.cfg.SetIniString("HorizontalMotionChangePercent", "2");
    rig.cfg.SetIniString("GhostingUpperLimSec", "90");
    rig.cfg.SetIniString("StartSecondsToShowDwellTime", "99999999999");  // saturates, no overflow
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    EXPECT_DOUBLE_EQ(t.m_dVerticalMotionFraction, 1e-5);
    EXPECT_DOUBLE_EQ(t.m_dHorizontalMotionFraction, 1.0);
    EXPECT_EQ(t.m_iGhostStepInterval, 4);
    EXPECT_EQ(t.m_iGhostStartFrames, 200);
    EXPECT_EQ(t.m_iDwellDisplayStart, 2147483647);
    EXPECT_EQ(t.m_iMaturityHistoryFrames, 10);
    EXPECT_EQ(t.m_iDeleteObjSize, 90);
    EXPECT_EQ(t.m_ghostCounters.cols, 320);

    // Absurd sizes and no configuration: defined, no ghost image.
    CTracker u;
    u.LoadSettings(nullptr, -5, 1 << 30, nullptr);
    EXPECT_TRUE(u.m_ghostCounters.empty());
    EXPECT_EQ(u.Fps(), 1);
    cv::Mat mask(240, 320, CV_8UC1, cv::Scalar(0));
    u.UpdateGhostCounters(&mask, 1000);
    u.UpdateGhostCounters(nullptr, 1000);

    for (int mode = 0; mode <= 5; ++mode) {
        RunModeObjects o = CreateRunModeObjects(mode, &rig.cfg);
        switch (mode) {
        case 1: EXPECT_TRUE(o.tracker && typeid(*o.tracker) == typeid(CTracker)); break;
        case 2: EXPECT_TRUE(o.tracker && typeid(*o.tracker) == typeid(CTracker90Deg)); break;
        case 3: EXPECT_TRUE(o.tracker && typeid(*o.tracker) == typeid(CTracker45Deg)); break;
        case 4: EXPECT_TRUE(o.tracker && typeid(*o.tracker) == typeid(CTracker90DegLow)); break;
        default: EXPECT_EQ(o.tracker, nullptr); break;
        }
        delete o.tracker;
        delete o.segmentation;
        delete o.cameraModel;
    }
}

// The defaults of every key, the frame counts taken at the configured rate,
// and the per-geometry settings that override the keys.
TEST(TrackerSettings, DefaultsFrameCountsAndGeometries) {
    struct Case {
        int fps;
        const char* ghostSeconds;  // nullptr: the default
        int dwellStart, ghostInterval, ghostStart;
    } cases[] = {
        {3, nullptr, 30, 1, 60},   // (90 x 3 + 125) / 250 = 1
        {54, nullptr, 540, 19, 1080},  // (4860 + 125) / 250 = 19.94
        {5, "25", 50, 1, 100},     // (125 + 125) / 250 = 1 exactly
        {5, "24", 50, 0, 100},     // (120 + 125) / 250 = 0.98
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        Rig rig;
        rig.cfg.SetFrameRate(c.fps);
        if (c.ghostSeconds != nullptr) rig.cfg.SetIniString("GhostingUpperLimSec", c.ghostSeconds);
        CTracker t;
        t.m_iLastGhostStepFrame = 77;
        t.LoadSettings(&rig.cfg, 320, 240, nullptr);
        EXPECT_FALSE(t.m_bMakeAllObjectsFG);
        EXPECT_FALSE(t.m_bUseMinTravel);
        EXPECT_EQ(t.m_dMinTravelDist, 0.0);
        EXPECT_DOUBLE_EQ(t.m_dVerticalMotionFraction, 0.05);
        EXPECT_DOUBLE_EQ(t.m_dHorizontalMotionFraction, 0.1);
        EXPECT_FALSE(t.m_bShowDwellTime);
        EXPECT_EQ(t.m_iDwellDisplayStart, c.dwellStart);
        EXPECT_EQ(t.m_iGhostStepInterval, c.ghostInterval);
        EXPECT_EQ(t.m_iGhostStartFrames, c.ghostStart);
        EXPECT_EQ(t.m_iLastGhostStepFrame, 0);
        EXPECT_EQ(t.m_iMaturityHistoryFrames, c.fps);
        EXPECT_EQ(t.m_iMaturitySplitFrames, c.fps);
        EXPECT_EQ(t.m_iPairFrames, 2);
        EXPECT_EQ(t.m_iPairHighPercent, 75);
        EXPECT_EQ(t.m_iPairLowPercent, 60);
        EXPECT_EQ(t.HistoryKept(), static_cast<size_t>(std::max(16, c.fps)));  // maturity reads fps boxes
    }

    Rig rig;
    rig.cfg.SetIniString("DeleteObjSize", "50");
    CCameraModel45Deg angledModel(&rig.cfg);
    CCameraModel90Deg overheadModel(&rig.cfg);
    CTracker45Deg angled(&angledModel);
    CTracker90Deg overhead(&overheadModel);
    angled.LoadSettings(&rig.cfg, 320, 240, nullptr);
    overhead.LoadSettings(&rig.cfg, 320, 240, nullptr);
    const struct {
        CTracker* t;
        int size, n, high, low;
    } geometries[] = {{&angled, 110, 8, 90, 75}, {&overhead, 110, 3, 90, 75}};
    for (const auto& g : geometries) {
        EXPECT_EQ(g.t->m_iDeleteObjSize, g.size);
        EXPECT_EQ(g.t->m_iPairFrames, g.n);
        EXPECT_EQ(g.t->m_iPairHighPercent, g.high);
        EXPECT_EQ(g.t->m_iPairLowPercent, g.low);
    }
}

// A video file is named at level 4: the part after the last backslash, up to its first dot.
TEST(TrackerSettings, VideoFileIsNamedInTheLog) {
    Rig rig;
    lensward::hostlog::setLevelMask(4);
    lensward::hostlog::ScopedCapture log;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);  // a live camera: no line
    rig.cfg.m_cameraState.m_bIsVideoFile = 1;
    rig.cfg.m_cameraState.m_strVideoFilePath = "D:\\clips\\lobby.cam2.avi";
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    lensward::hostlog::setLevelMask(0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Video lobby");
    EXPECT_EQ(lines[0].level, 4u);
}

// Validity: truncated minimum travel; a split-made record waits fps frames
// after its split (3 in the overhead mode); still thresholds from the image size.
TEST(TrackerStep, ValidityAndStillThresholds) {
    Rig rig;
    rig.cfg.SetIniString("UseMinTravel", "1");
    rig.cfg.SetIniString("MinTravelDist", "5.9");
    rig.cfg.SetIniString("VerticalMotionChangePercent", "0.05");
    rig.cfg.SetIniString("HorizontalMotionChangePercent", "0.2");
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    CCameraModel90Deg model(&rig.cfg);
    CTracker90Deg overhead(&model);
    overhead.LoadSettings(&rig.cfg, 320, 240, nullptr);
    CTracker45Deg angled(nullptr);
    angled.LoadSettings(&rig.cfg, 320, 240, nullptr);

    struct Case {
        CTracker* tracker;
        int travel, sinceSplit;  // sinceSplit < 0: never split
        bool valid;
    } cases[] = {
        {&t, 6, -1, true},  // 6 > trunc(5.9) = 5
        {&t, 5, -1, false},
        {&t, 6, 9, false},  // split-made, 9 frames after the split
        {&t, 6, 10, true},
        {&overhead, 6, 2, false},
        {&overhead, 6, 3, true},
        {&overhead, 5, -1, false},
        {&angled, 1000, 9, false},  // the angled mode waits fps frames too
        {&angled, 1000, 10, true},
    };
    for (const Case& c : cases) {
        TrackedRect r(1, 100, 100, 10, 10, 100.0, 100.0, 100, 40);
        for (int i = 1; i < 10; ++i) r.PushHistory();  // fps boxes
        r.m_nTravelExtentX = c.travel;
        if (c.sinceSplit >= 0) r.m_bSplitMade = 1, r.m_nSplitFrame = 40 - c.sinceSplit;
        EXPECT_EQ(c.tracker->IsValidObject(&r, 40), c.valid) << c.travel << " / " << c.sinceSplit;
    }
    double tx = 0, ty = 0;
    t.GetMotionThresholds(5, 5, &tx, &ty);
    EXPECT_DOUBLE_EQ(tx, 320 * 0.05);
    EXPECT_DOUBLE_EQ(ty, 240 * 0.2);
}
