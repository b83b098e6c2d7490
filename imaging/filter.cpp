// Neighbourhood primitives: 3x3 minimum (erosion) and 3x3 median, reading the real neighbours.
#include <algorithm>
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
            sort2(p1, p2); sort2(p4, p5); sort2(p7, p8);
            sort2(p0, p1); sort2(p3, p4); sort2(p6, p7);
            sort2(p1, p2); sort2(p4, p5); sort2(p7, p8);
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
    const std::vector<uint8_t> buf = copyWithRing(img, step, width, height);
    const int cw = width + 2;
    erodeRows(buf.data() + cw + 1, cw, img, step, width, height);
    return s;
}

Status erode3x3Min8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                     int height) {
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
    return erode3x3Min8u(rowPtr(src, srcStep, 1) + 1, srcStep, rowPtr(dst, dstStep, 1) + 1,
                         dstStep, width - 2, height - 2);
}

}  // namespace lensward::img

namespace lensward::img {

Status median3x3Filter8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                         int height) {
    Status s = check("median3x3Filter8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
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
