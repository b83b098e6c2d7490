// The server's side of a playback: settings into the configuration object,
// then Init, one Process per analysis frame with the frame document handed
// to the alarm rule, and Destroy. The host tool and the end-to-end tests both
// play through this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/lensward-play/frame_source.h"
#include "tools/lensward-play/plugin_host.h"

class DllConfigDataAlg_5_0;
class DllData;

namespace lensward::play {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Fills `cfg` with the settings document `settingsFile` (the plug-in's own
// default document when empty), then every override in order, and sets the
// analysis rate and size from AnalysisFPS and AnalysisResolution. False with a
// one-line reason for an unreadable document or an unusable rate or size
// (frames are YUV 4:2:0, so both sides must be even).
bool loadSettings(const PluginLibrary& plugin, const std::string& settingsFile, const KeyValues& overrides,
                  DllConfigDataAlg_5_0& cfg, std::string& error);

struct Alarm {
    int64_t frame = 0;
    int64_t time = 0;  // 100 ns units
    std::string rule;
    std::string text;
};

struct PlayHooks {
    std::function<void(int64_t frame, int64_t time, const char* xml)> onFrame;
    std::function<void(const Alarm&)> onAlarm;
    std::function<void(int64_t time)> onProgress;
    // After Init and the view selection, before the first frame; false (with
    // a reason) stops the playback as OutputFailed.
    std::function<bool(std::string& error)> onStart;
    // Each analysed frame after Process, as the server would display it
    // (image with the view painted in, overlay); false stops as OutputFailed.
    std::function<bool(const DllData& frame, int64_t index, std::string& error)> onDisplay;
};

// The diagnostic views a playback asks for, by the names the plug-in
// registers. Asking for any creates the engine with debug views on.
struct ViewRequest {
    std::string view;                  // empty: the first view ("Picture")
    std::vector<std::string> options;  // switched on
    bool any() const { return !view.empty() || !options.empty(); }
};

struct PlayResult {
    std::vector<Alarm> alarms;
    std::vector<double> frameMs;  // time spent in Process, per analysis frame
    int64_t decoded = 0;          // pictures read from the source
};

enum class PlayStatus {
    Ok,
    Refused,      // Init refused the configuration, no alarm rule, or an unknown view or option
    InputFailed,  // a picture could not be turned into a frame, or decoding stopped before the announced end
    OutputFailed, // the onStart or onDisplay hook failed
};

// Plays `source` at the configured rate and size; on failure `error` holds a
// one-line reason and `result` what was played until then.
PlayStatus play(const PluginApi& api, DllConfigDataAlg_5_0& cfg, FrameSource& source, const PlayHooks& hooks,
                PlayResult& result, std::string& error, const ViewRequest& views = {});

// Server-wide settings of the stand-in (section "Main" of its resource
// accessor) that a playback may set.
const std::vector<std::string>& serverSettingKeys();
// Sets each KEY=VALUE; false with a reason (naming the known keys) for an unknown key.
bool applyServerSettings(const KeyValues& settings, std::string& error);

std::string utf16ToUtf8(const char16_t* text);

}  // namespace lensward::play
