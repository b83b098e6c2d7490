// Measurements of one component over the foreground image and the frame:
// foreground counts and fills of boxes, the frame's luma and chroma planes,
// and the noise kernels of the snow test.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "hostapi/types.h"

namespace lensward {

struct FrameWork;

// Foreground pixels (values 1 .. 255) of the box, counted over the part of the
// box that lies inside the image; 0 for an empty box or an unusable image.
int64_t countForeground(const cv::Mat& fg, int32_t x, int32_t y, int32_t w, int32_t h);
// That count divided by the box's own area (0 for an empty box).
double boxFill(const cv::Mat& fg, int32_t x, int32_t y, int32_t w, int32_t h);
inline double boxFill(const cv::Mat& fg, const IppiRect& r) { return boxFill(fg, r.x, r.y, r.width, r.height); }

// The frame's chroma planes in frame order (first the V plane, then U), rows
// `step` bytes apart; empty (null planes) when the frame is missing, of another
// size than W x H, or cut short.
struct ChromaPlanes {
    const uint8_t* first = nullptr;
    const uint8_t* second = nullptr;
    int32_t step = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool usable() const { return first && second; }
};
ChromaPlanes frameChroma(FrameWork* fw, int32_t W, int32_t H);

// Streak detector kernels, rows top to bottom (one is the other turned by 180
// degrees, so |A - B| does not depend on how the convolution orients them).
constexpr int kSnowKernelA[9] = {1, 1, 0, 1, 0, 0, 0, 0, 0};
constexpr int kSnowKernelB[9] = {0, 0, 0, 0, 0, 1, 0, 1, 1};

// Result flags of the snow test.
enum SnowFlag : int {
    kSnowTexture = 1,
    kSnowStreakWide = 2,
    kSnowStreakTall = 4,
    kSnowLowContrast = 8,
};

}  // namespace lensward
