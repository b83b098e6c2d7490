// The driver's per-frame work record and the size of its frame ring: all that
// the segmentation and the trackers need to know of the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/connected_component.h"

class DllData;

namespace lensward {

// Frames kept in the driver's ring.
constexpr int kRingSize = 9;

// Per-frame work record, built by the driver on its stack for one frame.
struct FrameWork {
    DllData* m_pData = nullptr;                 // the frame
    cv::Mat m_frameImage;                       // the luma plane, wrapped in place (step = width)
    int32_t m_iRingIndex = 0;                   // ring slot that holds this frame
    bool m_bReset = false;                      // relearn the background now
    bool m_bBgModelling = true;                 // from the camera state; off = frame differencing
    std::string* m_pAttributes = nullptr;       // the engine's frame attributes
    std::vector<ConnectedComponent> m_components;
    int64_t m_llSeconds = 0;                    // frame time / 10,000,000
    int64_t m_llFrameTime = 0;                  // 100 ns units
    int32_t m_iDiffThreshold = 30;
};

}  // namespace lensward
