// Line counter: turns the direction flow of the spatio-temporal model into
// counts of people crossing one straight line, separately for the two
// crossing directions. Each frame marks the line positions where the motion
// across the line is strong; a run of frames with enough marks is a crossing;
// when it ends, the positions hit during it form a histogram whose runs give
// the number of people by width (positions) and length (frames).
//
// A plain record with free functions; the low-overhead people counter creates,
// steps and frees it. It writes no trace file.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace lensward {

struct LineCounterArray {
    int32_t* values = nullptr;
    int32_t count = 0;
};

struct LineCounterDirection {
    int32_t hits = 0;         // positions hit in the current frame
    int32_t total = 0;        // people counted since creation
    int32_t newPeople = 0;    // people counted at the latest update
    int32_t smoothedHits = 0; // weighted hits of the last five frames
    int32_t active = 0;       // a crossing was in progress at the last update
    int32_t runFrames = 0;    // frames since the active state last changed
    int32_t history[5] = {};  // hits of the last five frames, oldest first
    LineCounterArray histogram;  // hits per position over the current crossing
    LineCounterArray hitMap;     // 1 where the position was hit this frame
};

struct LineCounter {
    int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float length = 0.0f;
    float ux = 0.0f, uy = 0.0f;  // unit direction of the line
    float nx = 0.0f, ny = 0.0f;  // unit normal (-uy, ux)
    LineCounterDirection dir[2];
    int32_t bins = 0;
    float threshold = 0.0f;  // the flow is compared with 128 times this
    int32_t frameRate = 0;
    int32_t personSize = 0;
    bool multipleWidth = false;
    bool contiguous = false;
    int32_t minWidth = 0, maxWidth = 0;  // positions
    int32_t crossingFrames = 0;
    bool multipleLength = false;
    int32_t minLength = 0, maxLength = 0;  // frames
};

// A line longer than this many pixels is refused (no image is that large).
constexpr float kLineCounterMaxLength = 65536.0f;

// Null (with a level-2 log line) for a line of zero or absurd length, or when
// the arrays cannot be allocated. Non-finite factors are taken as 0.
LineCounter* LineCounterCreate(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float threshold, int32_t personSize,
                               bool multipleWidth, float minWidth, float maxWidth, bool contiguous, int32_t frameRate,
                               float timeToCross, bool multipleLength, float minLength, float maxLength);
void LineCounterFree(LineCounter** counter);

// One frame: flow is CV_16SC2 (horizontal, vertical). Returns 2 when a crossing
// in direction 0 was just counted, 1 for direction 1, 3 for both, 0 for none.
// A flow of another type counts nothing; samples whose pixel (the one in the
// row above the line point, row 0 for a point on row 0) lies outside the flow
// image are not hits.
int32_t LineCounterProcess(LineCounter* counter, const cv::Mat& flow);
int32_t LineCounterUpdateDirection(LineCounter* counter, int32_t d);
int32_t CountPeopleInHistogram(LineCounter* counter, const LineCounterArray* histogram);
float DotIntFloat(const int32_t* a, const float* w, int32_t n);

}  // namespace lensward
