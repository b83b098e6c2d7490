#include "classification/classifier.h"
#include "classification/simple_classifiers.h"
#include "hostapi/log.h"

namespace lensward {

CClassifier* createClassifierOfType(int32_t type, DllConfigDataAlg_5_0* cfg) {
    CClassifier* c = nullptr;
    switch (type) {
    case kClassifierBasic: c = new CClassifier(type, cfg); break;
    case kClassifierVandry: c = new CClassifyObjectVandry(type, cfg); break;
    case kClassifierPeople: c = new CClassifyObjectPerson(type, cfg); break;
    case kClassifierVehicle: c = new CClassifyObjectVihecle(type, cfg); break;
    case kClassifierUnknown: c = new CClassifyObjectUnknown(type, cfg); break;
    case kClassifierIndoor45Deg: c = new CClassifyObject45DegIndoor(type, cfg); break;
    case kClassifierLearn:
        Log(2, 0, "Classifier type %d (learn) is not available; objects are not classified", type);
        return nullptr;
    case kClassifierQuillo:
        Log(2, 0, "Classifier type %d (quillo) is not available; objects are not classified", type);
        return nullptr;
    default:
        return nullptr;
    }
    c->LoadClassificationStats();
    return c;
}

}  // namespace lensward
