/*
 * Finds foreground pixels whose 8x8 block looks like the background made evenly darker or
 * brighter, and rewrites them with a shadow or illumination mark. Thresholds can first be derived
 * from the image contrast; two ratio planes are then filled for the whole frame, and each block is
 * judged on them before single pixels change. A window bounds test and a border copy stand beside
 * this. The only state that outlives a call is in the caller's buffers and sensitivity struct.
 */
#include "background/mog_fallback.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace lensward::mogtmp {
namespace {

inline const uint8_t* row(const uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}
inline uint8_t* row(uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}

void meanStdDev(const uint8_t* p, int32_t step, int32_t w, int32_t h, double& mean, double& sd) {
    uint64_t sum = 0, sumSq = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = row(p, step, y);
        for (int32_t x = 0; x < w; ++x) {
            sum += r[x];
            sumSq += static_cast<uint32_t>(r[x]) * r[x];
        }
    }
    const double n = static_cast<double>(w) * h;
    mean = n > 0 ? static_cast<double>(sum) / n : 0.0;
    const double var = n > 0 ? static_cast<double>(sumSq) / n - mean * mean : 0.0;
    // Rounding can push the variance of a flat area slightly below zero, which would make the
    // square root NaN.
    sd = var > 0.0 ? std::sqrt(var) : 0.0;
}

// Returns num / den scaled by 256, rounded to nearest and capped at 255: 100 over 200 gives 128,
// while equal values give 256 and so 255. Over a zero divisor, 0 gives 0 and anything else 255.
uint8_t divRound(uint32_t num, uint32_t den) {
    if (den == 0) return num == 0 ? 0 : 255;
    const uint32_t n = num << 8;
    uint32_t q = n / den;
    const uint32_t r2 = 2 * (n % den);
    if (r2 > den || (r2 == den && (q & 1))) ++q;
    return static_cast<uint8_t>(std::min<uint32_t>(q, 255));
}

}  // namespace

// The far edges are strict: with width 100, x = 92 and w = 8 fail because 100 < 100 is false. The
// 64-bit sums keep x + w from overflowing.
bool shadowWindowInside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height) {
    if (w <= 0 || h <= 0 || x < 0 || y < 0) return false;
    return x < width && int64_t{x} + w < width && y < height && int64_t{y} + h < height;
}

// Copies just the outermost rows and columns, each to the same position; the interior of dst stays
// as it was.
void ReplicateBorder8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    std::memcpy(row(dst, dstStep, 0), row(src, srcStep, 0), static_cast<size_t>(w));
    std::memcpy(row(dst, dstStep, h - 1), row(src, srcStep, h - 1), static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        row(dst, dstStep, y)[0] = row(src, srcStep, y)[0];
        row(dst, dstStep, y)[w - 1] = row(src, srcStep, y)[w - 1];
    }
}

int32_t removeShadowAndIllumination(const uint8_t* img, int32_t imgStep, const uint8_t* bg,
                                    int32_t bgStep, uint8_t* marked, int32_t markedStep,
                                    uint8_t* shadowRatio, int32_t shadowStep, uint8_t* illumRatio,
                                    int32_t illumStep, int32_t w, int32_t h,
                                    ShadowSensitivity& sens, const ShadowMarks& marks) {
    if (sens.autoIllumination || sens.autoShadow) {
        const int32_t bx = w / 16, by = h / 16;
        double mean = 0.0, sd = 0.0;
        meanStdDev(row(img, imgStep, by) + bx, imgStep, w - 2 * bx, h - 2 * by, mean, sd);
        // Too little contrast for a threshold: this exit comes before any write, so the marks,
        // ratio planes and sens keep their old contents.
        if (sd <= 20.0) return -1;
        const double k = sd <= 25.0 ? 0.5 : 2.0;
        // Higher contrast lowers the threshold and so accepts stronger changes: mean 100 with sd
        // 50 gives 25600 / 200 = 128, with sd 22 it gives 25600 / 111, cut to 230.
        const int32_t v = static_cast<int32_t>(std::trunc(256.0 * mean / (sd * k + mean)));
        if (sens.autoShadow) sens.shadow = v;
        if (sens.autoIllumination) sens.illumination = v;
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t i = row(img, imgStep, y)[x], b = row(bg, bgStep, y)[x];
            row(shadowRatio, shadowStep, y)[x] = divRound(i, b);
            row(illumRatio, illumStep, y)[x] = divRound(b, i);
        }
    auto isFg = [&marks](uint8_t v) { return v >= marks.lo && v <= marks.hi; };
    int32_t rewritten = 0;
    for (int32_t y0 = 0; y0 < h; y0 += 8) {
        const int32_t bh = std::min(8, h - y0);
        for (int32_t x0 = 0; x0 < w; x0 += 8) {
            const int32_t bw = std::min(8, w - x0);
            bool any = false;
            int32_t sBB = 0, sII = 0, sIB = 0, lo = 255, hi = 0;
            for (int32_t y = y0; y < y0 + bh; ++y)
                for (int32_t x = x0; x < x0 + bw; ++x) {
                    any = any || isFg(row(marked, markedStep, y)[x]);
                    const int32_t i = row(img, imgStep, y)[x], b = row(bg, bgStep, y)[x];
                    sBB += b * b;
                    sII += i * i;
                    sIB += i * b;
                    lo = std::min(lo, i);
                    hi = std::max(hi, i);
                }
            if (!any || sII <= 0 || sBB <= 0 || hi - lo <= 0) continue;
            // Squared correlation of image and background, 255 at most. A block at exactly half
            // the background's brightness gives 127 * 0.5 / 0.25 = 254, so uniform dimming still
            // scores high. A full block's sums stay near 4.2 million, which keeps the products
            // within 32 bits.
            const int32_t score = ((sIB * 255 / sBB) * sIB) / sII;
            const bool darker = sII < sBB;
            // The plane is chosen so that the expected change gives ratios below 256: image over
            // background when darker, background over image when brighter.
            uint8_t* ratio = darker ? shadowRatio : illumRatio;
            const int32_t rstep = darker ? shadowStep : illumStep;
            const int32_t lowest = darker ? sens.shadow : sens.illumination;
            const uint8_t mark = darker ? marks.shadow : marks.illumination;
            double rm = 0.0, rsd = 0.0;
            meanStdDev(row(ratio, rstep, y0) + x0, rstep, bw, bh, rm, rsd);
            if (score <= 250 || rsd >= 20.0) continue;
            for (int32_t y = y0; y < y0 + bh; ++y)
                for (int32_t x = x0; x < x0 + bw; ++x) {
                    uint8_t& v = row(marked, markedStep, y)[x];
                    const uint8_t r = row(ratio, rstep, y)[x];
                    // A ratio of 255 means no change in the block's direction, or hardly any, so
                    // such pixels keep their mark.
                    if (isFg(v) && r >= lowest && r <= 254) {
                        v = mark;
                        ++rewritten;
                    }
                }
        }
    }
    return rewritten;
}

}  // namespace lensward::mogtmp
