/*
 * Splits a tracked box that holds several detected objects into separate tracked boxes, with the
 * camera model's person size as the yardstick. SplitTracks drives the work: it gathers a track's
 * objects, measures the distances between them, then tries corner groups, then one corner group
 * against the rest, then the inherited grouping. The attempts share one member list and overwrite
 * its group numbers and visited marks, so it must be reset between them. New parts wait in a local
 * list until the scan of the tracks ends, and must pass a size and overlap test before they are
 * appended.
 */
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

// These values index nearest, d and the initialiser of dc in FindCornerObjects, so their numbers
// must keep matching the order used there.
enum Corner { kBottomLeft = 0, kBottomRight = 1, kTopRight = 2, kTopLeft = 3 };

// The larger-magnitude value of the two corners (the top-left one on a tie).
double larger(double topLeft, double bottomRight) {
    return std::fabs(topLeft) >= std::fabs(bottomRight) ? topLeft : bottomRight;
}

// Both corners and both predicted corners get the same speed, so state and prediction agree after
// a split. A null vx leaves the horizontal speeds as they were.
void setVelocities(TrackedRect& t, const double* vx, double vy) {
    for (CornerState* c : {&t.m_topLeft, &t.m_bottomRight, &t.m_predTopLeft, &t.m_predBottomRight}) {
        if (vx != nullptr) c->vx = *vx;
        c->vy = vy;
    }
}

}  // namespace

CSegmentation90Deg::CSegmentation90Deg(CCameraModel* camera) : CSegmentationPrespective(camera) {
    m_iImgWidth = 0;
    m_iImgHeight = 0;
}

void CSegmentation90Deg::Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) {
    CSegmentationPrespective::Init(cfg, width, height);
    m_bLoaded = true;
    // Three seconds of frames, with a rate below 1 counted as 1: a rate of 25 gives 75, a rate of
    // 0 gives 3. The product is formed in 64 bits and then clamped, so a huge configured rate
    // cannot overflow.
    if (cfg != nullptr) m_iHistoryFrames = clampToInt32(3 * int64_t{std::max(1, cfg->m_iFrameRate)});
}

// Grows a by a margin and tests whether b overlaps the result. The person size is read at two
// opposite corners of a, and the larger value per axis counts.
bool CSegmentation90Deg::IsWithinMergeDistance(IppiRect a, IppiRect b, int32_t percentW, int32_t percentH) {
    int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    personTopLeft(clampToInt32(right(a)), clampToInt32(bottom(a)), &w1, &h1);
    personBottomRight(a.x, a.y, &w2, &h2);
    const int64_t pw = std::max(w1, w2), ph = std::max(h1, h2);
    // The margin is what a lacks to reach the given percentage of a person, but at least a quarter
    // of a person or 20 pixels, whichever is less. With a person width of 60 and 100 percent, a
    // width of 40 gives max(20, 15) = 20 and a width of 70 gives max(-10, 15) = 15.
    const int64_t mx = std::max<int64_t>(int64_t{percentW} * pw / 100 - a.width, std::min<int64_t>(pw / 4, 20));
    const int64_t my = std::max<int64_t>(ph * percentH / 100 - a.height, std::min<int64_t>(ph / 4, 20));
    const int64_t x0 = std::max<int64_t>(0, a.x - mx);
    const int64_t y0 = std::max<int64_t>(0, a.y - my);
    // The size is measured from the clamped origin, so cutting at 0 does not push the far edge
    // outwards. With a.x = 10, width 40 and a margin of 20, x0 is 0 and the width 70, not 80.
    const IppiRect grown{clampToInt32(x0), clampToInt32(y0), clampToInt32(right(a) + mx - x0),
                         clampToInt32(bottom(a) + my - y0)};
    return RectanglesOverlap(grown, b, 0) != 0;
}

// The overrides follow the base update, so they win over the noise it leaves. The axes are judged
// on their own: slot 0 takes the x jump and slot 3 the y jump. A jump of exactly 14 pixels changes
// nothing.
void CSegmentation90Deg::UpdateTrackFromMeasurement(TrackedRect* t, int32_t frame) {
    CSegmentationPrespective::UpdateTrackFromMeasurement(t, frame);
    // A corner that jumps far from its prediction gets a fixed, trusting noise.
    if (std::fabs(t->m_predTopLeft.x - t->m_measurement.x) > 14.0) t->m_noiseTopLeft[0] = 5.0;
    if (std::fabs(t->m_predTopLeft.y - t->m_measurement.y) > 14.0) t->m_noiseTopLeft[3] = 5.0;
    if (std::fabs(t->m_predBottomRight.x - t->m_measurement.right) > 14.0) t->m_noiseBottomRight[0] = 5.0;
    if (std::fabs(t->m_predBottomRight.y - t->m_measurement.bottom) > 14.0) t->m_noiseBottomRight[3] = 5.0;
}

// Finds, for each corner of R, the member whose own matching corner is nearest, and the order in
// which to try the corners as seeds. nearest holds positions in members, not in objects, and stays
// -1 when members is empty, so callers must test for a negative entry.
void CSegmentation90Deg::FindCornerObjects(IppiRect R, const std::vector<ConnectedComponent>& objects,
                                           const std::vector<GroupMember>& members, int32_t nearest[4],
                                           int32_t order[4]) {
    int64_t d[4];
    for (int c = 0; c < 4; ++c) {
        nearest[c] = -1;
        d[c] = INT64_MAX;
    }
    auto sq = [](int64_t a, int64_t b) { return (a - b) * (a - b); };
    for (size_t i = 0; i < members.size(); ++i) {
        const IppiRect& o = objects[members[i].m_nObject].m_rect;
        const int64_t dc[4] = {sq(o.x, R.x) + sq(bottom(o), bottom(R)), sq(right(o), right(R)) + sq(bottom(o), bottom(R)),
                               sq(right(o), right(R)) + sq(o.y, R.y), sq(o.x, R.x) + sq(o.y, R.y)};
        // The strict comparison lets the earlier member keep a corner on equal distances. One
        // member may win several corners.
        for (int c = 0; c < 4; ++c)
            if (dc[c] < d[c]) {
                d[c] = dc[c];
                nearest[c] = static_cast<int32_t>(i);
            }
    }
    const int64_t W = m_iWidth, H = m_iHeight;
    // A side is near the border below 14 pixels and away above 14. At exactly 14 it is neither,
    // which sends the box to the general ordering below.
    const bool nearTop = R.y < 14, awayTop = R.y > 14;
    const bool nearLeft = R.x < 14, awayLeft = R.x > 14;
    const bool nearRight = right(R) > W - 14, awayRight = right(R) < W - 14;
    const bool nearBottom = bottom(R) > H - 14, awayBottom = bottom(R) < H - 14;
    // Two corners, the smaller distance first, `tie` first on equal distances.
    auto pair = [&](int32_t* out, int a, int tie) {
        if (d[a] < d[tie]) {
            out[0] = a;
            out[1] = tie;
        } else {
            out[0] = tie;
            out[1] = a;
        }
    };
    // A box near one border and clear of the other three tries the corners on the far side first.
    // For a box at y = 5 these are the two bottom corners, then the top ones.
    if (nearTop && awayLeft && awayRight && awayBottom) {
        pair(order, kBottomLeft, kBottomRight);
        pair(order + 2, kTopLeft, kTopRight);
    } else if (awayTop && awayLeft && awayRight && nearBottom) {
        pair(order, kTopLeft, kTopRight);
        pair(order + 2, kBottomLeft, kBottomRight);
    } else if (awayTop && nearLeft && awayRight && awayBottom) {
        pair(order, kTopRight, kBottomRight);
        pair(order + 2, kTopLeft, kBottomLeft);
    } else if (awayTop && awayLeft && nearRight && awayBottom) {
        pair(order, kTopLeft, kBottomLeft);
        pair(order + 2, kTopRight, kBottomRight);
    } else {
        // General case: a selection sort by distance. On equal distances the earlier entry of seq
        // wins, so order is a full permutation even when all four distances are the same.
        int32_t seq[4] = {kBottomLeft, kBottomRight, kTopLeft, kTopRight};
        bool used[4] = {false, false, false, false};
        for (int k = 0; k < 4; ++k) {
            int best = -1;
            for (int s = 0; s < 4; ++s)
                if (!used[s] && (best < 0 || d[seq[s]] < d[seq[best]])) best = s;
            used[best] = true;
            order[k] = seq[best];
        }
    }
}

// Grows the group that the caller has seeded with one labelled member and its box. Members of the
// group take turns as the source s, free members near enough to s join, and those become sources
// in turn until no unvisited one is left. groupId is only read, while groupRect grows in place.
void CSegmentation90Deg::GroupByContourDistance(std::vector<GroupMember>& members, const int32_t* matrix,
                                                const std::vector<ConnectedComponent>& objects, int32_t* groupId,
                                                IppiRect* groupRect) {
    const size_t n = members.size();
    const int32_t id = *groupId;
    int32_t pw = 0, ph = 0;
    personBottomRight(groupRect->x, groupRect->y, &pw, &ph);
    const double m = std::max(pw, ph);
    // Reads the upper triangle, smaller index first, so the order of the arguments does not
    // matter.
    auto dist = [&](size_t a, size_t b) { return matrix[std::min(a, b) * n + std::max(a, b)]; };
    for (;;) {
        size_t s = n;
        for (size_t i = 0; i < n; ++i)
            if (members[i].m_iGroup == id && !members[i].m_bVisited) {
                s = i;
                break;
            }
        if (s == n) return;
        // Starting at -1 lets a distance of 0 through. The value rises with each candidate tried,
        // which ends the loop even when candidates are refused.
        int64_t previous = -1;
        for (;;) {
            // The nearest unassigned member strictly farther than the previous one.
            size_t j = n;
            for (size_t k = 0; k < n; ++k) {
                if (k == s || members[k].m_iGroup != -1 || dist(s, k) <= previous) continue;
                if (j == n || dist(s, k) < dist(s, j)) j = k;
            }
            if (j == n) break;
            previous = dist(s, j);
            if (!(dist(s, j) < 0.5 * m)) break;  // every later one is farther still
            IppiPoint d{0, 0};
            const double cd =
                ContourDistBtwnExtractedObjs(&objects[members[j].m_nObject], &objects[members[s].m_nObject], &d);
            // The contour gap is checked on top of the matrix distance. For a person of 40 x 100
            // the offset may reach 20 pixels in x and 50 in y, and the gap itself 50.
            if (d.x > 0.5 * pw || d.y > 0.5 * ph || cd > 0.5 * m) continue;
            const IppiRect jr = objects[members[j].m_nObject].m_rect;
            // A join may not make the group outgrow a person, unless the group was already larger
            // before it. A large seed can thus still collect its neighbours.
            if (m_pCamera->IsAnySideLargerThanPerson(*groupRect, true) ||
                !m_pCamera->IsAnySideLargerThanPerson(unite(*groupRect, jr), true)) {
                members[j].m_iGroup = id;
                RectangleMerge(groupRect, jr);
            }
        }
        // Ends the turn of s; without this mark the search above would pick s again forever.
        members[s].m_bVisited = true;
    }
}

// Simplifies the members' contours twice and compares the longest result with three quarters of
// length: for 40 the limit is 30. The counter on the track is raised but not lowered here, so
// earlier frames decide too.
bool CSegmentation90Deg::IsWideTrack(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                                     const std::vector<GroupMember>& members, int32_t length) {
    int32_t longest = 0;
    std::vector<IppiPoint> once, twice;
    for (const auto& mb : members) {
        SimplifyContour(objects[mb.m_nObject].m_shape.m_contour, once, 10);
        longest = std::max(longest, SimplifyContour(once, twice, 7));
    }
    if (longest > 0.75 * length) ++t->m_nWideFrames;
    return t->m_nWideFrames > 0;  // once wide, always wide
}

// Seeds up to four groups, one per corner, and accepts the split if at least two arise, none is
// smaller than a person and MergeOverlappingGroups reports nothing. On false the members may keep
// the labels given here, so the caller has to reset them.
bool CSegmentation90Deg::SplitIntoCornerGroups(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                                               std::vector<GroupMember>& members, const int32_t* matrix,
                                               std::vector<TrackedRect>& newTracks, int32_t frame) {
    int32_t nearest[4], order[4];
    FindCornerObjects(t->GetMeasuredRect(), objects, members, nearest, order);
    std::vector<ObjectGroup> groups;
    int32_t nextId = 1;
    for (int k = 0; k < 4; ++k) {
        const int32_t mi = nearest[order[k]];
        // Two corners that share one nearest object yield one group, not two, and so does a corner
        // whose object was gathered by an earlier group.
        if (mi < 0 || members[static_cast<size_t>(mi)].m_iGroup != -1) continue;
        int32_t id = nextId++;
        IppiRect rect = objects[members[static_cast<size_t>(mi)].m_nObject].m_rect;
        members[static_cast<size_t>(mi)].m_iGroup = id;
        GroupByContourDistance(members, matrix, objects, &id, &rect);
        groups.push_back({id, rect});
    }
    if (groups.size() < 2) return false;
    for (const auto& g : groups)
        if (m_pCamera->IsSmallerThanPerson(g.m_rect, false)) return false;
    if (MergeOverlappingGroups(groups, 0.3, false)) return false;

    const double v = larger(t->m_topLeft.vy, t->m_bottomRight.vy);
    KeepBestDirectionLast(t, groups, frame);
    // The last group stays with t, so three groups yield two new records. KeepBestDirectionLast
    // must run first, because this loop goes by the order it leaves.
    for (size_t i = 0; i + 1 < groups.size(); ++i) {
        TrackedRect part;
        part.Init();
        part.CopyFrom(static_cast<uint32_t>(i), t, m_iHistoryFrames);
        part.m_bSplitMade = 1;
        part.m_bValid = 1;
        setVelocities(part, nullptr, v);
        newTracks.push_back(std::move(part));
    }
    t->m_bSplitMade = 0;
    setVelocities(*t, nullptr, v);
    return true;
}

// Tries the corners one by one: A is the group grown from the corner object, B the box around all
// members left over. The first corner whose A and B pass the size and overlap tests gives the
// split.
bool CSegmentation90Deg::SplitOffCornerGroup(const std::vector<ConnectedComponent>& objects, TrackedRect* t,
                                             std::vector<GroupMember>& members, const int32_t* matrix,
                                             std::vector<TrackedRect>& newTracks, int32_t frame) {
    int32_t nearest[4], order[4];
    FindCornerObjects(t->GetMeasuredRect(), objects, members, nearest, order);
    for (int k = 0; k < 4; ++k) {
        // GroupByContourDistance takes in unlabelled members alone, so labels from the previous
        // corner would block them.
        ResetGroups(members);
        const int32_t mi = nearest[order[k]];
        if (mi < 0) continue;
        int32_t id = 1;
        IppiRect A = objects[members[static_cast<size_t>(mi)].m_nObject].m_rect;
        members[static_cast<size_t>(mi)].m_iGroup = id;
        GroupByContourDistance(members, matrix, objects, &id, &A);
        const bool isPerson = m_pCamera->IsPersonSize(A, false);

        bool haveB = false, separable = true;
        IppiRect B{0, 0, 0, 0};
        int64_t sumI = 0;
        for (const auto& mb : members) {
            if (mb.m_iGroup == 1) continue;
            const IppiRect& o = objects[mb.m_nObject].m_rect;
            B = haveB ? unite(B, o) : o;
            haveB = true;
            const int64_t I = intersectArea(o, A);
            sumI += I;
            // An object with more than 20 percent of its own area inside A ties the two boxes
            // together: 25 of 100 pixels is too much, 20 is still accepted.
            if (I * 100 > 20 * area(o)) separable = false;
        }
        // Nothing left over means nothing to split, and the area tests guard the divisions below.
        if (!haveB || area(A) == 0 || area(B) == 0) continue;
        const int64_t J = intersectArea(A, B);
        const int64_t pA = J * 100 / area(A), pB = J * 100 / area(B);
        const bool aOk = isPerson || (!m_pCamera->IsSmallerThanPerson(A, false) && sumI < 49);
        if (!(aOk && separable && !m_pCamera->IsSmallerThanPerson(B, false) && std::max(pA, pB) < 20)) continue;

        const double vy = larger(t->m_topLeft.vy, t->m_bottomRight.vy);
        const double vx = larger(t->m_topLeft.vx, t->m_bottomRight.vx);
        const int32_t sA = t->DirectionScore(A.x, A.y, A.width, A.height, m_iHistoryFrames);
        const int32_t sB = t->DirectionScore(B.x, B.y, B.width, B.height, m_iHistoryFrames);
        BlobHistoryEntry entry;
        // The part with the higher score goes last and stays with t. With 3 for A and 5 for B the
        // order is A, B.
        entry.parts = sB < sA ? std::vector<IppiRect>{B, A} : std::vector<IppiRect>{A, B};
        if (sA == sB) entry.parts = {B, A};  // A last on a tie
        entry.frame = frame;
        t->m_blobHistory.push_back(std::move(entry));
        TrackedRect part;
        part.Init();
        // t must already carry the new history entry, as the copy is made from t.
        part.CopyFrom(0, t, m_iHistoryFrames);
        part.m_bSplitMade = 1;
        part.m_bValid = 1;
        setVelocities(part, &vx, vy);
        newTracks.push_back(std::move(part));
        t->m_bSplitMade = 0;
        setVelocities(*t, &vx, vy);
        return true;
    }
    return false;
}

void CSegmentation90Deg::SplitTracks(FrameWork* fw, std::vector<TrackedRect>* tracks, int32_t frame) {
    if (fw == nullptr || tracks == nullptr || m_pCamera == nullptr) return;
    const auto& objects = fw->m_components;
    // New parts are held back here, because growing tracks inside the loop could move its elements
    // and leave t dangling.
    std::vector<TrackedRect> made;
    std::vector<GroupMember> members;
    std::vector<int32_t> matrix;
    const size_t existing = tracks->size();
    for (size_t ti = 0; ti < existing; ++ti) {
        TrackedRect* t = &(*tracks)[ti];
        members.clear();
        CollectTrackObjects(objects, t, members);
        if (members.size() < 2) continue;
        if (members.size() > kMaxGroupMembers) {
            Log(2, 0, "Segmentation: %zu objects in one tracked object, not split", members.size());
            continue;
        }
        const size_t n = members.size();
        matrix.assign(n * n, 0);
        BuildDistanceMatrix(members, objects, matrix.data());
        const IppiRect r = t->GetMeasuredRect();
        int32_t pw = 0, ph = 0;
        personBottomRight(r.x, r.y, &pw, &ph);
        // The corner splits are tried for a matched track that is larger than a person and not
        // wide. IsWideTrack stands last because it can raise a counter on the track, so it must
        // run for matched, oversized boxes alone.
        const bool generic = !t->m_bMatched || (r.width <= std::max(14, pw) && r.height <= std::max(14, ph)) ||
                             IsWideTrack(objects, t, members, std::max({pw, ph, 14}));
        bool split = false;
        if (!generic) {
            split = SplitIntoCornerGroups(objects, t, members, matrix.data(), made, frame);
            if (!split) {
                ResetGroups(members);
                split = SplitOffCornerGroup(objects, t, members, matrix.data(), made, frame);
            }
        }
        if (!split) {
            ResetGroups(members);
            SplitTrackIntoGroups(objects, t, members, matrix.data(), made, frame);
        }
    }
    // A new part that mostly repeats a tracked object, or is too small for a person, is dropped.
    for (auto& nt : made) {
        const IppiRect nr = nt.GetMeasuredRect();
        bool drop = m_pCamera->IsSmallerThanPerson(nr, false);
        // The size is read again on each pass, so parts accepted earlier count too: of two new
        // parts over the same spot the second is dropped.
        for (size_t e = 0; e < tracks->size() && !drop; ++e) {
            const IppiRect er = (*tracks)[e].GetMeasuredRect();
            // A record not yet measured (empty box) covers nothing; counting it
            // would block every split while such a record exists.
            if (area(er) == 0) continue;
            // Three quarters of either box is enough: a part of 1600 pixels goes when 1200 of them
            // lie in one tracked box.
            const double I = static_cast<double>(intersectArea(nr, er));
            if (I >= 0.75 * static_cast<double>(area(er)) || I >= 0.75 * static_cast<double>(area(nr))) drop = true;
        }
        if (drop) continue;
        nt.m_bNewTrack = 1;
        tracks->push_back(std::move(nt));
    }
}

}  // namespace lensward
