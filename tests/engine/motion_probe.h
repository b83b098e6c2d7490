// An engine whose own motion step runs on frames put straight into its ring,
// with the fake model's foreground being the picture.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_bg_model.h"
#include "settings_probe.h"

namespace lensward::testing {

// Its own obstruction test runs (the settings probe stubs it out).
class MotionProbe : public RingProbe {
public:
    using RingProbe::RingProbe;

    // Runs the motion step on `grey` in the next ring slot, as the driver would.
    std::vector<ConnectedComponent> step(const cv::Mat& grey, int64_t time, bool reset = false, bool modelling = true) {
        ++m_iFrameCounter;
        ++m_iFrameNumber;
        FrameWork fw = putInRing(grey, time, reset, modelling);
        TrackMotion(&fw);
        return fw.m_components;
    }
    FakeModel& model() { return *fake(m_pBgModel); }
    void dropTracking() {
        delete m_pTracker;
        m_pTracker = nullptr;
        delete m_pSegmentation;
        m_pSegmentation = nullptr;
    }

    using TrackerBaseEngine::m_bCheckSuddenMovement;
    using TrackerBaseEngine::m_detectionMask;
    using TrackerBaseEngine::m_fgImage;
    using TrackerBaseEngine::m_iFrameNumber;
    using TrackerBaseEngine::m_iRingIndex;
    using TrackerBaseEngine::m_llLastBgResetTime;
    using TrackerBaseEngine::m_movingObjects;
    using TrackerBaseEngine::m_pool;
    using TrackerBaseEngine::m_pSegmentation;
    using TrackerBaseEngine::m_pTracker;
    using TrackerBaseEngine::m_ring;
    using TrackerBaseEngine::m_runningAvg8;
    using TrackerBaseEngine::m_uAlarmsInUse;
};

// The block path's merging stages and the Outdoor refinement drop 8 x 4 blobs
// (too small) and join close ones; the cases that count what the step itself
// keeps take the contour path (of the "Blob" mode, see MotionFixture).
inline const std::pair<std::string, std::string> kContourPath{"UseContourBasedSegmentation", "1"};

struct MotionFixture {
    explicit MotionFixture(int w = 176, int h = 80, std::vector<std::pair<std::string, std::string>> keys = {},
                           bool motion = false) {
        fakes().offerMotion = motion;
        cfg = makeConfig(w, h, 6);
        cfg->SetIniString("RemoveGhostPixels", "0");
        for (const auto& [k, v] : keys) cfg->SetIniString(k, v);
        // The contour path without a run mode: that of the "Blob" mode with
        // segmentation and tracker removed, which hands the extracted
        // components on as they are (the Outdoor refinement drops 8 x 4 blobs).
        const bool passOn = cfg->HasIni(kContourPath.first) && !cfg->HasIni("RunMode");
        if (passOn) cfg->SetIniString("RunMode", "Blob");
        e = std::make_unique<MotionProbe>(cfg.get());
        if (passOn) e->dropTracking();
        black = cv::Mat(h, w, CV_8UC1, cv::Scalar(0));
        e->step(black, 1, true);  // relearns; the step is idle in the reset frame
    }
    FakeModels models;
    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<MotionProbe> e;
    cv::Mat black;
    int64_t t = 1;
};

// n blobs of 8 x 4, 16 pixels apart in rows 8 pixels apart (the fake model's
// foreground is the picture); the blob `thin` is 3 pixels high, or 3 wide
// when `narrow` (its last 3 columns, where the seeds lie).
inline cv::Mat blobs(int n, int thin = -1, bool narrow = false) {
    cv::Mat m(80, 176, CV_8UC1, cv::Scalar(0));
    for (int k = 0; k < n; ++k) {
        const int i = k % 11, j = k / 11;
        const bool t = k == thin;
        m(cv::Rect(16 * i + (t && narrow ? 5 : 0), 8 * j, t && narrow ? 3 : 8, t && !narrow ? 3 : 4)).setTo(100);
    }
    return m;
}

}  // namespace lensward::testing
