// Neighbourhood primitives: 3x3 minimum (erosion) and median reading the real neighbours,
// valid 3x3 convolution.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/detail.h"
#include "imaging/imaging.h"

#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")

namespace lensward::img {

using detail::check;
using detail::empty;
using detail::rowPtr;

namespace {

// Region at src, ring readable: dst(x, y) = min over the 3x3 block around (x, y).
// Column minima first (w + 2 of them), then the minimum of three neighbouring columns.
void erodeRows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int w, int h) {
    std::vector<uint8_t> col(static_cast<size_t>(w) + 2);
    uint8_t* c = col.data();
    for (int y = 0; y < h; ++y) {
        // Starting one pixel to the left shifts the indices: c[x] is the minimum of source column
        // x - 1, so c[x] to c[x + 2] cover source columns x - 1 to x + 1.
        const uint8_t* r0 = rowPtr(src, srcStep, y - 1) - 1;
        const uint8_t* r1 = rowPtr(src, srcStep, y) - 1;
        const uint8_t* r2 = rowPtr(src, srcStep, y + 1) - 1;
        for (int x = 0; x < w + 2; ++x) c[x] = std::min(std::min(r0[x], r1[x]), r2[x]);
        uint8_t* rd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < w; ++x) rd[x] = std::min(std::min(c[x], c[x + 1]), c[x + 2]);
    }
}

// Copies the region with its ring into a packed buffer of (w + 2) x (h + 2).
std::vector<uint8_t> copyWithRing(const uint8_t* img, int step, int w, int h) {
    const size_t cw = static_cast<size_t>(w) + 2;
    std::vector<uint8_t> buf(cw * (static_cast<size_t>(h) + 2));
    // Row y lands in packed row y + 1, so the region's pixel (0, 0) ends up at offset cw + 1,
    // which the callers add before filtering.
    for (int y = -1; y <= h; ++y)
        std::memcpy(buf.data() + (y + 1) * cw, rowPtr(img, step, y) - 1, cw);
    return buf;
}

inline void sort2(uint8_t& a, uint8_t& b) {
    const uint8_t lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

// Median of nine by the 19-exchange network; branch-free, so the row loop vectorises.
void medianRows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* r0 = rowPtr(src, srcStep, y - 1);
        const uint8_t* r1 = rowPtr(src, srcStep, y);
        const uint8_t* r2 = rowPtr(src, srcStep, y + 1);
        uint8_t* rd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < w; ++x) {
            uint8_t p0 = r0[x - 1], p1 = r0[x], p2 = r0[x + 1];
            uint8_t p3 = r1[x - 1], p4 = r1[x], p5 = r1[x + 1];
            uint8_t p6 = r2[x - 1], p7 = r2[x], p8 = r2[x + 1];
            // These three lines sort each row of the block, so that p0 <= p1 <= p2, and likewise
            // p3 to p5 and p6 to p8.
            sort2(p1, p2); sort2(p4, p5); sort2(p7, p8);
            sort2(p0, p1); sort2(p3, p4); sort2(p6, p7);
            sort2(p1, p2); sort2(p4, p5); sort2(p7, p8);
            // From here p6 collects the largest row minimum, p4 the median of the row middles and
            // p2 the smallest row maximum. The median of those three is the median of all nine,
            // and the last exchanges move it into p4.
            sort2(p0, p3); sort2(p5, p8); sort2(p4, p7);
            sort2(p3, p6); sort2(p1, p4); sort2(p2, p5);
            sort2(p4, p7); sort2(p4, p2); sort2(p6, p4);
            sort2(p4, p2);
            rd[x] = p4;
        }
    }
}

}  // namespace

Status erode3x3Min8uInPlace(uint8_t* img, int step, int width, int height) {
    Status s = check("erode3x3Min8uInPlace", width, height, 1, {{img, step}});
    if (!isOk(s) || empty(width, height)) return s;
    // Filtering straight into img would read rows that are already eroded and let a dark pixel
    // spread down the image. Writes stay inside the region, so the ring in img is unchanged.
    const std::vector<uint8_t> buf = copyWithRing(img, step, width, height);
    const int cw = width + 2;
    erodeRows(buf.data() + cw + 1, cw, img, step, width, height);
    return s;
}

Status erode3x3Min8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                     int height) {
    // This catches the same image with the same step; for another kind of overlap nothing is
    // copied, so src and dst must then be disjoint.
    if (src == dst && srcStep == dstStep) return erode3x3Min8uInPlace(dst, dstStep, width, height);
    Status s = check("erode3x3Min8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    erodeRows(src, srcStep, dst, dstStep, width, height);
    return s;
}

Status erode3x3Interior8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                          int height) {
    Status s = check("erode3x3Interior8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || width < 3 || height < 3) return s;
    // The image's own border serves as the ring: a 10 x 8 image writes 8 x 6 pixels from (1, 1)
    // and leaves the border of dst as it was. Equal pointers stay equal after the shift, so
    // in-place calls still get their copy.
    return erode3x3Min8u(rowPtr(src, srcStep, 1) + 1, srcStep, rowPtr(dst, dstStep, 1) + 1,
                         dstStep, width - 2, height - 2);
}

}  // namespace lensward::img

namespace lensward::img {

Status median3x3Filter8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                         int height) {
    Status s = check("median3x3Filter8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // As with erosion, medians written in place would feed into the rows still to come, so the
    // filter reads from a copy.
    if (src == dst && srcStep == dstStep) {
        const std::vector<uint8_t> buf = copyWithRing(dst, dstStep, width, height);
        const int cw = width + 2;
        medianRows(buf.data() + cw + 1, cw, dst, dstStep, width, height);
    } else {
        medianRows(src, srcStep, dst, dstStep, width, height);
    }
    return s;
}

Status median3x3Interior8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                           int height) {
    Status s = check("median3x3Interior8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || width < 3 || height < 3) return s;
    return median3x3Filter8u(rowPtr(src, srcStep, 1) + 1, srcStep, rowPtr(dst, dstStep, 1) + 1,
                             dstStep, width - 2, height - 2);
}

}  // namespace lensward::img

namespace lensward::img {

namespace {

// Output pixel (x, y) belongs to source pixel (x + 1, y + 1), so dst is 2 smaller in width and
// height. store decides how the exact 64-bit sum is rounded and saturated to Out.
template <class Out, class Store>
Status convValid(const char* fn, const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                 const int kernel[9], Out* dst, int dstStep, Store store) {
    Status s = check(fn, srcWidth, srcHeight, 1, {{src, srcStep}});
    if (isOk(s) && !kernel) s = detail::fail(fn, Status::NullPointer);
    const int w = srcWidth - 2, h = srcHeight - 2;
    // A source without a full 3x3 block returns before dst is checked, so dst may even be null
    // then.
    if (!isOk(s) || w <= 0 || h <= 0) return s;
    s = check(fn, w, h, sizeof(Out), {{dst, dstStep}});
    if (!isOk(s)) return s;
    // Rotated kernel: k[i][j] weighs src(x + j, y + i).
    int k[9];
    // kernel[8] ends up on the top-left pixel and kernel[0] on the bottom-right, as convolution
    // requires; a kernel symmetric about its centre is unchanged.
    for (int t = 0; t < 9; ++t) k[t] = kernel[8 - t];
    for (int y = 0; y < h; ++y) {
        const uint8_t* r0 = rowPtr(src, srcStep, y);
        const uint8_t* r1 = rowPtr(src, srcStep, y + 1);
        const uint8_t* r2 = rowPtr(src, srcStep, y + 2);
        Out* rd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < w; ++x) {
            const int64_t sum = int64_t{k[0]} * r0[x] + int64_t{k[1]} * r0[x + 1] + int64_t{k[2]} * r0[x + 2] +
                                int64_t{k[3]} * r1[x] + int64_t{k[4]} * r1[x + 1] + int64_t{k[5]} * r1[x + 2] +
                                int64_t{k[6]} * r2[x] + int64_t{k[7]} * r2[x + 1] + int64_t{k[8]} * r2[x + 2];
            rd[x] = store(sum);
        }
    }
    return s;
}

}  // namespace

Status convValid3x3_8u(const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                       const int kernel[9], int divisor, uint8_t* dst, int dstStep) {
    // The rounding below relies on d >= 1: zero could not divide, and a negative d would upset the
    // sign test on sum.
    if (divisor < 1) return detail::fail("convValid3x3_8u", Status::BadArg);
    const int64_t d = divisor;
    return convValid("convValid3x3_8u", src, srcStep, srcWidth, srcHeight, kernel, dst, dstStep,
                     [d](int64_t sum) -> uint8_t {
                         if (sum <= 0) return 0;
                         int64_t q = sum / d;
                         const int64_t r = sum % d;
                         // Ties go to the even quotient: 5 / 2 has q = 2, r = 1 and stays 2, while
                         // 7 / 2 has q = 3 and becomes 4.
                         if (2 * r > d || (2 * r == d && (q & 1))) ++q;
                         return static_cast<uint8_t>(q > 255 ? 255 : q);
                     });
}

Status convValid3x3_8u32s(const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                          const int kernel[9], int32_t* dst, int dstStep) {
    return convValid("convValid3x3_8u32s", src, srcStep, srcWidth, srcHeight, kernel, dst, dstStep,
                     [](int64_t sum) {
                         // Clamping the 64-bit value first makes an oversized sum stick at the
                         // int32 limit instead of wrapping.
                         return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
                     });
}

}  // namespace lensward::img
