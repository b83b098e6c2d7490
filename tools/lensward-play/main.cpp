// lensward-play: plays a video (or the built-in street scene) through the
// plug-in as a video-management server would, and reports the alarms.
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/frame_xml.h"
#include "hostapi/log.h"
#include "hostapi/rule_base.h"
#include "tools/lensward-play/default_scene.h"
#include "tools/lensward-play/frame_source.h"
#include "tools/lensward-play/plugin_host.h"
#include "tools/lensward-play/report.h"

namespace {

using namespace lensward::play;

constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: lensward-play [options] [VIDEO]\n"
    "\n"
    "Plays VIDEO (any file OpenCV's FFmpeg backend reads; without it a built-in\n"
    "60 s street scene whose lens is covered from 30 s to 45 s) through the\n"
    "plug-in and prints one line per alarm, then a summary.\n"
    "\n"
    "options:\n"
    "  --settings FILE    settings document (<State>...</State>); default: the\n"
    "                     plug-in's own default settings\n"
    "  --set KEY=VALUE    override one setting (repeatable; wins over the file)\n"
    "  --json             one JSON object per line instead of text\n"
    "  --frames           also print every frame document\n"
    "  --log-level MASK   show the library's log on stderr (e.g. 0x7)\n"
    "  --lib PATH         the plug-in library (default: the one built beside this tool)\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 success (with or without alarms), 1 the input cannot be\n"
    "opened or decoded, 2 bad usage or bad settings.\n";

struct Options {
    std::string settingsFile;
    std::vector<std::pair<std::string, std::string>> sets;
    bool json = false;
    bool frames = false;
    bool logLevelGiven = false;
    uint32_t logMask = 0;
    std::string lib = LENSWARD_LIB_PATH;
    std::string video;
    bool help = false;
};

int fail(int code, const std::string& reason) {
    std::fprintf(stderr, "lensward-play: %s\n", reason.c_str());
    return code;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool parseMask(const std::string& text, uint32_t& mask) {
    const std::string t = trim(text);
    if (t.empty() || t[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    if (errno == ERANGE || *end != '\0' || v > 0xFFFFFFFFull) return false;
    mask = static_cast<uint32_t>(v);
    return true;
}

// Returns 0, or the exit code after printing the reason.
int parseArgs(int argc, char** argv, Options& o) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
            if (!o.video.empty()) return fail(kExitUsage, "more than one VIDEO given ('" + o.video + "', '" + a + "')");
            o.video = a;
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0) {
            const size_t eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                inlineValue = true;
            }
        }
        auto takeValue = [&](const char* name) -> bool {
            if (inlineValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            (void)name;
            return true;
        };
        auto noValue = [&]() { return !inlineValue; };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--json" && noValue()) {
            o.json = true;
        } else if (a == "--frames" && noValue()) {
            o.frames = true;
        } else if (a == "--settings") {
            if (!takeValue("--settings")) return fail(kExitUsage, "--settings needs a FILE");
            o.settingsFile = value;
        } else if (a == "--set") {
            if (!takeValue("--set")) return fail(kExitUsage, "--set needs KEY=VALUE");
            const size_t eq = value.find('=');
            const std::string key = eq == std::string::npos ? std::string() : trim(value.substr(0, eq));
            if (key.empty()) return fail(kExitUsage, "--set '" + value + "': expected KEY=VALUE");
            o.sets.emplace_back(key, value.substr(eq + 1));
        } else if (a == "--log-level") {
            if (!takeValue("--log-level")) return fail(kExitUsage, "--log-level needs a MASK");
            if (!parseMask(value, o.logMask))
                return fail(kExitUsage, "--log-level '" + value + "': expected a level mask such as 0x7 or 15");
            o.logLevelGiven = true;
        } else if (a == "--lib") {
            if (!takeValue("--lib") || value.empty()) return fail(kExitUsage, "--lib needs a PATH");
            o.lib = value;
        } else {
            return fail(kExitUsage, "unknown option '" + std::string(argv[i]) + "' (see --help)");
        }
    }
    return 0;
}

// Whole decimal number within [lo, hi].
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

// "W x H" (blanks optional), both even: the frames are YUV 4:2:0.
bool parseResolution(const std::string& text, int& w, int& h) {
    const std::string t = trim(text);
    const size_t x = t.find_first_of("xX");
    if (x == std::string::npos) return false;
    return parseWholeNumber(t.substr(0, x), 2, 8192, w) && parseWholeNumber(t.substr(x + 1), 2, 8192, h) &&
           w % 2 == 0 && h % 2 == 0;
}

std::string getSetting(const DllConfigDataAlg_5_0& cfg, const char* key, const char* def) {
    char buf[80];
    cfg.GetIniString(key, def, buf, sizeof buf);
    return buf;
}

std::string utf16ToUtf8(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) {
        uint32_t c = *s;
        if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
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

void discardLog(uint32_t, const char*, void*) {}

// Progress on a terminal: at most four updates a second, erased at the end.
class Progress {
public:
    Progress(bool enabled, double totalSec) : enabled_(enabled), total_(totalSec) {}
    ~Progress() { finish(); }
    void update(int64_t time100ns) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        shown_ = true;
        const double t = time100ns / 1e7;
        std::fprintf(stderr, "\rlensward-play: %s of %s (%d%%)\033[K", formatVideoTime(time100ns).c_str(),
                     formatVideoTime(static_cast<int64_t>(total_ * 1e7)).c_str(),
                     static_cast<int>(std::clamp(100.0 * t / total_, 0.0, 100.0)));
        std::fflush(stderr);
    }
    void finish() {
        if (enabled_ && shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
        enabled_ = false;
    }

private:
    bool enabled_;
    double total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

int run(int argc, char** argv) {
    Options opt;
    if (int rc = parseArgs(argc, argv, opt)) return rc;
    if (opt.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // The library's log stays quiet unless asked for, and so do the video
    // decoder's own messages (the tool reports what went wrong in one line).
    lensward::hostlog::setSink(discardLog, nullptr);
    if (!opt.logLevelGiven) {
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
        setenv("OPENCV_LOG_LEVEL", "SILENT", 0);
    }

    // The input first: a missing file is reported before anything else.
    std::string error;
    std::unique_ptr<FrameSource> source;
    const bool builtIn = opt.video.empty();
    if (builtIn) {
        source = openScene(lensward::scene::defaultScene());
    } else {
        source = openVideo(opt.video, error);
        if (!source) return fail(kExitInput, error);
    }

    PluginLibrary plugin;
    if (!plugin.open(opt.lib, error)) return fail(kExitUsage, error);
    const PluginApi& api = plugin.api();

    // Settings: the file (or the plug-in's defaults), then every --set.
    DllConfigDataAlg_5_0 cfg;
    if (!opt.settingsFile.empty()) {
        if (!cfg.LoadStateFile(opt.settingsFile, &error)) return fail(kExitUsage, error);
    } else {
        const std::u16string defaults = plugin.defaultSettings();
        if (defaults.empty()) return fail(kExitUsage, "the plug-in gave no default settings");
        if (!cfg.LoadStateText(std::u16string_view(defaults), &error, "the plug-in's default settings"))
            return fail(kExitUsage, error);
    }
    for (const auto& [key, value] : opt.sets) cfg.SetIniString(key, value);

    int fps = 0, width = 0, height = 0;
    const std::string fpsText = getSetting(cfg, "AnalysisFPS", "1");
    if (!parseWholeNumber(fpsText, 1, 1000, fps))
        return fail(kExitUsage, "bad setting AnalysisFPS '" + fpsText + "': expected whole frames per second, 1 to 1000");
    const std::string resText = getSetting(cfg, "AnalysisResolution", "640 x 480");
    if (!parseResolution(resText, width, height))
        return fail(kExitUsage, "bad setting AnalysisResolution '" + resText +
                                    "': expected 'W x H' with even W and H from 2 to 8192");
    cfg.SetFrameRate(fps);
    cfg.SetAnalysisSize(width, height);
    if (opt.logLevelGiven) {
        lensward::hostlog::setLevelMask(opt.logMask);
        lensward::hostlog::setSink(nullptr, nullptr);
    }

    if (!builtIn) {
        cfg.m_cameraState.m_bIsVideoFile = 1;
        cfg.m_cameraState.m_strVideoFilePath = opt.video;
    }

    void* engine = nullptr;
    const int32_t initStatus = api.Init(&cfg, &engine, false);
    if (initStatus != 0 || !engine) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the plug-in refused the configuration (Init status 0x%08X)",
                      static_cast<unsigned>(initStatus));
        return fail(kExitUsage, buf);
    }
    RuleBase* rule = nullptr;
    if (api.GetRule(&rule, nullptr) != 0 || !rule || !rule->Broken) {
        api.Destroy(engine);
        return fail(kExitUsage, "the plug-in gave no alarm rule");
    }
    const std::string ruleName = rule->GetName ? rule->GetName() : "rule";

    Reporter report(stdout, opt.json);
    const double duration = source->durationHint();
    Progress progress(!builtIn && isatty(STDERR_FILENO) && duration > 30.0, duration);

    Sampler sampler(*source, fps);
    DllData frame(width, height);
    cv::Mat bgr, sized, yuv;
    std::vector<double> frameMs;
    int64_t alarms = 0, index = 0, t = 0;
    int exitCode = 0;
    try {
        while (sampler.next(bgr, index, t)) {
            if (bgr.cols != width || bgr.rows != height) {
                const bool shrink = bgr.cols > width || bgr.rows > height;
                cv::resize(bgr, sized, cv::Size(width, height), 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
            } else {
                sized = bgr;
            }
            lensward::scene::toPlanarYuv420(sized, yuv);
            std::memcpy(frame.GetImage(), yuv.data, std::min(frame.GetImageSize(), yuv.total()));
            frame.SetTime(t);

            const auto t0 = std::chrono::steady_clock::now();
            api.Process(engine, &frame);
            const auto t1 = std::chrono::steady_clock::now();
            frameMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

            const char* xml = frame.GetXML();
            if (opt.frames) report.frameDocument(index, t, xml);
            const CFrameXML parsed(xml, frame.GetXMLLength(), t);
            char16_t text[64] = {};
            int64_t utc = 0;
            if (rule->Broken(rule, text, 64, &utc, &parsed)) {
                ++alarms;
                progress.finish();
                report.alarm(index, t, ruleName, utf16ToUtf8(text));
            }
            progress.update(t);
        }
    } catch (const std::exception& e) {
        progress.finish();
        exitCode = fail(kExitInput, std::string("stopped at frame ") + std::to_string(index) + ": " + e.what());
    }
    progress.finish();

    if (rule->Release) rule->Release(rule);
    api.Destroy(engine);
    if (exitCode) return exitCode;
    if (sampler.decoded() == 0)
        return fail(kExitInput, "cannot decode '" + opt.video + "': no picture could be read");

    report.summary(summarise(std::move(frameMs), alarms));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return fail(kExitInput, e.what());
    }
}
