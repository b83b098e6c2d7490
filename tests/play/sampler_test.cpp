/*
 * Checks three parts of the tool that can be called without starting it: the sampler that turns
 * timed pictures into frames at a fixed analysis rate, the report text, and the synthetic street
 * scene. For the sampler, sampleAll drains a ListSource through Sampler::next and recovers which
 * picture was chosen from the decode index painted into its pixels. The scene tests render
 * pictures and judge them by pixel statistics or by the byte layout of the planar image.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

#include "tools/lensward-play/default_scene.h"
#include "tools/lensward-play/frame_source.h"
#include "tools/lensward-play/report.h"

using namespace lensward::play;

namespace {

// Pictures whose only content is their decode index, at given positions.
class ListSource final : public FrameSource {
public:
    explicit ListSource(std::vector<double> positions) : pos_(std::move(positions)) {}
    // The index is stored in 8-bit channels, so a list longer than 256 pictures would saturate at
    // 255 and its later pictures could no longer be told apart.
    bool read(cv::Mat& bgr, double& p) override {
        if (next_ >= pos_.size()) return false;
        bgr = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(static_cast<double>(next_)));
        p = pos_[next_++];
        return true;
    }
    double durationHint() const override { return -1.0; }

private:
    std::vector<double> pos_;
    size_t next_ = 0;
};

struct Sample {
    int64_t index, time;
    int picture;
};

std::vector<Sample> sampleAll(std::vector<double> positions, int fps) {
    ListSource src(std::move(positions));
    Sampler s(src, fps);
    std::vector<Sample> out;
    cv::Mat bgr;
    int64_t k = 0, t = 0;
    while (s.next(bgr, k, t)) out.push_back({k, t, bgr.at<cv::Vec3b>(0, 0)[0]});
    return out;
}

}  // namespace

TEST(Sampler, TakesTheLastPictureNotAfterEachAnalysisTime) {
    struct Case {
        const char* what;
        std::vector<double> positions;
        int fps;
        std::vector<int> pictures;  // decode index chosen for analysis frames 0, 1, ...
    };
    // In the first case the analysis times are 0, 1 and 2 s after the first picture. The last
    // picture not after 1 s is number 10 (1.0) and the last not after 2 s is number 12 (1.2),
    // because 2.05 is already too late. In the millisecond case 0.667 lies a third of a
    // millisecond after the exact 2/3 s and must still count as due.
    const Case cases[] = {
        {"10 fps video at 1 fps", {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 2.05}, 1, {0, 10, 12}},
        // The container's start time is not the analysis time 0.
        {"late start", {5.0, 5.5, 6.0, 6.5, 7.2}, 1, {0, 2, 3}},
        // Irregular stamps: a picture is held until a newer one is due; no
        // analysis frame after the last picture.
        {"irregular", {0.0, 0.4, 1.6, 1.7}, 1, {0, 1}},
        // Faster analysis than the video repeats pictures.
        {"upsampling", {0.0, 0.5, 1.0}, 4, {0, 0, 1, 1, 2}},
        {"millisecond stamps", {0.0, 0.333, 0.667, 1.0}, 3, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        const auto got = sampleAll(c.positions, c.fps);
        ASSERT_EQ(got.size(), c.pictures.size()) << c.what;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].index, static_cast<int64_t>(k)) << c.what;
            EXPECT_EQ(got[k].picture, c.pictures[k]) << c.what << " frame " << k;
            EXPECT_EQ(got[k].time, Sampler::frameTime(static_cast<int64_t>(k), c.fps)) << c.what;
        }
    }
    // A source whose first read fails gives no analysis frame at all.
    EXPECT_TRUE(sampleAll({}, 1).empty());
}

// Each time is computed from the frame number, not by adding up a rounded step: two steps of
// 3333333 would give 6666666, while the expected value for frame 2 is 6666667.
TEST(Sampler, FrameTimesAreRegularAndRoundedTo100ns) {
    EXPECT_EQ(Sampler::frameTime(0, 3), 0);
    EXPECT_EQ(Sampler::frameTime(1, 3), 3333333);
    EXPECT_EQ(Sampler::frameTime(2, 3), 6666667);
    EXPECT_EQ(Sampler::frameTime(30, 1), 300000000);
    EXPECT_EQ(Sampler::frameTime(1, 7), 1428571);
    EXPECT_EQ(Sampler::frameTime(3, 7), 4285714);
}

TEST(Report, FormatsTimesJsonAndStatistics) {
    EXPECT_EQ(formatVideoTime(0), "00:00:00.000");
    // 345678900 units of 100 ns are 34.56789 s, so the milliseconds are rounded up to 568 and not
    // cut to 567.
    EXPECT_EQ(formatVideoTime(345678900), "00:00:34.568");
    EXPECT_EQ(formatVideoTime(36610000000LL), "01:01:01.000");
    EXPECT_EQ(jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");

    // 1 to 19 add up to 190. The outlier 100 lifts the mean to 14.5 but leaves the 95th percentile
    // at 19.
    const Summary s = summarise({5, 1, 4, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 100}, 2);
    EXPECT_EQ(s.frames, 20);
    EXPECT_EQ(s.alarms, 2);
    EXPECT_DOUBLE_EQ(s.meanMs, (190.0 + 100.0) / 20.0);
    EXPECT_DOUBLE_EQ(s.p95Ms, 19.0);  // nearest rank: the 19th of 20
    EXPECT_EQ(summarise({}, 0).frames, 0);
}

TEST(Scene, IsDeterministicAndCoversTheLensWhenAsked) {
    using namespace lensward::scene;
    const StreetScene a(defaultScene()), b(defaultScene());
    EXPECT_EQ(a.frameCount(), 600);
    cv::Mat fa, fb;
    a.renderBgr(123, fa);
    b.renderBgr(123, fb);
    EXPECT_EQ(cv::norm(fa, fb, cv::NORM_INF), 0.0);

    // At 10 pictures a second, picture 299 is at 29.9 s and picture 300 at 30.0 s, the two sides
    // of the moment the lens is covered. The start belongs to the covered span; 45.0 s no longer
    // does.
    cv::Mat open, covered;
    a.renderGrey(299, open);
    a.renderGrey(300, covered);
    EXPECT_FALSE(a.coveredAt(29.9));
    EXPECT_TRUE(a.coveredAt(30.0));
    EXPECT_FALSE(a.coveredAt(45.0));
    cv::Scalar meanOpen, sdOpen, meanCov, sdCov;
    cv::meanStdDev(open, meanOpen, sdOpen);
    cv::meanStdDev(covered, meanCov, sdCov);
    // A covered lens must be both dark and nearly uniform, while the open street must keep clear
    // texture.
    EXPECT_LT(meanCov[0], 60.0);
    EXPECT_LT(sdCov[0], 8.0);
    EXPECT_GT(sdOpen[0], 25.0);

    // Limited-range luma, as cameras deliver it.
    double lo = 0, hi = 0;
    cv::minMaxLoc(open, &lo, &hi);
    EXPECT_GE(lo, 16.0);
    EXPECT_LE(hi, 235.0);
}

TEST(Scene, PlanarLayoutIsLumaThenVThenU) {
    cv::Mat bgr(4, 4, CV_8UC3, cv::Scalar(255, 0, 0));  // pure blue: U high, V low
    cv::Mat yuv;
    lensward::scene::toPlanarYuv420(bgr, yuv);
    ASSERT_EQ(yuv.rows, 6);
    ASSERT_EQ(yuv.cols, 4);
    // The 4 x 4 luma plane takes bytes 0 to 15. Each chroma plane is 2 x 2, so V starts at byte 16
    // and U at byte 20, which makes 24 bytes or 6 rows of 4.
    const uint8_t* p = yuv.ptr<uint8_t>();
    const uint8_t v = p[16], u = p[16 + 4];
    EXPECT_LT(v, 128);
    EXPECT_GT(u, 200);
}
