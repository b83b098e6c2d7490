#include <gtest/gtest.h>

#include "engine/factories.h"
#include "hostapi/log.h"
#include "seg_fixture.h"
#include "segmentation/segmentation_angled.h"

using namespace segtest;
using lensward::CSegmentation45Deg;

namespace {

// An object of columns x .. x + tops.size() - 1, column i from row tops[i]
// down to row b; its outline runs on the pixel-grid corners, down the left side first.
ConnectedComponent columnsObject(int x, const std::vector<int>& tops, int b) {
    const int w = static_cast<int>(tops.size());
    ConnectedComponent c;
    int top = tops[0];
    for (int t : tops) top = std::min(top, t);
    c.m_rect = {x, top, w, b - top};
    auto& s = c.m_shape;
    for (int y = tops[0]; y <= b; ++y) s.m_contour.push_back({x, y});
    for (int i = 1; i <= w; ++i) s.m_contour.push_back({x + i, b});
    for (int y = b - 1; y >= tops[w - 1]; --y) s.m_contour.push_back({x + w, y});
    for (int i = w - 1; i >= 1; --i) {
        s.m_contour.push_back({x + i, tops[i]});
        const int step = tops[i - 1] < tops[i] ? -1 : 1;
        for (int y = tops[i] + step; tops[i] != tops[i - 1] && y != tops[i - 1] + step; y += step)
            s.m_contour.push_back({x + i, y});
    }
    s.m_nLeft = x;
    s.m_nTop = top;
    s.m_nRight = x + w;
    s.m_nBottom = b;
    s.BuildColumnLists(320, 240);
    c.m_nArea = s.m_nCount;
    return c;
}

using AngledFixture = PersonSegFixture<CSegmentation45Deg>;

}  // namespace

TEST_F(AngledFixture, TypeAndFactory) {
    EXPECT_EQ(seg.GetType(), 3);
    EXPECT_EQ(seg.GetLabelMap().size(), 320u * 240u);
    lensward::RunModeObjects o = lensward::CreateRunModeObjects(3, &cfg);
    ASSERT_NE(o.segmentation, nullptr);
    EXPECT_EQ(o.segmentation->GetType(), 3);
    o.segmentation->Init(&cfg, 320, 240);
    delete o.segmentation;
    delete o.tracker;
    delete o.cameraModel;
}

// 1.25 person heights (50 rows) is cut into bands; 49 rows is not.
TEST_F(AngledFixture, TallObjectCutIntoBandsAtOneAndAQuarterPersons) {
    fw.m_components = {box(100, 50, 16, 49)};
    seg.PreprocessObjects(&fw);
    ASSERT_EQ(fw.m_components.size(), 1u);
    EXPECT_TRUE(sameRect(fw.m_components[0].m_rect, {100, 50, 16, 49}));

    fw.m_components = {box(100, 50, 16, 50)};
    fw.m_components[0].m_seed = {105, 60};
    seg.PreprocessObjects(&fw);
    ASSERT_EQ(fw.m_components.size(), 3u);
    // Top and bottom persons overlap in the middle band: rows [60, 90).
    const IppiRect want[3] = {{100, 50, 16, 10}, {100, 60, 16, 30}, {100, 90, 16, 10}};
    int sum = 0;
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const auto& c = fw.m_components[k];
        EXPECT_TRUE(sameRect(c.m_rect, want[k]));
        EXPECT_EQ(c.m_nSplitKind, 1);
        EXPECT_EQ(c.m_nArea, 16 * want[k].height);
        EXPECT_EQ(c.m_shape.m_nCount, c.m_nArea);
        EXPECT_EQ(c.m_seed.x, 105);
        sum += c.m_nArea;
    }
    EXPECT_EQ(sum, 16 * 50);
}

// After the sunlight side trim the emptied end columns (top below bottom)
// count 0 in every band: the band areas sum to the pixels the object keeps.
TEST_F(AngledFixture, BandsOfASideTrimmedObjectCountOnlyItsPixels) {
    fw.m_components = {box(100, 50, 24, 60)};
    ConnectedComponent& o = fw.m_components[0];
    // The trim to (100, 50, 20, 60): the last m_nRight - 120 column entries emptied.
    o.m_rect = {100, 50, 20, 60};
    auto& ext = o.m_shape.m_columnExtents;
    for (size_t j = ext.size() - size_t(o.m_shape.m_nRight - 120); j < ext.size(); ++j)
        ext[j] = {o.m_shape.m_nBottom, o.m_shape.m_nTop};
    int kept = 0;
    for (const ShapeSpan& e : ext) kept += std::max(0, e.hi - e.lo);
    ASSERT_GT(kept, 0);
    ASSERT_TRUE(seg.AnalysePersonShape(fw.m_components, 0));
    ASSERT_EQ(fw.m_components.size(), 3u);
    int sum = 0;
    for (const auto& band : fw.m_components) {
        sum += band.m_nArea;
        for (const auto& col : band.m_shape.m_columns) EXPECT_GE(col.count, 0) << col.x;
    }
    EXPECT_EQ(sum, kept);
}

// A side trim that cut columns on the left moves the rectangle but not the
// column lists, whose entry j stays column m_nLeft + j. A 24 x 60 box at
// x = 96 trimmed to (100, 50) 20 x 60: the bands (rows 50..69, 70..89,
// 90..109, the outline spanning columns 96..120) hold 20 rows in each of the
// columns 100..119 and nothing in 96..99.
TEST_F(AngledFixture, BandsOfALeftTrimmedObjectKeepTheirColumns) {
    fw.m_components = {box(96, 50, 24, 60)};
    ConnectedComponent& o = fw.m_components[0];
    o.m_rect = {100, 50, 20, 60};
    for (size_t j = 0; j < 4; ++j) o.m_shape.m_columnExtents[j] = {o.m_shape.m_nBottom, o.m_shape.m_nTop};
    ASSERT_TRUE(seg.AnalysePersonShape(fw.m_components, 0));
    ASSERT_EQ(fw.m_components.size(), 3u);
    const int starts[3] = {50, 70, 90};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const auto& band = fw.m_components[k];
        EXPECT_TRUE(sameRect(band.m_rect, IppiRect{96, starts[k], 24, 20}));
        ASSERT_EQ(band.m_shape.m_columns.size(), 24u);
        for (const auto& col : band.m_shape.m_columns) EXPECT_EQ(col.count, col.x < 100 ? 0 : 20) << col.x;
        EXPECT_EQ(band.m_nArea, 20 * 20);
    }
}

// The two-person blob of the next test with ten shadow columns (90..99, rows
// 80..89) trimmed off on the left: the heads stay at 105 and 131 and the cut
// at the valley's first column 111; the left part starts at the rectangle,
// (100, 50) 11 x 40, and counts the pixels of its slice, shadow columns
// included (the trim keeps the counts): 10 x 10 + 11 x 40.
TEST_F(AngledFixture, WideSplitOfALeftTrimmedObjectCutsAtTheValley) {
    std::vector<int> tops(10, 80);
    tops.insert(tops.end(), 10, 50);
    tops.insert(tops.end(), 16, 65);
    tops.insert(tops.end(), 10, 50);
    fw.m_components = {columnsObject(90, tops, 90)};
    ConnectedComponent& o = fw.m_components[0];
    const int total = o.m_shape.m_nCount;
    o.m_rect = {100, 50, 36, 40};
    for (size_t j = 0; j < 10; ++j) o.m_shape.m_columnExtents[j] = {o.m_shape.m_nBottom, o.m_shape.m_nTop};
    std::vector<IppiPoint> heads;
    seg.FindHeadPoints(o, heads);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].x, 105);
    EXPECT_EQ(heads[1].x, 131);

    ASSERT_TRUE(seg.SplitWideObject(fw.m_components, 0));
    ASSERT_EQ(fw.m_components.size(), 2u);
    EXPECT_TRUE(sameRect(fw.m_components[1].m_rect, {100, 50, 11, 40}));
    EXPECT_EQ(fw.m_components[1].m_nArea, 10 * 10 + 11 * 40);
    EXPECT_TRUE(sameRect(fw.m_components[0].m_rect, {111, 50, 25, 40}));
    EXPECT_EQ(fw.m_components[0].m_nArea + fw.m_components[1].m_nArea, total);
}

// Very small objects go before the band split: a 2 x 60 object is deleted
// whole, not cut into bands first.
TEST_F(AngledFixture, VerySmallObjectsGoBeforeTheBands) {
    std::vector<TrackedRect> tracks;
    fw.m_components = {box(100, 50, 2, 60), box(200, 50, 20, 40)};
    const uint32_t mask = GetFileLogLevelCore();
    lensward::hostlog::setLevelMask(0x1000000);
    lensward::hostlog::ScopedCapture cap;
    seg.GetMeasureAndNewObjs(&fw, 4, &tracks, nullptr);
    lensward::hostlog::setLevelMask(mask);
    EXPECT_TRUE(cap.contains("Frame 4 Deleting (100, 50) 2 x 60 Very Small"));
    ASSERT_EQ(fw.m_components.size(), 1u);
    EXPECT_EQ(fw.m_components[0].m_rect.x, 200);
}

// Two heads 26 columns apart on one blob: split at the valley's first column.
TEST_F(AngledFixture, TwoPersonBlobSplitAtTheValleyBetweenHeads) {
    std::vector<int> tops(10, 50);
    tops.insert(tops.end(), 16, 65);
    tops.insert(tops.end(), 10, 50);
    fw.m_components = {columnsObject(100, tops, 90)};
    const int total = fw.m_components[0].m_nArea;
    std::vector<IppiPoint> heads;
    seg.FindHeadPoints(fw.m_components[0], heads);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].y, 50);
    EXPECT_EQ(heads[1].y, 50);
    EXPECT_EQ(heads[0].x, 105);
    EXPECT_EQ(heads[1].x, 131);

    seg.PreprocessObjects(&fw);
    ASSERT_EQ(fw.m_components.size(), 2u);
    const auto& right = fw.m_components[0];
    const auto& left = fw.m_components[1];
    // The outline's corner columns 110 and 126 carry the steps between the
    // heads and the valley, so their tops are 50: the plateaus are corner
    // columns 100..110 and 126..136 (head points 105 and 131), the valley's
    // first column is 111, and column 110 still holds 40 pixels.
    EXPECT_TRUE(sameRect(left.m_rect, {100, 50, 11, 40}));
    EXPECT_EQ(left.m_nArea, 11 * 40);
    EXPECT_TRUE(sameRect(right.m_rect, {111, 50, 25, 40}));
    EXPECT_EQ(right.m_rect.x + right.m_rect.width, 136);
    EXPECT_EQ(left.m_rect.y, 50);
    EXPECT_EQ(right.m_rect.y, 50);
    EXPECT_EQ(left.m_nSplitKind, 2);
    EXPECT_EQ(right.m_nSplitKind, 2);
    EXPECT_EQ(left.m_nArea + right.m_nArea, total);
}

// A flat top gives one head point in the middle of the plateau.
TEST_F(AngledFixture, FlatTopGivesOneHeadInTheMiddle) {
    std::vector<ShapeSpan> ext(30, ShapeSpan{60, 90});
    for (int i = 8; i < 20; ++i) ext[i] = {50, 90};
    std::vector<IppiPoint> pts;
    seg.FindHeadCandidates(ext, {100, 50, 30, 40}, pts);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].x, 100 + (8 + 19) / 2);
    EXPECT_EQ(pts[0].y, 50);
}

TEST_F(AngledFixture, PersonSizedObjectsLeftAlone) {
    fw.m_components = {box(100, 50, 20, 40), box(200, 100, 20, 45)};
    seg.PreprocessObjects(&fw);
    seg.MergeCloseObjects(&fw);
    ASSERT_EQ(fw.m_components.size(), 2u);
    EXPECT_TRUE(sameRect(fw.m_components[0].m_rect, {100, 50, 20, 40}));
    EXPECT_TRUE(sameRect(fw.m_components[1].m_rect, {200, 100, 20, 45}));
}

// A head 5 rows above its body merges in the first pass; two people whose
// centres are 1.6 person widths apart never do.
TEST_F(AngledFixture, HeadAndBodyMergeSideBySidePeopleDoNot) {
    fw.m_components = {box(100, 50, 12, 10), box(96, 65, 20, 25), box(200, 50, 20, 40), box(232, 50, 20, 40)};
    seg.MergeCloseObjects(&fw);
    ASSERT_EQ(fw.m_components.size(), 4u);
    EXPECT_TRUE(sameRect(fw.m_components[0].m_rect, {96, 50, 20, 40}));
    EXPECT_EQ(fw.m_components[0].m_nArea, 120 + 500);
    EXPECT_EQ(fw.m_components[1].m_rect.width, 1);
    EXPECT_EQ(fw.m_components[1].m_rect.height, 1);
    EXPECT_TRUE(sameRect(fw.m_components[2].m_rect, {200, 50, 20, 40}));
    EXPECT_TRUE(sameRect(fw.m_components[3].m_rect, {232, 50, 20, 40}));
}

// Objects the label map cannot hold (past index 253, top outside the image)
// take no part; an unusable size leaves the merge a no-op.
TEST_F(AngledFixture, ObjectsOutsideTheLabelMapTakeNoPart) {
    for (int i = 0; i < 300; ++i) fw.m_components.push_back(box(i % 300, 10 + (i / 300), 1, 1));
    fw.m_components.push_back(box(100, -5, 12, 10));
    fw.m_components.push_back(box(96, 300, 20, 25));
    seg.MergeCloseObjects(&fw);
    EXPECT_EQ(fw.m_components.size(), 302u);
    EXPECT_TRUE(sameRect(fw.m_components[300].m_rect, {100, -5, 12, 10}));

    CSegmentation45Deg bad(&camera);
    bad.Init(&cfg, -4, 100000);
    EXPECT_TRUE(bad.GetLabelMap().empty());
    fw.m_components = {box(100, 50, 12, 10), box(96, 65, 20, 25)};
    bad.MergeCloseObjects(&fw);
    EXPECT_TRUE(sameRect(fw.m_components[0].m_rect, {100, 50, 12, 10}));
    bad.PreprocessObjects(nullptr);
    bad.SplitTracks(nullptr, nullptr, 0);
}

// A matched tracked object wider than a person is profiled and may split;
// an unmatched one is never split.
TEST_F(AngledFixture, OnlyMatchedWideTracksSplit) {
    fw.m_components = {box(100, 50, 20, 40), box(140, 50, 20, 40)};
    for (bool matched : {false, true}) {
        SCOPED_TRACE(matched);
        TrackedRect t = track(100, 50, 60, 40);
        t.SetMeasurement(100, 50, 60, 40);
        for (uint32_t i = 0; i < 2; ++i) {
            lensward::TrackCandidate c;
            c.m_nObject = i;
            c.m_bTaken = true;
            t.m_candidates.push_back(c);
        }
        t.m_bMatched = matched ? 1 : 0;
        std::vector<TrackedRect> tracks{t};
        seg.SplitTracks(&fw, &tracks, 5);
        if (!matched) {
            EXPECT_EQ(tracks.size(), 1u);
            EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), {100, 50, 60, 40}));
        } else {
            // Two people 20 columns apart: the profile keeps the whole box (its
            // gap is no fragment) and a profile split waits for 16 frames of
            // history, so the group split divides the record. Equal direction
            // scores leave the first group with the record; the other becomes
            // the new record.
            ASSERT_EQ(tracks.size(), 2u);
            EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), {100, 50, 20, 40}));
            EXPECT_TRUE(sameRect(tracks[1].GetMeasuredRect(), {140, 50, 20, 40}));
            EXPECT_EQ(tracks[1].m_bNewTrack, 1);
            EXPECT_EQ(tracks[1].m_bSplitMade, 0);
            EXPECT_EQ(tracks[1].m_bValid, 1);
        }
    }
}

// Two 20 x 40 people at x = 100 and 140 in a measured box that starts at
// x = 90: the trim drops the ten empty columns together with the box's left
// part, so the profile stays aligned with the box, the head points are the
// plateau middles 109 and 149 and the parts of the split lie on the people.
TEST_F(AngledFixture, TrimmedProfileStaysAlignedWithTheMeasuredBox) {
    ConnectedComponent pair = box(100, 50, 60, 40);
    for (int i = 20; i < 40; ++i) pair.m_shape.m_columnExtents[size_t(i)] = {240, 0};  // no pixels
    fw.m_components = {pair};
    TrackedRect t = track(90, 50, 70, 40);
    t.SetMeasurement(90, 50, 70, 40);
    lensward::TrackCandidate c;
    c.m_bTaken = true;
    t.m_candidates.push_back(c);
    t.m_bMatched = 1;

    std::vector<ShapeSpan> profile;
    t.BuildRowProfileMasked(&fw, &profile, 40);
    ASSERT_EQ(profile.size(), 71u);
    IppiRect m = t.GetMeasuredRect();
    seg.TrimRowProfile(profile, &m, true);
    EXPECT_TRUE(sameRect(m, {100, 50, 60, 40}));
    // Entries from the end transition at 70 on and before the start transition at 10 are gone.
    ASSERT_EQ(profile.size(), 60u);
    for (size_t i = 0; i < profile.size(); ++i) EXPECT_EQ(profile[i].hi > profile[i].lo, i < 20 || i >= 40) << i;
    std::vector<IppiPoint> heads;
    seg.FindHeadCandidates(profile, m, heads);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].x, 109);
    EXPECT_EQ(heads[1].x, 149);

    std::vector<TrackedRect> tracks{t};
    seg.SplitTracks(&fw, &tracks, 5);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), {100, 50, 60, 40}));
    ASSERT_FALSE(tracks[0].m_blobHistory.empty());
    const std::vector<IppiRect>& parts = tracks[0].m_blobHistory.back().parts;
    // The valley between the heads: first empty column 20, moved back to the
    // last occupied one, 19; the last part starts after the empty run.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(sameRect(parts[0], {100, 50, 19, 40}));
    EXPECT_TRUE(sameRect(parts[1], {139, 50, 20, 40}));
}
