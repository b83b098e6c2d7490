// Object extraction: seeds, fills, block clearing, the model's motion image,
// fill deltas and seed levels, and the outlines of the contour path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/extraction.h"
#include "fake_bg_model.h"
#include "hostapi/log.h"
#include "settings_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

class ExtractionProbe : public TrackerBaseEngine {
public:
    explicit ExtractionProbe(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}

    std::vector<ConnectedComponent> extract(bool trace = false) {
        FrameWork fw;
        ExtractObjects(&fw);
        if (trace) TraceComponentContours(&fw);
        return fw.m_components;
    }
    FakeModel& model() { return *fake(m_pBgModel); }

    using TrackerBaseEngine::m_bCloudCheck;
    using TrackerBaseEngine::m_bUseContourBasedSegmentation;
    using TrackerBaseEngine::m_fgImage;
    using TrackerBaseEngine::m_iForegroundCount;
    using TrackerBaseEngine::m_iSmallestObjectSize;
    using TrackerBaseEngine::m_scratch;
    using TrackerBaseEngine::m_ucContrastThresh;

private:
    int m_status = 0;
};

// 48 x 32 analysis size, Gaussian-like fake (no motion image) unless asked.
struct Fixture {
    explicit Fixture(bool motion = false, int w = 48, int h = 32) {
        fakes().offerMotion = motion;
        cfg = makeConfig(w, h, 6);
        cfg->SetIniString("RunMode", "Outdoor");
        e = std::make_unique<ExtractionProbe>(cfg.get());
        e->m_fgImage.setTo(0);
    }
    cv::Mat fg(int x, int y, int w, int h) { return e->m_fgImage(cv::Rect(x, y, w, h)); }
    cv::Mat motion() {
        FakeModel& m = e->model();
        return cv::Mat(m.height, m.width, CV_8UC1, m.motion.data());
    }
    FakeModels models;
    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<ExtractionProbe> e;
};

int64_t doubledArea(const std::vector<IppiPoint>& p) {
    int64_t s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const IppiPoint& a = p[i];
        const IppiPoint& b = p[(i + 1) % p.size()];
        s += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
    }
    return std::llabs(s);
}

// Outline points step by one along an axis, never repeat, and close.
void expectClosedUnitPath(const std::vector<IppiPoint>& p) {
    ASSERT_GE(p.size(), 4u);
    for (size_t i = 0; i < p.size(); ++i) {
        const IppiPoint& a = p[i];
        const IppiPoint& b = p[(i + 1) % p.size()];
        EXPECT_EQ(std::abs(a.x - b.x) + std::abs(a.y - b.y), 1) << "point " << i;
    }
}

}  // namespace

TEST(Extraction, TwoSeparateBlobsBecomeTwoComponents) {
    Fixture f;
    f.fg(10, 4, 20, 10).setTo(100);
    f.fg(40, 20, 8, 8).setTo(100);
    f.fg(0, 30, 3, 2).setTo(3);  // below threshMoving: dropped from the foreground
    const auto cs = f.e->extract();
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].m_rect.x, 10);
    EXPECT_EQ(cs[0].m_rect.y, 4);
    EXPECT_EQ(cs[0].m_rect.width, 20);
    EXPECT_EQ(cs[0].m_rect.height, 10);
    EXPECT_EQ(cs[0].m_nArea, 200);
    EXPECT_EQ(cs[0].m_seed.x, 15);
    EXPECT_EQ(cs[0].m_seed.y, 4);
    EXPECT_EQ(cs[1].m_rect.x, 40);
    EXPECT_EQ(cs[1].m_nArea, 64);
    EXPECT_EQ(cs[1].m_seed.x, 47);
    EXPECT_EQ(cs[1].m_seed.y, 20);
    for (const auto& c : cs) {
        EXPECT_EQ(c.m_nReserved[0], -1);
        EXPECT_EQ(c.m_nReserved[7], -1);
        EXPECT_EQ(c.m_nPerimeter, 0);
        EXPECT_TRUE(c.m_shape.m_contour.empty());
    }
    // Without a motion image the foreground keeps its values; the scratch is painted.
    EXPECT_EQ(cv::countNonZero(f.e->m_fgImage), 200 + 64);
    EXPECT_EQ(f.e->m_fgImage.at<uint8_t>(5, 12), 100);
    EXPECT_EQ(cv::countNonZero(f.e->m_scratch == kFillValue), 264);
    EXPECT_EQ(f.e->m_scratch.at<uint8_t>(0, 0), 255);
}

// What may not seed: each case gives no component.
TEST(Extraction, NothingToSeed) {
    struct Case {
        const char* name;
        cv::Rect blob;
        int value;
    } cases[] = {
        {"empty", cv::Rect(0, 0, 0, 0), 0},
        {"below ContrastThresh", cv::Rect(5, 4, 20, 10), 20},
        {"odd rows only", cv::Rect(0, 5, 40, 1), 100},
        {"below threshMoving", cv::Rect(5, 4, 20, 10), 4},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.blob.area()) f.e->m_fgImage(c.blob).setTo(c.value);
        EXPECT_TRUE(f.e->extract().empty()) << c.name;
    }
}

// With S = 8 a 30-pixel-wide region seeded at x = 7 sends the scan on to x = 38;
// the contour path keeps the blocks its region does not reach, so a small
// neighbour there still seeds.
TEST(Extraction, ScanJumpsPastAFilledRegion) {
    for (bool contour : {false, true}) {
        Fixture f(false, 64, 32);
        f.e->m_bUseContourBasedSegmentation = contour;
        f.fg(7, 0, 28, 16).setTo(100);   // columns 7..34, rows 0..15
        f.fg(35, 15, 2, 1).setTo(100);   // reaches column 36 in row 15 only: 30 wide
        f.fg(38, 0, 2, 1).setTo(100);    // a small neighbour in row 0
        const auto cs = f.e->extract();
        ASSERT_FALSE(cs.empty());
        EXPECT_EQ(cs[0].m_seed.x, 7);
        EXPECT_EQ(cs[0].m_rect.width, 30);
        if (!contour) {
            EXPECT_EQ(cs.size(), 1u) << "its block was cleared by the big region";
        } else {
            ASSERT_EQ(cs.size(), 2u);
            EXPECT_EQ(cs[1].m_seed.x, 38);
            EXPECT_EQ(cs[1].m_seed.y, 0);
        }
    }
}

int noLevel(BgModel*, uint8_t) { return 0; }
int mogLevel(BgModel*, uint8_t v) { return v >= 2 && v < 230 ? 1 : 0; }
int mogDeltas(BgModel*, int32_t* lo, int32_t* hi) {
    *lo = 50;
    *hi = 25;
    return 0;
}
int absurdDeltas(BgModel*, int32_t* lo, int32_t* hi) {
    *lo = -7;
    *hi = 1000;
    return 0;
}

// With a motion image the fill runs on it: the model's deltas bound the
// region, its seed levels choose the seeds, and the foreground becomes the
// painted regions.
TEST(Extraction, MotionImageDeltasAndSeedLevels) {
    struct Case {
        const char* name;
        BgFillDeltasFn deltas;
        BgIsFgLevelFn level;
        int leftValue, rightValue;
        size_t components;
        int painted;
    } cases[] = {
        {"default deltas join 100 and 140", nullptr, nullptr, 100, 140, 1, 256},
        {"upper delta 25 keeps them apart", mogDeltas, mogLevel, 100, 140, 2, 256},
        {"no level seeds", mogDeltas, noLevel, 100, 140, 0, 0},
        {"1 is not a seed level, 2 is", mogDeltas, mogLevel, 1, 2, 1, 256},
        {"230 is not a seed level", mogDeltas, mogLevel, 230, 230, 0, 0},
        {"229 is, and 255 lies beyond its upper delta", mogDeltas, mogLevel, 229, 229, 1, 256},
        {"absurd deltas are limited to 0 and 255", absurdDeltas, nullptr, 100, 140, 1, 48 * 32},
    };
    for (const Case& c : cases) {
        hostlog::ScopedCapture capture;
        Fixture f(true);
        f.e->m_bCloudCheck = true;
        f.e->model().ops.GetFillDeltas = c.deltas;
        f.e->model().ops.IsForegroundLevel = c.level;
        f.motion().setTo(0);
        f.motion()(cv::Rect(0, 0, 16, 8)).setTo(c.leftValue);
        f.motion()(cv::Rect(16, 0, 16, 8)).setTo(c.rightValue);
        f.fg(0, 0, 32, 8).setTo(200);
        f.fg(40, 20, 4, 4).setTo(200);  // foreground the motion image does not hold
        const auto cs = f.e->extract();
        EXPECT_EQ(cs.size(), c.components) << c.name;
        EXPECT_EQ(f.e->m_iForegroundCount, 32 * 8 + 16) << c.name;
        int painted = 0;
        for (const auto& comp : cs) painted += comp.m_nArea;
        EXPECT_EQ(painted, c.painted) << c.name;
        EXPECT_EQ(cv::countNonZero(f.e->m_fgImage == 255), painted) << c.name;
        EXPECT_EQ(cv::countNonZero(f.e->m_fgImage), painted) << c.name;
        if (painted <= 256) {
            EXPECT_EQ(cv::countNonZero(f.motion() == 255), 48 * 32 - 256) << "empty motion pixels become 255: " << c.name;
        }
        EXPECT_FALSE(capture.contains("ippiFloodFill error")) << c.name;
    }
}

// With S = 2 a region 2 pixels wide near the left edge sends the jump
// (x + width - 7) back before the row's start; the scan stays inside the row,
// so the one region is filled once, nothing fails and the end of the row
// above is not taken for a seed.
TEST(Extraction, JumpBackStaysInsideTheRow) {
    for (bool contour : {false, true}) {
        SCOPED_TRACE(contour);
        hostlog::ScopedCapture capture;
        Fixture f(false, 32, 24);
        f.e->m_iSmallestObjectSize = 2;
        f.e->m_bUseContourBasedSegmentation = contour;
        f.fg(0, 2, 1, 6).setTo(100);  // column 0, rows 2 to 7
        f.fg(1, 8, 1, 1).setTo(100);
        // Odd rows only: never seeded, though it ends the row before row 8.
        f.fg(30, 7, 2, 1).setTo(100);
        const auto cs = f.e->extract();
        EXPECT_FALSE(capture.contains("ippiFloodFill error"));
        ASSERT_EQ(cs.size(), 1u);
        EXPECT_EQ(cs[0].m_seed.x, 1);
        EXPECT_EQ(cs[0].m_seed.y, 8);
        EXPECT_EQ(cs[0].m_rect.x, 0);
        EXPECT_EQ(cs[0].m_rect.y, 2);
        EXPECT_EQ(cs[0].m_rect.width, 2);
        EXPECT_EQ(cs[0].m_rect.height, 7);
        EXPECT_EQ(cs[0].m_nArea, 7);
    }
}

TEST(Extraction, UnusableSeedStepStillEnds) {
    hostlog::ScopedCapture capture;
    Fixture f;
    f.e->m_iSmallestObjectSize = 0;
    f.fg(0, 0, 4, 4).setTo(100);
    const auto cs = f.e->extract();
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].m_seed.x, 0);
    EXPECT_TRUE(capture.contains("SmallestObjectSize 0"));
}

TEST(ExtractionOutline, RectangleOutline) {
    const std::vector<IppiPoint> p = rectangleOutline(0, 0, 2, 2);
    const std::vector<std::pair<int, int>> want{{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}};
    ASSERT_EQ(p.size(), want.size());
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].x, want[i].first) << i;
        EXPECT_EQ(p[i].y, want[i].second) << i;
    }
}

// Traced shapes: the outline runs down the left side first, steps along the
// pixel grid and encloses exactly the region's pixels.
TEST(ExtractionOutline, TracedShapes) {
    struct Case {
        const char* name;
        std::vector<cv::Rect> parts;
        int pixels;
    } cases[] = {
        {"square", {cv::Rect(6, 4, 2, 2)}, 4},
        {"L", {cv::Rect(10, 2, 2, 8), cv::Rect(12, 8, 5, 2)}, 26},
        {"U, open at the top", {cv::Rect(4, 2, 2, 10), cv::Rect(6, 10, 6, 2), cv::Rect(12, 2, 2, 10)}, 52},
        {"touching the right and bottom edges", {cv::Rect(40, 24, 8, 8)}, 64},
    };
    for (const Case& c : cases) {
        Fixture f;
        for (const cv::Rect& r : c.parts) f.e->m_fgImage(r).setTo(100);
        const auto cs = f.e->extract(true);
        ASSERT_EQ(cs.size(), 1u) << c.name;
        const ComponentShape& s = cs[0].m_shape;
        const IppiRect r = cs[0].m_rect;
        expectClosedUnitPath(s.m_contour);
        EXPECT_EQ(doubledArea(s.m_contour), 2 * c.pixels) << c.name;
        EXPECT_EQ(s.m_contour[1].x, s.m_contour[0].x) << "down the left side first";
        EXPECT_EQ(s.m_contour[1].y, s.m_contour[0].y + 1);
        EXPECT_EQ(s.m_nLeft, r.x) << c.name;
        EXPECT_EQ(s.m_nTop, r.y);
        EXPECT_EQ(s.m_nRight, r.x + r.width);
        EXPECT_EQ(s.m_nBottom, r.y + r.height);
        EXPECT_EQ(s.m_columns.size(), static_cast<size_t>(r.width + 1)) << c.name;
    }
    // The square's column lists as the shape record defines them.
    Fixture f;
    f.e->m_fgImage(cv::Rect(6, 4, 2, 2)).setTo(100);
    const ComponentShape s = f.e->extract(true)[0].m_shape;
    EXPECT_EQ(s.m_nCount, 6);
    for (const ShapeColumn& col : s.m_columns) EXPECT_EQ(col.count, 2);
}

// A painted region of another component inside the window is traced first and
// refused; the component's own outline is then found.
TEST(ExtractionOutline, ForeignRegionInTheWindowIsRefused) {
    Fixture f;
    f.fg(6, 2, 6, 2).setTo(100);    // B: columns 6..11, filled first from (7, 2)
    f.fg(15, 2, 5, 8).setTo(100);   // A: columns 15..19 and the foot 10..14 below B
    f.fg(10, 8, 5, 2).setTo(100);
    const auto cs = f.e->extract(true);
    ASSERT_EQ(cs.size(), 2u);
    const ConnectedComponent& a = cs[1];
    EXPECT_EQ(a.m_rect.x, 10);
    EXPECT_EQ(a.m_rect.width, 10);
    EXPECT_EQ(a.m_shape.m_contour[0].x, 15);
    EXPECT_EQ(a.m_shape.m_contour[0].y, 2);
    EXPECT_EQ(doubledArea(a.m_shape.m_contour), 2 * 50);
    EXPECT_EQ(doubledArea(cs[0].m_shape.m_contour), 2 * 12);
}

// One pixel wide or high: the rectangle outline and no column lists.
TEST(ExtractionOutline, ThinComponentsGetTheRectangle) {
    Fixture f;
    f.fg(8, 2, 9, 1).setTo(100);
    f.fg(31, 10, 1, 7).setTo(100);
    const auto cs = f.e->extract(true);
    ASSERT_EQ(cs.size(), 2u);
    for (const auto& c : cs) {
        const IppiRect r = c.m_rect;
        EXPECT_EQ(c.m_shape.m_contour.size(), static_cast<size_t>(2 * (r.width + r.height)));
        EXPECT_TRUE(c.m_shape.m_columns.empty());
        EXPECT_EQ(c.m_shape.m_nCount, 0);
        EXPECT_EQ(c.m_shape.m_nRight, r.x + r.width);
    }
}
