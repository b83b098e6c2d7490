/*
 * Derives per-column pixel counts and extents from the closed outline of a shape, then cuts and
 * joins shapes by editing those lists without going back to the image. BuildColumnLists needs the
 * outline and the bounds set beforehand; the other methods work on the lists it leaves, and Slice,
 * DropFront and Merge rely on columns in ascending x. The two cutting methods also filter the
 * outline and measure new bounds from what is left of it. Only BuildColumnLists writes the row
 * extents; the editing methods leave them as they were.
 */
#include "engine/connected_component.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "hostapi/log.h"
#include "imaging/imaging.h"

static_assert(std::is_standard_layout_v<ConnectedComponent>, "the server reads the record by pointer");
static_assert(sizeof(IppiRect) == 16, "the record starts with four int32");

using lensward::img::clampToInt32;

namespace {

// A merged shape never spans more columns than this; anything wider is a
// corrupted record, not an object of an analysis image (at most 8192 wide).
constexpr int64_t kMaxShapeColumns = 1 << 16;

// pts must not be empty, since front() supplies the start values; both callers test that first.
void boundsOf(const std::vector<IppiPoint>& pts, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    *l = *r = pts.front().x;
    *t = *b = pts.front().y;
    for (const IppiPoint& p : pts) {
        *l = std::min(*l, p.x);
        *r = std::max(*r, p.x);
        *t = std::min(*t, p.y);
        *b = std::max(*b, p.y);
    }
}

}  // namespace

bool ComponentShape::BuildColumnLists(int32_t imageWidth, int32_t imageHeight) {
    m_columns.clear();
    m_columnExtents.clear();
    m_rowExtents.clear();
    m_nCount = 0;

    // Computed in 64 bits, because the difference of two extreme int32 bounds could overflow
    // before the check rejects it.
    const int64_t cols = int64_t{m_nRight} - m_nLeft + 1;
    const int64_t rows = int64_t{m_nBottom} - m_nTop + 1;
    // The outline of an image region reaches at most one past its last column and row.
    if (imageWidth <= 0 || imageHeight <= 0 || cols < 1 || rows < 1 || cols > int64_t{imageWidth} + 1 ||
        rows > int64_t{imageHeight} + 1) {
        Log(2, 0, "ComponentShape: bounds (%d, %d)-(%d, %d) do not fit a %d x %d image", m_nLeft, m_nTop, m_nRight,
            m_nBottom, imageWidth, imageHeight);
        return false;
    }

    m_columns.reserve(static_cast<size_t>(cols));
    m_columnExtents.reserve(static_cast<size_t>(cols));
    m_rowExtents.reserve(static_cast<size_t>(cols + rows));
    // Extents start inverted, so the first outline point replaces both ends; a column without
    // points keeps (imageHeight, 0).
    for (int64_t i = 0; i < cols; ++i) {
        m_columns.push_back({static_cast<int32_t>(m_nLeft + i), 0});
        m_columnExtents.push_back({imageHeight, 0});
        m_rowExtents.push_back({imageWidth, 0});
    }
    for (int64_t i = 0; i < rows; ++i) m_rowExtents.push_back({imageWidth, 0});

    // Lower edges of a column add their y, upper edges subtract theirs: each
    // count ends as the height of the enclosed run(s).
    std::vector<int64_t> sums(static_cast<size_t>(cols), 0);
    const size_t n = m_contour.size();
    for (size_t i = 0; i < n; ++i) {
        const IppiPoint c = m_contour[i];
        const IppiPoint p = m_contour[i == 0 ? n - 1 : i - 1];
        const IppiPoint q = m_contour[i + 1 == n ? 0 : i + 1];
        const int64_t ci = int64_t{c.x} - m_nLeft;
        const int64_t ri = int64_t{c.y} - m_nTop;
        if (ci < 0 || ci >= cols || ri < 0 || ri >= rows) continue;  // outside the stated bounds

        // The outline runs down the left side first, so leftward travel marks an upper edge (-1)
        // and rightward travel a lower edge (+1); corners are settled by their turn. Points inside
        // a vertical run stay 0. The last case is the tip of a line walked out and back: upper
        // edge at the top, lower edge otherwise.
        int sign = 0;
        if (c.x < p.x && c.x > q.x)
            sign = -1;
        else if (c.x < p.x && c.x <= q.x && c.y < q.y)
            sign = -1;
        else if (c.y < p.y && c.x > q.x)
            sign = -1;
        else if (c.x > p.x && c.x < q.x)
            sign = 1;
        else if (c.x > p.x && c.x >= q.x && c.y > q.y)
            sign = 1;
        else if (c.x < q.x && c.y > p.y)
            sign = 1;
        else if (c.x == p.x && c.x == q.x && p.y == q.y)
            sign = c.y < p.y ? -1 : 1;
        // A column with upper edges at y 20 and 30 and lower edges at 24 and 33 sums to -20 + 24 -
        // 30 + 33 = 7: runs of 4 and 3 without the gap.
        sums[static_cast<size_t>(ci)] += sign * int64_t{c.y};

        ShapeSpan& ce = m_columnExtents[static_cast<size_t>(ci)];
        ce.lo = std::min(ce.lo, c.y);
        ce.hi = std::max(ce.hi, c.y);
        ShapeSpan& re = m_rowExtents[static_cast<size_t>(ri)];
        re.lo = std::min(re.lo, c.x);
        re.hi = std::max(re.hi, c.x);
    }

    // Bounds are corner coordinates, so 5 corner rows enclose at most 4 pixels. The clamp matters
    // when a skipped point leaves an edge without its partner and a bare y in the sum.
    const int64_t maxCount = rows - 1;
    int64_t total = 0;
    for (size_t i = 0; i < sums.size(); ++i) {
        const int64_t v = std::clamp<int64_t>(sums[i], 0, maxCount);
        m_columns[i].count = static_cast<int32_t>(v);
        total += v;
    }
    m_nCount = clampToInt32(total);
    return true;
}

// first and last are list positions, not image x: with columns at x 10 to 19, Slice(src, 2, 5)
// keeps x 12, 13 and 14. src must be another shape, because assign may not read from the vector it
// replaces.
void ComponentShape::Slice(const ComponentShape& src, int32_t first, int32_t last) {
    const int64_t have = static_cast<int64_t>(std::min(src.m_columns.size(), src.m_columnExtents.size()));
    if (first < 0 || first >= last || have < first || have < last) return;

    m_columns.assign(src.m_columns.begin() + first, src.m_columns.begin() + last);
    m_columnExtents.assign(src.m_columnExtents.begin() + first, src.m_columnExtents.begin() + last);
    int64_t total = 0;
    for (const ShapeColumn& c : m_columns) total += c.count;
    m_nCount = clampToInt32(total);

    const int32_t x0 = m_columns.front().x;
    const int32_t x1 = m_columns.back().x;
    m_contour.clear();
    for (const IppiPoint& p : src.m_contour)
        if (p.x >= x0 && p.x <= x1) m_contour.push_back(p);
    if (m_contour.empty()) {
        m_nLeft = src.m_nLeft;
        m_nTop = src.m_nTop;
        m_nRight = src.m_nRight;
        m_nBottom = src.m_nBottom;
    } else {
        boundsOf(m_contour, &m_nLeft, &m_nTop, &m_nRight, &m_nBottom);
    }
}

// Subtracts the dropped counts from the stored total instead of summing again, so m_nCount must
// match the columns on entry.
void ComponentShape::DropFront(int32_t n) {
    if (n < 0 || static_cast<int64_t>(m_columns.size()) < n) return;
    const size_t k = std::min(static_cast<size_t>(n), m_columnExtents.size());
    int64_t total = m_nCount;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) total -= m_columns[i].count;
    m_nCount = clampToInt32(total);
    m_columns.erase(m_columns.begin(), m_columns.begin() + n);
    m_columnExtents.erase(m_columnExtents.begin(), m_columnExtents.begin() + static_cast<std::ptrdiff_t>(k));

    if (m_columns.empty()) {
        // No column is left to keep outline points for: the whole outline goes,
        // the bounds stay as they were.
        m_contour.clear();
        return;
    }
    const int32_t x0 = m_columns.front().x;
    m_contour.erase(std::remove_if(m_contour.begin(), m_contour.end(), [x0](const IppiPoint& p) { return p.x < x0; }),
                    m_contour.end());
    if (!m_contour.empty()) boundsOf(m_contour, &m_nLeft, &m_nTop, &m_nRight, &m_nBottom);
}

// other must be a different shape, as its outline is inserted into this one. The result holds
// separate closed walks end to end; BuildColumnLists would read the points at a seam as
// neighbours.
void ComponentShape::Merge(const ComponentShape& other) {
    // Kept in locals until the width check has passed, so a refused merge changes nothing.
    const int32_t left = std::min(m_nLeft, other.m_nLeft);
    const int32_t top = std::min(m_nTop, other.m_nTop);
    const int32_t right = std::max(m_nRight, other.m_nRight);
    const int32_t bottom = std::max(m_nBottom, other.m_nBottom);

    // The walk covers the union box; it is widened to any column lying outside
    // it (bounds and columns disagree only on a hand-edited record) so that no
    // column is lost.
    int64_t lo = left, hi = right;
    for (const ComponentShape* s : {static_cast<const ComponentShape*>(this), &other}) {
        if (s->m_columns.empty()) continue;
        lo = std::min<int64_t>(lo, s->m_columns.front().x);
        hi = std::max<int64_t>(hi, s->m_columns.back().x);
    }
    if (hi - lo + 1 > kMaxShapeColumns) {
        Log(2, 0, "ComponentShape: merged shape would span %lld columns; shapes left apart",
            static_cast<long long>(hi - lo + 1));
        return;
    }

    m_contour.insert(m_contour.end(), other.m_contour.begin(), other.m_contour.end());
    m_nCount = clampToInt32(int64_t{m_nCount} + other.m_nCount);
    m_nLeft = left;
    m_nTop = top;
    m_nRight = right;
    m_nBottom = bottom;

    std::vector<ShapeColumn> cols;
    std::vector<ShapeSpan> exts;
    cols.reserve(static_cast<size_t>(hi - lo + 1));
    exts.reserve(static_cast<size_t>(hi - lo + 1));
    // Counts of a shared column are added, then limited to the height of the union: 30 + 25
    // between y 20 and 60 gives 40, not 55.
    const int64_t maxCount = std::max<int64_t>(0, int64_t{bottom} - top);
    size_t ia = 0, ib = 0;
    const size_t na = std::min(m_columns.size(), m_columnExtents.size());
    const size_t nb = std::min(other.m_columns.size(), other.m_columnExtents.size());
    // Each x gets an entry, even where neither shape has a column: joining x 10 to 12 with 15 to
    // 17 gives 8 entries, 13 and 14 with count 0 and the inverted extent (bottom, top). If one
    // list repeats an x, only its first entry is used.
    for (int64_t x = lo; x <= hi; ++x) {
        int64_t count = 0;
        ShapeSpan ext{bottom, top};
        // Entries out of ascending order cannot be placed; they are passed over.
        while (ia < na && m_columns[ia].x < x) ++ia;
        while (ib < nb && other.m_columns[ib].x < x) ++ib;
        if (ia < na && m_columns[ia].x == x) {
            count += m_columns[ia].count;
            ext.lo = std::min(ext.lo, m_columnExtents[ia].lo);
            ext.hi = std::max(ext.hi, m_columnExtents[ia].hi);
            ++ia;
        }
        if (ib < nb && other.m_columns[ib].x == x) {
            count += other.m_columns[ib].count;
            ext.lo = std::min(ext.lo, other.m_columnExtents[ib].lo);
            ext.hi = std::max(ext.hi, other.m_columnExtents[ib].hi);
            ++ib;
        }
        cols.push_back({static_cast<int32_t>(x), static_cast<int32_t>(std::clamp<int64_t>(count, 0, maxCount))});
        exts.push_back(ext);
    }
    m_columns.swap(cols);
    m_columnExtents.swap(exts);
}

// lo and hi are image x, unlike the list positions Slice takes; lo > hi gives 0.
int32_t ComponentShape::CountInRange(int32_t lo, int32_t hi) const {
    int64_t total = 0;
    for (const ShapeColumn& c : m_columns)
        if (c.x >= lo && c.x <= hi) total += c.count;
    return clampToInt32(total);
}
