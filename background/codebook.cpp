/*
 * Models each pixel as a few grey intervals, called codewords, in a long-term and a short-term
 * layer, and marks as foreground what the long-term layer does not explain. opProcess first learns
 * long-term codewords, then searches that layer and falls back to the short-term one, ageing both
 * as it goes. opUpdateBackground is a separate step that promotes short-term codewords that have
 * lasted long enough. Both work from the frame counter fc, whose value is stamped into codewords
 * when they are created or matched. CreateBgCodebook builds the model and fills its operation
 * table, and derive must run again whenever a setting changes.
 */
#include "background/codebook.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

namespace {

// Serves both as the rank of a free slot and as "no slot" in the source plane, so a real rank or
// slot number must stay below it.
constexpr uint8_t kEmpty = 255;
constexpr int kLongTermSlots = 3;
constexpr int kShortTermSlots = 4;
constexpr int kMaxSpan = 50;  // an interval is never widened to this span or more

// One layer of codewords, one plane per field and slot, each plane dense over
// the pixels so that one field of all pixels is contiguous.
struct Layer {
    // Occupied slots of a pixel are kept packed from slot 0, and several loops stop at the first
    // empty one. Rank is separate from slot position and gives the search order, 0 first. first
    // and last are frame stamps; run holds the longest stretch without a match noted so far.
    int slots = 0;
    size_t pixels = 0;
    std::vector<uint8_t> low, high, rank;
    std::vector<uint16_t> run;
    std::vector<uint32_t> first, last;

    void allocate(int n, size_t count) {
        slots = n;
        pixels = count;
        low.assign(n * count, 0);
        high.assign(n * count, 0);
        rank.assign(n * count, kEmpty);
        run.assign(n * count, 0);
        first.assign(n * count, 0);
        last.assign(n * count, 0);
    }
    // Rank has to go back to kEmpty, not 0, because rank alone decides whether a slot is occupied.
    void clear() {
        std::fill(low.begin(), low.end(), 0);
        std::fill(high.begin(), high.end(), 0);
        std::fill(rank.begin(), rank.end(), kEmpty);
        std::fill(run.begin(), run.end(), 0);
        std::fill(first.begin(), first.end(), 0);
        std::fill(last.begin(), last.end(), 0);
    }
    // Planes are laid out slot after slot: with 1000 pixels, slot 2 of pixel 7 is at index 2007.
    size_t at(int slot, size_t i) const { return static_cast<size_t>(slot) * pixels + i; }
    bool empty(int slot, size_t i) const { return rank[at(slot, i)] == kEmpty; }
    int count(size_t i) const {
        int n = 0;
        while (n < slots && !empty(n, i)) ++n;
        return n;
    }
    void copySlot(int from, int to, size_t i) {
        const size_t a = at(from, i), b = at(to, i);
        low[b] = low[a];
        high[b] = high[a];
        rank[b] = rank[a];
        run[b] = run[a];
        first[b] = first[a];
        last[b] = last[a];
    }
    void emptySlot(int slot, size_t i) {
        const size_t a = at(slot, i);
        low[a] = high[a] = 0;
        run[a] = 0;
        first[a] = last[a] = 0;
        rank[a] = kEmpty;
    }
};

// A new model runs with these values until opSetParams replaces them; opGetParams answers from a
// separate table of strings.
struct Settings {
    double alpha = 0.4;
    double beta = 1.5;
    int createBgImg = 1;
    int bgImgUpdateRate = 5;
    int deleteLTSec = 120;
    int deleteSTSec = 5;
    int moveSTToLTSec = 20;
    int initLTLearnSec = 1;
    uint8_t contrastThresh = 0;
};

struct BgCodebook {
    // Must stay the first member: self() turns the address of the table back into the address of
    // the whole model.
    BgModel table;
    Layer lt, st;
    std::vector<uint8_t> background;     // with its own padded row step
    std::vector<uint16_t> accumulator;   // grey x 256, dense
    std::vector<uint8_t> source;         // long-term slot that set the pixel, 255 none
    int32_t bgStep = 0;
    int32_t width = 0, height = 0, fps = 1;
    uint32_t fc = 0;
    int32_t tol = 10;
    Settings s;
    // Derived integers.
    int64_t a = 0, ia = 0, b = 0;
    int64_t moveFrames = 0, deleteLTFrames = 0, deleteSTFrames = 0, learnFrames = 0;
    int32_t floor = 10;
};

BgCodebook* self(BgModel* m) { return reinterpret_cast<BgCodebook*>(m); }

int64_t toFixed(double v) {
    // Clamped before the conversion so that no setting turns into an undefined integer.
    v = std::max(-1073741824.0, std::min(1073741824.0, v));
    return static_cast<int64_t>(v);
}

// Negative times count as zero, and the product is formed in 64 bits so that long times at high
// rates do not overflow.
int64_t frames(int secs, int fps) { return static_cast<int64_t>(std::max(secs, 0)) * fps; }

// Turns the settings into integers for the per-pixel code. With alpha 0.4 and beta 1.5 the scaled
// values are a = 102, ia = 640 and b = 384. It reads fps, so fps must be set first.
void derive(BgCodebook* c) {
    c->a = toFixed(c->s.alpha * 256.0);
    c->ia = toFixed(256.0 / c->s.alpha);
    c->b = toFixed(c->s.beta * 256.0);
    c->moveFrames = frames(c->s.moveSTToLTSec, c->fps);
    c->deleteLTFrames = frames(c->s.deleteLTSec, c->fps);
    c->deleteSTFrames = frames(c->s.deleteSTSec, c->fps);
    c->learnFrames = frames(c->s.initLTLearnSec, c->fps);
    // Lowest grey that an ageing short-term codeword fades to. At 25 fps and 20 seconds moveFrames
    // is 500 and the floor is 10; at 5 fps it is 100 frames and the floor is 100.
    c->floor = static_cast<int32_t>(std::max<int64_t>(200 - c->moveFrames, 10));
}

// Match test of the interval [L, H] widened by the brightness ratios and the tolerance.
inline bool matches(const BgCodebook* c, int L, int H, int v) {
    // On each side the wider of the ratio and the tolerance wins. With a = 102, ia = 640, b = 384,
    // tol = 10 and the interval [90, 100], the ratio gives 69 below and 150 above, the tolerance
    // 80 and 110, so 69 to 150 matches.
    const int lowRatio = static_cast<int>((((c->a + 76) * H) >> 8) & 0xFF);
    int64_t up = std::min((c->b * H) >> 8, (c->ia * L) >> 8);
    if (up > 255) up = 255;
    const int lower = std::min(lowRatio, L - std::min(L, c->tol));
    const int64_t upper = std::max<int64_t>(H + std::min(255 - H, c->tol), up);
    return lower <= v && v <= upper;
}

// Searches a layer in rank order; returns the matching slot or -1.
int search(const BgCodebook* c, const Layer& layer, size_t i, int v) {
    // The first match in rank order wins, even if a later interval lies closer to v. A missing
    // rank ends the search, so ranks must run 0, 1, 2 without gaps or the codewords behind the gap
    // are never found.
    for (int r = 0; r < layer.slots; ++r) {
        int slot = -1;
        for (int s = 0; s < layer.slots; ++s)
            if (layer.rank[layer.at(s, i)] == r) {
                slot = s;
                break;
            }
        if (slot < 0) return -1;
        const size_t k = layer.at(slot, i);
        if (matches(c, layer.low[k], layer.high[k], v)) return slot;
    }
    return -1;
}

inline void widen(Layer& layer, int slot, size_t i, int v) {
    const size_t k = layer.at(slot, i);
    const int lo = std::min<int>(layer.low[k], v), hi = std::max<int>(layer.high[k], v);
    // The match range is wider than the stored interval, so v may lie outside it. [100, 140] grows
    // to 149 (span 49), but 150 would make the span 50 and leaves both bounds as they were; the
    // codeword still counts as matched.
    if (hi - lo < kMaxSpan) {
        layer.low[k] = static_cast<uint8_t>(lo);
        layer.high[k] = static_cast<uint8_t>(hi);
    }
}

// Takes the first free slot or, in a full layer, the one ranked last, whose codeword is
// overwritten. The newcomer gets rank 0 and the others move back by one.
void addCodeword(BgCodebook* c, Layer& layer, size_t i, int v, bool longTerm) {
    const int n = layer.slots;
    int target = -1;
    for (int s = 0; s < n; ++s) {
        const uint8_t r = layer.rank[layer.at(s, i)];
        if (r == kEmpty || r == n - 1) {
            target = s;
            break;
        }
    }
    if (target < 0) return;  // ranks out of order: nothing to replace
    // Stopping at the first empty slot matters: incrementing its 255 would wrap to 0 and make a
    // free slot look like the top-ranked codeword.
    for (int s = 0; s < n && !layer.empty(s, i); ++s)
        if (s != target) layer.rank[layer.at(s, i)]++;
    const size_t k = layer.at(target, i);
    layer.low[k] = layer.high[k] = static_cast<uint8_t>(v);
    layer.first[k] = layer.last[k] = c->fc;
    layer.rank[k] = 0;
    // Long-term codewords are charged with the time before they appeared: one first seen at frame
    // 30 starts with a run of 29. The max keeps frame 0 from underflowing.
    layer.run[k] = longTerm ? static_cast<uint16_t>(std::max<uint32_t>(c->fc, 1) - 1) : 0;
}

// Moves a codeword back behind those with shorter runs. If it has rank 0 and a gap of 60, and
// ranks 1 and 2 have runs of 40 and 90, rank 1 moves up to 0, this one takes 1 and rank 2 stays.
void rerank(Layer& layer, int slot, size_t i, uint32_t gap) {
    const size_t k = layer.at(slot, i);
    const uint8_t own = layer.rank[k];
    layer.run[k] = static_cast<uint16_t>(gap);  // the run plane is 16 bits wide
    int largest = -1;
    for (int s = 0; s < layer.slots; ++s) {
        if (s == slot) continue;
        const size_t j = layer.at(s, i);
        const uint8_t r = layer.rank[j];
        // The limit of 254 keeps empty slots, marked 255, out of the shift.
        if (r > own && r <= 254 && layer.run[j] < gap) {
            largest = std::max<int>(largest, r);
            layer.rank[j] = static_cast<uint8_t>(r - 1);
        }
    }
    if (largest >= 0) layer.rank[k] = static_cast<uint8_t>(largest);
}

// Closes the gap in the ranks, then moves the last occupied slot into the hole to keep the slots
// packed. Ranks are lowered first so that the moved codeword carries its new rank. Afterwards the
// same slot number may hold a different codeword.
void deleteCodeword(Layer& layer, int slot, size_t i) {
    const int n = layer.count(i);
    if (n == 0) return;
    const uint8_t own = layer.rank[layer.at(slot, i)];
    for (int s = 0; s < n; ++s) {
        uint8_t& r = layer.rank[layer.at(s, i)];
        if (r > own) --r;
    }
    const int lastSlot = n - 1;
    if (slot != lastSlot) layer.copySlot(lastSlot, slot, i);
    layer.emptySlot(lastSlot, i);
}

// Only a gap longer than the recorded run does anything, so a codeword matched in this frame (gap
// 0) is left alone.
void age(Layer& layer, size_t i, uint32_t fc, int64_t deleteFrames, bool keepLast) {
    for (int s = 0; s < layer.slots && !layer.empty(s, i); ++s) {
        const size_t k = layer.at(s, i);
        const uint32_t gap = fc - layer.last[k];
        if (layer.run[k] < gap) {
            rerank(layer, s, i, gap);
            // Because slots are packed, an occupied slot 1 means there are at least two codewords.
            // With keepLast the long-term layer therefore never loses its only one here, however
            // long it goes unseen.
            const bool others = !keepLast || (layer.slots > 1 && !layer.empty(1, i));
            if (layer.run[k] > deleteFrames && others) deleteCodeword(layer, s, i);
        }
    }
}

// Converts the dense pixel index to the padded background image: with width 100 and a row step of
// 128, index 250 is x = 50, y = 2, at byte 306. The zero written there makes the next long-term
// match set the pixel afresh instead of averaging.
void clearBackgroundAt(BgCodebook* c, size_t i) {
    const size_t x = i % static_cast<size_t>(c->width), y = i / static_cast<size_t>(c->width);
    c->background[y * c->bgStep + x] = 0;
    c->accumulator[i] = 0;
    c->source[i] = kEmpty;
}

// Copies short-term slot j into a free long-term slot or over the one ranked last, and places it
// by run length. With existing runs of 10 and 500 at ranks 0 and 1, a promoted run of 60 gets rank
// 1 and the 500 moves to rank 2.
void promote(BgCodebook* c, int j, size_t i) {
    Layer& lt = c->lt;
    Layer& st = c->st;
    int target = -1;
    for (int s = 0; s < lt.slots; ++s) {
        const uint8_t r = lt.rank[lt.at(s, i)];
        // Rank 2 is the last rank of a full long-term layer, so this literal is tied to
        // kLongTermSlots.
        if (r == kEmpty || r == 2) {
            target = s;
            break;
        }
    }
    if (target < 0) return;
    const size_t t = lt.at(target, i), src = st.at(j, i);
    // For a free slot this is 255, so no other rank is greater and none is lowered below.
    const uint8_t former = lt.rank[t];
    lt.low[t] = st.low[src];
    lt.high[t] = st.high[src];
    lt.run[t] = st.run[src];
    lt.first[t] = st.first[src];
    lt.last[t] = st.last[src];
    int p = 0;
    for (int s = 0; s < lt.slots; ++s) {
        if (s == target || lt.empty(s, i)) continue;
        const size_t k = lt.at(s, i);
        if (lt.rank[k] > former) lt.rank[k]--;
        if (lt.run[k] > lt.run[t])
            lt.rank[k]++;
        else
            p = std::max<int>(p, lt.rank[k] + 1);
    }
    lt.rank[t] = static_cast<uint8_t>(p);
    // The rank rule above can leave the layer without a rank 0 (and with gaps),
    // which hides every codeword from the search: renumber 0, 1, ... in
    // (rank, slot) order, which changes nothing where the ranks already were a
    // permutation.
    int order[kLongTermSlots];
    int n = 0;
    for (int s = 0; s < lt.slots; ++s)
        if (!lt.empty(s, i)) order[n++] = s;
    std::stable_sort(order, order + n, [&](int x, int y) { return lt.rank[lt.at(x, i)] < lt.rank[lt.at(y, i)]; });
    for (int r = 0; r < n; ++r) lt.rank[lt.at(order[r], i)] = static_cast<uint8_t>(r);

    // Has to come after the copy, since deleting may overwrite slot j with another codeword.
    deleteCodeword(st, j, i);
    if (c->s.createBgImg == 1) clearBackgroundAt(c, i);
}

// Darker scenes get the larger tolerance: mean 60 with deviation 20 gives 100 and so 20, while
// mean 100 with the same deviation gives 140 and so 10. It is measured in the first ten frames and
// then every five seconds; if the measurement fails, the old tolerance stays.
void updateTolerance(BgCodebook* c, const uint8_t* img, int32_t step) {
    const uint32_t period = 5u * static_cast<uint32_t>(c->fps);
    if (!(c->fc < 10 || c->fc % period == 0)) return;
    double mean = 0.0, sd = 0.0;
    if (img::isOk(img::meanStdDev8u(img, step, c->width, c->height, &mean, &sd))) c->tol = (2.0 * sd + mean < 128.0) ? 20 : 10;
}

// --- operations ------------------------------------------------------------------

int32_t opReset(BgModel* m, const uint8_t*, int32_t) {
    BgCodebook* c = self(m);
    c->lt.clear();
    c->st.clear();
    std::fill(c->background.begin(), c->background.end(), 0);
    std::fill(c->accumulator.begin(), c->accumulator.end(), 0);
    std::fill(c->source.begin(), c->source.end(), kEmpty);
    c->fc = 0;
    return 0;
}

int32_t opRelease(BgModel* m) {
    delete self(m);
    return 0;
}

int32_t opGetType(BgModel*) { return kBgTypeCodebook; }

// The pointer refers to the model's own buffer, so it must not be used after Release. With image
// creation switched off the answer is null and a step of 0.
uint8_t* opGetBackground(BgModel* m, int32_t* outStep) {
    BgCodebook* c = self(m);
    if (c->s.createBgImg != 1) {
        if (outStep) *outStep = 0;
        return nullptr;
    }
    if (outStep) *outStep = c->bgStep;
    return c->background.data();
}

int32_t opProcess(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep, int32_t, int64_t) {
    BgCodebook* c = self(m);
    if (img == nullptr || fg == nullptr) return 0;
    updateTolerance(c, img, step);
    const bool bgImg = c->s.createBgImg == 1;
    const int rate = c->s.bgImgUpdateRate;
    // Learning covers frames 0 to learnFrames inclusive: 26 frames at 25 fps and one second.
    // Nothing is written to fg during that time, so the caller's buffer keeps its contents.
    const bool detecting = static_cast<int64_t>(c->fc) > c->learnFrames;
    for (int32_t y = 0; y < c->height; ++y) {
        const uint8_t* row = img + static_cast<size_t>(y) * step;
        uint8_t* fgRow = fg + static_cast<size_t>(y) * fgStep;
        uint8_t* bgRow = c->background.data() + static_cast<size_t>(y) * c->bgStep;
        for (int32_t x = 0; x < c->width; ++x) {
            const size_t i = static_cast<size_t>(y) * c->width + x;
            const int v = row[x];
            const int s = search(c, c->lt, i, v);
            if (s >= 0) {
                widen(c->lt, s, i, v);
                c->lt.last[c->lt.at(s, i)] = c->fc;
                if (bgImg) {
                    // The pixel is set directly while learning, after being cleared, or when a
                    // different codeword now explains it, so that levels of two codewords are not
                    // averaged together.
                    if (!detecting || bgRow[x] == 0 || c->source[i] != s) {
                        c->accumulator[i] = static_cast<uint16_t>(v * 256);
                        bgRow[x] = static_cast<uint8_t>(v);
                        c->source[i] = static_cast<uint8_t>(s);
                    } else {
                        // Running average with weight rate / 1024. With rate 5, a stored 25600
                        // (grey 100) and v = 110 give 25612: the image still shows 100, but the
                        // fraction is kept and adds up over later frames.
                        const int64_t acc = ((1024 - static_cast<int64_t>(rate)) * c->accumulator[i] +
                                             static_cast<int64_t>(v) * 256 * rate) / 1024;
                        c->accumulator[i] = static_cast<uint16_t>(acc);
                        bgRow[x] = static_cast<uint8_t>(c->accumulator[i] >> 8);
                    }
                }
                if (detecting) fgRow[x] = 0;
            } else if (!detecting) {
                addCodeword(c, c->lt, i, v, true);
                if (bgImg) {
                    bgRow[x] = static_cast<uint8_t>(v);
                    c->accumulator[i] = static_cast<uint16_t>(v * 256);
                }
            } else {
                const int t = search(c, c->st, i, v);
                if (t >= 0) {
                    widen(c->st, t, i, v);
                    const size_t k = c->st.at(t, i);
                    c->st.last[k] = c->fc;
                    const int64_t ageFrames = static_cast<int64_t>(c->fc - c->st.first[k]);
                    // Foreground starts at 200 and fades by one per frame of age down to the
                    // floor. With moveFrames 500 and floor 10, an age of 50 gives 150 and 190 or
                    // more gives 10.
                    fgRow[x] = static_cast<uint8_t>(ageFrames > c->moveFrames
                                                        ? c->floor
                                                        : std::max<int64_t>(200 - ageFrames, c->floor));
                } else {
                    addCodeword(c, c->st, i, v, false);
                    fgRow[x] = 200;
                }
            }
            // Ageing follows matching, so the codeword just matched or added already carries this
            // frame's stamp.
            age(c->lt, i, c->fc, c->deleteLTFrames, true);
            if (detecting) age(c->st, i, c->fc, c->deleteSTFrames, false);
        }
    }
    // Advanced once the whole frame is done, so that all its pixels share one stamp. The early
    // return on null images does not count a frame.
    c->fc++;
    return 0;
}

int32_t opUpdateBackground(BgModel* m, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int64_t,
                           uint8_t* mask, int32_t maskStep) {
    BgCodebook* c = self(m);
    Layer& st = c->st;
    for (int32_t y = 0; y < c->height; ++y) {
        const uint8_t* mrow = mask ? mask + static_cast<size_t>(y) * maskStep : nullptr;
        for (int32_t x = 0; x < c->width; ++x) {
            const size_t i = static_cast<size_t>(y) * c->width + x;
            for (int j = 0; j < st.slots && !st.empty(j, i); ++j) {
                const size_t k = st.at(j, i);
                if (static_cast<int64_t>(st.last[k] - st.first[k]) <= c->moveFrames) continue;
                // Mask values of 250 and above hold a pixel back from promotion; without a mask
                // every codeword that is old enough goes through.
                if (mrow == nullptr || mrow[x] < 250)
                    promote(c, j, i);
                else
                    st.first[k] = static_cast<uint32_t>(st.last[k] - c->moveFrames + 5);  // postpone while tracked
            }
        }
    }
    return 0;
}

// Entries pair by position with kDefaults, and opSetParams compares against the same spellings, so
// a change here must be made in all three places.
const char* const kNames[] = {"BGTolleranceAlpha", "BGTolleranceBeta",   "CreateBGImg",
                              "BGImgUpdateRate",   "TimeToDeleteLTSec",  "TimeToDeleteSTSec",
                              "TimeToMoveSTToLTSec", "InitLTLearnTimeSec", "ContrastThresh"};
const char* const kDefaults[] = {"0.7", "1.5", "1", "5", "30", "5", "30", "1", "25"};

int32_t opGetParams(BgModel*, const char** names, const char** defaults, int32_t* count) {
    const int32_t n = static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]));
    for (int32_t i = 0; i < n; ++i) {
        if (names) names[i] = kNames[i];
        if (defaults) defaults[i] = kDefaults[i];
    }
    if (count) *count = n;
    return 0;
}

// Null pairs are skipped and unknown names are ignored. Stored codewords are kept; derive runs
// once after the loop, so the order of the pairs does not affect the derived integers.
int32_t opSetParams(BgModel* m, const char* const* names, const char* const* values, int32_t count) {
    BgCodebook* c = self(m);
    if (names == nullptr || values == nullptr) return 0;
    for (int32_t k = 0; k < count; ++k) {
        const char* n = names[k];
        const char* v = values[k];
        if (n == nullptr || v == nullptr) continue;
        if (std::strcmp(n, "BGTolleranceAlpha") == 0) {
            const double a = std::atof(v);
            // derive divides by alpha, so zero must not get in. atof returns 0 for text that is
            // not a number, which is refused here as well.
            if (std::isfinite(a) && a > 0.0)
                c->s.alpha = a;
            else
                Log(2, 0, "Codebook: BGTolleranceAlpha \"%s\" refused, keeping %g", v, c->s.alpha);
        } else if (std::strcmp(n, "BGTolleranceBeta") == 0) {
            const double b = std::atof(v);
            if (std::isfinite(b))
                c->s.beta = b;
            else
                Log(2, 0, "Codebook: BGTolleranceBeta \"%s\" refused, keeping %g", v, c->s.beta);
        } else if (std::strcmp(n, "CreateBGImg") == 0) {
            c->s.createBgImg = std::atoi(v) == 1 ? 1 : 0;
        } else if (std::strcmp(n, "BGImgUpdateRate") == 0) {
            c->s.bgImgUpdateRate = std::atoi(v);
        } else if (std::strcmp(n, "TimeToDeleteLTSec") == 0) {
            c->s.deleteLTSec = std::atoi(v);
        } else if (std::strcmp(n, "TimeToDeleteSTSec") == 0) {
            c->s.deleteSTSec = std::atoi(v);
        } else if (std::strcmp(n, "TimeToMoveSTToLTSec") == 0) {
            c->s.moveSTToLTSec = std::atoi(v);
        } else if (std::strcmp(n, "InitLTLearnTimeSec") == 0) {
            c->s.initLTLearnSec = std::atoi(v);
        } else if (std::strcmp(n, "ContrastThresh") == 0) {
            c->s.contrastThresh = static_cast<uint8_t>(std::atoi(v));
        }
    }
    derive(c);
    return 0;
}

// With a threshold of 25, 176 counts as foreground and 175 does not, so a short-term codeword
// counts for its first 24 frames of age.
int32_t opIsForegroundLevel(BgModel* m, uint8_t v) { return v > 200 - self(m)->s.contrastThresh ? 1 : 0; }

int32_t opGetFillDeltas(BgModel*, int32_t* lower, int32_t* upper) {
    if (lower) *lower = 255;
    if (upper) *upper = 48;
    return 0;
}

}  // namespace

int32_t CreateBgCodebook(BgModel** out, int32_t width, int32_t height, int32_t fps, int32_t, int32_t) {
    if (out == nullptr) return 1;
    *out = nullptr;
    // The area is computed in 64 bits, so large sizes cannot overflow before the limit of 67108864
    // pixels is tested.
    if (width < 3 || height < 3 || fps < 1 || static_cast<int64_t>(width) * height > (1 << 26)) {
        Log(2, 0, "Codebook: refused size %dx%d at %d fps", width, height, fps);
        return 1;
    }
    BgCodebook* c = new (std::nothrow) BgCodebook();
    if (c == nullptr) {
        Log(2, 0, "Codebook: out of memory for %dx%d", width, height);
        return 1;
    }
    try {
        const size_t n = static_cast<size_t>(width) * height;
        c->width = width;
        c->height = height;
        c->fps = fps;
        c->lt.allocate(kLongTermSlots, n);
        c->st.allocate(kShortTermSlots, n);
        // Rounds the row step up to a multiple of 64: width 100 gives 128, and 640 stays 640.
        c->bgStep = (width + 63) / 64 * 64;
        c->background.assign(static_cast<size_t>(c->bgStep) * height, 0);
        c->accumulator.assign(n, 0);
        c->source.assign(n, kEmpty);
    } catch (const std::bad_alloc&) {
        Log(2, 0, "Codebook: out of memory for %dx%d", width, height);
        // The vectors allocated before the failure are freed along with the object, and *out is
        // still null.
        delete c;
        return 1;
    }
    BgModel& t = c->table;
    // Clears all slots first, so that operations not assigned below read as absent.
    t = BgModel{};
    t.Reset = opReset;
    t.Release = opRelease;
    t.GetType = opGetType;
    t.GetBackground = opGetBackground;
    t.Process = opProcess;
    t.UpdateBackground = opUpdateBackground;
    t.GetParams = opGetParams;
    t.SetParams = opSetParams;
    t.IsForegroundLevel = opIsForegroundLevel;
    t.GetFillDeltas = opGetFillDeltas;
    derive(c);
    opReset(&c->table, nullptr, 0);
    *out = &c->table;
    return 0;
}

bool codebookWord(BgModel* m, int layer, int slot, int x, int y, CodebookWord* out) {
    // The type is checked before the cast, because a model of another type has a different layout
    // behind its table.
    if (m == nullptr || out == nullptr || m->GetType == nullptr || m->GetType(m) != kBgTypeCodebook) return false;
    BgCodebook* c = self(m);
    const Layer& l = layer == 0 ? c->lt : c->st;
    if (slot < 0 || slot >= l.slots || x < 0 || y < 0 || x >= c->width || y >= c->height) return false;
    // A free slot is also reported with true; the caller recognises it by a rank of 255.
    const size_t k = l.at(slot, static_cast<size_t>(y) * c->width + x);
    *out = CodebookWord{l.low[k], l.high[k], l.rank[k], l.run[k], l.first[k], l.last[k]};
    return true;
}

}  // namespace lensward
