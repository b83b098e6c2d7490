/*
 * Stateless arithmetic on half-open rectangles. Coordinates are widened to 64 bits or double
 * before they are added or subtracted, and results that could leave the int32 range are clamped on
 * the way back. The signed gap between two spans feeds both rectangle-gap distances, while the
 * overlap tests share a separate pixel test. The floor distance at the end stands apart: it turns
 * two pixels into viewing rays and intersects them with the ground plane.
 */
#include "hostapi/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
// Empty columns (rows) between [a0, a0 + al) and [b0, b0 + bl): negative when they
// share pixels, 0 when adjacent. 64-bit so that no sum of int32 fields overflows.
int64_t gap(int64_t a0, int64_t al, int64_t b0, int64_t bl) {
    // For [0, 10) and [15, 20) this is max(5, -20) = 5; for [0, 10) and [8, 20) it is max(-2, -20)
    // = -2.
    return std::max(b0 - (a0 + al), a0 - (b0 + bl));
}

int64_t clampToInt(int64_t v) {
    return std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX);
}
}  // namespace

PathInfo* PathInfo_ctor(PathInfo* out, const IppiRect* rect, int64_t time) {
    if (out == nullptr) return nullptr;
    // Zeroing first covers the fields not set below and leaves an empty rectangle at the origin
    // when rect is null.
    std::memset(out, 0, sizeof(*out));
    out->m_i64Time = time;
    if (rect != nullptr) out->m_rect = *rect;
    return out;
}

void RectangleMerge(IppiRect* a, IppiRect b) {
    if (a == nullptr) return;
    const int64_t x0 = std::min<int64_t>(a->x, b.x);
    const int64_t y0 = std::min<int64_t>(a->y, b.y);
    const int64_t x1 = std::max<int64_t>(int64_t{a->x} + a->width, int64_t{b.x} + b.width);
    const int64_t y1 = std::max<int64_t>(int64_t{a->y} + a->height, int64_t{b.y} + b.height);
    a->x = static_cast<int32_t>(x0);
    a->y = static_cast<int32_t>(y0);
    // Two boxes at opposite ends of the int32 range span more than INT32_MAX, so the size
    // saturates instead of wrapping.
    a->width = static_cast<int32_t>(clampToInt(x1 - x0));
    a->height = static_cast<int32_t>(clampToInt(y1 - y0));
}

bool RectangleIntersect(IppiRect* a, IppiRect b) {
    if (a == nullptr) return false;
    const int64_t x0 = std::max<int64_t>(a->x, b.x);
    const int64_t y0 = std::max<int64_t>(a->y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t{a->x} + a->width, int64_t{b.x} + b.width);
    const int64_t y1 = std::min<int64_t>(int64_t{a->y} + a->height, int64_t{b.y} + b.height);
    // The position is written before the emptiness test, so a changes even when the result is
    // false: columns [0, 10) against [20, 30) leave x = 20, width = 0.
    a->x = static_cast<int32_t>(x0);
    a->y = static_cast<int32_t>(y0);
    if (x1 <= x0 || y1 <= y0) {
        a->width = 0;
        a->height = 0;
        return false;
    }
    // No clamp is needed: the overlap is no wider or taller than either input.
    a->width = static_cast<int32_t>(x1 - x0);
    a->height = static_cast<int32_t>(y1 - y0);
    return true;
}

// [a0 - tol, a0 + al + tol) and [b0, b0 + bl) share at least one pixel.
bool sharesPixels(int64_t a0, int64_t al, int64_t b0, int64_t bl, int64_t tol) {
    // With a = [0, 10) and b = [12, 20), tol 2 compares 12 > 12 and fails, while tol 3 compares 13
    // > 12 and succeeds.
    return std::min(a0 + al + tol, b0 + bl) > std::max(a0 - tol, b0);
}

int RectanglesOverlapXYTol(IppiRect a, IppiRect b, int tx, int ty) {
    return sharesPixels(a.x, a.width, b.x, b.width, tx) && sharesPixels(a.y, a.height, b.y, b.height, ty) ? 1 : 0;
}

int RectanglesOverlap(IppiRect a, IppiRect b, int tol) { return RectanglesOverlapXYTol(a, b, tol, tol); }

int MinDistBtwn2Rects(IppiRect a, IppiRect b) {
    // A negative gap means overlap on that axis and must count as 0, or its square would add
    // distance. Gaps of 3 columns and 4 rows give 5.
    const double gx = static_cast<double>(std::max<int64_t>(0, gap(a.x, a.width, b.x, b.width)));
    const double gy = static_cast<double>(std::max<int64_t>(0, gap(a.y, a.height, b.y, b.height)));
    // The cap comes before the cast because converting an out-of-range double to int is undefined.
    return static_cast<int>(std::min(std::sqrt(gx * gx + gy * gy), static_cast<double>(INT32_MAX)));
}

IppiPoint GetCenter(IppiRect r) {
    return IppiPoint{static_cast<int32_t>(clampToInt(int64_t{r.x} + r.width / 2)),
                     static_cast<int32_t>(clampToInt(int64_t{r.y} + r.height / 2))};
}

double GetDistance(int x1, int y1, int x2, int y2) {
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    return std::sqrt(dx * dx + dy * dy);
}

double GetDistanceMax(IppiRect a, IppiRect b) {
    // These edges lie one past the last pixel in both rectangles, so the extra one cancels out.
    // With equal origins and sizes 10x10 and 13x14, the corners move 0, 3, 4 and 5, and the result
    // is 5.
    const int64_t ax1 = int64_t{a.x} + a.width, ay1 = int64_t{a.y} + a.height;
    const int64_t bx1 = int64_t{b.x} + b.width, by1 = int64_t{b.y} + b.height;
    const double d[4][2] = {{double(b.x) - a.x, double(b.y) - a.y},
                            {double(bx1 - ax1), double(b.y) - a.y},
                            {double(b.x) - a.x, double(by1 - ay1)},
                            {double(bx1 - ax1), double(by1 - ay1)}};
    double m = 0.0;
    for (const auto& c : d) m = std::max(m, std::sqrt(c[0] * c[0] + c[1] * c[1]));
    return m;
}

int approx_distance(int dx, int dy) {
    // Widened before negation, since -INT_MIN does not fit in an int.
    int64_t a = dx < 0 ? -int64_t{dx} : dx;
    int64_t b = dy < 0 ? -int64_t{dy} : dy;
    const int64_t mx = std::max(a, b);
    const int64_t mn = std::min(a, b);
    // For (3, 4): 4 * 1007 + 3 * 441 = 5351, less 160 because 4 < 48, is 5191; adding 512 and
    // shifting by 10 gives 5.
    int64_t approx = mx * 1007 + mn * 441;
    if (mx < (mn << 4)) approx -= mx * 40;
    return static_cast<int>(clampToInt((approx + 512) >> 10));
}

double ContourDistBtwnExtractedObjs(const ConnectedComponent* a, const ConnectedComponent* b, IppiPoint* d) {
    // Set before the null checks, so d is defined on the -1 path too.
    if (d != nullptr) *d = IppiPoint{0, 0};
    if (a == nullptr || b == nullptr) return -1.0;
    // The component record begins with its bounding rectangle (four int32).
    IppiRect ra, rb;
    // ConnectedComponent is only declared here, so the rectangle is taken as raw bytes rather than
    // through a member.
    std::memcpy(&ra, a, sizeof(ra));
    std::memcpy(&rb, b, sizeof(rb));
    const int64_t gx = std::max<int64_t>(0, gap(ra.x, ra.width, rb.x, rb.width));
    const int64_t gy = std::max<int64_t>(0, gap(ra.y, ra.height, rb.y, rb.height));
    // Only the reported gaps are clamped; the returned length uses the full 64-bit values.
    if (d != nullptr) *d = IppiPoint{static_cast<int32_t>(clampToInt(gx)), static_cast<int32_t>(clampToInt(gy))};
    return std::sqrt(double(gx) * double(gx) + double(gy) * double(gy));
}

double Normalize(IppiRect r, double P) {
    // Written as !(P > 0.0) so that NaN is rejected as well.
    if (!(P > 0.0) || r.width <= 0 || r.height <= 0) return 0.0;
    return std::sqrt(double(r.width) * double(r.height)) / P;
}

double GetRealDistanceOfTwoPoints(int x1, int y1, int x2, int y2, int width, int height, double K1, double K2,
                                  double K3) {
    if (width <= 0 || height <= 0) return -1.0;
    if (!std::isfinite(K1) || !std::isfinite(K2) || !std::isfinite(K3)) return -1.0;
    if (!(K1 > 0.0) || !(K3 > 0.0) || !(K2 > K3)) return -1.0;
    // With K1 = 3, K2 = 6, K3 = 3 the tilt is atan(0.5), about 26.6 degrees, and the bottom row
    // looks down 45, so halfFov is about 18.4. At height 480 that gives f = 240 / (1/3) = 720.
    const double tilt = std::atan(K1 / K2);             // depression of the optical axis
    const double halfFov = std::atan(K1 / K3) - tilt;   // centre row to bottom row
    // When K2 is barely above K3 the two angles can round to the same value, and the division by
    // tan below would have no finite result.
    if (!(halfFov > 0.0)) return -1.0;
    const double f = (height / 2.0) / std::tan(halfFov);  // focal length, pixels
    const double c = std::cos(tilt), s = std::sin(tilt);
    struct Floor {
        bool ok;
        double lateral, forward;
    };
    auto toFloor = [&](int x, int y) {
        const double u = x - width / 2.0;
        const double v = y - height / 2.0;
        // Rotates the ray (u, v, f) by the tilt into its downward and forward parts. The same f
        // serves both axes, so pixels are taken as square.
        const double down = f * s + v * c;
        const double forward = f * c - v * s;
        // At or above the horizon the ray never meets the floor.
        if (!(down > 1e-9 * f)) return Floor{false, 0.0, 0.0};
        // Scales the ray so that it drops exactly K1, the camera height, which puts its end on the
        // floor.
        const double t = K1 / down;
        return Floor{true, u * t, forward * t};
    };
    const Floor p = toFloor(x1, y1), q = toFloor(x2, y2);
    if (!p.ok || !q.ok) return -1.0;
    return std::hypot(p.lateral - q.lateral, p.forward - q.forward);
}
