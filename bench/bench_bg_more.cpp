// Background-model cost per frame for the Codebook model and the three OpenCL
// models (on whatever OpenCL device the loader offers; PoCL on the processor
// here): Process + UpdateBackground per frame, beside OpenCV's MOG2 apply and
// the processor twin (Gaussian, MOG) on the same frames, in the same run.
// The processor models and MOG2 run single-threaded; an OpenCL device on the
// processor uses every core it is given, and so does OpenCV's OpenCL MOG2 on
// the same device (upload, apply, download), the OpenCL models' peer. Prints
// the ratios at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/video.hpp>

#include "background/bg_model.h"
#include "background/codebook.h"
#include "background/mog.h"
#include "bench/bg_bench_common.h"
#include "bench/quiet_log.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"
#include "openclmanager/ocl_gaussian_model.h"
#include "openclmanager/ocl_mog_lbp_models.h"

namespace {

using namespace bgbench;

struct ModelSpec {
    const char* name;
    lensward::BgCreateFn create;
    int everyFrame;
};

void modelFrame(benchmark::State& state, ModelSpec spec, int w, int h) {
    const auto& fr = frames(w, h);
    lensward::BgModel* m = nullptr;
    const int32_t created = spec.create(&m, w, h, kFps, 15, spec.everyFrame);
    if (created != 0 || m == nullptr) {
        if (m) m->Release(m);
        state.SkipWithError("cannot create the model (no OpenCL device?)");
        return;
    }
    cv::Mat fg(h, w, CV_8U);
    if (m->Reset) m->Reset(m, fr[0].data, static_cast<int32_t>(fr[0].step));
    int64_t n = 0;
    for (auto _ : state) {
        const cv::Mat& f = fr[n % kFrames];
        const int64_t t = (n + 1) * kSec / kFps;
        m->Process(m, f.data, static_cast<int32_t>(f.step), fg.data, static_cast<int32_t>(fg.step),
                   spec.everyFrame, t);
        m->UpdateBackground(m, f.data, static_cast<int32_t>(f.step), fg.data,
                            static_cast<int32_t>(fg.step), spec.everyFrame, t, nullptr, 0);
        benchmark::DoNotOptimize(fg.data);
        ++n;
    }
    m->Release(m);
}

// OpenCV's own OpenCL MOG2 as the OpenCL models' peer: the frame uploaded,
// apply on the device, the foreground downloaded, as the models do.
void mog2OpenCLFrame(benchmark::State& state, int w, int h) {
    const auto& fr = frames(w, h);
    if (!cv::ocl::useOpenCL()) {
        state.SkipWithError("OpenCV has no OpenCL device");
        return;
    }
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
    cv::UMat in, fg;
    cv::Mat out;
    fr[0].copyTo(in);
    mog->apply(in, fg);  // builds the kernels outside the timing
    int64_t n = 0;
    for (auto _ : state) {
        fr[n % kFrames].copyTo(in);
        mog->apply(in, fg);
        fg.copyTo(out);
        benchmark::DoNotOptimize(out.data);
        ++n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);  // MOG2 single-threaded, like the processor models
    // OpenCV's OpenCL takes a processor device (PoCL here) only when asked.
    setenv("OPENCV_OPENCL_DEVICE", ":CPU:", 0);
    // The OpenCL models read their kernels from the build's algorithms
    // directory and keep PoCL's compiled kernels in a private cache.
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "AlgosDir", LENSWARD_ALGOS_DIR);
    if (std::getenv("POCL_CACHE_DIR") == nullptr) {
        const auto cache = std::filesystem::temp_directory_path() / "lensward-pocl-cache";
        std::filesystem::create_directories(cache);
        setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    }

    // Each model with the model it is measured against (its processor twin);
    // the OpenCL models are also set against OpenCV's OpenCL MOG2.
    struct Entry {
        ModelSpec spec;
        const char* twin;
        bool opencl;
    };
    const Entry models[] = {
        {{"Codebook", lensward::CreateBgCodebook, 0}, nullptr, false},
        {{"Gaussian", lensward::CreateBgGaussian, 0}, nullptr, false},
        {{"Gaussian_OpenCL", lensward::CreateGaussianOpenCLModel, 0}, "Gaussian", true},
        {{"GaussianEveryFrame", lensward::CreateBgGaussian, 1}, nullptr, false},
        {{"Gaussian_OpenCLEveryFrame", lensward::CreateGaussianOpenCLModel, 1}, "GaussianEveryFrame", true},
        {{"MOG", lensward::CreateBgMOG, 0}, nullptr, false},
        {{"MOG_OpenCL", lensward::CreateMOGOpenCLModel, 0}, "MOG", true},
        {{"LBP_OpenCL", lensward::CreateLBPOpenCLModel, 0}, nullptr, true},
    };
    const std::pair<int, int> sizes[] = {{640, 480}, {1280, 720}};
    for (auto [w, h] : sizes) {
        const std::string s = std::to_string(w) + "x" + std::to_string(h);
        for (const Entry& e : models)
            benchmark::RegisterBenchmark((std::string(e.spec.name) + "/" + s).c_str(), modelFrame, e.spec, w, h)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(("MOG2/" + s).c_str(), mog2Frame, w, h)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("MOG2_OpenCL/" + s).c_str(), mog2OpenCLFrame, w, h)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nPer-frame cost (real time) relative to MOG2, to the processor twin and (OpenCL models) to\n"
                "OpenCV's OpenCL MOG2 on %s\n",
                cv::ocl::useOpenCL() ? cv::ocl::Device::getDefault().name().c_str() : "(no OpenCL device)");
    for (auto [w, h] : sizes) {
        const std::string s = "/" + std::to_string(w) + "x" + std::to_string(h);
        const auto mog = reporter.perFrame.find("MOG2" + s);
        const auto mogOcl = reporter.perFrame.find("MOG2_OpenCL" + s);
        if (mogOcl != reporter.perFrame.end())
            std::printf("  %-36s %9.1f us\n", ("MOG2_OpenCL" + s).c_str(), mogOcl->second);
        for (const Entry& e : models) {
            const auto g = reporter.perFrame.find(e.spec.name + s);
            if (g == reporter.perFrame.end()) continue;
            std::printf("  %-36s %9.1f us", (e.spec.name + s).c_str(), g->second);
            if (mog != reporter.perFrame.end() && mog->second > 0)
                std::printf("  vs MOG2 %.3f", g->second / mog->second);
            if (e.twin) {
                const auto t = reporter.perFrame.find(e.twin + s);
                if (t != reporter.perFrame.end() && t->second > 0)
                    std::printf("  vs %s %.3f", e.twin, g->second / t->second);
            }
            if (e.opencl && mogOcl != reporter.perFrame.end() && mogOcl->second > 0)
                std::printf("  vs MOG2 OpenCL %.3f", g->second / mogOcl->second);
            std::printf("\n");
        }
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("Peak memory (max RSS): %ld KiB\n", ru.ru_maxrss);
    benchmark::Shutdown();
    return 0;
}
