/*
 * Turns the oriented energies computed on the device into an 8-bit foreground image and offers the
 * result through a background-model function table. opProcess binds the caller's buffers and runs
 * the device filter. Outside the Behaviour mode the response plane, scaled by 255, is the output.
 * In the Behaviour mode the energies are read back, binned per pixel, kept in a ring of recent
 * frames and summed into a recent and a background histogram whose difference becomes the output.
 * That state exists only after settings with this mode were applied, which in turn needs the
 * layer's size from the set-up. A device error is sticky, so from then on opProcess clears the
 * output and returns 1.
 */
#include "openclmanager/ocl_st_model.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <opencv2/imgproc.hpp>

#include "hostapi/log.h"
#include "openclmanager/ocl_image_io.h"

namespace lensward {

namespace {

// The Behaviour ring holds F x 6 float planes; F is kept to what fits this budget.
constexpr size_t kRingBudgetBytes = size_t{512} << 20;
// This cap matters only for small frames, where the memory budget alone would allow more: at 160 x
// 120 a slot takes 460800 bytes and 1165 slots would fit, so F stops at 1000.
constexpr int32_t kMaxFgFrames = 1000;

// Each plane gets its own zeros call, because copies of one cv::Mat would share the same pixels.
// The planes are allocated without row padding, which the flat loops over width x height below
// depend on.
std::vector<cv::Mat> createImageArray(int n, int w, int h) {
    std::vector<cv::Mat> v;
    v.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v.push_back(cv::Mat::zeros(h, w, CV_32F));
    return v;
}

// Setting ringLength to 0 also switches the Behaviour path off in oclSpatioTemporalModelProcess,
// so the cleared vectors are not indexed.
void releaseBehaviour(oclSpatioTemporalModel* l) {
    l->c1.release();
    l->c2.release();
    l->bgHist.clear();
    l->recentHist.clear();
    l->binned.clear();
    l->ring.clear();
    l->flow.release();
    l->comparison.release();
    l->blurred.release();
    l->ringLength = 0;
}

// h_k = h_k + bin_k r, less the oldest ring slot's bin_k r when subtracting.
void updateHistograms(oclSpatioTemporalModel* l, std::vector<cv::Mat>& hist, float rate, bool subtract) {
    // The caller has already advanced ringIndex and stored the new frame there, so the slot after
    // it holds the oldest one: with ten slots and the newest in slot 9, that is slot 0. Slots not
    // yet written are zero, and subtracting them changes nothing.
    const int32_t oldest = (l->ringIndex + 1) % l->ringLength;
    for (int k = 0; k < l->bins; ++k) {
        cv::scaleAdd(l->binned[k], rate, hist[k], hist[k]);
        // The rate must equal the one the slot was added with, or its share would never cancel.
        // Even so, float rounding can leave a tiny residue of either sign.
        if (subtract) cv::scaleAdd(l->ring[static_cast<size_t>(oldest) * l->bins + k], -rate, hist[k], hist[k]);
    }
}

// Per pixel: where little of the energy is static (E4 + E5 below 0.35) the bins
// count the pixel and add its Right, Left, Up, Down and Flicker shares.
void binDirections(oclSpatioTemporalModel* l) {
    const size_t n = static_cast<size_t>(l->width) * l->height;
    const float* e[kOclSTDirections];
    for (int d = 0; d < kOclSTDirections; ++d) e[d] = l->energies[d].ptr<float>();
    float* b[kOclSTBins];
    for (int k = 0; k < kOclSTBins; ++k) b[k] = l->binned[k].ptr<float>();
    for (size_t i = 0; i < n; ++i) {
        // With E4 = 0.2 and E5 = 0.1 the sum 0.3 counts as moving; with 0.2 and 0.2 it does not. A
        // NaN sum compares false and so bins as static.
        const bool moving = e[4][i] + e[5][i] < 0.35f;
        b[0][i] = moving ? 1.0f : 0.0f;
        b[1][i] = moving ? e[0][i] : 0.0f;
        b[2][i] = moving ? e[1][i] : 0.0f;
        b[3][i] = moving ? e[2][i] : 0.0f;
        b[4][i] = moving ? e[3][i] : 0.0f;
        // Bins 1 to 4 take energies 0 to 3, but bin 5 takes energy 6, since 4 and 5 are the static
        // ones. Those two are not stored, so the shares of a moving pixel need not add up to its
        // count.
        b[5][i] = moving ? e[6][i] : 0.0f;
    }
}

// Where the recent window's direction shares exceed the background's, weighted
// by how much of the recent window moved.
void compareHistograms(oclSpatioTemporalModel* l) {
    const size_t n = static_cast<size_t>(l->width) * l->height;
    const float* bg[kOclSTBins];
    const float* rc[kOclSTBins];
    for (int k = 0; k < kOclSTBins; ++k) {
        bg[k] = l->bgHist[k].ptr<float>();
        rc[k] = l->recentHist[k].ptr<float>();
    }
    float* out = l->comparison.ptr<float>();
    for (size_t i = 0; i < n; ++i) {
        const float t1 = std::max(0.0f, bg[0][i]);
        // Subtracting old slots can leave the recent count slightly below zero through rounding,
        // hence the clamp.
        const float t2 = std::max(0.0f, rc[0][i]);
        float sum = 0.0f;
        // A pixel with hardly any recent movement keeps the sum at 0, which also avoids dividing
        // by a rounding residue.
        if (t2 > 0.01f) {
            for (int k = 1; k < kOclSTBins; ++k) {
                // Where the background saw almost no movement its share is taken as 0. Then d
                // equals q2 and d / (q1 + q2) is 1, so a direction with a share above 0.03 adds
                // the full t2.
                const float q1 = t1 > 0.01f ? bg[k][i] / t1 : 0.0f;
                const float q2 = rc[k][i] / t2;
                const float d = q2 - q1;
                // A direction that already holds a quarter or more of the background's movement is
                // never reported. Example: q1 = 0.1, q2 = 0.3 and t2 = 0.5 give d = 0.2 and add
                // 0.2 / 0.4 x 0.5 = 0.25; alone, that makes an output of 2 x 0.5 x 0.25 = 0.25.
                if (d > 0.03f && q1 < 1.5f / 6.0f) sum += (d / (q1 + q2)) * t2;
            }
        }
        // The recent count enters twice, here and in the sum, so brief movement is damped by its
        // square. The cap of 0.95 becomes 242 in the 8-bit image.
        out[i] = std::min(0.95f, 2.0f * t2 * sum);
    }
}

// After learning: the background follows the recent shares slowly where the
// pixel moves now. Bin 0 goes first, and the other bins see its new value:
// a histogram whose count reaches 0.5 this frame already follows slowly.
void updateBackgroundHistograms(oclSpatioTemporalModel* l) {
    const size_t n = static_cast<size_t>(l->width) * l->height;
    float* bg[kOclSTBins];
    const float* rc[kOclSTBins];
    for (int k = 0; k < kOclSTBins; ++k) {
        bg[k] = l->bgHist[k].ptr<float>();
        rc[k] = l->recentHist[k].ptr<float>();
    }
    const float* now = l->binned[0].ptr<float>();
    const float invB = 1.0f / static_cast<float>(l->bgFrames);
    for (size_t i = 0; i < n; ++i) {
        if (now[i] == 0.0f) continue;
        // The small constant keeps the quotients finite when the recent count is 0 although the
        // pixel moves now, as happens with a ring of one slot, where the new frame is added and
        // subtracted at once.
        const float norm = rc[0][i] + 0.001f;
        // The count grows by almost 1 / bgFrames per moving frame and stops once it is above 0.5;
        // nothing here lowers it again.
        if (bg[0][i] <= 0.5f) bg[0][i] += (rc[0][i] / norm) * invB;
        const bool slow = bg[0][i] > 0.5f;
        for (int k = 1; k < kOclSTBins; ++k) {
            const float q = rc[k][i] / norm;
            // With bgFrames 256, a bin at 0.2 and q = 0.4, the slow branch gives 0.002 + 0.199 =
            // 0.201, while the other adds 0.4 / 256 and gives about 0.2016.
            bg[k][i] = slow ? 0.005f * q + 0.995f * bg[k][i] : bg[k][i] + q * invB;
        }
    }
}

// Works on the energies of the current frame, which oclSpatioTemporalModelProcess must have read
// back first. The order matters: bin, advance the ring, store the bins, and only then touch the
// histograms, which look for the oldest slot relative to the new index.
int behaviourStep(oclSpatioTemporalModel* l) {
    if (l->frameCount < kOclSTFirstBehaviourFrame) return 0;  // the ring is not full yet: output untouched
    cv::subtract(l->energies[1], l->energies[0], l->c1);
    cv::subtract(l->energies[3], l->energies[2], l->c2);
    const cv::Mat channels[2] = {l->c1, l->c2};
    cv::merge(channels, 2, l->flow);
    binDirections(l);
    l->ringIndex = (l->ringIndex + 1) % l->ringLength;
    // The pixels are copied because binDirections overwrites the same binned planes on the next
    // frame.
    for (int k = 0; k < l->bins; ++k) l->binned[k].copyTo(l->ring[static_cast<size_t>(l->ringIndex) * l->bins + k]);
    const float rateF = 1.0f / static_cast<float>(l->fgFrames);
    if (l->learning) {
        // The background only accumulates here and nothing is taken out. With bgFrames 256 and
        // settings applied before the first frame, frames 9 to 256 are added, so a pixel that
        // always moves reaches 248 / 256, about 0.97.
        updateHistograms(l, l->bgHist, 1.0f / static_cast<float>(l->bgFrames), false);
        updateHistograms(l, l->recentHist, rateF, l->frameCount >= l->fgFrames);
        // At or above: a window shorter than the frames before the first binning still ends.
        if (l->frameCount >= l->bgFrames) {
            // The comparison plane is still all zero on this frame, as throughout learning, so the
            // output stays black until the next one.
            l->learning = false;
            std::printf("\nDone learing the background\n");
            std::fflush(stdout);
        }
    } else {
        // The comparison runs before the updates, so it judges the recent window without the
        // current frame. The background update comes last because it reads the recent histogram
        // including this frame.
        compareHistograms(l);
        updateHistograms(l, l->recentHist, rateF, true);
        updateBackgroundHistograms(l);
    }
    cv::blur(l->comparison, l->blurred, cv::Size(9, 9));
    cv::Mat out(l->height, l->width, CV_8U, l->output, static_cast<size_t>(l->outputStep));
    // The header wraps the caller's buffer, and convertTo writes into it only because size and
    // type already match; otherwise it would allocate a new image. Values are rounded and
    // saturated.
    l->blurred.convertTo(out, CV_8U, 255.0);
    return 0;
}

}  // namespace

// Overwriting the whole layer drops raw device handles without releasing them, so pass a new or
// released layer. When the filter set-up fails the response plane stays empty, and the layer must
// not be used for processing.
int oclSpatioTemporalModelInit(OpenCLManager* manager, oclSpatioTemporalModel* l, int32_t width, int32_t height) {
    *l = oclSpatioTemporalModel{};
    l->width = width;
    l->height = height;
    l->energies = createImageArray(kOclSTDirections, width, height);
    if (oclSpatioTemporalFilterInit(manager, &l->filter, width, height) != 0) return 1;
    l->frameCount = 0;
    l->output = nullptr;
    l->response = cv::Mat::zeros(height, width, CV_32F);
    return 0;
}

// The buffers are borrowed, not copied: the frame is read and the output written during the next
// oclSpatioTemporalModelProcess call, so both must stay valid until it returns.
int oclSpatioTemporalModelSetInOut(oclSpatioTemporalModel* l, const uint8_t* frame, int32_t step, uint8_t* output,
                                   int32_t outputStep) {
    l->output = output;
    l->outputStep = outputStep;
    return oclSpatioTemporalFilterSetInput(&l->filter, frame, step);
}

void oclSpatioTemporalModelApplySettings(oclSpatioTemporalModel* l, char mode, float threshold, int32_t fgFrames,
                                         int32_t bgFrames, float /*dirCos*/, float /*dirSin*/, int32_t readEnergies) {
    // A second application replaces the first: its Behaviour state goes first.
    releaseBehaviour(l);
    l->mode = mode;
    l->threshold = threshold;
    if (mode != 'B') {
        l->readEnergies = readEnergies;
    } else {
        const size_t plane = static_cast<size_t>(l->width) * l->height * sizeof(float);
        // A slot takes six float planes. At 640 x 480 that is 7372800 bytes, so 72 slots fit; at
        // 4096 x 2048 only 2 do, and a requested 10 is cut to 2.
        const int32_t fit = static_cast<int32_t>(std::clamp<size_t>(kRingBudgetBytes / (plane * kOclSTBins), 1,
                                                                    static_cast<size_t>(kMaxFgFrames)));
        const int32_t f = std::clamp(fgFrames, 1, fit);
        if (f != fgFrames)
            Log(2, 0, "SpatioTemporal_OpenCL: STFgFrames %d is out of range at %dx%d, using %d", fgFrames, l->width,
                l->height, f);
        // The value is used as a divisor for the learning rate, so it must be at least 1.
        const int32_t b = std::max(1, bgFrames);
        if (b != bgFrames) Log(2, 0, "SpatioTemporal_OpenCL: STBgFrames %d is out of range, using %d", bgFrames, b);
        // The mode and the ring length are set before the planes exist. If an allocation below
        // throws, the layer is half built and settings must be applied again before processing;
        // opSetParams does that with 'M'.
        l->ringLength = l->fgFrames = f;
        l->bgFrames = b;
        l->readEnergies = 1;
        l->c1 = cv::Mat::zeros(l->height, l->width, CV_32F);
        l->c2 = cv::Mat::zeros(l->height, l->width, CV_32F);
        l->bins = kOclSTBins;
        l->bgHist = createImageArray(kOclSTBins, l->width, l->height);
        l->recentHist = createImageArray(kOclSTBins, l->width, l->height);
        l->binned = createImageArray(kOclSTBins, l->width, l->height);
        l->ring = createImageArray(f * kOclSTBins, l->width, l->height);
        // Starting at the last slot makes the first advance land on slot 0.
        l->ringIndex = f - 1;
        l->flow = cv::Mat::zeros(l->height, l->width, CV_32FC2);
        l->comparison = cv::Mat::zeros(l->height, l->width, CV_32F);
    }
    l->learning = true;
    l->settingsApplied = true;
}

// The frame is counted before anything can fail, so frameCount counts calls, not successful
// frames. The Behaviour start and the end of learning are both measured against it.
int oclSpatioTemporalModelProcess(oclSpatioTemporalModel* l) {
    l->frameCount += 1;
    if (l->output == nullptr) return 1;
    if (oclSpatioTemporalFilterFrame(&l->filter) != 0 ||
        oclSpatioTemporalFilterComputeAllResponses(&l->filter, kOclSTEpsilon, l->response.ptr<float>(), l->threshold,
                                                   l->mode, 1.0f, 0) != 0)
        return 1;
    const bool behaviour = l->mode == 'B' && l->ringLength > 0;
    // The energies come back in seven blocking reads, so the other modes skip them unless
    // readEnergies asks for them.
    if (l->readEnergies || behaviour) {
        for (int d = 0; d < kOclSTDirections; ++d)
            if (oclSpatioTemporalFilterReadEnergy(&l->filter, d, l->energies[d].ptr<float>()) != 0) return 1;
    }
    if (!behaviour) {
        cv::Mat out(l->height, l->width, CV_8U, l->output, static_cast<size_t>(l->outputStep));
        // A response of 1 becomes 255 and 0.5 becomes 128; values outside 0 to 1 saturate.
        l->response.convertTo(out, CV_8U, 255.0);
        return 0;
    }
    return behaviourStep(l);
}

void oclSpatioTemporalModelRelease(oclSpatioTemporalModel* l) {
    l->energies.clear();
    releaseBehaviour(l);
    l->response.release();
    oclSpatioTemporalFilterCleanup(&l->filter);
}

// --- the adapter ---------------------------------------------------------------

namespace {

// Parsed settings are kept here and not only in the layer, so names given in separate SetParams
// calls add up and each application passes the full set.
struct SpatioTemporalOpenCLModel {
    BgModel table;
    OpenCLManager* manager = nullptr;
    oclSpatioTemporalModel* layer = nullptr;
    int32_t width = 0, height = 0;
    int32_t updateCount = 0;
    // Settings as parsed; they start at the defaults GetParams announces.
    float threshold = 0.1f;
    int32_t marginalize = 0;
    char mode = 'M';
    int32_t fgFrames = 10;
    int32_t bgFrames = 256;
    int32_t startFrame = 0;
    int32_t bgUpdateFrames = 200;
    int32_t dirAngle = 0;
    float dirCos = 1.0f, dirSin = 0.0f;
    int32_t outputStep = 0;
    int32_t foregroundCount = 10;
    cv::Mat background;  // a copy of the last output, so the caller never gets its own buffer back
    bool inertLogged = false;
};

// The cast turns the address of the table back into the whole object, so the table must stay the
// first member.
SpatioTemporalOpenCLModel* self(BgModel* m) { return reinterpret_cast<SpatioTemporalOpenCLModel*>(m); }

// The kernel test also catches a set-up that stopped early without leaving an OpenCL error in the
// job status.
bool inert(const SpatioTemporalOpenCLModel* s) {
    return s->layer == nullptr || s->layer->filter.job.status != 0 || s->layer->filter.computeAllResponses == nullptr;
}

void reportInert(SpatioTemporalOpenCLModel* s) {
    if (s->inertLogged) return;
    s->inertLogged = true;
    Log(2, 0, "SpatioTemporal_OpenCL: OpenCL is unavailable (job status %d); the model gives no foreground",
        s->layer ? s->layer->filter.job.status : -1);
}

// Clearing row by row leaves the bytes between width and step untouched.
void clearImage(uint8_t* p, int32_t step, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) std::memset(p + static_cast<size_t>(y) * step, 0, static_cast<size_t>(w));
}

int32_t opReturnZero(BgModel*, const uint8_t*, int32_t) { return 0; }
int32_t opProcessAndLearn(BgModel*, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int64_t) { return 0; }
int32_t opShadowWindow(BgModel*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t opGetType(BgModel*) { return kBgTypeSpatioTemporalOpenCL; }
int32_t opForegroundCount(BgModel* m) { return self(m)->foregroundCount; }

// The layer goes before the manager, because the filter keeps a pointer to the manager it was set
// up with. The null checks let this also free a model whose construction stopped half way.
int32_t opRelease(BgModel* m) {
    SpatioTemporalOpenCLModel* s = self(m);
    s->background.release();
    if (s->layer) {
        oclSpatioTemporalModelRelease(s->layer);
        delete s->layer;
    }
    if (s->manager) {
        oclManagerRelease(s->manager);
        delete s->manager;
    }
    delete s;
    return 0;
}

// The pixels stay owned by the model: later opProcess calls overwrite them and opRelease frees
// them.
uint8_t* opGetBackground(BgModel* m, int32_t* outStep) {
    SpatioTemporalOpenCLModel* s = self(m);
    if (outStep) *outStep = static_cast<int32_t>(s->background.step[0]);
    return s->background.data;
}

// Bad arguments return 1 with the output untouched. On other failures the output and the kept
// background are both cleared, since a failed step may have left a partial image.
int32_t opProcess(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep, int32_t /*everyFrame*/,
                  int64_t /*time*/) {
    SpatioTemporalOpenCLModel* s = self(m);
    if (img == nullptr || fg == nullptr || step < s->width || fgStep < s->width) return 1;
    s->outputStep = fgStep;
    cv::Mat out(s->height, s->width, CV_8U, fg, static_cast<size_t>(fgStep));
    if (inert(s)) {
        reportInert(s);
        clearImage(fg, fgStep, s->width, s->height);
        s->background.setTo(cv::Scalar::all(0));
        return 1;
    }
    int rc = 1;
    try {
        rc = oclSpatioTemporalModelSetInOut(s->layer, img, step, fg, fgStep);
        if (rc == 0) rc = oclSpatioTemporalModelProcess(s->layer);
    } catch (const std::exception& e) {
        Log(2, 0, "SpatioTemporal_OpenCL: Process failed: %s", e.what());
        rc = 1;
    }
    if (rc != 0) {
        reportInert(s);
        clearImage(fg, fgStep, s->width, s->height);
        s->background.setTo(cv::Scalar::all(0));
        return 1;
    }
    // In the Behaviour mode the first eight frames return 0 without writing the output. Copying it
    // then would store whatever the caller's buffer held before.
    const bool wrote = s->layer->mode != 'B' || s->layer->frameCount >= kOclSTFirstBehaviourFrame;
    if (wrote) out.copyTo(s->background);
    return 0;
}

// Learning happens inside opProcess, so this only counts the calls.
int32_t opUpdateBackground(BgModel* m, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int64_t, uint8_t*,
                           int32_t) {
    self(m)->updateCount++;
    return 0;
}

// Names and defaults are paired by index, so both lists must keep the same order and the length
// kKeyCount.
const char* const kNames[] = {"STThreshold", "STBgFrames",       "STFgFrames", "STStartFrame",
                              "STMode",      "STBgUpdateFrames", "STDirAngle", "STMarginalize"};
const char* const kDefaults[] = {"0.1", "256", "10", "0", "Motion", "200", "0", "0"};
constexpr int32_t kKeyCount = 8;

int32_t opGetParams(BgModel*, const char** names, const char** defaults, int32_t* count) {
    for (int32_t i = 0; i < kKeyCount; ++i) {
        if (names) names[i] = kNames[i];
        if (defaults) defaults[i] = kDefaults[i];
    }
    if (count) *count = kKeyCount;
    return 0;
}

// Values are collected first and applied once after the loop, so a batch rebuilds the Behaviour
// state a single time; for a repeated name the last value wins. One known name is enough to
// discard and rebuild that state, even if its value did not change.
int32_t opSetParams(BgModel* m, const char* const* names, const char* const* values, int32_t count) {
    SpatioTemporalOpenCLModel* s = self(m);
    if (names == nullptr || values == nullptr || count <= 0) return 0;
    bool known = false;
    for (int32_t i = 0; i < count; ++i) {
        const char* k = names[i];
        const char* v = values[i];
        if (k == nullptr || v == nullptr) continue;
        bool recognised = true;
        if (strcasecmp(k, "STThreshold") == 0) {
            const double t = std::atof(v);
            // atof also reads "inf" and "nan"; these are replaced by 0.1 instead of reaching the
            // kernels.
            s->threshold = std::isfinite(t) ? static_cast<float>(t) : 0.1f;
            if (!std::isfinite(t)) Log(2, 0, "SpatioTemporal_OpenCL: STThreshold '%s' is not a number, using 0.1", v);
            Log(1, 0, "STThreshold set to %f", static_cast<double>(s->threshold));
        } else if (strcasecmp(k, "STMarginalize") == 0) {
            s->marginalize = std::atoi(v) != 0;
        } else if (strcasecmp(k, "STBgFrames") == 0) {
            s->bgFrames = std::atoi(v);
        } else if (strcasecmp(k, "STFgFrames") == 0) {
            s->fgFrames = std::atoi(v);
        } else if (strcasecmp(k, "STStartFrame") == 0) {
            s->startFrame = std::atoi(v);
        } else if (strcasecmp(k, "STMode") == 0) {
            // The value itself is compared exactly.
            s->mode = std::strcmp(v, "Behaviour") == 0 ? 'B' : (std::strcmp(v, "Direction") == 0 ? 'D' : 'M');
            Log(1, 0, "STMode set to %c", s->mode);
        } else if (strcasecmp(k, "STBgUpdateFrames") == 0) {
            s->bgUpdateFrames = std::atoi(v);
            Log(2, 0, "STBgUpdateFrames set to %d", s->bgUpdateFrames);
        } else if (strcasecmp(k, "STDirAngle") == 0) {
            s->dirAngle = std::atoi(v);
            const double rad = s->dirAngle * CV_PI / 180.0;
            s->dirCos = static_cast<float>(std::cos(rad));
            s->dirSin = static_cast<float>(std::sin(rad));
            Log(1, 0, "STDirAngle set to %d", s->dirAngle);
        } else {
            recognised = false;
        }
        known = known || recognised;
    }
    // Names this model does not know change nothing (the Behaviour state stays).
    if (!known || s->layer == nullptr) return 0;
    try {
        oclSpatioTemporalModelApplySettings(s->layer, s->mode, s->threshold, s->fgFrames, s->bgFrames, s->dirCos,
                                            s->dirSin, 0);
    } catch (const std::exception& e) {
        // Out of memory for the Behaviour state: fall back to the Motion mode.
        Log(2, 0, "SpatioTemporal_OpenCL: settings failed (%s); using the Motion mode", e.what());
        // This call first frees the half-built planes and allocates no new ones. The adapter's own
        // mode stays 'B', so the next known setting tries the Behaviour mode again.
        oclSpatioTemporalModelApplySettings(s->layer, 'M', s->threshold, s->fgFrames, s->bgFrames, s->dirCos,
                                            s->dirSin, 0);
    }
    return 0;
}

int32_t opGetFillDeltas(BgModel*, int32_t* lower, int32_t* upper) {
    if (lower) *lower = 50;
    if (upper) *upper = 50;
    return 0;
}

}  // namespace

int32_t CreateSpatioTemporalOpenCLModel(BgModel** out, int32_t width, int32_t height, int32_t /*fps*/,
                                        int32_t /*backgroundLengthSecs*/, int32_t /*everyFrame*/) {
    if (out == nullptr) {
        Log(2, 0, "SpatioTemporal_OpenCL: no output pointer");
        return 1;
    }
    *out = nullptr;
    // The product is formed in 64 bits, because two large 32-bit sizes would overflow before the
    // comparison.
    if (width < 3 || height < 3 || static_cast<int64_t>(width) * height > kOclSTMaxPixels) {
        Log(2, 0, "SpatioTemporal_OpenCL: refused size %dx%d", width, height);
        return 1;
    }
    SpatioTemporalOpenCLModel* s = new (std::nothrow) SpatioTemporalOpenCLModel();
    if (s == nullptr) {
        Log(2, 0, "SpatioTemporal_OpenCL: out of memory for %dx%d", width, height);
        return 1;
    }
    BgModel& t = s->table;
    t = BgModel{};
    t.Reset = opReturnZero;
    t.Release = opRelease;
    t.GetType = opGetType;
    t.GetBackground = opGetBackground;
    t.Process = opProcess;
    t.UpdateBackground = opUpdateBackground;
    t.GetForegroundCount = opForegroundCount;
    t.ProcessAndLearn = opProcessAndLearn;
    t.GetParams = opGetParams;
    t.SetParams = opSetParams;
    t.SetShadowWindow = opShadowWindow;
    t.GetFillDeltas = opGetFillDeltas;
    s->width = width;
    s->height = height;
    s->outputStep = width;
    try {
        // The background comes first because opGetBackground needs it even in an inert model; the
        // handler below tests it to decide whether the model can be handed out at all.
        s->background = cv::Mat::zeros(height, width, CV_8U);
        *out = &s->table;
        const std::string dir = oclAlgorithmsDir();
        // Each object is stored in the model as soon as it is created, so opRelease finds it if a
        // later step throws.
        s->manager = new OpenCLManager();
        oclManagerInit(s->manager, dir.c_str());
        s->layer = new oclSpatioTemporalModel();
        if (oclSpatioTemporalModelInit(s->manager, s->layer, width, height) != 0) {
            Log(2, 0, "SpatioTemporal_OpenCL: OpenCL set-up failed (status %d); the model gives no foreground",
                s->layer->filter.job.status);
            // The failure is already logged, so this keeps reportInert from logging it again on
            // the first frame.
            s->inertLogged = true;
            return 1;
        }
    } catch (const std::exception& e) {
        Log(2, 0, "SpatioTemporal_OpenCL: set-up failed (%s); the model gives no foreground", e.what());
        s->inertLogged = true;
        if (s->background.empty()) {  // nothing usable to hand out
            *out = nullptr;
            opRelease(&s->table);
        }
        return 1;
    }
    return 0;
}

}  // namespace lensward
