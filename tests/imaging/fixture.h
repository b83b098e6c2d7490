// Helpers for the imaging tests: random images whose row step exceeds their width, with
// a guard ring and padding filled with known bytes so that stray writes show.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <ostream>
#include <vector>

namespace lensward::img::test {

struct Size {
    int w, h, pad;  // pad: extra bytes per row beyond the width (and the ring)
};
inline std::ostream& operator<<(std::ostream& os, const Size& s) {
    return os << s.w << "x" << s.h << "+" << s.pad;
}

// Odd sizes, thin ones, and steps larger than the width.
inline std::vector<Size> sizeTable() {
    return {{1, 1, 0}, {1, 7, 3}, {9, 1, 5}, {3, 3, 0}, {4, 3, 1}, {7, 5, 13},
            {17, 13, 3}, {31, 2, 1}, {64, 48, 0}, {65, 33, 27}, {129, 7, 64}};
}

// An image of type `type` with a one-pixel ring on every side inside a buffer whose rows
// are `pad` bytes longer; `roi` is the w x h region, `ring` the region with its ring.
struct Image {
    cv::Mat buf, ring, roi;
    Image(Size s, int type, cv::RNG& rng) {
        const int es = static_cast<int>(CV_ELEM_SIZE(type));
        const int padElems = (s.pad + es - 1) / es;
        buf.create(s.h + 2, s.w + 2 + padElems, type);
        switch (CV_MAT_DEPTH(type)) {
            case CV_8U: rng.fill(buf, cv::RNG::UNIFORM, 0, 256); break;
            case CV_16U: rng.fill(buf, cv::RNG::UNIFORM, 0, 65536); break;
            case CV_16S: rng.fill(buf, cv::RNG::UNIFORM, -32768, 32768); break;
            default: rng.fill(buf, cv::RNG::UNIFORM, -1000.0, 1000.0); break;
        }
        ring = buf(cv::Rect(0, 0, s.w + 2, s.h + 2));
        roi = buf(cv::Rect(1, 1, s.w, s.h));
    }
    int step() const { return static_cast<int>(roi.step); }
    template <class T>
    T* ptr() { return roi.ptr<T>(); }
};

// A snapshot of a whole buffer; `outsideUnchanged` compares everything except the roi.
inline bool outsideUnchanged(const Image& now, const cv::Mat& before) {
    const cv::Rect r(1, 1, now.roi.cols, now.roi.rows);
    for (int y = 0; y < now.buf.rows; ++y)
        for (int x = 0; x < now.buf.cols; ++x) {
            if (r.contains({x, y})) continue;
            const size_t es = now.buf.elemSize();
            if (std::memcmp(now.buf.ptr(y) + x * es, before.ptr(y) + x * es, es) != 0) return false;
        }
    return true;
}

inline ::testing::AssertionResult sameImage(const cv::Mat& got, const cv::Mat& want) {
    CV_Assert(got.size() == want.size() && got.type() == want.type());
    for (int y = 0; y < got.rows; ++y)
        for (int x = 0; x < got.cols; ++x)
            if (std::memcmp(got.ptr(y) + x * got.elemSize(), want.ptr(y) + x * want.elemSize(),
                            got.elemSize()) != 0) {
                return ::testing::AssertionFailure()
                       << "first difference at (" << x << ", " << y << ")";
            }
    return ::testing::AssertionSuccess();
}

}  // namespace lensward::img::test
