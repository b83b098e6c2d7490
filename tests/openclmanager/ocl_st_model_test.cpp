/*
 * Exercises the spatio-temporal OpenCL background model with synthetic frames at two depths:
 * through the BgModel function table, and on the layer below, where tests drive the filter and the
 * Behaviour state themselves and recompute results pixel by pixel. Frames are textures or sine
 * gratings moved by known steps, so the expected motion is known beforehand. Results depend on
 * earlier frames: Behaviour output starts with frame 9, and learning ends at a set frame count.
 * Output images are mostly prefilled with a marker value, which tells a pixel left alone from one
 * written as zero. Tests that load kernels build their OclTestEnv first, since it sets the
 * algorithms directory.
 */
#include "openclmanager/ocl_st_model.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Rectangles and pan ranges in the tests are worked out for this size, so check that they still
// fit the image before changing it.
constexpr int kW = 80, kH = 64;

// Images with a row step wider than the width; the padding holds 77 so that a
// write past the width shows.
struct Image {
    // Holds the pixels; view is only a window into them. It must stay declared before view,
    // because members are initialised in declaration order and view is cut out of it.
    cv::Mat padded;
    cv::Mat view;
    explicit Image(int fill = 0) : padded(kH, kW + 9, CV_8U, cv::Scalar::all(77)), view(padded(cv::Rect(0, 0, kW, kH))) {
        view.setTo(cv::Scalar::all(fill));
    }
    uint8_t* data() { return view.data; }
    // The window keeps the row step of the wider parent, 80 + 9 = 89 bytes, so code that assumes
    // step equals width reads and writes the wrong pixels.
    int32_t step() const { return static_cast<int32_t>(view.step); }
    // Looks at the nine columns right of the image in each row. A stray write of exactly 77 would
    // not show.
    bool paddingIntact() const {
        const cv::Mat pad = padded(cv::Rect(kW, 0, 9, kH));
        return cv::countNonZero(pad != 77) == 0;
    }
    int nonZero(const cv::Rect& r) const { return cv::countNonZero(view(r)); }
};

// Smooth random texture that repeats exactly for the same seed. The blur gives the noise features
// a few pixels wide, and stretching it to 40 .. 220 keeps the conversion to 8 bits clear of
// saturation.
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
    // The sizes and types must match those of the view: copyTo then writes in place, whereas a
    // mismatch would reallocate the view and detach it from the padded buffer.
    back.copyTo(f.view);
    // A negative x means no square. Otherwise the whole square must lie inside the image, or
    // taking the sub-rectangle throws.
    if (x >= 0) patch.copyTo(f.view(cv::Rect(x, y, patch.cols, patch.rows)));
}

// Builds a model and applies its own defaults with the given settings laid over them. If creation
// fails, the pointer comes back as the creator left it, which can be a non-null inert model.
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
        // Names are compared exactly here, so a key in another letter case is not found and is
        // appended after the defaults. For "stmode" the model then receives STMode = Motion first
        // and stmode = Behaviour later, and the later entry has to win.
        for (int i = 0; i < n; ++i)
            if (keys[i] == kv.first) values[i] = kv.second, found = true;
        if (!found) keys.push_back(kv.first), values.push_back(kv.second);
    }
    std::vector<const char*> k;
    // Pointers are taken only once both string vectors are complete, because a push_back that
    // reallocates would leave earlier c_str() results dangling.
    for (size_t i = 0; i < keys.size(); ++i) k.push_back(keys[i].c_str()), v.push_back(values[i].c_str());
    m->SetParams(m, k.data(), v.data(), static_cast<int32_t>(k.size()));
    return m;
}

// One full step for a frame: Process, then UpdateBackground with the same images. Only the result
// of Process is returned.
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
    // Both start at 0, so finding 50 shows that the call wrote them.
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
    // The order matters as well as the text: names and defaults are paired by index.
    const std::vector<std::string> expectNames = {"STThreshold", "STBgFrames",       "STFgFrames", "STStartFrame",
                                                  "STMode",      "STBgUpdateFrames", "STDirAngle", "STMarginalize"};
    const std::vector<std::string> expectDefaults = {"0.1", "256", "10", "0", "Motion", "200", "0", "0"};
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(names[i], expectNames[i]);
        EXPECT_EQ(defaults[i], expectDefaults[i]);
    }
    // A background buffer is available before the first frame, with tightly packed rows: its step
    // is the width, not the step of a caller's image.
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
        // The foreground starts at 200, so a zero count after the static frames means that the
        // model really cleared it.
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
        // The loop advances x once more after its last frame. Twelve frames from 10 in steps of 2
        // draw the last square at 32 and leave x at 34, so this returns to the drawn position.
        x -= 2;
        const cv::Rect square(x, 24, 16, 16);
        // The square grown by 12 columns and 8 rows on each side, here x 20 .. 59 and y 16 .. 47.
        // Response in this margin, such as the trail of earlier positions, counts neither for nor
        // against the model.
        const cv::Rect around(x - 12, 24 - 8, 16 + 24, 16 + 16);
        const int inside = fg.nonZero(square);
        const int outside = fg.nonZero(cv::Rect(0, 0, kW, kH)) - fg.nonZero(around);
        // A quarter of the square, 64 of 256 pixels, is enough, since the response varies with the
        // local texture.
        EXPECT_GT(inside, 16 * 16 / 4);
        EXPECT_LT(outside, 20);
        EXPECT_TRUE(fg.paddingIntact());
        EXPECT_TRUE(f.paddingIntact());
        int32_t step = 0;
        const uint8_t* bg = m->GetBackground(m, &step);
        ASSERT_NE(bg, nullptr);
        EXPECT_NE(bg, fg.data());  // a copy, not the caller's buffer
        // What GetBackground hands out here is the latest foreground, pixel for pixel. The Mat
        // only wraps the pointer, and the cast is needed because its constructor takes a non-const
        // one.
        EXPECT_EQ(cv::countNonZero(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(bg), step) != fg.view), 0);
        m->Release(m);
    }
}

// Behaviour: frames 1 to 8 leave the foreground untouched, the learning frames
// write the (empty) comparison, and the end of learning is announced once, on
// frame STBgFrames, or on the first binning frame when the window is shorter.
TEST(SpatioTemporalOpenCL, BehaviourLearnsThenAnnouncesOnce) {
    OclTestEnv env;
    // The 64 extra columns leave room for the pan: the window starts at column 63 on frame 1 and
    // reaches column 24 on frame 40.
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
            // Moving the window one column left per frame makes the picture drift right by one
            // pixel.
            back(cv::Rect(64 - t, 0, kW, kH)).copyTo(f.view);
            // Refilled for each frame, so that the checks below speak of this frame alone and not
            // of what an earlier one wrote.
            fg.view.setTo(cv::Scalar::all(123));
            // The announcement goes to standard output rather than through the log sink. Capturing
            // around a single frame ties it to that frame's number.
            testing::internal::CaptureStdout();
            ASSERT_EQ(process(m, f, fg), 0);
            const std::string out = testing::internal::GetCapturedStdout();
            // The text must match what the model prints byte for byte, spelling and line breaks
            // included.
            if (out.find("\nDone learing the background\n") != std::string::npos) announced.push_back(t);
            if (t < 9) {
                EXPECT_EQ(cv::countNonZero(fg.view != 123), 0) << "frame " << t;
            } else if (t <= c.announcedAt) {
                EXPECT_EQ(fg.nonZero(cv::Rect(0, 0, kW, kH)), 0) << "frame " << t;
            }
        }
        // Comparing the whole list checks both the frame and that the message came exactly once in
        // 40 frames.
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
        // Outside the band the picture stays at a constant 90, so those rows carry no motion at
        // all.
        f.view.setTo(cv::Scalar::all(90));
        for (int y = band.y; y < band.y + band.height; ++y)
            for (int x = 0; x < kW; ++x)
                f.view.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(128 + 80 * std::sin(2 * CV_PI * (x - phase) / 8));
    };
    testing::internal::CaptureStdout();
    double phase = 0;
    // Measured well inside the band, 6 rows from its upper and lower edges and 12 columns from the
    // sides, where edge effects and the output blur matter little. Its area is 56 x 12 = 672
    // pixels.
    const cv::Rect core(12, 26, kW - 24, 12);
    auto strong = [&] { return cv::countNonZero(fg.view(core) > 64); };
    for (int t = 1; t <= 60; ++t) {  // rightwards: learnt over frames 9 to 40, then usual
        // Two pixels are a quarter of the grating's period of 8. The step must stay below half a
        // period: a shift of 6 to the right gives the same picture as 2 to the left.
        frame(phase += 2);
        process(m, f, fg);
    }
    // Read before the leftward frames, which overwrite fg.
    const int usual = strong();
    // Twelve frames outlast the recent window of 10 (STFgFrames), so by the end the recent
    // histograms no longer hold bins from the rightward frames.
    for (int t = 0; t < 12; ++t) {  // leftwards
        frame(phase -= 2);
        process(m, f, fg);
    }
    const int unusual = strong();
    testing::internal::GetCapturedStdout();
    // The two limits lie far apart: fewer than 33 strong pixels for the learnt direction, more
    // than 336 for the reversed one.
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
        // The first frame tells the modes apart: Motion writes the foreground at once, while
        // Behaviour leaves it untouched for its first eight frames.
        bool firstFrameWritten;
    } cases[] = {{{{"STMode", "behaviour"}}, true},
                 {{{"STMode", "Behaviour"}}, false},
                 {{{"STMode", "Behaviour"}, {"STMode", "Motion"}}, true},
                 {{{"STMode", "Motion"}, {"STMode", "Behaviour"}}, false}};
    for (const Case& c : cases) {
        BgModel* m = nullptr;
        ASSERT_EQ(CreateSpatioTemporalOpenCLModel(&m, kW, kH, 10, 10, 1), 0);
        // One SetParams call per setting, so the model is reconfigured in between instead of
        // getting one combined list.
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
        // The lambda captures nothing, as a plain callback requires, and gets the string through
        // the user pointer. Only level 2 lines are kept.
        hostlog::setSink([](uint32_t level, const char* line, void* u) {
            if (level == 2) *static_cast<std::string*>(u) += line;
        }, &logged);
        // A non-null dummy, never dereferenced, so that the nullptr found afterwards must have
        // been written by the creator.
        BgModel* m = reinterpret_cast<BgModel*>(0x1);
        EXPECT_EQ(CreateSpatioTemporalOpenCLModel(&m, s.width, s.height, 10, 10, 1), 1);
        // The sink is taken off before the string it writes to goes out of scope at the end of
        // this pass.
        hostlog::setSink(nullptr, nullptr);
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(logged.find("refused size"), std::string::npos);
    }
    // With nowhere to put the model, the creator returns the same 1 as for a refused size.
    EXPECT_EQ(CreateSpatioTemporalOpenCLModel(nullptr, kW, kH, 10, 10, 1), 1);
}

// Frames smaller than the filter have no interior: accepted, and all border.
TEST(SpatioTemporalOpenCL, FramesSmallerThanTheFilterGiveNoMotion) {
    OclTestEnv env;
    for (const cv::Size s : {cv::Size(3, 3), cv::Size(7, 5)}) {
        BgModel* m = nullptr;
        ASSERT_EQ(CreateSpatioTemporalOpenCLModel(&m, s.width, s.height, 10, 10, 1), 0);
        // Starting at 9 makes the final count of zero prove that the whole foreground was written.
        // The rows are packed, so the width serves as the step.
        cv::Mat f(s, CV_8U), fg(s, CV_8U, cv::Scalar::all(9));
        for (int t = 0; t < 12; ++t) {
            // New noise for each frame: if a pixel were treated as interior, it would see strong
            // changes.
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
    // Creation reports 1 here too, but unlike a refused size it yields a model, which takes calls
    // and must be released.
    EXPECT_EQ(CreateSpatioTemporalOpenCLModel(&m, kW, kH, 10, 10, 1), 1);
    ASSERT_NE(m, nullptr);
    const char* k[] = {"STMode"};
    const char* v[] = {"Behaviour"};
    m->SetParams(m, k, v, 1);
    Image f(100), fg(99);
    // Process keeps reporting 1, yet it clears the foreground, which started at 99, so a caller
    // that ignores the result sees no motion.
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

namespace {

// The 8-bit output for a response in 0 .. 1: 255 x r rounded, saturated.
uint8_t toByte(float r) { return static_cast<uint8_t>(std::clamp<long>(std::lrint(255.0f * r), 0, 255)); }

// Copying a cv::Mat shares its pixels, so a plain vector copy would change along with the model.
// The clones keep the state from before a step.
std::vector<cv::Mat> cloneAll(const std::vector<cv::Mat>& v) {
    std::vector<cv::Mat> out;
    for (const cv::Mat& m : v) out.push_back(m.clone());
    return out;
}

}  // namespace

// Motion and Direction: the output is 255 x the filter's response for the
// settings' threshold and mode, epsilon 50000, gain 1 and normalised energies,
// as a filter driven alongside on the same frames gives it.
TEST(SpatioTemporalOpenCL, OutputIsTheFilterResponseForTheSettings) {
    OclTestEnv env;
    const cv::Mat back = texture(kW + 32, kH, 6);
    const cv::Mat patch = texture(20, 20, 8);
    struct Case {
        const char* mode;       // nullptr: not given (the Motion mode)
        const char* threshold;  // nullptr: the default 0.1
        // The letter handed to the reference filter; it must name the same mode as the setting in
        // this row.
        char modeChar;
        float value;
    } cases[] = {{nullptr, nullptr, 'M', 0.1f},
                 {"Direction", nullptr, 'D', 0.1f},
                 {nullptr, "0.03", 'M', 0.03f},
                 {"Motion", "0.05", 'M', 0.05f},
                 {"Direction", "0.02", 'D', 0.02f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mode ? c.mode : "no settings") << " "
                                        << (c.threshold ? c.threshold : "default"));
        BgModel* m = nullptr;
        ASSERT_EQ(CreateSpatioTemporalOpenCLModel(&m, kW, kH, 10, 10, 1), 0);
        // Only the keys given: the others keep the values the model starts with.
        std::vector<const char*> k, v;
        if (c.mode) k.push_back("STMode"), v.push_back(c.mode);
        if (c.threshold) k.push_back("STThreshold"), v.push_back(c.threshold);
        m->SetParams(m, k.data(), v.data(), static_cast<int32_t>(k.size()));
        // The reference filter has its own manager and is created anew for each case, so its frame
        // history begins together with the model's.
        OpenCLManager mgr;
        oclManagerInit(&mgr, LENSWARD_ALGOS_DIR);
        oclSpatioTemporalFilter f;
        ASSERT_EQ(oclSpatioTemporalFilterInit(&mgr, &f, kW, kH), 0);
        std::vector<float> response(static_cast<size_t>(kW) * kH);
        Image frame, fg;
        int nonZero = 0;
        for (int t = 1; t <= 14; ++t) {
            // The integer division moves the window 0, 1, 2, 2, 3 .. columns, two thirds of a
            // pixel per frame on average, ending at column 23 on frame 14.
            back(cv::Rect(32 - 2 * t / 3, 0, kW, kH)).copyTo(frame.view);  // a slow pan
            patch.copyTo(frame.view(cv::Rect(10 + 3 * t, 22, 20, 20)));    // and a faster object
            ASSERT_EQ(process(m, frame, fg), 0);
            // The order is fixed: set the input, filter the frame, compute the responses, then
            // read the energies they were made from.
            ASSERT_EQ(oclSpatioTemporalFilterSetInput(&f, frame.data(), frame.step()), 0);
            ASSERT_EQ(oclSpatioTemporalFilterFrame(&f), 0);
            ASSERT_EQ(oclSpatioTemporalFilterComputeAllResponses(&f, 50000.0f, response.data(), c.value, c.modeChar, 1.0f, 0),
                      0);
            // The response from the energies, as the kernel defines it: coherent
            // motion less the threshold, or the flow's angle where it is longer.
            std::vector<std::vector<float>> e(7, std::vector<float>(response.size()));
            for (int d = 0; d < 7; ++d) ASSERT_EQ(oclSpatioTemporalFilterReadEnergy(&f, d, e[d].data()), 0);
            int wrongResponse = 0;
            for (size_t i = 0; i < response.size(); ++i) {
                float want;
                if (c.modeChar == 'M') {
                    // Opposite energies are subtracted in pairs, so equal energy both ways
                    // cancels. Differences of 0.1 and -0.05 at threshold 0.1 give 2 x 0.15 - 0.1 =
                    // 0.2, which is byte 51.
                    want = std::clamp(2 * (std::fabs(e[1][i] - e[0][i]) + std::fabs(e[3][i] - e[2][i])) - c.value, 0.0f, 1.0f);
                } else {
                    const float dx = e[0][i] - e[1][i], dy = e[3][i] - e[2][i];
                    double a = std::atan2(dy, dx);
                    // atan2 returns -pi .. pi; negative angles are moved up to cover 0 .. 2 pi.
                    if (a < 0) a += 2 * CV_PI;
                    // Angles map to bytes 1 .. 255, leaving 0 for flow at or below the threshold.
                    // Angle 0 gives 1, and pi gives 1 + 127 = 128.
                    want = std::hypot(dx, dy) > c.value ? static_cast<float>((1 + 254 * a / (2 * CV_PI)) / 255) : 0.0f;
                }
                wrongResponse += std::fabs(response[i] - want) > 1e-4f;
            }
            EXPECT_EQ(wrongResponse, 0) << "frame " << t;
            int differ = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const uint8_t want = toByte(response[static_cast<size_t>(y) * kW + x]);
                    // Bytes must agree exactly, as both sides round the same response.
                    differ += fg.view.at<uint8_t>(y, x) != want;
                    // Summed over all frames of the case, so that the test cannot pass by
                    // comparing blank images.
                    nonZero += want != 0;
                }
            EXPECT_EQ(differ, 0) << "frame " << t;
        }
        EXPECT_GT(nonZero, 100) << "the comparison saw motion";
        // The filter goes before the manager it was created with.
        oclSpatioTemporalFilterCleanup(&f);
        oclManagerRelease(&mgr);
        m->Release(m);
    }
}

// Behaviour, step by step on the layer's own state: the bins of each frame,
// the ring, the histogram updates while learning and after, the comparison
// and the blurred output, each computed here from the state before the step.
TEST(SpatioTemporalOpenCL, BehaviourStepsFollowTheirRules) {
    OclTestEnv env;
    OpenCLManager mgr;
    oclManagerInit(&mgr, LENSWARD_ALGOS_DIR);
    oclSpatioTemporalModel l;
    ASSERT_EQ(oclSpatioTemporalModelInit(&mgr, &l, kW, kH), 0);
    // F is the length of the recent window and of the ring, B the number of learning frames.
    const int F = 4, B = 30;
    oclSpatioTemporalModelApplySettings(&l, 'B', 0.1f, F, B, 1.0f, 0.0f, 0);
    // Starting on the last slot makes the first advance, (3 + 1) % 4, land on slot 0.
    ASSERT_EQ(l.ringIndex, F - 1);
    Image frame, out;
    const cv::Rect band(0, 18, kW, 28);
    double phase = 0;
    int moving = 0, still = 0, compared = 0, slow = 0, fast = 0, crossed = 0;
    testing::internal::CaptureStdout();
    for (int t = 1; t <= 52; ++t) {
        phase += t <= 40 ? 2 : -2;  // rightwards while learning and after, then leftwards
        frame.view.setTo(cv::Scalar::all(90));
        for (int y = band.y; y < band.y + band.height; ++y)
            for (int x = 0; x < kW; ++x)
                frame.view.at<uint8_t>(y, x) =
                    cv::saturate_cast<uint8_t>(128 + 80 * std::sin(2 * CV_PI * (x - phase) / 8) + (x * y) % 7);
        if (t == B + 3) {
            // Counts below 0.5: on the right just below, so that this frame's
            // update crosses it, on the left far enough not to.
            for (cv::Mat& h : l.bgHist) h *= 0.6;
            // Bin 0 is the count that chooses the update rule below, so setting it by hand steers
            // each half of the image.
            l.bgHist[0](cv::Rect(0, 0, kW / 2, kH)).setTo(cv::Scalar::all(0.4));
            // One update adds less than 1 / 30, about 0.033: 0.49 can pass 0.5 in this frame,
            // while 0.4 only gets to about 0.433.
            l.bgHist[0](cv::Rect(kW / 2, 0, kW - kW / 2, kH)).setTo(cv::Scalar::all(0.49));
        }
        if (t == B + 6) {
            // Small counts that keep their shares: recent ones of 0.015 on the
            // left and background ones of 0.03 on the right, between the
            // comparison's floor of 0.01 and twice or five times it.
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    std::vector<cv::Mat>& h = x < kW / 2 ? l.recentHist : l.bgHist;
                    const float n = h[0].at<float>(y, x);
                    // Pixels that never counted are skipped; their scale would divide by zero.
                    if (n <= 0) continue;
                    const float scale = (x < kW / 2 ? 0.015f : 0.03f) / n;
                    // One factor for all six bins keeps bin / count, the share that the comparison
                    // works on, while the count itself shrinks. A count of 0.6 brought to 0.015
                    // uses 0.025.
                    for (cv::Mat& bin : h) bin.at<float>(y, x) *= scale;
                }
        }
        // Taken after the edits above and before the step, since the expected values are derived
        // from exactly this state.
        const std::vector<cv::Mat> bg0 = cloneAll(l.bgHist), rc0 = cloneAll(l.recentHist), ring0 = cloneAll(l.ring);
        const int ringBefore = l.ringIndex;
        const bool learning = l.learning;
        out.view.setTo(cv::Scalar::all(33));
        ASSERT_EQ(oclSpatioTemporalModelSetInOut(&l, frame.data(), frame.step(), out.data(), out.step()), 0);
        ASSERT_EQ(oclSpatioTemporalModelProcess(&l), 0);
        ASSERT_EQ(l.frameCount, t);
        if (t < 9) {
            EXPECT_EQ(cv::countNonZero(out.view != 33), 0) << "frame " << t;
            EXPECT_EQ(l.ringIndex, ringBefore);
            continue;
        }
        ASSERT_EQ(l.ringIndex, (ringBefore + 1) % F);
        // The slot after the current one is the next to be overwritten: after slot 2 it is slot 3,
        // after slot 3 it is slot 0. This step does not write it, so its copy in ring0 is still
        // valid.
        const int oldest = (l.ringIndex + 1) % F;
        // Frame B is still handled as a learning frame; the flag drops during that frame, so the
        // state after it already says false.
        EXPECT_EQ(learning, t <= B);
        EXPECT_EQ(l.learning, t < B);
        int bad = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                float e[7], b[6];
                for (int d = 0; d < 7; ++d) e[d] = l.energies[d].at<float>(y, x);
                // The sum of these two energies decides whether the pixel is binned. A still pixel
                // puts zeros in all six bins, including the count in bin 0.
                const bool m = e[4] + e[5] < 0.35f;
                (m ? moving : still)++;
                const float wantBins[6] = {m ? 1.0f : 0.0f, m ? e[0] : 0, m ? e[1] : 0, m ? e[2] : 0, m ? e[3] : 0,
                                           m ? e[6] : 0};
                for (int k = 0; k < 6; ++k) {
                    b[k] = l.binned[k].at<float>(y, x);
                    // Exact comparison is right here: the bins are copies of energies or plain 0
                    // and 1, with no arithmetic in between.
                    bad += b[k] != wantBins[k];
                    // The ring is a flat list of F x 6 images, addressed as slot x 6 + bin.
                    bad += l.ring[static_cast<size_t>(l.ringIndex) * 6 + k].at<float>(y, x) != b[k];
                }
                // Recent histograms: rate 1 / F, less the oldest slot once F frames went by
                // (always after learning).
                float rc[6];
                for (int k = 0; k < 6; ++k) {
                    rc[k] = rc0[k].at<float>(y, x) + b[k] / F;
                    if (!learning || t >= F) rc[k] -= ring0[static_cast<size_t>(oldest) * 6 + k].at<float>(y, x) / F;
                    bad += std::fabs(l.recentHist[k].at<float>(y, x) - rc[k]) > 1e-5f;
                }
                float bg[6];
                for (int k = 0; k < 6; ++k) bg[k] = bg0[k].at<float>(y, x);
                if (learning) {
                    for (int k = 0; k < 6; ++k) bg[k] += b[k] / B;
                } else {
                    // The comparison, from the histograms before this frame's updates.
                    const float t1 = std::max(0.0f, bg[0]), t2 = std::max(0.0f, rc0[0].at<float>(y, x));
                    float sum = 0;
                    // Below this floor the recent count is too small to divide by, and the pixel
                    // reports nothing.
                    if (t2 > 0.01f)
                        for (int k = 1; k < 6; ++k) {
                            const float q1 = t1 > 0.01f ? bg[k] / t1 : 0.0f, q2 = rc0[k].at<float>(y, x) / t2;
                            // A bin adds only if its recent share exceeds the background share by
                            // more than 0.03 and the background share is under 0.25. With q1 =
                            // 0.1, q2 = 0.3 and t2 = 0.5 it adds 0.2 / 0.4 x 0.5 = 0.25, and that
                            // bin alone gives 2 x 0.5 x 0.25 = 0.25 below.
                            if (q2 - q1 > 0.03f && q1 < 0.25f) sum += (q2 - q1) / (q1 + q2) * t2;
                        }
                    const float want = std::min(0.95f, 2 * t2 * sum);
                    compared += want > 0;
                    bad += std::fabs(l.comparison.at<float>(y, x) - want) > 1e-5f;
                    // The background, bin 0 first, from the updated recent histograms.
                    if (b[0] != 0) {
                        const float norm = rc[0] + 0.001f;
                        const bool wasSlow = bg[0] > 0.5f;
                        // Bin 0 grows only until it passes 0.5 and then stays put, so a pixel does
                        // not return to the fast rule by itself.
                        if (!wasSlow) bg[0] += rc[0] / norm / B;
                        // Evaluated again after the update: a pixel that crosses 0.5 in this frame
                        // already uses the slow rule for its other bins.
                        const bool isSlow = bg[0] > 0.5f;
                        crossed += isSlow && !wasSlow;
                        (isSlow ? slow : fast)++;
                        // The slow rule blends in 0.5 % of the recent share, the fast one adds 1 /
                        // B of it. From 0.1 with a share of 0.2, slow gives 0.1005 and fast about
                        // 0.1067.
                        for (int k = 1; k < 6; ++k)
                            bg[k] = isSlow ? 0.005f * (rc[k] / norm) + 0.995f * bg[k] : bg[k] + rc[k] / norm / B;
                    }
                }
                // Covers pixels that were still after learning too: for them bg is unchanged, so
                // the stored histogram must be as well.
                for (int k = 0; k < 6; ++k) bad += std::fabs(l.bgHist[k].at<float>(y, x) - bg[k]) > 1e-5f;
            }
        EXPECT_EQ(bad, 0) << "frame " << t;
        // The output: 255 x the 9 x 9 mean of the comparison (checked inside the frame).
        int badOut = 0;
        // Within 4 pixels of the edge the 9 x 9 window leaves the image, and the result there
        // depends on border handling.
        for (int y = 4; y < kH - 4; ++y)
            for (int x = 4; x < kW - 4; ++x) {
                double mean = 0;
                for (int dy = -4; dy <= 4; ++dy)
                    for (int dx = -4; dx <= 4; ++dx) mean += l.comparison.at<float>(y + dy, x + dx);
                // Rounding to a byte accounts for up to 0.5; the rest allows for float error.
                badOut += std::fabs(out.view.at<uint8_t>(y, x) - 255.0 * mean / 81.0) > 0.501;
            }
        EXPECT_EQ(badOut, 0) << "frame " << t;
    }
    testing::internal::GetCapturedStdout();
    // Every branch was taken.
    EXPECT_GT(moving, 0);
    EXPECT_GT(still, 0);
    EXPECT_GT(compared, 0);
    EXPECT_GT(slow, 0);
    EXPECT_GT(fast, 0);
    EXPECT_GT(crossed, 0);
    oclSpatioTemporalModelRelease(&l);
    oclManagerRelease(&mgr);
}

// Settings lines and their levels, and the slots that do nothing.
TEST(SpatioTemporalOpenCL, SettingsAreLoggedAtTheirLevels) {
    OclTestEnv env;
    BgModel* m = nullptr;
    ASSERT_EQ(CreateSpatioTemporalOpenCLModel(&m, kW, kH, 10, 10, 1), 0);
    // Keys match in any letter case but values exactly, hence "direction" ends up as M.
    // STBgUpdateFrames is the one row logged at level 2.
    struct Case {
        const char* key;
        const char* value;
        const char* line;
        uint32_t level;
    } cases[] = {{"STThreshold", "0.25", "STThreshold set to 0.250000", 1},
                 {"stmode", "Direction", "STMode set to D", 1},
                 {"STMode", "direction", "STMode set to M", 1},
                 {"STBgUpdateFrames", "77", "STBgUpdateFrames set to 77", 2},
                 {"STDIRANGLE", "45", "STDirAngle set to 45", 1}};
    hostlog::setLevelMask(0x3);  // levels 1 and 2
    for (const Case& c : cases) {
        // A new capture for each setting, so a line from an earlier one cannot satisfy the check.
        hostlog::ScopedCapture capture;
        const char* k[] = {c.key};
        const char* v[] = {c.value};
        m->SetParams(m, k, v, 1);
        const auto lines = capture.lines();
        bool found = false;
        for (const auto& l : lines) found = found || (l.text == c.line && l.level == c.level);
        EXPECT_TRUE(found) << c.line;
    }
    // The window lengths reach the Behaviour state, which says what it does
    // with lengths it cannot use.
    {
        hostlog::ScopedCapture capture;
        const char* k[] = {"STMode", "STFgFrames", "STBgFrames"};
        // Zero and negative lengths are not rejected: both windows fall back to 1 and a line
        // reports it.
        const char* v[] = {"Behaviour", "0", "-3"};
        m->SetParams(m, k, v, 3);
        EXPECT_TRUE(capture.contains("STFgFrames 0 is out of range at 80x64, using 1"));
        EXPECT_TRUE(capture.contains("STBgFrames -3 is out of range, using 1"));
    }
    Image f, fg;
    EXPECT_EQ(m->Reset(m, f.data(), f.step()), 0);
    ASSERT_NE(m->ProcessAndLearn, nullptr);
    EXPECT_EQ(m->ProcessAndLearn(m, f.data(), f.step(), fg.data(), fg.step(), 1, 0), 0);
    EXPECT_EQ(m->SetShadowWindow(m, 1, 2, 3, 4), 0);
    EXPECT_EQ(m->UpdateBackground(m, f.data(), f.step(), fg.data(), fg.step(), 1, 0, nullptr, 0), 0);
    m->Release(m);
}
