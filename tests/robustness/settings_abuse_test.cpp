// Absurd values for every key the settings load reads (the engine's, the
// detector's and the background models' own keys): numbers out of every
// range, text where numbers belong, empty and very long values. Each load
// must end with a working engine that answers frame documents.
#include <algorithm>
#include <climits>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostapi/resource_accessor.h"
#include "robust_fixture.h"

using namespace robust;

namespace {

// Values no one should configure. The long ones pass the 79 characters the
// load reads, one of them with a two-byte character across that edge.
std::vector<std::string> absurdValues() {
    // The integers sit on and around the 32-bit limits: -2147483649 is one below the minimum, and
    // 4294967296 is 2^32, which becomes 0 when cut to 32 bits. 1e999 is too large for a double and
    // 4.9e-324 is about the smallest one above zero. In the value with 78 letters, the two-byte
    // character takes bytes 79 and 80, so a cut after 79 characters keeps only its first half.
    return {"-1",
            "-2147483648",
            "-2147483649",
            "2147483647",
            "4294967296",
            "99999999999999999999999999",
            "-99999999999999999999999999",
            "1e308",
            "-1e308",
            "1e999",
            "4.9e-324",
            "nan",
            "-nan",
            "inf",
            "-inf",
            "0",
            "-0",
            "0.0000001",
            "abc",
            "",
            " ",
            "\t\r\n",
            "%s%s%n%x%p",
            "0x7fffffff",
            "1,2,3,4",
            ",,, ,",
            "-25 , -75",
            "100000 100000",
            std::string(79, '9'),
            std::string(200, '9'),
            "-" + std::string(200, '9'),
            std::string(200, 'x'),
            std::string(78, 'a') + "\xc3\xa9" + "tail",
            "2026-13-45T99:99:99",
            "9999-99-99 99:99:99",
            "\xff\xfe\x80"};
}

// The keys the engine's and the detector's loads read, taken from their
// sources so that a key added there is attacked here too.
std::set<std::string> keysReadBySettingsLoads() {
    // A set drops keys that are read in several places and fixes their order, which keeps the
    // seeded draws of the tests below repeatable.
    std::set<std::string> keys;
    for (const char* file : {"/engine/settings.cpp", "/engine/lifecycle.cpp", "/plugin/lensward.cpp"}) {
        // A file that cannot be opened yields an empty string and no keys, not an error.
        // TheKeyListCoversTheLoads is what notices that.
        std::ifstream in(std::string(LENSWARD_SOURCE_DIR) + file);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string src = ss.str();
        // Calls of the form name("Key", ...: the first argument is the key.
        for (const char* reader : {"text(\"", "flag(\"", "number(\"", "real(\"", "GetIniInt(\"", "GetIniString(\""}) {
            const std::string call = reader;
            for (size_t at = src.find(call); at != std::string::npos; at = src.find(call, at + 1)) {
                // For flag("ResetEnv", ...) b points at the R, just past the opening quote, and e
                // at the closing quote, so the key is ResetEnv.
                const size_t b = at + call.size();
                const size_t e = src.find('"', b);
                if (e == std::string::npos) break;
                const std::string key = src.substr(b, e - b);
                // The search is plain text and can also hit the tail of a longer function name or
                // a message. Literals with spaces, punctuation or format signs are dropped here,
                // as is the empty one.
                if (!key.empty() && key.find_first_not_of(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                                        std::string::npos)
                    keys.insert(key);
            }
        }
    }
    return keys;
}

// Each model's own keys, exchanged through the settings load.
struct ModelKeys {
    const char* model;
    std::vector<std::string> keys;
};
const std::vector<ModelKeys>& modelKeys() {
    // Built once and returned by reference. The OpenCL tests pick entries by position, 0 for
    // Gaussian and 1 for MOG, so new models belong at the end.
    static const std::vector<ModelKeys> k = {
        {"Gaussian",
         {"MHITime", "AutoIlluminationSensitivity", "AutoShadowSensitivity", "ShadowSensitivityVal",
          "IlluminationSensitivityVal", "RemoveShadowOnFrame", "GaussianLowContrast"}},
        {"MOG",
         {"MaxSuddenMovement", "RemoveShadowOnFrame", "UseNewSegmentation", "AutoShadowSensitivity",
          "AutoIlluminationSensitivity", "ShadowSensitivityVal", "IlluminationSensitivityVal", "MHITime",
          "CheckSuddenMovement"}},
        {"Codebook",
         {"BGTolleranceAlpha", "BGTolleranceBeta", "CreateBGImg", "BGImgUpdateRate", "TimeToDeleteLTSec",
          "TimeToDeleteSTSec", "TimeToMoveSTToLTSec", "InitLTLearnTimeSec", "ContrastThresh"}},
        {"SpatioTemporal",
         {"threshMoving", "STThreshold", "STBgFrames", "STFgFrames", "STStartFrame", "STMode",
          "STBgUpdateFrames", "STDirAngle", "STMarginalize", "STDerivOrder", "STOrientationSet", "STEpsilon",
          "STSpatialIntRadius", "STTemporalIntRadius", "STFilterSize"}},
    };
    return k;
}

class SettingsAbuse : public RobustTest {
public:
    // Public way in for openclModelKeysWithAbsurdValues, a free function that cannot call the
    // protected lifetime().
    void lifetimeOf(DllConfigDataAlg_5_0& cfg, std::mt19937& rng) { lifetime(cfg, rng); }

protected:
    // Init, frames, a reload with the same settings, frames, Destroy.
    void lifetime(DllConfigDataAlg_5_0& cfg, std::mt19937& rng) {
        void* engine = start(cfg);
        // An ASSERT returns only from this function, so after a failed start the calling loop goes
        // on with its next case.
        ASSERT_NE(engine, nullptr);
        // Sized from the configuration, so callers must set the width and height first.
        DllData frame(cfg.m_iAnalysisWidth, cfg.m_iAnalysisHeight);
        // The returned alarm is ignored: absurd thresholds may raise or suppress it, and only
        // valid answers are required.
        coverScene(engine, frame, rng);
        EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
        // coverScene ended at 29 seconds, so the first frame after the reload also steps the clock
        // back by nine.
        run(engine, frame, 3, rng, 20 * kSecond);
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
};

}  // namespace

TEST_F(SettingsAbuse, TheKeyListCoversTheLoads) {
    // If the sources were not found the set would be empty, and the tests below would pass without
    // trying one of these keys.
    const std::set<std::string> keys = keysReadBySettingsLoads();
    // A handful of well-known keys prove that the sources were found and read.
    for (const char* k : {"BGModel", "BackgroundLengthSecs", "ContrastThresh", "ResetEnv", "RunMode",
                          "MinTamperingTime", "SceneConsistentThreshold", "ExcludeObjectsFromBackground"})
        EXPECT_TRUE(keys.count(k)) << k;
}

TEST_F(SettingsAbuse, EveryKeyAtOnceWithEachAbsurdValue) {
    std::mt19937 rng(0x5e771);
    const std::set<std::string> keys = keysReadBySettingsLoads();
    for (const std::string& value : absurdValues()) {
        for (const ModelKeys& mk : modelKeys()) {
            // Values are cut to 40 characters in the trace so that the 200-character ones do not
            // swamp a failure message.
            SCOPED_TRACE(std::string(mk.model) + " '" + value.substr(0, 40) + "'");
            DllConfigDataAlg_5_0 cfg;
            setRaw(cfg, 33, 25, 1);
            for (const std::string& k : keys) cfg.SetIniString(k, value);
            for (const std::string& k : mk.keys) cfg.SetIniString(k, value);
            // Must come last: BGModel is itself one of the keys read by the loads, so the first
            // loop has just given it the absurd value. Set earlier, the model would be lost and
            // its own keys would go untested.
            cfg.SetIniString("BGModel", mk.model);
            lifetime(cfg, rng);
        }
    }
}

TEST_F(SettingsAbuse, EachKeyAloneWithAbsurdValues) {
    std::mt19937 rng(0x5e772);
    const std::vector<std::string> values = absurdValues();
    std::vector<std::pair<std::string, std::string>> cases;  // model, key
    // These keys do not belong to one model, so each is tried under Gaussian only, while a model's
    // own keys are tried under that model.
    for (const std::string& k : keysReadBySettingsLoads()) cases.emplace_back("Gaussian", k);
    for (const ModelKeys& mk : modelKeys())
        for (const std::string& k : mk.keys) cases.emplace_back(mk.model, k);
    for (const auto& [model, key] : cases) {
        // A seeded handful of values per key keeps the run short.
        for (int n = 0; n < 6; ++n) {
            // The same value can be drawn twice for a key. The draws come from one sequence, so
            // adding a key or a value changes which values the later cases get.
            const std::string& value = values[rng() % values.size()];
            SCOPED_TRACE(model + " " + key + "='" + value.substr(0, 40) + "'");
            DllConfigDataAlg_5_0 cfg;
            setRaw(cfg, 33, 25, 1);
            // When BGModel is the key under test, the absurd value takes the place of the model
            // name.
            if (key != "BGModel") cfg.SetIniString("BGModel", model);
            cfg.SetIniString(key, value);
            lifetime(cfg, rng);
        }
    }
}

TEST_F(SettingsAbuse, RunModesAndClassifiersWithEveryProcessorModel) {
    std::mt19937 rng(0x5e773);
    // Besides the regular names this holds one in another letter case and one that is not a mode.
    // start() demands an engine for each of the 7 * 4 * 8 = 224 combinations, so an unknown name
    // must not make Init fail.
    for (const char* mode : {"Outdoor", "Blob", "Overhead", "Angled", "OverheadLow", "overheadlow", "Sideways"}) {
        for (const char* model : {"SpatioTemporal", "Gaussian", "MOG", "Codebook"}) {
            for (const char* cls : {"basic", "learn", "people", "vehicle", "unknown", "quillo", "INDOOR45DEG", "?"}) {
                SCOPED_TRACE(std::string(mode) + " " + model + " " + cls);
                DllConfigDataAlg_5_0 cfg;
                setRaw(cfg, 33, 25, 5);
                cfg.SetIniString("RunMode", mode);
                cfg.SetIniString("BGModel", model);
                cfg.SetIniString("SelectedClass", cls);
                void* engine = start(cfg);
                ASSERT_NE(engine, nullptr);
                DllData frame(33, 25);
                run(engine, frame, 4, rng);
                EXPECT_EQ(lib.Destroy(engine), 0);
            }
        }
    }
}

TEST_F(SettingsAbuse, ServerWideDirectoriesThatCannotBeUsed) {
    std::mt19937 rng(0x5e774);
    CResourceAccessor* res = DefaultResourceAccessor();
    // Each fails in its own way: empty, missing, longer than the 4096 bytes Linux allows for a
    // path, a device instead of a directory, a directory that takes no new files, a missing
    // relative path, and bytes that are not UTF-8.
    const std::string kDirs[] = {"", "/nonexistent/dir", std::string(5000, 'd'), "/dev/null", "/proc/self",
                                 "no/such/relative/dir", "\xff\xfe"};
    for (const std::string& dir : kDirs) {
        SCOPED_TRACE("'" + dir.substr(0, 40) + "'");
        // Both are stored before the engine is created, so Init already runs with the unusable
        // directories.
        res->SetString("Main", "DebugDumpDir", dir.c_str());
        res->SetString("Main", "AlgosDir", dir.c_str());
        for (const char* model : {"MOG", "Gaussian", "Gaussian_OpenCL"}) {
            DllConfigDataAlg_5_0 cfg;
            setRaw(cfg, 19, 11, 1);
            cfg.SetIniString("BGModel", model);
            // Asks for image dumps, so the bad dump directory is actually used while frames are
            // processed.
            cfg.SetIniString("SaveMotionImages", "1");
            // The engine has to start and keep answering: an unusable directory may cost the dumps
            // but not the analysis.
            void* engine = start(cfg);
            ASSERT_NE(engine, nullptr);
            DllData frame(19, 11);
            run(engine, frame, 4, rng);
            EXPECT_EQ(lib.Destroy(engine), 0);
        }
    }
    // This fixture has no TearDown of its own that clears the accessor, so the directories are
    // removed here before they reach another test.
    res->Clear();
}

namespace {

// The OpenCL models' own keys. Each engine builds its OpenCL job, so the
// values are the few that break arithmetic and parsing, not the whole list.
void openclModelKeysWithAbsurdValues(SettingsAbuse& t, const char* model, const std::vector<std::string>& keys) {
    // Seeded afresh on each call, so the frames one model gets do not depend on which models ran
    // before it.
    std::mt19937 rng(0x5e775);
    for (const std::string& value : {std::string("2147483647"), std::string("-2147483648"),
                                     std::string("99999999999999999999999999"), std::string("-1"),
                                     std::string("nan"), std::string("abc"), std::string(""),
                                     std::string(200, '9')}) {
        SCOPED_TRACE(std::string(model) + " '" + value.substr(0, 40) + "'");
        DllConfigDataAlg_5_0 cfg;
        setRaw(cfg, 21, 13, 1);
        // May come before the keys here, because none of the lists passed in contains BGModel.
        cfg.SetIniString("BGModel", model);
        for (const std::string& k : keys) cfg.SetIniString(k, value);
        t.lifetimeOf(cfg, rng);
    }
}

}  // namespace

TEST_F(SettingsAbuse, OpenCLModelKeysWithAbsurdValues) {
    openclModelKeysWithAbsurdValues(*this, "SpatioTemporal_OpenCL",
                                    {"STThreshold", "STBgFrames", "STFgFrames", "STStartFrame", "STMode",
                                     "STBgUpdateFrames", "STDirAngle", "STMarginalize"});
    // modelKeys() has no entry for this model, so it is given the MOG list.
    openclModelKeysWithAbsurdValues(*this, "LBP_OpenCL", modelKeys()[1].keys);
}

TEST_F(SettingsAbuse, GaussianAndMOGOpenCLKeysWithAbsurdValues) {
    openclModelKeysWithAbsurdValues(*this, "Gaussian_OpenCL", modelKeys()[0].keys);
    openclModelKeysWithAbsurdValues(*this, "MOG_OpenCL", modelKeys()[1].keys);
}

TEST_F(SettingsAbuse, SpatioTemporalBehaviourStartFrameAtTheEndOfTheIntRange) {
    // Found by fuzzing the frames: the learning window's start is any int the
    // settings hold, and the frame count minus it overflowed 32 bits.
    std::mt19937 rng(0x5e776);
    // With the lowest start, frame 1 minus the start is 1 + 2147483648 = 2147483649, two more than
    // a 32-bit int can hold. The highest start tries the opposite end, where the difference is far
    // below zero.
    for (const char* first : {"-2147483648", "2147483647"}) {
        SCOPED_TRACE(first);
        DllConfigDataAlg_5_0 cfg;
        setRaw(cfg, 33, 25, 1);
        cfg.SetIniString("BGModel", "SpatioTemporal");
        cfg.SetIniString("STMode", "Behaviour");
        cfg.SetIniString("STStartFrame", first);
        cfg.m_cameraState.m_bBackgroundModelling = 0;
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        DllData frame(33, 25);
        // Four frames are enough to take that difference several times, and run() checks each
        // answer as well as the absence of a crash.
        run(engine, frame, 4, rng);
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}
