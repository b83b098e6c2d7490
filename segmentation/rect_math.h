// Rectangle arithmetic shared by the segmentation files. Areas and edges in
// 64 bits so that no sum of int32 fields overflows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "hostapi/geometry.h"
#include "hostapi/types.h"

namespace lensward::seg {

inline int64_t right(const IppiRect& r) { return int64_t{r.x} + r.width; }
inline int64_t bottom(const IppiRect& r) { return int64_t{r.y} + r.height; }
inline int64_t area(const IppiRect& r) {
    return (r.width > 0 && r.height > 0) ? int64_t{r.width} * r.height : 0;
}

// |a ∩ b|, 0 when disjoint.
inline int64_t intersectArea(IppiRect a, const IppiRect& b) {
    return RectangleIntersect(&a, b) ? area(a) : 0;
}

inline IppiRect unite(IppiRect a, const IppiRect& b) {
    RectangleMerge(&a, b);
    return a;
}

inline bool isEmptyMeasurement(const IppiRect& r) { return r.x == -1; }

// Merging into an empty measurement replaces it.
inline void mergeInto(IppiRect& m, const IppiRect& o) {
    if (isEmptyMeasurement(m))
        m = o;
    else
        RectangleMerge(&m, o);
}

constexpr IppiRect kEmptyRect{-1, -1, -1, -1};

}  // namespace lensward::seg
