// Cost of object extraction (seed scan and fills), of tracing the outlines
// of the contour path, and of the two paths that turn the regions into
// objects (the block path's merging stages, the contour path's split, merge
// and refinement), at 640x480 and 1280x720, on a foreground of scattered
// blobs; beside the floor: copying the foreground once.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <random>

#include "bench/quiet_log.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"

namespace {

using lensward::FrameWork;
using lensward::TrackerBaseEngine;

enum Mode { kCopy, kExtract, kOutlines, kBlockPath, kContourPath };

class Extractor : public TrackerBaseEngine {
public:
    explicit Extractor(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}
    // The frame is the foreground itself (grey), so the snow test and the
    // histogram measure what was extracted.
    size_t run(const cv::Mat& fg, Mode mode, DllData* frame) {
        fg.copyTo(m_fgImage);
        FrameWork fw;
        fw.m_pData = frame;
        fw.m_frameImage = fg;
        ExtractObjects(&fw);
        if (mode == kOutlines || mode == kContourPath) TraceComponentContours(&fw);
        if (mode == kBlockPath) MergeRectangleStages(&fw);
        if (mode == kContourPath) RefineComponents(&fw);
        return fw.m_components.size();
    }
    void copyOnly(const cv::Mat& fg) { fg.copyTo(m_fgImage); }

private:
    int m_status = 0;
};

// About 60 blobs of person-like size and a little speckle noise.
cv::Mat scatteredForeground(int w, int h) {
    cv::Mat fg(h, w, CV_8UC1, cv::Scalar(0));
    std::mt19937 rng(5);
    for (int k = 0; k < 60; ++k) {
        const int bw = 8 + static_cast<int>(rng() % (w / 16)), bh = 16 + static_cast<int>(rng() % (h / 8));
        const int x = static_cast<int>(rng() % static_cast<unsigned>(w - bw));
        const int y = static_cast<int>(rng() % static_cast<unsigned>(h - bh));
        cv::ellipse(fg, cv::Point(x + bw / 2, y + bh / 2), cv::Size(bw / 2, bh / 2), 0, 0, 360,
                    cv::Scalar(60 + static_cast<int>(rng() % 140)), cv::FILLED);
    }
    for (int k = 0; k < w * h / 200; ++k)
        fg.at<uint8_t>(static_cast<int>(rng() % static_cast<unsigned>(h)), static_cast<int>(rng() % static_cast<unsigned>(w))) = 120;
    return fg;
}

void peakMemory(benchmark::State& state) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_Extraction(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    // 0 copy only, 1 extraction, 2 extraction and outlines, 3 block path,
    // 4 contour path (extraction in its own mode, outlines, refinement).
    const Mode mode = static_cast<Mode>(state.range(2));
    DllConfigDataAlg_5_0 cfg;
    cfg.SetAnalysisSize(w, h);
    cfg.SetFrameRate(6);
    if (mode == kContourPath) cfg.SetIniString("UseContourBasedSegmentation", "1");
    Extractor e(&cfg);
    const cv::Mat fg = scatteredForeground(w, h);
    DllData frame(w, h);
    fg.copyTo(cv::Mat(h, w, CV_8UC1, frame.GetImage()));
    size_t components = 0;
    for (auto _ : state) {
        if (mode == kCopy)
            e.copyOnly(fg);
        else
            components = e.run(fg, mode, &frame);
        benchmark::DoNotOptimize(components);
    }
    state.counters["components"] = static_cast<double>(components);
    peakMemory(state);
}

}  // namespace

BENCHMARK(BM_Extraction)
    ->ArgNames({"w", "h", "mode"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({640, 480, 2})
    ->Args({640, 480, 3})
    ->Args({640, 480, 4})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 2})
    ->Args({1280, 720, 3})
    ->Args({1280, 720, 4})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
