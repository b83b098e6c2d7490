// Fixed-point kernels of the background models: means and variances are kept
// as unsigned 16-bit "grey x 256" (8.8) images and blended with 8-bit frames.
// Each kernel works on the w x h region of its images, row by row; steps are in
// bytes and may exceed the row width. Results are exact (the vector paths are
// bit-identical to the per-pixel definitions given beside each kernel).
#pragma once

#include <cstdint>

namespace lensward {

// dst = min(65535, s * a + floor(dst * (256 - a) / 256)).
// The models use a in 1..255; 256 replaces dst by s * 256 and 0 leaves it as it
// is. Rates outside 0..256 are clamped into that range.
void Blend16(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, int32_t w,
             int32_t h, int32_t a);

// As Blend16 where the mask is non-zero (the models pass 0/255 masks), dst
// unchanged where it is 0.
void BlendMasked16(const uint8_t* src, int32_t srcStep, const uint8_t* mask, int32_t maskStep,
                   uint16_t* dst, int32_t dstStep, int32_t w, int32_t h, int32_t a);

// dst = ((src + r) mod 65536) >> 8, r = 128 when round is set, else 0.
void Convert16To8Round(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       int32_t w, int32_t h, bool round);

// dst = src * 256.
void Convert8To16Shift(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                       int32_t w, int32_t h);

// dst = value.
void Set16(uint16_t value, uint16_t* dst, int32_t dstStep, int32_t w, int32_t h);

// Copies the outer frame of the region (first and last rows, first and last
// column of every row) from src to dst. Only the w pixels of a row are copied,
// never the padding beyond them: the destination may be a view into a larger
// image whose pixels past the width belong to someone else.
void ReplicateBorder8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       int32_t w, int32_t h);

}  // namespace lensward
