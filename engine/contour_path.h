// Pieces the contour path's refinement, splitting and merging share: the
// column profile of a shape, the person size at a perspective length, and the
// estimate of the empty corner of the union of two boxes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/connected_component.h"
#include "hostapi/types.h"
#include "imaging/imaging.h"

namespace lensward {

constexpr uint32_t kContourTrace = 0x1000000;

// Columns usable as a profile: entries that both the column and the extent
// lists hold (they are parallel; a record where they differ is cut to both).
inline size_t profileLength(const ComponentShape& s) {
    return std::min(s.m_columns.size(), s.m_columnExtents.size());
}

// Largest column count of the profile (0 without columns).
inline int32_t profileMax(const ComponentShape& s) {
    int32_t m = 0;
    for (size_t i = 0, n = profileLength(s); i < n; ++i) m = std::max(m, s.m_columns[i].count);
    return m;
}

// y and height of the box spanned by the extents of columns first .. last
// (both included): the smallest top and the largest bottom.
inline void profileRows(const ComponentShape& s, size_t first, size_t last, int32_t* y, int32_t* h) {
    int32_t top = s.m_columnExtents[first].lo, bottom = s.m_columnExtents[first].hi;
    for (size_t i = first + 1; i <= last; ++i) {
        top = std::min(top, s.m_columnExtents[i].lo);
        bottom = std::max(bottom, s.m_columnExtents[i].hi);
    }
    *y = top;
    *h = img::clampToInt32(int64_t{bottom} - top);
}

// The box over columns [a, e] of the profile: x from column a to column e,
// rows from their extents.
inline IppiRect partRect(const ComponentShape& s, size_t a, size_t e) {
    IppiRect r{s.m_columns[a].x, 0, s.m_columns[e].x - s.m_columns[a].x, 0};
    profileRows(s, a, e, &r.y, &r.height);
    return r;
}

// A person at perspective length P (pixels for 5 m) is P / 2.68 pixels high
// and P / 9.9 pixels wide, truncated.
inline int32_t personHeight(int32_t P) { return static_cast<int32_t>(P / 2.68); }
inline int32_t personWidth(int32_t P) { return static_cast<int32_t>(P / 9.9); }

inline int64_t rectArea(const IppiRect& r) { return int64_t{r.width} * r.height; }
inline int32_t rectBottom(const IppiRect& r) {
    return img::clampToInt32(int64_t{r.y} + r.height);
}

// Estimated empty area of the union U of boxes a and b. The box examined, Q,
// is b when area(a) < b.width^2, else a; when Q sits in exactly one corner of
// U and the other box lies beyond Q's centre, away from that corner, the
// estimate is half of U's extra height times Q's width plus half of U's extra
// width times Q's height. 0 otherwise, and 0 unless the pair is closer than
// half the merge distance: (md P / 5 / 2)^2 > d.
int64_t overlapEstimate(const IppiRect& a, const IppiRect& b, const IppiRect& U, double md, int32_t P, int32_t d);

}  // namespace lensward
