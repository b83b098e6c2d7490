// Pointwise primitives against brute-force loops.
#include <cmath>
#include <functional>
#include <limits>

#include "imaging/imaging.h"
#include "fixture.h"

namespace lensward::img::test {
namespace {

// Exact round-half-to-even of n / d, saturated to 255 (d > 0).
int roundDiv(uint64_t n, uint64_t d) {
    // The remainder decides the rounding without floating point. 5 / 2 leaves q = 2 in a tie and
    // stays at the even 2; 7 / 2 leaves q = 3 in a tie and goes up to 4.
    uint64_t q = n / d, r = n % d;
    if (2 * r > d || (2 * r == d && (q & 1))) ++q;
    // The limit is applied in 64 bits, before the narrowing cast could drop high bits.
    return q > 255 ? 255 : static_cast<int>(q);
}
// A result is scaled by 2^-sf. Splitting that into a multiplier and a divisor, one of which is
// always 1, keeps the references in integers and never shifts by a negative count: sf -4
// multiplies by 16, sf 2 divides by 4.
uint64_t up(int sf) { return sf < 0 ? uint64_t{1} << -sf : 1; }
uint64_t down(int sf) { return sf > 0 ? uint64_t{1} << sf : 1; }

int refDiv(int n, int d, int sf) {
    // Zero denominators are settled here because roundDiv needs d > 0. The scale factor plays no
    // part in them: 5 / 0 is 255 for every sf.
    if (d == 0) return n == 0 ? 0 : 255;
    return roundDiv(n * up(sf), d * down(sf));
}
// x * x is at most 65025 and fits an int; the widening comes before the scaling, which may not
// fit. With sf 7, x = 100 gives 10000 / 128 = 78.125, so 78.
int refSqr(int x, int sf) { return roundDiv(uint64_t(x * x) * up(sf), down(sf)); }
// Nearest k to sqrt(x) * 2^-sf, ties to even, by integer comparisons with k + 1/2.
int refSqrt(int x, int sf) {
    // Both sides of sqrt(x) * 2^-sf < k + 1/2 are doubled and squared, which removes the root and
    // the fraction. For x = 255 and sf -1 this is 4 * 255 * 4 = 4080.
    const uint64_t lhs = 4 * uint64_t(x) * up(sf) * up(sf);
    for (int k = 0; k < 255; ++k) {
        // Continuing with 4080: k = 31 gives 63 * 63 = 3969, too small, and k = 32 gives 65 * 65 =
        // 4225, so the answer is 32.
        const uint64_t rhs = uint64_t(2 * k + 1) * (2 * k + 1) * down(sf) * down(sf);
        // The first k that passes is the nearest one. On a tie an odd k is skipped and the next,
        // even one is returned: x = 9 with sf 1 is exactly 1.5, fails at k = 1 and returns 2.
        if (lhs < rhs || (lhs == rhs && (k & 1) == 0)) return k;
    }
    // No k below 255 was near enough, so the result saturates.
    return 255;
}

class Pointwise : public ::testing::TestWithParam<Size> {};

using Binary8u = std::function<Status(const uint8_t*, int, const uint8_t*, int, uint8_t*, int, int, int)>;
using Ref2 = std::function<int(int, int)>;

TEST_P(Pointwise, BinaryMatchesReference) {
    const struct {
        const char* name;
        // Primitives with exactly these eight arguments are stored directly. div8u takes a scale
        // factor as well, so its entries are generic lambdas that append it.
        Binary8u fn;
        Ref2 ref;
    } cases[] = {
        {"absDiff8u", absDiff8u, [](int a, int b) { return std::abs(a - b); }},
        {"add8u", add8u, [](int a, int b) { return std::min(255, a + b); }},
        {"sub8u", sub8u, [](int a, int b) { return std::max(0, a - b); }},
        {"and8u", and8u, [](int a, int b) { return a & b; }},
        {"or8u", or8u, [](int a, int b) { return a | b; }},
        {"div8u sf 0", [](auto... a) { return div8u(a..., 0); }, [](int n, int d) { return refDiv(n, d, 0); }},
        {"div8u sf -4", [](auto... a) { return div8u(a..., -4); }, [](int n, int d) { return refDiv(n, d, -4); }},
        {"div8u sf -8", [](auto... a) { return div8u(a..., -8); }, [](int n, int d) { return refDiv(n, d, -8); }},
        {"div8u sf 2", [](auto... a) { return div8u(a..., 2); }, [](int n, int d) { return refDiv(n, d, 2); }},
    };
    // The fixed seed gives the same images on every run, so a failure can be repeated.
    cv::RNG rng(17);
    const Size sz = GetParam();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image a(sz, CV_8U, rng), b(sz, CV_8U, rng), d(sz, CV_8U, rng);
        // Small denominators and zeros show the rounding and the x / 0 rule.
        if (std::string(c.name).rfind("div", 0) == 0) b.roi &= cv::Scalar(7);
        const cv::Mat before = d.buf.clone();
        cv::Mat want(sz.h, sz.w, CV_8U);
        // The reference is filled before either call, because the in-place call destroys the first
        // source.
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x)
                want.at<uint8_t>(y, x) = uint8_t(c.ref(a.roi.at<uint8_t>(y, x), b.roi.at<uint8_t>(y, x)));
        ASSERT_EQ(c.fn(a.ptr<uint8_t>(), a.step(), b.ptr<uint8_t>(), b.step(), d.ptr<uint8_t>(),
                       d.step(), sz.w, sz.h),
                  Status::Ok);
        EXPECT_TRUE(sameImage(d.roi, want));
        EXPECT_TRUE(outsideUnchanged(d, before));
        // In place: the destination is the first source.
        ASSERT_EQ(c.fn(a.ptr<uint8_t>(), a.step(), b.ptr<uint8_t>(), b.step(), a.ptr<uint8_t>(),
                       a.step(), sz.w, sz.h),
                  Status::Ok);
        // The same reference still holds, since it was taken from a before the overwrite.
        EXPECT_TRUE(sameImage(a.roi, want));
    }
}

TEST_P(Pointwise, UnaryMatchesReference) {
    using Unary = std::function<Status(uint8_t*, int, uint8_t*, int, int, int)>;
    const struct {
        const char* name;
        // The source pointer is not const because the threshold entries write through it. Those
        // entries ignore the destination, and setValue8u ignores the source.
        Unary fn;
        // Maps one source byte to the expected byte. In the last entry the limits 15 and 14 leave
        // no value between them, so every byte becomes 0 or 1: 14 gives 0 and 15 gives 1.
        std::function<int(int)> ref;
    } cases[] = {
        {"copy8u", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return copy8u(s, ss, d, ds, w, h); },
         [](int v) { return v; }},
        {"setValue8u", [](uint8_t*, int, uint8_t* d, int ds, int w, int h) { return setValue8u(77, d, ds, w, h); },
         [](int) { return 77; }},
        {"sqr8u sf 0", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return sqr8u(s, ss, d, ds, w, h, 0); },
         [](int v) { return refSqr(v, 0); }},
        {"sqr8u sf 7", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return sqr8u(s, ss, d, ds, w, h, 7); },
         [](int v) { return refSqr(v, 7); }},
        {"sqrt8u sf -1", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return sqrt8u(s, ss, d, ds, w, h, -1); },
         [](int v) { return refSqrt(v, -1); }},
        {"sqrt8u sf 1", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return sqrt8u(s, ss, d, ds, w, h, 1); },
         [](int v) { return refSqrt(v, 1); }},
        {"absDiffConst8u", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return absDiffConst8u(s, ss, d, ds, w, h, 100); },
         [](int v) { return std::abs(v - 100); }},
        {"not8u", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return not8u(s, ss, d, ds, w, h); },
         [](int v) { return 255 - v; }},
        {"compare <", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return compareConst8u(s, ss, d, ds, w, h, 128, CmpOp::Less); },
         [](int v) { return v < 128 ? 255 : 0; }},
        {"compare <=", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return compareConst8u(s, ss, d, ds, w, h, 128, CmpOp::LessEq); },
         [](int v) { return v <= 128 ? 255 : 0; }},
        {"compare ==", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return compareConst8u(s, ss, d, ds, w, h, 128, CmpOp::Eq); },
         [](int v) { return v == 128 ? 255 : 0; }},
        {"compare >=", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return compareConst8u(s, ss, d, ds, w, h, 128, CmpOp::GreaterEq); },
         [](int v) { return v >= 128 ? 255 : 0; }},
        {"compare >", [](uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) { return compareConst8u(s, ss, d, ds, w, h, 128, CmpOp::Greater); },
         [](int v) { return v > 128 ? 255 : 0; }},
        {"thresholdLTVal", [](uint8_t* s, int ss, uint8_t*, int, int w, int h) { return thresholdLTValInPlace8u(s, ss, w, h, 100, 7); },
         [](int v) { return v < 100 ? 7 : v; }},
        {"thresholdGTVal", [](uint8_t* s, int ss, uint8_t*, int, int w, int h) { return thresholdGTValInPlace8u(s, ss, w, h, 204, 204); },
         [](int v) { return v > 204 ? 204 : v; }},
        {"thresholdLTValGTVal", [](uint8_t* s, int ss, uint8_t*, int, int w, int h) { return thresholdLTValGTValInPlace8u(s, ss, w, h, 15, 0, 14, 1); },
         [](int v) { return v < 15 ? 0 : (v > 14 ? 1 : v); }},
    };
    cv::RNG rng(5);
    const Size sz = GetParam();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image s(sz, CV_8U, rng), d(sz, CV_8U, rng);
        // Values 121 to 135 all become 128. Without plenty of exact hits, < and <= would hardly
        // differ on random data.
        s.roi.setTo(128, (s.roi > 120) & (s.roi < 136));  // the compared value itself, often
        // The name prefix decides which image is checked. A new in-place entry must start with
        // "threshold", or the test would look for its result in d.
        const bool inPlace = std::string(c.name).rfind("threshold", 0) == 0;
        // A reference, not a copy: for in-place entries the snapshot, the call and the checks all
        // concern s.
        Image& out = inPlace ? s : d;
        const cv::Mat before = out.buf.clone();
        cv::Mat want(sz.h, sz.w, CV_8U);
        // Must run before the call, since an in-place entry replaces the values that ref reads.
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) want.at<uint8_t>(y, x) = uint8_t(c.ref(s.roi.at<uint8_t>(y, x)));
        ASSERT_EQ(c.fn(s.ptr<uint8_t>(), s.step(), d.ptr<uint8_t>(), d.step(), sz.w, sz.h), Status::Ok);
        EXPECT_TRUE(sameImage(out.roi, want));
        EXPECT_TRUE(outsideUnchanged(out, before));
    }
}

TEST_P(Pointwise, SixteenBitMatchesReference) {
    cv::RNG rng(23);
    const Size sz = GetParam();
    Image a(sz, CV_16S, rng), b(sz, CV_16S, rng), d(sz, CV_16S, rng);
    // Large magnitudes on both sides so that both saturations happen.
    const cv::Mat before = d.buf.clone();
    ASSERT_EQ(add16s(a.ptr<int16_t>(), a.step(), b.ptr<int16_t>(), b.step(), d.ptr<int16_t>(), d.step(),
                     sz.w, sz.h),
              Status::Ok);
    EXPECT_TRUE(outsideUnchanged(d, before));
    // The operands are promoted to int, so the expected sum cannot wrap before the clamp: 30000 +
    // 10000 is 40000 and becomes 32767.
    for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x)
            ASSERT_EQ(d.roi.at<int16_t>(y, x),
                      std::clamp(a.roi.at<int16_t>(y, x) + b.roi.at<int16_t>(y, x), -32768, 32767));

    Image ua(sz, CV_16U, rng), ub(sz, CV_16U, rng), ud(sz, CV_16U, rng), u8(sz, CV_8U, rng);
    ASSERT_EQ(add16u(ua.ptr<uint16_t>(), ua.step(), ub.ptr<uint16_t>(), ub.step(), ud.ptr<uint16_t>(),
                     ud.step(), sz.w, sz.h),
              Status::Ok);
    // The largest sum, 65535 + 65535 = 131070, also fits an int, so min sees the true value.
    for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x)
            ASSERT_EQ(ud.roi.at<uint16_t>(y, x), std::min(65535, ua.roi.at<uint16_t>(y, x) + ub.roi.at<uint16_t>(y, x)));
    // ud is reused, which is fine once the sums have been compared; ua still holds its original
    // values.
    ASSERT_EQ(rShiftConst16u(ua.ptr<uint16_t>(), ua.step(), ud.ptr<uint16_t>(), ud.step(), sz.w, sz.h, 8),
              Status::Ok);
    for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x) ASSERT_EQ(ud.roi.at<uint16_t>(y, x), ua.roi.at<uint16_t>(y, x) >> 8);
    // This changes the source itself, so it has to follow the shift check that reads ua.
    ua.roi /= 128;  // 0..512: half inside the 8-bit range
    ASSERT_EQ(convert16uTo8u(ua.ptr<uint16_t>(), ua.step(), u8.ptr<uint8_t>(), u8.step(), sz.w, sz.h),
              Status::Ok);
    for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x)
            ASSERT_EQ(u8.roi.at<uint8_t>(y, x), std::min(255, int{ua.roi.at<uint16_t>(y, x)}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pointwise, ::testing::ValuesIn(sizeTable()));

// Every (numerator, denominator) pair and every value, over the scale factors in use and
// beyond, with the rounding and saturation spelled out exactly.
TEST(ScaledOps, ExhaustiveAgainstIntegerReference) {
    // The numerator is constant along a row and the denominator along a column, so pixel (n, d)
    // holds exactly that pair. Freshly allocated Mats have no row padding, which is why 256 serves
    // as the step below.
    cv::Mat num(256, 256, CV_8U), den(256, 256, CV_8U), out(256, 256, CV_8U);
    for (int n = 0; n < 256; ++n)
        for (int d = 0; d < 256; ++d) {
            num.at<uint8_t>(n, d) = uint8_t(n);
            den.at<uint8_t>(n, d) = uint8_t(d);
        }
    // The ends lie past the useful range. At sf 18 even 255 * 255 = 65025 is divided by 262144 and
    // rounds to 0; at sf -18 the square of 1 already saturates.
    for (int sf = -18; sf <= 18; ++sf) {
        SCOPED_TRACE(sf);
        ASSERT_EQ(div8u(num.data, 256, den.data, 256, out.data, 256, 256, 256, sf), Status::Ok);
        for (int n = 0; n < 256; ++n)
            for (int d = 0; d < 256; ++d) ASSERT_EQ(out.at<uint8_t>(n, d), refDiv(n, d, sf)) << n << "/" << d;
        // Row 0 of den holds 0 to 255 in order, so one row covers every input. It overwrites row 0
        // of out, whose quotients have been compared by now.
        ASSERT_EQ(sqr8u(den.data, 256, out.data, 256, 256, 1, sf), Status::Ok);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(out.at<uint8_t>(0, v), refSqr(v, sf)) << v;
        ASSERT_EQ(sqrt8u(den.data, 256, out.data, 256, 256, 1, sf), Status::Ok);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(out.at<uint8_t>(0, v), refSqrt(v, sf)) << v;
    }
}

TEST(ScaledOps, KnownValues) {
    const uint8_t n[] = {0, 5, 1, 3, 5, 7, 200, 0, 255};
    const uint8_t d[] = {0, 0, 2, 2, 2, 2, 1, 9, 255};
    uint8_t q[9];
    ASSERT_EQ(div8u(n, 9, d, 9, q, 9, 9, 1, 0), Status::Ok);
    // x/0 = 255, 0/0 = 0, 1/2 -> 0, 3/2 -> 2, 5/2 -> 2, 7/2 -> 4 (ties to even).
    const uint8_t want[] = {0, 255, 0, 2, 2, 4, 200, 0, 1};
    EXPECT_TRUE(std::equal(q, q + 9, want));
    // 16 * 200 / 1 saturates; scale factors far outside still give 0 or 255.
    ASSERT_EQ(div8u(n, 9, d, 9, q, 9, 9, 1, -40), Status::Ok);
    // 200 * 2^40 is far above 255, and so is the 1 / 2 checked next, although it rounds to 0
    // unscaled.
    EXPECT_EQ(q[6], 255);
    EXPECT_EQ(q[2], 255);
    ASSERT_EQ(div8u(n, 9, d, 9, q, 9, 9, 1, 40), Status::Ok);
    // 200 / 2^40 rounds to 0.
    EXPECT_EQ(q[6], 0);
    EXPECT_EQ(q[1], 255);  // still x/0
    const uint8_t s[] = {255, 0, 144};
    uint8_t r[3];
    ASSERT_EQ(sqrt8u(s, 3, r, 3, 3, 1, -1), Status::Ok);  // round(2 sqrt(x)) never above 32
    // 2 * sqrt(255) is about 31.94 and rounds up to 32, while 2 * sqrt(144) is exactly 24.
    EXPECT_EQ(r[0], 32);
    EXPECT_EQ(r[2], 24);
    ASSERT_EQ(sqr8u(s, 3, r, 3, 3, 1, 0), Status::Ok);
    // 255 and 144 square to 65025 and 20736, so both saturate.
    EXPECT_EQ(r[0], 255);
    EXPECT_EQ(r[2], 255);
}

}  // namespace
}  // namespace lensward::img::test

namespace lensward::img::test {
namespace {

// Conversions to int32: truncation toward zero, saturation at both ends, NaN
// as 0.
TEST(Conversions, SaturateToInt32) {
    // Infinities must saturate like any other value out of range; a plain cast of them to int32 is
    // undefined in C++.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        int32_t want;
    } doubles[] = {
        {2.9, 2},           {-2.9, -2},          {0.0, 0},
        {2147483646.9, 2147483646},              {2147483647.0, INT32_MAX},
        {1e300, INT32_MAX}, {inf, INT32_MAX},    {-2147483647.9, -2147483647},
        {-2147483648.0, INT32_MIN},              {-1e300, INT32_MIN},
        {-inf, INT32_MIN},  {std::nan(""), 0},
    };
    // The rows ending in .9 tell truncation from rounding: 2147483646.9 must not become INT32_MAX.
    // NaN needs its own rule, because it compares false with both limits.
    for (const auto& c : doubles) EXPECT_EQ(truncToInt32(c.v), c.want) << c.v;

    // The rows just past each limit widen to int64 before adding or subtracting 1, as the same
    // step in 32 bits would overflow.
    const struct {
        int64_t v;
        int32_t want;
    } wide[] = {
        {0, 0}, {-7, -7}, {INT32_MAX, INT32_MAX}, {int64_t{INT32_MAX} + 1, INT32_MAX}, {INT64_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN}, {int64_t{INT32_MIN} - 1, INT32_MIN}, {INT64_MIN, INT32_MIN},
    };
    for (const auto& c : wide) EXPECT_EQ(clampToInt32(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace lensward::img::test
