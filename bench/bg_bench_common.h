// Shared by the background-model benchmarks: the frames every model is timed
// on, OpenCV's MOG2 on the same frames, and a reporter that keeps each run's
// per-frame time for the ratio tables.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video.hpp>

namespace bgbench {

constexpr int kFrames = 32;
constexpr int kFps = 10;
constexpr int64_t kSec = 10000000;

// A textured static scene with two moving squares and a little sensor noise.
inline const std::vector<cv::Mat>& frames(int w, int h) {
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

inline void mog2Frame(benchmark::State& state, int w, int h) {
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
            if (r.iterations > 0 && r.run_type == Run::RT_Iteration && !r.error_occurred) {
                std::string name = r.benchmark_name();
                const std::string suffix = "/real_time";
                if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    name.erase(name.size() - suffix.size());
                perFrame[name] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace bgbench
