/*
 * Matches the blobs found in a frame with the tracked objects and turns them into one measured box
 * per track. GetMeasureAndNewObjs drives the frame: tiny blobs go, each blob is listed as a
 * candidate of the tracks near it, the candidates are joined into measurements, tracks are updated
 * and split, and the unused blobs are merged with each other and stay in the list. The steps share
 * m_keep and m_shared, indexed by position in the frame's object list, so no object may be removed
 * from that list between listing candidates and the final clean-up. The virtual hooks let derived
 * classes add size rules to this flow.
 */
#include "segmentation/segmentation.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>

#include "engine/frame_work.h"
#include "hostapi/config.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"
#include "segmentation/rect_math.h"
#include "tracking/tracked_rect.h"

namespace lensward {

using img::clampToInt32;

using namespace seg;

namespace {

constexpr uint32_t kTraceLevel = 0x1000000;

// atoi of a settings text, saturated to the int32 range instead of undefined.
int32_t readInt(const char* text) {
    // strtoll itself stops at the long long limits, so the clamp sees a defined value:
    // "99999999999" gives 2147483647. Text without a leading number gives 0.
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    return clampToInt32(v);
}

}  // namespace

// The vectors take their size from the default member initialiser of m_iBufferCapacity (110),
// which works because that member is declared before them. Moving it below them in the class would
// size them from an uninitialised value.
CSegmentation::CSegmentation()
    : m_keep(static_cast<size_t>(m_iBufferCapacity)),
      m_shared(static_cast<size_t>(m_iBufferCapacity)),
      m_tried(static_cast<size_t>(m_iBufferCapacity)) {}

CSegmentation::~CSegmentation() = default;

void CSegmentation::Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) {
    // The pointer is kept and read again by UpdateTrackFromMeasurement, so the configuration must
    // outlive this object.
    m_pConfig = cfg;
    m_iWidth = width;
    m_iHeight = height;
    char buf[80];
    if (cfg != nullptr) {
        cfg->GetIniString("SunlightInScene", "0", buf, sizeof(buf));
        m_bSunlight = readInt(buf) != 0;
        cfg->GetIniString("MergeDistance", "20", buf, sizeof(buf));
        int32_t md = readInt(buf);
        // A negative setting falls back to the default of 20, while 0 is accepted. With the upper
        // bound of 10000, the 2x and 4x multiples formed in SplitTracks stay well inside int32.
        if (md < 0) md = 20;
        if (md > kMaxMergeDistance) {
            Log(2, 0, "MergeDistance %d is larger than any image, held at %d", md, kMaxMergeDistance);
            md = kMaxMergeDistance;
        }
        m_iMergeDistance = md;
    } else {
        Log(2, 0, "CSegmentation::Init without a configuration: default settings");
    }
    // Set even without a configuration, since the defaults are usable. Until then
    // DeleteSmallObjects leaves the list alone.
    m_bLoaded = true;
}

bool CSegmentation::IsWithinMergeDistance(IppiRect a, IppiRect b, int32_t percentW, int32_t percentH) {
    const int64_t md = m_iMergeDistance;
    // The margin is at least the merge distance and larger for narrow boxes when the percentage is
    // above 100. With md 20 and percentW 400, a box 30 wide gets 80 - 30 = 50, while one 70 wide
    // would get 10 and is raised to 20. At 100 percent it is simply md.
    const int64_t mx = std::max<int64_t>(md * percentW / 100 - a.width, md);
    const int64_t my = std::max<int64_t>(md * percentH / 100 - a.height, md);
    const int64_t x0 = std::max<int64_t>(0, a.x - mx);
    const int64_t y0 = std::max<int64_t>(0, a.y - my);
    // The size is measured from the clamped corner, so cutting the box off at 0 does not shift its
    // far edge. For x 5, width 10 and margin 20, x0 is 0 and the width 35: the right edge stays at
    // 15 + 20.
    const IppiRect grown{clampToInt32(x0), clampToInt32(y0), clampToInt32(right(a) + mx - x0),
                         clampToInt32(bottom(a) + my - y0)};
    return RectanglesOverlap(grown, b, 0) != 0;
}

// Logs before erasing because r refers into the vector. Objects behind i move down one place, so
// any stored index above i is stale afterwards.
void CSegmentation::eraseObject(FrameWork* fw, size_t i, int32_t frame, const char* reason) {
    const IppiRect& r = fw->m_components[i].m_rect;
    Log(kTraceLevel, 0, "Frame %d Deleting (%d, %d) %d x %d %s", frame, r.x, r.y, r.width, r.height, reason);
    fw->m_components.erase(fw->m_components.begin() + static_cast<std::ptrdiff_t>(i));
}

void CSegmentation::DeleteSmallObjects(FrameWork* fw, int32_t frame) {
    if (!m_bLoaded || fw == nullptr) return;
    auto& objs = fw->m_components;
    for (size_t i = 0; i < objs.size();) {  // an erased object's successor takes its index
        if (objs[i].m_rect.width < 3 || objs[i].m_rect.height < 3)
            eraseObject(fw, i, frame, "Very Small");
        else
            ++i;
    }
}

// These defaults make the plain variant free of size rules. IsLargerThanPerson returning false
// means no join is refused for its size, and IsMergedBoxPersonSized returning false means
// acceptAdjacent gets no exception from its sparseness test. The edge image functions have no
// image to offer and return null.
void CSegmentation::PreprocessObjects(FrameWork* /*fw*/) {}
bool CSegmentation::IsMergedBoxPersonSized(IppiRect /*measurement*/, IppiRect /*object*/) { return false; }
bool CSegmentation::IsLargerThanPerson(IppiRect /*r*/, bool /*strict*/) { return false; }
void CSegmentation::RefineTrack(FrameWork* /*fw*/, TrackedRect* /*t*/) {}
uint8_t* CSegmentation::ComputeEdgeImage(const uint8_t* /*grey*/, int32_t /*step*/) { return nullptr; }
uint8_t* CSegmentation::ComputeEdgeImageMedian(const uint8_t* /*grey*/, int32_t /*step*/, int32_t, int32_t) {
    return nullptr;
}
// CSegmentation90Deg answers 2. CSegmentationPrespective declares no override, so it reports 1 as
// well.
int32_t CSegmentation::GetType() { return 1; }

void CSegmentation::UpdateTrackFromMeasurement(TrackedRect* t, int32_t frame) {
    // The configured analysis height wins over the height given to Init. The lower bound of 1
    // keeps a zero or negative height from reaching Update.
    const int32_t h = m_pConfig != nullptr ? m_pConfig->m_iAnalysisHeight : m_iHeight;
    t->Update(frame, std::max(h, 1));
}

// Scores how well the object suits each of two tracks: overlap with a track's own prediction and
// measurement counts for it, overlap with the rival's prediction against it. If own covers 60
// pixels of the object, other covers 30 and there is no measurement yet, the gain is 60 - 30 = 30.
void CSegmentation::ComputeAreaGain(TrackedRect* a, IppiRect measurementA, TrackedRect* b, IppiRect measurementB,
                                    ConnectedComponent* object, int32_t* gainA, int32_t* gainB) {
    *gainA = 0;
    *gainB = 0;
    const IppiRect o = object->m_rect;
    const IppiRect pa = a->GetPredictedRect();
    const IppiRect pb = b->GetPredictedRect();
    auto gain = [&](const IppiRect& own, const IppiRect& m, const IppiRect& other) {
        int64_t g = intersectArea(o, own);
        IppiRect u = o;
        if (m.x >= 0) {
            // Adding the rival's overlap with the old measurement cancels that part of the final
            // subtraction, so only newly covered rival area is charged. If m already covers 40
            // pixels of other and the union covers 55, the charge is 15.
            g += intersectArea(o, m) + intersectArea(other, m);
            u = unite(m, o);
        }
        return g - intersectArea(other, u);
    };
    *gainA = clampToInt32(gain(pa, measurementA, pb));
    *gainB = clampToInt32(gain(pb, measurementB, pa));
}

// Joins each close pair into the earlier object in a single pass. The earlier box grows as j
// advances, so later objects are tested against the enlarged box, but one already passed over is
// not tried against it again.
void CSegmentation::MergeCloseObjects(FrameWork* fw) {
    if (fw == nullptr) return;
    auto& objs = fw->m_components;
    const int32_t md = m_iMergeDistance;
    for (size_t i = 0; i + 1 < objs.size(); ++i) {
        for (size_t j = i + 1; j < objs.size(); ++j) {
            IppiRect& a = objs[i].m_rect;
            IppiRect& b = objs[j].m_rect;
            // Also skips objects absorbed earlier in this pass, which are marked by a 1 x 1 size.
            // Marking instead of erasing keeps the indices of both loops valid, so readers of the
            // list must expect such leftovers.
            if (a.width <= 1 || b.width <= 1) continue;
            if (!RectanglesOverlapXYTol(a, b, md, md)) continue;
            RectangleMerge(&a, b);
            objs[i].m_nArea = clampToInt32(int64_t{objs[i].m_nArea} + objs[j].m_nArea);
            b.width = 1;  // stays in the list at its old position
            b.height = 1;
        }
    }
}

// --- the per-frame pipeline ------------------------------------------------------

void CSegmentation::GetMeasureAndNewObjs(FrameWork* fw, int32_t frame, std::vector<TrackedRect>* tracks,
                                         BgModel* /*bg*/) {
    if (fw == nullptr || tracks == nullptr) return;
    if (fw->m_components.empty()) return;  // tracked objects keep last frame's state

    // Both calls may change the list, so they come before n is read and before candidates store
    // object indices. If the deletion empties the list, the tracks still lose their old candidates
    // and matched flags, unlike with a list that was empty on entry.
    DeleteSmallObjects(fw, frame);
    PreprocessObjects(fw);

    const size_t n = fw->m_components.size();
    for (auto& t : *tracks) {
        t.m_candidates.clear();
        t.m_bMatched = 0;
    }
    if (n > static_cast<size_t>(m_iBufferCapacity)) {
        // The 30 spare entries avoid a new allocation each time the object count creeps up by a
        // few. The first n entries are reset for every frame, whether or not the arrays grew.
        const size_t cap = n + 30;
        m_iBufferCapacity = clampToInt32(static_cast<int64_t>(cap));
        m_keep.assign(cap, 0);
        m_shared.assign(cap, 0);
        m_tried.assign(cap, 0);
    }
    std::fill(m_keep.begin(), m_keep.begin() + static_cast<std::ptrdiff_t>(n), uint8_t{1});
    std::fill(m_shared.begin(), m_shared.begin() + static_cast<std::ptrdiff_t>(n), uint8_t{0});

    buildCandidates(fw, *tracks);
    std::vector<IppiRect> meas;
    buildMeasurements(fw, *tracks, meas);
    updateTracks(fw, *tracks, meas, frame);
    // Runs while absorbed objects are still in the list, so the object indices held by the
    // candidates still fit it.
    SplitTracks(fw, tracks, frame);

    // Keep a copy of every object, then drop the absorbed ones by position.
    m_objectCopy.clear();
    m_objectCopy.reserve(n);
    auto& objs = fw->m_components;
    size_t pos = 0;
    // Here k is an object's original position and pos its position after the removals so far. With
    // keep flags 1, 0, 1 for A, B, C, the copy becomes A, B, C and the list A, C. Candidate
    // indices therefore match m_objectCopy from now on, not the frame's list.
    for (size_t k = 0; k < n && pos < objs.size(); ++k) {
        m_objectCopy.push_back(objs[pos]);
        if (m_keep[k] == 0)
            objs.erase(objs.begin() + static_cast<std::ptrdiff_t>(pos));
        else
            ++pos;
    }
    // Must follow the removal, or absorbed objects would be merged with the free ones. The copy
    // above keeps the boxes as they were before this merge.
    MergeCloseObjects(fw);
}

// Lists each object with every track whose grown prediction reaches it. Objects are visited in
// index order, so each track's candidates are sorted by object index and name an object at most
// once.
void CSegmentation::buildCandidates(FrameWork* fw, std::vector<TrackedRect>& tracks) {
    const auto& objs = fw->m_components;
    std::vector<std::pair<size_t, TrackCandidate>> found;
    for (size_t i = 0; i < objs.size(); ++i) {
        const IppiRect o = objs[i].m_rect;
        found.clear();
        double best = 0.0;
        for (size_t j = 0; j < tracks.size(); ++j) {
            const IppiRect p = tracks[j].GetPredictedRect();
            if (!IsWithinMergeDistance(p, o, m_iMergePercent, m_iMergePercent)) continue;
            const double inter = static_cast<double>(intersectArea(p, o));
            const int64_t ao = area(o), ap = area(p);
            TrackCandidate c;
            c.m_nObject = static_cast<uint32_t>(i);
            // One overlap seen from two sides: an object of 200 pixels sharing 100 with a
            // prediction of 400 has object coverage 0.5 and predicted coverage 0.25. Objects that
            // are near but do not overlap get 0 for both, which is what step (e) looks for.
            c.m_dObjectCoverage = ao > 0 ? inter / static_cast<double>(ao) : 0.0;
            c.m_dPredictedCoverage = ap > 0 ? inter / static_cast<double>(ap) : 0.0;
            best = std::max(best, c.m_dObjectCoverage);
            found.emplace_back(j, c);
        }
        if (found.empty()) continue;
        const bool shared = found.size() >= 2;
        m_shared[i] = shared ? 1 : 0;
        // The best coverage and the shared flag are known only after all tracks were tested, so
        // the entries wait in found until then.
        for (auto& [j, c] : found) {
            c.m_dBestObjectCoverage = best;
            c.m_bShared = shared;
            tracks[j].m_candidates.push_back(c);
        }
    }
}

// m_keep marks the object as used for the whole frame, m_bTaken only for this track's entry. Steps
// (a) to (c) look at m_bTaken alone, so a shared object can join the measurements of several
// tracks.
void CSegmentation::absorb(FrameWork* fw, TrackCandidate& c, IppiRect& m) {
    mergeInto(m, fw->m_components[c.m_nObject].m_rect);
    m_keep[c.m_nObject] = 0;
    c.m_bTaken = true;
}

// Whether an object near the predicted box but not inside it (step e) may join
// the measurement m (which is not empty).
bool CSegmentation::acceptAdjacent(const ConnectedComponent& obj, const IppiRect& m) {
    const IppiRect o = obj.m_rect;
    const IppiRect r = unite(m, o);
    if (!RectanglesOverlapXYTol(m, o, 1, 1)) {
        const bool beside = right(o) <= m.x || o.x >= right(m);
        const bool aboveBelow = bottom(o) <= m.y || o.y >= bottom(m);
        int64_t added;
        if (beside && aboveBelow) {
            // For a diagonal neighbour, half of m's sides is taken off the union's. With m 20 x 40
            // and a union of 40 x 60 this gives (60 - 20) * (40 - 10) = 1200.
            added = (int64_t{r.height} - m.height / 2) * (int64_t{r.width} - m.width / 2);
        } else {
            const IppiRect& wa = o.width >= m.width ? o : m;  // the object on equal widths
            const IppiRect& wb = o.width >= m.width ? m : o;
            const bool inside = (wb.x > wa.x && wb.x < right(wa)) || (right(wb) > wa.x && right(wb) < right(wa));
            // If an edge of the narrower box falls within the wider one's columns, the boxes count
            // as stacked and the added height matters, otherwise the added width. A 40 x 60
            // measurement growing to 40 x 80 adds 20 * 40 = 800.
            added = inside ? (int64_t{r.height} - m.height) * r.width : (int64_t{r.width} - m.width) * r.height;
        }
        // The object's pixels must exceed a tenth of the added area, so a small speck cannot
        // stretch the box over mostly empty ground. For 1200 added pixels, an object of 100 is
        // refused and one of 121 passes.
        if (int64_t{obj.m_nArea} * 100 <= added * 10 && !IsMergedBoxPersonSized(m, o)) return false;
    }
    const bool grew = r.height >= 1.2 * m.height || r.width >= 1.2 * m.width;
    return !(IsLargerThanPerson(r, true) && grew);
}

void CSegmentation::buildMeasurements(FrameWork* fw, std::vector<TrackedRect>& tracks, std::vector<IppiRect>& meas) {
    const auto& objs = fw->m_components;
    meas.assign(tracks.size(), kEmptyRect);

    for (size_t j = 0; j < tracks.size(); ++j) {
        auto& cands = tracks[j].m_candidates;
        if (cands.empty()) continue;
        IppiRect& M = meas[j];
        const IppiRect p = tracks[j].GetPredictedRect();

        // (a) a lone candidate that covers the prediction and is not much larger
        if (cands.size() == 1) {
            TrackCandidate& c = cands[0];
            const IppiRect o = objs[c.m_nObject].m_rect;
            // The size limit matters for shared objects. An unshared one that fails here still
            // enters the empty measurement in step (d), while a shared one not taken by (c) is
            // left to the second pass.
            if (!c.m_bTaken && c.m_dPredictedCoverage >= 0.95 && o.width < 1.5 * p.width && o.height < 1.5 * p.height)
                absorb(fw, c, M);
        } else {
            // (b) candidates that cover the prediction
            int count = 0;
            TrackCandidate* only = nullptr;
            for (auto& c : cands) {
                if (!c.m_bTaken && c.m_dPredictedCoverage >= 0.95) {
                    ++count;
                    only = &c;
                }
            }
            if (count == 1) {
                absorb(fw, *only, M);
            } else if (count > 1) {
                TrackCandidate* pick = nullptr;
                for (auto& c : cands) {
                    if (c.m_bTaken || c.m_dPredictedCoverage < 0.95) continue;
                    // Takes an object only if no other track covers more of it. The exact
                    // comparison holds because the best value is a copy of one of these coverages.
                    // If none qualifies, the later steps still have their turn.
                    if (c.m_dObjectCoverage != c.m_dBestObjectCoverage) continue;
                    if (pick == nullptr || c.m_dObjectCoverage > pick->m_dObjectCoverage) pick = &c;
                }
                if (pick != nullptr) absorb(fw, *pick, M);
            }
        }

        // (c) objects that lie inside the prediction
        for (auto& c : cands)
            if (!c.m_bTaken && c.m_dObjectCoverage >= 0.95) absorb(fw, c, M);

        // m_tried is indexed by position in this track's candidate list, not by object index as
        // m_keep and m_shared are.
        if (m_tried.size() < cands.size() + 1) m_tried.resize(cands.size() + 1);

        // (d) best overlaps first
        std::fill(m_tried.begin(), m_tried.end(), uint8_t{0});
        for (;;) {
            size_t pick = cands.size();
            for (size_t k = 0; k < cands.size(); ++k) {
                const auto& c = cands[k];
                if (c.m_bTaken || c.m_bShared || m_tried[k] || !(c.m_dObjectCoverage > 0.0)) continue;
                if (pick == cands.size() || c.m_dPredictedCoverage > cands[pick].m_dPredictedCoverage) pick = k;
            }
            if (pick == cands.size()) break;
            // Marked before the tests so that a refused candidate is not picked again and the loop
            // ends. Step (e) takes only candidates with zero coverage, so one refused here stays
            // free.
            m_tried[pick] = 1;
            TrackCandidate& c = cands[pick];
            if (isEmptyMeasurement(M)) {
                absorb(fw, c, M);
                continue;
            }
            const IppiRect r = unite(M, objs[c.m_nObject].m_rect);
            const bool grew = r.height >= 1.2 * M.height || r.width >= 1.2 * M.width;
            if (IsLargerThanPerson(r, false) && grew && c.m_dObjectCoverage <= 0.25) continue;
            absorb(fw, c, M);
        }

        // (e) objects near the prediction but outside it, nearest edge first
        std::fill(m_tried.begin(), m_tried.end(), uint8_t{0});
        for (;;) {
            size_t pick = cands.size();
            int64_t bestGap = 999999;
            for (size_t k = 0; k < cands.size(); ++k) {
                const auto& c = cands[k];
                if (c.m_bTaken || c.m_bShared || m_tried[k] || c.m_dObjectCoverage != 0.0) continue;
                const IppiRect o = objs[c.m_nObject].m_rect;
                // The smallest distance between opposite edges on either axis. For columns 100 to
                // 140 against 150 to 160 and rows 0 to 80 against 20 to 40, the four values are
                // 60, 10, 40 and 60, so the gap is 10. On equal gaps the lower object index goes
                // first.
                const int64_t g = std::min({std::llabs(right(o) - p.x), std::llabs(right(p) - o.x),
                                            std::llabs(bottom(o) - p.y), std::llabs(bottom(p) - o.y)});
                if (g < bestGap) {
                    bestGap = g;
                    pick = k;
                }
            }
            if (pick == cands.size()) break;
            m_tried[pick] = 1;
            TrackCandidate& c = cands[pick];
            if (isEmptyMeasurement(M) || acceptAdjacent(objs[c.m_nObject], M)) absorb(fw, c, M);
        }
    }

    // Second pass: an object shared by several tracked objects that none took.
    for (size_t i = 0; i < objs.size(); ++i) {
        // Tracks are compared in list order, with holder as the winner so far. Measurements grow
        // as objects are handed out, so the result for one object can depend on those before it.
        if (m_shared[i] != 1 || m_keep[i] != 1) continue;
        size_t holder = tracks.size();
        TrackCandidate* holderEntry = nullptr;
        for (size_t j = 0; j < tracks.size(); ++j) {
            TrackCandidate* e = nullptr;
            for (auto& c : tracks[j].m_candidates)
                if (c.m_nObject == i) {
                    e = &c;
                    break;
                }
            if (e == nullptr) continue;
            if (holderEntry == nullptr) {
                holder = j;
                holderEntry = e;
                continue;
            }
            // When both predictions are more than half covered, both tracks get the object, as for
            // two people seen as one blob. The taken mark then keeps the closing block from adding
            // it to the holder again.
            if (holderEntry->m_dPredictedCoverage > 0.5 && e->m_dPredictedCoverage > 0.5) {
                mergeInto(meas[holder], objs[i].m_rect);
                mergeInto(meas[j], objs[i].m_rect);
                holderEntry->m_bTaken = true;
                e->m_bTaken = true;
                m_keep[i] = 0;
                continue;
            }
            int32_t gainHolder = 0, gainThis = 0;
            ComputeAreaGain(&tracks[holder], meas[holder], &tracks[j], meas[j], &fw->m_components[i], &gainHolder,
                            &gainThis);
            if (gainHolder <= gainThis) {  // a tie moves the object to the later one
                holder = j;
                holderEntry = e;
            }
        }
        if (holderEntry != nullptr && !holderEntry->m_bTaken) {
            mergeInto(meas[holder], objs[i].m_rect);
            holderEntry->m_bTaken = true;
            m_keep[i] = 0;
        }
    }
}

void CSegmentation::updateTracks(FrameWork* fw, std::vector<TrackedRect>& tracks, const std::vector<IppiRect>& meas,
                                 int32_t frame) {
    const auto& objs = fw->m_components;
    for (size_t j = 0; j < tracks.size(); ++j) {
        TrackedRect& t = tracks[j];
        const IppiRect& m = meas[j];
        // A track without a measurement is skipped and keeps m_bMatched at 0, so SplitTracks
        // passes over it too.
        if (t.m_candidates.empty() || m.x == -1) continue;
        t.SetMeasurement(m.x, m.y, m.width, m.height);
        RefineTrack(fw, &t);
        // Read back after RefineTrack, because an override may have changed the measured box. The
        // test below then drops objects that reach above or below it; columns are not checked.
        const IppiRect r = t.GetMeasuredRect();
        for (auto& c : t.m_candidates) {
            const IppiRect& o = objs[c.m_nObject].m_rect;
            if (o.y < r.y || bottom(o) > bottom(r)) c.m_bTaken = false;  // its keep flag stays 0
        }
        t.PushDisplacementRing();
        t.SumBlobFill(fw);
        UpdateTrackFromMeasurement(&t, frame);
    }
}

void CSegmentation::SplitTracks(FrameWork* fw, std::vector<TrackedRect>* tracks, int32_t frame) {
    if (fw == nullptr || tracks == nullptr) return;
    // New tracks are gathered here because appending to *tracks inside the loop could reallocate
    // it and leave t dangling. They are also not split again in this frame.
    std::vector<TrackedRect> made;
    std::vector<ShapeSpan> profile;
    const int32_t md = m_iMergeDistance;
    for (auto& t : *tracks) {
        if (!t.m_bMatched) continue;
        // Both size tests read the box as it was measured: a split at a column
        // gap shrinks the record to its right part, whose rows are split next.
        const IppiRect r = t.GetMeasuredRect();
        if (r.width >= 15) {
            t.BuildRowProfileMasked(fw, &profile, md);
            t.SplitAtGap(frame, profile, 2 * md, &made);
        }
        if (r.height >= 15) {
            t.BuildRowProfile(fw, &profile, md);
            t.SplitAtGapByArea(frame, profile, 4 * md, &made);
        }
    }
    for (auto& m : made) {
        m.m_bNewTrack = 1;
        tracks->push_back(std::move(m));
    }
}

// --- outline simplification ----------------------------------------------------

int32_t CSegmentation::SimplifyContour(const std::vector<IppiPoint>& points, std::vector<IppiPoint>& out,
                                       int32_t tolerance) {
    // out must be a different vector from points, since it is emptied before points is read. A
    // single input point comes back twice, as first and last vertex.
    out.clear();
    int32_t longest = 0;
    if (points.empty()) return 0;
    auto noteLast = [&]() {
        if (out.size() >= 2) {
            const IppiPoint& a = out[out.size() - 2];
            const IppiPoint& b = out.back();
            longest = std::max(longest, approx_distance(b.x - a.x, b.y - a.y));
        }
    };
    bool open = false;
    int64_t sumUx = 0, sumUy = 0, count = 0;
    size_t i = 0;
    while (i < points.size()) {
        if (!open) {
            out.push_back(points[i]);
            noteLast();
            const IppiPoint a = out.back();
            size_t k = i + 1;
            for (; k < points.size(); ++k) {
                // Points within distance 4 of the vertex are too close to give a direction, so the
                // first one beyond sets it. If there is none, the loop ends and the last point
                // closes the line.
                const int32_t d = approx_distance(points[k].x - a.x, points[k].y - a.y);
                if (d > 4) {
                    sumUx = (points[k].x - a.x) / d;
                    sumUy = (points[k].y - a.y) / d;
                    count = 1;
                    open = true;
                    break;
                }
            }
            if (!open) break;
            ++i;
            continue;
        }
        const IppiPoint a = out.back();
        const int64_t dx = points[i].x - a.x, dy = points[i].y - a.y;
        const int64_t d = approx_distance(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
        // Compares the distance from the vertex with its projection on the mean direction. With
        // direction (1, 0), a point 12 across and 3 down at d = 13 deviates by 13 - 12 = 1. count
        // is at least 1 while a segment is open, so the divisions are defined.
        if (d - (sumUy / count) * dy - (sumUx / count) * dx >= tolerance) {
            open = false;  // the previous point becomes the next vertex
            i = i - 1;
            if (out.back().x == points[i].x && out.back().y == points[i].y) ++i;  // never stall on one point
            continue;
        }
        if (d > 0) {
            sumUx += dx / d;
            sumUy += dy / d;
            ++count;
        }
        ++i;
    }
    out.push_back(points.back());
    noteLast();
    return longest;
}

}  // namespace lensward
