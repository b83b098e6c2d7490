// Mixture-of-Gaussians ("MOG_OpenCL", type 8) and local-binary-pattern
// ("LBP_OpenCL", type 10) background models on an OpenCL device.
#pragma once

#include <cstdint>

#include "background/bg_model.h"

namespace lensward {

// Both return 0 with a working model, or 1 when the OpenCL set-up failed: the
// model is handed out all the same, inert (foreground 0) but valid.
int32_t CreateMOGOpenCLModel(BgModel** out, int32_t width, int32_t height, int32_t fps,
                             int32_t backgroundLengthSecs, int32_t everyFrame);
int32_t CreateLBPOpenCLModel(BgModel** out, int32_t width, int32_t height, int32_t fps,
                             int32_t backgroundLengthSecs, int32_t everyFrame);

}  // namespace lensward
