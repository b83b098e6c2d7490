// Occupancy profiles of a tracked record's measured box and the splits that
// separate the several objects one record may cover.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "engine/frame_work.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"
#include "tracking/tracked_rect.h"

namespace lensward {

using img::clampToInt32;

namespace {

// A profile never has more entries than this; a larger measured box is a
// corrupted record, not an object of an analysis image (at most 8192 wide).
constexpr int64_t kMaxProfileEntries = 1 << 16;
// How many of the newest history entries the separation test examines and the split operations
// carry over or edit.
constexpr size_t kSeparationWindow = 15;

// The empty marker has lo at the box's far edge and hi at its near edge. It therefore reads as
// empty, and the first min/max with a real extent replaces both ends without a special case.
bool isEmpty(const ShapeSpan& e) { return e.hi <= e.lo; }

// A third of the size, held between 2 and 8: size 3 gives 2, size 12 gives 4, size 30 gives 8.
int32_t widthThreshold(int32_t size) { return std::clamp(size / 3, 2, 8); }

// Shared edges count as inside. The profile builders rely on this test to keep an object's rows or
// columns within the measured box.
bool inside(const IppiRect& o, const IppiRect& m) {
    return o.x >= m.x && o.y >= m.y && int64_t{o.x} + o.width <= int64_t{m.x} + m.width &&
           int64_t{o.y} + o.height <= int64_t{m.y} + m.height;
}

// Resizes the profile to n entries of `empty`; false (and an empty profile)
// when n is not a size a measured box can have.
bool resetProfile(Profile* p, int64_t n, ShapeSpan empty) {
    // Cleared before the check, so a rejected size cannot leave entries of an earlier call behind.
    p->clear();
    if (n < 1 || n > kMaxProfileEntries) {
        Log(2, 0, "TrackedRect: measured box gives %lld profile entries; no profile", static_cast<long long>(n));
        return false;
    }
    p->assign(static_cast<size_t>(n), empty);
    return true;
}

int64_t cx(const IppiRect& r) { return int64_t{r.x} + r.width / 2; }
int64_t cy(const IppiRect& r) { return int64_t{r.y} + r.height / 2; }

// The range must hold at least one box, because the first is read before the loop; callers check
// the number of parts beforehand.
IppiRect unionOf(std::vector<IppiRect>::const_iterator b, std::vector<IppiRect>::const_iterator e) {
    int64_t x1 = b->x, y1 = b->y, x2 = int64_t{b->x} + b->width, y2 = int64_t{b->y} + b->height;
    for (auto it = b + 1; it != e; ++it) {
        x1 = std::min<int64_t>(x1, it->x);
        y1 = std::min<int64_t>(y1, it->y);
        x2 = std::max<int64_t>(x2, int64_t{it->x} + it->width);
        y2 = std::max<int64_t>(y2, int64_t{it->y} + it->height);
    }
    return IppiRect{clampToInt32(x1), clampToInt32(y1), clampToInt32(x2 - x1), clampToInt32(y2 - y1)};
}

// Measurement, prediction and state positions all become the box's corners.
void placeAt(TrackedRect* r, const IppiRect& b) {
    // Only positions change here; velocities and covariances keep their values until copyFilters()
    // or shrinkSource() sets them.
    const double x1 = b.x, y1 = b.y, x2 = double(b.x) + b.width, y2 = double(b.y) + b.height;
    r->m_measurement = MeasuredBox{x1, y1, x2, y2};
    r->m_predTopLeft.x = r->m_topLeft.x = x1;
    r->m_predTopLeft.y = r->m_topLeft.y = y1;
    r->m_predBottomRight.x = r->m_bottomRight.x = x2;
    r->m_predBottomRight.y = r->m_bottomRight.y = y2;
}

// The filter state both split operations take over from the source.
void copyFilters(TrackedRect* d, const TrackedRect& s) {
    // Velocities, covariances, noise, fill counts and the last seen frame are taken over.
    // Positions are left out because placeAt() sets them from the part's own box.
    d->m_topLeft.vx = s.m_topLeft.vx;
    d->m_topLeft.vy = s.m_topLeft.vy;
    d->m_bottomRight.vx = s.m_bottomRight.vx;
    d->m_bottomRight.vy = s.m_bottomRight.vy;
    d->m_predTopLeft.vx = s.m_predTopLeft.vx;
    d->m_predTopLeft.vy = s.m_predTopLeft.vy;
    d->m_predBottomRight.vx = s.m_predBottomRight.vx;
    d->m_predBottomRight.vy = s.m_predBottomRight.vy;
    d->m_covTopLeft = s.m_covTopLeft;
    d->m_covBottomRight = s.m_covBottomRight;
    d->m_predCovTopLeft = s.m_predCovTopLeft;
    d->m_predCovBottomRight = s.m_predCovBottomRight;
    d->m_noiseTopLeft = s.m_noiseTopLeft;
    d->m_noiseBottomRight = s.m_noiseBottomRight;
    d->m_bMatched = s.m_bMatched;
    d->m_nCurrentFill = s.m_nCurrentFill;
    d->m_nReferenceFill = s.m_nReferenceFill;
    d->m_nLastSeenFrame = s.m_nLastSeenFrame;
}

// The source keeps the given remaining box; its top-left x velocity follows
// the bottom-right one.
void shrinkSource(TrackedRect* s, const IppiRect& rest) {
    placeAt(s, rest);
    s->m_topLeft.vx = s->m_bottomRight.vx;
    s->m_predTopLeft.vx = s->m_predBottomRight.vx;
    s->m_bSplitMade = 0;
}

// The limits may come in either order, and both ends count as between.
bool between(int64_t v, int64_t a, int64_t b) { return v >= std::min(a, b) && v <= std::max(a, b); }

}  // namespace

// Builds one entry per row, holding the leftmost column and the one past the rightmost that taken
// objects cover. The measured height is returned on every path, so a null profile is a way to ask
// for the height alone. Without a frame the profile is left all empty.
int32_t TrackedRect::BuildRowProfile(const FrameWork* fw, Profile* profile, int32_t size) const {
    const IppiRect m = GetMeasuredRect();
    if (profile == nullptr) return m.height;
    // For a box at x = 10 and 30 wide the empty entry is {40, 10}.
    const ShapeSpan empty{clampToInt32(int64_t{m.x} + m.width), m.x};
    // The one entry beyond the height stays empty, as objects inside the box end at the row before
    // it.
    if (!resetProfile(profile, int64_t{m.height} + 1, empty) || fw == nullptr) return m.height;
    for (const TrackCandidate& c : m_candidates) {
        // Candidates not taken by this record, or whose index is outside the frame's component
        // list, add nothing.
        if (!c.m_bTaken || c.m_nObject >= fw->m_components.size()) continue;
        const IppiRect& o = fw->m_components[c.m_nObject].m_rect;
        if (!inside(o, m)) continue;
        // Each row gets the object's full bounding width here; BuildRowProfileMasked() uses the
        // object's real outline instead.
        const int32_t right = clampToInt32(int64_t{o.x} + o.width);
        for (int64_t r = o.y; r < int64_t{o.y} + o.height; ++r) {
            ShapeSpan& e = (*profile)[static_cast<size_t>(r - m.y)];
            e.lo = std::min(e.lo, o.x);
            e.hi = std::max(e.hi, right);
        }
    }
    // Thin rows are dropped after all objects are merged, so narrow objects in one row can pass
    // together. At size 12, a span of 4 is erased and a span of 5 stays.
    const int32_t t = widthThreshold(size);
    for (ShapeSpan& e : *profile)
        if (!isEmpty(e) && int64_t{e.hi} - e.lo <= t) e = empty;
    return m.height;
}

// Builds one entry per column, with lo as the top and hi as the bottom, from the column extents of
// each taken object. SplitAtGap() and SplitByProfile() read profiles in this orientation.
void TrackedRect::BuildRowProfileMasked(const FrameWork* fw, Profile* profile, int32_t size) const {
    if (profile == nullptr) return;
    const IppiRect m = GetMeasuredRect();
    const ShapeSpan empty{clampToInt32(int64_t{m.y} + m.height), m.y};
    if (!resetProfile(profile, int64_t{m.width} + 1, empty) || fw == nullptr) return;
    // Remembers which columns were touched by at least one object taller than the threshold.
    std::vector<uint8_t> marked(profile->size(), 0);
    const int32_t t = widthThreshold(size);
    for (const TrackCandidate& c : m_candidates) {
        if (!c.m_bTaken || c.m_nObject >= fw->m_components.size()) continue;
        const ConnectedComponent& obj = fw->m_components[c.m_nObject];
        const IppiRect& o = obj.m_rect;
        if (!inside(o, m)) continue;
        const std::vector<ShapeSpan>& ext = obj.m_shape.m_columnExtents;
        for (int64_t col = o.x; col < int64_t{o.x} + o.width; ++col) {
            const int64_t i = col - m.x;
            // The extents are indexed from the shape's own left column, which need not equal the
            // rectangle's, so each column needs two indices and both are checked.
            const int64_t j = col - obj.m_shape.m_nLeft;
            if (i < 0 || i >= static_cast<int64_t>(profile->size()) || j < 0 || j >= static_cast<int64_t>(ext.size()))
                continue;
            ShapeSpan& e = (*profile)[static_cast<size_t>(i)];
            e.lo = std::min(e.lo, ext[static_cast<size_t>(j)].lo);
            e.hi = std::max(e.hi, ext[static_cast<size_t>(j)].hi);
            // The object's whole height decides, not its extent in this column, so the thin end of
            // a tall object survives.
            if (o.height > t) marked[static_cast<size_t>(i)] = 1;
        }
    }
    // Columns filled only by objects too short to count are no columns at all.
    for (size_t i = 0; i < profile->size(); ++i)
        if (!isEmpty((*profile)[i]) && !marked[i]) (*profile)[i] = empty;
}

// Reads lo and hi as vertical limits. The width is last - first, leaving out the last column: a
// box 100 wide has 101 entries, and first = 60 with last = 100 gives width 40, ending at the box's
// right edge.
void TrackedRect::RectFromProfile(IppiRect* out, const Profile& profile, int32_t first, int32_t last, int32_t x) {
    if (out == nullptr) return;
    // Entries outside the profile are ignored; none in range gives top and height 0.
    const int64_t lo = std::max<int64_t>(first, 0);
    const int64_t hi = std::min<int64_t>(last, static_cast<int64_t>(profile.size()) - 1);
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (int64_t i = lo; i <= hi; ++i) {
        top = std::min<int64_t>(top, profile[static_cast<size_t>(i)].lo);
        bottom = std::max<int64_t>(bottom, profile[static_cast<size_t>(i)].hi);
    }
    // Without this the two sentinel values would reach the subtraction below and overflow.
    if (lo > hi) top = bottom = 0;
    *out = IppiRect{x, clampToInt32(top), clampToInt32(int64_t{last} - first), clampToInt32(bottom - top)};
}

namespace {

// Scans the profile for the first gap longer than `need` after a filled entry;
// returns the index where the part after it starts (profile.size() for none),
// with the gap's length and the extent of the entries before that index.
size_t firstPartEnd(const Profile& profile, double need, int64_t* run, int64_t* lo, int64_t* hi) {
    *run = 0;
    *lo = INT64_MAX;
    *hi = INT64_MIN;
    bool seen = false;
    size_t k = 0;
    // With need = 5, entries 0 to 9 filled, 10 to 15 empty and 16 filled, the scan stops at 16
    // with a gap of 6. A gap counts only when a filled entry follows, so an empty tail is not a
    // split. Empty entries also enter the extent, but with their reversed limits they cannot widen
    // it.
    for (; k < profile.size(); ++k) {
        const ShapeSpan& e = profile[k];
        if (isEmpty(e)) {
            // Empty columns before the first filled one are margin, not a gap between parts.
            if (seen) ++*run;
        } else {
            if (seen && *run > need) break;
            seen = true;
            *run = 0;
        }
        *lo = std::min<int64_t>(*lo, e.lo);
        *hi = std::max<int64_t>(*hi, e.hi);
    }
    return k;
}

}  // namespace

// Cuts the record in two at the first wide vertical gap: the left part goes to a new record and
// this one keeps the right part. Returns false, changing nothing, when no gap is long enough.
bool TrackedRect::SplitAtGap(int32_t frame, const Profile& profile, int32_t gapLength,
                             std::vector<TrackedRect>* newRecords) {
    if (newRecords == nullptr || profile.empty()) return false;
    const IppiRect m = GetMeasuredRect();
    // The gap must exceed half of gapLength: with 12, at least 7 empty columns.
    const double need = gapLength * 0.5;
    int64_t run = 0, top = 0, bottom = 0;
    const size_t k = firstPartEnd(profile, need, &run, &top, &bottom);
    if (k == profile.size()) return false;

    // The gap belongs to neither part. With k = 60 and a gap of 10 the left part is 50 wide and
    // the right one starts 60 columns in.
    const IppiRect a{m.x, clampToInt32(top), clampToInt32(static_cast<int64_t>(k) - run), clampToInt32(bottom - top)};
    IppiRect b;
    RectFromProfile(&b, profile, static_cast<int32_t>(k), static_cast<int32_t>(profile.size() - 1),
                    clampToInt32(int64_t{m.x} + static_cast<int64_t>(k)));
    // The entry must be in place before CopyFrom(), which takes its parts from the newest history
    // entry.
    m_blobHistory.push_back(BlobHistoryEntry{{a, b}, frame});

    TrackedRect made;
    made.CopyFrom(0, this, 5);
    // CopyFrom() has set the flag on the new record; both are cleared here, unlike after
    // SplitFront() and SplitBack().
    m_bSplitMade = 0;
    made.m_bSplitMade = 0;
    made.m_bValid = 1;
    newRecords->push_back(std::move(made));
    return true;
}

// Works like SplitAtGap() but on a row profile, so it separates an upper from a lower part, and a
// gap above a quarter of gapLength is enough.
bool TrackedRect::SplitAtGapByArea(int32_t frame, const Profile& profile, int32_t gapLength,
                                   std::vector<TrackedRect>* newRecords) {
    if (newRecords == nullptr || profile.empty()) return false;
    const IppiRect m = GetMeasuredRect();
    const double need = gapLength * 0.25;
    int64_t run = 0, left = 0, right = 0;
    const size_t k = firstPartEnd(profile, need, &run, &left, &right);
    if (k == profile.size()) return false;

    int64_t left2 = INT64_MAX, right2 = INT64_MIN;
    for (size_t i = k; i < profile.size(); ++i) {
        left2 = std::min<int64_t>(left2, profile[i].lo);
        right2 = std::max<int64_t>(right2, profile[i].hi);
    }
    const IppiRect a{clampToInt32(left), m.y, clampToInt32(right - left), clampToInt32(static_cast<int64_t>(k) - run)};
    const IppiRect b{clampToInt32(left2), clampToInt32(int64_t{m.y} + static_cast<int64_t>(k)),
                     clampToInt32(right2 - left2), clampToInt32(static_cast<int64_t>(profile.size() - k))};
    // The smaller part goes first because CopyFrom() hands part 0 to the new record; this record
    // keeps the larger one. With equal areas the lower part is split off.
    const bool aSmaller = int64_t{a.width} * a.height < int64_t{b.width} * b.height;
    m_blobHistory.push_back(BlobHistoryEntry{aSmaller ? std::vector<IppiRect>{a, b} : std::vector<IppiRect>{b, a}, frame});

    TrackedRect made;
    made.CopyFrom(0, this, 5);
    m_bSplitMade = 0;
    made.m_bSplitMade = 0;
    made.m_bValid = 1;
    newRecords->push_back(std::move(made));
    return true;
}

// Turns this record into one part of the source's newest history entry and shrinks the source to
// the union of the parts after it. Both records are changed. A null source, the record itself, an
// empty history or a part out of range leaves both as they were.
void TrackedRect::CopyFrom(uint32_t part, TrackedRect* source, int32_t frames) {
    if (source == nullptr || source == this || source->m_blobHistory.empty()) return;
    const std::vector<IppiRect> parts = source->m_blobHistory.back().parts;
    if (part >= parts.size()) return;
    const IppiRect p = parts[part];

    placeAt(this, p);
    copyFilters(this, *source);
    m_nClass = source->m_nClass;
    m_nClassConfidence = source->m_nClassConfidence;
    m_nStillFrames = source->m_nStillFrames;
    // Both halves carry the same split frame, the source's last seen one.
    m_nSplitFrame = source->m_nLastSeenFrame;
    source->m_nSplitFrame = source->m_nLastSeenFrame;
    m_bSplitMade = 1;

    // With no part after this one the source keeps its box.
    if (part + 1 < parts.size())
        shrinkSource(source, unionOf(parts.begin() + part + 1, parts.end()));
    else
        shrinkSource(source, source->GetMeasuredRect());
    // Read after the shrink, so this is what the source keeps, the opposite end of the range
    // tested below.
    const IppiRect rest = source->GetMeasuredRect();

    // The part's history: the source's recent boxes moved onto the part, kept
    // back to where they stop lying between the part and the rest.
    m_boxHistory.clear();
    m_velocityHistory.clear();
    // The extremes are reset because UpdateTravelBox() is fed each kept box again further down.
    m_nMaxWidth = m_nMaxHeight = -1;
    m_nTravelMinX = m_nTravelMinY = m_nTravelExtentX = m_nTravelExtentY = -1;
    const std::vector<IppiRect>& h = source->m_boxHistory;
    if (h.size() >= 2) {
        // The offset from the source's latest box centre to the part's centre; adding it to older
        // boxes lets the source's path end at the part.
        const int64_t dx = cx(p) - cx(h.back());
        const int64_t dy = cy(p) - cy(h.back());
        int32_t mx = 0, my = 0;
        source->SumCentreMotion(frames, &mx, &my);
        const int64_t amx = std::llabs(int64_t{mx}), amy = std::llabs(int64_t{my});
        bool xTest, yTest;
        // The axis with more motion is tested in all cases, the other only if it moved more than
        // half as much. Motion of 10 and 4 tests x alone; 10 and 6 tests both.
        if (amx < amy) {
            yTest = true;
            xTest = amx > amy / 2;
        } else {
            xTest = true;
            yTest = amy > amx / 2;
        }
        auto shifted = [&](const IppiRect& r) {
            // Positions are held at 0 or above while width and height stay unchanged.
            return IppiRect{clampToInt32(std::max<int64_t>(0, r.x + dx)), clampToInt32(std::max<int64_t>(0, r.y + dy)),
                            r.width, r.height};
        };
        const size_t n = h.size();
        const size_t oldest = n > kSeparationWindow ? n - kSeparationWindow : 0;
        size_t stop = oldest;  // oldest reached: no history
        // Goes from the newest box backwards and stops at the first that lies between part and
        // rest on no tested axis. With 20 boxes oldest is 5; if box 12 is the first to fail, boxes
        // 5 to 11 are kept and 12 to 19 are dropped.
        for (size_t i = n - 1; i > oldest; --i) {
            const IppiRect s = shifted(h[i]);
            const bool pass = (xTest && between(cx(s), cx(p), cx(rest))) || (yTest && between(cy(s), cy(p), cy(rest)));
            if (!pass) {
                stop = i;
                break;
            }
        }
        for (size_t i = oldest; i < stop; ++i) {
            const int64_t right = int64_t{h[i].x} + dx + h[i].width;
            const int64_t bottom = int64_t{h[i].y} + dy + h[i].height;
            // A box moved wholly past the left or top edge is skipped, as clamping would bring it
            // back into the image at a false position.
            if (right <= 0 || bottom <= 0) continue;
            const IppiRect s = shifted(h[i]);
            m_boxHistory.push_back(s);
            UpdateTravelBox(s.x, s.y, s.width, s.height);
            // Missing velocities are filled with defaults so that both histories stay equally long
            // and index for index in step.
            m_velocityHistory.push_back(i < source->m_velocityHistory.size() ? source->m_velocityHistory[i]
                                                                                : CornerVelocities{});
        }
    }
    ResetRing();
}

// Takes the first or last part off the source. Unlike CopyFrom(), it keeps the recent boxes
// unshifted, leaves the class fields alone and removes the part from the source's history, so that
// repeated calls peel off one part after another.
void TrackedRect::takeSplitPart(TrackedRect* source, bool front) {
    if (source == nullptr || source == this || source->m_blobHistory.empty()) return;
    const std::vector<IppiRect> parts = source->m_blobHistory.back().parts;
    if (parts.empty()) return;
    const IppiRect p = front ? parts.front() : parts.back();

    placeAt(this, p);
    copyFilters(this, *source);
    m_nSplitFrame = source->m_nLastSeenFrame;
    source->m_nSplitFrame = source->m_nLastSeenFrame;
    m_bSplitMade = 1;
    if (parts.size() >= 2)
        shrinkSource(source, front ? unionOf(parts.begin() + 1, parts.end()) : unionOf(parts.begin(), parts.end() - 1));
    else
        shrinkSource(source, source->GetMeasuredRect());

    m_boxHistory.clear();
    m_velocityHistory.clear();
    m_nMaxWidth = m_nMaxHeight = -1;
    m_nTravelMinX = m_nTravelMinY = m_nTravelExtentX = m_nTravelExtentY = -1;
    const size_t n = source->m_boxHistory.size();
    // At most the newest 15 boxes are taken over: with 40 in the history, those from index 25 on.
    for (size_t i = n > kSeparationWindow ? n - kSeparationWindow : 0; i < n; ++i) {
        const IppiRect& r = source->m_boxHistory[i];
        m_boxHistory.push_back(r);
        UpdateTravelBox(r.x, r.y, r.width, r.height);
        m_velocityHistory.push_back(i < source->m_velocityHistory.size() ? source->m_velocityHistory[i]
                                                                          : CornerVelocities{});
    }
    ResetRing();

    // The part also goes from the recent older entries, so the next separation test compares the
    // remaining neighbours. After A is taken from A, B, C, the source covers B and C and the test
    // looks at that pair.
    const size_t b = source->m_blobHistory.size();
    for (size_t i = b > kSeparationWindow ? b - kSeparationWindow : 0; i < b; ++i) {
        std::vector<IppiRect>& ps = source->m_blobHistory[i].parts;
        if (ps.empty()) continue;
        if (front)
            ps.erase(ps.begin());
        else
            ps.pop_back();
    }
}

void TrackedRect::SplitFront(TrackedRect* source) { takeSplitPart(source, true); }
void TrackedRect::SplitBack(TrackedRect* source) { takeSplitPart(source, false); }

// Judges, over the newest 15 history entries, whether the outermost part is coming away from its
// neighbour. All three answers are false unless each of those entries has at least two parts,
// which also makes the pair indexing below valid.
void TrackedRect::separating(bool front, int32_t gapLength, bool* stable, bool* notShrinking, bool* gapGrew) const {
    bool st = false, ns = false, gg = false;
    const size_t b = m_blobHistory.size();
    // Fewer than a full window of entries: nothing to judge.
    bool ok = b >= kSeparationWindow;
    for (size_t i = 0; ok && i < kSeparationWindow; ++i) ok = m_blobHistory[b - 1 - i].parts.size() >= 2;
    if (ok) {
        ns = true;
        // The newest gap has no later one to compare with, so the record's own width serves as its
        // limit.
        int64_t newer = GetMeasuredRect().width;
        int64_t sw = 0, sw2 = 0, sh = 0, sh2 = 0;
        for (size_t i = 0; i < kSeparationWindow; ++i) {
            const std::vector<IppiRect>& ps = m_blobHistory[b - 1 - i].parts;
            // a is the left and c the right of the two outermost parts on the chosen end; part is
            // the one that would be split off.
            const IppiRect& a = front ? ps[0] : ps[ps.size() - 2];
            const IppiRect& c = front ? ps[1] : ps[ps.size() - 1];
            const IppiRect& part = front ? a : c;
            const int64_t gap = int64_t{c.x} - (int64_t{a.x} + a.width);
            // One entry with a gap above half of gapLength is enough. The gap is negative when the
            // parts overlap.
            if (gap * 100 > int64_t{gapLength} * 50) gg = true;
            // The loop runs back in time, so an older gap more than 5 pixels wider than the next
            // newer one means shrinking: 20 followed by 14 fails, 19 followed by 14 passes.
            if (gap > newer + 5) ns = false;
            newer = gap;
            sw += part.width;
            sw2 += int64_t{part.width} * part.width;
            sh += part.height;
            sh2 += int64_t{part.height} * part.height;
        }
        const int64_t n = static_cast<int64_t>(kSeparationWindow);
        const int64_t mw = sw / n, mw2 = sw2 / n, mh = sh / n, mh2 = sh2 / n;
        // Stable means a variance below a quarter of the squared mean, a deviation under half the
        // mean, for width and height alike. A mean width of 40 allows a variance below 400. The
        // means are whole numbers, and a mean of 0 is never stable.
        st = (mw2 - mw * mw) * 100 < mw * mw * 25 && (mh2 - mh * mh) * 100 < mh * mh * 25;
    }
    // Each result pointer may be null when the caller does not need that answer.
    if (stable != nullptr) *stable = st;
    if (notShrinking != nullptr) *notShrinking = ns;
    if (gapGrew != nullptr) *gapGrew = gg;
}

void TrackedRect::IsFrontPartSeparating(int32_t gapLength, bool* stable, bool* notShrinking, bool* gapGrew) const {
    separating(true, gapLength, stable, notShrinking, gapGrew);
}

void TrackedRect::IsBackPartSeparating(int32_t gapLength, bool* stable, bool* notShrinking, bool* gapGrew) const {
    separating(false, gapLength, stable, notShrinking, gapGrew);
}

// Peels off parts that have been moving away, first from the front and then from the back, each as
// a new record. This record must not itself be stored in newRecords, since push_back may move the
// elements while the loop still reads this history.
bool TrackedRect::SplitMovingApart(int32_t gapLength, std::vector<TrackedRect>* newRecords) {
    if (newRecords == nullptr || m_blobHistory.size() < 16) return false;
    bool made = false;
    for (bool front : {true, false}) {
        // Each split takes one part off the newest entry, so the loop ends.
        while (m_blobHistory.back().parts.size() >= 2) {
            bool stable = false, notShrinking = false, grew = false;
            separating(front, gapLength, &stable, &notShrinking, &grew);
            // Either a steady part whose gap is not closing, or a gap that was wide enough once,
            // justifies the split.
            if (!((stable && notShrinking) || grew)) break;
            TrackedRect r;
            if (front)
                r.SplitFront(this);
            else
                r.SplitBack(this);
            newRecords->push_back(std::move(r));
            made = true;
        }
    }
    return made;
}

// Divides the measured box into side-by-side parts at valleys between neighbouring heads and
// stores them as one history entry. No record is split here; SplitMovingApart() acts on these
// entries once enough have gathered.
void TrackedRect::SplitByProfile(int32_t frame, const std::vector<IppiPoint>& headPoints, const Profile& profile,
                                 int32_t personWidth) {
    if (profile.empty()) return;
    const IppiRect m = GetMeasuredRect();
    const int64_t mx = m.x;
    const int64_t size = static_cast<int64_t>(profile.size());
    // Three quarters of a person's width, the least width on both sides of a cut: 30 for a person
    // 40 wide.
    const double pw = 0.75 * personWidth;
    auto empty = [&](int64_t i) { return isEmpty(profile[static_cast<size_t>(i)]); };

    std::vector<IppiPoint> heads = headPoints;
    // The search below pairs each head with its right neighbour, so the heads must be in x order;
    // a copy is sorted.
    std::sort(heads.begin(), heads.end(), [](const IppiPoint& a, const IppiPoint& b) { return a.x < b.x; });

    std::vector<IppiRect> parts;
    int64_t cut = 0;
    for (size_t k = 0; k + 1 < heads.size(); ++k) {
        // The search runs from the left head's column to the one before the next head, limited to
        // the profile. Heads in the same column, or both outside the box, leave no range and are
        // skipped.
        const int64_t from = std::max<int64_t>(0, int64_t{heads[k].x} - mx);
        const int64_t to = std::min<int64_t>(size - 1, int64_t{heads[k + 1].x} - mx - 1);
        if (from > to) continue;
        // The deepest valley: the first column with the largest top.
        int64_t v = from;
        // Rows count downwards, so the largest top is the lowest point of the outline; an empty
        // column, with its top at the box's bottom edge, wins over filled ones. On a tie the
        // leftmost stays.
        for (int64_t i = from; i <= to; ++i)
            if (profile[static_cast<size_t>(i)].lo > profile[static_cast<size_t>(v)].lo) v = i;
        // After an earlier cut, the start moves through the empty columns behind it, and v then
        // steps back to the last filled column, so gaps do not count towards the part's width.
        if (cut > 0)
            while (cut + 1 < size && empty(cut + 1) && cut < v) ++cut;
        while (v > 0 && empty(v)) --v;

        // With a person width of 40, at least 31 columns must lie on each side of the cut;
        // narrower pieces stay joined.
        if (v - cut > pw && int64_t{m.width} - v > pw) {
            int64_t fill = 0;
            int64_t maxBottom = profile[0].hi, maxTop = profile[0].lo;
            for (int64_t i = cut; i < v; ++i) {
                const ShapeSpan& e = profile[static_cast<size_t>(i)];
                fill += std::max<int64_t>(0, int64_t{e.hi} - e.lo);
                maxBottom = std::max<int64_t>(maxBottom, e.hi);
                maxTop = std::max<int64_t>(maxTop, e.lo);
            }
            // The reference height runs from the largest top to the largest bottom among the
            // part's columns and column 0.
            const int64_t H = maxBottom - maxTop;
            int64_t tall = 0;
            for (int64_t i = cut; i < v; ++i) {
                const ShapeSpan& e = profile[static_cast<size_t>(i)];
                if (int64_t{e.hi} - e.lo > H / 2) ++tall;
            }
            // The part must fill over a tenth of its reference area and have enough columns taller
            // than half the reference height: more than 10 for a person width of 40, more than 8
            // for a width of 20. A failed valley leaves cut in place, so the piece joins the next
            // one.
            if (fill * 100 > H * (v - cut) * 10 && static_cast<double>(tall) > std::max(8.0, 0.25 * personWidth)) {
                IppiRect r;
                RectFromProfile(&r, profile, static_cast<int32_t>(cut), static_cast<int32_t>(v),
                                clampToInt32(mx + cut));
                parts.push_back(r);
                cut = v;
            }
        }
    }
    // Skips the gap behind the final cut, so the last part starts next to its first filled column.
    if (cut > 0)
        while (cut + 1 < size && empty(cut + 1)) ++cut;
    IppiRect last;
    // The remainder is stored in every case, so the entry has at least one part; without a cut
    // that is the full width of the box.
    RectFromProfile(&last, profile, static_cast<int32_t>(cut), static_cast<int32_t>(size - 1), clampToInt32(mx + cut));
    parts.push_back(last);

    // The separation test treats neighbouring entries as successive moments, so a long pause
    // discards the old ones. With the last entry at frame 94, frame 100 clears the history and
    // frame 99 does not.
    if (!m_blobHistory.empty() && int64_t{frame} - m_blobHistory.back().frame > 5) m_blobHistory.clear();
    m_blobHistory.push_back(BlobHistoryEntry{std::move(parts), frame});
}

}  // namespace lensward
