// The trackers of the perspective run modes: person-sized rules from the
// camera model, and the per-geometry deletion, pair and validity settings.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "engine/frame_work.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"
#include "tracking/camera_model.h"
#include "tracking/tracker.h"

namespace lensward {

using img::clampToInt32;
using img::truncToInt32;

namespace {

}  // namespace

// The model may be null: the methods of this class test the pointer and fall back to the base rule
// or to a size of zero.
CTrackerPrespecitve::CTrackerPrespecitve(CCameraModel* model) : m_pCameraModel(model) { SetPerspective(true); }

void CTrackerPrespecitve::LoadSettings(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height,
                                       CClassifier* classifier) {
    CTracker::LoadSettings(cfg, width, height, classifier);
}

bool CTrackerPrespecitve::IsValidNewObject(const ConnectedComponent* d) {
    const bool base = CTracker::IsValidNewObject(d);
    // Without a camera model nothing counts as too small and the base check alone decides.
    const bool small = m_pCameraModel != nullptr && m_pCameraModel->IsSmallerThanPerson(d->m_rect, true);
    Log(0x1000000, 0, "     bIsVerySmallObj = %d", small ? 1 : 0);
    return base && !small;
}

// With a camera model, Update receives the height of a person whose bottom right corner is that of
// the chosen box, so the scale follows the place in the image. For bottom edges at 300 and 320 the
// model is asked at 300.
void CTrackerPrespecitve::UpdateMatchedObject(TrackedRect* t, int32_t frame) {
    if (m_pCameraModel == nullptr) {
        CTracker::UpdateMatchedObject(t, frame);
        return;
    }
    const IppiRect c = t->GetRect();
    const IppiRect m = t->GetMeasuredRect();
    // The box whose bottom edge is higher in the image (the smaller y) sets
    // the scale, the measurement on a tie, as in the segmentation's update.
    const IppiRect& b = (int64_t{c.y} + c.height < int64_t{m.y} + m.height) ? c : m;
    IppiPoint tl{0, 0};
    PersonSize size{0, 0};
    m_pCameraModel->GetPersonTopLeft(&tl, clampToInt32(int64_t{b.x} + b.width), clampToInt32(int64_t{b.y} + b.height),
                                     &size);
    t->Update(frame, size.height);
}

// Here x and y are a box's top left corner, as DrawDwellTimes passes them, so the model is asked
// for the opposite corner; only the size is used. The thresholds shrink where a person appears
// smaller.
void CTrackerPrespecitve::GetMotionThresholds(int32_t x, int32_t y, double* tx, double* ty) {
    if (m_pCameraModel == nullptr) {
        CTracker::GetMotionThresholds(x, y, tx, ty);
        return;
    }
    IppiPoint br{0, 0};
    PersonSize size{0, 0};
    m_pCameraModel->GetPersonBottomRight(&br, x, y, &size);
    *tx = size.width * m_dVerticalMotionFraction;
    *ty = size.height * m_dHorizontalMotionFraction;
}

void CTrackerPrespecitve::LogObjects(int32_t /*unused*/, int32_t frame, int32_t label) {
    for (const TrackedRect& t : m_objects) {
        if (!t.m_bValid || t.m_nLastSeenFrame != frame) continue;
        const IppiRect r = t.GetRect();
        // Stays at zero without a camera model, so the line then ends in 0 x 0.
        PersonSize size{0, 0};
        if (m_pCameraModel != nullptr) {
            IppiPoint tl{0, 0};
            m_pCameraModel->GetPersonTopLeft(&tl, clampToInt32(int64_t{r.x} + r.width),
                                             clampToInt32(int64_t{r.y} + r.height), &size);
        }
        char line[512];
        std::snprintf(line, sizeof line, "Frame %d %d ID %d Obj (%d, %d) %d x %d BRPrsnSz %d x %d", label, frame,
                      t.m_nId, r.x, r.y, r.width, r.height, size.width, size.height);
        Log(0x40, 0, "%s", line);
    }
}

// --- angled ------------------------------------------------------------------------

void CTracker45Deg::LoadSettings(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height, CClassifier* classifier) {
    // The base load must come first: the fixed values below then replace whatever it stored in the
    // same fields.
    CTracker::LoadSettings(cfg, width, height, classifier);
    m_iDeleteObjSize = 110;
    m_iPairFrames = 8;
    m_iPairHighPercent = 90;
    m_iPairLowPercent = 75;
}

// A track is kept for m_iFps frames after its split, however stale it is: at 25 frames per second
// a split in frame 100 rules out deletion before frame 125.
bool CTracker45Deg::ShouldDelete(TrackedRect* t, int32_t frame) {
    return int64_t{frame} - t->m_nSplitFrame >= m_iFps && IsStale(t, frame);
}

bool CTracker45Deg::IsValidObject(TrackedRect* t, int32_t /*frame*/) {
    bool travelled = true;
    if (m_bUseMinTravel) {
        const IppiRect r = t->GetRect();
        // The required travel scales with the perspective length at the box's bottom edge,
        // relative to 5.0: a distance of 40 becomes 80 where the length is 10. Without a
        // configuration the ratio is 1 and the distance applies unscaled.
        const double length =
            m_pConfig != nullptr ? m_pConfig->GetPerspectiveLength(clampToInt32(int64_t{r.y} + r.height)) : 5.0;
        travelled = t->MinTravelMet(truncToInt32(m_dMinTravelDist * length / 5.0));
    }
    // Raising a negative setting to 0 matters before the unsigned cast, which would turn -1 into
    // 4294967295 frames.
    const bool mature = t->IsMature(static_cast<uint32_t>(std::max(m_iMaturityHistoryFrames, 0)),
                                    m_iMaturitySplitFrames);
    return travelled && mature;
}

// --- overhead ------------------------------------------------------------------------

void CTracker90Deg::LoadSettings(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height, CClassifier* classifier) {
    CTracker::LoadSettings(cfg, width, height, classifier);
    m_iDeleteObjSize = 110;
    m_iPairFrames = 3;
    m_iPairHighPercent = 90;
    m_iPairLowPercent = 75;
}

bool CTracker90Deg::ShouldDelete(TrackedRect* t, int32_t frame) {
    if (CTracker::ShouldDelete(t, frame)) return true;
    // A track the base rule would keep is still deleted once its box is smaller than a person;
    // without a model only the base rule counts.
    return m_pCameraModel != nullptr && m_pCameraModel->IsSmallerThanPerson(t->GetRect(), true);
}

void CTracker90Deg::MatchObjects(FrameWork* /*fw*/, int32_t /*frame*/, uint8_t* /*flags*/) {}

bool CTracker90Deg::IsValidObject(TrackedRect* t, int32_t /*frame*/) {
    // Unlike the angled tracker, the distance is not scaled by position, so 40 means 40 pixels
    // anywhere in the image.
    const bool travelled = m_bUseMinTravel ? t->MinTravelMet(truncToInt32(m_dMinTravelDist)) : true;
    const bool mature = t->IsMature(static_cast<uint32_t>(std::max(m_iMaturityHistoryFrames, 0)), 3);
    return travelled && mature;
}

}  // namespace lensward
