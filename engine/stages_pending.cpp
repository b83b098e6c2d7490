// Do-nothing bodies for engine stages whose modules have not landed yet. The
// frame driver and the lifecycle already call them; each module deletes its
// entries here when it brings the real implementation.
#include "engine/tracker_base_engine.h"

namespace lensward {

// Stages of the motion step.

}  // namespace lensward
