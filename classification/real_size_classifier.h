// The real-size classifier ("quillo", the default): measures an object's
// width and height in metres through the server's calibrated real-distance
// function, keeps objects entering or leaving the picture out of the vote,
// and tells cars from people by size and proportion, a person confirmed by
// the head-shoulder test of its projection profiles.
#pragma once

#include <cstdint>
#include <memory>

#include "classification/classifier.h"
#include "classification/projection_analyser.h"

namespace lensward {

class CClassifyObjectQuillo : public CClassifier {
public:
    CClassifyObjectQuillo(int32_t type, DllConfigDataAlg_5_0* cfg);
    ~CClassifyObjectQuillo() override;

    void UpdateClass(int32_t objectCount) override;
    void RemoveObject(int32_t id) override;
    void DrawDebug(DllData* frame, int32_t* cls, int32_t* confidence) override;

    // Real height (between the midpoints of the left and right sides) and
    // real width (along the bottom side) of q; -1 when not measurable.
    void MeasureRealSize(ObjectQuad* q) const;
    bool IsEnteringSideways() const;
    bool IsEnteringTopBottom() const;
    void TestCar(int32_t* flag, int32_t* confidence, ObjectQuad* q) const;
    // Whether a measured size (metres) is worth classifying at all.
    static bool isCandidate(double realWidth, double realHeight);
    // Whether the car test and the person test run for a real area (square metres).
    static bool carTestRuns(double area);
    static bool personTestRuns(double area);
    // The person test on real width and height (metres) and the side ratio.
    static void testPerson(double realWidth, double realHeight, double ratio, int32_t* flag, int32_t* confidence);
    // The class from the two tests and the head-shoulder test.
    static int32_t decideClass(int32_t carFlag, int32_t carConfidence, int32_t personFlag, int32_t personConfidence,
                               bool headShoulder);

    double GetViewSpan() const { return m_dViewSpan; }
    bool GetShowTempSize() const { return m_bShowTempSize; }
    const CProjectionAnalyser* GetProjectionAnalyser() const { return m_pAnalyser.get(); }

private:
    double realDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    // `topBottom`: heights along the left side with the top and bottom edges
    // watched; else widths along the bottom side with the left and right edges.
    bool isEntering(bool topBottom) const;

    double m_dK1 = 0.0, m_dK2 = 0.0, m_dK3 = 0.0;
    double m_dViewSpan = 0.0;  // 2 x (atan(K1/K3) - atan(K1/K2))
    int32_t m_iWidth = 0, m_iHeight = 0;
    // The quadrilateral of the latest measured vote: the analyser refers to it.
    ObjectQuad m_quad;
    std::unique_ptr<CProjectionAnalyser> m_pAnalyser;
    bool m_bShowTempSize = false;  // "ShowTempSize" of section "Main"
};

}  // namespace lensward
