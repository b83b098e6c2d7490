// Frame differencing and the change history that removes ghost pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <opencv2/core.hpp>

#include "engine/background_kernels.h"

using namespace lensward;

namespace {

// Minimum over the part of the 7x7 window inside the image of the
// thresholded difference: what three 3x3 minimum filters must give.
cv::Mat referenceDifference(const cv::Mat& a, const cv::Mat& b) {
    // The cutoff 30 is fixed here, so the result matches only calls that pass 30 as the threshold.
    // A difference of 29 becomes 0, while 30 keeps its value.
    cv::Mat d(a.size(), CV_8UC1);
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            int v = std::abs(int(a.at<uint8_t>(y, x)) - int(b.at<uint8_t>(y, x)));
            d.at<uint8_t>(y, x) = static_cast<uint8_t>(v < 30 ? 0 : v);
        }
    cv::Mat out(a.size(), CV_8UC1);
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            // The centre pixel is inside the image, so this start value is replaced by a real
            // difference or equals it. Skipping outside neighbours means the border does not
            // erode: a corner takes its minimum over 4 x 4 pixels.
            int m = 255;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    int yy = y + dy, xx = x + dx;
                    if (yy < 0 || xx < 0 || yy >= a.rows || xx >= a.cols) continue;
                    m = std::min(m, int(d.at<uint8_t>(yy, xx)));
                }
            out.at<uint8_t>(y, x) = static_cast<uint8_t>(m);
        }
    return out;
}

// An image of w x h inside a wider buffer, so that step != width.
cv::Mat roiImage(int w, int h, int type = CV_8UC1) {
    // The list holds a reference to each padded buffer until the program ends. Growing it moves
    // only the headers, so views returned earlier stay valid. The fill of 77 makes output pixels
    // that a kernel fails to write show up as non-zero.
    static std::vector<cv::Mat> keep;
    keep.emplace_back(h + 2, w + 13, type, cv::Scalar(77));
    return keep.back()(cv::Rect(5, 1, w, h));
}

}  // namespace

TEST(FrameDifference, StillSceneGivesEmptyForeground) {
    cv::Mat a = roiImage(40, 30), fg = roiImage(40, 30);
    cv::randu(a, 0, 255);
    // The clone is stored without padding, so the two inputs have different row steps.
    frameDifference(a, a.clone(), false, 30, fg);
    EXPECT_EQ(cv::countNonZero(fg), 0);
}

TEST(FrameDifference, EdgeSurvivesOnlyWhereWholeNeighbourhoodDiffers) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 4; ++trial) {
        cv::Mat a = roiImage(37, 23), b = roiImage(37, 23), fg = roiImage(37, 23);
        a.setTo(100);
        b.setTo(100);
        // A moved block whose difference straddles the threshold: 29, 30, 31, 60.
        const int levels[] = {29, 30, 31, 60};
        // The block grows from 15 x 12 to 24 x 12 and stays inside the 37 x 23 image. Without
        // noise, trial 1 would keep 12 x 6 pixels, three being lost on each side.
        cv::Rect r(3 + trial * 2, 2 + trial, 15 + trial * 3, 12);
        b(r).setTo(100 + levels[trial]);
        // Sprinkle noise under and over the threshold.
        for (int i = 0; i < 20; ++i)
            b.at<uint8_t>(rng() % 23, rng() % 37) = static_cast<uint8_t>(100 + (rng() % 2 ? 29 : 30));
        frameDifference(b, a, false, 30, fg);
        cv::Mat ref = referenceDifference(b, a);
        EXPECT_EQ(cv::countNonZero(fg != ref), 0) << "trial " << trial;
        // Trial 0 differs by only 29 outside the noise, so nothing has to survive there.
        if (levels[trial] >= 30) {
            EXPECT_GT(cv::countNonZero(fg), 0);
        }
    }
}

TEST(FrameDifference, ResetClearsForeground) {
    cv::Mat a = roiImage(16, 16), b = roiImage(16, 16), fg = roiImage(16, 16);
    // The frames differ by 255 everywhere, so an empty result can come only from the reset flag.
    b.setTo(255);
    fg.setTo(9);
    a.setTo(0);
    frameDifference(a, b, true, 30, fg);
    EXPECT_EQ(cv::countNonZero(fg), 0);
}

// A pixel that changed once and then stays still keeps its foreground for
// L - 1 quiet frames and loses it at the L-th.
TEST(ChangeHistory, GhostRemovedAfterLengthQuietFrames) {
    for (int L : {1, 4, 8, 9, 16, 17, 31}) {
        SCOPED_TRACE(L);
        const int w = 8, h = 4;
        // Up to length 8 the history matrix stays empty, and the state carried from call to call
        // is in the any image. Both must start at zero, because the 77 from roiImage would count
        // as earlier changes. The scratch image needs no such start.
        cv::Mat hist = L > 8 ? roiImage(w, h, changeHistoryType(L)) : cv::Mat();
        if (!hist.empty()) hist.setTo(0);
        cv::Mat any = roiImage(w, h), scratch = roiImage(w, h), fg = roiImage(w, h);
        any.setTo(0);
        cv::Mat prev = roiImage(w, h), cur = roiImage(w, h);
        prev.setTo(50);
        cur.setTo(50);
        // Pixel (1,1) changes by 15 (counts), pixel (2,1) by 14 (does not).
        cur.at<uint8_t>(1, 1) = 65;
        cur.at<uint8_t>(1, 2) = 64;
        fg.setTo(255);
        changeHistoryStep(cur, prev, false, L, 15, hist, any, scratch, fg);
        EXPECT_EQ(fg.at<uint8_t>(1, 1), 255);
        EXPECT_EQ(fg.at<uint8_t>(1, 2), 0);
        EXPECT_EQ(fg.at<uint8_t>(0, 0), 0);
        cv::Mat still = cur.clone();
        for (int q = 1; q <= L; ++q) {
            // The step only clears foreground, so it is refilled before each call to show that
            // call's own verdict. With L = 4 the pixel stays 255 on quiet frames 1 to 3 and drops
            // to 0 on the fourth.
            fg.setTo(255);
            changeHistoryStep(still, still, false, L, 15, hist, any, scratch, fg);
            EXPECT_EQ(fg.at<uint8_t>(1, 1), q < L ? 255 : 0) << "quiet frame " << q;
        }
    }
}

TEST(ChangeHistory, ResetClearsHistoryAndLeavesForeground) {
    // Each length is above 1, so the single quiet frame at the end could not age the change out by
    // itself.
    for (int L : {4, 16, 31}) {
        const int w = 6, h = 3;
        cv::Mat hist = L > 8 ? roiImage(w, h, changeHistoryType(L)) : cv::Mat();
        if (!hist.empty()) hist.setTo(0);
        cv::Mat any = roiImage(w, h), scratch = roiImage(w, h), fg = roiImage(w, h);
        any.setTo(0);
        cv::Mat a = roiImage(w, h), b = roiImage(w, h);
        a.setTo(0);
        b.setTo(200);
        fg.setTo(255);
        changeHistoryStep(b, a, false, L, 15, hist, any, scratch, fg);
        EXPECT_EQ(cv::countNonZero(fg), w * h);
        fg.setTo(255);
        // The inputs still differ by 200, so this also checks that a reset frame does not record
        // its own difference as a change.
        changeHistoryStep(b, a, true, L, 15, hist, any, scratch, fg);
        EXPECT_EQ(cv::countNonZero(fg), w * h) << "reset leaves the foreground";
        fg.setTo(255);
        changeHistoryStep(b, b, false, L, 15, hist, any, scratch, fg);
        EXPECT_EQ(cv::countNonZero(fg), 0) << "history was cleared, L=" << L;
    }
}

TEST(BackgroundKernels, FarMotionMarksAndCounts) {
    cv::Mat motion = roiImage(5, 2), scratch = roiImage(5, 2), fg = roiImage(5, 2);
    // Only the three values of exactly 200 mark the foreground; 199, 201 and 255 do not. With the
    // 7 set beforehand, which must survive, that makes four non-zero pixels.
    const uint8_t m[10] = {200, 199, 201, 255, 38, 200, 0, 249, 248, 200};
    for (int i = 0; i < 10; ++i) motion.at<uint8_t>(i / 5, i % 5) = m[i];
    fg.setTo(0);
    fg.at<uint8_t>(0, 1) = 7;
    markFarMotion(motion, scratch, fg);
    EXPECT_EQ(fg.at<uint8_t>(0, 0), 255);
    EXPECT_EQ(fg.at<uint8_t>(0, 1), 7);
    EXPECT_EQ(fg.at<uint8_t>(1, 0), 255);
    EXPECT_EQ(fg.at<uint8_t>(1, 4), 255);
    EXPECT_EQ(cv::countNonZero(fg), 4);
    // Of the ten values, only the 0 and the 255 fall outside the range.
    EXPECT_EQ(countInRange(motion, 1, 254), 8);
}
