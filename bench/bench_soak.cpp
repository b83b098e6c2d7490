// Soak: the library as a busy server runs it for hours. Four cameras with four
// engines each (camera c runs the Gaussian, MOG, Codebook or SpatioTemporal
// model: two engines at 160x120 that share one model and two at 320x240 that
// share another) play a generated street at 5 fps with traffic, a covered
// lens and light changes; along the way engines get settings changes and are
// destroyed and created again, and every frame document goes to the alarm
// rule. Reports engine-frames per second and the heap in use (the
// allocator's own count of bytes handed out, not the resident size) in each
// quarter of the run, and the change from the first to the last.
//
// `make bench` runs the short form; `bench_soak --soak_rounds=60937` the long
// one (975,000 engine-frames).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_log.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/frame_xml.h"
#include "hostapi/rule_base.h"
#include "support/plugin_lib.h"
#include "tools/lensward-play/default_scene.h"

namespace {

constexpr int kCameras = 4;
constexpr int kEnginesPerCamera = 4;
constexpr int kFps = 5;
constexpr int64_t kFrameStep = 10000000 / kFps;  // 100 ns units
constexpr int kLoopFrames = 60 * kFps;           // one minute of street, played in a loop
constexpr int kSettingsChangeEvery = 150;        // rounds (30 s of video)
constexpr int kRecreateEvery = 300;              // rounds (one minute)
const char* const kModels[kCameras] = {"Gaussian", "MOG", "Codebook", "SpatioTemporal"};

long g_rounds = 750;  // the short form: 12,000 engine-frames

// Bytes the allocator has handed out and not got back (arena and mapped blocks).
double heapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd);
}

// The street loop at one size as the server delivers it: traffic, the lens
// covered from 30 s to 45 s, and the light going up by 40 grey levels over
// 2 s from 8 s, held, and down again from 18 s.
std::vector<std::unique_ptr<DllData>> streetLoop(int w, int h) {
    lensward::scene::SceneParams p = lensward::scene::defaultScene();
    p.width = w;
    p.height = h;
    p.fps = kFps;
    p.duration = double(kLoopFrames) / kFps;
    const lensward::scene::StreetScene scene(p);
    std::vector<std::unique_ptr<DllData>> frames;
    cv::Mat bgr, yuv;
    for (int i = 0; i < kLoopFrames; ++i) {
        scene.renderBgr(i, bgr);
        lensward::scene::toPlanarYuv420(bgr, yuv);
        auto f = std::make_unique<DllData>(w, h);
        std::memcpy(f->GetImage(), yuv.data, std::min(f->GetImageSize(), yuv.total()));
        const double s = double(i) / kFps;
        const double lift = std::clamp(std::min(s - 8.0, 20.0 - s) / 2.0, 0.0, 1.0) * 40.0;
        uint8_t* luma = f->GetImage();
        for (size_t k = 0; k < size_t(w) * size_t(h); ++k) luma[k] = uint8_t(std::min(255.0, luma[k] + lift));
        frames.push_back(std::move(f));
    }
    return frames;
}

struct Engine {
    int camera = 0;
    int width = 0, height = 0;
    DllConfigDataAlg_5_0 cfg;
    void* handle = nullptr;
    DllData frame;
};

void BM_Soak(benchmark::State& state) {
    PluginLib lib;
    if (!lib.complete()) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    const std::vector<std::unique_ptr<DllData>> small = streetLoop(160, 120), large = streetLoop(320, 240);
    RuleBase* rule = nullptr;
    lib.GetRule(&rule, nullptr);
    if (rule == nullptr) {
        state.SkipWithError("no rule");
        return;
    }

    for (auto _ : state) {
        std::vector<std::unique_ptr<Engine>> engines;
        for (int c = 0; c < kCameras; ++c) {
            for (int k = 0; k < kEnginesPerCamera; ++k) {
                auto e = std::make_unique<Engine>();
                e->camera = c;
                e->width = k < 2 ? 160 : 320;
                e->height = k < 2 ? 120 : 240;
                e->cfg.SetAnalysisSize(e->width, e->height);
                e->cfg.SetFrameRate(kFps);
                e->cfg.m_cameraState.m_iCameraId = c + 1;
                e->cfg.SetIniString("BGModel", kModels[c]);
                e->frame.Resize(e->width, e->height);
                lib.Init(&e->cfg, &e->handle, false);
                engines.push_back(std::move(e));
            }
        }
        const long rounds = g_rounds;
        double heap[4] = {0, 0, 0, 0};  // summed per quarter of the rounds
        long samples[4] = {0, 0, 0, 0}, alarms = 0, engineFrames = 0;
        for (long r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < engines.size(); ++i) {
                Engine& e = *engines[i];
                const auto& loop = e.width == 160 ? small : large;
                const DllData& src = *loop[size_t((r + e.camera * 75) % kLoopFrames)];
                std::memcpy(e.frame.GetImage(), src.GetImage(), src.GetImageSize());
                const int64_t t = int64_t(r) * kFrameStep;
                e.frame.SetTime(t);
                lib.Process(e.handle, &e.frame);
                const CFrameXML doc(e.frame.GetXML(), e.frame.GetXMLLength(), t);
                char16_t text[16];
                int64_t utc = 0;
                alarms += rule->Broken(rule, text, 16, &utc, &doc);
                ++engineFrames;
            }
            // Now and then one engine's settings change, another is replaced.
            if (r % kSettingsChangeEvery == kSettingsChangeEvery - 1) {
                Engine& e = *engines[size_t(r / kSettingsChangeEvery) % engines.size()];
                e.cfg.SetIniString("threshMoving", (r / kSettingsChangeEvery) % 2 ? "5" : "8");
                e.cfg.SetIniString("MinTamperingTime", (r / kSettingsChangeEvery) % 2 ? "5" : "3");
                lib.SettingsChanged(e.handle, &e.cfg);
            }
            if (r % kRecreateEvery == kRecreateEvery - 1) {
                Engine& e = *engines[size_t(r / kRecreateEvery * 5 + 3) % engines.size()];
                lib.Destroy(e.handle);
                e.handle = nullptr;
                lib.Init(&e.cfg, &e.handle, false);
            }
            const size_t q = size_t(std::min(3L, r * 4 / rounds));
            heap[q] += heapInUse();
            ++samples[q];
        }
        for (auto& e : engines) lib.Destroy(e->handle);
        state.counters["engine_frames"] = double(engineFrames);
        state.counters["engine_frames_per_s"] = benchmark::Counter(double(engineFrames), benchmark::Counter::kIsRate);
        state.counters["alarms"] = double(alarms);
        // The middle quarters tell start-up from growth.
        for (int k = 0; k < 4; ++k) {
            heap[k] /= double(std::max(1L, samples[k]));
            state.counters["heap_q" + std::to_string(k + 1) + "_MB"] = heap[k] / (1024.0 * 1024.0);
        }
        state.counters["heap_change_pct"] = (heap[3] - heap[0]) / heap[0] * 100.0;
    }
    rule->Release(rule);
}

}  // namespace

int main(int argc, char** argv) {
    // --soak_rounds=N: rounds of one frame for every engine (16 engine-frames each).
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* flag = "--soak_rounds=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            g_rounds = std::max(4L, std::atol(argv[i] + std::strlen(flag)));
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RegisterBenchmark("BM_Soak", BM_Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
