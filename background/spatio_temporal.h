// SpatioTemporal background model (type 5): turns the oriented energies of the
// spatio-temporal filter into an 8-bit motion image in one of three modes: Motion
// (coherent motion), Direction (motion along one image direction) and Behaviour
// (windowed direction channels against learned background channels).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "background/bg_model.h"
#include "background/st_filter.h"

namespace lensward {

// Keeps no grey background: GetBackground hands out a zero image.
int32_t CreateBgSpatioTemporal(BgModel** out, int32_t width, int32_t height, int32_t fps,
                               int32_t backgroundLengthSecs, int32_t everyFrame);

// What the low-overhead people counter reads of the model.
struct SpatioTemporalCounterInputs {
    int32_t width = 0;
    int32_t height = 0;
    double threshold = 0.0;     // "STThreshold", 0 when not given
    STBasis* basis = nullptr;   // energies of the last Process
    cv::Mat* flow = nullptr;    // two-channel 16-bit flow, processing size
};

// Fills `out` and returns true only for a model made by CreateBgSpatioTemporal (type 5)
// that has a filter basis; any other model (or an inert one) gives false.
bool spatioTemporalCounterInputs(BgModel* model, SpatioTemporalCounterInputs* out);

}  // namespace lensward
