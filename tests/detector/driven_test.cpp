// The detector inside the engine's frame cycle: frames go through Process,
// the background update calls the obstruction test, and the frame document
// reaches the alarm rule. The foreground the model leaves is replaced by a
// chosen one just before the test, so each case controls what it sees.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/frame_xml.h"
#include "engine/fake_bg_model.h"
#include "plugin/lensward.h"
#include "plugin/rule.h"

using lensward::CLensward;
using lensward::FrameWork;

namespace {

constexpr int kW = 160, kH = 120;

class Injected : public CLensward {
public:
    using CLensward::CLensward;
    bool CheckCameraObstructed(FrameWork* fw) override {
        ++tests;
        if (!fg.empty() && m_fgImage.size() == fg.size()) fg.copyTo(m_fgImage);
        return CLensward::CheckCameraObstructed(fw);
    }
    cv::Mat fg;  // empty: keep the model's foreground
    int tests = 0;
};

cv::Mat bars(bool vertical) {
    cv::Mat m(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) m.at<uint8_t>(y, x) = ((vertical ? x : y) / 6) % 2 ? 200 : 40;
    return m;
}

cv::Mat foreground(int percent) {
    cv::Mat fg = cv::Mat::zeros(kH, kW, CV_8UC1);
    const int rows = kH * percent / 100;
    if (rows > 0) fg.rowRange(0, rows).setTo(255);
    return fg;
}

class Driven : public ::testing::Test {
protected:
    void make(int fps, std::vector<std::pair<std::string, std::string>> keys = {}) {
        cfg.SetAnalysisSize(kW, kH);
        cfg.SetFrameRate(fps);
        for (auto& [k, v] : keys) cfg.SetIniString(k, v);
        int status = 0;
        engine = std::make_unique<Injected>(&cfg, &status, false);
    }
    // One frame through Process; returns its document.
    std::string feed(const cv::Mat& grey, const cv::Mat& fg) {
        DllData frame(kW, kH);
        for (int y = 0; y < kH; ++y) std::memcpy(frame.GetImage() + y * kW, grey.ptr(y), kW);
        std::memset(frame.GetImage() + kW * kH, 128, frame.GetImageSize() - kW * kH);
        frame.SetTime(time);
        time += 10000000 / cfg.m_iFrameRate;
        engine->fg = fg;
        engine->Process(&frame);
        return frame.GetXML();
    }
    // Enough quiet frames to leave the back-off that follows construction.
    void settle(int frames) {
        for (int i = 0; i < frames; ++i) feed(bars(true), foreground(0));
    }
    bool broken(const std::string& doc) {
        int32_t status = 0;
        lensward::Rule rule(nullptr, &status);
        char16_t text[16];
        int64_t utc = 0;
        const CFrameXML parsed(doc.c_str(), 0);
        return rule.Broken(text, 16, &utc, &parsed) != 0;
    }

    DllConfigDataAlg_5_0 cfg;
    std::unique_ptr<Injected> engine;
    int64_t time = 0;
};

int countOf(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(Driven, AlarmFrameCarriesTheAttributeOnceAndBreaksTheRule) {
    make(1);
    settle(20);
    ASSERT_GT(engine->tests, 0) << "the background update does not run the obstruction test";
    std::string doc;
    for (int n = 1; n <= 4; ++n) {
        doc = feed(bars(false), foreground(40));
        EXPECT_EQ(doc.find("cameraobstructed"), std::string::npos) << doc;
        EXPECT_FALSE(broken(doc));
    }
    doc = feed(bars(false), foreground(40));
    EXPECT_EQ(countOf(doc, "cameraobstructed"), 1) << doc;
    EXPECT_EQ(countOf(doc, " cameraobstructed='1'"), 1) << doc;
    EXPECT_EQ(doc.rfind("<frame", 0), 0u);
    EXPECT_TRUE(broken(doc));
    // The alarm makes the next frame relearn the background.
    EXPECT_TRUE(engine->resetFlag());
    doc = feed(bars(false), foreground(40));
    EXPECT_EQ(doc.find("cameraobstructed"), std::string::npos) << doc;
}

TEST_F(Driven, ClearCamObsRelearnsAtTheNextFrame) {
    make(1, {{"ClearCamObs", "50"}});
    settle(20);
    feed(bars(true), foreground(40));
    EXPECT_FALSE(engine->resetFlag());
    feed(bars(true), foreground(60));
    EXPECT_TRUE(engine->resetFlag());
}

TEST_F(Driven, ReloadKeepsTheActiveCheckUnlessTheSizeChanges) {
    make(5);
    settle(30);
    for (int n = 1; n <= 6; ++n) feed(bars(false), foreground(40));
    ASSERT_TRUE(engine->checkActive());
    const int inCheck = engine->framesInCheck();

    engine->SettingsChanged(&cfg);
    EXPECT_TRUE(engine->checkActive());
    EXPECT_EQ(engine->framesInCheck(), inCheck);

    cfg.SetAnalysisSize(2 * kW, 2 * kH);
    engine->SettingsChanged(&cfg);
    EXPECT_FALSE(engine->checkActive());
    EXPECT_EQ(engine->framesInCheck(), 0);
    EXPECT_EQ(engine->descriptorComputer().winSize, cv::Size(2 * kW, 2 * kH));
}

TEST_F(Driven, MotionStepOnlyKeepsTheBackgroundUpToDate) {
    lensward::testing::FakeModels models;
    make(1, {{"BGModel", "Gaussian"}});
    ASSERT_EQ(lensward::testing::fakes().created.size(), 1u);
    const lensward::testing::FakeModel& m = *lensward::testing::fakes().created[0];
    // No objects are extracted, matched or written.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(feed(cv::Mat::zeros(kH, kW, CV_8UC1), cv::Mat()), "<frame></frame>") << i;
    // Frames 2 to 5 are analysed: the first relearns, the others update the
    // model and are tested; every one ends with the model's learning step.
    EXPECT_EQ(m.resetCalls, 1);
    EXPECT_EQ(m.processCalls, 3);
    EXPECT_EQ(m.updateCalls, 4);
    EXPECT_EQ(engine->tests, 3);
    engine.reset();  // the fake model goes with the engine, while the fakes are installed
}
