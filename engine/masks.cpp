// The detection mask: 255 where a pixel may be analysed, from the server's
// "Motion" (excluded) and "Blackout" (kept where set) masks.
#include <algorithm>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/log.h"

namespace lensward {

void TrackerBaseEngine::LoadMasks() {
    const int w = m_iWidth, h = m_iHeight;
    // No images (a size AllocateBuffers refused): no masks either, however
    // large the refused size was.
    if (w <= 0 || h <= 0 || m_ring.empty() || m_iPixelCount <= 0) return;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    m_detectionMask.resize(n);
    m_blackoutMask.resize(n);

    // The server's masks have its current analysis size; one of another size
    // than the engine's images is not read (the engine reloads its images first).
    const bool sizeAgrees = m_pConfig && m_pConfig->m_iAnalysisWidth == w && m_pConfig->m_iAnalysisHeight == h;
    if (m_pConfig && !sizeAgrees)
        Log(2, 0, "Masks of %dx%d do not fit the analysis images of %dx%d; masks not applied",
            m_pConfig->m_iAnalysisWidth, m_pConfig->m_iAnalysisHeight, w, h);
    const uint8_t* motion = sizeAgrees ? m_pConfig->GetMask("Motion", 0) : nullptr;
    const uint8_t* blackout = sizeAgrees ? m_pConfig->GetMask("Blackout", 1) : nullptr;

    // A mask the server does not give counts as its fill value everywhere.
    for (size_t i = 0; i < n; ++i) {
        const uint8_t m = motion ? motion[i] : 0;
        const uint8_t b = blackout ? blackout[i] : 1;
        const uint8_t det = static_cast<uint8_t>(255 - std::min(255, m * 255));
        const uint8_t blk = static_cast<uint8_t>(std::min(255, b * 255));
        m_blackoutMask[i] = blk;
        m_detectionMask[i] = static_cast<uint8_t>(det & blk);
    }
}

}  // namespace lensward
