#include <gtest/gtest.h>

#include <cmath>

#include "hostapi/log.h"
#include "seg_fixture.h"

using namespace segtest;
using lensward::CSegmentationPrespective;
using lensward::GroupMember;
using lensward::ObjectGroup;

namespace {

// A person of 20 x 40 pixels everywhere.
struct PerspectiveFixture : ::testing::Test {
    explicit PerspectiveFixture(const char* sunlight = "0") : camera(20, 40), seg(&camera) {
        cfg = config("20", sunlight);
        seg.Init(&cfg, 320, 240);
    }
    DllConfigDataAlg_5_0 cfg;
    FixedPersonModel camera;
    CSegmentationPrespective seg;
    FrameWork fw;
};

struct SunlitFixture : PerspectiveFixture {
    SunlitFixture() : PerspectiveFixture("1") {}
};

// Columns of the given pixel counts starting at x = 10 (the last one the
// closing column), each centred on row 50.
ConnectedComponent columnsObject(const std::vector<int>& counts, int height) {
    ConnectedComponent c = box(10, 50 - height / 2, std::max(0, static_cast<int>(counts.size()) - 1), height);
    int area = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        c.m_shape.m_columns[i].count = counts[i];
        c.m_shape.m_columnExtents[i] = {50 - counts[i] / 2, 50 - counts[i] / 2 + counts[i]};
        area += counts[i];
    }
    c.m_nArea = area;
    return c;
}

// A diagonal hair-line outline (a thin shape along one line).
ConnectedComponent lineObject(int x, int y, int len) {
    ConnectedComponent c = box(x, y, len, len, len * 3);
    c.m_shape.m_contour.clear();
    for (int i = 0; i <= len; ++i) c.m_shape.m_contour.push_back({x + i, y + i});
    for (int i = len; i >= 0; --i) c.m_shape.m_contour.push_back({x + i + 1, y + i});
    return c;
}

}  // namespace

TEST(Prespective, SettingsAndType) {
    FixedPersonModel cam(20, 40);
    const struct {
        const char* md;
        int distance, percent;
    } cases[] = {{"20", 20, 20}, {"-3", 20, 100}, {"150", 150, 150}};
    for (const auto& c : cases) {
        CSegmentationPrespective seg(&cam);
        auto cfg = config(c.md);
        seg.Init(&cfg, 320, 240);
        EXPECT_EQ(seg.GetMergeDistance(), c.distance) << c.md;
        EXPECT_EQ(seg.GetMergePercent(), c.percent) << c.md;
        EXPECT_EQ(seg.GetHistoryFrames(), 10);
        EXPECT_EQ(seg.GetType(), 1);
    }
}

TEST(Prespective, IsThin) {
    CSegmentationPrespective seg(nullptr);
    const struct {
        std::vector<int> counts;
        int height;
        bool thin;
    } cases[] = {
        {std::vector<int>(20, 20), 20, false},                  // solid: every column over 10.5
        {std::vector<int>(20, 10), 20, true},                   // no wide column
        {{11, 11, 2, 11, 11, 2, 11, 11}, 20, true},             // wide runs of 2 only
        {{11, 11, 11, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 40, true},  // 3 wide of 14 columns < 25%
        {{11, 11, 11, 11, 11, 11}, 90, true},                   // low and even over a tall box
        {{11, 11, 11, 11, 11, 30}, 90, false},                  // one column reaches a third
        {{}, 20, true},
    };
    for (const auto& c : cases) {
        ConnectedComponent o = columnsObject(c.counts, c.height);
        if (c.counts.empty()) o.m_shape.m_columns.clear();
        EXPECT_EQ(seg.IsThin(&o), c.thin) << c.counts.size() << " columns, height " << c.height;
    }
}

TEST(Prespective, TrimSideColumns) {
    CSegmentationPrespective seg(nullptr);
    // Fewer than 8 columns: never trimmed.
    ConnectedComponent small = columnsObject({1, 1, 20, 20, 20, 1, 1}, 20);
    EXPECT_TRUE(sameRect(seg.TrimSideColumns(&small), small.m_rect));
    // Faint columns (count 2 <= 4) at both ends are cut off.
    ConnectedComponent shadowed = columnsObject({2, 2, 2, 20, 20, 20, 20, 20, 20, 2, 2}, 20);
    const IppiRect t = seg.TrimSideColumns(&shadowed);
    EXPECT_EQ(t.x, 12);
    EXPECT_EQ(t.width, 7);
    EXPECT_EQ(t.y, 40);
    EXPECT_EQ(t.height, 20);
}

// A measurement whose profile ends in empty rows loses them; a short fragment
// beyond a long gap is cut off; no transition leaves the box alone.
TEST_F(PerspectiveFixture, TrimRowProfile) {
    auto profile = [](int rows, std::initializer_list<std::pair<int, int>> occupiedRanges) {
        std::vector<ShapeSpan> p(static_cast<size_t>(rows) + 1, ShapeSpan{30, 10});
        for (auto [a, b] : occupiedRanges)
            for (int i = a; i < b; ++i) p[static_cast<size_t>(i)] = {12, 28};
        return p;
    };
    const struct {
        std::vector<ShapeSpan> p;
        IppiRect in, out;
    } cases[] = {
        {profile(60, {{0, 50}}), {10, 100, 20, 60}, {12, 100, 16, 50}},           // empty rows at the end
        {profile(60, {{5, 61}}), {10, 100, 20, 60}, {12, 105, 16, 55}},           // empty rows at the start
        {profile(60, {{0, 61}}), {10, 100, 20, 60}, {10, 100, 20, 60}},           // no transition
        {profile(80, {{0, 4}, {20, 81}}), {10, 100, 20, 80}, {12, 120, 16, 60}},  // leading fragment
    };
    for (const auto& c : cases) {
        auto p = c.p;
        IppiRect r = c.in;
        seg.TrimRowProfile(p, &r, false);
        EXPECT_TRUE(sameRect(r, c.out)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

TEST_F(PerspectiveFixture, MergedBoxPersonSized) {
    const struct {
        IppiRect m, o;
        bool ok;
    } cases[] = {
        {{10, 10, 20, 20}, {10, 32, 20, 10}, true},   // below, height 20 -> 32 toward 40
        {{10, 10, 20, 20}, {10, 32, 20, 40}, false},  // 20 -> 62 moves away from 40
        {{10, 10, 20, 20}, {4, 32, 20, 10}, false},   // widens left by 6 >= tol 5
        {{10, 10, 20, 20}, {6, 32, 20, 10}, true},    // widens by 4
    };
    for (const auto& c : cases) EXPECT_EQ(seg.IsMergedBoxPersonSized(c.m, c.o), c.ok) << c.o.x << "," << c.o.height;
}

// A sparse object below the measurement (it fills under a tenth of the area it
// adds) joins only when the merge brings the box toward a person's height;
// the plain segmentation refuses it.
TEST_F(PerspectiveFixture, SparseAdjacentObjectJoinsWhenPersonSized) {
    for (bool perspective : {true, false}) {
        lensward::CSegmentation plain;
        plain.Init(&cfg, 320, 240);
        lensward::CSegmentation& s = perspective ? static_cast<lensward::CSegmentation&>(seg) : plain;
        std::vector<TrackedRect> tracks = {track(10, 10, 20, 20)};
        fw.m_components = {box(10, 10, 20, 20), box(12, 33, 16, 10, 10)};
        s.GetMeasureAndNewObjs(&fw, 1, &tracks, nullptr);
        EXPECT_EQ(fw.m_components.empty(), perspective);
        EXPECT_EQ(tracks[0].GetMeasuredRect().height, perspective ? 33 : 20);
    }
}

// A fragment 15 rows beyond a person (100, 100) 20 x 40 joins as an adjacent
// object; the refinement cuts it off again (a gap over a quarter person and
// a fragment of fewer than a quarter person rows), so it loses its taken
// flag, stays out of the frame's list and out of the current fill.
TEST_F(PerspectiveFixture, FragmentCutByTheRefinementIsNoLongerTaken) {
    for (const IppiRect fragment : {IppiRect{100, 155, 20, 5}, IppiRect{100, 80, 20, 5}}) {
        SCOPED_TRACE(fragment.y);
        std::vector<TrackedRect> tracks = {track(100, 100, 20, 40)};
        fw.m_components = {box(100, 100, 20, 40), box(fragment.x, fragment.y, fragment.width, fragment.height)};
        seg.GetMeasureAndNewObjs(&fw, 2, &tracks, nullptr);
        EXPECT_TRUE(fw.m_components.empty());
        EXPECT_TRUE(sameRect(tracks[0].GetMeasuredRect(), IppiRect{100, 100, 20, 40}));
        ASSERT_EQ(tracks[0].m_candidates.size(), 2u);
        EXPECT_TRUE(tracks[0].m_candidates[0].m_bTaken);
        EXPECT_FALSE(tracks[0].m_candidates[1].m_bTaken);
        EXPECT_EQ(tracks[0].m_nCurrentFill, 800);
    }
}

// The noise scale is the person height at the measured box's bottom corner.
TEST_F(PerspectiveFixture, UpdateUsesPersonHeight) {
    TrackedRect t = track(10, 10, 20, 40);
    t.SetMeasurement(14, 10, 16, 40);  // left edge 4 pixels off
    seg.UpdateTrackFromMeasurement(&t, 3);
    const double q = 4.0 / 40.0;
    EXPECT_NEAR(t.m_noiseTopLeft[0], std::pow(std::exp(3 * q) - 1, 2), 1e-9);
    EXPECT_EQ(t.m_bMatched, 1);
}

// Two object groups of which one covers three quarters of the other: folded back.
TEST_F(PerspectiveFixture, OverlappingGroupsFoldBack) {
    std::vector<ObjectGroup> g = {{1, {0, 0, 20, 20}}, {2, {100, 0, 20, 20}}, {3, {0, 5, 20, 20}}};
    EXPECT_TRUE(seg.MergeOverlappingGroups(g, 0.75, false));
    EXPECT_EQ(g.size(), 3u);  // only reported
    EXPECT_TRUE(seg.MergeOverlappingGroups(g, 0.75, true));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].m_iGroup, 2);
    EXPECT_EQ(g[1].m_iGroup, 3);
    EXPECT_FALSE(seg.MergeOverlappingGroups(g, 0.75, true));
}

TEST_F(PerspectiveFixture, SmallNearGroupFoldsBack) {
    std::vector<ObjectGroup> g = {{1, {0, 0, 20, 40}}, {2, {23, 0, 5, 5}}, {3, {100, 0, 20, 40}}};
    seg.MergeNearGroups(g, 0.25);  // the 5 x 5 group lies 3 < 10 pixels from the first
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1].m_iGroup, 3);
}

// Objects far apart form separate groups; objects close together one.
TEST_F(PerspectiveFixture, GroupsGrowByContourDistance) {
    std::vector<ConnectedComponent> objs = {box(0, 0, 10, 30), box(12, 0, 8, 30), box(80, 0, 20, 40)};
    std::vector<GroupMember> members = {{0, -1, false}, {1, -1, false}, {2, -1, false}};
    std::vector<int32_t> matrix(9, 0);
    seg.BuildDistanceMatrix(members, objs, matrix.data());
    EXPECT_EQ(matrix[0 * 3 + 1], 2);
    EXPECT_EQ(matrix[1 * 3 + 2], 60);
    members[0].m_iGroup = 1;
    int32_t id = 1;
    IppiRect r = objs[0].m_rect;
    seg.GrowGroup(members, matrix.data(), objs, &id, &r);
    EXPECT_EQ(members[1].m_iGroup, 1);
    EXPECT_EQ(members[2].m_iGroup, -1);
    EXPECT_TRUE(sameRect(r, IppiRect{0, 0, 20, 30}));
}

// A lone group makes no split.
TEST_F(PerspectiveFixture, LoneGroupMakesNoSplit) {
    std::vector<ConnectedComponent> objs = {box(0, 0, 10, 30), box(12, 0, 8, 30)};
    TrackedRect t = track(0, 0, 20, 30);
    std::vector<GroupMember> members = {{0, -1, false}, {1, -1, false}};
    std::vector<int32_t> matrix(4, 0);
    seg.BuildDistanceMatrix(members, objs, matrix.data());
    std::vector<TrackedRect> made;
    seg.SplitTrackIntoGroups(objs, &t, members, matrix.data(), made, 5);
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(t.m_blobHistory.empty());
}

TEST_F(PerspectiveFixture, SunlightOffKeepsThinShapes) {
    fw.m_components = {lineObject(10, 10, 40), box(100, 10, 2, 30)};
    seg.DeleteSmallObjects(&fw, 1);
    ASSERT_EQ(fw.m_components.size(), 1u);  // only the very-small rule
    EXPECT_EQ(fw.m_components[0].m_rect.x, 10);
}

TEST_F(SunlitFixture, SunlitThinShapesAreRemoved) {
    // 4 pixels scattered over each column of a 29 x 60 box: thin and sparse.
    ConnectedComponent sparse = columnsObject(std::vector<int>(30, 4), 60);
    for (auto& e : sparse.m_shape.m_columnExtents) e = {20, 80};
    ConnectedComponent solid = box(100, 10, 20, 40);
    fw.m_components = {lineObject(200, 10, 40), sparse, solid};
    lensward::hostlog::setLevelMask(0x1000000);
    lensward::hostlog::ScopedCapture cap;
    seg.DeleteSmallObjects(&fw, 9);
    lensward::hostlog::setLevelMask(0);
    ASSERT_EQ(fw.m_components.size(), 1u);
    EXPECT_EQ(fw.m_components[0].m_rect.x, 100);
    EXPECT_TRUE(cap.contains("Frame 9 Deleting (200, 10) 40 x 40 Thin and long"));
    EXPECT_TRUE(cap.contains("Thin and small MIN fill"));
    EXPECT_FALSE(cap.contains("BG Edge"));  // the edge image reads zero until computed
}

TEST_F(PerspectiveFixture, CentralMomentsAndEdgeImages) {
    EXPECT_EQ(CSegmentationPrespective::CentralMoment({}, 2, 0), 0.0);
    EXPECT_DOUBLE_EQ(CSegmentationPrespective::CentralMoment({{0, 0}, {2, 0}, {4, 0}}, 2, 0), 8.0 / 3.0);

    int32_t step = 0;
    const uint8_t* edge = seg.GetEdgeImage(&step);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(step % 64, 0);
    EXPECT_EQ(edge[0], 0);
    cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(0));
    grey.colRange(160, 320).setTo(200);
    // Without a usable grey image the call changes nothing and hands back the
    // smoothed edge image as it is (here still zero).
    const uint8_t* refused = seg.ComputeEdgeImage(nullptr, 320);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(seg.ComputeEdgeImage(grey.data, 100), refused) << "a step shorter than a row is refused too";
    EXPECT_EQ(refused[step * 100 + 160], 0);
    const uint8_t* smooth = seg.ComputeEdgeImage(grey.data, static_cast<int32_t>(grey.step));
    EXPECT_EQ(smooth, refused);
    // The step from 0 to 200 at column 160 gives |dx| = 800 in columns 159 and
    // 160 (magnitude 255), 0 elsewhere; the 5 x 5 Gaussian of sigma 1 weighs
    // columns -2 .. 2 by 0.0545, 0.2442, 0.4026, 0.2442, 0.0545.
    EXPECT_EQ(smooth[step * 100 + 160], 165);  // 255 x (0.2442 + 0.4026)
    EXPECT_EQ(smooth[step * 100 + 158], 76);   // 255 x (0.0545 + 0.2442)
    EXPECT_EQ(smooth[step * 100 + 157], 14);   // 255 x 0.0545
    EXPECT_EQ(smooth[step * 100 + 50], 0);
    EXPECT_EQ(smooth[160], 0);  // the border rows stay as they were
    EXPECT_EQ(seg.ComputeEdgeImage(nullptr, 0), smooth);
    EXPECT_EQ(smooth[step * 100 + 160], 165) << "a refused call keeps what was computed";
    edge = seg.ComputeEdgeImageMedian(grey.data, static_cast<int32_t>(grey.step), 0, 0);
    EXPECT_EQ(edge[step * 100 + 160], 255);
}

// A thin object whose outline lies on strong edges is erased once the edge
// image has been computed; before that the image reads zero and it stays.
TEST_F(SunlitFixture, ThinObjectOnEdgesIsRemovedOnceEdgesAreComputed) {
    cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(0));
    grey(cv::Rect(100, 100, 24, 8)).setTo(255);
    for (bool computed : {false, true}) {
        if (computed) seg.ComputeEdgeImage(grey.data, static_cast<int32_t>(grey.step));
        fw.m_components = {box(100, 100, 24, 8)};  // below a quarter person high: no fill rule
        lensward::hostlog::setLevelMask(0x1000000);
        lensward::hostlog::ScopedCapture cap;
        seg.DeleteSmallObjects(&fw, 2);
        lensward::hostlog::setLevelMask(0);
        EXPECT_EQ(fw.m_components.empty(), computed);
        EXPECT_EQ(cap.contains("Frame 2 Deleting (100, 100) 24 x 8 Thin and ctr on BG Edge"), computed);
    }
}
