// Merging of components whose outlines come close, closest pairs first. A
// pair is one object when the two profiles fill enough of their union box or
// lie very close; with people only, when a person and a fragment (or two
// fragments) lie within a person's width of each other.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/contour_path.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

using img::clampToInt32;
using img::truncToInt32;

namespace {

// Also what outlineDistance gives when an outline has no points, since its loops then never run.
constexpr int32_t kNoDistance = 9999999;

struct Candidate {
    // Squared distance in pixels, so it is compared with squared limits throughout.
    int32_t d;
    // Starting indices with i < j; mergeRectangles translates them to current positions before
    // use.
    int32_t i, j;
};

// Smallest squared distance between every (10 (n / 150 + 1))-th point of the
// two outlines, at most kNoDistance.
int32_t outlineDistance(const std::vector<IppiPoint>& a, const std::vector<IppiPoint>& b) {
    // The step grows with the outline so that at most 15 points of each are sampled: 149 points
    // give step 10, 150 give step 20, 299 still step 20. Skipped points mean the result can exceed
    // the true distance but never fall below it.
    const size_t sa = 10 * (a.size() / 150 + 1), sb = 10 * (b.size() / 150 + 1);
    int64_t d = kNoDistance;
    for (size_t p = 0; p < a.size(); p += sa)
        for (size_t q = 0; q < b.size(); q += sb) {
            const int64_t dx = int64_t{a[p].x} - b[q].x, dy = int64_t{a[p].y} - b[q].y;
            d = std::min(d, dx * dx + dy * dy);
        }
    return static_cast<int32_t>(d);
}

IppiRect unionOf(IppiRect a, const IppiRect& b) {
    RectangleMerge(&a, b);
    return a;
}

// 100 mB / (area(U) - o - area(a)) and 100 mA / (area(U) - o - area(b)), a
// zero divisor giving 0: true when both exceed 10. A negative divisor (the
// estimate larger than the room left) fails the test.
bool fillsJoin(int64_t mA, int64_t mB, const IppiRect& a, const IppiRect& b, const IppiRect& U, int64_t o) {
    // Each mass is weighed against the room the other box leaves in the union. With a and b of
    // 10x20, U of 25x20, o = 0 and masses of 150, both divisors are 500 - 200 = 300 and both
    // shares 50, so the pair joins. Integer division drops the fraction, so a share of 10.9 still
    // fails.
    const int64_t dA = rectArea(U) - o - rectArea(a), dB = rectArea(U) - o - rectArea(b);
    if (dA < 0 || dB < 0) return false;
    const int64_t fA = dA == 0 ? 0 : 100 * mB / dA;
    const int64_t fB = dB == 0 ? 0 : 100 * mA / dB;
    return std::min(fA, fB) > 10;
}

inline int32_t massOver(const ConnectedComponent* c, const IppiRect& box) {
    return c->m_shape.CountInRange(box.x, clampToInt32(int64_t{box.x} + box.width));
}

}  // namespace

int64_t overlapEstimate(const IppiRect& a, const IppiRect& b, const IppiRect& U, double md, int32_t P, int32_t d) {
    // P / 5 is taken as pixels per metre, so this is half the merge distance in pixels. With md =
    // 0.5 and P = 100 it is 5, and only pairs with d below 25 get an estimate.
    const double half = md * P / 5.0 * 0.5;
    if (!(half * half > d)) return 0;
    const bool bExamined = rectArea(a) < int64_t{b.width} * b.width;
    const IppiRect& Q = bExamined ? b : a;
    const IppiRect& R = bExamined ? a : b;
    const int64_t qRight = int64_t{Q.x} + Q.width, qBottom = int64_t{Q.y} + Q.height;
    const int64_t uRight = int64_t{U.x} + U.width, uBottom = int64_t{U.y} + U.height;
    const bool tl = Q.x == U.x && Q.y == U.y;
    const bool tr = qRight == uRight && Q.y == U.y;
    const bool br = qRight == uRight && qBottom == uBottom;
    const bool bl = Q.x == U.x && qBottom == uBottom;
    // Q must touch exactly one corner of the union. A box spanning a whole side touches two and
    // gives no estimate.
    if (tl + tr + br + bl != 1) return 0;
    const double qx = Q.x + 0.5 * Q.width, qy = Q.y + 0.5 * Q.height;
    const double rRight = static_cast<double>(R.x) + R.width, rBottom = static_cast<double>(R.y) + R.height;
    // R has to start past Q's centre on both axes, away from Q's corner. For Q at the top left,
    // 40x30 at (0, 0), R must begin right of 20 and below 15.
    const bool beyond = tl   ? R.x > qx && R.y > qy
                        : tr ? qx > rRight && R.y > qy
                        : br ? qx > rRight && qy > rBottom
                             : R.x > qx && qy > rBottom;
    if (!beyond) return 0;
    // Two triangles beside Q, each with one side of Q as its base. U of 100x80 and Q of 40x30 give
    // 50 * 40 / 2 + 60 * 30 / 2 = 1900.
    return (int64_t{U.height} - Q.height) * Q.width / 2 + (int64_t{U.width} - Q.width) * Q.height / 2;
}

double TrackerBaseEngine::contourMergeDistance() {
    if (std::isfinite(m_dMergeDistance)) return m_dMergeDistance;
    // Logged once per engine, because this runs again for each pair tested.
    if (!m_bMergeDistanceLogged) Log(2, 0, "TrackerBaseEngine: MergeDistance is not a number, 0.5 used");
    m_bMergeDistanceLogged = true;
    return 0.5;
}

bool TrackerBaseEngine::CanMergeComponents(ConnectedComponent* A, ConnectedComponent* B, int32_t d) {
    if (!A || !B) return false;
    const IppiRect a = ComputeProfileBounds(A), b = ComputeProfileBounds(B), U = unionOf(a, b);
    int64_t mA = massOver(A, a), mB = massOver(B, b);
    // A component with no counted mass is taken as solid over its rectangle; a mass of 0 would
    // make its share 0 and fail fillsJoin.
    if (mA < 1) mA = rectArea(A->m_rect);
    if (mB < 1) mB = rectArea(B->m_rect);
    // One box inside the other joins at once. This must precede fillsJoin, where the zero divisor
    // would count as a share of 0 and refuse the pair.
    if (rectArea(U) == rectArea(a) || rectArea(U) == rectArea(b)) return true;
    const int32_t P = contourPerspective(std::max(rectBottom(A->m_rect), rectBottom(B->m_rect)));
    const int64_t o = overlapEstimate(a, b, U, contourMergeDistance(), P, d);
    if (fillsJoin(mA, mB, a, b, U, o)) return true;
    // Closer than both 20 pixels and one metre.
    return std::min(400.0, (P / 5.0) * (P / 5.0)) > d;
}

bool TrackerBaseEngine::CanMergePeople(ConnectedComponent* A, ConnectedComponent* B, int32_t d) {
    if (!A || !B) return false;
    const IppiRect a = ComputeProfileBounds(A), b = ComputeProfileBounds(B), U = unionOf(a, b);
    struct Size {
        int32_t pw;
        bool person, small;
    };
    auto sizeOf = [&](const IppiRect& box) {
        const int32_t P = contourPerspective(rectBottom(box));
        const int32_t ph = personHeight(P), pw = personWidth(P);
        // Sizes are judged at the box's own bottom edge, and some boxes are neither person nor
        // small. With ph = 40 and pw = 16, a 14x32 box is a person, 7x32 is small, and 10x32 is
        // neither.
        const bool person = box.height > 0.75 * ph && box.width > 0.75 * pw;
        return Size{pw, person, !person && (box.height < 0.5 * ph || box.width < 0.5 * pw)};
    };
    const Size sa = sizeOf(a), sb = sizeOf(b);
    if (sa.person && sb.person) return false;
    if (sa.person || sb.person) {
        // A person is never small, so this asks whether the other box is.
        if (!(sa.small || sb.small)) return false;
        // A person and a fragment: the fragment must fill the union beside the person.
        if (rectArea(U) != rectArea(a) && rectArea(U) != rectArea(b)) {
            const int32_t P = contourPerspective(std::max(rectBottom(A->m_rect), rectBottom(B->m_rect)));
            const int64_t o = overlapEstimate(a, b, U, contourMergeDistance(), P, d);
            if (!fillsJoin(massOver(A, a), massOver(B, b), a, b, U, o)) return false;
        }
    }
    // Horizontal gap only, negative when the boxes overlap in x. For a at x = 10 with width 20 and
    // b at x = 42 it is 12, which passes if either person width is at least 12. Two boxes that are
    // both below person size need only this test.
    const int64_t gap = a.x > b.x ? int64_t{a.x} - (int64_t{b.x} + b.width) : int64_t{b.x} - (int64_t{a.x} + a.width);
    return gap <= sa.pw || gap <= sb.pw;
}

// Collects nearby pairs, then joins them greedily in order of distance. The distances stay those
// of the starting outlines, while rectangles, reach and the merge tests use the components as
// grown so far.
void TrackerBaseEngine::mergeRectangles(FrameWork* fw) {
    if (!fw) return;
    std::vector<ConnectedComponent>& cs = fw->m_components;
    if (cs.size() < 2) return;
    const double md = contourMergeDistance();
    const auto reach = [&](int32_t bottom) { return truncToInt32(contourPerspective(bottom) / 5.0 * md); };

    // Candidates, closest first; equal distances keep the order they were found in.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(cs.size(), INT32_MAX));
    std::vector<Candidate> list;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            // The rectangle test comes first to spare distant pairs the point-by-point outline
            // comparison.
            const IppiRect& ri = cs[static_cast<size_t>(i)].m_rect;
            const IppiRect& rj = cs[static_cast<size_t>(j)].m_rect;
            if (RectanglesOverlap(ri, rj, reach(std::max(rectBottom(ri), rectBottom(rj)))) == 0) continue;
            list.push_back({outlineDistance(cs[static_cast<size_t>(i)].m_shape.m_contour,
                                            cs[static_cast<size_t>(j)].m_shape.m_contour),
                            i, j});
        }
    std::stable_sort(list.begin(), list.end(), [](const Candidate& x, const Candidate& y) { return x.d < y.d; });

    // Starting index -> current index, as merged-away components leave the list.
    std::vector<int32_t> at(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) at[static_cast<size_t>(k)] = k;

    for (const Candidate& e : list) {
        const int32_t ia = at[static_cast<size_t>(e.i)], ib = at[static_cast<size_t>(e.j)];
        // Both starting components were already joined, perhaps through a third one.
        if (ia == ib) continue;
        ConnectedComponent& A = cs[static_cast<size_t>(ia)];
        ConnectedComponent& B = cs[static_cast<size_t>(ib)];
        // Worked out afresh because an earlier merge may have moved a bottom edge. The comparison
        // is strict, so a reach of 0 merges nothing, not even touching outlines.
        const int64_t t = reach(std::max(rectBottom(A.m_rect), rectBottom(B.m_rect)));
        if (!(e.d < t * t)) continue;
        if (!(m_bPeopleOnly ? CanMergePeople(&A, &B, e.d) : CanMergeComponents(&A, &B, e.d))) continue;
        // B must be fully absorbed before the erase, which shifts the vector and leaves the
        // references A and B unusable.
        RectangleMerge(&A.m_rect, B.m_rect);
        A.m_shape.Merge(B.m_shape);
        cs.erase(cs.begin() + ib);
        for (int32_t& k : at) {
            // The order of the two tests matters because ia can be above ib. After 2 joins 0, at
            // is {0, 1, 0}; the pair (1, 2) then has ia = 1 and ib = 0. Entries of 0 become 1 and
            // then drop to 0 with the rest, giving {0, 0, 0}.
            if (k == ib) k = ia;
            if (k > ib) --k;
        }
    }
}

}  // namespace lensward
