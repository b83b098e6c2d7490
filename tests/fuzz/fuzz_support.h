// What the fuzz harnesses share: a reader that turns the fuzzer's bytes into
// choices, the process set-up (quiet log, a private statistics folder), every
// settings key with its typical values and the values that break arithmetic,
// generated scenes (moving blobs, covers, light changes) and the check that an
// answer is a frame document. A harness aborts on a wrong answer, so the
// fuzzer keeps the input as a finding.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/frame_xml.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"
#include "hostapi/rule_base.h"

namespace fuzz {

// Takes choices from the front of the input; an exhausted input reads as zeros,
// so every input is a complete run.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}

    size_t left() const { return m_n; }
    uint8_t byte() {
        if (m_n == 0) return 0;
        --m_n;
        return *m_p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(uint64_t(u32()) | (uint64_t(u32()) << 32)); }
    bool flag() { return (byte() & 1) != 0; }
    // 0 .. n-1 (n >= 1).
    uint32_t below(uint32_t n) { return n <= 256 ? byte() % n : u32() % n; }
    // lo .. hi.
    int32_t range(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(below(static_cast<uint32_t>(int64_t{hi} - lo + 1)));
    }
    template <class T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }
    // Up to `max` bytes, as many as the next byte says.
    std::string text(size_t max) {
        size_t n = std::min<size_t>(byte(), max);
        n = std::min(n, m_n);
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_n -= n;
        return s;
    }
    // Every byte still unread.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(m_p), m_n);
        m_p += m_n;
        m_n = 0;
        return s;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
};

[[noreturn]] inline void fail(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.substr(0, 300).c_str());
    std::abort();
}

inline void dropLine(uint32_t, const char*, void*) {}

// The classifiers' server-wide display settings.
const char* const kDisplaySettings[] = {"ShowProjection", "ShowTempResult", "ShowTempSize"};

// Once per process: the log goes nowhere (it is still formatted), the kernels
// are found, nothing is dumped, and classification statistics go to a folder
// of this process that is removed at exit. Per input: the display settings an
// earlier input changed are off again, so an input replays alike.
inline const std::filesystem::path& setUp() {
    for (const char* k : kDisplaySettings) IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", k, "0");
    static const std::filesystem::path dir = [] {
        lensward::hostlog::setSink(&dropLine, nullptr);
        IResourceAccessor* res = IRegisterableTemplate<IResourceAccessor>::Instance();
        char tmpl[] = "/tmp/lensward-fuzz-XXXXXX";
        const char* made = mkdtemp(tmpl);
        std::filesystem::path d = made != nullptr ? made : "";
        res->SetString("Main", "ClassStatsDir", d.c_str());
        res->SetString("Main", "AlgosDir", LENSWARD_ALGOS_DIR);
        res->SetString("Main", "DebugDumpDir", "");
        std::atexit([] {
            char buf[4096];
            IRegisterableTemplate<IResourceAccessor>::Instance()->GetString("Main", "ClassStatsDir", "", buf,
                                                                             sizeof buf);
            std::error_code ec;
            if (std::strncmp(buf, "/tmp/lensward-fuzz-", 19) == 0) std::filesystem::remove_all(buf, ec);
        });
        return d;
    }();
    return dir;
}

// Analysis size and rate as the server leaves them in its fields, unchecked.
inline void setRaw(DllConfigDataAlg_5_0& cfg, int width, int height, int fps) {
    cfg.m_iAnalysisWidth = width;
    cfg.m_iAnalysisHeight = height;
    cfg.m_iFrameRate = fps;
}

const char* const kModelNames[] = {"Gaussian",       "Shadow",         "MOG",            "Codebook",
                                   "CodebookStatic", "SpatioTemporal", "spatiotemporal", "Nonesuch"};
const char* const kOpenCLModelNames[] = {"Gaussian_OpenCL", "MOG_OpenCL", "SpatioTemporal_OpenCL", "LBP_OpenCL"};
const char* const kRunModeNames[] = {"Outdoor", "Blob", "Overhead", "Angled", "OverheadLow", "overheadlow", "Sideways"};

// Every key the settings loads read, with values a server would send.
struct Key {
    const char* name;
    std::vector<const char*> typical;
};

inline const std::vector<Key>& keys() {
    static const std::vector<Key> k = {
        // the engine's
        {"ExcludeObjectsFromBackground", {"false", "true", "1", "TRUE"}},
        {"CloudCheck", {"1", "0"}},
        {"SaveMotionImages", {"0", "1"}},
        {"CrowdDetection", {"0", "1"}},
        {"CrowdStats", {"0", "1"}},
        {"CrowdMaxFill", {"0.85", "0.5", "1"}},
        {"Brightness", {"0", "1", "10"}},
        {"Boats", {"0", "1"}},
        {"MakeAllObjectsFG", {"0", "1"}},
        {"threshMoving", {"5", "10", "1"}},
        {"threshCamObs", {"5", "20"}},
        {"ClearCamObs", {"100", "50"}},
        {"DeleteObjSize", {"90", "50"}},
        {"BackgroundLengthSecs", {"15", "1", "4", "5", "100"}},
        {"SecToWaitAfterBackgroundReset", {"0", "2"}},
        {"SelectedClass", {"quillo", "vehicle", "basic", "learn", "people", "unknown", "indoor45Deg"}},
        {"MergeDistance", {"0.5", "2", "-3"}},
        {"FGSensitivity", {"0.5", "0.25", "2"}},
        {"SmallestObjectSize", {"8", "2", "1"}},
        {"TrackSmallObjects", {"0", "1"}},
        {"UseMinTravel", {"0", "1"}},
        {"MinTravelDist", {"0.0", "1.5"}},
        {"UpdateBackgroundEveryFrame", {"0", "1"}},
        {"RemoveGhostPixels", {"1", "0"}},
        {"matchRatios", {"33,55", "40 60", "10"}},
        {"Snow", {"true", "false"}},
        {"ObjectMerging", {"1", "0"}},
        {"CheckSuddenMovement", {"0", "1"}},
        {"BGModel",
         {"Gaussian", "Shadow", "MOG", "Codebook", "CodebookStatic", "SpatioTemporal", "Gaussian_OpenCL",
          "MOG_OpenCL", "SpatioTemporal_OpenCL", "LBP_OpenCL"}},
        {"ContrastThresh", {"25", "60", "300"}},
        {"UseMHITime", {"0", "1"}},
        {"UseContourBasedSegmentation", {"0", "1"}},
        {"PeopleOnly", {"0", "1"}},
        {"ResetEnv", {"", "2026-12-27 10:00:00", "1970-01-01 00:00:00"}},
        {"RunMode", {std::begin(kRunModeNames), std::end(kRunModeNames)}},
        // the detector's
        {"MinTamperingTime", {"5", "1", "0"}},
        {"SceneConsistentThreshold", {"1.9", "0.5"}},
        {"MinFramesDiffFromPrevious", {"1", "0"}},
        // the background models' own
        {"MHITime", {"5", "1"}},
        {"AutoIlluminationSensitivity", {"1", "0"}},
        {"AutoShadowSensitivity", {"1", "0"}},
        {"ShadowSensitivityVal", {"180", "0"}},
        {"IlluminationSensitivityVal", {"200", "0"}},
        {"RemoveShadowOnFrame", {"0", "1"}},
        {"GaussianLowContrast", {"0", "1"}},
        {"MaxSuddenMovement", {"5", "0"}},
        {"UseNewSegmentation", {"0", "1"}},
        {"BGTolleranceAlpha", {"0.7", "0"}},
        {"BGTolleranceBeta", {"1.5", "3"}},
        {"CreateBGImg", {"1", "0"}},
        {"BGImgUpdateRate", {"5", "1"}},
        {"TimeToDeleteLTSec", {"30", "1"}},
        {"TimeToDeleteSTSec", {"5", "1"}},
        {"TimeToMoveSTToLTSec", {"30", "1"}},
        {"InitLTLearnTimeSec", {"1", "5"}},
        {"STThreshold", {"0.03", "-1", "0.1"}},
        {"STBgFrames", {"256", "10", "3"}},
        {"STFgFrames", {"10", "3", "1"}},
        {"STStartFrame", {"0", "5"}},
        {"STMode", {"Motion", "Behaviour", "Direction"}},
        {"STBgUpdateFrames", {"200", "1"}},
        {"STDirAngle", {"0", "90", "-45"}},
        {"STMarginalize", {"0", "1"}},
        {"STDerivOrder", {"2", "1", "3"}},
        {"STOrientationSet", {"7Dirs", "5Dirs", "27Dirs", "ScaleWeights"}},
        {"STEpsilon", {"1000", "1"}},
        {"STSpatialIntRadius", {"1", "2", "0"}},
        {"STTemporalIntRadius", {"0", "1"}},
        {"STFilterSize", {"9", "7", "5"}},
        // segmentation, people counter and camera models
        {"SunlightInScene", {"0", "1"}},
        {"MultiplePeopleSupportWidth", {"true", "false"}},
        {"UseContiguosSegments", {"false", "true"}},
        {"MinPersonWidth", {"0.33", "1"}},
        {"MaxPersonWidth", {"1.85", "0.5"}},
        {"MultiplePeopleSupportLength", {"true", "false"}},
        {"MinPersonLength", {"0.3", "1"}},
        {"MaxPersonLength", {"3.0", "0.5"}},
        {"PersonTimeToCrossLine", {"1.0", "0"}},
        {"Fences", {"160 x 120: 10,60 150,60", "64 x 48: 0,24 63,24; 32,0 32,47"}},
        {"Ctr", {"80,60,10,10", "0,0,1,1"}},
        {"Vert", {"80,40,10,40", "0,0,0,0"}},
        {"Horz", {"40,60,40,10", "1,1,1,1"}},
        // the tracker's
        {"VerticalMotionChangePercent", {"0.05", "1"}},
        {"HorizontalMotionChangePercent", {"0.1", "1"}},
        {"ShowDwellTime", {"0", "1"}},
        {"StartSecondsToShowDwellTime", {"10", "0"}},
        {"GhostingUpperLimSec", {"90", "0"}},
        {"NoMHIAtStartSec", {"20", "0"}},
    };
    return k;
}

// Values that break parsing and arithmetic.
inline std::string edgeValue(Reader& in) {
    static const char* const kEdges[] = {"-2147483648", "2147483647", "-2147483649", "4294967296", "-1", "0",
                                         "nan", "-nan", "inf", "1e308", "-1e308", "1e-320", "", " ", "abc",
                                         "%s%n%x", "0x10", "1,2", "-0"};
    switch (in.below(4)) {
        case 0: return std::string(in.byte() % 2 ? 79 : 200, in.flag() ? '9' : 'x');
        case 1: return in.text(96);
        default: return in.pick(kEdges);
    }
}

// One key changed as the fuzzer says: absent, a typical value or an edge value.
inline void changeKey(DllConfigDataAlg_5_0& cfg, Reader& in) {
    const Key& k = keys()[in.below(static_cast<uint32_t>(keys().size()))];
    switch (in.below(4)) {
        case 0: cfg.RemoveIni(k.name); break;
        case 1: cfg.SetIniString(k.name, edgeValue(in)); break;
        default: cfg.SetIniString(k.name, k.typical[in.below(static_cast<uint32_t>(k.typical.size()))]); break;
    }
}

inline int32_t edgeInt(Reader& in) {
    static const int32_t kInts[] = {INT_MIN, INT_MIN + 1, -65536, -1, 0, 1, 2, 3, 65535, 65536, INT_MAX - 1, INT_MAX};
    return in.flag() ? in.pick(kInts) : in.i32();
}

// A mask of any drawn size (non-zero bytes set), or none.
inline void changeMask(DllConfigDataAlg_5_0& cfg, Reader& in) {
    const char* name = in.flag() ? "Motion" : "Blackout";
    if (in.below(4) == 0) {
        cfg.ClearMask(name);
        return;
    }
    const int w = in.range(1, 64), h = in.range(1, 48);
    std::vector<uint8_t> m(size_t(w) * size_t(h));
    const uint8_t a = in.byte(), b = in.byte();
    for (size_t i = 0; i < m.size(); ++i) m[i] = ((i * 7 + i / size_t(w) * a) % 11 < size_t(b % 12)) ? 1 : 0;
    cfg.SetMask(name, m.data(), w, h);
}

// Perspective references as the server leaves them in its fields, unchecked.
inline void changePerspective(DllConfigDataAlg_5_0& cfg, Reader& in) {
    cfg.m_iPerspectiveRowA = in.flag() ? edgeInt(in) : in.range(-10, 200);
    cfg.m_iPerspectiveRowB = in.flag() ? edgeInt(in) : in.range(-10, 200);
    cfg.m_iPerspectiveLengthA = in.flag() ? edgeInt(in) : in.range(1, 1000);
    cfg.m_iPerspectiveLengthB = in.flag() ? edgeInt(in) : in.range(1, 1000);
}

inline double edgeDouble(Reader& in) {
    static const double kDoubles[] = {0.0, -1.0, 1e308, -1e308, 1e-320, 3.0, 8.0, 4.0, 0.5, 100.0};
    switch (in.below(3)) {
        case 0: return std::nan("");
        case 1: return in.pick(kDoubles);
        default: return double(in.i32()) / 1000.0;
    }
}

// The server's camera state, requests, calibration and views.
inline void changeCamera(DllConfigDataAlg_5_0& cfg, Reader& in) {
    switch (in.below(7)) {
        case 0: cfg.m_cameraState.m_bFrameUnusable1 = in.flag(); break;
        case 1: cfg.m_cameraState.m_bFrameUnusable2 = in.flag(); break;
        case 2: cfg.m_cameraState.m_bBackgroundModelling = in.flag(); break;
        case 3:
            cfg.m_cameraState.m_bIsVideoFile = in.flag();
            cfg.m_cameraState.m_strVideoFilePath = in.text(64);
            break;
        case 4:
            cfg.m_bClearAlarms = in.flag();
            cfg.m_bResetClassifier = in.flag();
            break;
        case 5:
            cfg.m_dK1 = edgeDouble(in);
            cfg.m_dK2 = edgeDouble(in);
            cfg.m_dK3 = edgeDouble(in);
            break;
        default:
            cfg.m_iViewIndex = in.flag() ? edgeInt(in) : in.range(0, 8);
            cfg.m_uOptionBits = in.u32();
            break;
    }
}

// Display settings of the classifiers, server-wide (setUp turns them off again).
inline void changeServerSetting(Reader& in) {
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", in.pick(kDisplaySettings),
                                                                     in.flag() ? "1" : "0");
}

// Any of the above, `n` times.
inline void changeSettings(DllConfigDataAlg_5_0& cfg, Reader& in, int n) {
    for (int i = 0; i < n && in.left() > 0; ++i) {
        switch (in.below(10)) {
            case 0: changeMask(cfg, in); break;
            case 1: changePerspective(cfg, in); break;
            case 2: changeCamera(cfg, in); break;
            case 3: changeServerSetting(in); break;
            default: changeKey(cfg, in); break;
        }
    }
}

// A scene that the analysis can find objects in: a textured background,
// blobs that move, the lens covered for a while, the light changing.
struct Blob {
    int x, y, w, h, dx, dy;
    uint8_t grey;
    int stopAt = INT_MAX;  // the frame from which it stands still (it may stand from the start)
};

struct Scene {
    uint8_t base = 90;
    uint8_t texture = 3;   // 0: flat
    uint8_t noise = 0;     // amplitude
    int coverFrom = -1;    // frames of a covered lens
    int coverTo = -1;
    int lightStep = 0;     // grey added per frame
    std::vector<Blob> blobs;
    // Small squares at new places every few frames: many objects at once.
    int speckles = 0;
    int speckleSide = 2;
    int speckleEvery = 1;
    uint32_t seed = 1;

    static Scene make(Reader& in, int w, int h) {
        Scene s;
        s.base = in.byte();
        s.texture = in.byte() % 8;
        s.noise = in.byte() % 24;
        if (in.below(3) == 0) {
            s.coverFrom = in.range(0, 20);
            s.coverTo = s.coverFrom + in.range(1, 20);
        }
        s.lightStep = in.below(4) == 0 ? in.range(-12, 12) : 0;
        const int n = in.range(0, 4);
        for (int i = 0; i < n; ++i) {
            Blob b;
            b.w = in.range(1, std::max(1, w / 2));
            b.h = in.range(1, std::max(1, h / 2));
            b.x = in.range(-b.w, std::max(0, w - 1));
            b.y = in.range(-b.h, std::max(0, h - 1));
            b.dx = in.range(-8, 8);
            b.dy = in.range(-8, 8);
            b.grey = in.byte();
            b.stopAt = in.flag() ? in.range(0, 40) : INT_MAX;
            s.blobs.push_back(b);
        }
        if (in.below(4) == 0) {
            s.speckles = in.range(1, 64);
            s.speckleSide = in.range(1, 8);
            s.speckleEvery = in.range(1, 8);
        }
        s.seed = in.u32() | 1;
        return s;
    }

    // Frame `t` into the frame's image (luma, then chroma), whatever its size.
    void paint(DllData& frame, int t) const {
        uint8_t* p = frame.GetImage();
        const int w = frame.GetWidth(), h = frame.GetHeight();
        if (p == nullptr || w <= 0 || h <= 0) return;
        const size_t luma = std::min(frame.GetImageSize(), size_t(std::max(w, 0)) * size_t(std::max(h, 0)));
        uint32_t r = seed + uint32_t(t) * 2654435761u;
        const bool covered = t >= coverFrom && t < coverTo;
        const int light = std::clamp(lightStep * t, -255, 255);
        for (size_t i = 0; i < luma; ++i) {
            const int x = int(i % size_t(w)), y = int(i / size_t(w));
            int v = covered ? 20 : base + light + (texture ? ((x / (texture + 1) + y / (texture + 1)) % 2) * 40 : 0);
            if (!covered) {
                for (const Blob& b : blobs) {
                    const int moved = std::min(t, b.stopAt);
                    const int bx = b.x + b.dx * moved, by = b.y + b.dy * moved;
                    if (x >= bx && x < bx + b.w && y >= by && y < by + b.h) v = b.grey + ((x + y) % 3) * 8;
                }
            }
            if (noise) {
                r = r * 1664525u + 1013904223u;
                v += int(r >> 24) % (2 * noise + 1) - noise;
            }
            p[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        if (!covered) {
            uint32_t q = seed ^ (uint32_t(t / speckleEvery) * 40503u);
            for (int k = 0; k < speckles; ++k) {
                q = q * 1664525u + 1013904223u;
                const int sx = int((q >> 8) % uint32_t(w)), sy = int((q >> 20) % uint32_t(h));
                const uint8_t grey = static_cast<uint8_t>(q >> 24 | 0x80);
                for (int y = sy; y < std::min(h, sy + speckleSide); ++y)
                    for (int x = sx; x < std::min(w, sx + speckleSide); ++x)
                        if (size_t(y) * size_t(w) + size_t(x) < luma) p[size_t(y) * size_t(w) + size_t(x)] = grey;
            }
        }
        for (size_t i = luma; i < frame.GetImageSize(); ++i) p[i] = static_cast<uint8_t>(128 + (i % 5));
    }
};

// The answer to every frame: "<frame" ... "</frame>", which the server's parser accepts.
inline void checkFrameDocument(const DllData& frame) {
    const std::string xml = frame.GetXML();
    const std::string open = "<frame", close = "</frame>";
    if (xml.size() < open.size() + close.size() || xml.compare(0, open.size(), open) != 0 ||
        xml.compare(xml.size() - close.size(), close.size(), close) != 0)
        fail("not a frame envelope:", xml);
    if (!CFrameXML(xml.c_str(), xml.size(), 0).IsValid()) fail("the server cannot parse:", xml);
}

// The alarm rule as the server uses it on a parsed frame document; its answer
// must agree with the document's flag.
inline void checkRule(RuleBase* rule, const CFrameXML& doc, int32_t count) {
    std::vector<char16_t> text(size_t(std::max(count, 0)));
    int64_t utc = -1;
    const int32_t broken = rule->Broken(rule, count > 0 ? text.data() : nullptr, count, &utc, &doc);
    if (broken != (doc.GetCameraObs() != 0 ? 1 : 0)) fail("rule and frame flag disagree");
    if (utc != doc.GetUtc()) fail("rule did not pass the frame time");
    if (count > 0 && text[size_t(std::min(count, 7) - 1)] != u'\0') fail("alarm text not terminated");
}

// The analysis set-up a frames harness starts from: the log's level, size,
// rate, model, run mode and fences as the fuzzer says, then any other settings.
inline void chooseAnalysis(DllConfigDataAlg_5_0& cfg, Reader& in) {
    setUp();
    lensward::hostlog::setLevelMask(in.below(4) == 0 ? 0xFFFFFFFFu : 0x3u);
    static const int32_t kOddSides[] = {0, -1, 1, 2, 16385, 8193, INT_MIN, INT_MAX};
    int w, h;
    if (in.below(8) == 0) {
        w = in.pick(kOddSides);
        h = in.pick(kOddSides);
        // A long side the engine accepts goes with a short one: one input stays fast.
        if (w > 0 && h > 0 && w <= 16384 && h <= 16384 && int64_t{w} * h > 128 * 96) (w > h ? h : w) = 2;
    } else {
        w = in.range(2, 128);
        h = in.range(2, 96);
    }
    setRaw(cfg, w, h, 1);
    static const int32_t kRates[] = {0, -5, 1, 2, 3, 5, 6, 12, 25, 30, 1000, INT_MAX, INT_MIN};
    cfg.m_iFrameRate = in.flag() ? in.pick(kRates) : in.range(1, 30);
    // The OpenCL models build their kernels for every engine: a few inputs in
    // eight take one, so that the others run many more frames.
    cfg.SetIniString("BGModel", in.below(8) == 0 ? in.pick(kOpenCLModelNames) : in.pick(kModelNames));
    cfg.SetIniString("RunMode", in.pick(kRunModeNames));
    if (in.flag()) {
        std::string fences = std::to_string(in.flag() ? edgeInt(in) : in.range(1, 200)) + " x " +
                             std::to_string(in.flag() ? edgeInt(in) : in.range(1, 150)) + ":";
        for (int f = in.range(1, 3); f > 0; --f) {
            for (int p = in.range(1, 4); p > 0; --p)
                fences += " " + std::to_string(in.flag() ? edgeInt(in) : in.range(-50, 250)) + "," +
                          std::to_string(in.flag() ? edgeInt(in) : in.range(-50, 250));
            fences += ";";
        }
        cfg.SetIniString("Fences", in.below(8) == 0 ? in.text(40) : fences);
    }
    cfg.m_cameraState.m_bBackgroundModelling = in.below(4) != 0;
    changeSettings(cfg, in, in.range(0, 12));
}

// Whether the engine shows debug views; with them, the view and the option
// bits the server selects (past the end of the view list too, every option).
inline bool chooseViews(DllConfigDataAlg_5_0& cfg, Reader& in) {
    if (!in.flag()) return false;
    cfg.m_iViewIndex = in.flag() ? edgeInt(in) : in.range(0, 13);
    cfg.m_uOptionBits = in.flag() ? 0xFFFFFFFFu : in.u32();
    return true;
}

// Frames for an engine: painted scenes with, between them, frames of the
// wrong size, truncated frames, raw bytes, repeated, backward and absurd
// times, camera-state changes and settings changes. `process` answers one
// frame, `reload` applies the configuration again.
template <class Process, class Reload>
void runFrames(DllConfigDataAlg_5_0& cfg, Reader& in, Process process, Reload reload, RuleBase* rule,
               int maxFrames = 24) {
    auto frameSide = [](int v) { return v <= 0 || v > 16384 ? std::max(0, std::min(v, 64)) : v; };
    const int w = frameSide(cfg.m_iAnalysisWidth), h = frameSide(cfg.m_iAnalysisHeight);
    const Scene scene = Scene::make(in, w, h);
    const int64_t step = 10000000 / std::max(1, std::min(cfg.m_iFrameRate, 1000));
    int64_t t = in.flag() ? in.i64() : 0;
    const int n = in.range(1, maxFrames);
    for (int i = 0; i < n; ++i) {
        DllData frame(w, h);
        scene.paint(frame, i);
        // Most frames are plain, so that objects live long enough to be tracked.
        switch (in.below(24)) {
            case 0: {  // bytes straight from the input
                const std::string raw = in.text(255);
                if (!raw.empty())
                    for (size_t k = 0; k < frame.GetImageSize(); ++k) frame.GetImage()[k] = uint8_t(raw[k % raw.size()]);
                break;
            }
            case 1:
                if (frame.GetImageSize() > 0) frame.TruncateImage(in.below(uint32_t(frame.GetImageSize())));
                break;
            case 2: {
                frame.Resize(std::max(0, std::min(w + in.range(-3, 3), 260)), std::max(0, std::min(h + in.range(-3, 3), 200)));
                scene.paint(frame, i);
                break;
            }
            case 3: {
                static const int64_t kTimes[] = {INT64_MIN, INT64_MAX, -1, 0, 1, INT64_MAX - 1, int64_t{1} << 62};
                switch (in.below(3)) {
                    case 0: break;  // the same time again
                    case 1: t = int64_t(uint64_t(t) - uint64_t(step) * in.range(1, 100)); break;
                    default: t = in.pick(kTimes); break;
                }
                break;
            }
            case 4:
                changeSettings(cfg, in, in.range(1, 3));
                reload();
                break;
            case 5:
                changeCamera(cfg, in);
                break;
            default:
                break;
        }
        frame.SetTime(t);
        if (process(frame) != 0) fail("Process did not return 0");
        checkFrameDocument(frame);
        if (rule != nullptr) checkRule(rule, CFrameXML(frame.GetXML(), t), 8);
        t = int64_t(uint64_t(t) + uint64_t(step));  // wraps at the end of the range, as a bad clock may
    }
}

}  // namespace fuzz
