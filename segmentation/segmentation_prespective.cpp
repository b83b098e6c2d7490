/*
 * Measures, trims, filters and splits detected objects against the person size that the camera
 * model gives for their place in the image. Init allocates the edge images; the two edge
 * computations share m_dx, m_dy and magnitudeInto, and the sunlight filter in DeleteSmallObjects
 * reads the image that ComputeEdgeImage last left in m_edgeSmooth. A track's measured box runs
 * from RefineTrack through TrimRowProfile and back into the track. Splitting a track works on a
 * list of its objects: CollectTrackObjects fills it, BuildDistanceMatrix must run before
 * SplitTrackIntoGroups, and GrowGroup then gathers neighbours until no object is left ungrouped.
 */
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "engine/frame_work.h"
#include "hostapi/config.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"
#include "segmentation/rect_math.h"
#include "segmentation/segmentation.h"
#include "tracking/camera_model.h"
#include "tracking/tracked_rect.h"

namespace lensward {

using img::clampToInt32;

using namespace seg;

namespace {

// An analysis size with a longer side gets no edge images, though the base class is still
// initialised with it.
constexpr int32_t kMaxImageSide = 8192;

// A span is half open, so {3, 7} covers four pixels while {5, 5} and the cleared form {1, 0} count
// as empty. The difference is taken in 64 bits so that extreme bounds cannot overflow.
bool occupied(const ShapeSpan& e) { return int64_t{e.hi} - e.lo > 0; }

// An image of `cols` elements of `elemSize` bytes a row, rows 64-byte aligned, zeroed.
cv::Mat alignedImage(int32_t rows, int32_t cols, int type) {
    const size_t elem = CV_ELEM_SIZE(type);
    // Rounds the row up to a multiple of 64 bytes: 100 columns of 16 bits need 200 bytes and get
    // 256, so the full image is 128 columns wide. The returned view keeps that step and shares
    // ownership of the buffer.
    const size_t step = (static_cast<size_t>(cols) * elem + 63) / 64 * 64;
    cv::Mat full(rows, static_cast<int>(step / elem), type, cv::Scalar(0));
    return full.colRange(0, cols);
}

}  // namespace

CSegmentationPrespective::CSegmentationPrespective(CCameraModel* camera) : m_pCamera(camera) {}

CSegmentationPrespective::~CSegmentationPrespective() = default;

// Without a camera the size comes back as 0 x 0, so callers must cope with a zero person size. The
// point the camera also fills in is dropped.
void CSegmentationPrespective::personBottomRight(int32_t x, int32_t y, int32_t* pw, int32_t* ph) {
    IppiPoint p{0, 0};
    PersonSize s{0, 0};
    if (m_pCamera != nullptr) m_pCamera->GetPersonBottomRight(&p, x, y, &s);
    *pw = s.width;
    *ph = s.height;
}

void CSegmentationPrespective::personTopLeft(int32_t x, int32_t y, int32_t* pw, int32_t* ph) {
    IppiPoint p{0, 0};
    PersonSize s{0, 0};
    if (m_pCamera != nullptr) m_pCamera->GetPersonTopLeft(&p, x, y, &s);
    *pw = s.width;
    *ph = s.height;
}

// Images are rebuilt only when the size changes. The old ones are released first, so a size that
// is refused leaves them empty, and the edge functions then return null instead of a buffer of the
// wrong size.
void CSegmentationPrespective::Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) {
    if (width != m_iImgWidth || height != m_iImgHeight) {
        m_edgeSmooth.release();
        m_dx.release();
        m_dy.release();
        m_magnitude.release();
        m_edgeMedian.release();
        m_iImageStep8 = m_iImageStep16 = 0;
        m_iImgWidth = width;
        m_iImgHeight = height;
        if (width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide) {
            m_edgeSmooth = alignedImage(height, width, CV_8UC1);
            m_magnitude = alignedImage(height, width, CV_8UC1);
            m_edgeMedian = alignedImage(height, width, CV_8UC1);
            m_dx = alignedImage(height, width, CV_16SC1);
            m_dy = alignedImage(height, width, CV_16SC1);
            m_iImageStep8 = static_cast<int32_t>(m_edgeSmooth.step);
            m_iImageStep16 = static_cast<int32_t>(m_dx.step);
        } else {
            Log(2, 0, "Segmentation: analysis size %d x %d unusable, no edge images", width, height);
        }
    }
    CSegmentation::Init(cfg, width, height);
    if (cfg != nullptr) {
        // Kept at one or more, because a frame rate of zero would leave no history to score
        // directions with.
        m_iHistoryFrames = std::max(1, cfg->m_iFrameRate);
        char buf[80];
        cfg->GetIniString("MergeDistance", "20", buf, sizeof(buf));
        const long long v = std::strtoll(buf, nullptr, 10);
        // A negative setting means 100 percent, and text without a leading number parses as 0. The
        // upper limit is applied in 64 bits before narrowing, so a huge setting cannot wrap.
        m_iMergePercent = v < 0 ? 100 : clampToInt32(std::min<long long>(v, kMaxMergeDistance));
    }
}

// Without a camera nothing counts as larger than a person.
bool CSegmentationPrespective::IsLargerThanPerson(IppiRect r, bool strict) {
    return m_pCamera != nullptr && m_pCamera->IsLargerThanPerson(r, strict);
}

void CSegmentationPrespective::ComputeAreaGain(TrackedRect* a, IppiRect measurementA, TrackedRect* b,
                                               IppiRect measurementB, ConnectedComponent* object, int32_t* gainA,
                                               int32_t* gainB) {
    // Runs first because the person terms below are added to what it leaves in both gains.
    CSegmentation::ComputeAreaGain(a, measurementA, b, measurementB, object, gainA, gainB);
    auto personTerm = [&](TrackedRect* t, const IppiRect& m) {
        // The term is positive when joining the object brings the box closer to person size. With
        // a person of 40 x 100, a measurement of 40 x 60 and a union of 40 x 95, the deviation
        // falls from 40 to 5 and the gain rises by 35.
        const IppiRect p = t->GetPredictedRect();
        int32_t pw = 0, ph = 0;
        personBottomRight(p.x, p.y, &pw, &ph);
        // A negative x marks a missing measurement; the object's box then stands alone, since a
        // union would stretch it to -1.
        const IppiRect u = m.x >= 0 ? unite(m, object->m_rect) : object->m_rect;
        // The measurement's stored values count even when it is empty (all -1).
        return std::llabs(int64_t{m.height} - ph) + std::llabs(int64_t{m.width} - pw) -
               std::llabs(int64_t{u.width} - pw) - std::llabs(int64_t{u.height} - ph);
    };
    *gainA = clampToInt32(int64_t{*gainA} + personTerm(a, measurementA));
    *gainB = clampToInt32(int64_t{*gainB} + personTerm(b, measurementB));
}

// Accepts a merge that brings the height nearer to a person's without widening the box much. With
// a person of 40 x 100 the tolerance is 8 pixels on each side; a measurement 60 high that grows to
// 90 passes, as its deviation drops from 40 to 10. An unchanged deviation fails.
bool CSegmentationPrespective::IsMergedBoxPersonSized(IppiRect m, IppiRect object) {
    const IppiRect r = unite(m, object);
    int32_t pw = 0, ph = 0;
    // The person size is taken at the measurement's corner away from the object: its bottom right
    // when the object starts higher, otherwise its top left.
    if (object.y < m.y)
        personTopLeft(clampToInt32(right(m)), clampToInt32(bottom(m)), &pw, &ph);
    else
        personBottomRight(m.x, m.y, &pw, &ph);
    const double tol = std::max(0.2 * pw, 5.0);
    return double(m.x) - r.x < tol && double(right(r) - right(m)) < tol &&
           std::llabs(int64_t{ph} - m.height) > std::llabs(int64_t{ph} - r.height);
}

void CSegmentationPrespective::UpdateTrackFromMeasurement(TrackedRect* t, int32_t frame) {
    const IppiRect s = t->GetRect();
    const IppiRect m = t->GetMeasuredRect();
    const IppiRect& c = bottom(s) >= bottom(m) ? m : s;  // the box whose bottom edge is higher
    int32_t pw = 0, ph = 0;
    personTopLeft(clampToInt32(right(c)), clampToInt32(bottom(c)), &pw, &ph);
    // A person height below one pixel would divide the deviations by zero.
    t->Update(frame, std::max(ph, 1));
}

// Cuts stray rows off the measured box and stores the result as the track's measurement. The
// person width for the profile comes from the track's own box, while TrimRowProfile looks up its
// own person size from the measured one.
void CSegmentationPrespective::RefineTrack(FrameWork* fw, TrackedRect* t) {
    const IppiRect s = t->GetRect();
    int32_t pw = 0, ph = 0;
    personTopLeft(clampToInt32(right(s)), clampToInt32(bottom(s)), &pw, &ph);
    IppiRect r = t->GetMeasuredRect();
    std::vector<ShapeSpan> profile;
    t->BuildRowProfile(fw, &profile, pw);
    TrimRowProfile(profile, &r, false);
    t->SetMeasurement(r.x, r.y, r.width, r.height);
}

// Expects one profile entry for each row of the box, or each column when horizontal, with entry 0
// at the box's first one. Profile and box are cut together so that this still holds afterwards. L
// is the person's size along the profile; when it is 0, steps 1 and 2 clear nothing because no
// count is below zero.
void CSegmentationPrespective::TrimRowProfile(std::vector<ShapeSpan>& profile, IppiRect* r, bool horizontal) {
    const size_t n = profile.size();
    if (n == 0 || r == nullptr) return;
    int32_t pw = 0, ph = 0;
    personBottomRight(r->x, r->y, &pw, &ph);
    const double L = horizontal ? pw : ph;
    int32_t& length = horizontal ? r->width : r->height;
    int32_t& start = horizontal ? r->x : r->y;
    const ShapeSpan cleared{1, 0};

    // 1. a short leading fragment cut off by a long gap
    {
        int64_t gap = 0, count = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!occupied(profile[i])) {
                ++gap;
                continue;
            }
            // With L = 100 and 120 entries, a fragment in rows 0 to 9 and a gap in rows 10 to 39
            // are cleared on reaching row 40: the gap of 30 exceeds 25, the 80 rows left exceed 75
            // and the fragment of 10 is below 25.
            if (gap > 0.25 * L && double(n - i) > 0.75 * L && count < 0.25 * L)
                for (size_t k = 0; k < i; ++k) profile[k] = cleared;
            // Only the gap restarts; count goes on adding up the occupied entries passed so far,
            // so several small fragments together can reach the limit and stop the clearing.
            gap = 0;
            ++count;
        }
    }
    // 2. the same at the end. Only the gap and the fragment beyond entry i are
    // cleared: clearing entry i too would cut a real row off every measurement
    // that merely ends in empty rows.
    {
        int64_t gap = 0, count = 0;
        for (size_t i = n - 1; i >= 1; --i) {
            if (!occupied(profile[i])) {
                ++gap;
                continue;
            }
            if (gap > 0.25 * L && double(i) > 0.75 * L && count < 0.25 * L)
                for (size_t k = i + 1; k < n; ++k) profile[k] = cleared;
            gap = 0;
            ++count;
        }
    }
    // 3. transitions
    int64_t firstStart = -1, lastEnd = -1, firstEnd = -1, lastStart = -1;
    // Starts are the first occupied index, ends the first empty one after a run. Occupancy 0 1 1 0
    // 1 gives firstStart 1, firstEnd and lastEnd 3, lastStart 4. A run touching entry 0 has no
    // start and one touching the last entry has no end, which the cuts below use to tell the cases
    // apart.
    for (size_t i = 1; i < n; ++i) {
        const bool prev = occupied(profile[i - 1]), cur = occupied(profile[i]);
        if (prev && !cur) {
            if (firstEnd < 0) firstEnd = static_cast<int64_t>(i);
            lastEnd = static_cast<int64_t>(i);
        } else if (!prev && cur) {
            if (firstStart < 0) firstStart = static_cast<int64_t>(i);
            lastStart = static_cast<int64_t>(i);
        }
    }
    // No transition means the profile is fully occupied or fully empty, and the box stays as it
    // is.
    if (firstStart < 0 && lastEnd < 0) return;

    int64_t lo = 0, hi = static_cast<int64_t>(n);  // entries kept: [lo, hi)
    bool cut = false;
    // 4. end cut
    if (lastEnd >= 0) {
        const int64_t p = lastEnd;
        const bool lastOfAll = lastStart < p;
        // Trailing empty entries go at once. A last run that reaches the end goes only if a whole
        // person remains before the gap and the rest is under three quarters of one: with L = 100,
        // length 150 and p = 110, the remaining 40 are cut.
        if (lastOfAll || (p >= L && (int64_t{length} - p) * 100 < 75 * L)) {
            hi = p;
            length = clampToInt32(p);
            cut = true;
        }
    }
    // 5. start cut (never past what the end cut kept)
    if (firstStart >= 0 && firstStart < hi) {
        const int64_t q = firstStart;
        const bool firstOfAll = firstEnd < 0 || firstEnd > q;
        // Mirrors the end cut, using the length that cut has already shortened. With L = 100,
        // length 140 and q = 30, the 110 left still hold a person and 30 is below 75, so the box
        // starts 30 later.
        if (firstOfAll || (int64_t{length} - q >= L && q * 100 < 75 * L)) {
            lo = q;
            start = clampToInt32(int64_t{start} + q);
            length = clampToInt32(int64_t{length} - q);
            cut = true;
        }
    }
    if (!cut) return;
    // The cut entries go, so that entry 0 stays the box's first row (column).
    profile.erase(profile.begin() + static_cast<std::ptrdiff_t>(hi), profile.end());
    // The tail had to be erased first, because hi is counted from the old entry 0.
    profile.erase(profile.begin(), profile.begin() + static_cast<std::ptrdiff_t>(lo));
    // 6. extent across the profile from the entries kept (occupied ones only)
    int64_t mn = INT64_MAX, mx = INT64_MIN;
    for (const ShapeSpan& e : profile) {
        if (!occupied(e)) continue;
        mn = std::min<int64_t>(mn, e.lo);
        mx = std::max<int64_t>(mx, e.hi);
    }
    // No occupied entry was kept, so the extent across the profile stays unchanged.
    if (mn > mx) return;
    if (horizontal) {
        r->y = clampToInt32(mn);
        r->height = clampToInt32(mx - mn);
    } else {
        r->x = clampToInt32(mn);
        r->width = clampToInt32(mx - mn);
    }
}

// --- small and sunlit objects --------------------------------------------------

IppiRect CSegmentationPrespective::TrimSideColumns(const ConnectedComponent* object) {
    const IppiRect orig = object->m_rect;
    const auto& cols = object->m_shape.m_columns;
    const auto& ext = object->m_shape.m_columnExtents;
    const size_t n = std::min(cols.size(), ext.size());
    // Under eight columns there is too little of a profile to judge its flanks.
    if (n < 8) return orig;
    int64_t mx = 0;
    for (size_t i = 0; i < n; ++i) mx = std::max<int64_t>(mx, cols[i].count);
    // Columns at or below this count are taken as nearly empty: 4 pixels for a small peak, a
    // sixteenth of it from 64 up, so a peak of 160 gives 10.
    const int64_t floorCount = mx < 64 ? 4 : mx / 16;
    auto extentOver = [&](size_t a, size_t b, IppiRect& r) {  // columns a..b inclusive
        int64_t top = INT64_MAX, bot = INT64_MIN;
        for (size_t i = a; i <= b; ++i) {
            top = std::min<int64_t>(top, ext[i].lo);
            bot = std::max<int64_t>(bot, ext[i].hi);
        }
        r.y = clampToInt32(top);
        r.height = clampToInt32(bot - top);
    };
    // Here sum covers the m columns from the tested one to the object's side edge, and c is the
    // tested column's count. A match means this flank is flat, averaging close to c, or that the
    // column is nearly empty. With c = 20 and m = 5, sums from 75 to 120 match.
    auto matches = [&](int64_t sum, int64_t c, int64_t m) {
        return (sum <= 1.2 * c * m && 0.75 * c * m <= sum) || c <= floorCount;
    };

    IppiRect r = orig;
    // The left walk starts at the first column above half the peak and moves outwards, so the body
    // of the object is not taken for a flank.
    size_t k = 0;
    while (k < n && cols[k].count <= mx / 2) ++k;
    if (k == n) k = 0;  // only when every count is 0
    size_t leftCut = 0;
    {
        int64_t sum = 0;
        for (size_t i = 0; i <= k; ++i) sum += cols[i].count;
        for (size_t j = k; j >= 1; --j) {
            const int64_t c = cols[j].count;
            if (matches(sum, c, static_cast<int64_t>(j) + 1)) {
                r.x = cols[j].x;
                r.width = clampToInt32(int64_t{cols[n - 1].x} - r.x);
                extentOver(j, n - 1, r);
                leftCut = j;
                break;
            }
            // Keeps sum equal to the total of columns 0 to j for the next, smaller j.
            sum -= c;
        }
    }
    if (r.width == 0 || r.height == 0) {
        r = orig;
        leftCut = 0;
    }
    {
        int64_t sum = 0;
        size_t k2 = k;
        for (size_t i = n - 1; i >= 1; --i) {
            sum += cols[i].count;
            // The right walk starts further out than the left one, at the last column above a
            // quarter of the peak, with sum covering everything from there to the right edge.
            if (cols[i].count > mx / 4) {
                k2 = i;
                break;
            }
        }
        for (size_t j = k2; j < n; ++j) {
            const int64_t c = cols[j].count;
            if (matches(sum, c, static_cast<int64_t>(n - j))) {
                r.width = clampToInt32(int64_t{cols[j].x} - r.x);
                extentOver(leftCut, j, r);
                break;
            }
            sum -= c;
        }
    }
    // A sliver under two pixels either way is rejected as a bad trim, and the original box is
    // kept.
    if (r.width < 2 || r.height < 2) return orig;
    return r;
}

// True for an object without at least three adjacent columns of 11 or more pixels, or where such
// columns fill under a quarter of the box width. Otherwise the object must be low and even
// throughout to count as thin.
bool CSegmentationPrespective::IsThin(const ConnectedComponent* object) {
    const auto& cols = object->m_shape.m_columns;
    const size_t n = cols.size();
    if (n == 0) return true;
    size_t run = 0, longest = 0, wide = 0;
    int64_t sum = 0, mx = 0;
    for (const auto& c : cols) {
        if (c.count > 10.5) {
            ++wide;
            longest = std::max(longest, ++run);
        } else {
            run = 0;
        }
        sum += c.count;
        mx = std::max<int64_t>(mx, c.count);
    }
    if (longest < 3) return true;
    if (static_cast<int64_t>(wide) * 100 < int64_t{object->m_rect.width} * 25) return true;
    const int64_t mean = sum / static_cast<int64_t>(n);
    const int64_t t = object->m_rect.height / 3;
    // One column reaching a third of the box height is enough to clear the object. At height 90, a
    // peak of 30 ends the test, while a peak of 20 goes on to the check of the mean deviation.
    if (mean >= t || mx >= t) return false;
    int64_t dev = 0;
    for (const auto& c : cols) dev += std::llabs(mean - c.count);
    return dev / static_cast<int64_t>(n) < object->m_rect.height / 4;
}

// Averaged over the points, so orders (2, 0) and (0, 2) are the variances in x and y and (1, 1) is
// the covariance. An empty list gives 0.
double CSegmentationPrespective::CentralMoment(const std::vector<IppiPoint>& points, int32_t p, int32_t q) {
    if (points.empty()) return 0.0;
    double mx = 0.0, my = 0.0;
    for (const auto& pt : points) {
        mx += pt.x;
        my += pt.y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double s = 0.0;
    for (const auto& pt : points) s += std::pow(pt.x - mx, p) * std::pow(pt.y - my, q);
    return s / static_cast<double>(points.size());
}

int64_t CSegmentationPrespective::edgeSumAtContour(const ConnectedComponent& o) const {
    // A sum of 0 keeps the edge test in DeleteSmallObjects from removing anything when there is no
    // edge image.
    if (m_edgeSmooth.empty()) return 0;
    int64_t s = 0;
    for (const auto& pt : o.m_shape.m_contour) {
        // Outline points are pixel corners and may lie one past the last column or row.
        if (pt.x < 0 || pt.y < 0 || pt.x >= m_edgeSmooth.cols || pt.y >= m_edgeSmooth.rows) continue;
        s += m_edgeSmooth.at<uint8_t>(pt.y, pt.x);
    }
    return s;
}

bool CSegmentationPrespective::isThinAndLong(const ConnectedComponent& o) const {
    const auto& pts = o.m_shape.m_contour;
    const double m20 = CentralMoment(pts, 2, 0), m02 = CentralMoment(pts, 0, 2), m11 = CentralMoment(pts, 1, 1);
    const double a = m20 + m02;
    const double d = std::sqrt((m20 - m02) * (m20 - m02) + 4.0 * m11 * m11);
    // The outline's covariance has eigenvalues (a + d) / 2 and (a - d) / 2, so each root is twice
    // the standard deviation along one axis. The clamp at zero stops a tiny negative rounding
    // result from yielding NaN.
    const int64_t major = static_cast<int64_t>(std::sqrt(std::max(0.0, 2.0 * (a + d))));
    const int64_t minor = static_cast<int64_t>(std::sqrt(std::max(0.0, 2.0 * (a - d))));
    // All points on one line: unbounded elongation, unless there is no extent at all.
    if (minor == 0) return major > 0;
    // Integer division makes this a ratio of at least 4: 31 to 8 gives 3 and stays, 32 to 8 gives
    // 4 and counts as long.
    return major / minor > 3;
}

// The base filter always runs; the rest applies only in sunlight. Trimming comes first because the
// later tests read the trimmed box. Column counts, area and outline keep their untrimmed values.
void CSegmentationPrespective::DeleteSmallObjects(FrameWork* fw, int32_t frame) {
    CSegmentation::DeleteSmallObjects(fw, frame);
    if (!m_bSunlight || fw == nullptr) return;
    auto& objs = fw->m_components;

    // Side trim of shadow-like end columns.
    for (auto& o : objs) {
        const IppiRect t = TrimSideColumns(&o);
        ComponentShape& sh = o.m_shape;
        // With a shape from 100 to 140 trimmed to 105 to 135, front and back are both 5, so column
        // extents 0 to 4 and 35 to 39 are emptied.
        const int64_t front = int64_t{t.x} - sh.m_nLeft;
        const int64_t back = int64_t{sh.m_nRight} - right(t);
        const int64_t nc = static_cast<int64_t>(sh.m_columnExtents.size());
        // Bounds stored the wrong way round mark the extent as empty, and the entries stay in
        // place so that indices still match columns.
        for (int64_t i = 0; i < std::min(front, nc); ++i) sh.m_columnExtents[static_cast<size_t>(i)] = {sh.m_nBottom, sh.m_nTop};
        for (int64_t i = std::max<int64_t>(0, nc - back); i < nc; ++i)
            sh.m_columnExtents[static_cast<size_t>(i)] = {sh.m_nBottom, sh.m_nTop};
        const int64_t nr = static_cast<int64_t>(sh.m_rowExtents.size());
        for (int64_t y = sh.m_nTop; y < sh.m_nBottom; ++y) {
            if (y >= t.y && y < bottom(t)) continue;
            const int64_t i = y - sh.m_nTop;
            if (i < nr) sh.m_rowExtents[static_cast<size_t>(i)] = {sh.m_nRight, sh.m_nLeft};
        }
        o.m_rect = t;
    }
    // The index does not advance after a removal, since the next object moves into the freed
    // place. The references o and r must not be used after eraseObject.
    for (size_t i = 0; i < objs.size();) {
        const auto& o = objs[i];
        const IppiRect& r = o.m_rect;
        // Fill below 15 percent of the box: a 40 x 100 box passes with 599 pixels but not with
        // 600. The 15.0 turns the product into floating point before it can overflow.
        const bool lowFill = r.width * 15.0 * r.height > o.m_nArea * 100.0;
        if (!(m_pCamera != nullptr && m_pCamera->IsSmallerThanPerson(r, true)) && lowFill && IsThin(&o))
            eraseObject(fw, i, frame, "Thin and small MIN fill");
        else
            ++i;
    }
    for (size_t i = 0; i < objs.size();) {
        const auto& o = objs[i];
        const int64_t n = static_cast<int64_t>(o.m_shape.m_contour.size());
        // True when the mean edge strength over the outline exceeds 127.5. Points outside the
        // image add nothing to the sum but still count in n, which lowers the mean.
        if (edgeSumAtContour(o) * 100 > n * 12750 && IsThin(&o))
            eraseObject(fw, i, frame, "Thin and ctr on BG Edge");
        else
            ++i;
    }
    for (size_t i = 0; i < objs.size();) {
        if (isThinAndLong(objs[i]))
            eraseObject(fw, i, frame, "Thin and long");
        else
            ++i;
    }
}

// --- edge images ------------------------------------------------------------------

uint8_t* CSegmentationPrespective::GetEdgeImage(int32_t* step) {
    // The step is set to 0 together with a null result, so the pair stays consistent.
    if (step != nullptr) *step = m_edgeMedian.empty() ? 0 : static_cast<int32_t>(m_edgeMedian.step);
    return m_edgeMedian.empty() ? nullptr : m_edgeMedian.data;
}

namespace {
// Needs three images of equal size, with 16-bit derivatives. A clampDerivative of 0 turns the
// limit off.
void magnitudeInto(const cv::Mat& dx, const cv::Mat& dy, cv::Mat& out, int32_t clampDerivative) {
    for (int y = 0; y < dx.rows; ++y) {
        const int16_t* a = dx.ptr<int16_t>(y);
        const int16_t* b = dy.ptr<int16_t>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < dx.cols; ++x) {
            int32_t gx = a[x], gy = b[x];
            if (clampDerivative > 0) {
                // A derivative beyond the limit on either side becomes the positive limit: with
                // 382, -400 turns into 382 while -300 stays.
                if (std::abs(gx) > clampDerivative) gx = clampDerivative;
                if (std::abs(gy) > clampDerivative) gy = clampDerivative;
            }
            // Capped at 255 because the cast to a byte would otherwise wrap strong edges round to
            // weak ones.
            o[x] = static_cast<uint8_t>(std::min(approx_distance(gx, gy), 255));
        }
    }
}
}  // namespace

// Returns null only when there are no edge images. For an unusable grey image it returns the
// buffer with its previous contents, so a non-null result does not prove that this frame was
// processed.
uint8_t* CSegmentationPrespective::ComputeEdgeImage(const uint8_t* grey, int32_t step) {
    if (m_edgeSmooth.empty()) return nullptr;
    if (grey == nullptr || step < m_edgeSmooth.cols) {
        Log(2, 0, "ComputeEdgeImage: no usable grey image");
        return m_edgeSmooth.data;
    }
    // Wraps the caller's pixels without copying; the const_cast only satisfies the constructor, as
    // src is just read.
    const cv::Mat src(m_edgeSmooth.rows, m_edgeSmooth.cols, CV_8UC1, const_cast<uint8_t*>(grey),
                      static_cast<size_t>(step));
    // 16 bits are needed because a 3 x 3 Sobel on bytes reaches from -1020 to 1020.
    cv::Sobel(src, m_dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(src, m_dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    magnitudeInto(m_dx, m_dy, m_magnitude, 0);
    if (m_magnitude.rows > 4 && m_magnitude.cols > 4) {
        // Interior pixels read only real neighbours, whatever the border mode.
        cv::Mat blurred;
        cv::GaussianBlur(m_magnitude, blurred, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REPLICATE);
        const cv::Rect in(2, 2, m_magnitude.cols - 4, m_magnitude.rows - 4);
        // Only the interior is copied, so the two outermost rows and columns keep the zeros from
        // allocation.
        blurred(in).copyTo(m_edgeSmooth(in));
    }
    return m_edgeSmooth.data;
}

uint8_t* CSegmentationPrespective::ComputeEdgeImageMedian(const uint8_t* grey, int32_t step, int32_t, int32_t) {
    if (m_edgeMedian.empty()) return nullptr;
    if (grey == nullptr || step < m_edgeMedian.cols) {
        Log(2, 0, "ComputeEdgeImageMedian: no usable grey image");
        return m_edgeMedian.data;
    }
    const cv::Mat src(m_edgeMedian.rows, m_edgeMedian.cols, CV_8UC1, const_cast<uint8_t*>(grey),
                      static_cast<size_t>(step));
    if (src.rows > 2 && src.cols > 2) {
        cv::Mat med;
        // A 3 x 3 median removes single-pixel noise while keeping steps sharp, so the derivatives
        // respond less to speckle.
        cv::medianBlur(src, med, 3);
        const cv::Rect in(1, 1, src.cols - 2, src.rows - 2);
        med(in).copyTo(m_edgeMedian(in));
    }
    // m_edgeMedian holds the filtered grey at this point and is overwritten with the magnitude
    // below, so both derivatives must be finished before that.
    cv::Sobel(m_edgeMedian, m_dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(m_edgeMedian, m_dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    magnitudeInto(m_dx, m_dy, m_edgeMedian, 382);
    return m_edgeMedian.data;
}

// --- object groups ------------------------------------------------------------------

void CSegmentationPrespective::CollectTrackObjects(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                                                   std::vector<GroupMember>& members) {
    // Gathers the objects assigned to this track as ungrouped members. Candidate indices beyond
    // the list are skipped, and so are boxes of 49 pixels or less: 7 x 7 stays out, 5 x 10 goes
    // in.
    for (const auto& c : t->m_candidates) {
        if (!c.m_bTaken || c.m_nObject >= objects.size()) continue;
        if (area(objects[c.m_nObject].m_rect) > 49) members.push_back({c.m_nObject, -1, false});
    }
}

// The caller provides n x n cells, and only those with i < j are written, so readers must put the
// smaller index first. With four members, the pair (1, 3) is in cell 7.
void CSegmentationPrespective::BuildDistanceMatrix(const std::vector<GroupMember>& members,
                                                   const std::vector<ConnectedComponent>& objects, int32_t* matrix) {
    const size_t n = members.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            matrix[i * n + j] =
                MinDistBtwn2Rects(objects[members[i].m_nObject].m_rect, objects[members[j].m_nObject].m_rect);
}

// SplitTrackIntoGroups seeds groups only from members at -1, so a list that was grouped before
// must pass through here first.
void CSegmentationPrespective::ResetGroups(std::vector<GroupMember>& members) {
    for (auto& m : members) {
        m.m_iGroup = -1;
        m.m_bVisited = false;
    }
}

// Spreads a group from member to member. The caller must already have given the seed this id and
// set groupRect to its box. Each round visits one member for good, so the loop ends after at most
// n rounds.
void CSegmentationPrespective::GrowGroup(std::vector<GroupMember>& members, const int32_t* matrix,
                                         const std::vector<ConnectedComponent>& objects, int32_t* groupId,
                                         IppiRect* groupRect) {
    const size_t n = members.size();
    const int32_t id = *groupId;
    for (;;) {
        size_t s = n;
        for (size_t i = 0; i < n; ++i)
            if (members[i].m_iGroup == id && !members[i].m_bVisited) {
                s = i;
                break;
            }
        if (s == n) return;
        for (size_t j = 0; j < n; ++j) {
            if (j == s || members[j].m_iGroup != -1) continue;
            int32_t pw = 0, ph = 0;
            // Looked up again for each candidate because the group's corner moves as members join.
            personBottomRight(groupRect->x, groupRect->y, &pw, &ph);
            const double m = std::max(pw, ph);
            // The distance between boxes is a cheap gate ahead of the contour distance.
            if (!(matrix[std::min(s, j) * n + std::max(s, j)] < 0.5 * m)) continue;
            IppiPoint d{0, 0};
            const double dist =
                ContourDistBtwnExtractedObjs(&objects[members[j].m_nObject], &objects[members[s].m_nObject], &d);
            if (d.x > 0.5 * pw || d.y > 0.5 * ph || dist > 0.5 * m) continue;
            const IppiRect jr = objects[members[j].m_nObject].m_rect;
            bool join = true;
            // With a person of 40 x 100, offsets up to 10 and 25 and a distance up to 25 join
            // outright. Beyond that, up to 20, 50 and 50, a member joins unless it would turn a
            // group within person size into a larger one.
            if (!(d.x <= 0.25 * pw && d.y <= 0.25 * ph && dist <= 0.25 * m))
                join = !(IsLargerThanPerson(unite(*groupRect, jr), true) && !IsLargerThanPerson(*groupRect, true));
            if (join) {
                members[j].m_iGroup = id;
                RectangleMerge(groupRect, jr);
            }
        }
        members[s].m_bVisited = true;
    }
}

// With remove false this is a pure test that stops at the first hit. Otherwise a group goes when
// the overlap covers the given fraction of its own area: at 0.75, an overlap of 800 removes a box
// of 1000 but not one of 4000.
bool CSegmentationPrespective::MergeOverlappingGroups(std::vector<ObjectGroup>& groups, double fraction,
                                                      bool remove) {
    bool found = false;
    for (size_t i = 0; i < groups.size();) {
        bool removedI = false;
        for (size_t j = i + 1; j < groups.size();) {
            const double inter = static_cast<double>(intersectArea(groups[i].m_rect, groups[j].m_rect));
            const bool coversI = inter >= fraction * static_cast<double>(area(groups[i].m_rect));
            const bool coversJ = inter >= fraction * static_cast<double>(area(groups[j].m_rect));
            if (!remove) {
                if (coversI || coversJ) return true;
                ++j;
                continue;
            }
            if (coversI) {  // folded back into the tracked object being split
                groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
                found = true;
                removedI = true;
                break;
            }
            if (coversJ) {
                groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j));
                found = true;
                continue;
            }
            ++j;
        }
        // After group i was erased, its successor sits at the same index and still needs its own
        // pass.
        if (!removedI) ++i;
    }
    return found;
}

// Drops groups smaller than a person that lie close to another one; the neighbour's box is not
// enlarged. With a person of 40 x 100 and a fraction of 0.25, the gap must be under 25 pixels.
void CSegmentationPrespective::MergeNearGroups(std::vector<ObjectGroup>& groups, double fraction) {
    for (size_t i = 0; i < groups.size();) {
        const IppiRect g = groups[i].m_rect;
        bool removed = false;
        if (m_pCamera != nullptr && m_pCamera->IsSmallerThanPerson(g, false)) {
            // Just a large starting value, so a group without neighbours is not taken as near to
            // anything.
            int64_t best = int64_t{m_iWidth} * m_iWidth;
            for (size_t j = 0; j < groups.size(); ++j)
                if (j != i) best = std::min<int64_t>(best, MinDistBtwn2Rects(g, groups[j].m_rect));
            int32_t pw = 0, ph = 0;
            personBottomRight(g.x, g.y, &pw, &ph);
            if (best < static_cast<int64_t>(std::max(pw, ph) * fraction)) {
                groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
        }
        if (!removed) ++i;
    }
}

// Needs at least one group. On equal scores the earlier group wins.
void CSegmentationPrespective::KeepBestDirectionLast(TrackedRect* t, std::vector<ObjectGroup>& groups,
                                                     int32_t frame) {
    size_t best = 0;
    int32_t bestScore = -1;
    for (size_t i = 0; i < groups.size(); ++i) {
        const IppiRect& g = groups[i].m_rect;
        const int32_t s = t->DirectionScore(g.x, g.y, g.width, g.height, m_iHistoryFrames);
        if (s > bestScore) {
            bestScore = s;
            best = i;
        }
    }
    // Moves the best group to the end and keeps the order of the others: scores 3, 9, 5 become 3,
    // 5, 9.
    std::rotate(groups.begin() + static_cast<std::ptrdiff_t>(best),
                groups.begin() + static_cast<std::ptrdiff_t>(best) + 1, groups.end());
    BlobHistoryEntry entry;
    // Recorded after the rotation, so part i here is the group whose index SplitTrackIntoGroups
    // later passes to CopyFrom.
    for (const auto& g : groups) entry.parts.push_back(g.m_rect);
    entry.frame = frame;
    t->m_blobHistory.push_back(std::move(entry));
}

// Members must come in ungrouped, with the matrix built for the same list in the same order. New
// tracks are only appended to newTracks. With fewer than two groups the track and its history stay
// untouched.
void CSegmentationPrespective::SplitTrackIntoGroups(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                                                    std::vector<GroupMember>& members, const int32_t* matrix,
                                                    std::vector<TrackedRect>& newTracks, int32_t frame) {
    std::vector<ObjectGroup> groups;
    int32_t nextId = 1;
    for (;;) {
        size_t first = members.size();
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i].m_iGroup == -1) {
                first = i;
                break;
            }
        if (first == members.size()) break;
        int32_t id = nextId++;
        IppiRect rect = objects[members[first].m_nObject].m_rect;
        members[first].m_iGroup = id;
        GrowGroup(members, matrix, objects, &id, &rect);
        groups.push_back({id, rect});
    }
    if (groups.size() < 2) return;
    MergeOverlappingGroups(groups, 0.75, true);
    MergeNearGroups(groups, 0.25);
    // Checked again because folding and dropping groups may have left just one.
    if (groups.size() < 2) return;

    KeepBestDirectionLast(t, groups, frame);
    // The last group, the one that fits the track's direction best, stays with the existing track,
    // so three groups yield two new tracks.
    for (size_t i = 0; i + 1 < groups.size(); ++i) {
        TrackedRect part;
        part.Init();
        part.CopyFrom(static_cast<uint32_t>(i), t, m_iHistoryFrames);
        part.m_bSplitMade = 0;
        part.m_bValid = 1;
        newTracks.push_back(std::move(part));
    }
    t->m_bSplitMade = 0;
}

}  // namespace lensward
