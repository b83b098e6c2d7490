// The angled camera ("Angled" run mode): people stand upright in the image and
// several of them often form one object. Tall objects are cut into bands, wide
// ones at the valleys between head points; left-over pieces of one person are
// merged by person size; tracked objects holding people side by side are split
// at the head points of their column profile.
#pragma once

#include <cstdint>
#include <vector>

#include "segmentation/segmentation.h"

namespace lensward {

class CSegmentation45Deg : public CSegmentationPrespective {
public:
    explicit CSegmentation45Deg(CCameraModel* camera);
    ~CSegmentation45Deg() override;

    void Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) override;
    bool IsWithinMergeDistance(IppiRect a, IppiRect b, int32_t percentW, int32_t percentH) override;
    void ComputeAreaGain(TrackedRect* a, IppiRect measurementA, TrackedRect* b, IppiRect measurementB,
                         ConnectedComponent* object, int32_t* gainA, int32_t* gainB) override;
    bool IsMergedBoxPersonSized(IppiRect measurement, IppiRect object) override;
    void PreprocessObjects(FrameWork* fw) override;
    void SplitTracks(FrameWork* fw, std::vector<TrackedRect>* tracks, int32_t frame) override;
    void MergeCloseObjects(FrameWork* fw) override;
    int32_t GetType() override { return 3; }

    void FindHeadPoints(const ConnectedComponent& object, std::vector<IppiPoint>& points);
    void FindHeadCandidates(const std::vector<ShapeSpan>& extents, IppiRect r, std::vector<IppiPoint>& points);
    static void SortPoints(std::vector<IppiPoint>& points, bool byY);
    bool AnalysePersonShape(std::vector<ConnectedComponent>& objects, size_t index);
    bool SplitWideObject(std::vector<ConnectedComponent>& objects, size_t index);
    bool SplitWideObjectInMap(std::vector<ConnectedComponent>& objects, size_t index, uint8_t* map,
                              int32_t rowStride, int32_t rowLength);

    const std::vector<uint8_t>& GetLabelMap() const { return m_labelMap; }

    // Label map cells: an object index below kMerged, or one of these.
    static constexpr uint8_t kMerged = 254;
    static constexpr uint8_t kEmpty = 255;
    // Splits that append objects stop once the frame's list holds this many.
    static constexpr size_t kMaxObjects = 4096;

private:
    bool splitWide(std::vector<ConnectedComponent>& objects, size_t index, bool inMap, uint8_t* map,
                   int32_t rowStride, int32_t rowLength);
    // Person size of the box starting (atTop) or ending at row y; the angled model depends on the row only.
    void personAtRow(int32_t y, bool atTop, int32_t* pw, int32_t* ph);

    int32_t m_iStoredWidth = 0;
    int32_t m_iStoredHeight = 0;
    std::vector<uint8_t> m_labelMap;      // W x H
    int32_t m_iIndexCapacity = 0;
    std::vector<int32_t> m_indexBuffer;   // scratch of the head-point merge
};

}  // namespace lensward
