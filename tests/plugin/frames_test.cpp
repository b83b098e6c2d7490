// Frames through the exports, as a server drives the plug-in.
#include <string>
#include <vector>

#include "hostapi/log.h"
#include "plugin_fixture.h"

namespace {

constexpr int64_t kSecond = 10000000;  // frame times are in 100 ns units

// Init is left to start(), not done in SetUp, so that a test can change the settings before the
// engine reads them. TearDown destroys the engine only if one was created.
class FramesTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        config.SetAnalysisSize(32, 24);
        config.SetFrameRate(1);
    }
    void TearDown() override {
        if (engine) {
            EXPECT_EQ(lib.Destroy(engine), 0);
        }
    }
    void start() { ASSERT_EQ(lib.Init(&config, &engine, false), 0); }
    std::string process(DllData& frame) {
        EXPECT_EQ(lib.Process(engine, &frame), 0);
        return frame.GetXML();
    }

    // The engine goes on using this object after Init: tests set the unusable and clear-alarms
    // flags here between frames. It must therefore outlive the engine, which TearDown destroys
    // before the members go.
    DllConfigDataAlg_5_0 config;
    void* engine = nullptr;
};

}  // namespace

TEST_F(FramesTest, QuietFramesGetTheBareEnvelope) {
    start();
    DllData frame(32, 24);
    fillFrame(frame, 90);
    for (int i = 0; i < 6; ++i) {
        frame.SetTime(i * kSecond);
        // Each round puts foreign text into the frame to show that Process replaces it and does
        // not append to it.
        frame.SetXML("left over from the server");
        EXPECT_EQ(process(frame), "<frame></frame>") << "frame " << i;
    }
}

TEST_F(FramesTest, UnusableFrameGetsTheFixedAnswer) {
    start();
    DllData frame(32, 24);
    fillFrame(frame, 90);
    // Raises one flag at a time, since either of them alone must give the fixed answer.
    for (int flag = 0; flag < 2; ++flag) {
        config.m_cameraState.m_bFrameUnusable1 = flag == 0;
        config.m_cameraState.m_bFrameUnusable2 = flag == 1;
        EXPECT_EQ(process(frame), "<frame><delete id='-1'/></frame>");
    }
    config.m_cameraState.m_bFrameUnusable2 = 0;
    EXPECT_EQ(process(frame), "<frame></frame>");
}

TEST_F(FramesTest, ClearAlarmsRequestIsConsumed) {
    start();
    DllData frame(32, 24);
    config.m_bClearAlarms = 1;
    EXPECT_EQ(process(frame), "<frame></frame>");
    // Process writes back into the caller's settings, so one request is carried out once and not
    // repeated on later frames.
    EXPECT_EQ(config.m_bClearAlarms, 0);
}

TEST_F(FramesTest, FrameOfAnotherSizeIsNotAnalysed) {
    start();
    lensward::hostlog::ScopedCapture capture;
    DllData wrong(40, 24);
    DllData empty(0, 0);
    // Three unusable frames in a row, of two different sizes, each get the normal empty answer and
    // status 0. The refusal shows only in the log.
    EXPECT_EQ(process(wrong), "<frame></frame>");
    EXPECT_EQ(process(empty), "<frame></frame>");
    EXPECT_EQ(process(wrong), "<frame></frame>");
    int refusals = 0;
    for (const auto& line : capture.lines())
        if (line.text.find("does not match the analysis size") != std::string::npos) {
            ++refusals;
            EXPECT_EQ(line.level, 2u);
        }
    EXPECT_EQ(refusals, 1);  // one line for the whole run of unusable frames

    // A frame of the right size is accepted again after the run of refused ones.
    DllData right(32, 24);
    EXPECT_EQ(process(right), "<frame></frame>");
}

TEST_F(FramesTest, SettingsChangeToAnotherSizeUsesTheNewSize) {
    start();
    DllData small(32, 24);
    // At 1 frame a second the first two frames are not analysed, so four frames take the engine
    // past that stage at the old size, and four more do so at the new one.
    for (int i = 0; i < 4; ++i) process(small);
    config.SetAnalysisSize(48, 36);
    ASSERT_EQ(lib.SettingsChanged(engine, &config), 0);
    DllData big(48, 36);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(process(big), "<frame></frame>");
    EXPECT_EQ(process(small), "<frame></frame>");
}

// Uniform 128: deviation 0 and mean 128 give contrast 45 and brightness -92.
TEST_F(FramesTest, BrightnessAtMostOncePerPeriodAndNeverWhileLearning) {
    // The setting is the shortest time between two reports, in seconds. Frame 11 at 11 s is the
    // first to exceed 10 s; the next report needs more than 21 s and so comes with frame 22.
    config.SetIniInt("Brightness", 10);
    start();
    DllData frame(32, 24);
    fillFrame(frame, 128);
    std::vector<int> reported;
    for (int i = 0; i < 40; ++i) {
        frame.SetTime(i * kSecond);
        const std::string doc = process(frame);
        if (doc == "<frame contrast='45' brightness='-92'></frame>")
            reported.push_back(i);
        else
            EXPECT_EQ(doc, "<frame></frame>") << i;
    }
    // 1 fps runs from frame 2, whose report check came before the change; the
    // period must be strictly exceeded.
    EXPECT_EQ(reported, (std::vector<int>{11, 22, 33}));
}

TEST_F(FramesTest, BrightnessWaitsForTheLearningPeriod) {
    config.SetFrameRate(30);  // running from frame 50
    config.SetIniInt("Brightness", 1);
    start();
    DllData frame(32, 24);
    fillFrame(frame, 128);
    int first = -1;
    for (int i = 0; i < 60 && first < 0; ++i) {
        // Frames are 2 s apart, longer than the period of 1 s, so only the learning phase can hold
        // a report back. The engine is running from frame 50, but that frame's check came too
        // early, which leaves 51 as the first to report.
        frame.SetTime((i + 1) * 2 * kSecond);
        if (process(frame).find(" contrast='45' brightness='-92'") != std::string::npos) first = i;
    }
    EXPECT_EQ(first, 51);
}

TEST_F(FramesTest, NoBrightnessAttributeWhenBothValuesAreZero) {
    config.SetIniInt("Brightness", 1);
    start();
    DllData frame(32, 24);
    fillFrame(frame, 60);
    // Half the rows are 150 and half are 60. Both tested pictures fit contrast = 45 - deviation
    // and brightness = 4 * (105 - mean): uniform 128 gives 45 and -92, and this one gives 0 and 0.
    std::memset(frame.GetImage(), 150, 32 * 12);  // mean 105, deviation 45
    for (int i = 0; i < 8; ++i) {
        // The 2 s step exceeds the period, so the missing attributes are due to the zero values
        // and not to the waiting time.
        frame.SetTime(i * 2 * kSecond);
        EXPECT_EQ(process(frame), "<frame></frame>") << i;
    }
}

// Run under the sanitized build this shows that engines leave nothing behind.
TEST_F(PluginTest, HundredEnginesCreatedRunAndDestroyed) {
    // The rounds vary width (40, 48 or 56), frame rate, camera number and debug views, so that
    // engines of different shapes follow one another in the same process.
    for (int n = 0; n < 100; ++n) {
        DllConfigDataAlg_5_0 config;
        config.SetAnalysisSize(40 + 8 * (n % 3), 30);
        config.SetFrameRate(1 + n % 4);
        config.m_cameraState.m_iCameraId = n % 5;
        void* engine = nullptr;
        ASSERT_EQ(lib.Init(&config, &engine, n % 2 == 0), 0);
        DllData frame(config.m_iAnalysisWidth, config.m_iAnalysisHeight);
        for (int i = 0; i < 6; ++i) {
            // The largest value is 20 * 5 + 99 = 199, which still fits into a byte.
            fillFrame(frame, static_cast<uint8_t>(20 * i + n));
            frame.SetTime(i * kSecond);
            ASSERT_EQ(lib.Process(engine, &frame), 0);
        }
        // Every tenth engine also gets a settings change with unchanged values, and the frame
        // processed after it shows that the engine still works before it is destroyed.
        if (n % 10 == 0) {
            ASSERT_EQ(lib.SettingsChanged(engine, &config), 0);
        }
        ASSERT_EQ(lib.Process(engine, &frame), 0);
        ASSERT_EQ(lib.Destroy(engine), 0);
    }
}
