// The Gaussian background model: one running Gaussian per pixel in 8.8 fixed
// point. Foreground is where the frame departs from the mean by more than twice
// the standard deviation, eroded 3x3; shadows and illumination changes can be
// removed by 8x8 blocks; learning runs once a second (or every frame) and, with
// an update mask, only where the motion-history rule allows it.
#include "background/bg_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <opencv2/core.hpp>

#include "background/bg_kernels16.h"
#include "background/gaussian_ops.h"
#include "background/shadow_removal.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {
namespace {

using namespace bgops;

constexpr int64_t kOneSecond = 10000000;  // frame times are in 100 ns units
constexpr uint16_t kResetVariance = 1280;  // 5.0 in 8.8
constexpr uint8_t kResetDeviation = 5;
constexpr uint32_t kLearnEverywhereSteps = 10;

constexpr const char* kParamNames[] = {
    "MHITime",           "AutoIlluminationSensitivity", "AutoShadowSensitivity",
    "ShadowSensitivityVal", "IlluminationSensitivityVal",  "RemoveShadowOnFrame",
    "GaussianLowContrast",
};
constexpr const char* kParamDefaults[] = {"5", "1", "1", "180", "200", "0", "0"};
constexpr int32_t kParamCount = 7;
static_assert(sizeof(kParamNames) / sizeof(kParamNames[0]) == kParamCount, "");
static_assert(sizeof(kParamDefaults) / sizeof(kParamDefaults[0]) == kParamCount, "");

struct BgGaussian : BgModel {
    float alpha = 0.0f;
    int32_t width = 0, height = 0, fps = 0;

    cv::Mat mean;        // M, CV_16U, grey x 256
    cv::Mat variance;    // V, CV_16U, squared difference x 256
    cv::Mat background;  // B, CV_8U, M rounded
    cv::Mat deviation;   // S, CV_8U, twice the standard deviation
    cv::Mat diff;        // D, CV_8U, |frame - B| of the last Process (squared while learning)
    cv::Mat shadowRatio, illumRatio;  // CV_8U, written inside the shadow window only
    cv::Mat residual;    // T, CV_8U, the last three residual rows of Process
    std::vector<uint8_t> scratchRow;

    int64_t lastLearnTime = 0;
    uint32_t learnCount = 0;
    int32_t fgCount = 0;
    int64_t lastProcessTime = 0;
    bool processed = false;

    std::vector<uint32_t> lastObject, lastFree, lastLearned;

    int32_t mhiTime = 5;
    int32_t mhiTime2 = 10;
    ShadowSensitivity sens;  // auto flags and the two sensitivity values
    bool removeShadowOnFrame = false;
    bool lowContrast = false;

    int32_t winX = 0, winY = 0, winW = 0, winH = 0;
};

BgGaussian* self(BgModel* m) { return static_cast<BgGaussian*>(m); }

template <typename T>
T* ptr(cv::Mat& m) {
    return m.ptr<T>();
}
int32_t step(const cv::Mat& m) { return static_cast<int32_t>(m.step[0]); }

// An image whose rows are padded to a multiple of 64 bytes, rows 64-aligned.
cv::Mat paddedImage(int32_t w, int32_t h, int type) {
    const size_t elem = CV_ELEM_SIZE(type);
    const size_t rowBytes = (static_cast<size_t>(w) * elem + 63) / 64 * 64;
    if (rowBytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 64)
        throw std::bad_alloc();
    // One spare aligned block lets the view start on a 64-byte boundary.
    const int cols = static_cast<int>((rowBytes + 64) / elem);
    cv::Mat block(h, cols, type);
    const size_t skew = reinterpret_cast<uintptr_t>(block.data) % 64;
    const int offset = skew == 0 ? 0 : static_cast<int>((64 - skew) / elem);
    return block(cv::Rect(offset, 0, w, h));
}

bool imageOk(const uint8_t* p, int32_t stepBytes, const BgGaussian* g) {
    return p != nullptr && stepBytes >= g->width;
}

bool argsOk(const BgGaussian* g, const uint8_t* img, int32_t imgStep, const uint8_t* fg,
            int32_t fgStep, const char* op) {
    if (imageOk(img, imgStep, g) && imageOk(fg, fgStep, g)) return true;
    Log(2, 0, "Gaussian background: %s ignored: image %p step %d, foreground %p step %d, width %d",
        op, static_cast<const void*>(img), imgStep, static_cast<const void*>(fg), fgStep,
        g->width);
    return false;
}

// The integer learning weight out of 256: trunc(alpha x 256), at least 1. The
// blends take at most 256 (full replacement); a rate above 1 or infinite
// (zero denominator) would otherwise wrap and corrupt the model.
int32_t learningWeight(float alpha) {
    const float x = alpha * 256.0f;
    if (!(x >= 1.0f)) return 1;  // also NaN
    if (x >= 256.0f) return 256;
    return static_cast<int32_t>(x);
}

// Steps 2 to 5 of Process: D, the residual T, the foreground (T on the outer
// frame, the 3x3 minimum of T inside) and its count. The steps run as a row
// pipeline: T lives in a ring of three rows, and foreground row y - 1 is
// finished as soon as residual row y exists.
void computeForeground(BgGaussian* g, const uint8_t* img, int32_t imgStep, uint8_t* fg,
                       int32_t fgStep, bool lowContrast) {
    const int32_t w = g->width, h = g->height;
    const auto fgRow = [&](int32_t y) { return fg + static_cast<std::ptrdiff_t>(fgStep) * y; };
    const auto tRow = [&](int32_t y) { return g->residual.ptr<uint8_t>(y % 3); };
    int64_t count = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* I = img + static_cast<std::ptrdiff_t>(imgStep) * y;
        const uint8_t* B = g->background.ptr<uint8_t>(y);
        const uint8_t* S = g->deviation.ptr<uint8_t>(y);
        uint8_t* D = g->diff.ptr<uint8_t>(y);
        uint8_t* T = tRow(y);
        if (lowContrast) {
            // T = round(16 x D / S): scale factor -4.
            img::absDiff8u(I, w, B, w, D, w, w, 1);
            img::div8u(D, w, S, w, T, w, w, 1, -4);
        } else {
            residual8u(I, 0, B, 0, S, 0, D, 0, T, 0, w, 1);
        }
        uint8_t* F = fgRow(y);
        if (y == 0 || y == h - 1) {
            std::memcpy(F, T, static_cast<size_t>(w));
        } else {
            F[0] = T[0];
            F[w - 1] = T[w - 1];
        }
        if (y >= 2) {
            erode3x3Row(tRow(y - 2), tRow(y - 1), T, fgRow(y - 1), w, g->scratchRow.data());
            count += countNonZero8u(fgRow(y - 1), 0, w, 1);
        }
        if (y == 0) count += countNonZero8u(F, 0, w, 1);
    }
    count += countNonZero8u(fgRow(h - 1), 0, w, 1);
    g->fgCount = static_cast<int32_t>(count);
}

// Learning weight, time gate and count: steps 2 and 3 of UpdateBackground.
// Returns 0 when this call does not learn.
int32_t beginLearning(BgGaussian* g, int32_t everyFrame, int64_t time) {
    // Signed difference (a time that went backwards does not learn), formed in
    // 128 bits so that extreme times cannot overflow.
    const __int128 elapsed = static_cast<__int128>(time) - g->lastLearnTime;
    if (everyFrame == 0 && elapsed < kOneSecond) return 0;
    g->lastLearnTime = time;
    g->learnCount += 1;
    return learningWeight(g->alpha);
}

// The motion-history rule: rewrites the mask with 255 where this step learns.
void motionHistoryMask(BgGaussian* g, const uint8_t* fg, int32_t fgStep, uint8_t* mask,
                       int32_t maskStep, int32_t everyFrame) {
    const uint32_t scale = everyFrame != 0 ? static_cast<uint32_t>(g->fps) : 1u;
    const uint32_t objectPeriod = static_cast<uint32_t>(g->mhiTime) * scale;
    const uint32_t freePeriod = static_cast<uint32_t>(g->mhiTime2) * scale;
    const uint32_t relearnPeriod = 2u * scale;
    const uint32_t count = g->learnCount;
    const int32_t w = g->width;
    for (int32_t y = 0; y < g->height; ++y) {
        const uint8_t* f = fg + static_cast<std::ptrdiff_t>(fgStep) * y;
        uint8_t* mk = mask + static_cast<std::ptrdiff_t>(maskStep) * y;
        uint32_t* obj = g->lastObject.data() + static_cast<size_t>(y) * w;
        uint32_t* fre = g->lastFree.data() + static_cast<size_t>(y) * w;
        uint32_t* lrn = g->lastLearned.data() + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            if (mk[x] == 255 && f[x] > 5)
                obj[x] = count;
            else
                fre[x] = count;
            if (count - obj[x] >= objectPeriod || count - fre[x] >= freePeriod) {
                mk[x] = 255;
                lrn[x] = count;
            } else if (count - lrn[x] > relearnPeriod) {
                lrn[x] = count;
                mk[x] = 255;
            } else {
                mk[x] = 0;
            }
        }
    }
}

// Steps 5 to 9 of UpdateBackground: mean, background, variance, deviation.
// Every step is a per-pixel map, so they run row by row while the row is in
// cache; the result is that of each step over the whole image in turn.
void learn(BgGaussian* g, const uint8_t* img, int32_t imgStep, const uint8_t* mask,
           int32_t maskStep, int32_t a) {
    const int32_t w = g->width;
    const int32_t a3 = std::min(3 * a, 256);
    for (int32_t y = 0; y < g->height; ++y) {
        const uint8_t* I = img + static_cast<std::ptrdiff_t>(imgStep) * y;
        const uint8_t* K = mask ? mask + static_cast<std::ptrdiff_t>(maskStep) * y : nullptr;
        uint16_t* M = g->mean.ptr<uint16_t>(y);
        uint16_t* V = g->variance.ptr<uint16_t>(y);
        uint8_t* B = g->background.ptr<uint8_t>(y);
        uint8_t* D = g->diff.ptr<uint8_t>(y);
        uint8_t* S = g->deviation.ptr<uint8_t>(y);
        if (K)
            BlendMasked16(I, 0, K, 0, M, 0, w, 1, a);
        else
            Blend16(I, 0, M, 0, w, 1, a);
        Convert16To8Round(M, 0, B, 0, w, 1, true);
        sqrSat8u(D, 0, w, 1);
        if (K)
            BlendMasked16(D, 0, K, 0, V, 0, w, 1, a3);
        else
            Blend16(D, 0, V, 0, w, 1, a3);
        Convert16To8Round(V, 0, S, 0, w, 1, true);
        twiceSqrt8u(S, 0, w, 1);
    }
}

// --- operations -------------------------------------------------------------

int32_t gReset(BgModel* m, const uint8_t* img, int32_t imgStep) {
    if (!m) return 0;
    BgGaussian* g = self(m);
    if (!imageOk(img, imgStep, g)) {
        Log(2, 0, "Gaussian background: Reset ignored: image %p step %d, width %d",
            static_cast<const void*>(img), imgStep, g->width);
        return 0;
    }
    const int32_t w = g->width, h = g->height;
    g->lastLearnTime = 0;
    g->learnCount = 0;
    g->lastProcessTime = 0;
    g->processed = false;
    Convert8To16Shift(img, imgStep, ptr<uint16_t>(g->mean), step(g->mean), w, h);
    cv::Mat(h, w, CV_8U, const_cast<uint8_t*>(img), static_cast<size_t>(imgStep))
        .copyTo(g->background);
    Set16(kResetVariance, ptr<uint16_t>(g->variance), step(g->variance), w, h);
    g->deviation.setTo(kResetDeviation);
    std::fill(g->lastObject.begin(), g->lastObject.end(), 0u);
    std::fill(g->lastFree.begin(), g->lastFree.end(), 0u);
    std::fill(g->lastLearned.begin(), g->lastLearned.end(), 0u);
    g->shadowRatio.setTo(255);
    g->illumRatio.setTo(255);
    return 0;
}

int32_t gRelease(BgModel* m) {
    delete self(m);
    return 0;
}

int32_t gGetType(BgModel*) { return kBgTypeGaussian; }

uint8_t* gGetBackground(BgModel* m, int32_t* outStep) {
    if (!m) return nullptr;
    BgGaussian* g = self(m);
    if (outStep) *outStep = step(g->background);
    return ptr<uint8_t>(g->background);
}

int32_t gProcess(BgModel* m, const uint8_t* img, int32_t imgStep, uint8_t* fg, int32_t fgStep,
                 int32_t /*everyFrame*/, int64_t time) {
    if (!m) return 0;
    BgGaussian* g = self(m);
    if (!argsOk(g, img, imgStep, fg, fgStep, "Process")) return 0;
    g->lastProcessTime = time;
    g->processed = true;
    computeForeground(g, img, imgStep, fg, fgStep, g->lowContrast);
    if (g->removeShadowOnFrame &&
        shadowWindowInside(g->winX, g->winY, g->winW, g->winH, g->width, g->height)) {
        const auto at = [](auto* p, int32_t s, int32_t x, int32_t y) {
            return p + static_cast<std::ptrdiff_t>(s) * y + x;
        };
        ShadowMarks clear;  // removed pixels become background (0)
        removeShadowAndIllumination(
            at(img, imgStep, g->winX, g->winY), imgStep,
            at(ptr<uint8_t>(g->background), step(g->background), g->winX, g->winY),
            step(g->background), at(fg, fgStep, g->winX, g->winY), fgStep,
            at(ptr<uint8_t>(g->shadowRatio), step(g->shadowRatio), g->winX, g->winY),
            step(g->shadowRatio),
            at(ptr<uint8_t>(g->illumRatio), step(g->illumRatio), g->winX, g->winY),
            step(g->illumRatio), g->winW, g->winH, g->sens, clear);
    }
    return 0;
}

int32_t gUpdateBackground(BgModel* m, const uint8_t* img, int32_t imgStep, uint8_t* fg,
                          int32_t fgStep, int32_t everyFrame, int64_t time, uint8_t* mask,
                          int32_t maskStep) {
    if (!m) return 0;
    BgGaussian* g = self(m);
    if (!argsOk(g, img, imgStep, fg, fgStep, "UpdateBackground")) return 0;
    if (mask && maskStep < g->width) {
        Log(2, 0, "Gaussian background: UpdateBackground ignored: mask step %d below width %d",
            maskStep, g->width);
        return 0;
    }
    if (!(g->processed && g->lastProcessTime == time))
        gProcess(m, img, imgStep, fg, fgStep, everyFrame, time);
    g->processed = false;

    const int32_t a = beginLearning(g, everyFrame, time);
    if (a == 0) return 0;

    if (mask) {
        if (g->learnCount <= kLearnEverywhereSteps) {
            cv::Mat(g->height, g->width, CV_8U, mask, static_cast<size_t>(maskStep)).setTo(255);
        } else {
            motionHistoryMask(g, fg, fgStep, mask, maskStep, everyFrame);
        }
    }
    learn(g, img, imgStep, mask, maskStep, a);
    return 0;
}

int32_t gGetForegroundCount(BgModel* m) { return m ? self(m)->fgCount : 0; }

int32_t gProcessAndLearn(BgModel* m, const uint8_t* img, int32_t imgStep, uint8_t* fg,
                         int32_t fgStep, int32_t everyFrame, int64_t time) {
    if (!m) return 0;
    BgGaussian* g = self(m);
    if (!argsOk(g, img, imgStep, fg, fgStep, "ProcessAndLearn")) return 0;
    computeForeground(g, img, imgStep, fg, fgStep, false);
    const int32_t a = beginLearning(g, everyFrame, time);
    if (a == 0) return 0;
    learn(g, img, imgStep, nullptr, 0, a);
    return 0;
}

}  // namespace

int32_t BgGaussianGetParams(BgModel* m, const char** names, const char** defaults, int32_t* outCount) {
    if (!m) return 0;
    for (int32_t i = 0; i < kParamCount; ++i) {
        if (names) names[i] = kParamNames[i];
        if (defaults) defaults[i] = kParamDefaults[i];
    }
    if (outCount) *outCount = kParamCount;
    return 0;
}

namespace {

// atoi-like, but a value without a leading number is not a value: the key
// keeps what it had. Out-of-range numbers saturate to the 32-bit range.
bool parseInt(const char* text, int32_t& out) {
    if (!text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text) return false;
    out = static_cast<int32_t>(std::clamp<long long>(v, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max()));
    return true;
}

int32_t gSetParams(BgModel* m, const char* const* names, const char* const* values,
                   int32_t count) {
    if (!m || !names || !values || count <= 0) return 0;
    BgGaussian* g = self(m);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = names[i];
        int32_t v = 0;
        if (!name) continue;
        if (!parseInt(values[i], v)) {
            Log(2, 0, "Gaussian background: setting %s: '%s' is not a number, kept", name,
                values[i] ? values[i] : "(null)");
            continue;
        }
        if (std::strcmp(name, "MHITime") == 0) {
            g->mhiTime = v;
            // Twice the period, in the unsigned arithmetic of the history rule.
            g->mhiTime2 = static_cast<int32_t>(2u * static_cast<uint32_t>(v));
        } else if (std::strcmp(name, "AutoIlluminationSensitivity") == 0) {
            g->sens.autoIllumination = v != 0;
        } else if (std::strcmp(name, "AutoShadowSensitivity") == 0) {
            g->sens.autoShadow = v != 0;
        } else if (std::strcmp(name, "ShadowSensitivityVal") == 0) {
            g->sens.shadow = v;
        } else if (std::strcmp(name, "IlluminationSensitivityVal") == 0) {
            g->sens.illumination = v;
        } else if (std::strcmp(name, "RemoveShadowOnFrame") == 0) {
            g->removeShadowOnFrame = v != 0;
        } else if (std::strcmp(name, "GaussianLowContrast") == 0) {
            g->lowContrast = v != 0;
        }
    }
    return 0;
}

int32_t gSetShadowWindow(BgModel* m, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!m) return 0;
    BgGaussian* g = self(m);
    g->winX = x;
    g->winY = y;
    g->winW = w;
    g->winH = h;
    return 0;
}

}  // namespace

int32_t CreateBgGaussian(BgModel** out, int32_t width, int32_t height, int32_t fps,
                         int32_t backgroundLengthSecs, int32_t everyFrame) {
    if (!out) {
        Log(2, 0, "Gaussian background: no place for the model");
        return 1;
    }
    *out = nullptr;
    if (width < 3 || height < 3 || fps < 1) {
        Log(2, 0, "Gaussian background: cannot create a %dx%d model at %d fps", width, height,
            fps);
        return 1;
    }
    BgGaussian* g = nullptr;
    try {
        g = new BgGaussian();
        g->Reset = gReset;
        g->Release = gRelease;
        g->GetType = gGetType;
        g->GetBackground = gGetBackground;
        g->GetMotionImage = nullptr;
        g->Process = gProcess;
        g->UpdateBackground = gUpdateBackground;
        g->GetForegroundCount = gGetForegroundCount;
        g->ProcessAndLearn = gProcessAndLearn;
        g->Reserved = nullptr;
        g->CheckSuddenMovement = nullptr;
        g->GetParams = BgGaussianGetParams;
        g->SetParams = gSetParams;
        g->SetShadowWindow = gSetShadowWindow;
        g->IsForegroundLevel = nullptr;
        g->GetFillDeltas = nullptr;

        g->alpha = bgLearningRate(fps, backgroundLengthSecs, everyFrame, false);
        g->width = width;
        g->height = height;
        g->fps = fps;

        g->mean = paddedImage(width, height, CV_16U);
        g->variance = paddedImage(width, height, CV_16U);
        g->background = paddedImage(width, height, CV_8U);
        g->deviation = paddedImage(width, height, CV_8U);
        g->diff = paddedImage(width, height, CV_8U);
        g->shadowRatio = paddedImage(width, height, CV_8U);
        g->illumRatio = paddedImage(width, height, CV_8U);
        g->residual = paddedImage(width, 3, CV_8U);  // ring of three rows
        g->scratchRow.assign(static_cast<size_t>(width) + 16, 0);
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        g->lastObject.assign(pixels, 0u);
        g->lastFree.assign(pixels, 0u);
        g->lastLearned.assign(pixels, 0u);

        g->winX = 0;
        g->winY = 0;
        g->winW = width - 1;
        g->winH = height - 1;

        // A defined start (the state a Reset with a black frame gives), so that
        // Process before the first Reset reads no indeterminate memory.
        g->mean.setTo(0);
        g->background.setTo(0);
        g->diff.setTo(0);
        g->residual.setTo(0);
        Set16(kResetVariance, ptr<uint16_t>(g->variance), step(g->variance), width, height);
        g->deviation.setTo(kResetDeviation);
        g->shadowRatio.setTo(255);
        g->illumRatio.setTo(255);
    } catch (const std::exception& e) {
        delete g;
        Log(2, 0, "Gaussian background: cannot allocate a %dx%d model: %s", width, height,
            e.what());
        return 1;
    } catch (...) {
        delete g;
        Log(2, 0, "Gaussian background: cannot allocate a %dx%d model", width, height);
        return 1;
    }
    *out = g;
    return 0;
}

}  // namespace lensward
