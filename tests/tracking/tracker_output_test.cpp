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
#include "hostapi/log.h"
#include "tracking/camera_model.h"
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

namespace {

// A still, valid record seen in frame 5 whose element text is known.
TrackedRect known(int id, IppiRect b, int boxes) {
    TrackedRect r(id, b.x, b.y, b.width, b.height, 100.0, 100.0, b.width * b.height, 5);
    for (int i = 1; i < boxes; ++i) r.PushHistory();
    r.m_bValid = 1;
    return r;
}

const std::string kElement =
    "<object id='4' confidence='100'>\n\t<rect x='50' y='60' width='30' height='40' />\n\t"
    "<class confidence='100'>Unknown</class>\n\t<dwellSeconds>0</dwellSeconds>\n\t<speed>0.00</speed>\n\t"
    "<state></state>\n</object>";

size_t tooBigLines(const lensward::hostlog::ScopedCapture& log) {
    size_t n = 0;
    for (const auto& l : log.lines())
        if (l.text == "Skipping WriteToXML(): m_sXML too big" && l.level == 1) ++n;
    return n;
}

}  // namespace

// The capacity test: a fragment goes in only while the document plus the
// fragment stays below the capacity; what does not fit is logged once per
// fragment (once for a whole path, which then counts as written).
TEST(TrackerXML, CapacityIsStrictAndEveryRefusalIsLogged) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    const std::string filler(100, 'x');
    for (size_t extra : {size_t{0}, size_t{1}}) {
        t.GetObjects()->assign(1, known(4, {50, 60, 30, 40}, 1));
        rig.data.SetXML(filler.c_str());
        t.m_xmlCapacity = filler.size() + kElement.size() + extra;
        t.WriteToXML(&rig.fw, 5);
        EXPECT_EQ(std::string(rig.data.GetXML()), extra ? filler + kElement : filler) << extra;
    }

    lensward::hostlog::ScopedCapture log;
    // A path of three boxes that does not fit: one line, marked written.
    t.GetObjects()->assign(1, known(4, {50, 60, 30, 40}, 3));
    rig.data.SetXML(filler.c_str());
    t.m_xmlCapacity = filler.size() + 10;
    t.WriteToXML(&rig.fw, 5);
    EXPECT_EQ(tooBigLines(log), 1u);
    EXPECT_EQ(t.GetObjects()->front().m_bHistoryWritten, 1);
    // Its moved box does not fit either: nothing appended, one more line.
    TrackedRect& r = t.GetObjects()->front();
    r.m_topLeft.x += 3;
    r.m_bottomRight.x += 3;
    r.PushHistory();
    t.WriteToXML(&rig.fw, 5);
    EXPECT_EQ(std::string(rig.data.GetXML()), filler);
    EXPECT_EQ(tooBigLines(log), 2u);
    // A pending deletion that does not fit: "-1" and a line.
    t.GetObjects()->clear();
    t.m_deletedIds = {9};
    t.WriteToXML(&rig.fw, 5);
    EXPECT_EQ(std::string(rig.data.GetXML()), filler + "<delete id='-1'/>");
    EXPECT_EQ(tooBigLines(log), 3u);
}

// The perspective trackers write the metre form, for the path and for later boxes.
TEST(TrackerXML, PerspectiveTrackersWriteMetres) {
    Rig rig;
    CCameraModel45Deg model(&rig.cfg);
    CTracker45Deg t(&model);
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    t.GetObjects()->assign(1, known(4, {50, 60, 30, 40}, 1));
    rig.data.SetXML("");
    t.WriteToXML(&rig.fw, 5);
    EXPECT_EQ(count(rig.data.GetXML(), "<sizeInM "), 1u);
    TrackedRect& r = t.GetObjects()->front();
    r.m_topLeft.x += 3;
    r.m_bottomRight.x += 3;
    r.PushHistory();
    rig.data.SetXML("");
    t.WriteToXML(&rig.fw, 5);
    EXPECT_EQ(count(rig.data.GetXML(), "<sizeInM "), 1u);
    EXPECT_EQ(count(rig.data.GetXML(), "<rect x='53' "), 1u);
}

// The trace of the valid records seen in this frame, at 0x40; the perspective
// form adds the person size at the box's bottom-right corner (the overhead
// defaults give 75 x 85 at the bottom example's corner (168, 291)).
TEST(TrackerXML, LogObjectsTracesValidRecordsSeenThisFrame) {
    Rig rig;
    CCameraModel90Deg model(&rig.cfg);
    CTracker plain;
    CTracker90Deg overhead(&model);
    std::vector<TrackedRect> records = {known(4, {138, 261, 30, 30}, 1), known(5, {10, 10, 20, 20}, 1),
                                        known(6, {40, 10, 20, 20}, 1)};
    records[1].m_bValid = 0;
    records[2].m_nLastSeenFrame = 4;
    *plain.GetObjects() = records;
    *overhead.GetObjects() = records;
    lensward::hostlog::setLevelMask(0x40);
    lensward::hostlog::ScopedCapture log;
    plain.LogObjects(0, 5, 77);
    overhead.LogObjects(0, 5, 77);
    lensward::hostlog::setLevelMask(0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Frame 77 5 ID 4 Obj (138, 261) 30 x 30 ");
    EXPECT_EQ(lines[1].text, "Frame 77 5 ID 4 Obj (138, 261) 30 x 30 BRPrsnSz 75 x 85");
    EXPECT_EQ(lines[0].level, 0x40u);
    EXPECT_EQ(lines[1].level, 0x40u);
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

// The counter advances once per call while the record is still (each axis
// against its own threshold: 320 x 0.05 = 16 columns, 240 x 0.1 = 24 rows)
// and is drawn, in seconds, once it is past the start and the record is matched.
TEST(TrackerDwell, CountedPerAxisAndDrawnPastTheStart) {
    Rig rig(Rig::Keys{{"ShowDwellTime", "1"}, {"StartSecondsToShowDwellTime", "1"}});
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    t.GetObjects()->assign(1, known(4, {50, 60, 30, 40}, 2));
    TrackedRect& r = t.GetObjects()->front();
    r.m_bMatched = 1;
    const auto& items = rig.data.GetDecorationInfo()->GetItems();
    for (int c = 1; c <= 10; ++c) t.DrawDwellTimes(&rig.data);
    EXPECT_TRUE(items.empty()) << "10 frames are not past the start";
    t.DrawDwellTimes(&rig.data);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "1");
    EXPECT_EQ(items[0].x1, 50);
    EXPECT_EQ(items[0].y1, 60);
    EXPECT_EQ(items[0].colour, 0xffffffu);
    EXPECT_EQ(items[0].background, 0u);
    for (int c = 12; c <= 20; ++c) t.DrawDwellTimes(&rig.data);
    EXPECT_EQ(items.back().text, "2");
    r.m_bMatched = 0;
    t.DrawDwellTimes(&rig.data);
    EXPECT_EQ(items.size(), 10u) << "an unmatched record is counted, not drawn";
    EXPECT_EQ(r.m_nStillFrames, 21);

    const struct {
        int dx, dy, still;
    } shifts[] = {{20, 0, 0}, {16, 0, 1}, {0, 24, 1}, {0, 25, 0}};
    for (const auto& s : shifts) {
        r = known(4, {50, 60, 30, 40}, 1);
        r.m_topLeft.x += s.dx, r.m_bottomRight.x += s.dx, r.m_topLeft.y += s.dy, r.m_bottomRight.y += s.dy;
        r.PushHistory();
        t.DrawDwellTimes(nullptr);
        EXPECT_EQ(r.m_nStillFrames, s.still) << s.dx << "," << s.dy;
    }
}

// Which records cover the mask: valid ones and ones split at frame 1 or
// later, with boxes raised to the image and cut at its far edges.
TEST(TrackerGhost, CoveredBoxes) {
    Rig rig(Rig::Keys{{"NoMHIAtStartSec", "0"}});
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    const struct {
        IppiRect box;
        bool valid;
        int split;
        int pixels;
    } cases[] = {
        {{10, 10, 10, 10}, true, -1, 100},   {{10, 10, 10, 10}, false, 1, 100}, {{10, 10, 10, 10}, false, 0, 0},
        {{10, 10, 10, 10}, false, -1, 0},    {{100, -5, 10, 10}, true, -1, 100},  // rows 0..9
        {{310, 235, 20, 20}, true, -1, 50},  // 10 columns, 5 rows
    };
    for (const auto& c : cases) {
        TrackedRect r(0, c.box.x, c.box.y, c.box.width, c.box.height, 100.0, 100.0, 100, 0);
        r.m_bValid = c.valid ? 1 : 0;
        r.m_nSplitFrame = c.split;
        t.GetObjects()->assign(1, r);
        cv::Mat mask(240, 320, CV_8UC1, cv::Scalar(0));
        t.UpdateGhostCounters(&mask, 1);
        EXPECT_EQ(cv::countNonZero(mask), c.pixels) << c.box.x << "," << c.box.y << " split " << c.split;
    }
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
