/*
 * Finds moving pixels by running a filter basis over a ring of recent frames, behind the function
 * table shared by the background models. Creation only fills the table; the basis, ring and work
 * images are made by SetParams, and until a call with a known key has built them Process leaves
 * the foreground alone. Process then turns each frame into a 16-bit result, chosen by mode, and
 * maps it to 8 bits. In mode 'B' UpdateBackground must follow Process for each frame, since it
 * counts frames, ends the learning phase and updates the background from what Process left in the
 * basis.
 */
#include "background/spatio_temporal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "background/st_kernels.h"
#include "hostapi/log.h"

namespace lensward {

namespace {

// Runs parallel to kKeyDefaults: entry i of one belongs to entry i of the other, and kKeyCount
// must match both, as GetParams walks them together.
const char* const kKeyNames[] = {"threshMoving", "STBgFrames", "STFgFrames", "STStartFrame",
                                 "STMode", "STBgUpdateFrames", "STDirAngle", "STMarginalize",
                                 "STDerivOrder", "STOrientationSet", "STEpsilon",
                                 "STSpatialIntRadius", "STTemporalIntRadius", "STFilterSize"};
// These texts are only reported by GetParams. The model itself starts from its field initialisers,
// so derivative order 2 or epsilon 1000 applies only once it is passed to SetParams.
const char* const kKeyDefaults[] = {"5",    "256", "10", "0",    "Motion", "200", "0",
                                    "0",    "2",   "7Dirs", "1000", "1",  "0",   "9"};
constexpr int kKeyCount = 14;
static_assert(kKeyCount <= kBgMaxParams, "the settings protocol carries at most 16 keys");

// Fillers for operations this model does not carry out, so that their table slots can still be
// called.
int32_t returnZeroProcess(BgModel*, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int64_t) { return 0; }
int32_t returnZeroWindow(BgModel*, int32_t, int32_t, int32_t, int32_t) { return 0; }

}  // namespace

// The table is the base part, so the BgModel pointer handed out is also the pointer to this state;
// the static functions get back to it through self(). Settings fields outlive a rebuild, while the
// basis, ring, flow and result belong to one build.
struct BgSpatioTemporal : BgModel {
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    double m_dThreshold = 0.0;
    bool m_bThresholdGiven = false;
    int32_t m_iSpatialRadius = 1;
    int32_t m_iTemporalRadius = 0;
    int32_t m_iDerivOrder = 0;
    int32_t m_iFilterSize = 9;
    bool m_bMarginalize = false;
    int32_t m_iOrientationSet = 0;
    int32_t m_iEpsilon = 0;
    // Owned. Null means nothing is built, which Process, UpdateBackground and Reset each check.
    STBasis* m_basis = nullptr;
    cv::Mat m_coherent;           // 16-bit, processing size
    std::vector<cv::Mat> m_ring;  // N frames, 16-bit
    int32_t m_iRingIndex = 0;     // slot written next
    int32_t m_iFrameCount = 0;    // UpdateBackground calls
    // 'B' behaviour, 'D' direction, 'M' plain motion.
    char m_cMode = 'M';
    bool m_bLearning = true;
    int32_t m_iFgFrames = 10;
    int32_t m_iBgFrames = 256;
    int32_t m_iStartFrame = 0;
    int32_t m_iBgUpdateFrames = 200;
    int32_t m_iDirAngle = 0;
    float m_fDirCos = 1.0f;
    float m_fDirSin = 0.0f;
    cv::Mat m_flow;    // CV_16SC2
    cv::Mat m_result;  // 16-bit
    int32_t m_iFrameWidth = 0;
    int32_t m_iFrameHeight = 0;
    int32_t m_iForegroundCount = 10;
    cv::Mat m_output;  // 8-bit, frame size, zero: the model keeps no background picture

    // Also runs with m_basis still null, when creation fails or no build has happened, so
    // STDestroyBasis has to accept null.
    ~BgSpatioTemporal() { STDestroyBasis(m_basis); }

    static int32_t Reset(BgModel* m, const uint8_t* img, int32_t step);
    static int32_t Release(BgModel* m);
    static int32_t GetType(BgModel* m);
    static uint8_t* GetBackground(BgModel* m, int32_t* outStep);
    static int32_t Process(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep,
                           int32_t everyFrame, int64_t frameTime);
    static int32_t UpdateBackground(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg,
                                    int32_t fgStep, int32_t everyFrame, int64_t frameTime, uint8_t* mask,
                                    int32_t maskStep);
    static int32_t GetForegroundCount(BgModel* m);
    static int32_t GetParams(BgModel* m, const char** names, const char** defaults, int32_t* outCount);
    static int32_t SetParams(BgModel* m, const char* const* names, const char* const* values, int32_t count);

    void releaseBuilt();
    void build();
    void mapToForeground(uint8_t* fg, int32_t fgStep) const;
};

namespace {
BgSpatioTemporal* self(BgModel* m) { return static_cast<BgSpatioTemporal*>(m); }
}  // namespace

void BgSpatioTemporal::releaseBuilt() {
    STDestroyBasis(m_basis);
    // Cleared at once, so that neither a failing rebuild nor the destructor destroys the same
    // basis twice.
    m_basis = nullptr;
    m_coherent.release();
    m_ring.clear();
    m_flow.release();
    m_result.release();
}

// May throw part way through an allocation; SetParams catches that and releases what was already
// made.
void BgSpatioTemporal::build() {
    releaseBuilt();
    m_basis = STCreateBasis(m_iWidth, m_iHeight, m_iFilterSize, m_iDerivOrder, m_bMarginalize, m_iSpatialRadius,
                            m_iTemporalRadius, m_iOrientationSet, m_iEpsilon, m_iFgFrames);
    // Everything else stays released here, so the null basis alone is enough to stop the other
    // methods.
    if (m_basis == nullptr) {
        Log(2, 0,
            "BgSpatioTemporal: no filter basis for filter size %d, derivative order %d at %dx%d; "
            "the model processes no frame",
            m_iFilterSize, m_iDerivOrder, m_iWidth, m_iHeight);
        return;
    }
    const cv::Size size(m_iWidth, m_iHeight);
    m_coherent = cv::Mat::zeros(size, CV_16S);
    // One slot per filter tap in time: Process uses the same m_iFilterSize as its modulus, so the
    // two must change together, which is why a new size needs a rebuild.
    m_ring = CreateImageArray(m_iFilterSize, size, CV_16S);
    m_iRingIndex = 0;
    m_iFrameCount = 0;
    m_flow = cv::Mat::zeros(size, CV_16SC2);
    if (m_cMode == 'B') STSetWindowParams(m_basis, m_iBgFrames, m_iFgFrames, 1, m_iStartFrame);
    m_result = cv::Mat::zeros(size, CV_16S);
}

// Restarts learning at the current frame count, which replaces any configured start frame: after a
// Reset at count 500, the next UpdateBackground is frame 1 of the new learning phase. The frame
// ring and the count itself are kept.
int32_t BgSpatioTemporal::Reset(BgModel* m, const uint8_t*, int32_t) {
    BgSpatioTemporal* s = self(m);
    s->m_iStartFrame = s->m_iFrameCount;
    s->m_bLearning = true;
    if (s->m_basis != nullptr) {
        // The old sums must go, or the new learning phase would add to the scene before the Reset.
        SetImageArray16s(s->m_basis->m_bgChannels, 0);
        SetImageArray16s(s->m_basis->m_windowSums, 0);
        STSetWindowParams(s->m_basis, s->m_iBgFrames, s->m_iFgFrames, 1, s->m_iStartFrame);
    }
    return 0;
}

int32_t BgSpatioTemporal::Release(BgModel* m) {
    // Deleted as the derived type, so that the basis and the images are freed along with the
    // table.
    delete self(m);
    return 0;
}

int32_t BgSpatioTemporal::GetType(BgModel*) { return kBgTypeSpatioTemporal; }

uint8_t* BgSpatioTemporal::GetBackground(BgModel* m, int32_t* outStep) {
    BgSpatioTemporal* s = self(m);
    if (outStep != nullptr) *outStep = static_cast<int32_t>(s->m_output.step[0]);
    // The model keeps ownership; the pointer is valid until Release.
    return s->m_output.data;
}

// Result to 8 bits: with a threshold t the result loses ceil(128 t) and is clamped to
// 0..128 before scaling by 0.78125 (0..100); without one 0..128 scales by 255 / 128
// (0..255). Rounding is half up, as (v * k + half) >> shift.
void BgSpatioTemporal::mapToForeground(uint8_t* fg, int32_t fgStep) const {
    // For example, threshold 0.5 gives t = 64, so a result of 128 becomes 64 and then (64 * 25 +
    // 16) >> 5 = 50. Without a threshold 64 becomes (64 * 255 + 64) >> 7 = 128.
    int32_t t = 0;
    if (m_bThresholdGiven) {
        const double c = std::ceil(m_dThreshold * 128.0);
        // Clamped while still a double, because converting an out-of-range double to int is
        // undefined. A finite threshold can still overflow to infinity in the product above, and
        // then counts as 0.
        t = std::isfinite(c) ? static_cast<int32_t>(std::clamp(c, -32768.0, 32767.0)) : 0;
    }
    const int32_t mul = m_bThresholdGiven ? 25 : 255;
    const int shift = m_bThresholdGiven ? 5 : 7;
    const int32_t half = 1 << (shift - 1);
    for (int y = 0; y < m_iHeight; ++y) {
        const int16_t* r = m_result.ptr<int16_t>(y);
        uint8_t* o = fg + static_cast<ptrdiff_t>(y) * fgStep;
        int x = 0;
#if CV_SIMD128
        const cv::v_int16x8 vt = cv::v_setall_s16(static_cast<int16_t>(t)), zero = cv::v_setzero_s16(),
                            top = cv::v_setall_s16(128), vm = cv::v_setall_s16(static_cast<int16_t>(mul));
        const cv::v_int32x4 vh = cv::v_setall_s32(half);
        for (; x + 16 <= m_iWidth; x += 16) {
            // The 16-bit lane subtraction saturates, which is what sat16 mirrors in the scalar
            // loop; the two must agree, or the last columns of a row would differ from the rest.
            cv::v_int16x8 v0 = cv::v_min(cv::v_max(cv::v_load(r + x) - vt, zero), top);
            cv::v_int16x8 v1 = cv::v_min(cv::v_max(cv::v_load(r + x + 8) - vt, zero), top);
            cv::v_int32x4 a0, a1, b0, b1;
            cv::v_mul_expand(v0, vm, a0, a1);
            cv::v_mul_expand(v1, vm, b0, b1);
            a0 = (a0 + vh) >> shift;
            a1 = (a1 + vh) >> shift;
            b0 = (b0 + vh) >> shift;
            b1 = (b1 + vh) >> shift;
            cv::v_store(o + x, cv::v_pack_u(cv::v_pack(a0, a1), cv::v_pack(b0, b1)));
        }
#endif
        // Finishes the up to 15 pixels left over, or the whole row without SIMD.
        for (; x < m_iWidth; ++x) {
            const int32_t v = std::clamp<int32_t>(st::sat16(r[x] - t), 0, 128);
            o[x] = static_cast<uint8_t>(std::min(255, (v * mul + half) >> shift));
        }
    }
}

int32_t BgSpatioTemporal::Process(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep,
                                  int32_t, int64_t) {
    BgSpatioTemporal* s = self(m);
    // The steps are checked because rows of m_iWidth bytes are read and written below; a negative
    // step is refused as well.
    if (s->m_basis == nullptr || img == nullptr || fg == nullptr || step < s->m_iWidth || fgStep < s->m_iWidth)
        return 0;
    try {
        const int n = s->m_iFilterSize;
        // Processing size equals the frame size, so the resize is a copy.
        const cv::Mat frame(s->m_iHeight, s->m_iWidth, CV_8U, const_cast<uint8_t*>(img), static_cast<size_t>(step));
        // The slot already has this size and type, so its memory is reused and the oldest frame is
        // overwritten.
        frame.convertTo(s->m_ring[s->m_iRingIndex], CV_16S);
        // Advanced before filtering, so the index passed on names the oldest frame once the ring
        // is full: with 9 slots, writing slot 8 moves it to 0.
        s->m_iRingIndex = (s->m_iRingIndex + 1) % n;
        STFilterFrame(s->m_basis, s->m_ring.data(), n, s->m_iRingIndex);
        STCoherentMotion(s->m_basis, s->m_coherent);
        switch (s->m_cMode) {
            case 'B':
                // The flow has to come first, as the channels are computed from it.
                STDirectionFlow(s->m_basis, s->m_flow);
                STDirectionChannels(s->m_basis, s->m_flow);
                STRingStore(s->m_basis);
                // Nothing is learned yet to compare with, so the result is zero and, unless the
                // threshold is negative, the whole foreground comes out as 0.
                if (s->m_bLearning)
                    s->m_result.setTo(cv::Scalar::all(0));
                else
                    STMotionMask(s->m_basis, s->m_dThreshold, s->m_result);
                break;
            case 'D':
                STDirectionFlow(s->m_basis, s->m_flow);
                // Works with the cosine and sine cached by SetParams and must precede the box
                // mean, which reads m_coherent.
                STDirectionSelect(s->m_flow, 0.0, s->m_fDirCos, s->m_fDirSin, s->m_coherent);
                stBoxMean16s(s->m_coherent, s->m_result, 5, true);
                // The gain makes the output reach its top early: without a threshold a mean of 43
                // becomes 129, is clamped to 128 and maps to 255.
                cv::multiply(s->m_result, cv::Scalar::all(3), s->m_result);  // saturating
                break;
            default:
                stBoxMean16s(s->m_coherent, s->m_result, 3, false);
                break;
        }
        s->mapToForeground(fg, fgStep);
    } catch (const std::exception& e) {
        // A failure before the mapping leaves the caller's foreground as it was, and the return
        // value is 0 all the same, so the log is the only sign.
        Log(2, 0, "BgSpatioTemporal::Process failed: %s", e.what());
    }
    return 0;
}

// Ignores the frame and the mask; the input is the state Process left in the basis. Frames are
// counted in all modes, but the rest is for 'B' alone.
int32_t BgSpatioTemporal::UpdateBackground(BgModel* m, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int64_t,
                                           uint8_t*, int32_t) {
    BgSpatioTemporal* s = self(m);
    // Saturates: a camera at 30 fps reaches the end of the range in two years.
    if (s->m_iFrameCount < INT32_MAX) ++s->m_iFrameCount;
    STBasis* b = s->m_basis;
    if (s->m_cMode != 'B' || b == nullptr) return 0;
    try {
        // In 64 bits: the start frame is any configured int.
        const int64_t rel = int64_t{s->m_iFrameCount} - s->m_iStartFrame;
        if (s->m_bLearning) {
            // Negative while a configured start frame still lies ahead; those frames are counted
            // but not learned.
            if (rel >= 0) {
                STRunningSums(b, b->m_bgChannels, false);
                STRunningSums(b, b->m_windowSums, rel >= s->m_iFgFrames);
            }
            // The sums above already include this frame. With start frame 0 and 256 background
            // frames, the 256th call ends learning, and from then on Process produces a real mask.
            if (rel == s->m_iBgFrames) {
                s->m_bLearning = false;
                STUpdateBackgroundEnergy(b, 0.0, nullptr, true);
            }
        } else {
            STRunningSums(b, b->m_windowSums, true);
            // The rate is 1 / 200 = 0.005 with 200 update frames; SetParams keeps the divisor at 1
            // or more.
            STUpdateBackgroundEnergy(b, 1.0 / s->m_iBgUpdateFrames, nullptr, false);
        }
    } catch (const std::exception& e) {
        Log(2, 0, "BgSpatioTemporal::UpdateBackground failed: %s", e.what());
    }
    return 0;
}

int32_t BgSpatioTemporal::GetForegroundCount(BgModel* m) { return self(m)->m_iForegroundCount; }

// Either array may be null to skip it; one that is given needs room for kKeyCount pointers. The
// texts are static, so the caller must not free them.
int32_t BgSpatioTemporal::GetParams(BgModel*, const char** names, const char** defaults, int32_t* outCount) {
    for (int i = 0; i < kKeyCount; ++i) {
        if (names != nullptr) names[i] = kKeyNames[i];
        if (defaults != nullptr) defaults[i] = kKeyDefaults[i];
    }
    if (outCount != nullptr) *outCount = kKeyCount;
    return 0;
}

namespace {
// Corrects instead of rejecting, and logs it: STFgFrames = 0 goes on as 1.
int32_t clampKey(const char* key, int32_t v, int32_t lo, int32_t hi) {
    if (v >= lo && v <= hi) return v;
    const int32_t c = std::clamp(v, lo, hi);
    Log(2, 0, "BgSpatioTemporal: %s = %d is out of range, using %d", key, v, c);
    return c;
}
}  // namespace

// Stores the recognised values, then brings them into range and rebuilds once. A key missing from
// this call keeps its earlier value, so settings add up over several calls.
int32_t BgSpatioTemporal::SetParams(BgModel* m, const char* const* names, const char* const* values, int32_t count) {
    BgSpatioTemporal* s = self(m);
    if (names == nullptr || values == nullptr || count <= 0) return 0;
    try {
        bool known = false;
        for (int i = 0; i < count; ++i) {
            const char* k = names[i];
            const char* v = values[i];
            // A null name or value skips just that pair.
            if (k == nullptr || v == nullptr) continue;
            bool recognised = true;
            if (std::strcmp(k, "STBgFrames") == 0) {
                s->m_iBgFrames = std::atoi(v);
            } else if (std::strcmp(k, "STFgFrames") == 0) {
                s->m_iFgFrames = std::atoi(v);
            } else if (std::strcmp(k, "STStartFrame") == 0) {
                s->m_iStartFrame = std::atoi(v);
            } else if (std::strcmp(k, "STMode") == 0) {
                // The match is exact, case included; any other word, "Motion" among them, selects
                // 'M'.
                s->m_cMode = std::strcmp(v, "Behaviour") == 0 ? 'B' : (std::strcmp(v, "Direction") == 0 ? 'D' : 'M');
            } else if (std::strcmp(k, "STBgUpdateFrames") == 0) {
                s->m_iBgUpdateFrames = std::atoi(v);
            } else if (std::strcmp(k, "STDirAngle") == 0) {
                s->m_iDirAngle = std::atoi(v);
                // Degrees to radians, done once here rather than per frame; 90 gives a cosine of
                // about 0 and a sine of 1.
                const double rad = s->m_iDirAngle * CV_PI / 180.0;
                s->m_fDirCos = static_cast<float>(std::cos(rad));
                s->m_fDirSin = static_cast<float>(std::sin(rad));
            } else if (std::strcmp(k, "STMarginalize") == 0) {
                s->m_bMarginalize = std::atoi(v) > 0;
            } else if (std::strcmp(k, "STDerivOrder") == 0) {
                s->m_iDerivOrder = std::atoi(v);
            } else if (std::strcmp(k, "STOrientationSet") == 0) {
                s->m_iOrientationSet = STOrientationSetFromName(v);
            } else if (std::strcmp(k, "STEpsilon") == 0) {
                s->m_iEpsilon = std::atoi(v);
            } else if (std::strcmp(k, "STSpatialIntRadius") == 0) {
                s->m_iSpatialRadius = std::atoi(v);
            } else if (std::strcmp(k, "STTemporalIntRadius") == 0) {
                s->m_iTemporalRadius = std::atoi(v);
            } else if (std::strcmp(k, "STFilterSize") == 0) {
                s->m_iFilterSize = std::atoi(v);
            } else if (std::strcmp(k, "STThreshold") == 0) {
                const double t = std::atof(v);
                s->m_dThreshold = std::isfinite(t) ? t : 0.0;
                // The key's presence alone switches mapToForeground to the 0..100 scale, even with
                // a value of 0, and nothing switches it back.
                s->m_bThresholdGiven = true;
            } else {
                recognised = false;
            }
            known = known || recognised;
        }
        // Only names this model knows rebuild it; others change nothing.
        if (!known) return 0;
        // Done after the loop because the mode key may come after STFgFrames. The stored value is
        // replaced, so a later change to 'B' has to send STFgFrames again or it stays at 1.
        if (s->m_cMode != 'B') s->m_iFgFrames = 1;
        // Sizes, moduli and divisors: never negative or zero.
        s->m_iFgFrames = clampKey("STFgFrames", s->m_iFgFrames, 1, kSTMaxFgFrames);
        s->m_iBgFrames = clampKey("STBgFrames", s->m_iBgFrames, 1, INT32_MAX);
        s->m_iBgUpdateFrames = clampKey("STBgUpdateFrames", s->m_iBgUpdateFrames, 1, INT32_MAX);
        s->m_iSpatialRadius = clampKey("STSpatialIntRadius", s->m_iSpatialRadius, 0, kSTMaxRadius);
        s->m_iTemporalRadius = clampKey("STTemporalIntRadius", s->m_iTemporalRadius, 0, kSTMaxRadius);
        // Runs for any known key, even with an unchanged value, and drops the ring, flow and
        // basis; the frame count starts again from 0.
        s->build();
    } catch (const std::exception& e) {
        // A half-built model must not be used, so the basis goes back to null and Process returns
        // early until a later build succeeds.
        s->releaseBuilt();
        Log(2, 0, "BgSpatioTemporal::SetParams failed (%s); the model processes no frame", e.what());
    }
    return 0;
}

// Returns 0 on success and 1 on failure, where a non-null out receives null. The caller then owns
// the model and ends it through its Release entry.
int32_t CreateBgSpatioTemporal(BgModel** out, int32_t width, int32_t height, int32_t, int32_t, int32_t) {
    if (out == nullptr) {
        Log(2, 0, "CreateBgSpatioTemporal: no output pointer");
        return 1;
    }
    *out = nullptr;
    if (width < 3 || height < 3) {
        Log(2, 0, "CreateBgSpatioTemporal: unusable size %dx%d", width, height);
        return 1;
    }
    BgSpatioTemporal* s = new (std::nothrow) BgSpatioTemporal;
    if (s == nullptr) {
        Log(2, 0, "CreateBgSpatioTemporal: out of memory");
        return 1;
    }
    try {
        s->m_output = cv::Mat::zeros(height, width, CV_8U);
    } catch (const std::exception& e) {
        Log(2, 0, "CreateBgSpatioTemporal: %s", e.what());
        delete s;
        return 1;
    }
    BgModel& t = *s;
    // Assigns the base part only: table slots not set below get their defaults, and the derived
    // fields, including m_output, are untouched.
    t = BgModel{};
    t.Reset = &BgSpatioTemporal::Reset;
    t.Release = &BgSpatioTemporal::Release;
    t.GetType = &BgSpatioTemporal::GetType;
    t.GetBackground = &BgSpatioTemporal::GetBackground;
    t.Process = &BgSpatioTemporal::Process;
    t.UpdateBackground = &BgSpatioTemporal::UpdateBackground;
    t.GetForegroundCount = &BgSpatioTemporal::GetForegroundCount;
    t.ProcessAndLearn = &returnZeroProcess;
    t.GetParams = &BgSpatioTemporal::GetParams;
    t.SetParams = &BgSpatioTemporal::SetParams;
    t.SetShadowWindow = &returnZeroWindow;
    s->m_iWidth = s->m_iFrameWidth = width;
    s->m_iHeight = s->m_iFrameHeight = height;
    *out = s;
    return 0;
}

// Lends the model's own objects without copying. The basis pointer is valid until the next rebuild
// or Release, so fetch it again after SetParams. The flow is computed only in modes 'B' and 'D';
// in 'M' it stays zero.
bool spatioTemporalCounterInputs(BgModel* model, SpatioTemporalCounterInputs* out) {
    if (model == nullptr || out == nullptr) return false;
    // The function pointer identifies this model's layout; the type code alone could be
    // answered by another table.
    if (model->GetType != &BgSpatioTemporal::GetType || model->GetType(model) != kBgTypeSpatioTemporal) return false;
    BgSpatioTemporal* s = self(model);
    // Tells the caller that no build has succeeded; the output struct is left untouched.
    if (s->m_basis == nullptr) return false;
    out->width = s->m_iWidth;
    out->height = s->m_iHeight;
    out->threshold = s->m_dThreshold;
    out->basis = s->m_basis;
    out->flow = &s->m_flow;
    return true;
}

}  // namespace lensward
