/*
 * Maps a classifier type number to a newly allocated classifier and has it load its saved
 * statistics before handing it out.
 */
#include "classification/classifier.h"
#include "classification/learning_classifier.h"
#include "classification/real_size_classifier.h"
#include "classification/simple_classifiers.h"
#include "hostapi/log.h"

namespace lensward {

// The caller owns the returned object and may delete it through the base pointer, since the
// destructor is virtual.
CClassifier* createClassifierOfType(int32_t type, DllConfigDataAlg_5_0* cfg) {
    CClassifier* c = nullptr;
    switch (type) {
    case kClassifierBasic: c = new CClassifier(type, cfg); break;
    case kClassifierVandry: c = new CClassifyObjectVandry(type, cfg); break;
    case kClassifierPeople: c = new CClassifyObjectPerson(type, cfg); break;
    case kClassifierVehicle: c = new CClassifyObjectVihecle(type, cfg); break;
    case kClassifierUnknown: c = new CClassifyObjectUnknown(type, cfg); break;
    case kClassifierIndoor45Deg: c = new CClassifyObject45DegIndoor(type, cfg); break;
    case kClassifierLearn: c = new CClassifyObjectOstrel(type, cfg); break;
    case kClassifierQuillo: c = new CClassifyObjectQuillo(type, cfg); break;
    default:
        return nullptr;
    }
    // Virtual, so it runs here on the complete object: a call from the base constructor would not
    // reach the derived override.
    c->LoadClassificationStats();
    return c;
}

}  // namespace lensward
