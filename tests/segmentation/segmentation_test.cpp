#include <gtest/gtest.h>

#include <cmath>

#include "engine/factories.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "seg_fixture.h"

using namespace segtest;
using lensward::CSegmentation;

namespace {

struct BlobFixture : ::testing::Test {
    void SetUp() override {
        cfg = config();
        seg.Init(&cfg, 320, 240);
    }
    void run(int frame = 1) { seg.GetMeasureAndNewObjs(&fw, frame, &tracks, nullptr); }
    DllConfigDataAlg_5_0 cfg;
    CSegmentation seg;
    FrameWork fw;
    std::vector<TrackedRect> tracks;
};

}  // namespace

TEST_F(BlobFixture, EmptyFrameChangesNothing) {
    tracks.push_back(track(10, 10, 20, 20));
    tracks[0].m_bMatched = 1;
    tracks[0].m_candidates.push_back({});
    run();
    EXPECT_EQ(tracks[0].m_bMatched, 1);
    EXPECT_EQ(tracks[0].m_candidates.size(), 1u);
}

// An object on the prediction is the measurement; one 1.5 times as wide is
// refused by the lone-candidate rule but taken as the best overlap.
TEST_F(BlobFixture, OneObjectOnThePredictionIsTheMeasurement) {
    const struct {
        IppiRect object;
    } cases[] = {{{10, 10, 20, 20}}, {{10, 10, 30, 20}}, {{5, 12, 30, 16}}};
    for (const auto& c : cases) {
        tracks = {track(10, 10, 20, 20)};
        fw.m_components = {box(c.object.x, c.object.y, c.object.width, c.object.height)};
        run(7);
        SCOPED_TRACE(c.object.width);
        EXPECT_TRUE(fw.m_components.empty());
        ASSERT_EQ(tracks[0].m_candidates.size(), 1u);
        EXPECT_TRUE(tracks[0].m_candidates[0].m_bTaken);
        EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), c.object));
        EXPECT_EQ(tracks[0].m_bMatched, 1);
        EXPECT_EQ(tracks[0].m_nLastSeenFrame, 7);
        EXPECT_EQ(tracks[0].m_nCurrentFill, c.object.width * c.object.height);
        ASSERT_EQ(seg.GetObjectCopy().size(), 1u);
    }
}

// Only the objects that no tracked object absorbed remain, in their order;
// the copy holds all of them.
TEST_F(BlobFixture, RemainingObjectsAreNewCandidatesInOrder) {
    tracks = {track(100, 100, 20, 20)};
    fw.m_components = {box(10, 10, 8, 8), box(100, 100, 20, 20), box(200, 10, 8, 8), box(10, 200, 9, 9)};
    run();
    ASSERT_EQ(fw.m_components.size(), 3u);
    EXPECT_EQ(fw.m_components[0].m_rect.x, 10);
    EXPECT_EQ(fw.m_components[1].m_rect.x, 200);
    EXPECT_EQ(fw.m_components[2].m_rect.y, 200);
    EXPECT_EQ(seg.GetObjectCopy().size(), 4u);
    EXPECT_EQ(seg.GetObjectCopy()[1].m_rect.x, 100);
}

// A tracked object far from every object loses its matched flag and keeps its old measurement.
TEST_F(BlobFixture, UnmatchedTrackIsClearedOnly) {
    tracks = {track(10, 10, 20, 20), track(200, 150, 20, 20)};
    tracks[1].m_bMatched = 1;
    tracks[1].SetMeasurement(1, 2, 3, 4);
    fw.m_components = {box(10, 10, 20, 20)};
    run();
    EXPECT_EQ(tracks[1].m_bMatched, 0);
    EXPECT_TRUE(tracks[1].m_candidates.empty());
    EXPECT_TRUE(sameRect(tracks[1].GetMeasuredRect(), IppiRect{1, 2, 3, 4}));
}

// An object between two predictions, more than half of each, goes into both measurements.
TEST_F(BlobFixture, SharedObjectCoveringBothPredictionsJoinsBoth) {
    tracks = {track(0, 0, 20, 20), track(20, 0, 20, 20)};
    fw.m_components = {box(6, 0, 28, 20)};
    run();
    EXPECT_TRUE(fw.m_components.empty());
    for (auto& t : tracks) {
        ASSERT_EQ(t.m_candidates.size(), 1u);
        EXPECT_TRUE(t.m_candidates[0].m_bShared);
        EXPECT_TRUE(t.m_candidates[0].m_bTaken);
        EXPECT_TRUE(sameRect(t.GetMeasuredRect(), IppiRect{6, 0, 28, 20}));
    }
}

// Covering less than half of one prediction: the area gain picks one holder.
TEST_F(BlobFixture, SharedObjectGoesToTheBetterGain) {
    tracks = {track(0, 0, 20, 20), track(24, 0, 20, 20)};
    fw.m_components = {box(12, 0, 20, 20)};  // 8 columns in the first, 8 in the second
    run();
    EXPECT_TRUE(fw.m_components.empty());
    int taken = 0;
    for (auto& t : tracks) taken += t.m_candidates[0].m_bTaken ? 1 : 0;
    EXPECT_EQ(taken, 1);
    // Equal gains: the later tracked object holds it.
    EXPECT_TRUE(tracks[1].m_candidates[0].m_bTaken);
}

// A neighbour outside the prediction joins unless it fills a tenth or less of
// the area it adds (the plain segmentation never finds such a merge person-sized).
TEST_F(BlobFixture, AdjacentObjectNeedsFillOrPersonSize) {
    const struct {
        int area;
        bool joins;
    } cases[] = {{400, true}, {61, true}, {60, false}, {5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        tracks = {track(0, 0, 20, 40)};
        fw.m_components = {box(0, 0, 20, 40), box(25, 0, 10, 40, c.area)};
        run();
        EXPECT_EQ(tracks[0].m_candidates[1].m_bTaken, c.joins);
        EXPECT_EQ(fw.m_components.size(), c.joins ? 0u : 1u);
        EXPECT_EQ(tracks[0].GetMeasuredRect().width, c.joins ? 35 : 20);
    }
}

TEST_F(BlobFixture, CloseLeftoversMergeIntoTheFirst) {
    fw.m_components = {box(10, 10, 20, 20), box(40, 10, 20, 20, 123), box(200, 200, 10, 10)};
    run();
    ASSERT_EQ(fw.m_components.size(), 3u);
    EXPECT_TRUE(sameRect(fw.m_components[0].m_rect, IppiRect{10, 10, 50, 20}));
    EXPECT_EQ(fw.m_components[0].m_nArea, 400 + 123);
    EXPECT_TRUE(sameRect(fw.m_components[1].m_rect, IppiRect{40, 10, 1, 1}));
    EXPECT_EQ(fw.m_components[1].m_nArea, 123);
    EXPECT_TRUE(sameRect(fw.m_components[2].m_rect, IppiRect{200, 200, 10, 10}));
}

TEST_F(BlobFixture, VerySmallObjectsAreDeletedOnceLoaded) {
    CSegmentation fresh;
    FrameWork f;
    f.m_components = {box(10, 10, 2, 20), box(30, 10, 20, 20), box(60, 10, 20, 2)};
    fresh.DeleteSmallObjects(&f, 3);
    EXPECT_EQ(f.m_components.size(), 3u);  // before Init nothing is deleted

    lensward::hostlog::setLevelMask(0x1000000);
    lensward::hostlog::ScopedCapture cap;
    seg.DeleteSmallObjects(&f, 3);
    lensward::hostlog::setLevelMask(0);
    ASSERT_EQ(f.m_components.size(), 1u);  // both neighbours of the erased ones examined
    EXPECT_EQ(f.m_components[0].m_rect.x, 30);
    EXPECT_TRUE(cap.contains("Frame 3 Deleting (10, 10) 2 x 20 Very Small"));
    EXPECT_TRUE(cap.contains("Frame 3 Deleting (60, 10) 20 x 2 Very Small"));
}

TEST(Segmentation, MergeDistanceSetting) {
    const struct {
        const char* text;
        int md;
        bool sunlight;
    } cases[] = {{"20", 20, false}, {"-5", 20, true}, {"7", 7, false}, {"99999999999", 10000, false}, {"x", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto cfg = config(c.text, c.sunlight ? "1" : "0");
        CSegmentation seg;
        seg.Init(&cfg, 320, 240);
        EXPECT_EQ(seg.GetMergeDistance(), c.md);
        EXPECT_EQ(seg.GetMergePercent(), 100);
        EXPECT_EQ(seg.GetSunlight(), c.sunlight);
        EXPECT_EQ(seg.GetType(), 1);
    }
}

TEST(Segmentation, MergeMarginsGrowThePredictionClampedAtZero) {
    auto cfg = config("20");
    CSegmentation seg;
    seg.Init(&cfg, 320, 240);
    const struct {
        IppiRect a, b;
        int pw, ph;
        bool near;
    } cases[] = {
        {{50, 50, 10, 10}, {79, 50, 5, 5}, 100, 100, true},    // 19 columns apart, margin 20
        {{50, 50, 10, 10}, {80, 50, 5, 5}, 100, 100, false},   // 20 apart
        {{50, 50, 10, 10}, {50, 29, 5, 2}, 100, 100, true},    // ends 19 rows above
        {{50, 50, 10, 10}, {109, 50, 5, 5}, 300, 100, true},   // margin 60 - 10 = 50 columns
        {{50, 50, 10, 10}, {50, 79, 5, 5}, 300, 100, true},    // rows keep 20
        {{50, 50, 10, 10}, {50, 80, 5, 5}, 300, 100, false},
        {{5, 5, 10, 10}, {0, 0, 1, 1}, 100, 100, true},        // left/top clamped at 0
    };
    for (const auto& c : cases) EXPECT_EQ(seg.IsWithinMergeDistance(c.a, c.b, c.pw, c.ph), c.near) << c.b.x;
}

// Gain = own overlap (+ own measurement terms) - growth into the other prediction.
TEST(Segmentation, AreaGainCountsOverlapAndChargesGrowth) {
    CSegmentation seg;
    TrackedRect a = track(0, 0, 20, 20), b = track(30, 0, 20, 20);
    ConnectedComponent o = box(10, 0, 30, 20);  // 10 columns in each prediction
    int32_t ga = -1, gb = -1;
    seg.ComputeAreaGain(&a, {-1, -1, -1, -1}, &b, {-1, -1, -1, -1}, &o, &ga, &gb);
    EXPECT_EQ(ga, 200 - 200);
    EXPECT_EQ(gb, 200 - 200);
    // A's measurement (0,0,12,20): + |o ∩ mA| 40 + |P_B ∩ mA| 0 - |P_B ∩ (o ∪ mA)| 200.
    seg.ComputeAreaGain(&a, {0, 0, 12, 20}, &b, {-1, -1, -1, -1}, &o, &ga, &gb);
    EXPECT_EQ(ga, 200 + 40 - 200);
}

// More objects than the buffers hold: they grow, every object is examined.
TEST_F(BlobFixture, ManyObjectsGrowTheBuffers) {
    tracks = {track(0, 0, 4, 4)};
    for (int i = 0; i < 300; ++i) fw.m_components.push_back(box((i % 30) * 10, (i / 30) * 10, 4, 4));
    run();
    EXPECT_EQ(seg.GetBufferCapacity(), 330);
    EXPECT_EQ(seg.GetObjectCopy().size(), 300u);
    EXPECT_TRUE(tracks[0].m_bMatched);
    EXPECT_FALSE(fw.m_components.empty());
}

// A measurement made of two objects with a wide empty gap between them is
// split: the left part becomes a new tracked object appended to the list.
TEST_F(BlobFixture, GapSplitAppendsANewTrack) {
    tracks = {track(0, 0, 100, 30)};
    fw.m_components = {box(0, 0, 30, 30), box(70, 0, 30, 30)};
    run(4);
    EXPECT_TRUE(fw.m_components.empty());
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].m_bNewTrack, 0);
    EXPECT_EQ(tracks[1].m_bNewTrack, 1);
    EXPECT_EQ(tracks[1].GetMeasuredRect().x, 0);
    EXPECT_LT(tracks[1].GetMeasuredRect().width, 40);
    EXPECT_GE(tracks[0].GetMeasuredRect().x, 60);
    // Close together (gap 10 <= MergeDistance): one object, no split.
    tracks = {track(0, 0, 70, 30)};
    fw.m_components = {box(0, 0, 30, 30), box(40, 0, 30, 30)};
    run(5);
    EXPECT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), IppiRect{0, 0, 70, 30}));
}

TEST(Segmentation, BlobRunModeBuildsThePlainSegmentation) {
    auto cfg = config();
    lensward::RunModeObjects o = lensward::CreateRunModeObjects(1, &cfg);
    ASSERT_NE(o.segmentation, nullptr);
    EXPECT_EQ(o.segmentation->GetType(), 1);
    EXPECT_EQ(o.cameraModel, nullptr);
    delete o.segmentation;
    delete o.tracker;
}

// Both gap splits test the box as measured before either ran. MergeDistance 2:
// column gaps of more than 2 columns and row gaps of more than 2 rows split.
// The measured box (0, 0) 30 x 20 holds a 10 x 20 object on the left and, 10
// columns away, two 10-wide objects at rows 0..4 and 9..12. The column split
// gives the left part (0, 0) 10 x 20 to a new record and leaves the record
// (20, 0) 10 x 13, only 13 rows high; the box measured 20 rows, so its row
// profile is split too: rows 0..4 and 9..13 are equal parts, and the new
// record takes the lower one ([B, A] when A is not smaller).
TEST(Segmentation, RowSplitFollowsTheBoxAsMeasured) {
    auto cfg = config("2");
    CSegmentation seg;
    seg.Init(&cfg, 320, 240);
    FrameWork fw;
    fw.m_components = {box(0, 0, 10, 20), box(20, 0, 10, 5), box(20, 9, 10, 4)};
    std::vector<TrackedRect> tracks = {track(0, 0, 30, 20)};
    TrackedRect& t = tracks[0];
    t.SetMeasurement(0, 0, 30, 20);
    for (uint32_t i = 0; i < 3; ++i) {
        lensward::TrackCandidate c;
        c.m_nObject = i;
        c.m_bTaken = true;
        t.m_candidates.push_back(c);
    }
    t.m_bMatched = 1;
    seg.SplitTracks(&fw, &tracks, 8);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), IppiRect{20, 0, 10, 5}));
    EXPECT_TRUE(sameRect(tracks[1].GetMeasuredRect(), IppiRect{0, 0, 10, 20}));
    EXPECT_TRUE(sameRect(tracks[2].GetMeasuredRect(), IppiRect{20, 9, 10, 5}));
    EXPECT_EQ(tracks[1].m_bNewTrack, 1);
    EXPECT_EQ(tracks[2].m_bNewTrack, 1);
}

// Keys left out read as their defaults; any non-zero sunlight number is on.
TEST(Segmentation, SettingsDefaultsAndSunlightNumbers) {
    {
        DllConfigDataAlg_5_0 cfg;
        cfg.SetAnalysisSize(320, 240);
        CSegmentation seg;
        seg.Init(&cfg, 320, 240);
        EXPECT_EQ(seg.GetMergeDistance(), 20);
        EXPECT_FALSE(seg.GetSunlight());
    }
    const struct {
        const char* text;
        bool on;
    } cases[] = {{"0", false}, {"1", true}, {"2", true}, {"-1", true}, {"x", false}};
    for (const auto& c : cases) {
        auto cfg = config("20", c.text);
        CSegmentation seg;
        seg.Init(&cfg, 320, 240);
        EXPECT_EQ(seg.GetSunlight(), c.on) << c.text;
    }
}

// The margins use a's own width across and its height down (MergeDistance
// 20, percent 300: 60 - 10 = 50 against 60 - 40 = 20); only the left and top
// edges stop at 0, so an object at negative coordinates stays out of reach.
TEST(Segmentation, MergeMarginsUseTheSideOfTheirAxis) {
    auto cfg = config("20");
    CSegmentation seg;
    seg.Init(&cfg, 320, 240);
    const struct {
        IppiRect a, b;
        int pw, ph;
        bool near;
    } cases[] = {
        {{50, 50, 10, 40}, {109, 50, 5, 5}, 300, 100, true},   // 50 columns beyond x = 60
        {{50, 50, 40, 10}, {50, 109, 5, 5}, 100, 300, true},   // 50 rows beyond y = 60
        {{50, 50, 40, 10}, {139, 50, 5, 5}, 300, 100, false},  // 60 - 40 < 20: 20 columns only
        {{5, 5, 10, 10}, {-3, 10, 2, 2}, 100, 100, false},     // left edge held at 0
        {{5, 5, 10, 10}, {10, -3, 2, 2}, 100, 100, false},     // top edge held at 0
    };
    for (const auto& c : cases) EXPECT_EQ(seg.IsWithinMergeDistance(c.a, c.b, c.pw, c.ph), c.near) << c.b.x << "," << c.b.y;
}

// Three pixels wide or high is not very small.
TEST_F(BlobFixture, ThreePixelsAreNotVerySmall) {
    fw.m_components = {box(10, 10, 3, 20), box(30, 10, 20, 3), box(60, 10, 2, 3), box(80, 10, 3, 2)};
    seg.DeleteSmallObjects(&fw, 1);
    ASSERT_EQ(fw.m_components.size(), 2u);
    EXPECT_EQ(fw.m_components[0].m_rect.x, 10);
    EXPECT_EQ(fw.m_components[1].m_rect.x, 30);
}

// The plain noise scale is the configured analysis height (240): a left edge
// 4 pixels off gives (e^(3 x 4 / 240) - 1)^2. The push into the displacement
// ring records |measured - predicted| of each corner.
TEST_F(BlobFixture, NoiseScaleIsTheImageHeightAndTheRingRecordsTheMeasurement) {
    tracks = {track(100, 100, 20, 20)};
    fw.m_components = {box(104, 98, 20, 20)};
    run(3);
    ASSERT_EQ(tracks[0].m_bMatched, 1);
    EXPECT_NEAR(tracks[0].m_noiseTopLeft[0], std::pow(std::exp(3.0 * 4 / 240) - 1, 2), 1e-12);
    EXPECT_NEAR(tracks[0].m_noiseTopLeft[3], std::pow(std::exp(3.0 * 2 / 240) - 1, 2), 1e-12);
    EXPECT_EQ(tracks[0].m_ring.topLeft[0].x, 4);
    EXPECT_EQ(tracks[0].m_ring.topLeft[0].y, 2);
    EXPECT_EQ(tracks[0].m_ring.bottomRight[0].x, 4);
    EXPECT_EQ(tracks[0].m_ring.bottomRight[0].y, 2);
    EXPECT_EQ(tracks[0].m_ring.index, 1);
}

// The own measurement's overlap with the other prediction counts for the gain:
// measurement (25, 0) 10 x 20 against predictions at x = 0 and 30 and the
// object (10, 0) 30 x 20: 200 + 200 + 100 - 200.
TEST(Segmentation, AreaGainCountsTheMeasurementInTheOtherPrediction) {
    CSegmentation seg;
    TrackedRect a = track(0, 0, 20, 20), b = track(30, 0, 20, 20);
    ConnectedComponent o = box(10, 0, 30, 20);
    int32_t ga = 0, gb = 0;
    seg.ComputeAreaGain(&a, {25, 0, 10, 20}, &b, {-1, -1, -1, -1}, &o, &ga, &gb);
    EXPECT_EQ(ga, 300);
    EXPECT_EQ(gb, 200 - 200);
}

// Leftovers merge within MergeDistance (20) on either axis: 19 empty columns
// or rows between them merge, 20 do not. A box already merged away (1 x 1)
// takes no part: of three in a row the first takes both others, which keep
// their own pixel counts.
TEST_F(BlobFixture, LeftoversMergeWithinTheDistanceOnce) {
    const struct {
        IppiRect second;
        bool merges;
    } cases[] = {{{49, 10, 10, 10}, true}, {{50, 10, 10, 10}, false}, {{10, 49, 10, 10}, true}, {{10, 50, 10, 10}, false}};
    for (const auto& c : cases) {
        fw.m_components = {box(10, 10, 20, 20), box(c.second.x, c.second.y, c.second.width, c.second.height)};
        seg.MergeCloseObjects(&fw);
        EXPECT_EQ(fw.m_components[1].m_rect.width == 1, c.merges) << c.second.x << "," << c.second.y;
    }
    fw.m_components = {box(10, 10, 10, 10, 50), box(25, 10, 10, 10, 60), box(40, 10, 10, 10, 70)};
    seg.MergeCloseObjects(&fw);
    EXPECT_TRUE(sameRect(fw.m_components[0].m_rect, IppiRect{10, 10, 40, 10}));
    EXPECT_EQ(fw.m_components[0].m_nArea, 180);
    EXPECT_TRUE(sameRect(fw.m_components[1].m_rect, IppiRect{25, 10, 1, 1}));
    EXPECT_EQ(fw.m_components[1].m_nArea, 60);
    EXPECT_EQ(fw.m_components[2].m_nArea, 70);
}

// Gap splits with MergeDistance 2: a record 15 pixels wide (high) is split at
// a run of 3 empty columns (rows), more than 2; 14 pixels is too narrow
// (low), and an unmatched record is not split. The row profile drops rows no
// wider than 2 pixels (MergeDistance / 3, at least 2), so 8-wide rows count.
TEST(Segmentation, GapSplitSizes) {
    auto cfg = config("2");
    CSegmentation seg;
    seg.Init(&cfg, 320, 240);
    const struct {
        const char* name;
        IppiRect first, second;
        bool matched;
        size_t made;
    } cases[] = {
        {"15 wide, 3 empty columns", {0, 0, 6, 20}, {9, 0, 6, 20}, true, 1},
        {"14 wide", {0, 0, 6, 20}, {8, 0, 6, 20}, true, 0},
        {"unmatched", {0, 0, 6, 20}, {9, 0, 6, 20}, false, 0},
        {"15 high, 3 empty rows", {0, 0, 8, 6}, {0, 9, 8, 6}, true, 1},
        {"14 high", {0, 0, 8, 6}, {0, 8, 8, 6}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameWork fw;
        fw.m_components = {box(c.first.x, c.first.y, c.first.width, c.first.height),
                           box(c.second.x, c.second.y, c.second.width, c.second.height)};
        IppiRect m = c.first;
        RectangleMerge(&m, c.second);
        std::vector<TrackedRect> tracks = {track(m.x, m.y, m.width, m.height)};
        tracks[0].SetMeasurement(m.x, m.y, m.width, m.height);
        for (uint32_t i = 0; i < 2; ++i) {
            lensward::TrackCandidate cand;
            cand.m_nObject = i;
            cand.m_bTaken = true;
            tracks[0].m_candidates.push_back(cand);
        }
        tracks[0].m_bMatched = c.matched ? 1 : 0;
        seg.SplitTracks(&fw, &tracks, 8);
        EXPECT_EQ(tracks.size(), 1 + c.made);
    }
}
