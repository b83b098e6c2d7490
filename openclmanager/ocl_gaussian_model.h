// Single-Gaussian background model whose per-pixel work runs on an OpenCL
// device ("Gaussian_OpenCL", type 7).
#pragma once

#include <cstdint>

#include "background/bg_model.h"

namespace lensward {

// Returns 0 with a working model, or 1 when the OpenCL set-up failed: the model
// is handed out all the same, inert (foreground 0) but valid.
int32_t CreateGaussianOpenCLModel(BgModel** out, int32_t width, int32_t height, int32_t fps,
                                  int32_t backgroundLengthSecs, int32_t everyFrame);

}  // namespace lensward
