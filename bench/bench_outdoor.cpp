// Cost of one frame of the engine's own Outdoor motion step (background
// update, extraction, merging, matching, alarm-object upkeep) through Process
// of a TrackerBaseEngine, at 640x480 and 1280x720 with 0, 10 and 50 people
// walking, beside the detector's idle frame on the same still scene.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/quiet_log.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "plugin/lensward.h"

namespace {

using lensward::TrackerBaseEngine;

// One lap of every walker: the frames repeat without a jump.
constexpr int kLap = 32;
constexpr int kFps = 6;

// A textured still scene with `people` person-sized boxes (10 x 37 at a
// perspective length of 100) each walking a circle of radius 20 px, one lap
// every kLap frames (about 4 px a frame), spread over a grid.
std::vector<std::unique_ptr<DllData>> walkingFrames(int w, int h, int people) {
    std::vector<std::unique_ptr<DllData>> frames;
    const int cols = people > 0 ? static_cast<int>(std::ceil(std::sqrt(people * 2.0))) : 1;
    const int rows = people > 0 ? (people + cols - 1) / cols : 1;
    for (int f = 0; f < kLap; ++f) {
        auto d = std::make_unique<DllData>(w, h);
        uint8_t* y = d->GetImage();
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>(60 + (c * 7 + r * 3) % 11);
        const int cw = d->GetChromaWidth(), ch = d->GetChromaHeight();
        std::memset(d->GetPlaneV(), 128, static_cast<size_t>(cw) * ch);
        std::memset(d->GetPlaneU(), 128, static_cast<size_t>(cw) * ch);
        for (int k = 0; k < people; ++k) {
            const double a = 2.0 * M_PI * (f + 5 * k) / kLap;
            const int cx = (2 * (k % cols) + 1) * w / (2 * cols), cy = (2 * (k / cols) + 1) * h / (2 * rows);
            const int x0 = cx + static_cast<int>(20 * std::cos(a)) - 5, y0 = cy + static_cast<int>(20 * std::sin(a)) - 18;
            for (int r = std::max(y0, 0); r < std::min(y0 + 37, h); ++r)
                for (int c = std::max(x0, 0); c < std::min(x0 + 10, w); ++c) {
                    y[r * w + c] = static_cast<uint8_t>(170 + ((c - x0) / 3 + (r - y0) / 3) % 2 * 30);
                    d->GetPlaneV()[(r / 2) * cw + c / 2] = static_cast<uint8_t>(100 + 3 * k % 100);
                }
        }
        frames.push_back(std::move(d));
    }
    return frames;
}

std::unique_ptr<DllConfigDataAlg_5_0> config(int w, int h) {
    auto cfg = std::make_unique<DllConfigDataAlg_5_0>();
    cfg->SetAnalysisSize(w, h);
    cfg->SetFrameRate(kFps);
    cfg->m_cameraState.m_iCameraId = -1;  // no datagrams
    cfg->SetPerspective(0, 100, h, 100);
    return cfg;
}

void peakMemory(benchmark::State& state) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

template <typename Engine>
void play(benchmark::State& state, Engine& engine, std::vector<std::unique_ptr<DllData>>& frames) {
    int64_t t = 1000000000LL;
    size_t k = 0;
    auto feed = [&] {
        DllData& f = *frames[k];
        k = (k + 1) % frames.size();
        f.SetTime(t);
        t += 10000000 / kFps;
        engine.Process(&f);
    };
    // Past the start-up frames: the walkers are tracked and confirmed.
    for (int i = 0; i < 3 * kLap; ++i) feed();
    for (auto _ : state) feed();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    peakMemory(state);
}

void BM_OutdoorFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto frames = walkingFrames(w, h, static_cast<int>(state.range(2)));
    auto cfg = config(w, h);
    int status = 0;
    TrackerBaseEngine engine(cfg.get(), &status, false);
    play(state, engine, frames);
}

void BM_DetectorFrameIdle(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto frames = walkingFrames(w, h, 0);
    auto cfg = config(w, h);
    int status = 0;
    lensward::CLensward detector(cfg.get(), &status, false);
    play(state, detector, frames);
}

}  // namespace

BENCHMARK(BM_DetectorFrameIdle)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutdoorFrame)
    ->ArgsProduct({{640}, {480}, {0, 10, 50}})
    ->ArgsProduct({{1280}, {720}, {0, 10, 50}})
    ->ArgNames({"w", "h", "people"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
