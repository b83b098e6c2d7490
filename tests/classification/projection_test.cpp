// Projection profiles, the wavelet bands and the head-shoulder test.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "classification/classifier.h"
#include "classification/projection_analyser.h"
#include "hostapi/dll_data.h"
#include "hostapi/resource_accessor.h"

using namespace lensward;

namespace {

// A classifier whose current record carries `image`, and the quadrilateral of `box`.
struct Scene {
    explicit Scene(const cv::Mat* image, IppiRect box, DllData* frame = nullptr) : classifier(0, nullptr) {
        int32_t cls = 0, conf = 0;
        classifier.Classify(1, &box, frame, 0, &cls, &conf, 1, nullptr, image);
        quad.SetFromRect(box.x, box.y, box.width, box.height);
    }
    bool headShoulder() {
        CProjectionAnalyser a(&classifier, &quad);
        a.ComputeProjections();
        return a.IsHeadShoulder();
    }
    CClassifier classifier;
    ObjectQuad quad;
};

// A head (the middle third of the width, top 30% of the rows) on shoulders
// (nearly the full width), grey 100 on black, drawn at (x, y).
void drawHeadAndShoulders(cv::Mat& img, int x, int y, int w, int h) {
    const int headRows = h * 3 / 10;
    cv::rectangle(img, cv::Rect(x + w / 2 - w * 18 / 100, y, 2 * (w * 18 / 100), headRows), cv::Scalar(100),
                  cv::FILLED);
    cv::rectangle(img, cv::Rect(x + w / 50, y + headRows, w - 2 * (w / 50), h - headRows), cv::Scalar(100),
                  cv::FILLED);
}

}  // namespace

TEST(Projection, WaveletBandsOfKnownProfiles) {
    struct Case {
        std::vector<int32_t> profile, approximation, detail;
    } cases[] = {
        {{0, 10, 0, 10, 0, 10, 0, 10, 0}, {6, 6, 6, 6, 2}, {6, 6, 6, 6, 0}},
        {{5, 6, 7, 8, 8, 7, 6, 5, 0}, {6, 8, 9, 7, 1}, {0, 0, 0, 1, 0}},
        {{0, 0, 0}, {0, 0}, {0, 0}},
        {{7}, {8}, {0}},  // one entry, padded to two equal samples: a flat signal
        // Worked through the four lifting steps, the scaling and the /1.142.
        {{40, 3, 17, 25, 9, 31, 12}, {28, 17, 23, 20}, {-18, 9, 14, -1}},
        {{5, 8, 0, 7, 3, 0, 2, 1, 5, 7, 0}, {8, 4, 4, 0, 6, 1}, {3, 3, -1, -1, 3, 0}},
        // 6.7 / 1.142 lands just above 6 only with the exact scaling constant.
        {{3, 9, 10, 6, 0, 10}, {6, 12, 4}, {1, 0, 7}},
    };
    for (const Case& k : cases) {
        std::vector<int32_t> a{99}, d{99};
        CProjectionAnalyser::WaveletBands(k.profile.data(), int32_t(k.profile.size()), &a, &d);
        EXPECT_EQ(a, k.approximation);
        EXPECT_EQ(d, k.detail);
    }
    const int32_t v[] = {-3, 4, -5};
    EXPECT_DOUBLE_EQ(CProjectionAnalyser::MeanAbsValue(v, 3), 4.0);
}

TEST(Projection, ProfilesCountSigned8BitGreyAbove25) {
    cv::Mat img(20, 30, CV_8UC1, cv::Scalar(0));
    // Box (4, 5) 3 x 2: columns hold 26, 127, 128 / 25, 100, 200.
    img.at<uint8_t>(5, 4) = 26;
    img.at<uint8_t>(5, 5) = 127;
    img.at<uint8_t>(5, 6) = 128;  // -128 as a signed byte
    img.at<uint8_t>(6, 4) = 25;
    img.at<uint8_t>(6, 5) = 100;
    img.at<uint8_t>(6, 6) = 200;
    Scene s(&img, IppiRect{4, 5, 3, 2});
    CProjectionAnalyser a(&s.classifier, &s.quad);
    a.ComputeProjections();
    EXPECT_EQ(a.L1(), 4);
    EXPECT_EQ(a.L2(), 3);
    EXPECT_EQ(a.ColumnProfile(), (std::vector<int32_t>{1, 2, 0, 0}));
    EXPECT_EQ(a.RowProfile(), (std::vector<int32_t>{2, 1, 0}));
}

TEST(Projection, HeadShoulderTest) {
    struct Case {
        const char* name;
        int fill;  // 0: head and shoulders, 1: filled box, 2: column stripes, 3: bright box, 4: checkerboard rows
        bool passes;
    } cases[] = {
        {"head and shoulders", 0, true},
        {"filled box: smooth too", 1, true},
        {"column stripes", 2, false},
        {"grey 200 qualifies nowhere", 3, true},
        {"row stripes", 4, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The frame image is a view into a wider picture: its rows are
        // further apart than its width.
        cv::Mat picture(100, 140, CV_8UC1, cv::Scalar(0));
        cv::Mat img = picture(cv::Rect(10, 10, 80, 70));
        ASSERT_GT(img.step[0], size_t(img.cols));
        const IppiRect box{20, 12, 30, 40};
        cv::Mat roi = img(cv::Rect(box.x, box.y, box.width, box.height));
        switch (k.fill) {
        case 0: drawHeadAndShoulders(img, box.x, box.y, box.width, box.height); break;
        case 1: roi.setTo(100); break;
        case 2:
            for (int c = 0; c < roi.cols; c += 2) roi.col(c).setTo(100);
            break;
        case 3: roi.setTo(200); break;
        case 4:
            for (int r = 0; r < roi.rows; r += 2) roi.row(r).setTo(100);
            break;
        }
        // Noise outside the frame image's own columns must not count.
        picture.col(95).setTo(100);
        Scene s(&img, box);
        EXPECT_EQ(s.headShoulder(), k.passes);
        // The same profiles as from a compact copy of the image.
        const cv::Mat compact = img.clone();
        Scene c(&compact, box);
        CProjectionAnalyser fromView(&s.classifier, &s.quad), fromCopy(&c.classifier, &c.quad);
        fromView.ComputeProjections();
        fromCopy.ComputeProjections();
        EXPECT_EQ(fromView.ColumnProfile(), fromCopy.ColumnProfile());
        EXPECT_EQ(fromView.RowProfile(), fromCopy.RowProfile());
    }
}

// Profiles shaped to sit between the factors: each box's columns are filled
// from the top with the given number of grey-100 pixels.
TEST(Projection, HeadShoulderFactorsOfBothProfiles) {
    struct Case {
        const char* name;
        std::vector<int> fill;  // pixels per column, from the top (or per row, from the left)
        int height;             // of the box (its width when filled by rows)
        bool passes;
        bool byRows = false;
    } cases[] = {
        // Columns 5 8 0 7 3 0 2 1 5 7 (0): detail 11/6 against approximation
        // 23/6, more than a third; rows 8 7 6 5 5 3 3 1 (0) are smooth.
        {"columns rough", {5, 8, 0, 7, 3, 0, 2, 1, 5, 7}, 8, false},
        // Columns 1 0 0 0 1 1 (0) are smooth (detail 0); rows 3 0 0 0 0 0 (0)
        // give bands 2 0 0 0 and -1 0 0 0: 0.25 x 3 > 0.5.
        {"rows rough", {1, 0, 0, 0, 1, 1}, 6, false},
        // Columns 7 4 2 7 (0), five entries: bands 7 4 2 and 0 4 0 over all
        // three entries, 4/3 x 3 <= 13/3; rows 4 4 3 3 2 2 2 0 (0) smooth.
        {"odd profile length", {7, 4, 2, 7}, 8, true},
        // The same shape on its side: the row profile has the odd length.
        {"odd row profile length", {7, 4, 2, 7}, 8, true, true},
        // Detail 2 against approximation 35/6 = 5.83: above a third (fails),
        // though below 1/2.9 of it; rows 10 8 8 7 7 6 5 4 4 2 (0) are smooth.
        {"columns just rough", {10, 1, 9, 7, 9, 10, 3, 5, 1, 6}, 10, false},
        {"rows just rough", {10, 1, 9, 7, 9, 10, 3, 5, 1, 6}, 10, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cv::Mat img(40, 40, CV_8UC1, cv::Scalar(0));
        const int n = int(k.fill.size());
        const IppiRect box = k.byRows ? IppiRect{5, 6, k.height, n} : IppiRect{5, 6, n, k.height};
        for (int i = 0; i < n; ++i) {
            if (k.fill[size_t(i)] == 0) continue;
            img(k.byRows ? cv::Rect(box.x, box.y + i, k.fill[size_t(i)], 1) : cv::Rect(box.x + i, box.y, 1, k.fill[size_t(i)]))
                .setTo(100);
        }
        Scene s(&img, box);
        EXPECT_EQ(s.headShoulder(), k.passes);
    }
}

TEST(Projection, BoxesOutsideTheImageOrWithoutOne) {
    cv::Mat img(40, 40, CV_8UC1, cv::Scalar(100));
    // Partly outside on every side: only the inside pixels count.
    Scene s(&img, IppiRect{-10, -5, 60, 50});
    CProjectionAnalyser a(&s.classifier, &s.quad);
    a.ComputeProjections();
    ASSERT_EQ(a.L1(), 61);
    EXPECT_EQ(a.ColumnProfile()[0], 0);
    EXPECT_EQ(a.ColumnProfile()[10], 40);
    EXPECT_EQ(a.ColumnProfile()[49], 40);
    EXPECT_EQ(a.ColumnProfile()[50], 0);
    EXPECT_EQ(a.RowProfile()[5], 40);
    EXPECT_EQ(a.RowProfile()[4], 0);
    EXPECT_EQ(a.RowProfile()[45], 0);

    // No frame image (or not 8-bit grey): no profiles, the test fails.
    cv::Mat colour(40, 40, CV_8UC3, cv::Scalar(100, 100, 100));
    for (const cv::Mat* image : {static_cast<const cv::Mat*>(nullptr), static_cast<const cv::Mat*>(&colour)}) {
        Scene none(image, IppiRect{0, 0, 10, 10});
        EXPECT_FALSE(none.headShoulder());
    }
    // A box beyond any analysis size builds nothing.
    Scene huge(&img, IppiRect{0, 0, 1 << 30, 10});
    EXPECT_FALSE(huge.headShoulder());
    // No quadrilateral.
    CProjectionAnalyser bare(&s.classifier, nullptr);
    bare.ComputeProjections();
    EXPECT_FALSE(bare.IsHeadShoulder());
}

TEST(Projection, DrawsBoxAndProfilesWhenAsked) {
    CResourceAccessor* res = DefaultResourceAccessor();
    res->SetInt("Main", "ShowProjection", 1);
    cv::Mat img(48, 64, CV_8UC1, cv::Scalar(100));
    DllData frame(64, 48);
    Scene s(&img, IppiRect{10, 10, 4, 3}, &frame);
    CProjectionAnalyser a(&s.classifier, &s.quad);
    res->Clear();
    ASSERT_TRUE(a.GetShowProjection());
    a.ComputeProjections();
    const auto& items = frame.GetDecorationInfo()->GetItems();
    // Four sides, three row-profile segments, four column-profile segments.
    ASSERT_EQ(items.size(), 11u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(items[size_t(i)].colour, 0xffffffu);
    for (int i = 4; i < 7; ++i) EXPECT_EQ(items[size_t(i)].colour, 0xff00ffu);
    for (int i = 7; i < 11; ++i) EXPECT_EQ(items[size_t(i)].colour, 0xffffffu);
    // The four sides P0-P1, P0-P3, P1-P2, P3-P2 of (10, 10) 4 x 3.
    const int sides[4][4] = {{10, 10, 10, 13}, {10, 10, 14, 10}, {10, 13, 14, 13}, {14, 10, 14, 13}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[size_t(i)].x1, sides[i][0]);
        EXPECT_EQ(items[size_t(i)].y1, sides[i][1]);
        EXPECT_EQ(items[size_t(i)].x2, sides[i][2]);
        EXPECT_EQ(items[size_t(i)].y2, sides[i][3]);
    }
    // Row profile (4 per row) beside the left side, starting at P0.
    EXPECT_EQ(items[4].x1, 10);
    EXPECT_EQ(items[4].y1, 10);
    EXPECT_EQ(items[4].x2, 14);
    EXPECT_EQ(items[4].y2, 10);
    EXPECT_EQ(items[6].x2, 14);
    EXPECT_EQ(items[6].y2, 12);
    // Column profile (3 per column) above the bottom side, starting at P1.
    EXPECT_EQ(items[7].x1, 10);
    EXPECT_EQ(items[7].y1, 13);
    EXPECT_EQ(items[7].x2, 10);
    EXPECT_EQ(items[7].y2, 10);
    EXPECT_EQ(items[10].x2, 13);
    EXPECT_EQ(items[10].y2, 10);

    // Profile points outside the image are skipped: a box at the right edge
    // draws its sides and only the points that fit.
    DllData frame2(64, 48);
    Scene edge(&img, IppiRect{60, 40, 4, 8}, &frame2);
    res->SetInt("Main", "ShowProjection", 1);
    CProjectionAnalyser b(&edge.classifier, &edge.quad);
    res->Clear();
    b.ComputeProjections();
    size_t magenta = 0;
    for (const auto& it : frame2.GetDecorationInfo()->GetItems()) magenta += it.colour == 0xff00ffu;
    EXPECT_EQ(magenta, 0u);  // x = 60 + 4 lies outside the 64 columns

    // Points just outside the image are skipped, and a skipped point is not
    // where the next segment starts.
    struct EdgeCase {
        const char* name;
        IppiRect box;
        std::vector<cv::Rect> filled;
        uint32_t colour;
        std::vector<std::array<int, 4>> segments;  // of that colour
    } edgeCases[] = {
        // Row points (4, 44) ... (4, 47), then (0, 48) below the last row.
        {"bottom row", {0, 44, 4, 5}, {cv::Rect(0, 0, 64, 48)}, 0xff00ffu,
         {{0, 44, 4, 44}, {4, 44, 4, 45}, {4, 45, 4, 46}, {4, 46, 4, 47}}},
        // Column points from P1 (-1, 13): (-1, 13) left of column 0, then (0, 10) ...
        {"left column", {-1, 10, 4, 3}, {cv::Rect(0, 0, 64, 48)}, 0xffffffu,
         {{-1, 13, 0, 10}, {0, 10, 1, 10}, {1, 10, 2, 10}}},
        // Row points from P0 (10, -1): (10, -1) above row 0, then (13, 0) ...
        {"top row", {10, -1, 3, 4}, {cv::Rect(0, 0, 64, 48)}, 0xff00ffu,
         {{10, -1, 13, 0}, {13, 0, 13, 1}, {13, 1, 13, 2}}},
        // Rows of 1, 4 and 2 pixels at the right edge: (61, 10), (64, 11) outside, (62, 12).
        {"skipped point", {60, 10, 4, 3}, {cv::Rect(60, 10, 1, 1), cv::Rect(60, 11, 4, 1), cv::Rect(60, 12, 2, 1)},
         0xff00ffu, {{60, 10, 61, 10}, {61, 10, 62, 12}}},
    };
    for (const EdgeCase& k : edgeCases) {
        SCOPED_TRACE(k.name);
        cv::Mat picture(48, 64, CV_8UC1, cv::Scalar(0));
        for (const cv::Rect& f : k.filled) picture(f).setTo(100);
        DllData f(64, 48);
        Scene e(&picture, k.box, &f);
        res->SetInt("Main", "ShowProjection", 1);
        CProjectionAnalyser an(&e.classifier, &e.quad);
        res->Clear();
        an.ComputeProjections();
        std::vector<std::array<int, 4>> got;
        const auto& all = f.GetDecorationInfo()->GetItems();
        for (size_t i = 4; i < all.size(); ++i)  // after the four sides
            if (all[i].colour == k.colour) got.push_back({all[i].x1, all[i].y1, all[i].x2, all[i].y2});
        EXPECT_EQ(got, k.segments);
    }

    // A quadrilateral leaning sideways (P1 - P0 = (-2, 7)) draws its profiles
    // across its sides: sin 0.2747 and cos 0.9615 of atan(2 / 7). Box (30, 20)
    // 7 x 7 with its first three rows filled over five columns.
    {
        cv::Mat picture(48, 64, CV_8UC1, cv::Scalar(0));
        picture(cv::Rect(30, 20, 5, 3)).setTo(100);
        DllData f(64, 48);
        Scene e(&picture, IppiRect{30, 20, 7, 7}, &f);
        e.quad.P1 = IppiPoint{28, 27};
        e.quad.P2 = IppiPoint{35, 29};
        e.quad.P3 = IppiPoint{37, 22};
        res->SetInt("Main", "ShowProjection", 1);
        CProjectionAnalyser an(&e.classifier, &e.quad);
        res->Clear();
        an.ComputeProjections();
        const auto& all = f.GetDecorationInfo()->GetItems();
        ASSERT_EQ(all.size(), 18u);
        // Row profile 5 5 5 0 0 0 0 from P0; column profile 3 3 3 3 3 0 0 from P1.
        const int rowPoints[8][2] = {{30, 20}, {34, 18}, {35, 19}, {35, 20}, {30, 22}, {31, 23}, {31, 24}, {31, 25}};
        const int colPoints[8][2] = {{28, 27}, {27, 24}, {28, 23}, {29, 23}, {30, 23}, {31, 23}, {32, 25}, {33, 25}};
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            const auto& row = all[size_t(4 + i)];
            EXPECT_EQ(row.colour, 0xff00ffu);
            EXPECT_EQ((std::array<int, 4>{row.x1, row.y1, row.x2, row.y2}),
                      (std::array<int, 4>{rowPoints[i][0], rowPoints[i][1], rowPoints[i + 1][0], rowPoints[i + 1][1]}));
            const auto& col = all[size_t(11 + i)];
            EXPECT_EQ(col.colour, 0xffffffu);
            EXPECT_EQ((std::array<int, 4>{col.x1, col.y1, col.x2, col.y2}),
                      (std::array<int, 4>{colPoints[i][0], colPoints[i][1], colPoints[i + 1][0], colPoints[i + 1][1]}));
        }
    }

    // Without its own setting the display follows "ShowTempResult".
    for (int own : {-1, 0}) {
        SCOPED_TRACE(own);
        res->SetInt("Main", "ShowTempResult", 1);
        if (own >= 0) res->SetInt("Main", "ShowProjection", own);
        Scene shown(&img, IppiRect{10, 10, 4, 3});
        CProjectionAnalyser an(&shown.classifier, &shown.quad);
        res->Clear();
        EXPECT_EQ(an.GetShowProjection(), own < 0);
    }

    // Not asked: nothing drawn.
    DllData frame3(64, 48);
    Scene quiet(&img, IppiRect{10, 10, 4, 3}, &frame3);
    quiet.headShoulder();
    EXPECT_TRUE(frame3.GetDecorationInfo()->GetItems().empty());
}
