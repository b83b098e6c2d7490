// Spatio-temporal background model on an OpenCL device ("SpatioTemporal_OpenCL",
// type 9): the OpenCL oriented-energy filter's response as an 8-bit motion image
// in the Motion or Direction mode, or, in the Behaviour mode, per-pixel
// histograms of motion directions learned over a background window and compared
// with those of the recent window.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "background/bg_model.h"
#include "openclmanager/ocl_st_filter.h"

namespace lensward {

// Returns 0 with a working model; 1 with the model handed out all the same,
// inert (foreground 0) but valid, when the OpenCL set-up failed; 1 and
// *out == nullptr for a size below 3 x 3 (or too large).
int32_t CreateSpatioTemporalOpenCLModel(BgModel** out, int32_t width, int32_t height, int32_t fps = 0,
                                        int32_t backgroundLengthSecs = 0, int32_t everyFrame = 0);

constexpr int32_t kOclSTBins = 6;
// Frames the Behaviour mode waits for before it bins directions (the ring is full then).
constexpr int32_t kOclSTFirstBehaviourFrame = 9;

// The model's host-side layer: the filter, the images read back from the
// device and the Behaviour state.
struct oclSpatioTemporalModel {
    oclSpatioTemporalFilter filter;
    std::vector<cv::Mat> energies;  // 7, CV_32F
    cv::Mat c1, c2;                 // Behaviour: Left - Right, Down - Up
    int32_t width = 0;
    int32_t height = 0;
    int32_t bins = kOclSTBins;
    std::vector<cv::Mat> bgHist;      // bins planes, CV_32F: bin k of every pixel's histogram
    std::vector<cv::Mat> recentHist;  // the same for the recent window
    std::vector<cv::Mat> binned;      // bins planes: this frame's bins
    float threshold = 0.1f;
    int32_t ringLength = 0;
    int32_t ringIndex = 0;
    std::vector<cv::Mat> ring;  // ringLength x bins, slot-major
    int32_t fgFrames = 0;
    int32_t bgFrames = 0;
    int32_t frameCount = 0;
    bool learning = false;
    cv::Mat flow;        // CV_32FC2
    cv::Mat response;    // CV_32F, dense
    cv::Mat comparison;  // CV_32F
    char mode = 'M';
    int32_t readEnergies = 0;
    uint8_t* output = nullptr;
    int32_t outputStep = 0;
    bool settingsApplied = false;
    cv::Mat blurred;  // work image of the comparison's 9 x 9 mean
};

int oclSpatioTemporalModelInit(OpenCLManager* manager, oclSpatioTemporalModel* layer, int32_t width, int32_t height);
int oclSpatioTemporalModelSetInOut(oclSpatioTemporalModel* layer, const uint8_t* frame, int32_t step, uint8_t* output,
                                   int32_t outputStep);
void oclSpatioTemporalModelApplySettings(oclSpatioTemporalModel* layer, char mode, float threshold, int32_t fgFrames,
                                         int32_t bgFrames, float dirCos, float dirSin, int32_t readEnergies);
int oclSpatioTemporalModelProcess(oclSpatioTemporalModel* layer);
void oclSpatioTemporalModelRelease(oclSpatioTemporalModel* layer);

}  // namespace lensward
