// Row kernels of the MOG model. Each has a per-pixel form and an SSE2 form
// that gives the same bytes; `vector` = false forces the per-pixel form (the
// tests compare the two).
#pragma once

#include <cstdint>

namespace lensward {

struct MogRow {
    const uint16_t* mean[3];
    const int16_t* var[3];
    const uint8_t* weight[3];
    int16_t* dist2[3];
    int16_t* score[3];
    uint8_t* match[3];
};

// Per pixel and component: rounded mean ((mean + 128) mod 65536) >> 8,
// dist2 = min(32767, (rounded mean - pix)^2), match = 255 when dist2 <= the
// 16-bit (4 * var), score = sat16(weight - dist2) (+ var with the bonus). The
// match then stays only with the best score (ties to the higher index), and
// t = 0 where a component with weight > thr keeps its match, else 255.
void mogMatchRow(const uint8_t* pix, MogRow& r, uint8_t* t, int32_t n, int32_t thr,
                 bool scoreBonus, bool vector = true);

// acc = (match * 2048 * a >> 11) + (acc * (2048 - a) >> 11) where mask is 255
// (everywhere when mask is null), then acc < lo -> 0, acc >= 255 * 2048 ->
// 255 * 2048 and weight = min(255, (acc + 1024) >> 11) everywhere. The
// products are 32-bit; a must be 0..2048 and acc 0..255 * 2048 (the model
// keeps both there, so no product wraps).
void mogWeightRow(const uint8_t* match, const uint8_t* mask, int32_t* acc, uint8_t* weight,
                  int32_t n, int32_t a, int32_t lo, bool vector = true);

// match = min(match, 1); where it is 1, with the rate ap (1..256):
// mean = min(65535, floor(mean * (256 - ap) / 256) + pix * ap) and
// var = (max16(min(65535, floor(2 var (256 - ap) / 256) + floor(2 dist2 ap / 256)), 1) + 1) >> 1,
// the maximum taken on the signed 16-bit value (so 32768 or more gives 1).
// var must be at least 0 on entry (the model keeps it at least 1).
void mogMeanVarRow(const uint8_t* pix, uint8_t* match, uint16_t* mean, int16_t* var,
                   const int16_t* dist2, int32_t n, int32_t ap, bool vector = true);

}  // namespace lensward
