// Shadow and illumination-change removal by 8x8 blocks, shared by the
// background models. A block of foreground whose frame is a uniformly scaled
// copy of the background (high normalised correlation, low spread of the
// per-pixel ratio) is a shadow when it got darker and an illumination change
// when it got brighter; its foreground pixels whose ratio lies in the
// sensitivity range are rewritten with the caller's marks.
#pragma once

#include <cstdint>

namespace lensward {

// Lowest ratios (x 256) that count as shadow or illumination change. With an
// auto flag the value is recomputed from the scene before each removal and
// stays stored until the next recomputation or until the owner overwrites it.
struct ShadowSensitivity {
    bool autoShadow = true;
    bool autoIllumination = true;
    int32_t shadow = 180;
    int32_t illumination = 200;
};

// How the block test reads and writes the marked image (a foreground or a
// motion image): pixels with a value in [lo, hi] are foreground; a removed
// pixel gets `shadow` or `illumination`. The defaults clear the pixel.
struct ShadowMarks {
    uint8_t lo = 1;
    uint8_t hi = 255;
    uint8_t shadow = 0;
    uint8_t illumination = 0;
};

// True when a window (x, y, w, h) lies inside a width x height image with its
// right and bottom edges strictly inside (x + w < width, y + h < height), so the
// built-in window (0, 0, width - 1, height - 1) qualifies and one that reaches
// the edge does not. Empty or negative-sized windows never qualify.
bool shadowWindowInside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height);

// Runs the removal on a w x h window; every pointer is at the window's top-left
// pixel of its image and every step is that image's row step. The two ratio
// images receive saturate(round(256 * frame / background)) and its inverse over
// the window. Returns the number of pixels rewritten, or -1 when the automatic
// sensitivity found the scene too flat (standard deviation at most 20) and
// nothing was done.
int32_t removeShadowAndIllumination(const uint8_t* img, int32_t imgStep, const uint8_t* bg,
                                    int32_t bgStep, uint8_t* marked, int32_t markedStep,
                                    uint8_t* shadowRatio, int32_t shadowStep, uint8_t* illumRatio,
                                    int32_t illumStep, int32_t w, int32_t h,
                                    ShadowSensitivity& sens, const ShadowMarks& marks);

}  // namespace lensward
