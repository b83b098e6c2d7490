// An engine with its settings and background state in view, for the settings
// and background tests; frames are put straight into its ring.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "engine/shared_background.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/tracker_app_shared.h"

namespace lensward::testing {

// An engine whose frames are put straight into its ring, as the driver would.
class RingProbe : public TrackerBaseEngine {
public:
    // The base constructor receives the address of m_status before that member is initialised, so
    // it can keep the pointer, but anything written through it during construction is overwritten
    // by the member's own initialiser of 0.
    explicit RingProbe(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}

protected:
    // `grey` in the next ring slot, and the frame record that names it.
    FrameWork putInRing(const cv::Mat& grey, int64_t time, bool reset, bool modelling) {
        // The slot is remembered before the index advances, because the record must name the slot
        // just filled and not the next one.
        const int slot = m_iRingIndex;
        // This copies the pixels, so the caller may reuse or alter its picture afterwards. A slot
        // that already has the same size and type is overwritten in place, which happens again
        // after kRingSize frames.
        grey.copyTo(m_ring[static_cast<size_t>(slot)]);
        // Wraps to stay within 0 .. kRingSize - 1: after slot kRingSize - 1 comes slot 0.
        m_iRingIndex = (m_iRingIndex + 1) % kRingSize;
        FrameWork fw;
        fw.m_iRingIndex = slot;
        fw.m_bReset = reset;
        fw.m_bBgModelling = modelling;
        fw.m_llFrameTime = time;
        // Whole seconds, with the fraction dropped: a time of 25000000 gives 2.
        fw.m_llSeconds = time / 10000000;
        // Taken from the slot and not from the argument, so the image and the ring index refer to
        // the same stored frame.
        fw.m_frameImage = m_ring[static_cast<size_t>(slot)];
        return fw;
    }

private:
    int m_status = 0;
};

// Republishes protected engine members so that tests can read and set them, and replaces the
// obstruction test with a recorder. frame() only stores a picture and builds its record; the test
// itself hands that record to the engine step it wants to run.
class SettingsProbe : public RingProbe {
public:
    using RingProbe::RingProbe;

    // The base version is not called, so this leaves the run counters and the back-off reference
    // alone, and returning false means no test frame is declared obstructed.
    bool CheckCameraObstructed(FrameWork*) override {
        ++obstructionTests;
        // Counted at the moment of the call, so a test can tell what the foreground held by then.
        // An empty image gives -1, which keeps it apart from an image with 0 foreground pixels.
        fgAtObstructionTest = m_fgImage.empty() ? -1 : cv::countNonZero(m_fgImage);
        return false;
    }

    // A frame in the next ring slot, as the driver would put it there.
    FrameWork frame(const cv::Mat& grey, int64_t time, bool reset = false, bool modelling = true) {
        // putInRing leaves the frame number alone, so it is advanced here, once for each frame
        // stored.
        ++m_iFrameNumber;
        return putInRing(grey, time, reset, modelling);
    }

    int obstructionTests = 0;
    // Overwritten by each call, unlike the running count above; -1 also stands until the first
    // call.
    int fgAtObstructionTest = -1;  // foreground pixels the last obstruction test saw

    using TrackerBaseEngine::m_alarmContext;
    using TrackerBaseEngine::m_anyChange;
    using TrackerBaseEngine::m_bBoats;
    using TrackerBaseEngine::m_bCheckSuddenMovement;
    using TrackerBaseEngine::m_bCloudCheck;
    using TrackerBaseEngine::m_bExcludeObjectsFromBackground;
    using TrackerBaseEngine::m_blackoutMask;
    using TrackerBaseEngine::m_bRemoveGhostPixels;
    using TrackerBaseEngine::m_bSnow;
    using TrackerBaseEngine::m_bUpdateBackgroundEveryFrame;
    using TrackerBaseEngine::m_bUseContourBasedSegmentation;
    using TrackerBaseEngine::m_bUseMHITime;
    using TrackerBaseEngine::m_dFGSensitivity;
    using TrackerBaseEngine::m_dMergeDistance;
    using TrackerBaseEngine::m_detectionMask;
    using TrackerBaseEngine::m_dRate;
    using TrackerBaseEngine::m_exclusionImage;
    using TrackerBaseEngine::m_fCrowdMaxFill;
    using TrackerBaseEngine::m_fgImage;
    using TrackerBaseEngine::m_history;
    using TrackerBaseEngine::m_iBackoffRefFrame;
    using TrackerBaseEngine::m_iBrightness;
    using TrackerBaseEngine::m_iClassifierType;
    using TrackerBaseEngine::m_iConcurrentFrames;
    using TrackerBaseEngine::m_iHistoryLength;
    using TrackerBaseEngine::m_iHeight;
    using TrackerBaseEngine::m_iRunMode;
    using TrackerBaseEngine::m_iSmallestObjectSize;
    using TrackerBaseEngine::m_iThreshMoving;
    using TrackerBaseEngine::m_iWidth;
    using TrackerBaseEngine::m_llLastBgResetTime;
    using TrackerBaseEngine::m_pBgModel;
    using TrackerBaseEngine::m_pClassifier;
    using TrackerBaseEngine::m_pEntry;
    using TrackerBaseEngine::m_pool;
    using TrackerBaseEngine::m_pSharedBg;
    using TrackerBaseEngine::m_pTracker;
    using TrackerBaseEngine::m_ring;
    using TrackerBaseEngine::m_uAlarmsInUse;
    using TrackerBaseEngine::m_ucContrastThresh;
    using TrackerBaseEngine::m_iFrameNumber;
    using TrackerBaseEngine::m_bCrowdDetection;
    using TrackerBaseEngine::m_bCrowdStats;
    using TrackerBaseEngine::m_bMakeAllObjectsFG;
    using TrackerBaseEngine::m_bObjectMerging;
    using TrackerBaseEngine::m_bPeopleOnly;
    using TrackerBaseEngine::m_bSaveMotionImages;
    using TrackerBaseEngine::m_bTrackSmallObjects;
    using TrackerBaseEngine::m_bUseMinTravel;
    using TrackerBaseEngine::m_dMinTravelDist;
    using TrackerBaseEngine::m_iClearCamObs;
    using TrackerBaseEngine::m_iDeleteObjSize;
    using TrackerBaseEngine::m_iNumberFramesFromPrev;
    using TrackerBaseEngine::m_iSecToWaitAfterBackgroundReset;
    using TrackerBaseEngine::m_iThreshCamObs;
    using TrackerBaseEngine::m_pCameraModel;
    using TrackerBaseEngine::m_pSegmentation;
};

// A configuration of one camera at one analysis size and rate.
inline std::unique_ptr<DllConfigDataAlg_5_0> makeConfig(int w = 64, int h = 48, int fps = 6, int camera = 3) {
    // The caller owns the configuration while probes get a raw pointer, so declare it before the
    // engine to have it destroyed after.
    auto cfg = std::make_unique<DllConfigDataAlg_5_0>();
    cfg->SetAnalysisSize(w, h);
    cfg->SetFrameRate(fps);
    // Configurations made with the default share camera id 3; pass another id where a test needs
    // distinct cameras.
    cfg->m_cameraState.m_iCameraId = camera;
    return cfg;
}

}  // namespace lensward::testing
