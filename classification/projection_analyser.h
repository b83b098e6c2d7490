// Projection profiles of an object and the head-shoulder test: how many
// qualifying pixels each column and each row of the object's box holds, each
// profile split by one level of the CDF 9/7 wavelet; the object passes when
// both profiles are smooth (approximation band at least three times the mean
// magnitude of the detail band).
#pragma once

#include <cstdint>
#include <vector>

#include "classification/classifier.h"

namespace lensward {

class CProjectionAnalyser {
public:
    // Profiles longer than this are not built (no analysis image is that large).
    static constexpr int32_t kMaxSide = 16384;

    // Takes the classifier's current record, frame data and the record's frame image.
    CProjectionAnalyser(CClassifier* classifier, ObjectQuad* q);

    void ComputeProjections();
    // False when no profiles could be built (no grey frame image, or no box).
    bool IsHeadShoulder();
    void DrawProjection();

    // One wavelet level of n profile entries (n >= 1): approximation and
    // detail bands of (n + 1) / 2 entries each.
    static void WaveletBands(const int32_t* profile, int32_t n, std::vector<int32_t>* approximation,
                             std::vector<int32_t>* detail);
    static double MeanAbsValue(const int32_t* a, int32_t n);
    // In place, n even and >= 2: even samples first, then odd.
    static void CDF97Forward(double* x, int32_t n);

    const std::vector<int32_t>& ColumnProfile() const { return m_column; }
    const std::vector<int32_t>& RowProfile() const { return m_row; }
    int32_t L1() const { return m_iL1; }
    int32_t L2() const { return m_iL2; }
    bool GetShowProjection() const { return m_bShowProjection; }

private:
    CClassifier* m_pClassifier = nullptr;    // not owned
    CClassifiedObject* m_pRecord = nullptr;  // not owned
    DllData* m_pFrame = nullptr;             // not owned
    ObjectQuad* m_pQuad = nullptr;           // not owned
    std::vector<int32_t> m_column;
    std::vector<int32_t> m_row;
    const cv::Mat* m_pImage = nullptr;       // not owned: 8-bit one-channel grey frame
    int32_t m_iL1 = 0;
    int32_t m_iL2 = 0;
    bool m_bShowProjection = false;          // "ShowProjection" of section "Main"
    bool m_bProfiled = false;                // the profiles were built from an image
};

}  // namespace lensward
