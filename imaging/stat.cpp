// Statistics: counts in a range, mean and standard deviation, histogram.
#include <cmath>
#include <cstring>

#include "imaging/detail.h"
#include "imaging/imaging.h"

#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")

namespace lensward::img {

using detail::check;
using detail::empty;
using detail::rowPtr;

namespace {

// Totals over the counted pixels: how many, the sum of their values and the sum of their squares.
struct Sums {
    uint64_t n = 0, sum = 0, sumSq = 0;
};

// Exact integer sums; the variance is formed from them without cancellation.
void finish(const Sums& t, double* mean, double* stdDev) {
    // With no pixels counted both results stay 0, which avoids a division by zero for an empty
    // region or an all-zero mask.
    double m = 0.0, sd = 0.0;
    if (t.n > 0) {
        m = double(t.sum) / double(t.n);
        // The variance is (n * sumSq - sum^2) / n^2. Pixels 1 and 3 give n = 2, sum = 4, sumSq =
        // 10, so (20 - 16) / 4 = 1. The products need 128 bits: 2^25 pixels of 255 already take n
        // * sumSq past 2^64. a is never below b (Cauchy-Schwarz), so the unsigned subtraction
        // cannot wrap.
        const unsigned __int128 a = static_cast<unsigned __int128>(t.n) * t.sumSq;
        const unsigned __int128 b = static_cast<unsigned __int128>(t.sum) * t.sum;
        const long double var = static_cast<long double>(a - b) /
                                (static_cast<long double>(t.n) * static_cast<long double>(t.n));
        sd = double(std::sqrt(var));
    }
    if (mean) *mean = m;
    if (stdDev) *stdDev = sd;
}

// Rows are summed in chunks short enough for 32-bit lanes (4096 * 255^2 < 2^32).
constexpr int kChunk = 4096;

// A null mask counts every pixel, and maskStep is then not used.
Sums sums(const uint8_t* src, int step, const uint8_t* mask, int maskStep, int w, int h) {
    Sums t;
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = rowPtr(src, step, y);
        const uint8_t* m = mask ? rowPtr(mask, maskStep, y) : nullptr;
        for (int x0 = 0; x0 < w; x0 += kChunk) {
            // The last chunk of a row may be shorter: w = 5000 is summed as 0..4095 and
            // 4096..4999.
            const int x1 = w - x0 < kChunk ? w : x0 + kChunk;
            uint32_t n = 0, sum = 0, sq = 0;
            if (m) {
                for (int x = x0; x < x1; ++x) {
                    // A non-zero mask byte of whatever value counts as 1. Multiplying by it
                    // instead of branching keeps the loop simple enough to vectorise.
                    const uint32_t on = m[x] != 0, v = r[x] * on;
                    n += on;
                    sum += v;
                    sq += v * v;
                }
            } else {
                for (int x = x0; x < x1; ++x) {
                    const uint32_t v = r[x];
                    sum += v;
                    sq += v * v;
                }
                n = static_cast<uint32_t>(x1 - x0);
            }
            // The 32-bit chunk totals are widened here, before the next chunk starts again from 0.
            t.n += n;
            t.sum += sum;
            t.sumSq += sq;
        }
    }
    return t;
}

}  // namespace

Status countInRange8u(const uint8_t* src, int step, int width, int height, uint8_t lower,
                      uint8_t upper, int64_t* count) {
    Status s = check("countInRange8u", width, height, 1, {{src, step}});
    // A null count is refused even for an empty region.
    if (isOk(s) && !count) s = detail::fail("countInRange8u", Status::NullPointer);
    if (!isOk(s)) return s;
    int64_t total = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* r = rowPtr(src, step, y);
        uint32_t n = 0;
        // Both tests are evaluated and joined with & so that the loop has no branch. When lower >
        // upper no pixel can pass both, and the count stays 0.
        for (int x = 0; x < width; ++x) n += (r[x] >= lower) & (r[x] <= upper);
        total += n;
    }
    *count = total;
    return s;
}

Status meanStdDev8u(const uint8_t* src, int step, int width, int height, double* mean,
                    double* stdDev) {
    Status s = check("meanStdDev8u", width, height, 1, {{src, step}});
    if (!isOk(s)) return s;
    finish(sums(src, step, nullptr, 0, width, height), mean, stdDev);
    return s;
}

Status meanStdDevMasked8u(const uint8_t* src, int step, const uint8_t* mask, int maskStep,
                          int width, int height, double* mean, double* stdDev) {
    Status s = check("meanStdDevMasked8u", width, height, 1, {{src, step}, {mask, maskStep}});
    if (!isOk(s)) return s;
    // A mask with no pixel set is not an error: it yields 0 for both outputs.
    finish(sums(src, step, mask, maskStep, width, height), mean, stdDev);
    return s;
}

Status mean8u(const uint8_t* src, int step, int width, int height, double* mean) {
    Status s = check("mean8u", width, height, 1, {{src, step}});
    // The mean is the sole result here, so null is refused, whereas meanStdDev8u accepts it.
    if (isOk(s) && !mean) s = detail::fail("mean8u", Status::NullPointer);
    if (!isOk(s)) return s;
    finish(sums(src, step, nullptr, 0, width, height), mean, nullptr);
    return s;
}

Status meanMasked8u(const uint8_t* src, int step, const uint8_t* mask, int maskStep, int width,
                    int height, double* mean) {
    Status s = check("meanMasked8u", width, height, 1, {{src, step}, {mask, maskStep}});
    if (isOk(s) && !mean) s = detail::fail("meanMasked8u", Status::NullPointer);
    if (!isOk(s)) return s;
    finish(sums(src, step, mask, maskStep, width, height), mean, nullptr);
    return s;
}

Status minIndx8u(const uint8_t* src, int step, int width, int height, uint8_t* minValue, int* x,
                 int* y) {
    Status s = check("minIndx8u", width, height, 1, {{src, step}});
    // An empty region has no minimum and no position, and the search below needs at least one
    // pixel.
    if (isOk(s) && empty(width, height)) s = detail::fail("minIndx8u", Status::BadSize);
    if (!isOk(s)) return s;
    // Row minima first (vectorised), then the first position of the smallest in its row.
    uint8_t best = 255;
    int by = 0;
    // Nothing is smaller than 0, so the scan stops after the first row that holds one.
    for (int r = 0; r < height && best > 0; ++r) {
        const uint8_t* row = rowPtr(src, step, r);
        uint8_t m = 255;
        for (int c = 0; c < width; ++c) m = row[c] < m ? row[c] : m;
        // The strict comparison keeps the earliest row on a tie: row minima 7, 3, 3 give row 1.
        if (m < best || r == 0) best = m, by = r;
    }
    const uint8_t* row = rowPtr(src, step, by);
    // The scan for the column needs no bound, because best was taken from this very row and must
    // be found in it.
    int bx = 0;
    while (row[bx] != best) ++bx;
    if (minValue) *minValue = best;
    if (x) *x = bx;
    if (y) *y = by;
    return s;
}

Status histogram8u(const uint8_t* src, int step, int width, int height, uint32_t hist[256]) {
    Status s = check("histogram8u", width, height, 1, {{src, step}});
    if (isOk(s) && !hist) s = detail::fail("histogram8u", Status::NullPointer);
    if (!isOk(s)) return s;
    // Cleared after the checks, so a failed call leaves the caller's table as it was, and an empty
    // region gives 256 zeros.
    std::memset(hist, 0, 256 * sizeof(uint32_t));
    for (int y = 0; y < height; ++y) {
        const uint8_t* r = rowPtr(src, step, y);
        for (int x = 0; x < width; ++x) ++hist[r[x]];
    }
    return s;
}

}  // namespace lensward::img
