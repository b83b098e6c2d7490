// The camera-obstruction detector: the analytic that Init creates.
#pragma once

#include "engine/tracker_base_engine.h"

namespace lensward {

class CLensward : public TrackerBaseEngine {
public:
    CLensward(DllConfigDataAlg_5_0* config, int* status, bool showDebugViews);
    ~CLensward() override;
};

}  // namespace lensward
