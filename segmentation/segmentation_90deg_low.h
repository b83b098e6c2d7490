// Low-overhead people counting: the "OverheadLow" segmentation, which also runs
// under the camera-obstruction detector. It extracts no objects: each frame a
// line counter reads the SpatioTemporal model's direction flow along one
// configured line, and every person counted becomes a person-sized object in
// the frame's object list, placed along the line, for the tracker to report.
#pragma once

#include <cstdint>
#include <vector>

#include "segmentation/segmentation.h"

namespace lensward {

struct LineCounter;

class CSegmentation90DegLow : public CSegmentation90Deg {
public:
    explicit CSegmentation90DegLow(CCameraModel* camera);
    ~CSegmentation90DegLow() override;

    void Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) override;
    // The counting step; the tracked-object list is not used.
    void GetMeasureAndNewObjs(FrameWork* fw, int32_t frame, std::vector<TrackedRect>* tracks, BgModel* bg) override;
    int32_t GetType() override { return 4; }

    // For tests and views: null until a set-up succeeded.
    const LineCounter* GetCounter() const { return m_pCounter; }
    void GetLine(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) const {
        *x1 = m_line[0], *y1 = m_line[1], *x2 = m_line[2], *y2 = m_line[3];
    }
    int32_t GetPersonSize() const { return m_iPersonSize; }

protected:  // (for tests)
    bool InitPeopleCounter(BgModel* bg);
    // The k-th of n people counted in `direction`, spread along the line: a person box
    // S from the line on one side (m_rect) and a point S on the other (m_seed); the
    // tracker reports the point first, so the pair runs the way the person crossed.
    void MakeCountedPersonObject(ConnectedComponent* out, int32_t direction, int32_t k, int32_t n);

private:

    bool m_bSetupDone = false;
    LineCounter* m_pCounter = nullptr;  // owned
    int32_t m_line[4] = {0, 0, 0, 0};   // x1, y1, x2, y2 in the model's pixels
    int32_t m_iPersonSize = 0;
    float m_fLineDirY = 0.0f;  // dy / length
    float m_fLineDirX = 0.0f;  // dx / length
    DllConfigDataAlg_5_0* m_pCfgLow = nullptr;  // not owned
};

}  // namespace lensward
