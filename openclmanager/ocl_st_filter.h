// Oriented-energy filter on an OpenCL device, fixed to a ring of nine frames,
// the 9-tap order-2 G2/H2 basis (not marginalised) and the seven "7Dirs"
// directions. Frames, the spatially filtered ring, the basis responses and the
// energies live in float buffers on the device; kernels come from
// "kSpatioTemporalFilter.cl".
//
// Every operation keeps the last OpenCL result in the job status, refuses all
// work while it is non-zero (a failure is sticky) and returns 1 then, else 0.
#pragma once

#include <array>
#include <cstdint>

#include "openclmanager/ocl_manager.h"

namespace lensward {

constexpr int32_t kOclSTRing = 9;
constexpr int32_t kOclSTTaps = 9;
constexpr int32_t kOclSTDirections = 7;
constexpr int32_t kOclSTGFilters = 6;
constexpr int32_t kOclSTHFilters = 10;
// The default denominator floor of the energy normalisation, in squared grey levels.
constexpr float kOclSTEpsilon = 50000.0f;
// Largest frame the filter accepts (its plane offsets stay within 32 bits on the device).
constexpr int64_t kOclSTMaxPixels = int64_t{1} << 23;

struct oclSpatioTemporalFilter {
    OpenCLManager* manager = nullptr;
    OclJob job;

    cl_kernel convertInput = nullptr;
    cl_kernel convolutionRows = nullptr;
    cl_kernel convolutionColumns = nullptr;
    cl_kernel convolutionDepth = nullptr;
    cl_kernel sumImages = nullptr;
    cl_kernel normalizeImages = nullptr;
    cl_kernel coherentMotion = nullptr;
    cl_kernel computeAllResponses = nullptr;

    cl_mem input = nullptr;      // 8-bit frame, dense
    cl_mem volume = nullptr;     // 9 planes: the ring of frames
    cl_mem scratch = nullptr;    // 10 planes: row pass per slot; plane 0 also the response
    cl_mem gResponses = nullptr; // 6 planes
    cl_mem hResponses = nullptr; // 10 planes
    cl_mem energies = nullptr;   // 7 planes
    cl_mem gTaps = nullptr;      // 4 rows x 9, reversed
    cl_mem hTaps = nullptr;      // 5 rows x 9, reversed
    cl_mem gCache = nullptr;     // 7 x 9 planes: filter f, slot s at f * 9 + s
    cl_mem hCache = nullptr;     // 11 x 9 planes
    cl_mem gSteering = nullptr;  // 7 x 6, direction-major
    cl_mem hSteering = nullptr;  // 7 x 10

    size_t planeBytes = 0;  // one padded plane on the device
    int32_t width = 0;
    int32_t height = 0;
    int32_t ringCount = kOclSTRing;
    int32_t workItems = 0;  // padded pixels / data packing
    const uint8_t* hostFrame = nullptr;
    int32_t hostStep = 0;
    int32_t ringIndex = 0;  // the slot the next frame goes to
    // Tap rows along (x, y, t) of each basis filter.
    std::array<int32_t, 3> gTriplets[kOclSTGFilters] = {};
    std::array<int32_t, 3> hTriplets[kOclSTHFilters] = {};
};

// Builds the job, buffers (all zero), kernels and tables. 0 or 1.
int oclSpatioTemporalFilterInit(OpenCLManager* manager, oclSpatioTemporalFilter* f, int32_t width, int32_t height);
// Binds the host frame (rows `step` bytes apart) the next upload reads.
int oclSpatioTemporalFilterSetInput(oclSpatioTemporalFilter* f, const uint8_t* frame, int32_t step);
// Writes the host frame and converts it into the volume plane at the ring index.
int oclSpatioTemporalFilterUploadFrame(oclSpatioTemporalFilter* f);
// Upload, advance the ring, separable 3-D filtering of the new frame.
int oclSpatioTemporalFilterFrame(oclSpatioTemporalFilter* f);
// Steering and energies on the device; reads the response plane (width x height
// floats, dense) into `hostResponse`.
int oclSpatioTemporalFilterComputeAllResponses(oclSpatioTemporalFilter* f, float epsilon, float* hostResponse,
                                               float threshold, char mode, float gain, int32_t rawEnergies);
// Reads energy plane k (width x height floats, dense; blocking).
int oclSpatioTemporalFilterReadEnergy(oclSpatioTemporalFilter* f, int32_t k, float* hostPlane);
int oclSpatioTemporalFilterConvolveRows(oclSpatioTemporalFilter* f, cl_mem src, cl_mem dst, cl_mem taps,
                                        int32_t srcPlane, int32_t dstPlane, int32_t tapOffset);
int oclSpatioTemporalFilterConvolveColumns(oclSpatioTemporalFilter* f, cl_mem src, cl_mem dst, cl_mem taps,
                                           int32_t srcPlane, int32_t dstPlane, int32_t tapOffset);
int oclSpatioTemporalFilterConvolveDepth(oclSpatioTemporalFilter* f, cl_mem src, cl_mem dst, cl_mem taps,
                                         int32_t firstPlane, int32_t dstPlane, int32_t tapOffset);
// Releases every kernel and buffer and ends the job.
void oclSpatioTemporalFilterCleanup(oclSpatioTemporalFilter* f);

}  // namespace lensward
