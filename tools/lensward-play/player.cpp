/*
 * Drives the plug-in through one playback and prepares the configuration for it. loadSettings
 * merges the settings document with the overrides and derives rate and size; play() then creates
 * the engine, fetches the alarm rule, selects views and runs the frame loop. In the loop a sampled
 * picture is scaled, converted to YUV and processed, and the XML document found in the frame
 * afterwards goes to the rule, which decides on an alarm. Names are matched exactly, and failures
 * come back as one line in the error string.
 */
#include "tools/lensward-play/player.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/frame_xml.h"
#include "hostapi/resource_accessor.h"
#include "hostapi/rule_base.h"
#include "tools/lensward-play/default_scene.h"

namespace lensward::play {

namespace {

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Decimal only, with blanks allowed around the number: " 25 " gives 25, "12.5" and "" are refused.
// The range is checked on the long, before narrowing to int; out changes only on success.
bool parseWholeNumber(const std::string& text, int lo, int hi, int& out) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// "640 x 480" is split at the first x or X and each half is trimmed by parseWholeNumber. An odd
// side such as 641 is refused after parsing, so w and h may have been written even when the answer
// is false.
bool parseResolution(const std::string& text, int& w, int& h) {
    const std::string t = trim(text);
    const size_t x = t.find_first_of("xX");
    if (x == std::string::npos) return false;
    return parseWholeNumber(t.substr(0, x), 2, 8192, w) && parseWholeNumber(t.substr(x + 1), 2, 8192, h) &&
           w % 2 == 0 && h % 2 == 0;
}

std::string setting(const DllConfigDataAlg_5_0& cfg, const char* key, const char* def) {
    char buf[80];
    cfg.GetIniString(key, def, buf, sizeof buf);
    return buf;
}

// Builds the list for error messages: two names A and B give 'A', 'B'.
std::string quotedList(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "'" : ", '") + n + "'";
    return out;
}

// Exact, case-sensitive match; the first of equal names wins, and -1 means absent.
int indexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Selects the requested view and options by the names the engine registered.
bool selectViews(DllConfigDataAlg_5_0& cfg, const ViewRequest& views, std::string& error) {
    if (!views.view.empty()) {
        const int index = indexOf(cfg.GetViewRadios(), views.view);
        if (index < 0) {
            error = "unknown view '" + views.view + "'; the views are " + quotedList(cfg.GetViewRadios());
            return false;
        }
        cfg.m_iViewIndex = index;
    }
    for (const std::string& name : views.options) {
        const int bit = indexOf(cfg.GetViewOptions(), name);
        // The options share one 32-bit mask, so a position above 31 has no bit, and shifting by it
        // would be undefined.
        if (bit < 0 || bit > 31) {
            error = "unknown option '" + name + "'; the options are " + quotedList(cfg.GetViewOptions());
            return false;
        }
        // The third registered option has position 2 and sets bit value 4. Naming an option twice
        // changes nothing more.
        cfg.m_uOptionBits |= 1u << bit;
    }
    return true;
}

}  // namespace

// Converts zero-terminated UTF-16; null gives an empty string. One to four bytes are written per
// character, for example C3 A9 for U+00E9 and E2 82 AC for U+20AC.
std::string utf16ToUtf8(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) {
        uint32_t c = *s;
        // Looking at s[1] stays inside the text: s[0] is not zero, so the terminator is at s[1] at
        // the latest. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra
        // step skips its second half.
        if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00u);
            ++s;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool loadSettings(const PluginLibrary& plugin, const std::string& settingsFile, const KeyValues& overrides,
                  DllConfigDataAlg_5_0& cfg, std::string& error) {
    if (!settingsFile.empty()) {
        if (!cfg.LoadStateFile(settingsFile, &error)) return false;
    } else {
        const std::u16string defaults = plugin.defaultSettings();
        if (defaults.empty()) {
            error = "the plug-in gave no default settings";
            return false;
        }
        if (!cfg.LoadStateText(std::u16string_view(defaults), &error, "the plug-in's default settings")) return false;
    }
    // Applied before rate and size are read below, so an overridden AnalysisFPS or
    // AnalysisResolution goes through the same checks as one from the document.
    for (const auto& [key, value] : overrides) cfg.SetIniString(key, value);

    int fps = 0, width = 0, height = 0;
    const std::string fpsText = setting(cfg, "AnalysisFPS", "1");
    if (!parseWholeNumber(fpsText, 1, 1000, fps)) {
        error = "bad setting AnalysisFPS '" + fpsText + "': expected whole frames per second, 1 to 1000";
        return false;
    }
    const std::string resText = setting(cfg, "AnalysisResolution", "640 x 480");
    if (!parseResolution(resText, width, height)) {
        error = "bad setting AnalysisResolution '" + resText + "': expected 'W x H' with even W and H from 2 to 8192";
        return false;
    }
    // Reached only when both values parsed, so a bad resolution does not leave a new rate behind.
    cfg.SetFrameRate(fps);
    cfg.SetAnalysisSize(width, height);
    return true;
}

const std::vector<std::string>& serverSettingKeys() {
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<std::string> keys = {"AlgosDir",       "DebugDumpDir",   "ClassStatsDir",
                                                  "ShowTempResult", "ShowProjection", "ShowTempSize"};
    return keys;
}

bool applyServerSettings(const KeyValues& settings, std::string& error) {
    // Checks each key before the loop below stores anything, so one unknown key leaves all the
    // settings unchanged.
    for (const auto& [key, value] : settings)
        if (indexOf(serverSettingKeys(), key) < 0) {
            error = "unknown server setting '" + key + "'; the settings are " + quotedList(serverSettingKeys());
            return false;
        }
    IResourceAccessor* main = IRegisterableTemplate<IResourceAccessor>::Instance();
    for (const auto& [key, value] : settings) main->SetString("Main", key.c_str(), value.c_str());
    return true;
}

PlayStatus play(const PluginApi& api, DllConfigDataAlg_5_0& cfg, FrameSource& source, const PlayHooks& hooks,
                PlayResult& result, std::string& error, const ViewRequest& views) {
    // Checked here as well because a caller can pass a cfg that did not come from loadSettings.
    // Odd sides would not fit the half-size chroma planes.
    const int fps = cfg.m_iFrameRate, width = cfg.m_iAnalysisWidth, height = cfg.m_iAnalysisHeight;
    if (fps < 1 || width < 2 || height < 2 || width % 2 || height % 2) {
        error = "the analysis rate and size are not usable";
        return PlayStatus::Refused;
    }

    void* engine = nullptr;
    // Cleared before Init, since the engine registers its view names during that call and
    // selectViews looks them up afterwards. Index and option bits start at 0, so without a request
    // the first view is shown with no options.
    cfg.ClearViews();
    cfg.m_iViewIndex = 0;
    cfg.m_uOptionBits = 0;
    const int32_t initStatus = api.Init(&cfg, &engine, views.any());
    if (initStatus != 0 || !engine) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the plug-in refused the configuration (Init status 0x%08X)",
                      static_cast<unsigned>(initStatus));
        error = buf;
        return PlayStatus::Refused;
    }
    RuleBase* rule = nullptr;
    if (api.GetRule(&rule, nullptr) != 0 || !rule || !rule->Broken) {
        // The stop helper does not exist yet, so the engine is destroyed by hand on this path.
        api.Destroy(engine);
        error = "the plug-in gave no alarm rule";
        return PlayStatus::Refused;
    }
    const std::string ruleName = rule->GetName ? rule->GetName() : "rule";
    // Every later return goes through here: the rule is released first, then the engine is
    // destroyed, and the status is passed on.
    auto stop = [&](PlayStatus why) {
        if (rule->Release) rule->Release(rule);
        api.Destroy(engine);
        return why;
    };
    if (!selectViews(cfg, views, error)) return stop(PlayStatus::Refused);
    if (hooks.onStart && !hooks.onStart(error)) return stop(PlayStatus::OutputFailed);

    Sampler sampler(source, fps);
    DllData frame(width, height);
    cv::Mat bgr, sized, yuv;
    int64_t index = 0, t = 0;
    PlayStatus status = PlayStatus::Ok;
    try {
        while (sampler.next(bgr, index, t)) {
            if (bgr.cols != width || bgr.rows != height) {
                // Area averaging is used as soon as one side shrinks, as from 1920 x 1080 to 640 x
                // 480; linear interpolation only when neither side does.
                const bool shrink = bgr.cols > width || bgr.rows > height;
                cv::resize(bgr, sized, cv::Size(width, height), 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
            } else {
                sized = bgr;
            }
            scene::toPlanarYuv420(sized, yuv);
            // The smaller of the two sizes bounds the copy, so it cannot run past the frame's
            // image buffer.
            std::memcpy(frame.GetImage(), yuv.data, std::min(frame.GetImageSize(), yuv.total()));
            frame.SetTime(t);
            frame.GetDecorationInfo()->Clear();  // the overlay is drawn afresh for every frame

            // Only Process is timed; decoding, scaling and the hooks stay out of frameMs.
            const auto t0 = std::chrono::steady_clock::now();
            api.Process(engine, &frame);
            const auto t1 = std::chrono::steady_clock::now();
            result.frameMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            if (hooks.onDisplay && !hooks.onDisplay(frame, index, error)) {
                // Leaves the loop before the rule sees this frame, although its time is already in
                // frameMs.
                status = PlayStatus::OutputFailed;
                break;
            }

            const char* xml = frame.GetXML();
            if (hooks.onFrame) hooks.onFrame(index, t, xml);
            const CFrameXML parsed(xml, frame.GetXMLLength(), t);
            char16_t text[64] = {};
            int64_t utc = 0;
            if (rule->Broken(rule, text, 64, &utc, &parsed)) {
                Alarm a{index, t, ruleName, utf16ToUtf8(text)};
                // The hook runs before the alarm is moved into the result, while its strings are
                // still intact.
                if (hooks.onAlarm) hooks.onAlarm(a);
                result.alarms.push_back(std::move(a));
            }
            if (hooks.onProgress) hooks.onProgress(t);
        }
    } catch (const std::exception& e) {
        error = "stopped at frame " + std::to_string(index) + ": " + e.what();
        status = PlayStatus::InputFailed;
    }
    result.decoded = sampler.decoded();
    // A stream that stops before its announced end is a failed input; one that
    // gave no picture at all is the caller's to report.
    if (status == PlayStatus::Ok && result.decoded > 0) {
        // This string hides the stop helper inside the block only; the return below calls the
        // helper again. An earlier failure keeps its own reason because the block needs status Ok.
        const std::string stop = source.stopReason();
        if (!stop.empty()) {
            error = stop;
            status = PlayStatus::InputFailed;
        }
    }
    return stop(status);
}

}  // namespace lensward::play
