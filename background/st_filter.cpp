// Filtering, oriented energies and the motion measures of the spatio-temporal filter.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "background/st_filter.h"
#include "background/st_kernels.h"

namespace lensward {

using st::sat16;

namespace {

inline int16_t* row16(cv::Mat& m, int y) { return m.ptr<int16_t>(y); }
inline const int16_t* row16(const cv::Mat& m, int y) { return m.ptr<int16_t>(y); }

// Rounds half away from zero to the nearest integer quotient.
inline int32_t divRound(int32_t v, int32_t d) {
    // The divisor must be positive. With d = 5, 7 gives (7 + 2) / 5 = 1, 8 gives 2 and -8 gives
    // -2.
    return v >= 0 ? (v + d / 2) / d : -((-v + d / 2) / d);
}

// Rounds 2.5 to 3 and -2.5 to -3, then clamps to the 16-bit range before the narrowing cast.
inline int16_t roundHalfAway16(float v) {
    const float r = v >= 0 ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
    return static_cast<int16_t>(r < -32768.0f ? -32768 : (r > 32767.0f ? 32767 : static_cast<int>(r)));
}

// One frame (16-bit, processing size) filtered along x with every distinct x row and
// then along y into slot `slot` of every spatial cache, rows [y0, y1) of the y pass.
void filterAlongX(STBasis* b, const cv::Mat& frame) {
    // Only columns with a full window are written. For n = 7 and width 320, c is 3 and len is 314,
    // so columns 3 to 316 are filled and the border keeps the zeros it was created with.
    const int n = b->m_iFilterSize, c = (n - 1) / 2, len = b->m_iWidth - n + 1;
    const int16_t* src[16];
    for (size_t xi = 0; xi < b->m_xTaps.size(); ++xi) {
        const int16_t* taps = b->m_xTaps[xi].data();
        for (int y = 0; y < b->m_iHeight; ++y) {
            const int16_t* in = row16(frame, y);
            // True convolution: the result at x takes tap i from x + c - i.
            for (int i = 0; i < n; ++i) src[i] = in + (n - 1 - i);
            st::convolveRow16s(src, taps, n, row16(b->m_xPlanes[xi], y) + c, len);
        }
    }
}

// Reads rows y - c to y + c of the x planes, so y must stay within [c, height - c). The planes
// hold one frame at a time: filterAlongX must have run for the frame that belongs in this slot.
void filterAlongYRow(STBasis* b, STSpatialPair& sp, int slot, int y) {
    const int n = b->m_iFilterSize, c = (n - 1) / 2, w = b->m_iWidth, len = w - n + 1;
    const int16_t* src[16];
    const cv::Mat& xp = b->m_xPlanes[sp.xPlane];
    for (int i = 0; i < n; ++i) src[i] = row16(xp, y + c - i) + c;
    st::convolveRow16s(src, sp.yTaps.data(), n, row16(sp.cache, y) + slot * w + c, len);
}

// Temporal pass of response f (G filters first, then H) over row y of its pair's cache.
void temporalRow(STBasis* b, const std::vector<int16_t>& weights, int f, int y) {
    const int n = b->m_iFilterSize, c = (n - 1) / 2, w = b->m_iWidth, len = w - n + 1;
    const int16_t* src[16];
    const bool h = f >= b->m_iNumG;
    const int idx = h ? f - b->m_iNumG : f;
    const STSpatialPair& sp = b->m_spatial[h ? b->m_hPair[idx] : b->m_gPair[idx]];
    const int16_t* base = row16(sp.cache, y) + c;
    for (int i = 0; i < n; ++i) src[i] = base + i * w;
    cv::Mat& out = h ? b->m_hResponses[idx] : b->m_gResponses[idx];
    st::weightedSumRow16s(src, weights.data() + static_cast<size_t>(f) * n, n, row16(out, 0) + c, len);
}

// Steered energy of steered vector v from the response row into dst (len pixels from column c).
void steerRow(STBasis* b, int v, int16_t* dst, int16_t* tmp) {
    const int n = b->m_iFilterSize, c = (n - 1) / 2, len = b->m_iWidth - n + 1;
    const int16_t* src[16];
    for (int f = 0; f < b->m_iNumG; ++f) src[f] = row16(b->m_gResponses[f], 0) + c;
    st::weightedSumRow16s(src, b->m_gSteer.data() + static_cast<size_t>(v) * b->m_iNumG, b->m_iNumG, dst, len);
    st::squareShiftRow16s(dst, len);
    if (b->m_bUseH) {
        for (int f = 0; f < b->m_iNumH; ++f) src[f] = row16(b->m_hResponses[f], 0) + c;
        st::weightedSumRow16s(src, b->m_hSteer.data() + static_cast<size_t>(v) * b->m_iNumH, b->m_iNumH, tmp, len);
        st::squareShiftRow16s(tmp, len);
        st::addSatRow16s(dst, tmp, dst, len);
    }
}

// Separable Gaussian with replicated borders, img into dst.
void smooth(STBasis* b, const cv::Mat& img, cv::Mat& dst) {
    const int rs = (b->m_iSpatialWindow - 1) / 2;
    // Without a window the image is passed on unchanged.
    if (rs == 0) {
        img.copyTo(dst);
        return;
    }
    const int w = b->m_iWidth, h = b->m_iHeight, k = 2 * rs + 1;
    const int16_t* taps = b->m_smoothTaps.data();
    // The first pass finishes in scratch image 0 before dst is written, so neither that image nor
    // m_rows may hold data the caller still needs.
    cv::Mat& tmp = b->m_scratch[0];
    int16_t* pad = b->m_rows.data();
    const int16_t* src[2 * kSTMaxRadius + 1];
    for (int y = 0; y < h; ++y) {
        const int16_t* in = row16(img, y);
        // With rs = 2 the padded row is in[0], in[0], the whole row, in[w - 1], in[w - 1], so that
        // every output column has a full window.
        for (int x = 0; x < rs; ++x) {
            pad[x] = in[0];
            pad[rs + w + x] = in[w - 1];
        }
        std::copy(in, in + w, pad + rs);
        for (int i = 0; i < k; ++i) src[i] = pad + (2 * rs - i);
        st::convolveRow16s(src, taps, k, row16(tmp, y), w);
    }
    for (int y = 0; y < h; ++y) {
        // Clamping the row index repeats the first and last rows, the vertical counterpart of the
        // padding above.
        for (int i = 0; i < k; ++i) src[i] = row16(tmp, std::clamp(y + rs - i, 0, h - 1));
        st::convolveRow16s(src, taps, k, row16(dst, y), w);
    }
}

// Replaces energy d by its mean over the last t frames. The ring starts with zeros, so the mean is
// too low until t frames have been stored.
void temporalMean(STBasis* b, int d) {
    const int t = b->m_iTemporalWindow, w = b->m_iWidth, h = b->m_iHeight;
    cv::Mat& ch = b->m_energies[d];
    // The current image must be saved before the sums below overwrite it. All directions use the
    // same ring index, which STOrientedEnergies advances once per frame.
    ch.copyTo(b->m_temporalRing[static_cast<size_t>(d) * t + b->m_iTemporalIndex]);
    // The reciprocal is cut to 8 bits, so the mean comes out slightly low: for t = 3 the scale is
    // 85, and three values of 100 give 300 * 85 >> 8 = 99.
    const int32_t scale = 256 / t;
    for (int y = 0; y < h; ++y) {
        int16_t* out = row16(ch, y);
        st::setRow16s(out, 0, w);
        for (int s = 0; s < t; ++s) st::addSatRow16s(out, row16(b->m_temporalRing[static_cast<size_t>(d) * t + s], y), out, w);
        for (int x = 0; x < w; ++x) out[x] = sat16((static_cast<int32_t>(out[x]) * scale) >> 8);
    }
}

// Normalises the energies of row y to 128 x E_k / sum (the epsilon channel is zero and
// adds nothing) and writes the coherent motion of the row.
void normaliseRow(STBasis* b, int y, int16_t* coherent, float* sum) {
    const int w = b->m_iWidth, dn = b->m_iNumDirections;
    int16_t* e[64];
    for (int d = 0; d < dn; ++d) e[d] = row16(b->m_energies[d], y);
    int x = 0;
#if CV_SIMD128
    for (; x + 4 <= w; x += 4) {
        cv::v_float32x4 s = cv::v_setzero_f32();
        for (int d = 0; d < dn; ++d) s = s + cv::v_cvt_f32(cv::v_load_expand(e[d] + x));
        cv::v_store(sum + x, s);
    }
#endif
    for (; x < w; ++x) {
        float s = 0;
        for (int d = 0; d < dn; ++d) s += static_cast<float>(e[d][x]);
        sum[x] = s;
    }
    x = 0;
#if CV_SIMD128
    const cv::v_float32x4 zero = cv::v_setzero_f32(), half = cv::v_setall_f32(0.5f), k128 = cv::v_setall_f32(128.0f);
    for (; x + 8 <= w; x += 8) {
        const cv::v_float32x4 s0 = cv::v_load(sum + x), s1 = cv::v_load(sum + x + 4);
        const cv::v_float32x4 m0 = s0 != zero, m1 = s1 != zero;
        // Vector lanes cannot skip the division, so a zero sum is replaced by a harmless divisor
        // and the quotient is masked to zero afterwards.
        const cv::v_float32x4 d0 = cv::v_select(m0, s0, k128), d1 = cv::v_select(m1, s1, k128);
        for (int d = 0; d < dn; ++d) {
            cv::v_int32x4 i0, i1;
            cv::v_expand(cv::v_load(e[d] + x), i0, i1);
            // 128 E / sum with one rounding (a multiply by 128 / sum rounds twice and
            // can put an exact half below it).
            const cv::v_float32x4 q0 = cv::v_select(m0, cv::v_cvt_f32(i0) * k128 / d0, zero);
            const cv::v_float32x4 q1 = cv::v_select(m1, cv::v_cvt_f32(i1) * k128 / d1, zero);
            // Adding half with the sign of the quotient and then truncating rounds halves away
            // from zero, as roundHalfAway16 does for the remaining pixels.
            const cv::v_float32x4 r0 = cv::v_select(q0 < zero, q0 - half, q0 + half);
            const cv::v_float32x4 r1 = cv::v_select(q1 < zero, q1 - half, q1 + half);
            cv::v_store(e[d] + x, cv::v_pack(cv::v_trunc(r0), cv::v_trunc(r1)));
        }
        // Uses the energies just stored, so it has to follow the normalising loop. Sums and
        // doubling saturate at 16 bits, matching the scalar tail.
        const cv::v_int16x8 c2 = cv::v_reinterpret_as_s16(cv::v_absdiffs(cv::v_load(e[1] + x), cv::v_load(e[0] + x)) +
                                                          cv::v_absdiffs(cv::v_load(e[3] + x), cv::v_load(e[2] + x)));
        cv::v_store(coherent + x, c2 + c2);
    }
#endif
    for (; x < w; ++x) {
        const float s = sum[x];
        for (int d = 0; d < dn; ++d)
            e[d][x] = s != 0.0f ? roundHalfAway16(128.0f * static_cast<float>(e[d][x]) / s) : int16_t{0};
        // Opposing directions are subtracted, so equal energy both ways, as in flicker, cancels.
        // Normalised energies 70, 10, 20 and 28 give 60 + 8 = 68 and a coherent value of 136.
        const int32_t a = std::abs(e[1][x] - e[0][x]), bb = std::abs(e[3][x] - e[2][x]);
        coherent[x] = sat16(2 * sat16(a + bb));
    }
}

}  // namespace

// Convolves along one axis, with kh == 1 meaning along x. Only pixels with a full window are
// written and the border of dst keeps its content. dst must be a different buffer from src,
// because later windows read pixels whose results would already have been written.
void STFilter1D16s(const cv::Mat& src, const int16_t* kernel, int kw, int kh, cv::Mat& dst, int divisor) {
    if (src.type() != CV_16S || dst.type() != CV_16S || src.size() != dst.size() || kernel == nullptr) {
        std::printf("Source and destination should be the same size \n");
        return;
    }
    const bool alongX = kh == 1;
    const int n = alongX ? kw : kh;
    if (n < 1 || n > 64 || (kw != 1 && kh != 1) || divisor <= 0) return;
    const int w = src.cols, h = src.rows;
    if (w < kw || h < kh) return;
    const int cx = (kw - 1) / 2, cy = (kh - 1) / 2;
    std::vector<const int16_t*> ptr(n);
    std::vector<int32_t> acc;
    for (int y = 0; y + kh <= h; ++y) {
        const int len = w - kw + 1;
        int16_t* out = row16(dst, y + cy) + cx;
        for (int i = 0; i < n; ++i)
            ptr[i] = alongX ? row16(src, y) + (n - 1 - i) : row16(src, y + (n - 1 - i));
        // A divisor of 256 matches 8.8 taps and takes the row kernel; other divisors use the plain
        // loop.
        if (divisor == 256) {
            st::convolveRow16s(ptr.data(), kernel, n, out, len);
        } else {
            for (int x = 0; x < len; ++x) {
                int64_t s = 0;
                for (int i = 0; i < n; ++i) s += static_cast<int32_t>(ptr[i][x]) * kernel[i];
                // Rounds halves away from zero: s = -5 with divisor 2 gives -3. The 64-bit
                // quotient is clamped before it is narrowed, so large sums saturate instead of
                // wrapping.
                const int64_t q = s >= 0 ? (s + divisor / 2) / divisor : -((-s + divisor / 2) / divisor);
                out[x] = sat16(static_cast<int32_t>(std::clamp<int64_t>(q, -32768, 32767)));
            }
        }
    }
}

// Adds up to eight 16-bit images of equal size. The inputs are checked before out is touched, so a
// false return leaves it as it was.
bool WeightedSum16s(const cv::Mat* images, int count, const int16_t* weights, cv::Mat& out) {
    if (count > 8) {
        std::printf("Maximum number of images is 8");
        return false;
    }
    if (count <= 0 || images == nullptr || weights == nullptr) return false;
    const cv::Size size = images[0].size();
    for (int i = 0; i < count; ++i)
        if (images[i].type() != CV_16S || images[i].size() != size) return false;
    if (out.type() != CV_16S || out.size() != size) out.create(size, CV_16S);
    const int16_t* src[8];
    for (int y = 0; y < size.height; ++y) {
        for (int i = 0; i < count; ++i) src[i] = row16(images[i], y);
        st::weightedSumRow16s(src, weights, count, row16(out, y), size.width);
    }
    return true;
}

// Adds one weighted image to out. The product is shifted down by 8, which rounds negative values
// downwards, and its low 16 bits form the term; only the addition to out saturates. Images of the
// wrong type or size are ignored.
void AccumulateWeighted16s(const cv::Mat& image, int16_t weight, cv::Mat& out) {
    if (image.type() != CV_16S || out.type() != CV_16S || image.size() != out.size()) return;
    for (int y = 0; y < image.rows; ++y) {
        const int16_t* in = row16(image, y);
        int16_t* o = row16(out, y);
        for (int x = 0; x < image.cols; ++x) {
            const int32_t p = static_cast<int32_t>(in[x]) * weight;
            const int16_t term = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(p >> 8) & 0xffffu));
            o[x] = sat16(static_cast<int32_t>(o[x]) + term);
        }
    }
}

void STWeightedSum(STBasis* /*basis*/, const int16_t* weights, const cv::Mat* images, int count, cv::Mat& out) {
    if (count <= 0) return;
    // The first call sets out and the loop then adds to it, so the order cannot change. With ten
    // images, 0 to 7 go through the sum and 8 and 9 are added one by one.
    if (!WeightedSum16s(images, std::min(count, 8), weights, out)) return;
    for (int k = 8; k < count; ++k) AccumulateWeighted16s(images[k], weights[k], out);
}

// Filters the newest frame of a ring of n frames and leaves the steered energies in m_rawEnergies.
// After the first call only the newest slot is filtered again, so between calls exactly one frame
// must enter the ring, replacing the oldest; any other change would leave stale cached rows.
void STFilterFrame(STBasis* b, const cv::Mat* ring, int32_t ringCount, int32_t oldest) {
    if (b == nullptr || ring == nullptr) return;
    const int n = b->m_iFilterSize;
    if (ringCount != n) std::printf("For now we assume that the z is equal to the basis->m_iFilterSize\n");
    if (n % 2 == 0) {
        std::printf("Kernel size should be odd!\n");
        return;
    }
    if (ringCount < n) {
        std::printf("The 3rd dimension should be at least as big as the kernel length!\n");
        return;
    }
    const cv::Size size(b->m_iWidth, b->m_iHeight);
    for (int j = 0; j < n; ++j)
        if (ring[j].size() != size) {
            std::printf("Source and destination should be the same size \n");
            return;
        }
    // The double modulo also maps negative values into the ring. For n = 7, oldest = 3 makes slot
    // 2 the newest, and oldest = -1 becomes slot 6 with slot 5 the newest.
    const int k = ((oldest % n) + n) % n;
    const int newest = (k - 1 + n) % n;
    const int c = (n - 1) / 2;

    // Temporal weights: the newest slot takes tap 0, the oldest tap N - 1.
    const int nf = b->m_iNumG + b->m_iNumH;
    std::vector<int16_t> weights(static_cast<size_t>(nf) * n);
    for (int f = 0; f < nf; ++f) {
        const bool h = f >= b->m_iNumG;
        const int idx = h ? f - b->m_iNumG : f;
        const int rt = h ? b->m_hTriplets[idx][2] : b->m_gTriplets[idx][2];
        const int16_t* taps = (h ? b->m_hTaps.data() : b->m_gTaps.data()) + static_cast<size_t>(rt) * n;
        // Adding 2 * n keeps the index positive. For n = 7 and k = 3, slot 2 gets tap 0 and slot 3
        // gets (2 + 14 - 3) % 7 = 6, the last tap.
        for (int i = 0; i < n; ++i) weights[static_cast<size_t>(f) * n + i] = taps[(k - 1 + 2 * n - i) % n];
    }

    cv::Mat converted;
    // The returned reference may point to the shared buffer and is valid only until the next
    // conversion, so each frame is filtered before another is fetched.
    auto frame16 = [&](int j) -> const cv::Mat& {
        if (ring[j].type() == CV_16S) return ring[j];
        ring[j].convertTo(converted, CV_16S);
        return converted;
    };
    // The first call has no cached rows yet, so the older slots are filtered here. The newest is
    // left out because the steps below handle it on every call.
    if (!b->m_bPrimed) {
        for (int j = 0; j < n; ++j) {
            if (j == newest) continue;
            filterAlongX(b, frame16(j));
            for (STSpatialPair& sp : b->m_spatial)
                for (int y = c; y < b->m_iHeight - c; ++y) filterAlongYRow(b, sp, j, y);
        }
    }
    // Has to come after the priming loop, which reuses the x planes, because the row loop below
    // expects them to hold the newest frame.
    filterAlongX(b, frame16(newest));
    // Row by row: the newest slot row of every cache is filtered along y, the temporal
    // pass turns the cached rows into the response rows, and the responses are steered
    // into the direction energies while they are still in the first-level cache.
    const int w = b->m_iWidth, len = w - n + 1, per = b->m_iDerivOrder + 1;
    int16_t* tmp = b->m_rows.data();
    // tmp receives the H energy inside steerRow and part the energy of one marginal vector. The
    // offset of w + 16 keeps the two rows apart.
    int16_t* part = tmp + w + 16;
    for (int y = c; y < b->m_iHeight - c; ++y) {
        for (STSpatialPair& sp : b->m_spatial) filterAlongYRow(b, sp, newest, y);
        for (int f = 0; f < nf; ++f) temporalRow(b, weights, f, y);
        for (int d = 0; d < b->m_iNumDirections; ++d) {
            int16_t* e = row16(b->m_rawEnergies[d], y) + c;
            if (!b->m_bMarginalize) {
                steerRow(b, d, e, tmp);
            } else {
                // The energy of a direction is the saturating sum over its derivOrder + 1 marginal
                // vectors, so the row starts at zero.
                st::setRow16s(e, 0, len);
                for (int i = 0; i < per; ++i) {
                    steerRow(b, d * per + i, part, tmp);
                    st::addSatRow16s(e, part, e, len);
                }
            }
            // The constant keeps weak noise from dominating after normalisation. With seven
            // directions and no response, every energy is 64 and the sum 448, so each becomes 18
            // and the coherent motion is 0.
            st::addConstSatRow16s(e, 64, len);
        }
    }
    b->m_bPrimed = true;
}

// Smooths the raw energies over space and, if configured, over time. Run it once per frame after
// STFilterFrame, since each call moves the temporal ring on. STCoherentMotion already calls it, so
// a second call for the same frame would count that frame twice.
void STOrientedEnergies(STBasis* b) {
    if (b == nullptr) return;
    // The steered energies (with the 64 added; 64 on the unfiltered border, where every
    // response is 0) come from STFilterFrame; the epsilon channel stays 0.
    const int dn = b->m_iNumDirections, t = b->m_iTemporalWindow;
    if (t > 1) b->m_iTemporalIndex = (b->m_iTemporalIndex + 1) % t;
    for (int d = 0; d < dn; ++d) {
        // The raw images stay unchanged. m_energies is rebuilt from them every time, because later
        // steps normalise it in place or replace it with direction channels.
        smooth(b, b->m_rawEnergies[d], b->m_energies[d]);
        if (t > 1) temporalMean(b, d);
    }
}

// Produces the coherent motion image and, as a side effect, leaves normalised energies in
// m_energies for STDirectionFlow.
void STCoherentMotion(STBasis* b, cv::Mat& out) {
    if (b == nullptr) return;
    STOrientedEnergies(b);
    const cv::Size size(b->m_iWidth, b->m_iHeight);
    // A 16-bit image of the right size is written directly. An empty or wrongly sized one is
    // created as 16-bit, while a correctly sized image of another type keeps its type and receives
    // converted values.
    const bool direct = out.type() == CV_16S && out.size() == size;
    cv::Mat& dst = direct ? out : b->m_scratch[1];
    std::vector<float> sum(static_cast<size_t>(b->m_iWidth) + 8);
    for (int y = 0; y < b->m_iHeight; ++y) normaliseRow(b, y, row16(dst, y), sum.data());
    if (!direct) {
        if (out.empty() || out.size() != size) out.create(size, CV_16S);
        dst.convertTo(out, out.type());
    }
}

// Turns opposing energies into a two-channel flow: x is e0 - e1 and y is e3 - e2. It needs the
// normalised energies and must run before STDirectionChannels, which overwrites channels 0 to 4.
void STDirectionFlow(STBasis* b, cv::Mat& flow) {
    if (b == nullptr) return;
    const int w = b->m_iWidth, h = b->m_iHeight;
    if (flow.type() != CV_16SC2 || flow.size() != cv::Size(w, h)) flow.create(h, w, CV_16SC2);
    const bool haveE6 = b->m_iNumDirections >= 7;  // the five-direction sets have no energy 6
    for (int y = 0; y < h; ++y) {
        const int16_t* e0 = row16(b->m_energies[0], y);
        const int16_t* e1 = row16(b->m_energies[1], y);
        const int16_t* e2 = row16(b->m_energies[2], y);
        const int16_t* e3 = row16(b->m_energies[3], y);
        const int16_t* e6 = haveE6 ? row16(b->m_energies[6], y) : nullptr;
        int16_t* f = flow.ptr<int16_t>(y);
        int x = 0;
#if CV_SIMD128
        // The same single-precision steps as the scalar loop below, four pixels at a time.
        const cv::v_int32x4 lo16 = cv::v_setall_s32(-32768), hi16 = cv::v_setall_s32(32767), two = cv::v_setall_s32(2);
        const cv::v_float32x4 flo = cv::v_setall_f32(-32768.0f), fhi = cv::v_setall_f32(32767.0f),
                              one = cv::v_setall_f32(1.0f);
        auto quad = [&](int at, cv::v_int32x4& ox, cv::v_int32x4& oy) {
            const cv::v_int32x4 dx = cv::v_min(cv::v_max(cv::v_load_expand(e0 + at) - cv::v_load_expand(e1 + at), lo16), hi16);
            const cv::v_int32x4 dy = cv::v_min(cv::v_max(cv::v_load_expand(e3 + at) - cv::v_load_expand(e2 + at), lo16), hi16);
            const cv::v_int32x4 m = cv::v_reinterpret_as_s32(cv::v_abs(dx)) + cv::v_reinterpret_as_s32(cv::v_abs(dy));
            const cv::v_int32x4 flick = e6 ? cv::v_reinterpret_as_s32(cv::v_abs(cv::v_load_expand(e6 + at))) : cv::v_setzero_s32();
            const cv::v_int32x4 big = m > two;
            // Every lane is divided, so lanes with a small sum get the divisor 1 here and are
            // replaced by the unscaled differences at the end.
            const cv::v_float32x4 fm = cv::v_select(cv::v_reinterpret_as_f32(big), cv::v_cvt_f32(m), one);
            const cv::v_float32x4 scale = cv::v_cvt_f32(flick + m) / fm;
            const cv::v_int32x4 sx = cv::v_trunc(cv::v_min(cv::v_max(cv::v_cvt_f32(dx) * scale, flo), fhi));
            const cv::v_int32x4 sy = cv::v_trunc(cv::v_min(cv::v_max(cv::v_cvt_f32(dy) * scale, flo), fhi));
            ox = cv::v_select(big, sx, dx);
            oy = cv::v_select(big, sy, dy);
        };
        for (; x + 8 <= w; x += 8) {
            cv::v_int32x4 ax, ay, bx, by;
            quad(x, ax, ay);
            quad(x + 4, bx, by);
            cv::v_store_interleave(f + 2 * x, cv::v_pack(ax, bx), cv::v_pack(ay, by));
        }
#endif
        for (; x < w; ++x) {
            int32_t dx = sat16(e0[x] - e1[x]);
            int32_t dy = sat16(e3[x] - e2[x]);
            const int32_t m = std::abs(dx) + std::abs(dy);
            // Larger vectors are stretched so that |dx| + |dy| grows by energy 6. With dx = 30, dy
            // = -10 and energy 20, m is 40 and the scale 1.5, giving 45 and -15. Sums of 2 or less
            // stay unscaled, which also rules out dividing by zero.
            if (m > 2) {
                const int32_t flick = e6 ? std::abs(static_cast<int32_t>(e6[x])) : 0;
                const float scale = static_cast<float>(flick + m) / static_cast<float>(m);
                dx = sat16(static_cast<int32_t>(std::clamp(static_cast<float>(dx) * scale, -32768.0f, 32767.0f)));
                dy = sat16(static_cast<int32_t>(std::clamp(static_cast<float>(dy) * scale, -32768.0f, 32767.0f)));
            }
            f[2 * x] = static_cast<int16_t>(dx);
            f[2 * x + 1] = static_cast<int16_t>(dy);
        }
    }
}

// Splits the flow into five channels stored over energies 0 to 4: negative and positive x,
// negative and positive y, and little motion. Only the direction survives, since each vector is
// scaled to length 128. The energies of the frame are lost, so anything that reads them must run
// earlier.
void STDirectionChannels(STBasis* b, const cv::Mat& flow) {
    if (b == nullptr || flow.type() != CV_16SC2 || flow.size() != cv::Size(b->m_iWidth, b->m_iHeight)) return;
    const int w = b->m_iWidth;
    for (int y = 0; y < b->m_iHeight; ++y) {
        int16_t* ch[5];
        for (int c = 0; c < 5; ++c) {
            ch[c] = row16(b->m_energies[c], y);
            st::setRow16s(ch[c], 0, w);
        }
        const int16_t* f = flow.ptr<int16_t>(y);
        for (int x = 0; x < w; ++x) {
            const float fx = f[2 * x], fy = f[2 * x + 1];
            const float m = std::sqrt(fx * fx + fy * fy);
            // Short vectors have no reliable direction and go wholly into channel 4. Leaving early
            // also keeps m = 0 out of the division.
            if (m < 6.4f) {
                ch[4][x] = 128;
                continue;
            }
            // A flow of (30, -40) has length 50: ceil(76.8) puts 77 into channel 1, and
            // ceil(-102.4) = -102 puts 102 into channel 2. Rounding up makes negative parts
            // slightly smaller than positive ones, as (-30, 0) style components are cut towards
            // zero.
            const int cx = static_cast<int>(std::ceil(128.0f * fx / m));
            const int cy = static_cast<int>(std::ceil(128.0f * fy / m));
            if (cx < 1)
                ch[0][x] = static_cast<int16_t>(-cx);
            else
                ch[1][x] = static_cast<int16_t>(cx);
            if (cy > 0)
                ch[3][x] = static_cast<int16_t>(cy);
            else
                ch[2][x] = static_cast<int16_t>(-cy);
        }
    }
}

// Writes the length of the flow's projection on the given direction, and zero for flow pointing
// away from it. The threshold is a fraction of 128 and applies to the full flow length, not to the
// projection.
void STDirectionSelect(const cv::Mat& flow, double threshold, float cosA, float sinA, cv::Mat& out) {
    if (flow.type() != CV_16SC2) return;
    if (out.type() != CV_16S || out.size() != flow.size()) out.create(flow.size(), CV_16S);
    const float len = std::sqrt(cosA * cosA + sinA * sinA);
    // The direction need not have unit length. A zero vector gives zero output everywhere.
    const float ca = len > 0 ? cosA / len : 0.0f, sa = len > 0 ? sinA / len : 0.0f;
    const float minMag = static_cast<float>(threshold * 128.0);
    for (int y = 0; y < flow.rows; ++y) {
        const int16_t* f = flow.ptr<int16_t>(y);
        int16_t* o = out.ptr<int16_t>(y);
        for (int x = 0; x < flow.cols; ++x) {
            const float fx = f[2 * x], fy = f[2 * x + 1];
            const float m = std::sqrt(fx * fx + fy * fy);
            float p = 0.0f;
            // With threshold 0.1 the limit is 12.8. A flow of (40, 30) has length 50 and passes;
            // along (1, 0) the cosine is 0.8 and the result 40, whereas (-40, 30) is clipped to 0.
            if (m > minMag && m > 0.0f) p = std::max(0.0f, (fx / m) * ca + (fy / m) * sa);
            o[x] = sat16(static_cast<int32_t>(std::ceil(p * m)));
        }
    }
}

// Mean over a k by k window, where k must be odd. With interiorOnly, pixels whose window would
// leave the image are not written: they keep their old value, or zero when dst is allocated here.
void stBoxMean16s(const cv::Mat& src, cv::Mat& dst, int k, bool interiorOnly) {
    if (src.type() != CV_16S || k < 1 || (k % 2) == 0) return;
    if (dst.type() != CV_16S || dst.size() != src.size()) dst = cv::Mat::zeros(src.size(), CV_16S);
    const int r = k / 2;
    if (!interiorOnly) {
        if (src.empty()) return;
        // The window area is odd, so no mean lies halfway and OpenCV's rounding is exact.
        cv::boxFilter(src, dst, CV_16S, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        return;
    }
    if (src.cols <= 2 * r || src.rows <= 2 * r) return;
    const cv::Rect inner(r, r, src.cols - 2 * r, src.rows - 2 * r);
    // Interior only: the window reads the real neighbours around the region.
    const cv::Mat in = src.data == dst.data ? src.clone() : src;
    cv::Mat out = dst(inner);
    cv::boxFilter(in(inner), out, CV_16S, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
}

// ---- Behaviour ----

void STSetWindowParams(STBasis* b, int32_t bgFrames, int32_t fgFrames, int32_t flag, int32_t startFrame) {
    if (b == nullptr) return;
    b->m_iBgWindow = std::max(1, bgFrames);
    b->m_iFgWindow = std::clamp(fgFrames, 1, kSTMaxFgFrames);
    b->m_iWindowFlag = flag;
    b->m_iStartFrame = startFrame;
}

void STRingStore(STBasis* b) {
    if (b == nullptr) return;
    const int slots = b->m_iChannelRingSlots;
    // Advancing before the copy keeps the index on the newest slot, so the slot after it is the
    // oldest.
    b->m_iChannelRingIndex = (b->m_iChannelRingIndex + 1) % slots;
    for (int c = 0; c < 5; ++c) b->m_energies[c].copyTo(b->m_channelRing[static_cast<size_t>(b->m_iChannelRingIndex) * 5 + c]);
}

// Slides the sums by one frame: the current channels are added and the oldest stored ones removed.
// Call it before STRingStore for the same frame. With five slots and index 4 the oldest is slot 0,
// which STRingStore then overwrites; storing first would remove a frame that is still in the
// window.
void STRunningSums(STBasis* b, std::vector<cv::Mat>& sums, bool subtract) {
    if (b == nullptr || sums.size() < 5) return;
    const int slots = b->m_iChannelRingSlots;
    const int oldest = (b->m_iChannelRingIndex + 1) % slots;
    for (int c = 0; c < 5; ++c) {
        cv::add(sums[c], b->m_energies[c], sums[c]);  // saturating for 16-bit
        if (subtract) cv::subtract(sums[c], b->m_channelRing[static_cast<size_t>(oldest) * 5 + c], sums[c]);
    }
}

// Moves the learned background towards the window sums. The float accumulator is kept on the scale
// of a sum over f frames, and the background channel is derived from it as a mean per frame, so
// small steps are not lost to integer rounding.
void STUpdateBackgroundEnergy(STBasis* b, double rate, const cv::Mat* /*image*/, bool first) {
    if (b == nullptr) return;
    const int f = std::max(1, b->m_iFgWindow), bw = std::max(1, b->m_iBgWindow);
    if (first) std::printf("before conversion\n");
    const float r = static_cast<float>(rate);
    for (int c = 0; c < 5; ++c) {
        cv::Mat& bg = b->m_bgChannels[c];
        cv::Mat& acc = b->m_bgAccum[c];
        const cv::Mat& sum = b->m_windowSums[c];
        for (int y = 0; y < bg.rows; ++y) {
            int16_t* g = row16(bg, y);
            float* a = acc.ptr<float>(y);
            const int16_t* s = row16(sum, y);
            for (int x = 0; x < bg.cols; ++x) {
                // On the first call the background channel must hold a sum over the background
                // window; it is rescaled to f frames. With g = 3000, bw = 100 and f = 5 the
                // accumulator starts at 150.
                if (first) a[x] = static_cast<float>(g[x]) * static_cast<float>(f) / static_cast<float>(bw);
                const float ws = static_cast<float>(static_cast<uint16_t>(s[x]));
                // Continuing with a window sum of 200 and a rate of 0.1, the accumulator moves
                // from 150 to 155 and the stored background becomes 155 / 5 = 31.
                a[x] += (ws - a[x]) * r;
                g[x] = sat16(divRound(roundHalfAway16(a[x]), f));
            }
        }
    }
}

// Scores how far the windowed direction channels rise above the background and adds the scores of
// the four directions. Channel 4 contributes no score of its own but can suppress the others.
void STCompareEnergies(STBasis* b, const std::vector<cv::Mat>& sums, const std::vector<cv::Mat>& background,
                       cv::Mat& out) {
    if (b == nullptr || sums.size() < 5 || background.size() < 5) return;
    const int w = b->m_iWidth, h = b->m_iHeight, f = std::max(1, b->m_iFgWindow);
    if (out.type() != CV_16S || out.size() != cv::Size(w, h)) out.create(h, w, CV_16S);
    for (int y = 0; y < h; ++y) {
        int16_t* o = row16(out, y);
        const int16_t* s4 = row16(sums[4], y);
        for (int x = 0; x < w; ++x) {
            const int32_t s = divRound(s4[x], f);
            int32_t acc = 0;
            for (int c = 0; c < 4; ++c) {
                const int32_t bg = row16(background[c], y)[x];
                const int32_t m = divRound(row16(sums[c], y)[x], f);
                const int32_t d = sat16(m - bg);
                // A channel counts only if it exceeds the background by more than 6 while its
                // background and the share of little motion are both low. With s = 0 a background
                // of 8 still passes, as 128 - 120 > 0, and 9 does not.
                const bool f1 = d > 6;
                const bool f2 = 128 - s - 15 * bg > 0;
                // Weights the excess by 70 times the background, saturating at each step. For bg =
                // 4, s = 20 and m = 70, d is 66, the weight 280 and p = 18480 >> 8 = 72.
                const int32_t t70 = sat16(sat16(sat16(15 * bg) - bg) * 5);
                const int32_t p = sat16((t70 * std::max(d, 0)) >> 8);
                if (f1 && f2) acc = sat16(acc + p);
            }
            // Sums below 64 are dropped and the rest capped, so the result is either 0 or between
            // 64 and 125.
            o[x] = static_cast<int16_t>(acc < 64 ? 0 : (acc > 125 ? 125 : acc));
        }
    }
}

// Compares the window sums with the learned background and smooths the result. Both must be up to
// date, as nothing is accumulated here.
void STMotionMask(STBasis* b, double /*threshold*/, cv::Mat& out) {
    if (b == nullptr) return;
    const cv::Size size(b->m_iWidth, b->m_iHeight);
    const bool direct = out.type() == CV_16S && out.size() == size;
    // Scratch image 0 receives the first box mean, so the working image has to be the other one.
    cv::Mat& dst = direct ? out : b->m_scratch[1];
    STCompareEnergies(b, b->m_windowSums, b->m_bgChannels, dst);
    // Two passes of a 5 by 5 mean reach four pixels each way and favour the centre, which fades
    // isolated pixels more smoothly than one flat window.
    stBoxMean16s(dst, b->m_scratch[0], 5, false);
    stBoxMean16s(b->m_scratch[0], dst, 5, false);
    if (!direct) {
        // Unlike in STCoherentMotion, a new image is 8-bit; the values cannot exceed 125 and fit
        // without loss.
        if (out.empty() || out.size() != size) out.create(size, CV_8U);
        dst.convertTo(out, out.type());
    }
}

}  // namespace lensward
