// The detector on the MOG background model, played through liblensward.so as
// the host tool plays it: a covered lens raises the obstruction alarm, a clean
// street does not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostapi/config.h"
#include "hostapi/log.h"
#include "tools/lensward-play/default_scene.h"
#include "tools/lensward-play/frame_source.h"
#include "tools/lensward-play/player.h"

namespace {

using namespace lensward;

// Notes whether the engine logged loading a background model of type 1.
struct TypeOneSeen {
    TypeOneSeen() : oldMask(GetFileLogLevelCore()) {
        hostlog::setLevelMask(oldMask | 0x4);
        hostlog::setSink(
            [](uint32_t, const char* line, void* user) {
                if (std::strstr(line, "background of type 1")) *static_cast<bool*>(user) = true;
            },
            &seen);
    }
    ~TypeOneSeen() {
        hostlog::setSink(nullptr, nullptr);
        hostlog::setLevelMask(oldMask);
    }
    uint32_t oldMask;
    bool seen = false;
};

struct Outcome {
    bool mogLoaded = false;
    int alarms = 0;
    double firstAlarm = -1.0;  // seconds
};

Outcome playScene(const scene::SceneParams& p, const play::KeyValues& keys) {
    Outcome out;
    play::PluginLibrary lib;
    std::string error;
    EXPECT_TRUE(lib.open(LENSWARD_LIB_PATH, error)) << error;
    DllConfigDataAlg_5_0 cfg;
    play::KeyValues all = {{"BGModel", "MOG"}};
    all.insert(all.end(), keys.begin(), keys.end());
    EXPECT_TRUE(play::loadSettings(lib, "", all, cfg, error)) << error;
    auto source = play::openScene(p);
    play::PlayResult result;
    {
        TypeOneSeen log;
        EXPECT_EQ(play::play(lib.api(), cfg, *source, {}, result, error), play::PlayStatus::Ok)
            << error;
        out.mogLoaded = log.seen;
    }
    out.alarms = static_cast<int>(result.alarms.size());
    if (!result.alarms.empty()) out.firstAlarm = result.alarms.front().time / 1e7;
    return out;
}

struct Setup {
    const char* name;
    play::KeyValues keys;
};

class MogEndToEnd : public ::testing::TestWithParam<Setup> {};

TEST_P(MogEndToEnd, CoveredLensRaisesTheAlarm) {
    const scene::SceneParams p = scene::defaultScene();
    const Outcome o = playScene(p, GetParam().keys);
    EXPECT_TRUE(o.mogLoaded);
    ASSERT_GT(o.alarms, 0);
    EXPECT_GE(o.firstAlarm, p.coverStart);
    EXPECT_LT(o.firstAlarm, p.coverEnd);
}

TEST_P(MogEndToEnd, CleanStreetStaysQuiet) {
    const Outcome o = playScene(scene::cleanScene(), GetParam().keys);
    EXPECT_TRUE(o.mogLoaded);
    EXPECT_EQ(o.alarms, 0) << "first at " << o.firstAlarm << " s";
}

// MOG learns at every frame and takes a new component as background once it
// has matched for two seconds' worth of frames. At the default 1 frame per
// second that is two frames, fewer than the detector's five-frame activation;
// and once the cover is background the detector judges it by the descriptor
// distance per pixel, which this scene's cover exceeds at 320x240 but not at
// 640x480. These runs therefore analyse 320x240 at 10 frames per second.
INSTANTIATE_TEST_SUITE_P(
    Settings, MogEndToEnd,
    ::testing::Values(Setup{"TenFps", {{"AnalysisFPS", "10"}, {"AnalysisResolution", "320 x 240"}}},
                      Setup{"TenFpsWithMotionImage",
                            {{"AnalysisFPS", "10"},
                             {"AnalysisResolution", "320 x 240"},
                             {"UseNewSegmentation", "1"},
                             {"CheckSuddenMovement", "1"}}}),
    [](const ::testing::TestParamInfo<Setup>& info) { return std::string(info.param.name); });

}  // namespace
