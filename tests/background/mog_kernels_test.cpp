// The MOG row kernels: the SSE2 form against the per-pixel form on random rows
// that reach every edge of the 16-bit arithmetic.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "background/mog_kernels.h"

namespace lensward {
namespace {

// Three tests feed random rows to the kernels with the last argument false, then true, and require
// both runs to give the same rows. The run with false is also held against a plain integer
// calculation, so an error shared by both forms still shows. Fixed strides plant chosen values
// among the random ones, because ties, wraps and limits would otherwise come up rarely. Kernels
// that update in place get two copies of one starting state, and the fixed seeds make a failure
// repeatable.
constexpr int kN = 203;  // 25 vector steps and a tail

template <typename T>
std::vector<T> randomRow(cv::RNG& rng, int lo, int hi) {
    // Drawing as int and casting afterwards serves all element types; cv::RNG leaves out its upper
    // bound, so hi + 1 makes hi reachable.
    std::vector<T> v(kN);
    for (T& x : v) x = static_cast<T>(rng.uniform(lo, hi + 1));
    return v;
}

// The kernels' per-pixel results written out plainly from their definitions,
// so that the per-pixel forms are checked too, not only the vector forms
// against them.
int sat16(int v) { return std::clamp(v, -32768, 32767); }
// Rounds towards minus infinity: -1 gives -1, where integer division would give 0.
int floorDiv256(int v) { return static_cast<int>(std::floor(v / 256.0)); }

struct MatchRef {
    int d2[3], score[3], match[3], t;
};
// Works on one pixel. Means carry 8 fraction bits, and thr is compared with the plain weight.
MatchRef matchRef(int pix, const uint16_t* mean, const int16_t* var, const uint8_t* weight,
                  int thr, bool bonus) {
    MatchRef r{};
    for (int k = 0; k < 3; ++k) {
        // The rounding wraps at 16 bits: 65407 gives 255, but 65408 gives 0, so such a mean is
        // close to a black pixel.
        const int rounded = ((mean[k] + 128) % 65536) >> 8;
        // A difference of 181 gives 32761 and fits; 182 gives 33124 and is held at 32767.
        r.d2[k] = std::min(32767, (rounded - pix) * (rounded - pix));
        // Four times the variance is reread as signed 16 bits. 8191 gives 32764, 8192 gives -32768
        // so that nothing matches, and 16384 gives 0 so that only distance 0 matches.
        const int limit = static_cast<int16_t>(static_cast<uint16_t>((var[k] * 4) % 65536));
        r.match[k] = r.d2[k] <= limit ? 255 : 0;
        r.score[k] = sat16(weight[k] - r.d2[k]);
        // The bonus is added to the score in a second saturating step: 255 + 32767 stops at 32767,
        // and -32767 - 32768 stops at -32768.
        if (bonus) r.score[k] = sat16(r.score[k] + var[k]);
    }
    // Each pair clears one side, so at most one match survives. Scores are compared whether or not
    // the component matched, so a better-scoring one without a match still clears the others. On a
    // tie the higher index wins: scores 50, 50, 10 leave only component 1.
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs) {
        if (r.score[p[0]] > r.score[p[1]])
            r.match[p[1]] = 0;
        else
            r.match[p[0]] = 0;
    }
    r.t = 255;
    // The surviving match must also weigh strictly more than thr, so with thr 255 the result stays
    // 255.
    for (int k = 0; k < 3; ++k)
        if (weight[k] > thr && r.match[k]) r.t = 0;
    return r;
}

TEST(MogKernels, MatchRowVectorEqualsPerPixel) {
    cv::RNG rng(1);
    for (int round = 0; round < 200; ++round) {
        const auto pix = randomRow<uint8_t>(rng, 0, 255);
        std::vector<uint16_t> mean[3];
        std::vector<int16_t> var[3];
        std::vector<uint8_t> weight[3];
        for (int k = 0; k < 3; ++k) {
            mean[k] = randomRow<uint16_t>(rng, 0, 65535);
            // Means near the pixel and at the wrap, equal variances and weights for ties.
            for (int i = 0; i < kN; i += 3) mean[k][i] = static_cast<uint16_t>(pix[i] * 256 + k);
            // These means run from 65408 to 65535 and all round to 0. They come after the
            // near-pixel means and replace some of them.
            for (int i = 1; i < kN; i += 7) mean[k][i] = static_cast<uint16_t>(65408 + i % 128);
            // Odd rounds keep variances positive; even rounds add zero and negative ones.
            var[k] = randomRow<int16_t>(rng, round % 2 ? 1 : -32768, 32767);
            weight[k] = randomRow<uint8_t>(rng, 0, 255);
            for (int i = 2; i < kN; i += 5) weight[k][i] = 100;
        }
        const int thr = rng.uniform(0, 256);
        const bool bonus = round % 3 == 0;
        std::vector<int16_t> d2[2][3], sc[2][3];
        std::vector<uint8_t> mt[2][3], t[2];
        for (int v = 0; v < 2; ++v) {
            MogRow r;
            // 7 is neither 0 nor 255, so an element the kernel fails to write shows up in the
            // comparison with the reference.
            t[v].assign(kN, 7);
            for (int k = 0; k < 3; ++k) {
                d2[v][k].assign(kN, 0);
                sc[v][k].assign(kN, 0);
                mt[v][k].assign(kN, 7);
                r.mean[k] = mean[k].data();
                r.var[k] = var[k].data();
                r.weight[k] = weight[k].data();
                r.dist2[k] = d2[v][k].data();
                r.score[k] = sc[v][k].data();
                r.match[k] = mt[v][k].data();
            }
            mogMatchRow(pix.data(), r, t[v].data(), kN, thr, bonus, v == 1);
        }
        for (int i = 0; i < kN; ++i) {
            const uint16_t m3[3] = {mean[0][i], mean[1][i], mean[2][i]};
            const int16_t v3[3] = {var[0][i], var[1][i], var[2][i]};
            const uint8_t w3[3] = {weight[0][i], weight[1][i], weight[2][i]};
            const MatchRef want = matchRef(pix[i], m3, v3, w3, thr, bonus);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(d2[0][k][i], want.d2[k]) << round << " " << i;
                ASSERT_EQ(sc[0][k][i], want.score[k]) << round << " " << i;
                ASSERT_EQ(mt[0][k][i], want.match[k]) << round << " " << i;
            }
            ASSERT_EQ(t[0][i], want.t) << round << " " << i;
        }
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(d2[0][k], d2[1][k]) << round;
            ASSERT_EQ(sc[0][k], sc[1][k]) << round;
            ASSERT_EQ(mt[0][k], mt[1][k]) << round;
        }
        ASSERT_EQ(t[0], t[1]) << round;
    }
}

TEST(MogKernels, WeightRowVectorEqualsPerPixel) {
    cv::RNG rng(2);
    for (int a : {0, 1, 20, 102, 1024, 2047, 2048}) {
        // The floor in whole accumulator units: a = 102 gives 20889 >> 11 = 10.
        const int lo = static_cast<int>(std::trunc(a * 204.8)) >> 11;
        for (int round = 0; round < 20; ++round) {
            auto match = randomRow<uint8_t>(rng, 0, 255);
            for (int i = 0; i < kN; i += 2) match[i] = i % 4 ? 255 : 0;
            auto mask = randomRow<uint8_t>(rng, 0, 255);
            for (int i = 0; i < kN; i += 2) mask[i] = i % 4 ? 255 : 0;
            auto acc0 = randomRow<int32_t>(rng, 0, 255 * 2048);
            for (int i = 0; i < kN; i += 9) acc0[i] = lo - 1 + i % 3;
            // Puts starting values at the upper limit and one below it.
            for (int i = 0; i < kN; i += 11) acc0[i] = 255 * 2048 - 1 + i % 2;
            for (bool useMask : {false, true}) {
                std::vector<int32_t> acc[2] = {acc0, acc0};
                std::vector<uint8_t> w[2] = {std::vector<uint8_t>(kN, 7),
                                             std::vector<uint8_t>(kN, 7)};
                for (int v = 0; v < 2; ++v)
                    mogWeightRow(match.data(), useMask ? mask.data() : nullptr, acc[v].data(),
                                 w[v].data(), kN, a, lo, v == 1);
                ASSERT_EQ(acc[0], acc[1]) << "a " << a;
                ASSERT_EQ(w[0], w[1]) << "a " << a;
                for (int i = 0; i < kN; ++i) {
                    int64_t want = acc0[i];
                    // Only a mask byte of exactly 255 lets the pixel learn; 254 does not. With a =
                    // 102, match 255 and accumulator 4096, the result is 26010 + 3892 = 29902,
                    // which rounds to weight 15.
                    if (!useMask || mask[i] == 255)
                        want = ((int64_t{match[i]} * 2048 * a) >> 11) + ((want * (2048 - a)) >> 11);
                    // Both limits apply to masked-out pixels too, so an accumulator can change
                    // without learning.
                    if (want < lo) want = 0;
                    if (want >= 255 * 2048) want = 255 * 2048;
                    ASSERT_EQ(acc[0][i], want) << "a " << a << " " << i;
                    ASSERT_EQ(w[0][i], std::min<int64_t>(255, (want + 1024) >> 11)) << "a " << a;
                }
            }
        }
    }
}

TEST(MogKernels, MeanVarRowVectorEqualsPerPixel) {
    cv::RNG rng(3);
    for (int ap : {1, 13, 79, 205, 255, 256}) {
        for (int round = 0; round < 20; ++round) {
            const auto pix = randomRow<uint8_t>(rng, 0, 255);
            // Match bytes of 2 and 3 check that any nonzero value counts as a match and is written
            // back as 1.
            const auto match0 = randomRow<uint8_t>(rng, 0, 3);
            auto mean0 = randomRow<uint16_t>(rng, 0, 65535);
            auto var0 = randomRow<int16_t>(rng, round % 2 ? 0 : -32768, 32767);
            for (int i = 0; i < kN; i += 5) var0[i] = static_cast<int16_t>(8191 + i % 3);
            const auto d2 = randomRow<int16_t>(rng, 0, 32767);
            std::vector<uint8_t> match[2] = {match0, match0};
            std::vector<uint16_t> mean[2] = {mean0, mean0};
            std::vector<int16_t> var[2] = {var0, var0};
            for (int v = 0; v < 2; ++v)
                mogMeanVarRow(pix.data(), match[v].data(), mean[v].data(), var[v].data(),
                              d2.data(), kN, ap, v == 1);
            ASSERT_EQ(match[0], match[1]) << "ap " << ap;
            ASSERT_EQ(mean[0], mean[1]) << "ap " << ap;
            ASSERT_EQ(var[0], var[1]) << "ap " << ap;
            for (int i = 0; i < kN; ++i) {
                // Negative variances are still compared between the two forms above; only the
                // reference skips them.
                if (var0[i] < 0) continue;  // outside the kernel's domain
                const int on = std::min<int>(match0[i], 1);
                ASSERT_EQ(match[0][i], on);
                int wantMean = mean0[i], wantVar = var0[i];
                if (on) {
                    // With ap = 205, mean 51200 and pixel 45 this is 10200 + 9225 = 19425.
                    wantMean = std::min(65535, mean0[i] * (256 - ap) / 256 + pix[i] * ap);
                    // Both products are rounded down separately before adding. Variance 900 and
                    // distance 3600 at ap = 205 give 358 + 5765 = 6123.
                    const int t = std::min(65535, floorDiv256(2 * var0[i] * (256 - ap)) +
                                                      floorDiv256(2 * d2[i] * ap));
                    // The doubled sum is reread as signed before halving: 6123 gives 3062, while
                    // 41740 turns negative, is raised to 1 and ends as variance 1.
                    wantVar = (std::max<int>(static_cast<int16_t>(t), 1) + 1) >> 1;
                }
                ASSERT_EQ(mean[0][i], wantMean) << "ap " << ap << " " << i;
                ASSERT_EQ(var[0][i], wantVar) << "ap " << ap << " " << i;
            }
        }
    }
}

}  // namespace
}  // namespace lensward
