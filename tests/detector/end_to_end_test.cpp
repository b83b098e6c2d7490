// The detector from end to end, as a server drives it: liblensward.so opened
// with dlopen, generated street scenes played frame by frame, every frame
// document handed to the plug-in's alarm rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostapi/config.h"
#include "tools/lensward-play/default_scene.h"
#include "tools/lensward-play/frame_source.h"
#include "tools/lensward-play/player.h"
#include "tools/lensward-play/plugin_host.h"

using namespace lensward::play;
namespace scene = lensward::scene;

namespace {

// Plays synthetic scenes through the plug-in and checks when its alarms come. Each test passes a
// scene and settings to playScene, which loads the library, applies the settings, runs the
// playback and returns alarm times in seconds with a frame count. The library handle is static, so
// both tests share one loaded plug-in.
struct Played {
    std::vector<double> alarmSeconds;
    int64_t frames = 0;
};

// Takes the scene by value because its frame rate is overwritten below. Checks here are non-fatal,
// so callers still get a result to judge.
Played playScene(scene::SceneParams p, const KeyValues& settings = {}) {
    static PluginLibrary plugin;
    static bool opened = false;
    std::string error;
    // A failed open is tried again on the next call; until one succeeds, callers get zero frames
    // and no alarms.
    if (!opened) {
        opened = plugin.open(LENSWARD_LIB_PATH, error);
        EXPECT_TRUE(opened) << error;
    }
    Played out;
    if (!opened) return out;
    DllConfigDataAlg_5_0 cfg;
    EXPECT_TRUE(loadSettings(plugin, "", settings, cfg, error)) << error;
    // Render only the pictures the analysis takes.
    p.fps = cfg.m_iFrameRate;
    auto source = openScene(p);
    PlayResult result;
    EXPECT_EQ(play(plugin.api(), cfg, *source, {}, result, error), PlayStatus::Ok) << error;
    for (const Alarm& a : result.alarms) {
        // Alarm times count 100 ns units: 50000000 becomes 5.0 s.
        out.alarmSeconds.push_back(a.time / 1e7);
        EXPECT_EQ(a.rule, "Orvane_QN730");
        EXPECT_EQ(a.text, "`1036`");
    }
    out.frames = static_cast<int64_t>(result.frameMs.size());
    return out;
}

std::string list(const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += std::to_string(x) + " ";
    return s.empty() ? "none" : s;
}

}  // namespace

TEST(EndToEnd, CoveredLensRaisesTheAlarmWithinMinTamperingTimePlusTwoSeconds) {
    struct Case {
        const char* what;
        KeyValues settings;
        double minTampering;
    } cases[] = {
        {"defaults (1 fps)", {}, 5.0},
        {"2 fps, MinTamperingTime 8", {{"AnalysisFPS", "2"}, {"MinTamperingTime", "8"}}, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const scene::SceneParams p = scene::defaultScene();
        const Played r = playScene(p, c.settings);
        EXPECT_GT(r.frames, 0);
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_FALSE(r.alarmSeconds.empty()) << "no alarm";
        EXPECT_GE(r.alarmSeconds.front(), p.coverStart) << list(r.alarmSeconds);
        // With MinTamperingTime 8 the alarm may come up to 10 s after coverStart.
        EXPECT_LE(r.alarmSeconds.front(), p.coverStart + c.minTampering + 2.0) << list(r.alarmSeconds);
    }
}

TEST(EndToEnd, CleanStreetAndAFastLargeObjectRaiseNone) {
    struct Case {
        const char* what;
        scene::SceneParams scene;
        KeyValues settings;
    } cases[] = {
        {"clean street", scene::cleanScene(60.0), {}},
        {"clean street at 5 fps", scene::cleanScene(40.0), {{"AnalysisFPS", "5"}}},
        {"lorry passing in 2.5 s", scene::largeObjectScene(20.0, 2.5, 40.0), {}},
        {"lorry passing in 2.5 s at 5 fps", scene::largeObjectScene(20.0, 2.5, 40.0), {{"AnalysisFPS", "5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Played r = playScene(c.scene, c.settings);
        // Without this, a run that played nothing would pass the no-alarm check.
        EXPECT_GT(r.frames, 0);
        EXPECT_TRUE(r.alarmSeconds.empty()) << list(r.alarmSeconds);
    }
}
