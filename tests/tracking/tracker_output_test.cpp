// What the tracker reports: delete and object elements (whole path once,
// then only changes; capacity fallbacks), counted persons, dwell display and
// the ghost counters of the exclusion mask.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "tracking/tracker.h"

using namespace lensward;

namespace {

ConnectedComponent det(int x, int y, int w, int h) {
    ConnectedComponent c;
    c.m_rect = {x, y, w, h};
    c.m_seed = {x + 1, y + 2};
    c.m_nArea = w * h;
    return c;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

struct Rig {
    DllConfigDataAlg_5_0 cfg;
    DllData data{320, 240};
    FrameWork fw;
    using Keys = std::vector<std::pair<const char*, const char*>>;
    explicit Rig(const Keys& keys = Keys()) {
        cfg.SetAnalysisSize(320, 240);
        cfg.SetFrameRate(10);
        for (auto& k : keys) cfg.SetIniString(k.first, k.second);
        fw.m_pData = &data;
    }
    std::string frame(CTracker* t, int f, std::vector<ConnectedComponent> dets) {
        for (TrackedRect& r : *t->GetObjects()) r.m_bMatched = 0;
        t->PredictAll(1.0);
        fw.m_components = std::move(dets);
        data.SetXML("");
        t->Track(&fw, f);
        t->WriteToXML(&fw, f);
        return data.GetXML();
    }
};

}  // namespace

TEST(TrackerXML, PathOnceThenOnlyChangesThenDelete) {
    Rig rig(Rig::Keys{{"MakeAllObjectsFG", "1"}});
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    std::string x = rig.frame(&t, 2, {det(50, 50, 30, 30)});
    EXPECT_EQ(count(x, "<object id='0'"), 1u) << x;
    EXPECT_NE(x.find("<rect x='50' y='50' width='30' height='30'"), std::string::npos) << x;
    x = rig.frame(&t, 3, {det(50, 50, 30, 30)});
    EXPECT_EQ(x, "");  // box unchanged
    x = rig.frame(&t, 4, {det(54, 50, 30, 30)});
    EXPECT_EQ(count(x, "<object id='0'"), 1u) << x;
    // Not seen any more: nothing until its deletion (it drifts off its last
    // measurement), which is reported once.
    std::string gone;
    for (int f = 5; f <= 60; ++f) gone += rig.frame(&t, f, {});
    EXPECT_EQ(gone, "<delete id='0'/>");

    // A record made valid later writes its whole path then.
    CTracker u;
    Rig plain;
    u.LoadSettings(&plain.cfg, 320, 240, nullptr);
    std::string all;
    for (int f = 2; f < 12; ++f) all += plain.frame(&u, f, {det(50 + f, 50, 30, 30)});
    EXPECT_EQ(count(all, "<object id='0'"), 10u) << all;  // ten boxes, in the frame it became valid
}

TEST(TrackerXML, FullDocumentFallbacks) {
    Rig rig(Rig::Keys{{"MakeAllObjectsFG", "1"}});
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    rig.frame(&t, 2, {det(50, 50, 30, 30)});
    // Two pending deletions; "<delete id='7'/>" (16 bytes) would leave 50 bytes.
    t.m_deletedIds = {7, 8};
    const std::string filler(100, 'x');
    rig.data.SetXML(filler.c_str());
    t.m_xmlCapacity = filler.size() + 16 + 50;
    t.GetObjects()->front().m_bHistoryWritten = 0;
    t.WriteToXML(&rig.fw, 2);
    EXPECT_EQ(std::string(rig.data.GetXML()), filler + "<delete id='-1'/><delete id='-1'/>");
    // The path did not fit: marked written, so later frames send the current box only.
    EXPECT_EQ(t.GetObjects()->front().m_bHistoryWritten, 1);

    t.m_deletedIds = {7};
    rig.data.SetXML(filler.c_str());
    t.m_xmlCapacity = filler.size() + 16 + 51;
    t.GetObjects()->clear();
    t.WriteToXML(&rig.fw, 2);
    EXPECT_EQ(std::string(rig.data.GetXML()), filler + "<delete id='7'/>");

    FrameWork empty;
    t.WriteToXML(&empty, 2);    // no frame data: nothing
    t.WriteToXML(nullptr, 2);
}

TEST(TrackerXML, CountedPersonsReportedAndExpired) {
    Rig rig;
    CTracker90DegLow t(nullptr);
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    rig.fw.m_llSeconds = 100;
    rig.fw.m_components = {det(10, 20, 30, 40), det(100, 110, 20, 30)};
    t.WriteToXML(&rig.fw, 2);
    const std::string x = rig.data.GetXML();
    EXPECT_EQ(count(x, "<object "), 20u);
    EXPECT_EQ(count(x, "<object id='0'"), 10u);
    EXPECT_EQ(count(x, "<object id='1'"), 10u);
    EXPECT_EQ(count(x, "<rect x='11' y='22' width='30' height='40' />"), 5u);  // seed point first
    EXPECT_EQ(count(x, "<rect x='10' y='20' width='30' height='40' />"), 5u);
    EXPECT_NE(x.find("<object id='0' confidence='100'>\n\t<rect x='11' y='22' width='30' height='40' />\n\t<class "
                     "confidence='100'>Person</class>\n\t<speed>0.00</speed>\n\t\n</object>"),
              std::string::npos);
    EXPECT_TRUE(rig.fw.m_components.empty());

    struct Step {
        int64_t seconds;
        const char* xml;
    };
    const Step steps[] = {{105, ""}, {106, "<delete id='0'/><delete id='1'/>"}, {107, ""}};
    for (const Step& s : steps) {
        rig.data.SetXML("");
        rig.fw.m_llSeconds = s.seconds;
        t.WriteToXML(&rig.fw, 3);
        EXPECT_EQ(std::string(rig.data.GetXML()), s.xml) << s.seconds;
    }
    EXPECT_TRUE(t.m_counted.empty());
    EXPECT_EQ(t.m_iNextCountedId, 2);
}

TEST(TrackerDwell, ShownForStillMatchedRecords) {
    Rig rig(Rig::Keys{{"ShowDwellTime", "1"}, {"StartSecondsToShowDwellTime", "1"}, {"MakeAllObjectsFG", "1"}});
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    for (int f = 2; f < 40; ++f) {
        rig.frame(&t, f, {det(50, 50, 30, 30)});
        t.DrawDwellTimes(&rig.data);
    }
    const auto& items = rig.data.GetDecorationInfo()->GetItems();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().x1, 50);
    EXPECT_EQ(items.front().colour, 0xffffffu);
    EXPECT_EQ(items.front().text, "1");  // first shown past 10 still frames
    EXPECT_EQ(items.back().text, "3");
    t.DrawDwellTimes(nullptr);  // no frame: counters only

    Rig off;
    CTracker u;
    u.LoadSettings(&off.cfg, 320, 240, nullptr);
    for (int f = 2; f < 40; ++f) {
        off.frame(&u, f, {det(50, 50, 30, 30)});
        u.DrawDwellTimes(&off.data);
    }
    EXPECT_TRUE(off.data.GetDecorationInfo()->GetItems().empty());
    EXPECT_EQ(u.GetObjects()->front().m_nStillFrames, 0);  // counted only while shown
}

TEST(TrackerGhost, ReleaseAfterLimitAndRestartWhenUncovered) {
    Rig rig(Rig::Keys{{"GhostingUpperLimSec", "90"}, {"NoMHIAtStartSec", "1"}});
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    ASSERT_EQ(t.m_iGhostStepInterval, 4);
    TrackedRect r(0, -5, 230, 20, 20, 100.0, 100.0, 400, 0);  // reaches past the left and bottom edges
    r.m_bValid = 1;
    t.GetObjects()->push_back(r);
    cv::Mat mask(240, 320, CV_8UC1);

    mask.setTo(0);
    t.UpdateGhostCounters(&mask, 9);  // before the start frames: untouched
    EXPECT_EQ(cv::countNonZero(mask), 0);

    // Four frames per ghost step; `mask` keeps the stepping frame's mask.
    int frame = 10;
    cv::Mat other(240, 320, CV_8UC1);
    auto step = [&](bool covered) {
        for (int k = 0; k < 4; ++k, ++frame) {
            cv::Mat& m = k == 0 ? mask : other;
            m.setTo(0);
            t.GetObjects()->front().m_bValid = covered ? 1 : 0;
            t.UpdateGhostCounters(&m, frame);
        }
    };
    step(true);
    EXPECT_EQ(cv::countNonZero(mask), 20 * 10);  // x from 0, 20 wide; rows 230..239
    EXPECT_EQ(mask.at<uint8_t>(239, 19), 255);
    EXPECT_EQ(t.m_ghostCounters.at<uint8_t>(235, 5), 1);
    for (int i = 0; i < 100; ++i) step(true);
    step(false);  // one step uncovered: counters restart
    EXPECT_EQ(t.m_ghostCounters.at<uint8_t>(235, 5), 0);
    for (int i = 0; i < 251; ++i) step(true);
    EXPECT_EQ(mask.at<uint8_t>(235, 5), 255);
    EXPECT_EQ(t.m_ghostCounters.at<uint8_t>(235, 5), 251);
    step(true);  // the 252nd covered step lets the pixels go
    EXPECT_EQ(mask.at<uint8_t>(235, 5), 0);
    EXPECT_EQ(t.m_ghostCounters.at<uint8_t>(235, 5), 251);

    cv::Mat wrong(10, 10, CV_8UC1, cv::Scalar(0));
    t.UpdateGhostCounters(&wrong, frame + 100);  // wrong size: refused, nothing written
    EXPECT_EQ(cv::countNonZero(wrong), 0);
}
