// Components with hand-made column profiles for the contour-path tests.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/connected_component.h"

namespace lensward::testing {

// `columns` consecutive columns of one count.
struct ColumnRun {
    int count;
    int columns;
};

// A component with rectangle `rect` whose shape has columns x0, x0 + 1, ...
// with the counts of the runs, each column's pixels ending at row `bottom`
// (extent bottom - count .. bottom). No outline.
inline ConnectedComponent profiled(IppiRect rect, int x0, int bottom, const std::vector<ColumnRun>& runs) {
    ConnectedComponent c;
    c.m_rect = rect;
    c.m_seed = {rect.x, rect.y};
    ComponentShape& s = c.m_shape;
    int x = x0, top = bottom;
    for (const ColumnRun& r : runs)
        for (int i = 0; i < r.columns; ++i, ++x) {
            s.m_columns.push_back({x, r.count});
            s.m_columnExtents.push_back({bottom - r.count, bottom});
            s.m_nCount += r.count;
            top = std::min(top, bottom - r.count);
        }
    s.m_nLeft = x0;
    s.m_nRight = x - 1;
    s.m_nTop = top;
    s.m_nBottom = bottom;
    return c;
}

// A filled w x h block at (x, y) as the outline tracing leaves it: w + 1
// columns (the last one closes the outline) of count h.
inline ConnectedComponent block(int x, int y, int w, int h) {
    return profiled({x, y, w, h}, x, y + h, {{h, w + 1}});
}

inline std::vector<int> counts(const ComponentShape& s) {
    std::vector<int> v;
    for (const ShapeColumn& c : s.m_columns) v.push_back(c.count);
    return v;
}

}  // namespace lensward::testing
