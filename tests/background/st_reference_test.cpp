// Spatio-temporal filter against a plain reading of its rules: tap rows from their
// formulas, the orientation sets as listed, and the whole per-frame pipeline (three
// separable passes, steering, squaring, temporal averaging, normalisation, coherent
// motion) recomputed over whole images in wide integers, without caches or sharing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "background/st_filter.h"

namespace lensward {
namespace {

// ---------------------------------------------------------------- tables

// Row r of a tap table at x = s * (i - (n - 1) / 2), g = exp(-x^2).
// family: 0 order-2 G, 1 order-2 H, 2 order-3 G.
double tapValue(int family, int r, double x) {
    // The Gaussian is shared by all rows; only the polynomial in front changes. The row index is
    // not checked, so r must stay below 4 for family 0 and below 5 for the other two, which is the
    // row count tapRows picks.
    const double g = std::exp(-x * x);
    switch (family) {
        case 0: {
            const double v[4] = {0.8229614 * (2 * x * x - 1) * g, g, 1.6459228 * x * g, x * g};
            return v[r];
        }
        case 1: {
            const double v[5] = {0.877776 * (x * x * x - 2.254 * x) * g, 0.877776 * (x * x - 0.751333) * g, g,
                                 0.877776 * x * g, x * g};
            return v[r];
        }
        default: {
            const double v[5] = {0.736 * (3 * x - 2 * x * x * x) * g, x * g, 0.736 * (1 - 2 * x * x) * g, g,
                                 -1.472 * x * g};
            return v[r];
        }
    }
}

// Samples each row at n points placed evenly around zero. With an odd n the middle tap falls
// exactly on x = 0; for n = 13 the outer taps sit at x = 4.02 in families 0 and 1 (spacing 0.67)
// and at x = 3 in family 2 (spacing 0.5).
std::vector<std::vector<float>> tapRows(int family, int n) {
    const int rows = family == 0 ? 4 : 5;
    const double s = family == 2 ? 0.5 : 0.67;
    std::vector<std::vector<float>> t(rows, std::vector<float>(n));
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < n; ++i) t[r][i] = static_cast<float>(tapValue(family, r, s * (i - (n - 1) / 2.0)));
    return t;
}

TEST(STReferenceTables, TapRowsFollowTheirFormulas) {
    for (int order : {2, 3}) {
        STBasis b;
        ASSERT_TRUE(STFillBasisTables(&b, 13, order, false, kST7Dirs));
        // The row count is asserted before the loop because g[r] is indexed by the basis's own
        // count. The basis stores its taps flat, row after row, so tap i of row r sits at r * 13 +
        // i.
        const auto g = tapRows(order == 2 ? 0 : 2, 13);
        ASSERT_EQ(b.m_iGRows, static_cast<int>(g.size()));
        for (int r = 0; r < b.m_iGRows; ++r)
            for (int i = 0; i < 13; ++i) EXPECT_NEAR(b.m_gTable[r * 13 + i], g[r][i], 1e-6) << order << " G" << r << " " << i;
        if (order == 2) {
            const auto h = tapRows(1, 13);
            ASSERT_EQ(b.m_iHRows, 5);
            for (int r = 0; r < 5; ++r)
                for (int i = 0; i < 13; ++i) EXPECT_NEAR(b.m_hTable[r * 13 + i], h[r][i], 1e-6) << "H" << r << " " << i;
        }
    }
}

// A triplet names the tap rows used along x, along y and over time, in that order. Position in the
// list matters as much as content: the responses are later multiplied by steering coefficients
// matched by index. So {0, 1, 1}, the second-derivative row along x, must come first to meet a *
// a, and {1, 1, 0} last to meet c * c.
TEST(STReferenceTables, TripletsInFilterOrder) {
    STBasis b2, b3;
    ASSERT_TRUE(STFillBasisTables(&b2, 9, 2, false, kST7Dirs));
    ASSERT_TRUE(STFillBasisTables(&b3, 9, 3, false, kST7Dirs));
    const std::vector<STTriplet> g2 = {{0, 1, 1}, {2, 3, 1}, {1, 0, 1}, {2, 1, 3}, {1, 2, 3}, {1, 1, 0}};
    const std::vector<STTriplet> h2 = {{0, 2, 2}, {1, 4, 2}, {4, 1, 2}, {2, 0, 2}, {1, 2, 4},
                                       {3, 4, 4}, {2, 1, 4}, {4, 2, 1}, {2, 4, 1}, {2, 2, 0}};
    const std::vector<STTriplet> g3 = {{0, 3, 3}, {2, 1, 4}, {1, 2, 3}, {3, 1, 3}, {2, 3, 1},
                                       {4, 1, 1}, {3, 2, 1}, {1, 3, 2}, {3, 1, 2}, {3, 3, 0}};
    EXPECT_EQ(b2.m_gTriplets, g2);
    EXPECT_EQ(b2.m_hTriplets, h2);
    EXPECT_EQ(b3.m_gTriplets, g3);
}

// The directions are compared with plain equality, not a tolerance, so these constants have to
// carry the same rounded digits as the basis tables.
constexpr float kR = 0.707107f;

struct SetCase {
    int32_t set;
    std::vector<STVec3> vectors;
    std::vector<std::string> plain, marginal;  // marginal empty: the plain labels
};

// Serves twice: as the expected table for the basis, and as the source of the directions RefFilter
// steers to, so an edit here changes the pipeline test too. Apart from the kSTScaleWeights
// entries, the vectors have unit length up to rounding, for example 0.525731^2 + 0.850651^2 = 1.
std::vector<SetCase> orientationSets() {
    const float p = 0.525731f, q = 0.850651f, k = 0.57735f, u = 0.9342f, v = 0.3568f;
    return {
        {kSTScaleWeights,
         {{1, 0, 0},
          {0.033744f, 0.134803f, 0.174541f},
          {-0.270759f, -0.716497f, 0},
          {0.716497f, 0.270759f, -0.174541f},
          {-0.134803f, -0.033744f, -0.004826f}},
         {"Right", "Epsilon", "Left", "Epsilon", "Right"},
         {"Left", "Epsilon", "Right", "Left", "Up"}},
        {kST5Dirs,
         {{-kR, 0, kR}, {kR, 0, kR}, {0, kR, kR}, {0, -kR, kR}, {0, 0, 1}},
         {"Right", "Left", "Up", "Down", "Flicker"},
         {"Left", "Right", "Down", "Up", "Static"}},
        {kST7Dirs,
         {{-kR, 0, kR}, {kR, 0, kR}, {0, kR, kR}, {0, -kR, kR}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         {"Right", "Left", "Up", "Down", "StaticV", "StaticH", "Flicker"},
         {"Left", "Right", "Down", "Up", "FlickerV", "FlickerH", "Static"}},
        {kST27Dirs,
         {{-0.5f, 0, 0.866025f},
          {-0.707107f, 0, 0.707107f},
          {-0.866025f, 0, 0.5f},
          {0.5f, 0, 0.866025f},
          {0.707107f, 0, 0.707107f},
          {0.866025f, 0, 0.5f},
          {0, 0.5f, 0.866025f},
          {0, 0.707107f, 0.707107f},
          {0, 0.866025f, 0.5f},
          {0, -0.5f, 0.866025f},
          {0, -0.707107f, 0.707107f},
          {0, -0.866025f, 0.5f},
          {-0.408248f, 0.57735f, 0.707107f},
          {-0.57735f, 0.57735f, 0.57735f},
          {-0.707107f, 0.57735f, 0.408248f},
          {0.408248f, 0.57735f, 0.707107f},
          {0.57735f, 0.57735f, 0.57735f},
          {0.707107f, 0.57735f, 0.408248f},
          {-0.408248f, -0.57735f, 0.707107f},
          {-0.57735f, -0.57735f, 0.57735f},
          {-0.707107f, -0.57735f, 0.408248f},
          {0.408248f, -0.57735f, 0.707107f},
          {0.57735f, -0.57735f, 0.57735f},
          {0.707107f, -0.57735f, 0.408248f},
          {1, 0, 0},
          {0, 1, 0},
          {0, 0, 1}},
         {"R3", "R2", "R1", "L3", "L2", "L1", "U3", "U2", "U1", "D3", "D2", "D1", "RU3", "RU2",
          "RU1", "LU3", "LU2", "LU1", "RD3", "RD2", "RD1", "LD3", "LD2", "LD1", "StaticV", "StaticH", "Flicker"},
         {}},
        {kST6DirsEven,
         {{p, 0, q}, {-p, 0, q}, {q, p, 0}, {q, -p, 0}, {0, q, p}, {0, q, -p}},
         {" AA,  0, BB", "-AA,  0, BB", " BB, AA,  0", " BB,-AA,  0", "  0, BB, AA", "  0, BB,-AA"},
         {}},
        {kST10DirsEven,
         {{-k, k, k}, {k, k, k}, {-k, -k, k}, {k, -k, k}, {u, 0, v}, {-u, 0, v}, {v, u, 0}, {v, -u, 0}, {0, v, u},
          {0, -v, u}},
         {"RU_10", "LU_10", "RD_10", "LD_10", "L_10", "R_10", "U_10", "D_10", "SF1_10", "SF2_10"},
         {}},
        {kST20DirsEven,
         {{k, k, k},   {k, k, -k},  {k, -k, k},  {k, -k, -k},  {-k, k, k},  {-k, k, -k}, {-k, -k, k},
          {-k, -k, -k}, {0, v, u},  {0, v, -u},  {0, -v, u},   {0, -v, -u}, {u, 0, v},   {u, 0, -v},
          {-u, 0, v},  {-u, 0, -v}, {v, u, 0},   {v, -u, 0},   {-v, u, 0},  {-v, -u, 0}},
         {"DD01", "DD02", "DD03", "DD04", "DD05", "DD06", "DD07", "DD08", "DD09", "DD10",
          "DD11", "DD12", "DD13", "DD14", "DD15", "DD16", "DD17", "DD18", "DD19", "DD20"},
         {}},
    };
}

TEST(STReferenceTables, OrientationSetsAsListed) {
    for (const SetCase& c : orientationSets()) {
        // The marginal flag may change the labels but not the vectors: both passes compare against
        // the same vector list.
        for (bool marg : {false, true}) {
            STBasis b;
            ASSERT_TRUE(STFillBasisTables(&b, 9, 2, marg, c.set));
            ASSERT_EQ(b.m_iNumDirections, static_cast<int>(c.vectors.size())) << c.set;
            EXPECT_EQ(b.m_directions, c.vectors) << c.set;
            const std::vector<std::string>& want = marg && !c.marginal.empty() ? c.marginal : c.plain;
            // There is one label more than there are directions. The extra one, at the back,
            // belongs to the additional energy image that expectSame reads at index
            // m_iNumDirections.
            ASSERT_EQ(b.m_labels.size(), want.size() + 1) << c.set;
            // The std::string on the left makes this a comparison of text; two plain character
            // pointers would be compared by address.
            for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], b.m_labels[i]) << c.set << " " << i;
            EXPECT_STREQ(b.m_labels.back(), "Epsilon") << c.set;
        }
    }
}

// Steering coefficients of a unit direction (a, b, c), in filter order.
std::vector<float> steering(const STVec3& d, int count) {
    // The coefficients are the terms of (a + b + c)^2 or (a + b + c)^3, including the factors 2, 3
    // and 6. Any count other than 6 yields the ten cubic terms, so a caller with no responses at
    // all still gets ten values back.
    const float a = d[0], b = d[1], c = d[2];
    if (count == 6) return {a * a, 2 * a * b, b * b, 2 * a * c, 2 * b * c, c * c};
    return {a * a * a, 3 * a * a * b, 3 * a * b * b, b * b * b, 3 * a * a * c,
            6 * a * b * c, 3 * b * b * c, 3 * a * c * c, 3 * b * c * c, c * c * c};
}

TEST(STReferenceTables, SteeringCoefficientsOfAnObliqueDirection) {
    // The three components differ, so swapping two axes or two mixed terms changes the result:
    // 3aab = 0.41472 while 3abb = 0.5184. The expected values are written out as numbers and do
    // not go through steering(), which keeps this test independent of that helper.
    const STVec3 d{0.48f, 0.6f, 0.64f};  // unit: 0.2304 + 0.36 + 0.4096
    const std::vector<float> want6 = {0.2304f, 0.576f, 0.36f, 0.6144f, 0.768f, 0.4096f};
    const std::vector<float> want10 = {0.110592f, 0.41472f, 0.5184f, 0.216f, 0.442368f,
                                       1.10592f,  0.6912f,  0.589824f, 0.73728f, 0.262144f};
    const std::vector<float> got6 = STSteeringCoefficients(d, 6), got10 = STSteeringCoefficients(d, 10);
    ASSERT_EQ(got6.size(), 6u);
    ASSERT_EQ(got10.size(), 10u);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got6[i], want6[i], 1e-5) << i;
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(got10[i], want10[i], 1e-5) << i;
}

// Marginal vectors computed in double from their definition.
std::vector<STVec3> marginalRef(const STVec3& nf, int order) {
    // Divides by the length without a check, so the input must not be the zero vector.
    auto norm = [](const double* v, double* o) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i) o[i] = v[i] / l;
    };
    auto cross = [](const double* a, const double* b, double* o) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
    };
    const double n[3] = {nf[0], nf[1], nf[2]};
    double a[3] = {1, 0, 0};
    // The auxiliary vector must not be parallel to n, or the cross product below is zero and
    // cannot be normalised. For n = (1, 0, 0) the distance is 0.5, above 0.499, so the axis is
    // replaced; for n[0] = 0.707107 it is about 0.207 and (1, 0, 0) stays.
    if (std::fabs(n[0] - 0.5) > 0.499) {
        const double t[3] = {1, 2, 3};
        norm(t, a);
    }
    double t[3], u[3], v[3];
    // u and v become an orthonormal pair spanning the plane perpendicular to n. The operand order
    // of both cross products fixes their signs, and with them the direction in which the angles
    // below run.
    cross(n, a, t);
    norm(t, u);
    cross(n, u, t);
    norm(t, v);
    std::vector<STVec3> w;
    for (int i = 0; i <= order; ++i) {
        // The vectors are spread over half a turn: 0, 60 and 120 degrees for order 2, and 0, 45,
        // 90 and 135 degrees for order 3.
        const double ang = i * CV_PI / (order + 1);
        double x[3], y[3];
        for (int j = 0; j < 3; ++j) x[j] = std::cos(ang) * u[j] + std::sin(ang) * v[j];
        norm(x, y);
        w.push_back({static_cast<float>(y[0]), static_cast<float>(y[1]), static_cast<float>(y[2])});
    }
    return w;
}

TEST(STReferenceTables, MarginalDirections) {
    // The 7Dirs vectors take both auxiliary vectors: (1, 0, 0) only where the x component
    // lies strictly between 0.001 and 0.999 (the "Left" vector), (1, 2, 3) for the others;
    // order 3 takes four vectors.
    for (int order : {2, 3}) {
        STBasis b;
        ASSERT_TRUE(STFillBasisTables(&b, 9, order, true, kST7Dirs));
        // Each direction owns a run of order + 1 consecutive vectors, so vector i of direction d
        // is at d * (order + 1) + i. That makes 21 entries for order 2 and 28 for order 3.
        ASSERT_EQ(b.m_marginal.size(), 7u * (order + 1));
        for (int d = 0; d < 7; ++d) {
            const std::vector<STVec3> want = marginalRef(b.m_directions[d], order);
            for (int i = 0; i <= order; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(b.m_marginal[d * (order + 1) + i][j], want[i][j], 2e-6) << order << " " << d << " " << i;
        }
    }
}

TEST(STReferenceTables, ToFixedWarnsAboveOneHundredTwentyEight) {
    // 128.0 scales to 32768, one more than 16 bits can hold, yet it is clamped without a message;
    // only the value above 128 prints one. -127.5 scales exactly to -32640.
    const float v[] = {128.0f, -127.5f, 128.5f};
    testing::internal::CaptureStdout();
    const std::vector<int16_t> f = STToFixed(v, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(f, (std::vector<int16_t>{32767, -32640}));  // 32768 saturates
    testing::internal::CaptureStdout();
    STToFixed(v + 2, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Possible loss of integer precision when converting 128.500000 to fixed precision\n");
}

// ---------------------------------------------------------------- the pipeline

int16_t sat(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
// Plain integer division rounds toward zero, so -1 / 256 would be 0; this gives -1, as an
// arithmetic right shift does. The divisor must be positive.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

using Img = std::vector<int32_t>;  // row-major, w x h

// Fixed-point weighted sum of one pixel: the first eight terms in wide integers shifted
// toward minus infinity, each later term adding the low 16 bits of its shifted product.
int16_t weighted(const std::vector<int32_t>& px, const std::vector<int16_t>& w) {
    // Eight products of 16-bit values can reach 2^33, which is why the sum is kept in 64 bits and
    // clamped only once, after the shift.
    int64_t acc = 0;
    const size_t n = w.size();
    for (size_t i = 0; i < std::min<size_t>(n, 8); ++i) acc += int64_t{px[i]} * w[i];
    int16_t out = sat(floorDiv(acc, 256));
    // Terms from the ninth on are shifted one by one, so their fractions are lost separately: two
    // products of 128 add 1 inside the first eight but 0 here. Keeping only the low 16 bits can
    // also flip a sign: 32767 * 512 / 256 = 65534 is added as -2. The result therefore depends on
    // the order of the terms, and callers must pass them in the filter's order.
    for (size_t k = 8; k < n; ++k) {
        const int64_t p = floorDiv(int64_t{px[k]} * w[k], 256);
        out = sat(int64_t{out} + static_cast<int16_t>(static_cast<uint16_t>(p & 0xffff)));
    }
    return out;
}

std::vector<int16_t> toFixed(const std::vector<float>& v) {
    std::vector<int16_t> f;
    // Converts to 8 fractional bits, so 1.0 becomes 256. Rounding is always upward: 0.001 becomes
    // 1, while -0.001 becomes 0.
    for (float x : v) f.push_back(sat(static_cast<int64_t>(std::ceil(static_cast<double>(x) * 256.0))));
    return f;
}

// One pipeline setup. n is both the tap count and the number of frames in the ring, and rt is the
// temporal radius, giving an averaging window of 2 * rt + 1 frames.
struct RefConfig {
    int n, order;
    bool marg;
    int rt, set;
};

// Recomputes the expected energies and coherent motion from the raw frames. The temporal window
// lives in the object between calls, so run() has to be called exactly once for each frame given
// to the basis under test, with the same ring and index.
class RefFilter {
public:
    RefFilter(const RefConfig& c, int w, int h, const STBasis& basis) : c_(c), w_(w), h_(h) {
        if (c.order == 2) {
            gTri_ = {{0, 1, 1}, {2, 3, 1}, {1, 0, 1}, {2, 1, 3}, {1, 2, 3}, {1, 1, 0}};
            // The H responses exist only for order 2 without marginals. An empty hTri_ is what
            // later tells run() to leave out the H half of the energy.
            if (!c.marg)
                hTri_ = {{0, 2, 2}, {1, 4, 2}, {4, 1, 2}, {2, 0, 2}, {1, 2, 4},
                         {3, 4, 4}, {2, 1, 4}, {4, 2, 1}, {2, 4, 1}, {2, 2, 0}};
        } else {
            gTri_ = {{0, 3, 3}, {2, 1, 4}, {1, 2, 3}, {3, 1, 3}, {2, 3, 1},
                     {4, 1, 1}, {3, 2, 1}, {1, 3, 2}, {3, 1, 2}, {3, 3, 0}};
        }
        for (const auto& r : tapRows(c.order == 2 ? 0 : 2, c.n)) gTaps_.push_back(toFixed(r));
        for (const auto& r : tapRows(1, c.n)) hTaps_.push_back(toFixed(r));
        for (const SetCase& s : orientationSets())
            if (s.set == c.set) dirs_ = s.vectors;
        // Marginal vectors: the basis's own, pinned against their definition above.
        steered_ = c.marg ? basis.m_marginal : dirs_;
        // Number of steered vectors whose energies are summed for one direction: 3 or 4 with
        // marginals, otherwise just the direction itself.
        per_ = c.marg ? c.order + 1 : 1;
        const int t = 2 * c.rt + 1;
        // The window starts out as zeros, so until it has filled the average is pulled down by the
        // empty slots.
        tring_.assign(dirs_.size() * t, Img(static_cast<size_t>(w) * h, 0));
        energies_.assign(dirs_.size(), Img());
    }

    // One call: ring of n frames whose slot `oldest` is written next.
    void run(const std::vector<cv::Mat>& ring, int oldest) {
        const int n = c_.n, hc = (n - 1) / 2, W = w_, H = h_;
        const size_t P = static_cast<size_t>(W) * H;
        // Computes one full response image per triplet: a horizontal pass, a vertical pass and a
        // weighted sum across the ring. Every triplet starts again from the raw frames, even where
        // another one shares its first passes.
        auto family = [&](const std::vector<STTriplet>& tri, const std::vector<std::vector<int16_t>>& taps) {
            std::vector<Img> resp;
            for (const STTriplet& t : tri) {
                std::vector<Img> spatial(n, Img(P, 0));
                for (int j = 0; j < n; ++j) {
                    Img x(P, 0);
                    // Columns without full horizontal support keep the value 0, and the vertical
                    // pass does the same for rows. With nine taps on a 27 x 21 frame, only columns
                    // 4 to 22 and rows 4 to 16 carry a response.
                    for (int y = 0; y < H; ++y)
                        for (int xx = hc; xx < W - hc; ++xx) {
                            int64_t s = 0;
                            // This is a true convolution: tap 0 meets the rightmost pixel. Running
                            // the taps the other way would flip the sign of the odd rows.
                            for (int i = 0; i < n; ++i) s += int64_t{taps[t[0]][i]} * ring[j].at<int16_t>(y, xx + hc - i);
                            // The spatial passes add half a unit before shifting and so round to
                            // nearest, whereas weighted() used for the temporal pass only rounds
                            // down.
                            x[y * W + xx] = sat(floorDiv(s + 128, 256));
                        }
                    for (int y = hc; y < H - hc; ++y)
                        for (int xx = 0; xx < W; ++xx) {
                            int64_t s = 0;
                            for (int i = 0; i < n; ++i) s += int64_t{taps[t[1]][i]} * x[(y + hc - i) * W + xx];
                            spatial[j][y * W + xx] = sat(floorDiv(s + 128, 256));
                        }
                }
                std::vector<int16_t> wt(n);
                // Turns ring slots into ages, so that tap 0 meets the newest frame and tap n - 1
                // the oldest. With n = 9 and oldest = 3, slot 2 gets (3 - 1 + 18 - 2) % 9 = 0 and
                // slot 3 gets 17 % 9 = 8. The added 2 * n keeps the operand of % positive.
                for (int i = 0; i < n; ++i) wt[i] = taps[t[2]][(oldest - 1 + 2 * n - i) % n];
                Img r(P);
                std::vector<int32_t> px(n);
                // The terms are summed in slot order, not by age, so with nine taps it is whatever
                // frame lies in slot 8 that takes the low-16-bit path of weighted().
                for (size_t p = 0; p < P; ++p) {
                    for (int i = 0; i < n; ++i) px[i] = spatial[i][p];
                    r[p] = weighted(px, wt);
                }
                resp.push_back(std::move(r));
            }
            return resp;
        };
        const std::vector<Img> g = family(gTri_, gTaps_);
        const std::vector<Img> hr = hTri_.empty() ? std::vector<Img>{} : family(hTri_, hTaps_);
        // Combines the responses at one pixel for one direction, then squares. The square reaches
        // the 16-bit limit early: 2896 gives 32761, while 2897 is already clamped to 32767.
        auto steer = [&](const std::vector<Img>& resp, const std::vector<int16_t>& k, size_t p) {
            std::vector<int32_t> px;
            for (const Img& r : resp) px.push_back(r[p]);
            const int64_t d = weighted(px, k);
            return sat(floorDiv(d * d, 256));
        };
        const int T = 2 * c_.rt + 1;
        // Advanced once per frame and before the loop over directions, so all of them write to the
        // same slot of their windows.
        if (T > 1) tIndex_ = (tIndex_ + 1) % T;
        for (size_t d = 0; d < dirs_.size(); ++d) {
            std::vector<std::vector<int16_t>> gk, hk;
            for (int i = 0; i < per_; ++i) {
                const STVec3& v = steered_[d * per_ + i];
                gk.push_back(toFixed(steering(v, static_cast<int>(g.size()))));
                hk.push_back(toFixed(steering(v, static_cast<int>(hr.size()))));
            }
            Img e(P);
            for (size_t p = 0; p < P; ++p) {
                int64_t sum = 0;
                for (int i = 0; i < per_; ++i) {
                    // Every addition is clamped on its own, first G plus H and then the sum over
                    // the steered vectors, to reproduce 16-bit saturating arithmetic.
                    int64_t one = steer(g, gk[i], p);
                    if (!hr.empty()) one = sat(one + steer(hr, hk[i], p));
                    sum = sat(sum + one);
                }
                // The offset keeps the energy at 64 or more even where the response is zero, as in
                // the border, so flat areas share the normalised total evenly instead of dividing
                // by zero.
                e[p] = sat(sum + 64);
            }
            if (T > 1) {
                tring_[d * T + tIndex_] = e;
                for (size_t p = 0; p < P; ++p) {
                    int64_t s = 0;
                    for (int k = 0; k < T; ++k) s = sat(s + tring_[d * T + k][p]);
                    // The mean uses a truncated reciprocal, 85 / 256 for three frames, so it lands
                    // slightly low: a steady 64 gives 192 * 85 >> 8 = 63. The sum is clamped
                    // beforehand, which also caps the mean of very strong energies.
                    e[p] = sat((s * (256 / T)) >> 8);
                }
            }
            energies_[d] = std::move(e);
        }
        // Normalised to 128 E / sum, rounded half away from zero (all energies are positive).
        coherent_.assign(P, 0);
        // Runs after all directions are finished, because the divisor is the sum over every one of
        // them at that pixel.
        for (size_t p = 0; p < P; ++p) {
            int64_t s = 0;
            for (const Img& e : energies_) s += e[p];
            // The sum must be taken before any energy is overwritten. With seven directions all at
            // 64, s = 448 and each becomes (16384 + 448) / 896 = 18.
            for (Img& e : energies_) e[p] = s == 0 ? 0 : static_cast<int32_t>((256 * int64_t{e[p]} + s) / (2 * s));
            // The pairs are taken by position, not by label. In the 5 and 7 direction sets entries
            // 0 to 3 are Right, Left, Up and Down, so opposing motions cancel; in the 27 direction
            // set the same four positions hold R3, R2, R1 and L3.
            const int64_t a = std::abs(energies_[1][p] - energies_[0][p]), b = std::abs(energies_[3][p] - energies_[2][p]);
            coherent_[p] = sat(2 * (a + b));
        }
    }

    const std::vector<Img>& energies() const { return energies_; }
    const Img& coherent() const { return coherent_; }

private:
    RefConfig c_;
    int w_, h_;
    std::vector<STTriplet> gTri_, hTri_;
    std::vector<std::vector<int16_t>> gTaps_, hTaps_;
    std::vector<STVec3> dirs_, steered_;
    int per_ = 1;
    // One image per direction and window slot, stored direction first: slot k of direction d is at
    // d * T + k.
    std::vector<Img> tring_;
    int tIndex_ = 0;
    std::vector<Img> energies_;
    Img coherent_;
};

// A high-contrast texture drifting diagonally with noise: strong, saturating responses
// of every sign.
cv::Mat drift(int w, int h, int t, std::mt19937& rng) {
    // The generator is passed by reference so that each frame gets fresh noise, while the fixed
    // seed in the test keeps a run repeatable.
    std::uniform_int_distribution<int> noise(-25, 25);
    cv::Mat f(h, w, CV_16S);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each frame moves the pattern 1.5 pixels to the right and 0.7 up, which together
            // shift the phase by 1.35 - 0.35 = 1 radian. The values run from 8 to 248 before
            // noise, so the clamp to 0..255 does take effect at the extremes.
            const double v = 128 + 120 * std::sin(0.9 * (x - 1.5 * t) + 0.5 * (y + 0.7 * t));
            f.at<int16_t>(y, x) = static_cast<int16_t>(std::clamp(static_cast<int>(v) + noise(rng), 0, 255));
        }
    return f;
}

void expectSame(const STBasis* b, const RefFilter& ref, const cv::Mat& coherent, const std::string& what) {
    const int w = b->m_iWidth, h = b->m_iHeight;
    const int dn = b->m_iNumDirections;
    // Limits the output to five mismatches. The count is shared by both comparisons, so if the
    // energies use it up, the coherent motion is not compared at all.
    int bad = 0;
    for (int d = 0; d < dn && bad < 5; ++d)
        for (int y = 0; y < h && bad < 5; ++y)
            for (int x = 0; x < w && bad < 5; ++x)
                if (b->m_energies[d].at<int16_t>(y, x) != ref.energies()[d][y * w + x]) {
                    ADD_FAILURE() << what << " energy " << d << " at " << x << "," << y << ": "
                                  << b->m_energies[d].at<int16_t>(y, x) << " want " << ref.energies()[d][y * w + x];
                    ++bad;
                }
    EXPECT_EQ(cv::countNonZero(b->m_energies[dn]), 0) << what;  // epsilon
    for (int y = 0; y < h && bad < 5; ++y)
        for (int x = 0; x < w && bad < 5; ++x)
            if (coherent.at<int16_t>(y, x) != ref.coherent()[y * w + x]) {
                ADD_FAILURE() << what << " coherent at " << x << "," << y << ": " << coherent.at<int16_t>(y, x)
                              << " want " << ref.coherent()[y * w + x];
                ++bad;
            }
}

TEST(STReference, EveryFrameMatchesThePlainPipeline) {
    // Widths leave a tail after the eight-pixel groups; temporal radii 0, 1 and 2; the
    // nine- and eleven-tap temporal passes and the ten-term steering use the low-16 terms.
    const RefConfig configs[] = {
        {9, 2, false, 1, kST7Dirs},
        {7, 3, false, 0, kST5Dirs},
        {7, 2, true, 0, kST7Dirs},
        {11, 2, false, 2, kST27Dirs},
    };
    const int w = 27, h = 21;
    for (const RefConfig& c : configs) {
        const std::string what = "N=" + std::to_string(c.n) + " order " + std::to_string(c.order) +
                                 (c.marg ? " marginal" : "") + " Rt=" + std::to_string(c.rt) + " set " +
                                 std::to_string(c.set);
        STBasis* b = STCreateBasis(w, h, c.n, c.order, c.marg, 0, c.rt, c.set, 1000, 1);
        ASSERT_NE(b, nullptr) << what;
        RefFilter ref(c, w, h, *b);
        std::vector<cv::Mat> ring = CreateImageArray(c.n, cv::Size(w, h), CV_16S);
        cv::Mat coherent = cv::Mat::zeros(h, w, CV_16S);
        std::mt19937 rng(3);
        int next = 0;
        // Four frames more than the ring holds, so the comparison covers the filling phase as well
        // as slots being overwritten after the wrap.
        for (int t = 0; t < c.n + 4; ++t) {
            drift(w, h, t, rng).copyTo(ring[next]);
            // Must follow the copy and precede the filtering: after the step, next names the
            // oldest slot, which is the index both the basis and the reference expect.
            next = (next + 1) % c.n;
            STFilterFrame(b, ring.data(), c.n, next);
            STCoherentMotion(b, coherent);
            ref.run(ring, next);
            expectSame(b, ref, coherent, what + " frame " + std::to_string(t));
            // HasFailure() looks at the whole test, so after a first mismatch the remaining
            // configurations stop after one frame each.
            if (HasFailure()) break;
        }
        // A fresh basis handed the full ring filters every slot on its first call.
        if (c.rt == 0) {
            // Done only for a radius of 0, since with a longer window the energies also depend on
            // earlier frames that a new basis has not seen. The reference still holds the results
            // of the last frame and is not run again.
            STBasis* fresh = STCreateBasis(w, h, c.n, c.order, c.marg, 0, c.rt, c.set, 1000, 1);
            ASSERT_NE(fresh, nullptr);
            // Its coherent motion goes into an image of another depth, converted.
            cv::Mat coh32 = cv::Mat::zeros(h, w, CV_32S), coh;
            STFilterFrame(fresh, ring.data(), c.n, next);
            STCoherentMotion(fresh, coh32);
            // Shows that the caller's image kept its own depth, and that the values were converted
            // into it.
            ASSERT_EQ(coh32.type(), CV_32S);
            coh32.convertTo(coh, CV_16S);
            expectSame(fresh, ref, coh, what + " fresh basis");
            STDestroyBasis(fresh);
        }
        STDestroyBasis(b);
    }
}

// ---------------------------------------------------------------- smoothing

TEST(STReference, SmoothingIsAGaussianWithSigmaOfTheAperture) {
    // One raw energy impulse over the flat 64: the smoothed excess falls off as
    // exp(-r^2 / (2 sigma^2)) with sigma = 2Rs + 1, the same along x and y; the flat
    // level stays 64 (the filter keeps a constant).
    for (int rs : {1, 2}) {
        STBasis* b = STCreateBasis(24, 24, 7, 2, false, rs, 0, kST7Dirs, 0, 1);
        ASSERT_NE(b, nullptr);
        const double sigma = 2 * rs + 1;
        // Writing the raw energies directly bypasses the filtering, so only the smoothing step is
        // exercised.
        for (cv::Mat& e : b->m_rawEnergies) e.setTo(cv::Scalar::all(64));
        b->m_rawEnergies[0].at<int16_t>(12, 12) = 64 + 20000;
        STOrientedEnergies(b);
        const cv::Mat& e = b->m_energies[0];
        // Comparing ratios to the centre cancels the normalisation of the kernel, leaving just its
        // shape.
        const double centre = e.at<int16_t>(12, 12) - 64;
        ASSERT_GT(centre, 0);
        for (int r = 1; r <= rs; ++r) {
            // For rs = 1 this is exp(-1 / 18) = 0.946; for rs = 2 it is 0.980 and 0.923. An
            // unweighted box would give 1 everywhere, which the 0.03 tolerance rejects at the
            // outermost r in both cases.
            const double want = std::exp(-r * r / (2 * sigma * sigma));
            EXPECT_NEAR((e.at<int16_t>(12, 12 + r) - 64) / centre, want, 0.03) << rs << " x " << r;
            EXPECT_NEAR((e.at<int16_t>(12 - r, 12) - 64) / centre, want, 0.03) << rs << " y " << r;
        }
        EXPECT_EQ(e.at<int16_t>(12, 12 + rs + 1), 64) << rs;  // outside the aperture
        EXPECT_EQ(e.at<int16_t>(2, 2), 64) << rs;
        // The impulse was put into direction 0 only, so direction 1 must stay flat at the same
        // pixel.
        EXPECT_EQ(b->m_energies[1].at<int16_t>(12, 12), 64) << rs;
        STDestroyBasis(b);
    }
}

}  // namespace
}  // namespace lensward
