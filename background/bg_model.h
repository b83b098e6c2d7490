// The background-model interface: every model is one heap block whose first
// member is this table of sixteen operation pointers. A null slot is an absent
// operation; callers test the optional ones before calling them.
#pragma once

#include <cstdint>

namespace lensward {

struct BgModel;

using BgResetFn = int32_t (*)(BgModel* m, const uint8_t* img, int32_t step);
using BgReleaseFn = int32_t (*)(BgModel* m);
using BgGetTypeFn = int32_t (*)(BgModel* m);
using BgGetImageFn = uint8_t* (*)(BgModel* m, int32_t* outStep);
using BgProcessFn = int32_t (*)(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg,
                                int32_t fgStep, int32_t everyFrame, int64_t frameTime);
using BgUpdateFn = int32_t (*)(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg,
                               int32_t fgStep, int32_t everyFrame, int64_t frameTime,
                               uint8_t* mask, int32_t maskStep);
using BgCountFn = int32_t (*)(BgModel* m);
using BgReservedFn = int32_t (*)(BgModel* m);
using BgSuddenFn = int32_t (*)(BgModel* m, const uint8_t* img, int32_t step, const uint8_t* fg,
                               int32_t fgStep, int32_t x, int32_t y, int32_t w, int32_t h);
using BgGetParamsFn = int32_t (*)(BgModel* m, const char** names, const char** defaults,
                                  int32_t* outCount);
using BgSetParamsFn = int32_t (*)(BgModel* m, const char* const* names, const char* const* values,
                                  int32_t count);
using BgShadowWindowFn = int32_t (*)(BgModel* m, int32_t x, int32_t y, int32_t w, int32_t h);
using BgIsFgLevelFn = int32_t (*)(BgModel* m, uint8_t value);
using BgFillDeltasFn = int32_t (*)(BgModel* m, int32_t* lower, int32_t* upper);

// Slot order is part of the contract: keep it.
struct BgModel {
    BgResetFn Reset;                      // 1
    BgReleaseFn Release;                  // 2
    BgGetTypeFn GetType;                  // 3
    BgGetImageFn GetBackground;           // 4
    BgGetImageFn GetMotionImage;          // 5 (MOG with UseNewSegmentation only)
    BgProcessFn Process;                  // 6
    BgUpdateFn UpdateBackground;          // 7
    BgCountFn GetForegroundCount;         // 8
    BgProcessFn ProcessAndLearn;          // 9
    BgReservedFn Reserved;                // 10, absent in every model
    BgSuddenFn CheckSuddenMovement;       // 11
    BgGetParamsFn GetParams;              // 12
    BgSetParamsFn SetParams;              // 13
    BgShadowWindowFn SetShadowWindow;     // 14
    BgIsFgLevelFn IsForegroundLevel;      // 15
    BgFillDeltasFn GetFillDeltas;         // 16
};
static_assert(sizeof(BgModel) == 16 * sizeof(void*), "sixteen operation slots");

constexpr int kBgMaxParams = 16;

// Type codes returned by GetType.
enum BgType : int32_t {
    kBgTypeGaussian = 0,
    kBgTypeMOG = 1,
    kBgTypeCodebook = 4,
    kBgTypeSpatioTemporal = 5,
    kBgTypeGaussianOpenCL = 7,
    kBgTypeMOGOpenCL = 8,
    kBgTypeSpatioTemporalOpenCL = 9,
    kBgTypeLBPOpenCL = 10,
};

// One signature for every creator. Returns 0 and a ready model, or non-zero
// and *out == nullptr (with a level-2 log line) when the size or rate is unusable.
using BgCreateFn = int32_t (*)(BgModel** out, int32_t width, int32_t height, int32_t fps,
                               int32_t backgroundLengthSecs, int32_t everyFrame);

// Learning rate shared by the Gaussian and MOG creators (CPU and OpenCL):
// 1 / (fps * secs) when everyFrame is non-zero or perFrameAlways is set (the MOG
// form), else 1 / secs (the Gaussian models learn once a second), divided in
// single precision; an exact 0 becomes 0.06. A zero denominator yields
// +infinity and a negative one a negative rate: callers that turn the rate into
// an integer weight must clamp it.
float bgLearningRate(int32_t fps, int32_t secs, int32_t everyFrame, bool perFrameAlways);

// The Gaussian model ("Gaussian" and "Shadow"; type kBgTypeGaussian). Needs
// width and height of at least 3 and fps of at least 1.
// The Gaussian model's settings list; the OpenCL Gaussian model answers with it too.
int32_t BgGaussianGetParams(BgModel* m, const char** names, const char** defaults, int32_t* outCount);

int32_t CreateBgGaussian(BgModel** out, int32_t width, int32_t height, int32_t fps,
                         int32_t backgroundLengthSecs, int32_t everyFrame);

}  // namespace lensward
