// An engine whose obstruction test is driven frame by frame: frames go
// straight into its ring and the foreground covers a chosen share of the image.
#pragma once

#include <random>

#include <opencv2/core.hpp>

#include "settings_probe.h"

namespace lensward::testing {

class ObstructionProbe : public TrackerBaseEngine {
public:
    explicit ObstructionProbe(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}

    // Puts `grey` in the next ring slot and makes the foreground cover
    // `fgPercent` of the image (whole rows from the top, value `fgValue`).
    FrameWork frame(const cv::Mat& grey, int fgPercent, bool reset = false, bool modelling = true,
                    uint8_t fgValue = 255) {
        ++m_iFrameNumber;
        const int slot = m_iRingIndex;
        grey.copyTo(m_ring[static_cast<size_t>(slot)]);
        m_iRingIndex = (m_iRingIndex + 1) % kRingSize;
        m_fgImage.setTo(0);
        const int rows = m_iHeight * fgPercent / 100;
        if (rows > 0) m_fgImage.rowRange(0, rows).setTo(fgValue);
        FrameWork fw;
        fw.m_iRingIndex = slot;
        fw.m_bReset = reset;
        fw.m_bBgModelling = modelling;
        fw.m_frameImage = m_ring[static_cast<size_t>(slot)];
        return fw;
    }
    bool check(const cv::Mat& grey, int fgPercent, bool reset = false, bool modelling = true,
               uint8_t fgValue = 255) {
        FrameWork fw = frame(grey, fgPercent, reset, modelling, fgValue);
        return CheckCameraObstructed(&fw);
    }
    // Half-size images for the block comparison.
    void setHalfImages(const cv::Mat& a, const cv::Mat& b) {
        for (int y = 0; y < m_pBlockA->rows; ++y)
            for (int x = 0; x < m_pBlockA->rowLength; ++x) {
                m_pBlockA->row[y][x] = a.at<uint8_t>(y, x);
                m_pBlockB->row[y][x] = b.at<uint8_t>(y, x);
            }
    }

    using TrackerBaseEngine::m_bEvent;
    using TrackerBaseEngine::m_blocks;
    using TrackerBaseEngine::m_iBackoffRefFrame;
    using TrackerBaseEngine::m_iClearCamObs;
    using TrackerBaseEngine::m_iConcurrentFrames;
    using TrackerBaseEngine::m_iFrameNumber;
    using TrackerBaseEngine::m_iNumberFramesFromPrev;
    using TrackerBaseEngine::m_iThreshCamObs;
    using TrackerBaseEngine::m_pBlockA;

private:
    int m_status = 0;
};

inline cv::Mat grey(int w, int h, int v) { return cv::Mat(h, w, CV_8UC1, cv::Scalar(v)); }

inline cv::Mat noise(int w, int h, unsigned seed) {
    cv::Mat m(h, w, CV_8UC1);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>(rng() & 0xFF);
    return m;
}

}  // namespace lensward::testing
