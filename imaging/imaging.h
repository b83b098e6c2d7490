// Image primitives with exact integer semantics.
//
// Every function works on a region given as (pointer, row step in bytes, width, height) and
// honours the step: rows are `step` bytes apart, never assumed to be `width`. Pointwise
// operations accept a destination that is exactly one of the sources (same pointer and
// step), so each has an in-place form for free.
//
// Argument checks, common to all: a null pointer, a negative width or height, a step
// smaller than one row of the region, or a misaligned 16/32-bit image fails with a
// Status and one level-2 log line naming the function; nothing is written then. A region
// of zero area is valid and does nothing (counts and statistics over it are 0).
//
// Functions named "...3x3..." that take a region (not a whole image) read the one-pixel
// ring around it: the caller guarantees that ring is readable memory. The "...Interior..."
// forms take a whole image instead, and work on its inner (width - 2) x (height - 2) part.
#pragma once

#include <cstdint>
#include <vector>

namespace lensward::img {

enum class Status : int {
    Ok = 0,
    NullPointer = -1,
    BadSize = -2,   // negative width or height, or an empty region where one is needed
    BadStep = -3,   // step below one row, or a 16/32-bit image misaligned
    BadArg = -4,    // an argument outside its documented range
};

inline bool isOk(Status s) { return s == Status::Ok; }
const char* statusText(Status s);

// ---- conversions -----------------------------------------------------------------------

// Truncation toward zero saturated to int32; NaN gives 0, so that absurd
// settings or measurements never make the conversion undefined.
inline int32_t truncToInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A 64-bit value saturated to int32.
inline int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// ---- copy and fill -------------------------------------------------------------------

Status copy8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height);
Status setValue8u(uint8_t value, uint8_t* dst, int dstStep, int width, int height);

// ---- saturating arithmetic ----------------------------------------------------------

// dst = |a - b|
Status absDiff8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst,
                 int dstStep, int width, int height);
// dst = min(255, a + b)
Status add8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst,
             int dstStep, int width, int height);
// dst = max(0, a - b)  (note the order: a minus b)
Status sub8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst,
             int dstStep, int width, int height);

// dst = |src - value|
Status absDiffConst8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                      int height, uint8_t value);
// dst = saturate16(a + b), signed and unsigned
Status add16s(const int16_t* a, int aStep, const int16_t* b, int bStep, int16_t* dst, int dstStep,
              int width, int height);
Status add16u(const uint16_t* a, int aStep, const uint16_t* b, int bStep, uint16_t* dst,
              int dstStep, int width, int height);
// dst = src >> shift (shift >= 16 gives 0; a negative shift is BadArg)
Status rShiftConst16u(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, int width,
                      int height, int shift);
// dst = min(255, src)
Status convert16uTo8u(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                      int height);

// Running average into a float image: acc = acc + (src - acc) * rate, in single precision;
// rate 1 restarts it from the frame (acc = src exactly).
Status addWeighted8u32f(const uint8_t* src, int srcStep, float* acc, int accStep, int width,
                        int height, float rate);
// dst = src rounded to the nearest integer (ties to even) and saturated to 0..255; NaN gives 0.
Status convert32fTo8u(const float* src, int srcStep, uint8_t* dst, int dstStep, int width,
                      int height);

// Scaled operations: the exact result is multiplied by 2^-scaleFactor, rounded to the
// nearest integer with ties to even, and saturated to 0..255. Any scale factor is valid.

// dst = round(src^2 * 2^-scaleFactor)
Status sqr8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
             int scaleFactor);
// dst = round(sqrt(src) * 2^-scaleFactor)
Status sqrt8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
              int scaleFactor);
// dst = round(num * 2^-scaleFactor / den); a zero denominator gives 255, and 0 when the
// numerator is 0 too (unlike cv::divide, which gives 0 for every x / 0).
Status div8u(const uint8_t* num, int numStep, const uint8_t* den, int denStep, uint8_t* dst,
             int dstStep, int width, int height, int scaleFactor);

// ---- bitwise operations and comparison -----------------------------------------------

Status and8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep,
             int width, int height);
Status or8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep,
            int width, int height);
Status not8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height);
// srcDst = srcDst AND src (OR src); img = NOT img
inline Status andInPlace8u(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep,
                           int width, int height) {
    return and8u(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, width, height);
}
inline Status orInPlace8u(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep,
                          int width, int height) {
    return or8u(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, width, height);
}
inline Status notInPlace8u(uint8_t* img, int step, int width, int height) {
    return not8u(img, step, img, step, width, height);
}

enum class CmpOp { Less, LessEq, Eq, GreaterEq, Greater };
// dst = 255 where (src op value) holds, else 0
Status compareConst8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                      int height, uint8_t value, CmpOp op);

// ---- thresholds (in place) -----------------------------------------------------------

// pixels below `threshold` become `value`
Status thresholdLTValInPlace8u(uint8_t* img, int step, int width, int height, uint8_t threshold,
                               uint8_t value);
// pixels above `threshold` become `value`
Status thresholdGTValInPlace8u(uint8_t* img, int step, int width, int height, uint8_t threshold,
                               uint8_t value);
// pixels below `thresholdLT` become `valueLT`, the others above `thresholdGT` become
// `valueGT`. Unlike IPP's form, thresholdLT > thresholdGT is allowed (the first test wins),
// so (15, 0, 14, 1) turns a difference image into 0/1 in one pass.
Status thresholdLTValGTValInPlace8u(uint8_t* img, int step, int width, int height,
                                    uint8_t thresholdLT, uint8_t valueLT, uint8_t thresholdGT,
                                    uint8_t valueGT);

// ---- 3x3 morphology ---------------------------------------------------------------------

// dst(x, y) = minimum of src over the 3x3 neighbourhood of (x, y), for the width x height
// region at src; reads the ring around it. dst == src runs the in-place form.
Status erode3x3Min8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                     int height);
// The same in place: every result comes from the values before the step.
Status erode3x3Min8uInPlace(uint8_t* img, int step, int width, int height);
// Whole image of width x height: erodes the inner (width - 2) x (height - 2) part into dst,
// reading the real neighbours; dst's outer frame is not written. Images narrower or lower
// than 3 pixels have no inner part: nothing is written.
Status erode3x3Interior8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                          int height);

// dst(x, y) = median of src over the 3x3 neighbourhood of (x, y), for the width x height
// region at src; reads the ring around it. dst == src filters in place (from the values
// before the step).
Status median3x3Filter8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                         int height);
// Whole image: the median of the inner (width - 2) x (height - 2) part into dst, reading the
// real neighbours; dst's outer frame is not written.
Status median3x3Interior8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                           int height);

// Valid 3x3 convolution of a srcWidth x srcHeight image: dst is (srcWidth - 2) x
// (srcHeight - 2) (nothing when either is below 3). A true convolution: kernel[0..8] is given
// rows top to bottom and is applied rotated by 180 degrees, dst(x, y) =
// sum kernel[3i + j] * src(x + 2 - j, y + 2 - i). The 8-bit form divides by `divisor`
// (>= 1, ties to even) and saturates; the 32-bit form keeps the raw sums.
Status convValid3x3_8u(const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                       const int kernel[9], int divisor, uint8_t* dst, int dstStep);
Status convValid3x3_8u32s(const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                          const int kernel[9], int32_t* dst, int dstStep);

// ---- gradient flood fill -------------------------------------------------------------

struct FillRegion {
    int x = 0, y = 0, width = 0, height = 0;  // bounding rectangle of the filled pixels
    int64_t area = 0;                         // number of filled pixels
};

// Work memory of the fill, kept by the caller between fills so that a fill allocates only
// when an image grows.
class FloodFillBuffer {
public:
    void reserve(int width, int height);

private:
    friend Status floodFillGrad8u(uint8_t*, int, int, int, int, int, uint8_t, int, int, FillRegion*,
                                  FloodFillBuffer&);
    std::vector<uint8_t> visited_;  // one byte per pixel, all 0 between fills
    std::vector<uint64_t> stack_;   // y << 36 | x << 8 | original value
};

// 8-connected gradient flood fill from (seedX, seedY): a neighbour of a filled pixel joins
// when its original value v satisfies filled - lowerDelta <= v <= filled + upperDelta, where
// `filled` is the original value of that filled pixel. Every joined pixel is painted with
// `newValue`; the region reports the bounding rectangle and the area. BadArg for a seed
// outside the image or a delta outside 0..255.
Status floodFillGrad8u(uint8_t* img, int step, int width, int height, int seedX, int seedY,
                       uint8_t newValue, int lowerDelta, int upperDelta, FillRegion* region,
                       FloodFillBuffer& buffer);

// ---- resize ----------------------------------------------------------------------------

// Nearest neighbour on pixel centres: dst(x, y) = src(floor((x + 0.5) * srcW / dstW),
// floor((y + 0.5) * srcH / dstH)), computed exactly in integers.
Status resizeNearest8u(const uint8_t* src, int srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                       int dstStep, int dstWidth, int dstHeight);
// Bilinear on pixel centres (source position (x + 0.5) * srcW / dstW - 0.5, clamped to the
// image), no antialiasing; the weighted value is rounded to nearest, ties to even.
Status resizeLinear8u(const uint8_t* src, int srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                      int dstStep, int dstWidth, int dstHeight);

// ---- statistics ----------------------------------------------------------------------

// Number of pixels with lower <= value <= upper (0 when lower > upper).
Status countInRange8u(const uint8_t* src, int step, int width, int height, uint8_t lower,
                      uint8_t upper, int64_t* count);
// Mean and population standard deviation (divided by the pixel count); either output may
// be null. Over no pixels both are 0.
Status meanStdDev8u(const uint8_t* src, int step, int width, int height, double* mean,
                    double* stdDev);
// The same over the pixels where the mask is non-zero.
Status meanStdDevMasked8u(const uint8_t* src, int step, const uint8_t* mask, int maskStep,
                          int width, int height, double* mean, double* stdDev);
Status mean8u(const uint8_t* src, int step, int width, int height, double* mean);
Status meanMasked8u(const uint8_t* src, int step, const uint8_t* mask, int maskStep, int width,
                    int height, double* mean);
// The minimum and its first position in row order; BadSize over an empty region. Any of
// the outputs may be null.
Status minIndx8u(const uint8_t* src, int step, int width, int height, uint8_t* minValue, int* x,
                 int* y);
// hist[v] = number of pixels of value v, for v = 0..255.
Status histogram8u(const uint8_t* src, int step, int width, int height, uint32_t hist[256]);

}  // namespace lensward::img
