// Object extraction helpers: the 8 x 8 block bitmap that keeps the seed scan
// off empty parts of the image, and the outlines of filled regions.
#pragma once

#include <cstdint>
#include <vector>

#include "hostapi/types.h"

namespace lensward {

// Value the extraction paints its filled regions with.
constexpr uint8_t kFillValue = 250;

// Blocks per row of the block bitmap: one bit per 8 x 8 block, a partial last
// block included, so block (bx, by) is bit by * blockBitmapStride(W) + bx.
inline int blockBitmapStride(int width) { return (width + 7) / 8; }

// The outline of the rectangle x, y, w, h on pixel corners: down the left
// side, along the bottom, up the right side and back along the top.
std::vector<IppiPoint> rectangleOutline(int32_t x, int32_t y, int32_t w, int32_t h);

// Traces the outline of the region holding the start pixel (startC, startR)
// inside the window of local pixels c = 0 .. w, r = 0 .. h whose origin is
// image pixel (x, y). A pixel counts as filled when it lies inside the window
// and the image and holds kFillValue. Corners are clamped to the window and
// returned in image coordinates, down the left side of the region first.
std::vector<IppiPoint> traceRegionOutline(const uint8_t* img, int step, int width, int height, int32_t x,
                                          int32_t y, int32_t w, int32_t h, int32_t startC, int32_t startR);

}  // namespace lensward
