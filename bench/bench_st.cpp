// SpatioTemporal model: cost of Process per frame, single-threaded. "px/s" counts
// pixels per second; "ops/s" assumes the nominal 600 operations per pixel and frame;
// "peakMB" is the process's peak resident size after the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

#include <opencv2/core.hpp>

#include "background/spatio_temporal.h"
#include "bench/quiet_log.h"

namespace {

// The texture is wider than the frame by count columns because the crop starts at count - t. With
// 32 frames it moves from column 32 to column 1, which shifts the pattern right by one pixel a
// frame.
std::vector<cv::Mat> movingFrames(int w, int h, int count) {
    std::vector<cv::Mat> frames;
    cv::RNG rng(3);
    cv::Mat texture(h, w + count, CV_8U);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
    for (int t = 0; t < count; ++t) {
        cv::Mat f(h, w, CV_8U, cv::Scalar::all(70));
        // A textured band drifting right over a still background.
        texture(cv::Rect(count - t, h / 3, w / 2, h / 3)).copyTo(f(cv::Rect(w / 4, h / 3, w / 2, h / 3)));
        // Stores a header that shares f's pixels; since f is built anew in each pass, the frames
        // do not overwrite one another.
        frames.push_back(f);
    }
    return frames;
}

// Sets up one model in the given mode, warms it up, then times Process together with
// UpdateBackground, so the figures cover both calls.
void runModel(benchmark::State& state, const char* mode) {
    // Turns off OpenCV's own parallel loops, which would otherwise spread work over threads that
    // the default CPU time of the calling thread leaves out.
    cv::setNumThreads(0);
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    lensward::BgModel* m = nullptr;
    if (lensward::CreateBgSpatioTemporal(&m, w, h, 25, 10, 1) != 0) {
        state.SkipWithError("creation failed");
        return;
    }
    const char* names[lensward::kBgMaxParams];
    const char* defaults[lensward::kBgMaxParams];
    int32_t count = 0;
    m->GetParams(m, names, defaults, &count);
    // The full default list is passed back with just STMode changed, so the modes differ in that
    // one setting. Names are compared as strings because the model supplies them as C pointers.
    std::vector<const char*> values(defaults, defaults + count);
    for (int i = 0; i < count; ++i)
        if (std::string(names[i]) == "STMode") values[i] = mode;
    m->SetParams(m, names, values.data(), count);
    const std::vector<cv::Mat> frames = movingFrames(w, h, 32);
    cv::Mat fg(h, w, CV_8U);
    size_t i = 0;
    // These ten frames are not timed and skip UpdateBackground. The timed loop goes on from frame
    // 10 because i is not reset.
    for (int warm = 0; warm < 10; ++warm, ++i)
        m->Process(m, frames[i % frames.size()].data, w, fg.data, w, 1, 0);
    for (auto _ : state) {
        const cv::Mat& f = frames[i++ % frames.size()];
        m->Process(m, f.data, static_cast<int32_t>(f.step), fg.data, static_cast<int32_t>(fg.step), 1, 0);
        m->UpdateBackground(m, f.data, static_cast<int32_t>(f.step), fg.data, static_cast<int32_t>(fg.step), 1, 0,
                            nullptr, 0);
        benchmark::DoNotOptimize(fg.data);
    }
    const double px = static_cast<double>(w) * h;
    state.counters["px/s"] = benchmark::Counter(px, benchmark::Counter::kIsIterationInvariantRate);
    // A fixed multiple of px/s, not a measured operation count: 640x480 gives 600 x 307,200 =
    // 184,320,000 operations a frame.
    state.counters["ops/s"] = benchmark::Counter(600.0 * px, benchmark::Counter::kIsIterationInvariantRate);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux reports ru_maxrss in KiB, hence the division. The peak never falls, so a small model
    // run after a large one still shows the large one's figure; run a benchmark alone to get its
    // own.
    state.counters["peakMB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;  // of the whole run so far
    m->Release(m);
}

void BM_SpatioTemporalMotion(benchmark::State& s) { runModel(s, "Motion"); }
void BM_SpatioTemporalDirection(benchmark::State& s) { runModel(s, "Direction"); }
void BM_SpatioTemporalBehaviour(benchmark::State& s) { runModel(s, "Behaviour"); }

// Without UseRealTime the rates are based on CPU time, which suits a run kept on one thread.
BENCHMARK(BM_SpatioTemporalMotion)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpatioTemporalDirection)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpatioTemporalBehaviour)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
