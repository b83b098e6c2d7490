/*
 * Sets the class of the current record on each update, either to a fixed value or, for the
 * 45-degree indoor classifier, from votes that add up in the record.
 */
#include "classification/simple_classifiers.h"

#include "hostapi/log.h"
#include "tracking/camera_model.h"

namespace lensward {

namespace {

void setFixed(CClassifiedObject* rec, int32_t cls) {
    if (!rec) return;
    rec->m_iClass = cls;
    rec->m_iConfidence = 100;
}

}  // namespace

void CClassifyObjectPerson::UpdateClass(int32_t) { setFixed(m_pCurrent, kClassPerson); }
void CClassifyObjectVihecle::UpdateClass(int32_t) { setFixed(m_pCurrent, kClassCar); }
void CClassifyObjectUnknown::UpdateClass(int32_t) { setFixed(m_pCurrent, kClassUnknown); }

void CClassifyObjectVandry::RemoveObject(int32_t id) { CClassifier::RemoveObject(id); }
void CClassifyObjectVandry::UpdateClass(int32_t) {}

void CClassifyObject45DegIndoor::UpdateClass(int32_t) {
    CClassifiedObject* rec = m_pCurrent;
    if (!rec) return;
    const IppiRect r = GetLastRect();
    bool personLike = false;
    if (m_pCameraModel) {
        IppiPoint br{0, 0};
        PersonSize e{0, 0};
        m_pCameraModel->GetPersonBottomRight(&br, r.x, r.y, &e);
        const double h = r.height, w = r.width, eh = e.height, ew = e.width;
        // With an expected person 100 high and 40 wide, a box 80 high and 12 wide passes, as does
        // one 50 high and 40 wide; 50 high and 60 wide fails.
        personLike = (h >= 0.75 * eh && w >= 0.25 * ew) ||
                     (0.25 * eh <= h && h < 0.75 * eh && 0.75 * ew <= w && w < 1.25 * ew);
    } else if (!m_bWarnedNoModel) {
        // Run modes without a camera model: no expected person size, so every
        // object votes Unknown.
        m_bWarnedNoModel = true;
        Log(2, 0, "indoor45Deg classifier has no camera model in this run mode; objects stay Unknown");
    }
    if (personLike)
        ++rec->m_iPersonVotes;
    else
        ++rec->m_iUnknownVotes;
    // Integer division: against 7 unknown votes, 3 person votes are not enough (3 > 3 fails) but 4
    // are.
    rec->m_iClass = rec->m_iPersonVotes > rec->m_iUnknownVotes / 2 ? kClassPerson : kClassUnknown;
}

}  // namespace lensward
