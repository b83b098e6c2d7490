// Statistics against brute-force loops.
#include <cmath>

#include "fixture.h"
#include "imaging/imaging.h"

namespace lensward::img::test {
namespace {

class Statistics : public ::testing::TestWithParam<Size> {};

TEST_P(Statistics, MatchReference) {
    cv::RNG rng(11);
    const Size sz = GetParam();
    Image src(sz, CV_8U, rng), mask(sz, CV_8U, rng);
    // Keeping the lowest bit leaves mask values 0 and 1, so the masked primitives must count 1 as
    // on, not just 255.
    mask.roi &= cv::Scalar(1);  // about half the pixels on
    int64_t n = 0, inRange = 0, nm = 0;
    double s = 0, ss = 0, sm = 0, ssm = 0;
    uint32_t hist[256] = {};
    for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x) {
            const int v = src.roi.at<uint8_t>(y, x);
            ++n, s += v, ss += double(v) * v, ++hist[v];
            // Both bounds belong to the range.
            inRange += (v >= 20 && v <= 200);
            if (mask.roi.at<uint8_t>(y, x)) ++nm, sm += v, ssm += double(v) * v;
        }
    // Population deviation, as the mean of the squares minus the square of the mean; it divides by
    // n, so the sizes must not be empty.
    const double mean = s / n, sd = std::sqrt(ss / n - mean * mean);
    // With one masked pixel, or equal ones, rounding can leave a tiny negative variance; the max
    // keeps sqrt from giving NaN. An empty mask yields 0 for both.
    const double meanM = nm ? sm / nm : 0.0, sdM = nm ? std::sqrt(std::max(0.0, ssm / nm - meanM * meanM)) : 0.0;

    // Starts at a value no count can have, so an output left unwritten is noticed.
    int64_t count = -1;
    ASSERT_EQ(countInRange8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, 20, 200, &count), Status::Ok);
    EXPECT_EQ(count, inRange);
    ASSERT_EQ(countInRange8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, 0, 255, &count), Status::Ok);
    EXPECT_EQ(count, n);
    // A lower bound above the upper one is a valid, empty range, not an error.
    ASSERT_EQ(countInRange8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, 9, 8, &count), Status::Ok);
    EXPECT_EQ(count, 0);

    double m = -1, d = -1;
    ASSERT_EQ(meanStdDev8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, &m, &d), Status::Ok);
    EXPECT_NEAR(m, mean, 1e-9);
    // Looser than the mean, since the square root magnifies rounding errors when the variance is
    // near zero.
    EXPECT_NEAR(d, sd, 1e-6);
    ASSERT_EQ(mean8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, &m), Status::Ok);
    EXPECT_NEAR(m, mean, 1e-9);
    ASSERT_EQ(meanStdDevMasked8u(src.ptr<uint8_t>(), src.step(), mask.ptr<uint8_t>(), mask.step(), sz.w,
                                 sz.h, &m, &d),
              Status::Ok);
    EXPECT_NEAR(m, meanM, 1e-9);
    EXPECT_NEAR(d, sdM, 1e-6);
    ASSERT_EQ(meanMasked8u(src.ptr<uint8_t>(), src.step(), mask.ptr<uint8_t>(), mask.step(), sz.w, sz.h, &m),
              Status::Ok);
    EXPECT_NEAR(m, meanM, 1e-9);

    uint32_t got[256];
    // The junk shows that the histogram starts from zero instead of adding to what the caller
    // passed.
    std::fill(got, got + 256, 12345u);
    ASSERT_EQ(histogram8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, got), Status::Ok);
    EXPECT_TRUE(std::equal(got, got + 256, hist));

    // Minimum with its first position in row order; plant a second copy of it further on.
    cv::Point first(-1, -1);
    // 256 is above every byte, so the first pixel is always taken; the strict comparison then
    // keeps the earliest of equal minima.
    int lowest = 256;
    for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x)
            if (src.roi.at<uint8_t>(y, x) < lowest) lowest = src.roi.at<uint8_t>(y, x), first = {x, y};
    // Planted after the scan, so first stays the expected answer. If the minimum was already in
    // the last pixel, nothing changes.
    src.roi.at<uint8_t>(sz.h - 1, sz.w - 1) = uint8_t(lowest);
    uint8_t mv = 0;
    int mx = -1, my = -1;
    ASSERT_EQ(minIndx8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, &mv, &mx, &my), Status::Ok);
    EXPECT_EQ(mv, lowest);
    EXPECT_EQ(cv::Point(mx, my), first);

}

INSTANTIATE_TEST_SUITE_P(Sizes, Statistics, ::testing::ValuesIn(sizeTable()));

TEST(Statistics, PopulationDeviationAndEmptyMask) {
    // As a 4x2 image: the sum is 40, so the mean is 5, and the squared deviations add up to 32, so
    // the deviation is sqrt(32 / 8) = 2.
    const uint8_t v[] = {2, 4, 4, 4, 5, 5, 7, 9};  // mean 5, population sd 2
    const uint8_t none[8] = {};
    double m = -1, d = -1;
    ASSERT_EQ(meanStdDev8u(v, 4, 4, 2, &m, &d), Status::Ok);
    EXPECT_DOUBLE_EQ(m, 5.0);
    EXPECT_DOUBLE_EQ(d, 2.0);
    // m and d still hold 5 and 2, so the zeros below must have been written by this call.
    ASSERT_EQ(meanStdDevMasked8u(v, 4, none, 4, 4, 2, &m, &d), Status::Ok);
    EXPECT_EQ(m, 0.0);
    EXPECT_EQ(d, 0.0);
}

// Bad arguments fail with a status and leave the image alone; an empty region is a no-op.
TEST(Arguments, RejectedAndEmpty) {
    uint8_t buf[16] = {1, 2, 3, 4};
    int64_t count = -1;
    double m;
    EXPECT_EQ(absDiff8u(nullptr, 4, buf, 4, buf, 4, 4, 4), Status::NullPointer);
    EXPECT_EQ(copy8u(buf, 4, buf + 8, 4, -1, 2), Status::BadSize);
    // A step of 3 bytes cannot hold a row of 4 pixels.
    EXPECT_EQ(sub8u(buf, 3, buf, 4, buf, 4, 4, 4), Status::BadStep);
    EXPECT_EQ(countInRange8u(buf, 4, 4, 4, 0, 255, nullptr), Status::NullPointer);
    // The step is too short and an output is null; the status must name the step.
    EXPECT_EQ(meanStdDev8u(buf, 2, 4, 4, &m, nullptr), Status::BadStep);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(countInRange8u(buf, 4, 0, 4, 0, 255, &count), Status::Ok);
    EXPECT_EQ(count, 0);
    // With height 0 nothing may be written, so buf[0] keeps its 1 rather than becoming 9.
    EXPECT_EQ(setValue8u(9, buf, 4, 4, 0), Status::Ok);
    EXPECT_EQ(buf[0], 1);
    // A 2x2 image has no inner pixel, which counts as success with nothing to do.
    EXPECT_EQ(erode3x3Interior8u(buf, 4, buf + 8, 4, 2, 2), Status::Ok);
    // Unlike a count, a minimum has no meaningful value for an empty region, so this is an error.
    EXPECT_EQ(minIndx8u(buf, 4, 0, 4, nullptr, nullptr, nullptr), Status::BadSize);
    EXPECT_EQ(rShiftConst16u(reinterpret_cast<uint16_t*>(buf), 8, reinterpret_cast<uint16_t*>(buf), 8, 4, 1, -1),
              Status::BadArg);
    // A 16-bit image needs an even step.
    alignas(4) uint16_t w16[8] = {};
    // Step 5 is long enough for two 16-bit pixels, so only its oddness can be refused.
    EXPECT_EQ(add16u(w16, 5, w16, 8, w16, 8, 2, 2), Status::BadStep);
}

}  // namespace
}  // namespace lensward::img::test
