// A confirmed object other than a person that stood still long enough to be
// deleted as stationary: a snapshot of its grey pixels and foreground mask
// under its last rectangle. The engine checks it once a second; its first
// check reports the deletion, and it goes once the scene at its place no
// longer looks like the snapshot (or two hours after the object last moved).
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "hostapi/types.h"

namespace lensward {

class CStationaryObject final {
public:
    // Copies the pixels of `frame` and `foreground` (both rows `step` bytes
    // apart) under `rect`, which the caller has placed inside both images.
    CStationaryObject(int32_t id, const IppiRect& rect, int32_t cls, int64_t lastMoveTime, const uint8_t* frame,
                      const uint8_t* foreground, int32_t step);
    ~CStationaryObject() = default;  // the patches are owned images
    CStationaryObject(const CStationaryObject&) = delete;
    CStationaryObject& operator=(const CStationaryObject&) = delete;

    // The delete element at the first call, nothing after it.
    virtual std::string GetXML(int64_t seconds);
    // One once-a-second check of the current frame (rows `step` bytes apart)
    // against the snapshot; true when the object has gone.
    bool IsGone(const uint8_t* frame, int32_t step, int64_t seconds);
    int32_t GetId() const { return m_iID; }
    // The delete element when no check has written it yet, else nothing.
    std::string OnDelete();

    // Read-only views.
    const IppiRect& Rect() const { return m_rect; }
    int32_t MaskCount() const { return m_iMaskCount; }
    int32_t LowCount() const { return m_iLowCount; }
    bool DeleteSent() const { return m_bSent; }

private:
    std::string deleteElement();

    int32_t m_iID = 0;
    IppiRect m_rect{0, 0, 0, 0};
    int32_t m_iClass = 0;
    int32_t m_iStep = 0;       // row step of both patches
    int32_t m_iMaskCount = 0;  // mask-patch pixels of at least 5
    int32_t m_iLowCount = 0;   // net checks with low correlation
    int64_t m_llLastMoveTime = 0;
    int64_t m_llSentTime = 0;  // seconds of the check that wrote the delete element
    // The delete element has been written; kept apart from the time so that a
    // first check at second 0 is not taken for "not sent".
    bool m_bSent = false;
    cv::Mat m_framePatch;
    cv::Mat m_maskPatch;
};

}  // namespace lensward
