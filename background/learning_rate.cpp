#include "background/bg_model.h"

namespace lensward {

float bgLearningRate(int32_t fps, int32_t secs, int32_t everyFrame, bool perFrameAlways) {
    // Single-precision division of the integer product, as the models expect.
    const int32_t denom = (perFrameAlways || everyFrame) ? fps * secs : secs;
    float alpha = denom != 0 ? 1.0f / static_cast<float>(denom) : 0.0f;
    if (alpha == 0.0f) alpha = 0.06f;
    return alpha;
}

}  // namespace lensward
