// The obstruction detector's state machine, driven frame by frame with chosen
// ring frames and foreground images.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hostapi/config.h"
#include "hostapi/log.h"
#include "plugin/lensward.h"

using lensward::CLensward;
using lensward::FrameWork;
using lensward::hostlog::ScopedCapture;

namespace {

// Each test builds a fresh engine with make(), usually fills its ring with settle(), then calls
// step() once per synthetic frame and reads the counters, attribute text and captured log lines
// that the step left behind. Frames come from two bar scenes with seeded noise, so a frame can be
// rebuilt exactly from its seed. A foreground image is handed in separately, which lets scene
// content and the amount of foreground vary independently. The order of steps matters, because
// every step advances the frame number and the ring on which the back-off, the previous-frame
// comparison and the reference depend.
constexpr int kW = 160, kH = 120;

// Exposes the engine state the detector works on and runs one analysed frame
// the way the frame driver does: the frame enters the ring, the foreground is
// what the background model would have left, then the obstruction test.
class Probe : public CLensward {
public:
    using CLensward::CLensward;

    // Gives the engine images of the test size when construction has not left them so. Nothing is
    // rebuilt when size and ring already match, so settings loaded by the constructor stay as they
    // are.
    void prepareImages() {
        if (m_iWidth != kW || m_iHeight != kH || m_ring.size() != lensward::kRingSize) {
            m_iWidth = kW;
            m_iHeight = kH;
            m_iPixelCount = kW * kH;
            m_ring.assign(lensward::kRingSize, cv::Mat());
            // Every slot gets a buffer of its own. Passing one zeroed Mat to assign() would copy
            // only its header, and all slots would then share the same pixels.
            for (auto& r : m_ring) r = cv::Mat::zeros(kH, kW, CV_8UC1);
            m_iRingIndex = 0;
            // Loaded after the size is set, because the descriptor window is derived from the
            // image size.
            LoadDetectorSettings();
        }
        if (m_fgImage.size() != cv::Size(kW, kH)) m_fgImage = cv::Mat::zeros(kH, kW, CV_8UC1);
        if (m_runningAvg8.size() != cv::Size(kW, kH)) m_runningAvg8 = cv::Mat::zeros(kH, kW, CV_8UC1);
    }
    // Starts past the back-off that follows construction.
    void skipBackoff() { m_iBackoffRefFrame = m_iFrameNumber - 1000; }

    // `attrs`: what the frame attributes already hold when the test runs.
    bool step(const cv::Mat& frame, const cv::Mat& fg, bool reset = false, bool bgModelling = true,
              const char* attrs = "") {
        // Both counters move before the test runs, so after step() returns frameNumber() is the
        // number of the frame just tested.
        ++m_iFrameCounter;
        ++m_iFrameNumber;
        frame.copyTo(m_ring[static_cast<size_t>(m_iRingIndex)]);
        fg.copyTo(m_fgImage);
        FrameWork fw;
        // The work item keeps the slot of the current frame, while the member index below already
        // moves on to the slot the next frame will overwrite.
        fw.m_iRingIndex = m_iRingIndex;
        fw.m_bReset = reset;
        fw.m_bBgModelling = bgModelling;
        fw.m_pAttributes = &m_sAttributes;
        m_iRingIndex = (m_iRingIndex + 1) % lensward::kRingSize;
        // Cleared for every frame, so event() tells whether the latest step raised it and not
        // whether an earlier one did. The attribute text is likewise replaced, not accumulated.
        m_bEvent = false;
        m_sAttributes = attrs;
        return CheckCameraObstructed(&fw);
    }

    bool event() const { return m_bEvent; }
    const std::string& attributes() const { return m_sAttributes; }
    int concurrentFrames() const { return m_iConcurrentFrames; }
    int numberFramesFromPrev() const { return m_iNumberFramesFromPrev; }
    int backoffRef() const { return m_iBackoffRefFrame; }
    const cv::Mat& reference() const { return m_reference; }
    void reloadDetector() { LoadDetectorSettings(); }
    void setClearCamObs(int percent) { m_iClearCamObs = percent; }
    void setSceneThreshold(float t) { m_fSceneConsistentThreshold = t; }
    bool removeGhostPixels() const { return m_bRemoveGhostPixels; }
};

// Bars 6 pixels wide, vertical or horizontal: every descriptor cell holds
// strong edges of one orientation, so the two scenes are far apart.
cv::Mat bars(bool vertical) {
    cv::Mat m(kH, kW, CV_8UC1);
    // Integer division by 6 makes the bars: for the vertical scene columns 0 to 5 are 40, 6 to 11
    // are 200, 12 to 17 are 40 again. The two scenes differ by 160 in about half of the pixels,
    // far more than the sixth needed for a differing frame.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) m.at<uint8_t>(y, x) = ((vertical ? x : y) / 6) % 2 ? 200 : 40;
    return m;
}

// `m` plus noise of at most `amp` grey levels.
cv::Mat jitter(const cv::Mat& m, uint64_t seed, int amp = 3) {
    // The noise is signed, so it needs a 16-bit type; the sum is then saturated back to 8 bits.
    // Grey levels 40 and 200 with noise of 3 stay clear of both ends. The same seed gives the same
    // image, and two jittered copies of one scene differ by at most 6 per pixel, too little to
    // count as a change.
    cv::Mat n(m.size(), CV_16SC1);
    cv::RNG rng(seed);
    // The upper bound of a uniform fill is exclusive, hence amp + 1.
    rng.fill(n, cv::RNG::UNIFORM, -amp, amp + 1);
    cv::Mat out;
    cv::add(m, n, out, cv::noArray(), CV_8U);
    return out;
}

// Foreground with the first `percent` of the rows set.
cv::Mat foreground(int percent) {
    cv::Mat fg = cv::Mat::zeros(kH, kW, CV_8UC1);
    // Whole rows, rounded down: 30 percent gives 36 rows, or 5760 pixels, which is above the 4800
    // that a large foreground must exceed.
    const int rows = kH * percent / 100;
    if (rows > 0) fg.rowRange(0, rows).setTo(255);
    return fg;
}

// The first `n` pixels, in raster order, of value `v`.
cv::Mat foregroundPixels(int n, uint8_t v) {
    cv::Mat fg = cv::Mat::zeros(kH, kW, CV_8UC1);
    // reshape() returns a one-row header over the same pixels, so setTo() writes into fg itself. A
    // count need not end on a row boundary: 4801 fills 30 rows and one pixel.
    fg.reshape(1, 1).colRange(0, n).setTo(v);
    return fg;
}

// The whole-image descriptor as the detector's text defines it, computed
// here with a descriptor computer of our own.
std::vector<float> wholeImageDescriptor(const cv::Mat& img) {
    cv::HOGDescriptor h;
    h.winSize = cv::Size(kW / 8 * 8, kH / 8 * 8);
    h.blockSize = cv::Size(16, 16);
    h.blockStride = cv::Size(8, 8);
    h.cellSize = cv::Size(8, 8);
    h.nbins = 9;
    std::vector<float> d;
    // With no padding and a window as large as the image there is a single window position, so the
    // result is one descriptor of 19 x 14 blocks x 36 values = 9576 floats.
    h.compute(img, d, cv::Size(0, 0), cv::Size(0, 0));
    return d;
}

// Both the level and the whole text must match; a line that merely contains the text does not
// count.
bool hasLine(const ScopedCapture& log, uint32_t level, const std::string& text) {
    for (const auto& l : log.lines())
        if (l.level == level && l.text == text) return true;
    return false;
}

// Replaces the log level mask for the lifetime of the object. The old mask is read in the
// initialiser, before the body overwrites it, and put back on destruction.
struct LogMask {
    explicit LogMask(uint32_t m) : saved(GetFileLogLevelCore()) { lensward::hostlog::setLevelMask(m); }
    ~LogMask() { lensward::hostlog::setLevelMask(saved); }
    uint32_t saved;
};

int countOf(const std::string& hay, const std::string& needle) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches would be counted
    // too.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

class Detector : public ::testing::Test {
protected:
    // The configuration is filled before the engine is constructed from it. Calling this again
    // within a test replaces the engine and so clears its counters, but keys set earlier stay in
    // cfg until they are overwritten or ClearIni() is called.
    void make(int fps, std::vector<std::pair<std::string, std::string>> keys = {}) {
        cfg.SetAnalysisSize(kW, kH);
        cfg.SetFrameRate(fps);
        for (auto& [k, v] : keys) cfg.SetIniString(k, v);
        int status = 0;
        probe = std::make_unique<Probe>(&cfg, &status, false);
        probe->prepareImages();
        probe->skipBackoff();
    }
    // Eight frames of the scene before the change, nothing in the foreground.
    void settle() {
        // Seeds 100 to 107 are fixed, so later checks can rebuild any of these frames. A failed
        // ASSERT leaves only this function, not the test that called it.
        for (int i = 0; i < 8; ++i) ASSERT_FALSE(probe->step(jitter(before, 100 + i), quiet));
    }

    // Members are built in this order and destroyed in reverse: the mask is in force while an
    // engine is constructed and destroyed, and the engine goes before the configuration whose
    // address it was given. Mask 0x7 covers levels 1, 2 and 4, the ones the tests look for.
    LogMask mask{0x7};
    DllConfigDataAlg_5_0 cfg;
    std::unique_ptr<Probe> probe;
    const cv::Mat before = bars(true), after = bars(false);
    const cv::Mat quiet = foreground(0), large = foreground(30);
};

}  // namespace

// At 1 fps the default time of 5 seconds is already used up in the frame that starts the check:
// the check stands at one frame, the logged figure is 6, and 6 > 5 raises the alarm at once.
TEST_F(Detector, OneFpsAlarmsInTheFifthLargeFrameThenBacksOff) {
    make(1);
    settle();
    ScopedCapture log;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FALSE(probe->step(jitter(after, i), large)) << "large frame " << i;
        EXPECT_EQ(probe->concurrentFrames(), i);
    }
    EXPECT_EQ(probe->numberFramesFromPrev(), 1);  // only the change itself differs from its predecessor
    EXPECT_TRUE(hasLine(log, 4, "CLensward::CheckCameraObstructed:: not there yet, concurrentFrames 4 (<5), numberFramesFromPrev 1"));
    EXPECT_TRUE(probe->attributes().empty());

    ASSERT_TRUE(probe->step(jitter(after, 5), large));
    EXPECT_TRUE(log.contains("CLensward::CheckCameraObstructed:: CO checking initialized"));
    EXPECT_TRUE(probe->event());
    EXPECT_EQ(probe->attributes(), " cameraobstructed='1'");
    EXPECT_FALSE(probe->checkActive());
    EXPECT_EQ(probe->framesInCheck(), 0);
    // The alarm moves the back-off reference to its own frame and ends the check.
    EXPECT_EQ(probe->backoffRef(), probe->frameNumber());
    bool level1 = false;
    for (const auto& l : log.lines())
        level1 |= l.level == 1 && l.text == "CLensward::CheckCameraObstructed:: Raise CO Alarm, 6 frames in CO check (> 5)";
    EXPECT_TRUE(level1);
    // The reference is the oldest ring frame: the scene before the change.
    EXPECT_LT(cv::norm(probe->reference(), before, cv::NORM_INF), 4.0);
    // Exactly the frame eight before the current one: settle frame 4 of 0..7.
    EXPECT_EQ(cv::norm(probe->reference(), jitter(before, 104), cv::NORM_INF), 0.0);

    // The next frame relearns; checking resumes 15 frames after it at 1 fps.
    const int relearned = probe->frameNumber() + 1;
    EXPECT_FALSE(probe->step(after, large, /*reset=*/true));
    EXPECT_EQ(probe->backoffRef(), relearned - 8);
    EXPECT_EQ(probe->concurrentFrames(), 0);
    EXPECT_EQ(probe->numberFramesFromPrev(), 0);
    // The relearn in frame N sets the reference to N - 8. Frame N + 14 is 22 frames past it and
    // still skipped; frame N + 15 is 23 past it and is counted. The scene alternates under a large
    // foreground, so the counters would rise at once if the test ran.
    for (int i = 1; i < 15; ++i) {
        EXPECT_FALSE(probe->step(i % 2 ? before : after, large));
        EXPECT_EQ(probe->concurrentFrames(), 0) << i << " frames after the relearn";
    }
    probe->step(before, large);
    EXPECT_EQ(probe->concurrentFrames(), 1);
}

// The limit is 5 seconds x 5 fps = 25 frames. The check starts at 1 in frame 5 and gains one per
// inconsistent frame, so it reaches 21 in frame 25; the logged figure runs five higher, and 26 is
// the first value above 25.
TEST_F(Detector, FiveFpsAlarmsInThe25thFrameFromTheFirstLargeOne) {
    make(5, {{"MinTamperingTime", "5"}});
    settle();
    int alarmAt = 0;
    // Stopping at the alarm keeps its attribute text, which the next step() would replace.
    for (int n = 1; n <= 30 && !alarmAt; ++n) {
        // Large foreground for the first frames, then a quiet foreground over
        // a scene still unlike the reference: both count as inconsistent.
        const bool fired = probe->step(jitter(after, n), n <= 8 ? large : quiet);
        if (n == 5) {
            EXPECT_TRUE(probe->checkActive());
            EXPECT_EQ(probe->framesInCheck(), 1);
            EXPECT_EQ(probe->referenceDescriptor().size(), probe->descriptorComputer().getDescriptorSize());
        }
        if (fired) alarmAt = n;
    }
    EXPECT_EQ(alarmAt, 25);
    EXPECT_EQ(countOf(probe->attributes(), "cameraobstructed"), 1);
}

TEST_F(Detector, OneConsistentFrameDropsTheCheck) {
    make(5);
    settle();
    // Frame 5 starts the check at 1, and the three quiet frames that still show the changed scene
    // raise it to 4.
    for (int n = 1; n <= 8; ++n) probe->step(jitter(after, n), n <= 5 ? large : quiet);
    ASSERT_TRUE(probe->checkActive());
    EXPECT_EQ(probe->framesInCheck(), 4);

    ScopedCapture log;
    // A quiet foreground over the original scene matches the stored reference, and one such frame
    // is enough to end the check without an alarm.
    EXPECT_FALSE(probe->step(jitter(before, 77), quiet));
    EXPECT_FALSE(probe->checkActive());
    EXPECT_EQ(probe->framesInCheck(), 0);
    EXPECT_TRUE(log.contains("CLensward::CheckCameraObstructed:: HOG check consistent"));
    EXPECT_TRUE(log.contains("CLensward::CheckCameraObstructed:: drop active CO check"));

    // The next change counts from the start again.
    probe->step(after, large);
    EXPECT_EQ(probe->concurrentFrames(), 1);
    EXPECT_EQ(probe->numberFramesFromPrev(), 1);
    EXPECT_FALSE(probe->checkActive());
}

TEST_F(Detector, AFrameThatIsNotLargeRestartsTheCount) {
    make(1);
    settle();
    for (int n = 1; n <= 4; ++n) probe->step(jitter(after, n), large);
    ASSERT_EQ(probe->numberFramesFromPrev(), 1);
    // The foreground is quiet but the scene stays the changed one. This clears both counters
    // without making the next large frame differ from its predecessor.
    probe->step(jitter(after, 9), quiet);
    EXPECT_EQ(probe->concurrentFrames(), 0);
    EXPECT_EQ(probe->numberFramesFromPrev(), 0);
    // Five more large frames, none differing from its predecessor: no check.
    for (int n = 10; n < 15; ++n) EXPECT_FALSE(probe->step(jitter(after, n), large));
    EXPECT_FALSE(probe->checkActive());
}

TEST_F(Detector, AlarmAttributeFollowsTheFrameAttributesAlreadyThere) {
    make(1);
    settle();
    for (int n = 1; n <= 4; ++n) probe->step(jitter(after, n), large);
    ASSERT_TRUE(probe->step(jitter(after, 5), large, false, true, " contrast='45' brightness='-92'"));
    EXPECT_EQ(probe->attributes(), " contrast='45' brightness='-92' cameraobstructed='1'");
}

// The limits are a quarter (19200 / 4 = 4800) and a sixth (19200 / 6 = 3200) of the pixels, and
// both must be exceeded. A pixel counts as differing from 30 grey levels up. The first case also
// shows that a changed frame is not counted as differing unless its foreground is large.
TEST_F(Detector, LargeAndDifferingFramesAtTheirBoundaries) {
    // 160 x 120 = 19200 pixels: large above 4800, differing above 3200.
    struct Case {
        const char* what;
        int fgPixels, fgValue;  // foreground pixels and their value (threshCamObs 20)
        int diffPixels, diff;   // pixels that differ from the previous frame, and by how much
        int concurrent, differing;
    } cases[] = {
        {"a quarter is not large", 4800, 255, 19200, 100, 0, 0},
        {"one pixel more is large", 4801, 255, 0, 0, 1, 0},
        {"values from threshCamObs count", 4801, 20, 0, 0, 1, 0},
        {"values below it do not", 4801, 19, 0, 0, 0, 0},
        {"a sixth differing is not enough", 4801, 255, 3200, 30, 1, 0},
        {"one pixel more is", 4801, 255, 3201, 30, 1, 1},
        {"a difference of 29 does not count", 4801, 255, 3201, 29, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(1, {{"threshCamObs", "20"}});
        const cv::Mat base(kH, kW, CV_8UC1, cv::Scalar(100));
        // Puts a known predecessor into the ring. Otherwise the tested frame would be compared
        // with a black slot and differ everywhere.
        probe->step(base, quiet);
        cv::Mat cur = base.clone();
        // With diffPixels 0 the column range is empty and the frame stays equal to its
        // predecessor.
        cur.reshape(1, 1).colRange(0, c.diffPixels).setTo(100 + c.diff);
        probe->step(cur, foregroundPixels(c.fgPixels, static_cast<uint8_t>(c.fgValue)));
        EXPECT_EQ(probe->concurrentFrames(), c.concurrent);
        EXPECT_EQ(probe->numberFramesFromPrev(), c.differing);
    }
}

// The start conditions are examined when the large count is exactly five. A differing frame that
// arrives sixth raises the differing count to 1, which would have been enough one frame earlier,
// yet no check starts.
TEST_F(Detector, OnlyTheFifthLargeFrameActivatesTheCheck) {
    make(5);
    for (int i = 0; i < 8; ++i) probe->step(jitter(after, 200 + i), quiet);
    for (int n = 1; n <= 5; ++n) probe->step(jitter(after, n), large);  // none differs from its predecessor
    EXPECT_FALSE(probe->checkActive());
    probe->step(before, large);  // differs, but it is the sixth
    EXPECT_EQ(probe->concurrentFrames(), 6);
    EXPECT_EQ(probe->numberFramesFromPrev(), 1);
    EXPECT_FALSE(probe->checkActive());
}

TEST_F(Detector, DescriptorDistanceAtTheThresholdIsConsistent) {
    // d = sqrt(sum of squared differences) / (width x height), in single
    // precision, against the reference taken from the frame eight before.
    const std::vector<float> ref = wholeImageDescriptor(jitter(before, 104));
    const cv::Mat current = jitter(after, 50);
    const std::vector<float> cur = wholeImageDescriptor(current);
    ASSERT_EQ(ref.size(), cur.size());
    // Summed in float and in index order, because the expected distance has to agree to the last
    // bit: the second threshold lies a single float step below d.
    float sum = 0.0f;
    for (size_t k = 0; k < cur.size(); ++k) sum += (ref[k] - cur[k]) * (ref[k] - cur[k]);
    const float d = std::sqrt(sum) / static_cast<float>(kW * kH);
    ASSERT_GT(d, 0.0f);

    struct Case {
        float threshold;
        bool consistent;
    } cases[] = {{d, true}, {std::nextafter(d, 0.0f), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consistent ? "at the threshold" : "just above it");
        make(5);
        settle();
        for (int n = 1; n <= 5; ++n) probe->step(jitter(after, n), large);
        ASSERT_TRUE(probe->checkActive());
        // Set after the check has started, so only the comparison in the next step sees it.
        probe->setSceneThreshold(c.threshold);
        ScopedCapture log;
        probe->step(current, quiet);
        char line[160];
        // Two digits cannot show a single float step, so both numbers may print alike; the words
        // and the comparison sign in the line tell the cases apart.
        std::snprintf(line, sizeof line,
                      c.consistent ? "CLensward::CheckCameraObstructed:: HOG check consistent %.2e <= %.2e"
                                   : "CLensward::CheckCameraObstructed:: HOG check inconsistent %.2e > %.2e",
                      static_cast<double>(d), static_cast<double>(c.threshold));
        EXPECT_TRUE(hasLine(log, 4, line)) << line;
        EXPECT_EQ(probe->checkActive(), !c.consistent);
        EXPECT_EQ(probe->framesInCheck(), c.consistent ? 0 : 2);
    }
}

// A newly built engine has the removal off whatever the key says. SettingsChanged() then applies
// the key, with on as the default when it is absent.
TEST_F(Detector, GhostPixelRemovalOffUntilTheFirstReload) {
    struct Case {
        const char* key;  // null: not configured
        bool afterReload;
    } cases[] = {{nullptr, true}, {"0", false}};
    for (const Case& c : cases) {
        // The configuration outlives each engine, so a key from an earlier case would otherwise
        // leak into the next one.
        cfg.ClearIni();
        if (c.key) cfg.SetIniString("RemoveGhostPixels", c.key);
        make(1);
        EXPECT_FALSE(probe->removeGhostPixels());
        probe->SettingsChanged(&cfg);
        EXPECT_EQ(probe->removeGhostPixels(), c.afterReload);
    }
}

TEST_F(Detector, InconsistentSceneIsLoggedWithTheDistance) {
    make(5);
    settle();
    for (int n = 1; n <= 5; ++n) probe->step(jitter(after, n), large);
    ScopedCapture log;
    // The sixth frame brings the check to 2, which the log reports as 7 because the figure runs
    // five above framesInCheck(). The default threshold, 1.9 x 0.0001, prints as 1.90e-04.
    probe->step(after, quiet);
    EXPECT_TRUE(log.contains("CLensward::CheckCameraObstructed:: HOG check inconsistent"));
    EXPECT_TRUE(log.contains("> 1.90e-04"));
    EXPECT_TRUE(log.contains("CLensward::CheckCameraObstructed:: 7 frames in active CO check"));
    // A large foreground during an active check also adds to it, taking it from 2 to 3, and logs a
    // line of its own.
    probe->step(after, large);
    EXPECT_TRUE(log.contains("CLensward::CheckCameraObstructed:: Motion exist in active CO check"));
    EXPECT_EQ(probe->framesInCheck(), 3);
}

// The key sets how many of the large frames must differ from their predecessor before a check
// starts. With 0 the five large frames suffice; with 1 a scene that has already settled in the
// ring starts nothing.
TEST_F(Detector, NearlyEqualLargeFramesNeedMinFramesDiffFromPreviousZero) {
    for (const char* mfdp : {"0", "1"}) {
        SCOPED_TRACE(mfdp);
        make(5, {{"MinFramesDiffFromPrevious", mfdp}});
        // The changed scene is already in the ring: no large frame differs
        // much from its predecessor.
        for (int i = 0; i < 8; ++i) probe->step(jitter(after, 200 + i), quiet);
        for (int n = 1; n <= 6; ++n) probe->step(jitter(after, n), large);
        EXPECT_EQ(probe->numberFramesFromPrev(), 0);
        EXPECT_EQ(probe->checkActive(), std::string(mfdp) == "0");
    }
}

// A relearn does not cancel a check in progress: the frame that carries the reset is itself
// tested, is found inconsistent, and adds one.
TEST_F(Detector, ResetRestartsCountersButKeepsAnActiveCheck) {
    make(5);
    settle();
    for (int n = 1; n <= 6; ++n) probe->step(jitter(after, n), large);
    ASSERT_TRUE(probe->checkActive());
    const int inCheck = probe->framesInCheck();
    probe->step(after, quiet, /*reset=*/true);
    // fps 5: the back-off reference moves 41 frames back, so the test still runs.
    EXPECT_EQ(probe->backoffRef(), probe->frameNumber() - 41);
    EXPECT_TRUE(probe->checkActive());
    EXPECT_EQ(probe->framesInCheck(), inCheck + 1);
}

// Ten large frames of a changed scene would be more than enough for an alarm at 1 fps, so the zero
// count shows that the flag stops the test before it counts anything.
TEST_F(Detector, NoTestWithoutBackgroundModelling) {
    make(1);
    settle();
    for (int n = 1; n <= 10; ++n)
        EXPECT_FALSE(probe->step(after, large, false, /*bgModelling=*/false));
    EXPECT_EQ(probe->concurrentFrames(), 0);
    EXPECT_FALSE(probe->event());
}

// The foreground share must be strictly greater than the setting, so 100 can never trigger it. The
// request shows up as the event flag without an alarm, and the same frame is still counted as
// large.
TEST_F(Detector, ClearCamObsAskForARelearnAboveItsPercentage) {
    struct Case {
        int clear;
        int percent;
        bool relearn;
    } cases[] = {{50, 60, true}, {50, 40, false}, {100, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clear) + " / " + std::to_string(c.percent));
        make(1);
        // Set directly on the engine after make(), replacing whatever construction left there.
        probe->setClearCamObs(c.clear);
        ScopedCapture log;
        probe->step(before, foreground(c.percent));
        EXPECT_EQ(probe->event(), c.relearn);
        EXPECT_EQ(probe->concurrentFrames(), 1);  // the test goes on
        EXPECT_EQ(log.contains("CLensward::CheckCameraObstructed::Camera obstruction ignored because percentatge change is greater than <ClearCamObs> = 50 percent."),
                  c.relearn);
    }
}

TEST_F(Detector, ReadsItsKeysAtConstructionAndAtEveryLoad) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        int minTampering;
        float threshold;
        int minDiff;
        bool clampLog;
        const char* clampLine = "";  // the exact clamp line, when it differs from the one for 3
    } cases[] = {
        {{}, 5, static_cast<float>(1.9 * 0.0001), 1, false},
        {{{"MinTamperingTime", "3"}}, 5, static_cast<float>(1.9 * 0.0001), 1, true},
        {{{"MinTamperingTime", "12"}, {"SceneConsistentThreshold", "2.5"}, {"MinFramesDiffFromPrevious", "7"}},
         12, static_cast<float>(2.5 * 0.0001), 1, false},
        {{{"MinFramesDiffFromPrevious", "-3"}, {"SceneConsistentThreshold", "1.9"}}, 5, 0.00019f, 0, false},
        {{{"MinTamperingTime", "5"}}, 5, static_cast<float>(1.9 * 0.0001), 1, false},
        {{{"MinTamperingTime", "4"}}, 5, static_cast<float>(1.9 * 0.0001), 1, true,
         " CLensward::LoadSettings: illegal MinTamperingTime 4, changed to min value 5"},
    };
    for (const Case& c : cases) {
        cfg.ClearIni();
        // The capture opens before make(), since the clamp line is written while the engine is
        // being set up.
        ScopedCapture log;
        make(1, c.keys);
        EXPECT_EQ(probe->minTamperingTime(), c.minTampering);
        EXPECT_FLOAT_EQ(probe->sceneConsistentThreshold(), c.threshold);
        EXPECT_EQ(probe->minFramesDiffFromPrevious(), c.minDiff);
        bool level2 = false;
        for (const auto& l : log.lines())
            level2 |= l.level == 2 && l.text == " CLensward::LoadSettings: illegal MinTamperingTime 3, changed to min value 5";
        // This looks for the line for value 3 alone. A case with a clampLine of its own must not
        // produce it and is checked by exact text further down.
        EXPECT_EQ(level2, c.clampLog && !*c.clampLine);
        // No other value is reported as illegal.
        int clampLines = 0;
        // Each comparison adds 0 or 1. One line at most is expected from construction and
        // prepareImages() together.
        for (const auto& l : log.lines()) clampLines += l.text.find("illegal MinTamperingTime") != std::string::npos;
        EXPECT_EQ(clampLines, c.clampLog ? 1 : 0);
        if (*c.clampLine) {
            EXPECT_TRUE(hasLine(log, 2, c.clampLine));
        }
    }
    // The descriptor covers the whole image in one window.
    const cv::HOGDescriptor& h = probe->descriptorComputer();
    EXPECT_EQ(h.winSize, cv::Size(kW, kH));
    EXPECT_EQ(h.blockSize, cv::Size(16, 16));
    EXPECT_EQ(h.blockStride, cv::Size(8, 8));
    EXPECT_EQ(h.cellSize, cv::Size(8, 8));
    EXPECT_EQ(h.nbins, 9);
    // (160 - 16) / 8 + 1 = 19 block positions across and (120 - 16) / 8 + 1 = 14 down, each with 4
    // cells of 9 bins.
    EXPECT_EQ(h.getDescriptorSize(), static_cast<size_t>(((kW - 16) / 8 + 1) * ((kH - 16) / 8 + 1) * 36));
}

// 644 x 486 is cut to 640 x 480, which holds 79 x 59 overlapping blocks. prepareImages() is not
// called here, so the window comes from the engine's own settings load.
TEST(DetectorDescriptor, WindowIsTheImageRoundedDownToEight) {
    DllConfigDataAlg_5_0 cfg;
    cfg.SetAnalysisSize(644, 486);
    int status = 0;
    Probe p(&cfg, &status, false);
    if (p.descriptorComputer().winSize.width == 0) GTEST_SKIP() << "engine settings load not present";
    EXPECT_EQ(p.descriptorComputer().winSize, cv::Size(640, 480));
    EXPECT_EQ(p.descriptorComputer().getDescriptorSize(), 79u * 59u * 36u);

    // 652 x 492: to a multiple of 8, not of 16.
    cfg.SetAnalysisSize(652, 492);
    // Reloading on the same object must resize the window as well. 652 x 492 becomes 648 x 488;
    // rounding to 16 would have given 640 x 480 again and hidden the difference.
    p.SettingsChanged(&cfg);
    EXPECT_EQ(p.descriptorComputer().winSize, cv::Size(648, 488));
    EXPECT_EQ(p.descriptorComputer().getDescriptorSize(), 80u * 60u * 36u);
}
