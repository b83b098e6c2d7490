// Per-pixel steps of the background update, apart from the engine that
// sequences them. Every image is of one analysis size; steps are honoured.
#pragma once

#include <opencv2/core.hpp>

namespace lensward {

// fg := 0 on reset, else |cur - prev| with values below `threshold` set to 0,
// then three 3x3 minimum filters (a pixel survives only when the whole 7x7
// neighbourhood inside the image reached the threshold).
void frameDifference(const cv::Mat& cur, const cv::Mat& prev, bool reset, int threshold, cv::Mat& fg);

// The change history of the last `length` frames (1 to 31), one bit per frame:
// 8-bit when length <= 8, 16-bit when 9 to 16, 32-bit signed above.
// A pixel's bit is set when this frame's difference reached `minChange` (15).
// On reset the history is cleared and the foreground is left as it is.
// Otherwise the history shifts in the new bits and `fg` keeps only pixels
// with a change in the history; `anyChange` (8-bit) is the history's
// saturated 8-bit form for lengths above 8.
void changeHistoryStep(const cv::Mat& cur, const cv::Mat& prev, bool reset, int length, int minChange,
                       cv::Mat& history, cv::Mat& anyChange, cv::Mat& scratch, cv::Mat& fg);

// The element type the history of `length` frames is kept in.
int changeHistoryType(int length);

// fg |= 255 where the model's motion image is 200 (far from every background
// component).
void markFarMotion(const cv::Mat& motion, cv::Mat& scratch, cv::Mat& fg);

// Number of pixels with values in [lo, hi].
int countInRange(const cv::Mat& img, int lo, int hi);

}  // namespace lensward
