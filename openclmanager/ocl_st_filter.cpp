/*
 * Filters a stream of frames in space and time on an OpenCL device. Init builds the job, the
 * zeroed buffers, the tap and steering tables and the kernels. For each frame the caller gives the
 * image to SetInput and then calls Frame, which uploads it into a ring of planes and runs row,
 * column and depth passes for every filter of two families. ComputeAllResponses then combines the
 * filter outputs and reads the result back. The job status is shared and sticky: after an OpenCL
 * error the later steps refuse until the filter is set up again.
 */
#include "openclmanager/ocl_st_filter.h"

#include <algorithm>
#include <vector>

#include "background/st_filter.h"
#include "openclmanager/ocl_image_io.h"

namespace lensward {

namespace {

// The last kernel is made only when everything before it succeeded.
bool failed(const oclSpatioTemporalFilter* f) {
    return f == nullptr || f->job.status != 0 || f->computeAllResponses == nullptr;
}

// Binds one argument by the size of its C++ type, so callers first copy values into cl_int or
// cl_char variables of the kernel's width. Errors gather in the job status, which run1D and run2D
// test before launching, so no kernel runs with an argument that failed to bind.
template <typename T>
void arg(oclSpatioTemporalFilter* f, cl_kernel k, cl_uint index, const T& value) {
    f->job.status |= clSetKernelArg(k, index, sizeof(T), &value);
}

// Calls are chained through err: after one failure the rest return null without touching the
// device. If only the fill fails, the buffer is still returned, so that Cleanup can release it.
cl_mem zeroBuffer(oclSpatioTemporalFilter* f, cl_mem_flags flags, size_t bytes, cl_int* err) {
    if (*err != CL_SUCCESS) return nullptr;
    cl_mem b = clCreateBuffer(f->job.context, flags, bytes, nullptr, err);
    if (*err != CL_SUCCESS) return nullptr;
    // Device memory comes uninitialised: every buffer starts at zero, so the
    // ring slots and caches not yet written filter as empty frames.
    const cl_uchar zero = 0;
    *err = clEnqueueFillBuffer(f->job.queue, b, &zero, sizeof(zero), 0, bytes, 0, nullptr, nullptr);
    return b;
}

// Only allocates; Init writes the contents after the kernels exist. It follows the same err chain
// as zeroBuffer.
cl_mem tableBuffer(oclSpatioTemporalFilter* f, const std::vector<float>& v, cl_int* err) {
    if (*err != CL_SUCCESS) return nullptr;
    return clCreateBuffer(f->job.context, CL_MEM_READ_ONLY, v.size() * sizeof(float), nullptr, err);
}

// The order-2, 9-tap rows with their taps reversed (tap i then multiplies the
// pixel at offset i - 4, which is the convolution of the processor filter).
std::vector<float> reversedRows(const std::vector<float>& table, int rows) {
    std::vector<float> out(table.size());
    // Each row of nine taps is mirrored within itself and the rows keep their order: out[9], the
    // first tap of row 1, comes from table[17], its last.
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < kOclSTTaps; ++i) out[r * kOclSTTaps + i] = table[r * kOclSTTaps + (kOclSTTaps - 1 - i)];
    return out;
}

// Launches one work item per packed group of pixels, rounded up to whole groups of 128 as OpenCL
// 1.2 demands. With 938 items, 1024 are started.
int run1D(oclSpatioTemporalFilter* f, cl_kernel k) {
    if (f->job.status != 0) return 1;
    const size_t local = 128;
    const size_t global = static_cast<size_t>(oclRoundUp(128, f->workItems));
    f->job.status = clEnqueueNDRangeKernel(f->job.queue, k, 1, nullptr, &global, &local, 0, nullptr, nullptr);
    return f->job.status != 0 ? 1 : 0;
}

// Same as run1D over a plane, in 8 x 8 groups: a range of 81 x 240 is started as 88 x 240.
int run2D(oclSpatioTemporalFilter* f, cl_kernel k, int32_t gx, int32_t gy) {
    if (f->job.status != 0) return 1;
    const size_t local[2] = {8, 8};
    const size_t global[2] = {static_cast<size_t>(oclRoundUp(8, gx)), static_cast<size_t>(oclRoundUp(8, gy))};
    f->job.status = clEnqueueNDRangeKernel(f->job.queue, k, 2, nullptr, global, local, 0, nullptr, nullptr);
    return f->job.status != 0 ? 1 : 0;
}

// Shared by the row and column passes, whose kernels take the same eight arguments. The planes are
// indices into src and dst, while tapOffset counts floats into taps. All arguments are set again
// on each call; a launch already queued keeps the values it was queued with.
int convolve2D(oclSpatioTemporalFilter* f, cl_kernel k, cl_mem src, cl_mem dst, cl_mem taps, int32_t srcPlane,
               int32_t dstPlane, int32_t tapOffset, int32_t gx, int32_t gy) {
    if (failed(f)) return 1;
    const cl_int w = f->width, h = f->height, sp = srcPlane, dp = dstPlane, to = tapOffset;
    arg(f, k, 0, src);
    arg(f, k, 1, dst);
    arg(f, k, 2, taps);
    arg(f, k, 3, w);
    arg(f, k, 4, h);
    arg(f, k, 5, sp);
    arg(f, k, 6, dp);
    arg(f, k, 7, to);
    return run2D(f, k, gx, gy);
}

}  // namespace

// Overwrites *f at the start, so a filter that still holds device objects must go through Cleanup
// first. On failure the objects made so far stay in the struct and Cleanup releases them.
int oclSpatioTemporalFilterInit(OpenCLManager* manager, oclSpatioTemporalFilter* f, int32_t width, int32_t height) {
    if (f == nullptr) return 1;
    *f = oclSpatioTemporalFilter{};
    oclLog(0, 0.0, "Initializing Spatio Temporal Filters. \n");
    f->manager = manager;
    f->width = width;
    f->height = height;
    f->ringCount = kOclSTRing;
    f->ringIndex = 0;
    f->job.fileName = "kSpatioTemporalFilter.cl";
    f->job.dataPackingDefine = "VECTOR_LENGTH_FLOAT";
    // Multiplied in 64 bits, so an oversized image is refused by the limit instead of wrapping
    // around.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (manager == nullptr || width < 1 || height < 1 || pixels > kOclSTMaxPixels) {
        f->job.status = CL_INVALID_VALUE;
        return 1;
    }
    if (oclBuildJob(manager, &f->job) != 0) return 1;
    f->job.dataPacking = static_cast<int32_t>(f->job.device->vectorWidthFloat);
    oclLog(0, 0.0, "Data Packing = %d\n", f->job.dataPacking);
    oclLog(0, 0.0, "Using Image Support Capability = %d\n", 0);
    if (f->job.dataPacking < 1) {  // the kernels divide by it
        f->job.status = CL_INVALID_DEVICE;
        return 1;
    }
    // Planes are padded to whole work items, so a size that is not a multiple
    // of the packing still has every pixel covered.
    const int64_t packing = f->job.dataPacking;
    // For 100 x 75 pixels and a packing of 8, 7500 is padded to 7504, which gives 938 work items
    // and planes of 30016 bytes.
    const int64_t padded = (pixels + packing - 1) / packing * packing;
    f->workItems = static_cast<int32_t>(padded / packing);
    f->planeBytes = static_cast<size_t>(padded) * sizeof(float);
    const size_t p = f->planeBytes;

    cl_int err = CL_SUCCESS;
    // Bytes rather than floats: this is the raw frame, which convertInput turns into a plane of
    // the volume.
    f->input = zeroBuffer(f, CL_MEM_READ_ONLY, static_cast<size_t>(padded), &err);
    // One plane per ring slot. Frame uses the slot number directly as the plane index, so this
    // count must cover kOclSTRing.
    f->volume = zeroBuffer(f, CL_MEM_READ_WRITE, 9 * p, &err);
    // Has two uses: the row pass leaves its intermediate plane here, and ComputeAllResponses later
    // puts the final response here. Each intermediate is consumed by the column pass that follows
    // it, so the two do not clash.
    f->scratch = zeroBuffer(f, CL_MEM_READ_WRITE, 10 * p, &err);
    f->gResponses = zeroBuffer(f, CL_MEM_READ_WRITE, kOclSTGFilters * p, &err);
    f->hResponses = zeroBuffer(f, CL_MEM_READ_WRITE, kOclSTHFilters * p, &err);
    f->energies = zeroBuffer(f, CL_MEM_READ_WRITE, kOclSTDirections * p, &err);
    // One ring of planes per filter, in both caches. Frame addresses them as filter * kOclSTRing +
    // slot, so the literals 7, 11 and 9 have to keep up with the filter counts and the ring
    // length.
    f->gCache = zeroBuffer(f, CL_MEM_READ_WRITE, 7 * 9 * p, &err);
    f->hCache = zeroBuffer(f, CL_MEM_READ_WRITE, 11 * 9 * p, &err);

    // Tables from the processor filter's own definitions.
    STBasis tables;
    STFillBasisTables(&tables, kOclSTTaps, 2, false, kST7Dirs);
    // Each triplet names three table rows, for the row, column and depth pass of one filter.
    for (int i = 0; i < kOclSTGFilters; ++i) f->gTriplets[i] = tables.m_gTriplets[i];
    for (int i = 0; i < kOclSTHFilters; ++i) f->hTriplets[i] = tables.m_hTriplets[i];
    const std::vector<float> gTaps = reversedRows(tables.m_gTable, 4);
    const std::vector<float> hTaps = reversedRows(tables.m_hTable, 5);
    std::vector<float> gSteer, hSteer;
    // The coefficients are laid end to end by direction, so the order of m_directions decides
    // which energy plane belongs to which direction.
    for (int d = 0; d < kOclSTDirections; ++d) {
        const std::vector<float> g = STSteeringCoefficients(tables.m_directions[d], kOclSTGFilters);
        const std::vector<float> h = STSteeringCoefficients(tables.m_directions[d], kOclSTHFilters);
        gSteer.insert(gSteer.end(), g.begin(), g.end());
        hSteer.insert(hSteer.end(), h.begin(), h.end());
    }
    f->gTaps = tableBuffer(f, gTaps, &err);
    f->hTaps = tableBuffer(f, hTaps, &err);
    f->gSteering = tableBuffer(f, gSteer, &err);
    f->hSteering = tableBuffer(f, hSteer, &err);
    // The buffer helpers report through err only, so the outcome is copied to the sticky status
    // here.
    f->job.status = err;
    if (err != CL_SUCCESS) return 1;
    oclLog(0, 0.0, "clCreateBuffer\n");

    // computeAllResponses has to stay last in this list, because failed() takes its presence as
    // proof that the other kernels exist.
    struct Named {
        cl_kernel* k;
        const char* name;
    } kernels[] = {{&f->convertInput, "convertInput"},     {&f->convolutionRows, "convolutionRows"},
                   {&f->convolutionColumns, "convolutionColumns"}, {&f->convolutionDepth, "convolutionDepth"},
                   {&f->sumImages, "sumImages"},           {&f->normalizeImages, "normalizeImages"},
                   {&f->coherentMotion, "coherentMotion"}, {&f->computeAllResponses, "computeAllResponses"}};
    for (const Named& n : kernels) {
        *n.k = clCreateKernel(f->job.program, n.name, &err);
        if (err != CL_SUCCESS) {
            f->job.status = err;
            return 1;
        }
    }
    oclLog(0, 0.0, "clCreateKernels (convolutions - X,Y,Z)\n");

    // The tables are small and written once: always blocking, so the host
    // vectors may go at once.
    struct Table {
        cl_mem buf;
        const std::vector<float>* v;
    } tablesOut[] = {{f->gTaps, &gTaps}, {f->hTaps, &hTaps}, {f->gSteering, &gSteer}, {f->hSteering, &hSteer}};
    for (const Table& t : tablesOut) {
        err = clEnqueueWriteBuffer(f->job.queue, t.buf, CL_TRUE, 0, t.v->size() * sizeof(float), t.v->data(), 0,
                                   nullptr, nullptr);
        if (err != CL_SUCCESS) break;
    }
    // Also waits for the zero fills queued earlier, so the filter is handed over with no set-up
    // work pending.
    if (err == CL_SUCCESS) err = clFinish(f->job.queue);
    f->job.status = err;
    return err != CL_SUCCESS ? 1 : 0;
}

// Only remembers the pointer, so the frame must remain valid until it has been uploaded. A null
// frame or a short step is stored as well, which makes the upload refuse it too; the job status
// stays clear, so a good frame can follow.
int oclSpatioTemporalFilterSetInput(oclSpatioTemporalFilter* f, const uint8_t* frame, int32_t step) {
    if (failed(f)) return 1;
    // The frame is copied into the device-owned input buffer at upload, which
    // honours the row step; nothing on the device is bound to host memory.
    f->hostFrame = frame;
    f->hostStep = step;
    if (frame == nullptr || step < f->width) return 1;
    arg(f, f->convertInput, 0, f->input);
    return f->job.status != 0 ? 1 : 0;
}

// Fills the slot at ringIndex without advancing it; Frame does that. Called twice on its own, it
// overwrites the same slot.
int oclSpatioTemporalFilterUploadFrame(oclSpatioTemporalFilter* f) {
    if (failed(f)) return 1;
    if (f->hostFrame == nullptr || f->hostStep < f->width) return 1;
    OclJob& j = f->job;
    // In-order queue: the conversion runs after the write.
    j.status = oclWriteImage(j.queue, f->input, j.blockingWrites, f->hostFrame, f->hostStep, f->width, f->height);
    if (j.status != 0) return 1;
    // Here ring is the slot to write, whereas the depth pass uses the same name for the number of
    // slots.
    const cl_int items = f->workItems, ring = f->ringIndex;
    arg(f, f->convertInput, 0, f->input);
    arg(f, f->convertInput, 1, f->volume);
    arg(f, f->convertInput, 2, items);
    arg(f, f->convertInput, 3, ring);
    return run1D(f, f->convertInput);
}

int oclSpatioTemporalFilterConvolveRows(oclSpatioTemporalFilter* f, cl_mem src, cl_mem dst, cl_mem taps,
                                        int32_t srcPlane, int32_t dstPlane, int32_t tapOffset) {
    // The range is a quarter of the width, rounded up so that the last columns are covered: 322
    // pixels give 81 items per row.
    return convolve2D(f, f->convolutionRows, src, dst, taps, srcPlane, dstPlane, tapOffset,
                      static_cast<int32_t>(oclDivUp(static_cast<uint32_t>(f->width), 4)), f->height);
}

int oclSpatioTemporalFilterConvolveColumns(oclSpatioTemporalFilter* f, cl_mem src, cl_mem dst, cl_mem taps,
                                           int32_t srcPlane, int32_t dstPlane, int32_t tapOffset) {
    // Mirror image of the row pass: the full width, and a quarter of the height rounded up.
    return convolve2D(f, f->convolutionColumns, src, dst, taps, srcPlane, dstPlane, tapOffset, f->width,
                      static_cast<int32_t>(oclDivUp(static_cast<uint32_t>(f->height), 4)));
}

// Filters along time across one filter's ring of cached planes, starting at firstPlane. It passes
// the current ringIndex, which inside Frame has already moved on to the oldest slot, so the kernel
// can tell where time begins in the ring.
int oclSpatioTemporalFilterConvolveDepth(oclSpatioTemporalFilter* f, cl_mem src, cl_mem dst, cl_mem taps,
                                         int32_t firstPlane, int32_t dstPlane, int32_t tapOffset) {
    if (failed(f)) return 1;
    cl_kernel k = f->convolutionDepth;
    const cl_int items = f->workItems, ring = f->ringCount, fp = firstPlane, dp = dstPlane, to = tapOffset,
                 ri = f->ringIndex;
    arg(f, k, 0, src);
    arg(f, k, 1, dst);
    arg(f, k, 2, taps);
    arg(f, k, 3, items);
    arg(f, k, 4, ring);
    arg(f, k, 5, fp);
    arg(f, k, 6, dp);
    arg(f, k, 7, to);
    arg(f, k, 8, ri);
    return run1D(f, k);
}

int oclSpatioTemporalFilterFrame(oclSpatioTemporalFilter* f) {
    if (oclSpatioTemporalFilterUploadFrame(f) != 0) return 1;
    // Advanced only after a successful upload and before the depth passes, which need it to name
    // the oldest slot.
    f->ringIndex = (f->ringIndex + 1) % f->ringCount;
    // Steps back to the slot just written. Adding ringCount first keeps the value from going
    // negative: with nine slots and ringIndex wrapped to 0, it gives 8.
    const int32_t newest = (f->ringIndex + f->ringCount - 1) % f->ringCount;
    struct Family {
        const std::array<int32_t, 3>* triplets;
        int32_t count;
        cl_mem taps, cache, responses;
    } families[] = {{f->gTriplets, kOclSTGFilters, f->gTaps, f->gCache, f->gResponses},
                    {f->hTriplets, kOclSTHFilters, f->hTaps, f->hCache, f->hResponses}};
    for (const Family& fam : families) {
        for (int32_t i = 0; i < fam.count; ++i) {
            const std::array<int32_t, 3>& t = fam.triplets[i];
            const int32_t filter = i;
            // Only the newest frame is filtered spatially; the cache keeps the others.
            if (oclSpatioTemporalFilterConvolveRows(f, f->volume, f->scratch, fam.taps, newest, newest,
                                                    t[0] * kOclSTTaps) != 0 ||
                oclSpatioTemporalFilterConvolveColumns(f, f->scratch, fam.cache, fam.taps, newest,
                                                       filter * kOclSTRing + newest, t[1] * kOclSTTaps) != 0 ||
                oclSpatioTemporalFilterConvolveDepth(f, fam.cache, fam.responses, fam.taps, filter * kOclSTRing,
                                                     filter, t[2] * kOclSTTaps) != 0)
                return 1;
        }
    }
    return 0;
}

// Works on the responses left by the last Frame, so it belongs after it. hostResponse must have
// room for width * height floats; a null pointer is refused without setting the job status.
int oclSpatioTemporalFilterComputeAllResponses(oclSpatioTemporalFilter* f, float epsilon, float* hostResponse,
                                               float threshold, char mode, float gain, int32_t rawEnergies) {
    if (failed(f) || hostResponse == nullptr) return 1;
    cl_kernel k = f->computeAllResponses;
    const cl_char m = static_cast<cl_char>(mode);
    const cl_int items = f->workItems, raw = rawEnergies;
    arg(f, k, 0, f->gResponses);
    arg(f, k, 1, f->hResponses);
    arg(f, k, 2, f->energies);
    arg(f, k, 3, f->scratch);
    arg(f, k, 4, m);
    arg(f, k, 5, f->gSteering);
    arg(f, k, 6, f->hSteering);
    arg(f, k, 7, items);
    arg(f, k, 8, epsilon);
    arg(f, k, 9, threshold);
    arg(f, k, 10, gain);
    arg(f, k, 11, raw);
    if (run1D(f, k) != 0) return 1;
    // Only the real pixels are read, from the first plane of scratch; the padding at the end of
    // the plane stays on the device.
    const size_t bytes = static_cast<size_t>(f->width) * f->height * sizeof(float);
    // The blocking read on the in-order queue also waits for the kernel, so the response is
    // complete on return.
    f->job.status = clEnqueueReadBuffer(f->job.queue, f->scratch, CL_TRUE, 0, bytes, hostResponse, 0, nullptr, nullptr);
    return f->job.status != 0 ? 1 : 0;
}

// Fetches one direction's plane from the buffer bound to computeAllResponses; before that kernel's
// first run it holds the zeros from Init. A bad index or null pointer returns 1 and leaves the
// filter usable.
int oclSpatioTemporalFilterReadEnergy(oclSpatioTemporalFilter* f, int32_t k, float* hostPlane) {
    if (failed(f) || hostPlane == nullptr || k < 0 || k >= kOclSTDirections) return 1;
    const size_t bytes = static_cast<size_t>(f->width) * f->height * sizeof(float);
    // Planes are spaced by their padded size, not by the bytes read: with planes of 30016 bytes,
    // plane 2 starts at 60032.
    f->job.status = clEnqueueReadBuffer(f->job.queue, f->energies, CL_TRUE, static_cast<size_t>(k) * f->planeBytes,
                                        bytes, hostPlane, 0, nullptr, nullptr);
    return f->job.status != 0 ? 1 : 0;
}

// Accepts a filter at any stage of set-up, as handles never created are null. Clearing the handles
// also makes failed() true afterwards, so later calls refuse instead of using released objects.
void oclSpatioTemporalFilterCleanup(oclSpatioTemporalFilter* f) {
    if (f == nullptr) return;
    oclLog(0, 0.0, "\nStarting Cleanup...\n");
    for (cl_kernel* k : {&f->convertInput, &f->convolutionRows, &f->convolutionColumns, &f->convolutionDepth,
                         &f->sumImages, &f->normalizeImages, &f->coherentMotion, &f->computeAllResponses}) {
        if (*k) clReleaseKernel(*k);
        *k = nullptr;
    }
    for (cl_mem* b : {&f->input, &f->volume, &f->scratch, &f->gResponses, &f->hResponses, &f->energies, &f->gTaps,
                      &f->hTaps, &f->gCache, &f->hCache, &f->gSteering, &f->hSteering}) {
        if (*b) clReleaseMemObject(*b);
        *b = nullptr;
    }
    // Ended last, after the kernels and buffers made from this job's program and context. The
    // manager is null if Init was given none, and then no job was ever built.
    if (f->manager) oclEndJob(f->manager, &f->job);
    oclLog(0, 0.0, "\n Finished Cleanup\n");
}

}  // namespace lensward
