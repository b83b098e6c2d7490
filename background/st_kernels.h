// Row kernels of the spatio-temporal filter: 16-bit signed pixels, 8.8 fixed-point
// weights, 32-bit accumulation and saturating results. Each kernel works on one run
// of `len` pixels; the callers pass row pointers, so any row step is honoured.
#pragma once

#include <cstdint>

namespace lensward::st {

inline int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// dst[x] = sat16(round(sum_i w[i] * src[i][x] / 256)), all n terms summed in 32 bits
// (wrapping like the vector unit); the quotient is rounded half up. The kernel of a
// one-dimensional convolution: src[i] is the source shifted by the tap's offset.
void convolveRow16s(const int16_t* const* src, const int16_t* w, int n, int16_t* dst, int len);

// The fixed-point weighted sum: the first min(n, 8) products are summed in 32 bits
// and shifted right by 8 (toward minus infinity) with saturation; every further
// term adds low16((src[k][x] * w[k]) >> 8) with saturation.
void weightedSumRow16s(const int16_t* const* src, const int16_t* w, int n, int16_t* dst, int len);

// v = sat16((v * v) >> 8).
void squareShiftRow16s(int16_t* v, int len);

// dst = sat16(a + b); dst may be a or b.
void addSatRow16s(const int16_t* a, const int16_t* b, int16_t* dst, int len);

// v = sat16(v + c).
void addConstSatRow16s(int16_t* v, int16_t c, int len);

// v = c.
void setRow16s(int16_t* v, int16_t c, int len);

}  // namespace lensward::st
