// Diagnostic views: the tints, the view list and its dispatch, each view's
// painting, and the option drawings on the overlay.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_bg_model.h"
#include "segmentation/segmentation.h"
#include "settings_probe.h"
#include "tracking/camera_model.h"
#include "tracking/tracker.h"
#include "views_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

using Kind = CDecorationInfo::Kind;

const std::vector<std::string> kViewsWithoutMoving = {
    "Picture",        "Exclusion Mask",  "Blackout Mask", "Perspective",          "Background changes",
    "Segment motion", "Threshold",       "Running Average", "Slow Average",       "Before/After changes",
    "Horizontal Histograms", "Vertical Histograms"};
const std::vector<std::string> kOptions = {"State", "Prediction",  "All Objects", "Perimiter/Area", "Unmerged rectangles",
                                           "ID",    "Person Size", "Contour",     "Crowd Info"};

// A model background for the fakes: the fake's size, one grey value.
std::vector<uint8_t>& fakeBackground() {
    static std::vector<uint8_t> b;
    return b;
}
uint8_t* fakeGetBackground(BgModel* m, int32_t* step) {
    fakeBackground().resize(static_cast<size_t>(fake(m)->width) * static_cast<size_t>(fake(m)->height));
    *step = fake(m)->width;
    return fakeBackground().data();
}

// A W x H engine (fake models) with the views registered.
struct Views {
    explicit Views(int w = 20, int h = 12, std::vector<std::pair<std::string, std::string>> keys = {},
                   bool motion = false) {
        fakes().offerMotion = motion;
        cfg = makeConfig(w, h, 5);
        for (const auto& [k, v] : keys) cfg->SetIniString(k, v);
        e = std::make_unique<ViewProbe>(cfg.get(), true);
        frame = greyFrame(w, h);
    }
    int index(const std::string& name) const {
        const auto& radios = cfg->GetViewRadios();
        for (size_t i = 0; i < radios.size(); ++i)
            if (radios[i] == name) return static_cast<int>(i);
        ADD_FAILURE() << "no view " << name;
        return -1;
    }
    void draw(const std::string& view) {
        cfg->m_iViewIndex = index(view);
        e->DrawDebugView(frame.get());
    }
    const std::vector<CDecorationInfo::Item>& items() { return frame->GetDecorationInfo()->GetItems(); }

    FakeModels models;
    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<ViewProbe> e;
    std::unique_ptr<DllData> frame;
};

const YuvTint kGrey{128, 128, 128};

}  // namespace

TEST(ViewTints, IntegerFormulasAndShades) {
    // Pure red, green and blue are the three fixed tints.
    EXPECT_EQ(tintOf(255, 0, 0), kTintRed);
    EXPECT_EQ(tintOf(0, 255, 0), kTintGreen);
    EXPECT_EQ(tintOf(0, 0, 255), kTintBlue);
    EXPECT_EQ(kTintRed, (YuvTint{81, 239, 91}));
    EXPECT_EQ(kTintGreen, (YuvTint{144, 35, 55}));
    EXPECT_EQ(kTintBlue, (YuvTint{40, 111, 239}));
    // R 125, B 130 by hand: Y = (8250 + 3250) >> 8 + 16 = 60, V = 11660 / 256 + 128 = 173,
    // U = 9810 / 256 + 128 = 166.
    EXPECT_EQ(tintOf(125, 0, 130), (YuvTint{60, 173, 166}));
    // Banded foreground share: ((200 - v) / 20) x 26 mod 256, truncating division.
    const struct {
        int v, c;
    } fg[] = {{200, 0}, {100, 130}, {1, 234}, {181, 0}, {180, 26}, {219, 0}, {220, 230}, {254, 204}};
    for (const auto& c : fg) EXPECT_EQ(foregroundShade(c.v), c.c) << c.v;
    // Motion share: (200 - v) mod 256.
    const struct {
        int v, k;
    } mo[] = {{200, 0}, {1, 199}, {201, 255}, {254, 202}};
    for (const auto& c : mo) EXPECT_EQ(motionShade(c.v), c.k) << c.v;
}

TEST(ViewList, RegistrationOrderAndIndexWithAndWithoutMovingObjects) {
    Views plain;
    EXPECT_EQ(plain.cfg->GetViewRadios(), kViewsWithoutMoving);
    EXPECT_EQ(plain.cfg->GetViewOptions(), kOptions);
    Views moving(20, 12, {{"ExcludeObjectsFromBackground", "TRUE"}});
    std::vector<std::string> withMoving = kViewsWithoutMoving;
    withMoving.insert(withMoving.begin() + 10, "Moving Objects");
    EXPECT_EQ(moving.cfg->GetViewRadios(), withMoving);

    EXPECT_EQ(debugViewAt(9, false), DebugView::BeforeAfterChanges);
    EXPECT_EQ(debugViewAt(10, false), DebugView::HorizontalHistograms);
    EXPECT_EQ(debugViewAt(11, false), DebugView::VerticalHistograms);
    EXPECT_EQ(debugViewAt(12, false), DebugView::None);
    EXPECT_EQ(debugViewAt(10, true), DebugView::MovingObjects);
    EXPECT_EQ(debugViewAt(11, true), DebugView::HorizontalHistograms);
    EXPECT_EQ(debugViewAt(12, true), DebugView::VerticalHistograms);
    EXPECT_EQ(debugViewAt(13, true), DebugView::None);
    EXPECT_EQ(debugViewAt(-1, true), DebugView::None);

    // Without debug views nothing is registered.
    FakeModels models;
    auto cfg = makeConfig(20, 12, 5);
    ViewProbe off(cfg.get(), false);
    EXPECT_TRUE(cfg->GetViewRadios().empty());
    EXPECT_TRUE(cfg->GetViewOptions().empty());
}

TEST(ViewList, EachShiftedNameDrawsItsOwnView) {
    // Moving-objects value 25 at (1, 1) and a pool record over foreground at
    // (3..4, 3..4): "Moving Objects" tints (1, 1), the histograms paint blue
    // (horizontal) or (0, 255, 255) (vertical) inside the record.
    for (bool moving : {false, true}) {
        SCOPED_TRACE(moving);
        for (const char* name : {"Moving Objects", "Horizontal Histograms", "Vertical Histograms"}) {
            if (!moving && std::string(name) == "Moving Objects") continue;
            SCOPED_TRACE(name);
            Views v(20, 12, {{"ExcludeObjectsFromBackground", moving ? "1" : "0"}});
            if (moving) v.e->m_movingObjects.at<uint8_t>(1, 1) = 25;
            v.e->m_fgImage.setTo(0);
            v.e->m_fgImage(cv::Rect(3, 3, 2, 2)).setTo(255);
            v.e->poolRecord(0, {{3, 3, 2, 2}});
            v.draw(name);
            const bool mo = std::string(name) == "Moving Objects";
            const bool hz = std::string(name) == "Horizontal Histograms";
            EXPECT_EQ(lumaOf(*v.frame, 1, 1), mo ? 93 : 128);
            // Horizontal: columns 3 and 4 from row 5 upwards; vertical: rows 3 and 4 from column 4.
            EXPECT_EQ(lumaOf(*v.frame, 3, 5), hz ? kTintBlue.y : 128);
            EXPECT_EQ(lumaOf(*v.frame, 5, 3), !mo && !hz ? tintOf(0, 255, 255).y : 128);
        }
    }
}

TEST(Views, BackgroundChangesFromTheForeground) {
    Views v;
    v.e->m_fgImage.setTo(0);
    const struct {
        int x, v;
        YuvTint expect;
    } cases[] = {
        {0, 0, kGrey},                         // not foreground
        {2, 1, tintOf(255 - 234, 0, 234)},     // c = 9 x 26
        {4, 100, tintOf(255 - 130, 0, 130)},   // c = 130
        {6, 200, kTintRed},                    // c = 0: (81, 239, 91)
        {8, 254, tintOf(255 - 204, 0, 204)},   // (-54 / 20) x 26 = -52, wrapped
        {10, 255, kGrey},                      // not a graded value
    };
    for (const auto& c : cases) v.e->m_fgImage.at<uint8_t>(2, c.x) = static_cast<uint8_t>(c.v);
    v.e->m_fgImage.at<uint8_t>(11, 4) = 200;  // last row: not visited
    v.draw("Background changes");
    for (const auto& c : cases) EXPECT_EQ(pixelOf(*v.frame, c.x, 2), c.expect) << c.v;
    EXPECT_EQ(lumaOf(*v.frame, 4, 11), 128);
}

TEST(Views, BackgroundChangesFromTheMotionImage) {
    Views v(20, 12, {{"BGModel", "MOG"}}, true);
    v.e->m_fgImage.setTo(200);  // the motion image wins over the foreground
    std::vector<uint8_t>& motion = fake(v.e->m_pBgModel)->motion;
    std::fill(motion.begin(), motion.end(), 0);
    const struct {
        int x, v;
        YuvTint expect;
    } cases[] = {{0, 0, kGrey}, {2, 200, kTintRed}, {4, 1, tintOf(56, 0, 199)}, {6, 254, tintOf(53, 0, 202)},
                 {8, 255, kGrey}};
    for (const auto& c : cases) motion[2 * 20 + static_cast<size_t>(c.x)] = static_cast<uint8_t>(c.v);
    v.draw("Background changes");
    for (const auto& c : cases) EXPECT_EQ(pixelOf(*v.frame, c.x, 2), c.expect) << c.v;
}

TEST(Views, BackgroundChangesPaintsStrongCodebookForegroundGreen) {
    // fps 5: green from (40 - 5) x 5 = 175 on.
    Views v(20, 12, {{"BGModel", "Codebook"}});
    v.e->m_fgImage.setTo(0);
    v.e->m_fgImage.at<uint8_t>(2, 2) = 174;
    v.e->m_fgImage.at<uint8_t>(2, 4) = 175;
    v.e->m_fgImage.at<uint8_t>(2, 6) = 255;
    v.draw("Background changes");
    EXPECT_EQ(pixelOf(*v.frame, 2, 2), tintOf(255 - 26, 0, 26));
    EXPECT_EQ(pixelOf(*v.frame, 4, 2), kTintGreen);
    EXPECT_EQ(pixelOf(*v.frame, 6, 2), kTintGreen);
    EXPECT_EQ(pixelOf(*v.frame, 8, 2), kGrey);

    // The last row is not visited; with a motion image the green belongs to the
    // foreground branch only, so nothing of it is painted.
    Views last(20, 12, {{"BGModel", "Codebook"}});
    last.e->m_fgImage.setTo(0);
    last.e->m_fgImage.at<uint8_t>(11, 4) = 255;
    last.draw("Background changes");
    EXPECT_EQ(pixelOf(*last.frame, 4, 11), kGrey);
    Views motion(24, 12, {{"BGModel", "Codebook"}}, true);  // another size: a model of its own
    std::fill(fake(motion.e->m_pBgModel)->motion.begin(), fake(motion.e->m_pBgModel)->motion.end(), 0);
    motion.e->m_fgImage.setTo(255);
    motion.draw("Background changes");
    EXPECT_EQ(pixelOf(*motion.frame, 4, 2), kGrey);
}

TEST(Views, SegmentMotionPaintsMarkedBlocksToTheLastRow) {
    Views v(20, 12);
    std::fill(v.e->m_blockBitmap.begin(), v.e->m_blockBitmap.end(), 0u);
    // Three blocks per row: block (2, 1) is bit 5.
    v.e->m_blockBitmap[0] = 1u << 5;
    v.draw("Segment motion");
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(lumaOf(*v.frame, x, y), x >= 16 && y >= 8 ? kTintRed.y : 128) << x << "," << y;
    EXPECT_EQ(pixelOf(*v.frame, 19, 11), kTintRed);
}

TEST(Views, OddSizesStayInsideTheFrame) {
    // Run under the sanitizers: every tint and the last row of "Segment motion"
    // address chroma samples of the odd column or row.
    for (const auto& size : {cv::Size(5, 4), cv::Size(4, 5), cv::Size(5, 5)}) {
        SCOPED_TRACE(size);
        Views v(size.width, size.height);
        v.e->m_fgImage.setTo(200);
        v.draw("Background changes");
        EXPECT_EQ(pixelOf(*v.frame, size.width - 1, size.height - 2), kTintRed);
        std::fill(v.e->m_blockBitmap.begin(), v.e->m_blockBitmap.end(), ~0u);
        v.draw("Segment motion");
        EXPECT_EQ(pixelOf(*v.frame, size.width - 1, size.height - 1), kTintRed);
    }
}

TEST(Views, ThresholdBandsTheDistanceFromTheBackground) {
    Views v(20, 12);
    // Without a background the work image stays as allocated: all 0, the first band.
    v.draw("Threshold");
    EXPECT_EQ(pixelOf(*v.frame, 3, 3), (YuvTint{91, 86, 210}));
    EXPECT_EQ(lumaOf(*v.frame, 3, 11), 128);

    fakeBackground().assign(20 * 12, 100);
    fake(v.e->m_pBgModel)->ops.GetBackground = fakeGetBackground;
    v.frame = greyFrame(20, 12, 100);
    const struct {
        int d;
        YuvTint expect;
    } cases[] = {{9, {91, 86, 210}},    {10, {173, 48, 157}}, {19, {173, 48, 157}}, {20, {158, 37, 91}},
                 {29, {158, 37, 91}},   {30, {151, 48, 124}}, {39, {151, 48, 124}}, {40, {93, 230, 94}}};
    // Whole 2 x 2 blocks, so that each block's chroma is its band's.
    int x = 0;
    for (const auto& c : cases) {
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                v.frame->GetImage()[(4 + dy) * 20 + x + dx] = static_cast<uint8_t>(100 - c.d);  // below the background
                v.frame->GetImage()[(6 + dy) * 20 + x + dx] = static_cast<uint8_t>(100 + c.d);  // above it
            }
        x += 2;
    }
    v.draw("Threshold");
    x = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(pixelOf(*v.frame, x, 4), c.expect) << c.d;
        EXPECT_EQ(pixelOf(*v.frame, x, 6), c.expect) << c.d;
        x += 2;
    }
}

TEST(Views, RunningAverageReplacesTheFrameWithTheBackground) {
    Views v(20, 12);
    v.draw("Running Average");  // the fake offers no background: nothing
    EXPECT_EQ(pixelOf(*v.frame, 0, 0), kGrey);
    fakeBackground().assign(20 * 12, 77);
    fake(v.e->m_pBgModel)->ops.GetBackground = fakeGetBackground;
    v.frame->GetPlaneV()[0] = 10;
    v.draw("Running Average");
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(19, 11)}) EXPECT_EQ(pixelOf(*v.frame, p.x, p.y), (YuvTint{77, 128, 128}));

    // "Overhead": the segmentation's median edge image (all 0 before any edges) instead.
    Views overhead(20, 12, {{"RunMode", "Overhead"}});
    fake(overhead.e->m_pBgModel)->ops.GetBackground = fakeGetBackground;
    ASSERT_NE(dynamic_cast<CSegmentationPrespective*>(overhead.e->m_pSegmentation), nullptr);
    overhead.draw("Running Average");
    EXPECT_EQ(pixelOf(*overhead.frame, 19, 11), (YuvTint{0, 128, 128}));
}

TEST(Views, SlowAverageShowsTheRunningAverageAboveThirty) {
    Views v(20, 12);
    v.e->m_runningAvg8.setTo(29);
    v.e->m_runningAvg8(cv::Rect(0, 0, 10, 12)).setTo(30);  // half the image
    const cv::Mat before = v.e->m_runningAvg8.clone();
    v.e->m_iConcurrentFrames = 3;
    v.e->m_iNumberFramesFromPrev = 4;
    v.draw("Slow Average");
    EXPECT_EQ(pixelOf(*v.frame, 9, 11), (YuvTint{200, 128, 128}));
    EXPECT_EQ(pixelOf(*v.frame, 10, 0), (YuvTint{0, 128, 128}));
    ASSERT_EQ(v.items().size(), 1u);
    EXPECT_EQ(v.items()[0].text, "count: 0.50, 3, 4");
    EXPECT_EQ(v.items()[0].x1, 20 - 120);
    EXPECT_EQ(v.items()[0].y1, 12 - 5);
    EXPECT_EQ(v.items()[0].colour, 0xffffffu);
    EXPECT_EQ(v.items()[0].background, 0u);
    EXPECT_EQ(cv::countNonZero(before != v.e->m_runningAvg8), 0);  // the engine's image is left alone
}

TEST(Views, SlowAverageWithAnEstimatorShowsTheOccupiedPixels) {
    Views v(20, 12);
    cv::Mat zone(12, 20, CV_8UC1, cv::Scalar(255)), weights(12, 20, CV_32FC1, cv::Scalar(1.0f));
    v.e->m_pOccupancy = new COccupancyEstimator(zone, weights, 1, 0.85f);
    cv::Mat fg = cv::Mat::zeros(12, 20, CV_8UC1);
    fg.at<uint8_t>(3, 5) = 9;
    for (int i = 0; i < 3; ++i) v.e->m_pOccupancy->Update(fg);  // 3 > 2 x fps frames
    v.draw("Slow Average");
    EXPECT_EQ(pixelOf(*v.frame, 5, 3), kTintRed);
    EXPECT_EQ(lumaOf(*v.frame, 6, 3), 128);
}

TEST(Views, BeforeAfterChangesPaintsAndClears) {
    Views v(20, 12);
    v.e->m_bgChanges.setTo(0);
    v.e->m_bgChanges.at<uint8_t>(5, 7) = 1;
    v.e->m_bgChanges.at<uint8_t>(11, 7) = 1;  // last row
    v.draw("Before/After changes");
    EXPECT_EQ(pixelOf(*v.frame, 7, 5), kTintRed);
    EXPECT_EQ(lumaOf(*v.frame, 7, 11), 128);
    EXPECT_EQ(cv::countNonZero(v.e->m_bgChanges), 0);
    v.frame = greyFrame(20, 12);
    v.draw("Before/After changes");
    EXPECT_EQ(lumaOf(*v.frame, 7, 5), 128);
}

TEST(Views, MovingObjectsBandsAndTheSettingSwitchedOff) {
    Views v(20, 12, {{"ExcludeObjectsFromBackground", "1"}});
    const struct {
        int v;
        YuvTint expect;
    } cases[] = {{0, kGrey},           {1, {122, 184, 186}}, {4, {122, 184, 186}}, {5, {91, 86, 210}},
                 {9, {91, 86, 210}},   {10, {173, 48, 157}}, {14, {173, 48, 157}}, {15, {158, 37, 91}},
                 {19, {158, 37, 91}},  {20, {151, 48, 124}}, {24, {151, 48, 124}}, {25, {93, 230, 94}},
                 {255, {93, 230, 94}}};
    v.e->m_movingObjects.setTo(0);
    for (size_t i = 0; i < std::size(cases); ++i)
        v.e->m_movingObjects.at<uint8_t>(static_cast<int>(i / 10) * 2, static_cast<int>(i % 10) * 2) =
            static_cast<uint8_t>(cases[i].v);
    v.draw("Moving Objects");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pixelOf(*v.frame, static_cast<int>(i % 10) * 2, static_cast<int>(i / 10) * 2), cases[i].expect)
            << cases[i].v;

    // Still registered, but the setting is off: nothing is drawn.
    v.cfg->SetIniString("ExcludeObjectsFromBackground", "0");
    v.e->SettingsChanged(v.cfg.get());
    v.frame = greyFrame(20, 12);
    v.draw("Moving Objects");
    EXPECT_EQ(lumaOf(*v.frame, 2, 0), 128);
}

TEST(Views, ExclusionMaskTintsWithTheNewLuma) {
    Views v(20, 12);
    std::vector<uint8_t> mask(20 * 12, 0);
    mask[1 * 20 + 1] = 1;
    v.cfg->SetMask("Motion", mask.data(), 20, 12);
    v.draw("Exclusion Mask");
    // Mask 0, luma 128: tint (50, 50, 128) gives Y 66; its chroma with B = 66: V 127, U 135.
    EXPECT_EQ(lumaOf(*v.frame, 0, 0), 66);
    EXPECT_EQ(pixelOf(*v.frame, 2, 0), (YuvTint{66, 127, 135}));
    // Mask set, luma 128: (100, 128, 100) gives Y 116; chroma with G = 116: V 123, U 124.
    // (1, 1) is the last pixel of its 2 x 2 block, so its chroma stays.
    EXPECT_EQ(pixelOf(*v.frame, 1, 1), (YuvTint{116, 123, 124}));
    EXPECT_EQ(lumaOf(*v.frame, 0, 11), 128);
}

TEST(Views, PerspectiveLinesClampedToTheImage) {
    Views v(20, 12);
    v.cfg->m_iPerspectiveRowA = 2;
    v.cfg->m_iPerspectiveLengthA = 6;
    v.cfg->m_iPerspectiveRowB = 100;
    v.cfg->m_iPerspectiveLengthB = 1000;
    v.draw("Perspective");
    ASSERT_EQ(v.items().size(), 2u);
    const auto& a = v.items()[0];
    EXPECT_EQ(std::vector<int>({a.x1, a.y1, a.x2, a.y2, int(a.colour), a.width}),
              std::vector<int>({7, 2, 13, 2, 0xff0000, 2}));
    const auto& b = v.items()[1];
    EXPECT_EQ(std::vector<int>({b.x1, b.y1, b.x2, b.y2}), std::vector<int>({0, 11, 19, 11}));
    v.frame->GetDecorationInfo()->Clear();
    v.cfg->m_iPerspectiveRowA = -5;
    v.cfg->m_iPerspectiveLengthA = 4;
    v.cfg->m_iPerspectiveLengthB = 0;
    v.draw("Perspective");
    ASSERT_EQ(v.items().size(), 1u);
    EXPECT_EQ(std::vector<int>({v.items()[0].x1, v.items()[0].y1, v.items()[0].x2, v.items()[0].y2}),
              std::vector<int>({8, 0, 12, 0}));
    v.frame->GetDecorationInfo()->Clear();
    v.cfg->m_iPerspectiveLengthA = 0;
    v.cfg->m_iPerspectiveLengthB = -3;
    v.draw("Perspective");
    EXPECT_TRUE(v.items().empty());
}

TEST(Views, FlagOffChangesNothingWhileDecorationsStillDraw) {
    FakeModels models;
    auto cfg = makeConfig(20, 12, 5);
    ViewProbe e(cfg.get(), false);
    e.m_fgImage.setTo(200);
    e.m_bCrowdStats = true;
    cv::Mat zone(12, 20, CV_8UC1, cv::Scalar(255)), weights(12, 20, CV_32FC1, cv::Scalar(1.0f));
    e.m_pOccupancy = new COccupancyEstimator(zone, weights, 1, 0.85f);
    auto frame = greyFrame(20, 12);
    const std::vector<uint8_t> before(frame->GetImage(), frame->GetImage() + frame->GetImageSize());
    for (int view = 0; view < 13; ++view) {
        cfg->m_iViewIndex = view;
        cfg->m_uOptionBits = ~0u;
        e.DrawDebugView(frame.get());
    }
    EXPECT_EQ(std::vector<uint8_t>(frame->GetImage(), frame->GetImage() + frame->GetImageSize()), before);
    EXPECT_TRUE(frame->GetDecorationInfo()->GetItems().empty());
    cfg->m_uOptionBits = 0;
    e.decorate(*frame);
    ASSERT_EQ(frame->GetDecorationInfo()->GetItems().size(), 1u);
    EXPECT_EQ(frame->GetDecorationInfo()->GetItems()[0].text, "`QN815_OCCUPANCY` 00% [`LPR_QN962_CONFIG_LOW`]");
}

TEST(Views, SelectionOutsideTheListOrSwitchedEveryFrame) {
    Views v(20, 12, {{"ExcludeObjectsFromBackground", "1"}});
    v.e->m_fgImage.setTo(200);
    v.e->m_bgChanges.setTo(1);
    const std::vector<uint8_t> before(v.frame->GetImage(), v.frame->GetImage() + v.frame->GetImageSize());
    for (int index : {-5, 13, 1000}) {
        v.cfg->m_iViewIndex = index;
        v.e->DrawDebugView(v.frame.get());
    }
    EXPECT_EQ(std::vector<uint8_t>(v.frame->GetImage(), v.frame->GetImage() + v.frame->GetImageSize()), before);
    // Every view in turn, twice, on the same frame and state: defined and in bounds.
    for (int round = 0; round < 2; ++round)
        for (int index = 0; index < 13; ++index) {
            v.cfg->m_iViewIndex = index;
            v.e->DrawDebugView(v.frame.get());
        }
    EXPECT_EQ(cv::countNonZero(v.e->m_bgChanges), 0);
}

// --- options ------------------------------------------------------------------

namespace {

TrackedRect record(int id, int age, int x, int y, int w, int h) {
    TrackedRect t(id, x, y, w, h, 100.0, 100.0, 0, 0);
    t.m_nAge = age;
    return t;
}

std::vector<int> lineOf(const CDecorationInfo::Item& i) {
    return {i.x1, i.y1, i.x2, i.y2, static_cast<int>(i.colour), i.width};
}

// An overlay item in one line: "T x y text colour background" or
// "L|R x1 y1 x2 y2 colour width" (colours in hex).
std::string itemText(const CDecorationInfo::Item& i) {
    char b[200];
    if (i.kind == Kind::Text)
        std::snprintf(b, sizeof b, "T %d %d %s %x %x", i.x1, i.y1, i.text.c_str(), i.colour, i.background);
    else
        std::snprintf(b, sizeof b, "%c %d %d %d %d %x %d", i.kind == Kind::Line ? 'L' : 'R', i.x1, i.y1, i.x2, i.y2,
                      i.colour, i.width);
    return b;
}

// A segmentation whose object copy a test sets.
struct CopySegmentation : CSegmentation {
    using CSegmentation::m_objectCopy;
};

}  // namespace

TEST(ViewOptions, TrackerLabelsAreWrittenWhole) {
    Views v(100, 80);
    v.e->m_pTracker = new CTracker();
    v.e->m_pTracker->m_objects = {record(7, 12, 10, 20, 30, 40), record(123456, 1234567, 50, 5, 8, 9)};
    v.cfg->m_uOptionBits = kOptionId;
    v.e->decorate(*v.frame);
    const auto& items = v.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "7-12");
    const IppiRect r = v.e->m_pTracker->m_objects[0].GetRect();
    EXPECT_EQ(items[0].x1, r.x);
    EXPECT_EQ(items[0].y1, r.y + r.height - 10);
    EXPECT_EQ(items[0].colour, 0xffffffu);
    EXPECT_EQ(items[0].background, 0u);
    EXPECT_EQ(items[1].text, "123456-1234567");
    EXPECT_EQ(items[2].text, "#Obj=2");
    EXPECT_EQ(items[2].x1, 10);
    EXPECT_EQ(items[2].y1, 70);
    EXPECT_EQ(items[2].colour, 0xff00ff00u);
    EXPECT_EQ(items[2].background, 0xff000000u);
}

TEST(ViewOptions, PersonSizeLinesClampedToTheImage) {
    Views v(100, 80);
    v.cfg->m_uOptionBits = kOptionPersonSize;
    v.e->decorate(*v.frame);  // no camera model: nothing
    EXPECT_TRUE(v.items().empty());
    v.e->m_pCameraModel = new FixedCamera({10, 30}, {8, 24});
    v.e->m_pTracker = new CTracker();
    const struct {
        IppiRect box;
        std::vector<int> down, up;
    } cases[] = {
        // column x + 10/2 from y to y + 30; column x + w - 8/2 from y + h - 24 to y + h
        {{20, 10, 12, 20}, {25, 10, 25, 40, 0xffff00, 1}, {28, 6, 28, 30, 0x00ffff, 1}},
        // clamped at the right and bottom edge (to W and H themselves)
        {{97, 70, 2, 9}, {100, 70, 100, 80, 0xffff00, 1}, {95, 55, 95, 79, 0x00ffff, 1}},
        // clamped at the left and top edge
        {{1, 2, 2, 4}, {6, 2, 6, 32, 0xffff00, 1}, {0, 0, 0, 6, 0x00ffff, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.x);
        v.e->m_pTracker->m_objects = {record(1, 1, c.box.x, c.box.y, c.box.width, c.box.height)};
        ASSERT_EQ(v.e->m_pTracker->m_objects[0].GetRect().width, c.box.width);
        v.frame->GetDecorationInfo()->Clear();
        v.e->decorate(*v.frame);
        ASSERT_EQ(v.items().size(), 2u);
        EXPECT_EQ(lineOf(v.items()[0]), c.down);
        EXPECT_EQ(lineOf(v.items()[1]), c.up);
    }

    // Sizes growing with the position: the box hanging from (20, 10) is 30 x 40,
    // the one standing on (32, 30) is 40 x 54.
    delete v.e->m_pCameraModel;
    v.e->m_pCameraModel = new FixedCamera({10, 30}, {8, 24}, 1);
    v.e->m_pTracker->m_objects = {record(1, 1, 20, 10, 12, 20)};
    v.frame->GetDecorationInfo()->Clear();
    v.e->decorate(*v.frame);
    ASSERT_EQ(v.items().size(), 2u);
    EXPECT_EQ(lineOf(v.items()[0]), (std::vector<int>{35, 10, 35, 50, 0xffff00, 1}));
    EXPECT_EQ(lineOf(v.items()[1]), (std::vector<int>{12, 0, 12, 30, 0x00ffff, 1}));
}

TEST(ViewOptions, ContourSegmentsOfUnitSteps) {
    Views v(100, 80);
    ConnectedComponent c;
    c.m_rect = {5, 5, 10, 10};
    c.m_shape.m_contour = {{5, 5}, {5, 6}, {5, 8}, {6, 8}, {30, 8}, {16, 8}, {16, 9}, {15, 9}, {15, 10}, {4, 10}, {4, 11}};
    ConnectedComponent two;
    two.m_rect = {0, 0, 50, 50};
    two.m_shape.m_contour = {{1, 1}, {1, 2}};
    v.cfg->m_uOptionBits = kOptionContour;
    v.e->decorate(*v.frame, {c, two});
    // (5,5)-(5,6) and (5,8)-(6,8) step by one; (5,6)-(5,8) has d^2 = 4; (16,8) lies right
    // of x + width and so does (16,9) of (16,9)-(15,9); (15,9)-(15,10) sits on it; (4,10)
    // lies left of x.
    std::vector<std::vector<int>> got;
    for (const auto& i : v.items()) got.push_back(lineOf(i));
    const std::vector<std::vector<int>> want = {{5, 5, 5, 6, 0x00ff00, 1},
                                                {5, 8, 6, 8, 0x00ff00, 1},
                                                {15, 9, 15, 10, 0x00ff00, 1}};
    EXPECT_EQ(got, want);

    // With a segmentation its object copy is drawn instead of the frame's
    // components, up to the last pair of points.
    auto* seg = new CopySegmentation();
    ConnectedComponent s;
    s.m_rect = {1, 1, 1, 1};
    s.m_shape.m_contour = {{1, 1}, {1, 2}, {2, 2}};
    seg->m_objectCopy = {s};
    v.e->m_pSegmentation = seg;
    v.frame->GetDecorationInfo()->Clear();
    v.e->decorate(*v.frame, {c, two});
    got.clear();
    for (const auto& i : v.items()) got.push_back(lineOf(i));
    EXPECT_EQ(got, (std::vector<std::vector<int>>{{1, 1, 1, 2, 0x00ff00, 1}, {1, 2, 2, 2, 0x00ff00, 1}}));
}

TEST(ViewOptions, OccupancyTextByOptionOrSetting) {
    const struct {
        bool bit, stats;
        size_t texts;
    } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
    for (const auto& c : cases) {
        Views v(20, 12);
        cv::Mat zone(12, 20, CV_8UC1, cv::Scalar(255)), weights(12, 20, CV_32FC1, cv::Scalar(1.0f));
        v.e->m_pOccupancy = new COccupancyEstimator(zone, weights, 1, 0.85f);
        v.e->m_bCrowdStats = c.stats;
        v.cfg->m_uOptionBits = c.bit ? uint32_t{kOptionCrowdInfo} : 0u;
        v.e->decorate(*v.frame);
        EXPECT_EQ(v.items().size(), c.texts) << c.bit << c.stats;
    }
}

TEST(ViewOptions, StateAndAllObjectsOfThePool) {
    Views v(100, 80);
    v.e->poolRecord(0, {{-10, -10, 10, 10}, {10, 10, 10, 10}, {90, 70, 20, 20}});
    v.e->poolRecord(1, {{40, 30, 5, 5}}, false);
    v.e->poolRecord(2, {{1, 1, 2, 2}, {2, 2, 2, 2}});
    v.cfg->m_uOptionBits = kOptionState | kOptionAllObjects;
    v.cfg->m_iViewIndex = 0;
    v.e->DrawDebugView(v.frame.get());
    const auto& items = v.items();
    ASSERT_GE(items.size(), 1u);
    EXPECT_EQ(items[0].text, "State: 2, FG: 2, maxpath: 3");
    EXPECT_EQ(items[0].x1, 2);
    EXPECT_EQ(items[0].y1, 80 - 21);
    // Record 0: its newest rectangle clamped, then the path through the centres,
    // each start clamped up to 0 and each end down to W - 1, H - 1.
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items[1].kind, Kind::Rect);
    EXPECT_EQ(lineOf(items[1]), (std::vector<int>{90, 70, 99, 79, 0x5e805e, 2}));
    EXPECT_EQ(lineOf(items[2]), (std::vector<int>{0, 0, 15, 15, 0x5e805e, 2}));
    EXPECT_EQ(lineOf(items[3]), (std::vector<int>{15, 15, 99, 79, 0x5e805e, 2}));
    EXPECT_EQ(v.frame->GetDecorationInfo()->Count(Kind::Rect), 3u);
    EXPECT_EQ(v.frame->GetDecorationInfo()->Count(Kind::Line), 3u);

    // With a tracker its boxes are drawn instead of the pool's.
    v.frame->GetDecorationInfo()->Clear();
    v.e->m_pTracker = new CTracker();
    v.e->m_pTracker->m_objects = {record(1, 1, 95, -4, 10, 10)};
    v.cfg->m_uOptionBits = kOptionAllObjects;
    v.e->DrawDebugView(v.frame.get());
    ASSERT_EQ(v.items().size(), 1u);
    const IppiRect r = v.e->m_pTracker->m_objects[0].GetRect();
    EXPECT_EQ(lineOf(v.items()[0]),
              (std::vector<int>{std::min(r.x, 99), 0, 99, std::clamp(r.y + r.height, 0, 79), 0x5e805e, 2}));
}

TEST(ViewOptions, AllObjectsCornersClampedToTheImage) {
    // W = 100, H = 80: each corner of the newest rectangle within 0 .. 99 and 0 .. 79.
    const struct {
        IppiRect r;
        std::vector<int> rect;
    } cases[] = {{{-5, -5, 10, 10}, {0, 0, 5, 5, 0x5e805e, 2}},
                 {{-20, -30, 5, 5}, {0, 0, 0, 0, 0x5e805e, 2}},
                 {{120, 90, 5, 5}, {99, 79, 99, 79, 0x5e805e, 2}},
                 {{50, 20, 100, 100}, {50, 20, 99, 79, 0x5e805e, 2}}};
    for (const auto& c : cases) {
        Views v(100, 80);
        v.e->poolRecord(0, {c.r});
        v.cfg->m_uOptionBits = kOptionAllObjects;
        v.draw("Picture");
        ASSERT_EQ(v.items().size(), 1u);
        EXPECT_EQ(lineOf(v.items()[0]), c.rect) << c.r.x;
    }
}

TEST(Views, HistogramsOfThePoolRecords) {
    Views v(12, 10);
    v.e->m_fgImage.setTo(0);
    // Record 0 at (2, 2, 4, 3): column 0 holds 2 foreground pixels, column 2 all 3.
    v.e->m_fgImage.at<uint8_t>(2, 2) = 1;
    v.e->m_fgImage.at<uint8_t>(4, 2) = 1;
    for (int y = 2; y < 5; ++y) v.e->m_fgImage.at<uint8_t>(y, 4) = 1;
    v.e->poolRecord(0, {{2, 2, 4, 3}});
    // Record 1 touches the right edge (x + w = W): no histogram.
    v.e->m_fgImage.at<uint8_t>(7, 10) = 1;
    v.e->poolRecord(1, {{8, 6, 4, 2}});
    v.draw("Horizontal Histograms");
    auto blue = [&](int x, int y) { return lumaOf(*v.frame, x, y) == kTintBlue.y; };
    EXPECT_TRUE(blue(2, 5) && blue(2, 4) && !blue(2, 3));
    EXPECT_TRUE(!blue(3, 5));
    EXPECT_TRUE(blue(4, 5) && blue(4, 4) && blue(4, 3) && !blue(4, 2));
    EXPECT_FALSE(blue(10, 8));

    // Vertical: row 2 holds 2 foreground pixels, row 3 and 4 one each, from column x + 1.
    v.frame = greyFrame(12, 10);
    v.e->poolRecord(1, {{6, 6, 2, 2}});
    v.e->m_fgImage.at<uint8_t>(6, 6) = 1;
    v.draw("Vertical Histograms");
    const uint8_t first = tintOf(0, 255, 255).y, second = tintOf(32, 255, 255).y;
    EXPECT_EQ(lumaOf(*v.frame, 3, 2), first);
    EXPECT_EQ(lumaOf(*v.frame, 4, 2), first);
    EXPECT_EQ(lumaOf(*v.frame, 5, 2), 128);
    EXPECT_EQ(lumaOf(*v.frame, 3, 3), first);
    EXPECT_EQ(lumaOf(*v.frame, 4, 3), 128);
    EXPECT_EQ(lumaOf(*v.frame, 7, 6), second);
    EXPECT_EQ(pixelOf(*v.frame, 7, 6), tintOf(32, 255, 255));
}

TEST(Views, HistogramBoundsAndTheTintOfTheKthRecord) {
    // W = 12, H = 10, every pixel foreground: a record draws only with x >= 0,
    // y >= 0, x + w < W and y + h < H.
    const struct {
        IppiRect r;
        bool draws;
    } cases[] = {{{0, 2, 3, 3}, true},  {{2, 0, 3, 3}, true},  {{-1, 2, 3, 3}, false}, {{2, -1, 3, 3}, false},
                 {{8, 2, 3, 3}, true},  {{9, 2, 3, 3}, false}, {{2, 6, 3, 3}, true},   {{2, 7, 3, 3}, false}};
    for (const char* view : {"Horizontal Histograms", "Vertical Histograms"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(view) + " " + std::to_string(c.r.x) + "," + std::to_string(c.r.y));
            Views v(12, 10);
            v.e->m_fgImage.setTo(1);
            v.e->poolRecord(0, {c.r});
            const std::vector<uint8_t> before(v.frame->GetImage(), v.frame->GetImage() + v.frame->GetImageSize());
            v.draw(view);
            EXPECT_EQ(std::vector<uint8_t>(v.frame->GetImage(), v.frame->GetImage() + v.frame->GetImageSize()) != before,
                      c.draws);
        }

    // Records 0 .. 7 touch the right edge and draw nothing, but count: record 8
    // gets R = 256 mod 256 = 0, record 9 R = 288 mod 256 = 32.
    Views v(12, 10);
    v.e->m_fgImage.setTo(0);
    for (uint32_t k = 0; k < 8; ++k) v.e->poolRecord(k, {{8, 6, 4, 2}});
    v.e->poolRecord(8, {{2, 2, 3, 3}});
    v.e->poolRecord(9, {{6, 6, 2, 2}});
    v.e->m_fgImage.at<uint8_t>(2, 2) = 1;
    v.e->m_fgImage.at<uint8_t>(6, 6) = 1;
    v.draw("Vertical Histograms");
    EXPECT_EQ(pixelOf(*v.frame, 3, 2), tintOf(0, 255, 255));
    EXPECT_EQ(pixelOf(*v.frame, 7, 6), tintOf(32, 255, 255));
}

TEST(Views, ViewsWithoutTheirInputsDrawNothing) {
    const struct {
        const char* view;
        void (*remove)(Views&);
    } cases[] = {
        {"Background changes", [](Views& v) { v.e->m_scratch.release(); }},
        {"Background changes", [](Views& v) { v.e->m_fgImage.release(); }},
        {"Horizontal Histograms", [](Views& v) { v.e->m_scratch.release(); }},
        {"Vertical Histograms", [](Views& v) { v.e->m_scratch.release(); }},
        {"Slow Average", [](Views& v) { v.e->m_runningAvg8.release(); }},
        // The configuration's size changed and the engine has not taken it up: its
        // mask is handed out at the new size.
        {"Exclusion Mask", [](Views& v) { ASSERT_TRUE(v.cfg->SetAnalysisSize(24, 12)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        Views v(20, 12);
        v.e->m_fgImage.setTo(200);
        v.e->m_runningAvg8.setTo(100);
        v.e->poolRecord(0, {{2, 2, 4, 4}});
        c.remove(v);
        const std::vector<uint8_t> before(v.frame->GetImage(), v.frame->GetImage() + v.frame->GetImageSize());
        v.draw(c.view);
        EXPECT_EQ(std::vector<uint8_t>(v.frame->GetImage(), v.frame->GetImage() + v.frame->GetImageSize()), before);
        EXPECT_TRUE(v.items().empty());
    }
}

TEST(ViewOptions, PoolLabelsAndPerimeterAreaOfConfirmedRecords) {
    Views v(100, 80);
    v.e->poolRecord(0, {{1, 1, 4, 4}, {20, 30, 10, 12}}).m_iID = 123456;
    alarmInfo& second = v.e->poolRecord(1, {{50, 40, 6, 6}}, false);
    second.m_iID = 8;
    v.e->m_pool[0]->m_iPerimeter = 44;
    v.e->m_pool[0]->m_iArea = 120;
    v.e->m_pool[2]->m_iID = 9;  // not in use
    v.e->m_pool[2]->m_bConfirmed = true;

    // "ID" without a tracker: confirmed records in use, at (x, y + h - 10) of the newest rectangle.
    v.cfg->m_uOptionBits = kOptionId;
    v.e->decorate(*v.frame);
    ASSERT_EQ(v.items().size(), 1u);
    EXPECT_EQ(v.items()[0].text, "123456");
    EXPECT_EQ(std::vector<int>({v.items()[0].x1, v.items()[0].y1}), std::vector<int>({20, 32}));
    EXPECT_EQ(v.items()[0].colour, 0xffffffu);

    // "Person Size" without a tracker draws the same labels, only with a camera model.
    v.frame->GetDecorationInfo()->Clear();
    v.cfg->m_uOptionBits = kOptionPersonSize;
    v.e->decorate(*v.frame);
    EXPECT_TRUE(v.items().empty());
    v.e->m_pCameraModel = new FixedCamera({10, 30}, {8, 24});
    v.e->decorate(*v.frame);
    ASSERT_EQ(v.items().size(), 1u);
    EXPECT_EQ(v.items()[0].text, "123456");

    // "Perimiter/Area": "%d/%d" at (x, y - 10) of confirmed records.
    v.frame->GetDecorationInfo()->Clear();
    v.cfg->m_uOptionBits = kOptionPerimeterArea;
    v.cfg->m_iViewIndex = 0;
    v.e->DrawDebugView(v.frame.get());
    ASSERT_EQ(v.items().size(), 1u);
    EXPECT_EQ(v.items()[0].text, "44/120");
    EXPECT_EQ(std::vector<int>({v.items()[0].x1, v.items()[0].y1}), std::vector<int>({20, 20}));
}

TEST(Views, OddSizedFramesThroughTheDriverWithTheViewSwitchingEveryFrame) {
    // The whole frame cycle with debug views on, a real model and every view
    // (and some indexes outside the list) in turn; run under the sanitizers.
    for (const auto& size : {cv::Size(5, 4), cv::Size(4, 5), cv::Size(7, 9)}) {
        SCOPED_TRACE(size);
        auto cfg = makeConfig(size.width, size.height, 5);
        cfg->SetIniString("ExcludeObjectsFromBackground", "1");
        ViewProbe e(cfg.get(), true);
        cfg->m_uOptionBits = ~0u;
        for (int i = 0; i < 40; ++i) {
            auto frame = greyFrame(size.width, size.height, static_cast<uint8_t>(i % 2 ? 40 : 220));
            frame->SetTime(int64_t{i} * 2000000);
            cfg->m_iViewIndex = i % 16 - 1;
            e.Process(frame.get());
            EXPECT_EQ(std::string(frame->GetXML()).rfind("<frame", 0), 0u);
        }
    }
}

TEST(ViewOptions, EachOptionByItsBitAndNameThenAllInOrder) {
    Views v(100, 80);
    v.e->m_iState = 3;
    alarmInfo& a = v.e->poolRecord(0, {{20, 30, 10, 12}});
    a.m_iID = 7;
    a.m_iPerimeter = 44;
    a.m_iArea = 120;
    // Record 1 is confirmed and has a path, but is not in use: never drawn.
    v.e->poolRecord(1, {{60, 40, 8, 8}}).m_iID = 8;
    v.e->m_uAlarmsInUse = 1;
    v.e->m_pCameraModel = new FixedCamera({10, 30}, {8, 24});
    cv::Mat zone(80, 100, CV_8UC1, cv::Scalar(255)), weights(80, 100, CV_32FC1, cv::Scalar(1.0f));
    v.e->m_pOccupancy = new COccupancyEstimator(zone, weights, 1, 0.85f);
    ConnectedComponent c;
    c.m_rect = {5, 5, 10, 10};
    c.m_shape.m_contour = {{5, 5}, {5, 6}, {6, 6}};
    auto run = [&](uint32_t bits) {
        v.frame->GetDecorationInfo()->Clear();
        v.cfg->m_uOptionBits = bits;
        v.e->decorate(*v.frame, {c});
        v.draw("Picture");
        std::vector<std::string> got;
        for (const auto& i : v.items()) got.push_back(itemText(i));
        return got;
    };

    const std::string state = "T 2 59 State: 3, FG: 1, maxpath: 1 ffffff 0";  // at (2, H - 21)
    const std::string occupancy = "T 10 30 `QN815_OCCUPANCY` 00% [`LPR_QN962_CONFIG_LOW`] ffffff 0";
    const std::vector<std::string> contour = {"L 5 5 5 6 ff00 1", "L 5 6 6 6 ff00 1"};
    const struct {
        int bit;
        const char* name;
        std::vector<std::string> items;
    } cases[] = {
        {0, "State", {state}},
        {1, "Prediction", {}},
        {2, "All Objects", {"R 20 30 30 42 5e805e 2"}},
        {3, "Perimiter/Area", {"T 20 20 44/120 ffffff 0"}},  // at (x, y - 10)
        {4, "Unmerged rectangles", {}},
        {5, "ID", {"T 20 32 7 ffffff 0"}},           // at (x, y + h - 10)
        {6, "Person Size", {"T 20 32 7 ffffff 0"}},  // without a tracker: the pool labels
        {7, "Contour", contour},
        {8, "Crowd Info", {occupancy}},
    };
    ASSERT_EQ(v.cfg->GetViewOptions().size(), std::size(cases));
    for (const auto& t : cases) {
        EXPECT_EQ(v.cfg->GetViewOptions()[static_cast<size_t>(t.bit)], t.name);
        EXPECT_EQ(run(1u << t.bit), t.items) << t.name;
    }

    // With a tracker and every option on: the decorations in their order (person
    // sizes, labels, contour, occupancy), then the view's options (state, boxes).
    v.e->m_pTracker = new CTracker();
    v.e->m_pTracker->m_objects = {record(7, 12, 20, 10, 12, 20)};
    ASSERT_EQ(v.e->m_pTracker->m_objects[0].GetRect().width, 12);
    std::vector<std::string> all = {"L 25 10 25 40 ffff00 1", "L 28 6 28 30 ffff 1", "T 20 20 7-12 ffffff 0",
                                    "T 10 70 #Obj=1 ff00ff00 ff000000"};
    all.insert(all.end(), contour.begin(), contour.end());
    all.insert(all.end(), {occupancy, state, "R 20 10 32 30 5e805e 2"});
    EXPECT_EQ(run(0x1ffu), all);
}
