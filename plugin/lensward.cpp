#include "plugin/lensward.h"

namespace lensward {

CLensward::CLensward(DllConfigDataAlg_5_0* config, int* status, bool showDebugViews)
    : TrackerBaseEngine(config, status, showDebugViews) {}

CLensward::~CLensward() = default;

}  // namespace lensward
