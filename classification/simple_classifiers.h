// The classifiers that differ from the plain one only in their vote: three
// that give every object one class, one that never votes, and the person-size
// vote for indoor cameras looking down at about 45 degrees.
#pragma once

#include "classification/classifier.h"

namespace lensward {

// "people": every object is a Person with confidence 100.
class CClassifyObjectPerson : public CClassifier {
public:
    using CClassifier::CClassifier;
    void UpdateClass(int32_t objectCount) override;
};

// "vehicle": every object is a Car with confidence 100.
class CClassifyObjectVihecle : public CClassifier {
public:
    using CClassifier::CClassifier;
    void UpdateClass(int32_t objectCount) override;
};

// "unknown": every object is Unknown with confidence 100.
class CClassifyObjectUnknown : public CClassifier {
public:
    using CClassifier::CClassifier;
    void UpdateClass(int32_t objectCount) override;
};

// Casts no vote: Unknown with confidence 0.
class CClassifyObjectVandry : public CClassifier {
public:
    using CClassifier::CClassifier;
    void RemoveObject(int32_t id) override;
    void UpdateClass(int32_t objectCount) override;
};

// "indoor45Deg": Person when the box is about the person size that the camera
// model expects at its top-left corner, else Unknown.
class CClassifyObject45DegIndoor : public CClassifier {
public:
    using CClassifier::CClassifier;
    void UpdateClass(int32_t objectCount) override;

private:
    bool m_bWarnedNoModel = false;
};

}  // namespace lensward
