#include "engine/factories.h"

#include "classification/classifier.h"
#include "segmentation/segmentation_90deg_low.h"
#include "segmentation/segmentation_angled.h"
#include "tracking/camera_model.h"
#include "tracking/tracker.h"

namespace lensward {

// Each factory gives its object once that module is part of the build.

CClassifier* CreateClassifier(int32_t type, DllConfigDataAlg_5_0* config) {
    return createClassifierOfType(type, config);
}

RunModeObjects CreateRunModeObjects(int32_t runMode, DllConfigDataAlg_5_0* config) {
    RunModeObjects o;
    switch (runMode) {
    case 1:  // "Blob": CSegmentation, CTracker
        o.segmentation = new CSegmentation();
        o.tracker = new CTracker();
        break;
    case 2:  // "Overhead": CCameraModel90Deg, CSegmentation90Deg, CTracker90Deg
        o.cameraModel = new CCameraModel90Deg(config);
        o.segmentation = new CSegmentation90Deg(o.cameraModel);
        o.tracker = new CTracker90Deg(o.cameraModel);
        break;
    case 3:  // "Angled": CCameraModel45Deg, CSegmentation45Deg, CTracker45Deg
        o.cameraModel = new CCameraModel45Deg(config);
        o.segmentation = new CSegmentation45Deg(o.cameraModel);
        o.tracker = new CTracker45Deg(o.cameraModel);
        break;
    case 4:  // "OverheadLow": CCameraModel90Deg, CSegmentation90DegLow, CTracker90DegLow
        o.cameraModel = new CCameraModel90Deg(config);
        o.segmentation = new CSegmentation90DegLow(o.cameraModel);
        o.tracker = new CTracker90DegLow(o.cameraModel);
        break;
    default: break;
    }
    return o;
}

}  // namespace lensward
