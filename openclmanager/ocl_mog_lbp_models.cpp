/*
 * Runs two background models, a mixture model and a local binary pattern model, as OpenCL kernels
 * behind the BgModel function table. A Create function makes the adapter, starts the manager, has
 * layerInit build the job, buffers and kernel, and then binds the scalar arguments that follow the
 * buffers. From then on opProcess hands each frame to layerCompute, which uploads it, runs the
 * kernel and reads the foreground back. These steps share the job status, which is sticky: once it
 * is nonzero, computing and resetting refuse, and opProcess returns a cleared foreground. Release
 * takes the layer down before the manager that its job depends on.
 */
#include "openclmanager/ocl_mog_lbp_models.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "background/mog.h"
#include "background/settings_rules.h"
#include "hostapi/log.h"
#include "openclmanager/ocl_image_io.h"
#include "openclmanager/ocl_manager.h"

namespace lensward {

namespace {

// The OpenCL layer both models share: one kernel over dense input and output
// images and a few device-resident state buffers.
struct OclFrameLayer {
    // Borrowed from the adapter: layerCleanup needs it to end the job, so opRelease deletes it
    // only afterwards.
    OpenCLManager* manager = nullptr;
    OclJob job;
    cl_kernel kernel = nullptr;
    cl_mem input = nullptr;
    cl_mem output = nullptr;
    // Kept in kernel argument order: states[k] is argument 2 + k. The scalar arguments therefore
    // start at 7 for the five MOG buffers and at 4 for the two LBP buffers, and adding a state
    // shifts them.
    std::vector<cl_mem> states;
    int32_t pixelCount = 0;
    size_t globalSize = 0;
    size_t localSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    const char* kernelName = "";
    // When false, the upload is requested as non-blocking whatever the job's blockingWrites says;
    // when true, the job decides.
    bool blockingUpload = true;
    // The host images last bound (the buffers are the layer's own; these only
    // tell a new binding from the same one) and the lines that report them.
    const uint8_t* hostInput = nullptr;
    const uint8_t* hostOutput = nullptr;
    const char* setInputLine = "";
    const char* setOutputLine = "";
    const char* unboundLine = nullptr;  // logged by a compute without images
};

// The kernel test catches a layer that was allocated but never got through layerInit, whose status
// is still 0.
bool layerFailed(const OclFrameLayer* o) { return o == nullptr || o->job.status != 0 || o->kernel == nullptr; }

// Size and start value of one state buffer. The fill is written to every byte, so {16, 15} means
// sixteen bytes per pixel, each holding 15.
struct StateSpec {
    size_t bytesPerPixel;
    uint8_t fill;
};

// Builds the job, the buffers and the kernel with arguments 0 and 1 bound to
// the frame and foreground buffers and the states after them. Returns 0 or 1.
int layerInit(OpenCLManager* mgr, OclFrameLayer* o, const char* file, const char* kernelName, int32_t width,
              int32_t height, size_t local, const std::vector<StateSpec>& states) {
    // Stored before anything can fail, because cleanup also runs on a half-built layer and passes
    // this pointer to oclEndJob.
    o->manager = mgr;
    o->job = OclJob{};
    o->width = width;
    o->height = height;
    // The product cannot overflow: newAdapter has already refused more than 1 << 26 pixels.
    o->pixelCount = width * height;
    o->kernelName = kernelName;
    o->job.fileName = file;
    o->job.dataPackingDefine = "VECTOR_LENGTH_FLOAT";
    if (oclBuildJob(mgr, &o->job) != 0) return 1;
    // The device pointer starts out null, so it is read only after oclBuildJob has reported
    // success.
    o->job.dataPacking = static_cast<int32_t>(o->job.device->vectorWidthFloat);
    oclLog(0, 0.0, "Data Packing = %d\n", o->job.dataPacking);
    oclLog(0, 0.0, "Image Dimensions:\t%u w x %u h x %u bpp\n", static_cast<unsigned>(width),
           static_cast<unsigned>(height), 32u);
    o->localSize = local;
    // OpenCL 1.2 requires the global size to be a multiple of the local size. For 100 x 100 pixels
    // and groups of 128, 10000 is rounded up to 10112, so the last 112 work items have no pixel in
    // the buffers.
    o->globalSize = static_cast<size_t>(oclRoundUp(static_cast<int32_t>(local), o->pixelCount));
    oclLog(0, 0.0, "Global Work Size \t\t= %zu\nLocal Work Size \t\t= %zu\n# of Work Groups \t\t= %zu\n", o->globalSize,
           o->localSize, o->globalSize / o->localSize + o->globalSize % o->localSize);

    const size_t n = static_cast<size_t>(o->pixelCount);
    cl_int err = CL_SUCCESS;
    // One byte per pixel without row padding; the host images' row steps are dealt with in the
    // copies. The read-only and write-only flags restrict the kernel, not the host's transfers.
    o->input = clCreateBuffer(o->job.context, CL_MEM_READ_ONLY, n, nullptr, &err);
    if (err == CL_SUCCESS) o->output = clCreateBuffer(o->job.context, CL_MEM_WRITE_ONLY, n, nullptr, &err);
    for (const StateSpec& s : states) {
        // One err value runs through all the allocations, so the first failure ends the loop and
        // is what lands in the job status. A null handle may already have been pushed by then,
        // which is why layerCleanup tests each entry.
        if (err != CL_SUCCESS) break;
        // CL_MEM_COPY_HOST_PTR copies the block while the buffer is being created, so the vector
        // may go at the end of each pass.
        std::vector<uint8_t> block(s.bytesPerPixel * n, s.fill);
        o->states.push_back(
            clCreateBuffer(o->job.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, block.size(), block.data(), &err));
    }
    o->job.status = err;
    if (err != CL_SUCCESS) return 1;
    oclLog(0, 0.0, "clCreateBuffer\n");
    o->kernel = clCreateKernel(o->job.program, kernelName, &err);
    o->job.status = err;
    if (err != CL_SUCCESS) return 1;
    oclLog(0, 0.0, "clCreateKernel (%s)\n", kernelName);
    // Results are combined with OR: success is 0, so one failing call leaves the sum nonzero.
    // After several different failures the value is only a sign of failure, not a particular error
    // code.
    cl_int s = clSetKernelArg(o->kernel, 0, sizeof(cl_mem), &o->input);
    s |= clSetKernelArg(o->kernel, 1, sizeof(cl_mem), &o->output);
    for (size_t k = 0; k < o->states.size(); ++k)
        s |= clSetKernelArg(o->kernel, static_cast<cl_uint>(2 + k), sizeof(cl_mem), &o->states[k]);
    o->job.status |= s;
    return o->job.status != 0 ? 1 : 0;
}

// Binds one scalar. clSetKernelArg copies the value during the call, so the address of the
// by-value parameter is enough. T must have the size of the kernel's parameter, hence the explicit
// type at each call, and errors gather in the sticky status for the caller to test once at the
// end.
template <typename T>
void layerArg(OclFrameLayer* o, cl_uint index, T value) {
    o->job.status |= clSetKernelArg(o->kernel, index, sizeof(T), &value);
}

// Upload the frame, one kernel run, download the foreground. Refuses while the
// sticky status is set.
int layerCompute(OclFrameLayer* o, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep) {
    if (layerFailed(o)) return 1;
    oclNoteBinding(o->hostInput, img, o->setInputLine, true);
    oclNoteBinding(o->hostOutput, fg, o->setOutputLine, false);
    OclJob& j = o->job;
    const cl_bool blocking = o->blockingUpload ? j.blockingWrites : CL_FALSE;
    // Each step stores its own result in the status, so the first failure ends this call and makes
    // layerFailed refuse the next ones.
    j.status = oclWriteImage(j.queue, o->input, blocking, img, step, o->width, o->height);
    if (j.status != 0) return 1;
    j.status = clEnqueueNDRangeKernel(j.queue, o->kernel, 1, nullptr, &o->globalSize, &o->localSize, 0, nullptr,
                                      nullptr);
    if (j.status != 0) return 1;
    j.status = oclReadImage(j.queue, o->output, fg, fgStep, o->width, o->height);
    return j.status != 0 ? 1 : 0;
}

// Works on a layer whose set-up stopped at any point, since handles never created are null. Kernel
// and buffers are released before the job they were built from is ended.
void layerCleanup(OclFrameLayer* o) {
    oclLog(0, 0.0, "\nStarting Cleanup...\n");
    if (o->kernel) clReleaseKernel(o->kernel);
    o->kernel = nullptr;
    if (o->input) clReleaseMemObject(o->input);
    if (o->output) clReleaseMemObject(o->output);
    o->input = o->output = nullptr;
    for (cl_mem b : o->states)
        if (b) clReleaseMemObject(b);
    o->states.clear();
    oclEndJob(o->manager, &o->job);
    oclLog(0, 0.0, "\n Finished Cleanup\n");
}

// --- the adapter both models share -------------------------------------------------

struct OclFrameModel {
    // Must stay the first member: callers hold a pointer to this table, and self() casts it back
    // to the whole adapter.
    BgModel table;
    float alpha = 0.0f;
    OpenCLManager* manager = nullptr;
    OclFrameLayer* ocl = nullptr;
    int32_t learn = 0;
    int32_t width = 0, height = 0, fps = 1;
    std::vector<uint8_t> background;  // zero: these models keep no background image
    int32_t bgStep = 0;
    const char* name = "";
    int32_t type = 0;
    // Keeps the failure message to one line per model, since opProcess would otherwise log it for
    // every frame.
    bool inertLogged = false;
    // Settings of the processor MOG model, stored; none changes the computation.
    int32_t maxSuddenMovement = 5, suddenWindow = 11;
    int32_t removeShadowOnFrame = 0, checkSuddenMovement = 0, autoShadow = 1, autoIllumination = 1;
    int32_t shadowVal = 180, illuminationVal = 200, useNewSegmentation = 0, mhiTime = 5, mhiTime2 = 10;
    int32_t shadowX = 0, shadowY = 0, shadowW = 0, shadowH = 0;
};

OclFrameModel* self(BgModel* m) { return reinterpret_cast<OclFrameModel*>(m); }

// Clears only the w pixels of each row, leaving any bytes between the width and the step as they
// were.
void clearImage(uint8_t* p, int32_t step, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) std::memset(p + static_cast<size_t>(y) * step, 0, w);
}

int32_t opZero(BgModel*) { return 0; }
int32_t opResetNone(BgModel*, const uint8_t*, int32_t) { return 0; }
int32_t opProcessZero(BgModel*, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int64_t) { return 0; }
int32_t opSuddenZero(BgModel*, const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}

int32_t opGetType(BgModel* m) { return self(m)->type; }

// The returned image belongs to the model and lives until Release, so the caller must not free it.
uint8_t* opGetBackground(BgModel* m, int32_t* outStep) {
    OclFrameModel* g = self(m);
    if (outStep) *outStep = g->bgStep;
    return g->background.data();
}

// Returns 0 on every path, so a caller learns of trouble only from the log and the foreground.
// Null images and narrow steps leave the foreground untouched, while a failed compute clears it.
int32_t opProcess(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep, int32_t, int64_t) {
    OclFrameModel* g = self(m);
    if (img == nullptr || fg == nullptr) {
        if (g->ocl && g->ocl->unboundLine) oclLog(0, 0.0, "%s", g->ocl->unboundLine);
        return 0;
    }
    // Rows narrower than the model would make the copies and the clearing run
    // past the images' ends.
    if (step < g->width || fgStep < g->width) {
        Log(2, 0, "%s: Process ignored: image step %d, foreground step %d, width %d", g->name, step, fgStep, g->width);
        return 0;
    }
    if (layerCompute(g->ocl, img, step, fg, fgStep) != 0) {
        if (!g->inertLogged) {
            g->inertLogged = true;
            Log(2, 0, "%s: OpenCL is unavailable (job status %d); the model gives no foreground", g->name,
                g->ocl ? g->ocl->job.status : -1);
        }
        // A failure can come after part of the work is done, so the whole foreground is zeroed
        // rather than left with old or partial contents.
        clearImage(fg, fgStep, g->width, g->height);
    }
    g->learn = 0;
    return 0;
}

int32_t opUpdateBackground(BgModel* m, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int64_t, uint8_t*,
                           int32_t) {
    self(m)->learn = 1;
    return 0;
}

// Takes parallel arrays of names and values. Names match regardless of case, unknown names and
// null entries are skipped, and when a name is repeated the last value stays.
int32_t opSetParamsMog(BgModel* m, const char* const* names, const char* const* values, int32_t count) {
    OclFrameModel* g = self(m);
    if (names == nullptr || values == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == nullptr || values[i] == nullptr) continue;
        const int v = parseNumber(values[i]);
        const char* k = names[i];
        if (strcasecmp(k, "MaxSuddenMovement") == 0) {
            g->maxSuddenMovement = v;
            // The window spans v frames on both sides of a centre, so 5 gives 11, matching the
            // defaults. The sum is done in 64 bits and clamped because a very large v would
            // overflow int32_t.
            g->suddenWindow = static_cast<int32_t>(std::clamp<int64_t>(2 * static_cast<int64_t>(v) + 1, INT32_MIN, INT32_MAX));
        } else if (strcasecmp(k, "RemoveShadowOnFrame") == 0) {
            // Switches are stored as 0 or 1; zero and negative numbers both mean off.
            g->removeShadowOnFrame = v > 0;
        } else if (strcasecmp(k, "UseNewSegmentation") == 0) {
            g->useNewSegmentation = v > 0;
        } else if (strcasecmp(k, "AutoShadowSensitivity") == 0) {
            g->autoShadow = v > 0;
        } else if (strcasecmp(k, "AutoIlluminationSensitivity") == 0) {
            g->autoIllumination = v > 0;
        } else if (strcasecmp(k, "ShadowSensitivityVal") == 0) {
            g->shadowVal = v;
        } else if (strcasecmp(k, "IlluminationSensitivityVal") == 0) {
            g->illuminationVal = v;
        } else if (strcasecmp(k, "MHITime") == 0) {
            g->mhiTime = v;
            // Kept at twice mhiTime, as in the defaults 5 and 10, with the same widening and
            // clamping as the window above.
            g->mhiTime2 = static_cast<int32_t>(std::clamp<int64_t>(2 * static_cast<int64_t>(v), INT32_MIN, INT32_MAX));
        } else if (strcasecmp(k, "CheckSuddenMovement") == 0) {
            g->checkSuddenMovement = v > 0;
        }
    }
    return 0;
}

// The LBP model recognises the two sudden-movement keys and keeps nothing.
int32_t opSetParamsLbp(BgModel*, const char* const*, const char* const*, int32_t) { return 0; }

int32_t opSetShadowWindow(BgModel* m, int32_t x, int32_t y, int32_t w, int32_t h) {
    OclFrameModel* g = self(m);
    g->shadowX = x;
    g->shadowY = y;
    g->shadowW = w;
    g->shadowH = h;
    return 0;
}

// The layer goes first because layerCleanup still uses the manager to end its job. The table is
// part of the adapter, so the caller's BgModel pointer is dead once this returns.
int32_t opRelease(BgModel* m) {
    OclFrameModel* g = self(m);
    if (g->ocl) {
        layerCleanup(g->ocl);
        delete g->ocl;
    }
    if (g->manager) {
        oclManagerRelease(g->manager);
        delete g->manager;
    }
    delete g;
    return 0;
}

// MOG reset: every pixel's mixture restarts from the frame.
int32_t opResetMog(BgModel* m, const uint8_t* img, int32_t step) {
    OclFrameModel* g = self(m);
    OclFrameLayer* o = g->ocl;
    // The buffers are addressed by position below, so a layer without exactly five states is
    // refused.
    if (layerFailed(o) || o->states.size() != 5) return 1;
    if (img == nullptr) return 0;
    const size_t n = static_cast<size_t>(o->pixelCount);
    // Four floats per pixel, 16 bytes, the same size as the MOG state buffers. This one block is
    // refilled for each upload.
    std::vector<float> block(4 * n);
    auto upload = [&](cl_mem buf) {
        // The write blocks, so the block can be refilled as soon as the call returns. A failure
        // stays in the job status and leaves the model inert from then on.
        o->job.status = clEnqueueWriteBuffer(o->job.queue, buf, CL_TRUE, 0, block.size() * sizeof(float), block.data(),
                                             0, nullptr, nullptr);
        return o->job.status == 0;
    };
    for (int32_t y = 0; y < g->height; ++y)
        for (int32_t x = 0; x < g->width; ++x) {
            // The four values of a pixel lie side by side: at width 320, pixel (2, 1) is number
            // 322 and starts at float 1288. The first takes the frame's grey value and the others
            // start at 255.
            float* p = &block[4 * (static_cast<size_t>(y) * g->width + x)];
            p[0] = img[static_cast<size_t>(y) * step + x];
            p[1] = p[2] = p[3] = 255.0f;
        }
    if (!upload(o->states[0])) return 1;
    for (size_t i = 0; i < n; ++i) {
        // The first component starts with the small value 30 and the other three with 9000, so
        // only the one seeded from the frame starts narrow.
        block[4 * i] = 30.0f;
        block[4 * i + 1] = block[4 * i + 2] = block[4 * i + 3] = 9000.0f;
    }
    if (!upload(o->states[1])) return 1;
    for (size_t i = 0; i < n; ++i) {
        // The first component starts with 1 and the others with 0, so the four values of a pixel
        // sum to 1.
        block[4 * i] = 1.0f;
        block[4 * i + 1] = block[4 * i + 2] = block[4 * i + 3] = 0.0f;
    }
    if (!upload(o->states[4])) return 1;
    std::fill(block.begin(), block.end(), 0.0f);
    if (!upload(o->states[3]) || !upload(o->states[2])) return 1;
    return 0;
}

// Makes the parts both models share and fills the function table except Reset and SetParams, which
// each Create function must set itself. On refusal *out stays null; otherwise the adapter owns the
// manager and the layer until opRelease.
OclFrameModel* newAdapter(BgModel** out, const char* name, int32_t type, int32_t width, int32_t height, int32_t fps) {
    *out = nullptr;
    // The product is taken in 64 bits so that huge sizes cannot wrap past the limit. The limit
    // also keeps the later int32_t pixel arithmetic in range.
    if (width < 3 || height < 3 || fps < 1 || static_cast<int64_t>(width) * height > (1 << 26)) {
        Log(2, 0, "%s: refused size %dx%d at %d fps", name, width, height, fps);
        return nullptr;
    }
    OclFrameModel* g = new (std::nothrow) OclFrameModel();
    if (g == nullptr) {
        Log(2, 0, "%s: out of memory for %dx%d", name, width, height);
        return nullptr;
    }
    g->name = name;
    g->type = type;
    g->width = width;
    g->height = height;
    g->fps = fps;
    // Rounds the row up to a multiple of 64 bytes: a width of 100 gives 128, and 128 stays 128.
    g->bgStep = (width + 63) / 64 * 64;
    g->background.assign(static_cast<size_t>(g->bgStep) * height, 0);
    g->shadowW = width - 1;
    g->shadowH = height - 1;
    BgModel& t = g->table;
    t = BgModel{};
    t.Release = opRelease;
    t.GetType = opGetType;
    t.GetBackground = opGetBackground;
    t.Process = opProcess;
    t.UpdateBackground = opUpdateBackground;
    t.GetForegroundCount = opZero;
    t.ProcessAndLearn = opProcessZero;
    t.CheckSuddenMovement = opSuddenZero;
    t.GetParams = BgMOGGetParams;
    t.SetShadowWindow = opSetShadowWindow;
    g->manager = new OpenCLManager();
    g->ocl = new OclFrameLayer();
    *out = &g->table;
    return g;
}

// Marks the failure as logged here, so opProcess does not report it again on the first frame.
int32_t finishInit(OclFrameModel* g, int initResult) {
    if (initResult == 0) return 0;
    g->inertLogged = true;
    Log(2, 0, "%s: OpenCL set-up failed (status %d); the model gives no foreground", g->name, g->ocl->job.status);
    return 1;
}

}  // namespace

// Learning length in frames and the weight decay that takes an unmatched
// component to 1/9 of its weight over that length.
int32_t CreateMOGOpenCLModel(BgModel** out, int32_t width, int32_t height, int32_t fps, int32_t backgroundLengthSecs,
                             int32_t /*everyFrame*/) {
    // A result of 1 has two forms: after a refused size *out is null, while after an OpenCL
    // failure it holds a model that the caller still has to release.
    if (out == nullptr) return 1;
    OclFrameModel* g = newAdapter(out, "MOG_OpenCL", kBgTypeMOGOpenCL, width, height, fps);
    if (g == nullptr) return 1;
    g->table.Reset = opResetMog;
    g->table.SetParams = opSetParamsMog;
    g->alpha = bgLearningRate(fps, backgroundLengthSecs, 1, true);
    // A length of 0 or less (infinite or negative rate) would fill the mixture
    // with NaNs: the kernel gets a rate within 0..1 and at least one frame.
    const float length =
        std::max(1.0f, static_cast<float>(static_cast<int64_t>(fps) * static_cast<int64_t>(backgroundLengthSecs)));
    // The logarithm of 1/9 is about -2.197, so dividing by the negative length gives a positive
    // rate. At 25 fps and 20 seconds the length is 500 and the decay about 0.0044; exp(-0.0044 *
    // 500) is again about 1/9.
    const float decay = std::log(0.11111116409301758f) / -length;
    // The comparison is false for NaN as well as for negative rates, so both become 0, and an
    // infinite rate becomes 1.
    const float kernelAlpha = g->alpha >= 0.0f ? std::min(g->alpha, 1.0f) : 0.0f;

    const std::string dir = oclAlgorithmsDir();
    oclManagerInit(g->manager, dir.c_str());
    OclFrameLayer* o = g->ocl;
    o->setInputLine = "setInput (ckBgMOG)\n";
    o->setOutputLine = "setOutput (BgMOGData)\n";
    o->unboundLine = "(ckBgMOG) Compute invoked without prior call to SetInOut\n";
    oclLog(0, 0.0, "Initializing Mixture of Gaussian Background Model. \n");
    // Five states of 16 bytes per pixel, in the order opResetMog addresses them; reordering this
    // list means changing the indices there too.
    int r = layerInit(g->manager, o, "kBgMOG.cl", "ckBgMOG", width, height, 128,
                      {{16, 15}, {16, 30}, {16, 0}, {16, 0}, {16, 0}});
    if (r == 0) {
        // Arguments 0 to 6 are the two images and the five states, so the scalars start at 7. They
        // are bound once and stay with the kernel for every later run.
        layerArg<cl_int>(o, 7, width);
        layerArg<cl_int>(o, 8, height);
        layerArg<float>(o, 9, kernelAlpha);
        layerArg<float>(o, 10, 4.0f);
        layerArg<float>(o, 11, decay);
        layerArg<float>(o, 12, length);
        r = o->job.status != 0 ? 1 : 0;
    }
    return finishInit(g, r);
}

int32_t CreateLBPOpenCLModel(BgModel** out, int32_t width, int32_t height, int32_t fps, int32_t backgroundLengthSecs,
                             int32_t /*everyFrame*/) {
    if (out == nullptr) return 1;
    OclFrameModel* g = newAdapter(out, "LBP_OpenCL", kBgTypeLBPOpenCL, width, height, fps);
    if (g == nullptr) return 1;
    g->table.Reset = opResetNone;
    g->table.SetParams = opSetParamsLbp;
    g->alpha = bgLearningRate(fps, backgroundLengthSecs, 1, true);

    const std::string dir = oclAlgorithmsDir();
    oclManagerInit(g->manager, dir.c_str());
    OclFrameLayer* o = g->ocl;
    o->blockingUpload = false;
    o->setInputLine = "setInput (ckBgLBP)\n";
    o->setOutputLine = "setOutput (ckBgLBP)\n";
    oclLog(0, 0.0, "Initializing Local Binary Pattern Background Model. \n");
    // Two zeroed states of 128 bytes per pixel take arguments 2 and 3, which puts the first scalar
    // at 4.
    int r = layerInit(g->manager, o, "kBgLBP.cl", "ckBgLBP", width, height, 64, {{128, 0}, {128, 0}});
    if (r == 0) {
        layerArg<cl_int>(o, 4, width);
        layerArg<cl_int>(o, 5, height);
        layerArg<float>(o, 6, 0.1f);
        layerArg<float>(o, 7, 0.1f);
        layerArg<float>(o, 8, 0.35f);
        r = o->job.status != 0 ? 1 : 0;
    }
    return finishInit(g, r);
}

}  // namespace lensward
