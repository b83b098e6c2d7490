// Stationary objects: the snapshot an alarm object leaves behind when it is
// deleted for standing still, and the once-a-second test whether it is gone.
#include "engine/stationary_object.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "engine/tracker_base_engine.h"
#include "hostapi/dll_data.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

namespace {

constexpr uint32_t kLogStationary = 0x10000;
constexpr int64_t kMaxStationarySeconds = 7200;
constexpr float kGoneCorrelation = 0.35f;
constexpr int32_t kGoneLowCount = 3;
constexpr uint8_t kMaskCountFloor = 5;  // the count takes values >= 5, the sums values > 5

}  // namespace

CStationaryObject::CStationaryObject(int32_t id, const IppiRect& rect, int32_t cls, int64_t lastMoveTime,
                                     const uint8_t* frame, const uint8_t* foreground, int32_t step)
    : m_iID(id), m_rect(rect), m_iClass(cls), m_llLastMoveTime(lastMoveTime) {
    m_framePatch.create(rect.height, rect.width, CV_8UC1);
    m_maskPatch.create(rect.height, rect.width, CV_8UC1);
    m_iStep = static_cast<int32_t>(m_framePatch.step);
    const size_t offset = static_cast<size_t>(rect.y) * static_cast<size_t>(step) + static_cast<size_t>(rect.x);
    img::copy8u(frame + offset, step, m_framePatch.data, m_iStep, rect.width, rect.height);
    img::copy8u(foreground + offset, step, m_maskPatch.data, static_cast<int>(m_maskPatch.step), rect.width,
                rect.height);
    int64_t n = 0;
    img::countInRange8u(m_maskPatch.data, static_cast<int>(m_maskPatch.step), rect.width, rect.height,
                        kMaskCountFloor, 255, &n);
    m_iMaskCount = static_cast<int32_t>(n);
}

std::string CStationaryObject::deleteElement() {
    char text[256];
    std::snprintf(text, sizeof text, "<delete id='%d'/>", m_iID);
    m_bSent = true;
    return text;
}

std::string CStationaryObject::GetXML(int64_t seconds) {
    Log(kLogStationary, 0, "stationary objed %d: iSeconds is %" PRId64 ", iSent is %" PRId64, m_iID,
        seconds - m_llLastMoveTime, seconds - m_llSentTime);
    if (m_bSent) return std::string();
    Log(kLogStationary, 0, "object %d stationary for %" PRId64 " seconds", m_iID, seconds - m_llLastMoveTime);
    m_llSentTime = seconds;
    return deleteElement();
}

bool CStationaryObject::IsGone(const uint8_t* frame, int32_t step, int64_t seconds) {
    if (seconds - m_llLastMoveTime > kMaxStationarySeconds) return true;
    if (!frame || step < m_rect.x + m_rect.width) return false;

    // Correlation of the stored and the current pixels under the mask, in
    // single precision as the check has always been made.
    float sa = 0.0f, sb = 0.0f, sab = 0.0f, saa = 0.0f, sbb = 0.0f;
    for (int y = 0; y < m_rect.height; ++y) {
        const uint8_t* mask = m_maskPatch.ptr<uint8_t>(y);
        const uint8_t* patch = m_framePatch.ptr<uint8_t>(y);
        const uint8_t* now = frame + static_cast<size_t>(m_rect.y + y) * static_cast<size_t>(step) +
                             static_cast<size_t>(m_rect.x);
        for (int x = 0; x < m_rect.width; ++x) {
            if (mask[x] <= kMaskCountFloor) continue;
            const float a = patch[x];
            const float b = now[x];
            sa += a;
            sb += b;
            sab += a * b;
            saa += a * a;
            sbb += b * b;
        }
    }
    const float n = static_cast<float>(m_iMaskCount);
    const float nn = n * n;
    const float cov = sab / n - sa * sb / nn;
    // A flat patch or a flat scene makes this 0 / 0: NaN is not below the
    // threshold, so the object counts as still there.
    const float r2 = cov * cov / ((saa / n - sa * sa / nn) * (sbb / n - sb * sb / nn));
    Log(kLogStationary, 0, "Object %3d Stationary? %4.2f", m_iID, static_cast<double>(r2));
    if (r2 < kGoneCorrelation)
        ++m_iLowCount;
    else if (m_iLowCount > 0)
        --m_iLowCount;
    return m_iLowCount > kGoneLowCount;
}

std::string CStationaryObject::OnDelete() {
    Log(kLogStationary, 0, "deleteing stationary object %d", m_iID);
    // Gone at its first check (two hours after the last move, after a jump of
    // the frame time): the deletion has not been reported yet.
    return m_bSent ? std::string() : deleteElement();
}

CStationaryObject* alarmInfo::CreateStationaryObject(const uint8_t* frame, const uint8_t* foreground,
                                                     int32_t step) {
    const TrackerBaseEngine* e = Engine();
    if (!frame || !foreground || !e || m_path.empty()) return nullptr;
    // Only the part of the rectangle inside the analysis image is kept.
    IppiRect box = NewestRect();
    if (!RectangleIntersect(&box, IppiRect{0, 0, std::min(e->m_iWidth, step), e->m_iHeight})) return nullptr;
    try {
        return new CStationaryObject(m_iID, box, m_iClass, m_llLastMoveTime, frame, foreground, step);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const cv::Exception&) {
        return nullptr;
    }
}

void TrackerBaseEngine::ProcessStationaryObjects(DllData* frame, int64_t seconds) {
    Log(kLogStationary, 0, "Processing stationary objects...");
    const uint8_t* image = frame ? frame->GetImage() : nullptr;
    for (size_t i = 0; i < m_stationary.size();) {
        CStationaryObject* so = m_stationary[i];
        Log(kLogStationary, 0, "Processing stationary object %d, stationary for ?? seconds", so->GetId());
        if (so->IsGone(image, m_iWidth, seconds)) {
            if (frame) frame->AppendXML(so->OnDelete().c_str());
            delete so;
            m_stationary.erase(m_stationary.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        if (frame) frame->AppendXML(so->GetXML(seconds).c_str());
        ++i;
    }
}

void TrackerBaseEngine::DropStationaryObjects() {
    for (CStationaryObject* so : m_stationary) {
        // Not yet reported: the driver writes the delete with the next frame.
        if (!so->DeleteSent()) m_pendingDeleteIds.push_back(so->GetId());
        delete so;
    }
    m_stationary.clear();
}

}  // namespace lensward
