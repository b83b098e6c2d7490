// Crowd occupancy: how full of people the analysed zone is, in percent. A
// pixel is occupied when it was zone foreground in more than 2 s worth of the
// last 15 s of frames; each occupied pixel weighs the inverse of one person's
// area there, and the weighted sum is compared with what fills the zone.
#pragma once

#include <cstdint>
#include <deque>

#include <opencv2/core.hpp>

namespace lensward {

class COccupancyEstimator {
public:
    // `zone`: 8-bit, 255 where the pixel may be analysed; `weights`: 32-bit
    // float of the same size, the inverse person area per pixel. A frame rate
    // below 1 counts as 1.
    COccupancyEstimator(const cv::Mat& zone, const cv::Mat& weights, int32_t fps, float maxFill);
    virtual ~COccupancyEstimator() = default;

    // Adds a frame (8-bit, non-zero = foreground) and recomputes the
    // occupancy. A frame of another size or type than the zone is ignored.
    virtual void Update(const cv::Mat& foreground);

    float occupancy() const { return m_fOccupancy; }
    float capacity() const { return m_fCapacity; }
    size_t windowFrames() const { return m_window.size(); }
    const cv::Mat& persistent() const { return m_persistent; }
    const cv::Mat& zone() const { return m_zone; }

private:
    int32_t m_iFps = 1;
    cv::Mat m_current;                 // 8-bit: this frame's zone foreground (255 AND zone)
    cv::Mat m_zone;                    // 8-bit
    cv::Mat m_weights;                 // 32-bit float
    int32_t m_iPersistFrames = 2;      // 2 x fps
    int32_t m_iWindowLength = 15;      // 15 x fps
    // The window keeps the 8-bit frames and an integer running sum: the same
    // sums as float frames summed in float (whole numbers far inside float's
    // exact range) at a quarter of the memory.
    std::deque<cv::Mat> m_window;      // oldest first
    cv::Mat m_sum;                     // 32-bit signed
    cv::Mat m_persistent;              // 8-bit, 255 where occupied
    float m_fOccupancy = 0.0f;         // percent, 0 .. 100
    float m_fOccupancyCopy = 0.0f;
    float m_fMaxFill = 0.85f;
    float m_fCapacity = 0.0f;          // people that cover the zone
};

// (Sum over the pixels of weight x mask value) / 255: the people that cover
// the pixels of an 8-bit mask of 255s. 0 when the sizes or types differ.
float weightedPeople(const cv::Mat& weights, const cv::Mat& mask);

// The overlay tag of an occupancy value: LOW below 33, MEDIUM below 67, else HIGH.
const char* occupancyTag(float occupancy);

}  // namespace lensward
