// The two assignment strategies of the Outdoor matching (one greedy score
// matrix with several objects per component, or each component's own best
// object) and the start of new objects in a full pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/log.h"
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
    B->m_avgSpeedX = 0.5;  // against its last step: its merge speeds are kept as stored
    B->m_iLastSpeedY = 3;
    B->m_avgSpeedY = 1.5;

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
    EXPECT_DOUBLE_EQ(B->m_dMergeAvgSpeedX, 0.5);
    EXPECT_EQ(B->m_iMergeSpeedY, 3);
    EXPECT_DOUBLE_EQ(B->m_dMergeAvgSpeedY, 1.5);
    // Scores 0.1 x 10 / 22 + 0.1 + 0.4 closeness + 0.4: A 0 px away, B 1 px
    // (D3 = 60); B takes the component second, at 0.8 of its score.
    EXPECT_NEAR(A->m_dAvgScore, 0.1 * 10.0 / 22.0 + 0.1 + 0.4 + 0.4, 1e-9);
    EXPECT_NEAR(B->m_dAvgScore, 0.8 * (0.1 * 10.0 / 22.0 + 0.1 + 0.4 * (1.0 - 1.0 / 60.0) + 0.4), 1e-9);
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

// The merge state is taken when the merge begins, not again while it lasts;
// each change is logged once.
TEST(MergingOn, MergeStateIsTakenWhenTheMergeBegins) {
    LogLevels levels(8);
    hostlog::ScopedCapture log;
    OutdoorFixture f;
    FrameWork fw0 = f.next();
    alarmInfo* A = f.add(fw0, {40, 50, 10, 30});
    alarmInfo* B = f.add(fw0, {50, 50, 10, 30});
    ASSERT_TRUE(A && B);
    B->m_iLastSpeedY = 3;
    for (int k = 0; k < 2; ++k) {
        FrameWork fw = f.next();
        fw.m_components = {OutdoorFixture::comp({42, 50, 18, 30})};
        f.e->MatchObjects(&fw);
        ASSERT_TRUE(A->m_bMerged && B->m_bMerged) << "frame " << k;
        EXPECT_EQ(B->m_iLastSpeedY, 0) << "it did not move down";
        EXPECT_EQ(B->m_iMergeSpeedY, 3) << "frame " << k;
    }
    EXPECT_EQ(logged(log, 8, "  0 just merged"), 1);
    EXPECT_EQ(logged(log, 8, "  1 just merged"), 1);
    EXPECT_EQ(logged(log, 8, "  0 just unmerged") + logged(log, 8, "  1 just unmerged"), 0);
}

// An object takes a component only at a score above 0.01: here a merged
// object whose colour has gone, seen 20 frames ago exactly 3 half sides away
// scores 0.05 + 0.05 + 0.2 / 20 = 0.11.
TEST(MergingOn, LowScoresStillAssign) {
    OutdoorFixture f;  // 6 fps: G = 20
    FrameWork fw0 = f.next();
    alarmInfo* A = f.add(fw0, {100, 50, 10, 10});
    ASSERT_TRUE(A);
    for (int k = 0; k < 19; ++k) f.next();
    A->m_bMerged = true;  // colour centroid (0, 0, 0) stored, the component's is (3, 3, 3)
    A->m_bReported = true;
    FrameWork fw = f.next();
    fw.m_components = {OutdoorFixture::comp({130, 50, 10, 10}, 63)};
    f.e->MatchObjects(&fw);
    EXPECT_EQ(f.inUse(), 1);
    EXPECT_EQ(A->m_iLastFrame, f.e->m_iFrameNumber);
    EXPECT_NEAR(A->m_dAvgScore, 0.11, 1e-9);
}

// Two tracks whose paths have ended in the same rectangles for more than
// 3 x fps entries are one object: the shorter goes (the later of two of
// equal length).
TEST(MergingOn, SharedPathLongerThanThreeSecondsDeletesTheShorterTrack) {
    struct Case {
        int shared;  // with this frame's entry one more: 18 is kept, 19 (> 3 x 6) is not
        bool longerA;
        // B started on A's path: its first entry, shared too, is not counted.
        bool onA = false;
    } cases[] = {{17, true}, {18, true}, {18, false}, {18, true, true}, {19, true, true}};
    for (const Case& cs : cases) {
        const int shared = cs.shared;
        OutdoorFixture f;
        FrameWork fw0 = f.next();
        alarmInfo* A = f.add(fw0, {0, 50, 20, 30});
        alarmInfo* B = f.add(fw0, {5, 50, 20, 30});
        ASSERT_TRUE(A && B);
        std::vector<IppiRect> a{{0, 50, 20, 30}}, b{{5, 50, 20, 30}};
        if (cs.onA) b.clear();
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
        if (shared == 17 || (cs.onA && shared == 18)) {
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
    // Its score: 0.1 + 0.1 + 0.4 (1 - 1 / 60) + 0.4 / 1.
    EXPECT_NEAR(A->m_dAvgScore, 0.2 + 0.4 * (1.0 - 1.0 / 60.0) + 0.4, 1e-9);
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
    // With merging on the learning state makes no difference.
    OutdoorFixture h;
    h.e->m_iState = kStateLearning;
    FrameWork hw = h.next();
    hw.m_components = {OutdoorFixture::comp({44, 50, 10, 30})};
    EXPECT_TRUE(h.e->MatchObjects(&hw));
    EXPECT_EQ(h.inUse(), 1);

    // Equal scores (no match at all): the first remaining candidate first, so
    // new objects take their ids in component order. A frame without
    // components answers false.
    OutdoorFixture n(Keys{{"ObjectMerging", "0"}});
    FrameWork nw = n.next();
    nw.m_components = {OutdoorFixture::comp({10, 10, 4, 4}), OutdoorFixture::comp({60, 10, 4, 4}),
                       OutdoorFixture::comp({110, 10, 4, 4})};
    n.e->MatchObjects(&nw);
    ASSERT_EQ(n.inUse(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(n.rec(i).m_iID, i);
        EXPECT_EQ(n.rec(i).NewestRect().x, 10 + 50 * i);
    }
    FrameWork empty = n.next();
    EXPECT_FALSE(n.e->MatchObjects(&empty));
}

// A full pool makes room only for an object unmoved for more than 3 s (the
// first such in pool order), reporting its deletion and starting a fresh id.
TEST(FullPool, ReplacesOnlyAnObjectUnmovedForMoreThanThreeSeconds) {
    for (const char* merging : {"0", "1"}) {
        for (int unmoved : {3, 4}) {
            OutdoorFixture f(Keys{{"ObjectMerging", merging}});
            SpyClassifier* spy = f.spy();
            FrameWork fw0 = f.next();
            for (int i = 0; i < kAlarmPoolSize; ++i) ASSERT_TRUE(f.add(fw0, {i * 20, 2000, 4, 4}));
            FrameWork fw = f.next();
            for (int i = 0; i < kAlarmPoolSize; ++i) f.rec(i).m_llLastMoveTime = fw.m_llSeconds - 3;
            f.rec(57).m_llLastMoveTime = f.rec(80).m_llLastMoveTime = fw.m_llSeconds - unmoved;
            fw.m_components = {OutdoorFixture::comp({50, 50, 10, 30})};
            LogLevels levels(4);
            hostlog::ScopedCapture log;
            f.e->MatchObjects(&fw);
            const std::string what = std::string("merging ") + merging + ", unmoved " + std::to_string(unmoved);
            EXPECT_EQ(logged(log, 1, "MAX NUMBER OF ALARM OBJECTS REACHED; MAX_NUM_ALARMS=100"), 1) << what;
            EXPECT_EQ(logged(log, 1, "Alarm index 57 has not moved for 4 seconds. Replacing this alarm with new alarm."),
                      unmoved == 4 ? 1 : 0)
                << what;
            EXPECT_EQ(logged(log, 4, "No long standing alarms found. Not adding current alarm to alarm list."),
                      unmoved == 3 ? 1 : 0)
                << what;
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
            // The replaced record was released: the classifier forgets it.
            EXPECT_EQ(spy->removed, unmoved == 3 ? std::vector<int32_t>{} : std::vector<int32_t>{57}) << what;
        }
    }
}

// A full pool with no object to replace ends the frame's matching at the
// first component that needs a new object: merging off, a later candidate
// (a match scoring below 0) is not continued; merging on, a later shared
// component's duplicate track is not deleted.
TEST(FullPool, NoRoomEndsTheFramesMatching) {
    for (bool merging : {false, true}) {
        OutdoorFixture f(Keys{{"ObjectMerging", merging ? "1" : "0"}});
        FrameWork fw0 = f.next();
        for (int i = 0; i < kAlarmPoolSize; ++i) ASSERT_TRUE(f.add(fw0, {i * 20, 2000, 4, 4}));
        alarmInfo& A = f.rec(5);
        alarmInfo& B = f.rec(6);
        std::vector<IppiRect> a{{0, 50, 20, 30}, {1, 50, 20, 30}}, b{{5, 50, 20, 30}};
        for (int k = 0; k < 20; ++k) {
            a.push_back({10 + k, 50, 20, 30});
            b.push_back({10 + k, 50, 20, 30});
        }
        for (int k = 0; k < 30; ++k) f.next();
        if (merging) {
            setTrack(A, a, f.e->m_iFrameNumber);
            setTrack(B, b, f.e->m_iFrameNumber);
            A.m_iLastSpeedX = B.m_iLastSpeedX = 1;
        } else {
            setTrack(A, {{100, 100, 2, 2}}, f.e->m_iFrameNumber);
        }
        FrameWork fw = f.next();
        fw.m_bBgModelling = merging;
        for (int i = 0; i < kAlarmPoolSize; ++i) f.rec(i).m_llLastMoveTime = fw.m_llSeconds;
        fw.m_components = {OutdoorFixture::comp({10, 10, 4, 4}),
                           merging ? OutdoorFixture::comp({30, 50, 20, 30}) : OutdoorFixture::comp({60, 60, 100, 50})};
        const int before = A.m_iLastFrame;
        f.e->MatchObjects(&fw);
        EXPECT_EQ(f.inUse(), kAlarmPoolSize) << merging;
        EXPECT_EQ(f.e->m_alarmContext.m_iNextID, kAlarmPoolSize) << merging;
        if (merging) {
            EXPECT_TRUE(inPool(f, &B));
            EXPECT_TRUE(f.e->m_pendingDeleteIds.empty());
        } else {
            EXPECT_EQ(A.m_iLastFrame, before) << "continued after the pool refused a new object";
        }
    }
}

// A new object's background snapshot is the frame three frames before the
// one it starts in.
TEST(AddAlarm, SnapshotIsTheFrameThreeFramesBefore) {
    OutdoorFixture f;
    for (int g = 10; g <= 50; g += 10) {
        f.grey.setTo(g);
        f.next();
    }
    FrameWork fw = f.next();  // frame 6, grey 50 still; frame 3 was 30
    alarmInfo* a = f.add(fw, {10, 10, 4, 4});
    ASSERT_TRUE(a);
    ASSERT_FALSE(a->m_bgSnapshot.empty());
    EXPECT_EQ(cv::countNonZero(a->m_bgSnapshot != 30), 0);
}

// What the classifier is told: the number of confirmed objects (merging
// off), 1 for a continued object and the component index for a new one
// (merging on), always the oldest frame of the ring.
TEST(Classify, ObjectCountsAndTheOldestFrame) {
    for (bool merging : {false, true}) {
        OutdoorFixture f(Keys{{"ObjectMerging", merging ? "1" : "0"}});
        SpyClassifier* spy = f.spy();
        FrameWork fw0 = f.next();
        alarmInfo* A = f.add(fw0, {40, 50, 10, 30});
        alarmInfo* B = f.add(fw0, {50, 50, 10, 30});
        alarmInfo* C = f.add(fw0, {140, 2000, 4, 4});  // matches nothing
        ASSERT_TRUE(A && B && C);
        A->m_bConfirmed = C->m_bConfirmed = true;
        FrameWork fw = f.next();
        fw.m_components = {OutdoorFixture::comp({42, 50, 18, 30}), OutdoorFixture::comp({10, 10, 4, 4}),
                           OutdoorFixture::comp({100, 10, 4, 4})};
        spy->calls.clear();
        f.e->MatchObjects(&fw);
        const cv::Mat* oldest = &f.e->m_ring[static_cast<size_t>((fw.m_iRingIndex + 1) % kRingSize)];
        std::vector<std::pair<int, int>> got;  // (id, object count)
        for (const auto& c : spy->calls) {
            got.emplace_back(c.id, c.objectCount);
            EXPECT_EQ(c.frame, oldest) << merging;
        }
        std::sort(got.begin(), got.end());
        // Merging off: B (right on the blob's edge) takes it and two new
        // objects (ids 3, 4) follow, each told of the 2 confirmed objects.
        // Merging on: A and B share the blob.
        const std::vector<std::pair<int, int>> expected =
            merging ? std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {3, 1}, {4, 2}}
                    : std::vector<std::pair<int, int>>{{1, 2}, {3, 2}, {4, 2}};
        EXPECT_EQ(got, expected) << merging;
    }
}

// A continued object is leaving once the background where it started has
// been found changed a third time, tested only while the start was never
// seen unchanged (S) and fewer than 5 tests compared anything (C).
TEST(Continuation, LeavingAfterTheThirdChangeAtTheStart) {
    struct Case {
        int S, C, D;  // the counts before the frame
        bool leaving;
        int dAfter;
    } cases[] = {
        {0, 0, 2, true, 3}, {0, 0, 1, false, 2}, {1, 0, 2, false, 2}, {0, 5, 2, false, 2}, {0, 4, 2, true, 3},
    };
    for (const Case& c : cases) {
        OutdoorFixture f(Keys{}, 6, 30);  // boxes of 50 x 37 around the start (40, 40, 10, 20)
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {40, 40, 10, 20});
        ASSERT_TRUE(a);
        setPath(*a, {{40, 40, 10, 20}, {118, 90, 10, 20}});
        a->m_bReported = true;
        a->m_iCountS = c.S;
        a->m_iCountC = c.C;
        a->m_iCountD = c.D;
        a->m_bgSnapshot(cv::Rect(30, 40, 30, 7)).setTo(100);  // 210 pixels changed by 40
        FrameWork fw = f.next();
        fw.m_components = {OutdoorFixture::comp({120, 90, 10, 20})};
        f.e->MatchObjects(&fw);
        const std::string what = std::to_string(c.S) + "/" + std::to_string(c.C) + "/" + std::to_string(c.D);
        ASSERT_EQ(a->m_iLastFrame, f.e->m_iFrameNumber) << what;
        EXPECT_EQ(a->m_bLeaving, c.leaving) << what;
        EXPECT_EQ(a->m_iCountD, c.dAfter) << what;
        EXPECT_EQ(f.doc().find("<state>Leaving</state>") != std::string::npos, c.leaving) << what;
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
