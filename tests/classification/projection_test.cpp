// Projection profiles, the wavelet bands and the head-shoulder test.
#include <gtest/gtest.h>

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

    // Not asked: nothing drawn.
    DllData frame3(64, 48);
    Scene quiet(&img, IppiRect{10, 10, 4, 3}, &frame3);
    quiet.headShoulder();
    EXPECT_TRUE(frame3.GetDecorationInfo()->GetItems().empty());
}
