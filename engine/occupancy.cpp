// Crowd occupancy: the estimator, the engine's person weights and zone, the
// frame attribute and the overlay text.
#include "engine/occupancy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "tracking/tracked_rect.h"

namespace lensward {

namespace {

constexpr double kInverse255 = 0.003921569;
// The window holds 15 s of frames; a rate beyond what a server analyses would
// only make it absurdly long.
constexpr int32_t kMaxFps = 1000;

}  // namespace

float weightedPeople(const cv::Mat& weights, const cv::Mat& mask) {
    if (weights.type() != CV_32FC1 || mask.type() != CV_8UC1 || weights.size() != mask.size()) return 0.0f;
    double sum = 0.0;
    for (int r = 0; r < mask.rows; ++r) {
        const float* w = weights.ptr<float>(r);
        const uint8_t* m = mask.ptr<uint8_t>(r);
        for (int c = 0; c < mask.cols; ++c)
            if (m[c]) sum += static_cast<double>(w[c] * static_cast<float>(m[c]));
    }
    return static_cast<float>(sum * kInverse255);
}

const char* occupancyTag(float occupancy) {
    if (occupancy < 33.0f) return "`LPR_QN962_CONFIG_LOW`";
    if (occupancy < 67.0f) return "`LPR_QN962_CONFIG_MEDIUM`";
    return "`LPR_QN962_CONFIG_HIGH`";
}

COccupancyEstimator::COccupancyEstimator(const cv::Mat& zone, const cv::Mat& weights, int32_t fps, float maxFill)
    : m_iFps(std::clamp(fps, 1, kMaxFps)), m_zone(zone), m_weights(weights), m_fMaxFill(maxFill) {
    m_iPersistFrames = 2 * m_iFps;
    m_iWindowLength = 15 * m_iFps;
    m_fCapacity = weightedPeople(m_weights, m_zone);
    m_sum = cv::Mat::zeros(m_zone.size(), CV_32SC1);
    m_persistent = cv::Mat::zeros(m_zone.size(), CV_8UC1);
}

void COccupancyEstimator::Update(const cv::Mat& foreground) {
    if (foreground.type() != CV_8UC1 || foreground.size() != m_zone.size() || m_zone.type() != CV_8UC1 ||
        m_weights.type() != CV_32FC1 || m_weights.size() != m_zone.size())
        return;
    // The oldest frame leaves when the window is full; its buffer takes the new
    // one (each pixel's old value is read before it is overwritten).
    const bool full = static_cast<int64_t>(m_window.size()) >= m_iWindowLength;
    if (full) {
        m_current = m_window.front();
        m_window.pop_front();
    } else {
        m_current = cv::Mat(m_zone.size(), CV_8UC1);
    }
    const int32_t threshold = m_iPersistFrames * 255;
    double people = 0.0;
    for (int r = 0; r < m_zone.rows; ++r) {
        const uint8_t* f = foreground.ptr<uint8_t>(r);
        const uint8_t* z = m_zone.ptr<uint8_t>(r);
        const float* w = m_weights.ptr<float>(r);
        uint8_t* g = m_current.ptr<uint8_t>(r);
        int32_t* s = m_sum.ptr<int32_t>(r);
        uint8_t* p = m_persistent.ptr<uint8_t>(r);
        for (int c = 0; c < m_zone.cols; ++c) {
            const int32_t old = full ? g[c] : 0;
            g[c] = static_cast<uint8_t>((f[c] > 0 ? 255 : 0) & z[c]);
            s[c] += g[c] - old;
            p[c] = s[c] > threshold ? 255 : 0;
            if (p[c]) people += static_cast<double>(w[c] * 255.0f);
        }
    }
    m_window.push_back(m_current);
    const float peopleF = static_cast<float>(people * kInverse255);
    double value = 0.0;
    // An empty zone holds nobody: 0 rather than a division by 0.
    if (m_fCapacity > 0.0f) {
        const float ratio = peopleF / m_fCapacity;
        value = std::min(1.0, ratio / (static_cast<double>(m_fMaxFill) + 0.001)) * 100.0;
    }
    // A fill of 0 or below gives no meaningful ratio: min(1, ...) caps the top,
    // a negative (or undefined) value becomes 0.
    if (!(value >= 0.0)) value = 0.0;
    m_fOccupancy = static_cast<float>(value);
    m_fOccupancyCopy = m_fOccupancy;
}

void TrackerBaseEngine::InitOccupancyMap() {
    const int W = m_iWidth, H = m_iHeight;
    const size_t pixels = static_cast<size_t>(std::max(W, 0)) * static_cast<size_t>(std::max(H, 0));
    if (pixels == 0 || m_detectionMask.size() != pixels || m_fgImage.empty() || m_fgImage.cols != W ||
        m_fgImage.rows != H)
        return;
    // The person weights need a camera model, which the "Outdoor" and "Blob"
    // run modes have not: no estimator there.
    if (!m_pCameraModel) {
        if (!m_bOccupancyRefusalLogged)
            Log(2, 0, "TrackerBaseEngine::InitOccupancyMap: CrowdDetection needs a camera model; "
                      "RunMode %d has none, no occupancy is estimated", m_iRunMode);
        m_bOccupancyRefusalLogged = true;
        return;
    }
    const cv::Mat zone = cv::Mat(H, W, CV_8UC1, m_detectionMask.data()).clone();
    m_occupancyWeight.create(H, W, CV_32FC1);
    for (int r = 0; r < H; ++r) {
        float* w = m_occupancyWeight.ptr<float>(r);
        for (int c = 0; c < W; ++c) {
            IppiPoint corner{};
            PersonSize below{0, 0}, above{0, 0};
            m_pCameraModel->GetPersonBottomRight(&corner, c, r, &below);
            m_pCameraModel->GetPersonTopLeft(&corner, c, r, &above);
            const float meanArea = static_cast<float>(static_cast<int64_t>(below.width) * below.height +
                                                      static_cast<int64_t>(above.width) * above.height) *
                                   0.5f;
            // A position where no person fits weighs nothing (not infinity).
            w[c] = meanArea > 0.0f ? 1.0f / meanArea : 0.0f;
        }
    }
    m_pOccupancy = new COccupancyEstimator(zone, m_occupancyWeight, m_pConfig->m_iFrameRate, m_fCrowdMaxFill);
    m_bOccupancyRefusalLogged = false;
}

void TrackerBaseEngine::AppendOccupancyAttr(FrameWork* fw) {
    if (!m_pOccupancy) return;
    // " Occupancy='%f'" in the C locale, whatever the process locale is.
    std::string& attrs = fw && fw->m_pAttributes ? *fw->m_pAttributes : m_sAttributes;
    attrs += " Occupancy='";
    appendFixed(&attrs, m_pOccupancy->occupancy(), 0, 6);
    attrs += "'";
}

void TrackerBaseEngine::DrawOccupancy(FrameWork* fw) {
    if (!m_pOccupancy || !fw || !fw->m_pData) return;
    const float value = m_pOccupancy->occupancy();
    char text[100];
    std::snprintf(text, sizeof text, "`QN815_OCCUPANCY` %02.0f%% [%s]", static_cast<double>(value),
                  occupancyTag(value));
    fw->m_pData->GetDecorationInfo()->AddText(text, 10, 30, 0xffffff, 0);
}

}  // namespace lensward
