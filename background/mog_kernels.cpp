/*
 * Updates a three-component background model one row at a time in integer arithmetic. mogMatchRow
 * compares pixels with the components and leaves squared distances, match flags and a foreground
 * row; mogWeightRow moves the weights by those flags, and mogMeanVarRow moves mean and variance of
 * matched pixels using the stored distances. The weight step needs flags of 0 or 255, so it has to
 * run before the mean step, which reduces them to 0 or 1. Each kernel handles groups of eight
 * pixels with SSE2 when asked and leaves the rest to a scalar function with the same steps, so a
 * change to one path must be made in both.
 */
#include "background/mog_kernels.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lensward {
namespace {

inline int32_t sat16(int32_t v) { return std::clamp<int32_t>(v, -32768, 32767); }

// 32-bit product with two's-complement wrap-around, shifted arithmetically.
inline int32_t mulShr11(int32_t a, int32_t b) {
    // Multiplying as unsigned avoids the undefined behaviour of signed overflow.
    const int32_t p = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    return p >> 11;
}

// Scores the three components for one pixel and keeps at most one match flag. The score is weight
// minus squared distance, plus the variance if bonus is set: weight 200 at distance 3 scores 191.
// The output is 0 for background and 255 for foreground.
void matchPixel(const uint8_t* pix, MogRow& r, uint8_t* t, int32_t x, int32_t thr, bool bonus) {
    int32_t s[3];
    uint8_t f[3];
    for (int k = 0; k < 3; ++k) {
        const int32_t rm = static_cast<uint16_t>(r.mean[k][x] + 128) >> 8;
        const int32_t d = rm - pix[x];
        // The cap keeps the distance in a signed 16-bit value: 181 squared is 32761 and fits, 182
        // squared is 33124 and is stored as 32767.
        const int32_t dd = std::min(32767, d * d);
        r.dist2[k][x] = static_cast<int16_t>(dd);
        // Four times the variance in 16 bits: a variance of 8192 or more wraps.
        const int16_t lim = static_cast<int16_t>(static_cast<uint16_t>(r.var[k][x] * 4));
        f[k] = dd <= lim ? 255 : 0;
        int32_t v = sat16(r.weight[k][x] - dd);
        if (bonus) v = sat16(v + r.var[k][x]);
        s[k] = v;
        r.score[k][x] = static_cast<int16_t>(v);
    }
    // Pairs (0,1), (0,2), (1,2): the lower score loses its flag, ties to the second.
    if (s[0] > s[1]) f[1] = 0; else f[0] = 0;
    if (s[0] > s[2]) f[2] = 0; else f[0] = 0;
    if (s[1] > s[2]) f[2] = 0; else f[1] = 0;
    bool bg = false;
    // Only the best-scoring component can still hold a flag here. If it failed its own distance
    // test none is left, even when a lower-scoring one was close enough, and the pixel becomes
    // foreground.
    for (int k = 0; k < 3; ++k) {
        r.match[k][x] = f[k];
        bg = bg || (r.weight[k][x] > thr && f[k]);
    }
    t[x] = bg ? 0 : 255;
}

// acc holds the weight times 2048, so slow learning is not lost to rounding. With a = 16, a weight
// of 100 and a match of 255, acc goes from 204800 to 4080 + 203200 = 207280, which rounds to
// weight 101; without a match it becomes 203200, weight 99.
void weightPixel(const uint8_t* match, const uint8_t* mask, int32_t* acc, uint8_t* weight,
                 int32_t x, int32_t a, int32_t lo) {
    int32_t v = acc[x];
    if (!mask || mask[x] == 255) v = mulShr11(match[x] * 2048, a) + mulShr11(v, 2048 - a);
    // Runs for masked-out pixels too. A component at zero gains 255 * a from one match, so it
    // stays at zero unless that reaches lo.
    if (v < lo) v = 0;
    if (v >= 255 * 2048) v = 255 * 2048;
    acc[x] = v;
    weight[x] = static_cast<uint8_t>(std::min(255, (v + 1024) >> 11));
}

// mean carries 8 fractional bits. With ap = 16, a mean of 25600 (100.0) and a pixel of 110 give
// 24000 + 1760 = 25760, about 100.6. Unmatched pixels keep mean and variance.
void meanVarPixel(const uint8_t* pix, uint8_t* match, uint16_t* mean, int16_t* var,
                  const int16_t* dist2, int32_t x, int32_t ap) {
    match[x] = std::min<uint8_t>(match[x], 1);
    if (!match[x]) return;
    const int32_t mn = ((mean[x] * (256 - ap)) >> 8) + pix[x] * ap;
    mean[x] = static_cast<uint16_t>(std::min(65535, mn));
    // The sum is kept at twice the variance so that the final halving can round. With ap = 16,
    // variance 100 and distance 100 give 187 + 12 = 199, and (199 + 1) >> 1 is 100 again. dist2
    // was measured against the mean before this update.
    const int32_t t =
        std::min(65535, ((2 * var[x] * (256 - ap)) >> 8) + ((2 * dist2[x] * ap) >> 8));
    // The maximum is taken on signed 16-bit values: t >= 32768 becomes 1.
    const int32_t ts = std::max<int32_t>(static_cast<int16_t>(t), 1);
    var[x] = static_cast<int16_t>((ts + 1) >> 1);
}

#if defined(__SSE2__)
inline __m128i load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load16(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(void* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Low 32 bits of the lane products (SSE2 has no 32-bit mullo).
inline __m128i mullo32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    // _mm_mul_epu32 multiplies only lanes 0 and 2, so lanes 1 and 3 are shifted down for a second
    // product and interleaved back afterwards.
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
// Works bit by bit, so each lane of m must be all ones or all zeros.
inline __m128i select(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
#endif

}  // namespace

void mogMatchRow(const uint8_t* pix, MogRow& r, uint8_t* t, int32_t n, int32_t thr,
                 bool scoreBonus, bool vector) {
    int32_t x = 0;
#if defined(__SSE2__)
    if (vector) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i c128 = _mm_set1_epi16(128);
        const __m128i cMax = _mm_set1_epi16(32767);
        // Weights end at 255, so saturating a large threshold changes no comparison, whereas plain
        // truncation would turn 40000 negative and let every weight pass.
        const __m128i vThr = _mm_set1_epi16(static_cast<short>(sat16(thr)));
        for (; x + 8 <= n; x += 8) {
            const __m128i p = _mm_unpacklo_epi8(load8(pix + x), zero);
            __m128i s[3], f[3], w[3];
            for (int k = 0; k < 3; ++k) {
                const __m128i mean = load16(r.mean[k] + x);
                const __m128i var = load16(r.var[k] + x);
                w[k] = _mm_unpacklo_epi8(load8(r.weight[k] + x), zero);
                const __m128i d = _mm_sub_epi16(_mm_srli_epi16(_mm_add_epi16(mean, c128), 8), p);
                // d * d is at most 65025: "negative" in 16 bits means 32768 or more.
                const __m128i sq = _mm_mullo_epi16(d, d);
                const __m128i dd = select(_mm_cmplt_epi16(sq, zero), cMax, sq);
                store16(r.dist2[k] + x, dd);
                // SSE2 has no 16-bit "less or equal", so the flag is the inverse of "greater".
                f[k] = _mm_xor_si128(_mm_cmpgt_epi16(dd, _mm_slli_epi16(var, 2)),
                                     _mm_set1_epi16(-1));
                s[k] = _mm_subs_epi16(w[k], dd);
                if (scoreBonus) s[k] = _mm_adds_epi16(s[k], var);
                store16(r.score[k] + x, s[k]);
            }
            const __m128i gt01 = _mm_cmpgt_epi16(s[0], s[1]);
            f[1] = _mm_andnot_si128(gt01, f[1]);
            // On a tie the comparison is false, which clears the first flag and spares the second,
            // as in matchPixel.
            f[0] = _mm_and_si128(gt01, f[0]);
            const __m128i gt02 = _mm_cmpgt_epi16(s[0], s[2]);
            f[2] = _mm_andnot_si128(gt02, f[2]);
            f[0] = _mm_and_si128(gt02, f[0]);
            const __m128i gt12 = _mm_cmpgt_epi16(s[1], s[2]);
            f[2] = _mm_andnot_si128(gt12, f[2]);
            f[1] = _mm_and_si128(gt12, f[1]);
            __m128i bg = zero;
            for (int k = 0; k < 3; ++k) {
                // The signed pack is needed: it turns a lane of -1 into byte 255, where the
                // unsigned pack would give 0.
                store8(r.match[k] + x, _mm_packs_epi16(f[k], zero));
                bg = _mm_or_si128(bg, _mm_and_si128(_mm_cmpgt_epi16(w[k], vThr), f[k]));
            }
            store8(t + x, _mm_packs_epi16(_mm_xor_si128(bg, _mm_set1_epi16(-1)), zero));
        }
    }
#else
    (void)vector;
#endif
    // Takes the last n % 8 pixels, or the whole row if the vector loop did not run: for n = 20 it
    // handles 16 to 19.
    for (; x < n; ++x) matchPixel(pix, r, t, x, thr, scoreBonus);
}

void mogWeightRow(const uint8_t* match, const uint8_t* mask, int32_t* acc, uint8_t* weight,
                  int32_t n, int32_t a, int32_t lo, bool vector) {
    int32_t x = 0;
#if defined(__SSE2__)
    if (vector) {
        const __m128i zero = _mm_setzero_si128();
        // With a <= 2048, match * 2048 * a fits 32 bits and its >> 11 is match * a:
        // one 16-bit multiply-add of (match, 0) by (a, 0).
        const __m128i vA = _mm_set1_epi32(a);
        const __m128i keep = _mm_set1_epi32(2048 - a);
        const __m128i vLo = _mm_set1_epi32(lo);
        const __m128i vMax = _mm_set1_epi32(255 * 2048);
        const __m128i c1024 = _mm_set1_epi32(1024);
        const __m128i c255 = _mm_set1_epi32(255);
        const __m128i c255b = _mm_set1_epi8(static_cast<char>(-1));
        for (; x + 8 <= n; x += 8) {
            const __m128i m8 = load8(match + x);
            const __m128i m16 = _mm_unpacklo_epi8(m8, zero);
            __m128i learn16 = _mm_set1_epi16(-1);
            if (mask) {
                const __m128i l8 = _mm_cmpeq_epi8(load8(mask + x), c255b);
                // Pairing each mask byte with itself widens 0xFF to 0xFFFF; the same trick below
                // widens it to 32 bits, as select needs full lanes.
                learn16 = _mm_unpacklo_epi8(l8, l8);
            }
            __m128i wOut[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i m32 = h == 0 ? _mm_unpacklo_epi16(m16, zero)
                                           : _mm_unpackhi_epi16(m16, zero);
                const __m128i learn = h == 0 ? _mm_unpacklo_epi16(learn16, learn16)
                                             : _mm_unpackhi_epi16(learn16, learn16);
                const __m128i old = load16(acc + x + 4 * h);
                const __m128i upd = _mm_add_epi32(_mm_madd_epi16(m32, vA),
                                                  _mm_srai_epi32(mullo32(old, keep), 11));
                __m128i v = select(learn, upd, old);
                // The limits come after the select, so pixels that do not learn are also cut to
                // zero below lo, as in weightPixel.
                v = _mm_andnot_si128(_mm_cmplt_epi32(v, vLo), v);
                v = select(_mm_cmplt_epi32(v, vMax), v, vMax);
                store16(acc + x + 4 * h, v);
                __m128i wt = _mm_srai_epi32(_mm_add_epi32(v, c1024), 11);
                wt = select(_mm_cmpgt_epi32(wt, c255), c255, wt);
                wOut[h] = wt;
            }
            // Weights are 0..255 here, so the saturating packs are exact.
            const __m128i w16 = _mm_packs_epi32(wOut[0], wOut[1]);
            store8(weight + x, _mm_packus_epi16(w16, zero));
        }
    }
#else
    (void)vector;
#endif
    for (; x < n; ++x) weightPixel(match, mask, acc, weight, x, a, lo);
}

void mogMeanVarRow(const uint8_t* pix, uint8_t* match, uint16_t* mean, int16_t* var,
                   const int16_t* dist2, int32_t n, int32_t ap, bool vector) {
    int32_t x = 0;
#if defined(__SSE2__)
    if (vector) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i one8 = _mm_set1_epi8(1);
        const __m128i one16 = _mm_set1_epi16(1);
        // mulhi(mean, (256 - ap) << 8) = floor(mean * (256 - ap) / 256).
        const __m128i keepHi = _mm_set1_epi16(static_cast<short>((256 - ap) << 8));
        const __m128i vAp = _mm_set1_epi16(static_cast<short>(ap));
        // (value, 0) pairs times (factor, 0): one signed 32-bit product per lane.
        const __m128i kVar = _mm_set1_epi32(2 * (256 - ap));
        const __m128i kD2 = _mm_set1_epi32(2 * ap);
        const __m128i c65535 = _mm_set1_epi32(65535);
        for (; x + 8 <= n; x += 8) {
            const __m128i m8 = _mm_min_epu8(load8(match + x), one8);
            store8(match + x, m8);
            const __m128i m16 = _mm_unpacklo_epi8(m8, zero);
            // The 0 or 1 flag is turned into a full-lane mask for the two selects that leave
            // unmatched pixels alone.
            const __m128i on = _mm_cmpeq_epi16(m16, one16);
            const __m128i p = _mm_unpacklo_epi8(load8(pix + x), zero);
            const __m128i mn = load16(mean + x);
            // The saturating add takes the place of the scalar limit of 65535.
            const __m128i newMean =
                _mm_adds_epu16(_mm_mulhi_epu16(mn, keepHi), _mm_mullo_epi16(p, vAp));
            store16(mean + x, select(on, newMean, mn));

            const __m128i vr = load16(var + x);
            const __m128i d2 = load16(dist2 + x);
            __m128i t32[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i v32 = h == 0 ? _mm_unpacklo_epi16(vr, zero) : _mm_unpackhi_epi16(vr, zero);
                const __m128i d32 = h == 0 ? _mm_unpacklo_epi16(d2, zero) : _mm_unpackhi_epi16(d2, zero);
                // Each product is shifted before the sum, as in meanVarPixel; adding first could
                // give one more, for example 187.5 + 12.5 = 200 instead of 199.
                __m128i t = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(v32, kVar), 8),
                                          _mm_srai_epi32(_mm_madd_epi16(d32, kD2), 8));
                t = select(_mm_cmpgt_epi32(t, c65535), c65535, t);
                // Keep the low 16 bits, sign-extended, for the signed maximum below.
                t32[h] = _mm_srai_epi32(_mm_slli_epi32(t, 16), 16);
            }
            __m128i t16 = _mm_max_epi16(_mm_packs_epi32(t32[0], t32[1]), one16);
            // t16 + 1 is at most 32768: the unsigned shift halves it correctly.
            t16 = _mm_srli_epi16(_mm_add_epi16(t16, one16), 1);
            store16(var + x, select(on, t16, vr));
        }
    }
#else
    (void)vector;
#endif
    for (; x < n; ++x) meanVarPixel(pix, match, mean, var, dist2, x, ap);
}

}  // namespace lensward
