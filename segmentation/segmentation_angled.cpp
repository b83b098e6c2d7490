/*
 * Reshapes detected objects and tracked boxes to bring them closer to single persons, whose size
 * is looked up by image row. PreprocessObjects cuts tall objects into three bands and wide ones at
 * the dips between heads, MergeCloseObjects joins nearby fragments, and SplitTracks takes tracked
 * boxes apart by head points, by movement or by grouping. The merge works on a label map sized by
 * Init, in which a row lists the indices of objects entered there. Objects are appended or shrunk
 * but not erased, since those indices must stay valid.
 */
#include "segmentation/segmentation_angled.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>

#include "engine/frame_work.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"
#include "segmentation/rect_math.h"
#include "tracking/camera_model.h"
#include "tracking/tracked_rect.h"

namespace lensward {

using img::clampToInt32;

using namespace seg;

namespace {

// Bounds the label map, which takes one byte per pixel: 8192 x 8192 comes to 64 MiB.
constexpr int32_t kMaxImageSide = 8192;
constexpr uint32_t kMergeTraceLevel = 0x1000000;

// A column with lo equal to hi still counts as filled; lo above hi marks an emptied one.
bool nonEmpty(const ShapeSpan& e) { return e.lo <= e.hi; }

// One band of a tall object: rows [start, end), its x range and column lists.
struct Band {
    int32_t start = 0;
    int32_t end = 0;
    int32_t minX = 0;
    int32_t maxX = 0;
    std::vector<IppiPoint> contour;
    std::vector<ShapeSpan> extents;
    std::vector<ShapeColumn> columns;
    int32_t count = 0;
    // minX starts at the object's right edge and maxX at its left, so a band without contour
    // points would come out negative and is taken as 0. The column at maxX is not counted: points
    // from 10 to 30 give a width of 20, columns 10 to 29.
    int32_t width() const { return std::max(0, maxX - minX); }
};

// Turns c into the given band. The statistics described the uncut object and are cleared, while
// fields not set here, such as the seed, stay. Split kind 1 marks a band cut; splitWide uses 2 for
// its own cuts.
void applyBand(ConnectedComponent& c, const Band& b) {
    const int32_t w = b.width();
    c.m_rect = {b.minX, b.start, w, b.end - b.start};
    c.MnY = c.MnU = c.MnV = c.MnE = c.SDE = 0.0;
    c.m_nArea = c.m_nArea2 = b.count;
    c.m_nPerimeter = 0;
    c.m_nSplitKind = 1;
    c.m_shape.m_contour = b.contour;
    c.m_shape.m_columns = b.columns;
    c.m_shape.m_columnExtents = b.extents;
    c.m_shape.m_nLeft = b.minX;
    c.m_shape.m_nTop = b.start;
    c.m_shape.m_nRight = b.minX + w;
    c.m_shape.m_nBottom = b.end;
    c.m_shape.m_nCount = b.count;
}

// A freshly appended object: the seed kept, every other field 0.
ConnectedComponent blankObject(IppiPoint seed) {
    ConnectedComponent c;
    c.m_seed = seed;
    std::fill(std::begin(c.m_nReserved), std::end(c.m_nReserved), 0);
    return c;
}

// Asked once per merge run, so that the pair loop does not prepare log arguments for a level that
// is off.
bool traceOn() { return (GetFileLogLevelCore() & kMergeTraceLevel) != 0; }

}  // namespace

CSegmentation45Deg::CSegmentation45Deg(CCameraModel* camera) : CSegmentationPrespective(camera) {}

CSegmentation45Deg::~CSegmentation45Deg() = default;

// The size is taken at column 0, so it depends on the row alone. atTop tells whether y is the
// upper or the lower edge of the person.
void CSegmentation45Deg::personAtRow(int32_t y, bool atTop, int32_t* pw, int32_t* ph) {
    if (atTop)
        personBottomRight(0, y, pw, ph);
    else
        personTopLeft(0, y, pw, ph);
}

void CSegmentation45Deg::Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) {
    // The buffers are rebuilt on a change of size alone. The new size is stored even if unusable,
    // and MergeCloseObjects then stops because the map does not match it.
    if (width != m_iStoredWidth || height != m_iStoredHeight) {
        m_labelMap.clear();
        m_indexBuffer.clear();
        m_iIndexCapacity = 0;
        m_iStoredWidth = width;
        m_iStoredHeight = height;
        // An unusable size leaves the map empty; the merge then does nothing.
        if (width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide) {
            m_labelMap.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kEmpty);
            m_indexBuffer.assign(static_cast<size_t>(width), 0);
            m_iIndexCapacity = width;
        }
    }
    CSegmentationPrespective::Init(cfg, width, height);
    m_bLoaded = true;
}

// Measures the person at the edge of a that faces away from b: its top if a's centre is not below
// b's, else its bottom.
bool CSegmentation45Deg::IsWithinMergeDistance(IppiRect a, IppiRect b, int32_t percentW, int32_t percentH) {
    int32_t pw = 0, ph = 0;
    if (int64_t{a.y} + a.height / 2 <= int64_t{b.y} + b.height / 2)
        personAtRow(a.y, true, &pw, &ph);
    else
        personAtRow(clampToInt32(bottom(a)), false, &pw, &ph);
    // The margin fills a up to the given percentage of a person, but is at least a quarter person
    // or 20 pixels, whichever is less. For a person width of 50 and 120 percent, a width of 30
    // gives max(30, 12) = 30 and a width of 80 gives max(-20, 12) = 12.
    const int64_t mx = std::max<int64_t>(int64_t{pw} * percentW / 100 - a.width, std::min(pw / 4, 20));
    const int64_t my = std::max<int64_t>(int64_t{ph} * percentH / 100 - a.height, std::min(ph / 4, 20));
    // Raising a negative left or top edge to 0 keeps the far edge where it was.
    const int64_t l = std::max<int64_t>(int64_t{a.x} - mx, 0);
    const int64_t t = std::max<int64_t>(int64_t{a.y} - my, 0);
    const int64_t r = right(a) + mx;
    const int64_t btm = bottom(a) + my;
    const IppiRect g{clampToInt32(l), clampToInt32(t), clampToInt32(r - l), clampToInt32(btm - t)};
    return RectanglesOverlap(g, b, 0) != 0;
}

// Adds to the base gain how much closer the object brings each box to the size of a person. With a
// null argument the method returns before writing the gains.
void CSegmentation45Deg::ComputeAreaGain(TrackedRect* a, IppiRect measurementA, TrackedRect* b,
                                         IppiRect measurementB, ConnectedComponent* object, int32_t* gainA,
                                         int32_t* gainB) {
    if (a == nullptr || b == nullptr || object == nullptr || gainA == nullptr || gainB == nullptr) return;
    CSegmentation::ComputeAreaGain(a, measurementA, b, measurementB, object, gainA, gainB);
    auto personTerm = [&](TrackedRect* t, const IppiRect& m) {
        const IppiRect p = t->GetPredictedRect();
        int32_t pw = 0, ph = 0;
        personAtRow(p.y, true, &pw, &ph);
        // A measurement with a negative x is not joined; the object's own box stands in for the
        // union.
        const IppiRect u = m.x >= 0 ? unite(m, object->m_rect) : object->m_rect;
        // Deviation from person size before the join minus the deviation after it. For a person of
        // 40 x 100, a 40 x 60 box that grows to 40 x 100 scores 40, while a box that already fits
        // loses points by growing.
        return std::llabs(int64_t{m.height} - ph) + std::llabs(int64_t{m.width} - pw) -
               std::llabs(int64_t{u.width} - pw) - std::llabs(int64_t{u.height} - ph);
    };
    *gainA = clampToInt32(int64_t{*gainA} + personTerm(a, measurementA));
    *gainB = clampToInt32(int64_t{*gainB} + personTerm(b, measurementB));
}

// True if taking in the object barely widens m and brings its height nearer to a person's. The
// person is anchored at the bottom of m if the object starts above m, else at the top.
bool CSegmentation45Deg::IsMergedBoxPersonSized(IppiRect m, IppiRect object) {
    const IppiRect r = unite(m, object);
    int32_t pw = 0, ph = 0;
    if (object.y < m.y)
        personAtRow(clampToInt32(bottom(m)), false, &pw, &ph);
    else
        personAtRow(m.y, true, &pw, &ph);
    // With a person width of 40 the box may grow by less than 8 pixels on either side; for widths
    // up to 25 the limit is 5. Against a person height of 100, growing from 60 to 90 passes, as 40
    // is more than 10.
    const double tol = std::max(0.2 * pw, 5.0);
    return double(m.x) - r.x < tol && double(right(r) - right(m)) < tol &&
           std::llabs(int64_t{ph} - m.height) > std::llabs(int64_t{ph} - r.height);
}

// --- head points ----------------------------------------------------------------------

void CSegmentation45Deg::FindHeadPoints(const ConnectedComponent& object, std::vector<IppiPoint>& points) {
    points.clear();
    int32_t pw = 0, ph = 0;
    personAtRow(object.m_rect.y, true, &pw, &ph);
    const auto& contour = object.m_shape.m_contour;
    // An outline with at most pw + 1 points yields a single point, its topmost, so splitWide
    // leaves such an object whole.
    if (int64_t(contour.size()) > int64_t{pw} + 1) {
        // Extent i describes column m_nLeft + i, also after a side trim moved the rectangle's left edge.
        IppiRect r = object.m_rect;
        r.x = object.m_shape.m_nLeft;
        FindHeadCandidates(object.m_shape.m_columnExtents, r, points);
        return;
    }
    if (contour.empty()) return;
    IppiPoint best = contour[0];
    for (const auto& p : contour)
        if (p.y < best.y) best = p;
    points.push_back(best);
}

// A column is a head candidate if no filled column in a window of half a person width to either
// side rises higher. Entry i is reported at x = r.x + i, so r must start at the same column as
// extents.
void CSegmentation45Deg::FindHeadCandidates(const std::vector<ShapeSpan>& extents, IppiRect r,
                                            std::vector<IppiPoint>& points) {
    points.clear();
    int32_t pw = 0, ph = 0;
    personAtRow(r.y, true, &pw, &ph);
    const int64_t half = std::max(pw, 0) / 2;
    const int64_t n = static_cast<int64_t>(extents.size());
    for (int64_t i = 0; i < n; ++i) {
        if (!nonEmpty(extents[i])) continue;
        const int32_t top = extents[i].lo;
        // The window includes lo but not hi: with half = 10, column 30 of a wide object is
        // compared with columns 20 to 39. Equal tops do not rule each other out, so a flat head
        // yields a run of candidates, which are joined below.
        const int64_t lo = std::max<int64_t>(i - half, 0), hi = std::min<int64_t>(i + half, n - 1);
        bool candidate = true;
        // Empty columns carry no top of their own and cannot hide a head.
        for (int64_t j = lo; j < hi && candidate; ++j)
            if (nonEmpty(extents[j]) && extents[j].lo < top) candidate = false;
        if (candidate) points.push_back({clampToInt32(r.x + i), top});
    }

    // Neighbouring candidates of one plateau become one point in its middle.
    const size_t count = points.size();
    // Makes room for as many indices as there are candidates. The store below skips an index that
    // does not fit, and that point would then stay as a duplicate.
    if (static_cast<int64_t>(count) > m_iIndexCapacity) {
        m_iIndexCapacity = clampToInt32(static_cast<int64_t>(count) + 30);
        m_indexBuffer.assign(static_cast<size_t>(m_iIndexCapacity), 0);
    }
    for (size_t k = 0; k < points.size(); ++k) {
        int64_t minX = points[k].x, maxX = points[k].x;
        size_t collected = 0;
        // The range widens with each point taken in, so a long plateau can chain beyond half a
        // person. With half = 10, candidates at x = 20 to 24 in one row end as the single point
        // 22.
        for (size_t m = k + 1; m < points.size(); ++m) {
            if (points[m].y != points[k].y) continue;
            if (points[m].x > minX - half && points[m].x < maxX + half) {
                if (collected < m_indexBuffer.size()) m_indexBuffer[collected++] = static_cast<int32_t>(m);
                minX = std::min<int64_t>(minX, points[m].x);
                maxX = std::max<int64_t>(maxX, points[m].x);
            }
        }
        if (collected == 0) continue;
        points[k].x = clampToInt32((minX + maxX) / 2);
        for (size_t c = collected; c-- > 0;)  // ascending indices: erase from the back
            points.erase(points.begin() + m_indexBuffer[c]);
    }
}

// Insertion sort in place; the strict comparison keeps points with equal keys in their order. Both
// callers sort by x, so that neighbours in the list are neighbours in the image.
void CSegmentation45Deg::SortPoints(std::vector<IppiPoint>& points, bool byY) {
    for (size_t i = 1; i < points.size(); ++i) {
        const IppiPoint p = points[i];
        size_t j = i;
        while (j > 0 && (byY ? points[j - 1].y > p.y : points[j - 1].x > p.x)) {
            points[j] = points[j - 1];
            --j;
        }
        points[j] = p;
    }
}

// --- band split of tall objects --------------------------------------------------------

bool CSegmentation45Deg::AnalysePersonShape(std::vector<ConnectedComponent>& objects, size_t index) {
    // Cuts an object of at least 1.25 person heights into three bands. The entry at index becomes
    // the top band and the other two are appended; false means the list is unchanged.
    if (index >= objects.size()) return false;
    const IppiRect o = objects[index].m_rect;
    if (o.width <= 0 || o.height <= 0) return false;
    int32_t pwB = 0, phB = 0, pwT = 0, phT = 0;
    personAtRow(clampToInt32(bottom(o)), false, &pwB, &phB);
    personAtRow(o.y, true, &pwT, &phT);
    // Without a person height there are no bands to cut.
    if (phB <= 0 || phT <= 0) return false;
    const int64_t h = o.height;
    // For a person height of 100, an object of 124 rows stays whole and one of 125 is cut. The
    // limit also keeps the top and bottom bands from being empty.
    if (h * 100 < int64_t{std::max(phT, phB)} * 125) return false;
    if (objects.size() + 2 > kMaxObjects) {
        Log(2, 0, "Segmentation: %zu objects, tall object (%d, %d) %d x %d not cut", objects.size(), o.x, o.y,
            o.width, o.height);
        return false;
    }

    int64_t bStart, cStart;
    const int64_t y = o.y, end = bottom(o);
    // Two persons would overlap here, and the middle band is the shared part: height 150 with
    // persons of 100 gives rows 0-50, 50-100 and 100-150.
    if (h < int64_t{phT} + phB) {
        bStart = y + h - phB;
        cStart = y + phT;
    } else if (h == int64_t{phT} + phB) {
        // Two persons would just touch and leave no middle, so a quarter of each goes into it:
        // height 200 with persons of 100 gives cuts at 75 and 125.
        const int64_t q = phT / 4, r = phB / 4;
        bStart = y + phT - q;
        cStart = bStart + q + r;
    } else {
        // The object is taller than two persons, and the surplus between them becomes the middle
        // band: rows 100 to 160 for height 260.
        bStart = y + phT;
        cStart = end - phB;
    }
    Band bands[3];
    const int64_t starts[3] = {y, bStart, cStart}, ends[3] = {bStart, cStart, end};
    for (int k = 0; k < 3; ++k) {
        bands[k].start = clampToInt32(starts[k]);
        bands[k].end = clampToInt32(ends[k]);
        bands[k].minX = clampToInt32(right(o));
        bands[k].maxX = o.x;
    }
    const ConnectedComponent& src = objects[index];
    for (const auto& p : src.m_shape.m_contour) {
        Band& b = p.y < bStart ? bands[0] : (p.y < cStart ? bands[1] : bands[2]);
        b.contour.push_back(p);
        b.minX = std::min(b.minX, p.x);
        b.maxX = std::max(b.maxX, p.x);
    }
    // Columns that get no entry below keep zero height at the band's end row. They add nothing to
    // the count, and so low a top cannot hide a head.
    for (auto& b : bands) b.extents.assign(static_cast<size_t>(b.width()), ShapeSpan{b.end, b.end});

    // A band's list covers the x range of its contour points; columns outside it are dropped.
    auto put = [&](Band& b, int64_t column, int32_t t, int32_t bt) {
        const int64_t k = column - b.minX;
        if (k >= 0 && k < static_cast<int64_t>(b.extents.size())) b.extents[static_cast<size_t>(k)] = {t, bt};
    };
    const int32_t bS = bands[1].start, cS = bands[2].start;
    const auto& ext = src.m_shape.m_columnExtents;
    for (size_t j = 0; j < ext.size(); ++j) {
        // Entry j is column m_nLeft + j; a side trim moves the rectangle, not the lists.
        const int64_t col = int64_t{src.m_shape.m_nLeft} + static_cast<int64_t>(j);
        const int32_t t = ext[j].lo, bt = ext[j].hi;
        // An emptied column (top below bottom, as the side trim leaves it)
        // has no pixels in any band.
        if (bt < t) continue;
        // The lower end lies in the same band or a later one, as emptied columns were skipped
        // above. A column from 20 to 130 with cuts at 50 and 100 becomes 20-50, 50-100 and
        // 100-130.
        const int bandT = t < bS ? 0 : (t < cS ? 1 : 2);
        const int bandB = bt < bS ? 0 : (bt < cS ? 1 : 2);
        if (bandT == 0 && bandB == 2) {
            put(bands[0], col, t, bS);
            put(bands[1], col, bS, cS);
            put(bands[2], col, cS, bt);
        } else if (bandT == 0 && bandB == 1) {
            put(bands[0], col, t, bS);
            put(bands[1], col, bS, bt);
        } else if (bandT == 1 && bandB == 2) {
            put(bands[1], col, t, cS);
            put(bands[2], col, cS, bt);
        } else {
            put(bands[bandT], col, t, bt);
        }
    }
    for (auto& b : bands) {
        int64_t sum = 0;
        b.columns.reserve(b.extents.size());
        for (size_t k = 0; k < b.extents.size(); ++k) {
            // hi counts as the first row past the column here, so 20 to 50 makes 30 pixels. Gaps
            // inside a column are counted too.
            const int64_t c = int64_t{b.extents[k].hi} - b.extents[k].lo;
            b.columns.push_back({clampToInt32(int64_t{b.minX} + static_cast<int64_t>(k)), clampToInt32(c)});
            sum += c;
        }
        b.count = clampToInt32(sum);
    }

    // src refers to an element of objects and must not be used from here on: that entry is
    // overwritten next, and push_back may move the list.
    const IppiPoint seed = src.m_seed;
    applyBand(objects[index], bands[0]);  // seed and row extents kept
    for (int k = 1; k < 3; ++k) {
        ConnectedComponent c = blankObject(seed);
        applyBand(c, bands[k]);
        objects.push_back(std::move(c));
    }
    return true;
}

// --- wide split -----------------------------------------------------------------------

bool CSegmentation45Deg::splitWide(std::vector<ConnectedComponent>& objects, size_t index, bool inMap, uint8_t* map,
                                   int32_t rowStride, int32_t rowLength) {
    // Cuts the object at dips between neighbouring heads, from left to right. The parts are
    // appended, and the entry at index keeps the rightmost rest. inMap selects the variant for the
    // merge: a lower width limit, no height limit, and new parts entered in the label map.
    if (index >= objects.size()) return false;
    std::vector<IppiPoint> heads;
    FindHeadPoints(objects[index], heads);
    if (heads.size() < 2) return false;
    SortPoints(heads, false);
    // Copied by value, because the appends below may move the list.
    const IppiRect o = objects[index].m_rect;
    const IppiPoint seed = objects[index].m_seed;
    // Column indices count from the shape's first column. After a side trim
    // the rectangle starts further right: no part reaches left of it.
    const int64_t base = objects[index].m_shape.m_nLeft;
    int32_t pw = 0, ph = 0;
    personAtRow(o.y, true, &pw, &ph);
    const int64_t minHeight = std::max<int64_t>(int64_t{ph} * 20 / 100, 7);
    const int64_t minWidth = inMap ? 4 : 7;
    const int64_t n = static_cast<int64_t>(objects[index].m_shape.m_columnExtents.size());
    int64_t cut = 0;
    for (size_t k = 0; k + 1 < heads.size(); ++k) {
        const int64_t first = std::max<int64_t>(int64_t{heads[k].x} - base, 0);
        // The search ends one column before the right head. Staying below n leaves at least one
        // column for the rest.
        const int64_t last = std::min<int64_t>(int64_t{heads[k + 1].x} - base - 1, n - 1);
        if (first > last) continue;
        // Fetched anew in each pass, as an earlier append may have moved the object.
        const auto& ext = objects[index].m_shape.m_columnExtents;
        // The dip is the column whose top lies lowest, the first one on equal tops. Heads at
        // columns 10 and 40 with the lowest top at 25 give a part of columns 0 to 24.
        int64_t v = first;
        for (int64_t c = first; c <= last; ++c)
            if (ext[static_cast<size_t>(c)].lo > ext[static_cast<size_t>(v)].lo) v = c;
        // A part that is too narrow, or too low in the test further down, is not cut off. cut
        // stays where it is, so these columns go to the next part or to the rest.
        if (v - cut <= minWidth) continue;
        int32_t top = ext[static_cast<size_t>(cut)].lo, btm = ext[static_cast<size_t>(cut)].hi;
        for (int64_t c = cut; c < v; ++c) {
            top = std::min(top, ext[static_cast<size_t>(c)].lo);
            btm = std::max(btm, ext[static_cast<size_t>(c)].hi);
        }
        if (!inMap && int64_t{btm} - top <= minHeight) continue;
        if (objects.size() >= kMaxObjects) {
            Log(2, 0, "Segmentation: %zu objects, wide object not split further", objects.size());
            break;
        }
        ConnectedComponent part = blankObject(seed);
        const int64_t partX = std::max<int64_t>(o.x, base + cut);
        part.m_rect = {clampToInt32(partX), top, clampToInt32(base + v - partX), clampToInt32(int64_t{btm} - top)};
        part.m_shape.Slice(objects[index].m_shape, static_cast<int32_t>(cut), static_cast<int32_t>(v));
        if (!inMap) {
            part.m_nSplitKind = 2;
            part.m_nArea = part.m_shape.m_nCount;
        }
        const size_t newIndex = objects.size();
        objects.push_back(std::move(part));
        // The label goes into the first empty cell of the part's top row, where the scan in
        // MergeCloseObjects can find it. Indices from kMerged up cannot serve as labels and stay
        // out of the map.
        if (inMap && map != nullptr && newIndex < kMerged && top >= 0 && top < m_iStoredHeight) {
            uint8_t* row = map + static_cast<size_t>(top) * static_cast<size_t>(rowStride);
            for (int32_t x = 0; x < rowLength; ++x)
                if (row[x] == kEmpty) {
                    row[x] = static_cast<uint8_t>(newIndex);
                    break;
                }
        }
        cut = v;
    }
    if (cut <= 0) return false;
    // The rest runs from the last cut to the right end. Its top and bottom are taken anew, since
    // the highest column may have gone with a part.
    ConnectedComponent& O = objects[index];
    const auto& ext = O.m_shape.m_columnExtents;
    int32_t top = ext[static_cast<size_t>(cut)].lo, btm = ext[static_cast<size_t>(cut)].hi;
    for (size_t c = static_cast<size_t>(cut); c < ext.size(); ++c) {
        top = std::min(top, ext[c].lo);
        btm = std::max(btm, ext[c].hi);
    }
    const int64_t keptX = std::max<int64_t>(o.x, base + cut);
    O.m_rect.x = clampToInt32(keptX);
    O.m_rect.width = clampToInt32(right(o) - keptX);
    O.m_rect.y = top;
    O.m_rect.height = clampToInt32(int64_t{btm} - top);
    // Has to follow the box computation, because ext reads the list that is shortened here and cut
    // counts from its old start.
    O.m_shape.DropFront(static_cast<int32_t>(cut));
    if (!inMap) {
        O.m_nArea = O.m_shape.m_nCount;
        O.m_nSplitKind = 2;
    }
    return true;
}

bool CSegmentation45Deg::SplitWideObject(std::vector<ConnectedComponent>& objects, size_t index) {
    return splitWide(objects, index, false, nullptr, 0, 0);
}

bool CSegmentation45Deg::SplitWideObjectInMap(std::vector<ConnectedComponent>& objects, size_t index, uint8_t* map,
                                              int32_t rowStride, int32_t rowLength) {
    // Refuses a layout whose rows, up to the stored height, would need more cells than the label
    // map has.
    if (map == nullptr || rowStride < rowLength || rowLength < 0 ||
        static_cast<size_t>(rowStride) * static_cast<size_t>(std::max(m_iStoredHeight, 0)) > m_labelMap.size())
        return false;
    return splitWide(objects, index, true, map, rowStride, rowLength);
}

// --- preprocessing ----------------------------------------------------------------------

void CSegmentation45Deg::PreprocessObjects(FrameWork* fw) {
    if (fw == nullptr) return;
    auto& objects = fw->m_components;
    // The size is read on each pass, so appended bands and parts get their turn as well.
    for (size_t i = 0; i < objects.size(); ++i) {
        AnalysePersonShape(objects, i);
        if (i >= objects.size()) break;
        // Read after the band cut, which may have given the object a new box.
        int32_t pw = 0, ph = 0;
        personAtRow(objects[i].m_rect.y, true, &pw, &ph);
        if (objects[i].m_rect.width > pw) SplitWideObject(objects, i);
    }
}

// --- merging close objects -------------------------------------------------------------

void CSegmentation45Deg::MergeCloseObjects(FrameWork* fw) {
    // Fills the label map, cuts wide objects, then joins pairs in passes of growing reach. A map
    // row is a list packed from column 0 and ended by its first kEmpty cell.
    if (fw == nullptr) return;
    const int32_t W = m_iStoredWidth, H = m_iStoredHeight;
    if (W <= 0 || H <= 0 || m_labelMap.size() != static_cast<size_t>(W) * static_cast<size_t>(H)) return;
    auto& objects = fw->m_components;
    uint8_t* map = m_labelMap.data();
    std::fill(m_labelMap.begin(), m_labelMap.end(), kEmpty);

    // Objects beyond the first 254, or whose top row is outside the image, take no part.
    auto enter = [&](size_t i) {
        const int32_t y = objects[i].m_rect.y;
        if (i >= kMerged || y < 0 || y >= H) return;
        uint8_t* row = map + static_cast<size_t>(y) * W;
        for (int32_t x = 0; x < W; ++x)
            if (row[x] == kEmpty) {
                row[x] = static_cast<uint8_t>(i);
                return;
            }
    };
    for (size_t i = 0; i < objects.size(); ++i) enter(i);

    // Parts made here enter the map during the scan, so one that starts in the current row or
    // further down is visited in its turn.
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = map + static_cast<size_t>(y) * W;
        for (int32_t x = 0; x < W && row[x] != kEmpty; ++x) {
            const uint8_t l = row[x];
            if (l >= kMerged || l >= objects.size()) continue;
            int32_t pw = 0, ph = 0;
            personAtRow(objects[l].m_rect.y, true, &pw, &ph);
            if (objects[l].m_rect.width > pw) SplitWideObjectInMap(objects, l, map, W, W);
        }
    }

    int32_t hwB = 0, hB = 0;
    personAtRow(H, true, &hwB, &hB);
    const bool trace = traceOn();
    const int32_t limit = std::min(std::max(W, H), hB);
    // The allowed gap starts at 5 and rises by 2 per pass, so near pairs join before far ones. It
    // stays below a person's height at the bottom of the image and below the longer image side.
    for (int32_t t = 5; t < limit; t += 2) {
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* row = map + static_cast<size_t>(y) * W;
            for (int32_t x = 0; x < W && row[x] != kEmpty; ++x) {
                const uint8_t a = row[x];
                if (a >= kMerged || a >= objects.size()) continue;
                int32_t pw = 0, ph = 0;
                personAtRow(objects[a].m_rect.y, true, &pw, &ph);
                // Partners are sought in the rows from a's top down to 1.25 person heights below
                // it, 125 rows for a height of 100. Since the search does not go above a, a merge
                // leaves a's top alone.
                const int64_t end = int64_t{objects[a].m_rect.y} + static_cast<int64_t>(1.25 * ph);
                for (int64_t r = std::max(objects[a].m_rect.y, 0); r < end && r < H; ++r) {
                    uint8_t* brow = map + static_cast<size_t>(r) * W;
                    for (int32_t bx = 0; bx < W && brow[bx] != kEmpty; ++bx) {
                        const uint8_t b = brow[bx];
                        if (b >= kMerged || b == a || b >= objects.size()) continue;
                        IppiRect& A = objects[a].m_rect;
                        IppiRect& B = objects[b].m_rect;
                        if (trace) {
                            Log(kMergeTraceLevel, 0, "Trying to merge %d and %d", a, b);
                            Log(kMergeTraceLevel, 0, " (%d, %d) %d x %d and (%d, %d) %d x %d", A.x, A.y, A.width,
                                A.height, B.x, B.y, B.width, B.height);
                        }
                        // A gap is negative when the boxes overlap on that axis. A from x = 10 to
                        // 30 and B from 35 to 50 give max(-40, 5) = 5, which the first pass lets
                        // through.
                        const int64_t horz = std::max(int64_t{A.x} - right(B), int64_t{B.x} - right(A));
                        const int64_t vert = int64_t{B.y} - bottom(A);
                        if (trace) Log(kMergeTraceLevel, 0, "     iHorzDist %d iVertDist %d", clampToInt32(horz),
                                       clampToInt32(vert));
                        if (vert > t || horz > t) continue;
                        if (!(bottom(B) <= end && vert < 0.25 * ph && horz < 0.5 * pw)) {
                            if (trace)
                                Log(kMergeTraceLevel, 0, "     Height failed %d %d %d %d", clampToInt32(bottom(B)),
                                    clampToInt32(end), clampToInt32(vert), static_cast<int32_t>(0.25 * ph));
                            continue;
                        }
                        if (trace) Log(kMergeTraceLevel, 0, "     Meets height conditions");
                        const int64_t left = std::min(A.x, B.x);
                        const int64_t mw = std::max(right(A), right(B)) - left;
                        // The nearer the centres, the wider the joined box may be. For a person
                        // width of 40, centres 15 apart allow a width below 80 and centres 30
                        // apart one below 50. A box under 1.2 times a's present width passes in
                        // both cases.
                        const int64_t cd = std::llabs((int64_t{A.x} + A.width / 2) - (int64_t{B.x} + B.width / 2));
                        const bool veryClose = cd < 0.5 * pw;
                        const bool close = !veryClose && cd < 1.5 * pw;
                        if (trace) {
                            Log(kMergeTraceLevel, 0, "       Cent dist veryClose %d Close %d", veryClose ? 1 : 0,
                                close ? 1 : 0);
                            Log(kMergeTraceLevel, 0,
                                "       iMergedWidth %d iPersonWidthLow %d iPersonWidthHigh %d curRectWidthHigh %d",
                                clampToInt32(mw), static_cast<int32_t>(1.25 * pw), clampToInt32(2 * int64_t{pw}),
                                A.width);
                        }
                        const bool widthOk =
                            (close && (mw < 1.25 * pw || mw < 1.2 * A.width)) ||
                            (veryClose && (mw < 2.0 * pw || mw < 1.2 * A.width));
                        if (!widthOk) continue;
                        if (trace) Log(kMergeTraceLevel, 0, "     Meets width conditions");
                        if (!(vert < 0.5 * ph)) continue;
                        if (trace) Log(kMergeTraceLevel, 0, "     Meets final hight check");
                        // The box and area of a take in b, while the contour and column lists of a
                        // stay as they were.
                        A.height = clampToInt32(std::max<int64_t>(A.height, bottom(B) - A.y));
                        A.x = clampToInt32(left);
                        A.width = clampToInt32(mw);
                        objects[a].m_nArea = clampToInt32(int64_t{objects[a].m_nArea} + objects[b].m_nArea);
                        // An empty cell here would end the row's list and hide the labels after
                        // it, hence kMerged. The object stays in the list as a 1 x 1 box, so the
                        // indices of the others still hold.
                        brow[bx] = kMerged;
                        B.width = 1;
                        B.height = 1;
                    }
                }
            }
        }
    }
}

// --- splitting tracked objects ---------------------------------------------------------

void CSegmentation45Deg::SplitTracks(FrameWork* fw, std::vector<TrackedRect>* tracks, int32_t frame) {
    if (fw == nullptr || tracks == nullptr) return;
    const auto& objects = fw->m_components;
    // New records wait here until the loop ends: appending to tracks inside it could move the
    // elements and leave t dangling.
    std::vector<TrackedRect> made;
    std::vector<GroupMember> members;
    std::vector<int32_t> matrix;
    std::vector<ShapeSpan> profile;
    std::vector<IppiPoint> heads;
    const size_t existing = tracks->size();
    for (size_t ti = 0; ti < existing; ++ti) {
        TrackedRect* t = &(*tracks)[ti];
        members.clear();
        CollectTrackObjects(objects, t, members);
        const size_t n = members.size();
        // Grouping needs at least two objects, but a track with one wide object, or with too many
        // to group, can still be split by its profile below.
        const bool groupable = n >= 2 && n <= kMaxGroupMembers;
        if (n > kMaxGroupMembers)
            Log(2, 0, "Segmentation: %zu objects in one tracked object, not grouped", n);
        if (groupable) {
            matrix.assign(n * n, 0);
            BuildDistanceMatrix(members, objects, matrix.data());
        }
        IppiRect m = t->GetMeasuredRect();
        int32_t pw = 0, ph = 0;
        personAtRow(m.y, true, &pw, &ph);
        bool separated = false;
        if (t->m_bMatched && m.width > std::max(14, pw)) {
            profile.clear();
            t->BuildRowProfileMasked(fw, &profile, ph);
            TrimRowProfile(profile, &m, true);
            // Trimming may change m, so the box is written back before the head search, which
            // takes profile entry i as column x + i of that box.
            t->SetMeasurement(m.x, m.y, m.width, m.height);
            FindHeadCandidates(profile, t->GetMeasuredRect(), heads);
            if (heads.size() >= 2) {
                SortPoints(heads, false);
                t->SplitByProfile(frame, heads, profile, pw);
            }
            // Runs whether or not two heads were found. A track that it takes apart is not grouped
            // again below.
            separated = t->SplitMovingApart(pw, &made);
        }
        if (t->m_bMatched && groupable && !separated)
            SplitTrackIntoGroups(objects, t, members, matrix.data(), made, frame);
    }
    for (auto& nt : made) {
        nt.m_bNewTrack = 1;
        tracks->push_back(std::move(nt));
    }
}

}  // namespace lensward
