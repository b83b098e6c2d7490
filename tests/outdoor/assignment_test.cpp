// The two assignment strategies of the Outdoor matching (one greedy score
// matrix with several objects per component, or each component's own best
// object) and the start of new objects in a full pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outdoor_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// Gives a record the path `rects` (oldest first), last seen at `lastFrame`,
// with the size ratios of the newest rectangle (P = 100).
void setTrack(alarmInfo& a, const std::vector<IppiRect>& rects, int lastFrame) {
    setPath(a, rects);
    a.m_iLastFrame = lastFrame;
    a.m_dWidthRatio = rects.back().width / 100.0;
    a.m_dHeightRatio = rects.back().height / 100.0;
}

bool sameRect(const IppiRect& a, const IppiRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool inPool(OutdoorFixture& f, const alarmInfo* a) {
    return std::find(f.e->m_pool, f.e->m_pool + f.inUse(), a) != f.e->m_pool + f.inUse();
}

bool pending(OutdoorFixture& f, int id) {
    const auto& p = f.e->m_pendingDeleteIds;
    return std::find(p.begin(), p.end(), id) != p.end();
}

}  // namespace

// Two objects walking together share one component; apart again, each takes
// its own piece, helped by the speeds and colours stored at the merge.
TEST(MergingOn, TwoObjectsMergeOnOneComponentAndUnmerge) {
    OutdoorFixture f;
    FrameWork fw0 = f.next();
    alarmInfo* A = f.add(fw0, {40, 50, 10, 30}, 16);  // colour centroid (1, 0, 0)
    alarmInfo* B = f.add(fw0, {56, 50, 10, 30}, 1);   // (0, 0, 1)
    ASSERT_TRUE(A && B);
    A->m_iLastSpeedX = 2;
    A->m_avgSpeedX = 2.0;
    B->m_iLastSpeedX = -2;
    B->m_avgSpeedX = -2.0;

    FrameWork fw1 = f.next();
    fw1.m_components = {OutdoorFixture::comp({42, 50, 22, 30})};
    EXPECT_TRUE(f.e->MatchObjects(&fw1));
    ASSERT_EQ(f.inUse(), 2) << "no new object for a component taken twice";
    for (alarmInfo* a : {A, B}) {
        EXPECT_TRUE(a->m_bMerged);
        EXPECT_EQ(a->m_iLastFrame, 1);
        EXPECT_TRUE(sameRect(a->NewestRect(), {42, 50, 22, 30}));
    }
    EXPECT_EQ(A->m_iMergeSpeedX, 2);
    EXPECT_DOUBLE_EQ(A->m_dMergeAvgSpeedX, 2.0);
    EXPECT_EQ(B->m_iMergeSpeedX, -2);
    EXPECT_DOUBLE_EQ(A->m_dMergeColourR, 1.0);
    EXPECT_DOUBLE_EQ(A->m_dMergeColourB, 0.0);
    EXPECT_DOUBLE_EQ(B->m_dMergeColourR, 0.0);
    EXPECT_DOUBLE_EQ(B->m_dMergeColourB, 1.0);
    const std::vector<int> ids = objectIds(f.doc());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), A->m_iID), 2) << "before and after the first update";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), B->m_iID), 2);

    FrameWork fw2 = f.next();
    fw2.m_components = {OutdoorFixture::comp({44, 50, 10, 30}, 16), OutdoorFixture::comp({52, 50, 10, 30}, 1)};
    f.e->MatchObjects(&fw2);
    EXPECT_EQ(f.inUse(), 2);
    EXPECT_FALSE(A->m_bMerged);
    EXPECT_FALSE(B->m_bMerged);
    EXPECT_TRUE(sameRect(A->NewestRect(), {44, 50, 10, 30}));
    EXPECT_TRUE(sameRect(B->NewestRect(), {52, 50, 10, 30}));
    EXPECT_EQ(objectIds(f.doc()), (std::vector<int>{A->m_iID, B->m_iID}));
}

// Two tracks whose paths have ended in the same rectangles for more than
// 3 x fps entries are one object: the shorter goes (the later of two of
// equal length).
TEST(MergingOn, SharedPathLongerThanThreeSecondsDeletesTheShorterTrack) {
    struct Case {
        int shared;  // with this frame's entry one more: 18 is kept, 19 (> 3 x 6) is not
        bool longerA;
    } cases[] = {{17, true}, {18, true}, {18, false}};
    for (const Case& cs : cases) {
        const int shared = cs.shared;
        OutdoorFixture f;
        FrameWork fw0 = f.next();
        alarmInfo* A = f.add(fw0, {0, 50, 20, 30});
        alarmInfo* B = f.add(fw0, {5, 50, 20, 30});
        ASSERT_TRUE(A && B);
        std::vector<IppiRect> a{{0, 50, 20, 30}}, b{{5, 50, 20, 30}};
        if (cs.longerA) a.push_back({1, 50, 20, 30});
        for (int k = 0; k < shared; ++k) {
            a.push_back({10 + k, 50, 20, 30});
            b.push_back({10 + k, 50, 20, 30});
        }
        for (int k = 0; k < 30; ++k) f.next();  // frames pass; both were seen in the last one
        setTrack(*A, a, f.e->m_iFrameNumber);
        setTrack(*B, b, f.e->m_iFrameNumber);
        A->m_iLastSpeedX = B->m_iLastSpeedX = 1;
        A->m_bReported = B->m_bReported = true;

        FrameWork fw = f.next();
        fw.m_components = {OutdoorFixture::comp({10 + shared, 50, 20, 30})};
        f.e->MatchObjects(&fw);
        EXPECT_EQ(A->m_iLastFrame, f.e->m_iFrameNumber);
        EXPECT_TRUE(inPool(f, A)) << "the longer track stays";
        if (shared == 17) {
            EXPECT_EQ(f.inUse(), 2);
            EXPECT_TRUE(inPool(f, B));
        } else {
            EXPECT_EQ(f.inUse(), 1);
            EXPECT_FALSE(inPool(f, B));
            EXPECT_TRUE(pending(f, B->m_iID)) << "its deletion is reported";
        }
    }
}

// Two components each shared by two tracks, both shorter tracks due in the
// same frame: the first deletion moves the last record of the pool, and the
// second must still delete the right one.
TEST(MergingOn, TwoSharedComponentsInOneFrame) {
    OutdoorFixture f;
    FrameWork fw0 = f.next();
    alarmInfo* A = f.add(fw0, {0, 20, 10, 20});
    alarmInfo* B = f.add(fw0, {4, 20, 10, 20});
    alarmInfo* C = f.add(fw0, {100, 70, 10, 20});
    alarmInfo* D = f.add(fw0, {104, 70, 10, 20});
    ASSERT_TRUE(A && B && C && D);
    for (int k = 0; k < 30; ++k) f.next();
    std::vector<IppiRect> a{{0, 20, 10, 20}, {1, 20, 10, 20}}, b{{4, 20, 10, 20}};
    std::vector<IppiRect> c{{100, 70, 10, 20}, {101, 70, 10, 20}}, d{{104, 70, 10, 20}};
    for (int k = 0; k < 20; ++k) {
        a.push_back({10 + k, 20, 10, 20});
        b.push_back({10 + k, 20, 10, 20});
        c.push_back({110 - k, 70, 10, 20});
        d.push_back({110 - k, 70, 10, 20});
    }
    setTrack(*A, a, f.e->m_iFrameNumber);
    setTrack(*B, b, f.e->m_iFrameNumber);
    setTrack(*C, c, f.e->m_iFrameNumber);
    setTrack(*D, d, f.e->m_iFrameNumber);
    A->m_iLastSpeedX = B->m_iLastSpeedX = 1;
    C->m_iLastSpeedX = D->m_iLastSpeedX = -1;

    FrameWork fw = f.next();
    fw.m_components = {OutdoorFixture::comp({30, 20, 10, 20}), OutdoorFixture::comp({90, 70, 10, 20})};
    f.e->MatchObjects(&fw);
    EXPECT_EQ(f.inUse(), 2);
    EXPECT_TRUE(inPool(f, A));
    EXPECT_TRUE(inPool(f, C));
    EXPECT_FALSE(inPool(f, B));
    EXPECT_FALSE(inPool(f, D));
    EXPECT_TRUE(pending(f, B->m_iID));
    EXPECT_TRUE(pending(f, D->m_iID));
}

// A component whose best object went to a better-scoring component looks
// again; finding none, it becomes a new object.
TEST(MergingOff, TheLoserSearchesAgainAndBecomesNew) {
    OutdoorFixture f(Keys{{"ObjectMerging", "0"}});
    FrameWork fw0 = f.next();
    alarmInfo* A = f.add(fw0, {40, 50, 10, 30});
    ASSERT_TRUE(A);
    FrameWork fw = f.next();
    // The weaker candidate (4 px away) comes first in the list.
    fw.m_components = {OutdoorFixture::comp({44, 50, 10, 30}), OutdoorFixture::comp({41, 50, 10, 30})};
    EXPECT_TRUE(f.e->MatchObjects(&fw));
    ASSERT_EQ(f.inUse(), 2);
    EXPECT_TRUE(sameRect(A->NewestRect(), {41, 50, 10, 30}));
    EXPECT_EQ(f.rec(1).m_iID, 1);
    EXPECT_TRUE(sameRect(f.rec(1).NewestRect(), {44, 50, 10, 30}));
    EXPECT_EQ(objectIds(f.doc()), (std::vector<int>{0, 0})) << "new objects are written from their first match on";

    // While the engine learns, nothing is matched or started.
    OutdoorFixture g(Keys{{"ObjectMerging", "0"}});
    g.e->m_iState = kStateLearning;
    FrameWork gw = g.next();
    gw.m_components = {OutdoorFixture::comp({44, 50, 10, 30})};
    g.e->MatchObjects(&gw);
    EXPECT_EQ(g.inUse(), 0);
}

// A full pool makes room only for an object unmoved for more than 3 s (the
// first such in pool order), reporting its deletion and starting a fresh id.
TEST(FullPool, ReplacesOnlyAnObjectUnmovedForMoreThanThreeSeconds) {
    for (const char* merging : {"0", "1"}) {
        for (int unmoved : {3, 4}) {
            OutdoorFixture f(Keys{{"ObjectMerging", merging}});
            FrameWork fw0 = f.next();
            for (int i = 0; i < kAlarmPoolSize; ++i) ASSERT_TRUE(f.add(fw0, {i * 20, 2000, 4, 4}));
            FrameWork fw = f.next();
            for (int i = 0; i < kAlarmPoolSize; ++i) f.rec(i).m_llLastMoveTime = fw.m_llSeconds - 3;
            f.rec(57).m_llLastMoveTime = f.rec(80).m_llLastMoveTime = fw.m_llSeconds - unmoved;
            fw.m_components = {OutdoorFixture::comp({50, 50, 10, 30})};
            f.e->MatchObjects(&fw);
            const std::string what = std::string("merging ") + merging + ", unmoved " + std::to_string(unmoved);
            EXPECT_EQ(f.inUse(), kAlarmPoolSize) << what;
            if (unmoved == 3) {
                EXPECT_EQ(f.e->m_alarmContext.m_iNextID, kAlarmPoolSize) << what;
                EXPECT_EQ(f.doc(), "") << what;
            } else {
                EXPECT_EQ(deletesOf(f.doc(), 57), 1) << what;
                EXPECT_EQ(f.rec(57).m_iID, kAlarmPoolSize) << what;
                EXPECT_TRUE(sameRect(f.rec(57).NewestRect(), {50, 50, 10, 30})) << what;
                EXPECT_EQ(f.rec(80).m_iID, 80) << what;
            }
        }
    }
}

// Merging off: the record that a full pool re-starts for one component may
// still be named by a later candidate; it must not be continued in the frame
// it was started in.
TEST(FullPool, AReplacedRecordStillNamedIsNotContinued) {
    OutdoorFixture f(Keys{{"ObjectMerging", "0"}});
    FrameWork fw0 = f.next();
    for (int i = 0; i < kAlarmPoolSize; ++i)
        ASSERT_TRUE(f.add(fw0, i == 5 ? IppiRect{100, 100, 2, 2} : IppiRect{i * 20, 2000, 4, 4}));
    FrameWork fw = f.next();
    fw.m_bBgModelling = false;
    for (int i = 0; i < kAlarmPoolSize; ++i) f.rec(i).m_llLastMoveTime = fw.m_llSeconds;
    f.rec(5).m_llLastMoveTime = fw.m_llSeconds - 4;
    // The first component matches nothing (score 0); the second overlaps
    // record 5 with a score below 0, so the first is taken first.
    fw.m_components = {OutdoorFixture::comp({10, 10, 4, 4}), OutdoorFixture::comp({60, 60, 100, 50})};
    f.e->MatchObjects(&fw);
    EXPECT_EQ(deletesOf(f.doc(), 5), 1);
    alarmInfo& r = f.rec(5);
    EXPECT_EQ(r.m_iID, kAlarmPoolSize);
    ASSERT_EQ(r.m_path.size(), 1u) << "continued in the frame it was started in";
    EXPECT_TRUE(sameRect(r.NewestRect(), {10, 10, 4, 4}));
    EXPECT_EQ(f.e->m_alarmContext.m_iNextID, kAlarmPoolSize + 1);
}
