// 3x3 neighbourhood primitives against brute-force loops that read the real neighbours.
#include <algorithm>

#include "fixture.h"
#include "imaging/imaging.h"

namespace lensward::img::test {
namespace {

// Minimum over the 3x3 block of `ring` around ring position (x + 1, y + 1).
cv::Mat refErode(const cv::Mat& ring) {
    // Each output pixel needs a full 3x3 block, so the result is two rows and two columns smaller
    // than the input. Passing the ring of an image therefore gives a reference the size of its
    // ROI.
    cv::Mat out(ring.rows - 2, ring.cols - 2, CV_8U);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            // 255 is the largest 8-bit value, so starting there never hides a neighbour.
            int m = 255;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) m = std::min<int>(m, ring.at<uint8_t>(y + dy, x + dx));
            out.at<uint8_t>(y, x) = uint8_t(m);
        }
    return out;
}

cv::Mat refMedian(const cv::Mat& ring) {
    cv::Mat out(ring.rows - 2, ring.cols - 2, CV_8U);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            uint8_t v[9];
            // k walks the block row by row: k = 5 reads row offset 1, column offset 2.
            for (int k = 0; k < 9; ++k) v[k] = ring.at<uint8_t>(y + k / 3, x + k % 3);
            // Only v[4] has to land in its sorted place. With four values on either side of it, it
            // is the median of nine.
            std::nth_element(v, v + 4, v + 9);
            out.at<uint8_t>(y, x) = v[4];
        }
    return out;
}

class Neighbourhood : public ::testing::TestWithParam<Size> {};

TEST_P(Neighbourhood, ErodeReadsTheRing) {
    cv::RNG rng(3);
    const Size sz = GetParam();
    Image src(sz, CV_8U, rng), dst(sz, CV_8U, rng);
    const cv::Mat want = refErode(src.ring);
    const cv::Mat before = dst.buf.clone();
    ASSERT_EQ(erode3x3Min8u(src.ptr<uint8_t>(), src.step(), dst.ptr<uint8_t>(), dst.step(), sz.w, sz.h),
              Status::Ok);
    EXPECT_TRUE(sameImage(dst.roi, want));
    EXPECT_TRUE(outsideUnchanged(dst, before));
    // In place, every result from the values before the step.
    const cv::Mat ringBefore = src.buf.clone();
    // This call overwrites src, so the reference and the two-buffer check had to come first.
    ASSERT_EQ(erode3x3Min8uInPlace(src.ptr<uint8_t>(), src.step(), sz.w, sz.h), Status::Ok);
    EXPECT_TRUE(sameImage(src.roi, want));
    EXPECT_TRUE(outsideUnchanged(src, ringBefore));
}

TEST_P(Neighbourhood, ErodeInteriorKeepsTheOuterFrame) {
    cv::RNG rng(4);
    const Size sz = GetParam();
    Image src(sz, CV_8U, rng), dst(sz, CV_8U, rng);
    cv::Mat want = dst.roi.clone();
    // The reference reads the ROI alone, so the outermost pixels get no result and want keeps the
    // random values of dst there. A 3x3 image has one inner pixel, at (1, 1); anything narrower or
    // lower has none, and the guard avoids a Mat of negative size.
    if (sz.w >= 3 && sz.h >= 3) refErode(src.roi).copyTo(want(cv::Rect(1, 1, sz.w - 2, sz.h - 2)));
    const cv::Mat before = dst.buf.clone();
    ASSERT_EQ(erode3x3Interior8u(src.ptr<uint8_t>(), src.step(), dst.ptr<uint8_t>(), dst.step(), sz.w, sz.h),
              Status::Ok);
    EXPECT_TRUE(sameImage(dst.roi, want));
    EXPECT_TRUE(outsideUnchanged(dst, before));
}

TEST_P(Neighbourhood, MedianReadsTheRing) {
    cv::RNG rng(8);
    const Size sz = GetParam();
    for (int levels : {256, 3}) {  // few levels: many equal values
        Image src(sz, CV_8U, rng), dst(sz, CV_8U, rng);
        // The divisor is 85, which leaves only the values 0 to 3. The whole buffer is divided, not
        // just the ROI, so the ring around the image has ties too.
        if (levels < 256) src.buf = src.buf / (256 / levels);
        const cv::Mat want = refMedian(src.ring);
        const cv::Mat before = dst.buf.clone();
        ASSERT_EQ(median3x3Filter8u(src.ptr<uint8_t>(), src.step(), dst.ptr<uint8_t>(), dst.step(), sz.w, sz.h),
                  Status::Ok);
        EXPECT_TRUE(sameImage(dst.roi, want));
        EXPECT_TRUE(outsideUnchanged(dst, before));
        // The source is also the destination here, so a result written too early would spoil the
        // blocks of later pixels.
        ASSERT_EQ(median3x3Filter8u(src.ptr<uint8_t>(), src.step(), src.ptr<uint8_t>(), src.step(), sz.w, sz.h),
                  Status::Ok);
        EXPECT_TRUE(sameImage(src.roi, want));

        Image whole(sz, CV_8U, rng), out(sz, CV_8U, rng);
        cv::Mat wantInner = out.roi.clone();
        if (sz.w >= 3 && sz.h >= 3) refMedian(whole.roi).copyTo(wantInner(cv::Rect(1, 1, sz.w - 2, sz.h - 2)));
        ASSERT_EQ(median3x3Interior8u(whole.ptr<uint8_t>(), whole.step(), out.ptr<uint8_t>(), out.step(), sz.w, sz.h),
                  Status::Ok);
        EXPECT_TRUE(sameImage(out.roi, wantInner));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Neighbourhood, ::testing::ValuesIn(sizeTable()));

}  // namespace
}  // namespace lensward::img::test
