// Rules of the segmentation family that decide who takes an object: several
// candidates covering one prediction, the best-overlap refusal, the corner
// area of an adjacent object; the overhead corner splits and the velocities
// they set; the angled band sizes and the angled pipeline as a whole.
#include <gtest/gtest.h>

#include <vector>

#include "hostapi/geometry.h"
#include "seg_fixture.h"
#include "segmentation/segmentation_angled.h"

using namespace segtest;
using lensward::CSegmentation;
using lensward::CSegmentation45Deg;
using lensward::CSegmentation90Deg;
using lensward::GroupMember;

namespace {

// The plain pipeline with a person of 20 x 20: larger than a person from 30
// pixels on both sides (25 when strict).
class SizedSegmentation : public CSegmentation {
public:
    bool IsLargerThanPerson(IppiRect r, bool strict) override {
        const int limit = strict ? 25 : 30;
        return r.width >= limit && r.height >= limit;
    }
};

struct PipelineFixture : ::testing::Test {
    void SetUp() override {
        cfg = config();
        sized.Init(&cfg, 320, 240);
        plain.Init(&cfg, 320, 240);
    }
    void run(CSegmentation& seg) { seg.GetMeasureAndNewObjs(&fw, 4, &tracks, nullptr); }
    DllConfigDataAlg_5_0 cfg;
    SizedSegmentation sized;
    CSegmentation plain;
    FrameWork fw;
    std::vector<TrackedRect> tracks;
};

}  // namespace

// Two objects cover the whole prediction (100, 100) 20 x 20: the one whose
// coverage of itself is the larger (0.69 against 0.25) is taken first. The
// other then only joins as a best overlap, which is refused: the union is
// larger than a person, grew by more than 1.2 and covers a quarter or less.
TEST_F(PipelineFixture, OfSeveralCoveringObjectsTheMostCoveredIsTaken) {
    tracks = {track(100, 100, 20, 20)};
    fw.m_components = {box(90, 90, 40, 40), box(98, 98, 24, 24)};
    run(sized);
    ASSERT_EQ(tracks[0].m_candidates.size(), 2u);
    EXPECT_FALSE(tracks[0].m_candidates[0].m_bTaken);
    EXPECT_TRUE(tracks[0].m_candidates[1].m_bTaken);
    EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), {98, 98, 24, 24}));
    ASSERT_EQ(fw.m_components.size(), 1u);
    EXPECT_TRUE(sameRect(fw.m_components[0].m_rect, {90, 90, 40, 40}));
}

// A covering object is only taken by a tracked object that covers it best.
// The first prediction (100, 100) 20 x 20 lies inside both objects, but the
// second prediction (98, 98) 24 x 24 covers each of them better (1 against
// 0.69, 0.36 against 0.25): the first takes neither, the second takes the
// smaller one, and the larger one, shared by both and covering more than half
// of each prediction, goes into both measurements.
TEST_F(PipelineFixture, CoveringObjectGoesOnlyToTheBestCover) {
    tracks = {track(100, 100, 20, 20), track(98, 98, 24, 24)};
    fw.m_components = {box(90, 90, 40, 40), box(98, 98, 24, 24)};
    run(plain);
    EXPECT_TRUE(fw.m_components.empty());
    for (const TrackedRect& t : tracks) {
        ASSERT_EQ(t.m_candidates.size(), 2u);
        EXPECT_TRUE(t.m_candidates[0].m_bTaken);
        EXPECT_TRUE(sameRect(t.GetMeasuredRect(), {90, 90, 40, 40}));
    }
    EXPECT_FALSE(tracks[0].m_candidates[1].m_bTaken);
    EXPECT_TRUE(tracks[1].m_candidates[1].m_bTaken);
    EXPECT_EQ(tracks[0].m_nCurrentFill, 1600);
    EXPECT_EQ(tracks[1].m_nCurrentFill, 1600 + 576);
}

// Best overlaps: the first (95, 100) 15 x 20 fills the empty measurement; a
// second one joins unless the union is larger than a person (not strict),
// grew by 1.2 and the object covers a quarter or less of itself.
TEST_F(PipelineFixture, SecondBestOverlapJoinsOrIsRefused) {
    const struct {
        const char* name;
        IppiRect second;
        bool joins;
    } cases[] = {
        {"union 30 x 20, not larger", {110, 100, 15, 20}, true},
        {"union 45 x 40, covers 1/6", {110, 90, 30, 40}, false},
        {"union 35 x 32, covers 0.31", {110, 95, 20, 32}, true},
        {"union 29 x 28: larger only when strict", {118, 92, 6, 28}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracks = {track(100, 100, 20, 20)};
        fw.m_components = {box(95, 100, 15, 20), box(c.second.x, c.second.y, c.second.width, c.second.height)};
        run(sized);
        ASSERT_EQ(tracks[0].m_candidates.size(), 2u);
        EXPECT_TRUE(tracks[0].m_candidates[0].m_bTaken);
        EXPECT_EQ(tracks[0].m_candidates[1].m_bTaken, c.joins);
        IppiRect want{95, 100, 15, 20};
        if (c.joins) RectangleMerge(&want, c.second);
        EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), want));
        EXPECT_EQ(fw.m_components.size(), c.joins ? 0u : 1u);
    }
}

// An adjacent object wholly beyond a corner of the measurement (100, 100)
// 20 x 20: the union is 28 x 28 and the area it adds counts as
// (28 - 20 / 2) x (28 - 20 / 2) = 324, so it needs more than 32.4 pixels.
TEST_F(PipelineFixture, ObjectBeyondACornerAddsTheCornerArea) {
    for (int area : {32, 33}) {
        SCOPED_TRACE(area);
        tracks = {track(100, 100, 20, 20)};
        fw.m_components = {box(100, 100, 20, 20), box(122, 122, 6, 6, area)};
        run(plain);
        ASSERT_EQ(tracks[0].m_candidates.size(), 2u);
        EXPECT_EQ(tracks[0].m_candidates[1].m_bTaken, area == 33);
        EXPECT_EQ(tracks[0].GetMeasuredRect().width, area == 33 ? 28 : 20);
    }
}

// A lone candidate covering a prediction (100, 100) 20 x 20 at 0.95 or more
// and under 1.5 times its width and height is taken by that tracked object
// alone, although it is shared with a second one. Otherwise no first-pass
// rule takes it (it covers less than 0.95 of itself, and shared objects are
// not best overlaps) and, covering more than half of both predictions, it
// goes into both measurements.
TEST_F(PipelineFixture, LoneCandidateRuleKeepsASharedObject) {
    const struct {
        IppiRect object, second;
        bool both;
    } cases[] = {
        {{100, 100, 29, 20}, {115, 100, 20, 20}, false},
        {{100, 100, 30, 20}, {115, 100, 20, 20}, true},   // 1.5 times as wide
        {{100, 100, 20, 29}, {100, 115, 20, 20}, false},
        {{100, 100, 20, 30}, {100, 115, 20, 20}, true},   // 1.5 times as high
        {{100, 100, 29, 19}, {115, 100, 20, 20}, false},  // covers 0.95 of the prediction
        {{100, 100, 29, 18}, {115, 100, 20, 20}, true},   // 0.9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.object.width << " x " << c.object.height);
        tracks = {track(100, 100, 20, 20), track(c.second.x, c.second.y, c.second.width, c.second.height)};
        fw.m_components = {box(c.object.x, c.object.y, c.object.width, c.object.height)};
        run(plain);
        EXPECT_TRUE(fw.m_components.empty());
        EXPECT_TRUE(tracks[0].m_candidates[0].m_bTaken);
        EXPECT_EQ(tracks[1].m_candidates[0].m_bTaken, c.both);
        EXPECT_EQ(tracks[1].m_bMatched, c.both ? 1 : 0);
    }
}

// The only object that covers 0.95 of the prediction (100, 100) 20 x 20 is
// taken first, before sharing: (100, 100) 29 x 20 covers it whole, (100, 100)
// 20 x 18 only 0.9 (and is then taken as lying inside it). Both are shared
// with the tracked object at x = 115, which gets neither; had the second
// counted as covering too, it would have been taken in place of the first
// (it covers more of itself), and the first, covering more than half of both
// predictions, would have gone to both.
TEST_F(PipelineFixture, SingleCoveringObjectIsTakenFirst) {
    tracks = {track(100, 100, 20, 20), track(115, 100, 20, 20)};
    fw.m_components = {box(100, 100, 29, 20), box(100, 100, 20, 18)};
    run(plain);
    EXPECT_TRUE(tracks[0].m_candidates[0].m_bTaken);
    EXPECT_TRUE(tracks[0].m_candidates[1].m_bTaken);
    EXPECT_EQ(tracks[1].m_bMatched, 0);
    EXPECT_FALSE(tracks[1].m_candidates[0].m_bTaken);
}

// An object lying inside a prediction (at least 0.95 of it) is taken there
// before sharing is looked at; one 0.92 inside is left to the shared pass,
// which gives it to both (0.55 and 0.7 of their predictions).
TEST_F(PipelineFixture, CoveredObjectIsTakenBeforeSharing) {
    for (bool inside : {true, false}) {
        SCOPED_TRACE(inside);
        tracks = {track(100, 100, 20, 20), track(100, 104, 20, 10)};
        fw.m_components = {inside ? box(100, 100, 20, 12) : box(100, 99, 20, 12)};
        run(plain);
        EXPECT_TRUE(tracks[0].m_candidates[0].m_bTaken);
        EXPECT_EQ(tracks[1].m_candidates[0].m_bTaken, !inside);
    }
}

// Of two objects that both cover the prediction (100, 100) 20 x 20 at 0.95
// or more, equally covered by themselves (0.25 each), the first is taken;
// the second then joins as a best overlap unless refused (larger than a
// person, grew, a quarter or less of itself covered): here it is refused.
TEST_F(PipelineFixture, CoveringObjectsOnEqualTermsTheFirstIsTaken) {
    tracks = {track(100, 100, 20, 20)};
    fw.m_components = {box(90, 90, 40, 40), box(80, 100, 40, 40)};
    run(sized);
    ASSERT_EQ(tracks[0].m_candidates.size(), 2u);
    EXPECT_TRUE(tracks[0].m_candidates[0].m_bTaken);
    EXPECT_FALSE(tracks[0].m_candidates[1].m_bTaken);
    EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), {90, 90, 40, 40}));
}

// Best overlaps go by predicted-box coverage, largest first, and the first
// one fills the empty measurement whatever its size. Prediction (100, 100)
// 20 x 20 unless given.
TEST_F(PipelineFixture, BestOverlapsLargestCoverageFirst) {
    const struct {
        const char* name;
        IppiRect prediction;
        std::vector<IppiRect> objects;
        std::vector<bool> taken;
    } cases[] = {
        // (95, 100) covers 0.5 and is taken first; the large (112, 90) one
        // (0.4, covering 0.13 of itself) is then refused. In list order it
        // would come first and the other would join it.
        {"larger coverage first", {100, 100, 20, 20}, {{112, 90, 30, 40}, {95, 100, 15, 20}}, {false, true}},
        // A lone large object (0.25 of itself covered) fills the empty measurement.
        {"empty measurement", {100, 100, 20, 20}, {{90, 90, 40, 40}}, {true}},
        // The union grows by exactly 1.2 (25 to 30 rows, or 30 to 36 columns): refused.
        {"grew 1.2 in height", {100, 100, 30, 25}, {{100, 100, 30, 25}, {100, 124, 3, 6}}, {true, false}},
        {"grew 1.2 in width", {100, 100, 30, 30}, {{100, 100, 30, 30}, {129, 110, 7, 3}}, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IppiRect& p = c.prediction;
        tracks = {track(p.x, p.y, p.width, p.height)};
        fw.m_components.clear();
        for (const IppiRect& o : c.objects) fw.m_components.push_back(box(o.x, o.y, o.width, o.height));
        run(sized);
        ASSERT_EQ(tracks[0].m_candidates.size(), c.taken.size());
        for (size_t i = 0; i < c.taken.size(); ++i) EXPECT_EQ(tracks[0].m_candidates[i].m_bTaken, c.taken[i]) << i;
    }
}

// Adjacent objects go nearest edge first, on any of the four edges, the
// first on equal gaps; each joins unless the union is larger than a person
// (25 when strict) and grew by 1.2. After the person (100, 100) 20 x 20 the
// first neighbour fits, the second makes the box 28 x 28 or more and is
// refused.
TEST_F(PipelineFixture, AdjacentObjectsNearestEdgeFirst) {
    const struct {
        const char* name;
        IppiRect first, second;
        bool firstJoins;
    } cases[] = {
        {"below is nearer (2 rows against 5 columns)", {125, 100, 6, 20}, {100, 122, 20, 6}, false},
        {"equal gaps: list order", {122, 100, 6, 20}, {100, 122, 20, 6}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracks = {track(100, 100, 20, 20)};
        fw.m_components = {box(100, 100, 20, 20), box(c.first.x, c.first.y, c.first.width, c.first.height),
                           box(c.second.x, c.second.y, c.second.width, c.second.height)};
        run(sized);
        ASSERT_EQ(tracks[0].m_candidates.size(), 3u);
        EXPECT_EQ(tracks[0].m_candidates[1].m_bTaken, c.firstJoins);
        EXPECT_EQ(tracks[0].m_candidates[2].m_bTaken, !c.firstJoins);
    }
}

// The adjacent-object rules at their boundaries, after the person (100, 100)
// 20 x 20:
TEST_F(PipelineFixture, AdjacentObjectBoundaries) {
    const struct {
        const char* name;
        IppiRect object;
        int area;
        bool sized;
        bool joins;
    } cases[] = {
        // touching within 1 pixel: no fill test, even with 5 pixels
        {"touching", {120, 100, 10, 20}, 5, false, true},
        {"one column apart", {121, 100, 10, 20}, 5, false, false},  // adds 11 x 20
        // wholly beyond the corner although it starts at the box's right
        // edge: adds (27 - 10) x (26 - 10) = 272, so 20 pixels are too few
        {"beyond the corner from the edge on", {120, 121, 6, 6}, 20, false, false},
        {"beyond the corner, more pixels", {120, 121, 6, 6}, 28, false, true},
        // equal widths, aligned: neither edge strictly inside, adds 0 x 28
        {"aligned below", {100, 122, 20, 6}, 10, false, true},
        // 30 x 25 from 25 x 25 (1.2) is larger than a person when strict: refused
        {"grew 1.2, larger when strict", {125, 100, 5, 25}, 125, true, false},
        {"grew under 1.2", {125, 100, 4, 25}, 100, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int side = c.sized ? 25 : 20;
        tracks = {track(100, 100, side, side)};
        fw.m_components = {box(100, 100, side, side), box(c.object.x, c.object.y, c.object.width, c.object.height, c.area)};
        if (c.sized)
            run(sized);
        else
            run(plain);
        ASSERT_EQ(tracks[0].m_candidates.size(), 2u);
        EXPECT_EQ(tracks[0].m_candidates[1].m_bTaken, c.joins);
    }
}

// A shared object goes into both measurements only when it covers more than
// half of each prediction; at exactly half of one the area gain decides
// (-80 against 80 here: the one it covers more wins).
TEST_F(PipelineFixture, SharedObjectJoinsBothAboveHalfOfEach) {
    const struct {
        IppiRect object;
        bool first, second;
    } cases[] = {
        {{10, 0, 20, 20}, false, true},  // 0.5 and 0.7
        {{6, 0, 20, 20}, true, false},   // 0.7 and 0.5
        {{9, 0, 20, 20}, true, true},    // 0.55 and 0.55
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object.x);
        tracks = {track(0, 0, 20, 20), track(c.object.x == 9 ? 18 : 16, 0, 20, 20)};
        fw.m_components = {box(c.object.x, c.object.y, c.object.width, c.object.height)};
        run(plain);
        EXPECT_EQ(tracks[0].m_candidates[0].m_bTaken, c.first);
        EXPECT_EQ(tracks[1].m_candidates[0].m_bTaken, c.second);
    }
}

namespace {

// A person of 20 x 40; two person-sized objects under one measured record
// whose state velocities differ per corner and from its predicted ones.
struct CornerSplitFixture : PersonSegFixture<CSegmentation90Deg> {
    CornerSplitFixture() {
        fw.m_components = {box(100, 100, 16, 24), box(140, 130, 16, 24)};
        t = track(100, 100, 56, 54);
        t.SetMeasurement(100, 100, 56, 54);
        for (uint32_t i = 0; i < 2; ++i) {
            lensward::TrackCandidate c;
            c.m_nObject = i;
            c.m_bTaken = true;
            t.m_candidates.push_back(c);
        }
        t.m_bMatched = 1;
        t.m_topLeft.vx = 1.5;
        t.m_topLeft.vy = -2.0;
        t.m_bottomRight.vx = -3.0;
        t.m_bottomRight.vy = 0.5;
        t.m_predTopLeft.vx = 0.5;
        t.m_predTopLeft.vy = -1.0;
        t.m_predBottomRight.vx = 2.5;
        t.m_predBottomRight.vy = 4.0;
        seg.CollectTrackObjects(fw.m_components, &t, members);
        matrix.assign(members.size() * members.size(), 0);
        seg.BuildDistanceMatrix(members, fw.m_components, matrix.data());
    }
    TrackedRect t;
    std::vector<GroupMember> members;
    std::vector<int32_t> matrix;
    std::vector<TrackedRect> made;
};

struct Velocities {
    double tlx, tly, brx, bry, ptlx, ptly, pbrx, pbry;
};
Velocities velocities(const TrackedRect& r) {
    return {r.m_topLeft.vx,     r.m_topLeft.vy,     r.m_bottomRight.vx,     r.m_bottomRight.vy,
            r.m_predTopLeft.vx, r.m_predTopLeft.vy, r.m_predBottomRight.vx, r.m_predBottomRight.vy};
}
void expectVelocities(const TrackedRect& r, const Velocities& v) {
    const Velocities got = velocities(r);
    EXPECT_EQ(got.tlx, v.tlx);
    EXPECT_EQ(got.tly, v.tly);
    EXPECT_EQ(got.brx, v.brx);
    EXPECT_EQ(got.bry, v.bry);
    EXPECT_EQ(got.ptlx, v.ptlx);
    EXPECT_EQ(got.ptly, v.ptly);
    EXPECT_EQ(got.pbrx, v.pbrx);
    EXPECT_EQ(got.pbry, v.pbry);
}

}  // namespace

// Inside the image the corners go by distance: bottom-right (0), top-left (0),
// bottom-left, top-right. The group seeded at the bottom-right object cannot
// reach the other (24.7 pixels apart, a person's half is 20): A = (140, 130),
// the rest B = (100, 100), both person-sized and apart, so the first corner
// splits. Equal direction scores put A last: the new record takes B.
// vx and vy are the corner values of larger magnitude (-3, from the
// bottom-right; -2, from the top-left), set on both records, state and
// prediction.
TEST_F(CornerSplitFixture, SplitOffCornerGroupSeparatesAPersonAtACorner) {
    ASSERT_EQ(members.size(), 2u);
    ASSERT_TRUE(seg.SplitOffCornerGroup(fw.m_components, &t, members, matrix.data(), made, 9));
    ASSERT_EQ(made.size(), 1u);
    ASSERT_FALSE(t.m_blobHistory.empty());
    const auto& parts = t.m_blobHistory.back().parts;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(sameRect(parts[0], {100, 100, 16, 24}));
    EXPECT_TRUE(sameRect(parts[1], {140, 130, 16, 24}));
    EXPECT_EQ(t.m_blobHistory.back().frame, 9);
    const TrackedRect& part = made[0];
    EXPECT_TRUE(sameRect(part.GetMeasuredRect(), {100, 100, 16, 24}));
    EXPECT_TRUE(sameRect(t.GetMeasuredRect(), {140, 130, 16, 24}));
    EXPECT_EQ(part.m_bSplitMade, 1);
    EXPECT_EQ(part.m_bValid, 1);
    EXPECT_EQ(t.m_bSplitMade, 0);
    expectVelocities(part, {-3.0, -2.0, -3.0, -2.0, -3.0, -2.0, -3.0, -2.0});
    expectVelocities(t, {-3.0, -2.0, -3.0, -2.0, -3.0, -2.0, -3.0, -2.0});
}

// The same pair split into corner groups: only the vertical velocity (-2) is
// set. The new record keeps the horizontal ones it copied (state 1.5 and -3,
// predicted 0.5 and 2.5); the record itself took its bottom-right x velocity
// for its top-left one when the part was copied off (-3, predicted 2.5).
TEST_F(CornerSplitFixture, CornerGroupsSetTheVerticalVelocity) {
    ASSERT_TRUE(seg.SplitIntoCornerGroups(fw.m_components, &t, members, matrix.data(), made, 9));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(sameRect(made[0].GetMeasuredRect(), {100, 100, 16, 24}));
    EXPECT_TRUE(sameRect(t.GetMeasuredRect(), {140, 130, 16, 24}));
    expectVelocities(made[0], {1.5, -2.0, -3.0, -2.0, 0.5, -2.0, 2.5, -2.0});
    expectVelocities(t, {-3.0, -2.0, -3.0, -2.0, 2.5, -2.0, 2.5, -2.0});
}

// A person of 20 x 40 pixels everywhere: phT = phB = 40.
using AngledRulesFixture = PersonSegFixture<CSegmentation45Deg>;

// Band rows: with h = phT + phB the top band has phT - phT / 4 rows, the
// middle phT / 4 + phB / 4 and the bottom phB - phB / 4; with h above that the
// top has phT, the bottom phB and the middle the rest.
TEST_F(AngledRulesFixture, BandsOfObjectsOfTwoPersonsAndMore) {
    const struct {
        int h;
        int a, b, c;
    } cases[] = {{80, 30, 20, 30}, {100, 40, 20, 40}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.h);
        fw.m_components = {box(100, 50, 16, k.h)};
        seg.PreprocessObjects(&fw);
        ASSERT_EQ(fw.m_components.size(), 3u);
        const IppiRect want[3] = {{100, 50, 16, k.a}, {100, 50 + k.a, 16, k.b}, {100, 50 + k.a + k.b, 16, k.c}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(sameRect(fw.m_components[i].m_rect, want[i])) << i;
            EXPECT_EQ(fw.m_components[i].m_nArea, 16 * want[i].height) << i;
            EXPECT_EQ(fw.m_components[i].m_nSplitKind, 1) << i;
        }
    }
}

// The whole angled pipeline on one frame: a 2-pixel-wide object is deleted,
// a tall object is cut into bands before the assignment, the person on the
// prediction is its measurement, and the leftover head and body become one
// new-object candidate (the body stays as a 1 x 1 box).
TEST_F(AngledRulesFixture, PipelineBandsAssignsAndMergesLeftovers) {
    std::vector<TrackedRect> tracks = {track(100, 50, 20, 40)};
    fw.m_components = {box(10, 200, 2, 5), box(100, 50, 20, 40), box(200, 20, 16, 100), box(300, 60, 12, 10),
                       box(296, 75, 20, 25)};
    seg.GetMeasureAndNewObjs(&fw, 6, &tracks, nullptr);

    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].m_bMatched, 1);
    EXPECT_EQ(tracks[0].m_nLastSeenFrame, 6);
    EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), {100, 50, 20, 40}));

    const IppiRect left[] = {{200, 20, 16, 40}, {296, 60, 20, 40}, {296, 75, 1, 1}, {200, 60, 16, 20},
                             {200, 80, 16, 40}};
    ASSERT_EQ(fw.m_components.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(sameRect(fw.m_components[i].m_rect, left[i])) << i;
    EXPECT_EQ(fw.m_components[1].m_nArea, 120 + 500);
    ASSERT_EQ(seg.GetObjectCopy().size(), 6u);  // all but the deleted one, the person included
    EXPECT_TRUE(sameRect(seg.GetObjectCopy()[0].m_rect, {100, 50, 20, 40}));
    EXPECT_EQ(seg.GetObjectCopy()[4].m_nSplitKind, 1);
}
