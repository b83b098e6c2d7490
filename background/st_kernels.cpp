#include "background/st_kernels.h"

#include <opencv2/core/hal/intrin.hpp>

namespace lensward::st {

namespace {

// Wrapping 32-bit product sum, the arithmetic of the vector unit.
inline int32_t wrapMac(int32_t acc, int16_t a, int16_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(acc) +
                                static_cast<uint32_t>(static_cast<int32_t>(a) * b));
}

inline int16_t low16ShiftedProduct(int16_t p, int16_t w) {
    const int32_t prod = static_cast<int32_t>(p) * w;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(prod >> 8) & 0xffffu));
}

inline int16_t addSat(int16_t a, int16_t b) { return sat16(static_cast<int32_t>(a) + b); }

#if CV_SIMD128
// Accumulates terms [first, last) of a product sum for eight pixels at x: pairs of
// terms go through one multiply-add of interleaved pixels against (w0, w1).
inline void macTerms8(const int16_t* const* src, const int16_t* w, int first, int last, int x,
                      cv::v_int32x4& lo, cv::v_int32x4& hi) {
    int i = first;
    for (; i + 1 < last; i += 2) {
        const cv::v_int16x8 a = cv::v_load(src[i] + x);
        const cv::v_int16x8 b = cv::v_load(src[i + 1] + x);
        const uint32_t pair = static_cast<uint16_t>(w[i]) | (static_cast<uint32_t>(static_cast<uint16_t>(w[i + 1])) << 16);
        const cv::v_int16x8 wp = cv::v_reinterpret_as_s16(cv::v_setall_u32(pair));
        cv::v_int16x8 z0, z1;
        cv::v_zip(a, b, z0, z1);
        lo = lo + cv::v_dotprod(z0, wp);
        hi = hi + cv::v_dotprod(z1, wp);
    }
    if (i < last) {
        const cv::v_int16x8 a = cv::v_load(src[i] + x);
        const cv::v_int16x8 wp = cv::v_reinterpret_as_s16(cv::v_setall_u32(static_cast<uint16_t>(w[i])));
        cv::v_int16x8 z0, z1;
        cv::v_zip(a, cv::v_setzero_s16(), z0, z1);
        lo = lo + cv::v_dotprod(z0, wp);
        hi = hi + cv::v_dotprod(z1, wp);
    }
}
#endif

}  // namespace

void convolveRow16s(const int16_t* const* src, const int16_t* w, int n, int16_t* dst, int len) {
    int x = 0;
#if CV_SIMD128
    const cv::v_int32x4 half = cv::v_setall_s32(128);
    for (; x + 8 <= len; x += 8) {
        cv::v_int32x4 lo = half, hi = half;
        macTerms8(src, w, 0, n, x, lo, hi);
        cv::v_store(dst + x, cv::v_pack(lo >> 8, hi >> 8));
    }
#endif
    for (; x < len; ++x) {
        int32_t acc = 128;
        for (int i = 0; i < n; ++i) acc = wrapMac(acc, src[i][x], w[i]);
        dst[x] = sat16(acc >> 8);
    }
}

void weightedSumRow16s(const int16_t* const* src, const int16_t* w, int n, int16_t* dst, int len) {
    const int head = n < 8 ? n : 8;
    int x = 0;
#if CV_SIMD128
    for (; x + 8 <= len; x += 8) {
        cv::v_int32x4 lo = cv::v_setzero_s32(), hi = cv::v_setzero_s32();
        macTerms8(src, w, 0, head, x, lo, hi);
        cv::v_int16x8 out = cv::v_pack(lo >> 8, hi >> 8);
        for (int k = head; k < n; ++k) {
            // Bits 8..23 of the 32-bit product: low half shifted down, high half up.
            const cv::v_int16x8 p = cv::v_load(src[k] + x);
            const cv::v_int16x8 wk = cv::v_setall_s16(w[k]);
            const cv::v_uint16x8 pl = cv::v_reinterpret_as_u16(cv::v_mul_wrap(p, wk));
            const cv::v_uint16x8 ph = cv::v_reinterpret_as_u16(cv::v_mul_hi(p, wk));
            out = out + cv::v_reinterpret_as_s16((pl >> 8) | (ph << 8));
        }
        cv::v_store(dst + x, out);
    }
#endif
    for (; x < len; ++x) {
        int32_t acc = 0;
        for (int i = 0; i < head; ++i) acc = wrapMac(acc, src[i][x], w[i]);
        int16_t out = sat16(acc >> 8);
        for (int k = head; k < n; ++k) out = addSat(out, low16ShiftedProduct(src[k][x], w[k]));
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
