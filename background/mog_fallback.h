// Temporary stand-ins for the shared background helpers (border copy, block
// shadow removal) until they are available to this model.
#pragma once

#include <cstdint>

namespace lensward::mogtmp {

// Lower limits for the ratios, where 256 stands for equal brightness. A set auto flag lets
// removeShadowAndIllumination overwrite its limit; a cleared one keeps the given value.
struct ShadowSensitivity {
    bool autoShadow = true;
    bool autoIllumination = true;
    int32_t shadow = 180;
    int32_t illumination = 200;
};

// Values from lo to hi, both included, count as foreground. With the defaults, rewritten pixels
// become 0 and drop out of that range.
struct ShadowMarks {
    uint8_t lo = 1;
    uint8_t hi = 255;
    uint8_t shadow = 0;
    uint8_t illumination = 0;
};

bool shadowWindowInside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height);

// Returns the number of pixels rewritten, or -1 when automatic limits are requested but the
// contrast is too low.
int32_t removeShadowAndIllumination(const uint8_t* img, int32_t imgStep, const uint8_t* bg,
                                    int32_t bgStep, uint8_t* marked, int32_t markedStep,
                                    uint8_t* shadowRatio, int32_t shadowStep, uint8_t* illumRatio,
                                    int32_t illumStep, int32_t w, int32_t h,
                                    ShadowSensitivity& sens, const ShadowMarks& marks);

void ReplicateBorder8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       int32_t w, int32_t h);

}  // namespace lensward::mogtmp

namespace lensward {
using mogtmp::removeShadowAndIllumination;
using mogtmp::ReplicateBorder8u;
using mogtmp::ShadowMarks;
using mogtmp::ShadowSensitivity;
using mogtmp::shadowWindowInside;
}  // namespace lensward
