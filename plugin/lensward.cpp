#include "plugin/lensward.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <opencv2/core.hpp>

#include "hostapi/config.h"
#include "hostapi/log.h"

namespace lensward {

namespace {

constexpr const char* kObstructedAttribute = " cameraobstructed='1'";
constexpr int kMinTamperingTimeFloor = 5;
constexpr int kBackoffFrames = 23;    // frames after a relearn before testing resumes
constexpr int kFrameDiffLevel = 30;   // a pixel differs from its predecessor at this difference

// atoi without its undefined overflow: out-of-range numbers saturate.
int parseInt(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Pixels of `img` (8-bit) with values from `low` to 255, honouring the row step.
int64_t countAtLeast(const cv::Mat& img, uint8_t low) {
    int64_t n = 0;
    for (int y = 0; y < img.rows; ++y) {
        const uint8_t* p = img.ptr<uint8_t>(y);
        int c = 0;
        for (int x = 0; x < img.cols; ++x) c += p[x] >= low;
        n += c;
    }
    return n;
}

int ringSlot(int i) { return ((i % kRingSize) + kRingSize) % kRingSize; }

}  // namespace

CLensward::CLensward(DllConfigDataAlg_5_0* config, int* status, bool showDebugViews)
    : TrackerBaseEngine(config, status, showDebugViews) {
    // The engine's constructor ran the engine's own settings load only.
    m_bRemoveGhostPixels = false;
    m_bActive = false;
    m_iFramesInCheck = 0;
    // Decision: read the detector's own keys and set the descriptor window
    // here too, so a server that never calls SettingsChanged gets the
    // configured detector from the first analysed frame.
    LoadDetectorSettings();
}

CLensward::~CLensward() {
    m_referenceDescriptor.clear();
    m_referenceDescriptor.shrink_to_fit();
    m_reference.release();
}

void CLensward::LoadSettings() {
    TrackerBaseEngine::LoadSettings();
    LoadDetectorSettings();
}

void CLensward::LoadDetectorSettings() {
    char buf[80];
    if (m_pConfig) {
        m_pConfig->GetIniString("MinTamperingTime", "5", buf, sizeof buf);
        int t = parseInt(buf);
        if (t < kMinTamperingTimeFloor) {
            Log(2, 0, " CLensward::LoadSettings: illegal MinTamperingTime %d, changed to min value %d", t,
                kMinTamperingTimeFloor);
            t = kMinTamperingTimeFloor;
        }
        m_iMinTamperingTime = t;

        m_pConfig->GetIniString("SceneConsistentThreshold", "1.9", buf, sizeof buf);
        m_fSceneConsistentThreshold = static_cast<float>(std::atof(buf) * 0.0001);

        m_iMinFramesDiffFromPrevious = std::clamp(m_pConfig->GetIniInt("MinFramesDiffFromPrevious", 1), 0, 1);
    }

    m_hog.blockSize = cv::Size(16, 16);
    m_hog.blockStride = cv::Size(8, 8);
    m_hog.cellSize = cv::Size(8, 8);
    m_hog.nbins = 9;
    m_hog.winSize = cv::Size(std::max(0, m_iWidth) / 8 * 8, std::max(0, m_iHeight) / 8 * 8);
    m_bDescriptorUnusableLogged = false;

    // Decision: a reload that changes the analysis size drops an active check
    // whose reference descriptor no longer matches the new descriptor length
    // (comparing descriptors of different lengths would read past the shorter).
    if (m_bActive) {
        const bool usable = m_hog.winSize.width >= 16 && m_hog.winSize.height >= 16;
        if (!usable || m_referenceDescriptor.size() != m_hog.getDescriptorSize()) {
            Log(4, 0, "CLensward::LoadSettings: analysis size changed, drop active CO check");
            DropActiveCheck();
        }
    }
}

void CLensward::DropActiveCheck() {
    m_bActive = false;
    m_iFramesInCheck = 0;
    m_reference.release();
    m_referenceDescriptor.clear();
}

bool CLensward::ComputeDescriptor(const cv::Mat& image, std::vector<float>& out) {
    out.clear();
    const cv::Size win = m_hog.winSize;
    if (win.width < m_hog.blockSize.width || win.height < m_hog.blockSize.height || image.empty() ||
        image.cols < win.width || image.rows < win.height || image.type() != CV_8UC1) {
        if (!m_bDescriptorUnusableLogged) {
            Log(2, 0, "CLensward::CheckCameraObstructed:: image %dx%d too small for the descriptor, no obstruction test",
                image.cols, image.rows);
            m_bDescriptorUnusableLogged = true;
        }
        return false;
    }
    try {
        m_hog.compute(image, out, cv::Size(0, 0), cv::Size(0, 0));
    } catch (const cv::Exception& e) {
        Log(2, 0, "CLensward::CheckCameraObstructed:: descriptor failed: %s", e.what());
        out.clear();
        return false;
    }
    return !out.empty();
}

bool CLensward::TrackMotion(FrameWork* fw) {
    UpdateBackground(fw);
    UpdateBackgroundModel(fw);
    return true;
}

bool CLensward::CheckCameraObstructed(FrameWork* fw) {
    if (!fw) return false;
    // A configuration without a positive rate would make every frame "long
    // enough"; count such a camera as 1 frame per second.
    const int fps = std::max(1, m_pConfig ? m_pConfig->m_iFrameRate : 1);

    // 1. A relearned background restarts the counters and the back-off.
    if (fw->m_bReset) {
        m_iConcurrentFrames = 0;
        m_iNumberFramesFromPrev = 0;
        m_iBackoffRefFrame = static_cast<int32_t>(
            std::clamp<int64_t>(m_iFrameNumber - (25 * static_cast<int64_t>(fps)) / 3, INT32_MIN, INT32_MAX));
    }

    // 2. Nothing to test without background modelling or during the back-off.
    if (!fw->m_bBgModelling || static_cast<int64_t>(m_iFrameNumber) - m_iBackoffRefFrame < kBackoffFrames)
        return false;

    const int W = m_iWidth, H = m_iHeight;
    if (W <= 0 || H <= 0 || static_cast<int>(m_ring.size()) != kRingSize || m_fgImage.rows != H ||
        m_fgImage.cols != W || m_fgImage.type() != CV_8UC1)
        return false;

    // 3. Current, previous and oldest frame of the ring.
    const int i = ringSlot(fw->m_iRingIndex);
    const cv::Mat& current = m_ring[static_cast<size_t>(i)];
    const cv::Mat& previous = m_ring[static_cast<size_t>(ringSlot(i - 1))];
    const cv::Mat& oldest = m_ring[static_cast<size_t>(ringSlot(i - 8))];
    if (current.size() != m_fgImage.size() || previous.size() != current.size() || oldest.size() != current.size())
        return false;

    const int64_t pixels = static_cast<int64_t>(W) * H;

    // 4. How much of the image is foreground.
    const int64_t m = countAtLeast(m_fgImage, static_cast<uint8_t>(m_iThreshCamObs));
    const bool large = m > pixels / 4;
    if (m * 100 > pixels * m_iClearCamObs) {
        m_bEvent = true;
        Log(4, 0,
            "CLensward::CheckCameraObstructed::Camera obstruction ignored because percentatge change is greater "
            "than <ClearCamObs> = %d percent.",
            m_iClearCamObs);
    }

    if (!m_bActive) {
        // 5. Idle: count consecutive large frames and those that differ much
        // from their predecessor.
        if (large) {
            if (m_iConcurrentFrames < INT32_MAX) ++m_iConcurrentFrames;
            cv::Mat& scratch = m_runningAvg8;
            if (scratch.size() != current.size() || scratch.type() != CV_8UC1) scratch.create(current.size(), CV_8UC1);
            cv::absdiff(current, previous, scratch);
            if (countAtLeast(scratch, kFrameDiffLevel) > pixels / 6) ++m_iNumberFramesFromPrev;

            if (m_iNumberFramesFromPrev >= m_iMinFramesDiffFromPrevious && m_iConcurrentFrames == kFramesToActivate) {
                std::vector<float> descriptor;
                if (ComputeDescriptor(oldest, descriptor)) {
                    m_reference = oldest.clone();
                    m_referenceDescriptor = std::move(descriptor);
                    m_bActive = true;
                    m_iFramesInCheck = 1;
                    Log(4, 0, "CLensward::CheckCameraObstructed:: CO checking initialized");
                }
            } else {
                Log(4, 0, "CLensward::CheckCameraObstructed:: not there yet, concurrentFrames %d (<%d), numberFramesFromPrev %d",
                    m_iConcurrentFrames, kFramesToActivate, m_iNumberFramesFromPrev);
            }
        } else {
            m_iConcurrentFrames = 0;
            m_iNumberFramesFromPrev = 0;
        }
    } else {
        // 6. Active: is the scene still unlike the scene before the change?
        m_iConcurrentFrames = 0;
        m_iNumberFramesFromPrev = 0;
        bool inconsistent = true;
        if (large) {
            Log(4, 0, "CLensward::CheckCameraObstructed:: Motion exist in active CO check");
        } else {
            std::vector<float> descriptor;
            if (ComputeDescriptor(current, descriptor) && descriptor.size() == m_referenceDescriptor.size()) {
                float sum = 0.0f;
                for (size_t k = 0; k < descriptor.size(); ++k) {
                    const float diff = m_referenceDescriptor[k] - descriptor[k];
                    sum += diff * diff;
                }
                const float d = std::sqrt(sum) / static_cast<float>(pixels);
                inconsistent = d > m_fSceneConsistentThreshold;
                if (inconsistent)
                    Log(4, 0, "CLensward::CheckCameraObstructed:: HOG check inconsistent %.2e > %.2e",
                        static_cast<double>(d), static_cast<double>(m_fSceneConsistentThreshold));
                else
                    Log(4, 0, "CLensward::CheckCameraObstructed:: HOG check consistent %.2e <= %.2e",
                        static_cast<double>(d), static_cast<double>(m_fSceneConsistentThreshold));
            } else {
                // No comparable descriptor: the reference cannot judge this
                // frame, so the check cannot go on.
                Log(4, 0, "CLensward::CheckCameraObstructed:: reference not comparable, drop active CO check");
                DropActiveCheck();
                return false;
            }
        }
        if (inconsistent) {
            if (m_iFramesInCheck < INT32_MAX - kFramesToActivate) ++m_iFramesInCheck;
            Log(4, 0, "CLensward::CheckCameraObstructed:: %d frames in active CO check",
                m_iFramesInCheck + kFramesToActivate);
        } else {
            m_iFramesInCheck = 0;
            m_bActive = false;
            Log(4, 0, "CLensward::CheckCameraObstructed:: drop active CO check");
        }
    }

    // 7. Long enough unlike the scene before: raise the alarm.
    const int64_t needed = static_cast<int64_t>(fps) * m_iMinTamperingTime;
    if (static_cast<int64_t>(m_iFramesInCheck) + kFramesToActivate > needed) {
        m_bEvent = true;
        Log(1, 0, "CLensward::CheckCameraObstructed:: Raise CO Alarm, %d frames in CO check (> %d)",
            m_iFramesInCheck + kFramesToActivate, static_cast<int>(std::min<int64_t>(needed, INT_MAX)));
        m_iBackoffRefFrame = m_iFrameNumber;
        m_iFramesInCheck = 0;
        m_bActive = false;
        std::string& attrs = fw->m_pAttributes ? *fw->m_pAttributes : m_sAttributes;
        attrs += kObstructedAttribute;
        return true;
    }
    return false;
}

}  // namespace lensward
