// Segmentation: turns the frame's extracted objects into one measurement per
// tracked object, lets the camera-specific variant split tracked objects that
// hold several people, and leaves the rest (merged when close) as candidates
// for new tracked objects.
//
// CSegmentation is the family's interface and the plain "Blob" segmentation;
// CSegmentationPrespective adds the person-size rules of a camera model.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/connected_component.h"
#include "hostapi/types.h"

class DllConfigDataAlg_5_0;

namespace lensward {

struct BgModel;
struct FrameWork;
class TrackedRect;
struct TrackCandidate;
class CCameraModel;

class CSegmentation {
public:
    CSegmentation();
    virtual ~CSegmentation();
    CSegmentation(const CSegmentation&) = delete;
    CSegmentation& operator=(const CSegmentation&) = delete;

    virtual void Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height);
    // a grown by the merge margins shares a pixel with b.
    virtual bool IsWithinMergeDistance(IppiRect a, IppiRect b, int32_t percentW, int32_t percentH);
    // The per-frame pipeline; the background model is not read.
    virtual void GetMeasureAndNewObjs(FrameWork* fw, int32_t frame, std::vector<TrackedRect>* tracks, BgModel* bg);
    virtual void ComputeAreaGain(TrackedRect* a, IppiRect measurementA, TrackedRect* b, IppiRect measurementB,
                                 ConnectedComponent* object, int32_t* gainA, int32_t* gainB);
    virtual bool IsMergedBoxPersonSized(IppiRect measurement, IppiRect object);
    virtual void PreprocessObjects(FrameWork* fw);
    virtual void SplitTracks(FrameWork* fw, std::vector<TrackedRect>* tracks, int32_t frame);
    virtual void MergeCloseObjects(FrameWork* fw);
    virtual bool IsLargerThanPerson(IppiRect r, bool strict);
    virtual void UpdateTrackFromMeasurement(TrackedRect* t, int32_t frame);
    virtual void RefineTrack(FrameWork* fw, TrackedRect* t);
    virtual void DeleteSmallObjects(FrameWork* fw, int32_t frame);
    virtual uint8_t* ComputeEdgeImage(const uint8_t* grey, int32_t step);
    virtual uint8_t* ComputeEdgeImageMedian(const uint8_t* grey, int32_t step, int32_t unused1, int32_t unused2);
    virtual int32_t GetType();

    // Every object of the last frame as the measurement step saw it (views).
    const std::vector<ConnectedComponent>& GetObjectCopy() const { return m_objectCopy; }
    int32_t GetMergeDistance() const { return m_iMergeDistance; }
    int32_t GetMergePercent() const { return m_iMergePercent; }
    bool GetSunlight() const { return m_bSunlight; }
    int32_t GetBufferCapacity() const { return m_iBufferCapacity; }

    // Greedy polyline reduction of an outline into out; returns the longest kept segment.
    static int32_t SimplifyContour(const std::vector<IppiPoint>& points, std::vector<IppiPoint>& out,
                                   int32_t tolerance);

    // Settings larger than any analysis size are held at this many pixels.
    static constexpr int32_t kMaxMergeDistance = 10000;

protected:
    // Erases object i of the frame's list with "Frame %d Deleting (%d, %d) %d x %d <reason>".
    static void eraseObject(FrameWork* fw, size_t i, int32_t frame, const char* reason);

    void buildCandidates(FrameWork* fw, std::vector<TrackedRect>& tracks);
    void buildMeasurements(FrameWork* fw, std::vector<TrackedRect>& tracks, std::vector<IppiRect>& meas);
    void absorb(FrameWork* fw, TrackCandidate& c, IppiRect& m);
    bool acceptAdjacent(const ConnectedComponent& o, const IppiRect& m);
    void updateTracks(FrameWork* fw, std::vector<TrackedRect>& tracks, const std::vector<IppiRect>& meas,
                      int32_t frame);

    DllConfigDataAlg_5_0* m_pConfig = nullptr;  // not owned
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    std::vector<ConnectedComponent> m_objectCopy;
    int32_t m_iBufferCapacity = 110;
    std::vector<uint8_t> m_keep;    // 1 = still free, 0 = absorbed by a tracked object
    std::vector<uint8_t> m_shared;  // 1 = candidate of two or more tracked objects
    std::vector<uint8_t> m_tried;   // scratch marks of the best-overlap and adjacent steps
    int32_t m_iMergeDistance = 20;
    int32_t m_iMergePercent = 100;
    bool m_bSunlight = false;
    bool m_bLoaded = false;
};

// One object of a tracked object that is being split into groups.
struct GroupMember {
    uint32_t m_nObject = 0;  // into the frame's object list
    int32_t m_iGroup = -1;  // -1 = not yet in a group
    bool m_bVisited = false;
};

struct ObjectGroup {
    int32_t m_iGroup = 0;
    IppiRect m_rect{0, 0, 0, 0};
};

class CSegmentationPrespective : public CSegmentation {
public:
    explicit CSegmentationPrespective(CCameraModel* camera);
    ~CSegmentationPrespective() override;

    void Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) override;
    void ComputeAreaGain(TrackedRect* a, IppiRect measurementA, TrackedRect* b, IppiRect measurementB,
                         ConnectedComponent* object, int32_t* gainA, int32_t* gainB) override;
    bool IsMergedBoxPersonSized(IppiRect measurement, IppiRect object) override;
    bool IsLargerThanPerson(IppiRect r, bool strict) override;
    void UpdateTrackFromMeasurement(TrackedRect* t, int32_t frame) override;
    void RefineTrack(FrameWork* fw, TrackedRect* t) override;
    void DeleteSmallObjects(FrameWork* fw, int32_t frame) override;
    uint8_t* ComputeEdgeImage(const uint8_t* grey, int32_t step) override;
    uint8_t* ComputeEdgeImageMedian(const uint8_t* grey, int32_t step, int32_t unused1, int32_t unused2) override;

    // The median edge image and its row step (null and 0 before Init).
    uint8_t* GetEdgeImage(int32_t* step);
    int32_t GetHistoryFrames() const { return m_iHistoryFrames; }

    void CollectTrackObjects(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                             std::vector<GroupMember>& members);
    void BuildDistanceMatrix(const std::vector<GroupMember>& members, const std::vector<ConnectedComponent>& objects,
                             int32_t* matrix);
    void ResetGroups(std::vector<GroupMember>& members);
    void GrowGroup(std::vector<GroupMember>& members, const int32_t* matrix,
                   const std::vector<ConnectedComponent>& objects, int32_t* groupId, IppiRect* groupRect);
    bool MergeOverlappingGroups(std::vector<ObjectGroup>& groups, double fraction, bool remove);
    void MergeNearGroups(std::vector<ObjectGroup>& groups, double fraction);
    // Moves the group that best continues the track's direction to the end (it
    // stays with the track) and records the split in the track's blob history.
    void KeepBestDirectionLast(TrackedRect* t, std::vector<ObjectGroup>& groups, int32_t frame);
    void SplitTrackIntoGroups(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                              std::vector<GroupMember>& members, const int32_t* matrix,
                              std::vector<TrackedRect>& newTracks, int32_t frame);
    // Profile entries are (low, high) pairs; see the definition.
    void TrimRowProfile(std::vector<ShapeSpan>& profile, IppiRect* r, bool horizontal);
    IppiRect TrimSideColumns(const ConnectedComponent* object);
    bool IsThin(const ConnectedComponent* object);
    static double CentralMoment(const std::vector<IppiPoint>& points, int32_t p, int32_t q);

    // Person box whose top-left (BottomRight) or bottom-right (TopLeft) corner is (x, y).
    void personBottomRight(int32_t x, int32_t y, int32_t* pw, int32_t* ph);
    void personTopLeft(int32_t x, int32_t y, int32_t* pw, int32_t* ph);

    // A group split needs an n x n distance matrix; more members than this are not split.
    static constexpr size_t kMaxGroupMembers = 1024;

protected:
    // Sum of the smoothed edge image at the contour points that lie inside it.
    int64_t edgeSumAtContour(const ConnectedComponent& o) const;
    bool isThinAndLong(const ConnectedComponent& o) const;

    CCameraModel* m_pCamera = nullptr;  // not owned
    int32_t m_iHistoryFrames = 1;
    int32_t m_iImageStep8 = 0;
    int32_t m_iImageStep16 = 0;
    int32_t m_iImgWidth = -1;  // size the images were made for
    int32_t m_iImgHeight = -1;
    cv::Mat m_edgeSmooth;  // 8-bit, zero until ComputeEdgeImage runs
    cv::Mat m_dx, m_dy;    // 16-bit signed scratch
    cv::Mat m_magnitude;   // 8-bit scratch
    cv::Mat m_edgeMedian;  // 8-bit, zero until ComputeEdgeImageMedian runs
};

// The overhead camera: person-size merge margins, a fixed noise for corners
// that jump, and corner-seeded splitting of tracked objects holding several people.
class CSegmentation90Deg : public CSegmentationPrespective {
public:
    explicit CSegmentation90Deg(CCameraModel* camera);

    void Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) override;
    bool IsWithinMergeDistance(IppiRect a, IppiRect b, int32_t percentW, int32_t percentH) override;
    void UpdateTrackFromMeasurement(TrackedRect* t, int32_t frame) override;
    void SplitTracks(FrameWork* fw, std::vector<TrackedRect>* tracks, int32_t frame) override;
    int32_t GetType() override { return 2; }

    // Corner numbering of the measured box: 0 bottom-left, 1 bottom-right, 2 top-right, 3 top-left.
    void FindCornerObjects(IppiRect r, const std::vector<ConnectedComponent>& objects,
                           const std::vector<GroupMember>& members, int32_t nearest[4], int32_t order[4]);
    void GroupByContourDistance(std::vector<GroupMember>& members, const int32_t* matrix,
                                const std::vector<ConnectedComponent>& objects, int32_t* groupId,
                                IppiRect* groupRect);
    bool IsWideTrack(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                     const std::vector<GroupMember>& members, int32_t length);
    bool SplitIntoCornerGroups(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                               std::vector<GroupMember>& members, const int32_t* matrix,
                               std::vector<TrackedRect>& newTracks, int32_t frame);
    bool SplitOffCornerGroup(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                             std::vector<GroupMember>& members, const int32_t* matrix,
                             std::vector<TrackedRect>& newTracks, int32_t frame);
};

}  // namespace lensward
