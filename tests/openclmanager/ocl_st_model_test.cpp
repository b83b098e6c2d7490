#include "openclmanager/ocl_st_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/model_registry.h"
#include "hostapi/log.h"
#include "ocl_test_env.h"

using namespace lensward;

namespace {

constexpr int kW = 80, kH = 64;

// Images with a row step wider than the width; the padding holds 77 so that a
// write past the width shows.
struct Image {
    cv::Mat padded;
    cv::Mat view;
    explicit Image(int fill = 0) : padded(kH, kW + 9, CV_8U, cv::Scalar::all(77)), view(padded(cv::Rect(0, 0, kW, kH))) {
        view.setTo(cv::Scalar::all(fill));
    }
    uint8_t* data() { return view.data; }
    int32_t step() const { return static_cast<int32_t>(view.step); }
    bool paddingIntact() const {
        const cv::Mat pad = padded(cv::Rect(kW, 0, 9, kH));
        return cv::countNonZero(pad != 77) == 0;
    }
    int nonZero(const cv::Rect& r) const { return cv::countNonZero(view(r)); }
};

cv::Mat texture(int w, int h, uint64_t seed) {
    cv::Mat noise(h, w, CV_32F);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::normalize(noise, noise, 40, 220, cv::NORM_MINMAX);
    cv::Mat out;
    noise.convertTo(out, CV_8U);
    return out;
}

// A grey scene with a static texture; optionally a textured square at x.
void scene(Image& f, const cv::Mat& back, const cv::Mat& patch, int x, int y) {
    back.copyTo(f.view);
    if (x >= 0) patch.copyTo(f.view(cv::Rect(x, y, patch.cols, patch.rows)));
}

BgModel* create(const std::map<std::string, std::string>& settings) {
    BgModel* m = nullptr;
    if (CreateSpatioTemporalOpenCLModel(&m, kW, kH, 10, 10, 1) != 0) return m;
    const char* names[kBgMaxParams];
    const char* defaults[kBgMaxParams];
    int32_t n = 0;
    m->GetParams(m, names, defaults, &n);
    std::vector<std::string> values(defaults, defaults + n);
    std::vector<const char*> v;
    std::vector<std::string> keys(names, names + n);
    for (const auto& kv : settings) {
        bool found = false;
        for (int i = 0; i < n; ++i)
            if (keys[i] == kv.first) values[i] = kv.second, found = true;
        if (!found) keys.push_back(kv.first), values.push_back(kv.second);
    }
    std::vector<const char*> k;
    for (size_t i = 0; i < keys.size(); ++i) k.push_back(keys[i].c_str()), v.push_back(values[i].c_str());
    m->SetParams(m, k.data(), v.data(), static_cast<int32_t>(k.size()));
    return m;
}

int32_t process(BgModel* m, Image& f, Image& fg) {
    const int32_t rc = m->Process(m, f.data(), f.step(), fg.data(), fg.step(), 1, 0);
    m->UpdateBackground(m, f.data(), f.step(), fg.data(), fg.step(), 1, 0, nullptr, 0);
    return rc;
}

}  // namespace

TEST(SpatioTemporalOpenCL, TableKeysAndDeltas) {
    OclTestEnv env;
    BgModel* m = nullptr;
    ASSERT_EQ(CreateSpatioTemporalOpenCLModel(&m, kW, kH, 10, 10, 1), 0);
    EXPECT_EQ(m->GetType(m), 9);
    EXPECT_EQ(m->GetForegroundCount(m), 10);
    EXPECT_EQ(m->GetMotionImage, nullptr);
    EXPECT_EQ(m->CheckSuddenMovement, nullptr);
    EXPECT_EQ(m->IsForegroundLevel, nullptr);
    int32_t lo = 0, hi = 0;
    ASSERT_NE(m->GetFillDeltas, nullptr);
    m->GetFillDeltas(m, &lo, &hi);
    EXPECT_EQ(lo, 50);
    EXPECT_EQ(hi, 50);
    const char* names[kBgMaxParams];
    const char* defaults[kBgMaxParams];
    int32_t n = 0;
    m->GetParams(m, names, defaults, &n);
    ASSERT_EQ(n, 8);
    const std::vector<std::string> expectNames = {"STThreshold", "STBgFrames",       "STFgFrames", "STStartFrame",
                                                  "STMode",      "STBgUpdateFrames", "STDirAngle", "STMarginalize"};
    const std::vector<std::string> expectDefaults = {"0.1", "256", "10", "0", "Motion", "200", "0", "0"};
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(names[i], expectNames[i]);
        EXPECT_EQ(defaults[i], expectDefaults[i]);
    }
    int32_t step = 0;
    EXPECT_NE(m->GetBackground(m, &step), nullptr);
    EXPECT_EQ(step, kW);
    m->Release(m);
    // The engine's setting selects this creator (names in any case).
    EXPECT_EQ(bgCreatorFor(selectBgModel("spatiotemporal_opencl")), &CreateSpatioTemporalOpenCLModel);
}

// Motion and Direction: a moving textured square shows where it is; a static
// textured scene shows nothing. Row steps of both images are honoured.
TEST(SpatioTemporalOpenCL, MovingSquareShowsStaticSceneDoesNot) {
    OclTestEnv env;
    const cv::Mat back = texture(kW, kH, 5);
    const cv::Mat patch = texture(16, 16, 9);
    for (const char* mode : {"Motion", "Direction"}) {
        SCOPED_TRACE(mode);
        BgModel* m = create({{"STMode", mode}});
        ASSERT_NE(m, nullptr);
        Image f, fg(200);
        for (int t = 0; t < 12; ++t) {
            scene(f, back, patch, -1, 0);
            ASSERT_EQ(process(m, f, fg), 0);
        }
        EXPECT_EQ(fg.nonZero(cv::Rect(0, 0, kW, kH)), 0) << "static scene";
        int x = 10;
        for (int t = 0; t < 12; ++t, x += 2) {
            scene(f, back, patch, x, 24);
            ASSERT_EQ(process(m, f, fg), 0);
        }
        x -= 2;
        const cv::Rect square(x, 24, 16, 16);
        const cv::Rect around(x - 12, 24 - 8, 16 + 24, 16 + 16);
        const int inside = fg.nonZero(square);
        const int outside = fg.nonZero(cv::Rect(0, 0, kW, kH)) - fg.nonZero(around);
        EXPECT_GT(inside, 16 * 16 / 4);
        EXPECT_LT(outside, 20);
        EXPECT_TRUE(fg.paddingIntact());
        EXPECT_TRUE(f.paddingIntact());
        int32_t step = 0;
        const uint8_t* bg = m->GetBackground(m, &step);
        ASSERT_NE(bg, nullptr);
        EXPECT_NE(bg, fg.data());  // a copy, not the caller's buffer
        EXPECT_EQ(cv::countNonZero(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(bg), step) != fg.view), 0);
        m->Release(m);
    }
}

// Behaviour: frames 1 to 8 leave the foreground untouched, the learning frames
// write the (empty) comparison, and the end of learning is announced once, on
// frame STBgFrames, or on the first binning frame when the window is shorter.
TEST(SpatioTemporalOpenCL, BehaviourLearnsThenAnnouncesOnce) {
    OclTestEnv env;
    const cv::Mat back = texture(kW + 64, kH, 3);
    struct Case {
        const char* bgFrames;
        int announcedAt;
    } cases[] = {{"20", 20}, {"4", 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bgFrames);
        // Key names in any letter case.
        BgModel* m = create({{"stmode", "Behaviour"}, {"STBGFRAMES", c.bgFrames}, {"STFgFrames", "5"}});
        ASSERT_NE(m, nullptr);
        Image f, fg;
        std::vector<int> announced;
        for (int t = 1; t <= 40; ++t) {
            back(cv::Rect(64 - t, 0, kW, kH)).copyTo(f.view);
            fg.view.setTo(cv::Scalar::all(123));
            testing::internal::CaptureStdout();
            ASSERT_EQ(process(m, f, fg), 0);
            const std::string out = testing::internal::GetCapturedStdout();
            if (out.find("\nDone learing the background\n") != std::string::npos) announced.push_back(t);
            if (t < 9) {
                EXPECT_EQ(cv::countNonZero(fg.view != 123), 0) << "frame " << t;
            } else if (t <= c.announcedAt) {
                EXPECT_EQ(fg.nonZero(cv::Rect(0, 0, kW, kH)), 0) << "frame " << t;
            }
        }
        EXPECT_EQ(announced, std::vector<int>{c.announcedAt});
        m->Release(m);
    }
}

// After learning a grating drifting right, the same grating drifting left is
// reported where it moves; drifting right again it is not.
TEST(SpatioTemporalOpenCL, BehaviourReportsAnUnusualDirection) {
    OclTestEnv env;
    BgModel* m = create({{"STMode", "Behaviour"}, {"STBgFrames", "40"}, {"STFgFrames", "10"}});
    ASSERT_NE(m, nullptr);
    Image f, fg;
    const cv::Rect band(0, 20, kW, 24);
    auto frame = [&](double phase) {
        f.view.setTo(cv::Scalar::all(90));
        for (int y = band.y; y < band.y + band.height; ++y)
            for (int x = 0; x < kW; ++x)
                f.view.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(128 + 80 * std::sin(2 * CV_PI * (x - phase) / 8));
    };
    testing::internal::CaptureStdout();
    double phase = 0;
    const cv::Rect core(12, 26, kW - 24, 12);
    auto strong = [&] { return cv::countNonZero(fg.view(core) > 64); };
    for (int t = 1; t <= 60; ++t) {  // rightwards: learnt over frames 9 to 40, then usual
        frame(phase += 2);
        process(m, f, fg);
    }
    const int usual = strong();
    for (int t = 0; t < 12; ++t) {  // leftwards
        frame(phase -= 2);
        process(m, f, fg);
    }
    const int unusual = strong();
    testing::internal::GetCapturedStdout();
    EXPECT_LT(usual, core.area() / 20);
    EXPECT_GT(unusual, core.area() / 2);
    EXPECT_EQ(fg.nonZero(cv::Rect(0, 0, kW, 8)), 0) << "still rows stay quiet";
    m->Release(m);
}

// Settings: the mode value is exact ("behaviour" is the Motion mode), and a
// second application replaces the first (Behaviour, then Motion).
TEST(SpatioTemporalOpenCL, ModeValuesAndReapplication) {
    OclTestEnv env;
    const cv::Mat back = texture(kW, kH, 4);
    struct Case {
        std::vector<std::pair<const char*, const char*>> applications;
        bool firstFrameWritten;
    } cases[] = {{{{"STMode", "behaviour"}}, true},
                 {{{"STMode", "Behaviour"}}, false},
                 {{{"STMode", "Behaviour"}, {"STMode", "Motion"}}, true},
                 {{{"STMode", "Motion"}, {"STMode", "Behaviour"}}, false}};
    for (const Case& c : cases) {
        BgModel* m = nullptr;
        ASSERT_EQ(CreateSpatioTemporalOpenCLModel(&m, kW, kH, 10, 10, 1), 0);
        for (const auto& a : c.applications) {
            const char* k[] = {a.first};
            const char* v[] = {a.second};
            m->SetParams(m, k, v, 1);
        }
        Image f, fg(55);
        back.copyTo(f.view);
        ASSERT_EQ(process(m, f, fg), 0);
        EXPECT_EQ(cv::countNonZero(fg.view != 55) > 0, c.firstFrameWritten) << c.applications.back().second;
        m->Release(m);
    }
}

TEST(SpatioTemporalOpenCL, RefusesTinySizes) {
    for (const cv::Size s : {cv::Size(2, 10), cv::Size(10, 2), cv::Size(0, 0), cv::Size(-4, 8)}) {
        std::string logged;
        hostlog::setSink([](uint32_t level, const char* line, void* u) {
            if (level == 2) *static_cast<std::string*>(u) += line;
        }, &logged);
        BgModel* m = reinterpret_cast<BgModel*>(0x1);
        EXPECT_EQ(CreateSpatioTemporalOpenCLModel(&m, s.width, s.height, 10, 10, 1), 1);
        hostlog::setSink(nullptr, nullptr);
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(logged.find("refused size"), std::string::npos);
    }
    EXPECT_EQ(CreateSpatioTemporalOpenCLModel(nullptr, kW, kH, 10, 10, 1), 1);
}

// Frames smaller than the filter have no interior: accepted, and all border.
TEST(SpatioTemporalOpenCL, FramesSmallerThanTheFilterGiveNoMotion) {
    OclTestEnv env;
    for (const cv::Size s : {cv::Size(3, 3), cv::Size(7, 5)}) {
        BgModel* m = nullptr;
        ASSERT_EQ(CreateSpatioTemporalOpenCLModel(&m, s.width, s.height, 10, 10, 1), 0);
        cv::Mat f(s, CV_8U), fg(s, CV_8U, cv::Scalar::all(9));
        for (int t = 0; t < 12; ++t) {
            cv::randu(f, 0, 256);
            EXPECT_EQ(m->Process(m, f.data, s.width, fg.data, s.width, 1, 0), 0);
        }
        EXPECT_EQ(cv::countNonZero(fg), 0);
        m->Release(m);
    }
}

TEST(SpatioTemporalOpenCL, MissingKernelsLeaveAnInertModel) {
    OclTestEnv env("/nonexistent-lensward-algos");
    std::string logged;
    hostlog::setSink([](uint32_t level, const char* line, void* u) {
        if (level == 2) *static_cast<std::string*>(u) += line;
    }, &logged);
    BgModel* m = nullptr;
    EXPECT_EQ(CreateSpatioTemporalOpenCLModel(&m, kW, kH, 10, 10, 1), 1);
    ASSERT_NE(m, nullptr);
    const char* k[] = {"STMode"};
    const char* v[] = {"Behaviour"};
    m->SetParams(m, k, v, 1);
    Image f(100), fg(99);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(process(m, f, fg), 1);
    hostlog::setSink(nullptr, nullptr);
    EXPECT_EQ(fg.nonZero(cv::Rect(0, 0, kW, kH)), 0);
    EXPECT_TRUE(fg.paddingIntact());
    int32_t step = 0;
    EXPECT_NE(m->GetBackground(m, &step), nullptr);
    EXPECT_EQ(step, kW);
    EXPECT_NE(logged.find("SpatioTemporal_OpenCL"), std::string::npos);
    m->Release(m);
}
