// Do-nothing bodies for engine stages whose modules have not landed yet. The
// frame driver and the lifecycle already call them; each module deletes its
// entries here when it brings the real implementation.
#include "engine/tracker_base_engine.h"

namespace lensward {

// Settings load and masks.
void TrackerBaseEngine::LoadSettings() {}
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
