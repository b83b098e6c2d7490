// Profiles of a tracked record's measured box and the splits built on them.
#include <gtest/gtest.h>

#include <vector>

#include "engine/tracker_base_engine.h"
#include "tracking/tracked_rect.h"

using lensward::Profile;
using lensward::TrackedRect;

namespace {

bool same(IppiRect a, IppiRect b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }

// A component at (x, y, w, h) whose columns (plus the closing one) span top..bottom.
ConnectedComponent component(int x, int y, int w, int h, std::vector<ShapeSpan> ext = {}) {
    ConnectedComponent c;
    c.m_rect = {x, y, w, h};
    c.m_nArea = w * h;
    c.m_shape.m_nLeft = x;
    c.m_shape.m_nTop = y;
    c.m_shape.m_nRight = x + w;
    c.m_shape.m_nBottom = y + h;
    if (ext.empty()) ext.assign(static_cast<size_t>(w) + 1, ShapeSpan{y, y + h});
    c.m_shape.m_columnExtents = ext;
    return c;
}

// A record measured at m with every component of the frame taken.
TrackedRect recordOver(const lensward::FrameWork& fw, IppiRect m) {
    TrackedRect r(3, m.x, m.y, m.width, m.height, 100, 100, 500, 40);
    r.SetMeasurement(m.x, m.y, m.width, m.height);
    for (uint32_t i = 0; i < fw.m_components.size(); ++i) r.m_candidates.push_back({i, 0, 0, 0, false, true});
    return r;
}

bool emptyEntry(const ShapeSpan& e) { return e.hi <= e.lo; }

}  // namespace

TEST(TrackedProfiles, RowProfileDropsThinRowsAndOutsiders) {
    lensward::FrameWork fw;
    fw.m_components = {component(2, 0, 10, 5), component(4, 8, 3, 4), component(1, 9, 8, 2), component(25, 0, 5, 5)};
    TrackedRect r = recordOver(fw, {0, 0, 20, 12});  // the last component pokes out: ignored
    r.m_candidates[2].m_bTaken = false;               // not taken: ignored
    Profile p;
    EXPECT_EQ(r.BuildRowProfile(&fw, &p, 9), 12);  // t = 3
    ASSERT_EQ(p.size(), 13u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::make_pair(p[i].lo, p[i].hi), std::make_pair(2, 12)) << i;
    for (int i = 5; i < 13; ++i) {
        // Rows 8-11 hold the 3-wide component only: not wider than t, so empty.
        EXPECT_TRUE(emptyEntry(p[i])) << i;
        EXPECT_EQ(std::make_pair(p[i].lo, p[i].hi), std::make_pair(20, 0));
    }
    EXPECT_EQ(r.BuildRowProfile(&fw, &p, 6), 12);  // t = 2: the 3-wide rows stay
    EXPECT_EQ(std::make_pair(p[9].lo, p[9].hi), std::make_pair(4, 7));
}

TEST(TrackedProfiles, ColumnProfileKeepsOnlyTallObjects) {
    lensward::FrameWork fw;
    std::vector<ShapeSpan> ext;
    for (int i = 0; i <= 6; ++i) ext.push_back({10 + i, 30});
    fw.m_components = {component(5, 10, 6, 20, ext), component(14, 2, 4, 3)};  // the second only 3 high
    TrackedRect r = recordOver(fw, {0, 0, 20, 30});
    Profile p;
    r.BuildRowProfileMasked(&fw, &p, 24);  // t = 8
    ASSERT_EQ(p.size(), 21u);
    for (int c = 0; c <= 20; ++c) {
        if (c >= 5 && c <= 10)
            EXPECT_EQ(std::make_pair(p[c].lo, p[c].hi), std::make_pair(10 + (c - 5), 30)) << c;
        else
            EXPECT_EQ(std::make_pair(p[c].lo, p[c].hi), std::make_pair(30, 0)) << c;  // empty (bottom, top)
    }
    IppiRect box;
    TrackedRect::RectFromProfile(&box, p, 5, 10, 5);
    EXPECT_TRUE(same(box, {5, 10, 5, 20}));
    TrackedRect::RectFromProfile(&box, p, 30, 40, 0);  // nothing in range
    EXPECT_TRUE(same(box, {0, 0, 10, 0}));

    TrackedRect huge;
    huge.SetMeasurement(0, 0, 2000000000, 5);  // no profile for an absurd box
    huge.BuildRowProfileMasked(&fw, &p, 24);
    EXPECT_TRUE(p.empty());
}

TEST(TrackedProfiles, SplitAtGapGivesTheLeftPart) {
    lensward::FrameWork fw;
    fw.m_components = {component(0, 0, 10, 30), component(20, 0, 10, 30)};
    struct Case {
        int gap;
        bool splits;
    } cases[] = {{10, true}, {19, true}, {20, false}, {40, false}};
    for (const Case& c : cases) {
        TrackedRect r = recordOver(fw, {0, 0, 30, 30});
        r.m_bSplitMade = 1;
        Profile p;
        r.BuildRowProfileMasked(&fw, &p, 3);
        std::vector<TrackedRect> made;
        EXPECT_EQ(r.SplitAtGap(41, p, c.gap, &made), c.splits) << c.gap;
        if (!c.splits) {
            EXPECT_TRUE(made.empty());
            EXPECT_TRUE(r.m_blobHistory.empty());
            continue;
        }
        ASSERT_EQ(made.size(), 1u);
        ASSERT_EQ(r.m_blobHistory.size(), 1u);
        EXPECT_EQ(r.m_blobHistory[0].frame, 41);
        EXPECT_TRUE(same(r.m_blobHistory[0].parts[0], {0, 0, 10, 30}));
        EXPECT_TRUE(same(r.m_blobHistory[0].parts[1], {20, 0, 10, 30}));
        EXPECT_TRUE(same(made[0].GetMeasuredRect(), {0, 0, 10, 30}));
        EXPECT_TRUE(same(made[0].GetRect(), {0, 0, 10, 30}));
        EXPECT_TRUE(same(r.GetMeasuredRect(), {20, 0, 10, 30}));
        EXPECT_EQ(made[0].m_bValid, 1);
        EXPECT_EQ(made[0].m_bSplitMade, 0);
        EXPECT_EQ(r.m_bSplitMade, 0);
        EXPECT_EQ(made[0].m_nSplitFrame, 40);
        EXPECT_EQ(r.m_nSplitFrame, 40);
        EXPECT_EQ(made[0].m_nReferenceFill, 500);
    }

    // Empty columns before the first filled one are no gap between parts.
    lensward::FrameWork lone;
    lone.m_components = {component(15, 0, 10, 30)};
    TrackedRect r = recordOver(lone, {0, 0, 25, 30});
    Profile p;
    r.BuildRowProfileMasked(&lone, &p, 3);
    std::vector<TrackedRect> made;
    EXPECT_FALSE(r.SplitAtGap(41, p, 4, &made));
}

TEST(TrackedProfiles, SplitAtGapByAreaGivesTheSmallerPart) {
    struct Case {
        IppiRect top, bottom, want;
    } cases[] = {
        {{0, 0, 10, 10}, {0, 20, 30, 30}, {0, 0, 10, 10}},   // small above
        {{0, 0, 30, 30}, {5, 40, 10, 10}, {5, 40, 10, 11}},  // small below: rows to the profile's end
    };
    for (const Case& c : cases) {
        lensward::FrameWork fw;
        fw.m_components = {component(c.top.x, c.top.y, c.top.width, c.top.height),
                           component(c.bottom.x, c.bottom.y, c.bottom.width, c.bottom.height)};
        const int h = c.bottom.y + c.bottom.height;
        TrackedRect r = recordOver(fw, {0, 0, 30, h});
        Profile p;
        r.BuildRowProfile(&fw, &p, 3);
        std::vector<TrackedRect> made;
        ASSERT_TRUE(r.SplitAtGapByArea(9, p, 20, &made));
        ASSERT_EQ(made.size(), 1u);
        const IppiRect got = made[0].GetMeasuredRect();
        EXPECT_TRUE(same(got, c.want)) << got.x << "," << got.y << "," << got.width << "," << got.height;
        EXPECT_TRUE(same(r.m_blobHistory.back().parts[0], c.want));
    }
}

TEST(TrackedProfiles, ProfileSplitOfATwoPersonBlob) {
    // One merged blob 40 wide: a person in columns 0-14 (full height), a low
    // valley in 15-19, a second person in 20-39 whose head is 5 rows lower.
    std::vector<ShapeSpan> ext;
    for (int c = 0; c <= 40; ++c) ext.push_back(c < 15 ? ShapeSpan{0, 60} : c < 20 ? ShapeSpan{40, 60} : ShapeSpan{5, 60});
    lensward::FrameWork fw;
    fw.m_components = {component(0, 0, 40, 60, ext)};
    TrackedRect r = recordOver(fw, {0, 0, 40, 60});
    Profile p;
    r.BuildRowProfileMasked(&fw, &p, 30);
    ASSERT_EQ(p.size(), 41u);

    r.SplitByProfile(50, {{30, 5}, {7, 0}}, p, 16);  // heads in any order
    ASSERT_EQ(r.m_blobHistory.size(), 1u);
    const auto& parts = r.m_blobHistory[0].parts;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(same(parts[0], {0, 0, 15, 60}));
    EXPECT_TRUE(same(parts[1], {15, 5, 25, 55}));

    // A person width that does not fit twice: one part, the whole box.
    r.SplitByProfile(52, {{7, 0}, {30, 5}}, p, 40);
    ASSERT_EQ(r.m_blobHistory.size(), 2u);
    ASSERT_EQ(r.m_blobHistory[1].parts.size(), 1u);
    EXPECT_TRUE(same(r.m_blobHistory[1].parts[0], {0, 0, 40, 60}));

    // An entry more than five frames old empties the history first.
    r.SplitByProfile(60, {{7, 0}, {30, 5}}, p, 16);
    EXPECT_EQ(r.m_blobHistory.size(), 1u);
    EXPECT_EQ(r.m_blobHistory[0].frame, 60);
}

TEST(TrackedProfiles, CopyFromShiftsTheHistoryOntoThePart) {
    // Source: boxes 0-2 centred at x 80, boxes 3-5 at x 20; newest entry splits
    // it into A (centre x 5) and B (centre x 35); d = (-15, 0).
    auto source = [] {
        TrackedRect s(3, 60, 0, 40, 20, 100, 100, 500, 40);
        s.m_nClass = 2;
        s.m_nClassConfidence = 70;
        s.m_nStillFrames = 4;
        s.m_bottomRight.vx = 1.5;
        s.m_velocityHistory[0].vxTopLeft = 9.0;
        for (int i = 1; i < 6; ++i) {
            const double x = i < 3 ? 60 : 0;
            s.m_topLeft.x = x;
            s.m_bottomRight.x = x + 40;
            s.PushHistory();
        }
        s.m_blobHistory.push_back({{{0, 0, 10, 20}, {30, 0, 10, 20}}, 40});
        return s;
    };
    TrackedRect s = source();
    TrackedRect n;
    n.CopyFrom(0, &s, 5);
    EXPECT_TRUE(same(n.GetMeasuredRect(), {0, 0, 10, 20}));
    EXPECT_TRUE(same(n.GetRect(), {0, 0, 10, 20}));
    EXPECT_TRUE(same(s.GetMeasuredRect(), {30, 0, 10, 20}));
    EXPECT_EQ(s.m_topLeft.vx, 1.5);  // top-left x velocity follows the bottom-right one
    EXPECT_EQ(n.m_nClass, 2);
    EXPECT_EQ(n.m_nClassConfidence, 70);
    EXPECT_EQ(n.m_nStillFrames, 4);
    EXPECT_EQ(n.m_bSplitMade, 1);
    EXPECT_EQ(n.m_nSplitFrame, 40);
    // Boxes 5, 4, 3 shifted lie between the parts; box 2 does not: the walk
    // stops there and boxes 0 and 1 are kept, moved onto the part.
    ASSERT_EQ(n.m_boxHistory.size(), 2u);
    ASSERT_EQ(n.m_velocityHistory.size(), 2u);
    EXPECT_TRUE(same(n.m_boxHistory[0], {45, 0, 40, 20}));
    EXPECT_EQ(n.m_velocityHistory[0].vxTopLeft, 9.0);

    // All boxes of the window between the parts (the oldest is not tested): no history.
    TrackedRect t = source();
    for (IppiRect& b : t.m_boxHistory) b.x = 0;
    TrackedRect m;
    m.CopyFrom(0, &t, 5);
    EXPECT_TRUE(m.m_boxHistory.empty());
    EXPECT_TRUE(m.m_velocityHistory.empty());

    // A part index past the entry, or no entry: nothing changes.
    TrackedRect u = source();
    TrackedRect k;
    k.CopyFrom(2, &u, 5);
    EXPECT_EQ(k.m_nLastSeenFrame, -1);
    EXPECT_TRUE(same(u.GetMeasuredRect(), {0, 0, 0, 0}));  // the source as it was
    u.m_blobHistory.clear();
    k.CopyFrom(0, &u, 5);
    EXPECT_EQ(k.m_nLastSeenFrame, -1);
}

TEST(TrackedProfiles, MovingApart) {
    struct Case {
        const char* what;
        int entries;
        std::vector<int> gaps;    // oldest first, cycled over the entries
        std::vector<int> widths;  // of the front part, cycled
        int backWidth;            // 0: as the front part
        bool splits;
        bool backSplit;
    } cases[] = {
        {"too few entries", 15, {20}, {10}, 0, false, false},
        {"steady pair", 16, {5}, {10}, 0, true, false},
        {"gap grew, size varies", 16, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 20}, {4, 20}, 0, true, false},
        {"gap shrank, no growth", 16, {14, 14, 14, 14, 14, 14, 14, 14, 2, 2, 2, 2, 2, 2, 2, 2}, {10}, 0, false, false},
        {"size varies, gap small", 16, {5}, {4, 20}, 0, false, false},
        {"front varies, back steady", 16, {5}, {4, 20}, 10, true, true},
    };
    for (const Case& c : cases) {
        TrackedRect r(3, 0, 0, 40, 20, 100, 100, 500, 40);
        r.SetMeasurement(0, 0, 40, 20);
        for (int i = 0; i < c.entries; ++i) {
            const int w = c.widths[i % c.widths.size()];
            const int g = c.gaps[i % c.gaps.size()];
            r.m_blobHistory.push_back({{{0, 0, w, 20}, {w + g, 0, c.backWidth ? c.backWidth : w, 20}}, i});
        }
        const IppiRect front = r.m_blobHistory.back().parts[0];
        const IppiRect back = r.m_blobHistory.back().parts[1];
        std::vector<TrackedRect> made;
        EXPECT_EQ(r.SplitMovingApart(30, &made), c.splits) << c.what;
        if (!c.splits) {
            EXPECT_TRUE(made.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(made.size(), 1u) << c.what;  // the back split finds one part left
        EXPECT_TRUE(same(made[0].GetMeasuredRect(), c.backSplit ? back : front)) << c.what;
        EXPECT_TRUE(same(r.GetMeasuredRect(), c.backSplit ? front : back)) << c.what;
        EXPECT_EQ(made[0].m_nClassConfidence, 100);  // not copied by a front or back split
        EXPECT_EQ(made[0].m_boxHistory.size(), 1u);  // the source's last boxes, unshifted
        for (size_t i = r.m_blobHistory.size() - 15; i < r.m_blobHistory.size(); ++i)
            EXPECT_EQ(r.m_blobHistory[i].parts.size(), 1u);
        EXPECT_EQ(r.m_blobHistory[0].parts.size(), 2u);  // older than the window: untouched
    }
}
