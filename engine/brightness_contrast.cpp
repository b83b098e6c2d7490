#include <cmath>
#include <cstdio>

#include "engine/tracker_base_engine.h"
#include "hostapi/dll_data.h"

namespace lensward {

int TrackerBaseEngine::UpdateBrightnessContrast(DllData* frame) {
    if (m_iBrightness == 0 || m_iState != kStateRunning || !frame) return 0;
    const int64_t now = frame->GetTime();
    // The server's frame times may jump anywhere: the difference in 128 bits.
    const __int128 elapsed = static_cast<__int128>(now) - m_llLastBrightnessTime;
    if (elapsed > static_cast<__int128>(m_iBrightness) * 10000000) {
        m_llLastBrightnessTime = now;
        const uint8_t* luma = frame->GetImage();
        if (luma) ReportBrightnessContrast(luma);
    }
    return 0;
}

void TrackerBaseEngine::ReportBrightnessContrast(const uint8_t* luma) {
    if (!luma || m_iPixelCount <= 0) return;
    const uint64_t n = static_cast<uint64_t>(m_iPixelCount);
    uint64_t hist[256] = {};
    for (uint64_t i = 0; i < n; ++i) ++hist[luma[i]];

    uint64_t total = 0;
    for (int v = 0; v < 256; ++v) total += static_cast<uint64_t>(v) * hist[v];
    const uint64_t mean = total / n;

    // The sum stops once it reaches 2^30; the terms are kept in 64 bits so a
    // single large term can't wrap before that test sees it.
    uint64_t sumSq = 0;
    for (int v = 0; v < 256 && sumSq < (1ull << 30); ++v) {
        const int64_t d = static_cast<int64_t>(v) - static_cast<int64_t>(mean);
        sumSq += hist[v] * static_cast<uint64_t>(d * d);
    }
    const int deviation = static_cast<int>(std::sqrt(static_cast<double>(sumSq / n)));

    const int contrast = 45 - deviation;
    const int brightness = (105 - static_cast<int>(mean)) * 4;
    if (contrast != 0 || brightness != 0) {
        char text[48];
        std::snprintf(text, sizeof text, " contrast='%d' brightness='%d'", contrast, brightness);
        m_sAttributes += text;
    }
}

}  // namespace lensward
