// The engine's settings load: defaults, each key's own reading, the clamps,
// the model settings exchange and the masks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <typeinfo>

#include <unistd.h>

#include "classification/learning_classifier.h"
#include "engine/settings_parse.h"
#include "fake_bg_model.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"
#include "segmentation/segmentation.h"
#include "segmentation/segmentation_90deg_low.h"
#include "segmentation/segmentation_angled.h"
#include "settings_probe.h"
#include "tracking/camera_model.h"
#include "tracking/tracker.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// One row of the load table. The keys go into a fresh configuration before the engine is built,
// and the check then sees that engine and the model it created. Keys not listed stay unset, so a
// row also shows how one key moves the default of another.
struct LoadCase {
    const char* name;
    std::map<std::string, std::string> keys;
    std::function<void(SettingsProbe&, FakeModel&)> check;
};

}  // namespace

// The rows cover plain defaults, defaults that another key moves (Boats, a short
// BackgroundLengthSecs, RunMode), and a key's own value with its clamp. When a default changes,
// look at the Boats and "every key set" rows too, since they rely on the differences between
// defaults.
TEST(SettingsLoad, KeysDefaultsAndClamps) {
    const LoadCase cases[] = {
        {"defaults", {}, [](SettingsProbe& e, FakeModel& m) {
             EXPECT_FALSE(e.m_bExcludeObjectsFromBackground);
             EXPECT_TRUE(e.m_bCloudCheck);
             EXPECT_FLOAT_EQ(e.m_fCrowdMaxFill, 0.85f);
             // With no SelectedClass the type is 6, while a name that is not known gives 1
             // ("bicycle" further down). A missing key and an unknown value are separate cases.
             EXPECT_EQ(e.m_iClassifierType, 6);
             EXPECT_EQ(e.m_iSmallestObjectSize, 8);
             EXPECT_TRUE(e.m_bRemoveGhostPixels);
             EXPECT_TRUE(e.m_bSnow);
             // Type, length and the every-frame flag are read from the fake model, so these lines
             // show what the engine handed over at the load, not just what it stored for itself.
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
             EXPECT_FALSE(e.m_bSaveMotionImages);
             EXPECT_FALSE(e.m_bCrowdDetection);
             EXPECT_FALSE(e.m_bCrowdStats);
             EXPECT_EQ(e.m_iBrightness, 0);
             EXPECT_FALSE(e.m_bBoats);
             EXPECT_FALSE(e.m_bMakeAllObjectsFG);
             EXPECT_EQ(e.m_iThreshMoving, 5);
             EXPECT_EQ(e.m_iThreshCamObs, 5);
             EXPECT_EQ(e.m_iClearCamObs, 100);
             EXPECT_EQ(e.m_iDeleteObjSize, 90);
             EXPECT_EQ(e.m_iSecToWaitAfterBackgroundReset, 0);
             EXPECT_FALSE(e.m_bTrackSmallObjects);
             EXPECT_FALSE(e.m_bUseMinTravel);
             EXPECT_DOUBLE_EQ(e.m_dMinTravelDist, 0.0);
             EXPECT_FALSE(e.m_bUpdateBackgroundEveryFrame);
             EXPECT_TRUE(e.m_bObjectMerging);
             EXPECT_FALSE(e.m_bCheckSuddenMovement);
             EXPECT_FALSE(e.m_bUseMHITime);
             EXPECT_FALSE(e.m_bPeopleOnly);
         }},
        // Every key read under its own name: each value differs from both defaults.
        {"every key set",
         {{"ExcludeObjectsFromBackground", "True"}, {"CloudCheck", "0"}, {"SaveMotionImages", "1"},
          {"CrowdDetection", "1"}, {"CrowdStats", "1"}, {"CrowdMaxFill", "0.5"}, {"Brightness", "7"},
          {"Boats", "1"}, {"MakeAllObjectsFG", "1"}, {"threshMoving", "12"}, {"threshCamObs", "13"},
          {"ClearCamObs", "70"}, {"DeleteObjSize", "80"}, {"BackgroundLengthSecs", "20"},
          {"SecToWaitAfterBackgroundReset", "4"}, {"SelectedClass", "people"}, {"MergeDistance", "1.5"},
          {"FGSensitivity", "1"}, {"SmallestObjectSize", "5"}, {"TrackSmallObjects", "1"}, {"UseMinTravel", "1"},
          {"MinTravelDist", "2.5"}, {"UpdateBackgroundEveryFrame", "1"}, {"RemoveGhostPixels", "1"},
          {"matchRatios", "20,70"}, {"Snow", "true"}, {"ObjectMerging", "0"}, {"CheckSuddenMovement", "1"},
          {"BGModel", "Codebook"}, {"ContrastThresh", "40"}, {"UseMHITime", "1"},
          {"UseContourBasedSegmentation", "1"}, {"PeopleOnly", "1"}, {"RunMode", "outdoor"}},
         [](SettingsProbe& e, FakeModel& m) {
             // The word "True" is accepted here whatever its case, and so is a number other than
             // 0. Not every boolean key reads both forms; BooleanForms below sets out the
             // differences.
             EXPECT_TRUE(e.m_bExcludeObjectsFromBackground);
             EXPECT_FALSE(e.m_bCloudCheck);
             EXPECT_TRUE(e.m_bSaveMotionImages);
             EXPECT_TRUE(e.m_bCrowdDetection);
             EXPECT_TRUE(e.m_bCrowdStats);
             EXPECT_FLOAT_EQ(e.m_fCrowdMaxFill, 0.5f);
             EXPECT_EQ(e.m_iBrightness, 7);
             EXPECT_TRUE(e.m_bBoats);
             EXPECT_TRUE(e.m_bMakeAllObjectsFG);
             EXPECT_EQ(e.m_iThreshMoving, 12);
             EXPECT_EQ(e.m_iThreshCamObs, 13);
             EXPECT_EQ(e.m_iClearCamObs, 70);
             EXPECT_EQ(e.m_iDeleteObjSize, 80);
             EXPECT_EQ(m.secs, 20);
             EXPECT_EQ(e.m_iSecToWaitAfterBackgroundReset, 4);
             // Boats is set as well and would by itself choose type 4. The key's own class name
             // takes precedence over that default.
             EXPECT_EQ(e.m_iClassifierType, 3);
             EXPECT_DOUBLE_EQ(e.m_dMergeDistance, 1.5);
             // The stored value is derived from the key and falls as the key rises: "1" gives
             // 0.0625 here and "0.25" gives 16 further down. Both points fit 1 / (2x)^4, which is
             // 1.0 at x = 0.5, the value held when the key is unset.
             EXPECT_DOUBLE_EQ(e.m_dFGSensitivity, 0.0625);
             EXPECT_EQ(e.m_iSmallestObjectSize, 5);
             EXPECT_TRUE(e.m_bTrackSmallObjects);
             EXPECT_TRUE(e.m_bUseMinTravel);
             EXPECT_DOUBLE_EQ(e.m_dMinTravelDist, 2.5);
             // A length of 20 seconds does not force every-frame updates, so this 1 comes from the
             // key itself.
             EXPECT_EQ(m.everyFrame, 1);
             // Boats moves the defaults of ghost removal and snow to off, so this true and the one
             // for Snow below can come only from their own keys.
             EXPECT_TRUE(e.m_bRemoveGhostPixels);
             // The ratios are written as percentages and stored as fractions: "20,70" becomes 0.2
             // and 0.7.
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio1, 0.2);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio2, 0.7);
             EXPECT_TRUE(e.m_bSnow);
             EXPECT_FALSE(e.m_bObjectMerging);
             EXPECT_TRUE(e.m_bCheckSuddenMovement);
             EXPECT_EQ(m.type, kBgTypeCodebook);
             // 40 lies under the ceiling of 60 and is kept. The number is narrowed to a byte
             // before it is clamped: 300 becomes 300 - 256 = 44 and passes, while -1 becomes 255
             // and is cut to 60. Swapping the two steps would change the result for 300.
             EXPECT_EQ(e.m_ucContrastThresh, 40);
             EXPECT_TRUE(e.m_bUseMHITime);
             // This comes from its own key: "outdoor" is run mode 0, which does not turn
             // contour-based segmentation on.
             EXPECT_TRUE(e.m_bUseContourBasedSegmentation);
             EXPECT_TRUE(e.m_bPeopleOnly);
             EXPECT_EQ(e.m_iRunMode, 0);
         }},
        {"Boats defaults", {{"Boats", "1"}}, [](SettingsProbe& e, FakeModel& m) {
             EXPECT_TRUE(e.m_bBoats);
             // Boats alone moves the classifier from 6 to 4, the smallest object from 8 to 2,
             // ghost removal and snow from on to off, and the model from Gaussian to MOG.
             EXPECT_EQ(e.m_iClassifierType, 4);
             EXPECT_EQ(e.m_iSmallestObjectSize, 2);
             EXPECT_FALSE(e.m_bRemoveGhostPixels);
             EXPECT_FALSE(e.m_bSnow);
             EXPECT_EQ(m.type, kBgTypeMOG);
         }},
        {"Boats with own keys", {{"Boats", "1"}, {"Snow", "TRUE"}, {"BGModel", "gaussian"}},
         [](SettingsProbe& e, FakeModel& m) {
             // The defaults that Boats brings give way to keys that are set, so snow is on again
             // and the model is Gaussian although Boats is still 1.
             EXPECT_TRUE(e.m_bSnow);
             EXPECT_EQ(m.type, kBgTypeGaussian);
         }},
        {"BackgroundLengthSecs 1", {{"BackgroundLengthSecs", "1"}}, [](SettingsProbe& e, FakeModel& m) {
             // Lengths are held between 2 and 30 seconds, so 1 is raised to 2. A length this short
             // also turns on every-frame updates, both in the engine and in the model, without
             // that key being set.
             EXPECT_EQ(m.secs, 2);
             EXPECT_EQ(m.everyFrame, 1);
             EXPECT_TRUE(e.m_bUpdateBackgroundEveryFrame);
         }},
        {"BackgroundLengthSecs 4", {{"BackgroundLengthSecs", "4"}}, [](SettingsProbe& e, FakeModel& m) {
             EXPECT_EQ(m.secs, 4);
             EXPECT_TRUE(e.m_bUpdateBackgroundEveryFrame);
         }},
        {"BackgroundLengthSecs 5", {{"BackgroundLengthSecs", "5"}}, [](SettingsProbe& e, FakeModel& m) {
             // 5 is the first length that leaves the every-frame flag alone; 4, in the row above,
             // still forces it on.
             EXPECT_EQ(m.secs, 5);
             EXPECT_FALSE(e.m_bUpdateBackgroundEveryFrame);
         }},
        {"BackgroundLengthSecs 100", {{"BackgroundLengthSecs", "100"}, {"UpdateBackgroundEveryFrame", "1"}},
         [](SettingsProbe& e, FakeModel& m) {
             // The upper clamp takes 100 down to 30. The long length does not switch off
             // every-frame updates that the configuration asks for.
             EXPECT_EQ(m.secs, 30);
             EXPECT_TRUE(e.m_bUpdateBackgroundEveryFrame);
         }},
        {"BackgroundLengthSecs huge and text",
         {{"BackgroundLengthSecs", "99999999999999999999"}, {"SmallestObjectSize", "-99999999999999"}},
         [](SettingsProbe& e, FakeModel& m) {
             // The text is far beyond the range of an int. It has to count as a very large number,
             // so that the clamp gives 30; a wrap to a negative value would end at 2.
             EXPECT_EQ(m.secs, 30);
             // Numbers too low for an int stop at the smallest one. This key has no lower clamp of
             // its own, so that extreme reaches the engine as it is.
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
             // A negative distance is refused and the default 0.5 stays. Zero is a valid distance
             // and is kept, as a row below shows, so the test is for less than zero, not for zero
             // or less.
             EXPECT_DOUBLE_EQ(e.m_dMergeDistance, 0.5);
             EXPECT_DOUBLE_EQ(e.m_dFGSensitivity, 16.0);
         }},
        {"matchRatios blank", {{"matchRatios", "40 60"}}, [](SettingsProbe& e, FakeModel&) {
             // A blank separates the two numbers as well as a comma does.
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio1, 0.4);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio2, 0.6);
         }},
        {"matchRatios whole numbers only", {{"matchRatios", "40.7 60.9"}}, [](SettingsProbe& e, FakeModel&) {
             // Each ratio is read as a whole number and its fraction is skipped, not taken for the
             // next number: "40.7 60.9" gives 40 and 60, not 40 and 7.
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio1, 0.4);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio2, 0.6);
         }},
        {"MergeDistance 0 kept", {{"MergeDistance", "0"}},
         [](SettingsProbe& e, FakeModel&) { EXPECT_DOUBLE_EQ(e.m_dMergeDistance, 0.0); }},
        {"matchRatios one number", {{"matchRatios", " 40,"}}, [](SettingsProbe& e, FakeModel&) {
             // A leading blank is passed over, and the first number counts even when no second one
             // follows. The second ratio then keeps its default of 0.55.
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio1, 0.4);
             EXPECT_DOUBLE_EQ(e.m_alarmContext.m_dMatchRatio2, 0.55);
         }},
        {"matchRatios empty", {{"matchRatios", ""}}, [](SettingsProbe& e, FakeModel&) {
             // With no number in the text both ratios keep their defaults; they do not become 0.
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
             // Mode 2 turns contour-based segmentation on although its key is not set.
             EXPECT_EQ(e.m_iRunMode, 2);
             EXPECT_TRUE(e.m_bUseContourBasedSegmentation);
         }},
        {"RunMode unknown", {{"RunMode", "Sideways"}, {"UseContourBasedSegmentation", "1"}},
         [](SettingsProbe& e, FakeModel&) {
             // A name that is not known falls back to mode 0, which neither forces the contour
             // flag on nor clears the value from its key.
             EXPECT_EQ(e.m_iRunMode, 0);
             EXPECT_TRUE(e.m_bUseContourBasedSegmentation);
         }},
        {"value cut at 79 characters", {{"threshMoving", "7" + std::string(78, '0') + "9"}},
         [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_iThreshMoving, INT32_MAX); }},
        {"Brightness", {{"Brightness", "10"}}, [](SettingsProbe& e, FakeModel&) { EXPECT_EQ(e.m_iBrightness, 10); }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the engine and so destroyed after it: the engine can still release its
        // model while the fakes exist. A new one for each row keeps the created list down to that
        // row's model.
        FakeModels models;
        auto cfg = makeConfig();
        // The constructor of the probe loads the settings, so all keys must be in place before it
        // runs.
        for (const auto& [k, v] : c.keys) cfg->SetIniString(k, v);
        SettingsProbe e(cfg.get());
        // An assertion, not an expectation, because the lines below index the first created model.
        ASSERT_EQ(fakes().created.size(), 1u);
        // The engine holds the address of the function table inside the fake. Comparing the two
        // ties the fake that the row checks to the model that the engine uses.
        ASSERT_EQ(e.m_pBgModel, &fakes().created[0]->ops);
        c.check(e, *fakes().created[0]);
    }
}

TEST(SettingsLoad, BooleanForms) {
    // The expected result of one text under three different readings: exclude takes the word
    // "true" or a number other than 0, snow takes only the word, flag takes only the number. So
    // "1" turns Snow off, although Snow is on when the key is missing.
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
        // The same text goes to one key of each reading, so a row shows side by side where they
        // differ.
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
        // Names and values were recorded in the order of the calls, so entry i of one list belongs
        // to entry i of the other.
        EXPECT_EQ(m.setNames, (std::vector<std::string>{"threshMoving", "FakeRate"}));
        // threshMoving is not configured, and the model receives "7", not the engine's own default
        // of 5. FakeRate is configured and its text is passed on unchanged.
        EXPECT_EQ(m.setValues, (std::vector<std::string>{"7", "0.5"}));
    }
    {
        FakeModels models;
        auto cfg = makeConfig();
        cfg->SetIniString("threshMoving", "9");
        cfg->SetIniString("STThreshold", "0.07");
        SettingsProbe e(cfg.get());
        const FakeModel& m = *fakes().created[0];
        // STThreshold takes the place of threshMoving in the exchange; the model is not sent both.
        // FakeRate is unset here and goes out as "0.25".
        EXPECT_EQ(m.setNames, (std::vector<std::string>{"STThreshold", "FakeRate"}));
        EXPECT_EQ(m.setValues, (std::vector<std::string>{"0.07", "0.25"}));
        // The legacy key changes only what the model receives. The engine's own threshold still
        // follows threshMoving.
        EXPECT_EQ(e.m_iThreshMoving, 9);
    }
}

TEST(SettingsLoad, ReallocatesOnlyForNewSizeOrHistoryLength) {
    FakeModels models;
    auto cfg = makeConfig(64, 48, 6);
    SettingsProbe e(cfg.get());
    EXPECT_EQ(e.m_iHistoryLength, 8);
    EXPECT_TRUE(e.m_history[0].empty());
    // A mark in the image: it survives if the buffer is kept and is gone if a new, zeroed one is
    // allocated.
    e.m_ring[0].setTo(7);
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(e.m_ring[0].at<uint8_t>(0, 0), 7) << "same size and length: images kept";

    // The size stays the same, so the new history length alone (12 fps gives 16) must cause the
    // new buffers. The history image type follows the length: 16 bits for 16, 32 bits for 31.
    cfg->SetFrameRate(12);
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(e.m_iHistoryLength, 16);
    EXPECT_EQ(e.m_history[0].type(), CV_16UC1);
    EXPECT_EQ(e.m_ring[0].at<uint8_t>(0, 0), 0);

    // Rate and size now change together. The size must reach the engine's own images, the
    // exclusion image, which is filled again in full, and the model.
    cfg->SetFrameRate(24);
    cfg->SetAnalysisSize(80, 40);
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(e.m_iHistoryLength, 31);
    EXPECT_EQ(e.m_history[0].type(), CV_32SC1);
    EXPECT_EQ(e.m_ring[0].cols, 80);
    EXPECT_EQ(e.m_fgImage.cols, 80);
    EXPECT_EQ(e.m_exclusionImage.size(), cv::Size(80, 40));
    EXPECT_EQ(cv::countNonZero(e.m_exclusionImage), 80 * 40);
    // The changes above may have created several models, so the current one is the last in the
    // list.
    const FakeModel& m = *fakes().created.back();
    EXPECT_EQ(m.width, 80);
    EXPECT_EQ(m.height, 40);
    EXPECT_EQ(m.fps, 24);
    EXPECT_EQ(fakes().live.size(), 1u) << "earlier models released";
}

TEST(SettingsLoad, ChangeHistoryLengthFromFrameRate) {
    // The lengths match fps * 4 / 3 rounded down and held between 1 and 31: 23 gives 30.67 and so
    // 30, 24 gives 32 and is cut to 31, and 0 and -5 are raised to 1.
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
    // The two masks have opposite senses. In "Motion" a set pixel is left out of the analysis; in
    // "Blackout" a zero pixel is. These starting values therefore exclude nothing.
    std::vector<uint8_t> motion(32, 0), blackout(32, 1);
    // Pixel 3 is excluded by the motion mask alone, pixel 5 by the blackout mask alone and pixel 9
    // by both.
    motion[3] = 1;
    blackout[5] = 0;
    motion[9] = 1;
    blackout[9] = 0;
    ASSERT_TRUE(cfg->SetMask("Motion", motion.data(), 8, 4));
    ASSERT_TRUE(cfg->SetMask("Blackout", blackout.data(), 8, 4));
    SettingsProbe e(cfg.get());
    for (int i = 0; i < 32; ++i) {
        // The detection mask combines both sources, so one exclusion is enough to clear a pixel.
        // The blackout mask below ignores "Motion": pixel 3 stays 255 there.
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

// Writes a time in the form that parseResetEnvTime reads, in the zone in force at the call. A
// TimeZone object must therefore be in place before the text is made.
std::string localText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Sets the time zone for the lifetime of the object and then puts the old one back. The zone
// belongs to the whole process, so later tests would see it if it were left changed.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid after the
        // setenv below.
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        // The C library takes over a changed TZ at tzset; localtime_r alone need not do so.
        tzset();
    }
    ~TimeZone() {
        // A variable that was not set before is removed again, not left as an empty one.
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
        // Taken once and handed to both the text and the check, so the edge cases at 29 and 30
        // seconds do not depend on how fast the test runs.
        const std::time_t now = std::time(nullptr);
        EXPECT_TRUE(resetEnvIsRecent(localText(now - 10).c_str(), now));
        EXPECT_FALSE(resetEnvIsRecent(localText(now - 60).c_str(), now));
        EXPECT_FALSE(resetEnvIsRecent(localText(now - 30).c_str(), now)) << "later than now - 30 only";
        EXPECT_TRUE(resetEnvIsRecent(localText(now - 29).c_str(), now));
        // There is no upper bound: a time in the future counts as recent.
        EXPECT_TRUE(resetEnvIsRecent(localText(now + 3600).c_str(), now));
        // Each daylight saving zone has one of these two dates in its summer. The first is 14:00
        // local time in the CET zone; reading that as standard time would return an instant 3600
        // seconds too late.
        for (std::time_t t : {std::time_t(1751371200), std::time_t(1767225600)})  // 1 Jul 2025, 1 Jan 2026
            EXPECT_EQ(parseResetEnvTime(localText(t).c_str()), t);
    }
    EXPECT_FALSE(resetEnvIsRecent("", std::time(nullptr)));
    // Short or odd texts read zeros past their end and never crash.
    for (const char* odd : {"2", "2026", "2026-1", "garbage text", "9999-99-99 99:99:99"}) parseResetEnvTime(odd);
}

namespace {

// A statistics folder of its own for the learning classifier, so that what
// the tests save stays apart from other runs.
class ClassStatsDir {
public:
    // The process id keeps runs at the same time apart, and the folder is emptied first in case an
    // earlier process had the same id.
    ClassStatsDir() : m_dir(std::filesystem::temp_directory_path() / ("lensward-reset-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // The setting lives in the shared accessor, not in the engine's configuration. This object
        // must come before the engine, which is then also destroyed while the folder still exists.
        IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", m_dir.c_str());
    }
    ~ClassStatsDir() {
        IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", "");
        std::filesystem::remove_all(m_dir);
    }

private:
    std::filesystem::path m_dir;
};

// One learned cell of the engine's learning classifier; -1 for another classifier.
int64_t learnedCell(SettingsProbe& e) {
    // The cast gives null for another kind of classifier. The -1 then cannot be mistaken for a
    // cell that was reset to 0.
    auto* c = dynamic_cast<CClassifyObjectOstrel*>(e.m_pClassifier);
    return c ? int64_t{c->GetStats().carCount[4]} : -1;
}

// Learns a value and saves it, so that the next classifier reads it back.
void learnAndSave(SettingsProbe& e) {
    // The cast result is used without a check, so the engine must have been loaded with
    // SelectedClass "learn". The cell is the one learnedCell reads.
    dynamic_cast<CClassifyObjectOstrel*>(e.m_pClassifier)->MutableStats().carCount[4] = 123;
    e.m_pClassifier->SaveClassificationStats(1000, true);
}

}  // namespace

// The server's reset request reaches the classifier that the settings change
// builds: what it learned is gone, though the file still holds it until the
// next save. Without the request the new classifier starts from the file.
TEST(SettingsLoad, SettingsChangeResetRequestClearsTheLearnedStatistics) {
    ClassStatsDir dir;
    auto cfg = makeConfig();
    cfg->SetIniString("SelectedClass", "learn");
    SettingsProbe e(cfg.get());
    ASSERT_EQ(learnedCell(e), 0);
    learnAndSave(e);

    // The reload without a request comes first: the 123 shows that the save and the reading back
    // work, so the 0 after the request is a real reset.
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(learnedCell(e), 123);
    cfg->m_bResetClassifier = 1;
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(learnedCell(e), 0);
}

// A ResetEnv time later than thirty seconds ago resets the statistics at the
// load; an older one leaves them. (Times far from the window's edge, so that
// the test's own run time does not matter; the edge is pinned above.)
TEST(SettingsLoad, RecentResetEnvResetsTheStatisticsAtTheLoad) {
    ClassStatsDir dir;
    auto cfg = makeConfig();
    cfg->SetIniString("SelectedClass", "learn");
    SettingsProbe e(cfg.get());
    learnAndSave(e);
    const std::time_t now = std::time(nullptr);
    cfg->SetIniString("ResetEnv", localText(now - 3600));
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(learnedCell(e), 123);
    // A future time counts as recent, and an hour leaves ample room. The file still holds the 123
    // that the reload before has just read.
    cfg->SetIniString("ResetEnv", localText(now + 3600));
    e.SettingsChanged(cfg.get());
    EXPECT_EQ(learnedCell(e), 0);
}

// The tracker keeps as many boxes of each record as the run mode's
// segmentation reads: 3 x fps for "Overhead", fps for "Angled", and at least
// 16 (the split copies read 15 boxes).
TEST(SettingsLoad, TrackerKeepsTheHistoryTheSegmentationReads) {
    // At 20 fps the rate is above the minimum of 16, so the results show the rate itself: 3 x 20 =
    // 60 for "Overhead" and 20 for the other two.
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

// Each run mode builds its own camera model, segmentation and tracker (the
// camera model set up from the configuration) and forces the contour-based
// segmentation; a change back to "Outdoor" leaves none of them.
TEST(SettingsLoad, RunModeBuildsItsCameraModelSegmentationAndTracker) {
    enum Camera { kNone, k45, k90 };
    // The names are in mixed case because RunMode is read without regard to case. A null type
    // means that the mode builds no such object.
    const struct {
        const char* name;
        int mode;
        Camera camera;
        const std::type_info* segmentation;
        const std::type_info* tracker;
    } cases[] = {
        {"outdoor", 0, kNone, nullptr, nullptr},
        {"BLOB", 1, kNone, &typeid(CSegmentation), &typeid(CTracker)},
        {"Overhead", 2, k90, &typeid(CSegmentation90Deg), &typeid(CTracker90Deg)},
        {"angled", 3, k45, &typeid(CSegmentation45Deg), &typeid(CTracker45Deg)},
        {"overheadlow", 4, k90, &typeid(CSegmentation90DegLow), &typeid(CTracker90DegLow)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModels models;
        auto cfg = makeConfig();
        cfg->SetIniString("RunMode", c.name);
        SettingsProbe e(cfg.get());
        EXPECT_EQ(e.m_iRunMode, c.mode);
        // The contour key is not set here, so the flag follows from the mode alone.
        EXPECT_EQ(e.m_bUseContourBasedSegmentation, c.mode != 0);
        EXPECT_EQ(e.m_pCameraModel == nullptr, c.camera == kNone);
        EXPECT_EQ(dynamic_cast<CCameraModel45Deg*>(e.m_pCameraModel) != nullptr, c.camera == k45);
        if (auto* overhead = dynamic_cast<CCameraModel90Deg*>(e.m_pCameraModel)) {
            EXPECT_EQ(c.camera, k90);
            EXPECT_EQ(overhead->CentreBox().width, 75) << "the default example boxes are read";
        }
        if (c.segmentation) {
            // These must stop the test on null: typeid of a dereferenced null pointer throws for a
            // polymorphic type.
            ASSERT_NE(e.m_pSegmentation, nullptr);
            ASSERT_NE(e.m_pTracker, nullptr);
            // typeid compares the exact class. A dynamic_cast would also accept a derived class
            // where the row names its base.
            EXPECT_TRUE(typeid(*e.m_pSegmentation) == *c.segmentation);
            EXPECT_TRUE(typeid(*e.m_pTracker) == *c.tracker);
        } else {
            EXPECT_EQ(e.m_pSegmentation, nullptr);
            EXPECT_EQ(e.m_pTracker, nullptr);
        }
        // The same engine is switched back, so objects left over from the earlier mode would show
        // here.
        cfg->SetIniString("RunMode", "Outdoor");
        e.SettingsChanged(cfg.get());
        EXPECT_EQ(e.m_pCameraModel, nullptr);
        EXPECT_EQ(e.m_pSegmentation, nullptr);
        EXPECT_EQ(e.m_pTracker, nullptr);
    }
}

// The load's log lines: the run mode (level 1), the low-overhead warning
// (level 2, whatever the model), the model taken (level 4) and the legacy
// threshold (level 4).
TEST(SettingsLoad, LoadLogsTheRunModeTheModelAndTheLegacyThreshold) {
    // The level mask is shared by the whole process and is put back on the last line. The checks
    // in between are expectations, because an assertion that failed would return before that line.
    const uint32_t mask = GetFileLogLevelCore();
    hostlog::setLevelMask(mask | 4u);
    const struct {
        const char* runMode;
        const char* stThreshold;  // null: not configured
        int mode;
    } cases[] = {{"Outdoor", nullptr, 0}, {"OverheadLow", "0.07", 4}, {"Angled", nullptr, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runMode);
        FakeModels models;
        auto cfg = makeConfig();
        cfg->SetIniString("RunMode", c.runMode);
        cfg->SetIniString("BGModel", "MOG");
        if (c.stThreshold) cfg->SetIniString("STThreshold", c.stThreshold);
        // The capture has to start before the engine is built, since the lines are logged during
        // the load in its constructor.
        hostlog::ScopedCapture log;
        SettingsProbe e(cfg.get());
        auto has = [&](uint32_t level, const std::string& text) {
            for (const auto& l : log.lines())
                if (l.level == level && l.text.find(text) != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(has(1, "RunMode = " + std::to_string(c.mode)));
        // Comparing with the condition also checks that the warning is absent in the other modes.
        // The model is MOG in every row.
        EXPECT_EQ(has(2, "Overhead_low_seg requires that the background model is spatio-temporal"), c.mode == 4);
        EXPECT_TRUE(has(4, "Loaded background of type " + std::to_string(kBgTypeMOG) + ", sbuffer='"));
        EXPECT_EQ(has(4, "Legacy: STThreshold detected (0.07), used instead of threshMoving"),
                  c.stThreshold != nullptr);
    }
    hostlog::setLevelMask(mask);
}
