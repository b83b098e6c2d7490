// Hot per-frame passes of the Gaussian background model, fused and vectorised
// (the generic forms are in imaging/): the residual of the frame against the
// background, the 3x3 erosion of the inner region, the foreground count, and
// the square and doubled square root of the learning step.
#pragma once

#include <cstdint>

namespace lensward::bgops {

// One pass: diff = |img - bg|, residual = max(0, diff - dev).
void residual8u(const uint8_t* img, int32_t imgStep, const uint8_t* bg, int32_t bgStep,
                const uint8_t* dev, int32_t devStep, uint8_t* diff, int32_t diffStep,
                uint8_t* residual, int32_t residualStep, int32_t w, int32_t h);
// dst = minimum of src over the 3x3 neighbourhood, on the inner
// (w - 2) x (h - 2) region only (the outer frame of dst is not touched);
// neighbours are read from src itself. scratch holds at least w bytes.
void erode3x3Inner(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t w,
                   int32_t h, uint8_t* scratch);
// One row of that erosion: dst[x] = min of the 3x3 block of rows r0, r1, r2
// around x, for x = 1 .. w - 2.
void erode3x3Row(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint8_t* dst, int32_t w,
                 uint8_t* scratch);
// Number of non-zero pixels.
int32_t countNonZero8u(const uint8_t* src, int32_t srcStep, int32_t w, int32_t h);
// In place: p = min(255, p * p) (img::sqr8u with scale factor 0).
void sqrSat8u(uint8_t* p, int32_t step, int32_t w, int32_t h);
// In place: p = round(2 * sqrt(p)), at most 32 (img::sqrt8u with scale factor -1).
void twiceSqrt8u(uint8_t* p, int32_t step, int32_t w, int32_t h);

}  // namespace lensward::bgops
