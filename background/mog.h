// Mixture-of-Gaussians background model ("MOG"): three weighted components
// per pixel in fixed point, with an optional graded motion image and the
// sudden-movement test for extracted objects.
#pragma once

#include <cstdint>

#include "background/bg_model.h"

namespace lensward {

// Creates the model for width x height frames (both at least 3). The learning
// rate is 1 / (fps * backgroundLengthSecs); fps below 1 counts as 1. Returns 0
// and a ready model, or non-zero with *out == nullptr and a level-2 log line.
int32_t CreateBgMOG(BgModel** out, int32_t width, int32_t height, int32_t fps,
                    int32_t backgroundLengthSecs, int32_t everyFrame);

// The MOG model's settings list; the MOG and LBP OpenCL models answer with it too.
int32_t BgMOGGetParams(BgModel* m, const char** names, const char** defaults, int32_t* outCount);

}  // namespace lensward
