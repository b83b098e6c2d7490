// Cost of one detector frame (Process of a CLensward) at 640x480 and
// 1280x720, idle, during an active obstruction check, and idle with the debug
// views on ("Background changes" painted, option "ID"), beside the floor:
// copying the frame once.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_log.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "plugin/lensward.h"
#include "tools/lensward-play/default_scene.h"

namespace {

using lensward::CLensward;
using lensward::FrameWork;

// During the active check the foreground is held quiet so every frame takes
// the descriptor path (the costly one); the threshold is tiny and the
// tampering time long so the check neither drops nor ends in an alarm.
class HeldForeground : public CLensward {
public:
    using CLensward::CLensward;
    bool CheckCameraObstructed(FrameWork* fw) override {
        if (!fg.empty() && m_fgImage.size() == fg.size()) fg.copyTo(m_fgImage);
        return CLensward::CheckCameraObstructed(fw);
    }
    cv::Mat fg;
};

constexpr int kFrames = 8;

std::vector<std::unique_ptr<DllData>> streetFrames(int w, int h, bool covered) {
    lensward::scene::SceneParams p = lensward::scene::cleanScene(kFrames);
    p.width = w;
    p.height = h;
    p.fps = 1.0;
    if (covered) {
        p.coverStart = 0.0;
        p.coverEnd = 1e9;
    }
    const lensward::scene::StreetScene scene(p);
    std::vector<std::unique_ptr<DllData>> frames;
    cv::Mat bgr, yuv;
    for (int i = 0; i < kFrames; ++i) {
        scene.renderBgr(i, bgr);
        lensward::scene::toPlanarYuv420(bgr, yuv);
        auto f = std::make_unique<DllData>(w, h);
        std::memcpy(f->GetImage(), yuv.data, std::min(f->GetImageSize(), yuv.total()));
        frames.push_back(std::move(f));
    }
    return frames;
}

void peakMemory(benchmark::State& state) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_CopyFrameOnce(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 3 / 2;
    std::vector<uint8_t> src(bytes, 7), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

enum class Mode { Idle, ActiveCheck, DebugViews };

int indexOf(const std::vector<std::string>& names, const char* name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

void runDetector(benchmark::State& state, Mode mode) {
    const bool activeCheck = mode == Mode::ActiveCheck;
    const bool views = mode == Mode::DebugViews;
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    lensward::hostlog::setLevelMask(0x3);
    DllConfigDataAlg_5_0 cfg;
    cfg.SetAnalysisSize(w, h);
    cfg.SetFrameRate(5);
    if (activeCheck) {
        cfg.SetIniString("MinTamperingTime", "1000000");
        cfg.SetIniString("SceneConsistentThreshold", "0.0000001");
    }
    int status = 0;
    HeldForeground engine(&cfg, &status, views);
    if (views) {
        const int view = indexOf(cfg.GetViewRadios(), "Background changes");
        const int option = indexOf(cfg.GetViewOptions(), "ID");
        if (view < 0 || option < 0) state.SkipWithError("the debug views are not registered");
        cfg.m_iViewIndex = view;
        cfg.m_uOptionBits = 1u << std::max(option, 0);
    }
    auto street = streetFrames(w, h, false);
    auto covered = streetFrames(w, h, true);
    int64_t t = 0;
    // A view paints into the frame: each frame starts from its clean copy, as
    // a server hands a new picture every time.
    DllData painted(w, h);
    auto feed = [&](DllData& f) {
        DllData* frame = &f;
        if (views) {
            std::memcpy(painted.GetImage(), f.GetImage(), f.GetImageSize());
            painted.GetDecorationInfo()->Clear();
            frame = &painted;
        }
        frame->SetTime(t);
        t += 2000000;
        engine.Process(frame);
    };
    // Past the start-up frames and the back-off.
    for (int i = 0; i < 60; ++i) feed(*street[static_cast<size_t>(i % kFrames)]);
    std::vector<std::unique_ptr<DllData>>* frames = &street;
    if (activeCheck) {
        engine.fg = cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
        for (int i = 0; i < 5; ++i) feed(*covered[static_cast<size_t>(i)]);
        engine.fg = cv::Mat::zeros(h, w, CV_8UC1);
        frames = &covered;
        if (!engine.checkActive()) state.SkipWithError("the obstruction check did not become active");
    }
    size_t k = 0;
    for (auto _ : state) {
        feed(*(*frames)[k]);
        k = (k + 1) % kFrames;
    }
    if (activeCheck && !engine.checkActive()) state.SkipWithError("the obstruction check ended during the run");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    peakMemory(state);
}

void BM_DetectorFrameIdle(benchmark::State& state) { runDetector(state, Mode::Idle); }
void BM_DetectorFrameActiveCheck(benchmark::State& state) { runDetector(state, Mode::ActiveCheck); }
void BM_DetectorFrameDebugViews(benchmark::State& state) { runDetector(state, Mode::DebugViews); }

}  // namespace

BENCHMARK(BM_CopyFrameOnce)->Args({640, 480})->Args({1280, 720});
BENCHMARK(BM_DetectorFrameIdle)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorFrameActiveCheck)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorFrameDebugViews)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
