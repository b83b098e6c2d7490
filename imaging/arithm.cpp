// Pointwise primitives: copy and fill, saturating arithmetic, scaled operations, thresholds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/detail.h"
#include "imaging/imaging.h"

// The row loops below are written for the vectoriser; -O2 alone keeps them scalar.
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")

namespace lensward::img {

using detail::check;
using detail::empty;
using detail::rowPtr;

namespace {

// Output depends on a and b at the same position alone, so d may be either input when the steps
// match. Steps are byte distances even for 16-bit elements, hence rowPtr and not plain pointer
// arithmetic on T.
template <class T, class Op>
void binaryRows(const T* a, int aStep, const T* b, int bStep, T* d, int dStep, int w, int h,
                Op op) {
    for (int y = 0; y < h; ++y) {
        const T* ra = rowPtr(a, aStep, y);
        const T* rb = rowPtr(b, bStep, y);
        T* rd = rowPtr(d, dStep, y);
        for (int x = 0; x < w; ++x) rd[x] = op(ra[x], rb[x]);
    }
}

// The in-place thresholds pass one image as both s and d, which works because op sees a single
// pixel, read before it is overwritten.
template <class T, class Op>
void unaryRows(const T* s, int sStep, T* d, int dStep, int w, int h, Op op) {
    for (int y = 0; y < h; ++y) {
        const T* rs = rowPtr(s, sStep, y);
        T* rd = rowPtr(d, dStep, y);
        for (int x = 0; x < w; ++x) rd[x] = op(rs[x]);
    }
}

// The table lets sqr8u and sqrt8u do their floating-point work 256 times per call, not once per
// pixel. All 256 entries must be filled.
void lookupRows(const uint8_t* s, int sStep, uint8_t* d, int dStep, int w, int h,
                const uint8_t lut[256]) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* rs = rowPtr(s, sStep, y);
        uint8_t* rd = rowPtr(d, dStep, y);
        for (int x = 0; x < w; ++x) rd[x] = lut[rs[x]];
    }
}

// Nearest integer, ties to even, saturated to 0..255; t >= 0 and finite.
inline uint8_t roundHalfEvenSat(double t) {
    double r = std::floor(t);
    const double f = t - r;  // exact for t below 2^52
    // A tie moves up only from an odd floor: 2.5 has floor 2 and stays 2, while 3.5 has floor 3
    // and becomes 4.
    if (f > 0.5 || (f == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    // Saturation has to come before the cast, because converting a double that does not fit
    // uint8_t is undefined.
    return r >= 255.0 ? uint8_t{255} : static_cast<uint8_t>(r);
}

}  // namespace

Status copy8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height) {
    Status s = check("copy8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height) || (src == dst && srcStep == dstStep)) return s;
    // Rows are copied one by one, which leaves the bytes between width and step in dst untouched.
    // memmove, unlike memcpy, allows the two rows to overlap.
    for (int y = 0; y < height; ++y)
        std::memmove(rowPtr(dst, dstStep, y), rowPtr(src, srcStep, y), static_cast<size_t>(width));
    return s;
}

Status setValue8u(uint8_t value, uint8_t* dst, int dstStep, int width, int height) {
    Status s = check("setValue8u", width, height, 1, {{dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    for (int y = 0; y < height; ++y) std::memset(rowPtr(dst, dstStep, y), value, static_cast<size_t>(width));
    return s;
}

Status absDiff8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst,
                 int dstStep, int width, int height) {
    Status s = check("absDiff8u", width, height, 1, {{a, aStep}, {b, bStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    binaryRows(a, aStep, b, bStep, dst, dstStep, width, height,
               [](uint8_t p, uint8_t q) { return static_cast<uint8_t>(p > q ? p - q : q - p); });
    return s;
}

Status add8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep,
             int width, int height) {
    Status s = check("add8u", width, height, 1, {{a, aStep}, {b, bStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    binaryRows(a, aStep, b, bStep, dst, dstStep, width, height, [](uint8_t p, uint8_t q) {
        // The sum can reach 510, so it is formed in unsigned and capped before the cast: 200 + 100
        // = 300 is stored as 255, where byte arithmetic would wrap to 44.
        const unsigned v = unsigned{p} + q;
        return static_cast<uint8_t>(v > 255u ? 255u : v);
    });
    return s;
}

Status sub8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep,
             int width, int height) {
    Status s = check("sub8u", width, height, 1, {{a, aStep}, {b, bStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // The order of the operands matters, unlike in absDiff8u: 80 - 50 gives 30, but 50 - 80 is cut
    // to 0.
    binaryRows(a, aStep, b, bStep, dst, dstStep, width, height,
               [](uint8_t p, uint8_t q) { return static_cast<uint8_t>(p > q ? p - q : 0); });
    return s;
}

Status absDiffConst8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                      int height, uint8_t value) {
    Status s = check("absDiffConst8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    unaryRows(src, srcStep, dst, dstStep, width, height,
              [=](uint8_t p) { return static_cast<uint8_t>(p > value ? p - value : value - p); });
    return s;
}

Status add16s(const int16_t* a, int aStep, const int16_t* b, int bStep, int16_t* dst, int dstStep,
              int width, int height) {
    Status s = check("add16s", width, height, 2, {{a, aStep}, {b, bStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    binaryRows(a, aStep, b, bStep, dst, dstStep, width, height, [](int16_t p, int16_t q) {
        // Widening to int first keeps the sum exact, since it lies in -65536..65534; 30000 + 10000
        // is then stored as 32767 and -30000 - 10000 as -32768.
        return static_cast<int16_t>(std::clamp(int{p} + int{q}, -32768, 32767));
    });
    return s;
}

Status add16u(const uint16_t* a, int aStep, const uint16_t* b, int bStep, uint16_t* dst,
              int dstStep, int width, int height) {
    Status s = check("add16u", width, height, 2, {{a, aStep}, {b, bStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    binaryRows(a, aStep, b, bStep, dst, dstStep, width, height, [](uint16_t p, uint16_t q) {
        const unsigned v = unsigned{p} + q;
        return static_cast<uint16_t>(v > 65535u ? 65535u : v);
    });
    return s;
}

Status rShiftConst16u(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, int width,
                      int height, int shift) {
    Status s = check("rShiftConst16u", width, height, 2, {{src, srcStep}, {dst, dstStep}});
    // A negative shift is rejected ahead of the empty test, so it fails even for an empty region.
    // Testing isOk first means a call that already failed logs no second error.
    if (isOk(s) && shift < 0) s = detail::fail("rShiftConst16u", Status::BadArg);
    if (!isOk(s) || empty(width, height)) return s;
    // A shift of 16 already turns all 16-bit values into 0, so larger counts can be cut to 16;
    // shifting the 32-bit value by 32 or more would be undefined.
    const unsigned sh = static_cast<unsigned>(std::min(shift, 16));
    unaryRows(src, srcStep, dst, dstStep, width, height,
              [=](uint16_t v) { return static_cast<uint16_t>(uint32_t{v} >> sh); });
    return s;
}

Status convert16uTo8u(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                      int height) {
    // The element sizes differ, so the images are checked separately; the second check is skipped
    // after a failure.
    Status s = check("convert16uTo8u", width, height, 2, {{src, srcStep}});
    if (isOk(s)) s = check("convert16uTo8u", width, height, 1, {{dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    for (int y = 0; y < height; ++y) {
        const uint16_t* rs = rowPtr(src, srcStep, y);
        uint8_t* rd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < width; ++x) rd[x] = static_cast<uint8_t>(rs[x] > 255 ? 255 : rs[x]);
    }
    return s;
}

Status and8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep,
             int width, int height) {
    Status s = check("and8u", width, height, 1, {{a, aStep}, {b, bStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // On 0/255 masks this gives the intersection; on other values it mixes bits, so 12 and 10 give
    // 8.
    binaryRows(a, aStep, b, bStep, dst, dstStep, width, height,
               [](uint8_t p, uint8_t q) { return static_cast<uint8_t>(p & q); });
    return s;
}

Status or8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep,
            int width, int height) {
    Status s = check("or8u", width, height, 1, {{a, aStep}, {b, bStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    binaryRows(a, aStep, b, bStep, dst, dstStep, width, height,
               [](uint8_t p, uint8_t q) { return static_cast<uint8_t>(p | q); });
    return s;
}

Status not8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height) {
    Status s = check("not8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // The complement is taken in int, where it is negative, and the cast keeps its low byte; the
    // result equals 255 - p, so 200 becomes 55.
    unaryRows(src, srcStep, dst, dstStep, width, height,
              [](uint8_t p) { return static_cast<uint8_t>(~p); });
    return s;
}

namespace {
// Writes 255 where the predicate holds and 0 elsewhere. As a template parameter the predicate can
// be inlined into the row loop.
template <class Pred>
void compareRows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int w, int h, Pred p) {
    unaryRows(src, srcStep, dst, dstStep, w, h,
              [p](uint8_t v) { return static_cast<uint8_t>(p(v) ? 255 : 0); });
}
}  // namespace

Status compareConst8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                      int height, uint8_t value, CmpOp op) {
    Status s = check("compareConst8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // The operator is picked once per call, outside the pixel loops. The pixel is the left
    // operand: Less with value 50 marks pixels 0 to 49.
    switch (op) {
        case CmpOp::Less: compareRows(src, srcStep, dst, dstStep, width, height, [=](uint8_t v) { return v < value; }); break;
        case CmpOp::LessEq: compareRows(src, srcStep, dst, dstStep, width, height, [=](uint8_t v) { return v <= value; }); break;
        case CmpOp::Eq: compareRows(src, srcStep, dst, dstStep, width, height, [=](uint8_t v) { return v == value; }); break;
        case CmpOp::GreaterEq: compareRows(src, srcStep, dst, dstStep, width, height, [=](uint8_t v) { return v >= value; }); break;
        case CmpOp::Greater: compareRows(src, srcStep, dst, dstStep, width, height, [=](uint8_t v) { return v > value; }); break;
        default: return detail::fail("compareConst8u", Status::BadArg);
    }
    return s;
}

Status addWeighted8u32f(const uint8_t* src, int srcStep, float* acc, int accStep, int width,
                        int height, float rate) {
    Status s = check("addWeighted8u32f", width, height, 1, {{src, srcStep}});
    if (isOk(s)) s = check("addWeighted8u32f", width, height, 4, {{acc, accStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // Rate 1 restarts the average: the frame itself, also where acc + (src - acc) would be
    // an ulp off or NaN.
    const bool restart = rate == 1.0f;
    for (int y = 0; y < height; ++y) {
        const uint8_t* rs = rowPtr(src, srcStep, y);
        float* ra = rowPtr(acc, accStep, y);
        if (restart) {
            // The old contents of acc are not read here, so a call with rate 1 can also initialise
            // a fresh buffer.
            for (int x = 0; x < width; ++x) ra[x] = float(rs[x]);
        } else {
            // Moves the average towards the frame by the given share of the difference: average
            // 100, pixel 200 and rate 0.25 give 125.
            for (int x = 0; x < width; ++x) ra[x] = ra[x] + (float(rs[x]) - ra[x]) * rate;
        }
    }
    return s;
}

Status convert32fTo8u(const float* src, int srcStep, uint8_t* dst, int dstStep, int width,
                      int height) {
    Status s = check("convert32fTo8u", width, height, 4, {{src, srcStep}});
    if (isOk(s)) s = check("convert32fTo8u", width, height, 1, {{dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // Adding and removing 1.5 * 2^23 rounds a float in [0, 2^22) to nearest, ties to even,
    // in the default rounding mode; the clamps come first and map NaN to 0.
    constexpr float kMagic = 12582912.0f;
    for (int y = 0; y < height; ++y) {
        const float* rs = rowPtr(src, srcStep, y);
        uint8_t* rd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < width; ++x) {
            // The test is written so that NaN fails it and becomes 0. Turned round, as rs[x] < 0 ?
            // 0 : rs[x], it would pass NaN to the next clamp, which would make it 255.
            float v = rs[x] > 0.0f ? rs[x] : 0.0f;
            v = v < 255.0f ? v : 255.0f;
            // Near the constant, floats are 1 apart, so the addition itself rounds: 2.5 gives
            // 12582914 and comes back as 2, 3.5 gives 12582916 and comes back as 4. The grouping
            // must stay; if the constant cancelled first, the cast would truncate.
            rd[x] = static_cast<uint8_t>(static_cast<int>((v + kMagic) - kMagic));
        }
    }
    return s;
}

Status sqr8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
             int scaleFactor) {
    Status s = check("sqr8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // Beyond +-20 every result is already 0 or saturated (x^2 < 2^16).
    const int sf = std::clamp(scaleFactor, -20, 20);
    uint8_t lut[256];
    // Entry v is v^2 / 2^sf. Factor 8 maps 100 to 10000 / 256 = 39.06, stored as 39; factor 1 maps
    // 3 to 4.5, a tie that goes to 4; factor -1 doubles, so 12 gives 288, stored as 255.
    for (int v = 0; v < 256; ++v) lut[v] = roundHalfEvenSat(std::ldexp(double(v * v), -sf));
    lookupRows(src, srcStep, dst, dstStep, width, height, lut);
    return s;
}

Status sqrt8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
              int scaleFactor) {
    Status s = check("sqrt8u", width, height, 1, {{src, srcStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // sqrt(x) < 16, so beyond +-20 every result is already 0 or saturated. A tie needs a
    // rational sqrt, i.e. a perfect square, whose double sqrt is exact.
    const int sf = std::clamp(scaleFactor, -20, 20);
    uint8_t lut[256];
    // Entry v is sqrt(v) / 2^sf. Factor 0 yields just the values 0 to 16, and a negative factor
    // spreads them: with -4, 100 gives 10 * 16 = 160 and 255 gives 255.4995, stored as 255.
    for (int v = 0; v < 256; ++v) lut[v] = roundHalfEvenSat(std::ldexp(std::sqrt(double(v)), -sf));
    lookupRows(src, srcStep, dst, dstStep, width, height, lut);
    return s;
}

Status div8u(const uint8_t* num, int numStep, const uint8_t* den, int denStep, uint8_t* dst,
             int dstStep, int width, int height, int scaleFactor) {
    Status s = check("div8u", width, height, 1, {{num, numStep}, {den, denStep}, {dst, dstStep}});
    if (!isOk(s) || empty(width, height)) return s;
    // Beyond +-17 every quotient is already 0 or saturated. In single precision num * 2^-sf
    // is exact and the quotient is correctly rounded; below 256 its error (at most 2^-17,
    // 2^-25 below 1) is smaller than the distance of any non-tie from a half, which is at
    // least 1 / (2 * den * 2^sf) and, when sf > 7, matters only below 1. So ties and
    // non-ties classify exactly; the exhaustive test checks every pair.
    const int sf = std::clamp(scaleFactor, -17, 17);
    // Up-scaling is done on the integer numerator, capped at 2^16: any larger numerator
    // saturates anyway (2^16 / 255 > 255), and the cap keeps the float below 2^22 where the
    // rounding constant works. Down-scaling is an exact float multiplication.
    const int up = sf < 0 ? -sf : 0;
    const float scale = std::ldexp(1.0f, sf > 0 ? -sf : 0);
    constexpr float kMagic = 12582912.0f;  // 1.5 * 2^23: adding it rounds to nearest even
    for (int y = 0; y < height; ++y) {
        const uint8_t* rn = rowPtr(num, numStep, y);
        const uint8_t* rd = rowPtr(den, denStep, y);
        uint8_t* ro = rowPtr(dst, dstStep, y);
        for (int x = 0; x < width; ++x) {
            // Branch-free (no float compare) so that the loop vectorises.
            const int n = rn[x], d = rd[x];
            // dz is 1 for a zero denominator and 0 otherwise. Adding it to d makes the division
            // below n / 1 instead of n / 0, whose infinity or NaN could not be cast to int.
            const int dz = d == 0;
            const float t = float(std::min(n << up, 65536)) * scale / float(d + dz);
            // Example: n = 5, d = 2, sf = 0 gives 2.5 and rounds to 2; with sf = -1 the numerator
            // is 10 and the result 5. The cap is needed since t can reach 65536.
            const int q = std::min(static_cast<int>((t + kMagic) - kMagic), 255);
            const int zeroDen = (n != 0) * 255;
            // Exactly one term survives: dz = 0 keeps the quotient, dz = 1 keeps zeroDen. So 7 / 0
            // is stored as 255 and 0 / 0 as 0, whatever the scale factor.
            ro[x] = static_cast<uint8_t>(q * (1 - dz) + zeroDen * dz);
        }
    }
    return s;
}

Status thresholdLTValInPlace8u(uint8_t* img, int step, int width, int height, uint8_t threshold,
                               uint8_t value) {
    Status s = check("thresholdLTValInPlace8u", width, height, 1, {{img, step}});
    if (!isOk(s) || empty(width, height)) return s;
    // The test is strict, so a pixel equal to the threshold stays: with threshold 50 and value 0,
    // 49 becomes 0 and 50 is kept.
    unaryRows(img, step, img, step, width, height,
              [=](uint8_t v) { return v < threshold ? value : v; });
    return s;
}

Status thresholdGTValInPlace8u(uint8_t* img, int step, int width, int height, uint8_t threshold,
                               uint8_t value) {
    Status s = check("thresholdGTValInPlace8u", width, height, 1, {{img, step}});
    if (!isOk(s) || empty(width, height)) return s;
    unaryRows(img, step, img, step, width, height,
              [=](uint8_t v) { return v > threshold ? value : v; });
    return s;
}

Status thresholdLTValGTValInPlace8u(uint8_t* img, int step, int width, int height,
                                    uint8_t thresholdLT, uint8_t valueLT, uint8_t thresholdGT,
                                    uint8_t valueGT) {
    Status s = check("thresholdLTValGTValInPlace8u", width, height, 1, {{img, step}});
    if (!isOk(s) || empty(width, height)) return s;
    // Both tests see the original pixel, so this can differ from calling the two single thresholds
    // in turn: with limits 50 and 200, valueLT 255 and valueGT 100, pixel 10 ends as 255, not 100.
    // If the limits cross, the lower test wins.
    unaryRows(img, step, img, step, width, height, [=](uint8_t v) {
        return v < thresholdLT ? valueLT : (v > thresholdGT ? valueGT : v);
    });
    return s;
}

}  // namespace lensward::img
