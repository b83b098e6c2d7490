// MOG background model: creation, settings, Process and learning.
#include "background/mog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "background/bg_kernels16.h"
#include "background/mog_kernels.h"
#include "background/mog_model.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

// The engine reaches the block through its first member.
static_assert(std::is_standard_layout_v<BgMOG>, "BgMOG must start with its table");

namespace {

// Keys in GetParams order, with their defaults.
const char* const kKeyNames[] = {
    "MaxSuddenMovement",     "RemoveShadowOnFrame",        "UseNewSegmentation",
    "AutoShadowSensitivity", "AutoIlluminationSensitivity", "ShadowSensitivityVal",
    "IlluminationSensitivityVal", "MHITime",               "CheckSuddenMovement",
};
// One default per key name, in the same order: kKeyCount is taken from the names alone and indexes
// both arrays. BgMOGGetParams reports these strings; it does not apply them to a model.
const char* const kKeyDefaults[] = {"5", "0", "0", "1", "1", "180", "200", "5", "0"};
constexpr int32_t kKeyCount = static_cast<int32_t>(sizeof(kKeyNames) / sizeof(kKeyNames[0]));
static_assert(kKeyCount <= kBgMaxParams, "the engine passes sixteen slots");

inline const uint8_t* rowAt(const uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}
inline uint8_t* rowAt(uint8_t* p, int32_t step, int32_t y) {
    return p + static_cast<std::ptrdiff_t>(step) * y;
}

// Images hold one byte per pixel, so a usable step is at least the width; a negative step fails
// the same test. The operations check before they change the model, so a rejected call leaves it
// as it was.
bool imageArgsOk(const BgMOG* m, const uint8_t* img, int32_t step, const char* op) {
    if (!img || step < m->width) {
        Log(2, 0, "MOG %s: no image, or its step %d is below the width %d", op, step, m->width);
        return false;
    }
    return true;
}

bool fgArgsOk(const BgMOG* m, const uint8_t* fg, int32_t fgStep, const char* op) {
    if (!fg || fgStep < m->width) {
        Log(2, 0, "MOG %s: no foreground image, or its step %d is below the width %d", op,
            fgStep, m->width);
        return false;
    }
    return true;
}

// --- per-pixel kernels ----------------------------------------------------------

// Distances, match flags and scores; the work image gets 0 where the best
// matching component is heavy enough to be background.
void matchComponents(BgMOG* m, const uint8_t* img, int32_t step, bool scoreBonus) {
    for (int32_t y = 0; y < m->height; ++y) {
        MogRow r;
        // Collects this row of all component planes for the row kernel. Means are unsigned because
        // they hold grey x 256: white is 65280, beyond a signed 16-bit value.
        for (int k = 0; k < kMogComponents; ++k) {
            r.mean[k] = m->mean[k].ptr<uint16_t>(y);
            r.var[k] = m->var[k].ptr<int16_t>(y);
            r.weight[k] = m->weight[k].ptr<uint8_t>(y);
            r.dist2[k] = m->dist2[k].ptr<int16_t>(y);
            r.score[k] = m->score[k].ptr<int16_t>(y);
            r.match[k] = m->match[k].ptr<uint8_t>(y);
        }
        // The distances, scores and match flags written here are the input of motionLevels,
        // computeNoMatch and learnMixture, so this pass has to run first for each frame.
        mogMatchRow(rowAt(img, step, y), r, m->work.ptr<uint8_t>(y), m->width, m->thr,
                    scoreBonus);
    }
}

// fg = work on the outer frame, its 3x3 minimum inside.
void erodeIntoForeground(BgMOG* m, uint8_t* fg, int32_t fgStep) {
    const int32_t w = m->width, h = m->height;
    const int32_t ws = static_cast<int32_t>(m->work.step);
    // The work image stays unchanged as the source, so neighbours are read uneroded. Inside, one
    // background pixel (0) in the 3x3 block is enough to clear the result, and an isolated 2x2
    // blob therefore disappears.
    ReplicateBorder8u(m->work.data, ws, fg, fgStep, w, h);
    img::erode3x3Interior8u(m->work.data, ws, fg, fgStep, w, h);
}

// Best heavy component per pixel: raw motion level, high byte of its mean as
// the background and, for the sudden-movement test, its mean and variance.
void motionLevels(BgMOG* m) {
    const int32_t w = m->width;
    const int32_t thr = m->thr;
    // bestMean and bestVar are refreshed only while this flag is on; otherwise they keep their
    // earlier content.
    const bool keepBest = m->p.checkSuddenMovement;
    for (int32_t y = 0; y < m->height; ++y) {
        const uint16_t* mean[kMogComponents];
        const int16_t* var[kMogComponents];
        const uint8_t* wt[kMogComponents];
        const int16_t* sc[kMogComponents];
        const int16_t* d2[kMogComponents];
        for (int k = 0; k < kMogComponents; ++k) {
            mean[k] = m->mean[k].ptr<uint16_t>(y);
            var[k] = m->var[k].ptr<int16_t>(y);
            wt[k] = m->weight[k].ptr<uint8_t>(y);
            sc[k] = m->score[k].ptr<int16_t>(y);
            d2[k] = m->dist2[k].ptr<int16_t>(y);
        }
        uint8_t* raw = m->rawMotion.ptr<uint8_t>(y);
        uint8_t* bgr = m->background.ptr<uint8_t>(y);
        uint16_t* bm = m->bestMean.ptr<uint16_t>(y);
        int16_t* bv = m->bestVar.ptr<int16_t>(y);
        for (int32_t x = 0; x < w; ++x) {
            int best = -1;
            // Below the smallest 16-bit score, so the first component that is heavy enough is
            // accepted whatever its score.
            int32_t bestScore = -65025;
            for (int k = 0; k < kMogComponents; ++k) {
                // Both comparisons are strict: a weight equal to the threshold is not heavy, and
                // of two equal scores the lower index wins.
                if (wt[k][x] > thr && sc[k][x] > bestScore) {
                    best = k;
                    bestScore = sc[k][x];
                }
            }
            if (best >= 0) {
                // Variances are at least 1 by construction; the guard only keeps
                // a corrupted state from dividing by zero.
                const int32_t vb = var[best][x] != 0 ? var[best][x] : 1;
                // The level is 25 times the ratio of squared distance to variance. With variance
                // 4, a distance of 6 gives 150 < 152 and level 255; 10 gives 250 / 4 = 62; 32
                // gives 800 >= 800 and level 200. The largest 16-bit distance times 25 still fits
                // in 32 bits.
                const int32_t num = d2[best][x] * 25;
                // For a positive variance the two ends need no division.
                if (vb > 0 && num < 38 * vb) {
                    // 255 stands for no motion, not for the strongest motion; real levels lie
                    // between 38 and 200.
                    raw[x] = 255;
                } else if (vb > 0 && num >= 200 * vb) {
                    raw[x] = 200;
                } else {
                    // For a positive variance the quotient is already within 38 to 199 here, so
                    // the two limits matter only for a negative one.
                    const int32_t v = num / vb;
                    raw[x] = v < 38 ? 255 : static_cast<uint8_t>(std::min(v, 200));
                }
                // The mean is cut, not rounded: 25855 gives 100 here, while computeBackground
                // rounds it to 101. A pixel without a heavy component keeps its previous
                // background value.
                bgr[x] = static_cast<uint8_t>(mean[best][x] >> 8);
                if (keepBest) {
                    bm[x] = mean[best][x];
                    bv[x] = var[best][x];
                }
            } else {
                // With no heavy component there is nothing to measure against, so the pixel
                // reports no motion. The best images get the unused marker instead of a stale
                // component from an earlier frame.
                raw[x] = 255;
                if (keepBest) {
                    bm[x] = kMogUnusedMean;
                    bv[x] = static_cast<int16_t>(kMogUnusedMean);
                }
            }
        }
    }
    // Median on the inner part; the outer frame keeps its earlier content.
    img::median3x3Interior8u(m->rawMotion.data, static_cast<int32_t>(m->rawMotion.step),
                             m->motion.data, static_cast<int32_t>(m->motion.step), m->width,
                             m->height);
}

// B = weighted mean of the rounded component means.
void computeBackground(BgMOG* m) {
    // Writes the same image that motionLevels fills from the best component, so its content
    // depends on which of the two ran last.
    for (int32_t y = 0; y < m->height; ++y) {
        const uint16_t* mean[kMogComponents];
        const uint8_t* wt[kMogComponents];
        for (int k = 0; k < kMogComponents; ++k) {
            mean[k] = m->mean[k].ptr<uint16_t>(y);
            wt[k] = m->weight[k].ptr<uint8_t>(y);
        }
        uint8_t* b = m->background.ptr<uint8_t>(y);
        for (int32_t x = 0; x < m->width; ++x) {
            uint32_t num = 0, den = 0;
            for (int k = 0; k < kMogComponents; ++k) {
                // Adding 128 before the shift rounds 8.8 to whole grey. Greys 100 and 50 with
                // weights 200 and 50 give 22500 / 250 = 90.
                num += ((static_cast<uint32_t>(mean[k][x]) + 128) >> 8) * wt[k][x];
                den += wt[k][x];
            }
            // A pixel whose weights are all 0, as in a model that has not yet seen a frame or a
            // Reset, gets 0 instead of a division by zero.
            b[x] = static_cast<uint8_t>(den ? num / den : 0);
        }
    }
}

// Marks shadow and illumination pixels inside the window, either in the motion image or in the
// caller's foreground. It must follow erodeIntoForeground and motionLevels, because it edits their
// results in place.
void markShadows(BgMOG* m, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep) {
    // A window that does not fit the image skips the marking for this frame; the other results of
    // Process stand.
    if (!shadowWindowInside(m->winX, m->winY, m->winW, m->winH, m->width, m->height)) return;
    const bool onMotion = m->p.useNewSegmentation;
    uint8_t* marked;
    int32_t markedStep;
    ShadowMarks marks;
    // motionLevels has just filled the background in this mode, so it is not recomputed, and the
    // caller's foreground is left alone.
    if (onMotion) {
        marked = m->motion.data;
        markedStep = static_cast<int32_t>(m->motion.step);
        marks.lo = 1;
        marks.hi = 254;
        // Both marks lie above the range opIsForegroundLevel accepts, so marked pixels stop
        // counting as foreground there. They are still below 255, so applyHistoryRule goes on
        // treating them as object pixels.
        marks.shadow = 249;
        marks.illumination = 248;
    } else {
        // Without the new segmentation Process does not refresh the background, so it has to be
        // built before the frame is compared with it.
        computeBackground(m);
        marked = fg;
        markedStep = fgStep;
        marks.lo = 1;
        marks.hi = 255;
        marks.shadow = 10;
        marks.illumination = 10;
    }
    const int32_t x = m->winX, y = m->winY;
    // Moves to the window's top left corner; the steps passed along remain those of the full
    // images.
    auto at8 = [x, y](cv::Mat& im) { return im.ptr<uint8_t>(y) + x; };
    removeShadowAndIllumination(rowAt(img, step, y) + x, step, at8(m->background),
                                static_cast<int32_t>(m->background.step),
                                rowAt(marked, markedStep, y) + x, markedStep, at8(m->shadowRatio),
                                static_cast<int32_t>(m->shadowRatio.step), at8(m->illumRatio),
                                static_cast<int32_t>(m->illumRatio.step), m->winW, m->winH,
                                m->p.sens, marks);
}

// Effective mean and variance rate a' (out of 256) for frame count n.
int32_t meanRate(const BgMOG* m) {
    // Early frames learn fast, then alpha takes over once it is the larger. Frame 1 gives 1 / 1.25
    // = 0.8, so 205 of 256; frame 10 gives 25 if alpha is smaller. Callers have already counted
    // the frame, so n = 0, which would give a rate of 4, does not occur.
    const float ap = std::max(static_cast<float>(1.0 / (static_cast<double>(m->n) + 0.25)),
                              m->alpha);
    const int16_t a = static_cast<int16_t>(std::floor(ap * 256.0f + 0.5));
    // With a long background the rate rounds to 0: alpha 1/3000 is 0.085 of 256. The floor of 1
    // keeps the means adapting.
    return std::max<int32_t>(a, 1);
}

// The learning pass over every pixel. `mask`: the learn mask (255 learns the
// weights), or null to learn everywhere. Images narrower than 16 pixels learn
// only the weights (and those only from 4 pixels on), as the vector kernels do.
void learnMixture(BgMOG* m, const uint8_t* img, int32_t step, const uint8_t* mask,
                  int32_t maskStep) {
    const int32_t w = m->width;
    const bool weights = w >= 4;
    const bool wide = w >= 16;
    // The weight rate is alpha in units of 1/2048, cut to an integer, and lo is a tenth of it, cut
    // again: alpha 1/30 gives a = 68 and lo = 6.
    const int32_t a = static_cast<int32_t>(m->alpha * 2048.0f);
    const int32_t lo = static_cast<int32_t>(std::trunc(a * 204.8)) >> 11;
    const int32_t ap = meanRate(m);
    for (int32_t y = 0; y < m->height; ++y) {
        const uint8_t* ir = rowAt(img, step, y);
        const uint8_t* mr = mask ? rowAt(mask, maskStep, y) : nullptr;
        for (int k = 0; k < kMogComponents; ++k) {
            uint8_t* mt = m->match[k].ptr<uint8_t>(y);
            // The mask reaches only the weights. Mean and variance follow the match flags, so
            // applyHistoryRule must also clear those flags to freeze a pixel.
            if (weights)
                mogWeightRow(mt, mr, m->acc[k].ptr<int32_t>(y), m->weight[k].ptr<uint8_t>(y), w,
                             a, lo);
            if (wide) {
                mogMeanVarRow(ir, mt, m->mean[k].ptr<uint16_t>(y), m->var[k].ptr<int16_t>(y),
                              m->dist2[k].ptr<int16_t>(y), w, ap);
            } else {
                for (int32_t x = 0; x < w; ++x) mt[x] = std::min<uint8_t>(mt[x], 1);
            }
        }
        // opUpdateBackground does not compute noMatch for narrow images, so the replacement below
        // must not read it for them.
        if (!wide) continue;
        // Replacement: the lightest component restarts where nothing matched.
        const uint8_t* nm = m->noMatch.ptr<uint8_t>(y);
        uint8_t* mt[kMogComponents];
        uint8_t* wt[kMogComponents];
        for (int k = 0; k < kMogComponents; ++k) {
            mt[k] = m->match[k].ptr<uint8_t>(y);
            wt[k] = m->weight[k].ptr<uint8_t>(y);
            // From here on the match planes no longer say what matched: at a replaced pixel only
            // the restarted component keeps 255. The flags needed above are used up, and the next
            // matchComponents call writes new ones.
            std::memcpy(mt[k], nm, static_cast<size_t>(w));
        }
        for (int32_t x = 0; x < w; ++x) {
            if (nm[x] != 255) continue;
            // Picks the lightest component, the lower index on a tie. Weights 5, 3, 2 choose k =
            // 2; weights 5, 3, 3 choose k = 1, because 3 > 3 fails.
            int k = wt[1][x] < wt[0][x] ? 1 : 0;
            if (std::min(wt[0][x], wt[1][x]) > wt[2][x]) k = 2;
            for (int j = 0; j < kMogComponents; ++j)
                if (j != k) mt[j][x] = 0;
            // The four planes restart together, with the same weight and accumulator pair that
            // opReset gives component 0. Changing one without the others would leave the component
            // inconsistent. A grey of 100 is stored as mean 25600.
            m->var[k].ptr<int16_t>(y)[x] = kMogRestartVariance;
            wt[k][x] = 1;
            m->acc[k].ptr<int32_t>(y)[x] = kMogRestartAccumulator;
            m->mean[k].ptr<uint16_t>(y)[x] = static_cast<uint16_t>(ir[x] * 256);
        }
    }
}

// Leaves 255 where none of the three components matched. It has to run while the match planes
// still hold the result of matchComponents, since both the history rule and learnMixture overwrite
// them. One step serves all four planes because they are allocated with the same size and type.
void computeNoMatch(BgMOG* m) {
    const int32_t st = static_cast<int32_t>(m->noMatch.step);
    uint8_t* nm = m->noMatch.data;
    img::or8u(m->match[0].data, st, m->match[1].data, st, nm, st, m->width, m->height);
    img::orInPlace8u(m->match[2].data, st, nm, st, m->width, m->height);
    img::notInPlace8u(nm, st, m->width, m->height);
}

// Switches the mask between "255 is an object" and "255 learns". Applying it twice restores the
// original, which is what happens to the engine's mask during the first ten frames.
void invertMask(BgMOG* m, uint8_t* mask, int32_t maskStep) {
    img::notInPlace8u(mask, maskStep, m->width, m->height);
}

// Motion-history rule on the engine's mask (255 = object it keeps out). On
// return the mask holds 255 where this frame learns.
void applyHistoryRule(BgMOG* m, uint8_t* mask, int32_t maskStep) {
    const uint32_t n = m->n;
    const int32_t w = m->width;
    // Only the mask is turned round here. The match flags stay, so in these frames marked objects
    // hold back the weights but not the means, the variances or the replacement.
    if (n <= 10) {
        // The first frames learn wherever the engine marked no object.
        invertMask(m, mask, maskStep);
        return;
    }
    // Periods are counted in processed frames. At 10 fps with MHITime set to 5 they are 50 frames
    // without an object, 100 frames of lasting object, and 20 frames between forced updates.
    const uint32_t fps = static_cast<uint32_t>(m->fps);
    const uint32_t objectPeriod = static_cast<uint32_t>(m->p.mhiTime) * fps;
    const uint32_t freePeriod = static_cast<uint32_t>(m->p.mhiTime2) * fps;
    const uint32_t relearn = 2 * fps;
    for (int32_t y = 0; y < m->height; ++y) {
        uint8_t* mr = rowAt(mask, maskStep, y);
        const uint8_t* mo = m->motion.ptr<uint8_t>(y);
        uint8_t* mt[kMogComponents];
        for (int k = 0; k < kMogComponents; ++k) mt[k] = m->match[k].ptr<uint8_t>(y);
        uint8_t* nm = m->noMatch.ptr<uint8_t>(y);
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = base + static_cast<size_t>(x);
            // An object pixel needs both the engine's mark and a motion level from 38 to 254. The
            // motion image is refreshed only by the new segmentation; if that has been off since
            // the last Reset the image is all 255 and each pixel counts as free.
            if (mr[x] == 255 && mo[x] >= 38 && mo[x] < 255)
                m->lastObject[i] = n;
            else
                m->lastFree[i] = n;
            uint8_t out;
            // One stamp equals n, so the other decides: a pixel learns when it has been free long
            // enough, or when an object has stayed so long that it should be absorbed. The
            // unsigned differences stay correct if n wraps round.
            if (n - m->lastObject[i] >= objectPeriod || n - m->lastFree[i] >= freePeriod) {
                out = 0;
                m->lastLearned[i] = n;
            } else if (n - m->lastLearned[i] > relearn) {
                // A blocked pixel still learns now and then. The test is strict, so with a period
                // of 20 that happens on the 21st frame after the last time it learned.
                m->lastLearned[i] = n;
                out = 0;
            } else {
                // Clearing the match flags stops the mean and variance, and clearing noMatch stops
                // the replacement; the mask by itself would hold back only the weights.
                for (int k = 0; k < kMogComponents; ++k) mt[k][x] = 0;
                nm[x] = 0;
                out = 255;
            }
            mr[x] = static_cast<uint8_t>(~out);
        }
    }
}


// --- operations ----------------------------------------------------------------

int32_t opReset(BgModel* bm, const uint8_t* img, int32_t step) {
    BgMOG* m = asMOG(bm);
    if (!imageArgsOk(m, img, step, "Reset")) return 0;
    // Restarting the count brings back the fast early learning rate and the ten frames without a
    // history rule. The stamps below go back to 0 with it, as they are compared with n.
    m->n = 0;
    m->processed = false;
    std::fill(m->lastObject.begin(), m->lastObject.end(), 0u);
    std::fill(m->lastFree.begin(), m->lastFree.end(), 0u);
    std::fill(m->lastLearned.begin(), m->lastLearned.end(), 0u);
    m->motion.setTo(255);
    m->rawMotion.setTo(255);
    m->background.setTo(255);
    m->shadowRatio.setTo(255);
    m->illumRatio.setTo(255);
    for (int32_t y = 0; y < m->height; ++y) {
        const uint8_t* ir = rowAt(img, step, y);
        // Component 0 takes the frame as its mean and weight 1, so opGetBackground returns this
        // frame unchanged right after a Reset.
        uint16_t* mn = m->mean[0].ptr<uint16_t>(y);
        for (int32_t x = 0; x < m->width; ++x) mn[x] = static_cast<uint16_t>(ir[x] * 256);
    }
    for (int k = 0; k < kMogComponents; ++k) {
        // The other components get weight 0 and the unused mean, so they add nothing to the
        // background until learnMixture restarts them on new values.
        if (k > 0) m->mean[k].setTo(kMogUnusedMean);
        m->var[k].setTo(kMogRestartVariance);
        m->weight[k].setTo(k == 0 ? 1 : 0);
        m->acc[k].setTo(k == 0 ? kMogRestartAccumulator : 0);
    }
    m->bestMean.setTo(kMogUnusedMean);
    m->bestVar.setTo(kMogRestartVariance);
    return 0;
}

// The operation table lies inside the deleted object, so neither the table nor any image pointer
// obtained from it may be used afterwards.
int32_t opRelease(BgModel* bm) {
    delete asMOG(bm);
    return 0;
}

int32_t opGetType(BgModel*) { return kBgTypeMOG; }

// Returns the model's own image, not a copy. Each call rebuilds it from the components, and a
// later Process may write other values into it.
uint8_t* opGetBackground(BgModel* bm, int32_t* outStep) {
    BgMOG* m = asMOG(bm);
    computeBackground(m);
    if (outStep) *outStep = static_cast<int32_t>(m->background.step);
    return m->background.data;
}

// Also a view into the model; the next Process with the new segmentation overwrites it.
uint8_t* opGetMotionImage(BgModel* bm, int32_t* outStep) {
    BgMOG* m = asMOG(bm);
    if (outStep) *outStep = static_cast<int32_t>(m->motion.step);
    return m->motion.data;
}

int32_t opProcess(BgModel* bm, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep,
                  int32_t, int64_t frameTime) {
    BgMOG* m = asMOG(bm);
    if (!imageArgsOk(m, img, step, "Process") || !fgArgsOk(m, fg, fgStep, "Process")) return 0;
    // Counted before anything else, so that the learning step that follows sees at least 1.
    m->n += 1;
    m->lastTime = frameTime;
    // Together with the time, this lets opUpdateBackground reuse the results for the same frame
    // instead of matching it again and counting it twice.
    m->processed = true;
    matchComponents(m, img, step, m->p.useNewSegmentation);
    erodeIntoForeground(m, fg, fgStep);
    // Needs the scores and distances from matchComponents, and must precede markShadows, which in
    // this mode reads the background and edits the motion image written here.
    if (m->p.useNewSegmentation) motionLevels(m);
    if (m->p.removeShadowOnFrame) markShadows(m, img, step, fg, fgStep);
    return 0;
}

int32_t opUpdateBackground(BgModel* bm, const uint8_t* img, int32_t step, uint8_t* fg,
                           int32_t fgStep, int32_t everyFrame, int64_t frameTime, uint8_t* mask,
                           int32_t maskStep) {
    BgMOG* m = asMOG(bm);
    if (!imageArgsOk(m, img, step, "UpdateBackground") ||
        !fgArgsOk(m, fg, fgStep, "UpdateBackground"))
        return 0;
    if (mask && maskStep < m->width) {
        Log(2, 0, "MOG UpdateBackground: mask step %d below width %d; learning without mask",
            maskStep, m->width);
        mask = nullptr;
    }
    // Learning needs match flags that belong to this frame. If the last Process had another time,
    // or its result was already used, the frame is processed now, which also rewrites fg.
    if (!(m->processed && m->lastTime == frameTime))
        opProcess(bm, img, step, fg, fgStep, everyFrame, frameTime);
    // The match planes are used up by learning, so a second call with the same time must process
    // the frame again.
    m->processed = false;

    const bool wide = m->width >= 16;
    if (wide) {
        // The order matters: applyHistoryRule zeroes match flags where learning is blocked, and if
        // noMatch were computed after that, those pixels would look unmatched and have a component
        // restarted.
        computeNoMatch(m);
        if (mask) applyHistoryRule(m, mask, maskStep);
    }
    learnMixture(m, img, step, mask, maskStep);
    // Hands the mask back in the engine's sense: 0 where the history rule let the pixel learn, 255
    // where it was held back.
    if (mask && wide) invertMask(m, mask, maskStep);
    return 0;
}

// The MOG operations keep no count, so 0 does not mean that the foreground image is empty.
int32_t opGetForegroundCount(BgModel*) { return 0; }

// A shorter path: learning happens on each call whatever the time, with no history rule, motion
// levels or shadow marks. The motion image keeps what the last Process left in it.
int32_t opProcessAndLearn(BgModel* bm, const uint8_t* img, int32_t step, uint8_t* fg,
                          int32_t fgStep, int32_t, int64_t) {
    BgMOG* m = asMOG(bm);
    if (!imageArgsOk(m, img, step, "ProcessAndLearn") ||
        !fgArgsOk(m, fg, fgStep, "ProcessAndLearn"))
        return 0;
    m->n += 1;
    // The match planes are about to be consumed, so an earlier Process result must not be reused
    // by opUpdateBackground.
    m->processed = false;
    matchComponents(m, img, step, false);
    erodeIntoForeground(m, fg, fgStep);
    computeNoMatch(m);
    learnMixture(m, img, step, nullptr, 0);
    return 0;
}

// The best means and variances of the model are current only if the preceding Process ran with
// both UseNewSegmentation and CheckSuddenMovement on.
int32_t opCheckSuddenMovement(BgModel* bm, const uint8_t* img, int32_t step, const uint8_t* fg,
                              int32_t fgStep, int32_t x, int32_t y, int32_t w, int32_t h) {
    BgMOG* m = asMOG(bm);
    if (!imageArgsOk(m, img, step, "CheckSuddenMovement") ||
        !fgArgsOk(m, fg, fgStep, "CheckSuddenMovement"))
        return 0;
    return mogCheckSuddenMovement(m, img, step, fg, fgStep, x, y, w, h);
}


int32_t opSetParams(BgModel* bm, const char* const* names, const char* const* values,
                    int32_t count) {
    BgMOG* m = asMOG(bm);
    if (!names || !values) return 0;
    BgMOGParams& p = m->p;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = names[i];
        const char* value = values[i];
        if (!name || !value) continue;
        // Text without a leading number reads as 0, so it switches a flag off or sets a value to
        // 0; "12x" reads as 12. Unknown keys are passed over.
        const int32_t v = std::atoi(value);
        if (!std::strcmp(name, "MaxSuddenMovement")) {
            p.maxSuddenMovement = v;
        } else if (!std::strcmp(name, "RemoveShadowOnFrame")) {
            p.removeShadowOnFrame = v != 0;
        } else if (!std::strcmp(name, "UseNewSegmentation")) {
            p.useNewSegmentation = v != 0;
        } else if (!std::strcmp(name, "AutoShadowSensitivity")) {
            p.sens.autoShadow = v != 0;
        } else if (!std::strcmp(name, "AutoIlluminationSensitivity")) {
            p.sens.autoIllumination = v != 0;
        } else if (!std::strcmp(name, "ShadowSensitivityVal")) {
            p.sens.shadow = v;
        } else if (!std::strcmp(name, "IlluminationSensitivityVal")) {
            p.sens.illumination = v;
        } else if (!std::strcmp(name, "MHITime")) {
            p.mhiTime = v;
            // Twice the period, doubled as unsigned because a signed overflow would be undefined.
            p.mhiTime2 = static_cast<int32_t>(2u * static_cast<uint32_t>(v));
        } else if (!std::strcmp(name, "CheckSuddenMovement")) {
            p.checkSuddenMovement = v != 0;
        }
    }
    // Runs once after the loop, on the final value. The setting keeps the requested number while
    // m->radius holds the usable one, so the message repeats at each SetParams until the setting
    // is in range.
    const int32_t r = mogClampRadius(p.maxSuddenMovement, m->width, m->height);
    if (r != p.maxSuddenMovement)
        Log(2, 0, "MOG: MaxSuddenMovement %d is outside 0..%d; using %d", p.maxSuddenMovement,
            std::min(m->width, m->height) / 2, r);
    // The patch has side 2r + 1, so radius 5 needs 11x11. The comparison uses the old radius and
    // must come before the assignment below.
    if (r != m->radius || m->patch.empty()) m->patch.create(2 * r + 1, 2 * r + 1, CV_8U);
    m->radius = r;
    // Turning the new segmentation off removes the motion image for good.
    if (!p.useNewSegmentation) m->ops.GetMotionImage = nullptr;
    return 0;
}

// Stored without a check; markShadows tests the window against the image on each frame.
int32_t opSetShadowWindow(BgModel* bm, int32_t x, int32_t y, int32_t w, int32_t h) {
    BgMOG* m = asMOG(bm);
    m->winX = x;
    m->winY = y;
    m->winW = w;
    m->winH = h;
    return 0;
}

// Accepts levels 2 to 229. That covers the motion levels 38 to 200 and leaves out the shadow marks
// 248 and 249 as well as 255 for no motion.
int32_t opIsForegroundLevel(BgModel*, uint8_t v) { return v >= 2 && v < 230 ? 1 : 0; }

int32_t opGetFillDeltas(BgModel*, int32_t* lower, int32_t* upper) {
    if (lower) *lower = 50;
    if (upper) *upper = 25;
    return 0;
}

// Width, height and radius must be set beforehand. A failed allocation throws and is handled in
// CreateBgMOG, which deletes the partly built model.
void allocate(BgMOG* m) {
    const int w = m->width, h = m->height;
    for (int k = 0; k < kMogComponents; ++k) {
        // Components start unused so that a model driven without Reset takes
        // its first frame by replacement.
        m->mean[k].create(h, w, CV_16U);
        m->mean[k].setTo(kMogUnusedMean);
        m->var[k].create(h, w, CV_16S);
        m->var[k].setTo(kMogRestartVariance);
        m->score[k] = cv::Mat::zeros(h, w, CV_16S);
        m->dist2[k] = cv::Mat::zeros(h, w, CV_16S);
        m->weight[k] = cv::Mat::zeros(h, w, CV_8U);
        m->match[k] = cv::Mat::zeros(h, w, CV_8U);
        m->acc[k] = cv::Mat::zeros(h, w, CV_32S);
    }
    m->bestMean.create(h, w, CV_16U);
    m->bestMean.setTo(kMogUnusedMean);
    m->bestVar.create(h, w, CV_16S);
    m->bestVar.setTo(kMogRestartVariance);
    m->noMatch = cv::Mat::zeros(h, w, CV_8U);
    m->shadowRatio = cv::Mat(h, w, CV_8U, cv::Scalar(255));
    m->illumRatio = cv::Mat(h, w, CV_8U, cv::Scalar(255));
    m->background = cv::Mat(h, w, CV_8U, cv::Scalar(255));
    m->motion = cv::Mat(h, w, CV_8U, cv::Scalar(255));
    m->rawMotion = cv::Mat(h, w, CV_8U, cv::Scalar(255));
    m->work = cv::Mat::zeros(h, w, CV_8U);
    m->bestHigh16 = cv::Mat::zeros(h, w, CV_16U);
    m->bestHigh = cv::Mat::zeros(h, w, CV_8U);
    m->patch.create(2 * m->radius + 1, 2 * m->radius + 1, CV_8U);
    // Multiplied as size_t, since the pixel count of a large image can exceed an int. The stamps
    // are packed without row padding and indexed as y * width + x.
    const size_t px = static_cast<size_t>(w) * static_cast<size_t>(h);
    m->lastObject.assign(px, 0u);
    m->lastFree.assign(px, 0u);
    m->lastLearned.assign(px, 0u);
}

}  // namespace

int32_t mogWeightThreshold(float alpha, int32_t fps) {
    float x = 1.0f;
    const int64_t steps = 2 * static_cast<int64_t>(fps) - 1;
    for (int64_t i = 0; i < steps; ++i) {
        const float next = x * (1.0f - alpha) + alpha * 255.0f;
        if (next == x) break;  // a fixed point: further steps change nothing
        x = next;
    }
    return static_cast<int32_t>(x);
}

// At most half the shorter side, so 640x480 allows 240. The sides must not be negative, or the
// clamp bounds would be reversed.
int32_t mogClampRadius(int32_t r, int32_t width, int32_t height) {
    return std::clamp(r, 0, std::min(width, height) / 2);
}

int32_t CreateBgMOG(BgModel** out, int32_t width, int32_t height, int32_t fps,
                    int32_t backgroundLengthSecs, int32_t everyFrame) {
    if (!out) {
        Log(2, 0, "CreateBgMOG: no out pointer");
        return 1;
    }
    *out = nullptr;
    // The 3x3 filters need at least one inner pixel.
    if (width < 3 || height < 3) {
        Log(2, 0, "CreateBgMOG: unusable size %dx%d (both sides must be at least 3)", width,
            height);
        return 1;
    }
    if (fps < 1) {
        Log(2, 0, "CreateBgMOG: frame rate %d below 1; using 1", fps);
        fps = 1;
    }
    // Keeps the learning rate in (0, 1], which the 32-bit weight arithmetic relies on.
    if (backgroundLengthSecs < 1) {
        Log(2, 0, "CreateBgMOG: background length %d s below 1; using 1", backgroundLengthSecs);
        backgroundLengthSecs = 1;
    }
    if (static_cast<int64_t>(fps) * backgroundLengthSecs > INT32_MAX) {
        // The integer division rounds down, so the product with fps fits in 32 bits again; 30 fps
        // allows 71582788 s.
        backgroundLengthSecs = INT32_MAX / fps;
        Log(2, 0, "CreateBgMOG: background length too long for %d fps; using %d s", fps,
            backgroundLengthSecs);
    }
    BgMOG* m = nullptr;
    try {
        m = new BgMOG();
        m->width = width;
        m->height = height;
        m->fps = fps;
        // The last argument makes the rate per frame whatever everyFrame says: 10 fps and 30 s
        // give 1/300. The weight threshold is derived from it, so the rate comes first.
        m->alpha = bgLearningRate(fps, backgroundLengthSecs, everyFrame, true);
        m->thr = mogWeightThreshold(m->alpha, fps);
        m->radius = mogClampRadius(m->p.maxSuddenMovement, width, height);
        m->winX = 0;
        m->winY = 0;
        m->winW = width - 1;
        m->winH = height - 1;
        allocate(m);
    } catch (const std::exception& e) {
        Log(2, 0, "CreateBgMOG: cannot allocate a %dx%d model: %s", width, height, e.what());
        // The pointer is null if the construction itself failed, and deleting null does nothing.
        // The out pointer is still null, as set above.
        delete m;
        return 1;
    }
    // The caller receives the address of this first member, and each operation gets back from it
    // to the whole model.
    BgModel& ops = m->ops;
    ops.Reset = opReset;
    ops.Release = opRelease;
    ops.GetType = opGetType;
    ops.GetBackground = opGetBackground;
    ops.GetMotionImage = opGetMotionImage;  // until a SetParams turns UseNewSegmentation off
    ops.Process = opProcess;
    ops.UpdateBackground = opUpdateBackground;
    ops.GetForegroundCount = opGetForegroundCount;
    ops.ProcessAndLearn = opProcessAndLearn;
    ops.Reserved = nullptr;
    ops.CheckSuddenMovement = opCheckSuddenMovement;
    ops.GetParams = BgMOGGetParams;
    ops.SetParams = opSetParams;
    ops.SetShadowWindow = opSetShadowWindow;
    ops.IsForegroundLevel = opIsForegroundLevel;
    ops.GetFillDeltas = opGetFillDeltas;
    *out = &m->ops;
    return 0;
}

int32_t BgMOGGetParams(BgModel*, const char** names, const char** defaults, int32_t* outCount) {
    // All three pointers are required, otherwise nothing is written. Both arrays need room for
    // kKeyCount entries; the strings are static and must not be freed.
    if (!names || !defaults || !outCount) return 0;
    for (int32_t i = 0; i < kKeyCount; ++i) {
        names[i] = kKeyNames[i];
        defaults[i] = kKeyDefaults[i];
    }
    *outCount = kKeyCount;
    return 0;
}

}  // namespace lensward
