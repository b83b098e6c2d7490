// The MOG OpenCL model against the processor MOG model on the same frames.
// They are different mixtures (four float components against three
// fixed-point ones), so they are compared on what the detector sees: once
// warmed up, the same moving object and a quiet static scene. The processor
// model erodes its foreground 3 x 3 and the OpenCL model does not, so the
// object comparison erodes the OpenCL foreground the same way first.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "background/mog.h"
#include "ocl_test_env.h"
#include "openclmanager/ocl_mog_lbp_models.h"

using namespace lensward;

namespace {

struct Model {
    BgModel* m = nullptr;
    ~Model() {
        if (m) m->Release(m);
    }
};

// A textured street-like background with sensor noise of +-2, and a
// checker-textured object that moves 3 px a frame from left to right.
class Scene {
public:
    Scene(int w, int h, unsigned seed) : base_(h, w, CV_8U), rng_(seed) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) base_.at<uint8_t>(y, x) = static_cast<uint8_t>(60 + ((x / 3 + y / 2) % 5) * 25);
    }
    void render(cv::Mat& out, cv::Rect object) {
        for (int y = 0; y < base_.rows; ++y)
            for (int x = 0; x < base_.cols; ++x) {
                int v = base_.at<uint8_t>(y, x) + static_cast<int>(rng_() % 5) - 2;
                if (object.contains(cv::Point(x, y))) v = ((x + y) % 4 < 2) ? 30 : 220;
                out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
    }

private:
    cv::Mat base_;
    std::mt19937 rng_;
};

double iou(const cv::Mat& a, const cv::Mat& b) {
    const int inter = cv::countNonZero(a & b), uni = cv::countNonZero(a | b);
    return uni ? static_cast<double>(inter) / uni : 1.0;
}

cv::Mat nonZero(const cv::Mat& m) { return m != 0; }

// The processor model's own 3 x 3 minimum on the inner part, the outer frame kept.
cv::Mat erodedInterior(const cv::Mat& fg) {
    cv::Mat out = fg.clone();
    cv::Mat inner;
    cv::erode(fg, inner, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    const cv::Rect r(1, 1, fg.cols - 2, fg.rows - 2);
    inner(r).copyTo(out(r));
    return out;
}

class MogTwin : public ::testing::TestWithParam<cv::Size> {};

TEST_P(MogTwin, AgreeOnAMovingObjectAndStayQuietOnTheStaticScene) {
    const cv::Size size = GetParam();
    const int w = size.width, h = size.height;
    OclTestEnv env;
    Model cpu, ocl;
    ASSERT_EQ(CreateBgMOG(&cpu.m, w, h, 10, 10, 0), 0);
    ASSERT_EQ(CreateMOGOpenCLModel(&ocl.m, w, h, 10, 10, 0), 0);
    Scene scene(w, h, 9);
    // Row steps wider than the width, different for each image.
    cv::Mat frameBuf(h, w + 9, CV_8U), fgCpuBuf(h, w + 3, CV_8U), fgOclBuf(h, w + 13, CV_8U);
    cv::Mat frame = frameBuf(cv::Rect(0, 0, w, h)), fgCpu = fgCpuBuf(cv::Rect(0, 0, w, h)),
            fgOcl = fgOclBuf(cv::Rect(0, 0, w, h));
    int64_t t = 0;
    auto step = [&]() {
        t += 1000000;
        for (auto& [model, fg] : {std::pair<BgModel*, cv::Mat*>{cpu.m, &fgCpu}, {ocl.m, &fgOcl}}) {
            model->Process(model, frame.data, int32_t(frame.step), fg->data, int32_t(fg->step), 0, t);
            model->UpdateBackground(model, frame.data, int32_t(frame.step), fg->data, int32_t(fg->step), 0, t,
                                    nullptr, 0);
        }
    };
    const cv::Rect nowhere(-100, -100, 1, 1);
    scene.render(frame, nowhere);
    cpu.m->Reset(cpu.m, frame.data, int32_t(frame.step));
    ASSERT_EQ(ocl.m->Reset(ocl.m, frame.data, int32_t(frame.step)), 0);
    // Warm-up: 6 s of the static scene, past the processor model's two seconds
    // before a steady component counts as background.
    for (int i = 0; i < 60; ++i) {
        scene.render(frame, nowhere);
        step();
    }
    const double pixels = static_cast<double>(w) * h;
    EXPECT_LT(cv::countNonZero(fgCpu) / pixels, 0.01);
    EXPECT_LT(cv::countNonZero(fgOcl) / pixels, 0.01);
    const int side = h / 3;
    double worst = 1.0;
    for (int i = 0; i < 12; ++i) {
        const cv::Rect object(4 + 3 * i, h / 3, side, side);
        scene.render(frame, object);
        step();
        cv::Mat truth = cv::Mat::zeros(h, w, CV_8U);
        truth(object).setTo(255);
        const double raw = iou(nonZero(fgOcl), truth);
        const double twin = iou(nonZero(erodedInterior(fgOcl)), nonZero(fgCpu));
        worst = std::min(worst, twin);
        EXPECT_GE(raw, 0.9) << "frame " << i << ": the OpenCL model against the object";
        EXPECT_GE(twin, 0.9) << "frame " << i << ": the two models";
    }
    RecordProperty("WorstTwinIoU", std::to_string(worst));
    // The object gone, both settle back to a quiet scene.
    for (int i = 0; i < 30; ++i) {
        scene.render(frame, nowhere);
        step();
    }
    EXPECT_LT(cv::countNonZero(fgCpu) / pixels, 0.01);
    EXPECT_LT(cv::countNonZero(fgOcl) / pixels, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MogTwin, ::testing::Values(cv::Size(96, 72), cv::Size(163, 91)));

}  // namespace

namespace {

// A learning length of zero frames (an absurd setting reaching the creator
// directly) must not turn the mixture into NaNs: the model still settles on a
// static scene and still sees an object.
TEST(MogOpenCLRates, ZeroLearningLengthStillSettlesAndFindsAnObject) {
    OclTestEnv env;
    const int w = 64, h = 48;
    Model ocl;
    ASSERT_EQ(CreateMOGOpenCLModel(&ocl.m, w, h, 10, 0, 0), 0);
    Scene scene(w, h, 4);
    cv::Mat frame(h, w, CV_8U), fg(h, w, CV_8U);
    const cv::Rect nowhere(-100, -100, 1, 1);
    scene.render(frame, nowhere);
    ASSERT_EQ(ocl.m->Reset(ocl.m, frame.data, int32_t(frame.step)), 0);
    for (int i = 0; i < 20; ++i) {
        scene.render(frame, nowhere);
        ocl.m->Process(ocl.m, frame.data, int32_t(frame.step), fg.data, int32_t(fg.step), 0, i);
    }
    EXPECT_LT(cv::countNonZero(fg), w * h / 100);
    const cv::Rect object(20, 10, 16, 16);
    scene.render(frame, object);
    ocl.m->Process(ocl.m, frame.data, int32_t(frame.step), fg.data, int32_t(fg.step), 0, 20);
    EXPECT_GE(cv::countNonZero(fg(object)), 16 * 16 * 9 / 10);
}

}  // namespace
