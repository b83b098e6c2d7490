// Whole-image 8-bit operations of the Gaussian background model, exact and
// vectorised: absolute difference, saturating subtraction, the scaled
// division of the low-contrast residual, the 3x3 erosion of the inner region,
// counting, saturating square and the doubled square root.
#pragma once

#include <cstdint>

namespace lensward::bgops {

// dst = |a - b|.
void absDiff8u(const uint8_t* a, int32_t aStep, const uint8_t* b, int32_t bStep, uint8_t* dst,
               int32_t dstStep, int32_t w, int32_t h);
// dst = max(0, a - b).
void subSat8u(const uint8_t* a, int32_t aStep, const uint8_t* b, int32_t bStep, uint8_t* dst,
              int32_t dstStep, int32_t w, int32_t h);
// dst = saturate(round(16 * num / den)), ties to even; x / 0 = 255, 0 / 0 = 0.
void divScaled16(const uint8_t* num, int32_t numStep, const uint8_t* den, int32_t denStep,
                 uint8_t* dst, int32_t dstStep, int32_t w, int32_t h);
// dst = minimum of src over the 3x3 neighbourhood, on the inner
// (w - 2) x (h - 2) region only (the outer frame of dst is not touched);
// neighbours are read from src itself. scratch holds at least w + 16 bytes.
void erode3x3Inner(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t w,
                   int32_t h, uint8_t* scratch);
// Number of non-zero pixels.
int32_t countNonZero8u(const uint8_t* src, int32_t srcStep, int32_t w, int32_t h);
// In place: p = saturate(p * p).
void sqr8u(uint8_t* p, int32_t step, int32_t w, int32_t h);
// In place: p = round(2 * sqrt(p)) (at most 32).
void twiceSqrt8u(uint8_t* p, int32_t step, int32_t w, int32_t h);

}  // namespace lensward::bgops
