/*
 * Counts people from per-frame flow sampled along a line, keeping its state between calls in one
 * LineCounter record. Creation turns the size factors into limits in positions and frames and
 * allocates zeroed arrays for both directions. Each processed frame rebuilds the two hit maps and
 * passes them to LineCounterUpdateDirection, which opens, extends or ends a crossing. At the end
 * of a long enough crossing the accumulated histogram goes to CountPeopleInHistogram. Frames must
 * therefore arrive in time order.
 */
#include "segmentation/line_counter.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "hostapi/log.h"

namespace lensward {

namespace {

// Truncation to int that stays defined for NaN and values beyond int range.
int32_t truncToInt(double v) {
    // Infinity also becomes 0 here, not the limit of its sign.
    if (!std::isfinite(v)) return 0;
    if (v >= 1e9) return 1000000000;
    if (v <= -1e9) return -1000000000;
    return static_cast<int32_t>(v);
}

float finiteOr0(float v) { return std::isfinite(v) ? v : 0.0f; }

bool allocArray(LineCounterArray* a, int32_t n) {
    a->values = new (std::nothrow) int32_t[static_cast<size_t>(n)]();
    // The count stays 0 after a failed allocation, so loops bounded by it never touch the null
    // pointer.
    a->count = a->values ? n : 0;
    return a->values != nullptr;
}

void freeArray(LineCounterArray* a) {
    delete[] a->values;
    a->values = nullptr;
    a->count = 0;
}

void clearArray(LineCounterArray* a) {
    if (a->values && a->count > 0) std::memset(a->values, 0, sizeof(int32_t) * static_cast<size_t>(a->count));
}

int32_t addSaturated(int32_t a, int32_t b) {
    const int64_t s = int64_t{a} + b;
    return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s));
}

// People in one run of w positions with bin sum s.
int32_t judgeRun(const LineCounter* c, int64_t s, int32_t w) {
    // The mean number of hit frames per position stands for the length: a sum of 60 over 12
    // positions gives 5.
    const int64_t len = w > 0 ? s / w : 0;
    int64_t byLength;
    if (len < c->minLength)
        byLength = 0;
    else if (len < c->maxLength)
        byLength = 1;
    else if (c->multipleLength && c->maxLength > 0)  // a maximum of 0 cannot divide: one person
        byLength = (len + c->maxLength) / c->maxLength;
    else
        byLength = 1;
    // The maximum itself already counts as two when multiples are allowed: with maxWidth 20,
    // widths 20 to 39 give 2 and 45 gives (45 + 20) / 20 = 3.
    int64_t byWidth;
    if (w < c->minWidth)
        byWidth = 0;
    else if (w < c->maxWidth || !c->multipleWidth || c->maxWidth <= 0)
        byWidth = 1;
    else
        byWidth = (int64_t{w} + c->maxWidth) / c->maxWidth;
    // Either factor being 0 rejects the run; two across and two in length make four.
    const int64_t p = byWidth * byLength;
    return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

}  // namespace

float DotIntFloat(const int32_t* a, const float* w, int32_t n) {
    if (a == nullptr || w == nullptr || n < 1) return 0.0f;
    float s = 0.0f;
    for (int32_t i = 0; i < n; ++i) s += static_cast<float>(a[i]) * w[i];
    return s;
}

LineCounter* LineCounterCreate(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float threshold, int32_t personSize,
                               bool multipleWidth, float minWidth, float maxWidth, bool contiguous, int32_t frameRate,
                               float timeToCross, bool multipleLength, float minLength, float maxLength) {
    // In double: the differences of int32 coordinates overflow int and lose bits in float.
    const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0.0) || len > kLineCounterMaxLength) {
        Log(2, 0, "LineCounterCreate: line (%d, %d) - (%d, %d) has no usable length; no counting", x1, y1, x2, y2);
        return nullptr;
    }
    LineCounter* c = new (std::nothrow) LineCounter();
    if (c == nullptr) return nullptr;
    c->x1 = x1;
    c->x2 = x2;
    c->y1 = y1;
    c->y2 = y2;
    c->length = static_cast<float>(std::sqrt(static_cast<float>(dx * dx + dy * dy)));
    c->ux = static_cast<float>(dx) / c->length;
    c->uy = static_cast<float>(dy) / c->length;
    c->nx = -c->uy;
    c->ny = c->ux;
    // A line from (0, 0) to (30, 40) has length 50, direction (0.6, 0.8) and 51 bins. Sampling
    // stops below the length, so it uses indices 0 to 49.
    c->bins = static_cast<int32_t>(std::ceil(c->length + 1.0f));
    c->threshold = finiteOr0(threshold);
    c->frameRate = frameRate;
    c->personSize = personSize;
    c->multipleWidth = multipleWidth;
    c->contiguous = contiguous;
    // Single precision as the factors are given; truncToInt keeps huge products defined.
    const auto times = [](int32_t a, float f) { return static_cast<double>(static_cast<float>(a) * finiteOr0(f)); };
    c->minWidth = truncToInt(times(personSize, minWidth));
    c->maxWidth = truncToInt(times(personSize, maxWidth));
    // This must precede the length limits, which are fractions of it. With 10 frames per second
    // and 0.75 seconds, 7.5 rounds up to 8 frames, and a minLength factor of 0.5 then gives 4.
    c->crossingFrames = truncToInt(std::ceil(times(frameRate, timeToCross)));
    c->multipleLength = multipleLength;
    c->minLength = truncToInt(times(c->crossingFrames, minLength));
    c->maxLength = truncToInt(times(c->crossingFrames, maxLength));
    for (LineCounterDirection& d : c->dir) {
        if (!allocArray(&d.histogram, c->bins) || !allocArray(&d.hitMap, c->bins)) {
            Log(2, 0, "LineCounterCreate: out of memory for %d positions", c->bins);
            // Freeing a half-built record works because arrays not yet allocated still hold null.
            LineCounterFree(&c);
            return nullptr;
        }
    }
    return c;
}

void LineCounterFree(LineCounter** counter) {
    if (counter == nullptr || *counter == nullptr) return;
    for (LineCounterDirection& d : (*counter)->dir) {
        freeArray(&d.histogram);
        freeArray(&d.hitMap);
    }
    delete *counter;
    *counter = nullptr;
}

int32_t LineCounterProcess(LineCounter* c, const cv::Mat& flow) {
    if (c == nullptr) return 0;
    // Clearing comes before the flow is checked, so an unusable flow acts as a frame without hits
    // and can end a crossing.
    for (LineCounterDirection& d : c->dir) {
        d.hits = 0;
        clearArray(&d.hitMap);
    }
    if (flow.type() == CV_16SC2 && !flow.empty()) {
        const float limit = 128.0f * c->threshold;
        const int32_t n = c->dir[0].hitMap.count;
        for (int32_t i = 0; static_cast<float>(i) < c->length && i < n; ++i) {
            const int32_t col = static_cast<int32_t>(std::ceil(c->ux * static_cast<float>(i) + static_cast<float>(c->x1)));
            const int32_t row0 = static_cast<int32_t>(std::ceil(c->uy * static_cast<float>(i) + static_cast<float>(c->y1)));
            // The row above the point; a point on row 0 reads its own row.
            const int32_t row = row0 > 0 ? row0 - 1 : row0;
            if (col < 0 || col >= flow.cols || row < 0 || row >= flow.rows) continue;
            const int16_t* f = flow.ptr<int16_t>(row) + 2 * static_cast<size_t>(col);
            const float f0 = f[0], f1 = f[1];
            // The small addend keeps the division below defined where the flow is zero.
            const float m = std::sqrt(f0 * f0 + f1 * f1) + 0.000001f;
            const float cosN = (f0 * (-c->uy) + f1 * c->ux) / m;
            // The normal component is weighted once more by the cosine, with its sign kept, so
            // oblique motion counts less. On a line with direction (1, 0) and threshold 2 the
            // limit is 256: flow (0, 300) gives 300 and hits, while (300, 300) gives about 212 and
            // does not.
            const float e = std::fabs(cosN) * cosN * m;
            if (e > limit) {
                ++c->dir[0].hits;
                c->dir[0].hitMap.values[i] = 1;
            }
            if (-e > limit) {
                ++c->dir[1].hits;
                c->dir[1].hitMap.values[i] = 1;
            }
        }
    }
    return LineCounterUpdateDirection(c, 0) + LineCounterUpdateDirection(c, 1);
}

int32_t LineCounterUpdateDirection(LineCounter* c, int32_t di) {
    if (c == nullptr || di < 0 || di > 1) return 0;
    LineCounterDirection& d = c->dir[di];
    static const float kWeights[5] = {0.05f, 0.1f, 0.7f, 0.1f, 0.05f};
    std::memmove(d.history, d.history + 1, sizeof(int32_t) * 4);
    d.history[4] = d.hits;
    // The middle entry weighs most, so this value trails by about two frames: a history of 0, 0,
    // 8, 0, 0 gives 5.6, rounded up to 6. The decision below uses the raw hits instead.
    d.smoothedHits = truncToInt(std::ceil(DotIntFloat(d.history, kWeights, 5)));
    d.newPeople = 0;

    const bool wasActive = d.active != 0;
    // Two levels stop a crossing from flickering on and off. With minWidth 20 it starts at 21
    // hits, goes on at 11 and ends at 10.
    const bool active = wasActive ? d.hits > c->minWidth / 2 : d.hits > c->minWidth;
    if (active) {
        const int32_t n = d.histogram.count < d.hitMap.count ? d.histogram.count : d.hitMap.count;
        // The frame that opens a crossing is added here, while the one that ends it is not.
        for (int32_t i = 0; i < n; ++i) d.histogram.values[i] = addSaturated(d.histogram.values[i], d.hitMap.values[i]);
    }
    // The frame that changes the state sets the run to 0, so eight active frames leave runFrames
    // at 7 when the crossing ends.
    if (active == wasActive) {
        d.runFrames = addSaturated(d.runFrames, 1);
        return 0;
    }
    int32_t result = 0;
    if (wasActive && d.runFrames >= c->minLength) {
        const int32_t people = CountPeopleInHistogram(c, &d.histogram);
        d.total = addSaturated(d.total, people);
        d.newPeople = people;
        // A finished crossing is reported even if its histogram yielded 0 people.
        result = di == 0 ? 2 : 1;
        clearArray(&d.histogram);
    }
    // A crossing shorter than the minimum keeps its histogram: it joins the next one.
    d.active = active ? 1 : 0;
    d.runFrames = 0;
    return result;
}

int32_t CountPeopleInHistogram(LineCounter* c, const LineCounterArray* h) {
    if (c == nullptr || h == nullptr || h->values == nullptr || h->count < 1) return 0;
    int64_t people = 0, sum = 0;
    int32_t width = 0;
    bool judgedOne = false;
    // Runs with no position above 2 are not evaluated: a crossing that left no
    // such positions counts nobody, whatever the minimum sizes.
    auto evaluate = [&]() {
        // Without multipleWidth the first run alone is judged, and later ones are ignored even if
        // it counted nobody.
        if (width > 0 && (!judgedOne || c->multipleWidth)) {
            people += judgeRun(c, sum, width);
            judgedOne = true;
        }
        sum = 0;
        width = 0;
    };
    for (int32_t b = 0; b < h->count; ++b) {
        const int32_t v = h->values[b];
        // For values 5, 5, 0, 6, 6, 6, contiguous mode sees runs of width 2 and 3. Otherwise the
        // gap is skipped and one run of width 5 with sum 28 remains.
        if (v > 2) {
            sum += v;
            ++width;
        } else if (c->contiguous && width > 0) {
            evaluate();
        }
    }
    // A run reaching the last bin has no low value to close it, and without contiguous mode this
    // is the sole evaluation.
    evaluate();
    return people > INT32_MAX ? INT32_MAX : static_cast<int32_t>(people);
}

}  // namespace lensward
