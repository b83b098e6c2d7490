/*
 * Turns the text of a setting into a background model's type code and creator, through one table
 * shared by the whole process. selectBgModel finds the entry, and bgCreatorFor then yields a
 * creator for it, falling back to the Gaussian one when the entry has none. replaceBgCreator
 * rewrites an entry in place, so references handed out earlier see the change too.
 */
#include "engine/model_registry.h"

#include "background/codebook.h"
#include "background/mog.h"
#include "background/spatio_temporal.h"
#include "engine/settings_parse.h"
#include "hostapi/log.h"
#if LENSWARD_WITH_OPENCL
#include "openclmanager/ocl_gaussian_model.h"
#include "openclmanager/ocl_mog_lbp_models.h"
#include "openclmanager/ocl_st_model.h"
#endif

namespace lensward {

namespace {

#if LENSWARD_WITH_OPENCL
#define LW_OPENCL_CREATOR(fn) fn
#else
// The table line stays, so the name still resolves to its own type code even though the Gaussian
// creator runs.
#define LW_OPENCL_CREATOR(fn) nullptr  // built without OpenCL
#endif

// One line per `BGModel` name. A model that is not in the build keeps nullptr
// and runs as the Gaussian model (logged) until its creator is put in its line.
BgModelChoice kBgModels[] = {
    {"Gaussian", 0x0000, CreateBgGaussian},
    {"Shadow", 0x0000, CreateBgGaussian},
    {"MOG", 0x0800, CreateBgMOG},
    {"Codebook", 0x1800, CreateBgCodebook},
    {"CodebookStatic", 0x2800, CreateBgCodebook},
    {"SpatioTemporal", 0x2000, CreateBgSpatioTemporal},
    {"Gaussian_OpenCL", 0x3000, LW_OPENCL_CREATOR(CreateGaussianOpenCLModel)},
    {"MOG_OpenCL", 0x3800, LW_OPENCL_CREATOR(CreateMOGOpenCLModel)},
    {"SpatioTemporal_OpenCL", 0x4000, LW_OPENCL_CREATOR(CreateSpatioTemporalOpenCLModel)},
    {"LBP_OpenCL", 0x4800, LW_OPENCL_CREATOR(CreateLBPOpenCLModel)},
};

}  // namespace

BgCreateFn replaceBgCreator(const char* name, BgCreateFn create) {
    for (BgModelChoice& c : kBgModels) {
        if (equalsIgnoreCase(name, c.name)) {
            const BgCreateFn old = c.create;
            c.create = create;
            return old;
        }
    }
    return nullptr;
}

const BgModelChoice& selectBgModel(const char* name) {
    for (const BgModelChoice& c : kBgModels) {
        if (equalsIgnoreCase(name, c.name)) return c;
    }
    // The fallback is by position: the Gaussian line must stay first in the table.
    return kBgModels[0];
}

BgCreateFn bgCreatorFor(const BgModelChoice& choice) {
    if (choice.create) return choice.create;
    Log(2, 0, "Background model '%s' is not available in this build; using the Gaussian model",
        choice.name);
    return CreateBgGaussian;
}

}  // namespace lensward
