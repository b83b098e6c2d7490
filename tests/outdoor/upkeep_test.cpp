// Alarm-object upkeep: the deletion pass over the pool, the reports of
// objects on a changed background near a border, the test whether an object
// still stands where it stopped, and the background-change test around the
// place where a track started.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostapi/log.h"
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
    {
        LogLevels levels(8);
        hostlog::ScopedCapture log;
        f.e->UpdateTrackedObjects(&fw);
        EXPECT_EQ(logged(log, 8, "Object 0/3 deleted"), 1);
    }
    ASSERT_EQ(f.inUse(), 2);
    EXPECT_EQ(f.e->m_pool[0], r2) << "moved into the freed place";
    EXPECT_EQ(f.e->m_pool[1], r1);
    EXPECT_EQ(f.e->m_pool[2], r0) << "the released record stays in the pool";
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

// Each of the three places must differ over more than half of its own
// area, counted over the whole rectangle even where it leaves the image.
TEST(IsStopped, EachPlaceOverHalfOfItsWholeArea) {
    struct Case {
        const char* name;
        std::vector<IppiRect> places;
        std::vector<int> columns;  // columns differing by 1 in rows 20..29
        std::vector<cv::Point> pixels;  // and these pixels
        bool stopped;
        const char* line = nullptr;  // the log line, when checked
    } cases[] = {
        // Places at x 20, 22 and 24 (10 x 10): 6, 5 and 6 columns of each.
        {"half of the middle place", {{20, 20, 10, 10}, {22, 20, 10, 10}, {24, 20, 10, 10}},
         {20, 21, 24, 25, 26, 27, 30, 32}, {}, false, "Stopped? 0.600 0.500 0.600"},
        {"one pixel more of it", {{20, 20, 10, 10}, {22, 20, 10, 10}, {24, 20, 10, 10}},
         {20, 21, 24, 25, 26, 27, 30, 32}, {{22, 20}}, true},
        // 6, 6 and 5 columns.
        {"half of the newest place", {{20, 20, 10, 10}, {22, 20, 10, 10}, {24, 20, 10, 10}},
         {20, 22, 24, 25, 26, 27, 30}, {}, false},
        {"one pixel more of it", {{20, 20, 10, 10}, {22, 20, 10, 10}, {24, 20, 10, 10}},
         {20, 22, 24, 25, 26, 27, 30}, {{32, 20}}, true},
        // Half, 0.6 and 0.7 of the places lie inside the image, all differing.
        {"places leaving the image", {{-5, 20, 10, 10}, {-4, 20, 10, 10}, {-3, 20, 10, 10}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, false, "Stopped? 0.500 0.600 0.700"},
    };
    for (const Case& c : cases) {
        OutdoorFixture f;
        ModelSwap swap(*f.e, fakeBackground);  // all 60, as the scene
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {20, 20, 10, 10});
        ASSERT_TRUE(a);
        setPath(*a, c.places);
        for (int x : c.columns) f.grey(cv::Rect(x, 20, 1, 10)).setTo(61);
        for (const cv::Point& p : c.pixels) f.grey.at<uint8_t>(p) = 61;
        FrameWork fw = f.next();
        LogLevels levels(8);
        hostlog::ScopedCapture log;
        EXPECT_EQ(f.e->IsStopped(a, &fw), c.stopped) << c.name;
        if (c.line) {
            EXPECT_EQ(logged(log, 8, c.line), 1) << c.name;
        }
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
        int newestY = 60;
        IppiRect start{10, 60, 10, 20};  // the first five places go right from here in steps of 10
        int bgChangeState = 2;
        int referenceGrey = -1;  // the slow-average image, when set
    } cases[] = {
        {"near the border, not stopped", 145, fakeBackground, 60, false},
        {"near the border, stopped", 145, fakeBackground, 0, true},
        {"near the border, no background", 145, noBackground, 0, false},
        {"inside", 100, noBackground, 0, true},
        // The border's 10 px on each side (160 x 120; places 10 x 20).
        {"right edge at 150", 140, fakeBackground, 60, true},
        {"right edge at 151", 141, fakeBackground, 60, false},
        {"left edge at 10", 10, fakeBackground, 60, true, 60, {80, 60, 10, 20}},
        {"left edge at 9", 9, fakeBackground, 60, false, 60, {80, 60, 10, 20}},
        {"top edge at 10", 70, fakeBackground, 60, true, 10, {70, 70, 10, 20}},
        {"top edge at 9", 70, fakeBackground, 60, false, 9, {70, 70, 10, 20}},
        {"bottom edge at 110", 70, fakeBackground, 60, true, 90, {70, 10, 10, 20}},
        {"bottom edge at 111", 70, fakeBackground, 60, false, 91, {70, 10, 10, 20}},
        // Not tested yet: the newest place against the slow-average image.
        {"reference as the scene", 100, noBackground, 0, false, 60, {10, 60, 10, 20}, 0, 60},
        {"reference changed", 100, noBackground, 0, true, 60, {10, 60, 10, 20}, 0, 0},
    };
    for (const Case& c : cases) {
        OutdoorFixture f;
        ModelSwap swap(*f.e, c.model);
        g_background.setTo(c.backgroundGrey);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {10, 60, 10, 20});
        ASSERT_TRUE(a);
        std::vector<IppiRect> path;
        for (int k = 0; k < 5; ++k) path.push_back({c.start.x + 10 * k, c.start.y, 10, 20});
        for (int k = 0; k < 3; ++k) path.push_back({c.newestX, c.newestY, 10, 20});
        setPath(*a, path);
        if (c.referenceGrey >= 0) f.e->m_runningAvg8.setTo(c.referenceGrey);
        a->m_bConfirmed = true;
        a->m_iBgChangeState = c.bgChangeState;  // 2: found changed earlier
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

// An object the deletion rules take for leaving is reported as leaving only
// when the start's background has come back changed, unless it was found
// leaving before.
TEST(Upkeep, LeavingNeedsAChangedStartUnlessFoundBefore) {
    struct Case {
        const char* name;
        bool wasLeaving;
        bool startChanged;
        bool reported;
        int dD;
    } cases[] = {
        {"start changed", false, true, true, 1},
        {"start as before", false, false, false, 0},
        {"found leaving before", true, false, true, 0},
    };
    for (const Case& c : cases) {
        OutdoorFixture f(Keys{}, 6, 30);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {40, 40, 10, 20});
        ASSERT_TRUE(a);
        // Far from the start and within 30 px of the right border.
        setPath(*a, {{40, 40, 10, 20}, {80, 90, 10, 20}, {130, 90, 10, 20}});
        a->m_bConfirmed = true;
        a->m_bLeaving = c.wasLeaving;
        if (c.startChanged) a->m_bgSnapshot(cv::Rect(30, 40, 30, 7)).setTo(100);
        for (int k = 0; k < 21; ++k) f.next();
        FrameWork fw = f.next();
        a->m_iLastFrame = f.e->m_iFrameNumber - 21;
        a->m_llLastMoveTime = fw.m_llSeconds;
        f.e->UpdateTrackedObjects(&fw);
        ASSERT_EQ(f.inUse(), 1) << c.name;
        EXPECT_EQ(objectIds(f.doc()), c.reported ? std::vector<int>{a->m_iID} : std::vector<int>{}) << c.name;
        EXPECT_EQ(f.doc().find("<state>Leaving</state>") != std::string::npos, c.reported) << c.name;
        EXPECT_EQ(a->m_iCountD, c.dD) << c.name;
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
        int fgValue = 255;
    } cases[] = {
        {"1/16 exceeded", 116, 40, 0, 3, false, true, 1, 1, 0},
        {"1/16 reached", 115, 40, 0, 3, false, false, 1, 0, 0},
        {"changes below 20 do not count", 116, 19, 0, 3, false, false, 1, 0, 1},
        {"changes of 20 count", 116, 20, 0, 3, false, true, 1, 1, 0},
        {"foreground of 1 counts", 116, 40, 93, 3, false, false, 0, 0, 0, 1},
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
        for (int n = 0; n < c.foreground; ++n)
            f.e->m_fgImage.at<uint8_t>(40 + n / 30, 30 + n % 30) = static_cast<uint8_t>(c.fgValue);
        FrameWork fw = f.next();
        const int C = a->m_iCountC, D = a->m_iCountD, S = a->m_iCountS;
        EXPECT_EQ(f.e->BackgroundChanged(a, &fw, true), c.result) << c.name;
        EXPECT_EQ(a->m_iCountC - C, c.dC) << c.name;
        EXPECT_EQ(a->m_iCountD - D, c.dD) << c.name;
        EXPECT_EQ(a->m_iCountS - S, c.dS) << c.name;
        if (c.result) {
            EXPECT_EQ(f.e->m_bgChanges.at<uint8_t>(40, 30), c.by) << c.name << ": the view shows the first box";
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
        int dS = -1;  // checked when not -1
    } cases[] = {
        {"left, start only", 15, -1, {120, 90, 10, 20}, 1, false, 1},
        {"left", 15, -1, {120, 90, 10, 20}, 2, true, 1},
        {"right, two entries", 70, -1, {120, 90, 10, 20}, 2, false, 1},
        {"right", 70, -1, {120, 90, 10, 20}, 3, true, 1},
        {"left, the start box covered", 15, 65, {120, 90, 10, 20}, 2, true, 1},
        // A newest place at the start box's edge overlaps it shrunk by P / 8.
        {"start box skipped by the overlap", 65, -1, {60, 40, 20, 20}, 2, false, 0},
        {"start box not overlapped", 65, -1, {73, 40, 20, 20}, 2, true, 1},
        {"start box overlapped 6 px in", 65, -1, {63, 40, 20, 20}, 2, false, 0},
        {"start box overlapped 5 px in", 65, -1, {64, 40, 20, 20}, 2, true, 1},
        // Side boxes whose centre leaves the image are skipped: 45 - 50 < 0,
        // 45 + 115 = 160.
        {"left centre off the image", 15, -1, {55, 90, 100, 20}, 2, false, 1},
        {"right centre at the width", 135, -1, {-70, 90, 230, 20}, 3, false, 1},
        // A side box covered by foreground undoes the static start.
        {"a covered side box", 70, 15, {120, 90, 10, 20}, 2, false, 1, 0},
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
        if (c.dS >= 0) {
            EXPECT_EQ(a->m_iCountS, c.dS) << c.name;
        }
    }
    // The view gets the first box always and a side box only once it found
    // a change, which ends the test: 10 changed pixels in column 15 (left box
    // only) and 10 or 120 in the columns from 40.
    for (int inStart : {10, 120}) {
        OutdoorFixture f(Keys{}, 6, 50);
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {40, 40, 10, 20});
        setPath(*a, {{40, 40, 10, 20}, {120, 90, 10, 20}});
        a->m_bgSnapshot(cv::Rect(15, 32, 1, 10)).setTo(120);
        for (int n = 0; n < inStart; ++n) a->m_bgSnapshot.at<uint8_t>(32 + n / 5, 40 + n % 5) = 120;
        FrameWork fw = f.next();
        LogLevels levels(8);
        hostlog::ScopedCapture log;
        EXPECT_EQ(f.e->BackgroundChanged(a, &fw, true), inStart == 120);
        // Compared, changed, static (10 changes are at most 1850 / 120).
        EXPECT_EQ(logged(log, 8, inStart == 120 ? "BackgroundChanged -  0 CD " : "BackgroundChanged -  0 C S"), 1);
        EXPECT_EQ(f.e->m_bgChanges.at<uint8_t>(32, 40), 60) << inStart;
        EXPECT_EQ(f.e->m_bgChanges.at<uint8_t>(32, 15), 0) << inStart;
    }
    // The boxes take P at the start's bottom row (50 at row 60), not at the
    // newest place's (100 at row 110, where the 120 changes are too few).
    {
        OutdoorFixture f(Keys{}, 6, 50);
        ASSERT_TRUE(f.cfg->SetPerspective(60, 50, 110, 100));
        FrameWork fw0 = f.next();
        alarmInfo* a = f.add(fw0, {40, 40, 10, 20});
        setPath(*a, {{40, 40, 10, 20}, {120, 90, 10, 20}});
        a->m_bgSnapshot(cv::Rect(40, 32, 5, 24)).setTo(120);
        FrameWork fw = f.next();
        EXPECT_TRUE(f.e->BackgroundChanged(a, &fw, true));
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
