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

namespace {

constexpr int kFrames = 32;
constexpr int kFps = 10;
constexpr int64_t kSec = 10000000;

// A textured static scene with two moving squares and a little sensor noise.
const std::vector<cv::Mat>& frames(int w, int h) {
    static std::map<int, std::vector<cv::Mat>> cache;
    auto& v = cache[w * 100000 + h];
    if (!v.empty()) return v;
    std::mt19937 rng(42);
    cv::Mat texture(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            texture.at<uint8_t>(y, x) = static_cast<uint8_t>(60 + (x * 7 + y * 13) % 80 + rng() % 30);
    const int side = h / 8;
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat f = texture.clone();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t& p = f.at<uint8_t>(y, x);
                p = cv::saturate_cast<uint8_t>(p + static_cast<int>(rng() % 5) - 2);
            }
        f(cv::Rect(w / 8 + i * (w / 2) / kFrames, h / 4, side, side)).setTo(240);
        f(cv::Rect(w / 2, h / 2 + i * (h / 3) / kFrames, side, side)).setTo(20);
        v.push_back(f);
    }
    return v;
}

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
        const cv::Mat& f = fr[n % kFrames];
        const int64_t t = (n + 1) * kSec / kFps;
        m->Process(m, f.data, static_cast<int32_t>(f.step), fg.data, static_cast<int32_t>(fg.step),
                   everyFrame, t);
        m->UpdateBackground(m, f.data, static_cast<int32_t>(f.step), fg.data,
                            static_cast<int32_t>(fg.step), everyFrame, t, nullptr, 0);
        benchmark::DoNotOptimize(fg.data);
        ++n;
    }
    m->Release(m);
}

void mog2Frame(benchmark::State& state, int w, int h) {
    const auto& fr = frames(w, h);
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
    cv::Mat fg;
    int64_t n = 0;
    for (auto _ : state) {
        mog->apply(fr[n % kFrames], fg);
        benchmark::DoNotOptimize(fg.data);
        ++n;
    }
}

// Records the real time per iteration of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> perFrame;  // in the run unit (us)
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.iterations > 0 && r.run_type == Run::RT_Iteration)
                perFrame[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);  // the comparison is single-threaded, like the library
    const std::pair<int, int> sizes[] = {{640, 480}, {1280, 720}};
    for (auto [w, h] : sizes) {
        const std::string s = std::to_string(w) + "x" + std::to_string(h);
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
        if (mog == reporter.perFrame.end() || mog->second <= 0) continue;
        for (const char* name : {"Gaussian/", "GaussianEveryFrame/"}) {
            const auto g = reporter.perFrame.find(name + s);
            if (g == reporter.perFrame.end()) continue;
            std::printf("  %-30s %8.1f us vs MOG2 %8.1f us: ratio %.3f\n", (name + s).c_str(),
                        g->second, mog->second, g->second / mog->second);
        }
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("Peak memory (max RSS): %ld KiB\n", ru.ru_maxrss);
    benchmark::Shutdown();
    return 0;
}
