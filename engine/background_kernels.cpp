/*
 * Implements the pixel steps that turn a pair of frames into a foreground image and then refine
 * it. Differencing creates the foreground, the change history removes pixels without recent
 * change, and far-motion marking adds pixels back. Callers own all images, and scratch is
 * overwritten by the steps that take it.
 */
#include "engine/background_kernels.h"

#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace lensward {

void frameDifference(const cv::Mat& cur, const cv::Mat& prev, bool reset, int threshold, cv::Mat& fg) {
    if (reset) {
        fg.setTo(0);
        return;
    }
    cv::absdiff(cur, prev, fg);
    // Keep values >= threshold.
    cv::threshold(fg, fg, threshold - 1, 0, cv::THRESH_TOZERO);
    // Outside the image the minimum filter sees nothing (OpenCV's default
    // erosion border), so no read leaves the image.
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::erode(fg, fg, k, cv::Point(-1, -1), 3);
}

int changeHistoryType(int length) {
    if (length <= 8) return CV_8UC1;
    if (length <= 16) return CV_16UC1;
    return CV_32SC1;
}

namespace {

// The newest frame sits in bit 0 and the mask drops the oldest. With length 3 (keep = 7), a
// history of 101 and a new bit 1 become 011.
template <typename T>
void shiftIn(cv::Mat& history, const cv::Mat& bits, uint32_t keep) {
    for (int y = 0; y < history.rows; ++y) {
        T* h = history.ptr<T>(y);
        const uint8_t* b = bits.ptr<uint8_t>(y);
        for (int x = 0; x < history.cols; ++x) {
            // Unsigned arithmetic: the signed 32-bit history must not overflow.
            uint32_t v = static_cast<uint32_t>(h[x]);
            v = ((v << 1) & keep) | b[x];
            h[x] = static_cast<T>(v);
        }
    }
}

}  // namespace

void changeHistoryStep(const cv::Mat& cur, const cv::Mat& prev, bool reset, int length, int minChange,
                       cv::Mat& history, cv::Mat& anyChange, cv::Mat& scratch, cv::Mat& fg) {
    if (length < 1) length = 1;
    if (length > 31) length = 31;
    // Up to 8 frames, anyChange is itself the history and the history argument goes unused.
    cv::Mat& h = length <= 8 ? anyChange : history;
    if (h.type() != changeHistoryType(length) || h.size() != cur.size()) return;

    cv::absdiff(cur, prev, scratch);
    // The output is 0 or 1, ready to be OR-ed in as a bit; subtracting 1 makes a difference equal
    // to minChange count.
    cv::threshold(scratch, scratch, minChange - 1, 1, cv::THRESH_BINARY);

    if (reset) {
        h.setTo(0);
        return;
    }
    // The limit of 31 leaves the sign bit of the 32-bit history clear. A negative value would
    // saturate to 0 in the conversion below and lose its changes.
    const uint32_t keep = (1u << length) - 1u;
    switch (h.depth()) {
    case CV_8U: shiftIn<uint8_t>(h, scratch, keep); break;
    case CV_16U: shiftIn<uint16_t>(h, scratch, keep); break;
    default: shiftIn<int32_t>(h, scratch, keep); break;
    }
    if (length > 8) h.convertTo(anyChange, CV_8U);  // saturating: non-zero stays non-zero

    // The new bits are already in the history, so scratch can be reused as a 0/255 mask.
    cv::compare(anyChange, 0, scratch, cv::CMP_GT);
    cv::bitwise_and(fg, scratch, fg);
}

void markFarMotion(const cv::Mat& motion, cv::Mat& scratch, cv::Mat& fg) {
    cv::compare(motion, 200, scratch, cv::CMP_EQ);
    cv::bitwise_or(fg, scratch, fg);
}

int countInRange(const cv::Mat& img, int lo, int hi) {
    int n = 0;
    for (int y = 0; y < img.rows; ++y) {
        const uint8_t* p = img.ptr<uint8_t>(y);
        for (int x = 0; x < img.cols; ++x) n += (p[x] >= lo && p[x] <= hi);
    }
    return n;
}

}  // namespace lensward
