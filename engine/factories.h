// Factories of the objects the settings load builds by `SelectedClass` and
// `RunMode`. A factory whose module is not part of the build gives none; the
// engine then runs without that object (as in the "Outdoor" run mode).
#pragma once

#include <cstdint>

#include "classification/classifier.h"
#include "segmentation/segmentation.h"
#include "tracking/camera_model.h"
#include "tracking/tracker.h"

class DllConfigDataAlg_5_0;

namespace lensward {

// Classifier type numbers of `SelectedClass`: "basic" 0, "learn" 1,
// "people" 3, "vehicle" 4, "unknown" 5, "quillo" 6, "indoor45Deg" 7.
CClassifier* CreateClassifier(int32_t type, DllConfigDataAlg_5_0* config);

// Run modes: 0 "Outdoor", 1 "Blob", 2 "Overhead", 3 "Angled", 4 "OverheadLow".
struct RunModeObjects {
    CCameraModel* cameraModel = nullptr;
    CSegmentation* segmentation = nullptr;
    CTracker* tracker = nullptr;
};

// The camera model (modes 2 to 4, built with the configuration), then the
// segmentation and the tracker of the mode (built with the camera model).
RunModeObjects CreateRunModeObjects(int32_t runMode, DllConfigDataAlg_5_0* config);

}  // namespace lensward
