// MOG sudden-movement test: is an extracted object only the background seen
// displaced by a few pixels (a camera shake), rather than something new?
#include <algorithm>
#include <cstddef>

#include "background/mog_model.h"
#include "imaging/imaging.h"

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
    double sd = 0.0;
    img::meanStdDev8u(rowAt(img, step, ry) + rx, step, rw, rh, nullptr, &sd);
    if (sd < 15.0) return 0;

    const int32_t R = m->radius;
    const bool graded = m->p.useNewSegmentation;
    const int32_t yBegin = std::max(ry, R + 1), yEnd = std::min(ry + rh, m->height - R);
    if (yBegin >= yEnd) return 0;

    // Background grey levels (high byte of the best means) around the rectangle.
    const int32_t s16 = static_cast<int32_t>(m->bestHigh16.step);
    const int32_t s8 = static_cast<int32_t>(m->bestHigh.step);
    if (graded) {
        const cv::Rect around = cv::Rect(rx - R, yBegin - R, rw + 2 * R, yEnd - yBegin + 2 * R) &
                                cv::Rect(0, 0, m->width, m->height);
        img::rShiftConst16u(m->bestMean.ptr<uint16_t>(around.y) + around.x,
                            static_cast<int32_t>(m->bestMean.step),
                            m->bestHigh16.ptr<uint16_t>(around.y) + around.x, s16, around.width,
                            around.height, 8);
        img::convert16uTo8u(m->bestHigh16.ptr<uint16_t>(around.y) + around.x, s16,
                            m->bestHigh.ptr<uint8_t>(around.y) + around.x, s8, around.width,
                            around.height);
    }

    const int32_t side = 2 * R + 1;
    const int32_t ps = static_cast<int32_t>(m->patch.step);
    int64_t foreground = 0, displaced = 0;
    for (int32_t yy = yBegin; yy < yEnd; ++yy) {
        const uint8_t* ir = rowAt(img, step, yy);
        const uint8_t* fr = rowAt(fg, fgStep, yy);
        const uint8_t* bh = m->bestHigh.ptr<uint8_t>(yy);
        const int16_t* bv = m->bestVar.ptr<int16_t>(yy);
        for (int32_t xx = rx; xx < rx + rw; ++xx) {
            const bool isFg = graded ? farFrom(ir[xx] - bh[xx], bv[xx]) : fr[xx] != 0;
            if (!isFg) continue;
            ++foreground;
            if (!graded || xx <= R || xx >= m->width - R) continue;
            // Closest background value in the patch around the pixel, first in row order.
            img::absDiffConst8u(m->bestHigh.ptr<uint8_t>(yy - R) + (xx - R), s8, m->patch.data,
                                ps, side, side, ir[xx]);
            uint8_t closest = 0;
            int px = 0, py = 0;
            img::minIndx8u(m->patch.data, ps, side, side, &closest, &px, &py);
            const int16_t var = m->bestVar.ptr<int16_t>(yy - R + py)[xx - R + px];
            const int32_t mm = static_cast<int32_t>(closest) * closest;
            const bool far = farFrom(closest, var) && mm > 4 * static_cast<int32_t>(var);
            if (var < 400 && !far) ++displaced;
        }
    }
    const int64_t limit = static_cast<int64_t>(0.75 * static_cast<double>(foreground));
    return limit > 0 && displaced >= limit ? 1 : 0;
}

}  // namespace lensward
