// Test environment for the OpenCL models: a private PoCL cache, the algorithms
// directory, and a way to hide every OpenCL platform from the loader.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hostapi/resource_accessor.h"

class OclTestEnv {
public:
    explicit OclTestEnv(const std::string& algosDir = LENSWARD_ALGOS_DIR) {
        if (std::getenv("POCL_CACHE_DIR") == nullptr) {
            const auto cache = std::filesystem::temp_directory_path() / "lensward-pocl-cache";
            std::filesystem::create_directories(cache);
            setenv("POCL_CACHE_DIR", cache.c_str(), 1);
        }
        IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "AlgosDir", algosDir.c_str());
    }
    ~OclTestEnv() {
        IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "AlgosDir", "");
        if (!emptyVendors_.empty()) std::filesystem::remove_all(emptyVendors_);
    }
    // Must run before the process's first OpenCL call.
    void hideAllPlatforms() {
        emptyVendors_ = std::filesystem::temp_directory_path() / ("lensward-no-vendors-" + std::to_string(getpid()));
        std::filesystem::create_directories(emptyVendors_);
        setenv("OCL_ICD_VENDORS", emptyVendors_.c_str(), 1);
        unsetenv("OCL_ICD_FILENAMES");
    }

private:
    std::filesystem::path emptyVendors_;
};
