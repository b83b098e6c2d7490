// MOG model per-frame cost (Process + UpdateBackground) beside OpenCV's MOG2 on
// the same frames (MOG2 with its default parameters), single-threaded, at
// 640x480 and 1280x720.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "background/mog.h"
#include "background/mog_model.h"
#include "bench/quiet_log.h"

namespace {

constexpr int kFrames = 32;  // a loop of frames, replayed

// Textured background, sensor noise and a bright square crossing the image.
const std::vector<cv::Mat>& frames(int w, int h) {
    // Each size is built once and kept for the whole run. References handed out stay valid when
    // another size is added, because std::map does not move its elements.
    static std::map<std::pair<int, int>, std::vector<cv::Mat>> cache;
    auto& v = cache[{w, h}];
    if (!v.empty()) return v;
    // The fixed seed gives the same frames on every run, so results can be compared between runs.
    cv::RNG rng(12345);
    cv::Mat bg(h, w, CV_8U);
    rng.fill(bg, cv::RNG::UNIFORM, 30, 200);
    cv::GaussianBlur(bg, bg, cv::Size(7, 7), 2.0);
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat f = bg.clone();
        cv::Mat noise(h, w, CV_8U);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 4);
        // The upper bounds of the fills are exclusive, so background plus noise stays at or below
        // 199 + 3 = 202, under the square's 235.
        f += noise;
        const int side = h / 5;
        // At 640x480 the side is 96 and the square moves (640 - 96) / 32 = 17 pixels a frame; the
        // last frame puts it at 527, still inside the image.
        cv::rectangle(f, cv::Rect(i * (w - side) / kFrames, h / 3, side, side), cv::Scalar(235),
                      cv::FILLED);
        v.push_back(f);
    }
    return v;
}

// Nanoseconds per frame, keyed by kind and size such as "mog 640x480"; the benchmarks fill it and
// main reads it once they have run.
std::map<std::string, double> gNsPerFrame;

// Adds up the pixel bytes of the listed images plus three uint32_t per element of lastObject. An
// image added to the model must be listed here too, or model_MB comes out too low.
size_t modelBytes(const lensward::BgMOG* m) {
    size_t n = 0;
    for (int k = 0; k < lensward::kMogComponents; ++k)
        for (const cv::Mat* im : {&m->mean[k], &m->var[k], &m->score[k], &m->dist2[k],
                                  &m->weight[k], &m->match[k], &m->acc[k]})
            n += im->total() * im->elemSize();
    for (const cv::Mat* im : {&m->bestMean, &m->bestVar, &m->noMatch, &m->shadowRatio,
                              &m->illumRatio, &m->background, &m->motion, &m->rawMotion,
                              &m->work, &m->bestHigh16, &m->bestHigh})
        n += im->total() * im->elemSize();
    return n + 3 * m->lastObject.size() * sizeof(uint32_t);
}

// The third argument switches both named parameters on or off together, which gives the
// "mog+motion" and "mog" rows of the summary.
void BM_MogProcessUpdate(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const bool graded = state.range(2) != 0;
    const auto& fs = frames(w, h);
    lensward::BgModel* m = nullptr;
    if (lensward::CreateBgMOG(&m, w, h, 10, 10, 1) != 0) {
        state.SkipWithError("CreateBgMOG failed");
        return;
    }
    const char* names[] = {"UseNewSegmentation", "CheckSuddenMovement"};
    const char* values[] = {graded ? "1" : "0", graded ? "1" : "0"};
    // Names and values are matched by index, and the last argument is their count.
    m->SetParams(m, names, values, 2);
    cv::Mat fg(h, w, CV_8U), mask(h, w, CV_8U, cv::Scalar(0));
    m->Reset(m, fs[0].data, static_cast<int32_t>(fs[0].step));
    int64_t t = 0;
    size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const cv::Mat& f = fs[i++ % fs.size()];
        t += 1000000;
        m->Process(m, f.data, static_cast<int32_t>(f.step), fg.data, static_cast<int32_t>(fg.step),
                   1, t);
        // Cleared on each pass so that the update gets an all-zero mask; the clearing counts
        // towards the measured time.
        mask.setTo(0);
        m->UpdateBackground(m, f.data, static_cast<int32_t>(f.step), fg.data,
                            static_cast<int32_t>(fg.step), 1, t, mask.data,
                            static_cast<int32_t>(mask.step));
        benchmark::DoNotOptimize(fg.data);
    }
    const double ns = std::chrono::duration<double, std::nano>(
                          std::chrono::steady_clock::now() - start).count();
    // The library may call this function several times while it searches for an iteration count;
    // each call overwrites the entry, so the last one stays.
    gNsPerFrame[std::string("mog") + (graded ? "+motion " : " ") + std::to_string(w) + "x" +
                std::to_string(h)] = ns / static_cast<double>(state.iterations());
    // Must be read before Release, while the model still exists.
    state.counters["model_MB"] = static_cast<double>(modelBytes(lensward::asMOG(m))) / 1e6;
    m->Release(m);
}
BENCHMARK(BM_MogProcessUpdate)
    ->Args({640, 480, 0})
    ->Args({1280, 720, 0})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond);

void BM_OpenCvMog2(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto& fs = frames(w, h);
    cv::setNumThreads(1);
    auto mog2 = cv::createBackgroundSubtractorMOG2();  // default parameters, as elsewhere
    cv::Mat fg;
    // The first apply sets up the model's buffers, so it is kept out of the timing.
    mog2->apply(fs[0], fg);
    size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        mog2->apply(fs[i++ % fs.size()], fg);
        benchmark::DoNotOptimize(fg.data);
    }
    const double ns = std::chrono::duration<double, std::nano>(
                          std::chrono::steady_clock::now() - start).count();
    gNsPerFrame["mog2 " + std::to_string(w) + "x" + std::to_string(h)] =
        ns / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenCvMog2)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    // Stops with an error on a mistyped option instead of running the full set without it.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* size : {"640x480", "1280x720"}) {
        const auto ref = gNsPerFrame.find(std::string("mog2 ") + size);
        // A filtered run may lack the MOG2 entry or one of the kinds; those rows are left out.
        if (ref == gNsPerFrame.end()) continue;
        for (const char* kind : {"mog ", "mog+motion "}) {
            const auto it = gNsPerFrame.find(std::string(kind) + size);
            if (it == gNsPerFrame.end()) continue;
            // Both times go from nanoseconds to milliseconds; a ratio above 1 means the model is
            // slower than MOG2.
            std::printf("%-22s %8.3f ms/frame   MOG2 %8.3f ms/frame   ratio %.2f\n",
                        (std::string(kind) + size).c_str(), it->second / 1e6, ref->second / 1e6,
                        it->second / ref->second);
        }
    }
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    // Linux reports ru_maxrss in KiB, hence the division by 1024.
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    return 0;
}
