// Background-model cost per frame for the Codebook model and the three OpenCL
// models (on whatever OpenCL device the loader offers; PoCL on the processor
// here): Process + UpdateBackground per frame, beside OpenCV's MOG2 apply and
// the processor twin (Gaussian, MOG) on the same frames, in the same run.
// The processor models and MOG2 run single-threaded; an OpenCL device on the
// processor uses every core it is given. Prints the ratios at the end.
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

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);  // MOG2 single-threaded, like the processor models
    // The OpenCL models read their kernels from the build's algorithms
    // directory and keep PoCL's compiled kernels in a private cache.
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "AlgosDir", LENSWARD_ALGOS_DIR);
    if (std::getenv("POCL_CACHE_DIR") == nullptr) {
        const auto cache = std::filesystem::temp_directory_path() / "lensward-pocl-cache";
        std::filesystem::create_directories(cache);
        setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    }

    // Each model with the model it is measured against (its processor twin).
    struct Entry {
        ModelSpec spec;
        const char* twin;
    };
    const Entry models[] = {
        {{"Codebook", lensward::CreateBgCodebook, 0}, nullptr},
        {{"Gaussian", lensward::CreateBgGaussian, 0}, nullptr},
        {{"Gaussian_OpenCL", lensward::CreateGaussianOpenCLModel, 0}, "Gaussian"},
        {{"GaussianEveryFrame", lensward::CreateBgGaussian, 1}, nullptr},
        {{"Gaussian_OpenCLEveryFrame", lensward::CreateGaussianOpenCLModel, 1}, "GaussianEveryFrame"},
        {{"MOG", lensward::CreateBgMOG, 0}, nullptr},
        {{"MOG_OpenCL", lensward::CreateMOGOpenCLModel, 0}, "MOG"},
        {{"LBP_OpenCL", lensward::CreateLBPOpenCLModel, 0}, nullptr},
    };
    const std::pair<int, int> sizes[] = {{640, 480}, {1280, 720}};
    for (auto [w, h] : sizes) {
        const std::string s = std::to_string(w) + "x" + std::to_string(h);
        for (const Entry& e : models)
            benchmark::RegisterBenchmark((std::string(e.spec.name) + "/" + s).c_str(), modelFrame, e.spec, w, h)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(("MOG2/" + s).c_str(), mog2Frame, w, h)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nPer-frame cost (real time) relative to MOG2 and to the processor twin\n");
    for (auto [w, h] : sizes) {
        const std::string s = "/" + std::to_string(w) + "x" + std::to_string(h);
        const auto mog = reporter.perFrame.find("MOG2" + s);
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
            std::printf("\n");
        }
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("Peak memory (max RSS): %ld KiB\n", ru.ru_maxrss);
    benchmark::Shutdown();
    return 0;
}
