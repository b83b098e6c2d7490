// Alarm-object upkeep: the deletion pass over the pool, the reports of
// objects on a changed background near a border, the test whether an object
// still stands where it stopped, and the background-change test around the
// place where a track started.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outdoor_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// A model that offers only a background image (or none): the image's rows
// lie 32 bytes further apart than its width.
cv::Mat g_backgroundStore;
cv::Mat g_background;
uint8_t* fakeBackground(BgModel*, int32_t* step) {
    *step = static_cast<int32_t>(g_background.step);
    return g_background.data;
}
uint8_t* noBackground(BgModel*, int32_t* step) {
    *step = 0;
    return nullptr;
}

// Puts the fake model in place for the life of the guard.
struct ModelSwap {
    ModelSwap(OutdoorProbe& e, BgGetImageFn get) : e(e), saved(e.m_pBgModel) {
        ops = BgModel{};
        ops.GetBackground = get;
        e.m_pBgModel = &ops;
        g_backgroundStore = cv::Mat(OutdoorFixture::kH, OutdoorFixture::kW + 32, CV_8UC1, cv::Scalar(60));
        g_background = g_backgroundStore(cv::Rect(0, 0, OutdoorFixture::kW, OutdoorFixture::kH));
    }
    ~ModelSwap() { e.m_pBgModel = saved; }
    OutdoorProbe& e;
    BgModel* saved;
    BgModel ops;
};

}  // namespace

// Record 0 is deleted and the last record takes its place; that record is
// tested first in the next frame. Only a reported object's deletion is
// reported.
TEST(Upkeep, DeletionMovesTheLastRecordUpUntestedThisFrame) {
    OutdoorFixture f;
    FrameWork fw0 = f.next();
    alarmInfo* r0 = f.add(fw0, {10, 10, 10, 20});
    alarmInfo* r1 = f.add(fw0, {50, 10, 10, 20});
    alarmInfo* r2 = f.add(fw0, {90, 10, 10, 20});
    ASSERT_TRUE(r0 && r1 && r2);
    for (int k = 0; k < 6; ++k) f.next();
    FrameWork fw = f.next();  // frame 7
    // Unconfirmed objects go once unseen for 0.6 x lim = 6 frames.
    r0->m_iLastFrame = r2->m_iLastFrame = 0;
    r1->m_iLastFrame = f.e->m_iFrameNumber;
    r0->m_bReported = true;
    f.e->UpdateTrackedObjects(&fw);
    ASSERT_EQ(f.inUse(), 2);
    EXPECT_EQ(f.e->m_pool[0], r2) << "moved into the freed place";
    EXPECT_EQ(f.e->m_pool[1], r1);
    EXPECT_EQ(f.e->m_pendingDeleteIds, (std::vector<int32_t>{r0->m_iID}));

    FrameWork next = f.next();
    f.e->UpdateTrackedObjects(&next);
    ASSERT_EQ(f.inUse(), 1);
    EXPECT_EQ(f.e->m_pool[0], r1);
    EXPECT_EQ(f.e->m_pendingDeleteIds, (std::vector<int32_t>{r0->m_iID})) << "record 2 was never reported";
}

// After a settings change the frame numbers start again: a record last seen
// "in the future" counts as seen now and then ages as any other.
TEST(Upkeep, RestartedFrameNumbering) {
    OutdoorFixture f;
    FrameWork fw0 = f.next();
    alarmInfo* a = f.add(fw0, {10, 10, 10, 20});
    ASSERT_TRUE(a);
    a->m_iLastFrame = 5000;
    int deletedAt = -1;
    for (int k = 1; k <= 10 && deletedAt < 0; ++k) {
        FrameWork fw = f.next();
        f.e->UpdateTrackedObjects(&fw);
        if (f.inUse() == 0) deletedAt = k;
    }
    EXPECT_EQ(deletedAt, 7) << "seen at frame 1, unseen for 6 frames at frame 7";
}

TEST(IsStopped, AllThreeLastPlacesMustDifferFromTheBackgroundOverHalf) {
    struct Case {
        const char* name;
        BgGetImageFn model;
        int pathLen;
        int extra;  // differing pixels of column 24 in rows 20..
        bool stopped;
    } cases[] = {
        {"half of the oldest place", fakeBackground, 3, 0, false},
        {"one pixel more", fakeBackground, 3, 1, true},
        {"two places only", fakeBackground, 2, 10, false},
        {"no background image", noBackground, 3, 10, false},
        {"no background operation", nullptr, 3, 10, false},
    };
    for (const Case& c : cases) {
        OutdoorFixture f;
        ModelSwap swap(*f.e, c.model);
        // Only rows 20..29 of the background match the scene, so that rows
        // read with a wrong step would differ.
        g_backgroundStore.setTo(200);
        g_background.rowRange(20, 30).setTo(60);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {20, 20, 10, 10});
        ASSERT_TRUE(a);
        std::vector<IppiRect> path{{20, 20, 10, 10}, {22, 20, 10, 10}, {24, 20, 10, 10}};
        path.erase(path.begin(), path.begin() + (3 - c.pathLen));
        setPath(*a, path);
        // The current frame differs from the background (by 1) over the
        // places except columns 20..24: the fractions are 0.5, 0.7 and 0.9.
        f.grey(cv::Rect(25, 20, 9, 10)).setTo(61);
        f.grey(cv::Rect(24, 20, 1, c.extra)).setTo(59);
        FrameWork fw = f.next();
        EXPECT_EQ(f.e->IsStopped(a, &fw), c.stopped) << c.name;
    }
}

// Near a border a changed background is reported only for an object that
// still stands in its last places; elsewhere it is reported anyway.
TEST(Upkeep, ChangedBackgroundNearABorderNeedsAStoppedObject) {
    struct Case {
        const char* name;
        int newestX;
        BgGetImageFn model;
        int backgroundGrey;
        bool reported;
    } cases[] = {
        {"near the border, not stopped", 145, fakeBackground, 60, false},
        {"near the border, stopped", 145, fakeBackground, 0, true},
        {"near the border, no background", 145, noBackground, 0, false},
        {"inside", 100, noBackground, 0, true},
    };
    for (const Case& c : cases) {
        OutdoorFixture f;
        ModelSwap swap(*f.e, c.model);
        g_background.setTo(c.backgroundGrey);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {10, 60, 10, 20});
        ASSERT_TRUE(a);
        std::vector<IppiRect> path;
        for (int k = 0; k < 5; ++k) path.push_back({10 + 10 * k, 60, 10, 20});
        for (int k = 0; k < 3; ++k) path.push_back({c.newestX, 60, 10, 20});
        setPath(*a, path);
        a->m_bConfirmed = true;
        a->m_iBgChangeState = 2;  // found changed earlier
        a->m_iCountS = 1;         // so it is not taken for leaving
        for (int k = 0; k < 21; ++k) f.next();
        FrameWork fw = f.next();
        a->m_iLastFrame = f.e->m_iFrameNumber - 21;  // unseen for more than 2 x lim, not yet 14 R
        a->m_llLastMoveTime = fw.m_llSeconds;
        f.e->UpdateTrackedObjects(&fw);
        ASSERT_EQ(f.inUse(), 1) << c.name;
        EXPECT_EQ(objectIds(f.doc()), c.reported ? std::vector<int>{a->m_iID} : std::vector<int>{}) << c.name;
        EXPECT_EQ(f.e->m_reportedIds.size(), c.reported ? 1u : 0u) << c.name;
    }
}

// Boxes of P x 3P / 4 (P at least 50) around the start, compared with the
// snapshot: more than 1/16 changed by 20 or more is a change; more than 5 %
// foreground skips a box; at most 1/120 changed in the first box is static.
TEST(BackgroundChanged, BoxesThresholdsAndCounts) {
    // P = 30 is raised to 50: boxes of 50 x 37 (1850 pixels) at x 20, 15 and
    // 25 and y 32 for a start at (40, 40, 10, 20).
    struct Case {
        const char* name;
        int changed;    // snapshot pixels of the core region (x 30..59, y 40..59) moved by `by`
        int by;
        int foreground; // foreground pixels of the core region
        int pathLen;
        bool skip;      // the newest place overlaps the start
        bool result;
        int dC, dD, dS;
    } cases[] = {
        {"1/16 exceeded", 116, 40, 0, 3, false, true, 1, 1, 0},
        {"1/16 reached", 115, 40, 0, 3, false, false, 1, 0, 0},
        {"changes below 20 do not count", 116, 19, 0, 3, false, false, 1, 0, 1},
        {"1/120 is static", 15, 40, 0, 3, false, false, 1, 0, 1},
        {"above 1/120 is not", 16, 40, 0, 3, false, false, 1, 0, 0},
        {"5 % foreground skips every box", 116, 40, 93, 3, false, false, 0, 0, 0},
        {"below 5 % foreground", 116, 40, 92, 3, false, true, 1, 1, 0},
        {"overlapping boxes are skipped", 116, 40, 0, 3, true, false, 0, 0, 0},
        {"one path entry, one box", 116, 40, 0, 1, false, true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        OutdoorFixture f(Keys{}, 6, 30);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {40, 40, 10, 20});
        ASSERT_TRUE(a);
        const IppiRect newest = c.skip ? IppiRect{30, 40, 30, 30} : IppiRect{120, 90, 10, 20};
        std::vector<IppiRect> path{{40, 40, 10, 20}};
        for (int k = 1; k < c.pathLen; ++k) path.push_back(newest);
        setPath(*a, path);
        for (int n = 0; n < c.changed; ++n) a->m_bgSnapshot.at<uint8_t>(40 + n / 30, 30 + n % 30) = 60 + c.by;
        for (int n = 0; n < c.foreground; ++n) f.e->m_fgImage.at<uint8_t>(40 + n / 30, 30 + n % 30) = 255;
        FrameWork fw = f.next();
        const int C = a->m_iCountC, D = a->m_iCountD, S = a->m_iCountS;
        EXPECT_EQ(f.e->BackgroundChanged(a, &fw, true), c.result) << c.name;
        EXPECT_EQ(a->m_iCountC - C, c.dC) << c.name;
        EXPECT_EQ(a->m_iCountD - D, c.dD) << c.name;
        EXPECT_EQ(a->m_iCountS - S, c.dS) << c.name;
        if (c.result) {
            EXPECT_EQ(f.e->m_bgChanges.at<uint8_t>(40, 30), 40) << c.name << ": the view shows the first box";
            EXPECT_EQ(f.e->m_bgChanges.at<uint8_t>(60, 60), 0) << c.name;
        }
        if (c.skip) {
            EXPECT_TRUE(f.e->BackgroundChanged(a, &fw, false)) << c.name << ": compared when not skipping";
        }
    }
}

// The boxes beside the start, half the newest width to either side, are
// looked at from two and three path entries on; a change found there counts
// as compared even when the first box was not.
TEST(BackgroundChanged, SideBoxes) {
    // Boxes (P = 50) at x 20 (start), 15 (left) and 25 (right), 50 wide.
    struct Case {
        const char* name;
        int column;    // changed columns column .. column + 4
        int fgColumn;  // 95 foreground pixels in columns fgColumn .. + 4; -1 none
        IppiRect newest;
        int pathLen;
        bool changed;
        int dC;
    } cases[] = {
        {"left, start only", 15, -1, {120, 90, 10, 20}, 1, false, 1},
        {"left", 15, -1, {120, 90, 10, 20}, 2, true, 1},
        {"right, two entries", 70, -1, {120, 90, 10, 20}, 2, false, 1},
        {"right", 70, -1, {120, 90, 10, 20}, 3, true, 1},
        {"left, the start box covered", 15, 65, {120, 90, 10, 20}, 2, true, 1},
        // A newest place at the start box's edge overlaps it shrunk by P / 8.
        {"start box skipped by the overlap", 65, -1, {60, 40, 20, 20}, 2, false, 0},
        {"start box not overlapped", 65, -1, {73, 40, 20, 20}, 2, true, 1},
    };
    for (const Case& c : cases) {
        OutdoorFixture f(Keys{}, 6, 50);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {40, 40, 10, 20});
        ASSERT_TRUE(a);
        std::vector<IppiRect> path{{40, 40, 10, 20}};
        for (int k = 1; k < c.pathLen; ++k) path.push_back(c.newest);
        setPath(*a, path);
        for (int n = 0; n < 120; ++n) a->m_bgSnapshot.at<uint8_t>(32 + n / 5, c.column + n % 5) = 120;
        for (int n = 0; c.fgColumn >= 0 && n < 95; ++n) f.e->m_fgImage.at<uint8_t>(32 + n / 5, c.fgColumn + n % 5) = 255;
        FrameWork fw = f.next();
        EXPECT_EQ(f.e->BackgroundChanged(a, &fw, true), c.changed) << c.name;
        EXPECT_EQ(a->m_iCountC, c.dC) << c.name;
    }
    // 5 % of a box of 60 x 45 is 135 foreground pixels exactly: not above it.
    for (int fg : {135, 136}) {
        OutdoorFixture f(Keys{}, 6, 60);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {40, 40, 10, 20});
        for (int n = 0; n < 200; ++n) a->m_bgSnapshot.at<uint8_t>(40 + n / 30, 30 + n % 30) = 120;
        for (int n = 0; n < fg; ++n) f.e->m_fgImage.at<uint8_t>(40 + n / 30, 30 + n % 30) = 255;
        FrameWork fw = f.next();
        EXPECT_EQ(f.e->BackgroundChanged(a, &fw, true), fg == 135) << fg;
    }
    // Without a snapshot of the analysis size nothing is compared or counted.
    OutdoorFixture f;
    FrameWork fw0 = f.next();
    alarmInfo* a = f.add(fw0, {40, 40, 10, 20});
    a->m_bgSnapshot.release();
    FrameWork fw = f.next();
    EXPECT_FALSE(f.e->BackgroundChanged(a, &fw, true));
    EXPECT_EQ(a->m_iCountC + a->m_iCountD + a->m_iCountS, 0);
}

// At the image's right and bottom border the box ends one short of the last
// column and row.
TEST(BackgroundChanged, BoxesAtTheBorderEndOneShortOfIt) {
    // Start (150, 100, 8, 15), P = 50: box x 129..158, y 89..118 (900 pixels,
    // a change above 56 pixels).
    struct Case {
        const char* name;
        cv::Rect changed;
        bool result;
    } cases[] = {
        {"the last two columns", {158, 89, 2, 30}, false},
        {"two columns inside", {157, 89, 2, 30}, true},
        {"the last two rows", {129, 118, 30, 2}, false},
        {"two rows inside", {129, 117, 30, 2}, true},
    };
    for (const Case& c : cases) {
        OutdoorFixture f(Keys{}, 6, 50);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {150, 100, 8, 15});
        ASSERT_TRUE(a);
        a->m_bgSnapshot(c.changed).setTo(120);
        FrameWork fw = f.next();
        EXPECT_EQ(f.e->BackgroundChanged(a, &fw, false), c.result) << c.name;
    }
}
