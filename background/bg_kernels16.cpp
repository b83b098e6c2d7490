/*
 * Blends 8-bit frames into 16-bit images that hold grey x 256, converts between the two depths,
 * and fills or frames images. The two blend entry points share one row template, instantiated once
 * with a mask and once without. Where SSE2 is available, the blends and conversions take 8 or 16
 * pixels at a time and a scalar loop finishes the row, so both paths must compute the same value
 * for a pixel. No state is kept between calls, and a null image or an empty region returns before
 * anything is written.
 */
#include "background/bg_kernels16.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lensward {
namespace {

// Steps count bytes, so the offset is added to a byte pointer before casting back; added to a
// uint16_t pointer it would move twice as far. Widening to ptrdiff_t first keeps step * y out of
// 32-bit arithmetic.
template <typename T>
inline T* rowPtr(T* base, int32_t step, int32_t y) {
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) +
                                static_cast<std::ptrdiff_t>(step) * y);
}

// The low 8 bits of d are a fraction of a grey level: s = 200, d = 25600 (grey 100) and a = 64
// give 12800 + 19200 = 32000, which is grey 125.
inline uint16_t blendPixel(uint32_t s, uint32_t d, uint32_t a) {
    const uint32_t v = s * a + ((d * (256u - a)) >> 8);
    return static_cast<uint16_t>(std::min<uint32_t>(v, 65535u));
}

template <bool Masked>
void blendRows(const uint8_t* src, int32_t srcStep, const uint8_t* mask, int32_t maskStep,
               uint16_t* dst, int32_t dstStep, int32_t w, int32_t h, int32_t rate) {
    if (!src || !dst || w <= 0 || h <= 0) return;
    const uint32_t a = static_cast<uint32_t>(std::clamp(rate, 0, 256));
    // The vector path needs this exit as well: for a = 0 the factor (256 - a) << 8 would be 65536,
    // which becomes 0 in a 16-bit lane and would erase dst.
    if (a == 0) return;  // floor(d * 256 / 256) = d: nothing changes
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_set1_epi16(static_cast<short>(a));
    // mulhi(d, (256 - a) << 8) = floor(d * (256 - a) / 256); (256 - a) << 8 <= 65280.
    const __m128i vk = _mm_set1_epi16(static_cast<short>((256u - a) << 8));
#endif
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = rowPtr(src, srcStep, y);
        const uint8_t* m = Masked ? rowPtr(mask, maskStep, y) : nullptr;
        uint16_t* d = rowPtr(dst, dstStep, y);
        int32_t x = 0;
#if defined(__SSE2__)
        // Runs only while 8 whole pixels remain, so no load or store reaches past w into the row
        // padding.
        for (; x + 8 <= w; x += 8) {
            const __m128i s16 =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)), zero);
            const __m128i d16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
            // s * a is at most 255 * 256 = 65280, so the low 16 bits kept by mullo are the whole
            // product.
            __m128i r = _mm_adds_epu16(_mm_mullo_epi16(s16, va), _mm_mulhi_epu16(d16, vk));
            if (Masked) {
                const __m128i m8 = _mm_cmpeq_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + x)), zero);
                // Doubling each compare byte makes a full 16-bit lane of ones where the mask is 0;
                // those lanes take back the old d16.
                const __m128i keep = _mm_unpacklo_epi8(m8, m8);
                r = _mm_or_si128(_mm_and_si128(keep, d16), _mm_andnot_si128(keep, r));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), r);
        }
#endif
        for (; x < w; ++x) {
            if (Masked && m[x] == 0) continue;
            d[x] = blendPixel(s[x], d[x], a);
        }
    }
}

}  // namespace

void Blend16(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, int32_t w,
             int32_t h, int32_t a) {
    blendRows<false>(src, srcStep, nullptr, 0, dst, dstStep, w, h, a);
}

void BlendMasked16(const uint8_t* src, int32_t srcStep, const uint8_t* mask, int32_t maskStep,
                   uint16_t* dst, int32_t dstStep, int32_t w, int32_t h, int32_t a) {
    // A null mask blends nothing; it does not mean "blend everywhere".
    if (!mask) return;
    blendRows<true>(src, srcStep, mask, maskStep, dst, dstStep, w, h, a);
}

// With round set, 384 (grey 1.5) becomes 2, without it 1. The sum wraps at 16 bits, so with
// rounding a source of 65408 or more gives 0.
void Convert16To8Round(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       int32_t w, int32_t h, bool round) {
    if (!src || !dst || w <= 0 || h <= 0) return;
    const uint16_t r = round ? 128 : 0;
#if defined(__SSE2__)
    const __m128i vr = _mm_set1_epi16(static_cast<short>(r));
#endif
    for (int32_t y = 0; y < h; ++y) {
        const uint16_t* s = rowPtr(src, srcStep, y);
        uint8_t* d = rowPtr(dst, dstStep, y);
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16) {
            // The 16-bit add wraps like the definition; after >> 8 packing never saturates.
            const __m128i lo = _mm_srli_epi16(
                _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)), vr), 8);
            const __m128i hi = _mm_srli_epi16(
                _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 8)), vr), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
        }
#endif
        // s[x] + r is computed as int, so the inner cast is what makes the sum wrap before the
        // shift.
        for (; x < w; ++x) d[x] = static_cast<uint8_t>(static_cast<uint16_t>(s[x] + r) >> 8);
    }
}

void Convert8To16Shift(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                       int32_t w, int32_t h) {
    if (!src || !dst || w <= 0 || h <= 0) return;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
#endif
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = rowPtr(src, srcStep, y);
        uint16_t* d = rowPtr(dst, dstStep, y);
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
            // Zero supplies the low byte and the pixel the high byte of each lane, which is the
            // shift by 8: 100 becomes 25600.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_unpacklo_epi8(zero, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 8), _mm_unpackhi_epi8(zero, v));
        }
#endif
        for (; x < w; ++x) d[x] = static_cast<uint16_t>(s[x] << 8);
    }
}

void Set16(uint16_t value, uint16_t* dst, int32_t dstStep, int32_t w, int32_t h) {
    if (!dst || w <= 0 || h <= 0) return;
    for (int32_t y = 0; y < h; ++y) std::fill_n(rowPtr(dst, dstStep, y), w, value);
}

// Rows are copied with memcpy, so they must not overlap. For h = 1 both copies hit the same row,
// and for h up to 2 the column loop does not run.
void ReplicateBorder8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       int32_t w, int32_t h) {
    if (!src || !dst || w <= 0 || h <= 0) return;
    std::memcpy(dst, src, static_cast<std::size_t>(w));
    std::memcpy(rowPtr(dst, dstStep, h - 1), rowPtr(src, srcStep, h - 1),
                static_cast<std::size_t>(w));
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* s = rowPtr(src, srcStep, y);
        uint8_t* d = rowPtr(dst, dstStep, y);
        d[0] = s[0];
        d[w - 1] = s[w - 1];
    }
}

}  // namespace lensward
