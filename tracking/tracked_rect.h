// One object followed by the tracker family: two constant-velocity corner
// filters (top-left, bottom-right), this frame's prediction and measurement,
// the candidates the segmentation gave it, box and velocity histories, a ring
// of recent prediction errors, class, dwell and travel extents. It writes its
// own object element of the frame document.
//
// The record is a plain value: copied and moved with all its vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/connected_component.h"
#include "hostapi/types.h"

class DllConfigDataAlg_5_0;

namespace lensward {

struct FrameWork;

// One entry of a record's candidate list, rebuilt by the segmentation each frame.
struct TrackCandidate {
    uint32_t m_nObject = 0;             // index into the frame's component list
    double m_dObjectCoverage = 0.0;     // |predicted box ∩ object| / |object|
    double m_dPredictedCoverage = 0.0;  // |predicted box ∩ object| / |predicted box|
    double m_dBestObjectCoverage = 0.0;
    bool m_bShared = false;  // candidate of two or more records
    bool m_bTaken = false;   // absorbed into this record's measurement
};

// Corner state of one filter: position (pixels) and velocity (pixels per frame).
struct CornerState {
    double x = 0.0;
    double y = 0.0;
    double vx = 0.0;
    double vy = 0.0;
};

using Matrix4 = std::array<double, 16>;  // row-major, order x, y, vx, vy
using Matrix2 = std::array<double, 4>;   // row-major, order x, y

struct MeasuredBox {
    double x = 0.0;
    double y = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

// Recent |measurement - prediction| per corner coordinate.
struct DisplacementRing {
    IppiPoint topLeft[5];
    IppiPoint bottomRight[5];
    int32_t index;  // slot the next push writes
};

// The parts into which the record was divided in one frame.
struct BlobHistoryEntry {
    std::vector<IppiRect> parts;
    int32_t frame = 0;
};

struct CornerVelocities {
    double vxTopLeft = 0.0;
    double vyTopLeft = 0.0;
    double vxBottomRight = 0.0;
    double vyBottomRight = 0.0;
};

// Occupancy profile of the measured box: (left, right) per row or (top, bottom)
// per column; an entry is empty when hi does not exceed lo.
using Profile = std::vector<ShapeSpan>;

class TrackedRect {
public:
    // A blank record (TrackedRect::Init, empty vectors); split operations fill it.
    TrackedRect();
    // x = -1 leaves both corners at 0. The tracker passes variances of 100.0.
    TrackedRect(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, double positionVariance,
                double velocityVariance, int32_t fill, int32_t frame);

    void Init();
    void ResetRing();

    IppiRect GetRect() const;
    IppiRect GetMeasuredRect() const;
    IppiRect GetPredictedRect() const;

    void SetMeasurement(int32_t x, int32_t y, int32_t width, int32_t height);
    void PushDisplacementRing();
    void SumBlobFill(const FrameWork* fw);
    void ComputeMotionThresholds(double t[4], int32_t frame) const;
    void Update(int32_t frame, int32_t scale);
    void PushHistory();
    // Drops all but the newest `keep` boxes and velocities and all but the
    // newest kBlobHistoryKept blob-history entries: what the readers use.
    void TrimHistories(size_t keep);
    // The separation tests read the newest 15 blob-history entries and want 16.
    static constexpr size_t kBlobHistoryKept = 16;
    void UpdateTravelBox(int32_t x, int32_t y, int32_t width, int32_t height);
    int32_t UpdateDwell(double thresholdX, double thresholdY);

    bool LastTwoRectsEqual() const;
    bool MinTravelMet(int32_t distance) const;
    bool IsMature(uint32_t historyFrames, int32_t framesAfterSplit) const;
    void SumCentreMotion(int32_t frames, int32_t* sumX, int32_t* sumY) const;
    int32_t DirectionScore(int32_t x, int32_t y, int32_t width, int32_t height, int32_t frames) const;

    void FormatObjectXML(std::string* out, const DllConfigDataAlg_5_0* cfg, int32_t x, int32_t y, int32_t width,
                         int32_t height, bool perspective) const;
    void WriteCurrentXML(std::string* out, const DllConfigDataAlg_5_0* cfg, bool perspective);
    void WriteHistoryXML(std::string* out, const DllConfigDataAlg_5_0* cfg, uint32_t index, bool perspective);

    // --- profiles and splitting (tracked_profiles.cpp) -----------------------
    int32_t BuildRowProfile(const FrameWork* fw, Profile* profile, int32_t size) const;
    void BuildRowProfileMasked(const FrameWork* fw, Profile* profile, int32_t size) const;
    static void RectFromProfile(IppiRect* out, const Profile& profile, int32_t first, int32_t last, int32_t x);
    bool SplitAtGap(int32_t frame, const Profile& profile, int32_t gapLength, std::vector<TrackedRect>* newRecords);
    bool SplitAtGapByArea(int32_t frame, const Profile& profile, int32_t gapLength,
                          std::vector<TrackedRect>* newRecords);
    void CopyFrom(uint32_t part, TrackedRect* source, int32_t frames);
    void SplitByProfile(int32_t frame, const std::vector<IppiPoint>& heads, const Profile& profile,
                        int32_t personWidth);
    bool SplitMovingApart(int32_t gapLength, std::vector<TrackedRect>* newRecords);
    void IsFrontPartSeparating(int32_t gapLength, bool* stable, bool* notShrinking, bool* gapGrew) const;
    void IsBackPartSeparating(int32_t gapLength, bool* stable, bool* notShrinking, bool* gapGrew) const;
    void SplitFront(TrackedRect* source);
    void SplitBack(TrackedRect* source);

    // --- fields, in the record's order -----------------------------------------
    int32_t m_nId = 0;
    uint8_t m_bNewTrack = 0;
    uint8_t m_bHistoryWritten = 0;
    CornerState m_topLeft;
    CornerState m_bottomRight;  // x = right edge, y = bottom edge
    Matrix4 m_covTopLeft{};
    Matrix4 m_covBottomRight{};
    int32_t m_nReferenceFill = 0;
    CornerState m_predTopLeft;
    CornerState m_predBottomRight;
    Matrix4 m_predCovTopLeft{};
    Matrix4 m_predCovBottomRight{};
    MeasuredBox m_measurement;
    Matrix2 m_noiseTopLeft{};
    Matrix2 m_noiseBottomRight{};
    uint8_t m_bMatched = 0;
    int32_t m_nCurrentFill = 0;
    int32_t m_nLastSeenFrame = -1;
    DisplacementRing m_ring{};
    std::vector<TrackCandidate> m_candidates;
    std::vector<BlobHistoryEntry> m_blobHistory;
    int32_t m_nSplitFrame = -1;
    uint8_t m_bSplitMade = 0;
    int32_t m_nWideFrames = 0;
    std::vector<IppiRect> m_boxHistory;
    std::vector<CornerVelocities> m_velocityHistory;
    int32_t m_nAge = 0;
    uint8_t m_bValid = 0;
    int32_t m_nClass = 0;
    int32_t m_nClassConfidence = 100;
    int32_t m_nStillFrames = 0;
    int32_t m_nMaxWidth = -1;
    int32_t m_nMaxHeight = -1;
    int32_t m_nTravelMinX = -1;
    int32_t m_nTravelMinY = -1;
    int32_t m_nTravelExtentX = -1;
    int32_t m_nTravelExtentY = -1;

private:
    void separating(bool front, int32_t gapLength, bool* stable, bool* notShrinking, bool* gapGrew) const;
    void takeSplitPart(TrackedRect* source, bool front);
};

// A tracked box's double coordinate as an integer: truncate the value plus 0.5
// (NaN gives 0, values beyond int32 saturate).
int32_t roundCoord(double v);

// Names of the class indices written in object elements.
const char* className(int32_t index);

// Numbers of object elements: printf's "%W.Pf" and a plain integer, in the C
// locale whatever the process locale is.
void appendFixed(std::string* out, double v, int width, int precision);
void appendInt(std::string* out, int64_t v);

}  // namespace lensward
