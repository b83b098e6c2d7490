// Do-nothing bodies for engine stages whose modules have not landed yet. The
// frame driver and the lifecycle already call them; each module deletes its
// entries here when it brings the real implementation.
#include <cstdlib>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"

namespace lensward {

// Settings load and masks.
// Only what the driver needs until the full settings load lands: the analysis
// images, the rate and the two keys the driver reads.
void TrackerBaseEngine::LoadSettings() {
    char text[80] = {};
    m_pConfig->GetIniString("SaveMotionImages", "0", text, sizeof text);
    m_bSaveMotionImages = std::atoi(text) != 0;
    const int fps = m_pConfig->m_iFrameRate;
    const int history = 4 * fps >= 93 ? 31 : (4 * fps) / 3;
    if (history != m_iHistoryLength || m_iWidth != m_pConfig->m_iAnalysisWidth ||
        m_iHeight != m_pConfig->m_iAnalysisHeight) {
        m_iHistoryLength = history;
        AllocateBuffers();
    }
    m_iBrightness = m_pConfig->GetIniInt("Brightness", 0);
    m_dRate = fps / 3.0;
}
void TrackerBaseEngine::LoadMasks() {}

// Motion step and obstruction test.
bool TrackerBaseEngine::TrackMotion(FrameWork* /*fw*/) { return true; }
bool TrackerBaseEngine::CheckCameraObstructed(FrameWork* /*fw*/) { return false; }

// Background update and shared background.
void TrackerBaseEngine::ComputeFrameDifference(FrameWork* /*fw*/) {}
void TrackerBaseEngine::UpdateBackground(FrameWork* /*fw*/) {}
void TrackerBaseEngine::UpdateChangeHistory(FrameWork* /*fw*/) {}
void TrackerBaseEngine::UpdateBackgroundModel(FrameWork* /*fw*/) {}
void TrackerBaseEngine::BuildExclusionMask() {}
bool TrackerBaseEngine::BackgroundChanged(alarmInfo* /*track*/, FrameWork* /*fw*/,
                                          bool /*skipOverlapping*/) {
    return false;
}
void TrackerBaseEngine::ReleaseBackgroundEntry() {}

// Alarm objects, upkeep and stationary objects.
void TrackerBaseEngine::UpdateTrackedObjects(FrameWork* /*fw*/) {}
alarmInfo* TrackerBaseEngine::AddAlarm(ConnectedComponent* /*c*/, FrameWork* /*fw*/) {
    return nullptr;
}
void TrackerBaseEngine::ProcessStationaryObjects(DllData* /*frame*/, int64_t /*seconds*/) {}

// Decorations and diagnostic views.
void TrackerBaseEngine::DrawDecorations(FrameWork* /*fw*/) {}
void TrackerBaseEngine::DrawDebugView(DllData* /*frame*/) {}

}  // namespace lensward
