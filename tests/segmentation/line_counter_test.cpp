// Line counter on synthetic direction flow.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "segmentation/line_counter.h"

namespace lensward {
namespace {

// Person 40 px: width limits 13 and 74 positions; 10 fps and 1 s to cross: length limits 3 and 30 frames.
struct Counter {
    LineCounter* c = nullptr;
    explicit Counter(int x1, int y1, int x2, int y2, bool multipleWidth = true, bool contiguous = false,
                     float threshold = 1.0f) {
        c = LineCounterCreate(x1, y1, x2, y2, threshold, 40, multipleWidth, 0.33f, 1.85f, contiguous, 10, 1.0f, true,
                              0.3f, 3.0f);
    }
    ~Counter() { LineCounterFree(&c); }
};

// Flow with (fx, fy) on columns [x0, x0 + w) of every row, zero elsewhere.
cv::Mat flowBand(int x0, int w, int16_t fx, int16_t fy, int cols = 120, int rows = 60) {
    cv::Mat f(rows, cols, CV_16SC2, cv::Scalar::all(0));
    for (int y = 0; y < rows; ++y)
        for (int x = x0; x < x0 + w && x < cols; ++x)
            if (x >= 0) f.at<cv::Vec2s>(y, x) = cv::Vec2s(fx, fy);
    return f;
}

TEST(LineCounter, CreateComputesLimitsAndRefusesUnusableLines) {
    Counter k(10, 20, 20, 20);
    ASSERT_NE(k.c, nullptr);
    EXPECT_EQ(k.c->bins, 11);  // 10 px long
    EXPECT_EQ(k.c->minWidth, 13);
    EXPECT_EQ(k.c->maxWidth, 74);
    EXPECT_EQ(k.c->crossingFrames, 10);
    EXPECT_EQ(k.c->minLength, 3);
    EXPECT_EQ(k.c->maxLength, 30);
    EXPECT_FLOAT_EQ(k.c->nx, 0.0f);
    EXPECT_FLOAT_EQ(k.c->ny, 1.0f);
    // Products that are not whole: widths and lengths truncate, the crossing time rounds up.
    LineCounter* t = LineCounterCreate(0, 1, 30, 1, 1, 41, true, 0.33f, 1.85f, false, 10, 1.25f, true, 0.3f, 2.5f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->minWidth, 13);        // 13.53
    EXPECT_EQ(t->maxWidth, 75);        // 75.85
    EXPECT_EQ(t->crossingFrames, 13);  // 12.5
    EXPECT_EQ(t->minLength, 3);        // 3.9
    EXPECT_EQ(t->maxLength, 32);       // 32.5
    LineCounterFree(&t);
    // A point, and lines no image can hold, give no counter (and no huge allocation).
    EXPECT_EQ(LineCounterCreate(5, 5, 5, 5, 1, 40, true, 0.33f, 1.85f, false, 10, 1, true, 0.3f, 3), nullptr);
    EXPECT_EQ(LineCounterCreate(INT_MIN, 0, INT_MAX, 0, 1, 40, true, 0.33f, 1.85f, false, 10, 1, true, 0.3f, 3),
              nullptr);
    // NaN factors give defined (zero) limits.
    LineCounter* n = LineCounterCreate(0, 1, 30, 1, NAN, 40, true, NAN, NAN, false, 10, NAN, true, NAN, NAN);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->minWidth, 0);
    EXPECT_EQ(n->maxLength, 0);
    EXPECT_EQ(LineCounterProcess(n, flowBand(0, 30, 0, 500)), 0);
    LineCounterFree(&n);
    EXPECT_EQ(n, nullptr);
    LineCounterFree(&n);  // twice is harmless
    LineCounterFree(nullptr);
}

TEST(LineCounter, SamplesEachPositionInTheRowAbove) {
    Counter k(10, 20, 20, 20);
    // Flow only on row 19, the row above the line: positions 0..9 are hit, never bin 10.
    cv::Mat f(60, 120, CV_16SC2, cv::Scalar::all(0));
    for (int x = 0; x < 120; ++x) f.at<cv::Vec2s>(19, x) = cv::Vec2s(0, 600);
    LineCounterProcess(k.c, f);
    EXPECT_EQ(k.c->dir[0].hits, 10);
    EXPECT_EQ(k.c->dir[1].hits, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(k.c->dir[0].hitMap.values[i], 1) << i;
    EXPECT_EQ(k.c->dir[0].hitMap.values[10], 0);
    // Flow on the line's own row is not read.
    cv::Mat g(60, 120, CV_16SC2, cv::Scalar::all(0));
    for (int x = 0; x < 120; ++x) g.at<cv::Vec2s>(20, x) = cv::Vec2s(0, 600);
    LineCounterProcess(k.c, g);
    EXPECT_EQ(k.c->dir[0].hits, 0);
}

TEST(LineCounter, FlowAcrossTheLineOnlyAndAboveThreshold) {
    // Horizontal line: the normal points down (+y), so downward flow is direction 0; a
    // line drawn downwards has its normal pointing left. Hits need |c| c m above 128 t.
    struct Case {
        int16_t fx, fy;
        int dir0, dir1;
        float threshold = 1.0f;
        bool vertical = false;
    } cases[] = {
        {0, 600, 30, 0},   // down
        {0, -600, 0, 30},  // up
        {600, 0, 0, 0},    // along the line
        {0, 100, 0, 0},    // 100 <= 128 x 1.0
        {0, 110, 0, 0},
        {0, 128, 0, 0},    // not above
        {0, -128, 0, 0},
        {0, 129, 30, 0},
        {400, 400, 30, 0},  // 45 degrees: e = 0.5 x 566 = 283
        {400, 400, 0, 0, 300.0f / 128},  // ... not cos x 566 = 400
        {0, 10, 30, 0, 9.5f / 128},      // the 0.000001 added to m is no more than that
        {-600, 0, 30, 0, 1.0f, true},
        {600, 0, 0, 30, 1.0f, true},
        {0, 600, 0, 0, 1.0f, true},
    };
    for (const Case& cs : cases) {
        Counter k(cs.vertical ? 10 : 0, cs.vertical ? 1 : 10, cs.vertical ? 10 : 30, cs.vertical ? 31 : 10, true,
                  false, cs.threshold);
        LineCounterProcess(k.c, flowBand(0, 120, cs.fx, cs.fy));
        EXPECT_EQ(k.c->dir[0].hits, cs.dir0) << cs.fx << "," << cs.fy << " t=" << cs.threshold << " v=" << cs.vertical;
        EXPECT_EQ(k.c->dir[1].hits, cs.dir1) << cs.fx << "," << cs.fy << " t=" << cs.threshold << " v=" << cs.vertical;
    }
}

TEST(LineCounter, ObliqueSamplesRoundUp) {
    // (2, 3) to (12, 8): position 1 lies at (2.894, 3.447), so it reads column 3 of row 3
    // (the row above row 4); no other position reads that pixel.
    Counter k(2, 3, 12, 8);
    cv::Mat f(20, 20, CV_16SC2, cv::Scalar::all(0));
    f.at<cv::Vec2s>(3, 3) = cv::Vec2s(-300, 600);  // along the normal (-0.447, 0.894)
    LineCounterProcess(k.c, f);
    EXPECT_EQ(k.c->dir[0].hits, 1);
    EXPECT_EQ(k.c->dir[0].hitMap.values[1], 1);
    EXPECT_EQ(k.c->bins, 13);  // ceil(11.18 + 1)
}

TEST(LineCounter, CrossingsDownAndUpAreCountedInTheirDirection) {
    Counter k(0, 30, 100, 30);  // 100 positions
    cv::Mat still = flowBand(0, 0, 0, 0);
    int counted = 0;
    // A person 30 positions wide moving down for 10 frames, then nothing.
    for (int t = 0; t < 10; ++t) counted |= LineCounterProcess(k.c, flowBand(20, 30, 0, 500));
    EXPECT_EQ(counted, 0);  // still crossing
    EXPECT_EQ(LineCounterProcess(k.c, still), 2);
    EXPECT_EQ(k.c->dir[0].newPeople, 1);
    EXPECT_EQ(k.c->dir[0].total, 1);
    EXPECT_EQ(k.c->dir[1].total, 0);
    EXPECT_EQ(LineCounterProcess(k.c, still), 0);
    EXPECT_EQ(k.c->dir[0].newPeople, 0);
    // Two people side by side (80 positions >= 74) moving up.
    for (int t = 0; t < 10; ++t) LineCounterProcess(k.c, flowBand(10, 80, 0, -500));
    EXPECT_EQ(LineCounterProcess(k.c, still), 1);
    EXPECT_EQ(k.c->dir[1].newPeople, 2);
    EXPECT_EQ(k.c->dir[1].total, 2);
    EXPECT_EQ(k.c->dir[0].total, 1);
    // A static scene counts nothing, however long.
    for (int t = 0; t < 200; ++t) EXPECT_EQ(LineCounterProcess(k.c, still), 0);
    EXPECT_EQ(k.c->dir[0].total + k.c->dir[1].total, 3);
}

TEST(LineCounter, StartNeedsMoreThanMinimumWidthAndContinuesAtHalf) {
    Counter k(0, 30, 100, 30);
    const int32_t* hist = k.c->dir[0].histogram.values;
    LineCounterProcess(k.c, flowBand(0, 13, 0, 500));
    EXPECT_EQ(k.c->dir[0].active, 0);
    EXPECT_EQ(hist[0], 0);  // positions count only while a crossing is active
    LineCounterProcess(k.c, flowBand(0, 14, 0, 500));
    EXPECT_EQ(k.c->dir[0].active, 1);
    EXPECT_EQ(hist[0], 1);
    LineCounterProcess(k.c, flowBand(0, 7, 0, 500));
    EXPECT_EQ(k.c->dir[0].active, 1);
    EXPECT_EQ(hist[0], 2);
    LineCounterProcess(k.c, flowBand(0, 6, 0, 500));
    EXPECT_EQ(k.c->dir[0].active, 0);
    EXPECT_EQ(hist[0], 2);
    // The smoothed count weighs the middle of the last five frames most: history 0, 13, 14, 7, 6.
    EXPECT_EQ(k.c->dir[0].smoothedHits, 13);  // ceil(1.3 + 9.8 + 0.7 + 0.3)
}

TEST(LineCounter, ShortCrossingIsKeptForTheNextOne) {
    Counter k(0, 30, 100, 30);
    cv::Mat still = flowBand(0, 0, 0, 0);
    // Active for 3 frames: run frames reach 2 < minimum length 3, so not counted.
    for (int t = 0; t < 3; ++t) LineCounterProcess(k.c, flowBand(20, 30, 0, 500));
    EXPECT_EQ(LineCounterProcess(k.c, still), 0);
    EXPECT_EQ(k.c->dir[0].total, 0);
    EXPECT_EQ(k.c->dir[0].histogram.values[25], 3);
    // The next crossing adds to those positions.
    for (int t = 0; t < 5; ++t) LineCounterProcess(k.c, flowBand(20, 30, 0, 500));
    EXPECT_EQ(LineCounterProcess(k.c, still), 2);
    EXPECT_EQ(k.c->dir[0].total, 1);
    EXPECT_EQ(k.c->dir[0].histogram.values[25], 0);  // cleared after counting
}

TEST(LineCounter, CrossingNeedsTheMinimumLength) {
    // Minimum length 3: the frames after the first active one must reach it.
    for (int frames : {3, 4}) {
        Counter k(0, 30, 100, 30);
        for (int t = 0; t < frames; ++t) EXPECT_EQ(LineCounterProcess(k.c, flowBand(20, 30, 0, 500)), 0);
        EXPECT_EQ(LineCounterProcess(k.c, flowBand(0, 0, 0, 0)), frames == 4 ? 2 : 0) << frames;
        EXPECT_EQ(k.c->dir[0].total, frames == 4 ? 1 : 0) << frames;
    }
}

TEST(LineCounter, HistogramRuns) {
    struct Case {
        const char* what;
        bool multipleWidth, contiguous;
        std::vector<std::pair<int, int>> runs;  // (width, value) from position 0, separated by 2-bins gaps
        int people;
        bool multipleLength = true;
    } cases[] = {
        {"mean length at the minimum (7)", true, false, {{20, 7}}, 1},
        {"mean length at the maximum (30): two", true, false, {{20, 30}}, 2},
        {"width at the minimum (13)", true, false, {{13, 10}}, 1},
        {"width at the maximum (55): two", true, false, {{55, 10}}, 2},
        {"mean 139 / 20 truncates to 6: too short", true, false, {{19, 7}, {1, 6}}, 0},
        {"two wide and two long", true, false, {{60, 35}}, 4},
        {"long without multiple length", true, false, {{30, 35}}, 1, false},
        {"60 wide, 10 long: two side by side", true, false, {{60, 10}}, 2},
        {"60 wide without multiple width", false, false, {{60, 10}}, 1},
        {"too short", true, false, {{30, 2}}, 0},
        {"too narrow", true, false, {{12, 10}}, 0},
        {"long: (35 + 30) / 30 one after the other", true, false, {{30, 35}}, 2},
        {"two runs joined without contiguous", true, false, {{20, 10}, {20, 10}}, 1},
        {"two runs judged apart", true, true, {{20, 10}, {20, 10}}, 2},
        {"only the first judged without multiple width", false, true, {{20, 10}, {20, 10}}, 1},
        {"run reaching the last bin", true, true, {{5, 10}, {101 - 6, 10}}, 2},
    };
    for (const Case& cs : cases) {
        LineCounter* c = LineCounterCreate(0, 30, 100, 30, 1, 40, cs.multipleWidth, 0.33f, 1.375f, cs.contiguous,
                                           10, 1.0f, cs.multipleLength, 0.7f, 3.0f);  // widths 13..55, lengths 7..30
        ASSERT_NE(c, nullptr);
        LineCounterArray& h = c->dir[0].histogram;
        int at = 0;
        for (auto& r : cs.runs) {
            for (int i = 0; i < r.first && at < h.count; ++i) h.values[at++] = r.second;
            if (at < h.count) h.values[at++] = 2;  // not part of a run
        }
        EXPECT_EQ(CountPeopleInHistogram(c, &h), cs.people) << cs.what;
        LineCounterFree(&c);
    }
}

TEST(LineCounter, OddFlowsAndLinesOutsideTheFlowAreSafe) {
    Counter k(0, 0, 119, 0);  // on row 0: reads row 0
    EXPECT_EQ(LineCounterProcess(k.c, cv::Mat()), 0);
    EXPECT_EQ(LineCounterProcess(k.c, cv::Mat(60, 120, CV_16SC1, cv::Scalar::all(500))), 0);
    EXPECT_EQ(k.c->dir[0].hits, 0);
    LineCounterProcess(k.c, flowBand(0, 120, 0, 500));
    EXPECT_EQ(k.c->dir[0].hits, 119);
    // A line partly beyond a small flow image reads only what lies inside.
    Counter far(-50, 5, 200, 5);
    LineCounterProcess(far.c, flowBand(0, 120, 0, 500, 120, 10));
    EXPECT_EQ(far.c->dir[0].hits, 120);
    // A flow view into a larger image (row step > width) is read by rows.
    cv::Mat big = flowBand(0, 240, 0, 0, 240, 60);
    cv::Mat view = big(cv::Rect(100, 0, 120, 60));
    view.row(9).setTo(cv::Scalar(0, 500));
    Counter v(0, 10, 50, 10);
    LineCounterProcess(v.c, view);
    EXPECT_EQ(v.c->dir[0].hits, 50);
    EXPECT_EQ(LineCounterProcess(nullptr, view), 0);
    EXPECT_EQ(LineCounterUpdateDirection(v.c, 2), 0);
    EXPECT_EQ(CountPeopleInHistogram(v.c, nullptr), 0);
    EXPECT_EQ(DotIntFloat(nullptr, nullptr, 3), 0.0f);
}

}  // namespace
}  // namespace lensward
