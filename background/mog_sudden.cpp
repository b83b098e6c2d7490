// MOG sudden-movement test: is an extracted object only the background seen
// displaced by a few pixels (a camera shake), rather than something new?
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "background/mog_model.h"

namespace lensward {
namespace {

inline const uint8_t* rowAt(const uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}

// Variances are never 0 by construction; the guard keeps a division defined.
inline int32_t safeVar(int16_t v) { return v != 0 ? v : 1; }

// 25 d^2 / var >= 37.5 with signed integer division: the pixel is far from the
// best background component.
inline bool farFrom(int32_t d, int16_t var) { return (25 * d * d) / safeVar(var) >= 38; }

double stdDevOver(const uint8_t* img, int32_t step, int32_t x, int32_t y, int32_t w, int32_t h) {
    uint64_t sum = 0, sumSq = 0;
    for (int32_t j = y; j < y + h; ++j) {
        const uint8_t* r = rowAt(img, step, j);
        for (int32_t i = x; i < x + w; ++i) {
            sum += r[i];
            sumSq += static_cast<uint32_t>(r[i]) * r[i];
        }
    }
    const double n = static_cast<double>(w) * h;
    const double mean = static_cast<double>(sum) / n;
    const double var = static_cast<double>(sumSq) / n - mean * mean;
    return var > 0.0 ? std::sqrt(var) : 0.0;
}

}  // namespace

int32_t mogCheckSuddenMovement(BgMOG* m, const uint8_t* img, int32_t step, const uint8_t* fg,
                               int32_t fgStep, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Decision: a rectangle reaching off the image is tested on its part inside.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, m->width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, m->height);
    if (w <= 0 || h <= 0 || x1 <= x0 || y1 <= y0) return 0;
    const int32_t rx = static_cast<int32_t>(x0), ry = static_cast<int32_t>(y0);
    const int32_t rw = static_cast<int32_t>(x1 - x0), rh = static_cast<int32_t>(y1 - y0);

    // Flat areas cannot tell a shift from a new object.
    if (stdDevOver(img, step, rx, ry, rw, rh) < 15.0) return 0;

    const int32_t R = m->radius;
    const bool graded = m->p.useNewSegmentation;
    int64_t foreground = 0, displaced = 0;
    for (int32_t yy = std::max(ry, R + 1); yy < std::min(ry + rh, m->height - R); ++yy) {
        const uint8_t* ir = rowAt(img, step, yy);
        const uint8_t* fr = rowAt(fg, fgStep, yy);
        const uint16_t* bm = m->bestMean.ptr<uint16_t>(yy);
        const int16_t* bv = m->bestVar.ptr<int16_t>(yy);
        for (int32_t xx = rx; xx < rx + rw; ++xx) {
            const bool isFg = graded ? farFrom(ir[xx] - (bm[xx] >> 8), bv[xx]) : fr[xx] != 0;
            if (!isFg) continue;
            ++foreground;
            if (!graded || xx <= R || xx >= m->width - R) continue;
            // Closest background value in the patch around the pixel, first in row order.
            const int32_t c = ir[xx];
            int32_t best = 256, bestVar = 0;
            for (int32_t py = yy - R; py <= yy + R; ++py) {
                const uint16_t* pm = m->bestMean.ptr<uint16_t>(py);
                const int16_t* pv = m->bestVar.ptr<int16_t>(py);
                for (int32_t px = xx - R; px <= xx + R; ++px) {
                    const int32_t q = std::abs(static_cast<int32_t>(pm[px] >> 8) - c);
                    if (q < best) {
                        best = q;
                        bestVar = pv[px];
                    }
                }
            }
            const int16_t var = static_cast<int16_t>(bestVar);
            const int32_t mm = best * best;
            const bool far = farFrom(best, var) && mm > 4 * static_cast<int32_t>(var);
            if (var < 400 && !far) ++displaced;
        }
    }
    const int64_t limit = static_cast<int64_t>(0.75 * static_cast<double>(foreground));
    return limit > 0 && displaced >= limit ? 1 : 0;
}

}  // namespace lensward
