// Running average, float conversion, valid convolution, resizing and the gradient flood fill
// against brute-force references.
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <set>

#include "fixture.h"
#include "imaging/imaging.h"

namespace lensward::img::test {
namespace {

// Compares the imaging functions with slow, direct calculations written out in the tests. The
// parameterised tests run over every size in the shared table, from 1 x 1 up, and the flood fill
// has its own reference that grows a mask until nothing changes. Each image sits inside a larger
// buffer of random bytes; a copy taken before the call shows afterwards whether anything outside
// the region was written. The last test covers arguments that must be refused with a particular
// status.
class Sized : public ::testing::TestWithParam<Size> {};

TEST_P(Sized, RunningAverageAndConversion) {
    cv::RNG rng(31);
    const Size sz = GetParam();
    Image src(sz, CV_8U, rng), acc(sz, CV_32F, rng), out(sz, CV_8U, rng);
    // A few exact halves, infinities and NaN among the random values.
    const float special[] = {0.5f, 1.5f, 2.5f, 254.5f, 255.5f, -0.5f, 127.49999f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // Every third pixel in row order takes the next special value, starting again after ten: pixel
    // 0 gets 0.5, pixel 3 gets 1.5 and pixel 30 gets 0.5 again.
    for (int i = 0; i < sz.w * sz.h; i += 3) acc.roi.at<float>(i / sz.w, i % sz.w) = special[(i / 3) % 10];
    cv::Mat want = acc.roi.clone();
    // The order matters: 0.06 runs on the mixed values, and 1.0 runs last so that the checks after
    // the loop see an average equal to the frame.
    for (float rate : {0.06f, 1.0f}) {
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                float& a = want.at<float>(y, x);
                // Rate 1 is a plain copy and not the formula, because NaN + (s - NaN) * 1 stays
                // NaN and an infinite average would also become NaN.
                a = rate == 1.0f ? float(src.roi.at<uint8_t>(y, x)) : a + (float(src.roi.at<uint8_t>(y, x)) - a) * rate;
            }
        cv::Mat before = acc.buf.clone();
        ASSERT_EQ(addWeighted8u32f(src.ptr<uint8_t>(), src.step(), acc.ptr<float>(), acc.step(), sz.w, sz.h, rate),
                  Status::Ok);
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                const float g = acc.roi.at<float>(y, x), e = want.at<float>(y, x);
                // Results must match bit for bit in value, with no tolerance. NaN needs its own
                // test since it never equals itself; an infinity in the average also ends as NaN
                // at rate 0.06, from infinity minus infinity.
                ASSERT_TRUE((std::isnan(g) && std::isnan(e)) || g == e) << x << "," << y;
            }
        EXPECT_TRUE(outsideUnchanged(acc, before));
        if (rate == 0.06f) {
            // Conversion of the first (mixed) state, then the exact-copy case.
            for (int i = 0; i < sz.w * sz.h; i += 3) acc.roi.at<float>(i / sz.w, i % sz.w) = special[(i / 3) % 10];
            want = acc.roi.clone();
        }
        before = out.buf.clone();
        ASSERT_EQ(convert32fTo8u(acc.ptr<float>(), acc.step(), out.ptr<uint8_t>(), out.step(), sz.w, sz.h),
                  Status::Ok);
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                const float v = acc.roi.at<float>(y, x);
                // Halves go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 give 2, 254.5 gives
                // 254, and 255.5 gives 256, which is clamped to 255. NaN is handled first because
                // clamping does not remove it and converting it to int is undefined.
                const int e = std::isnan(v) ? 0 : int(std::clamp(std::nearbyint(double(v)), 0.0, 255.0));
                ASSERT_EQ(out.roi.at<uint8_t>(y, x), e) << v;
            }
        EXPECT_TRUE(outsideUnchanged(out, before));
    }
    // Rate 1 restarts the average from the frame, exactly, whatever the average held.
    cv::Mat src32;
    src.roi.convertTo(src32, CV_32F);
    EXPECT_TRUE(sameImage(acc.roi, src32));
    EXPECT_TRUE(sameImage(out.roi, src.roi));
}

TEST_P(Sized, ValidConvolution) {
    cv::RNG rng(37);
    const Size sz = GetParam();
    // The first two kernels have only ones and zeros, and neither is symmetric, so a kernel
    // applied the wrong way round shows. The third has sums from -2550 to 3060, which tests both
    // ends of the 8-bit clamp.
    const int kernels[][9] = {{1, 1, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 1, 1}, {3, -1, 2, 0, 5, -7, 1, 1, -2}};
    Image src(sz, CV_8U, rng);
    // Only positions where the whole 3 x 3 window fits give output, so each dimension shrinks by
    // 2; a 1 x 7 source gives w = -1.
    const int w = sz.w - 2, h = sz.h - 2;
    for (const auto& k : kernels) {
        for (int divisor : {1, 3, 4}) {
            // The destination is at least 1 x 1 even when there is no output, so there are real
            // pixels to prove untouched.
            Image d8({std::max(w, 1), std::max(h, 1), sz.pad}, CV_8U, rng);
            Image d32({std::max(w, 1), std::max(h, 1), sz.pad}, CV_32S, rng);
            const cv::Mat before8 = d8.buf.clone();
            ASSERT_EQ(convValid3x3_8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, k, divisor, d8.ptr<uint8_t>(),
                                      d8.step()),
                      Status::Ok);
            ASSERT_EQ(convValid3x3_8u32s(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, k, d32.ptr<int32_t>(),
                                         d32.step()),
                      Status::Ok);
            // A source too small for the window is not an error: the calls return Ok, and the
            // whole buffer, region included, must be as before.
            if (w <= 0 || h <= 0) {
                EXPECT_TRUE(sameImage(d8.buf, before8));  // no output
                continue;
            }
            EXPECT_TRUE(outsideUnchanged(d8, before8));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int sum = 0;
                    // This is true convolution, with the kernel turned by 180 degrees: k[0] weighs
                    // the bottom right pixel of the window and k[8] the top left one.
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) sum += k[3 * i + j] * src.roi.at<uint8_t>(y + 2 - i, x + 2 - j);
                    ASSERT_EQ(d32.roi.at<int32_t>(y, x), sum);
                    // Ties to even: e.g. 6 / 4 -> 2, 10 / 4 -> 2.
                    const double q = sum <= 0 ? 0.0 : std::nearbyint(double(sum) / divisor);
                    ASSERT_EQ(d8.roi.at<uint8_t>(y, x), int(std::min(q, 255.0)));
                }
        }
    }
}

TEST_P(Sized, ResizeNearestAndLinear) {
    cv::RNG rng(41);
    const Size sz = GetParam();
    Image src(sz, CV_8U, rng);
    // The targets are the same size, half size (at least 1), an enlargement with different factors
    // in x and y, and a fixed 5 x 3 that changes the aspect ratio.
    const Size outs[] = {{sz.w, sz.h, 1}, {std::max(1, sz.w / 2), std::max(1, sz.h / 2), 0}, {2 * sz.w + 1, 3 * sz.h, 5}, {5, 3, 0}};
    for (const Size& o : outs) {
        Image dst(o, CV_8U, rng);
        cv::Mat before = dst.buf.clone();
        ASSERT_EQ(resizeNearest8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, dst.ptr<uint8_t>(), dst.step(), o.w, o.h),
                  Status::Ok);
        EXPECT_TRUE(outsideUnchanged(dst, before));
        for (int y = 0; y < o.h; ++y)
            for (int x = 0; x < o.w; ++x) {
                // Pixel centres are mapped, not corners: going from 4 columns to 2, x = 0 gives
                // 0.5 * 4 / 2 = 1 and x = 1 gives 3. The minimum keeps the index inside the
                // source.
                const int sx = std::min(sz.w - 1, int(std::floor((x + 0.5) * sz.w / o.w)));
                const int sy = std::min(sz.h - 1, int(std::floor((y + 0.5) * sz.h / o.h)));
                ASSERT_EQ(dst.roi.at<uint8_t>(y, x), src.roi.at<uint8_t>(sy, sx)) << x << "," << y;
            }
        before = dst.buf.clone();
        ASSERT_EQ(resizeLinear8u(src.ptr<uint8_t>(), src.step(), sz.w, sz.h, dst.ptr<uint8_t>(), dst.step(), o.w, o.h),
                  Status::Ok);
        EXPECT_TRUE(outsideUnchanged(dst, before));
        // At equal size each centre falls on a source centre, so interpolation has nothing to
        // blend and the copy must be exact.
        if (o.w == sz.w && o.h == sz.h) {
            EXPECT_TRUE(sameImage(dst.roi, src.roi));
        } else {
            // OpenCV's fixed-point bilinear uses the same geometry: within one grey level.
            cv::Mat ref;
            cv::resize(src.roi, ref, cv::Size(o.w, o.h), 0, 0, cv::INTER_LINEAR);
            cv::Mat diff;
            cv::absdiff(dst.roi, ref, diff);
            double mx = 0;
            cv::minMaxLoc(diff, nullptr, &mx);
            EXPECT_LE(mx, 1.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Sized, ::testing::ValuesIn(sizeTable()));

// Reference fill: grow the region until no outside pixel has a filled 8-neighbour whose
// original value accepts it.
cv::Mat refFill(const cv::Mat& img, cv::Point seed, int lo, int up) {
    // The mask holds the filled state apart from the image, so comparisons keep using original
    // values.
    cv::Mat in = cv::Mat::zeros(img.size(), CV_8U);
    in.at<uint8_t>(seed) = 1;
    // Whole passes repeat until one adds nothing. The scan order affects only the number of
    // passes, not the final region.
    for (bool grew = true; grew;) {
        grew = false;
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x) {
                if (in.at<uint8_t>(y, x)) continue;
                const int v = img.at<uint8_t>(y, x);
                // The break below leaves only the inner loop, so this condition is what stops the
                // search once the pixel has joined.
                for (int dy = -1; dy <= 1 && !in.at<uint8_t>(y, x); ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int px = x + dx, py = y + dy;
                        if (px < 0 || py < 0 || px >= img.cols || py >= img.rows || !in.at<uint8_t>(py, px)) continue;
                        const int f = img.at<uint8_t>(py, px);
                        // The pixel is compared with its filled neighbour, not with the seed, so a
                        // region can drift far from the seed's value in small steps. With f = 80,
                        // lo = 50 and up = 60 the accepted range is 30 to 140, which takes in 40
                        // and 120.
                        if (v >= f - lo && v <= f + up) {
                            in.at<uint8_t>(y, x) = 1;
                            grew = true;
                            break;
                        }
                    }
            }
    }
    return in;
}

TEST(FloodFill, MatchesReferenceOnRandomTerraces) {
    cv::RNG rng(43);
    FloodFillBuffer buffer;  // one buffer for every fill, across sizes
    for (const Size sz : {Size{1, 1, 0}, Size{7, 5, 3}, Size{33, 17, 9}, Size{64, 48, 0}, Size{9, 4, 1}}) {
        for (int trial = 0; trial < 12; ++trial) {
            Image img(sz, CV_8U, rng);
            img.roi /= 40;
            img.roi *= 40;  // steps of 40 (0, 40, ... 240): deltas decide which steps join
            // Pixels that already hold 250 must still be judged by the deltas and counted once, so
            // the value alone cannot mark a pixel as visited.
            if (trial % 3 == 0) img.roi.setTo(250, img.roi == 240);  // pixels already at the fill value
            const cv::Mat orig = img.roi.clone();
            const cv::Point seed(rng.uniform(0, sz.w), rng.uniform(0, sz.h));
            // The pairs cycle through (0, 20), (25, 40), (50, 60) and (75, 0). On steps of 40 they
            // join equal values only, one step up, one step either way, and one step down.
            const int lo = (trial % 4) * 25, up = ((trial + 1) % 4) * 20;
            const cv::Mat in = refFill(orig, seed, lo, up);
            const cv::Mat before = img.buf.clone();
            FillRegion r;
            ASSERT_EQ(floodFillGrad8u(img.ptr<uint8_t>(), img.step(), sz.w, sz.h, seed.x, seed.y, 250, lo, up, &r, buffer),
                      Status::Ok);
            cv::Mat want = orig.clone();
            want.setTo(250, in);
            EXPECT_TRUE(sameImage(img.roi, want)) << sz << " trial " << trial;
            EXPECT_TRUE(outsideUnchanged(img, before));
            // The area counts every pixel in the region, including those that held 250 before and
            // so did not change.
            EXPECT_EQ(r.area, cv::countNonZero(in));
            std::vector<cv::Point> pts;
            cv::findNonZero(in, pts);
            EXPECT_EQ(cv::Rect(r.x, r.y, r.width, r.height), cv::boundingRect(pts));
        }
    }
}

TEST(FloodFill, GradientFollowsARampAndStopsAtAStep) {
    // A ramp rising by 2 per column joins with an upper delta of 2 but not 1; the jump of
    // 100 at column 6 stops it; the lower delta lets the fill run back down.
    uint8_t img[2 * 10];
    // Both rows are 10, 12, 14, 16, 18, 20 and then 126 to 129, so only the change between columns
    // 5 and 6 exceeds the deltas.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) img[y * 10 + x] = uint8_t(x < 6 ? 10 + 2 * x : 120 + x);
    FloodFillBuffer buffer;
    FillRegion r;
    uint8_t a[20];
    std::copy(img, img + 20, a);
    // The seed is column 3 of row 0. With 2 allowed both ways the fill reaches columns 0 to 5 in
    // both rows, 6 * 2 = 12 pixels.
    ASSERT_EQ(floodFillGrad8u(a, 10, 10, 2, 3, 0, 250, 2, 2, &r, buffer), Status::Ok);
    EXPECT_EQ(r.area, 12);
    EXPECT_EQ(cv::Rect(r.x, r.y, r.width, r.height), cv::Rect(0, 0, 6, 2));
    // The fill works in place, so the ramp has to be restored before the second run.
    std::copy(img, img + 20, a);
    ASSERT_EQ(floodFillGrad8u(a, 10, 10, 2, 3, 0, 250, 2, 1, &r, buffer), Status::Ok);
    EXPECT_EQ(r.area, 8);  // columns 0..3: downhill joins, uphill does not
    EXPECT_EQ(cv::Rect(r.x, r.y, r.width, r.height), cv::Rect(0, 0, 4, 2));
    // Column 10 is one past the last column, 9, and the lower delta of 300 in the next call is
    // more than an 8-bit difference can be.
    EXPECT_EQ(floodFillGrad8u(a, 10, 10, 2, 10, 0, 250, 2, 1, &r, buffer), Status::BadArg);
    EXPECT_EQ(floodFillGrad8u(a, 10, 10, 2, 0, 0, 250, 300, 1, &r, buffer), Status::BadArg);
    EXPECT_EQ(floodFillGrad8u(a, 10, 10, 2, 0, 0, 250, 1, 1, nullptr, buffer), Status::NullPointer);
}

TEST(Arguments, Batch3Rejected) {
    uint8_t b[16] = {};
    float f[4] = {};
    const int k[9] = {};
    // Each call here has one bad argument among good ones, so the status can be tied to it; this
    // one is the divisor 0.
    EXPECT_EQ(convValid3x3_8u(b, 4, 4, 4, k, 0, b, 4), Status::BadArg);
    EXPECT_EQ(convValid3x3_8u(b, 4, 4, 4, nullptr, 1, b, 4), Status::NullPointer);
    EXPECT_EQ(resizeNearest8u(b, 4, 0, 4, b, 4, 2, 2), Status::BadSize);
    // Steps are in bytes: four floats need 16, so 15 is too short for a row.
    EXPECT_EQ(convert32fTo8u(f, 15, b, 4, 4, 1), Status::BadStep);
    EXPECT_EQ(addWeighted8u32f(b, 4, reinterpret_cast<float*>(b + 1), 16, 4, 1, 0.5f), Status::BadStep);
}

}  // namespace
}  // namespace lensward::img::test
