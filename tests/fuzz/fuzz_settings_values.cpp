// Settings key by key: absent, typical and edge values, masks, perspective,
// the camera's state flags and requests, for one to three engines of one
// camera (each with its own configuration, as the server gives them), with
// settings changes and frames between them.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "plugin/exports.h"

namespace {

struct Size {
    int w, h;
};
// Small analysis sizes, odd ones and the smallest the models accept or refuse.
const Size kSizes[] = {{1, 1}, {2, 2}, {3, 5}, {8, 8}, {9, 9}, {17, 9}, {33, 25}, {64, 48}, {96, 72}, {160, 120}};

struct Analysis {
    DllConfigDataAlg_5_0 cfg;
    void* engine = nullptr;
    std::unique_ptr<DllData> frame;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    fuzz::Reader in(data, size);
    lensward::hostlog::setLevelMask(in.flag() ? 0xFFFFFFFFu : 0x3u);
    const int n = in.range(1, 3);
    const int32_t camera = in.flag() ? fuzz::edgeInt(in) : 1;
    std::vector<std::unique_ptr<Analysis>> analyses;
    for (int i = 0; i < n; ++i) {
        auto a = std::make_unique<Analysis>();
        const Size& s = in.pick(kSizes);
        fuzz::setRaw(a->cfg, s.w, s.h, in.flag() ? in.range(1, 30) : fuzz::edgeInt(in) % 2000);
        a->cfg.m_cameraState.m_iCameraId = camera;
        fuzz::changeSettings(a->cfg, in, in.range(0, 16));
        if (Init(&a->cfg, &a->engine, in.flag()) != 0 || a->engine == nullptr) fuzz::fail("Init");
        a->frame = std::make_unique<DllData>(s.w, s.h);
        analyses.push_back(std::move(a));
    }
    const fuzz::Scene scene = fuzz::Scene::make(in, analyses[0]->cfg.m_iAnalysisWidth, analyses[0]->cfg.m_iAnalysisHeight);
    const int frames = in.range(3, 12);
    for (int t = 0; t < frames; ++t) {
        for (auto& a : analyses) {
            scene.paint(*a->frame, t);
            a->frame->SetTime(int64_t{t} * 10000000);
            if (Process(a->engine, a->frame.get()) != 0) fuzz::fail("Process did not return 0");
            fuzz::checkFrameDocument(*a->frame);
        }
        // Now and then one analysis gets new settings.
        if (in.below(3) == 0) {
            Analysis& a = *analyses[in.below(uint32_t(analyses.size()))];
            fuzz::changeSettings(a.cfg, in, in.range(1, 6));
            if (SettingsChanged(a.engine, &a.cfg) != 0) fuzz::fail("SettingsChanged");
        }
    }
    // Destroyed in any order: the camera's shared model outlives its owner's turn.
    while (!analyses.empty()) {
        const size_t k = in.below(uint32_t(analyses.size()));
        if (Destroy(analyses[k]->engine) != 0) fuzz::fail("Destroy");
        analyses.erase(analyses.begin() + long(k));
    }
    return 0;
}
