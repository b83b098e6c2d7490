#include "background/bg_model.h"

namespace lensward {

float bgLearningRate(int32_t fps, int32_t secs, int32_t everyFrame, bool perFrameAlways) {
    // The product is formed in 64 bits so that absurd settings cannot overflow;
    // for every real setting it is the same integer the models always used.
    const int64_t denom = (perFrameAlways || everyFrame != 0)
                              ? static_cast<int64_t>(fps) * static_cast<int64_t>(secs)
                              : static_cast<int64_t>(secs);
    // Single-precision division of the integer converted to float. A zero
    // denominator gives +infinity (IEEE), not 0: users of the rate clamp it.
    float alpha = 1.0f / static_cast<float>(denom);
    if (alpha == 0.0f) alpha = 0.06f;
    return alpha;
}

}  // namespace lensward
