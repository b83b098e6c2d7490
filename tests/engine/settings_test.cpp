// The engine's settings load: defaults, each key's own reading, the clamps,
// the model settings exchange and the masks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <unistd.h>

#include "classification/learning_classifier.h"
#include "engine/settings_parse.h"
#include "fake_bg_model.h"
#include "hostapi/resource_accessor.h"
#include "settings_probe.h"
#include "tracking/tracker.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

struct LoadCase {
    const char* name;
    std::map<std::string, std::string> keys;
    std::function<void(SettingsProbe&, FakeModel&)> check;
};

}  // namespace

TEST(SettingsLoad, KeysDefaultsAndClamps) {
    const LoadCase cases[] = {
        {"defaults", {}, [](SettingsProbe& e, FakeModel& m) {
             EXPECT_FALSE(e.m_bExcludeObjectsFromBackground);
             EXPECT_TRUE(e.m_bCloudCheck);
             EXPECT_FLOAT_EQ(e.m_fCrowdMaxFill, 0.85f);
             EXPECT_EQ(e.m_iClassifierType, 6);
             EXPECT_EQ(e.m_iSmallestObjectSize, 8);
             EXPECT_TRUE(e.m_bRemoveGhostPixels);
             EXPECT_TRUE(e.m_bSnow);
             EXPECT_EQ(m.type, kBgTypeGaussian);
             EXPECT_EQ(m.secs, 15);
             EXPECT_EQ(m.everyFrame, 0);
             EXPECT_EQ(e.m_ucContrastThresh, 25);
             EXPECT_DOUBLE_EQ(e.m_dMergeDistance, 0.5);
             EXPECT_DOUBLE_EQ(e.m_dFGSensitivity, 1.0);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio1, 0.33);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio2, 0.55);
             EXPECT_EQ(e.m_iRunMode, 0);
             EXPECT_FALSE(e.m_bUseContourBasedSegmentation);
             EXPECT_DOUBLE_EQ(e.m_dRate, 2.0);
         }},
        {"Boats defaults", {{"Boats", "1"}}, [](SettingsProbe& e, FakeModel& m) {
             EXPECT_TRUE(e.m_bBoats);
             EXPECT_EQ(e.m_iClassifierType, 4);
             EXPECT_EQ(e.m_iSmallestObjectSize, 2);
             EXPECT_FALSE(e.m_bRemoveGhostPixels);
             EXPECT_FALSE(e.m_bSnow);
             EXPECT_EQ(m.type, kBgTypeMOG);
         }},
        {"Boats with own keys", {{"Boats", "1"}, {"Snow", "TRUE"}, {"BGModel", "gaussian"}},
         [](SettingsProbe& e, FakeModel& m) {
             EXPECT_TRUE(e.m_bSnow);
             EXPECT_EQ(m.type, kBgTypeGaussian);
         }},
        {"BackgroundLengthSecs 1", {{"BackgroundLengthSecs", "1"}}, [](SettingsProbe& e, FakeModel& m) {
             EXPECT_EQ(m.secs, 2);
             EXPECT_EQ(m.everyFrame, 1);
             EXPECT_TRUE(e.m_bUpdateBackgroundEveryFrame);
         }},
        {"BackgroundLengthSecs 4", {{"BackgroundLengthSecs", "4"}}, [](SettingsProbe& e, FakeModel& m) {
             EXPECT_EQ(m.secs, 4);
             EXPECT_TRUE(e.m_bUpdateBackgroundEveryFrame);
         }},
        {"BackgroundLengthSecs 5", {{"BackgroundLengthSecs", "5"}}, [](SettingsProbe& e, FakeModel& m) {
             EXPECT_EQ(m.secs, 5);
             EXPECT_FALSE(e.m_bUpdateBackgroundEveryFrame);
         }},
        {"BackgroundLengthSecs 100", {{"BackgroundLengthSecs", "100"}, {"UpdateBackgroundEveryFrame", "1"}},
         [](SettingsProbe& e, FakeModel& m) {
             EXPECT_EQ(m.secs, 30);
             EXPECT_TRUE(e.m_bUpdateBackgroundEveryFrame);
         }},
        {"BackgroundLengthSecs huge and text",
         {{"BackgroundLengthSecs", "99999999999999999999"}, {"SmallestObjectSize", "-99999999999999"}},
         [](SettingsProbe& e, FakeModel& m) {
             EXPECT_EQ(m.secs, 30);
             EXPECT_EQ(e.m_iSmallestObjectSize, INT32_MIN);
         }},
        {"ContrastThresh 300", {{"ContrastThresh", "300"}},
         [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_ucContrastThresh, 44); }},
        {"ContrastThresh 61", {{"ContrastThresh", "61"}},
         [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_ucContrastThresh, 60); }},
        {"ContrastThresh -1", {{"ContrastThresh", "-1"}},
         [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_ucContrastThresh, 60); }},
        {"MergeDistance -3 FGSensitivity 0.25", {{"MergeDistance", "-3"}, {"FGSensitivity", "0.25"}},
         [](SettingsProbe& e, FakeModel&) {
             EXPECT_DOUBLE_EQ(e.m_dMergeDistance, 0.5);
             EXPECT_DOUBLE_EQ(e.m_dFGSensitivity, 16.0);
         }},
        {"matchRatios blank", {{"matchRatios", "40 60"}}, [](SettingsProbe& e, FakeModel&) {
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio1, 0.4);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio2, 0.6);
         }},
        {"matchRatios one number", {{"matchRatios", " 40,"}}, [](SettingsProbe& e, FakeModel&) {
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio1, 0.4);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio2, 0.55);
         }},
        {"matchRatios empty", {{"matchRatios", ""}}, [](SettingsProbe& e, FakeModel&) {
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio1, 0.33);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio2, 0.55);
         }},
        {"SelectedClass ignoring case", {{"SelectedClass", "INDOOR45deg"}},
         [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_iClassifierType, 7); }},
        {"SelectedClass unknown", {{"SelectedClass", "bicycle"}},
         [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_iClassifierType, 1); }},
        {"BGModel shadow", {{"BGModel", "shadow"}}, [](SettingsProbe&, FakeModel& m) { EXPECT_EQ(m.type, 0); }},
        {"BGModel CodebookStatic", {{"BGModel", "CodebookStatic"}},
         [](SettingsProbe&, FakeModel& m) { EXPECT_EQ(m.type, kBgTypeCodebook); }},
        {"BGModel unknown", {{"BGModel", "Fancy"}}, [](SettingsProbe&, FakeModel& m) { EXPECT_EQ(m.type, 0); }},
        {"RunMode Overhead", {{"RunMode", "overhead"}}, [](SettingsProbe& e, FakeModel&) {
             EXPECT_EQ(e.m_iRunMode, 2);
             EXPECT_TRUE(e.m_bUseContourBasedSegmentation);
         }},
        {"RunMode unknown", {{"RunMode", "Sideways"}, {"UseContourBasedSegmentation", "1"}},
         [](SettingsProbe& e, FakeModel&) {
             EXPECT_EQ(e.m_iRunMode, 0);
             EXPECT_TRUE(e.m_bUseContourBasedSegmentation);
         }},
        {"value cut at 79 characters", {{"threshMoving", "7" + std::string(78, '0') + "9"}},
         [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_iThreshMoving, INT32_MAX); }},
        {"Brightness", {{"Brightness", "10"}}, [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_iBrightness, 10); }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModels models;
        auto cfg = makeConfig();
        for (const auto& [k, v] : c.keys) cfg->SetIniString(k, v);
        SettingsProbe e(cfg.get());
        ASSERT_EQ(fakes().created.size(), 1u);
        ASSERT_EQ(e.m_pBgModel, &fakes().created[0]->ops);
        c.check(e, *fakes().created[0]);
    }
}

TEST(SettingsLoad, BooleanForms) {
    struct Form { const char* text; bool exclude; bool snow; bool flag; };
    const Form forms[] = {
        {"TRUE", true, true, false}, {"true", true, true, false}, {"2", true, false, true},
        {"1", true, false, true},    {"0", false, false, false},  {"yes", false, false, false},
        {"-1", true, false, true},   {" 3", true, false, true},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.text);
        FakeModels models;
        auto cfg = makeConfig();
        cfg->SetIniString("ExcludeObjectsFromBackground", f.text);
        cfg->SetIniString("Snow", f.text);
        cfg->SetIniString("CheckSuddenMovement", f.text);
        SettingsProbe e(cfg.get());
        EXPECT_EQ(e.m_bExcludeObjectsFromBackground, f.exclude);
        EXPECT_EQ(e.m_bSnow, f.snow);
        EXPECT_EQ(e.m_bCheckSuddenMovement, f.flag);
    }
}

TEST(SettingsLoad, ModelSettingsExchangeAndLegacyThreshold) {
    {
        FakeModels models;
        auto cfg = makeConfig();
        cfg->SetIniString("FakeRate", "0.5");
        SettingsProbe e(cfg.get());
        const FakeModel& m = *fakes().created[0];
        EXPECT_EQ(m.setNames, (std::vector<std::string>{"threshMoving", "FakeRate"}));
        EXPECT_EQ(m.setValues, (std::vector<std::string>{"7", "0.5"}));
    }
    {
        FakeModels models;
        auto cfg = makeConfig();
        cfg->SetIniString("threshMoving", "9");
        cfg->SetIniString("STThreshold", "0.07");
        SettingsProbe e(cfg.get());
        const FakeModel& m = *fakes().created[0];
        EXPECT_EQ(m.setNames, (std::vector<std::string>{"STThreshold", "FakeRate"}));
        EXPECT_EQ(m.setValues, (std::vector<std::string>{"0.07", "0.25"}));
        EXPECT_EQ(e.m_iThreshMoving, 9);
    }
}

TEST(SettingsLoad, ReallocatesOnlyForNewSizeOrHistoryLength) {
    FakeModels models;
    auto cfg = makeConfig(64, 48, 6);
    SettingsProbe e(cfg.get());
    EXPECT_EQ(e.m_iHistoryLength, 8);
    EXPECT_TRUE(e.m_history[0].empty());
    e.m_ring[0].setTo(7);
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(e.m_ring[0].at<uint8_t>(0, 0), 7) << "same size and length: images kept";

    cfg->SetFrameRate(12);
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(e.m_iHistoryLength, 16);
    EXPECT_EQ(e.m_history[0].type(), CV_16UC1);
    EXPECT_EQ(e.m_ring[0].at<uint8_t>(0, 0), 0);

    cfg->SetFrameRate(24);
    cfg->SetAnalysisSize(80, 40);
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(e.m_iHistoryLength, 31);
    EXPECT_EQ(e.m_history[0].type(), CV_32SC1);
    EXPECT_EQ(e.m_ring[0].cols, 80);
    EXPECT_EQ(e.m_fgImage.cols, 80);
    EXPECT_EQ(e.m_exclusionImage.size(), cv::Size(80, 40));
    EXPECT_EQ(cv::countNonZero(e.m_exclusionImage), 80 * 40);
    const FakeModel& m = *fakes().created.back();
    EXPECT_EQ(m.width, 80);
    EXPECT_EQ(m.height, 40);
    EXPECT_EQ(m.fps, 24);
    EXPECT_EQ(fakes().live.size(), 1u) << "earlier models released";
}

TEST(SettingsLoad, ChangeHistoryLengthFromFrameRate) {
    const int fps[] = {1, 3, 6, 12, 23, 24, 1000, 0, -5};
    const int len[] = {1, 4, 8, 16, 30, 31, 31, 1, 1};
    for (size_t i = 0; i < sizeof fps / sizeof fps[0]; ++i) EXPECT_EQ(changeHistoryLength(fps[i]), len[i]) << fps[i];
}

TEST(SettingsLoad, Masks) {
    FakeModels models;
    auto cfg = makeConfig(8, 4);
    {
        SettingsProbe e(cfg.get());
        EXPECT_EQ(std::count(e.m_detectionMask.begin(), e.m_detectionMask.end(), 255), 32)
            << "no masks: everything analysed";
    }
    std::vector<uint8_t> motion(32, 0), blackout(32, 1);
    motion[3] = 1;
    blackout[5] = 0;
    motion[9] = 1;
    blackout[9] = 0;
    ASSERT_TRUE(cfg->SetMask("Motion", motion.data(), 8, 4));
    ASSERT_TRUE(cfg->SetMask("Blackout", blackout.data(), 8, 4));
    SettingsProbe e(cfg.get());
    for (int i = 0; i < 32; ++i) {
        const bool analysed = i != 3 && i != 5 && i != 9;
        EXPECT_EQ(e.m_detectionMask[static_cast<size_t>(i)], analysed ? 255 : 0) << i;
        EXPECT_EQ(e.m_blackoutMask[static_cast<size_t>(i)], i == 5 || i == 9 ? 0 : 255) << i;
    }
    // Cleared masks are gone at the next settings change.
    cfg->ClearMask("Motion");
    cfg->ClearMask("Blackout");
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(std::count(e.m_detectionMask.begin(), e.m_detectionMask.end(), 255), 32);
}

namespace {

std::string localText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(SettingsLoad, ResetEnvRecentOnlyWithinThirtySeconds) {
    // A zone with daylight saving in force half the year: a local time text
    // means the same instant in summer and winter.
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3"}) {
        SCOPED_TRACE(tz);
        TimeZone zone(tz);
        const std::time_t now = std::time(nullptr);
        EXPECT_TRUE(resetEnvIsRecent(localText(now - 10).c_str(), now));
        EXPECT_FALSE(resetEnvIsRecent(localText(now - 60).c_str(), now));
        EXPECT_TRUE(resetEnvIsRecent(localText(now + 3600).c_str(), now));
        for (std::time_t t : {std::time_t(1751371200), std::time_t(1767225600)})  // 1 Jul 2025, 1 Jan 2026
            EXPECT_EQ(parseResetEnvTime(localText(t).c_str()), t);
    }
    EXPECT_FALSE(resetEnvIsRecent("", std::time(nullptr)));
    // Short or odd texts read zeros past their end and never crash.
    for (const char* odd : {"2", "2026", "2026-1", "garbage text", "9999-99-99 99:99:99"}) parseResetEnvTime(odd);
}

// The server's reset request reaches the classifier that the settings change
// builds: what it learned is gone, though the file still holds it until the
// next save. Without the request the new classifier starts from the file.
TEST(SettingsLoad, SettingsChangeResetRequestClearsTheLearnedStatistics) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("lensward-reset-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto* accessor = IRegisterableTemplate<IResourceAccessor>::Instance();
    accessor->SetString("Main", "ClassStatsDir", dir.c_str());
    auto cfg = makeConfig();
    cfg->SetIniString("SelectedClass", "learn");
    {
        SettingsProbe e(cfg.get());
        auto learned = [&]() -> int64_t {
            auto* c = dynamic_cast<CClassifyObjectOstrel*>(e.m_pClassifier);
            return c ? int64_t{c->GetStats().carCount[4]} : -1;
        };
        ASSERT_EQ(learned(), 0);
        dynamic_cast<CClassifyObjectOstrel*>(e.m_pClassifier)->MutableStats().carCount[4] = 123;
        e.m_pClassifier->SaveClassificationStats(1000, true);

        e.SettingsChanged(cfg.get());
        EXPECT_EQ(learned(), 123);
        cfg->m_bResetClassifier = 1;
        e.SettingsChanged(cfg.get());
        EXPECT_EQ(learned(), 0);
    }
    accessor->SetString("Main", "ClassStatsDir", "");
    fs::remove_all(dir);
}

// The tracker keeps as many boxes of each record as the run mode's
// segmentation reads: 3 x fps for "Overhead", fps for "Angled", and at least
// 16 (the split copies read 15 boxes).
TEST(SettingsLoad, TrackerKeepsTheHistoryTheSegmentationReads) {
    const struct {
        const char* mode;
        size_t kept;
    } cases[] = {{"Overhead", 60}, {"Angled", 20}, {"Blob", 20}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        auto cfg = makeConfig(64, 48, 20);
        cfg->SetIniString("RunMode", k.mode);
        SettingsProbe e(cfg.get());
        ASSERT_NE(e.m_pTracker, nullptr);
        EXPECT_EQ(e.m_pTracker->HistoryKept(), k.kept);
    }
}
