// Minimal stand-ins for the classes the engine owns or calls whose own modules
// have not landed yet. Each keeps only what the engine already calls, with a
// harmless default; the module that brings the real class deletes its entry
// here and the engine includes the real header instead.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "background/bg_model.h"
#include "classification/classifier.h"
#include "engine/connected_component.h"
#include "tracking/tracked_rect.h"
#include "hostapi/types.h"
#include "segmentation/segmentation.h"
#include "tracking/camera_model.h"
#include "tracking/tracker.h"

class DllConfigDataAlg_5_0;
class DllData;

namespace lensward {

class TrackerBaseEngine;
struct FrameWork;

}  // namespace lensward
