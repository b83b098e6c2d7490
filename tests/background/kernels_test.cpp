// The fixed-point kernels and the Gaussian model's image operations against
// their per-pixel definitions: random images, odd widths, steps above the
// width, and the padding past the width left untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "background/bg_kernels16.h"
#include "background/gaussian_ops.h"
#include "imaging/imaging.h"

using namespace lensward;

namespace {

// A w x h image of T inside a buffer with `extra` padding bytes per row, all
// random (padding included, so that a write past the width shows).
template <typename T>
struct Img {
    int w, h, step;  // step in bytes
    std::vector<uint8_t> buf;
    // Fills the padding along with the pixels. Tests copy an Img to get a second buffer with the
    // same bytes, run the kernel on one and the definition on the other, then compare the whole
    // `buf`, so a stray write into the padding fails too.
    Img(int w_, int h_, int extra, std::mt19937& rng)
        : w(w_), h(h_), step(w_ * static_cast<int>(sizeof(T)) + extra),
          buf(static_cast<size_t>(step) * h_) {
        for (auto& b : buf) b = static_cast<uint8_t>(rng());
    }
    T* data() { return reinterpret_cast<T*>(buf.data()); }
    // The row offset is counted in bytes and only x in elements of T. With 17 pixels of uint16_t
    // and 14 bytes of padding the step is 48, so (2, 1) lies at byte 52.
    T& at(int x, int y) { return reinterpret_cast<T*>(buf.data() + static_cast<size_t>(step) * y)[x]; }
};

struct Shape {
    int w, h;
};
// Widths fall below, on and just above multiples of 8 and 16, so block loops and their leftover
// pixels both run. 1x1 and 7x2 have no inner pixel at all.
const Shape kShapes[] = {{1, 1}, {3, 3}, {7, 2}, {8, 3}, {15, 4}, {16, 5}, {17, 3}, {33, 6}, {67, 4}};
// Byte padding: 16-bit images keep even steps.
constexpr int kPad8 = 13;
constexpr int kPad16 = 14;

TEST(Kernels16, BlendMatchesDefinitionForEveryRate) {
    std::mt19937 rng(1);
    for (const Shape s : kShapes) {
        // -3 and 300 lie outside the range of weights; the definition below expects them to act as
        // 0 and 256.
        for (int a : {-3, 0, 1, 2, 17, 51, 128, 153, 255, 256, 300}) {
            Img<uint8_t> src(s.w, s.h, kPad8, rng), mask(s.w, s.h, kPad8 + 2, rng);
            Img<uint16_t> dst(s.w, s.h, kPad16, rng);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    // About a third of the mask is 0, a third 255 and a third 1..254. A nonzero
                    // mask value selects the pixel in full and does not scale the blend.
                    mask.at(x, y) = (rng() % 3 == 0) ? 0 : ((rng() & 1) ? 255 : 1 + rng() % 254);
                    if (rng() % 4 == 0) dst.at(x, y) = 65535;  // saturation path
                    if (rng() % 4 == 0) src.at(x, y) = 255;
                }
            // Both kernels start from the same destination, so wherever the mask is 0 the old
            // random value must survive.
            Img<uint16_t> plain = dst, masked = dst;
            Blend16(src.data(), src.step, plain.data(), plain.step, s.w, s.h, a);
            BlendMasked16(src.data(), src.step, mask.data(), mask.step, masked.data(), masked.step,
                          s.w, s.h, a);
            const uint32_t ra = static_cast<uint32_t>(std::clamp(a, 0, 256));
            Img<uint16_t> want = dst, wantMasked = dst;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    // The old value is scaled and truncated before the new one is added. With src
                    // 200, dst 25600 and a = 17 this gives 3400 + 23900 = 27300. The largest
                    // product, 65535 x 256, still fits in 32 bits.
                    const uint32_t v = src.at(x, y) * ra + dst.at(x, y) * (256 - ra) / 256;
                    want.at(x, y) = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
                    if (mask.at(x, y) != 0) wantMasked.at(x, y) = want.at(x, y);
                }
            ASSERT_EQ(plain.buf, want.buf) << s.w << "x" << s.h << " a=" << a;
            ASSERT_EQ(masked.buf, wantMasked.buf) << s.w << "x" << s.h << " a=" << a;
        }
    }
}

TEST(Kernels16, ConversionsAndSetMatchDefinition) {
    std::mt19937 rng(2);
    for (const Shape s : kShapes) {
        Img<uint16_t> src16(s.w, s.h, kPad16, rng);
        // 65535 + 128 wraps to 127 and yields 0 with rounding, but 255 without.
        src16.at(0, 0) = 65535;  // wraps with rounding
        // The largest values that round without wrapping end at 65407, so 65400 + 128 = 65528
        // would still yield 255. In the 1x1 shape this overwrites the 65535 above.
        src16.at(s.w - 1, s.h - 1) = 65400;
        for (bool round : {false, true}) {
            Img<uint8_t> dst(s.w, s.h, kPad8, rng);
            Img<uint8_t> want = dst;
            Convert16To8Round(src16.data(), src16.step, dst.data(), dst.step, s.w, s.h, round);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    want.at(x, y) = static_cast<uint8_t>(((src16.at(x, y) + (round ? 128 : 0)) % 65536) >> 8);
            ASSERT_EQ(dst.buf, want.buf) << s.w << "x" << s.h << " round=" << round;
        }

        Img<uint8_t> src8(s.w, s.h, kPad8, rng);
        Img<uint16_t> wide(s.w, s.h, kPad16, rng);
        Img<uint16_t> wantWide = wide;
        Convert8To16Shift(src8.data(), src8.step, wide.data(), wide.step, s.w, s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) wantWide.at(x, y) = static_cast<uint16_t>(src8.at(x, y) * 256);
        ASSERT_EQ(wide.buf, wantWide.buf);

        Img<uint16_t> filled(s.w, s.h, kPad16, rng);
        Img<uint16_t> wantFilled = filled;
        Set16(1280, filled.data(), filled.step, s.w, s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) wantFilled.at(x, y) = 1280;
        ASSERT_EQ(filled.buf, wantFilled.buf);
    }
}

TEST(Kernels16, ReplicateBorderCopiesOnlyTheOuterFrame) {
    std::mt19937 rng(3);
    for (const Shape s : kShapes) {
        Img<uint8_t> src(s.w, s.h, kPad8, rng), dst(s.w, s.h, kPad8 + 6, rng);
        // Starts from the random destination, so a kernel that also wrote inner pixels would be
        // caught.
        Img<uint8_t> want = dst;
        ReplicateBorder8u(src.data(), src.step, dst.data(), dst.step, s.w, s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                if (y == 0 || y == s.h - 1 || x == 0 || x == s.w - 1) want.at(x, y) = src.at(x, y);
        ASSERT_EQ(dst.buf, want.buf) << s.w << "x" << s.h;  // padding untouched
    }
}

TEST(GaussianOps, ResidualAndCountMatchDefinition) {
    std::mt19937 rng(4);
    for (const Shape s : kShapes) {
        Img<uint8_t> a(s.w, s.h, kPad8, rng), b(s.w, s.h, kPad8 + 4, rng), dev(s.w, s.h, 3, rng);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                if (rng() % 3 == 0) b.at(x, y) = a.at(x, y);
                // Half of the deviations stay within 0..32, where 32 is round(2 sqrt(255)); this
                // leaves many residuals above zero. The rest take any byte value and often push
                // the residual to the clamp.
                if (rng() % 2 == 0) dev.at(x, y) = static_cast<uint8_t>(rng() % 33);
                // Random bytes are rarely 0, so zeros are planted for the count to skip. This
                // comes after b was copied from a, so some of the equal pairs differ again.
                if (rng() % 4 == 0) a.at(x, y) = 0;
            }
        Img<uint8_t> diff(s.w, s.h, 5, rng), res(s.w, s.h, 7, rng);
        Img<uint8_t> wantDiff = diff, wantRes = res;
        bgops::residual8u(a.data(), a.step, b.data(), b.step, dev.data(), dev.step, diff.data(),
                          diff.step, res.data(), res.step, s.w, s.h);
        int nonZero = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const int d = std::abs(a.at(x, y) - b.at(x, y));
                wantDiff.at(x, y) = static_cast<uint8_t>(d);
                // Clamps at zero instead of wrapping: a difference of 10 leaves 5 with a deviation
                // of 5, and 0 with a deviation of 20.
                wantRes.at(x, y) = static_cast<uint8_t>(std::max(0, d - dev.at(x, y)));
                nonZero += a.at(x, y) != 0;
            }
        ASSERT_EQ(diff.buf, wantDiff.buf);
        ASSERT_EQ(res.buf, wantRes.buf);
        // The padding of `a` is random and mostly nonzero, so a count that ran past the width
        // would come out too high.
        EXPECT_EQ(bgops::countNonZero8u(a.data(), a.step, s.w, s.h), nonZero);
    }
}

// The learning step's own square and root agree with the imaging library's
// scaled forms (scale factors 0 and -1) for every value.
TEST(GaussianOps, SquareAndRootMatchTheScaledImagingForms) {
    std::mt19937 rng(6);
    for (const Shape s : kShapes) {
        Img<uint8_t> src(s.w, s.h, kPad8, rng);
        // One row holding each byte value once, so coverage of the whole input range does not
        // depend on the random image.
        Img<uint8_t> all(256, 1, 3, rng);
        for (int v = 0; v < 256; ++v) all.at(v, 0) = static_cast<uint8_t>(v);
        for (Img<uint8_t>* in : {&src, &all}) {
            // The bgops forms work in place while the imaging forms write to a separate image.
            // Starting all four as copies of the input makes their padding comparable.
            Img<uint8_t> sq = *in, rt = *in, wantSq = *in, wantRt = *in;
            bgops::sqrSat8u(sq.data(), sq.step, in->w, in->h);
            bgops::twiceSqrt8u(rt.data(), rt.step, in->w, in->h);
            img::sqr8u(in->data(), in->step, wantSq.data(), wantSq.step, in->w, in->h, 0);
            img::sqrt8u(in->data(), in->step, wantRt.data(), wantRt.step, in->w, in->h, -1);
            ASSERT_EQ(sq.buf, wantSq.buf);
            ASSERT_EQ(rt.buf, wantRt.buf);
        }
    }
}

TEST(GaussianOps, ErosionOfTheInnerRegionReadsRealNeighbours) {
    std::mt19937 rng(5);
    for (const Shape s : kShapes) {
        Img<uint8_t> src(s.w, s.h, kPad8, rng), dst(s.w, s.h, 11, rng);
        Img<uint8_t> want = dst;
        std::vector<uint8_t> scratch(static_cast<size_t>(s.w) + 16);
        bgops::erode3x3Inner(src.data(), src.step, dst.data(), dst.step, s.w, s.h, scratch.data());
        // Only pixels with all eight neighbours inside the image are expected to change. For a
        // width or height below 3 the loops are empty and the destination must come back as it
        // was.
        for (int y = 1; y < s.h - 1; ++y)
            for (int x = 1; x < s.w - 1; ++x) {
                uint8_t m = 255;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) m = std::min(m, src.at(x + dx, y + dy));
                want.at(x, y) = m;
            }
        ASSERT_EQ(dst.buf, want.buf) << s.w << "x" << s.h;  // frame and padding untouched
    }
}

}  // namespace
