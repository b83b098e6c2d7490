// SpatioTemporal_OpenCL on the OpenCL device (PoCL on the processor here)
// beside the processor SpatioTemporal model: Process + UpdateBackground per
// frame on the same drifting texture, in the Motion and Behaviour modes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "background/spatio_temporal.h"
#include "bench/quiet_log.h"
#include "hostapi/resource_accessor.h"
#include "openclmanager/ocl_st_model.h"

namespace {

// Both the length of the frame loop and the spare texture columns that the drift uses up.
constexpr int kFrames = 32;

std::vector<cv::Mat> movingFrames(int w, int h) {
    std::vector<cv::Mat> frames;
    cv::RNG rng(3);
    // The crop starts at column kFrames - t, so it moves from 32 down to 1 and a texture detail
    // shifts right by one pixel a frame. Going from the last frame back to the first makes the
    // band jump back 31 pixels.
    cv::Mat texture(h, w + kFrames, CV_8U);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
    for (int t = 0; t < kFrames; ++t) {
        // Declared inside the loop on purpose: push_back copies just the Mat header, so a shared f
        // would leave all entries pointing at the same pixels.
        cv::Mat f(h, w, CV_8U, cv::Scalar::all(70));
        // A textured band drifting right over a still background.
        texture(cv::Rect(kFrames - t, h / 3, w / 2, h / 3)).copyTo(f(cv::Rect(w / 4, h / 3, w / 2, h / 3)));
        frames.push_back(f);
    }
    return frames;
}

// Runs its body once per process and must come before the first model is created, since it sets
// the kernel cache folder and the AlgosDir setting. A POCL_CACHE_DIR already in the environment is
// kept.
void prepareOpenCL() {
    static bool done = false;
    if (done) return;
    done = true;
    if (std::getenv("POCL_CACHE_DIR") == nullptr) {
        const auto cache = std::filesystem::temp_directory_path() / "lensward-pocl-cache";
        std::filesystem::create_directories(cache);
        setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    }
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "AlgosDir", LENSWARD_ALGOS_DIR);
}

// Both implementations go through this one function and differ just in the creation function, so
// they see the same frames, warm-up and calls.
void runModel(benchmark::State& state, lensward::BgCreateFn create, const char* mode) {
    cv::setNumThreads(0);
    prepareOpenCL();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    lensward::BgModel* m = nullptr;
    if (create(&m, w, h, 25, 10, 1) != 0) {
        // A failed creation may still have set m, so it is released when not null.
        if (m) m->Release(m);
        state.SkipWithError("creation failed (no OpenCL device or kernels?)");
        return;
    }
    const char* names[lensward::kBgMaxParams];
    const char* defaults[lensward::kBgMaxParams];
    int32_t count = 0;
    m->GetParams(m, names, defaults, &count);
    // Starts from the model's own defaults and replaces the STMode entry alone. A model without
    // such a parameter would run with its defaults unchanged.
    std::vector<const char*> values(defaults, defaults + count);
    for (int i = 0; i < count; ++i)
        if (std::string(names[i]) == "STMode") values[i] = mode;
    m->SetParams(m, names, values.data(), count);
    const std::vector<cv::Mat> frames = movingFrames(w, h);
    cv::Mat fg(h, w, CV_8U);
    size_t i = 0;
    // Ten untimed frames put start-up work outside the measurement. The counter i carries on, so
    // timing starts at frame 10 of the loop.
    for (int warm = 0; warm < 10; ++warm, ++i)
        m->Process(m, frames[i % frames.size()].data, w, fg.data, w, 1, 0);
    for (auto _ : state) {
        const cv::Mat& f = frames[i++ % frames.size()];
        m->Process(m, f.data, static_cast<int32_t>(f.step), fg.data, static_cast<int32_t>(fg.step), 1, 0);
        m->UpdateBackground(m, f.data, static_cast<int32_t>(f.step), fg.data, static_cast<int32_t>(fg.step), 1, 0,
                            nullptr, 0);
        benchmark::DoNotOptimize(fg.data);
    }
    // The pixels of one frame, multiplied by the iterations and divided by the elapsed time:
    // 640x480 is 307,200 pixels, so 10 ms a frame shows as about 30.7 million px/s.
    state.counters["px/s"] =
        benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
    m->Release(m);
}

void BM_OpenCLMotion(benchmark::State& s) { runModel(s, lensward::CreateSpatioTemporalOpenCLModel, "Motion"); }
void BM_OpenCLBehaviour(benchmark::State& s) { runModel(s, lensward::CreateSpatioTemporalOpenCLModel, "Behaviour"); }
void BM_ProcessorMotion(benchmark::State& s) { runModel(s, lensward::CreateBgSpatioTemporal, "Motion"); }
void BM_ProcessorBehaviour(benchmark::State& s) { runModel(s, lensward::CreateBgSpatioTemporal, "Behaviour"); }

// Wall time is needed because an OpenCL device may work on threads of its own, whose time is
// missing from the calling thread's CPU time. The processor runs use it too, so the rows compare
// directly.
BENCHMARK(BM_OpenCLMotion)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessorMotion)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCLBehaviour)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessorBehaviour)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
