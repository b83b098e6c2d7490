// SpatioTemporal background model through its operation table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "background/spatio_temporal.h"
#include "hostapi/log.h"

namespace lensward {
namespace {

// Runs synthetic grey frames through the background model's table of function pointers and checks
// the output pixels, the filter basis behind them and the reaction to odd settings. A Model
// configures one instance, and its frame() calls Process and then UpdateBackground on images of
// moving squares or stripes. The later tests compare output frames exactly with ProcessRef or
// BehaviourRef, which redo the steps on a basis of their own. Both sides must see the same frames
// in the same order, because a result depends on past frames, and a SetParams or Reset on the
// model needs its counterpart on the reference.
constexpr int kW = 64, kH = 48;
using Keys = std::vector<std::pair<std::string, std::string>>;

// Collects log lines for as long as it lives. It registers its own address as the sink's user
// pointer, so it must not move while registered, and its destructor unregisters before `lines` is
// destroyed.
struct LogCapture {
    std::vector<std::pair<uint32_t, std::string>> lines;
    LogCapture() { hostlog::setSink(&LogCapture::sink, this); }
    ~LogCapture() { hostlog::setSink(nullptr, nullptr); }
    static void sink(uint32_t level, const char* line, void* user) {
        static_cast<LogCapture*>(user)->lines.emplace_back(level, line);
    }
    // The level must match exactly, while the text may stand anywhere in the line.
    bool has(uint32_t level, const char* text) const {
        for (const auto& l : lines)
            if (l.first == level && l.second.find(text) != std::string::npos) return true;
        return false;
    }
};

// A model configured with the defaults, overridden by `keys`.
struct Model {
    // Owned, and released in the destructor. It stays null when creation fails, so tests that
    // check it do so before calling through the table.
    BgModel* m = nullptr;
    explicit Model(Keys keys = {}, int w = kW, int h = kH) {
        if (CreateBgSpatioTemporal(&m, w, h, 25, 10, 1) != 0 || m == nullptr) return;
        const char* names[kBgMaxParams];
        const char* defaults[kBgMaxParams];
        int32_t count = 0;
        m->GetParams(m, names, defaults, &count);
        // The defaults are copied into strings so that overrides can replace single values while
        // the remaining keys are still passed on to SetParams.
        std::vector<std::string> n(names, names + count), v(defaults, defaults + count);
        for (auto& kv : keys) {
            bool found = false;
            for (int i = 0; i < count; ++i)
                if (n[i] == kv.first) v[i] = kv.second, found = true;
            // A key that GetParams does not list is appended instead of dropped. STThreshold takes
            // this path, as it is not among the 14 defaults.
            if (!found) n.push_back(kv.first), v.push_back(kv.second);
        }
        // The pointer arrays are built only after the last push_back, because growing `n` or `v`
        // moves the strings and would leave earlier c_str() pointers dangling.
        std::vector<const char*> np, vp;
        for (size_t i = 0; i < n.size(); ++i) np.push_back(n[i].c_str()), vp.push_back(v[i].c_str());
        m->SetParams(m, np.data(), vp.data(), static_cast<int32_t>(np.size()));
    }
    ~Model() {
        if (m) m->Release(m);
    }
    // One frame as the engine drives it: Process, then UpdateBackground.
    cv::Mat frame(const cv::Mat& img) {
        // With three extra columns the output step differs from the image width (67 against 64 by
        // default), so code that confuses the two writes to the wrong place. The returned clone
        // leaves the padding out.
        cv::Mat fg(img.rows, img.cols + 3, CV_8U, cv::Scalar::all(0));  // padded rows
        m->Process(m, img.data, static_cast<int32_t>(img.step), fg.data, static_cast<int32_t>(fg.step), 1, 0);
        m->UpdateBackground(m, img.data, static_cast<int32_t>(img.step), fg.data, static_cast<int32_t>(fg.step), 1, 0,
                            nullptr, 0);
        return fg(cv::Rect(0, 0, img.cols, img.rows)).clone();
    }
};

// Grey frame with a textured square at (x, y).
cv::Mat squareAt(int x, int y, int w = kW, int h = kH) {
    // The flat background of 60 differs from both texture levels, which lets twoSquares use it as
    // a mask value.
    cv::Mat f(h, w, CV_8U, cv::Scalar::all(60));
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            const int yy = y + r, xx = x + c;
            // The texture is a checkerboard of 3 x 3 cells: r = 0, c = 0 gives 140 and r = 0, c =
            // 3 gives 230. Pixels outside the frame are skipped, so a square may be partly
            // visible, and x = -20 yields an empty frame.
            if (yy >= 0 && yy < h && xx >= 0 && xx < w) f.at<uint8_t>(yy, xx) = ((r / 3 + c / 3) % 2) ? 230 : 140;
        }
    return f;
}

TEST(STModel, TableKeysAndDefaults) {
    Model md;
    ASSERT_NE(md.m, nullptr);
    BgModel* m = md.m;
    EXPECT_EQ(m->GetType(m), kBgTypeSpatioTemporal);
    EXPECT_EQ(m->GetForegroundCount(m), 10);
    EXPECT_EQ(m->GetMotionImage, nullptr);
    EXPECT_EQ(m->Reserved, nullptr);
    EXPECT_EQ(m->CheckSuddenMovement, nullptr);
    EXPECT_EQ(m->IsForegroundLevel, nullptr);
    EXPECT_EQ(m->GetFillDeltas, nullptr);
    // Even with null buffers this entry has to return 0, so it must not touch them.
    EXPECT_EQ(m->ProcessAndLearn(m, nullptr, 0, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(m->SetShadowWindow(m, 0, 0, 1, 1), 0);

    const char* names[kBgMaxParams];
    const char* defaults[kBgMaxParams];
    int32_t count = 0;
    EXPECT_EQ(m->GetParams(m, names, defaults, &count), 0);
    // The count has to be asserted before the loop below, which reads 14 entries from arrays that
    // GetParams filled.
    ASSERT_EQ(count, 14);
    const char* want[14][2] = {{"threshMoving", "5"},   {"STBgFrames", "256"},     {"STFgFrames", "10"},
                               {"STStartFrame", "0"},   {"STMode", "Motion"},      {"STBgUpdateFrames", "200"},
                               {"STDirAngle", "0"},     {"STMarginalize", "0"},    {"STDerivOrder", "2"},
                               {"STOrientationSet", "7Dirs"}, {"STEpsilon", "1000"}, {"STSpatialIntRadius", "1"},
                               {"STTemporalIntRadius", "0"}, {"STFilterSize", "9"}};
    for (int i = 0; i < 14; ++i) {
        EXPECT_STREQ(names[i], want[i][0]);
        EXPECT_STREQ(defaults[i], want[i][1]);
    }

    // Defaults build the Motion basis: 7Dirs, order 2, N = 9, Rs = 1, Rt = 0, F = 1.
    SpatioTemporalCounterInputs in;
    ASSERT_TRUE(spatioTemporalCounterInputs(m, &in));
    EXPECT_EQ(in.width, kW);
    EXPECT_EQ(in.height, kH);
    // STThreshold was not given, and the accessor reports that as zero.
    EXPECT_EQ(in.threshold, 0.0);
    ASSERT_NE(in.basis, nullptr);
    EXPECT_EQ(in.basis->m_iNumDirections, 7);
    EXPECT_EQ(in.basis->m_iDerivOrder, 2);
    EXPECT_EQ(in.basis->m_iFilterSize, 9);
    // A window is twice its radius plus one: spatial radius 1 gives 3, and temporal radius 0 gives
    // 1.
    EXPECT_EQ(in.basis->m_iSpatialWindow, 3);
    EXPECT_EQ(in.basis->m_iTemporalWindow, 1);
    // STFgFrames defaults to 10, yet the window is 1, because that key only takes effect in
    // Behaviour mode.
    EXPECT_EQ(in.basis->m_iFgWindow, 1);
    ASSERT_NE(in.flow, nullptr);
    EXPECT_EQ(in.flow->type(), CV_16SC2);

    // The background is a zero image of the frame size.
    int32_t step = 0;
    const uint8_t* bg = m->GetBackground(m, &step);
    ASSERT_NE(bg, nullptr);
    ASSERT_GE(step, kW);
    // The returned step is used for the rows, since it may be larger than the width. The
    // const_cast is there because cv::Mat takes a non-const pointer; the pixels are only read.
    EXPECT_EQ(cv::countNonZero(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(bg), step)), 0);
}

TEST(STModel, AccessorOnlyForThisModel) {
    // A foreign table that answers 5 is not read as this model.
    BgModel fake{};
    // The other entries of the fake table are null, so the accessor has to tell the models apart
    // by something other than the type number, without calling through those entries.
    fake.GetType = [](BgModel*) -> int32_t { return kBgTypeSpatioTemporal; };
    SpatioTemporalCounterInputs in;
    EXPECT_FALSE(spatioTemporalCounterInputs(&fake, &in));
    EXPECT_FALSE(spatioTemporalCounterInputs(nullptr, &in));
    Model md(Keys{{"STThreshold", "0.25"}});
    ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
    EXPECT_EQ(in.threshold, 0.25);
}

TEST(STModel, CreatorRefusesTinySizes) {
    LogCapture log;
    for (auto wh : {std::pair<int, int>{2, 40}, {40, 2}, {0, 0}, {-5, 30}}) {
        // A non-null start value makes it visible that a failed creation overwrites the output
        // pointer with null.
        BgModel* m = reinterpret_cast<BgModel*>(0x1);
        EXPECT_NE(CreateBgSpatioTemporal(&m, wh.first, wh.second, 25, 10, 1), 0);
        EXPECT_EQ(m, nullptr);
    }
    EXPECT_TRUE(log.has(2, "CreateBgSpatioTemporal"));
    EXPECT_NE(CreateBgSpatioTemporal(nullptr, 40, 40, 25, 10, 1), 0);
}

TEST(STModel, MotionModeMarksTheMovingSquareOnly) {
    Model md;
    cv::Mat fg;
    for (int t = 0; t < 16; ++t) fg = md.frame(squareAt(10 + t, 18));
    // Square now at x = 25..36; its moving edges light up, the far corner stays dark.
    double hi;
    // The region spans x = 20..41 and y = 16..31, which encloses the square's last position with a
    // margin for the spread of the filter and the mean.
    cv::minMaxLoc(fg(cv::Rect(20, 16, 22, 16)), nullptr, &hi);
    EXPECT_GT(hi, 100);
    EXPECT_EQ(cv::countNonZero(fg(cv::Rect(0, 0, 12, 10))), 0);
    EXPECT_EQ(cv::countNonZero(fg(cv::Rect(50, 36, 14, 12))), 0);

    // A square that stays put gives (almost) nothing once the ring has filled.
    Model still(Keys{{"STThreshold", "0.03"}});
    // Sixteen frames are more than the nine the default filter covers, so the jump from an empty
    // history to the first square has left the ring by the last frame.
    for (int t = 0; t < 16; ++t) fg = still.frame(squareAt(25, 18));
    EXPECT_EQ(cv::countNonZero(fg), 0);
}

TEST(STModel, ThresholdCapsTheOutputAtOneHundred) {
    // With a threshold, the excess over it is clipped to 128 and scaled by 100 / 128, which makes
    // 100 the highest level. Without one the scale is 255 / 128, so the `plain` model below can
    // exceed 100 on the same frames.
    Model md(Keys{{"STThreshold", "0.03"}});
    cv::Mat fg;
    double top = 0;
    for (int t = 0; t < 20; ++t) {
        fg = md.frame(squareAt(4 + 2 * t, 18));
        double hi;
        cv::minMaxLoc(fg, nullptr, &hi);
        top = std::max(top, hi);
    }
    EXPECT_LE(top, 100);
    EXPECT_GT(top, 20);

    Model plain;
    double topPlain = 0;
    for (int t = 0; t < 20; ++t) {
        double hi;
        cv::minMaxLoc(plain.frame(squareAt(4 + 2 * t, 18)), nullptr, &hi);
        topPlain = std::max(topPlain, hi);
    }
    EXPECT_GT(topPlain, 100);
}

// Full-width (or full-height) stripes, so no corner carries motion across the stripes.
cv::Mat stripesAt(bool horizontal, int shift, int w = kW) {
    cv::Mat f(kH, w, CV_8U);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < w; ++x) {
            // A positive shift moves the pattern down or to the right.
            const int u = (horizontal ? y : x) - shift;
            // The remainder is taken twice because C++ gives a negative one for negative u. At x =
            // 0 and shift 15, u is -15 and u % 10 is -5; adding 10 gives 5, a dark pixel, whereas
            // -5 would pass the test for a bright one.
            f.at<uint8_t>(y, x) = (((u % 10) + 10) % 10) < 4 ? 210 : 50;
        }
    return f;
}

TEST(STModel, DirectionNinetyDegreesRespondsToDownwardMotionOnly) {
    struct Case {
        bool horizontal;
        int step;
        bool responds;
        const char* what;
    } const cases[] = {{true, 1, true, "down"}, {true, -1, false, "up"}, {false, 1, false, "right"},
                       {false, -1, false, "left"}};
    for (const Case& c : cases) {
        // Image rows grow downwards, so 90 degrees points down: cosine 0, sine 1.
        Model md(Keys{{"STMode", "Direction"}, {"STDirAngle", "90"}});
        cv::Mat fg;
        int lit = 0;
        for (int t = 0; t < 16; ++t) {
            fg = md.frame(stripesAt(c.horizontal, c.step * t));
            // Counting starts at frame 10, when the nine-frame ring holds only stripe frames. A
            // level above 40 needs a result of at least 21: 20 scales to 39.8 and rounds to 40, 21
            // gives 42.
            if (t >= 10) lit += cv::countNonZero(fg(cv::Rect(8, 8, kW - 16, kH - 16)) > 40);
        }
        // Six frames of a 48 x 32 interior are counted, so more than 4608 of 9216 pixels must be
        // lit in the matching direction. For the others not a single one may be.
        if (c.responds)
            EXPECT_GT(lit, 6 * (kW - 16) * (kH - 16) / 2) << c.what;
        else
            EXPECT_EQ(lit, 0) << c.what;
        // The two-pixel border of the 5 x 5 mean is never written.
        EXPECT_EQ(cv::countNonZero(fg.row(0)) + cv::countNonZero(fg.col(kW - 1)), 0) << c.what;
    }
}

TEST(STModel, BehaviourIsZeroWhileLearningAndRestartsOnReset) {
    const int kB = 30;
    Model md(Keys{{"STMode", "Behaviour"}, {"STBgFrames", std::to_string(kB)}, {"STFgFrames", "4"}});
    SpatioTemporalCounterInputs in;
    ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
    EXPECT_EQ(in.basis->m_iFgWindow, 4);

    // Learning: a square crosses once, so the learned right channel is small but not zero.
    auto learnFrame = [](int t) { return t >= 10 && t < 22 ? squareAt(t * 3 - 28, 18) : squareAt(-20, 18); };
    // Afterwards: squares stream to the right through the same place.
    auto streamFrame = [](int t) { return squareAt(((t * 2) % 48) - 8, 18); };

    // Every learning frame must be black, including the last one, because learning ends only after
    // that frame's output has been produced. Frame numbers restart at zero on each call, so both
    // runs see the same scene.
    auto run = [&](int learnFrames, int after) {
        int lit = 0;
        for (int t = 0; t < learnFrames; ++t) EXPECT_EQ(cv::countNonZero(md.frame(learnFrame(t))), 0) << t;
        for (int t = 0; t < after; ++t) lit += cv::countNonZero(md.frame(streamFrame(t)));
        return lit;
    };
    const int litFirst = run(kB, 40);
    EXPECT_GT(litFirst, 0);
    // Reset gets no image here and must still restart learning, otherwise the second run's
    // learning frames would light up.
    md.m->Reset(md.m, nullptr, 0);
    const int litAgain = run(kB, 40);
    EXPECT_GT(litAgain, 0);
    // The flow the counter reads holds the channels of the last frame.
    ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
    EXPECT_EQ(in.flow->size(), cv::Size(kW, kH));
}

TEST(STModel, StartFrameDelaysLearning) {
    Model md(Keys{{"STMode", "Behaviour"}, {"STBgFrames", "10"}, {"STFgFrames", "3"}, {"STStartFrame", "5"}});
    // Five frames before the start plus ten of learning make 15 black frames, t = 0..14.
    for (int t = 0; t < 15; ++t) EXPECT_EQ(cv::countNonZero(md.frame(squareAt(t, 18))), 0) << t;
}

TEST(STModel, InvalidFilterSizeLeavesAnInertModel) {
    LogCapture log;
    for (const char* bad : {"8", "15", "0", "-9"}) {
        Model md(Keys{{"STFilterSize", bad}});
        ASSERT_NE(md.m, nullptr);
        EXPECT_TRUE(log.has(2, "no filter basis")) << bad;
        SpatioTemporalCounterInputs in;
        EXPECT_FALSE(spatioTemporalCounterInputs(md.m, &in));
        // The fill of 77 shows whether Process writes anything; a zero fill could not tell an
        // untouched output from a black one. Both images are continuous, so kW is their step.
        cv::Mat img = squareAt(20, 18), fg(kH, kW, CV_8U, cv::Scalar::all(77));
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ(md.m->Process(md.m, img.data, kW, fg.data, kW, 1, 0), 0);
            EXPECT_EQ(md.m->UpdateBackground(md.m, img.data, kW, fg.data, kW, 1, 0, nullptr, 0), 0);
            EXPECT_EQ(md.m->Reset(md.m, img.data, kW), 0);
        }
        EXPECT_EQ(cv::countNonZero(fg != 77), 0) << bad;
        int32_t step = 0;
        // The background image exists even without a basis, so a caller can still read it.
        EXPECT_NE(md.m->GetBackground(md.m, &step), nullptr);
    }
    // A frame smaller than the filter has no basis either.
    Model small(Keys{}, 8, 8);
    SpatioTemporalCounterInputs in;
    EXPECT_FALSE(spatioTemporalCounterInputs(small.m, &in));
}

TEST(STModel, AbsurdKeysAreClampedAndSetParamsRebuilds) {
    LogCapture log;
    // Counts below one are raised to 1 and negative radii to 0, which gives windows of 2 * 0 + 1 =
    // 1.
    Model md(Keys{{"STMode", "Behaviour"},
              {"STFgFrames", "0"},
              {"STBgFrames", "0"},
              {"STBgUpdateFrames", "-4"},
              {"STSpatialIntRadius", "-3"},
              {"STTemporalIntRadius", "-1"},
              {"STStartFrame", "-7"}});
    SpatioTemporalCounterInputs in;
    ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
    EXPECT_EQ(in.basis->m_iFgWindow, 1);
    EXPECT_EQ(in.basis->m_iBgWindow, 1);
    EXPECT_EQ(in.basis->m_iSpatialWindow, 1);
    EXPECT_EQ(in.basis->m_iTemporalWindow, 1);
    EXPECT_TRUE(log.has(2, "STFgFrames"));
    for (int t = 0; t < 12; ++t) md.frame(squareAt(t, 18));

    // A second SetParams replaces what the first built.
    const char* n[] = {"STFilterSize", "STMode", "STTemporalIntRadius", "STSpatialIntRadius"};
    const char* v[] = {"7", "Motion", "1", "2"};
    EXPECT_EQ(md.m->SetParams(md.m, n, v, 4), 0);
    // The accessor is called again because SetParams rebuilds the basis, and the pointer obtained
    // earlier belongs to the old one.
    ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
    EXPECT_EQ(in.basis->m_iFilterSize, 7);
    EXPECT_EQ(in.basis->m_iTemporalWindow, 3);
    EXPECT_EQ(in.basis->m_iSpatialWindow, 5);
    for (int t = 0; t < 12; ++t) md.frame(squareAt(t, 18));
    // Unknown names and an empty list change nothing.
    const char* u[] = {"NoSuchKey"};
    // Only the first value, "7", is paired with the unknown name.
    EXPECT_EQ(md.m->SetParams(md.m, u, v, 1), 0);
    EXPECT_EQ(md.m->SetParams(md.m, nullptr, nullptr, 0), 0);
    ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
    EXPECT_EQ(in.basis->m_iFilterSize, 7);
}

TEST(STModel, ModeNamesAreExact) {
    // "direction" is not "Direction": the Motion mode answers upward motion too.
    Model md(Keys{{"STMode", "direction"}, {"STDirAngle", "90"}});
    int lit = 0;
    // The square climbs from y = 30 to y = 15. Direction mode at 90 degrees is meant for downward
    // motion, so light here points to the fallback to Motion.
    for (int t = 0; t < 16; ++t) lit += cv::countNonZero(md.frame(squareAt(26, 30 - t)));
    EXPECT_GT(lit, 0);
}

TEST(STModel, KeysReachTheBasis) {
    // Expected values follow the order of the fields. An unknown orientation set such as "27dirs"
    // falls back to seven directions, "-1" leaves marginalizing off, and STFgFrames changes the
    // window only in Behaviour mode.
    struct Case {
        Keys keys;
        int order, dirs, eps, n, fg, sw, tw;
        bool marg;
    } const cases[] = {
        {{}, 2, 7, 1000, 9, 1, 3, 1, false},
        {{{"STDerivOrder", "3"}, {"STOrientationSet", "5Dirs"}, {"STEpsilon", "7"}, {"STFilterSize", "11"}},
         3, 5, 7, 11, 1, 3, 1, false},
        {{{"STOrientationSet", "27dirs"}, {"STSpatialIntRadius", "2"}, {"STTemporalIntRadius", "1"}},
         2, 7, 1000, 9, 1, 5, 3, false},
        {{{"STMarginalize", "1"}}, 2, 7, 1000, 9, 1, 3, 1, true},
        {{{"STMarginalize", "-1"}}, 2, 7, 1000, 9, 1, 3, 1, false},
        {{{"STMode", "Direction"}, {"STFgFrames", "6"}}, 2, 7, 1000, 9, 1, 3, 1, false},
        {{{"STMode", "Behaviour"}, {"STFgFrames", "6"}}, 2, 7, 1000, 9, 6, 3, 1, false},
    };
    for (const Case& c : cases) {
        Model md(c.keys);
        SpatioTemporalCounterInputs in;
        ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
        const STBasis* b = in.basis;
        const std::string what = c.keys.empty() ? "defaults" : c.keys[0].first + "=" + c.keys[0].second;
        EXPECT_EQ(b->m_iDerivOrder, c.order) << what;
        EXPECT_EQ(b->m_iNumDirections, c.dirs) << what;
        EXPECT_EQ(b->m_iEpsilon, c.eps) << what;
        EXPECT_EQ(b->m_iFilterSize, c.n) << what;
        EXPECT_EQ(b->m_iFgWindow, c.fg) << what;
        // The channel ring needs one slot for each frame of the foreground window, so both numbers
        // have to agree.
        EXPECT_EQ(b->m_iChannelRingSlots, c.fg) << what;
        EXPECT_EQ(b->m_iSpatialWindow, c.sw) << what;
        EXPECT_EQ(b->m_iTemporalWindow, c.tw) << what;
        EXPECT_EQ(b->m_bMarginalize, c.marg) << what;
    }
    Model md(Keys{{"STMode", "Behaviour"}, {"STBgFrames", "40"}, {"STFgFrames", "6"}, {"STStartFrame", "5"}});
    SpatioTemporalCounterInputs in;
    ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
    EXPECT_EQ(in.basis->m_iBgWindow, 40);
    EXPECT_EQ(in.basis->m_iStartFrame, 5);
    EXPECT_EQ(in.basis->m_iWindowFlag, 1);
}

// Wider than a multiple of the vector length: the last columns take the scalar path.
constexpr int kPW = 76;

// The model's output recomputed from the filter's measures (pinned in the filter tests)
// by the steps of Process: the mode's result, then the threshold and the 8-bit scaling.
struct ProcessRef {
    // Owned and destroyed with this object, so a copy would destroy the same basis twice.
    STBasis* b;
    std::vector<cv::Mat> ring;
    int next = 0;
    cv::Mat coherent, flow, sel;
    char mode;
    // Kept apart from the value, because the mere presence of a threshold selects the 100 scale,
    // even if it were zero.
    bool thresholded;
    double threshold;
    float cosA, sinA;
    int maxResult = 0, maxTail = 0;  // largest result, and in the last twelve columns
    ProcessRef(char m, const char* thr, int angle)
        : b(STCreateBasis(kPW, kH, 9, 2, false, 1, 0, kST7Dirs, 1000, 1)),
          ring(CreateImageArray(9, cv::Size(kPW, kH), CV_16S)),
          coherent(cv::Mat::zeros(kH, kPW, CV_16S)),
          mode(m),
          thresholded(thr != nullptr),
          threshold(thr ? std::atof(thr) : 0.0),
          cosA(static_cast<float>(std::cos(angle * CV_PI / 180.0))),
          sinA(static_cast<float>(std::sin(angle * CV_PI / 180.0))) {}
    ~ProcessRef() { STDestroyBasis(b); }
    // Rounded mean over a square of side 2r + 1, with border pixels repeated outside the image.
    // The divisor is 9 or 25 here, and an odd divisor never leaves a fraction of one half, so the
    // rounding rule for ties does not matter. A sum of 14 over 9 gives 1.56 and becomes 2.
    static int mean(const cv::Mat& m, int y, int x, int r) {
        int s = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) s += m.at<int16_t>(std::clamp(y + dy, 0, m.rows - 1), std::clamp(x + dx, 0, m.cols - 1));
        const int k = (2 * r + 1) * (2 * r + 1);
        return static_cast<int>(std::floor(static_cast<double>(s) / k + 0.5));  // no sum lies halfway
    }
    cv::Mat frame(const cv::Mat& img) {
        img.convertTo(ring[next], CV_16S);
        // After the step, `next` names the slot to be overwritten next, which is the oldest frame
        // once the ring is full. The filter needs that position to read the slots in time order.
        next = (next + 1) % 9;
        STFilterFrame(b, ring.data(), 9, next);
        STCoherentMotion(b, coherent);
        cv::Mat result = cv::Mat::zeros(kH, kPW, CV_32S);
        if (mode == 'D') {
            STDirectionFlow(b, flow);
            // The flow is selected with a threshold of zero, since the configured one is applied
            // later, when the result is scaled.
            STDirectionSelect(flow, 0.0, cosA, sinA, sel);
            // The two outer rows and columns stay zero, as the 5 x 5 mean is not evaluated there.
            for (int y = 2; y < kH - 2; ++y)
                for (int x = 2; x < kPW - 2; ++x) result.at<int>(y, x) = std::min(32767, 3 * mean(sel, y, x, 2));
        } else {
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kPW; ++x) result.at<int>(y, x) = mean(coherent, y, x, 1);
        }
        cv::Mat out(kH, kPW, CV_8U);
        // Results are in units of 1 / 128, so the threshold is converted and rounded up: 0.035 *
        // 128 = 4.48 becomes 5.
        const int t = static_cast<int>(std::ceil(threshold * 128.0));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kPW; ++x) {
                const int r = result.at<int>(y, x);
                maxResult = std::max(maxResult, r);
                if (x >= kPW - 12) maxTail = std::max(maxTail, r);
                // With t = 5, a result of 20 leaves 15, which scales to 11.7 and is stored as 12;
                // 133 or more gives 100. Without a threshold, 128 gives 255 and larger results are
                // cut off by the min below.
                double v = thresholded ? std::clamp(r - t, 0, 128) * 0.78125 : std::max(r, 0) * 1.9921875;
                out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::min(255.0, std::floor(v + 0.5)));
            }
        return out;
    }
};

// Two textured squares: one moving right and down, one moving left and up.
cv::Mat twoSquares(int t) {
    cv::Mat f = squareAt(4 + 2 * t, 2 + t, kPW);
    const cv::Mat g = squareAt(46 - 2 * t, 32 - t, kPW);
    // Only pixels that differ from the background are copied, so the second square does not erase
    // the first. Where they overlap, as at t = 10, the second one wins.
    g(cv::Rect(0, 0, kPW, kH)).copyTo(f, g != 60);
    return f;
}

TEST(STModel, ProcessFollowsItsModes) {
    struct Case {
        const char* mode;
        const char* threshold;  // null: not given
        int angle;
        char want;
    } const cases[] = {
        {"Motion", nullptr, 0, 'M'},       {"Motion", "0.035", 0, 'M'},      {"Direction", nullptr, 90, 'D'},
        {"Direction", "0.035", 90, 'D'},   {"Direction", nullptr, 180, 'D'}, {"direction", nullptr, 90, 'M'},
        {"Sideways", "0.035", 90, 'M'},
    };
    for (const Case& c : cases) {
        // Names other than the exact "Direction", such as "direction" and "Sideways", are expected
        // to act as Motion, which is why the reference takes its mode from `want`.
        Keys keys{{"STMode", c.mode}, {"STDirAngle", std::to_string(c.angle)}};
        if (c.threshold) keys.push_back({"STThreshold", c.threshold});
        Model md(keys, kPW);
        ProcessRef ref(c.want, c.threshold, c.angle);
        ASSERT_NE(ref.b, nullptr);
        const std::string what = std::string(c.mode) + " " + (c.threshold ? c.threshold : "-") + " " +
                                 std::to_string(c.angle);
        int lit = 0;
        for (int t = 0; t < 36; ++t) {
            // Squares, then stripes drifting down (left for 180 degrees): strong enough
            // to reach the clips.
            const cv::Mat img = t < 18 ? twoSquares(t) : c.angle == 180 ? stripesAt(false, -t, kPW) : stripesAt(true, t, kPW);
            const cv::Mat got = md.frame(img), want = ref.frame(img);
            ASSERT_EQ(cv::countNonZero(got != want), 0) << what << " frame " << t;
            lit += cv::countNonZero(want);
        }
        EXPECT_GT(lit, 100) << what;
        // The clip at 128 (or at 255 without a threshold) is reached.
        EXPECT_GT(ref.maxResult, 128 + 5) << what;
        // The last twelve columns must reach the clip too, or the scalar path would be compared
        // only on small values. The margin of 5 is the converted threshold, so 134 - 5 = 129 is
        // already past 128.
        EXPECT_GT(ref.maxTail, 128 + 5) << what;
    }
}

// The Behaviour mode recomputed from the filter's operations by the model's rules:
// learning from the start frame for B frames (window sums subtracting the oldest slot
// from F frames on), then the running background at 1 / U; Reset restarts learning at
// the current frame; a new SetParams starts a new filter and frame count.
struct BehaviourRef {
    int B, F, U, start;
    STBasis* b = nullptr;
    std::vector<cv::Mat> ring;
    int next = 0, counter = 0;
    bool learning = true;
    cv::Mat coherent, flow, mask;
    BehaviourRef(int bg, int fg, int upd, int st) : B(bg), F(fg), U(upd), start(st) { build(); }
    ~BehaviourRef() { STDestroyBasis(b); }
    // Replaces the basis and the frame history and sets the count to zero, but leaves `learning`
    // and `start` alone. Rebuilding in the middle of learning therefore continues learning with
    // the same start frame.
    void build() {
        STDestroyBasis(b);
        b = STCreateBasis(kW, kH, 9, 2, false, 1, 0, kST7Dirs, 1000, F);
        STSetWindowParams(b, B, F, 1, start);
        ring = CreateImageArray(9, cv::Size(kW, kH), CV_16S);
        coherent = cv::Mat::zeros(kH, kW, CV_16S);
        next = 0;
        counter = 0;
    }
    // Keeps the basis, the frame ring and the count, and clears only the learned channels and
    // window sums. The start moves to the current count, so B further frames are learned.
    void reset() {
        start = counter;
        learning = true;
        SetImageArray16s(b->m_bgChannels, 0);
        SetImageArray16s(b->m_windowSums, 0);
        STSetWindowParams(b, B, F, 1, start);
    }
    cv::Mat frame(const cv::Mat& img) {
        img.convertTo(ring[next], CV_16S);
        next = (next + 1) % 9;
        STFilterFrame(b, ring.data(), 9, next);
        STCoherentMotion(b, coherent);
        STDirectionFlow(b, flow);
        STDirectionChannels(b, flow);
        STRingStore(b);
        cv::Mat out = cv::Mat::zeros(kH, kW, CV_8U);
        // The mask is computed before the sums and the background take in this frame, so the
        // output compares against what earlier frames left behind.
        if (!learning) {
            mask = cv::Mat::zeros(kH, kW, CV_16S);
            STMotionMask(b, 0.0, mask);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const int v = std::clamp<int>(mask.at<int16_t>(y, x), 0, 128);
                    out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::floor(v * 1.9921875 + 0.5));
                }
        }
        ++counter;
        const int rel = counter - start;
        if (learning) {
            if (rel >= 0) {
                STRunningSums(b, b->m_bgChannels, false);
                STRunningSums(b, b->m_windowSums, rel >= F);
            }
            // With B = 24 and start = 3, this holds when the counter reaches 27. That frame was
            // still output as black, and the next one is the first that can show a mask.
            if (rel == B) {
                learning = false;
                // Keeps whatever the call prints to stdout out of the test output.
                testing::internal::CaptureStdout();
                STUpdateBackgroundEnergy(b, 0.0, nullptr, true);
                testing::internal::GetCapturedStdout();
            }
        } else {
            STRunningSums(b, b->m_windowSums, true);
            // The background moves by 1 / U per frame, which is 0.2 for U = 5.
            STUpdateBackgroundEnergy(b, 1.0 / U, nullptr, false);
        }
        return out;
    }
};

TEST(STModel, BehaviourFollowsItsLearningRules) {
    const Keys keys{{"STMode", "Behaviour"}, {"STBgFrames", "24"}, {"STFgFrames", "4"},
                    {"STBgUpdateFrames", "5"}, {"STStartFrame", "3"}};
    Model md(keys);
    BehaviourRef ref(24, 4, 5, 3);
    // Learning: a square crosses now and then; afterwards squares stream to the right.
    auto scene = [](int t) {
        // The scene repeats every 70 frames: two crossings of 12 frames, each followed by 8 empty
        // ones, then 30 frames of streaming squares.
        const int u = t % 70;
        if (u < 40) return (u % 20) < 12 ? squareAt((u % 20) * 3 - 6, 18) : squareAt(-20, 18);
        return squareAt(((u * 2) % 48) - 8, 18);
    };
    int lit = 0;
    for (int t = 0; t < 150; ++t) {
        if (t == 10) {
            // The same keys again: a new filter and frame count, learning goes on.
            std::vector<const char*> n, v;
            for (const auto& kv : keys) n.push_back(kv.first.c_str()), v.push_back(kv.second.c_str());
            md.m->SetParams(md.m, n.data(), v.data(), static_cast<int32_t>(n.size()));
            ref.build();
        }
        if (t == 80) {
            // The basis pointer fetched here is read again after Reset, so Reset has to clear the
            // arrays in place and not build a new basis.
            SpatioTemporalCounterInputs in;
            ASSERT_TRUE(spatioTemporalCounterInputs(md.m, &in));
            int before = 0;
            for (int c = 0; c < 5; ++c) before += cv::countNonZero(in.basis->m_bgChannels[c]);
            EXPECT_GT(before, 0);
            md.m->Reset(md.m, nullptr, 0);
            ref.reset();
            for (int c = 0; c < 5; ++c) {
                EXPECT_EQ(cv::countNonZero(in.basis->m_bgChannels[c]), 0) << c;
                EXPECT_EQ(cv::countNonZero(in.basis->m_windowSums[c]), 0) << c;
            }
            EXPECT_EQ(in.basis->m_iStartFrame, 70);  // the frames counted since the new settings
        }
        const cv::Mat img = scene(t);
        testing::internal::CaptureStdout();
        const cv::Mat got = md.frame(img);
        // The capture must end before ref.frame() runs, because the reference captures stdout
        // itself and googletest allows only one capture at a time.
        testing::internal::GetCapturedStdout();
        const cv::Mat want = ref.frame(img);
        ASSERT_EQ(cv::countNonZero(got != want), 0) << "frame " << t;
        lit += cv::countNonZero(want);
        // Nothing while learning: 3 + 24 frames after the new settings and after Reset.
        if ((t >= 10 && t < 10 + 27) || (t >= 80 && t < 80 + 24)) {
            EXPECT_EQ(cv::countNonZero(got), 0) << t;
        }
    }
    EXPECT_GT(lit, 200);
}

}  // namespace
}  // namespace lensward
