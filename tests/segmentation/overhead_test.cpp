#include <gtest/gtest.h>

#include <cmath>

#include "engine/factories.h"
#include "hostapi/geometry.h"
#include "seg_fixture.h"

using namespace segtest;
using lensward::CSegmentation;
using lensward::CSegmentation90Deg;
using lensward::GroupMember;

namespace {

// A person of 20 x 40 pixels everywhere; 320 x 240 at 10 fps.
struct OverheadFixture : ::testing::Test {
    OverheadFixture() : camera(20, 40), seg(&camera) {
        cfg = config("20");
        seg.Init(&cfg, 320, 240);
    }
    // A record that absorbed the given objects of fw into one measurement.
    TrackedRect measuredTrack(const std::vector<size_t>& taken, bool matched) {
        IppiRect m = fw.m_components[taken[0]].m_rect;
        for (size_t i : taken) RectangleMerge(&m, fw.m_components[i].m_rect);
        TrackedRect t = track(m.x, m.y, m.width, m.height);
        t.SetMeasurement(m.x, m.y, m.width, m.height);
        for (size_t i : taken) {
            lensward::TrackCandidate c;
            c.m_nObject = static_cast<uint32_t>(i);
            c.m_bTaken = true;
            t.m_candidates.push_back(c);
        }
        t.m_bMatched = matched ? 1 : 0;
        return t;
    }
    DllConfigDataAlg_5_0 cfg;
    FixedPersonModel camera;
    CSegmentation90Deg seg;
    FrameWork fw;
};

}  // namespace

TEST_F(OverheadFixture, TypeHistoryAndFactory) {
    EXPECT_EQ(seg.GetType(), 2);
    EXPECT_EQ(seg.GetHistoryFrames(), 30);
    EXPECT_EQ(seg.GetMergePercent(), 20);
    lensward::RunModeObjects o = lensward::CreateRunModeObjects(2, &cfg);
    ASSERT_NE(o.segmentation, nullptr);
    EXPECT_EQ(o.segmentation->GetType(), 2);
    o.segmentation->Init(&cfg, 320, 240);
    delete o.segmentation;
    delete o.tracker;
    delete o.cameraModel;
}

// Margins: max(percent x person / 100 - side, min(person / 4, 20)); percent 20.
TEST_F(OverheadFixture, MergeMarginsFollowThePersonSize) {
    const struct {
        IppiRect a, b;
        int pw, ph;
        bool near;
    } cases[] = {
        {{100, 100, 10, 10}, {114, 100, 5, 5}, 20, 20, true},    // margin 5 columns
        {{100, 100, 10, 10}, {115, 100, 5, 5}, 20, 20, false},
        {{100, 100, 10, 10}, {100, 119, 5, 5}, 20, 20, true},    // margin 10 rows
        {{100, 100, 10, 10}, {100, 120, 5, 5}, 20, 20, false},
        {{100, 100, 10, 10}, {139, 100, 5, 5}, 200, 20, true},   // 200% of 20 - 10 = 30 columns
        {{100, 100, 10, 10}, {140, 100, 5, 5}, 200, 20, false},
    };
    for (const auto& c : cases) EXPECT_EQ(seg.IsWithinMergeDistance(c.a, c.b, c.pw, c.ph), c.near) << c.b.x << "," << c.b.y;
}

// A corner 15 pixels from its prediction gets noise 5.0; one 14 pixels off
// keeps the perspective noise.
TEST_F(OverheadFixture, JumpingCornerGetsFixedNoise) {
    TrackedRect t = track(100, 100, 40, 60);
    t.SetMeasurement(115, 100, 39, 60);  // left edge 15 off, right edge 14 off
    seg.UpdateTrackFromMeasurement(&t, 2);
    EXPECT_EQ(t.m_noiseTopLeft[0], 5.0);
    EXPECT_NE(t.m_noiseBottomRight[0], 5.0);
    EXPECT_NEAR(t.m_noiseBottomRight[0], std::pow(std::exp(3 * 14.0 / 40.0) - 1, 2), 1e-9);
}

TEST_F(OverheadFixture, CornerOrderFollowsTheBorderTouched) {
    // One object in each corner of the box, at distances 0 (BL), 1 (BR), 4 (TR), 9 (TL).
    auto orderFor = [&](IppiRect R) {
        fw.m_components = {box(R.x, R.y + R.height - 5, 5, 5), box(R.x + R.width - 6, R.y + R.height - 5, 5, 5),
                           box(R.x + R.width - 7, R.y, 5, 5), box(R.x + 3, R.y, 5, 5)};
        std::vector<GroupMember> members = {{0, -1, false}, {1, -1, false}, {2, -1, false}, {3, -1, false}};
        int32_t nearest[4], order[4];
        seg.FindCornerObjects(R, fw.m_components, members, nearest, order);
        EXPECT_EQ(nearest[0], 0);
        EXPECT_EQ(nearest[3], 3);
        return std::vector<int32_t>(order, order + 4);
    };
    using V = std::vector<int32_t>;
    EXPECT_EQ(orderFor({100, 5, 60, 60}), (V{0, 1, 2, 3}));     // at the top: bottom corners first
    EXPECT_EQ(orderFor({100, 170, 60, 60}), (V{2, 3, 0, 1}));   // at the bottom: top corners first
    EXPECT_EQ(orderFor({5, 100, 60, 60}), (V{1, 2, 0, 3}));     // at the left: right corners first
    EXPECT_EQ(orderFor({250, 100, 60, 60}), (V{0, 3, 1, 2}));   // at the right: left corners first
    EXPECT_EQ(orderFor({100, 100, 60, 60}), (V{0, 1, 2, 3}));   // inside: by distance
    EXPECT_EQ(orderFor({100, 14, 60, 60}), (V{0, 1, 2, 3}));    // y = 14 is neither near nor away
}

TEST_F(OverheadFixture, WideOnceStaysWide) {
    fw.m_components = {box(100, 100, 16, 24), box(140, 100, 16, 24), box(10, 10, 60, 30)};
    TrackedRect t = track(100, 100, 56, 24);
    std::vector<GroupMember> small = {{0, -1, false}, {1, -1, false}}, wide = {{2, -1, false}};
    EXPECT_FALSE(seg.IsWideTrack(fw.m_components, &t, small, 40));
    EXPECT_TRUE(seg.IsWideTrack(fw.m_components, &t, wide, 40));
    EXPECT_TRUE(seg.IsWideTrack(fw.m_components, &t, small, 40));
    EXPECT_EQ(t.m_nWideFrames, 1);
}

TEST(Overhead, SimplifyContourKeepsTheLongSides) {
    std::vector<IppiPoint> out;
    EXPECT_EQ(CSegmentation::SimplifyContour({}, out, 10), 0);
    // The outline of a 60 x 10 box, worked through step by step with the host's
    // approx_distance: the walk keeps (0, 0), closes down the left side at
    // (3, 10) (the unit sums stop pointing down), runs along the bottom and up
    // the right side to (60, 1), then along the top to (51, 0); the last point
    // (1, 0) ends it. The longest kept segment is (3, 10)-(60, 1): 58.
    const ConnectedComponent b = box(0, 0, 60, 10);
    const int32_t longest = CSegmentation::SimplifyContour(b.m_shape.m_contour, out, 10);
    EXPECT_EQ(longest, 58);
    const std::vector<IppiPoint> want = {{0, 0}, {3, 10}, {60, 1}, {51, 0}, {1, 0}};
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(out[i].x, want[i].x) << i;
        EXPECT_EQ(out[i].y, want[i].y) << i;
    }
}

// Two people side by side: a matched record is split at its corners (the part
// marked split-made), an unmatched one by the generic split; a part that
// repeats an existing record, or a part too small for a person, is dropped.
TEST_F(OverheadFixture, SplitsTwoPeopleAndDropsRepeats) {
    const struct {
        bool matched;
        bool repeatTrack;   // a record already covers the right-hand person
        bool emptyTrack;    // a record that was never measured
        int objectHeight;
        bool onceWide;      // counted wide in an earlier frame
        size_t added;
        uint8_t splitMade;
    } cases[] = {
        {true, false, false, 24, false, 1, 1},
        {false, false, false, 24, false, 1, 0},
        {true, true, false, 24, false, 0, 0},
        {true, false, true, 24, false, 1, 1},
        {true, false, false, 12, false, 0, 0},  // parts below half a person's height
        {true, false, false, 24, true, 1, 0},   // never corner-split again

    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.matched << c.repeatTrack << c.emptyTrack << c.objectHeight);
        fw.m_components = {box(100, 100, 16, c.objectHeight), box(156, 100, 16, c.objectHeight)};
        std::vector<TrackedRect> tracks = {measuredTrack({0, 1}, c.matched)};
        tracks[0].m_nWideFrames = c.onceWide ? 1 : 0;
        if (c.repeatTrack) {
            tracks.push_back(track(156, 100, 16, 24));
            tracks.back().SetMeasurement(156, 100, 16, 24);
        }
        if (c.emptyTrack) tracks.push_back(TrackedRect(7, 10, 10, 30, 30, 100.0, 100.0, 900, 0));
        const size_t before = tracks.size();
        seg.SplitTracks(&fw, &tracks, 12);
        ASSERT_EQ(tracks.size(), before + c.added);
        if (tracks.size() > before) {
            const TrackedRect& n = tracks.back();
            EXPECT_EQ(n.m_bNewTrack, 1);
            EXPECT_EQ(n.m_bSplitMade, c.splitMade);
            EXPECT_EQ(n.m_bValid, 1);
            EXPECT_EQ(n.GetMeasuredRect().x, 156);
            EXPECT_EQ(tracks[0].GetMeasuredRect().x, 100);
            EXPECT_EQ(tracks[0].GetMeasuredRect().width, 16);
        }
    }
}

// The whole overhead pipeline on one frame: two people under one record become two records.
TEST_F(OverheadFixture, PipelineSplitsAMergedPair) {
    std::vector<TrackedRect> tracks = {track(100, 100, 72, 24)};
    fw.m_components = {box(100, 100, 16, 24), box(156, 100, 16, 24), box(10, 200, 16, 24)};
    seg.GetMeasureAndNewObjs(&fw, 3, &tracks, nullptr);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].m_bNewTrack, 1);
    ASSERT_EQ(fw.m_components.size(), 1u);  // the far object is a new-object candidate
    EXPECT_EQ(fw.m_components[0].m_rect.y, 200);
}
