// The engine's settings load: every key, the image (re)allocation, and the
// classifier, shared background model and run-mode objects in their order.
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "engine/factories.h"
#include "engine/model_registry.h"
#include "engine/settings_parse.h"
#include "engine/shared_background.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "hostapi/tracker_app_shared.h"

namespace lensward {

namespace {

constexpr int kValueSize = 80;

// Reads one key into the load's text buffer (at most 79 characters).
struct KeyReader {
    DllConfigDataAlg_5_0* cfg;
    char buf[kValueSize] = {0};

    const char* text(const char* key, const char* def) {
        buf[0] = '\0';
        cfg->GetIniString(key, def, buf, kValueSize);
        buf[kValueSize - 1] = '\0';
        return buf;
    }
    bool flag(const char* key, const char* def) { return parseFlag(text(key, def)); }
    int number(const char* key, const char* def) {
        // Out-of-range numbers saturate instead of atoi's undefined result.
        return parseNumber(text(key, def));
    }
    double real(const char* key, const char* def) { return parseReal(text(key, def)); }
};

int classifierTypeFor(const char* name) {
    static const struct { const char* name; int type; } kTypes[] = {
        {"basic", 0}, {"learn", 1}, {"people", 3}, {"vehicle", 4},
        {"unknown", 5}, {"quillo", 6}, {"indoor45Deg", 7},
    };
    for (const auto& t : kTypes)
        if (equalsIgnoreCase(name, t.name)) return t.type;
    return 1;
}

int runModeFor(const char* name) {
    static const struct { const char* name; int mode; } kModes[] = {
        {"Outdoor", 0}, {"Blob", 1}, {"Overhead", 2}, {"Angled", 3}, {"OverheadLow", 4},
    };
    for (const auto& m : kModes)
        if (equalsIgnoreCase(name, m.name)) return m.mode;
    return 0;
}

// Hands the configured values of the model's own keys to a new model. A set
// "STThreshold" replaces a model key named "threshMoving".
void exchangeModelSettings(BgModel* model, KeyReader& keys) {
    if (!model || !model->GetParams || !model->SetParams) return;
    const char* names[kBgMaxParams] = {nullptr};
    const char* defaults[kBgMaxParams] = {nullptr};
    int32_t count = 0;
    model->GetParams(model, names, defaults, &count);
    if (count < 0) count = 0;
    if (count > kBgMaxParams) count = kBgMaxParams;

    char values[kBgMaxParams][kValueSize];
    const char* valuePtrs[kBgMaxParams] = {nullptr};
    for (int i = 0; i < count; ++i) {
        values[i][0] = '\0';
        valuePtrs[i] = values[i];
        if (!names[i]) {
            names[i] = "";
            continue;
        }
        keys.cfg->GetIniString(names[i], defaults[i] ? defaults[i] : "", values[i], kValueSize);
        values[i][kValueSize - 1] = '\0';
        if (std::strcmp(keys.text("STThreshold", "-1"), "-1") != 0 &&
            std::strcmp(names[i], "threshMoving") == 0) {
            names[i] = "STThreshold";
            keys.cfg->GetIniString("STThreshold", "0.03", values[i], kValueSize);
            values[i][kValueSize - 1] = '\0';
            Log(4, 0, "Legacy: STThreshold detected (%s), used instead of threshMoving", values[i]);
        }
    }
    model->SetParams(model, names, valuePtrs, count);
}

}  // namespace

void TrackerBaseEngine::LoadSettings() {
    if (!m_pConfig) return;
    KeyReader keys{m_pConfig};
    DllConfigDataAlg_5_0& cfg = *m_pConfig;

    // 1. Extra images, cloud check, dumps and crowd occupancy.
    m_bExcludeObjectsFromBackground = parseTrueOrNumber(keys.text("ExcludeObjectsFromBackground", "false"));
    m_bCloudCheck = keys.flag("CloudCheck", "1");
    m_bSaveMotionImages = keys.flag("SaveMotionImages", "0");
    m_bCrowdDetection = keys.flag("CrowdDetection", "0");
    m_bCrowdStats = keys.flag("CrowdStats", "0");
    m_fCrowdMaxFill = static_cast<float>(keys.real("CrowdMaxFill", "0.85"));

    // 2. Images follow the analysis size and the change-history length.
    const int fps = cfg.m_iFrameRate;
    const int historyLength = changeHistoryLength(fps);
    if (historyLength != m_iHistoryLength || m_iWidth != cfg.m_iAnalysisWidth ||
        m_iHeight != cfg.m_iAnalysisHeight || m_ring.empty()) {
        m_iHistoryLength = historyLength;
        AllocateBuffers();
    }

    // 3.
    m_iBrightness = cfg.GetIniInt("Brightness", 0);
    m_dRate = fps / 3.0;

    // 4.
    m_bBoats = keys.flag("Boats", "0");
    const bool boats = m_bBoats;
    m_bMakeAllObjectsFG = keys.flag("MakeAllObjectsFG", "0");
    m_iThreshMoving = keys.number("threshMoving", "5");
    m_iThreshCamObs = keys.number("threshCamObs", "5");
    m_iClearCamObs = keys.number("ClearCamObs", "100");
    m_iDeleteObjSize = keys.number("DeleteObjSize", "90");
    const int backgroundSecs = clampBackgroundLengthSecs(keys.number("BackgroundLengthSecs", "15"));
    m_iSecToWaitAfterBackgroundReset = keys.number("SecToWaitAfterBackgroundReset", "0");

    // 5. A new classifier at every load.
    m_iClassifierType = classifierTypeFor(keys.text("SelectedClass", boats ? "vehicle" : "quillo"));
    // Cleared before the factory runs: should it throw (the export catches),
    // the destructor must not meet a deleted classifier.
    delete m_pClassifier;
    m_pClassifier = nullptr;
    m_pClassifier = CreateClassifier(m_iClassifierType, m_pConfig);

    // 6.
    m_dMergeDistance = parseMergeDistance(keys.text("MergeDistance", "0.5"));
    m_dFGSensitivity = fgSensitivityFactor(keys.text("FGSensitivity", "0.5"));
    m_iSmallestObjectSize = keys.number("SmallestObjectSize", boats ? "2" : "8");
    m_bTrackSmallObjects = keys.flag("TrackSmallObjects", "0");
    m_bUseMinTravel = keys.flag("UseMinTravel", "0");
    m_dMinTravelDist = keys.real("MinTravelDist", "0.0");
    m_bUpdateBackgroundEveryFrame = keys.flag("UpdateBackgroundEveryFrame", "0") || backgroundSecs < 5;
    m_bRemoveGhostPixels = keys.flag("RemoveGhostPixels", boats ? "0" : "1");
    parseMatchRatios(keys.text("matchRatios", "33,55"), &m_alarmContext.m_dMatchRatio1,
                     &m_alarmContext.m_dMatchRatio2);
    m_bSnow = parseTrueWord(keys.text("Snow", boats ? "false" : "true"));
    m_bObjectMerging = keys.flag("ObjectMerging", "1");
    m_bCheckSuddenMovement = keys.flag("CheckSuddenMovement", "0");
    const BgModelChoice& modelChoice = selectBgModel(keys.text("BGModel", boats ? "MOG" : "Gaussian"));
    m_ucContrastThresh = parseContrastThresh(keys.text("ContrastThresh", "25"));
    m_bUseMHITime = keys.flag("UseMHITime", "0");
    m_bUseContourBasedSegmentation = keys.flag("UseContourBasedSegmentation", "0");
    m_bPeopleOnly = keys.flag("PeopleOnly", "0");

    // 7. to 9. Give up the earlier model, then take the camera's entry for
    // this model and size, creating the model when no engine owns one.
    if (m_pBgModel || m_pSharedBg || m_pEntry) ReleaseBackgroundEntry();
    m_exclusionImage.release();
    takeBackgroundEntry(modelChoice.typeCode, [&]() -> BgModel* {
        BgModel* model = nullptr;
        const BgCreateFn create = bgCreatorFor(modelChoice);
        const int32_t created = create(&model, m_iWidth, m_iHeight, fps, backgroundSecs,
                                       m_bUpdateBackgroundEveryFrame ? 1 : 0);
        if (!model) {
            Log(2, 0, "Background model '%s' could not be created for %dx%d at %d fps; no background modelling",
                modelChoice.name, m_iWidth, m_iHeight, fps);
            return nullptr;
        }
        // A model handed out with a non-zero result is kept: the OpenCL models
        // do that when OpenCL is unavailable, and their inert model still
        // answers every frame (with no foreground).
        if (created != 0)
            Log(2, 0, "Background model '%s' started without its device (result %d); it runs inert",
                modelChoice.name, created);
        exchangeModelSettings(model, keys);
        return model;
    });

    // 10. 11.
    Log(4, 0, "Loaded background of type %d, sbuffer='%s' %08" PRIXPTR,
        m_pBgModel && m_pBgModel->GetType ? m_pBgModel->GetType(m_pBgModel) : -1, keys.buf,
        reinterpret_cast<uintptr_t>(m_pBgModel));
    if (!m_exclusionImage.empty()) m_exclusionImage.setTo(255);

    // 12. A recent ResetEnv time resets the classification statistics.
    {
        char resetEnv[kValueSize] = {0};
        cfg.GetIniString("ResetEnv", "", resetEnv, kValueSize);
        resetEnv[kValueSize - 1] = '\0';
        if (resetEnv[0] && resetEnvIsRecent(resetEnv, std::time(nullptr)) && m_pClassifier)
            m_pClassifier->ResetClassificationStats();
    }

    // 13. Run mode.
    m_iRunMode = runModeFor(keys.text("RunMode", "Outdoor"));
    if (m_iRunMode == 4) Log(2, 0, "Overhead_low_seg requires that the background model is spatio-temporal");
    Log(1, 0, "RunMode = %d", m_iRunMode);
    if (m_iRunMode >= 1 && m_iRunMode <= 4) m_bUseContourBasedSegmentation = true;

    // 14. The run mode's camera model, segmentation and tracker, built anew.
    // Whatever exists is deleted, so that a factory that gives only some of
    // the three leaks nothing.
    delete m_pTracker;
    delete m_pSegmentation;
    delete m_pCameraModel;
    m_pTracker = nullptr;
    m_pSegmentation = nullptr;
    m_pCameraModel = nullptr;
    const RunModeObjects objs = CreateRunModeObjects(m_iRunMode, m_pConfig);
    m_pCameraModel = objs.cameraModel;
    m_pSegmentation = objs.segmentation;
    m_pTracker = objs.tracker;

    // 15. Set-up order.
    if (m_pCameraModel) m_pCameraModel->Init(m_pConfig);
    if (m_pSegmentation) m_pSegmentation->Init(m_pConfig, m_iWidth, m_iHeight);
    if (m_pClassifier) m_pClassifier->SetCameraModel(m_pConfig, m_pCameraModel);
    if (m_pTracker) m_pTracker->LoadSettings(m_pConfig, m_iWidth, m_iHeight, m_pClassifier);
    // The perspective segmentations read the newest boxes of each record.
    if (auto* seg = dynamic_cast<CSegmentationPrespective*>(m_pSegmentation); seg && m_pTracker)
        m_pTracker->KeepHistoryFor(seg->GetHistoryFrames());
}

}  // namespace lensward
