// Spatio-temporal filter: tap tables, fixed-point kernels, and the flow it measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <random>
#include <vector>

#include "background/st_filter.h"
#include "background/st_kernels.h"

namespace lensward {
namespace {

// ---------------------------------------------------------------- tap tables

TEST(STTables, CheckValuesOfTheNineTapOrderTwoRows) {
    // The tables can be filled on a bare STBasis, with no image size, so the coefficients are
    // checked here without creating filter buffers.
    STBasis b;
    ASSERT_TRUE(STFillBasisTables(&b, 9, 2, false, kST7Dirs));
    // Both reference rows are even around tap 4, so a slip in one half of the table shows as a
    // lost mirror symmetry as well as a wrong value.
    const float g0[9] = {0.00836f, 0.10253f, 0.35405f, -0.05369f, -0.82296f,
                         -0.05369f, 0.35405f, 0.10253f, 0.00836f};
    const float h1[9] = {0.00429f, 0.05080f, 0.15219f, -0.16946f, -0.65950f,
                         -0.16946f, 0.15219f, 0.05080f, 0.00429f};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(b.m_gTable[i], g0[i], 1e-5) << i;
        // The tables are row-major with as many columns as there are taps, so row 1 of the H table
        // starts at index 9, while g0 is row 0 of the G table.
        EXPECT_NEAR(b.m_hTable[9 + i], h1[i], 1e-5) << i;
    }
    EXPECT_EQ(b.m_iNumG, 6);
    EXPECT_EQ(b.m_iNumH, 10);
    EXPECT_TRUE(b.m_bUseH);
    EXPECT_EQ(b.m_iNumDirections, 7);
    // Seven directions carry eight labels: the extra entry comes last and names the channel that
    // follows the direction energies.
    ASSERT_EQ(b.m_labels.size(), 8u);
    EXPECT_STREQ(b.m_labels[0], "Right");
    EXPECT_STREQ(b.m_labels[7], "Epsilon");
}

// Fills a 13-tap table as the reference and compares the shorter ones with its middle. For 9 taps
// the offset is (13 - 9) / 2 = 2, so tap 0 must equal tap 2 of the long row and tap 8 must equal
// tap 10. The comparison is exact, so a shorter table has to hold the very same floats;
// recomputing or renormalising them per size would break this.
TEST(STTables, EverySizeIsTheCentreOfTheThirteenTapTable) {
    for (int order : {2, 3}) {
        STBasis b13;
        ASSERT_TRUE(STFillBasisTables(&b13, 13, order, false, kST7Dirs));
        for (int n : {7, 9, 11}) {
            STBasis b;
            ASSERT_TRUE(STFillBasisTables(&b, n, order, false, kST7Dirs));
            const int off = (13 - n) / 2;
            for (int r = 0; r < b.m_iGRows; ++r)
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(b.m_gTable[r * n + i], b13.m_gTable[r * 13 + off + i]) << order << " " << n << " " << r;
            for (int r = 0; r < b.m_iHRows; ++r)
                for (int i = 0; i < n; ++i) EXPECT_EQ(b.m_hTable[r * n + i], b13.m_hTable[r * 13 + off + i]);
        }
    }
}

TEST(STTables, UnsupportedSizeOrOrderHasNoTable) {
    STBasis b;
    // An even length, a length beyond 13 and an order outside 2 and 3 are each refused by the
    // return value.
    EXPECT_FALSE(STFillBasisTables(&b, 8, 2, false, kST7Dirs));
    EXPECT_FALSE(STFillBasisTables(&b, 15, 2, false, kST7Dirs));
    EXPECT_FALSE(STFillBasisTables(&b, 9, 4, false, kST7Dirs));
    // Creation reports the same refusals as a null pointer, so a caller has to test the result
    // before using it. The image size comes first, width before height: 8 x 64 fails because nine
    // taps do not fit across eight columns.
    EXPECT_EQ(STCreateBasis(64, 64, 8, 2, false, 1, 0, kST7Dirs, 0, 1), nullptr);
    EXPECT_EQ(STCreateBasis(64, 64, 9, 0, false, 1, 0, kST7Dirs, 0, 1), nullptr);
    EXPECT_EQ(STCreateBasis(8, 64, 9, 2, false, 1, 0, kST7Dirs, 0, 1), nullptr);  // narrower than the filter
}

// The H rows exist for order 2 without marginalising. Order 3 raises the G count from 6 to 10 and
// drops H, and marginalising drops H even at order 2, so code that reads the H table has to look
// at m_iNumH first.
TEST(STTables, OrderThreeAndMarginalisingHaveNoHFamily) {
    STBasis b3;
    ASSERT_TRUE(STFillBasisTables(&b3, 9, 3, false, kST7Dirs));
    EXPECT_EQ(b3.m_iNumG, 10);
    EXPECT_EQ(b3.m_iNumH, 0);
    STBasis bm;
    ASSERT_TRUE(STFillBasisTables(&bm, 9, 2, true, kST5Dirs));
    EXPECT_EQ(bm.m_iNumH, 0);
    EXPECT_STREQ(bm.m_labels[4], "Static");
    // Three vectors are stored per direction, one direction after another, so vector i of
    // direction d sits at d * 3 + i. The loops below ask for unit length and for a zero dot
    // product with the direction.
    ASSERT_EQ(bm.m_marginal.size(), 5u * 3u);
    for (const STVec3& w : bm.m_marginal) {
        EXPECT_NEAR(w[0] * w[0] + w[1] * w[1] + w[2] * w[2], 1.0f, 1e-5f);
    }
    // Each marginal vector is orthogonal to its direction.
    for (int d = 0; d < 5; ++d)
        for (int i = 0; i < 3; ++i) {
            const STVec3& n = bm.m_directions[d];
            const STVec3& w = bm.m_marginal[d * 3 + i];
            EXPECT_NEAR(n[0] * w[0] + n[1] * w[1] + n[2] * w[2], 0.0f, 1e-5f);
        }
}

TEST(STTables, OrientationSetNames) {
    // The numbers are compared as plain integers, so reordering the orientation sets changes what
    // a name selects and fails here.
    EXPECT_EQ(STOrientationSetFromName("ScaleWeights"), 0);
    EXPECT_EQ(STOrientationSetFromName("5Dirs"), 1);
    EXPECT_EQ(STOrientationSetFromName("7Dirs"), 2);
    EXPECT_EQ(STOrientationSetFromName("27Dirs"), 3);
    EXPECT_EQ(STOrientationSetFromName("6DirsEven"), 4);
    EXPECT_EQ(STOrientationSetFromName("10DirsEven"), 5);
    EXPECT_EQ(STOrientationSetFromName("20DirsEven"), 6);
    // Matching is case-sensitive. An unknown, empty or null name gives 2, the same value as
    // "7Dirs", so a caller cannot tell a misspelt name from a real request for that set.
    EXPECT_EQ(STOrientationSetFromName("7dirs"), 2);  // fallback, not a match
    EXPECT_EQ(STOrientationSetFromName("5dirs"), 2);
    EXPECT_EQ(STOrientationSetFromName(""), 2);
    EXPECT_EQ(STOrientationSetFromName(nullptr), 2);
}

// The ceiling shows on two of the values: -0.05369 x 256 = -13.74 becomes -13, where rounding to
// nearest would give -14, and 0.0039 x 256 = 0.998 becomes 1, where truncation would give 0.
TEST(STTables, ToFixedIsCeilingOfTimes256) {
    const float v[] = {0.5f, -0.05369f, 1.0f, -1.0f, 0.0f, 0.0039f};
    const std::vector<int16_t> f = STToFixed(v, 6);
    EXPECT_EQ(f, (std::vector<int16_t>{128, -13, 256, -256, 0, 1}));
}

// ---------------------------------------------------------------- kernels

// Brute-force references of the two row kernels, written from their definitions.
int16_t refSat(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The first eight terms and the later ones follow different arithmetic. The first eight are summed
// at full precision, shifted once and saturated; each later term is shifted on its own, cut to 16
// bits and added with saturation. Swapping a term across that boundary can therefore change the
// result.
int16_t refWeighted(const std::vector<std::vector<int16_t>>& px, const std::vector<int16_t>& w, int x) {
    const int n = static_cast<int>(w.size());
    // A product can reach 2^30, so eight of them can pass the signed 32-bit range. Unsigned
    // addition makes the wrap well defined, and the cast back to int32_t before the shift restores
    // the sign.
    uint32_t acc = 0;  // 32-bit products and sum
    for (int i = 0; i < std::min(n, 8); ++i) acc += static_cast<uint32_t>(static_cast<int32_t>(px[i][x]) * w[i]);
    int16_t out = refSat(static_cast<int32_t>(acc) >> 8);
    for (int k = 8; k < n; ++k) {
        // The shifted product can still be wider than 16 bits, and only its low half is kept:
        // 32767 x 32767 >> 8 is 0x3fff00, whose low half 0xff00 reads as -256.
        const int32_t p = (static_cast<int32_t>(px[k][x]) * w[k]) >> 8;
        out = refSat(static_cast<int32_t>(out) + static_cast<int16_t>(p & 0xffff));
    }
    return out;
}

TEST(STKernels, RowKernelsMatchBruteForce) {
    // A fixed seed makes a failure repeatable with the same pixels and weights.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-600, 600);
    // Term counts up to 13 cross the eight-term boundary of the weighted sum, and the row lengths
    // fall just below, on and just above multiples of eight, where a vector loop hands over to its
    // scalar tail.
    for (int n = 1; n <= 13; ++n) {
        for (int len : {1, 7, 8, 9, 31}) {
            std::vector<std::vector<int16_t>> px(n, std::vector<int16_t>(len));
            std::vector<int16_t> w(n);
            for (int i = 0; i < n; ++i) {
                // One weight in three and one pixel in four span the full 16-bit range, to force
                // wrapping and saturation. The rest stay within 600 of zero, so ordinary
                // unsaturated results are compared too.
                w[i] = static_cast<int16_t>((i % 3 == 0) ? any(rng) : small(rng));
                for (int x = 0; x < len; ++x) px[i][x] = static_cast<int16_t>((x % 4 == 0) ? any(rng) : small(rng));
            }
            // The kernels take one row pointer per term, and these point into px, which must stay
            // alive and unresized until both calls return.
            std::vector<const int16_t*> src(n);
            for (int i = 0; i < n; ++i) src[i] = px[i].data();
            std::vector<int16_t> ws(len), cv(len);
            st::weightedSumRow16s(src.data(), w.data(), n, ws.data(), len);
            st::convolveRow16s(src.data(), w.data(), n, cv.data(), len);
            for (int x = 0; x < len; ++x) {
                EXPECT_EQ(ws[x], refWeighted(px, w, x)) << n << " " << len << " " << x;
                // The convolution differs from the weighted sum in two ways: it starts from 128,
                // half of 256, so the shift rounds to nearest, and it sums all n terms in 32 bits
                // before the single shift and saturation, with no special case after the eighth.
                uint32_t acc = 128;
                for (int i = 0; i < n; ++i) acc += static_cast<uint32_t>(static_cast<int32_t>(px[i][x]) * w[i]);
                EXPECT_EQ(cv[x], refSat(static_cast<int32_t>(acc) >> 8)) << n << " " << len << " " << x;
            }
        }
    }
}

// Each case fills whole images with one value per term, so each output pixel must equal the same
// hand-computed number. In the first, 100 x 256 + 200 x 128 - 50 x 64 = 48000, and 48000 / 256 =
// 187.5 is floored to 187.
TEST(STKernels, WeightedSumTable) {
    struct Case {
        std::vector<int16_t> px, w;
        int16_t want;
        const char* what;
    };
    const Case cases[] = {
        {{100, 200, -50}, {256, 128, 64}, 187, "48000 >> 8"},
        {{-1}, {1}, -1, "shift rounds toward minus infinity"},
        {{-255}, {1}, -1, "-255 >> 8"},
        {std::vector<int16_t>(8, 32767), std::vector<int16_t>(8, 256), 32767, "eight terms saturate high"},
        {std::vector<int16_t>(8, -32768), std::vector<int16_t>(8, 256), -32768, "eight terms saturate low"},
        {std::vector<int16_t>(10, 1000), std::vector<int16_t>(10, 256), 10000, "ten terms"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 32767}, {0, 0, 0, 0, 0, 0, 0, 0, 32767}, -256,
         "ninth term keeps the low 16 bits of 0x3fff00"},
        {{32000, 0, 0, 0, 0, 0, 0, 0, 1000, 1000}, {256, 0, 0, 0, 0, 0, 0, 0, 256, 256}, 32767,
         "later terms add with saturation"},
        {{-32000, 0, 0, 0, 0, 0, 0, 0, -1}, {256, 0, 0, 0, 0, 0, 0, 0, 1000}, -32004, "-1000 >> 8 is -4"},
    };
    for (const Case& c : cases) {
        std::vector<cv::Mat> imgs;
        // Eleven columns are not a multiple of eight, so the check at column 10 covers the end of
        // a row and the one at column 0 its start.
        for (int16_t p : c.px) imgs.push_back(cv::Mat(3, 11, CV_16S, cv::Scalar::all(p)));
        cv::Mat out(3, 11, CV_16S, cv::Scalar::all(0));
        // The sum is called with a null basis, so it must not depend on one.
        STWeightedSum(nullptr, c.w.data(), imgs.data(), static_cast<int>(imgs.size()), out);
        EXPECT_EQ(out.at<int16_t>(1, 10), c.want) << c.what;
        EXPECT_EQ(out.at<int16_t>(0, 0), c.want) << c.what;
    }
}

// The limit of eight belongs to WeightedSum16s; STWeightedSum accepts ten images in the table
// above. On refusal it returns false, prints its message without a newline and leaves the
// destination alone, which the preset 55 proves.
TEST(STKernels, WeightedSumOfMoreThanEightImagesComputesNothing) {
    std::vector<cv::Mat> imgs(9, cv::Mat(2, 2, CV_16S, cv::Scalar::all(1)));
    std::vector<int16_t> w(9, 256);
    cv::Mat out(2, 2, CV_16S, cv::Scalar::all(55));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(WeightedSum16s(imgs.data(), 9, w.data(), out));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Maximum number of images is 8");
    EXPECT_EQ(cv::countNonZero(out != 55), 0);
}

TEST(STKernels, ConvolutionAlongXIsTrueConvolution) {
    // Odd row 2 of the G table (positive taps right of the centre) over a rising ramp: a
    // true convolution mirrors the kernel, so the response is negative; a correlation
    // would give a positive one.
    STBasis b;
    ASSERT_TRUE(STFillBasisTables(&b, 9, 2, false, kST7Dirs));
    // Row 2 starts after two rows of nine taps. The assertion that follows pins the sign of its
    // last tap, because the negative response expected below rests on it.
    const std::vector<int16_t> taps = STToFixed(b.m_gTable.data() + 2 * 9, 9);
    ASSERT_GT(taps[8], 0);
    cv::Mat ramp(5, 30, CV_16S), out = cv::Mat::zeros(5, 30, CV_16S);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 30; ++x) ramp.at<int16_t>(y, x) = static_cast<int16_t>(8 * x);
    // The two lengths select the axis: 9, 1 filters along x, and 1, 9 further down filters along
    // y.
    STFilter1D16s(ramp, taps.data(), 9, 1, out, 256);
    // Nine taps reach four pixels to each side, so in a 30-pixel row only columns 4 to 25 have a
    // full window.
    for (int x = 4; x < 26; ++x) {
        int32_t s = 0;
        // The pixel index falls as the tap index rises: tap 0 meets column x + 4 and tap 8 meets
        // column x - 4. On a rising ramp the positive taps therefore weigh the smaller pixels.
        for (int i = 0; i < 9; ++i) s += taps[i] * ramp.at<int16_t>(2, x + 4 - i);
        EXPECT_EQ(out.at<int16_t>(2, x), static_cast<int16_t>((s + 128) >> 8));
        EXPECT_LT(out.at<int16_t>(2, x), 0);
    }
    // Unwritten borders.
    for (int x : {0, 3, 26, 29}) EXPECT_EQ(out.at<int16_t>(2, x), 0);
    // The same along y on a ramp in y.
    cv::Mat rampY = ramp.t(), outY = cv::Mat::zeros(30, 5, CV_16S);
    // Filtering the transposed ramp along y must give the transposed result, which ties the
    // vertical path to the horizontal one checked pixel by pixel above.
    STFilter1D16s(rampY, taps.data(), 1, 9, outY, 256);
    EXPECT_LT(outY.at<int16_t>(15, 2), 0);
    EXPECT_EQ(outY.at<int16_t>(15, 2), out.at<int16_t>(2, 15));
    EXPECT_EQ(outY.at<int16_t>(2, 2), 0);
}

TEST(STKernels, BoxMeanRoundsAndKeepsUnwrittenBorders) {
    cv::Mat src(6, 7, CV_16S, cv::Scalar::all(0));
    src.at<int16_t>(3, 3) = 9 * 7 + 5;  // 68 / 9 = 7.56 -> 8
    cv::Mat out = cv::Mat::zeros(6, 7, CV_16S);
    out.at<int16_t>(0, 0) = 99;
    // With the last argument true the outer pixels of the destination are skipped, so they keep
    // what was there before; the 99 in the corner must survive.
    stBoxMean16s(src, out, 3, true);
    EXPECT_EQ(out.at<int16_t>(3, 3), 8);
    EXPECT_EQ(out.at<int16_t>(2, 2), 8);
    EXPECT_EQ(out.at<int16_t>(0, 0), 99);  // interior only
    stBoxMean16s(src, out, 5, false);
    EXPECT_EQ(out.at<int16_t>(3, 3), 3);  // 68 / 25 = 2.72
    // The interior's windows read the real pixels around it, not a replicated edge.
    cv::Mat edge(6, 7, CV_16S, cv::Scalar::all(0)), inner = cv::Mat::zeros(6, 7, CV_16S);
    // The bright pixel lies on the top border. The 3 x 3 window of row 1 covers rows 0 to 2 and
    // sees it, giving 68 / 9 = 7.56, so 8; the window of row 2 starts at row 1 and misses it.
    edge.at<int16_t>(0, 3) = 68;
    stBoxMean16s(edge, inner, 3, true);
    EXPECT_EQ(inner.at<int16_t>(1, 3), 8);
    EXPECT_EQ(inner.at<int16_t>(2, 3), 0);
}

// The exact console text is part of what is checked. With a 7-tap basis, a count of 7 is silent, 8
// prints a note but still filters, and 6 prints the note and an error and stops. A ring frame of
// the wrong size stops it as well.
TEST(STKernels, FilterFrameAndCreateMessages) {
    struct Case {
        int count;
        bool oddSize;  // one ring frame of another size
        const char* out;
        bool filters;
    } const cases[] = {
        {7, false, "", true},
        {8, false, "For now we assume that the z is equal to the basis->m_iFilterSize\n", true},
        {6, false,
         "For now we assume that the z is equal to the basis->m_iFilterSize\n"
         "The 3rd dimension should be at least as big as the kernel length!\n",
         false},
        {7, true, "Source and destination should be the same size \n", false},
    };
    for (const Case& c : cases) {
        // A new basis per case keeps m_bPrimed from carrying over, so the flag tells whether this
        // one call got as far as filtering.
        STBasis* b = STCreateBasis(16, 16, 7, 2, false, 0, 0, kST7Dirs, 0, 1);
        ASSERT_NE(b, nullptr);
        // The ring holds eight images in each case, and only the count passed in varies, so a
        // count of 8 stays inside the array.
        std::vector<cv::Mat> ring = CreateImageArray(8, cv::Size(16, 16), CV_16S);
        if (c.oddSize) ring[3] = cv::Mat::zeros(15, 16, CV_16S);
        testing::internal::CaptureStdout();
        STFilterFrame(b, ring.data(), c.count, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.count;
        EXPECT_EQ(b->m_bPrimed, c.filters) << c.count;
        STDestroyBasis(b);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(STCreateBasis(16, 16, 9, 4, false, 0, 0, kST7Dirs, 0, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "STCreateBasis: could not create basis; Aborting\n");
}

// ---------------------------------------------------------------- the filter on moving bars

constexpr int kW = 64, kH = 64, kN = 9;

// A textured frame: vertical or horizontal stripes shifted by `shift` pixels.
cv::Mat stripes(bool vertical, int shift) {
    cv::Mat f(kH, kW, CV_16S);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int u = (vertical ? x : y) - shift;
            // In C++ the remainder takes the sign of u, which is negative where the shift exceeds
            // the coordinate. Adding 12 and reducing again keeps the pattern unbroken: u = -5
            // gives -5, then 7. Each period is 4 bright pixels followed by 8 dark ones.
            const int m = ((u % 12) + 12) % 12;
            f.at<int16_t>(y, x) = static_cast<int16_t>(m < 4 ? 220 : 30);
        }
    return f;
}

// Drives the whole chain for one sequence. It owns the basis and frees it on destruction, so a
// copy would free it twice. The coherent and flow images always belong to the latest frame fed,
// and the ring needs kN feeds before it holds real frames alone.
struct Runner {
    STBasis* b;
    std::vector<cv::Mat> ring;
    int next = 0;
    cv::Mat coherent, flow;
    explicit Runner(int set = kST7Dirs) : b(STCreateBasis(kW, kH, kN, 2, false, 1, 0, set, 1000, 1)) {
        ring = CreateImageArray(kN, cv::Size(kW, kH), CV_16S);
        coherent = cv::Mat::zeros(kH, kW, CV_16S);
        flow = cv::Mat::zeros(kH, kW, CV_16SC2);
    }
    ~Runner() { STDestroyBasis(b); }
    void feed(const cv::Mat& f) {
        f.copyTo(ring[next]);
        // Advance before filtering: once the ring is full, the slot after the newest frame holds
        // the oldest one, and that index is what tells the filter where the sequence starts.
        // Passing the slot just written would put the newest frame first.
        next = (next + 1) % kN;
        // The filter comes first because the coherent motion and the flow are both read from the
        // energies it leaves in the basis.
        STFilterFrame(b, ring.data(), kN, next);
        STCoherentMotion(b, coherent);
        STDirectionFlow(b, flow);
    }
    cv::Vec2s at(int y, int x) const { return flow.at<cv::Vec2s>(y, x); }
};

TEST(STFlow, BarsMovingOnePixelPerFrameGiveTheFlowSigns) {
    struct Case {
        bool vertical;
        int step;
        int sx, sy;  // expected signs of dx and dy
        const char* what;
    } const cases[] = {
        {true, +1, +1, 0, "right"},
        {true, -1, -1, 0, "left"},
        {false, +1, 0, +1, "down"},
        {false, -1, 0, -1, "up"},
    };
    for (const Case& c : cases) {
        Runner r;
        ASSERT_NE(r.b, nullptr);
        // Twenty frames are more than the nine the ring holds, so the last result comes from
        // moving stripes alone.
        for (int t = 0; t < 20; ++t) r.feed(stripes(c.vertical, c.step * t));
        long sumDx = 0, sumDy = 0, wrong = 0;
        for (int y = 16; y < 48; ++y)
            for (int x = 16; x < 48; ++x) {
                const cv::Vec2s f = r.at(y, x);
                sumDx += f[0];
                sumDy += f[1];
                // A pixel counts as wrong only when its sign opposes the motion; zero flow is
                // tolerated here, and the mean tested below makes sure there is enough real flow.
                if (c.sx != 0 && f[0] * c.sx < 0) ++wrong;
                if (c.sy != 0 && f[1] * c.sy < 0) ++wrong;
            }
        const long main = c.sx != 0 ? sumDx * c.sx : sumDy * c.sy;
        const long cross = c.sx != 0 ? std::labs(sumDy) : std::labs(sumDx);
        // The window is 32 x 32 pixels, so the sum must exceed 20480. The sideways component may
        // reach at most a quarter of the main one, measured on its signed sum, where opposite
        // errors cancel.
        EXPECT_GT(main, 32 * 32 * 20) << c.what;  // mean component above 20
        EXPECT_LT(cross * 4, main) << c.what;
        EXPECT_EQ(wrong, 0) << c.what;
        EXPECT_GT(cv::mean(r.coherent(cv::Rect(16, 16, 32, 32)))[0], 20.0) << c.what;
    }
}

TEST(STFlow, StaticStripesAndFlatAreasGiveNoFlow) {
    Runner r;
    for (int t = 0; t < 20; ++t) r.feed(stripes(true, 0));
    int moving = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const cv::Vec2s f = r.at(y, x);
            // Stripes at rest may leave a small residue, so a pixel counts as moving only when
            // |dx| + |dy| exceeds 6.
            if (std::abs(f[0]) + std::abs(f[1]) > 6) ++moving;
        }
    EXPECT_EQ(moving, 0);

    // A flat frame: every direction energy is 64 before normalisation, so each becomes
    // round(128 / 7) = 18 and nothing moves.
    Runner flat;
    for (int t = 0; t < 12; ++t) flat.feed(cv::Mat(kH, kW, CV_16S, cv::Scalar::all(90)));
    for (int d = 0; d < 7; ++d) EXPECT_EQ(cv::countNonZero(flat.b->m_energies[d] != 18), 0) << d;
    EXPECT_EQ(cv::countNonZero(flat.b->m_energies[7]), 0);
    EXPECT_EQ(cv::countNonZero(flat.coherent), 0);
}

TEST(STFlow, MovingBarLeavesFarAreasStill) {
    Runner r;
    for (int t = 0; t < 16; ++t) {
        cv::Mat f(kH, kW, CV_16S, cv::Scalar::all(40));
        // The bar covers rows 20 to 43 and moves one pixel per frame from x = 10 to x = 25. Row 60
        // and column 60 are thus well beyond the four-pixel reach of the filter, so the flow there
        // has to be exactly zero and not merely small.
        f(cv::Rect(10 + t, 20, 4, 24)).setTo(cv::Scalar::all(230));
        r.feed(f);
    }
    // Near the bar (now at x = 25..28) the flow points right; far below it nothing moves.
    EXPECT_GT(r.at(32, 27)[0], 10);
    for (int x = 0; x < kW; ++x) EXPECT_EQ(r.at(60, x), cv::Vec2s(0, 0)) << x;
    EXPECT_EQ(r.at(32, 60), cv::Vec2s(0, 0));
}

TEST(STFlow, FlowScalingAndTheFiveDirectionSets) {
    // Energies set by hand: dx = E0 - E1, dy = E3 - E2, scaled by (|E6| + m) / m when
    // m = |dx| + |dy| exceeds 2.
    for (int set : {kST7Dirs, kST5Dirs}) {
        STBasis* b = STCreateBasis(16, 16, 9, 2, false, 1, 0, set, 0, 1);
        ASSERT_NE(b, nullptr);
        SetImageArray16s(b->m_energies, 0);
        // Here dx = 100 - 10 = 90. With E6 = 30 the scale is (30 + 90) / 90, giving 120; without
        // it the flow stays 90. The pixel at (7, 7) gives dy = -40, which becomes -70 or stays
        // -40.
        b->m_energies[0].at<int16_t>(3, 3) = 100;
        b->m_energies[1].at<int16_t>(3, 3) = 10;
        b->m_energies[0].at<int16_t>(5, 5) = 3;
        // If this pixel were scaled too, E6 = 30 would turn 2 into 32, so the case shows clearly
        // which side of the limit m = 2 falls on.
        b->m_energies[1].at<int16_t>(5, 5) = 1;  // m == 2: unscaled
        b->m_energies[2].at<int16_t>(7, 7) = 40;
        if (set == kST7Dirs) b->m_energies[6].setTo(cv::Scalar::all(30));
        cv::Mat flow;
        STDirectionFlow(b, flow);
        const int k6 = set == kST7Dirs ? 30 : 0;  // no energy 6 in the five-direction sets
        EXPECT_EQ(flow.at<cv::Vec2s>(3, 3)[0], static_cast<int16_t>(90 * (k6 + 90) / 90)) << set;
        EXPECT_EQ(flow.at<cv::Vec2s>(3, 3)[1], 0);
        EXPECT_EQ(flow.at<cv::Vec2s>(5, 5), cv::Vec2s(2, 0));
        EXPECT_EQ(flow.at<cv::Vec2s>(7, 7)[1], static_cast<int16_t>(-40 * (k6 + 40) / 40));
        STDestroyBasis(b);
    }
}

TEST(STFlow, FlowMatchesItsDefinitionEverywhere) {
    // Random energies (with extremes that saturate the differences) on a width that
    // is not a multiple of the vector length.
    STBasis* b = STCreateBasis(21, 13, 9, 2, false, 1, 0, kST7Dirs, 0, 1);
    ASSERT_NE(b, nullptr);
    cv::RNG rng(11);
    // Channels 4 and 5 get random values as well, although the definition below does not use them,
    // so a flow that depended on them would fail.
    for (int d = 0; d < 7; ++d) {
        rng.fill(b->m_energies[d], cv::RNG::UNIFORM, 0, 129);
        for (int k = 0; k < 20; ++k)
            b->m_energies[d].at<int16_t>(rng.uniform(0, 13), rng.uniform(0, 21)) =
                static_cast<int16_t>(rng.uniform(0, 2) ? 32767 : -32768);
    }
    cv::Mat flow;
    STDirectionFlow(b, flow);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 21; ++x) {
            auto e = [&](int d) { return static_cast<int32_t>(b->m_energies[d].at<int16_t>(y, x)); };
            // The differences are saturated to 16 bits before the magnitude is taken: 32767 -
            // (-32768) = 65535 becomes 32767. Scaling the unsaturated difference would give other
            // values at the extreme pixels.
            int32_t dx = std::clamp(e(0) - e(1), -32768, 32767), dy = std::clamp(e(3) - e(2), -32768, 32767);
            const int32_t m = std::abs(dx) + std::abs(dy);
            if (m > 2) {
                const float sc = static_cast<float>(std::abs(e(6)) + m) / static_cast<float>(m);
                // The scaled value is clamped as a float and then truncated toward zero by the
                // cast; rounding to nearest would differ on fractional results.
                dx = static_cast<int32_t>(std::clamp(static_cast<float>(dx) * sc, -32768.0f, 32767.0f));
                dy = static_cast<int32_t>(std::clamp(static_cast<float>(dy) * sc, -32768.0f, 32767.0f));
            }
            EXPECT_EQ(flow.at<cv::Vec2s>(y, x), cv::Vec2s(static_cast<int16_t>(dx), static_cast<int16_t>(dy)))
                << y << " " << x;
        }
    STDestroyBasis(b);
}

TEST(STFlow, DirectionChannelsAndSelection) {
    STBasis* b = STCreateBasis(16, 16, 9, 2, false, 1, 0, kST7Dirs, 0, 1);
    ASSERT_NE(b, nullptr);
    cv::Mat flow = cv::Mat::zeros(16, 16, CV_16SC2);
    flow.at<cv::Vec2s>(1, 1) = cv::Vec2s(6, 2);    // |f| = 6.32 < 6.4: static only
    flow.at<cv::Vec2s>(2, 2) = cv::Vec2s(-30, 40);  // left 77 (ceil(-76.8) = -76 -> 76), down ceil(102.4) = 103
    flow.at<cv::Vec2s>(3, 3) = cv::Vec2s(50, -50);  // right ceil(90.5) = 91, up 90
    // This overwrites the energies in the basis with direction channels in another order: 0 is
    // left and 1 is right, whereas the filter's energies have right at 0 and left at 1. Each value
    // is the unit vector's component times 128, with the ceiling taken before the sign is dropped.
    STDirectionChannels(b, flow);
    auto ch = [&](int c, int y, int x) { return b->m_energies[c].at<int16_t>(y, x); };
    EXPECT_EQ(ch(4, 1, 1), 128);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(ch(c, 1, 1), 0);
    EXPECT_EQ(ch(0, 2, 2), 76);
    EXPECT_EQ(ch(3, 2, 2), 103);
    EXPECT_EQ(ch(1, 2, 2) + ch(2, 2, 2) + ch(4, 2, 2), 0);
    EXPECT_EQ(ch(1, 3, 3), 91);
    EXPECT_EQ(ch(2, 3, 3), 90);
    EXPECT_EQ(ch(4, 0, 0), 128);  // zero flow is static

    cv::Mat sel;
    // The result is the flow's projection on the given direction: (-30, 40) along +y gives 40, and
    // (50, -50) gives -50, which is stored as 0.
    STDirectionSelect(flow, 0.0, 0.0f, 1.0f, sel);  // toward increasing y
    EXPECT_EQ(sel.at<int16_t>(2, 2), 40);
    EXPECT_EQ(sel.at<int16_t>(3, 3), 0);
    STDirectionSelect(flow, 0.0, 2.0f, 0.0f, sel);  // unnormalised direction: +x
    EXPECT_EQ(sel.at<int16_t>(3, 3), 50);
    EXPECT_EQ(sel.at<int16_t>(2, 2), 0);
    STDirectionSelect(flow, 0.5, 1.0f, 0.0f, sel);  // magnitude 70.7 is not above 64
    EXPECT_EQ(sel.at<int16_t>(3, 3), 50);
    STDirectionSelect(flow, 0.6, 1.0f, 0.0f, sel);  // ... nor above 76.8
    EXPECT_EQ(sel.at<int16_t>(3, 3), 0);
    STDestroyBasis(b);
}

// The threshold is a fraction of 128, is compared with the full flow magnitude and must be
// strictly exceeded. The projection is rounded up, not to nearest: (30, 40) on the diagonal gives
// 49.497 and is stored as 50.
TEST(STFlow, DirectionSelectBoundaries) {
    struct Case {
        int16_t fx, fy;
        double threshold;
        float cosA, sinA;
        int16_t want;
        const char* what;
    } const cases[] = {
        {0, 64, 0.5, 0.0f, 1.0f, 0, "magnitude 64 is not above 0.5 x 128"},
        {0, 65, 0.5, 0.0f, 1.0f, 65, "65 is"},
        {30, 40, 0.390625, 1.0f, 0.0f, 0, "magnitude 50 is not above 50"},
        {30, 40, 0.0, 0.70710678f, 0.70710678f, 50, "1.4 x 0.7071 x 50 = 49.5 rounds up"},
        {30, 40, 0.0, 1.0f, 1.0f, 50, "the direction is normalised first"},
        {-30, 40, 0.0, 1.0f, 0.0f, 0, "against the direction: nothing"},
        {0, 0, 0.0, 1.0f, 0.0f, 0, "no flow"},
    };
    for (const Case& c : cases) {
        cv::Mat flow(3, 5, CV_16SC2, cv::Scalar::all(0)), out;
        flow.at<cv::Vec2s>(1, 2) = cv::Vec2s(c.fx, c.fy);
        STDirectionSelect(flow, c.threshold, c.cosA, c.sinA, out);
        ASSERT_EQ(out.type(), CV_16S);
        EXPECT_EQ(out.at<int16_t>(1, 2), c.want) << c.what;
    }
}

// ---------------------------------------------------------------- Behaviour

TEST(STBehaviour, CompareEnergiesTable) {
    // F = 4. Per pixel: m = sum / F, d = m - bg, counted when d > 6 and 128 - s - 15 bg > 0
    // (s the static mean), adding (70 bg x d) >> 8; totals below 64 vanish, above 125 clip.
    struct Case {
        // The channels run left, right, up, down, as STDirectionChannels writes them, and sum4 is
        // the window sum of the static channel. In the first case 480 / 4 = 120, d = 118, and 140
        // x 118 = 16520, which shifts down to 64.
        int16_t bg[4], sum[4], sum4;
        int16_t want;
        const char* what;
    } const cases[] = {
        {{2, 0, 0, 0}, {480, 0, 0, 0}, 0, 64, "(140 x 118) >> 8 = 64 is kept"},
        {{2, 0, 0, 0}, {476, 0, 0, 0}, 0, 0, "(140 x 117) >> 8 = 63 vanishes"},
        {{2, 2, 0, 0}, {480, 480, 0, 0}, 0, 125, "64 + 64 clips at 125"},
        {{0, 0, 0, 2}, {0, 0, 0, 480}, 0, 64, "the down channel counts too"},
        {{2, 0, 0, 0}, {480, 0, 0, 0}, 388, 64, "static mean 97: 128 - 97 - 30 > 0"},
        {{2, 0, 0, 0}, {480, 0, 0, 0}, 392, 0, "static mean 98: no longer"},
        {{4, 8, 0, 0}, {236, 56, 0, 0}, 0, 0, "60 plus a channel with d = 6 (not counted)"},
        {{4, 8, 0, 0}, {236, 60, 0, 0}, 0, 75, "60 plus (560 x 7) >> 8 = 15"},
        {{0, 0, 0, 0}, {480, 480, 480, 480}, 0, 0, "no learned motion: nothing"},
    };
    const int n = static_cast<int>(std::size(cases));
    STBasis* b = STCreateBasis(16, 16, 7, 2, false, 1, 0, kST7Dirs, 0, 4);
    ASSERT_NE(b, nullptr);
    STSetWindowParams(b, 10, 4, 1, 0);
    std::vector<cv::Mat> sums = CreateImageArray(5, cv::Size(16, 16), CV_16S);
    std::vector<cv::Mat> bg = CreateImageArray(5, cv::Size(16, 16), CV_16S);
    for (int i = 0; i < n; ++i) {
        // The cases sit side by side in row 1, one per column, so a single call evaluates them
        // all; the table may not outgrow the 16 columns.
        for (int c = 0; c < 4; ++c) {
            bg[c].at<int16_t>(1, i) = cases[i].bg[c];
            sums[c].at<int16_t>(1, i) = cases[i].sum[c];
        }
        sums[4].at<int16_t>(1, i) = cases[i].sum4;
    }
    // Presetting 7 shows that the comparison writes zeros itself where nothing counts, instead of
    // leaving the old contents.
    cv::Mat out(16, 16, CV_16S, cv::Scalar::all(7));
    STCompareEnergies(b, sums, bg, out);
    for (int i = 0; i < n; ++i) EXPECT_EQ(out.at<int16_t>(1, i), cases[i].want) << cases[i].what;
    EXPECT_EQ(cv::countNonZero(out.row(0)), 0);  // cleared where nothing counts

    // The motion mask: the comparison, then two 5 x 5 means with replicated borders.
    SetImageArray16s(b->m_windowSums, 0);
    SetImageArray16s(b->m_bgChannels, 0);
    b->m_bgChannels[0].at<int16_t>(8, 8) = 2;
    // 960 / 4 = 240, so d = 238 and (140 x 238) >> 8 = 130, above the limit of 125.
    b->m_windowSums[0].at<int16_t>(8, 8) = 480 + 480;  // d = 238: clips at 125
    cv::Mat mask16(16, 16, CV_16S, cv::Scalar::all(9)), mask8(16, 16, CV_8U, cv::Scalar::all(9));
    // The same state is rendered into a 16-bit and an 8-bit image, and both must agree, so
    // producing a mask may not change the sums or the background it reads.
    STMotionMask(b, 0.0, mask16);
    STMotionMask(b, 0.0, mask8);
    cv::Mat want = cv::Mat::zeros(16, 16, CV_32S);
    want.at<int>(8, 8) = 125;
    for (int pass = 0; pass < 2; ++pass) {
        cv::Mat next(16, 16, CV_32S);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                int s = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) s += want.at<int>(std::clamp(y + dy, 0, 15), std::clamp(x + dx, 0, 15));
                // Rounding happens after each pass, not once at the end. The peak of 125 first
                // becomes a 5 x 5 block of 5s; at column 11 the second window overlaps two columns
                // of it, 10 x 5 = 50, and 50 / 25 = 2.
                next.at<int>(y, x) = (s + 12) / 25;  // nearest (no sum lies halfway)
            }
        want = next;
    }
    EXPECT_EQ(want.at<int>(8, 11), 2);  // two passes spread the peak four pixels
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(mask16.at<int16_t>(y, x), want.at<int>(y, x)) << x << "," << y;
            EXPECT_EQ(mask8.at<uint8_t>(y, x), want.at<int>(y, x)) << x << "," << y;
        }
    STDestroyBasis(b);
}

TEST(STBehaviour, BackgroundEnergyUpdate) {
    // F = 4, B = 10. The first update turns the sum over B frames (30) into F frames'
    // worth (12) and stores a frame's worth (3); later ones follow the window sums at the
    // rate, which are read as unsigned (-1 is 65535).
    STBasis* b = STCreateBasis(16, 16, 7, 2, false, 1, 0, kST7Dirs, 0, 4);
    ASSERT_NE(b, nullptr);
    STSetWindowParams(b, 10, 4, 1, 0);
    b->m_bgChannels[0].at<int16_t>(0, 0) = 30;
    b->m_windowSums[0].at<int16_t>(0, 0) = 44;
    b->m_windowSums[1].at<int16_t>(0, 0) = -1;
    testing::internal::CaptureStdout();
    // On the first update the window sums do not enter: channel 0 goes from 30 / 10 x 4 = 12 to 12
    // / 4 = 3 despite its sum of 44, and channel 1 stays 0. The console line appears on this call
    // and not on the next.
    STUpdateBackgroundEnergy(b, 0.0, nullptr, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before conversion\n");
    EXPECT_EQ(b->m_bgChannels[0].at<int16_t>(0, 0), 3);
    EXPECT_EQ(b->m_bgChannels[1].at<int16_t>(0, 0), 0);
    testing::internal::CaptureStdout();
    STUpdateBackgroundEnergy(b, 0.25, nullptr, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(b->m_bgChannels[0].at<int16_t>(0, 0), 5);     // 12 + 32 / 4 = 20, / 4
    EXPECT_EQ(b->m_bgChannels[1].at<int16_t>(0, 0), 4096);  // 65535 / 4 = 16383.75 -> 16384, / 4
    STDestroyBasis(b);
}

TEST(STFlow, TemporalAveragingAndOtherSetsRun) {
    // Temporal radius 1 averages three frames; order 3, marginalising and the large
    // sets take their own paths. On a rightward bar each still separates moving from flat.
    struct Cfg {
        int order;
        bool marg;
        int rt;
        int set;
    } const cfgs[] = {{2, false, 1, kST7Dirs}, {3, false, 0, kST7Dirs}, {2, true, 0, kST5Dirs},
                      {2, false, 0, kST27Dirs}, {2, false, 0, kST20DirsEven}};
    for (const Cfg& c : cfgs) {
        // The steps are called directly because Runner fixes the order, the marginalising flag and
        // the temporal radius.
        STBasis* b = STCreateBasis(kW, kH, kN, c.order, c.marg, 1, c.rt, c.set, 0, 1);
        ASSERT_NE(b, nullptr);
        std::vector<cv::Mat> ring = CreateImageArray(kN, cv::Size(kW, kH), CV_16S);
        cv::Mat coh;
        int next = 0;
        for (int t = 0; t < 16; ++t) {
            stripes(true, t).copyTo(ring[next]);
            next = (next + 1) % kN;
            STFilterFrame(b, ring.data(), kN, next);
            STCoherentMotion(b, coh);
        }
        ASSERT_EQ(coh.type(), CV_16S);
        EXPECT_EQ(coh.at<int16_t>(0, 0), 0) << c.order << c.marg << c.rt << c.set;
        // Every normalised energy lies in 0..128.
        double lo, hi;
        // The bound is inclusive so that the extra channel after the last direction is checked
        // along with the directions.
        for (int d = 0; d <= b->m_iNumDirections; ++d) {
            cv::minMaxLoc(b->m_energies[d], &lo, &hi);
            EXPECT_GE(lo, 0);
            EXPECT_LE(hi, 128);
        }
        STDestroyBasis(b);
    }
}

}  // namespace
}  // namespace lensward
