// The tracker family: follows the segmentation's records over frames with two
// corner Kalman filters each, matches left-over detections, deletes and merges
// records, creates new ones, decides which are valid objects and reports them
// (object and delete elements, dwell display, ghost counters).
//
// CTracker serves the "Blob" run mode; CTrackerPrespecitve adds the camera
// model (person-sized thresholds); CTracker45Deg ("Angled"), CTracker90Deg
// ("Overhead") and CTracker90DegLow ("OverheadLow", counted persons only)
// tune it per camera geometry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/tracked_rect.h"

class DllConfigDataAlg_5_0;
class DllData;
struct ConnectedComponent;

namespace lensward {

struct FrameWork;
struct BgModel;
class CClassifier;
class CCameraModel;

class CTracker {
public:
    CTracker();
    virtual ~CTracker();
    CTracker(const CTracker&) = delete;
    CTracker& operator=(const CTracker&) = delete;

    // --- virtual operations ----------------------------------------------------
    virtual void WriteToXML(FrameWork* fw, int32_t frame);
    virtual void LogObjects(int32_t unused, int32_t frame, int32_t label);
    virtual void Classify(DllData* frameData, int64_t time, BgModel* bgModel, const cv::Mat* frameImage);
    virtual void LoadSettings(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height, CClassifier* classifier);
    virtual bool ShouldDelete(TrackedRect* t, int32_t frame);
    virtual bool IsValidNewObject(const ConnectedComponent* detection);
    virtual void UpdateMatchedObject(TrackedRect* t, int32_t frame);
    virtual void MatchObjects(FrameWork* fw, int32_t frame, uint8_t* candidateFlags);
    virtual bool IsValidObject(TrackedRect* t, int32_t frame);
    virtual void GetMotionThresholds(int32_t x, int32_t y, double* thresholdX, double* thresholdY);

    // Virtual as well so that the engine's step can be observed in tests.
    virtual void PredictAll(double dt);
    virtual void Track(FrameWork* fw, int32_t frame);
    virtual void DrawDwellTimes(DllData* frameData);

    // --- the tracking step -------------------------------------------------------
    std::vector<TrackedRect>* GetObjects() { return &m_objects; }
    void MatchScore(const TrackedRect* t, const IppiRect& detection, double* score, double* distance,
                    int32_t frame) const;
    static void KalmanUpdate(const CornerState& predicted, const Matrix4& predictedCov, double measuredX,
                             double measuredY, const Matrix2& noise, CornerState* state, Matrix4* cov);
    bool ResolvePair(const TrackedRect* a, const TrackedRect* b, int32_t* which, int32_t frame) const;
    void AddNewObjs(FrameWork* fw, int32_t frame, const uint8_t* candidateFlags);
    void DeleteObject(size_t index);
    bool IsStale(const TrackedRect* t, int32_t frame) const;
    void SetPerspective(bool on) { m_bPerspective = on; }
    static void MultiplyMatrix4x4(const Matrix4& a, const Matrix4& b, Matrix4* out);

    // --- output ------------------------------------------------------------------
    // `mask` is the engine's exclusion mask: 8-bit one-channel, width x height.
    void UpdateGhostCounters(cv::Mat* mask, int32_t frame);

    // The analysis frame rate of the configuration (at least 1).
    int32_t Fps() const { return m_iFps; }

    // The segmentation reads the newest `frames` boxes of a record's history
    // (its direction of motion); the histories keep at least that many.
    void KeepHistoryFor(int32_t frames) { m_iSegmentationHistoryFrames = frames; }
    // Boxes and velocities a record keeps: as many as the longest reader
    // wants (maturity, pair resolution, the segmentation), and never fewer
    // than 16 (motion thresholds need 6, the split copies read 15).
    size_t HistoryKept() const;

    // --- fields --------------------------------------------------------------------
    DllConfigDataAlg_5_0* m_pConfig = nullptr;  // not owned
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    std::vector<TrackedRect> m_objects;
    int32_t m_iNextId = 0;
    std::vector<int32_t> m_deletedIds;  // deleted during the current Track
    bool m_bPerspective = false;
    bool m_bMakeAllObjectsFG = false;
    bool m_bUseMinTravel = false;
    double m_dMinTravelDist = 0.0;
    int32_t m_iMaturityHistoryFrames = 1;
    int32_t m_iMaturitySplitFrames = 1;
    int32_t m_iDeleteObjSize = 90;
    double m_dVerticalMotionFraction = 0.05;
    double m_dHorizontalMotionFraction = 0.1;
    bool m_bShowDwellTime = false;
    int32_t m_iDwellDisplayStart = 0;
    int32_t m_iPairFrames = 2;
    int32_t m_iPairHighPercent = 75;
    int32_t m_iPairLowPercent = 60;
    CClassifier* m_pClassifier = nullptr;  // not owned
    cv::Mat m_ghostCounters;               // 8-bit, width x height; empty without a usable size
    int32_t m_iLastGhostStepFrame = 0;
    int32_t m_iGhostStepInterval = 0;
    int32_t m_iGhostStartFrames = 0;

    // Room of the frame document for the capacity test of WriteToXML. The
    // document grows on demand, so its momentary allocation says nothing about
    // room; a fixed limit keeps a runaway frame bounded instead.
    size_t m_xmlCapacity = kDefaultXMLCapacity;
    static constexpr size_t kDefaultXMLCapacity = size_t{1} << 20;

protected:
    int32_t m_iFps = 1;
    int32_t m_iSegmentationHistoryFrames = 0;
};

// Holds the camera model; person-sized thresholds and noise scale.
class CTrackerPrespecitve : public CTracker {
public:
    explicit CTrackerPrespecitve(CCameraModel* model);

    void LogObjects(int32_t unused, int32_t frame, int32_t label) override;
    void LoadSettings(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height, CClassifier* classifier) override;
    bool IsValidNewObject(const ConnectedComponent* detection) override;
    void UpdateMatchedObject(TrackedRect* t, int32_t frame) override;
    void GetMotionThresholds(int32_t x, int32_t y, double* thresholdX, double* thresholdY) override;

    CCameraModel* m_pCameraModel = nullptr;  // not owned; null falls back to the plain rules
};

// "Angled" cameras.
class CTracker45Deg : public CTrackerPrespecitve {
public:
    explicit CTracker45Deg(CCameraModel* model) : CTrackerPrespecitve(model) {}

    void LoadSettings(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height, CClassifier* classifier) override;
    bool ShouldDelete(TrackedRect* t, int32_t frame) override;
    bool IsValidObject(TrackedRect* t, int32_t frame) override;
};

// "Overhead" cameras: the segmentation assigns every detection itself.
class CTracker90Deg : public CTrackerPrespecitve {
public:
    explicit CTracker90Deg(CCameraModel* model) : CTrackerPrespecitve(model) {}

    void LoadSettings(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height, CClassifier* classifier) override;
    bool ShouldDelete(TrackedRect* t, int32_t frame) override;
    void MatchObjects(FrameWork* fw, int32_t frame, uint8_t* candidateFlags) override;
    bool IsValidObject(TrackedRect* t, int32_t frame) override;
};

// "OverheadLow": reports the persons the people counter counted this frame.
class CTracker90DegLow : public CTracker90Deg {
public:
    struct CountedPerson {
        int32_t id;
        uint64_t time;  // seconds
    };

    explicit CTracker90DegLow(CCameraModel* model) : CTracker90Deg(model) {}

    void WriteToXML(FrameWork* fw, int32_t frame) override;

    std::vector<CountedPerson> m_counted;
    int32_t m_iNextCountedId = 0;
};

}  // namespace lensward
