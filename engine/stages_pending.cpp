// Do-nothing bodies for engine stages whose modules have not landed yet. The
// frame driver and the lifecycle already call them; each module deletes its
// entries here when it brings the real implementation.
#include "engine/tracker_base_engine.h"

namespace lensward {

// Stages of the motion step.
void TrackerBaseEngine::MatchObjects(FrameWork* /*fw*/) {}

// Background-change test of alarm objects (needs the alarm-object record).
bool TrackerBaseEngine::BackgroundChanged(alarmInfo* /*track*/, FrameWork* /*fw*/,
                                          bool /*skipOverlapping*/) {
    return false;
}

// Alarm objects, upkeep and stationary objects.
void TrackerBaseEngine::UpdateTrackedObjects(FrameWork* /*fw*/) {}
alarmInfo* TrackerBaseEngine::AddAlarm(ConnectedComponent* /*c*/, FrameWork* /*fw*/) {
    return nullptr;
}
void TrackerBaseEngine::ProcessStationaryObjects(DllData* /*frame*/, int64_t /*seconds*/) {}
CStationaryObject* alarmInfo::CreateStationaryObject(const uint8_t* /*frame*/, const uint8_t* /*foreground*/,
                                                     int32_t /*step*/) {
    return nullptr;
}

}  // namespace lensward
