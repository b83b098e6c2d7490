// Every background model the detector can select, end to end as a server
// drives it: liblensward.so opened with dlopen, the generated street scenes
// played frame by frame through the shared playback, every frame document
// handed to the plug-in's alarm rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "hostapi/config.h"
#include "hostapi/log.h"
#include "openclmanager/ocl_test_env.h"
#include "tools/lensward-play/default_scene.h"
#include "tools/lensward-play/frame_source.h"
#include "tools/lensward-play/player.h"
#include "tools/lensward-play/plugin_host.h"

using namespace lensward;
using namespace lensward::play;

namespace {

struct Played {
    bool ok = false;
    std::vector<double> alarmSeconds;
    int64_t frames = 0;           // analysis frames played
    int64_t documents = 0;        // frames answered with a frame document
    std::vector<std::string> log;  // level 2 and 4 lines of the run
    std::string error;
};

bool logHas(const Played& p, const std::string& text) {
    for (const std::string& l : p.log)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Plays the pictures `makeSource` gives for the analysis rate through
// `plugin` with `BGModel` = model.
Played playSource(const PluginLibrary& plugin, const std::function<std::unique_ptr<FrameSource>(int fps)>& makeSource,
                  const std::string& model, const KeyValues& extra = {}) {
    Played out;
    KeyValues settings{{"BGModel", model}};
    settings.insert(settings.end(), extra.begin(), extra.end());
    DllConfigDataAlg_5_0 cfg;
    if (!loadSettings(plugin, "", settings, cfg, out.error)) return out;
    auto source = makeSource(cfg.m_iFrameRate);
    PlayHooks hooks;
    hooks.onFrame = [&](int64_t, int64_t, const char* xml) {
        if (xml != nullptr && std::string(xml).find("<frame") != std::string::npos) ++out.documents;
    };
    PlayResult result;
    hostlog::setLevelMask(0x6);
    {
        hostlog::ScopedCapture capture;
        out.ok = lensward::play::play(plugin.api(), cfg, *source, hooks, result, out.error) == PlayStatus::Ok;
        for (const auto& line : capture.lines())
            if (line.level == 2 || line.level == 4) out.log.push_back(line.text);
    }
    hostlog::setLevelMask(0x3);
    for (const Alarm& a : result.alarms) out.alarmSeconds.push_back(a.time / 1e7);
    out.frames = static_cast<int64_t>(result.frameMs.size());
    return out;
}

// Plays `sceneParams` through `plugin` with `BGModel` = model.
Played playScene(const PluginLibrary& plugin, scene::SceneParams sceneParams, const std::string& model,
                 const KeyValues& extra = {}) {
    return playSource(
        plugin,
        [&](int fps) {
            sceneParams.fps = fps;  // render only the pictures the analysis takes
            return openScene(sceneParams);
        },
        model, extra);
}

const PluginLibrary& plugin() {
    static PluginLibrary lib;
    static bool opened = false;
    if (!opened) {
        std::string error;
        opened = lib.open(LENSWARD_LIB_PATH, error);
        EXPECT_TRUE(opened) << error;
    }
    return lib;
}

std::string list(const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += std::to_string(x) + " ";
    return s.empty() ? "none" : s;
}

struct ModelCase {
    const char* name;
    int type;  // what the loaded model answers to GetType
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ModelEndToEnd : public ::testing::TestWithParam<ModelCase> {};

// The covered lens raises the alarm within MinTamperingTime (5 s) plus two
// frames of the cover's start; the clean street raises none. The log shows the
// selected model itself at work, not the Gaussian stand-in.
TEST_P(ModelEndToEnd, CoveredLensAlarmsAndCleanStreetDoesNot) {
    const ModelCase c = GetParam();
    OclTestEnv env;  // private kernel cache and the build's kernel sources

    const scene::SceneParams covered = scene::defaultScene();
    const Played r = playScene(plugin(), covered, c.name);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(r.frames, 0);
    EXPECT_EQ(r.documents, r.frames);
    EXPECT_TRUE(logHas(r, "Loaded background of type " + std::to_string(c.type) + ","));
    EXPECT_FALSE(logHas(r, "using the Gaussian model"));
    EXPECT_FALSE(logHas(r, "without its device"));
    ASSERT_FALSE(r.alarmSeconds.empty()) << "no alarm";
    EXPECT_GE(r.alarmSeconds.front(), covered.coverStart) << list(r.alarmSeconds);
    EXPECT_LE(r.alarmSeconds.front(), covered.coverStart + 5.0 + 2.0) << list(r.alarmSeconds);

    const Played clean = playScene(plugin(), scene::cleanScene(60.0), c.name);
    ASSERT_TRUE(clean.ok) << clean.error;
    EXPECT_EQ(clean.documents, clean.frames);
    EXPECT_TRUE(clean.alarmSeconds.empty()) << list(clean.alarmSeconds);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelEndToEnd,
                         ::testing::Values(ModelCase{"Codebook", 4}, ModelCase{"CodebookStatic", 4},
                                           ModelCase{"Gaussian_OpenCL", 7}, ModelCase{"MOG_OpenCL", 8},
                                           ModelCase{"LBP_OpenCL", 10}),
                         [](const ::testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.name); });

// In a fresh process whose OpenCL loader sees no platform: each OpenCL model
// is still created (inert, with a level-2 line saying why), the settings load
// keeps it, and the detector answers every frame.
[[noreturn]] void playWithoutPlatform() {
    OclTestEnv env;
    env.hideAllPlatforms();
    PluginLibrary lib;
    std::string error;
    if (!lib.open(LENSWARD_LIB_PATH, error)) std::_Exit(2);
    const ModelCase cases[] = {{"Gaussian_OpenCL", 7}, {"MOG_OpenCL", 8}, {"LBP_OpenCL", 10}};
    int code = 0;
    for (const ModelCase& c : cases) {
        const Played r = playScene(lib, scene::defaultScene(), c.name);
        if (!r.ok || r.frames < 50) code |= 4;
        if (r.documents != r.frames) code |= 8;
        if (!logHas(r, std::string(c.name) + ": OpenCL set-up failed")) code |= 16;
        if (!logHas(r, "without its device")) code |= 32;
        if (!logHas(r, "Loaded background of type " + std::to_string(c.type) + ",")) code |= 64;
    }
    std::_Exit(code);
}

// The street whose lens is covered from 30 s to 45 s by a flat grey cover
// (mid grey, 128 in every channel) with sensor noise of 2.5 grey levels.
class GreyCoverScene final : public FrameSource {
public:
    explicit GreyCoverScene(int fps) : street_([&] {
          scene::SceneParams p = scene::cleanScene(60.0);
          p.fps = fps;
          return p;
      }()) {}
    bool read(cv::Mat& bgr, double& pos) override {
        if (next_ >= street_.frameCount()) return false;
        pos = street_.frameTime(next_);
        if (pos >= 30.0 && pos < 45.0) {
            cv::Mat noise(street_.params().height, street_.params().width, CV_16SC3);
            cv::RNG rng(static_cast<uint64_t>(next_) + 1);
            rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(2.5));
            cv::add(cv::Mat(noise.size(), CV_8UC3, cv::Scalar::all(128)), noise, bgr, cv::noArray(), CV_8U);
        } else {
            street_.renderBgr(next_, bgr);
        }
        ++next_;
        return true;
    }
    double durationHint() const override { return 60.0; }

private:
    scene::StreetScene street_;
    int next_ = 0;
};

class LbpUnderTheDetector : public ::testing::TestWithParam<int> {};

// LBP_OpenCL keeps a new still scene as foreground for 39 frames, enough for
// the detector's five large frames at 1 fps and its 25 (5 s) at 5 fps: both
// covers alarm within MinTamperingTime (5 s) plus two frames of the cover's
// start. The clean street and a lorry filling most of the picture for 2 s do
// not alarm.
TEST_P(LbpUnderTheDetector, CoversAlarmAndTheStreetAndAPassingLorryDoNot) {
    const int fps = GetParam();
    OclTestEnv env;
    const KeyValues rate{{"AnalysisFPS", std::to_string(fps)}};
    const double latest = 30.0 + 5.0 + 2.0 / fps;
    struct Covered {
        const char* name;
        std::function<std::unique_ptr<FrameSource>(int)> source;
    } covers[] = {
        {"dark noisy cover", [](int f) { scene::SceneParams p = scene::defaultScene(); p.fps = f; return openScene(p); }},
        {"flat grey cover", [](int f) { return std::make_unique<GreyCoverScene>(f); }},
    };
    for (const Covered& c : covers) {
        const Played r = playSource(plugin(), c.source, "LBP_OpenCL", rate);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.frames, 60 * fps);
        EXPECT_TRUE(logHas(r, "Loaded background of type 10,"));
        ASSERT_FALSE(r.alarmSeconds.empty()) << c.name << ": no alarm";
        EXPECT_GE(r.alarmSeconds.front(), 30.0) << c.name << ": " << list(r.alarmSeconds);
        EXPECT_LE(r.alarmSeconds.front(), latest) << c.name << ": " << list(r.alarmSeconds);
    }
    const scene::SceneParams quiet[] = {scene::cleanScene(60.0), scene::largeObjectScene(20.0, 2.0, 40.0)};
    for (const scene::SceneParams& q : quiet) {
        const Played r = playScene(plugin(), q, "LBP_OpenCL", rate);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.alarmSeconds.empty()) << (q.largePasses.empty() ? "clean street: " : "passing lorry: ")
                                            << list(r.alarmSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LbpUnderTheDetector, ::testing::Values(1, 5),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "fps"; });

TEST(ModelEndToEndNoPlatform, OpenCLModelsRunInertAndEveryFrameIsAnswered) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(playWithoutPlatform(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
