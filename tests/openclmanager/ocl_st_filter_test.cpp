#include "openclmanager/ocl_st_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "background/st_filter.h"
#include "hostapi/log.h"
#include "ocl_test_env.h"

using namespace lensward;

namespace {

// The floor of the energy normalisation the model passes.
constexpr float kEpsilon = 50000.0f;

// A smooth random texture drifting right by one pixel and down by one pixel
// every second frame, stored with a row step wider than the frame.
struct MovingTexture {
    int w, h;
    cv::Mat texture;
    explicit MovingTexture(int w_, int h_) : w(w_), h(h_) {
        cv::Mat noise(h + 64, w + 64, CV_32F);
        cv::RNG rng(11);
        rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.6);
        cv::normalize(noise, noise, 0, 1, cv::NORM_MINMAX);
        cv::pow(noise, 4.0, noise);
        noise.convertTo(texture, CV_8U, 255.0);
    }
    cv::Mat frame(int t) const {
        cv::Mat padded(h, w + 5, CV_8U, cv::Scalar::all(0));
        cv::Mat view = padded(cv::Rect(0, 0, w, h));
        texture(cv::Rect(32 - t, 32 - t / 2, w, h)).copyTo(view);
        return view;
    }
};

struct Twin {
    STBasis* basis;
    std::vector<cv::Mat> ring;
    int index = 0;
    Twin(int w, int h)
        : basis(STCreateBasis(w, h, 9, 2, false, 0, 0, kST7Dirs, 0, 1)),
          ring(CreateImageArray(9, cv::Size(w, h), CV_16S)) {}
    ~Twin() { STDestroyBasis(basis); }
    void push(const cv::Mat& f) {
        f.convertTo(ring[index], CV_16S);
        index = (index + 1) % 9;
        STFilterFrame(basis, ring.data(), 9, index);
        STOrientedEnergies(basis);  // no smoothing, no temporal mean: energies + 64, in 1/256 grey^2
    }
    // The processor's energy d in squared grey levels.
    double energy(int d, int x, int y) const { return (basis->m_energies[d].at<int16_t>(y, x) - 64) * 256.0; }
};

}  // namespace

// The OpenCL filter against the processor filter on the same frames: raw and
// normalised energies agree over the interior once the ring holds nine frames.
// Sizes: one a multiple of the device's float packing, one not.
TEST(OclSpatioTemporalFilter, EnergiesMatchTheProcessorFilter) {
    OclTestEnv env;
    for (const cv::Size size : {cv::Size(64, 48), cv::Size(61, 37)}) {
        const int w = size.width, h = size.height;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        OpenCLManager mgr;
        oclManagerInit(&mgr, LENSWARD_ALGOS_DIR);
        oclSpatioTemporalFilter f;
        ASSERT_EQ(oclSpatioTemporalFilterInit(&mgr, &f, w, h), 0);
        EXPECT_EQ(f.ringIndex, 0);
        MovingTexture tex(w, h);
        Twin cpu(w, h);
        ASSERT_NE(cpu.basis, nullptr);
        std::vector<float> response(static_cast<size_t>(w) * h);
        std::vector<std::vector<float>> raw(7, std::vector<float>(response.size()));
        std::vector<std::vector<float>> norm = raw;
        double worstRaw = 0, worstNorm = 0, sumNorm = 0;
        long compared = 0;
        for (int t = 1; t <= 14; ++t) {
            const cv::Mat frame = tex.frame(t);
            cpu.push(frame);
            ASSERT_EQ(oclSpatioTemporalFilterSetInput(&f, frame.data, static_cast<int32_t>(frame.step)), 0);
            ASSERT_EQ(oclSpatioTemporalFilterFrame(&f), 0);
            EXPECT_EQ(f.ringIndex, t % 9);
            ASSERT_EQ(oclSpatioTemporalFilterComputeAllResponses(&f, kEpsilon, response.data(), 0.1f, 'M', 1.0f, 1),
                      0);
            for (int d = 0; d < 7; ++d) ASSERT_EQ(oclSpatioTemporalFilterReadEnergy(&f, d, raw[d].data()), 0);
            ASSERT_EQ(oclSpatioTemporalFilterComputeAllResponses(&f, kEpsilon, response.data(), 0.1f, 'M', 1.0f, 0),
                      0);
            for (int d = 0; d < 7; ++d) ASSERT_EQ(oclSpatioTemporalFilterReadEnergy(&f, d, norm[d].data()), 0);
            if (t < 9) continue;
            double peak = 0;
            for (int y = 4; y < h - 4; ++y)
                for (int x = 4; x < w - 4; ++x)
                    for (int d = 0; d < 7; ++d) peak = std::max(peak, cpu.energy(d, x, y));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    const bool interior = x >= 4 && x < w - 4 && y >= 4 && y < h - 4;
                    double sum = 0;
                    for (int d = 0; d < 7; ++d) sum += interior ? cpu.energy(d, x, y) : 0.0;
                    for (int d = 0; d < 7; ++d) {
                        if (!interior) {  // the filter's border is skipped, as on the processor
                            ASSERT_EQ(raw[d][i], 0.0f) << x << "," << y;
                            continue;
                        }
                        const double e = cpu.energy(d, x, y);
                        // Relative to the frame's strongest energy: the processor
                        // squares in 1/256 grey^2 steps.
                        worstRaw = std::max(worstRaw, std::fabs(raw[d][i] - e) / peak);
                        const double share = e / (sum + kEpsilon);
                        worstNorm = std::max(worstNorm, std::fabs(norm[d][i] - share));
                        sumNorm += std::fabs(norm[d][i] - share);
                        ++compared;
                    }
                }
        }
        // The processor's 8.8 taps are rounded up, which leaks a little of the
        // local mean into the derivative filters: a few percent at worst.
        EXPECT_LT(worstRaw, 0.05);
        EXPECT_LT(worstNorm, 0.03);
        EXPECT_LT(sumNorm / compared, 0.004);
        std::printf("%dx%d: worst raw %.4f of peak, worst share %.4f, mean share %.5f\n", w, h, worstRaw, worstNorm,
                    sumNorm / compared);
        oclSpatioTemporalFilterCleanup(&f);
        oclManagerRelease(&mgr);
    }
}

TEST(OclSpatioTemporalFilter, WorkSizesAndStickyFailure) {
    OclTestEnv env;
    OpenCLManager mgr;
    oclManagerInit(&mgr, LENSWARD_ALGOS_DIR);
    oclSpatioTemporalFilter f;
    {
        hostlog::ScopedCapture capture;
        ASSERT_EQ(oclSpatioTemporalFilterInit(&mgr, &f, 320, 240), 0);
        for (const char* line : {"Initializing Spatio Temporal Filters. \n", "Using Image Support Capability = 0\n",
                                 "clCreateBuffer\n", "clCreateKernels (convolutions - X,Y,Z)\n"})
            EXPECT_TRUE(capture.contains(line)) << line;
    }
    // All eight kernels exist, the three that never run too.
    for (cl_kernel k : {f.convertInput, f.convolutionRows, f.convolutionColumns, f.convolutionDepth, f.sumImages,
                        f.normalizeImages, f.coherentMotion, f.computeAllResponses})
        EXPECT_NE(k, nullptr);
    EXPECT_EQ(static_cast<int64_t>(f.workItems) * f.job.dataPacking, 320 * 240);
    // The row pass covers four pixels a work item.
    EXPECT_EQ(oclRoundUp(8, static_cast<int32_t>(oclDivUp(320, 4))), 80);
    EXPECT_EQ(oclRoundUp(8, static_cast<int32_t>(oclDivUp(240, 4))), 64);
    cv::Mat frame(240, 320, CV_8U, cv::Scalar::all(90));
    ASSERT_EQ(oclSpatioTemporalFilterSetInput(&f, frame.data, 320), 0);
    ASSERT_EQ(oclSpatioTemporalFilterFrame(&f), 0);
    EXPECT_EQ(f.ringIndex, 1);
    // Once a result failed, nothing runs any more.
    f.job.status = CL_OUT_OF_RESOURCES;
    std::vector<float> out(320 * 240, -1.0f);
    EXPECT_EQ(oclSpatioTemporalFilterFrame(&f), 1);
    EXPECT_EQ(f.ringIndex, 1);
    EXPECT_EQ(oclSpatioTemporalFilterComputeAllResponses(&f, kOclSTEpsilon, out.data(), 0.1f, 'M', 1.0f, 0), 1);
    EXPECT_EQ(oclSpatioTemporalFilterReadEnergy(&f, 0, out.data()), 1);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(f.job.status, CL_OUT_OF_RESOURCES);
    oclSpatioTemporalFilterCleanup(&f);
    oclManagerRelease(&mgr);
}
