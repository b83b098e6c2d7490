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
};

struct PlayResult {
    std::vector<Alarm> alarms;
    std::vector<double> frameMs;  // time spent in Process, per analysis frame
    int64_t decoded = 0;          // pictures read from the source
};

enum class PlayStatus {
    Ok,
    Refused,      // Init refused the configuration, or no alarm rule
    InputFailed,  // a picture could not be turned into a frame, or decoding stopped before the announced end
};

// Plays `source` at the configured rate and size; on failure `error` holds a
// one-line reason and `result` what was played until then.
PlayStatus play(const PluginApi& api, DllConfigDataAlg_5_0& cfg, FrameSource& source, const PlayHooks& hooks,
                PlayResult& result, std::string& error);

std::string utf16ToUtf8(const char16_t* text);

}  // namespace lensward::play
