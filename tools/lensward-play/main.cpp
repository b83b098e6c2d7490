// lensward-play: plays a video (or the built-in street scene) through the
// plug-in as a video-management server would, and reports the alarms.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/config.h"
#include "hostapi/log.h"
#include "tools/lensward-play/default_scene.h"
#include "tools/lensward-play/frame_source.h"
#include "tools/lensward-play/frame_writer.h"
#include "tools/lensward-play/player.h"
#include "tools/lensward-play/plugin_host.h"
#include "tools/lensward-play/report.h"

namespace {

using namespace lensward::play;

// Also the status for output that cannot be written and for an exception that reaches main().
constexpr int kExitInput = 1;
// Also the status when the plug-in library cannot be opened or refuses the configuration.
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
    "  --lib PATH         the plug-in library (default: the one beside this tool,\n"
    "                     else the one installed with it)\n"
    "  --view NAME        show a diagnostic view, e.g. \"Background changes\"\n"
    "  --option NAME      switch a view option on, e.g. ID (repeatable)\n"
    "  --write FILE       write every analysed frame as the server would show it:\n"
    "                     a video (.avi, .mp4, .m4v, .mov, .mkv), or numbered PNG\n"
    "                     images when FILE ends in '/'\n"
    "  --server KEY=VALUE set a server-wide setting: AlgosDir, DebugDumpDir,\n"
    "                     ClassStatsDir, ShowTempResult, ShowProjection,\n"
    "                     ShowTempSize (repeatable)\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 success (with or without alarms), 1 the input cannot be\n"
    "opened or decoded or the output cannot be written, 2 bad usage or bad\n"
    "settings.\n";

// What the command line asked for, with the defaults that hold when an option is absent. An empty
// video selects the built-in scene, an empty settingsFile the plug-in's defaults, and an empty
// write no output.
struct Options {
    std::string settingsFile;
    std::vector<std::pair<std::string, std::string>> sets;
    bool json = false;
    bool frames = false;
    // Kept apart from logMask because a mask of 0 is itself a valid request.
    bool logLevelGiven = false;
    uint32_t logMask = 0;
    std::string lib = defaultPluginPath();
    std::string video;
    bool help = false;
    ViewRequest views;
    std::string write;
    KeyValues server;
};

// Hands the code back so that a caller can print the reason and leave in one statement, as in
// "return fail(kExitUsage, error)".
int fail(int code, const std::string& reason) {
    std::fprintf(stderr, "lensward-play: %s\n", reason.c_str());
    return code;
}

// Strips blanks, tabs and line ends from both ends and keeps those inside: " a b \n" gives "a b".
// Text of nothing else gives an empty string.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Base 0 lets the prefix choose the radix, so "0x7" is 7, "15" is 15 and "017" is also 15. The
// mask is left untouched on failure.
bool parseMask(const std::string& text, uint32_t& mask) {
    const std::string t = trim(text);
    // strtoull accepts a minus sign and wraps the value round, so a leading one is turned down
    // here.
    if (t.empty() || t[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    // Refuses overflow, trailing characters such as the "x" in "7x", and values wider than the
    // 32-bit mask.
    if (errno == ERANGE || *end != '\0' || v > 0xFFFFFFFFull) return false;
    mask = static_cast<uint32_t>(v);
    return true;
}

// Returns 0, or the exit code after printing the reason.
int parseArgs(int argc, char** argv, Options& o) {
    // Set by "--"; from then on even an argument that starts with '-' is taken as VIDEO.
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
        // Splits "--name=value" at the first '=' only, so "--set=AnalysisFPS=5" becomes the option
        // "--set" with the value "AnalysisFPS=5". Single-dash arguments are not split.
        if (a.rfind("--", 0) == 0) {
            const size_t eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                inlineValue = true;
            }
        }
        // Uses the inline value if there is one, else consumes the next argument by advancing the
        // loop's own i. That argument is taken whatever it looks like, even if it starts with '-'.
        auto takeValue = [&]() -> bool {
            if (inlineValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        // Guards the plain switches: "--json=1" fails this test, falls through the chain and is
        // reported as an unknown option.
        auto noValue = [&]() { return !inlineValue; };
        // Appends the option's KEY=VALUE to `into`; answers what is wrong with it, or nothing.
        auto takeKeyValue = [&](const std::string& flag, KeyValues& into) -> std::string {
            if (!takeValue()) return flag + " needs KEY=VALUE";
            const size_t eq = value.find('=');
            // The key is trimmed but the value is kept exactly as typed. "K=" is accepted with an
            // empty value, while "=v" and text without '=' yield an empty key and are refused.
            const std::string key = eq == std::string::npos ? std::string() : trim(value.substr(0, eq));
            if (key.empty()) return flag + " '" + value + "': expected KEY=VALUE";
            into.emplace_back(key, value.substr(eq + 1));
            return {};
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--json" && noValue()) {
            o.json = true;
        } else if (a == "--frames" && noValue()) {
            o.frames = true;
        } else if (a == "--settings") {
            if (!takeValue()) return fail(kExitUsage, "--settings needs a FILE");
            o.settingsFile = value;
        } else if (a == "--set") {
            const std::string error = takeKeyValue("--set", o.sets);
            if (!error.empty()) return fail(kExitUsage, error);
        } else if (a == "--log-level") {
            if (!takeValue()) return fail(kExitUsage, "--log-level needs a MASK");
            if (!parseMask(value, o.logMask))
                return fail(kExitUsage, "--log-level '" + value + "': expected a level mask such as 0x7 or 15");
            o.logLevelGiven = true;
        } else if (a == "--view") {
            if (!takeValue() || value.empty()) return fail(kExitUsage, "--view needs a NAME");
            o.views.view = value;
        } else if (a == "--option") {
            if (!takeValue() || value.empty()) return fail(kExitUsage, "--option needs a NAME");
            o.views.options.push_back(value);
        } else if (a == "--write") {
            if (!takeValue() || value.empty()) return fail(kExitUsage, "--write needs a FILE");
            o.write = value;
        } else if (a == "--server") {
            const std::string error = takeKeyValue("--server", o.server);
            if (!error.empty()) return fail(kExitUsage, error);
        } else if (a == "--lib") {
            if (!takeValue() || value.empty()) return fail(kExitUsage, "--lib needs a PATH");
            o.lib = value;
        } else {
            // Quotes argv[i] rather than a, since a has already lost any "=value" part. No branch
            // that consumes an argument leads here, so i still points at the option itself.
            return fail(kExitUsage, "unknown option '" + std::string(argv[i]) + "' (see --help)");
        }
    }
    return 0;
}

// A sink that drops each message; run() installs it first and replaces it only when a log level
// was given.
void discardLog(uint32_t, const char*, void*) {}

// Progress on a terminal: at most four updates a second, erased at the end.
class Progress {
public:
    Progress(bool enabled, double totalSec) : enabled_(enabled), total_(totalSec) {}
    // Clears the line on early returns and during exception unwinding too, so an error message
    // starts on a clean line.
    ~Progress() { finish(); }
    void update(int64_t time100ns) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // The first update is drawn at once, and so is the first one after finish(), because
        // shown_ is false then. The steady clock keeps the interval right when the system time is
        // changed.
        if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        shown_ = true;
        const double t = time100ns / 1e7;
        // The carriage return rewrites the same line, and the escape sequence erases what a longer
        // earlier text left behind. At 15 s of 60 s it shows 25%; the clamp covers a position
        // beyond the announced length.
        std::fprintf(stderr, "\rlensward-play: %s of %s (%d%%)\033[K", formatVideoTime(time100ns).c_str(),
                     formatVideoTime(static_cast<int64_t>(total_ * 1e7)).c_str(),
                     static_cast<int>(std::clamp(100.0 * t / total_, 0.0, 100.0)));
        std::fflush(stderr);
    }
    // Erases the line (before an alarm line, and at the end).
    void finish() {
        if (enabled_ && shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    bool enabled_;
    double total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

int run(int argc, char** argv) {
    Options opt;
    // Arguments are parsed to the end before help is printed, so a bad option next to --help still
    // ends with the usage status.
    if (int rc = parseArgs(argc, argv, opt)) return rc;
    if (opt.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string error;
    // Done before the plug-in is opened, so these values are in place by the time play() creates
    // the engine.
    if (!applyServerSettings(opt.server, error)) return fail(kExitUsage, error);

    // The library's log stays quiet unless asked for, and so do the video
    // decoder's own messages (the tool reports what went wrong in one line).
    lensward::hostlog::setSink(discardLog, nullptr);
    if (!opt.logLevelGiven) {
        // The final 0 means do not overwrite: a value the user already has in the environment
        // stays in force.
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
        setenv("OPENCV_LOG_LEVEL", "SILENT", 0);
    }

    // The input first: a missing file is reported before anything else.
    std::unique_ptr<FrameSource> source;
    const bool builtIn = opt.video.empty();
    if (builtIn) {
        source = openScene(lensward::scene::defaultScene());
    } else {
        source = openVideo(opt.video, error);
        if (!source) return fail(kExitInput, error);
    }

    // Declared before cfg and the hooks, so it is destroyed after them and stays open for the
    // whole playback, which calls into it through plugin.api().
    PluginLibrary plugin;
    if (!plugin.open(opt.lib, error)) return fail(kExitUsage, error);

    // Settings: the file (or the plug-in's defaults), then every --set.
    DllConfigDataAlg_5_0 cfg;
    if (!loadSettings(plugin, opt.settingsFile, opt.sets, cfg, error)) return fail(kExitUsage, error);
    // Swapped in only now, so messages logged while the library and the settings were loading went
    // to discardLog even with --log-level.
    if (opt.logLevelGiven) {
        lensward::hostlog::setLevelMask(opt.logMask);
        lensward::hostlog::setSink(nullptr, nullptr);
    }
    // Tells the plug-in's configuration that the pictures come from a file, and which one. For the
    // built-in scene the loaded settings stay as they are.
    if (!builtIn) {
        cfg.m_cameraState.m_bIsVideoFile = 1;
        cfg.m_cameraState.m_strVideoFilePath = opt.video;
    }

    Reporter report(stdout, opt.json);
    const double duration = source->durationHint();
    // Shown only for a video longer than 30 s with stderr on a terminal. An unknown length is
    // negative and fails the same test, so Progress never divides by zero or a negative total.
    Progress progress(!builtIn && isatty(STDERR_FILENO) && duration > 30.0, duration);
    PlayHooks hooks;
    // Left unset without --frames, and play() skips hooks that are unset.
    if (opt.frames) hooks.onFrame = [&](int64_t k, int64_t t, const char* xml) { report.frameDocument(k, t, xml); };
    hooks.onAlarm = [&](const Alarm& a) {
        // Erased first, or the alarm would be printed on the same terminal line as the progress
        // text.
        progress.finish();
        report.alarm(a.frame, a.time, a.rule, a.text);
    };
    hooks.onProgress = [&](int64_t t) { progress.update(t); };

    // Lives outside the if block because the hooks capture it by reference and run later, inside
    // play(). Without --write it is never opened.
    FrameWriter writer;
    if (!opt.write.empty()) {
        // Opened once the view names are known good, before the first frame.
        hooks.onStart = [&](std::string& why) {
            // The analysis size is also the size of each frame play() hands to onDisplay, so the
            // pictures match what the video was opened for.
            return writer.open(opt.write, cv::Size(cfg.m_iAnalysisWidth, cfg.m_iAnalysisHeight), cfg.m_iFrameRate,
                               why);
        };
        hooks.onDisplay = [&](const DllData& frame, int64_t index, std::string& why) {
            return writer.write(frame, index, why);
        };
    }

    PlayResult result;
    const PlayStatus status = play(plugin.api(), cfg, *source, hooks, result, error, opt.views);
    progress.finish();
    if (status == PlayStatus::Refused) return fail(kExitUsage, error);
    if (status == PlayStatus::InputFailed || status == PlayStatus::OutputFailed) return fail(kExitInput, error);
    // play() reports Ok when the source gave no picture at all, so that case has to be caught
    // here.
    if (result.decoded == 0) return fail(kExitInput, "cannot decode '" + opt.video + "': no picture could be read");

    // Only frameMs is moved out, so reading the size of alarms in the same call is fine.
    report.summary(summarise(std::move(result.frameMs), static_cast<int64_t>(result.alarms.size())));
    return 0;
}

}  // namespace

// Anything derived from std::exception becomes one line on stderr and the input status. Catching
// it here also unwinds run(), so its local objects are destroyed properly.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return fail(kExitInput, e.what());
    }
}
