// Resizing: nearest neighbour and bilinear, both on pixel centres.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/detail.h"
#include "imaging/imaging.h"

namespace lensward::img {

using detail::rowPtr;

namespace {

// The source is checked first, then the destination, so a call with both wrong logs just the
// source's fault. A source of zero area passes the first two checks and is refused only when the
// destination has pixels to fill.
Status checkResize(const char* fn, const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                   uint8_t* dst, int dstStep, int dstWidth, int dstHeight) {
    Status s = detail::check(fn, srcWidth, srcHeight, 1, {{src, srcStep}});
    if (isOk(s)) s = detail::check(fn, dstWidth, dstHeight, 1, {{dst, dstStep}});
    if (isOk(s) && !detail::empty(dstWidth, dstHeight) && detail::empty(srcWidth, srcHeight))
        s = detail::fail(fn, Status::BadSize);  // nothing to sample from
    return s;
}

// Source index of a destination index: floor((d + 0.5) * n / m), exactly.
inline int nearestIndex(int d, int n, int m) {
    // 64-bit products keep large sizes from overflowing. With n = 4 and m = 3 the indices for d =
    // 0, 1, 2 are 4/6 = 0, 12/6 = 2 and 20/6 = 3.
    const int64_t v = (2 * int64_t{d} + 1) * n / (2 * int64_t{m});
    // For d < m the quotient is already below n, so the min is just a guard on the index.
    return static_cast<int>(std::min<int64_t>(v, n - 1));
}

}  // namespace

Status resizeNearest8u(const uint8_t* src, int srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                       int dstStep, int dstWidth, int dstHeight) {
    Status s = checkResize("resizeNearest8u", src, srcStep, srcWidth, srcHeight, dst, dstStep,
                           dstWidth, dstHeight);
    if (!isOk(s) || detail::empty(dstWidth, dstHeight)) return s;
    // The column map is the same for every row, so it is worked out once. Source rows are still
    // being read while the destination is written, so the two images must not overlap.
    std::vector<int> xs(static_cast<size_t>(dstWidth));
    for (int x = 0; x < dstWidth; ++x) xs[x] = nearestIndex(x, srcWidth, dstWidth);
    for (int y = 0; y < dstHeight; ++y) {
        const uint8_t* rs = rowPtr(src, srcStep, nearestIndex(y, srcHeight, dstHeight));
        uint8_t* rd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < dstWidth; ++x) rd[x] = rs[xs[x]];
    }
    return s;
}

namespace {

// The two source positions to blend along one axis; i1 equals i0 at the far edge.
struct Tap {
    int i0, i1;
    double f;  // weight of i1
};

// Going from n = 2 to m = 4, d = 0 gives p = -0.25, clamped to 0, and d = 3 gives p = 1.25,
// clamped to 1, where i0 = i1 = 1 and f = 0. The clamp thus repeats the edge pixel and keeps both
// indices inside the source.
Tap linearTap(int d, int n, int m) {
    double p = (d + 0.5) * double(n) / double(m) - 0.5;
    p = std::clamp(p, 0.0, double(n - 1));
    const int i0 = static_cast<int>(p);
    return {i0, std::min(i0 + 1, n - 1), p - i0};
}

inline uint8_t roundEven(double v) {
    // 2.5 becomes 2 and 3.5 becomes 4. This relies on the caller's thread not having changed the
    // floating-point rounding mode.
    const double r = std::nearbyint(v);  // default mode: ties to even
    return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

}  // namespace

Status resizeLinear8u(const uint8_t* src, int srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                      int dstStep, int dstWidth, int dstHeight) {
    Status s = checkResize("resizeLinear8u", src, srcStep, srcWidth, srcHeight, dst, dstStep,
                           dstWidth, dstHeight);
    if (!isOk(s) || detail::empty(dstWidth, dstHeight)) return s;
    std::vector<Tap> xs(static_cast<size_t>(dstWidth));
    for (int x = 0; x < dstWidth; ++x) xs[x] = linearTap(x, srcWidth, dstWidth);
    for (int y = 0; y < dstHeight; ++y) {
        const Tap ty = linearTap(y, srcHeight, dstHeight);
        const uint8_t* r0 = rowPtr(src, srcStep, ty.i0);
        const uint8_t* r1 = rowPtr(src, srcStep, ty.i1);
        uint8_t* rd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < dstWidth; ++x) {
            const Tap& t = xs[x];
            // The byte differences are taken as int, so a falling edge gives a negative step
            // rather than wrapping.
            const double top = r0[t.i0] + (r0[t.i1] - r0[t.i0]) * t.f;
            const double bottom = r1[t.i0] + (r1[t.i1] - r1[t.i0]) * t.f;
            rd[x] = roundEven(top + (bottom - top) * ty.f);
        }
    }
    return s;
}

}  // namespace lensward::img
