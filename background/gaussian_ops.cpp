#include "background/gaussian_ops.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "background/shadow_removal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lensward::bgops {
namespace {

inline const uint8_t* row(const uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}
inline uint8_t* row(uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}

#if defined(__SSE2__)
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// Binary per-pixel operation with a 16-lane vector body and a scalar tail.
template <typename Vec, typename Scalar>
void binary(const uint8_t* a, int32_t aStep, const uint8_t* b, int32_t bStep, uint8_t* dst,
            int32_t dstStep, int32_t w, int32_t h, Vec vec, Scalar scalar) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* ra = row(a, aStep, y);
        const uint8_t* rb = row(b, bStep, y);
        uint8_t* rd = row(dst, dstStep, y);
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16) store(rd + x, vec(load(ra + x), load(rb + x)));
#else
        (void)vec;
#endif
        for (; x < w; ++x) rd[x] = scalar(ra[x], rb[x]);
    }
}

}  // namespace

void absDiff8u(const uint8_t* a, int32_t aStep, const uint8_t* b, int32_t bStep, uint8_t* dst,
               int32_t dstStep, int32_t w, int32_t h) {
    binary(
        a, aStep, b, bStep, dst, dstStep, w, h,
        [](auto va, auto vb) {
#if defined(__SSE2__)
            return _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
#else
            return va;
#endif
        },
        [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x > y ? x - y : y - x); });
}

void subSat8u(const uint8_t* a, int32_t aStep, const uint8_t* b, int32_t bStep, uint8_t* dst,
              int32_t dstStep, int32_t w, int32_t h) {
    binary(
        a, aStep, b, bStep, dst, dstStep, w, h,
        [](auto va, auto vb) {
#if defined(__SSE2__)
            return _mm_subs_epu8(va, vb);
#else
            return va;
#endif
        },
        [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x > y ? x - y : 0); });
}

void divScaled16(const uint8_t* num, int32_t numStep, const uint8_t* den, int32_t denStep,
                 uint8_t* dst, int32_t dstStep, int32_t w, int32_t h) {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (uint32_t n = 0; n < 256; ++n)
            for (uint32_t d = 0; d < 256; ++d) t[n * 256 + d] = scaledDivRound8u(n, d, 4);
        return t;
    }();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* rn = row(num, numStep, y);
        const uint8_t* rd = row(den, denStep, y);
        uint8_t* ro = row(dst, dstStep, y);
        for (int32_t x = 0; x < w; ++x) ro[x] = table[rn[x] * 256u + rd[x]];
    }
}

void erode3x3Inner(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t w,
                   int32_t h, uint8_t* scratch) {
    if (w < 3 || h < 3) return;
    uint8_t* vmin = scratch;
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* r0 = row(src, srcStep, y - 1);
        const uint8_t* r1 = row(src, srcStep, y);
        const uint8_t* r2 = row(src, srcStep, y + 1);
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16)
            store(vmin + x, _mm_min_epu8(_mm_min_epu8(load(r0 + x), load(r1 + x)), load(r2 + x)));
#endif
        for (; x < w; ++x) vmin[x] = std::min(std::min(r0[x], r1[x]), r2[x]);

        uint8_t* d = row(dst, dstStep, y);
        x = 1;
#if defined(__SSE2__)
        for (; x + 17 <= w; x += 16)
            store(d + x,
                  _mm_min_epu8(_mm_min_epu8(load(vmin + x - 1), load(vmin + x)), load(vmin + x + 1)));
#endif
        for (; x < w - 1; ++x) d[x] = std::min(std::min(vmin[x - 1], vmin[x]), vmin[x + 1]);
    }
}

int32_t countNonZero8u(const uint8_t* src, int32_t srcStep, int32_t w, int32_t h) {
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = row(src, srcStep, y);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= w; x += 16) {
            const unsigned zeros =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(r + x), zero)));
            n += 16 - __builtin_popcount(zeros);
        }
#endif
        for (; x < w; ++x) n += r[x] != 0;
    }
    return static_cast<int32_t>(n);
}

void sqr8u(uint8_t* p, int32_t step, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* r = row(p, step, y);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i cap = _mm_set1_epi8(16);  // 16^2 already saturates
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_min_epu8(load(r + x), cap);
            const __m128i lo = _mm_unpacklo_epi8(v, zero);
            const __m128i hi = _mm_unpackhi_epi8(v, zero);
            store(r + x, _mm_packus_epi16(_mm_mullo_epi16(lo, lo), _mm_mullo_epi16(hi, hi)));
        }
#endif
        for (; x < w; ++x) r[x] = static_cast<uint8_t>(std::min(255u, static_cast<unsigned>(r[x]) * r[x]));
    }
}

void twiceSqrt8u(uint8_t* p, int32_t step, int32_t w, int32_t h) {
    // round(2 * sqrt(v)) = round(sqrt(4v)); 4v is never a square of a half
    // integer, so there are no ties and the integer search is exact.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t k = 0;
            while ((k + 1) * (k + 1) <= 4 * v) ++k;           // k = floor(sqrt(4v))
            if (4 * k * k + 4 * k + 1 < 16 * v) ++k;          // (k + 0.5)^2 < 4v
            t[v] = static_cast<uint8_t>(k);
        }
        return t;
    }();
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* r = row(p, step, y);
        for (int32_t x = 0; x < w; ++x) r[x] = table[r[x]];
    }
}

}  // namespace lensward::bgops
