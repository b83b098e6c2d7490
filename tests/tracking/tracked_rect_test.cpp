// The tracked object record: rounding, corner filters' measurement noise,
// thresholds from the displacement ring, histories, travel, dwell and the
// object element.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "tracking/tracked_rect.h"

using lensward::TrackedRect;

namespace {

bool same(IppiRect a, IppiRect b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }

// A record with `n` history entries of the same box.
TrackedRect aged(int n, IppiRect box = {10, 10, 20, 40}) {
    TrackedRect r(1, box.x, box.y, box.width, box.height, 100.0, 100.0, 800, 0);
    for (int i = 1; i < n; ++i) r.PushHistory();
    return r;
}

// Fills the ring newest first with the same value on every coordinate.
void fillRing(TrackedRect* r, const int (&newestFirst)[5]) {
    for (int k = 4; k >= 0; --k) {
        r->m_predTopLeft = {0, 0, 0, 0};
        r->m_predBottomRight = {0, 0, 0, 0};
        r->m_measurement = {double(newestFirst[k]), double(newestFirst[k]), double(newestFirst[k]),
                            double(newestFirst[k])};
        r->PushDisplacementRing();
    }
}

// One ring push with the prediction at 0: the ring takes the measurement itself.
void pushRing(TrackedRect* r, int x, int y, int right, int bottom) {
    r->m_predTopLeft = {0, 0, 0, 0};
    r->m_predBottomRight = {0, 0, 0, 0};
    r->m_measurement = {double(x), double(y), double(right), double(bottom)};
    r->PushDisplacementRing();
}

}  // namespace

TEST(TrackedRect, ConstructionAndInit) {
    TrackedRect r(5, 3, 4, 10, 20, 9.0, 2.0, 321, 17);
    EXPECT_EQ(r.m_nId, 5);
    EXPECT_TRUE(same(r.GetRect(), {3, 4, 10, 20}));
    EXPECT_EQ(r.m_covTopLeft[0], 9.0);
    EXPECT_EQ(r.m_covTopLeft[5], 9.0);
    EXPECT_EQ(r.m_covBottomRight[10], 2.0);
    EXPECT_EQ(r.m_covBottomRight[1], 0.0);
    EXPECT_EQ(r.m_nReferenceFill, 321);
    EXPECT_EQ(r.m_nLastSeenFrame, 17);
    EXPECT_EQ(r.m_nSplitFrame, -1);
    ASSERT_EQ(r.m_boxHistory.size(), 1u);
    ASSERT_EQ(r.m_velocityHistory.size(), 1u);
    EXPECT_EQ(r.m_nMaxWidth, 10);
    EXPECT_EQ(r.m_nTravelMinX, 8);  // centre 3 + 10/2
    EXPECT_EQ(r.m_nTravelExtentX, 1);
    EXPECT_EQ(r.m_nClassConfidence, 100);

    TrackedRect none(1, -1, 4, 10, 20, 1.0, 1.0, 0, 0);  // x = -1: corners stay at 0
    EXPECT_TRUE(same(none.GetRect(), {0, 0, 0, 0}));

    r.Init();  // scalars reset, vectors kept
    EXPECT_EQ(r.m_nId, 0);
    EXPECT_EQ(r.m_nLastSeenFrame, -1);
    EXPECT_EQ(r.m_covTopLeft[0], 100.0);
    EXPECT_EQ(r.m_covTopLeft[15], 100.0);
    EXPECT_EQ(r.m_nMaxHeight, -1);
    EXPECT_EQ(r.m_nTravelExtentY, -1);
    EXPECT_EQ(r.m_boxHistory.size(), 1u);
}

// Every scalar and matrix goes back to its start value; the vectors stay.
TEST(TrackedRect, InitResetsEveryScalarAndKeepsTheVectors) {
    TrackedRect r(5, 3, 4, 10, 20, 9.0, 2.0, 321, 17);
    r.m_bNewTrack = r.m_bHistoryWritten = r.m_bMatched = r.m_bSplitMade = r.m_bValid = 1;
    r.m_nStillFrames = 4, r.m_nAge = 9, r.m_nCurrentFill = 5, r.m_nWideFrames = 3, r.m_nSplitFrame = 12;
    r.m_nClass = 2, r.m_nClassConfidence = 40;
    r.m_topLeft = r.m_bottomRight = r.m_predTopLeft = r.m_predBottomRight = {1, 2, 3, 4};
    for (lensward::Matrix4* m : {&r.m_covTopLeft, &r.m_covBottomRight, &r.m_predCovTopLeft, &r.m_predCovBottomRight})
        m->fill(7.0);
    r.m_noiseTopLeft.fill(7.0);
    r.m_noiseBottomRight.fill(7.0);
    r.SetMeasurement(1, 2, 3, 4);
    pushRing(&r, 6, 7, 8, 9);
    r.PushHistory();
    r.m_candidates.resize(2);
    r.m_blobHistory.push_back({{{1, 2, 3, 4}}, 3});

    r.Init();
    EXPECT_EQ(r.m_nId, 0);
    EXPECT_EQ(r.m_bNewTrack + r.m_bHistoryWritten + r.m_bMatched + r.m_bSplitMade + r.m_bValid, 0);
    EXPECT_EQ(r.m_nStillFrames, 0);
    EXPECT_EQ(r.m_nAge, 0);
    EXPECT_EQ(r.m_nReferenceFill, 0);
    EXPECT_EQ(r.m_nCurrentFill, 0);
    EXPECT_EQ(r.m_nWideFrames, 0);
    EXPECT_EQ(r.m_nLastSeenFrame, -1);
    EXPECT_EQ(r.m_nSplitFrame, -1);
    EXPECT_EQ(r.m_nClass, 0);
    EXPECT_EQ(r.m_nClassConfidence, 100);
    for (const lensward::CornerState* c : {&r.m_topLeft, &r.m_bottomRight, &r.m_predTopLeft, &r.m_predBottomRight})
        EXPECT_TRUE(c->x == 0 && c->y == 0 && c->vx == 0 && c->vy == 0);
    for (int i = 0; i < 16; ++i) {
        const double diag = i % 5 == 0 ? 100.0 : 0.0;
        EXPECT_EQ(r.m_covTopLeft[size_t(i)], diag) << i;
        EXPECT_EQ(r.m_covBottomRight[size_t(i)], diag) << i;
        EXPECT_EQ(r.m_predCovTopLeft[size_t(i)], 0.0) << i;
        EXPECT_EQ(r.m_predCovBottomRight[size_t(i)], 0.0) << i;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.m_noiseTopLeft[size_t(i)] + r.m_noiseBottomRight[size_t(i)], 0.0);
    EXPECT_TRUE(same(r.GetMeasuredRect(), {0, 0, 0, 0}));
    EXPECT_EQ(r.m_ring.index, 0);
    EXPECT_EQ(r.m_ring.bottomRight[0].y, 0);
    for (int v : {r.m_nMaxWidth, r.m_nMaxHeight, r.m_nTravelMinX, r.m_nTravelMinY, r.m_nTravelExtentX,
                  r.m_nTravelExtentY})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(r.m_boxHistory.size(), 2u);
    EXPECT_EQ(r.m_velocityHistory.size(), 2u);
    EXPECT_EQ(r.m_candidates.size(), 2u);
    EXPECT_EQ(r.m_blobHistory.size(), 1u);
}

TEST(TrackedRect, RoundingTruncatesValuePlusHalf) {
    struct Case {
        double x1, y1, x2, y2;
        IppiRect want;
    } cases[] = {
        {1.5, 2.49, 10.4, 5.5, {2, 2, 9, 3}},      // width from the difference, not the rounded corners
        {-1.7, -0.4, 2.0, 1.0, {-1, 0, 4, 1}},     // toward zero: -1.2 -> -1, 0.1 -> 0
        {0.49, 0.5, 0.99, 1.0, {0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        TrackedRect r;
        r.m_topLeft.x = c.x1;
        r.m_topLeft.y = c.y1;
        r.m_bottomRight.x = c.x2;
        r.m_bottomRight.y = c.y2;
        const IppiRect g = r.GetRect();
        EXPECT_TRUE(same(g, c.want)) << g.x << "," << g.y << "," << g.width << "," << g.height;
    }
    EXPECT_EQ(lensward::roundCoord(std::nan("")), 0);
    EXPECT_EQ(lensward::roundCoord(1e30), INT32_MAX);
}

TEST(TrackedRect, MeasurementAndRing) {
    TrackedRect r;
    r.SetMeasurement(4, 5, 6, 7);
    EXPECT_TRUE(same(r.GetMeasuredRect(), {4, 5, 6, 7}));
    r.SetMeasurement(-1, -1, -1, -1);  // empty: keeps the previous one
    EXPECT_TRUE(same(r.GetMeasuredRect(), {4, 5, 6, 7}));

    r.m_predTopLeft = {1.5, 9.9, 0, 0};
    r.m_predBottomRight = {20, 0, 0, 0};
    r.PushDisplacementRing();
    EXPECT_EQ(r.m_ring.topLeft[0].x, 2);  // |4 - 1.5| truncated
    EXPECT_EQ(r.m_ring.topLeft[0].y, 4);
    EXPECT_EQ(r.m_ring.bottomRight[0].x, 10);
    EXPECT_EQ(r.m_ring.bottomRight[0].y, 12);
    EXPECT_EQ(r.m_ring.index, 1);
    for (int i = 0; i < 4; ++i) r.PushDisplacementRing();
    EXPECT_EQ(r.m_ring.index, 0);
    r.ResetRing();
    EXPECT_EQ(r.m_ring.topLeft[0].x, 0);
}

TEST(TrackedRect, MotionThresholds) {
    double t[4];
    // Too young, or split within the last five frames: no own threshold.
    TrackedRect young = aged(5);
    young.ComputeMotionThresholds(t, 100);
    EXPECT_EQ(t[0], -1.0);
    TrackedRect split = aged(6);
    split.m_nSplitFrame = 95;
    split.ComputeMotionThresholds(t, 100);
    EXPECT_EQ(t[3], -1.0);
    split.ComputeMotionThresholds(t, 101);
    EXPECT_NE(t[3], -1.0);
    split.m_nSplitFrame = 0;  // a split at frame 0 counts too
    split.ComputeMotionThresholds(t, 5);
    EXPECT_EQ(t[0], -1.0);
    split.ComputeMotionThresholds(t, 6);
    EXPECT_NE(t[0], -1.0);

    struct Case {
        int ring[5];  // newest first
        double want;
    } cases[] = {
        {{10, 0, 0, 0, 0}, 3.3},                                     // weighted, newest heaviest
        {{1, 2, 3, 4, 5}, 0.33 + 0.6 + 0.63 + 0.44 + 0.25},
        {{20, 22, 24, 0, 0}, 40.0},                                  // steady large error: twice the newest
        {{20, 40, 24, 0, 0}, 40.0},                                  // integer variance 74: still steady
        {{20, 50, 24, 0, 0}, 0.33 * 20 + 0.3 * 50 + 0.21 * 24},      // variance 176: weighted
        {{9, 30, 30, 0, 0}, 0.33 * 9 + 0.3 * 30 + 0.21 * 30},        // newest below 10
        {{10, 12, 10, 0, 0}, 20.0},                                  // 10 is large enough, first and third
        {{12, 12, 9, 0, 0}, 0.33 * 12 + 0.3 * 12 + 0.21 * 9},        // third newest below 10
        {{20, 40, 40, 0, 0}, 40.0},                                  // (3 S2 - S1^2) = 800: variance 88
        {{33, 14, 10, 0, 0}, 0.33 * 33 + 0.3 * 14 + 0.21 * 10},      // 906 / 9: variance exactly 100
    };
    for (const Case& c : cases) {
        TrackedRect r = aged(6);
        fillRing(&r, c.ring);
        r.ComputeMotionThresholds(t, 50);
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(t[j], c.want, 1e-9) << c.ring[0] << "," << c.ring[1];
    }
    // Each coordinate reads its own ring values: x, y, right, bottom = 1, 2, 3, 4 times v.
    TrackedRect r = aged(6);
    for (int v = 5; v >= 1; --v) pushRing(&r, v, 2 * v, 3 * v, 4 * v);  // newest v = 1
    r.ComputeMotionThresholds(t, 50);
    const double w = 0.33 * 1 + 0.3 * 2 + 0.21 * 3 + 0.11 * 4 + 0.05 * 5;
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(t[j], (j + 1) * w, 1e-9) << j;
}

TEST(TrackedRect, UpdateNoise) {
    // The state box is (50, 10, 20, 40); the measurement moves the left edge.
    const double e36 = std::pow(std::exp(3.6) - 1.0, 2.0);
    struct Case {
        int historyLen;  // <= 5: thresholds -1, deviation over the scale
        int ring;        // ring value on every coordinate (old enough records)
        int scale;
        int dx;  // left edge deviation
        double wantLeft;
    } cases[] = {
        {1, 0, 100, 0, 0.0},
        {1, 0, 10, 12, e36},                                        // exactly 1.2 scales
        {1, 0, 10, 13, 1000.0},                                     // just above
        {1, 0, 100, 21, std::pow(std::exp(0.63) - 1.0, 2.0) + 100.0 * 1.0 + 100.0 * (20.0 * 40 / (41.0 * 40))},
        {6, 2, 100, 6, e36},                                        // threshold 2 -> raised to 5.0
        {6, 0, 100, 6, e36},                                        // threshold 0 is a threshold (5.0)
        {1, 0, 100, 20, std::pow(std::exp(0.6) - 1.0, 2.0)},        // 20 pixels: no extra
        {1, 0, 0, 1, std::pow(std::exp(3.0) - 1.0, 2.0)},           // no scale: one pixel
    };
    for (const Case& c : cases) {
        TrackedRect r = aged(c.historyLen, {50, 10, 20, 40});
        if (c.historyLen > 5) {
            const int ring[5] = {c.ring, c.ring, c.ring, c.ring, c.ring};
            fillRing(&r, ring);
        }
        r.m_nCurrentFill = 800;  // fill ratio 1
        r.SetMeasurement(50 - c.dx, 10, 20 + c.dx, 40);
        r.Update(77, c.scale);
        EXPECT_NEAR(r.m_noiseTopLeft[0], c.wantLeft, 1e-6 * std::max(1.0, c.wantLeft)) << c.dx << " / " << c.scale;
        EXPECT_EQ(r.m_noiseTopLeft[3], 0.0);  // top did not move
        EXPECT_EQ(r.m_noiseTopLeft[1], 0.0);
        EXPECT_EQ(r.m_bMatched, 1);
        EXPECT_EQ(r.m_nLastSeenFrame, 77);
    }
    // Each coordinate against its own threshold (steady rings: twice the
    // newest, 20 / 40 / 60 / 80), every edge 12 pixels out.
    {
        TrackedRect r = aged(6, {50, 30, 20, 40});
        for (int k = 0; k < 5; ++k) pushRing(&r, 10, 20, 30, 40);
        r.m_nCurrentFill = 800;
        r.SetMeasurement(38, 18, 44, 64);
        r.Update(77, 100);
        auto n = [](double q) { return std::pow(std::exp(3.0 * q) - 1.0, 2.0); };
        EXPECT_NEAR(r.m_noiseTopLeft[0], n(12.0 / 20), 1e-9);
        EXPECT_NEAR(r.m_noiseTopLeft[3], n(12.0 / 40), 1e-9);
        EXPECT_NEAR(r.m_noiseBottomRight[0], n(12.0 / 60), 1e-9);
        EXPECT_NEAR(r.m_noiseBottomRight[3], n(12.0 / 80), 1e-9);
    }
    // Past 20 pixels the extra uses both ratios: fill 200 of 800, area 800 of 20 x 61.
    {
        TrackedRect r = aged(1, {50, 30, 20, 40});
        r.m_nCurrentFill = 200;
        r.SetMeasurement(50, 9, 20, 61);  // the top edge 21 up, the bottom where it was
        r.Update(77, 100);
        EXPECT_NEAR(r.m_noiseTopLeft[3], std::pow(std::exp(0.63) - 1.0, 2.0) + 25.0 + 100.0 * 800.0 / 1220.0, 1e-9);
        EXPECT_EQ(r.m_noiseBottomRight[3], 0.0);
    }
    // Both fills 0 and both boxes empty: the ratios count as 0.
    TrackedRect z(1, 0, 0, 0, 0, 1, 1, 0, 0);
    z.SetMeasurement(30, 0, 0, 0);
    z.Update(1, 10);
    EXPECT_EQ(z.m_noiseTopLeft[0], 1000.0);
    EXPECT_TRUE(std::isfinite(z.m_noiseBottomRight[0]));
}

TEST(TrackedRect, TravelBoxAndMaxima) {
    TrackedRect r;
    r.UpdateTravelBox(100, 100, 10, 10);  // centre (105, 105)
    EXPECT_EQ(r.m_nTravelMinX, 105);
    EXPECT_EQ(r.m_nTravelExtentX, 1);
    EXPECT_EQ(r.m_nTravelExtentY, 1);
    r.UpdateTravelBox(120, 100, 4, 30);  // centre (122, 115)
    EXPECT_EQ(r.m_nTravelExtentX, 17);
    EXPECT_EQ(r.m_nTravelExtentY, 10);
    EXPECT_EQ(r.m_nMaxWidth, 10);
    EXPECT_EQ(r.m_nMaxHeight, 30);
    r.UpdateTravelBox(90, 100, 10, 10);  // centre left of the minimum: minimum moves, extent kept
    EXPECT_EQ(r.m_nTravelMinX, 95);
    EXPECT_EQ(r.m_nTravelExtentX, 17);

    EXPECT_TRUE(r.MinTravelMet(16));
    EXPECT_FALSE(r.MinTravelMet(17));
    EXPECT_TRUE(r.MinTravelMet(0));  // against the largest size: 17 > 10 wide
    r.m_nMaxWidth = 40;
    EXPECT_FALSE(r.MinTravelMet(0));  // neither 17 > 40 nor 10 > 30

    r.UpdateTravelBox(90, 80, 10, 10);  // centre above the minimum: minimum y moves, extent kept
    EXPECT_EQ(r.m_nTravelMinY, 85);
    EXPECT_EQ(r.m_nTravelExtentY, 10);
    EXPECT_EQ(r.m_nMaxHeight, 30);  // a smaller box lowers no maximum
    EXPECT_EQ(r.m_nMaxWidth, 40);

    // Each axis on its own, strictly above the size or the distance.
    struct Case {
        int extentX, extentY, maxW, maxH, distance;
        bool met;
    } cases[] = {
        {10, 3, 10, 4, 0, false}, {5, 4, 10, 4, 0, false}, {5, 5, 10, 4, 0, true}, {11, 0, 10, 4, 0, true},
        {7, 3, 0, 0, 7, false},   {3, 7, 0, 0, 7, false},  {3, 8, 0, 0, 7, true},  {8, 3, 0, 0, 7, true},
    };
    for (const Case& c : cases) {
        TrackedRect t;
        t.m_nTravelExtentX = c.extentX, t.m_nTravelExtentY = c.extentY;
        t.m_nMaxWidth = c.maxW, t.m_nMaxHeight = c.maxH;
        EXPECT_EQ(t.MinTravelMet(c.distance), c.met) << c.extentX << "," << c.extentY << " d " << c.distance;
    }
}

TEST(TrackedRect, Dwell) {
    TrackedRect r = aged(1);
    r.m_nStillFrames = 7;
    EXPECT_EQ(r.UpdateDwell(1.0, 1.0), 0);  // one entry: counter untouched
    EXPECT_EQ(r.m_nStillFrames, 7);

    r.PushHistory();  // same box, zero velocity
    EXPECT_EQ(r.UpdateDwell(1.0, 1.0), 8);
    r.m_topLeft.vy = 3.0;
    r.m_bottomRight.vy = -1.0;  // mean |(3 - 1) / 2| = 1: not above 1
    r.PushHistory();
    EXPECT_EQ(r.UpdateDwell(1.0, 1.0), 9);
    r.m_topLeft.x += 4;  // centre shift 2 (width shrinks by 4: centre 10+8 -> 14+8... )
    r.PushHistory();
    EXPECT_EQ(r.UpdateDwell(5.0, 5.0), 10);
    EXPECT_EQ(r.UpdateDwell(1.0, 5.0), 0);
    EXPECT_EQ(r.m_nStillFrames, 0);

    // The larger of the centre shift and the mean corner speed, per axis,
    // must not exceed that axis's threshold.
    struct Case {
        int shiftX, shiftY;
        double vxTL, vxBR, vyTL, vyBR, tx, ty;
        int want;
    } cases[] = {
        {2, 0, 0, 0, 0, 0, 2.0, 5.0, 8},   // shift equal to the threshold: still
        {0, 2, 0, 0, 0, 0, 5.0, 1.0, 0},   // vertical shift above its threshold
        {0, 0, 3, -1, 0, 0, 1.0, 5.0, 8},  // mean x speed |(3 - 1) / 2| = 1
        {0, 0, 3, 3, 0, 0, 1.0, 5.0, 0},
        {0, 0, 0, 0, 0, -4, 5.0, 1.5, 0},  // mean y speed 2
    };
    for (const Case& c : cases) {
        TrackedRect d = aged(1);
        d.m_nStillFrames = 7;
        d.m_topLeft = {10.0 + c.shiftX, 10.0 + c.shiftY, c.vxTL, c.vyTL};
        d.m_bottomRight = {30.0 + c.shiftX, 50.0 + c.shiftY, c.vxBR, c.vyBR};
        d.PushHistory();
        EXPECT_EQ(d.UpdateDwell(c.tx, c.ty), c.want) << c.shiftX << "," << c.shiftY << " v " << c.vxTL << "," << c.vyBR;
    }
}

TEST(TrackedRect, CentreMotionAndDirection) {
    TrackedRect r(1, 0, 0, 10, 10, 1, 1, 0, 0);  // centres move right by 4 per step
    for (int i = 1; i <= 4; ++i) {
        r.m_topLeft.x = 4 * i;
        r.m_bottomRight.x = 4 * i + 10;
        r.PushHistory();
    }
    int32_t sx = 99, sy = 99;
    r.SumCentreMotion(3, &sx, &sy);  // entries 2..4: start centre minus last
    EXPECT_EQ(sx, -8);
    EXPECT_EQ(sy, 0);
    r.SumCentreMotion(10, &sx, &sy);  // more frames than entries: whole history
    EXPECT_EQ(sx, -16);
    r.SumCentreMotion(0, &sx, &sy);  // no frames: nothing in range
    EXPECT_EQ(sx, 0);
    r.SumCentreMotion(1, &sx, &sy);  // one entry in range
    EXPECT_EQ(sx, 0);
    TrackedRect lone = aged(1);
    lone.SumCentreMotion(10, &sx, &sy);
    EXPECT_EQ(sx, 0);

    // Moving right gives mx < 0: a box whose centre lies right of the state
    // centre (dx < 0) is ahead and scores the x weight, 2 since |mx| >= |my|;
    // my = 0 gives nothing for y either way.
    struct Case {
        int x, y, want;
    } cases[] = {{40, 0, 2}, {40, -30, 2}, {0, 0, 0}, {16, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(r.DirectionScore(c.x, c.y, 10, 10, 3), c.want) << c.x << "," << c.y;
    // Moving down and a little left: y weighs 2, x 1 (|mx| < |my|).
    TrackedRect d(1, 50, 0, 10, 10, 1, 1, 0, 0);
    d.m_topLeft = {48, 20, 0, 0};
    d.m_bottomRight = {58, 30, 0, 0};
    d.PushHistory();
    EXPECT_EQ(d.DirectionScore(40, 40, 10, 10, 5), 2 + 1);  // below and left of the state centre
    EXPECT_EQ(d.DirectionScore(60, 40, 10, 10, 5), 2);
    EXPECT_EQ(d.DirectionScore(60, 0, 10, 10, 5), 0);

    // Records that moved one step of (-3, -3) (mx = my = 3: x weighs 2),
    // (+3, +3) (mx = my = -3) and (0, +3) (|mx| < |my|: x weighs 1, y 2).
    struct Step {
        int stepX, stepY;
        IppiRect box;
        int want;
    } rows[] = {
        {-3, -3, {10, 30, 10, 10}, 2},  // state centre (22, 22): x ahead (dx 7), y not (dy -13)
        {-3, -3, {30, 10, 10, 10}, 1},  // y ahead only
        {-3, -3, {17, 40, 10, 10}, 0},  // dx 0 is not ahead
        {-3, -3, {40, 17, 10, 10}, 0},  // dy 0 is not ahead
        {-3, -3, {40, 18, 10, 4}, 1},   // dy = 22 - (18 + 4 / 2) = 2
        {3, 3, {0, 23, 10, 10}, 0},     // state centre (28, 28): dy 0 is not ahead either way
        {0, 3, {0, 50, 10, 10}, 2},     // mx 0 scores no x; y ahead (dy -27)
    };
    for (const Step& c : rows) {
        TrackedRect m(1, 20, 20, 10, 10, 1, 1, 0, 0);
        m.m_topLeft = {20.0 + c.stepX, 20.0 + c.stepY, 0, 0};
        m.m_bottomRight = {30.0 + c.stepX, 30.0 + c.stepY, 0, 0};
        m.PushHistory();
        EXPECT_EQ(m.DirectionScore(c.box.x, c.box.y, c.box.width, c.box.height, 5), c.want)
            << c.stepX << "," << c.stepY << " box " << c.box.x << "," << c.box.y;
    }
}

TEST(TrackedRect, MaturityAndEqualBoxes) {
    TrackedRect r = aged(3);
    EXPECT_TRUE(r.LastTwoRectsEqual());
    EXPECT_TRUE(r.IsMature(3, 10));
    EXPECT_FALSE(r.IsMature(4, 10));
    r.m_bSplitMade = 1;
    r.m_nSplitFrame = 5;
    r.m_nLastSeenFrame = 14;
    EXPECT_FALSE(r.IsMature(3, 10));
    r.m_nLastSeenFrame = 15;
    EXPECT_TRUE(r.IsMature(3, 10));
    r.m_topLeft.x += 1;
    r.PushHistory();
    EXPECT_FALSE(r.LastTwoRectsEqual());
    EXPECT_FALSE(aged(1).LastTwoRectsEqual());
    for (int field = 0; field < 4; ++field) {
        TrackedRect e = aged(2);
        IppiRect& b = e.m_boxHistory.back();
        (field == 0 ? b.x : field == 1 ? b.y : field == 2 ? b.width : b.height) += 1;
        EXPECT_FALSE(e.LastTwoRectsEqual()) << field;
    }

    // The velocity entry holds the four corner velocities in their order.
    TrackedRect v = aged(1);
    v.m_topLeft.vx = 1, v.m_topLeft.vy = 2, v.m_bottomRight.vx = 3, v.m_bottomRight.vy = 4;
    v.PushHistory();
    const lensward::CornerVelocities& e = v.m_velocityHistory.back();
    EXPECT_EQ(e.vxTopLeft, 1);
    EXPECT_EQ(e.vyTopLeft, 2);
    EXPECT_EQ(e.vxBottomRight, 3);
    EXPECT_EQ(e.vyBottomRight, 4);
}

// Trimming keeps the newest entries, boxes and velocities side by side, and
// leaves the travel extents and maxima as they were.
TEST(TrackedRect, TrimKeepsTheNewestHistory) {
    TrackedRect r(1, 0, 10, 20, 40, 100.0, 100.0, 800, 0);
    for (int i = 1; i < 40; ++i) {
        r.m_topLeft.x = i, r.m_bottomRight.x = i + 20, r.m_topLeft.vx = i;
        r.PushHistory();
    }
    for (int i = 0; i < 20; ++i) r.m_blobHistory.push_back({{}, i});
    r.TrimHistories(6);
    ASSERT_EQ(r.m_boxHistory.size(), 6u);
    ASSERT_EQ(r.m_velocityHistory.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(r.m_boxHistory[size_t(k)].x, 34 + k);
        EXPECT_EQ(r.m_velocityHistory[size_t(k)].vxTopLeft, 34 + k);
    }
    ASSERT_EQ(r.m_blobHistory.size(), 16u);
    EXPECT_EQ(r.m_blobHistory.front().frame, 4);
    EXPECT_EQ(r.m_nTravelMinX, 10);     // centre of the first box, 0 + 20 / 2
    EXPECT_EQ(r.m_nTravelExtentX, 39);  // to the centre of the last, 39 + 10
    r.TrimHistories(100);               // shorter than the bound: untouched
    EXPECT_EQ(r.m_boxHistory.size(), 6u);
}

TEST(TrackedRect, ObjectElementText) {
    DllConfigDataAlg_5_0 cfg;
    ASSERT_TRUE(cfg.SetFrameRate(10));
    ASSERT_TRUE(cfg.SetPerspective(0, 100, 400, 100));  // 100 pixels for 5 m everywhere
    TrackedRect r(7, 10, 20, 30, 40, 100, 100, 0, 0);
    r.m_bValid = 1;
    r.m_nClass = 2;
    r.m_nClassConfidence = 80;
    r.m_nStillFrames = 25;  // 2 s at 10 fps
    r.m_topLeft.vx = 1.0;
    r.m_bottomRight.vx = 1.0;  // 10 pixels per second

    std::string out = "old";
    r.WriteCurrentXML(&out, &cfg, false);
    EXPECT_EQ(out,
              "<object id='7' confidence='100'>\n\t<rect x='10' y='20' width='30' height='40' />\n\t"
              "<class confidence='80'>Person</class>\n\t<dwellSeconds>2</dwellSeconds>\n\t<speed>10.00</speed>\n\t"
              "<state></state>\n</object>");
    EXPECT_EQ(r.m_bHistoryWritten, 1);

    // Perspective: metres from the current state box even for a history box.
    r.m_bValid = 0;
    r.m_nClass = 9;  // not a class index: written as Unknown
    r.m_boxHistory.push_back({1, 2, 3, 4});
    r.m_bHistoryWritten = 0;
    r.WriteHistoryXML(&out, &cfg, 1, true);
    EXPECT_EQ(out,
              "<object id='7' confidence='0'>\n\t<rect x='1' y='2' width='3' height='4' />\n\t"
              "<sizeInM width='1.50' height='2.00' />\n\t<class confidence='80'>Unknown</class>\n\t"
              "<dwellSeconds>2</dwellSeconds>\n\t<speed>0.50</speed>\n\t<size>3.00</size>\n\t<state></state>\n</object>");
    EXPECT_EQ(r.m_bHistoryWritten, 1);  // the last entry

    r.m_bHistoryWritten = 0;
    r.WriteHistoryXML(&out, &cfg, 0, false);
    EXPECT_NE(out.find("<rect x='10' y='20' width='30' height='40' />"), std::string::npos);
    EXPECT_EQ(r.m_bHistoryWritten, 0);
    r.WriteHistoryXML(&out, &cfg, 99, false);  // past the end: an empty box
    EXPECT_NE(out.find("<rect x='0' y='0' width='0' height='0' />"), std::string::npos);
    EXPECT_EQ(r.m_bHistoryWritten, 1);

    // Padding of the %4.2f form, and a comma-decimal locale changes nothing.
    r.m_topLeft.vx = r.m_bottomRight.vx = 0.0;
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    r.WriteCurrentXML(&out, &cfg, false);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_NE(out.find("<speed>0.00</speed>"), std::string::npos) << (comma ? "comma locale" : "C locale");

    // Metres at the current box's bottom row on a sloped perspective (5 m =
    // 100 + row pixels): row 60 gives 160, k = 1 / 32 m per pixel. Speed from
    // both axes: vx 1 and vy (0.3 + 0.5) / 2 pixels per frame at 10 fps.
    ASSERT_TRUE(cfg.SetPerspective(0, 100, 400, 500));
    r.m_bValid = 1;
    r.m_nClass = 1;
    r.m_nStillFrames = 19;  // 1 s
    r.m_topLeft.vx = r.m_bottomRight.vx = 1.0;
    r.m_topLeft.vy = 0.3, r.m_bottomRight.vy = 0.5;
    r.WriteCurrentXML(&out, &cfg, true);
    EXPECT_EQ(out,
              "<object id='7' confidence='100'>\n\t<rect x='10' y='20' width='30' height='40' />\n\t"
              "<sizeInM width='0.94' height='1.25' />\n\t<class confidence='80'>Car</class>\n\t"
              "<dwellSeconds>1</dwellSeconds>\n\t<speed>0.34</speed>\n\t<size>1.17</size>\n\t<state></state>\n</object>");
    r.m_topLeft.vy = r.m_bottomRight.vy = 0.0;
    ASSERT_TRUE(cfg.SetPerspective(0, 100, 400, 100));
    const char* names[] = {"Unknown", "Car", "Person", "Face", "Anything", "Alarm"};
    for (int i = 0; i < 6; ++i) {
        r.m_nClass = i;
        r.WriteCurrentXML(&out, &cfg, false);
        EXPECT_NE(out.find(std::string(">") + names[i] + "</class>"), std::string::npos) << i;
    }
    // A record without history writes an empty box, whatever its state.
    TrackedRect bare = r;
    bare.m_boxHistory.clear();
    bare.WriteCurrentXML(&out, &cfg, false);
    EXPECT_NE(out.find("<rect x='0' y='0' width='0' height='0' />"), std::string::npos);

    // No frame rate: no seconds, no speed, no crash.
    r.WriteCurrentXML(&out, nullptr, true);
    EXPECT_NE(out.find("<dwellSeconds>0</dwellSeconds>"), std::string::npos);
    EXPECT_NE(out.find("<sizeInM width='0.00' height='0.00' />"), std::string::npos);
}

// The measurement update's trace at 0x1000000: boxes, then the ring newest
// first (or that the ring is still filling), then the four thresholds.
TEST(TrackedRect, UpdateTraceLines) {
    lensward::hostlog::setLevelMask(0x1000000);
    lensward::hostlog::ScopedCapture log;
    TrackedRect r = aged(6, {50, 10, 20, 40});
    for (int v = 5; v >= 1; --v) pushRing(&r, v, 2 * v, 3 * v, 4 * v);  // newest v = 1
    r.m_predTopLeft = {52, 12, 0, 0};
    r.m_predBottomRight = {72, 52, 0, 0};
    r.SetMeasurement(48, 8, 26, 46);
    r.Update(9, 100);
    TrackedRect young = aged(5, {50, 10, 20, 40});
    young.SetMeasurement(48, 8, 26, 46);
    young.Update(9, 100);
    lensward::hostlog::setLevelMask(0);

    std::string ring = " ";
    for (int v = 1; v <= 5; ++v)
        ring += " {(" + std::to_string(v) + ", " + std::to_string(2 * v) + ") (" + std::to_string(3 * v) + ", " +
                std::to_string(4 * v) + ")} ";
    const std::string want[] = {
        "TrackedRect  C (50, 10) 20 x 40 P (52, 12) 20 x 40 M (48, 8) 26 x 46",
        "TrackedRect  " + ring,
        "TrackedRect  2.250000 4.500000 6.750000 9.000000",
        "TrackedRect  C (50, 10) 20 x 40 P (0, 0) 0 x 0 M (48, 8) 26 x 46",
        "TrackedRect  Still Filling Buffer",
        "TrackedRect  -1.000000 -1.000000 -1.000000 -1.000000",
    };
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), std::size(want));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, want[i]);
        EXPECT_EQ(lines[i].level, 0x1000000u);
    }
}

TEST(TrackedRect, BlobFillCountsTakenCandidatesOnly) {
    lensward::FrameWork fw;
    fw.m_components.resize(3);
    fw.m_components[0].m_nArea = 10;
    fw.m_components[1].m_nArea = 200;
    fw.m_components[2].m_nArea = 3000;
    TrackedRect r;
    r.m_candidates = {{0, 0, 0, 0, false, true}, {1, 0, 0, 0, false, false}, {2, 0, 0, 0, true, true},
                      {7, 0, 0, 0, false, true}};  // index past the list: ignored
    r.SumBlobFill(&fw);
    EXPECT_EQ(r.m_nCurrentFill, 3010);
    r.SumBlobFill(nullptr);
    EXPECT_EQ(r.m_nCurrentFill, 0);
}
