/*
 * Filters rows of 16-bit pixels with fixed-point weights, eight pixels at a time where 128-bit
 * SIMD exists and one at a time for the rest. The two multi-term kernels first gather their
 * non-zero terms, pick a template instance by the term count, and let a scalar loop finish the
 * last len % 8 pixels. Both paths must agree bit for bit, or a pixel's value would depend on its
 * position in the row, so a change to wrapping, shifting or saturation in one belongs in the other
 * too.
 */
#include "background/st_kernels.h"

#include <opencv2/core/hal/intrin.hpp>

namespace lensward::st {

namespace {

// Wrapping 32-bit product sum, the arithmetic of the vector unit.
inline int32_t wrapMac(int32_t acc, int16_t a, int16_t b) {
    // Added as unsigned because signed overflow is undefined in C++; the product itself fits,
    // since the largest, -32768 * -32768, is 2^30.
    return static_cast<int32_t>(static_cast<uint32_t>(acc) +
                                static_cast<uint32_t>(static_cast<int32_t>(a) * b));
}

// Wraps instead of clamping: 20000 * 1000 = 20000000, shifted gives 78125, and its low 16 bits
// read 12589.
inline int16_t low16ShiftedProduct(int16_t p, int16_t w) {
    const int32_t prod = static_cast<int32_t>(p) * w;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(prod >> 8) & 0xffffu));
}

inline int16_t addSat(int16_t a, int16_t b) { return sat16(static_cast<int32_t>(a) + b); }

// Terms with a zero weight add exactly nothing (also to the low-16 tail), so the
// kernels drop them up front; the remaining ones keep their group.
struct Terms {
    const int16_t* src[64];
    int16_t w[64];
    int count = 0;
    void add(const int16_t* s, int16_t wt) {
        if (wt != 0 && count < 64) {
            src[count] = s;
            w[count] = wt;
            ++count;
        }
    }
};

#if CV_SIMD128
// Puts w0 in the low half of each 32-bit lane and w1 in the high half, the order in which v_zip
// lays out the pixels. The uint16_t casts keep a negative w0 from sign-extending over w1: (-1, 2)
// becomes 0x0002ffff.
inline cv::v_int16x8 weightPair(int16_t w0, int16_t w1) {
    const uint32_t pair = static_cast<uint16_t>(w0) | (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16);
    return cv::v_reinterpret_as_s16(cv::v_setall_u32(pair));
}

// Sum of K terms for eight pixels at x, in 32 bits: pairs of terms go through one
// multiply-add of interleaved pixels against (w0, w1).
template <int K>
inline void macFixed(const int16_t* const* src, const cv::v_int16x8* wp, int x, cv::v_int32x4& lo,
                     cv::v_int32x4& hi) {
#pragma GCC unroll 16
    for (int i = 0; i + 1 < K; i += 2) {
        cv::v_int16x8 z0, z1;
        // z0 holds pixels 0 to 3 and z1 pixels 4 to 7 as (term i, term i + 1) pairs, so each dot
        // product yields one 32-bit sum per pixel.
        cv::v_zip(cv::v_load(src[i] + x), cv::v_load(src[i + 1] + x), z0, z1);
        lo = lo + cv::v_dotprod(z0, wp[i / 2]);
        hi = hi + cv::v_dotprod(z1, wp[i / 2]);
    }
    if (K % 2) {
        cv::v_int16x8 z0, z1;
        cv::v_zip(cv::v_load(src[K - 1] + x), cv::v_setzero_s16(), z0, z1);
        lo = lo + cv::v_dotprod(z0, wp[K / 2]);
        hi = hi + cv::v_dotprod(z1, wp[K / 2]);
    }
}

inline void macAny(const int16_t* const* src, const cv::v_int16x8* wp, int k, int x, cv::v_int32x4& lo,
                   cv::v_int32x4& hi) {
    for (int i = 0; i < k; i += 2) {
        cv::v_int16x8 z0, z1;
        cv::v_zip(cv::v_load(src[i] + x), i + 1 < k ? cv::v_load(src[i + 1] + x) : cv::v_setzero_s16(), z0, z1);
        lo = lo + cv::v_dotprod(z0, wp[i / 2]);
        hi = hi + cv::v_dotprod(z1, wp[i / 2]);
    }
}

inline void pairWeights(const Terms& t, int first, int k, cv::v_int16x8* wp) {
    for (int i = 0; i < k; i += 2) wp[i / 2] = weightPair(t.w[first + i], i + 1 < k ? t.w[first + i + 1] : 0);
}

// Fixed-point weighted sum of the head terms (and the low-16 tail) over [0, len8).
template <int K>
void weightedSumVec(const Terms& t, int heads, int16_t* dst, int len8) {
    cv::v_int16x8 wp[32];
    pairWeights(t, 0, heads, wp);
    const int16_t* src[64];
    for (int i = 0; i < t.count; ++i) src[i] = t.src[i];
    for (int x = 0; x < len8; x += 8) {
        cv::v_int32x4 lo = cv::v_setzero_s32(), hi = cv::v_setzero_s32();
        // K = -1 stands for no head terms, and macAny then loops zero times. K = 0 would run
        // macFixed<1> here with a weight pair that was not set.
        if (K >= 0)
            macFixed<(K > 0 ? K : 1)>(src, wp, x, lo, hi);
        else
            macAny(src, wp, heads, x, lo, hi);
        // The shift comes before the saturating pack; packing first would clamp sums that still
        // carry their 8 fraction bits.
        cv::v_int16x8 out = cv::v_pack(lo >> 8, hi >> 8);
        for (int k = heads; k < t.count; ++k) {
            // Bits 8..23 of the 32-bit product: low half shifted down, high half up.
            const cv::v_int16x8 p = cv::v_load(src[k] + x);
            const cv::v_int16x8 wk = cv::v_setall_s16(t.w[k]);
            const cv::v_uint16x8 pl = cv::v_reinterpret_as_u16(cv::v_mul_wrap(p, wk));
            const cv::v_uint16x8 ph = cv::v_reinterpret_as_u16(cv::v_mul_hi(p, wk));
            // For 20000 * 1000 = 0x01312d00, pl >> 8 is 0x002d and ph << 8 is 0x3100, together
            // 0x312d = 12589, as in the scalar helper. The outer + saturates, so the order of the
            // tail terms matters.
            out = out + cv::v_reinterpret_as_s16((pl >> 8) | (ph << 8));
        }
        cv::v_store(dst + x, out);
    }
}

template <int K>
void convolveVec(const Terms& t, int16_t* dst, int len8) {
    cv::v_int16x8 wp[32];
    pairWeights(t, 0, t.count, wp);
    // Half of 256, so the shift rounds half up: a sum of 384 gives 2 and -384 gives -1.
    const cv::v_int32x4 half = cv::v_setall_s32(128);
    const int16_t* src[64];
    for (int i = 0; i < t.count; ++i) src[i] = t.src[i];
    for (int x = 0; x < len8; x += 8) {
        cv::v_int32x4 lo = half, hi = half;
        if (K > 0)
            macFixed<(K > 0 ? K : 1)>(src, wp, x, lo, hi);
        else
            macAny(src, wp, t.count, x, lo, hi);
        cv::v_store(dst + x, cv::v_pack(lo >> 8, hi >> 8));
    }
}
#endif

}  // namespace

// dst must not overlap the shifted sources, since a stored pixel could be read again as a
// neighbour in a later step.
void convolveRow16s(const int16_t* const* src, const int16_t* w, int n, int16_t* dst, int len) {
    Terms t;
    for (int i = 0; i < n; ++i) t.add(src[i], w[i]);
    int x = 0;
#if CV_SIMD128
    const int len8 = len & ~7;
    switch (t.count) {
        case 0: break;
        case 1: convolveVec<1>(t, dst, len8); break;
        case 2: convolveVec<2>(t, dst, len8); break;
        case 3: convolveVec<3>(t, dst, len8); break;
        case 4: convolveVec<4>(t, dst, len8); break;
        case 5: convolveVec<5>(t, dst, len8); break;
        case 6: convolveVec<6>(t, dst, len8); break;
        case 7: convolveVec<7>(t, dst, len8); break;
        case 8: convolveVec<8>(t, dst, len8); break;
        case 9: convolveVec<9>(t, dst, len8); break;
        case 10: convolveVec<10>(t, dst, len8); break;
        case 11: convolveVec<11>(t, dst, len8); break;
        case 12: convolveVec<12>(t, dst, len8); break;
        case 13: convolveVec<13>(t, dst, len8); break;
        // K = 0 selects the run-time loop, for 14 terms and more.
        default: convolveVec<0>(t, dst, len8); break;
    }
    if (t.count == 0)
        for (int i = 0; i < len8; ++i) dst[i] = 0;
    x = len8;
#endif
    for (; x < len; ++x) {
        int32_t acc = 128;
        for (int i = 0; i < t.count; ++i) acc = wrapMac(acc, t.src[i][x], t.w[i]);
        dst[x] = sat16(acc >> 8);
    }
}

void weightedSumRow16s(const int16_t* const* src, const int16_t* w, int n, int16_t* dst, int len) {
    Terms t;
    const int head = n < 8 ? n : 8;
    for (int i = 0; i < head; ++i) t.add(src[i], w[i]);
    // Counts the non-zero weights among the first eight inputs. With nine inputs and only w[2]
    // zero it is 7, and the ninth input still goes to the tail instead of filling the gap.
    const int heads = t.count;
    for (int i = head; i < n; ++i) t.add(src[i], w[i]);
    int x = 0;
#if CV_SIMD128
    const int len8 = len & ~7;
    switch (heads) {
        case 0: weightedSumVec<-1>(t, heads, dst, len8); break;
        case 1: weightedSumVec<1>(t, heads, dst, len8); break;
        case 2: weightedSumVec<2>(t, heads, dst, len8); break;
        case 3: weightedSumVec<3>(t, heads, dst, len8); break;
        case 4: weightedSumVec<4>(t, heads, dst, len8); break;
        case 5: weightedSumVec<5>(t, heads, dst, len8); break;
        case 6: weightedSumVec<6>(t, heads, dst, len8); break;
        case 7: weightedSumVec<7>(t, heads, dst, len8); break;
        default: weightedSumVec<8>(t, heads, dst, len8); break;
    }
    x = len8;
#endif
    for (; x < len; ++x) {
        int32_t acc = 0;
        for (int i = 0; i < heads; ++i) acc = wrapMac(acc, t.src[i][x], t.w[i]);
        int16_t out = sat16(acc >> 8);
        for (int k = heads; k < t.count; ++k) out = addSat(out, low16ShiftedProduct(t.src[k][x], t.w[k]));
        dst[x] = out;
    }
}

void squareShiftRow16s(int16_t* v, int len) {
    int x = 0;
#if CV_SIMD128
    for (; x + 8 <= len; x += 8) {
        const cv::v_int16x8 a = cv::v_load(v + x);
        cv::v_int32x4 lo, hi;
        cv::v_mul_expand(a, a, lo, hi);
        cv::v_store(v + x, cv::v_pack(lo >> 8, hi >> 8));
    }
#endif
    // Clamps from |v| = 2897 on: 2896 gives 32761, while 2897 would give 32783.
    for (; x < len; ++x) v[x] = sat16((static_cast<int32_t>(v[x]) * v[x]) >> 8);
}

void addSatRow16s(const int16_t* a, const int16_t* b, int16_t* dst, int len) {
    int x = 0;
#if CV_SIMD128
    for (; x + 8 <= len; x += 8) cv::v_store(dst + x, cv::v_load(a + x) + cv::v_load(b + x));
#endif
    for (; x < len; ++x) dst[x] = addSat(a[x], b[x]);
}

void addConstSatRow16s(int16_t* v, int16_t c, int len) {
    int x = 0;
#if CV_SIMD128
    const cv::v_int16x8 vc = cv::v_setall_s16(c);
    for (; x + 8 <= len; x += 8) cv::v_store(v + x, cv::v_load(v + x) + vc);
#endif
    for (; x < len; ++x) v[x] = addSat(v[x], c);
}

void setRow16s(int16_t* v, int16_t c, int len) {
    for (int x = 0; x < len; ++x) v[x] = c;
}

}  // namespace lensward::st
