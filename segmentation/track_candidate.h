// One frame object that lies near a tracked object's predicted box: an entry of
// the tracked object's candidate list, rebuilt by the segmentation every frame.
#pragma once

#include <cstdint>

namespace lensward {

struct TrackCandidate {
    uint32_t m_uIndex = 0;             // index into the frame's object list when the list was built
    double m_dObjCoverage = 0.0;       // |predicted box ∩ object| / |object|
    double m_dPredCoverage = 0.0;      // |predicted box ∩ object| / |predicted box|
    double m_dBestObjCoverage = 0.0;   // the highest object coverage over all tracked objects
    bool m_bShared = false;            // the object is a candidate of two or more tracked objects
    bool m_bTaken = false;             // absorbed into this tracked object's measurement
};

}  // namespace lensward
