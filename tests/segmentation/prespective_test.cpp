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
        {{11, 11, 11, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 30, false},    // 3 wide of 12 columns: 25%, not less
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

namespace {

lensward::PersonSize fixedSize(int w, int h) { return lensward::PersonSize{w, h}; }

// Profile entries for the trim: rows (columns) [a, b) occupied by (12, 28),
// the others empty; `len` + 1 entries, as the profile of a box of that length.
std::vector<ShapeSpan> trimProfile(int len, std::initializer_list<std::pair<int, int>> occupiedRanges) {
    std::vector<ShapeSpan> p(static_cast<size_t>(len) + 1, ShapeSpan{30, 10});
    for (auto [a, b] : occupiedRanges)
        for (int i = a; i < b; ++i) p[static_cast<size_t>(i)] = {12, 28};
    return p;
}

}  // namespace

TEST(Prespective, MergePercentDefaultsToTheDistanceDefault) {
    FixedPersonModel cam(20, 40);
    CSegmentationPrespective seg(&cam);
    DllConfigDataAlg_5_0 cfg;
    cfg.SetAnalysisSize(320, 240);
    seg.Init(&cfg, 320, 240);
    EXPECT_EQ(seg.GetMergePercent(), 20);
    // The size test passes its strictness on: 26 x 52 is larger than the
    // 20 x 40 person when strict (1.25), not otherwise (1.5).
    EXPECT_TRUE(seg.IsLargerThanPerson({0, 0, 26, 52}, true));
    EXPECT_FALSE(seg.IsLargerThanPerson({0, 0, 26, 52}, false));
}

// The person terms of the gain use the person box starting at each
// prediction's top-left corner (here pw = 20 + x / 10, ph = 40) and the
// measurement's stored values even when empty: predictions at x = 0 and 30,
// the object (10, 0) 30 x 20. Empty measurements: 41 + 21 - 10 - 20 = 32 and
// 41 + 24 - 7 - 20 = 38 on base gains of 0. Measurement A (0, 0) 15 x 20:
// base 200 + 100 - 200 = 100, term 20 + 5 - 20 - 20 = -15.
TEST(Prespective, AreaGainAddsThePersonSizeTerms) {
    FunctionPersonModel cam([](int32_t x, int32_t) { return fixedSize(20 + x / 10, 40); },
                            [](int32_t x, int32_t) { return fixedSize(24 + x / 10, 50); });
    CSegmentationPrespective seg(&cam);
    TrackedRect a = track(0, 0, 20, 20), b = track(30, 0, 20, 20);
    ConnectedComponent o = box(10, 0, 30, 20);
    const struct {
        IppiRect ma;
        int ga, gb;
    } cases[] = {{{-1, -1, -1, -1}, 32, 38}, {{0, 0, 15, 20}, 85, 38}};
    for (const auto& c : cases) {
        int32_t ga = 0, gb = 0;
        seg.ComputeAreaGain(&a, c.ma, &b, {-1, -1, -1, -1}, &o, &ga, &gb);
        EXPECT_EQ(ga, c.ga) << c.ma.x;
        EXPECT_EQ(gb, c.gb) << c.ma.x;
    }
}

// The person box of the merged-box test: the one ending at M's bottom-right
// corner when the object starts above M (here 36 x 74, tolerance 7.2), else
// the one starting at M's top-left corner (30 x 60, tolerance 6). M is
// (100, 100) 20 x 20.
TEST(Prespective, MergedBoxPersonSizedAsksTheSideTheObjectIsOn) {
    FunctionPersonModel cam([](int32_t, int32_t) { return fixedSize(30, 60); },
                            [](int32_t, int32_t) { return fixedSize(36, 74); });
    CSegmentationPrespective seg(&cam);
    const struct {
        const char* name;
        IppiRect o;
        bool ok;
    } cases[] = {
        {"above, 7 wider on the left", {93, 80, 27, 10}, true},
        {"above, 110 high (74 is nearer to 110 than to 20)", {100, 10, 20, 10}, true},
        {"below, 6 wider on the right", {100, 122, 26, 10}, false},
        {"below, 5 wider on the right", {100, 122, 25, 10}, true},
        {"below, 100 high: as far from 60 as 20 is", {100, 190, 20, 10}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(seg.IsMergedBoxPersonSized({100, 100, 20, 20}, c.o), c.ok) << c.name;
}

// The noise scale is the height of the person box ending at the bottom-right
// corner of the box whose bottom edge is higher, the measured one on a tie;
// here that height is 50 + y / 5 + x / 20. The right edges lie 20 apart.
TEST(Prespective, NoiseScaleIsThePersonAtTheHigherBottomCorner) {
    FunctionPersonModel cam([](int32_t, int32_t) { return fixedSize(20, 40); },
                            [](int32_t x, int32_t y) { return fixedSize(20, 50 + y / 5 + x / 20); });
    CSegmentationPrespective seg(&cam);
    const struct {
        IppiRect state, measured;
        int ph;
    } cases[] = {
        {{100, 100, 20, 40}, {100, 100, 40, 40}, 85},  // equal bottoms: the measured corner (140, 140)
        {{100, 100, 20, 50}, {100, 100, 40, 40}, 85},  // the measured bottom is higher
        {{100, 100, 20, 30}, {100, 100, 40, 40}, 82},  // the state's corner (120, 130)
    };
    for (const auto& c : cases) {
        TrackedRect t = track(c.state.x, c.state.y, c.state.width, c.state.height);
        t.SetMeasurement(c.measured.x, c.measured.y, c.measured.width, c.measured.height);
        seg.UpdateTrackFromMeasurement(&t, 3);
        EXPECT_NEAR(t.m_noiseBottomRight[0], std::pow(std::exp(3.0 * 20 / c.ph) - 1, 2), 1e-9) << c.ph;
    }
}

// The refinement's row profile drops rows no wider than a third of the width
// of the person ending at the state's bottom-right corner (here x / 10 at
// x = 120: 12, so rows of 4 pixels or less). A 5-wide object below the body
// stays in the measurement; asked at the measured corner (x = 150) or by the
// person's height, it would be dropped.
TEST(Prespective, RefinementDropsRowsNarrowerThanTheStatesPerson) {
    FunctionPersonModel cam([](int32_t x, int32_t) { return fixedSize(x / 10, 40); },
                            [](int32_t x, int32_t) { return fixedSize(x / 10, 40); });
    CSegmentationPrespective seg(&cam);
    FrameWork fw;
    fw.m_components = {box(100, 100, 50, 40), box(100, 140, 5, 10)};
    TrackedRect t = track(100, 100, 20, 40);
    t.SetMeasurement(100, 100, 50, 50);
    for (uint32_t i = 0; i < 2; ++i) {
        lensward::TrackCandidate c;
        c.m_nObject = i;
        c.m_bTaken = true;
        t.m_candidates.push_back(c);
    }
    seg.RefineTrack(&fw, &t);
    EXPECT_TRUE(sameRect(t.GetMeasuredRect(), IppiRect{100, 100, 50, 50}));
}

// Trim rules with the person box starting at the box's corner 20 x 40 (the
// one ending there is 40 x 80): L = 40 down the rows, 20 across the columns.
// Rows are occupied by x 12..28.
TEST(Prespective, TrimRowProfileThresholds) {
    FunctionPersonModel cam([](int32_t, int32_t) { return fixedSize(20, 40); },
                            [](int32_t, int32_t) { return fixedSize(40, 80); });
    CSegmentationPrespective seg(&cam);
    const struct {
        const char* name;
        bool horizontal;
        std::vector<ShapeSpan> p;
        IppiRect out;  // from (10, 100) 20 x len down, (100, 10) len x 20 across
    } cases[] = {
        {"leading fragment beyond 11 empty rows", false, trimProfile(50, {{0, 4}, {15, 51}}), {12, 115, 16, 35}},
        {"10 empty rows are no gap", false, trimProfile(50, {{0, 4}, {14, 51}}), {10, 100, 20, 50}},
        {"31 rows left after the fragment", false, trimProfile(45, {{0, 4}, {15, 46}}), {12, 115, 16, 30}},
        {"a leading part of 10 rows is no fragment", false, trimProfile(55, {{0, 10}, {21, 56}}), {10, 100, 20, 55}},
        {"trailing fragment", false, trimProfile(50, {{0, 35}, {46, 50}}), {12, 100, 16, 35}},
        {"a trailing part of 10 rows is no fragment", false, trimProfile(56, {{0, 35}, {46, 56}}), {12, 100, 16, 56}},
        {"end cut at p = L, 20 rows after it", false, trimProfile(60, {{0, 40}, {45, 61}}), {12, 100, 16, 40}},
        {"no end cut with 3/4 L rows after it", false, trimProfile(70, {{0, 40}, {45, 71}}), {10, 100, 20, 70}},
        {"the last transition always cuts", false, trimProfile(60, {{0, 30}}), {12, 100, 16, 30}},
        {"start cut leaving L rows", false, trimProfile(50, {{0, 4}, {10, 51}}), {12, 110, 16, 40}},
        {"no start cut at q = 3/4 L", false, trimProfile(70, {{0, 10}, {30, 71}}), {10, 100, 20, 70}},
        {"the first transition always cuts", false, trimProfile(50, {{20, 51}}), {12, 120, 16, 30}},
        {"across, L is the width", true, trimProfile(50, {{0, 30}, {40, 44}}), {100, 12, 30, 16}},
    };
    for (const auto& c : cases) {
        auto p = c.p;
        const int len = static_cast<int>(p.size()) - 1;
        IppiRect r = c.horizontal ? IppiRect{100, 10, len, 20} : IppiRect{10, 100, 20, len};
        seg.TrimRowProfile(p, &r, c.horizontal);
        EXPECT_TRUE(sameRect(r, c.out)) << c.name << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

// Shadow-like end columns: counts per column from x = 10 (the last one is
// the closing column), extents centred on row 50.
TEST(Prespective, TrimSideColumnsRules) {
    CSegmentationPrespective seg(nullptr);
    const struct {
        const char* name;
        std::vector<int> counts;
        int height;
        bool tallFirstColumn;  // column 0 spans rows 10..90
        IppiRect out;
    } cases[] = {
        {"a column of 4 is faint (max below 64)", {1, 4, 30, 30, 30, 30, 30, 30, 30}, 30, false, {11, 35, 7, 30}},
        {"max 90: faint is 90 / 16 = 5 or less", {1, 6, 90, 90, 90, 90, 90, 90, 90}, 90, false, {10, 5, 8, 90}},
        {"sum 23 within 1.2 x 10 x 2", {13, 10, 30, 30, 30, 30, 30, 30, 30}, 30, false, {11, 35, 7, 30}},
        {"sum 15 at 0.75 x 10 x 2", {5, 10, 30, 30, 30, 30, 30, 30, 30}, 30, false, {11, 35, 7, 30}},
        {"left start: first column over half the max", {15, 15, 16, 30, 30, 30, 30, 30, 30}, 30, false, {12, 35, 6, 30}},
        {"right start: first column over a quarter", {30, 30, 30, 30, 30, 30, 8, 8, 8}, 30, false, {10, 35, 8, 30}},
        {"right: m = n - j columns", {30, 30, 30, 30, 30, 30, 6, 6, 5}, 30, false, {10, 35, 6, 30}},
        {"both ends; the extent from the left cut on", {1, 4, 30, 30, 30, 30, 30, 4, 1}, 30, true, {11, 35, 6, 30}},
        {"one column left: the object's rectangle", {15, 15, 15, 15, 15, 15, 15, 16, 30}, 30, false, {10, 35, 8, 30}},
    };
    for (const auto& c : cases) {
        ConnectedComponent o = columnsObject(c.counts, c.height);
        if (c.tallFirstColumn) o.m_shape.m_columnExtents[0] = {10, 90};
        const IppiRect t = seg.TrimSideColumns(&o);
        EXPECT_TRUE(sameRect(t, c.out)) << c.name << ": " << t.x << "," << t.y << " " << t.width << "x" << t.height;
    }
}

// The side trim of a sunlit object: columns 10..12 and 19..20 are faint
// shadow (2 pixels, the outer ones spanning the box's 30 rows), the body
// 13..18 holds rows 40..59. The rectangle becomes (12, 40) 7 x 20; the column
// extents before x = 12 and after x = 19 and the row extents of rows 35..39
// and 60..64 are emptied; the pixel count and columns stay.
TEST_F(SunlitFixture, SideTrimEmptiesTheCutColumnsAndRows) {
    ConnectedComponent o = columnsObject({2, 2, 2, 20, 20, 20, 20, 20, 20, 2, 2}, 30);
    for (size_t j : {0, 1, 10}) o.m_shape.m_columnExtents[j] = {35, 65};
    fw.m_components = {o};
    seg.DeleteSmallObjects(&fw, 1);
    ASSERT_EQ(fw.m_components.size(), 1u);
    const ConnectedComponent& t = fw.m_components[0];
    EXPECT_TRUE(sameRect(t.m_rect, IppiRect{12, 40, 7, 20}));
    const auto& ext = t.m_shape.m_columnExtents;
    for (size_t j = 0; j < ext.size(); ++j) {
        const bool emptied = j < 2 || j == 10;
        EXPECT_EQ(ext[j].lo, emptied ? 65 : o.m_shape.m_columnExtents[j].lo) << j;
        EXPECT_EQ(ext[j].hi, emptied ? 35 : o.m_shape.m_columnExtents[j].hi) << j;
    }
    const auto& rows = t.m_shape.m_rowExtents;
    for (size_t i = 0; i < 30; ++i) {
        const bool emptied = i < 5 || i >= 25;
        EXPECT_EQ(rows[i].lo == 20 && rows[i].hi == 10, emptied) << i;
    }
    EXPECT_EQ(t.m_nArea, o.m_nArea);
    EXPECT_EQ(t.m_shape.m_columns.size(), o.m_shape.m_columns.size());
}

// Thin sunlit objects: the fill limit is 15 % of the box, and only objects
// smaller than a person by the strict test (under 10 rows or 5 columns) are
// spared. Each object spans its whole box in every column.
TEST_F(SunlitFixture, ThinFillRuleLimits) {
    const struct {
        const char* name;
        int columns, count, height;
        bool erased;
    } cases[] = {
        {"29 x 60 with 10 a column: 17 %", 30, 10, 60, false},
        {"29 x 60 with 8 a column: 14 %", 30, 8, 60, true},
        {"8 x 20: small only by the loose test", 9, 2, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedComponent o = columnsObject(std::vector<int>(static_cast<size_t>(c.columns), c.count), c.height);
        for (auto& e : o.m_shape.m_columnExtents) e = {50 - c.height / 2, 50 - c.height / 2 + c.height};
        fw.m_components = {o};
        const uint32_t mask = GetFileLogLevelCore();
        lensward::hostlog::setLevelMask(0x1000000);
        lensward::hostlog::ScopedCapture cap;
        seg.DeleteSmallObjects(&fw, 1);
        lensward::hostlog::setLevelMask(mask);
        EXPECT_EQ(fw.m_components.empty(), c.erased);
        EXPECT_EQ(cap.contains("Thin and small MIN fill"), c.erased);
    }
}

namespace {
// Lets a test set the smoothed edge image directly.
struct EdgeSeg : CSegmentationPrespective {
    using CSegmentationPrespective::CSegmentationPrespective;
    void setEdgeAt(const std::vector<IppiPoint>& pts, uint8_t v) {
        for (const auto& p : pts) m_edgeSmooth.at<uint8_t>(p.y, p.x) = v;
    }
};

// Whether group 1, seeded with `seed`, takes in `other` as it grows.
bool secondJoinsFirst(CSegmentationPrespective& seg, const IppiRect& seed, const IppiRect& other) {
    std::vector<ConnectedComponent> objs = {box(seed.x, seed.y, seed.width, seed.height),
                                            box(other.x, other.y, other.width, other.height)};
    std::vector<GroupMember> members = {{0, 1, false}, {1, -1, false}};
    std::vector<int32_t> matrix(4, 0);
    seg.BuildDistanceMatrix(members, objs, matrix.data());
    int32_t id = 1;
    IppiRect r = objs[0].m_rect;
    seg.GrowGroup(members, matrix.data(), objs, &id, &r);
    return members[1].m_iGroup == 1;
}
}  // namespace

// A thin object on edges is erased when the mean edge value at its outline
// exceeds 127.5; a solid object never is. The box 10 x 55 is elongated 4 : 1
// (major 36, minor 9) and erased as thin and long; 10 x 54 (35 / 9 = 3) is not.
TEST(Prespective, EdgeAndElongationLimits) {
    FixedPersonModel cam(20, 40);
    auto cfg = config("20", "1");
    const struct {
        const char* name;
        ConnectedComponent o;
        int edge;
        bool erased;
    } cases[] = {
        {"thin, edges 128", box(100, 100, 24, 8), 128, true},
        {"thin, edges 127", box(100, 100, 24, 8), 127, false},
        {"solid, edges 200", box(100, 100, 20, 40), 200, false},
        {"10 x 55", box(100, 20, 10, 55), 0, true},
        {"10 x 54", box(100, 20, 10, 54), 0, false},
    };
    for (const auto& c : cases) {
        EdgeSeg seg(&cam);
        seg.Init(&cfg, 320, 240);
        seg.setEdgeAt(c.o.m_shape.m_contour, static_cast<uint8_t>(c.edge));
        FrameWork fw;
        fw.m_components = {c.o};
        seg.DeleteSmallObjects(&fw, 1);
        EXPECT_EQ(fw.m_components.empty(), c.erased) << c.name;
    }
}

// Group members: taken candidates whose box holds more than 49 pixels.
TEST_F(PerspectiveFixture, GroupMembersAreTakenObjectsOfMoreThan49Pixels) {
    const std::vector<ConnectedComponent> objs = {box(0, 0, 7, 7), box(20, 0, 5, 10), box(40, 0, 10, 10)};
    TrackedRect t = track(0, 0, 50, 10);
    for (uint32_t i = 0; i < 3; ++i) {
        lensward::TrackCandidate c;
        c.m_nObject = i;
        c.m_bTaken = i != 2;
        t.m_candidates.push_back(c);
    }
    std::vector<GroupMember> members;
    seg.CollectTrackObjects(objs, &t, members);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].m_nObject, 1u);
}

// Growing a group from the object (0, 0) with a person of 20 x 40 (half: 10
// across, 20 down; a quarter: 5 and 10). The gaps are the rectangle gaps.
TEST_F(PerspectiveFixture, GroupGrowthRules) {
    const struct {
        const char* name;
        IppiRect seed, other;
        bool joins;
    } cases[] = {
        {"20 rows below: not less than half the person", {0, 0, 10, 30}, {0, 50, 10, 10}, false},
        {"19 rows below", {0, 0, 10, 30}, {0, 49, 10, 10}, true},
        {"11 columns apart: over half the width", {0, 0, 10, 30}, {21, 0, 10, 30}, false},
        {"5 columns: close, joins although the union is larger", {0, 0, 20, 50}, {25, 0, 10, 50}, true},
        {"6 columns: the union would be larger than a person", {0, 0, 20, 50}, {26, 0, 10, 50}, false},
        {"5 across and 10 down is 11.2 apart: not close", {0, 0, 20, 50}, {25, 60, 10, 50}, false},
        {"a group already larger than a person grows on", {0, 0, 30, 50}, {36, 0, 10, 50}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secondJoinsFirst(seg, c.seed, c.other), c.joins) << c.name;
    }
}

// The person of group growth starts at the group rectangle's corner: with a
// person of 40 x 20 the rows allow half of 20 only (11 rows apart: refused),
// and the box ending there (40 x 80 in the second model) is not asked.
TEST(Prespective, GroupGrowthAsksThePersonStartingAtTheGroup) {
    const struct {
        const char* name;
        lensward::PersonSize starts, ends;
        IppiRect other;
        bool joins;
    } cases[] = {
        {"wide person, 11 rows below", {40, 20}, {40, 20}, {0, 41, 10, 10}, false},
        {"wide person, 10 rows below", {40, 20}, {40, 20}, {0, 40, 10, 10}, true},
        {"11 columns apart, the person ending there is larger", {20, 40}, {40, 80}, {21, 0, 10, 30}, false},
    };
    for (const auto& c : cases) {
        FunctionPersonModel cam([&](int32_t, int32_t) { return c.starts; }, [&](int32_t, int32_t) { return c.ends; });
        CSegmentationPrespective seg(&cam);
        EXPECT_EQ(secondJoinsFirst(seg, IppiRect{0, 0, 10, 30}, c.other), c.joins) << c.name;
    }
}

// Folding groups back: a later group covered to exactly the fraction goes;
// a small group goes only when nearer than (int)(40 x 0.25) = 10 pixels to
// another, and only when smaller than a person by the loose test (under 20
// rows or 10 columns); a far or lone small group stays.
TEST_F(PerspectiveFixture, GroupFoldingLimits) {
    std::vector<ObjectGroup> g = {{1, {5, 0, 40, 40}}, {2, {0, 0, 20, 20}}};  // 300 of 400 inside
    EXPECT_TRUE(seg.MergeOverlappingGroups(g, 0.75, false));
    EXPECT_TRUE(seg.MergeOverlappingGroups(g, 0.75, true));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].m_iGroup, 1);

    const struct {
        const char* name;
        std::vector<ObjectGroup> groups;
        size_t left;
    } cases[] = {
        {"10 pixels away", {{1, {0, 0, 20, 40}}, {2, {30, 0, 5, 5}}}, 2},
        {"9 pixels away", {{1, {0, 0, 20, 40}}, {2, {29, 0, 5, 5}}}, 1},
        {"8 x 30, small only by the loose test", {{1, {0, 0, 20, 40}}, {2, {23, 0, 8, 30}}}, 1},
        {"far away", {{1, {0, 0, 20, 40}}, {2, {200, 0, 5, 5}}}, 2},
        {"alone", {{2, {200, 0, 5, 5}}}, 1},
    };
    for (const auto& c : cases) {
        auto groups = c.groups;
        seg.MergeNearGroups(groups, 0.25);
        EXPECT_EQ(groups.size(), c.left) << c.name;
    }
}

// The group split folds back a group three quarters inside another (a
// 16 x 20 object 15 rows inside a U of three objects, 22 pixels from its
// sides) and keeps a small group 11 pixels from a person (over (int)(40 x
// 0.25) = 10), which then becomes a record of its own.
TEST_F(PerspectiveFixture, GroupSplitFoldingFractions) {
    const struct {
        const char* name;
        std::vector<IppiRect> objects;
        size_t made;
    } cases[] = {
        {"three quarters inside", {{0, 10, 10, 100}, {0, 110, 80, 10}, {70, 10, 10, 100}, {32, 5, 16, 20}}, 0},
        {"small group 11 pixels away", {{0, 0, 20, 40}, {31, 0, 8, 10}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ConnectedComponent> objs;
        std::vector<GroupMember> members;
        for (const IppiRect& o : c.objects) {
            members.push_back({static_cast<uint32_t>(objs.size()), -1, false});
            objs.push_back(box(o.x, o.y, o.width, o.height));
        }
        std::vector<int32_t> matrix(members.size() * members.size(), 0);
        seg.BuildDistanceMatrix(members, objs, matrix.data());
        TrackedRect t = track(0, 0, 80, 120);
        t.m_bSplitMade = 1;
        std::vector<TrackedRect> made;
        seg.SplitTrackIntoGroups(objs, &t, members, matrix.data(), made, 5);
        EXPECT_EQ(made.size(), c.made);
        if (c.made > 0) {
            EXPECT_EQ(t.m_bSplitMade, 0);
        }
    }
}

// The median edge image filters the grey image first: a lone bright pixel
// leaves no edge.
TEST_F(PerspectiveFixture, MedianEdgeImageIgnoresALonePixel) {
    cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(0));
    grey.at<uint8_t>(100, 100) = 255;
    int32_t step = 0;
    seg.GetEdgeImage(&step);
    const uint8_t* edge = seg.ComputeEdgeImageMedian(grey.data, static_cast<int32_t>(grey.step), 0, 0);
    EXPECT_EQ(edge[step * 100 + 101], 0);
    EXPECT_EQ(edge[step * 100 + 100], 0);
}
