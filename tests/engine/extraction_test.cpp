// Object extraction: seeds, fills, block clearing, the model's motion image,
// fill deltas and seed levels, and the outlines of the contour path.
#include <gtest/gtest.h>

#include <algorithm>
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
    // Traces components with the given rectangles over the painted image as it is.
    std::vector<ConnectedComponent> trace(const std::vector<IppiRect>& rects) {
        FrameWork fw;
        for (const IppiRect& r : rects) {
            fw.m_components.emplace_back();
            fw.m_components.back().m_rect = r;
        }
        TraceComponentContours(&fw);
        return fw.m_components;
    }
    FakeModel& model() { return *fake(m_pBgModel); }

    using TrackerBaseEngine::m_bCloudCheck;
    using TrackerBaseEngine::m_blockBitmap;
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

// The work images' levels (threshMoving 5, ContrastThresh 25, fill deltas 50):
// foreground at threshMoving stays (4 goes), stays 5 in the scratch image and
// is counted for the cloud test; foreground above 204 is held at 204, 51 below
// the scratch background of 255, so a region of 255 does not leak into it; two
// halves 50 apart are one region.
TEST(Extraction, WorkImageLevels) {
    {
        Fixture f;
        f.e->m_fgImage.at<uint8_t>(31, 40) = 5;  // odd rows: never seeded
        f.e->m_fgImage.at<uint8_t>(31, 44) = 4;
        f.fg(30, 29, 4, 1).setTo(255);
        f.fg(8, 0, 8, 4).setTo(255);
        f.fg(24, 8, 8, 4).setTo(100);
        f.fg(32, 8, 8, 4).setTo(150);
        const auto cs = f.e->extract();
        ASSERT_EQ(cs.size(), 2u);
        EXPECT_EQ(cs[0].m_nArea, 32) << "255 against the background";
        EXPECT_EQ(cs[1].m_nArea, 64) << "100 next to 150";
        EXPECT_EQ(f.e->m_fgImage.at<uint8_t>(31, 40), 5);
        EXPECT_EQ(f.e->m_fgImage.at<uint8_t>(31, 44), 0);
        EXPECT_EQ(f.e->m_scratch.at<uint8_t>(31, 40), 5);
        EXPECT_EQ(f.e->m_scratch.at<uint8_t>(31, 44), 255);
        EXPECT_EQ(f.e->m_scratch.at<uint8_t>(29, 30), 204);
    }
    // The cloud count: pixels from threshMoving up, only with CloudCheck on.
    for (bool cloud : {true, false}) {
        Fixture f(true);
        f.e->m_bCloudCheck = cloud;
        f.e->m_iForegroundCount = -1;
        f.fg(0, 1, 10, 1).setTo(5);
        f.fg(0, 3, 3, 1).setTo(4);
        f.e->extract();
        EXPECT_EQ(f.e->m_iForegroundCount, cloud ? 10 : -1) << cloud;
    }
}

// Blocks are marked from the even rows only, and seeds are tried on even rows
// only: a region on an odd row inside a block that an even row marked (with a
// value too faint to seed) gives nothing.
TEST(Extraction, EvenRowsMarkAndSeed) {
    Fixture f;  // 48 x 32: 6 blocks a row
    f.fg(0, 4, 2, 1).setTo(20);    // marks block (0, 0)
    f.fg(0, 3, 8, 1).setTo(100);   // odd row, in the marked block
    f.fg(24, 5, 8, 1).setTo(100);  // odd row: block (3, 0) stays unmarked
    f.fg(20, 10, 1, 1).setTo(20);  // marks block (2, 1)
    EXPECT_TRUE(f.e->extract().empty());
    ASSERT_FALSE(f.e->m_blockBitmap.empty());
    EXPECT_EQ(f.e->m_blockBitmap[0], (1u << 0) | (1u << (1 * 6 + 2)));
    for (size_t i = 1; i < f.e->m_blockBitmap.size(); ++i) EXPECT_EQ(f.e->m_blockBitmap[i], 0u) << i;
}

int anyLevel(BgModel*, uint8_t) { return 1; }

// A fill clears the blocks at x, x + 7, ... and y, y + 7, ... of its
// rectangle: a 17 x 17 region at the origin clears block rows 0 and 1 (rows
// 0, 7, 14) but not row 2, so a region below it in block (1, 2) still seeds.
// On the region's own last row, in that uncleared block row, the painted
// pixels are not seeded again, also when the model's seed levels would take
// the painted value (the region would be filled twice).
TEST(Extraction, RegionClearsBlocksEverySevenPixels) {
    for (bool motion : {false, true}) {
        SCOPED_TRACE(motion);
        Fixture f(motion);
        f.fg(0, 0, 17, 17).setTo(100);
        f.fg(9, 20, 7, 4).setTo(100);
        if (motion) {
            f.e->model().ops.IsForegroundLevel = anyLevel;
            f.motion().setTo(0);
            f.motion()(cv::Rect(0, 0, 17, 17)).setTo(100);
            f.motion()(cv::Rect(9, 20, 7, 4)).setTo(100);
        }
        const auto cs = f.e->extract();
        ASSERT_EQ(cs.size(), 2u);
        EXPECT_EQ(cs[0].m_seed.x, 7);
        EXPECT_EQ(cs[0].m_nArea, 17 * 17);
        EXPECT_EQ(cs[1].m_seed.x, 15);
        EXPECT_EQ(cs[1].m_seed.y, 20);
    }
}

// On the contour path a block is cleared only when the window of the flood
// image from the position (8 x 8, cut at the rectangle's right and bottom
// edge) holds paint. "U": the window (14, 0) holds only the right arm, in its
// last column, so block (1, 0) goes and the region inside the U is never
// seeded. "beside": the windows (11, 8) and (11, 15) of the L hold none of
// its pixels (the region painted before it at column 18 lies beyond the cut),
// so the square in block (1, 1) still seeds.
TEST(Extraction, ContourPathClearsBlocksWhoseWindowHoldsPaint) {
    struct Case {
        const char* name;
        std::vector<cv::Rect> parts;
        std::vector<std::pair<int, int>> seeds;
    } cases[] = {
        {"U",
         {cv::Rect(0, 0, 8, 16), cv::Rect(21, 0, 1, 16), cv::Rect(0, 14, 22, 2), cv::Rect(15, 0, 4, 6)},
         {{7, 0}}},
        {"beside",
         {cv::Rect(18, 0, 6, 10), cv::Rect(4, 8, 4, 17), cv::Rect(4, 23, 13, 2), cv::Rect(12, 10, 4, 4)},
         {{23, 0}, {7, 8}, {15, 10}}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.e->m_bUseContourBasedSegmentation = true;
        for (const cv::Rect& r : c.parts) f.e->m_fgImage(r).setTo(100);
        const auto cs = f.e->extract();
        std::vector<std::pair<int, int>> seeds;
        for (const auto& comp : cs) seeds.emplace_back(comp.m_seed.x, comp.m_seed.y);
        EXPECT_EQ(seeds, c.seeds) << c.name;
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
        // Corners inside the window: the bar's lower right, the arm's upper right.
        {"Gamma", {cv::Rect(4, 2, 10, 2), cv::Rect(4, 2, 2, 10)}, 36},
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

// The outline found first is accepted when its bounds reach the rectangle's
// left and top and come within 2 of its right and bottom. Painted by hand: the
// component's own region is the outer L of a 10 x 10 box at (10, 4) (right
// column and bottom row), and a region traced before it, the inner L from the
// corner (top row and left column), ends `right` columns and `bottom` rows in.
TEST(ExtractionOutline, FirstOutlineWithinTwoOfTheFarSidesIsAccepted) {
    struct Case {
        int left, right, bottom;  // inner L: columns left .. right - 1, rows 0 .. bottom - 1 (box coordinates)
        int wantRight, wantBottom;
    } cases[] = {
        {0, 8, 8, 8, 8},     // reaches w - 2 and h - 2: accepted
        {0, 7, 8, 10, 10},   // one column short: refused, the outer L is found
        {0, 8, 7, 10, 10},   // one row short
        {1, 8, 8, 10, 10},   // does not reach the left side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << " " << c.right << " " << c.bottom);
        Fixture f;
        cv::Mat box = f.e->m_scratch(cv::Rect(10, 4, 10, 10));
        f.e->m_scratch.setTo(255);
        box.col(9).setTo(kFillValue);
        box.row(9).setTo(kFillValue);
        box(cv::Rect(c.left, 0, c.right - c.left, 1)).setTo(kFillValue);
        box(cv::Rect(c.left, 0, 1, c.bottom)).setTo(kFillValue);
        const auto cs = f.e->trace({{10, 4, 10, 10}});
        const ComponentShape& s = cs[0].m_shape;
        EXPECT_EQ(s.m_nLeft, 10);
        EXPECT_EQ(s.m_nTop, 4);
        EXPECT_EQ(s.m_nRight, 10 + c.wantRight);
        EXPECT_EQ(s.m_nBottom, 4 + c.wantBottom);
        EXPECT_FALSE(s.m_columns.empty());
    }
}

// A window without paint gets the rectangle outline with its column lists;
// paint of a neighbour in the window's extra column is traced, but the
// outline is clamped to the window and repeats no point.
TEST(ExtractionOutline, WindowEdgeCases) {
    Fixture f;
    f.e->m_scratch.setTo(255);
    f.e->m_scratch(cv::Rect(4, 2, 4, 4)).setTo(kFillValue);   // the component
    f.e->m_scratch(cv::Rect(8, 4, 6, 4)).setTo(kFillValue);   // a neighbour filled apart, touching it
    const auto cs = f.e->trace({{4, 2, 4, 4}, {30, 20, 3, 2}});
    const ComponentShape& a = cs[0].m_shape;
    EXPECT_EQ(a.m_nRight, 8);
    EXPECT_EQ(a.m_nBottom, 6);
    for (size_t i = 0; i < a.m_contour.size(); ++i) {
        const IppiPoint& p = a.m_contour[i];
        const IppiPoint& n = a.m_contour[(i + 1) % a.m_contour.size()];
        EXPECT_LE(p.x, 8);
        EXPECT_LE(p.y, 6);
        EXPECT_FALSE(p.x == n.x && p.y == n.y) << i;
    }
    const ComponentShape& empty = cs[1].m_shape;
    EXPECT_EQ(empty.m_contour.size(), 10u);
    EXPECT_EQ(empty.m_nRight, 33);
    EXPECT_EQ(empty.m_nBottom, 22);
    ASSERT_EQ(empty.m_columns.size(), 4u);
    for (const ShapeColumn& col : empty.m_columns) EXPECT_EQ(col.count, 2);
    EXPECT_EQ(empty.m_nCount, 8);
}

// Paint of a neighbour in the window's extra column is part of the window and
// is traced (folded onto that column by the clamp); paint beyond the window is
// not, even where it joins the window again. Both components are Gamma shapes,
// 10 x 10 (a bar of 2 rows over an arm of 2 columns); the first has a
// neighbour down its extra column (rows 2-7), the second a neighbour that
// leaves the window after 2 rows and comes back in rows 8-9.
TEST(ExtractionOutline, ExtraColumnOfTheWindowIsTracedBeyondItNot) {
    Fixture f;
    f.e->m_scratch.setTo(255);
    for (int x0 : {4, 24}) {
        f.e->m_scratch(cv::Rect(x0, 2, 10, 2)).setTo(kFillValue);
        f.e->m_scratch(cv::Rect(x0, 2, 2, 10)).setTo(kFillValue);
    }
    f.e->m_scratch(cv::Rect(14, 2, 1, 6)).setTo(kFillValue);
    f.e->m_scratch(cv::Rect(34, 2, 1, 2)).setTo(kFillValue);
    f.e->m_scratch(cv::Rect(35, 2, 1, 8)).setTo(kFillValue);
    f.e->m_scratch(cv::Rect(34, 8, 1, 2)).setTo(kFillValue);
    const auto cs = f.e->trace({{4, 2, 10, 10}, {24, 2, 10, 10}});
    auto lowestOnColumn = [](const ComponentShape& s, int x) {
        int y = -1;
        for (const IppiPoint& p : s.m_contour)
            if (p.x == x) y = std::max(y, p.y);
        return y;
    };
    EXPECT_EQ(lowestOnColumn(cs[0].m_shape, 14), 8) << "the neighbour's lower end, rows 2-7";
    EXPECT_EQ(lowestOnColumn(cs[1].m_shape, 34), 4) << "only the bar's right end";
    for (const auto& c : cs) {
        EXPECT_EQ(c.m_shape.m_nRight, c.m_rect.x + 10);
        EXPECT_EQ(c.m_shape.m_nBottom, 12);
    }
}
