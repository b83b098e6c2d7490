// One object of the engine's Outdoor-mode tracking: the path of rectangles
// with their times, speeds and their statistics, colour statistics and
// histogram, the background snapshot taken when the track started, its class,
// the flags the deletion rules and the frame document need, and whether the
// foreground-confirmation tests have found it a real moving object.
//
// The engine owns a fixed pool of these records; all records of one engine
// share one AlarmContext.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/connected_component.h"
#include "hostapi/types.h"

class DllConfigDataAlg_5_0;
class DllData;

namespace lensward {

class TrackerBaseEngine;
class CStationaryObject;
struct BgModel;
struct FrameWork;

// Shared block of one engine's alarm pool.
struct AlarmContext {
    int32_t m_iNextID = 0;          // next object id; ids count up from 0 per engine
    double m_dMatchRatio1 = 0.33;   // "matchRatios" / 100
    double m_dMatchRatio2 = 0.55;
    TrackerBaseEngine* m_pEngine = nullptr;
    // A colour datagram could not be sent; the failure is logged once per run
    // of failures.
    bool m_bSendFailing = false;
};

// Match types of alarmInfo::Match, lower is better.
enum AlarmMatchType : int32_t { kMatchGood = 0, kMatchOverlap = 1, kMatchWeak = 2, kMatchNone = 3 };

class alarmInfo final {
public:
    explicit alarmInfo(AlarmContext* context = nullptr);
    ~alarmInfo();  // the engine destroys its records as alarmInfo
    alarmInfo(const alarmInfo&) = delete;
    alarmInfo& operator=(const alarmInfo&) = delete;

    // --- virtual operations, in slot order
    // Builds the object element into `out` (replacing its text) and returns
    // it; sends the colour datagram when due and marks the record reported.
    virtual const std::string& WriteObjectXML(std::string& out, bool leaving, bool backgroundChanged,
                                              int64_t seconds);
    // One diagnostic line about the record into `out` (replacing its text).
    virtual const std::string& FormatDebugLine(std::string& out, int32_t a, int32_t b, int64_t time) const;
    // Continues the track with the component matched in this frame; P is the
    // perspective length at the component's bottom row, score the match score.
    virtual void Update(const ConnectedComponent* comp, int32_t frameNumber, int32_t perspectiveLength,
                        double score, FrameWork* fw);
    // The deletion decision, given back only through the four flags; rate is
    // the engine's rate value, reference its 8-bit slow-average image.
    virtual void CheckDelete(double rate, int32_t frameNumber, DllConfigDataAlg_5_0* config, int32_t width,
                             int32_t height, bool* deleteIt, bool* asStationary, bool* leaving,
                             bool* backgroundChanged, const cv::Mat& reference, FrameWork* fw);
    // Starts a track from a component; width x height is the analysis size
    // and imageBytes their product (the snapshot's size).
    virtual void Init(const ConnectedComponent* comp, DllConfigDataAlg_5_0* config, int32_t frameNumber,
                      int32_t width, int32_t height, int32_t imageBytes, FrameWork* fw);
    // Snapshot of the object's pixels and foreground mask under its newest
    // rectangle; nullptr when it cannot be made.
    virtual CStationaryObject* CreateStationaryObject(const uint8_t* frame, const uint8_t* foreground,
                                                      int32_t step);

    // --- other operations
    // Asks the engine's classifier for the class and confidence.
    void Classify(DllConfigDataAlg_5_0* config, int32_t objectCount, DllData* data, int64_t seconds,
                  BgModel* model, const cv::Mat* ringFrame);
    // Ends the track and returns the record to the pool; a record not in use
    // is left alone, so each track is released once.
    void Release();
    // Speed in metres per second over the newest ten path entries.
    double GetSpeed() const;
    // Pixels from the centre of the first path rectangle to the newest one's.
    int32_t DistanceFromStart() const;
    // The newest path rectangle moved by the smoothed speed to frame f.
    IppiRect PredictRect(int32_t frameNumber) const;
    // Counts one result of the engine's background-change test.
    void CountFlags(bool c, bool d, bool s);
    // Match test of one component against this record (with the matching).
    bool Match(const ConnectedComponent* comp, bool bgModelling, int32_t perspectiveLength, double rate,
               int32_t frameNumber, int32_t* matchType, double* score, double* distance);
    static void MinRectDistances(const IppiRect& a, const IppiRect& b, int32_t* mx, int32_t* my);

    // Displacement of an object from those of its two opposite edges, robust
    // against one edge jumping.
    static double RobustDisplacement(double d1, double d2, double dLast);
    // Running mean and variance after the n-th value x.
    static void RunningMeanVar(int32_t n, double* mean, double* var, double x);

    // The newest path rectangle; all -1 for an empty path.
    IppiRect NewestRect() const;
    bool InUse() const { return m_bInUse; }

    // --- fields
    AlarmContext* m_pContext = nullptr;
    int32_t m_iID = 0;
    cv::Mat m_bgSnapshot;  // 8-bit, analysis size, row step = width; empty when not in use
    int32_t m_iLastFrame = 0;
    double MnY = 0.0;
    double MnU = 0.0;
    double MnV = 0.0;
    double MnE = 0.0;
    double SDE = 0.0;
    double m_dAvgScore = 1.0;
    int64_t m_llStartTime = 0;     // seconds
    int64_t m_llLastMoveTime = 0;  // seconds
    bool m_bStationary = false;
    bool m_bReported = false;
    int32_t m_iMaxWidth = 0;
    int32_t m_iMaxHeight = 0;
    int32_t m_iMaxCentreX = 0;
    int32_t m_iMinCentreX = 0;
    int32_t m_iMaxCentreY = 0;
    int32_t m_iMinCentreY = 0;
    std::vector<PathInfo> m_path;  // never shortened while the track lives
    bool m_bLeaving = false;
    int32_t m_iBgChangeState = 0;  // 0 not tested, 1 unchanged, 2 changed
    int32_t m_iCountS = 0;
    int32_t m_iCountD = 0;
    int32_t m_iCountC = 0;
    int32_t m_iClass = 0;
    int32_t m_iConfidence = 0;
    double m_dWidthRatio = 0.0;
    double m_dHeightRatio = 0.0;
    int32_t m_iLastSpeedX = 0;
    int32_t m_iLastSpeedY = 0;
    double m_avgSpeedX = 0.0;
    double m_avgSpeedY = 0.0;
    double m_dMeanSpeed = 0.0;
    double m_dMeanSpeedSqr = 0.0;
    double m_dMeanVelocityX = 0.0;
    double m_dMeanVelocityY = 0.0;
    double m_dMeanVelocitySqrX = 0.0;
    double m_dMeanVelocitySqrY = 0.0;
    double m_dRunSpeed = 0.0;
    double m_dVarSpeed = 0.0;
    double m_dRunVelocityX = 0.0;
    double m_dRunVelocityY = 0.0;
    double m_dVarVelocityX = 0.0;
    double m_dVarVelocityY = 0.0;
    bool m_bConfirmed = false;
    double m_dAngleChange = 0.0;
    double m_dLastAngle = 0.0;
    double m_dAngleChangeLast = 0.0;
    int32_t m_iNumAngleOver20 = 0;
    int32_t m_iNumAngleOver10 = 0;
    float m_fHistogram[64] = {};
    bool m_bMerged = false;
    int32_t m_iMergeSpeedX = 0;
    int32_t m_iMergeSpeedY = 0;
    double m_dMergeAvgSpeedX = 0.0;
    double m_dMergeAvgSpeedY = 0.0;
    double m_dMergeColourR = 0.0;
    double m_dMergeColourG = 0.0;
    double m_dMergeColourB = 0.0;
    int32_t m_iArea = 0;
    int32_t m_iPerimeter = 0;
    // Between Init and Release: the track is live. Release acts only on a live
    // track, so a long-released record sends no second release datagram.
    bool m_bInUse = false;

private:
    // The foreground-confirmation tests of one update; may set m_bConfirmed.
    void CheckForeground(const ConnectedComponent* comp, int32_t dt, int32_t perspectiveLength, double diff);
    // The colour datagram (class -1 and no colour text: the release datagram)
    // to the local object-matching service, when the camera has an id and the
    // service a port.
    void SendColourMessage(int32_t cls, const std::string& colourText);
    // Perspective length at an image row from the engine's configuration, at least 1.
    int32_t PerspectiveAt(int32_t row) const;
    TrackerBaseEngine* Engine() const { return m_pContext ? m_pContext->m_pEngine : nullptr; }
};

}  // namespace lensward
