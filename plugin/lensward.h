// The camera-obstruction detector: an engine whose motion step only keeps the
// background model up to date and whose obstruction test compares
// whole-image gradient-histogram descriptors.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "engine/tracker_base_engine.h"

namespace lensward {

class CLensward : public TrackerBaseEngine {
public:
    CLensward(DllConfigDataAlg_5_0* config, int* status, bool showDebugViews);
    ~CLensward() override;

    void LoadSettings() override;
    bool TrackMotion(FrameWork* fw) override;
    bool CheckCameraObstructed(FrameWork* fw) override;

    // Read-only views for tests and diagnostics.
    float sceneConsistentThreshold() const { return m_fSceneConsistentThreshold; }
    int minTamperingTime() const { return m_iMinTamperingTime; }
    int minFramesDiffFromPrevious() const { return m_iMinFramesDiffFromPrevious; }
    bool checkActive() const { return m_bActive; }
    int framesInCheck() const { return m_iFramesInCheck; }
    const cv::HOGDescriptor& descriptorComputer() const { return m_hog; }
    const std::vector<float>& referenceDescriptor() const { return m_referenceDescriptor; }

    // Frames of large change that lead to an active check.
    static constexpr int kFramesToActivate = 5;

protected:
    // The detector's own keys and the descriptor window.
    void LoadDetectorSettings();
    // Whole-image descriptor of `image` with the current window; false (and
    // `out` empty) when the image is smaller than the window or one block.
    bool ComputeDescriptor(const cv::Mat& image, std::vector<float>& out);
    void DropActiveCheck();

    float m_fSceneConsistentThreshold = static_cast<float>(1.9 * 0.0001);
    int32_t m_iMinTamperingTime = 5;         // seconds, at least 5
    int32_t m_iMinFramesDiffFromPrevious = 1;  // 0 or 1
    bool m_bActive = false;                  // an obstruction check is under way
    int32_t m_iFramesInCheck = 0;
    cv::Mat m_reference;                     // ring frame taken when the check became active
    std::vector<float> m_referenceDescriptor;
    cv::HOGDescriptor m_hog;
    bool m_bDescriptorUnusableLogged = false;
};

}  // namespace lensward
