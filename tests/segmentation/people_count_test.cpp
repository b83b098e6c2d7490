// Low-overhead people counting: the SpatioTemporal model's flow, the line
// counter and the counted-person objects, driven by synthetic moving blobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "background/spatio_temporal.h"
#include "hostapi/log.h"
#include "seg_fixture.h"
#include "segmentation/line_counter.h"
#include "segmentation/segmentation_90deg_low.h"

namespace lensward {
namespace {

constexpr int kW = 96, kH = 72;

struct LogCapture {
    std::vector<std::pair<uint32_t, std::string>> lines;
    uint32_t mask = GetFileLogLevelCore();
    LogCapture() {
        hostlog::setSink(&LogCapture::sink, this);
        hostlog::setLevelMask(0xFFFFFFFFu);
    }
    ~LogCapture() {
        hostlog::setLevelMask(mask);
        hostlog::setSink(nullptr, nullptr);
    }
    static void sink(uint32_t level, const char* line, void* user) {
        static_cast<LogCapture*>(user)->lines.emplace_back(level, line);
    }
    int count(uint32_t level, const char* text) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.first == level && l.second.find(text) != std::string::npos) ++n;
        return n;
    }
};

// The processor SpatioTemporal model with its defaults and the given threshold.
struct StModel {
    BgModel* m = nullptr;
    explicit StModel(const char* threshold = "0.3", int w = kW, int h = kH) {
        if (CreateBgSpatioTemporal(&m, w, h, 10, 10, 1) != 0 || m == nullptr) return;
        const char* names[kBgMaxParams];
        const char* defaults[kBgMaxParams];
        int32_t count = 0;
        m->GetParams(m, names, defaults, &count);
        std::vector<const char*> n(names, names + count), v(defaults, defaults + count);
        n.push_back("STThreshold");
        v.push_back(threshold);
        m->SetParams(m, n.data(), v.data(), static_cast<int32_t>(n.size()));
    }
    ~StModel() {
        if (m) m->Release(m);
    }
    void frame(const cv::Mat& img) {
        cv::Mat fg(img.rows, img.cols, CV_8U, cv::Scalar::all(0));
        m->Process(m, img.data, static_cast<int32_t>(img.step), fg.data, static_cast<int32_t>(fg.step), 1, 0);
        m->UpdateBackground(m, img.data, static_cast<int32_t>(img.step), fg.data, static_cast<int32_t>(fg.step), 1,
                            0, nullptr, 0);
    }
};

// Grey frame with a textured square of side s whose top-left corner is (x, y).
cv::Mat blobAt(int x, int y, int s = 24) {
    cv::Mat f(kH, kW, CV_8U, cv::Scalar::all(60));
    for (int r = 0; r < s; ++r)
        for (int c = 0; c < s; ++c) {
            const int yy = y + r, xx = x + c;
            if (yy >= 0 && yy < kH && xx >= 0 && xx < kW) f.at<uint8_t>(yy, xx) = ((r / 4 + c / 4) % 2) ? 230 : 120;
        }
    return f;
}

class Seg : public CSegmentation90DegLow {
public:
    using CSegmentation90DegLow::CSegmentation90DegLow;
    using CSegmentation90DegLow::MakeCountedPersonObject;
};

struct Rig {
    segtest::FixedPersonModel camera{20, 20};
    DllConfigDataAlg_5_0 cfg;
    Seg seg{&camera};
    FrameWork fw;
    explicit Rig(const char* fences = "96 x 72: 8,36 88,36") {
        cfg.SetAnalysisSize(kW, kH);
        cfg.SetFrameRate(10);
        if (fences) cfg.SetIniString("Fences", fences);
        seg.Init(&cfg, kW, kH);
    }
    // Runs the model and the counter over frames; returns the objects made.
    std::vector<ConnectedComponent> run(StModel& st, const std::vector<cv::Mat>& frames, int firstFrame = 100) {
        std::vector<ConnectedComponent> made;
        for (size_t i = 0; i < frames.size(); ++i) {
            fw.m_components.clear();
            st.frame(frames[i]);
            seg.GetMeasureAndNewObjs(&fw, firstFrame + static_cast<int>(i), nullptr, st.m);
            for (auto& o : fw.m_components) made.push_back(o);

        }
        return made;
    }
};

// A blob crossing the horizontal line at row 36 downwards (dy > 0) or upwards.
std::vector<cv::Mat> crossing(int dy, int still = 20) {
    std::vector<cv::Mat> f;
    for (int t = 0; t < still; ++t) f.push_back(blobAt(36, dy > 0 ? -30 : kH + 6));
    for (int y = dy > 0 ? -30 : kH + 6; dy > 0 ? y < kH + 6 : y > -30; y += dy) f.push_back(blobAt(36, y));
    for (int t = 0; t < still; ++t) f.push_back(blobAt(36, dy > 0 ? kH + 6 : -30));
    return f;
}

int total(const Rig& r, int d) { return r.seg.GetCounter() ? r.seg.GetCounter()->dir[d].total : -1; }

TEST(PeopleCount, BlobsCrossingDownAndUpAreCountedInAndOut) {
    StModel st;
    Rig rig;
    LogCapture log;
    // Downwards across the horizontal line at row 36: one person "in" (direction 0).
    auto down = rig.run(st, crossing(2));
    ASSERT_NE(rig.seg.GetCounter(), nullptr);
    EXPECT_EQ(total(rig, 0), 1);
    EXPECT_EQ(total(rig, 1), 0);
    ASSERT_EQ(down.size(), 1u);
    const ConnectedComponent& in = down[0];
    EXPECT_EQ(in.m_nDirection, 0);
    EXPECT_EQ(in.m_rect.width, 20);
    EXPECT_EQ(in.m_rect.height, 20);
    // Halfway along the line, spread by at most a quarter person: x from 48 - 10 to 48 - 10 + 5.
    EXPECT_GE(in.m_rect.x, 38);
    EXPECT_LE(in.m_rect.x, 43);
    EXPECT_EQ(in.m_seed.x, in.m_rect.x);
    // The point S above the person's place (36 - 10), the box S below: reported point first,
    // the pair runs downwards.
    EXPECT_EQ(in.m_seed.y, 6);
    EXPECT_EQ(in.m_rect.y, 46);
    EXPECT_EQ(log.count(0x1000000, "New people counted (dir=2) - in=0001 out=0000"), 1);

    // Upwards: one person "out".
    auto up = rig.run(st, crossing(-2));
    EXPECT_EQ(total(rig, 0), 1);
    EXPECT_EQ(total(rig, 1), 1);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].m_nDirection, 1);
    EXPECT_EQ(up[0].m_seed.y, 46);
    EXPECT_EQ(up[0].m_rect.y, 6);
    for (int r : up[0].m_nReserved) EXPECT_EQ(r, 0);
    EXPECT_TRUE(up[0].m_shape.m_contour.empty());
}

TEST(PeopleCount, StaticSceneCountsNothing) {
    StModel st;
    Rig rig;
    std::vector<cv::Mat> frames(80, blobAt(36, 24));  // a blob standing on the line
    for (int t = 0; t < 20; ++t) frames.push_back(blobAt(10, 60));
    EXPECT_TRUE(rig.run(st, frames).empty());
    EXPECT_EQ(total(rig, 0), 0);
    EXPECT_EQ(total(rig, 1), 0);
}

TEST(PeopleCount, CountsBeforeFrame19MakeNoObjects) {
    StModel st;
    Rig rig;
    EXPECT_TRUE(rig.run(st, crossing(2), -120).empty());
    EXPECT_EQ(total(rig, 0), 1);
}

TEST(PeopleCount, FencesScaleFromTheirReferenceSize) {
    StModel st;
    Rig rig("192 x 144: 16,72 176,72");
    auto down = rig.run(st, crossing(2));
    int x1, y1, x2, y2;
    rig.seg.GetLine(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 8);
    EXPECT_EQ(y1, 36);
    EXPECT_EQ(x2, 88);
    EXPECT_EQ(y2, 36);
    EXPECT_EQ(down.size(), 1u);
}

TEST(PeopleCount, BadLinesLogOnceAndNeverCount) {
    struct Case {
        const char* fences;  // null: none configured
        const char* message;
    } cases[] = {
        {nullptr, "There should only be one fence defined for the low overhead people counter, not 0."},
        {"96 x 72: 8,36 88,36; 8,50 88,50", "There should only be one fence defined for the low overhead people "
                                            "counter, not 2."},
        {"96 x 72: 8,36 48,36 88,36", "The fence should only have one segment for the low overhead people counter, "
                                      "not 2."},
        {"96 x 72: 8,36 200,36", "lies outside the image"},
        {"96 x 72: -1,36 50,36", "lies outside the image"},
        {"96 x 72: 30,30 30,30", "has no length"},
        {"garbage", "There should only be one fence"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        StModel st;
        Rig rig(c.fences);
        EXPECT_TRUE(rig.run(st, crossing(2)).empty()) << c.message;
        EXPECT_EQ(rig.seg.GetCounter(), nullptr) << c.message;
        EXPECT_EQ(log.count(2, c.message), 1) << c.message;
        EXPECT_EQ(log.count(2, "Initializing people counter"), 1) << c.message;
        // A new Init tries again (and fails again the same way).
        rig.seg.Init(&rig.cfg, kW, kH);
        rig.run(st, {blobAt(0, 0)});
        EXPECT_EQ(log.count(2, c.message), 2) << c.message;
    }
}

TEST(PeopleCount, LinesOnTheImageEdgesAreUsable) {
    // The far edges of the reference image are taken as the last row / column.
    for (const char* f : {"96 x 72: 0,0 96,0", "96 x 72: 0,72 96,72", "96 x 72: 96,0 96,72", "96 x 72: 0,0 0,72"}) {
        StModel st;
        Rig rig(f);
        std::vector<cv::Mat> frames = crossing(2);
        for (int x = -30; x < kW + 6; x += 2) frames.push_back(blobAt(x, 30));
        for (const auto& o : rig.run(st, frames)) {
            EXPECT_GE(o.m_rect.x, 0) << f;
            EXPECT_LE(o.m_rect.x, kW) << f;
            EXPECT_GE(o.m_seed.y, 0) << f;
            EXPECT_LE(o.m_seed.y, kH) << f;
        }
        ASSERT_NE(rig.seg.GetCounter(), nullptr) << f;
        int x1, y1, x2, y2;
        rig.seg.GetLine(&x1, &y1, &x2, &y2);
        EXPECT_LE(std::max(x1, x2), kW - 1) << f;
        EXPECT_LE(std::max(y1, y2), kH - 1) << f;
    }
}

TEST(PeopleCount, OtherModelsAndNoModelDoNotCount) {
    LogCapture log;
    Rig rig;
    rig.seg.GetMeasureAndNewObjs(&rig.fw, 30, nullptr, nullptr);
    rig.seg.GetMeasureAndNewObjs(&rig.fw, 31, nullptr, nullptr);
    EXPECT_EQ(log.count(2, "CSegmentation90DegLow::GetMeasureAndNewObjs -> background is NULL"), 2);
    EXPECT_EQ(log.count(2, "Initializing people counter"), 0);  // no set-up without a model
    BgModel other{};
    for (int t = 0; t < 3; ++t) rig.seg.GetMeasureAndNewObjs(&rig.fw, 32 + t, nullptr, &other);
    EXPECT_EQ(log.count(2, "needs the SpatioTemporal background model"), 1);
    EXPECT_EQ(rig.seg.GetCounter(), nullptr);
    EXPECT_TRUE(rig.fw.m_components.empty());
    // A model that is too small for its filter has no flow either.
    StModel tiny("0.3", 8, 8);
    Rig small("8 x 8: 0,4 7,4");
    small.seg.GetMeasureAndNewObjs(&small.fw, 40, nullptr, tiny.m);
    EXPECT_EQ(small.seg.GetCounter(), nullptr);
    EXPECT_EQ(rig.seg.GetType(), 4);
}

TEST(PeopleCount, PeopleAreSpreadAlongTheLine) {
    struct Case {
        const char* fences;
        int dir, k, n;
        int xMin, xMax, yMin, yMax, seedX, seedY;  // seedX/seedY: offset of the point from the box (-1: free)
    } cases[] = {
        // Horizontal, left to right: two people at one and two thirds; box below, point above.
        {"96 x 72: 8,36 88,36", 0, 0, 2, 24, 29, 46, 46, 0, -40},
        {"96 x 72: 8,36 88,36", 0, 1, 2, 51, 56, 46, 46, 0, -40},
        {"96 x 72: 8,36 88,36", 1, 0, 1, 38, 43, 6, 6, 0, 40},
        // Vertical, top to bottom: the displacement is along x (box right for direction 0).
        {"96 x 72: 48,8 48,64", 0, 0, 1, 58, 58, 26, 31, -40, 0},
    };
    for (const Case& c : cases) {
        StModel st;
        Rig rig(c.fences);
        rig.run(st, {blobAt(0, 0)});
        ASSERT_NE(rig.seg.GetCounter(), nullptr) << c.fences;
        for (unsigned seed : {1u, 7u, 12345u}) {
            std::srand(seed);
            ConnectedComponent o;
            rig.seg.MakeCountedPersonObject(&o, c.dir, c.k, c.n);
            EXPECT_GE(o.m_rect.x, c.xMin) << c.fences << " k=" << c.k;
            EXPECT_LE(o.m_rect.x, c.xMax) << c.fences << " k=" << c.k;
            EXPECT_GE(o.m_rect.y, c.yMin) << c.fences << " k=" << c.k;
            EXPECT_LE(o.m_rect.y, c.yMax) << c.fences << " k=" << c.k;
            EXPECT_EQ(o.m_seed.x - o.m_rect.x, c.seedX) << c.fences;
            EXPECT_EQ(o.m_seed.y - o.m_rect.y, c.seedY) << c.fences;
            EXPECT_EQ(o.m_nDirection, c.dir);
            EXPECT_EQ(o.m_rect.width, 20);
        }
    }
}

TEST(PeopleCount, BooleanAndNumberSettings) {
    struct Case {
        const char* value;
        bool multiple;
    } cases[] = {{"TRUE", true}, {"1", true}, {"true", true}, {"yes", false}, {"0", false}, {"false", false}};
    for (const Case& c : cases) {
        StModel st;
        Rig rig;
        rig.cfg.SetIniString("MultiplePeopleSupportWidth", c.value);
        rig.cfg.SetIniString("MinPersonWidth", "nan");
        rig.cfg.SetIniString("PersonTimeToCrossLine", "2");
        rig.run(st, {blobAt(0, 0)});
        const LineCounter* k = rig.seg.GetCounter();
        ASSERT_NE(k, nullptr) << c.value;
        EXPECT_EQ(k->multipleWidth, c.multiple) << c.value;
        EXPECT_EQ(k->minWidth, 6) << c.value;  // the default 0.33 of 20
        EXPECT_EQ(k->crossingFrames, 20) << c.value;
        EXPECT_EQ(k->minLength, 6) << c.value;
    }
}

// The counter's input set by hand: the model's energies, which the counter turns into
// flow itself. E3 - E2 is the vertical flow; row 35 is the row above the line at 36.
struct Injected {
    StModel st;
    Rig rig;
    SpatioTemporalCounterInputs in;
    LogCapture log;
    explicit Injected(const char* fences = "96 x 72: 8,36 88,36") : rig(fences) {
        st.frame(blobAt(0, 0));
        rig.seg.GetMeasureAndNewObjs(&rig.fw, 0, nullptr, st.m);
        spatioTemporalCounterInputs(st.m, &in);
    }
    struct Band {
        int x0, w, dy;  // columns [x0, x0 + w) of row 35 flow down (dy > 0) or up
    };
    // One frame; returns the objects made.
    std::vector<ConnectedComponent> step(int frame, std::vector<Band> bands) {
        SetImageArray16s(in.basis->m_energies, 0);
        for (const Band& b : bands)
            for (int x = b.x0; x < b.x0 + b.w; ++x) in.basis->m_energies[b.dy > 0 ? 3 : 2].at<int16_t>(35, x) = 100;
        rig.fw.m_components.clear();
        rig.seg.GetMeasureAndNewObjs(&rig.fw, frame, nullptr, st.m);
        return rig.fw.m_components;
    }
};

TEST(PeopleCount, CountsBecomeObjectsFromFrame19InTheirDirections) {
    // Five active frames, then a still one ends the crossing: 10 positions are one person,
    // 40 (at least 37) are two side by side. Person 20: widths 6..37, lengths 3..30.
    struct Case {
        int endFrame;
        std::vector<Injected::Band> bands;
        int objects0, objects1;
        const char* line;  // the trace of the new count, null: none
    } const cases[] = {
        {19, {{10, 10, 1}}, 1, 0, "New people counted (dir=2) - in=0001 out=0000"},
        {18, {{10, 10, 1}}, 0, 0, nullptr},
        {19, {{10, 10, -1}}, 0, 1, "New people counted (dir=1) - in=0000 out=0001"},
        {25, {{10, 10, 1}, {50, 10, -1}}, 1, 1, "New people counted (dir=3) - in=0001 out=0001"},
        {30, {{10, 40, 1}}, 2, 0, "New people counted (dir=2) - in=0002 out=0000"},
    };
    for (const Case& c : cases) {
        Injected j;
        ASSERT_NE(j.rig.seg.GetCounter(), nullptr);
        for (int t = 0; t < 5; ++t) EXPECT_TRUE(j.step(c.endFrame - 5 + t, c.bands).empty());
        const std::vector<ConnectedComponent> made = j.step(c.endFrame, {});
        int n[2] = {0, 0};
        for (const ConnectedComponent& o : made) ++n[o.m_nDirection == 1 ? 1 : 0];
        EXPECT_EQ(n[0], c.objects0) << c.endFrame << " " << (c.line ? c.line : "");
        EXPECT_EQ(n[1], c.objects1) << c.endFrame << " " << (c.line ? c.line : "");
        const LineCounter* k = j.rig.seg.GetCounter();
        int want0 = 0, want1 = 0;
        for (const auto& b : c.bands) (b.dy > 0 ? want0 : want1) += b.w >= 37 ? 2 : 1;
        EXPECT_EQ(k->dir[0].total, want0);  // counted before frame 19 too
        EXPECT_EQ(k->dir[1].total, want1);
        EXPECT_EQ(j.log.count(0x1000000, "New people counted"), c.line ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(j.log.count(0x1000000, c.line), 1) << c.line;
        }
    }
}

TEST(PeopleCount, HitTraceWhenTheSmoothedHitsExceedFive) {
    // One frame of 50 hits down, then still frames: the smoothed hits of direction 0 are
    // ceil(0.05, 0.1, 0.7, 0.1, 0.05 x 50) = 3, 5, 35, 5, 3, then 0; only 35 is traced.
    Injected j;
    j.step(40, {{10, 50, 1}});
    for (int t = 1; t < 6; ++t) j.step(40 + t, {});
    EXPECT_EQ(j.log.count(0x1000000, "Low-Overhead line counters"), 1);
    EXPECT_EQ(j.log.count(0x1000000, "Low-Overhead line counters in=0035 out=0000"), 1);
    // Up: direction 1, "out".
    j.step(50, {{10, 50, -1}});
    for (int t = 1; t < 6; ++t) j.step(50 + t, {});
    EXPECT_EQ(j.log.count(0x1000000, "Low-Overhead line counters in=0000 out=0035"), 1);
}

TEST(PeopleCount, SetUpReadsTheDefaultsAndScalesTheLine) {
    LogCapture log;
    StModel st;
    // Odd reference coordinates: 17 x 0.5 = 8.5 and 73 x 0.5 = 36.5 round up.
    Rig rig("192 x 144: 17,73 177,73");
    rig.camera.m_pw = 1500;  // thresholded to ceil(1500 x 0.999) = 1499
    rig.run(st, {blobAt(0, 0)});
    const LineCounter* k = rig.seg.GetCounter();
    ASSERT_NE(k, nullptr);
    int x1, y1, x2, y2;
    rig.seg.GetLine(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 9);
    EXPECT_EQ(y1, 37);
    EXPECT_EQ(x2, 89);
    EXPECT_EQ(y2, 37);
    EXPECT_EQ(k->personSize, 1499);
    EXPECT_EQ(rig.seg.GetPersonSize(), 1500);
    EXPECT_EQ(log.count(0x1000000, " - person size = 1500 pixels, but thresholded to 1499"), 1);
    EXPECT_EQ(log.count(0x1000000, " - detection threshold = 0.30 (meaning 38.40)"), 1);
    EXPECT_EQ(log.count(0x1000000, " - use contigous segments = 0"), 1);
    EXPECT_EQ(log.count(0x1000000, " - time it takes to cross the line = 1.00"), 1);
    EXPECT_EQ(log.count(0x1000000, " - people width (sideways):  support=1 min=0.33 max=1.85"), 1);
    EXPECT_EQ(log.count(0x1000000, " - people length (consecutive): support=1 min=0.30 max=3.000000"), 1);
    // The defaults of the eight keys.
    EXPECT_TRUE(k->multipleWidth);
    EXPECT_FALSE(k->contiguous);
    EXPECT_TRUE(k->multipleLength);
    EXPECT_EQ(k->minWidth, 494);   // 1499 x 0.33 = 494.67
    EXPECT_EQ(k->maxWidth, 2773);  // 1499 x 1.85 = 2773.15
    EXPECT_EQ(k->crossingFrames, 10);
    EXPECT_EQ(k->minLength, 3);
    EXPECT_EQ(k->maxLength, 30);
    EXPECT_FLOAT_EQ(k->threshold, 0.3f);
}

TEST(PeopleCount, CountedPersonsFollowTheirFormula) {
    // The k-th of n: left = floor((k + 1) (x2 - x1) / (n + 1) + x1 - S / 2 + r1 nx S / 4),
    // top likewise with r2 and ny; the box at (ceil(left + s ny S), ceil(top + s nx S)),
    // the end point at (ceil(left - s ny S), ceil(top - s nx S)), clamped to the image
    // (0 .. 96, 0 .. 72); s = +1 for direction 0, -1 for direction 1. r = rand / RAND_MAX.
    struct Case {
        const char* fences;
        int dir, k, n;
    } const cases[] = {
        {"96 x 72: 8,36 88,36", 0, 0, 2}, {"96 x 72: 8,36 88,36", 1, 1, 2}, {"96 x 72: 10,12 80,60", 0, 2, 3},
        {"96 x 72: 80,60 10,12", 1, 0, 1}, {"96 x 72: 90,8 90,64", 0, 0, 1},  // box beyond the right edge
        {"96 x 72: 90,8 90,64", 1, 0, 1}, {"96 x 72: 8,66 88,66", 1, 0, 1},  // end point below the image
        {"96 x 72: 8,4 88,4", 0, 0, 1},                                     // end point above the image
    };
    for (const Case& c : cases) {
        StModel st;
        Rig rig(c.fences);
        rig.run(st, {blobAt(0, 0)});
        ASSERT_NE(rig.seg.GetCounter(), nullptr) << c.fences;
        int x1, y1, x2, y2;
        rig.seg.GetLine(&x1, &y1, &x2, &y2);
        const float dx = static_cast<float>(x2 - x1), dy = static_cast<float>(y2 - y1);  // reference = model size
        const float len = std::sqrt(dx * dx + dy * dy), ny = dy / len, nx = dx / len, S = 20.0f;
        const float s = c.dir == 1 ? -1.0f : 1.0f;
        for (unsigned seed : {1u, 99u}) {
            std::srand(seed);
            const float r1 = static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX);
            const float r2 = static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX);
            const float left = std::floor((c.k + 1) * (dx / (c.n + 1)) + x1 - S * 0.5f + r1 * nx * S * 0.25f);
            const float top = std::floor((c.k + 1) * (dy / (c.n + 1)) + y1 - S * 0.5f + ny * r2 * S * 0.25f);
            auto clampTo = [](float v, int hi) { return std::clamp(static_cast<int>(std::ceil(v)), 0, hi); };
            std::srand(seed);
            ConnectedComponent o;
            rig.seg.MakeCountedPersonObject(&o, c.dir, c.k, c.n);
            const std::string what = std::string(c.fences) + " dir " + std::to_string(c.dir);
            EXPECT_EQ(o.m_rect.x, clampTo(left + ny * s * S, kW)) << what;
            EXPECT_EQ(o.m_rect.y, clampTo(top + s * nx * S, kH)) << what;
            EXPECT_EQ(o.m_seed.x, clampTo(left - ny * s * S, kW)) << what;
            EXPECT_EQ(o.m_seed.y, clampTo(top - s * nx * S, kH)) << what;
            EXPECT_EQ(o.m_rect.width, 20);
            EXPECT_EQ(o.m_rect.height, 20);
            EXPECT_EQ(o.m_nDirection, c.dir);
        }
    }
}

}  // namespace
}  // namespace lensward
