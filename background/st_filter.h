// Spatio-temporal oriented-energy filter: a ring of N grey frames filtered with a
// separable steerable basis of second (or third) derivatives of a Gaussian and their
// Hilbert companions along x, y and t, steered to a set of space-time directions,
// squared into oriented energies, smoothed, averaged and normalised; motion measures
// (coherent motion, direction flow, direction channels, the Behaviour comparison) are
// derived from the energies. All image work is 16-bit signed with 8.8 weights.
//
// Diagnostics of this filter go to the standard output, not the host log.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace lensward {

using STVec3 = std::array<float, 3>;
using STTriplet = std::array<int, 3>;  // tap row along x, along y, along t

// One distinct (x taps, y taps) pair of the basis: its spatially filtered frames are
// kept for every ring slot in one image whose row y holds the N slot rows side by
// side (slot j at columns j*W .. j*W+W-1), so the temporal pass reads one stream.
struct STSpatialPair {
    int xPlane = 0;              // index of the x-filtered frame it starts from
    std::vector<int16_t> yTaps;  // N fixed-point taps along y
    cv::Mat cache;               // H x (N*W), CV_16S, borders zero (a view of m_cacheRows)
};

struct STBasis {
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    int32_t m_iFilterSize = 0;  // N: 7, 9, 11 or 13
    int32_t m_iDerivOrder = 0;  // 2 or 3
    int32_t m_iNumDirections = 0;
    bool m_bMarginalize = false;
    bool m_bUseH = false;  // order 2 without marginalising
    int32_t m_iSpatialWindow = 1;   // 2Rs + 1
    int32_t m_iTemporalWindow = 1;  // 2Rt + 1
    int32_t m_iOrientationSet = 0;
    int32_t m_iEpsilon = 0;

    int32_t m_iGRows = 0;         // rows of the G tap table (order + 2)
    int32_t m_iHRows = 0;         // rows of the H tap table (5, or 0 for order 3)
    std::vector<float> m_gTable;  // m_iGRows x N
    std::vector<float> m_hTable;  // m_iHRows x N
    int32_t m_iNumG = 0;
    int32_t m_iNumH = 0;
    std::vector<STTriplet> m_gTriplets;
    std::vector<STTriplet> m_hTriplets;
    std::vector<const char*> m_labels;  // D + 1, the last "Epsilon"
    std::vector<STVec3> m_directions;   // D
    std::vector<STVec3> m_marginal;     // D x (order + 1), only when marginalising

    // Responses of the row being filtered (one row per filter): each row is steered as
    // soon as it is made, so the full response images never travel through memory.
    std::vector<cv::Mat> m_gResponses;  // one per G filter, 1 x W
    std::vector<cv::Mat> m_hResponses;  // one per H filter, 1 x W
    std::vector<cv::Mat> m_rawEnergies;  // D steered energies plus 64, before smoothing
    std::vector<cv::Mat> m_energies;    // D + 1; image D is the epsilon channel (zero)

    // Spatial caches. Filters with equal x taps share one x-filtered frame and filters
    // with equal (x, y) taps share one cache: the results are the same numbers.
    std::vector<std::vector<int16_t>> m_xTaps;  // distinct x tap rows
    std::vector<cv::Mat> m_xPlanes;             // the newest frame filtered along x
    std::vector<STSpatialPair> m_spatial;
    cv::Mat m_cacheRows;  // H x (pairs * N * W): the pair caches side by side
    std::vector<int> m_gPair;  // spatial pair of each G filter
    std::vector<int> m_hPair;  // spatial pair of each H filter
    bool m_bPrimed = false;

    std::vector<cv::Mat> m_temporalRing;  // D x (2Rt + 1), channel-major (unused for Rt = 0)
    int32_t m_iTemporalIndex = 0;

    std::vector<int16_t> m_gTaps;  // fixed-point G taps, m_iGRows x N
    std::vector<int16_t> m_hTaps;  // fixed-point H taps, (order + 3) x N
    std::vector<int16_t> m_gSteer;  // per steered vector: m_iNumG fixed-point coefficients
    std::vector<int16_t> m_hSteer;  // per steered vector: m_iNumH coefficients
    std::vector<int16_t> m_smoothTaps;  // 2Rs + 1 fixed-point Gaussian taps (sum 256)

    std::vector<cv::Mat> m_scratch;  // full-size 16-bit work images (borders zero)
    std::vector<int16_t> m_rows;     // per-row work buffers

    // Behaviour state.
    int32_t m_iNumChannels = 5;
    std::vector<cv::Mat> m_bgChannels;  // 5, CV_16S
    std::vector<cv::Mat> m_bgAccum;     // 5, CV_32F
    std::vector<cv::Mat> m_windowSums;  // 5, CV_16S
    int32_t m_iBgWindow = 1;            // B
    int32_t m_iFgWindow = 1;            // F
    int32_t m_iWindowFlag = 0;
    int32_t m_iStartFrame = 0;
    std::vector<cv::Mat> m_channelRing;  // F x 5, slot-major
    int32_t m_iChannelRingIndex = 0;
    int32_t m_iChannelRingSlots = 1;
};

// Orientation sets by index.
enum STOrientationSetIndex : int32_t {
    kSTScaleWeights = 0,
    kST5Dirs = 1,
    kST7Dirs = 2,
    kST27Dirs = 3,
    kST6DirsEven = 4,
    kST10DirsEven = 5,
    kST20DirsEven = 6,
};

// Largest integration radius accepted; larger ones are clamped (the temporal ring
// holds D x (2R + 1) full images).
constexpr int32_t kSTMaxRadius = 15;
// Largest Behaviour window accepted (the channel ring holds 5 x F full images).
constexpr int32_t kSTMaxFgFrames = 1000;

// Builds a basis, or returns nullptr (with a message) for an unsupported filter size
// or derivative order, or a processing size smaller than the filter.
STBasis* STCreateBasis(int32_t width, int32_t height, int32_t filterSize, int32_t derivOrder,
                       bool marginalize, int32_t spatialRadius, int32_t temporalRadius,
                       int32_t orientationSet, int32_t epsilon, int32_t fgFrames);
void STDestroyBasis(STBasis* basis);

// Tap tables, triplets, directions and labels; false when no G table exists for the
// filter size and order.
bool STFillBasisTables(STBasis* basis, int32_t filterSize, int32_t derivOrder, bool marginalize,
                       int32_t orientationSet);
int32_t STOrientationSetFromName(const char* name);
// The order + 1 marginal vectors of a direction.
std::vector<STVec3> STMarginalDirections(const STVec3& n, int32_t derivOrder);

// 16-bit 8.8 copies: ceil(x * 256).
std::vector<int16_t> STToFixed(const float* values, int count);

// Steering coefficients of a direction, in filter order (6 for order 2 G, 10 otherwise).
std::vector<float> STSteeringCoefficients(const STVec3& d, int count);

// One valid-region convolution pass with kw x kh taps (N x 1 or 1 x N), sums divided by
// `divisor` (rounded to nearest) and saturated; results centred, borders untouched.
void STFilter1D16s(const cv::Mat& src, const int16_t* kernel, int kw, int kh, cv::Mat& dst,
                   int divisor);

// Fixed-point weighted sums (see st_kernels.h for the exact arithmetic).
bool WeightedSum16s(const cv::Mat* images, int count, const int16_t* weights, cv::Mat& out);
void AccumulateWeighted16s(const cv::Mat& image, int16_t weight, cv::Mat& out);
void STWeightedSum(STBasis* basis, const int16_t* weights, const cv::Mat* images, int count,
                   cv::Mat& out);

// Image arrays of one depth, zero-filled.
std::vector<cv::Mat> CreateImageArray(int count, cv::Size size, int type);
void SetImageArray16s(std::vector<cv::Mat>& images, int16_t value);

// Per frame: STFilterFrame, STCoherentMotion, then the measures the owner needs.
void STFilterFrame(STBasis* basis, const cv::Mat* ring, int32_t ringCount, int32_t oldest);
void STOrientedEnergies(STBasis* basis);
void STCoherentMotion(STBasis* basis, cv::Mat& out);
void STDirectionFlow(STBasis* basis, cv::Mat& flow);  // flow: CV_16SC2, processing size
void STDirectionChannels(STBasis* basis, const cv::Mat& flow);
void STDirectionSelect(const cv::Mat& flow, double threshold, float cosA, float sinA, cv::Mat& out);

// Behaviour mode.
void STSetWindowParams(STBasis* basis, int32_t bgFrames, int32_t fgFrames, int32_t flag,
                       int32_t startFrame);
void STRingStore(STBasis* basis);
void STRunningSums(STBasis* basis, std::vector<cv::Mat>& sums, bool subtract);
void STUpdateBackgroundEnergy(STBasis* basis, double rate, const cv::Mat* image, bool first);
void STCompareEnergies(STBasis* basis, const std::vector<cv::Mat>& sums,
                       const std::vector<cv::Mat>& background, cv::Mat& out);
void STMotionMask(STBasis* basis, double threshold, cv::Mat& out);

// Mean of a k x k window, rounded to nearest. With `interiorOnly` only the pixels whose
// window lies inside the image are written; otherwise borders are replicated.
void stBoxMean16s(const cv::Mat& src, cv::Mat& dst, int k, bool interiorOnly);

}  // namespace lensward
