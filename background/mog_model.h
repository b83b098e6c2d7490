// The MOG model's block: the operation table first, then parameters, the
// per-component images and the motion-history stamps. Only the model's own
// files (and its tests) look inside.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "background/bg_model.h"
#include "background/shadow_removal.h"

namespace lensward {

constexpr int kMogComponents = 3;
constexpr uint16_t kMogUnusedMean = 0xFF00;  // -256 as signed: a component never restarted
constexpr int16_t kMogRestartVariance = 900;
constexpr int32_t kMogRestartAccumulator = 4096;  // weight 2 in 2048ths
constexpr int32_t kMogMaxAccumulator = 255 * 2048;

struct BgMOGParams {
    int32_t maxSuddenMovement = 5;      // "MaxSuddenMovement": search radius R
    bool removeShadowOnFrame = false;   // "RemoveShadowOnFrame"
    bool useNewSegmentation = false;    // "UseNewSegmentation"
    ShadowSensitivity sens;             // "Auto...Sensitivity", "...SensitivityVal"
    int32_t mhiTime = 5;                // "MHITime" (seconds)
    int32_t mhiTime2 = 10;              // twice "MHITime"
    bool checkSuddenMovement = false;   // "CheckSuddenMovement"
};

struct BgMOG {
    BgModel ops;  // must stay first: the engine holds the block as a BgModel*

    float alpha = 0.0f;
    int32_t width = 0, height = 0, fps = 1;
    uint32_t n = 0;     // frames processed since the last Reset
    int32_t thr = 0;    // weight a component needs to be background

    // Per component k.
    cv::Mat mean[kMogComponents];    // CV_16U, grey x 256
    cv::Mat var[kMogComponents];     // CV_16S, grey levels squared, >= 1
    cv::Mat score[kMogComponents];   // CV_16S
    cv::Mat dist2[kMogComponents];   // CV_16S, 0..32767
    cv::Mat weight[kMogComponents];  // CV_8U
    cv::Mat match[kMogComponents];   // CV_8U, 255/0 after Process, 1/0 after learning
    cv::Mat acc[kMogComponents];     // CV_32S, weight x 2048

    cv::Mat bestMean;     // CV_16U (with UseNewSegmentation and CheckSuddenMovement)
    cv::Mat bestVar;      // CV_16S
    cv::Mat noMatch;      // CV_8U
    cv::Mat shadowRatio;  // CV_8U
    cv::Mat illumRatio;   // CV_8U
    cv::Mat background;   // CV_8U, B
    cv::Mat motion;       // CV_8U, median of rawMotion on the inner part
    cv::Mat rawMotion;    // CV_8U
    cv::Mat work;         // CV_8U, the match/threshold image before erosion

    int32_t radius = 5;   // R after clamping
    cv::Mat patch;        // CV_8U, (2R + 1) x (2R + 1): distances to the best means
    cv::Mat bestHigh16;   // CV_16U, best mean >> 8
    cv::Mat bestHigh;     // CV_8U, the same narrowed

    BgMOGParams p;

    bool processed = false;
    int64_t lastTime = 0;

    std::vector<uint32_t> lastObject, lastFree, lastLearned;  // y * width + x

    int32_t winX = 0, winY = 0, winW = 0, winH = 0;  // shadow window
};

inline BgMOG* asMOG(BgModel* m) { return reinterpret_cast<BgMOG*>(m); }

// Weight threshold reached after about two seconds of steady matching.
int32_t mogWeightThreshold(float alpha, int32_t fps);

// Search radius for the sudden-movement test: negative becomes 0, more than
// half the smaller image side becomes that half.
int32_t mogClampRadius(int32_t r, int32_t width, int32_t height);

// CheckSuddenMovement on the model's state (mog_sudden.cpp).
int32_t mogCheckSuddenMovement(BgMOG* m, const uint8_t* img, int32_t step, const uint8_t* fg,
                               int32_t fgStep, int32_t x, int32_t y, int32_t w, int32_t h);

}  // namespace lensward
