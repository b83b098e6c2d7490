// The engine's background update: the reset path, motion-image marks, frame
// differencing with modelling off, ghost removal and the exclusion mask.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_bg_model.h"
#include "hostapi/types.h"
#include "settings_probe.h"

using namespace lensward;
using namespace lensward::testing;

TEST(BackgroundUpdate, ResetRelearnsAndRestartsObstructionCounters) {
    FakeModels models;
    auto cfg = makeConfig(64, 48, 6);
    SettingsProbe e(cfg.get());
    const FakeModel& m = *fakes().created[0];
    for (int i = 0; i < 4; ++i) e.frame(cv::Mat(48, 64, CV_8UC1, cv::Scalar(9)), i);
    e.m_iConcurrentFrames = 5;
    e.m_iNumberFramesFromPrev = 4;
    e.m_fgImage.setTo(3);
    FrameWork fw = e.frame(cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), 777, true);
    e.UpdateBackground(&fw);
    EXPECT_EQ(m.resetCalls, 1);
    EXPECT_EQ(m.processCalls, 0);
    EXPECT_EQ(e.obstructionTests, 0);
    EXPECT_EQ(cv::countNonZero(e.m_fgImage), 0);
    EXPECT_EQ(e.m_llLastBgResetTime, 777);
    EXPECT_EQ(e.m_iConcurrentFrames, 0);
    EXPECT_EQ(e.m_iNumberFramesFromPrev, 0);
    EXPECT_EQ(e.m_iBackoffRefFrame, e.m_iFrameNumber - 50);

    FrameWork next = e.frame(cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), 778);
    e.UpdateBackground(&next);
    EXPECT_EQ(m.processCalls, 1);
    EXPECT_EQ(e.obstructionTests, 1);
}

TEST(BackgroundUpdate, MotionImageFarPixelsJoinForeground) {
    FakeModels models;
    fakes().offerMotion = true;
    auto cfg = makeConfig(16, 8, 6);
    cfg->SetIniString("RemoveGhostPixels", "0");
    SettingsProbe e(cfg.get());
    FakeModel& m = *fakes().created[0];
    m.motion[5] = 200;
    m.motion[17] = 199;
    m.motion[40] = 200;
    FrameWork fw = e.frame(cv::Mat(8, 16, CV_8UC1, cv::Scalar(0)), 1);
    e.UpdateBackground(&fw);
    EXPECT_EQ(e.fgAtObstructionTest, 0) << "the obstruction test sees the model's foreground alone";
    EXPECT_EQ(cv::countNonZero(e.m_fgImage), 2);
    EXPECT_EQ(e.m_fgImage.at<uint8_t>(0, 5), 255);
    EXPECT_EQ(e.m_fgImage.at<uint8_t>(2, 8), 255);
}

TEST(BackgroundUpdate, FrameDifferencingWhenModellingOff) {
    FakeModels models;
    auto cfg = makeConfig(40, 30, 6);
    SettingsProbe e(cfg.get());
    cv::Mat still(30, 40, CV_8UC1);
    cv::randu(still, 100, 150);
    FrameWork f1 = e.frame(still, 1, false, false);
    e.UpdateBackground(&f1);
    FrameWork f2 = e.frame(still, 2, false, false);
    e.UpdateBackground(&f2);
    EXPECT_EQ(cv::countNonZero(e.m_fgImage), 0);

    // A block moved by 40: only the part whose whole 7x7 neighbourhood changed survives.
    cv::Mat moved = still.clone();
    moved(cv::Rect(10, 5, 12, 12)) += 40;
    FrameWork f3 = e.frame(moved, 3, false, false);
    e.UpdateBackground(&f3);
    EXPECT_EQ(fakes().created[0]->processCalls, 0);
    EXPECT_EQ(e.obstructionTests, 0) << "no obstruction test without modelling";
    EXPECT_EQ(cv::countNonZero(e.m_fgImage), 6 * 6);
    EXPECT_EQ(cv::countNonZero(e.m_fgImage(cv::Rect(13, 8, 6, 6)) == 40), 6 * 6);
    FrameWork f4 = e.frame(still, 4, true, false);
    e.UpdateBackground(&f4);
    EXPECT_EQ(cv::countNonZero(e.m_fgImage), 0) << "a reset frame has no difference";
}

// Process copies the frame into the foreground, so a scene of constant
// non-zero value is "foreground" the model never loses: only the change
// history removes it.
TEST(BackgroundUpdate, GhostPixelsRemovedAfterHistoryLength) {
    const int fps[] = {1, 3, 6, 12, 24};
    const int len[] = {1, 4, 8, 16, 31};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(fps[k]);
        FakeModels models;
        auto cfg = makeConfig(16, 8, fps[k]);
        SettingsProbe e(cfg.get());
        ASSERT_EQ(e.m_iHistoryLength, len[k]);
        cv::Mat base(8, 16, CV_8UC1, cv::Scalar(100));
        FrameWork f0 = e.frame(base, 1, true);
        e.UpdateBackground(&f0);
        cv::Mat changed = base.clone();
        changed.at<uint8_t>(2, 3) = 130;
        FrameWork f1 = e.frame(changed, 2);
        e.UpdateBackground(&f1);
        EXPECT_EQ(cv::countNonZero(e.m_fgImage), 1);
        for (int q = 1; q <= len[k]; ++q) {
            FrameWork fq = e.frame(changed, 2 + q);
            e.UpdateBackground(&fq);
            EXPECT_EQ(e.m_fgImage.at<uint8_t>(2, 3), q < len[k] ? 130 : 0) << "quiet frame " << q;
        }
    }
}

namespace {

void setPath(alarmInfo* a, int entries, IppiRect first, IppiRect newest) {
    a->m_path.clear();
    for (int i = 0; i < entries; ++i) {
        PathInfo p{};
        PathInfo_ctor(&p, i + 1 == entries ? &newest : &first, i);
        a->m_path.push_back(p);
    }
}

}  // namespace

TEST(BackgroundUpdate, ExclusionMaskOnlyWhileForegroundUnderAQuarter) {
    FakeModels models;
    auto cfg = makeConfig(40, 30, 6);
    cfg->SetIniString("UseMHITime", "1");
    cfg->SetIniString("RemoveGhostPixels", "0");
    SettingsProbe e(cfg.get());
    const FakeModel& m = *fakes().created[0];
    setPath(e.m_pool[0], 12, {2, 2, 8, 8}, {3, 3, 8, 8});      // long and still: learned
    setPath(e.m_pool[1], 9, {20, 10, 4, 4}, {20, 10, 4, 4});   // young: kept out (16 px)
    setPath(e.m_pool[2], 12, {0, 20, 8, 8}, {3, 22, 8, 8});    // moved 3 (3.6 truncated) > 8 / 4: kept out (64 px)
    setPath(e.m_pool[3], 12, {30, 0, 6, 6}, {40, 26, 6, 6});   // beyond the image: nothing to mark
    setPath(e.m_pool[4], 3, {0, 0, 4, 4}, {0, 0, 4, 4});       // not in use
    e.m_uAlarmsInUse = 4;

    struct Cover { int pixels; int expectMarked; };
    const int w = 40, h = 30;
    const Cover covers[] = {{0, 16 + 64}, {w * h / 4 - 1, 16 + 64}, {w * h / 4, 0}, {w * h / 3, 0}};
    for (const Cover& c : covers) {
        SCOPED_TRACE(c.pixels);
        cv::Mat img(h, w, CV_8UC1, cv::Scalar(0));
        for (int i = 0; i < c.pixels; ++i) img.at<uint8_t>(i / w, i % w) = 1;
        FrameWork fw = e.frame(img, c.pixels + 10);
        e.UpdateBackground(&fw);
        e.UpdateBackgroundModel(&fw);
        EXPECT_EQ(m.updateMaskSet, c.expectMarked);
    }

    // Without UseMHITime the model learns with no mask.
    auto plain = makeConfig(40, 30, 6, 9);
    SettingsProbe p(plain.get());
    FrameWork fw = p.frame(cv::Mat(h, w, CV_8UC1, cv::Scalar(0)), 1);
    p.UpdateBackgroundModel(&fw);
    EXPECT_EQ(fakes().created.back()->updateMaskSet, -1);
}

// A reset clears the change history too: a pixel that changed just before
// the reset and is still afterwards loses its foreground at once.
TEST(BackgroundUpdate, ResetClearsTheChangeHistory) {
    FakeModels models;
    auto cfg = makeConfig(16, 8, 3);  // history of 4 frames
    SettingsProbe e(cfg.get());
    cv::Mat base(8, 16, CV_8UC1, cv::Scalar(100));
    cv::Mat changed = base.clone();
    changed.at<uint8_t>(2, 3) = 130;
    const struct {
        const cv::Mat* image;
        bool reset;
    } frames[] = {{&base, true}, {&changed, false}, {&changed, true}, {&changed, false}};
    int64_t t = 1;
    for (const auto& f : frames) {
        FrameWork fw = e.frame(*f.image, t++, f.reset);
        e.UpdateBackground(&fw);
    }
    EXPECT_EQ(cv::countNonZero(e.m_fgImage), 0);
}

// A frame-to-frame change of 15 marks the history, one of 14 does not.
TEST(BackgroundUpdate, ChangeHistoryCountsChangesFromFifteen) {
    FakeModels models;
    auto cfg = makeConfig(16, 8, 3);
    SettingsProbe e(cfg.get());
    cv::Mat base(8, 16, CV_8UC1, cv::Scalar(100));
    FrameWork f0 = e.frame(base, 1, true);
    e.UpdateBackground(&f0);
    cv::Mat changed = base.clone();
    changed.at<uint8_t>(1, 1) = 115;
    changed.at<uint8_t>(1, 2) = 114;
    FrameWork f1 = e.frame(changed, 2);
    e.UpdateBackground(&f1);
    EXPECT_EQ(e.m_fgImage.at<uint8_t>(1, 1), 115);
    EXPECT_EQ(e.m_fgImage.at<uint8_t>(1, 2), 0);
    EXPECT_EQ(cv::countNonZero(e.m_fgImage), 1);
}

// One track at a time in the pool: it is kept out of the model while it is
// young (under 10 path entries) or has moved more than a quarter of its height.
TEST(BackgroundUpdate, ExclusionOfATrackByAgeAndTravel) {
    const struct {
        const char* name;
        int entries;
        IppiRect first, newest;
        int marked;
    } cases[] = {
        {"9 entries, still", 9, {4, 4, 8, 8}, {4, 4, 8, 8}, 64},
        {"10 entries, still", 10, {4, 4, 8, 8}, {4, 4, 8, 8}, 0},
        {"moved 2.8, truncated to 2 = 8 / 4", 12, {4, 4, 8, 8}, {6, 6, 8, 8}, 0},
        {"moved 3 > 8 / 4", 12, {4, 4, 8, 8}, {7, 4, 8, 8}, 64},
        {"cut at the image edge", 3, {36, 26, 8, 8}, {36, 26, 8, 8}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModels models;
        auto cfg = makeConfig(40, 30, 6);
        cfg->SetIniString("UseMHITime", "1");
        SettingsProbe e(cfg.get());
        setPath(e.m_pool[0], c.entries, c.first, c.newest);
        e.m_uAlarmsInUse = 1;
        FrameWork fw = e.frame(cv::Mat(30, 40, CV_8UC1, cv::Scalar(0)), 1);
        e.UpdateBackground(&fw);
        e.UpdateBackgroundModel(&fw);
        EXPECT_EQ(fakes().created[0]->updateMaskSet, c.marked);
    }
}

// With a motion image the quarter rule counts its pixels of 1 to 254, not the
// foreground; outside "Outdoor" the tracker, not the alarm pool, marks the mask.
TEST(BackgroundUpdate, ExclusionCountsTheMotionImageAndFollowsTheRunMode) {
    const int w = 40, h = 30;
    const struct {
        const char* name;
        const char* runMode;
        int motionValue;  // on a third of the motion image (the rest 255)
        int fgValue;      // on a third of the frame, so of the foreground (the rest 0)
        int marked;
    } cases[] = {
        {"motion 100 counts", "Outdoor", 100, 0, 0},
        {"motion 255 does not count, foreground ignored", "Outdoor", 255, 1, 16},
        {"motion 254 counts", "Outdoor", 254, 0, 0},
        {"tracker marks outside Outdoor", "Blob", 255, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModels models;
        fakes().offerMotion = true;
        auto cfg = makeConfig(w, h, 6);
        cfg->SetIniString("UseMHITime", "1");
        cfg->SetIniString("RemoveGhostPixels", "0");
        cfg->SetIniString("RunMode", c.runMode);
        SettingsProbe e(cfg.get());
        FakeModel& m = *fakes().created[0];
        std::fill(m.motion.begin(), m.motion.begin() + w * h / 3, static_cast<uint8_t>(c.motionValue));
        setPath(e.m_pool[0], 3, {4, 4, 4, 4}, {4, 4, 4, 4});  // young: kept out by the pool rule
        e.m_uAlarmsInUse = 1;
        cv::Mat img(h, w, CV_8UC1, cv::Scalar(0));
        img.rowRange(0, h / 3).setTo(c.fgValue);
        FrameWork fw = e.frame(img, 1);
        e.UpdateBackground(&fw);
        e.UpdateBackgroundModel(&fw);
        EXPECT_EQ(m.updateMaskSet, c.marked);
    }
}
