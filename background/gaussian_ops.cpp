/*
 * Computes per-pixel passes over 8-bit images with no state of its own: the caller supplies the
 * buffers and byte steps, and a step of 0 works when h is 1. With SSE2 a row goes 16 pixels at a
 * time and a scalar loop finishes the tail; without it the scalar loop does the whole row, so both
 * forms must give the same bytes. For the foreground, the residual feeds the erosion and the
 * eroded rows are counted. For learning, squared differences are blended into the variance, and
 * the doubled root is taken of the rounded variance.
 */
#include "background/gaussian_ops.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lensward::bgops {
namespace {

// The step is widened before the multiplication, so a large step times y cannot overflow 32 bits.
inline const uint8_t* row(const uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}
inline uint8_t* row(uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}

#if defined(__SSE2__)
// The unaligned forms are required: the erosion loads from x - 1 and x + 1.
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

}  // namespace

void residual8u(const uint8_t* img, int32_t imgStep, const uint8_t* bg, int32_t bgStep,
                const uint8_t* dev, int32_t devStep, uint8_t* diff, int32_t diffStep,
                uint8_t* residual, int32_t residualStep, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* ri = row(img, imgStep, y);
        const uint8_t* rb = row(bg, bgStep, y);
        const uint8_t* rs = row(dev, devStep, y);
        uint8_t* rd = row(diff, diffStep, y);
        uint8_t* rt = row(residual, residualStep, y);
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16) {
            const __m128i a = load(ri + x), b = load(rb + x);
            // Saturating subtraction turns a negative result into 0, so at least one side is 0 and
            // the OR yields the other: 10 against 14 gives 0 | 4 = 4.
            const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            store(rd + x, d);
            store(rt + x, _mm_subs_epu8(d, load(rs + x)));
        }
#endif
        for (; x < w; ++x) {
            const uint8_t d = static_cast<uint8_t>(ri[x] > rb[x] ? ri[x] - rb[x] : rb[x] - ri[x]);
            rd[x] = d;
            rt[x] = static_cast<uint8_t>(d > rs[x] ? d - rs[x] : 0);
        }
    }
}

void erode3x3Row(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint8_t* d, int32_t w,
                 uint8_t* scratch) {
    if (w < 3) return;
    // The 3x3 minimum is split into column minima, then the minimum of three neighbouring columns.
    // vmin is complete before d is written.
    uint8_t* vmin = scratch;
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= w; x += 16)
        store(vmin + x, _mm_min_epu8(_mm_min_epu8(load(r0 + x), load(r1 + x)), load(r2 + x)));
#endif
    for (; x < w; ++x) vmin[x] = std::min(std::min(r0[x], r1[x]), r2[x]);
    x = 1;
#if defined(__SSE2__)
    // The load at x + 1 reaches vmin[x + 16], so 17 pixels must remain, not 16. With w = 18 one
    // vector pass writes d[1] to d[16], the whole inner row.
    for (; x + 17 <= w; x += 16)
        store(d + x,
              _mm_min_epu8(_mm_min_epu8(load(vmin + x - 1), load(vmin + x)), load(vmin + x + 1)));
#endif
    for (; x < w - 1; ++x) d[x] = std::min(std::min(vmin[x - 1], vmin[x]), vmin[x + 1]);
}

void erode3x3Inner(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t w,
                   int32_t h, uint8_t* scratch) {
    if (w < 3 || h < 3) return;
    // src and dst must be different images, because row y of src is read again for row y + 1.
    for (int32_t y = 1; y < h - 1; ++y)
        erode3x3Row(row(src, srcStep, y - 1), row(src, srcStep, y), row(src, srcStep, y + 1),
                    row(dst, dstStep, y), w, scratch);
}

int32_t countNonZero8u(const uint8_t* src, int32_t srcStep, int32_t w, int32_t h) {
    int64_t zeros = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = row(src, srcStep, y);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi8(1);
        __m128i acc = zero;  // two 64-bit sums of zero pixels
        for (; x + 16 <= w; x += 16) {
            const __m128i isZero = _mm_and_si128(_mm_cmpeq_epi8(load(r + x), zero), one);
            // The sum against zero adds up the ones of each 8-byte half into a 64-bit lane, so
            // long rows cannot wrap a byte counter.
            acc = _mm_add_epi64(acc, _mm_sad_epu8(isZero, zero));
        }
        zeros += _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc));
#endif
        for (; x < w; ++x) zeros += r[x] == 0;
    }
    return static_cast<int32_t>(static_cast<int64_t>(w) * h - zeros);
}

void sqrSat8u(uint8_t* p, int32_t step, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* r = row(p, step, y);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i cap = _mm_set1_epi8(16);  // 16^2 already saturates
        for (; x + 16 <= w; x += 16) {
            // Capping first keeps the 16-bit product positive: 200 * 200 = 40000 would read as a
            // negative word and pack to 0, while 16 * 16 = 256 packs to 255.
            const __m128i v = _mm_min_epu8(load(r + x), cap);
            const __m128i lo = _mm_unpacklo_epi8(v, zero);
            const __m128i hi = _mm_unpackhi_epi8(v, zero);
            store(r + x, _mm_packus_epi16(_mm_mullo_epi16(lo, lo), _mm_mullo_epi16(hi, hi)));
        }
#endif
        for (; x < w; ++x) r[x] = static_cast<uint8_t>(std::min(255u, unsigned{r[x]} * r[x]));
    }
}

void twiceSqrt8u(uint8_t* p, int32_t step, int32_t w, int32_t h) {
    // 2 sqrt(v) is never within 0.003 of a half integer for v <= 255 ((k + 1/2)^2
    // is never 4v), far above the float error, so floor(2 sqrt(v) + 1/2) in
    // single precision is the exact rounding, independent of the FPU mode.
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* r = row(p, step, y);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128 two = _mm_set1_ps(2.0f), half = _mm_set1_ps(0.5f);
        // Adding a half and truncating does the rounding: 5 gives 4.47 + 0.5 = 4.97, so 4; 255
        // gives 32.4, so 32.
        auto root4 = [&](__m128i v32) {
            const __m128 f = _mm_sqrt_ps(_mm_cvtepi32_ps(v32));
            return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(f, two), half));
        };
        for (; x + 16 <= w; x += 16) {
            const __m128i v = load(r + x);
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            const __m128i a = _mm_packs_epi32(root4(_mm_unpacklo_epi16(lo, zero)),
                                              root4(_mm_unpackhi_epi16(lo, zero)));
            const __m128i b = _mm_packs_epi32(root4(_mm_unpacklo_epi16(hi, zero)),
                                              root4(_mm_unpackhi_epi16(hi, zero)));
            store(r + x, _mm_packus_epi16(a, b));
        }
#endif
        for (; x < w; ++x)
            r[x] = static_cast<uint8_t>(std::sqrt(static_cast<float>(r[x])) * 2.0f + 0.5f);
    }
}

}  // namespace lensward::bgops
