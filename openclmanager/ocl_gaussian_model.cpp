/*
 * Runs a per-pixel Gaussian background model on an OpenCL device and offers it to the caller
 * through a BgModel function table. Creation fills the table, derives the learning rate and sets
 * up the device buffers and kernels. Process uploads a frame, runs the kernel, reads the
 * foreground back and erodes it, while UpdateBackground decides on the host which pixels may learn
 * and raises a flag that the next Process consumes. Once an OpenCL call has failed, the job status
 * stays non-zero and Process delivers an all-zero foreground from then on.
 */
#include "openclmanager/ocl_gaussian_model.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "background/settings_rules.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"
#include "openclmanager/ocl_image_io.h"
#include "openclmanager/ocl_manager.h"

namespace lensward {

namespace {

// OpenCL layer: job, kernels, device-owned buffers.
struct OclBgGaussian {
    OpenCLManager* manager = nullptr;
    // Its status gates the whole layer: any non-zero value makes failed() true.
    OclJob job;
    cl_kernel kGaussian = nullptr;
    cl_kernel kReset = nullptr;
    // Input, output and update mask hold one byte per pixel; mean and variance hold four.
    cl_mem input = nullptr;
    cl_mem output = nullptr;
    cl_mem updateMask = nullptr;
    cl_mem mean = nullptr;
    cl_mem variance = nullptr;
    float alpha = 0.0f;
    // Mirrors the value last given to kernel argument 8, so that a compute sends it again only
    // when it changes.
    cl_int learn = 1;
    int32_t pixelCount = 0;
    size_t globalSize = 0;
    size_t localSize = 256;
    int32_t width = 0;
    int32_t height = 0;
    // The host images last bound (the buffers are the layer's own; these only
    // tell a new binding from the same one).
    const uint8_t* hostInput = nullptr;
    const uint8_t* hostOutput = nullptr;
    const uint8_t* hostMask = nullptr;
};

struct GaussianOpenCLModel {
    // Must stay the first member: callers hold a pointer to this table, and self() casts it back
    // to the whole model.
    BgModel table;
    float alpha = 0.0f;
    OpenCLManager* manager = nullptr;
    OclBgGaussian* ocl = nullptr;
    // One-shot flag: UpdateBackground sets it and Process clears it. It starts at 1, so the first
    // processed frame learns.
    int32_t learn = 1;
    // Restarts already forced by Process; it stops at 2.
    int32_t resetCount = 0;
    // Row step of the host background copy, the width rounded up to a multiple of 64.
    int32_t step8 = 0;
    int32_t width = 0, height = 0, width2 = 0, height2 = 0, fps = 1;
    int64_t lastLearnTime = 0;
    // Counts accepted learnings and is the clock for the three stamp arrays.
    uint32_t learnCount = 0;
    int64_t lastTime = 0;
    // For each pixel, the learnCount at which it was last seen as object, last seen as free, and
    // last allowed to learn.
    std::vector<uint32_t> stampObject, stampFree, stampLearned;
    // Window lengths counted in learnings, multiplied by fps when learning runs on every frame.
    int32_t mhiTime = 5, mhiTime2 = 10;
    int32_t autoIllumination = 1, autoShadow = 1, shadowVal = 180, illuminationVal = 200;
    int32_t removeShadowOnFrame = 0, lowContrast = 0;
    int32_t shadowX0 = 0, shadowY0 = 0, shadowX1 = 0, shadowY1 = 0;
    // Host copies: the learn mask the next compute uploads and the background
    // read back from the device on request.
    std::vector<uint8_t> learnMask;
    std::vector<uint8_t> background;
    // Set when the device mean may have changed, so that repeated background requests do not read
    // it back again.
    bool backgroundStale = true;
    bool inertLogged = false;
};

GaussianOpenCLModel* self(BgModel* m) { return reinterpret_cast<GaussianOpenCLModel*>(m); }

// A failure is permanent: compute, reset and the background read test this before they overwrite
// job.status, so a non-zero status is not cleared by a later call.
bool failed(const OclBgGaussian* o) { return o == nullptr || o->job.status != 0 || o->kGaussian == nullptr; }

void reportInert(GaussianOpenCLModel* g) {
    // Without this latch a dead device would write a log line for every frame.
    if (g->inertLogged) return;
    g->inertLogged = true;
    Log(2, 0, "Gaussian_OpenCL: OpenCL is unavailable (job status %d); the model gives no foreground",
        g->ocl ? g->ocl->job.status : -1);
}

// --- OpenCL layer ------------------------------------------------------------

int oclBgGaussianInit(OpenCLManager* mgr, OclBgGaussian* o, int32_t width, int32_t height, float alpha) {
    oclLog(0, 0.0, "QN815: Initializing Simple Gaussian Background Model. \n");
    o->manager = mgr;
    o->job = OclJob{};
    o->width = width;
    o->height = height;
    // The kernel turns alpha into a weight out of 256; keep it within 0..1 so
    // that an infinite or negative rate (absurd settings) reaches the kernel as
    // the processor model's clamped weight, not as an undefined conversion.
    o->alpha = alpha >= 0.0f ? std::min(alpha, 1.0f) : 0.0f;
    // Cannot overflow, because creation limits the area to 2^26 pixels.
    o->pixelCount = width * height;
    // The kernel file and the packing define have to be in the job before the build, which also
    // supplies the device, context and queue used below.
    o->job.fileName = "kBgGaussian.cl";
    o->job.dataPackingDefine = "VECTOR_LENGTH_FLOAT";
    if (oclBuildJob(mgr, &o->job) != 0) return 1;

    // At least 1, because a device may report a vector width of 0 and this value is a divisor
    // below.
    o->job.dataPacking = std::max<int32_t>(1, static_cast<int32_t>(o->job.device->vectorWidthFloat));
    oclLog(0, 0.0, "Data Packing = %d\n", o->job.dataPacking);
    oclLog(0, 0.0, "Image Dimensions:\t%u w x %u h x %u bpp\n", static_cast<unsigned>(width),
           static_cast<unsigned>(height), 32u);
    // Round the item count up so the last pixels of a size that is not a
    // multiple of the packing are covered too.
    const int32_t items = static_cast<int32_t>(oclDivUp(static_cast<uint32_t>(o->pixelCount),
                                                         static_cast<uint32_t>(o->job.dataPacking)));
    o->localSize = 256;
    // The global size is rounded to the work-group size, since OpenCL 1.x rejects a global size
    // that is not a multiple of the local one. With a packing of 8, 10000 pixels make 1250 items,
    // and the next multiple of 256 is 1280.
    o->globalSize = static_cast<size_t>(oclRoundUp(256, items));
    oclLog(0, 0.0, "Global Work Size \t\t= %zu\nLocal Work Size \t\t= %zu\n# of Work Groups \t\t= %zu\n", o->globalSize,
           o->localSize, o->globalSize / o->localSize + o->globalSize % o->localSize);

    const size_t n = static_cast<size_t>(o->pixelCount);
    cl_int err = CL_SUCCESS;
    cl_context ctx = o->job.context;
    // Each later buffer is created only while err is still CL_SUCCESS, so err keeps the first
    // failure. Buffers made before it stay in the struct for the cleanup to release.
    o->input = clCreateBuffer(ctx, CL_MEM_READ_ONLY, n, nullptr, &err);
    if (err == CL_SUCCESS) o->output = clCreateBuffer(ctx, CL_MEM_WRITE_ONLY, n, nullptr, &err);
    // The mask starts at 255: every pixel may learn until the first mask arrives.
    std::vector<uint8_t> ones(n, 255);
    if (err == CL_SUCCESS)
        o->updateMask = clCreateBuffer(ctx, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, n, ones.data(), &err);
    // CL_MEM_COPY_HOST_PTR copies the bytes during creation, so these local vectors may go out of
    // scope afterwards.
    std::vector<uint8_t> init(4 * n, 128);
    if (err == CL_SUCCESS)
        o->mean = clCreateBuffer(ctx, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, 4 * n, init.data(), &err);
    if (err == CL_SUCCESS)
        o->variance = clCreateBuffer(ctx, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, 4 * n, init.data(), &err);
    o->job.status = err;
    if (err != CL_SUCCESS) return 1;
    oclLog(0, 0.0, "clCreateBuffer\n");

    o->kGaussian = clCreateKernel(o->job.program, "ckBgGaussian", &err);
    o->job.status = err;
    if (err != CL_SUCCESS) return 1;
    oclLog(0, 0.0, "clCreateKernel (ckBgGaussian)\n");
    cl_int w = width, h = height;
    // The return codes are ORed together: zero means that every call succeeded, but after several
    // failures the value need not be a real OpenCL code.
    cl_int s = 0;
    // The argument indices must match the kernel's parameter order. OpenCL keeps the values
    // between runs, so binding once here is enough for everything except argument 8.
    s |= clSetKernelArg(o->kGaussian, 0, sizeof(cl_mem), &o->input);
    s |= clSetKernelArg(o->kGaussian, 1, sizeof(cl_mem), &o->output);
    s |= clSetKernelArg(o->kGaussian, 2, sizeof(cl_mem), &o->updateMask);
    s |= clSetKernelArg(o->kGaussian, 3, sizeof(cl_mem), &o->mean);
    s |= clSetKernelArg(o->kGaussian, 4, sizeof(cl_mem), &o->variance);
    s |= clSetKernelArg(o->kGaussian, 5, sizeof(cl_int), &w);
    s |= clSetKernelArg(o->kGaussian, 6, sizeof(cl_int), &h);
    s |= clSetKernelArg(o->kGaussian, 7, sizeof(float), &o->alpha);
    s |= clSetKernelArg(o->kGaussian, 8, sizeof(cl_int), &o->learn);
    o->kReset = clCreateKernel(o->job.program, "ckBgReset", &err);
    s |= err;
    // Arguments are bound only to a kernel that exists; the creation error is already in s and
    // fails the set-up below.
    if (err == CL_SUCCESS) {
        oclLog(0, 0.0, "clCreateKernel (ckBgReset)\n");
        s |= clSetKernelArg(o->kReset, 0, sizeof(cl_mem), &o->input);
        s |= clSetKernelArg(o->kReset, 1, sizeof(cl_mem), &o->mean);
        s |= clSetKernelArg(o->kReset, 2, sizeof(cl_mem), &o->variance);
        s |= clSetKernelArg(o->kReset, 3, sizeof(cl_int), &w);
        s |= clSetKernelArg(o->kReset, 4, sizeof(cl_int), &h);
    }
    o->job.status |= s;
    return o->job.status != 0 ? 1 : 0;
}

// One frame: upload the image, and the mask if there is one, run the kernel and read the
// foreground back. It stops at the first error and returns 1, and fg may then hold old or partial
// data, which the caller has to clear.
int oclBgGaussianCompute(OclBgGaussian* o, int32_t learn, const uint8_t* img, int32_t step, uint8_t* fg,
                         int32_t fgStep, const uint8_t* mask) {
    if (failed(o)) return 1;
    if (learn != o->learn) {
        o->learn = learn;
        o->job.status |= clSetKernelArg(o->kGaussian, 8, sizeof(cl_int), &o->learn);
        if (o->job.status != 0) return 1;
    }
    OclJob& j = o->job;
    j.status = oclWriteImage(j.queue, o->input, j.blockingWrites, img, step, o->width, o->height);
    // The mask is tightly packed, so its step is the width. With a null mask the device keeps the
    // one from the last upload.
    if (j.status == 0 && mask) j.status = oclWriteImage(j.queue, o->updateMask, j.blockingWrites, mask, o->width, o->width, o->height);
    if (j.status != 0) return 1;
    j.status = clEnqueueNDRangeKernel(j.queue, o->kGaussian, 1, nullptr, &o->globalSize, &o->localSize, 0, nullptr,
                                      nullptr);
    if (j.status != 0) return 1;
    j.status = oclReadImage(j.queue, o->output, fg, fgStep, o->width, o->height);
    return j.status != 0 ? 1 : 0;
}

// Runs the reset kernel on this frame, which works on the mean and variance buffers. It leaves the
// foreground output alone.
int oclBgGaussianReset(OclBgGaussian* o, const uint8_t* img, int32_t step) {
    if (failed(o)) return 1;
    OclJob& j = o->job;
    j.status = oclWriteImage(j.queue, o->input, j.blockingWrites, img, step, o->width, o->height);
    if (j.status != 0) return 1;
    j.status =
        clEnqueueNDRangeKernel(j.queue, o->kReset, 1, nullptr, &o->globalSize, &o->localSize, 0, nullptr, nullptr);
    return j.status != 0 ? 1 : 0;
}

void oclBgGaussianCleanup(OclBgGaussian* o) {
    oclLog(0, 0.0, "\nStarting Cleanup...\n");
    // The null tests let this run after a set-up that stopped half way.
    if (o->kGaussian) clReleaseKernel(o->kGaussian);
    if (o->kReset) clReleaseKernel(o->kReset);
    for (cl_mem b : {o->input, o->output, o->updateMask, o->mean, o->variance})
        if (b) clReleaseMemObject(b);
    // Cleared so that a second cleanup would find no kernel or buffer to release twice.
    o->kGaussian = o->kReset = nullptr;
    o->input = o->output = o->updateMask = o->mean = o->variance = nullptr;
    // The job is ended after the kernels and buffers made from its program and context have been
    // released.
    oclEndJob(o->manager, &o->job);
    oclLog(0, 0.0, "\n Finished Cleanup\n");
}

// --- model operations ----------------------------------------------------------

void clearFg(GaussianOpenCLModel* g, uint8_t* fg, int32_t fgStep) {
    // Clears the visible width of each row and leaves the padding up to fgStep untouched.
    for (int32_t y = 0; y < g->height; ++y) std::memset(fg + static_cast<size_t>(y) * fgStep, 0, g->width);
}

// 3x3 minimum over the interior reading the real neighbours, then a zero frame.
void erodeAndClearBorder(GaussianOpenCLModel* g, uint8_t* fg, int32_t fgStep) {
    const int32_t w = g->width, h = g->height;
    // The region starts at pixel (1, 1), so the ring that the erosion reads is the image's own
    // border. A 5x4 image erodes a 3x2 region. Width and height must be at least 3, which creation
    // enforces.
    img::erode3x3Min8uInPlace(fg + fgStep + 1, fgStep, w - 2, h - 2);
    // The frame is zeroed after the erosion, not before: cleared first, it would count as a zero
    // neighbour and wipe the pixels next to it.
    std::memset(fg, 0, w);
    std::memset(fg + static_cast<size_t>(h - 1) * fgStep, 0, w);
    // The top and bottom rows are done, so just the two end pixels of the rows between them
    // remain.
    for (int32_t y = 1; y < h - 1; ++y) {
        fg[static_cast<size_t>(y) * fgStep] = 0;
        fg[static_cast<size_t>(y) * fgStep + w - 1] = 0;
    }
}

int32_t opReset(BgModel* m, const uint8_t* img, int32_t step) {
    GaussianOpenCLModel* g = self(m);
    // Without an image the device state is kept and only the learning schedule restarts. The
    // result is not needed here: a failure stays in job.status and shows at the next Process.
    if (img) oclBgGaussianReset(g->ocl, img, step);
    g->lastLearnTime = 0;
    // Back at 0, the next ten learnings ignore the caller's mask again.
    g->learnCount = 0;
    g->backgroundStale = true;
    return 0;
}

int32_t opRelease(BgModel* m) {
    GaussianOpenCLModel* g = self(m);
    // The layer goes before the manager, because its cleanup still hands the manager to oclEndJob.
    if (g->ocl) {
        oclBgGaussianCleanup(g->ocl);
        delete g->ocl;
    }
    if (g->manager) {
        oclManagerRelease(g->manager);
        delete g->manager;
    }
    // This frees the table as well, so the caller's pointer is dead after Release.
    delete g;
    return 0;
}

int32_t opGetType(BgModel*) { return kBgTypeGaussianOpenCL; }

// The background read back from the device mean (rounded), so that callers
// that compare against the background see one.
uint8_t* opGetBackground(BgModel* m, int32_t* outStep) {
    GaussianOpenCLModel* g = self(m);
    const size_t n = static_cast<size_t>(g->width) * g->height;
    // Allocated at the first request. The size does not change afterwards, so the returned address
    // stays the same until Release.
    if (g->background.size() != static_cast<size_t>(g->step8) * g->height)
        g->background.assign(static_cast<size_t>(g->step8) * g->height, 0);
    if (g->backgroundStale && !failed(g->ocl)) {
        std::vector<float> mean(n);
        OclJob& j = g->ocl->job;
        // A blocking read, so the whole mean has arrived before the loop below uses it.
        j.status = clEnqueueReadBuffer(j.queue, g->ocl->mean, CL_TRUE, 0, 4 * n, mean.data(), 0, nullptr, nullptr);
        if (j.status == 0) {
            for (int32_t y = 0; y < g->height; ++y)
                for (int32_t x = 0; x < g->width; ++x) {
                    const int v = static_cast<int>(mean[static_cast<size_t>(y) * g->width + x]);
                    // The mean is taken as a grey level times 256, and adding 128 rounds it to
                    // nearest: 25728 stands for 100.5, and (25728 + 128) >> 8 gives 101.
                    g->background[static_cast<size_t>(y) * g->step8 + x] = static_cast<uint8_t>(((v + 128) & 0xFFFF) >> 8);
                }
        }
        g->backgroundStale = false;
    }
    if (outStep) *outStep = g->step8;
    // The model owns this memory; a later call after more learning rewrites it in place.
    return g->background.data();
}

// Images whose rows are narrower than the model are refused: a copy or a
// clearing of such an image would run past its end.
bool stepsOk(GaussianOpenCLModel* g, int32_t step, int32_t fgStep, const uint8_t* mask, int32_t maskStep,
             const char* op) {
    // A null mask makes its step irrelevant. Padding is allowed, so a step may be larger than the
    // width.
    if (step >= g->width && fgStep >= g->width && (mask == nullptr || maskStep >= g->width)) return true;
    Log(2, 0, "Gaussian_OpenCL: %s ignored: image step %d, foreground step %d, mask step %d, width %d", op, step,
        fgStep, maskStep, g->width);
    return false;
}

// Produces the foreground of one frame and returns 0 in every case. Null images or short steps end
// the call before anything is written and leave the learn flag pending for the next frame.
int32_t opProcess(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep, int32_t /*everyFrame*/,
                  int64_t time) {
    GaussianOpenCLModel* g = self(m);
    if (img == nullptr || fg == nullptr) {
        oclLog(0, 0.0, "(ckBgGaussian) Compute invoked without prior call to SetInOut\n");
        return 0;
    }
    if (!stepsOk(g, step, fgStep, nullptr, 0, "Process")) return 0;
    if (failed(g->ocl)) {
        reportInert(g);
        // The caller still gets a defined image, all zero, rather than whatever was in its buffer.
        clearFg(g, fg, fgStep);
    } else {
        oclNoteBinding(g->ocl->hostInput, img, "setInput (ckBgGaussian)\n", true);
        oclNoteBinding(g->ocl->hostOutput, fg, "setOutput (ckBgGaussian)\n", false);
        // The first two frames each restart the state from the frame.
        if (g->resetCount < 2) {
            oclBgGaussianReset(g->ocl, img, step);
            // Counted whether or not the reset worked; a failed one is caught by the compute that
            // follows.
            g->resetCount++;
        }
        // The kernel reads the mask only when it learns: upload it for those frames alone.
        const uint8_t* mask = g->learn ? g->learnMask.data() : nullptr;
        // A failure in this very frame is treated like a dead device, since fg may be partly
        // written.
        if (oclBgGaussianCompute(g->ocl, g->learn, img, step, fg, fgStep, mask) != 0) {
            reportInert(g);
            clearFg(g, fg, fgStep);
        }
        // Only a learning run marks the host copy as outdated; frames that merely detect leave it
        // valid.
        if (g->learn) g->backgroundStale = true;
    }
    // Erosion removes specks: a pixel stays set only if its whole 3x3 neighbourhood is set. It
    // runs on the cleared image too, where it changes nothing.
    erodeAndClearBorder(g, fg, fgStep);
    g->lastTime = time;
    // Learning ends with this frame and resumes only after another accepted UpdateBackground.
    g->learn = 0;
    return 0;
}

// Decides which pixels may learn in the next Process. The mask is both input and output: values
// below 255 mark a pixel as free, and after the first ten learnings each entry is rewritten to 0
// (hold) or 255 (learn). The image is not used, since the device learns from the frame given to
// Process.
int32_t opUpdateBackground(BgModel* m, const uint8_t* /*img*/, int32_t /*step*/, uint8_t* fg, int32_t fgStep,
                           int32_t everyFrame, int64_t time, uint8_t* mask, int32_t maskStep) {
    GaussianOpenCLModel* g = self(m);
    // The model's own width stands in for the unused image step, and for the foreground step when
    // fg is null, so those tests pass.
    if (!stepsOk(g, g->width, fg ? fgStep : g->width, mask, maskStep, "UpdateBackground")) return 0;
    // Signed elapsed time (a time that went back does not learn), in 128 bits
    // so that extreme frame times cannot overflow.
    const __int128 elapsed = static_cast<__int128>(time) - g->lastLearnTime;
    // Unless every frame learns, at least 10000000 time units must have passed. A refused call
    // changes neither the mask nor the learn flag.
    if (!everyFrame && elapsed < 10000000) return 0;
    g->lastLearnTime = time;
    g->learnCount++;
    const uint32_t n = g->learnCount;
    const int32_t w = g->width, h = g->height;
    if (mask && n <= 10) {
        // The first ten learnings learn everywhere, whatever the mask says.
        for (int32_t y = 0; y < h; ++y) std::memset(mask + static_cast<size_t>(y) * maskStep, 255, w);
        std::fill(g->learnMask.begin(), g->learnMask.end(), 255);
    } else if (mask) {
        // With everyFrame there are fps learnings where there would otherwise be one, so the
        // windows grow by that factor: at 25 fps the defaults 5 and 10 become 125 and 250.
        const uint32_t k = everyFrame ? static_cast<uint32_t>(g->fps) : 1u;
        const uint32_t objWindow = static_cast<uint32_t>(g->mhiTime) * k;
        const uint32_t freeWindow = static_cast<uint32_t>(g->mhiTime2) * k;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* mr = mask + static_cast<size_t>(y) * maskStep;
            const uint8_t* fr = fg ? fg + static_cast<size_t>(y) * fgStep : nullptr;
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                // A pixel is free when the mask is below 255, when there is no foreground image,
                // or when its foreground value is below 6; otherwise it belongs to an object. One
                // of the two stamps is therefore always n.
                if (mr[x] < 255 || fr == nullptr || fr[x] < 6)
                    g->stampFree[i] = n;
                else
                    g->stampObject[i] = n;
                // True when the pixel was both object and free recently. With windows 5 and 10, a
                // pixel last free at learning 29 and object from 30 on counts as flickering up to
                // 38. At 39 the difference reaches 10, so an object that stays put starts to be
                // learned into the background.
                const bool flickers = n - g->stampObject[i] < objWindow && n - g->stampFree[i] < freeWindow;
                if (flickers) {
                    // A flickering pixel learns only now and then. With k = 1 and a last learning
                    // at 20, it is held at 21 and 22 and learns again at 23.
                    if (n - g->stampLearned[i] <= 2 * k) {
                        mr[x] = 0;
                    } else {
                        g->stampLearned[i] = n;
                        mr[x] = 255;
                    }
                } else {
                    // A steady pixel, free or object, learns every time. Its stamp keeps moving,
                    // so once it starts to flicker it is first held back.
                    mr[x] = 255;
                    g->stampLearned[i] = n;
                }
                // The model keeps its own packed copy, because the upload happens in a later
                // Process, when the caller's mask may have changed.
                g->learnMask[i] = mr[x];
            }
        }
    } else {
        // Without a mask every pixel learns, and the stamps are left as they are.
        std::fill(g->learnMask.begin(), g->learnMask.end(), 255);
    }
    // Nothing is sent to the device here; the next Process uploads learnMask and runs the kernel
    // with learning on.
    g->learn = 1;
    if (mask && g->ocl) oclNoteBinding(g->ocl->hostMask, mask, "setUpdate (ckBgGaussian)\n", false);
    return 0;
}

// No count is kept by this model, so the answer is 0 whatever the last foreground held.
int32_t opForegroundCount(BgModel*) { return 0; }

// Names are matched without regard to case. Unknown names and pairs with a null entry are skipped,
// so one bad pair does not stop the rest.
int32_t opSetParams(BgModel* m, const char* const* names, const char* const* values, int32_t count) {
    GaussianOpenCLModel* g = self(m);
    if (names == nullptr || values == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == nullptr || values[i] == nullptr) continue;
        const int v = parseNumber(values[i]);
        const char* k = names[i];
        if (strcasecmp(k, "MHITime") == 0) {
            g->mhiTime = v;
            // The free window is always twice the object window. The product is formed in 64 bits
            // and clamped: 2000000000 would give 4000000000 and is stored as INT32_MAX.
            g->mhiTime2 = static_cast<int32_t>(std::clamp<int64_t>(2 * static_cast<int64_t>(v), INT32_MIN, INT32_MAX));
        } else if (strcasecmp(k, "AutoIlluminationSensitivity") == 0) {
            // Switches are reduced to 0 or 1, so a value such as 5 or -1 means on.
            g->autoIllumination = v != 0;
        } else if (strcasecmp(k, "AutoShadowSensitivity") == 0) {
            g->autoShadow = v != 0;
        } else if (strcasecmp(k, "ShadowSensitivityVal") == 0) {
            g->shadowVal = v;
        } else if (strcasecmp(k, "IlluminationSensitivityVal") == 0) {
            g->illuminationVal = v;
        } else if (strcasecmp(k, "RemoveShadowOnFrame") == 0) {
            g->removeShadowOnFrame = v != 0;
        } else if (strcasecmp(k, "GaussianLowContrast") == 0) {
            g->lowContrast = v != 0;
        }
    }
    return 0;
}

int32_t opSetShadowWindow(BgModel* m, int32_t x, int32_t y, int32_t w, int32_t h) {
    GaussianOpenCLModel* g = self(m);
    g->shadowX0 = x;
    g->shadowY0 = y;
    g->shadowX1 = w;
    g->shadowY1 = h;
    return 0;
}

}  // namespace

// On success returns 0. A return of 1 with a null *out means that nothing was created. If just the
// OpenCL set-up fails, it also returns 1 but *out holds a usable model that gives no foreground,
// and the caller must still Release it.
int32_t CreateGaussianOpenCLModel(BgModel** out, int32_t width, int32_t height, int32_t fps,
                                  int32_t backgroundLengthSecs, int32_t everyFrame) {
    if (out == nullptr) return 1;
    *out = nullptr;
    // Below 3 there is no interior to erode. The area limit of 2^26 keeps the pixel count, and
    // four bytes per pixel, within 32 bits. The product is widened first so that the test itself
    // cannot overflow.
    if (width < 3 || height < 3 || fps < 1 || static_cast<int64_t>(width) * height > (1 << 26)) {
        Log(2, 0, "Gaussian_OpenCL: refused size %dx%d at %d fps", width, height, fps);
        return 1;
    }
    GaussianOpenCLModel* g = new (std::nothrow) GaussianOpenCLModel();
    if (g == nullptr) {
        Log(2, 0, "Gaussian_OpenCL: out of memory for %dx%d", width, height);
        return 1;
    }
    BgModel& t = g->table;
    // Value-initialised first, so that a table entry not assigned below is null rather than
    // garbage.
    t = BgModel{};
    t.Reset = opReset;
    t.Release = opRelease;
    t.GetType = opGetType;
    t.GetBackground = opGetBackground;
    t.Process = opProcess;
    t.UpdateBackground = opUpdateBackground;
    t.GetForegroundCount = opForegroundCount;
    t.GetParams = BgGaussianGetParams;
    t.SetParams = opSetParams;
    t.SetShadowWindow = opSetShadowWindow;

    g->alpha = bgLearningRate(fps, backgroundLengthSecs, everyFrame, false);
    g->width = width;
    g->height = height;
    g->width2 = width - 2;
    g->height2 = height - 2;
    g->fps = fps;
    // 640 stays 640, and 700 becomes 763 / 64 * 64 = 704.
    g->step8 = (width + 63) / 64 * 64;
    const size_t n = static_cast<size_t>(width) * height;
    g->stampObject.assign(n, 0);
    g->stampFree.assign(n, 0);
    g->stampLearned.assign(n, 0);
    // Lets the first learning cover all pixels, as learn starts at 1 before any UpdateBackground
    // has run.
    g->learnMask.assign(n, 255);
    g->shadowX1 = width - 1;
    g->shadowY1 = height - 1;
    *out = &g->table;

    std::string dir = oclAlgorithmsDir();
    g->manager = new OpenCLManager();
    oclManagerInit(g->manager, dir.c_str());
    g->ocl = new OclBgGaussian();
    if (oclBgGaussianInit(g->manager, g->ocl, width, height, g->alpha) != 0) {
        Log(2, 0, "Gaussian_OpenCL: OpenCL set-up failed (status %d); the model gives no foreground",
            g->ocl->job.status);
        // The failure has just been logged, so Process need not report it again.
        g->inertLogged = true;
        return 1;
    }
    return 0;
}

}  // namespace lensward
