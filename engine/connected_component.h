// One foreground object of the current frame and the outline-derived column
// lists of its shape. Both records are plain values: copied with all their
// lists, erased from the frame's component list by position.
//
// They live in the global namespace because the server's geometry helpers take
// the component record by pointer (hostapi/geometry.h); the field order below is
// part of that contract and must not change.
#pragma once

#include <cstdint>
#include <vector>

#include "hostapi/types.h"

// A pair of int32: (top, bottom) of a column, (left, right) of a row.
struct ShapeSpan {
    int32_t lo;
    int32_t hi;
};

// One column of a shape: its image x and the number of enclosed pixels.
struct ShapeColumn {
    int32_t x;
    int32_t count;
};

struct ComponentShape {
    // Outer outline as pixel-grid corner points (the point (x, y) is the upper
    // left corner of pixel (x, y)); runs down the left side first.
    std::vector<IppiPoint> m_contour;
    // One entry per x from m_nLeft to m_nRight, ascending without gaps.
    std::vector<ShapeColumn> m_columns;
    // Parallel to m_columns: smallest and largest outline y of the column.
    std::vector<ShapeSpan> m_columnExtents;
    // Entry i: smallest and largest outline x of row m_nTop + i. Holds columns +
    // rows entries; only the first (rows) are ever updated.
    std::vector<ShapeSpan> m_rowExtents;
    int32_t m_nLeft = 0;
    int32_t m_nTop = 0;
    int32_t m_nRight = 0;
    int32_t m_nBottom = 0;
    int32_t m_nCount = 0;  // sum of the column counts

    // Builds the column, column-extent and row-extent lists and m_nCount from
    // m_contour and the bounds, which must be set. Lists left over from an
    // earlier build are discarded first. Bounds that are inverted or wider than
    // the image (plus its closing column/row) leave the lists empty, log at
    // level 2 and return false.
    bool BuildColumnLists(int32_t imageWidth, int32_t imageHeight);

    // Copies the columns [first, last) of src into this shape (whose lists are
    // replaced); nothing changes for an empty or out-of-range interval.
    void Slice(const ComponentShape& src, int32_t first, int32_t last);

    // Removes the first n columns and the outline points left of the new first
    // column; nothing changes when the shape has fewer than n columns.
    void DropFront(int32_t n);

    // Makes this shape the union of itself and other.
    void Merge(const ComponentShape& other);

    // Sum of the counts of the columns with lo <= x <= hi.
    int32_t CountInRange(int32_t lo, int32_t hi) const;
};

// Extraction's start values: everything 0 except the reserved words (-1).
struct ConnectedComponent {
    IppiRect m_rect{0, 0, 0, 0};  // columns x .. x + width - 1, rows y .. y + height - 1
    IppiPoint m_seed{0, 0};       // the pixel the fill started from
    double MnY = 0.0;             // mean luma under the foreground pixels
    double MnU = 0.0;             // mean of the first chroma plane
    double MnV = 0.0;             // mean of the second chroma plane
    double MnE = 0.0;             // mean of the edge image
    double SDE = 0.0;             // standard deviation of the edge image
    float m_fHistogram[64] = {};  // bin 16 (R>>6) + 4 (G>>6) + (B>>6), sums to 1
    int32_t m_nArea = 0;          // pixel count
    int32_t m_nPerimeter = 0;
    int32_t m_nArea2 = 0;
    ComponentShape m_shape;
    int32_t m_nReserved[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t m_nSplitKind = 0;  // 1 band split of a tall object, 2 split of a wide one
    int32_t m_nDirection = 0;  // crossing direction of a counted person
};

namespace lensward {
using ::ComponentShape;
using ::ConnectedComponent;
using ::ShapeColumn;
using ::ShapeSpan;
}  // namespace lensward
