// Basis tables and creation of the spatio-temporal filter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "background/st_filter.h"

namespace lensward {

namespace {

// Half the square root of two, so a vector such as {-kR, 0, kR} has unit length and lies 45
// degrees between the image plane and the time axis.
constexpr float kR = 0.707107f;

// The lists run in parallel: label i names vector i. labelsMarginal replaces labels only when the
// basis marginalises and the list is not empty.
struct OrientationSet {
    std::vector<STVec3> vectors;
    std::vector<const char*> labels;          // plain
    std::vector<const char*> labelsMarginal;  // empty when the same as plain
};

// Vector components are x, y and time. Order matters in the sets used for motion: the filter code
// takes energies 0 and 1 as one opposing pair along x and 2 and 3 as the pair along y. An index
// that matches no case falls into the seven-direction set.
OrientationSet orientationSet(int32_t index) {
    const float p = 0.525731f, q = 0.850651f;
    const float k = 0.57735f, u = 0.9342f, v = 0.3568f;
    switch (index) {
        // Apart from the first, these vectors are not of unit length. They are steered as they
        // stand, so their length scales the response; with marginalising only their direction
        // counts, because the derived vectors are normalised.
        case kSTScaleWeights:
            return {{{1, 0, 0},
                     {0.033744f, 0.134803f, 0.174541f},
                     {-0.270759f, -0.716497f, 0},
                     {0.716497f, 0.270759f, -0.174541f},
                     {-0.134803f, -0.033744f, -0.004826f}},
                    {"Right", "Epsilon", "Left", "Epsilon", "Right"},
                    {"Left", "Epsilon", "Right", "Left", "Up"}};
        case kST5Dirs:
            return {{{-kR, 0, kR}, {kR, 0, kR}, {0, kR, kR}, {0, -kR, kR}, {0, 0, 1}},
                    {"Right", "Left", "Up", "Down", "Flicker"},
                    {"Left", "Right", "Down", "Up", "Static"}};
        case kST27Dirs:
            return {{{-0.5f, 0, 0.866025f}, {-0.707107f, 0, 0.707107f}, {-0.866025f, 0, 0.5f},
                     {0.5f, 0, 0.866025f}, {0.707107f, 0, 0.707107f}, {0.866025f, 0, 0.5f},
                     {0, 0.5f, 0.866025f}, {0, 0.707107f, 0.707107f}, {0, 0.866025f, 0.5f},
                     {0, -0.5f, 0.866025f}, {0, -0.707107f, 0.707107f}, {0, -0.866025f, 0.5f},
                     {-0.408248f, 0.57735f, 0.707107f}, {-0.57735f, 0.57735f, 0.57735f},
                     {-0.707107f, 0.57735f, 0.408248f}, {0.408248f, 0.57735f, 0.707107f},
                     {0.57735f, 0.57735f, 0.57735f}, {0.707107f, 0.57735f, 0.408248f},
                     {-0.408248f, -0.57735f, 0.707107f}, {-0.57735f, -0.57735f, 0.57735f},
                     {-0.707107f, -0.57735f, 0.408248f}, {0.408248f, -0.57735f, 0.707107f},
                     {0.57735f, -0.57735f, 0.57735f}, {0.707107f, -0.57735f, 0.408248f},
                     {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                    {"R3", "R2", "R1", "L3", "L2", "L1", "U3", "U2", "U1", "D3", "D2", "D1", "RU3", "RU2",
                     "RU1", "LU3", "LU2", "LU1", "RD3", "RD2", "RD1", "LD3", "LD2", "LD1", "StaticV",
                     "StaticH", "Flicker"},
                    {}};
        case kST6DirsEven:
            return {{{p, 0, q}, {-p, 0, q}, {q, p, 0}, {q, -p, 0}, {0, q, p}, {0, q, -p}},
                    {" AA,  0, BB", "-AA,  0, BB", " BB, AA,  0", " BB,-AA,  0", "  0, BB, AA",
                     "  0, BB,-AA"},
                    {}};
        case kST10DirsEven:
            return {{{-k, k, k}, {k, k, k}, {-k, -k, k}, {k, -k, k}, {u, 0, v}, {-u, 0, v}, {v, u, 0},
                     {v, -u, 0}, {0, v, u}, {0, -v, u}},
                    {"RU_10", "LU_10", "RD_10", "LD_10", "L_10", "R_10", "U_10", "D_10", "SF1_10",
                     "SF2_10"},
                    {}};
        case kST20DirsEven:
            return {{{k, k, k}, {k, k, -k}, {k, -k, k}, {k, -k, -k}, {-k, k, k}, {-k, k, -k},
                     {-k, -k, k}, {-k, -k, -k}, {0, v, u}, {0, v, -u}, {0, -v, u}, {0, -v, -u},
                     {u, 0, v}, {u, 0, -v}, {-u, 0, v}, {-u, 0, -v}, {v, u, 0}, {v, -u, 0},
                     {-v, u, 0}, {-v, -u, 0}},
                    {"DD01", "DD02", "DD03", "DD04", "DD05", "DD06", "DD07", "DD08", "DD09", "DD10",
                     "DD11", "DD12", "DD13", "DD14", "DD15", "DD16", "DD17", "DD18", "DD19", "DD20"},
                    {}};
        case kST7Dirs:
        default:
            return {{{-kR, 0, kR}, {kR, 0, kR}, {0, kR, kR}, {0, -kR, kR}, {1, 0, 0}, {0, 1, 0},
                     {0, 0, 1}},
                    {"Right", "Left", "Up", "Down", "StaticV", "StaticH", "Flicker"},
                    {"Left", "Right", "Down", "Up", "FlickerV", "FlickerH", "Static"}};
    }
}

// Tap rows sampled at x_i = s * (i - (N - 1) / 2); every size is the centre of the
// 13-tap table because the samples do not depend on N but through the centre.
void fillTable(std::vector<float>& table, int rows, int n, double s, int kind) {
    // Row r occupies elements r * n to r * n + n - 1, the layout that tapRow and the temporal
    // weights rely on.
    table.assign(static_cast<size_t>(rows) * n, 0.0f);
    for (int i = 0; i < n; ++i) {
        // Samples are symmetric about 0. With n = 7 and s = 0.67 they run from -2.01 to 2.01 in
        // steps of 0.67, and the middle tap sits at x = 0.
        const double x = s * (i - (n - 1) / 2.0);
        const double g = std::exp(-x * x);
        // Five entries cover the largest row count; kind 0 fills four and is called with rows = 4.
        double v[5] = {0, 0, 0, 0, 0};
        if (kind == 0) {  // order 2, G
            // Row 0 carries the pure second derivative, row 1 the plain Gaussian. Rows 2 and 3 are
            // the two odd factors of a mixed term; the constant 1.6459228 = 2 * 0.8229614 sits in
            // row 2 alone, so that their product carries it once.
            v[0] = 0.8229614 * (2 * x * x - 1) * g;
            v[1] = g;
            v[2] = 1.6459228 * x * g;
            v[3] = x * g;
        } else if (kind == 1) {  // order 2, H
            // Third-degree partner of the second-order G filter. Squaring both responses and
            // adding them gives an energy that depends little on the phase of the pattern, which G
            // alone cannot do.
            v[0] = 0.877776 * (x * x * x - 2.254 * x) * g;
            v[1] = 0.877776 * (x * x - 0.751333) * g;
            v[2] = g;
            v[3] = 0.877776 * x * g;
            v[4] = x * g;
        } else {  // order 3, G
            v[0] = 0.736 * (3 * x - 2 * x * x * x) * g;
            v[1] = x * g;
            v[2] = 0.736 * (1 - 2 * x * x) * g;
            v[3] = g;
            v[4] = -1.472 * x * g;
        }
        for (int r = 0; r < rows; ++r) table[static_cast<size_t>(r) * n + i] = static_cast<float>(v[r]);
    }
}

STVec3 normalise(const STVec3& a) {
    const float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // The zero vector has no direction and is returned unchanged, which avoids a division by zero.
    if (len == 0.0f) return a;
    return {a[0] / len, a[1] / len, a[2] / len};
}

STVec3 cross(const STVec3& a, const STVec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Builds the taps for the spatial smoothing of the energies. Radius 0 yields the single tap 256,
// which is 1.0 in 8.8 format.
std::vector<int16_t> gaussianTaps(int radius) {
    // Aperture and sigma both 2Rs + 1; taps rounded to 8.8 with the centre absorbing
    // the rounding so that a flat image stays flat.
    const int size = 2 * radius + 1;
    const double sigma = size;
    std::vector<double> k(size);
    double sum = 0;
    for (int i = 0; i < size; ++i) {
        const double x = i - radius;
        k[i] = std::exp(-x * x / (2 * sigma * sigma));
        sum += k[i];
    }
    std::vector<int16_t> taps(size);
    int total = 0;
    for (int i = 0; i < size; ++i) {
        taps[i] = static_cast<int16_t>(std::lround(k[i] / sum * 256.0));
        total += taps[i];
    }
    // For radius 1 the rounded taps are 84, 89, 84 with total 257, so the centre drops to 88 and
    // the sum is exactly 256.
    taps[radius] = static_cast<int16_t>(taps[radius] + (256 - total));
    return taps;
}

}  // namespace

// The position in kNames is the returned index, so the order of the names must follow the values
// orientationSet switches on. A null or unknown name selects the seven-direction set.
int32_t STOrientationSetFromName(const char* name) {
    if (name == nullptr) return kST7Dirs;
    static const char* const kNames[] = {"ScaleWeights", "5Dirs", "7Dirs", "27Dirs",
                                         "6DirsEven", "10DirsEven", "20DirsEven"};
    // The bound repeats the length of kNames and has to change together with it.
    for (int i = 0; i < 7; ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    return kST7Dirs;
}

// Converts to 8.8 fixed point, where 256 stands for 1.0. Values beyond the 16-bit range are
// clamped, and a count of zero or less gives an empty vector.
std::vector<int16_t> STToFixed(const float* values, int count) {
    std::vector<int16_t> out(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i) {
        const float v = values[i];
        if (std::fabs(v) > 128.0f)
            std::printf("Possible loss of integer precision when converting %2f to fixed precision\n", v);
        // Rounds up, not to nearest: 0.1 becomes 25.6 and then 26, while -0.1 becomes -25. Taps
        // and steering weights are therefore not mirror images under a change of sign.
        const float f = std::ceil(v * 256.0f);
        out[i] = static_cast<int16_t>(f < -32768.0f ? -32768 : (f > 32767.0f ? 32767 : static_cast<int>(f)));
    }
    return out;
}

// These are the coefficients of (a x + b y + c t) raised to the second or third power; count 6
// selects the square and other counts the cube. Coefficient f weights response f, so this order
// and the triplet order must change together. For {-kR, 0, kR} the square gives about 0.5, 0, 0,
// -1, 0, 0.5.
std::vector<float> STSteeringCoefficients(const STVec3& d, int count) {
    const float a = d[0], b = d[1], c = d[2];
    if (count == 6) return {a * a, 2 * a * b, b * b, 2 * a * c, 2 * b * c, c * c};
    return {a * a * a, 3 * a * a * b, 3 * a * b * b, b * b * b, 3 * a * a * c,
            6 * a * b * c, 3 * b * b * c, 3 * a * c * c, 3 * b * c * c, c * c * c};
}

// Returns derivOrder + 1 unit vectors, evenly spread over half a turn in the plane perpendicular
// to n. Half a turn is enough because the opposite vector gives the same squared response. Order 3
// yields 0, 45, 90 and 135 degrees.
std::vector<STVec3> STMarginalDirections(const STVec3& n, int32_t derivOrder) {
    STVec3 a{1, 0, 0};
    // The helper axis must not be parallel to n, or the cross product is zero and the resulting
    // vectors collapse to zero. The x axis is kept only for n[0] between about 0.001 and 0.999;
    // for n = {1, 0, 0} the tilted axis takes over.
    if (std::fabs(n[0] - 0.5f) > 0.499f) a = normalise(STVec3{1, 2, 3});
    const STVec3 u = normalise(cross(n, a));
    const STVec3 v = normalise(cross(n, u));
    std::vector<STVec3> w;
    for (int i = 0; i <= derivOrder; ++i) {
        const double ang = i * CV_PI / (derivOrder + 1);
        const float cs = static_cast<float>(std::cos(ang)), sn = static_cast<float>(std::sin(ang));
        w.push_back(normalise({cs * u[0] + sn * v[0], cs * u[1] + sn * v[1], cs * u[2] + sn * v[2]}));
    }
    return w;
}

// Fills the parts of the basis that do not depend on the image size. Size and order are checked
// before the first write, so a false return leaves the basis untouched.
bool STFillBasisTables(STBasis* b, int32_t filterSize, int32_t derivOrder, bool marginalize,
                       int32_t orientationSetIndex) {
    const bool sizeOk = filterSize == 7 || filterSize == 9 || filterSize == 11 || filterSize == 13;
    if (!sizeOk || (derivOrder != 2 && derivOrder != 3)) return false;
    const int n = filterSize;
    b->m_iFilterSize = n;
    b->m_iDerivOrder = derivOrder;
    b->m_bMarginalize = marginalize;
    // The H family takes part only for order 2 without marginalising. Later steps test this flag
    // or m_iNumH to leave it out.
    b->m_bUseH = derivOrder == 2 && !marginalize;
    if (derivOrder == 2) {
        b->m_iGRows = 4;
        fillTable(b->m_gTable, 4, n, 0.67, 0);
        b->m_iHRows = 5;
        fillTable(b->m_hTable, 5, n, 0.67, 1);
        // A triplet names the tap rows for x, y and time. The order follows the steering
        // coefficients: {2, 3, 1} is the xy term, odd along x and y and plain along time, and is
        // weighted by 2ab.
        b->m_gTriplets = {{0, 1, 1}, {2, 3, 1}, {1, 0, 1}, {2, 1, 3}, {1, 2, 3}, {1, 1, 0}};
        b->m_hTriplets = {{0, 2, 2}, {1, 4, 2}, {4, 1, 2}, {2, 0, 2}, {1, 2, 4},
                          {3, 4, 4}, {2, 1, 4}, {4, 2, 1}, {2, 4, 1}, {2, 2, 0}};
    } else {
        b->m_iGRows = 5;
        fillTable(b->m_gTable, 5, n, 0.5, 2);
        b->m_iHRows = 0;
        b->m_hTable.clear();
        b->m_gTriplets = {{0, 3, 3}, {2, 1, 4}, {1, 2, 3}, {3, 1, 3}, {2, 3, 1},
                          {4, 1, 1}, {3, 2, 1}, {1, 3, 2}, {3, 1, 2}, {3, 3, 0}};
        b->m_hTriplets.clear();
    }
    b->m_iNumG = static_cast<int32_t>(b->m_gTriplets.size());
    b->m_iNumH = b->m_bUseH ? static_cast<int32_t>(b->m_hTriplets.size()) : 0;
    // With no H triplets left, STCreateBasis builds no H pairs, in step with m_iNumH = 0.
    if (!b->m_bUseH) b->m_hTriplets.clear();

    const OrientationSet set = orientationSet(orientationSetIndex);
    // Records the set actually used: an index out of range is stored as the seven-direction set,
    // the same choice orientationSet makes by default.
    b->m_iOrientationSet = (orientationSetIndex >= 0 && orientationSetIndex <= 6) ? orientationSetIndex : kST7Dirs;
    b->m_directions = set.vectors;
    b->m_iNumDirections = static_cast<int32_t>(set.vectors.size());
    b->m_labels = (marginalize && !set.labelsMarginal.empty()) ? set.labelsMarginal : set.labels;
    // The extra label belongs to the extra energy image that STCreateBasis allocates after the
    // directions, so labels and energies have equal counts.
    b->m_labels.push_back("Epsilon");
    b->m_marginal.clear();
    // Vectors are stored direction by direction, derivOrder + 1 for each, and STFilterFrame finds
    // vector i of direction d at d * (derivOrder + 1) + i. Seven directions with order 3 give 28
    // vectors.
    if (marginalize)
        for (const STVec3& d : b->m_directions)
            for (const STVec3& w : STMarginalDirections(d, derivOrder)) b->m_marginal.push_back(w);
    return true;
}

std::vector<cv::Mat> CreateImageArray(int count, cv::Size size, int type) {
    std::vector<cv::Mat> a;
    a.reserve(count > 0 ? count : 0);
    // Each image needs its own allocation. Filling the vector with copies of one cv::Mat would
    // make them all share the same pixels.
    for (int i = 0; i < count; ++i) a.push_back(cv::Mat::zeros(size, type));
    return a;
}

void SetImageArray16s(std::vector<cv::Mat>& images, int16_t value) {
    for (cv::Mat& m : images) m.setTo(cv::Scalar::all(value));
}

// Builds a complete basis or returns null; the caller owns the result and frees it with
// STDestroyBasis. The image must be at least filterSize in both directions, so that the filtered
// interior has at least one pixel.
STBasis* STCreateBasis(int32_t width, int32_t height, int32_t filterSize, int32_t derivOrder,
                       bool marginalize, int32_t spatialRadius, int32_t temporalRadius,
                       int32_t orientationSetIndex, int32_t epsilon, int32_t fgFrames) {
    STBasis* b = new (std::nothrow) STBasis;
    if (b == nullptr) return nullptr;
    if (!STFillBasisTables(b, filterSize, derivOrder, marginalize, orientationSetIndex) ||
        width < filterSize || height < filterSize) {
        std::printf("STCreateBasis: could not create basis; Aborting\n");
        delete b;
        return nullptr;
    }
    try {
        const int n = filterSize;
        const cv::Size size(width, height);
        b->m_iWidth = width;
        b->m_iHeight = height;
        b->m_iEpsilon = epsilon;
        // The clamp protects the fixed pointer array and the padded row in smooth, both of which
        // are sized from kSTMaxRadius.
        const int rs = std::clamp(spatialRadius, 0, kSTMaxRadius);
        const int rt = std::clamp(temporalRadius, 0, kSTMaxRadius);
        b->m_iSpatialWindow = 2 * rs + 1;
        b->m_iTemporalWindow = 2 * rt + 1;

        b->m_gTaps = STToFixed(b->m_gTable.data(), b->m_iGRows * n);
        if (b->m_bUseH) {
            b->m_hTaps = STToFixed(b->m_hTable.data(), b->m_iHRows * n);
        }
        // A response needs only one row, because STFilterFrame steers each row into the energies
        // before it computes the next.
        b->m_gResponses = CreateImageArray(b->m_iNumG, cv::Size(width, 1), CV_16S);
        b->m_hResponses = CreateImageArray(b->m_iNumH, cv::Size(width, 1), CV_16S);

        // Distinct x rows and (x, y) pairs over both families.
        auto tapRow = [&](bool h, int r) {
            const std::vector<int16_t>& t = h ? b->m_hTaps : b->m_gTaps;
            return std::vector<int16_t>(t.begin() + static_cast<ptrdiff_t>(r) * n,
                                        t.begin() + static_cast<ptrdiff_t>(r + 1) * n);
        };
        // Returns the index of the (x, y) pair for a triplet, adding it on first use. Rows are
        // compared by their taps and not by number, so the families can share work: G triplet {1,
        // 1, 0} and H triplet {2, 2, 0} both use the plain Gaussian in x and y and get the same
        // pair.
        auto pairOf = [&](bool h, const STTriplet& tr) {
            const std::vector<int16_t> xt = tapRow(h, tr[0]);
            int xi = 0;
            while (xi < static_cast<int>(b->m_xTaps.size()) && b->m_xTaps[xi] != xt) ++xi;
            if (xi == static_cast<int>(b->m_xTaps.size())) b->m_xTaps.push_back(xt);
            const std::vector<int16_t> yt = tapRow(h, tr[1]);
            for (size_t p = 0; p < b->m_spatial.size(); ++p)
                if (b->m_spatial[p].xPlane == xi && b->m_spatial[p].yTaps == yt) return static_cast<int>(p);
            STSpatialPair sp;
            sp.xPlane = xi;
            sp.yTaps = yt;
            b->m_spatial.push_back(std::move(sp));
            return static_cast<int>(b->m_spatial.size() - 1);
        };
        for (const STTriplet& tr : b->m_gTriplets) b->m_gPair.push_back(pairOf(false, tr));
        for (const STTriplet& tr : b->m_hTriplets) b->m_hPair.push_back(pairOf(true, tr));
        b->m_xPlanes = CreateImageArray(static_cast<int>(b->m_xTaps.size()), size, CV_16S);
        // All caches share each image row: row y of every pair and slot is one contiguous
        // run, so the temporal pass reads a single stream.
        const int pairs = static_cast<int>(b->m_spatial.size());
        b->m_cacheRows = cv::Mat::zeros(height, pairs * n * width, CV_16S);
        // Each cache is a view into m_cacheRows, not a copy. In every row, slot s of pair p starts
        // at column (p * n + s) * width.
        for (int p = 0; p < pairs; ++p)
            b->m_spatial[p].cache = b->m_cacheRows.colRange(p * n * width, (p + 1) * n * width);

        // Steering coefficients of every steered vector (the marginal ones when marginalising).
        const std::vector<STVec3>& steered = marginalize ? b->m_marginal : b->m_directions;
        // Coefficients are appended vector by vector, so those of vector v start at v * m_iNumG
        // and v * m_iNumH; steerRow depends on this layout.
        for (const STVec3& d : steered) {
            const std::vector<float> gc = STSteeringCoefficients(d, b->m_iNumG);
            const std::vector<int16_t> gf = STToFixed(gc.data(), b->m_iNumG);
            b->m_gSteer.insert(b->m_gSteer.end(), gf.begin(), gf.end());
            if (b->m_bUseH) {
                const std::vector<float> hc = STSteeringCoefficients(d, b->m_iNumH);
                const std::vector<int16_t> hf = STToFixed(hc.data(), b->m_iNumH);
                b->m_hSteer.insert(b->m_hSteer.end(), hf.begin(), hf.end());
            }
        }
        b->m_smoothTaps = gaussianTaps(rs);

        const int d = b->m_iNumDirections;
        b->m_energies = CreateImageArray(d + 1, size, CV_16S);
        b->m_rawEnergies.clear();
        // The filter never writes the outer (n - 1) / 2 pixels. Starting at 64 gives them the
        // value of an interior pixel with no response.
        for (int i = 0; i < d; ++i) b->m_rawEnergies.push_back(cv::Mat(size, CV_16S, cv::Scalar::all(64)));
        if (b->m_iTemporalWindow > 1) b->m_temporalRing = CreateImageArray(d * b->m_iTemporalWindow, size, CV_16S);
        b->m_iTemporalIndex = 0;
        b->m_scratch = CreateImageArray(2, size, CV_16S);
        // Shared row scratch: smooth pads a row here by the radius on each side, and STFilterFrame
        // places two separate work rows in it.
        b->m_rows.assign(static_cast<size_t>(width + 2 * kSTMaxRadius + 16) * 8, 0);

        const int f = std::clamp(fgFrames, 1, kSTMaxFgFrames);
        // The behaviour channels number five whatever the orientation set: two along x, two along
        // y and one for little or no motion.
        b->m_iNumChannels = 5;
        b->m_bgChannels = CreateImageArray(5, size, CV_16S);
        b->m_bgAccum = CreateImageArray(5, size, CV_32F);
        b->m_windowSums = CreateImageArray(5, size, CV_16S);
        b->m_iFgWindow = f;
        b->m_iChannelRingSlots = f;
        // The index names the newest slot and is advanced before storing, so starting at f - 1
        // puts the first frame in slot 0.
        b->m_iChannelRingIndex = f - 1;
        b->m_channelRing = CreateImageArray(f * 5, size, CV_16S);
        b->m_bPrimed = false;
    } catch (const std::exception& e) {
        std::printf("STCreateBasis: could not create basis (%s); Aborting\n", e.what());
        delete b;
        return nullptr;
    }
    return b;
}

// Releases the basis with all its images; null is accepted.
void STDestroyBasis(STBasis* basis) { delete basis; }

}  // namespace lensward
