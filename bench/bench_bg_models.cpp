// Background-model cost per frame: the Gaussian model's Process +
// UpdateBackground beside OpenCV's MOG2 apply on the same frames, in the same
// run, single-threaded. Prints the per-frame ratio at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video.hpp>

#include "background/bg_model.h"
#include "bench/bg_bench_common.h"
#include "bench/quiet_log.h"

namespace {

using namespace bgbench;

// Times one Process and UpdateBackground pair per iteration. Creating, resetting and releasing the
// model stay outside the measured loop.
void gaussianFrame(benchmark::State& state, int w, int h, int everyFrame) {
    const auto& fr = frames(w, h);
    lensward::BgModel* m = nullptr;
    if (lensward::CreateBgGaussian(&m, w, h, kFps, 15, everyFrame) != 0) {
        state.SkipWithError("cannot create the model");
        return;
    }
    cv::Mat fg(h, w, CV_8U);
    m->Reset(m, fr[0].data, static_cast<int32_t>(fr[0].step));
    int64_t n = 0;
    for (auto _ : state) {
        // The frames repeat after kFrames, but the time below keeps rising, so the model does not
        // see the clock jump back when the loop of frames restarts.
        const cv::Mat& f = fr[n % kFrames];
        // Derived from n instead of adding a rounded step each time, so the truncation of the
        // division does not build up over a long run.
        const int64_t t = (n + 1) * kSec / kFps;
        m->Process(m, f.data, static_cast<int32_t>(f.step), fg.data, static_cast<int32_t>(fg.step),
                   everyFrame, t);
        // Runs after Process because it takes the foreground just written to fg; no mask is
        // passed, hence the null pointer and zero step.
        m->UpdateBackground(m, f.data, static_cast<int32_t>(f.step), fg.data,
                            static_cast<int32_t>(fg.step), everyFrame, t, nullptr, 0);
        benchmark::DoNotOptimize(fg.data);
        ++n;
    }
    m->Release(m);
}

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);  // the comparison is single-threaded, like the library
    const std::pair<int, int> sizes[] = {{640, 480}, {1280, 720}};
    for (auto [w, h] : sizes) {
        const std::string s = std::to_string(w) + "x" + std::to_string(h);
        // These names are also the lookup keys of the summary below, so a prefix changed here must
        // change there too.
        benchmark::RegisterBenchmark(("Gaussian/" + s).c_str(), gaussianFrame, w, h, 0)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("GaussianEveryFrame/" + s).c_str(), gaussianFrame, w, h, 1)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("MOG2/" + s).c_str(), mog2Frame, w, h)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nPer-frame cost relative to MOG2 (goal: at most 0.10)\n");
    for (auto [w, h] : sizes) {
        const std::string s = std::to_string(w) + "x" + std::to_string(h);
        const auto mog = reporter.perFrame.find("MOG2/" + s);
        // A benchmark filter on the command line can leave MOG2 out; without a positive reference
        // time there is no ratio to print for this size.
        if (mog == reporter.perFrame.end() || mog->second <= 0) continue;
        for (const char* name : {"Gaussian/", "GaussianEveryFrame/"}) {
            const auto g = reporter.perFrame.find(name + s);
            if (g == reporter.perFrame.end()) continue;
            std::printf("  %-30s %8.1f us vs MOG2 %8.1f us: ratio %.3f\n", (name + s).c_str(),
                        g->second, mog->second, g->second / mog->second);
        }
    }
    // ru_maxrss is the peak of the whole process, so it covers the frames and both kinds of model
    // together, not one benchmark.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("Peak memory (max RSS): %ld KiB\n", ru.ru_maxrss);
    benchmark::Shutdown();
    return 0;
}
