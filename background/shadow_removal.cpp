/*
 * Tests a window in two stages. The first fills both ratio images for the whole window, after
 * optionally deriving the lowest accepted ratios from the scene's contrast. The second walks the
 * blocks and drops a block at the first check it fails: some foreground, some texture, correlation
 * with the background, then an even ratio. What remains is rewritten in place in the marked image;
 * blocks do not overlap, so the marks of one cannot affect the test of another.
 */
#include "background/shadow_removal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "imaging/imaging.h"

namespace lensward {
namespace {

constexpr int kBlock = 8;

inline const uint8_t* row(const uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}
inline uint8_t* row(uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}

}  // namespace

bool shadowWindowInside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height) {
    if (w <= 0 || h <= 0 || x < 0 || y < 0) return false;
    // Summed in 64 bits, because x + w can pass the int32_t range.
    const int64_t right = static_cast<int64_t>(x) + w;
    const int64_t bottom = static_cast<int64_t>(y) + h;
    return x < width && right < width && y < height && bottom < height;
}

int32_t removeShadowAndIllumination(const uint8_t* img, int32_t imgStep, const uint8_t* bg,
                                    int32_t bgStep, uint8_t* marked, int32_t markedStep,
                                    uint8_t* shadowRatio, int32_t shadowStep, uint8_t* illumRatio,
                                    int32_t illumStep, int32_t w, int32_t h,
                                    ShadowSensitivity& sens, const ShadowMarks& marks) {
    if (!img || !bg || !marked || !shadowRatio || !illumRatio || w <= 0 || h <= 0) return 0;

    if (sens.autoIllumination || sens.autoShadow) {
        // Scene contrast over the window without a border of 1/16 on each side.
        const int32_t bx = w / 16, by = h / 16;
        double mean = 0.0, sd = 0.0;
        img::meanStdDev8u(row(img, imgStep, by) + bx, imgStep, w - 2 * bx, h - 2 * by, &mean, &sd);
        // Leaves before the ratio images or the marks are touched.
        if (sd <= 20.0) return -1;
        const double k = sd <= 25.0 ? 0.5 : 2.0;
        // The spread weighs less in a scene of low contrast: mean 100 with sd 22 gives 25600 / 111
        // = 230, with sd 40 it gives 25600 / 180 = 142.
        const int32_t v = static_cast<int32_t>(std::trunc(256.0 * mean / (sd * k + mean)));
        if (sens.autoShadow) sens.shadow = v;
        if (sens.autoIllumination) sens.illumination = v;
    }

    // Ratios x 256, rounded half to even and saturated (scale factor -8).
    img::div8u(img, imgStep, bg, bgStep, shadowRatio, shadowStep, w, h, -8);
    img::div8u(bg, bgStep, img, imgStep, illumRatio, illumStep, w, h, -8);

    auto isFg = [&marks](uint8_t v) { return v >= marks.lo && v <= marks.hi; };
    int32_t rewritten = 0;
    for (int32_t y0 = 0; y0 < h; y0 += kBlock) {
        const int32_t bh = std::min(kBlock, h - y0);
        for (int32_t x0 = 0; x0 < w; x0 += kBlock) {
            const int32_t bw = std::min(kBlock, w - x0);
            bool any = false;
            for (int32_t y = y0; y < y0 + bh && !any; ++y) {
                const uint8_t* mr = row(marked, markedStep, y);
                for (int32_t x = x0; x < x0 + bw; ++x) any = any || isFg(mr[x]);
            }
            if (!any) continue;

            int32_t sBB = 0, sII = 0, sIB = 0;
            int32_t lo = 255, hi = 0;
            for (int32_t y = y0; y < y0 + bh; ++y) {
                const uint8_t* ir = row(img, imgStep, y);
                const uint8_t* br = row(bg, bgStep, y);
                for (int32_t x = x0; x < x0 + bw; ++x) {
                    const int32_t i = ir[x], b = br[x];
                    sBB += b * b;
                    sII += i * i;
                    sIB += i * b;
                    lo = std::min(lo, i);
                    hi = std::max(hi, i);
                }
            }
            // Keeps zero out of the divisors below and skips blocks whose frame has a single grey
            // level, which have no texture to compare.
            if (sII <= 0 || sBB <= 0 || hi - lo <= 0) continue;
            // Normalised correlation x 255; cannot overflow 32 bits since
            // sIB^2 <= sII * sBB (Cauchy-Schwarz) and a block has 64 pixels.
            const int32_t score = ((sIB * 255 / sBB) * sIB) / sII;

            // Equal energy takes the illumination branch.
            const bool darker = sII < sBB;
            const uint8_t* ratioImg = darker ? shadowRatio : illumRatio;
            const int32_t ratioStep = darker ? shadowStep : illumStep;
            const int32_t lowest = darker ? sens.shadow : sens.illumination;
            const uint8_t mark = darker ? marks.shadow : marks.illumination;

            // The integer divisions truncate, so even an exact scaled copy can miss 255:
            // background 100 and 200 with frame 50 and 100 gives 25000 * 255 / 50000 = 127, then
            // 127 * 25000 / 12500 = 254, which passes.
            if (score <= 250) continue;
            uint32_t rSum = 0, rSumSq = 0;
            for (int32_t y = y0; y < y0 + bh; ++y) {
                const uint8_t* rr = row(ratioImg, ratioStep, y);
                for (int32_t x = x0; x < x0 + bw; ++x) {
                    rSum += rr[x];
                    rSumSq += static_cast<uint32_t>(rr[x]) * rr[x];
                }
            }
            const double n = static_cast<double>(bw) * bh;
            const double mean = rSum / n;
            const double var = rSumSq / n - mean * mean;
            // Rounding can leave the variance of an even block just below 0, and sqrt would turn
            // that into NaN.
            const double sd = var > 0.0 ? std::sqrt(var) : 0.0;
            if (sd >= 20.0) continue;

            for (int32_t y = y0; y < y0 + bh; ++y) {
                const uint8_t* rr = row(ratioImg, ratioStep, y);
                uint8_t* mr = row(marked, markedStep, y);
                for (int32_t x = x0; x < x0 + bw; ++x) {
                    // 255 is left out because it also holds the saturated ratios. With a lowest
                    // ratio of 180 and background 100, a frame value of 75 gives 192 and is
                    // marked, while 60 gives 154 and stays foreground.
                    if (isFg(mr[x]) && rr[x] >= lowest && rr[x] <= 254) {
                        mr[x] = mark;
                        ++rewritten;
                    }
                }
            }
        }
    }
    return rewritten;
}

}  // namespace lensward
