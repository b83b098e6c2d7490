/*
 * Follows an engine from construction through its frames to destruction, then checks block layout,
 * history images, the brightness report and the 2D array helpers. EngineProbe exposes the inner
 * state, while log captures and a recording classifier show effects that outlast the engine. Where
 * destruction itself is tested, the engine lives in an inner scope and the checks come after it
 * closes. A capture is therefore opened before that scope, and the level mask is raised before the
 * capture.
 */
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine_probe.h"
#include "hostapi/log.h"
#include "hostapi/tracker_app_shared.h"
#include "plugin/lensward.h"

using namespace lensward;

namespace {

// Level mask for the duration of a test.
struct LevelMask {
    // `old` is read in the initializer list, before the body changes the mask, so the destructor
    // can put back the earlier value.
    explicit LevelMask(uint32_t mask) : old(GetFileLogLevelCore()) { hostlog::setLevelMask(mask); }
    ~LevelMask() { hostlog::setLevelMask(old); }
    uint32_t old;
};

// Counts lines, not occurrences: a line holding the text twice adds one.
int countLines(const hostlog::ScopedCapture& c, const std::string& text) {
    int n = 0;
    for (const auto& l : c.lines())
        if (l.text.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace

TEST(Lifecycle, ConstructionState) {
    LevelMask mask(0xFFFFFFFF);
    for (int fps : {1, 2, 3, 5, 6, 7, 25, 30}) {
        DllConfigDataAlg_5_0 config;
        config.SetFrameRate(fps);
        config.SetAnalysisSize(64, 48);
        config.m_cameraState.m_iCameraId = 42;
        // Taken before the engine exists, so the checks measure the one table it adds and gives
        // back, whatever other tables there are.
        const int tables = hostshared::tableCount();
        hostlog::ScopedCapture capture;
        {
            EngineProbe e(&config);
            EXPECT_TRUE(capture.contains("creating object for camera 42"));
            EXPECT_EQ(e.frameNumber(), -1);
            EXPECT_EQ(e.state(), kStateLearning);
            EXPECT_TRUE(e.resetFlag());
            EXPECT_DOUBLE_EQ(e.rate(), fps / 3.0);
            // Integer division comes before the negation: at 7 fps 175 / 3 is 58, so -58 is
            // expected, while the rate above stays fractional at 2.333.
            EXPECT_EQ(e.backoffRef(), -((25 * fps) / 3)) << fps;
            EXPECT_EQ(e.poolInUse(), 0u);
            EXPECT_EQ(e.alarmContext().m_iNextID, 0);
            EXPECT_DOUBLE_EQ(e.alarmContext().m_dMatchRatio1, 0.33);
            EXPECT_DOUBLE_EQ(e.alarmContext().m_dMatchRatio2, 0.55);
            EXPECT_EQ(e.alarmContext().m_pEngine, &e);
            for (int i = 0; i < kAlarmPoolSize; ++i) {
                ASSERT_NE(e.poolRecord(i), nullptr);
                EXPECT_EQ(e.poolRecord(i)->m_pContext, &e.alarmContext());
            }
            EXPECT_GE(e.pendingCapacity(), 64u);
            EXPECT_GE(e.reportedCapacity(), 64u);
            EXPECT_TRUE(e.hasRing());
            EXPECT_EQ(e.ringIndex(), 0);
            EXPECT_EQ(hostshared::tableCount(), tables + 1);
        }
        EXPECT_EQ(hostshared::tableCount(), tables);
        // No frame processed: no timing line.
        EXPECT_EQ(countLines(capture, "Timing:"), 0);
    }
}

TEST(Lifecycle, TimingLineAfterFrames) {
    LevelMask mask(0xFFFFFFFF);
    DllConfigDataAlg_5_0 config;
    config.SetAnalysisSize(32, 24);
    hostlog::ScopedCapture capture;
    {
        EngineProbe e(&config);
        DllData frame(32, 24);
        // The frame number starts at -1, so four calls end at 3, and that is the number the timing
        // line shows.
        for (int i = 0; i < 4; ++i) e.Process(&frame);
    }
    int lines = 0;
    for (const auto& l : capture.lines()) {
        // A search from position 0 only accepts lines that begin with the text.
        if (l.text.rfind("Timing:", 0) != 0) continue;
        ++lines;
        EXPECT_EQ(l.level, 4u);
        EXPECT_EQ(l.text.substr(0, 22), "Timing:     3 frames. ") << l.text;
        EXPECT_NE(l.text.find(" FPS.  "), std::string::npos) << l.text;
        EXPECT_NE(l.text.find(" ms / frame"), std::string::npos) << l.text;
    }
    EXPECT_EQ(lines, 1);
}

TEST(Lifecycle, TimingLineOnlyOnceAFrameNumberAboveZeroWasReached) {
    LevelMask mask(0xFFFFFFFF);
    for (int frames : {1, 2}) {
        DllConfigDataAlg_5_0 config;
        config.SetAnalysisSize(32, 24);
        hostlog::ScopedCapture capture;
        {
            EngineProbe e(&config);
            DllData frame(32, 24);
            for (int i = 0; i < frames; ++i) e.Process(&frame);
        }
        // One frame ends at number 0 and prints nothing; two end at 1 and print one line. The
        // second count makes sure that no timing line with another number slips through.
        EXPECT_EQ(countLines(capture, "Timing:     1 frames. "), frames == 2 ? 1 : 0) << frames;
        EXPECT_EQ(countLines(capture, "Timing:"), frames == 2 ? 1 : 0) << frames;
    }
}

namespace {

// Records every save request the engine makes of its classifier.
class SaveRecorder : public CClassifier {
public:
    SaveRecorder(DllConfigDataAlg_5_0* cfg, std::shared_ptr<std::vector<std::pair<int64_t, bool>>> calls)
        : CClassifier(kClassifierBasic, cfg), m_calls(std::move(calls)) {}
    void SaveClassificationStats(int64_t nowSecs, bool force) override { m_calls->push_back({nowSecs, force}); }

private:
    std::shared_ptr<std::vector<std::pair<int64_t, bool>>> m_calls;
};

}  // namespace

TEST(Lifecycle, ClassifierSavesWhenItWantsEachFrameAndForcedAtTheEnd) {
    DllConfigDataAlg_5_0 config;
    config.SetAnalysisSize(32, 24);
    auto calls = std::make_shared<std::vector<std::pair<int64_t, bool>>>();
    // Save times are whole seconds from the clock, so they are checked against a range taken
    // around the run rather than one exact value.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    {
        EngineProbe e(&config);
        e.setClassifier(new SaveRecorder(&config, calls));
        DllData frame(32, 24);
        e.Process(&frame);
        config.m_cameraState.m_bFrameUnusable1 = 1;  // answered before the save
        e.Process(&frame);
        config.m_cameraState.m_bFrameUnusable1 = 0;
        e.Process(&frame);
        // Three frames but two saves: the unusable frame in the middle made none. The third entry
        // can only come from the destruction that follows.
        ASSERT_EQ(calls->size(), 2u);
    }
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(calls->size(), 3u);
    const bool forced[] = {false, false, true};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*calls)[i].second, forced[i]) << i;
        EXPECT_GE((*calls)[i].first, before);
        EXPECT_LE((*calls)[i].first, after);
    }
}

TEST(Lifecycle, ClearAlarmsRequestReleasesTheRecordsInUse) {
    DllConfigDataAlg_5_0 config;
    config.SetAnalysisSize(32, 24);
    EngineProbe e(&config);
    // Four records are flagged but three are counted, so the fourth shows whether the release goes
    // by the count or by the flags.
    for (int i = 0; i < 4; ++i) e.poolRecord(i)->m_bInUse = true;
    e.setAlarmsInUse(3);
    config.m_bClearAlarms = 1;
    DllData frame(32, 24);
    e.Process(&frame);
    // The request works once: Process takes the flag back, so the next frame does not clear again.
    EXPECT_EQ(config.m_bClearAlarms, 0);
    EXPECT_EQ(e.poolInUse(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(e.poolRecord(i)->InUse()) << i;
    // Only the records counted in use are released.
    EXPECT_TRUE(e.poolRecord(3)->InUse());
    EXPECT_STREQ(frame.GetXML(), "<frame></frame>");
}

TEST(Lifecycle, DetectorIsAnEngine) {
    DllConfigDataAlg_5_0 config;
    config.SetAnalysisSize(32, 24);
    int status = 0;
    // Held and deleted through the base type, which needs a virtual destructor there; Process and
    // SettingsChanged are reached the same way.
    TrackerBaseEngine* e = new CLensward(&config, &status, false);
    EXPECT_EQ(status, 0);
    DllData frame(32, 24);
    EXPECT_EQ(e->Process(&frame), 0);
    EXPECT_STREQ(frame.GetXML(), "<frame></frame>");
    EXPECT_EQ(e->SettingsChanged(&config), 0);
    delete e;
}

TEST(Lifecycle, BlockGridAndBitmap) {
    // The grid is 4 columns by 3 rows over the half-size image, numbered row by row, so record 3
    // ends the first row and record 11 the last. For 640 x 480 a block is 320 / 4 by 240 / 3, that
    // is 80 x 80 or 6400 pixels. Bounds are inclusive: record 11 covers rows 160 to 239 and
    // columns 240 to 319. For 70 x 50 the buffer is 8 x 35 / 4 = 70.
    struct Case {
        int w, h;
        int words;
        BlockRecord last;  // record 11
        BlockRecord third; // record 3
        size_t buffer;     // (bh x W2) / 4 elements
    } cases[] = {
        {640, 480, 153, {160, 239, 240, 319, 6400}, {0, 79, 240, 319, 6400}, 6400},
        // W2 35, H2 25: bh 8, bw 8; the last column and row stop short of the image.
        {70, 50, 2, {16, 23, 24, 31, 64}, {0, 7, 24, 31, 64}, 70},
    };
    for (const Case& c : cases) {
        DllConfigDataAlg_5_0 config;
        config.SetAnalysisSize(c.w, c.h);
        EngineProbe e(&config);
        EXPECT_EQ(e.bitmapWords(), c.words);
        for (const auto& [got, want] : {std::pair{e.block(11), c.last}, std::pair{e.block(3), c.third}}) {
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.bottom, want.bottom);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.right, want.right);
            EXPECT_EQ(got.pixelCount, want.pixelCount);
        }
        EXPECT_EQ(e.blockBufferSize(), c.buffer);
        EXPECT_EQ(e.blockFloatBufferSize(), c.buffer);
        ASSERT_NE(e.blockA(), nullptr);
        EXPECT_EQ(e.blockA()->rows, c.h / 2);
        EXPECT_EQ(e.blockA()->rowLength, c.w / 2);
    }
}

// The rates sit on both sides of each change: no images at 6, 16-bit from 7 to 12, 32-bit at 13
// and still at 30.
TEST(Lifecycle, HistoryImagesFollowTheHistoryLength) {
    struct Case {
        int fps;
        int type;  // -1: none
    } cases[] = {{6, -1}, {7, CV_16UC1}, {12, CV_16UC1}, {13, CV_32SC1}, {30, CV_32SC1}};
    for (const Case& c : cases) {
        DllConfigDataAlg_5_0 config;
        config.SetAnalysisSize(32, 24);
        config.SetFrameRate(c.fps);
        EngineProbe e(&config);
        if (c.type < 0) {
            EXPECT_TRUE(e.history(0).empty()) << c.fps;
        } else {
            EXPECT_EQ(e.history(0).type(), c.type) << c.fps;
            EXPECT_EQ(e.history(1).type(), c.type) << c.fps;
            // New history images must start at zero.
            EXPECT_EQ(cv::countNonZero(e.history(0)), 0);
        }
    }
}

TEST(Lifecycle, BrightnessReportStopsSummingAt2To30) {
    DllConfigDataAlg_5_0 config;
    config.SetAnalysisSize(640, 480);
    EngineProbe e(&config);
    std::vector<uint8_t> luma(640 * 480, 0);
    std::fill(luma.begin() + 640 * 240, luma.end(), 255);
    // mean 127; the v = 0 term alone (153600 * 127^2) passes 2^30, so the sum
    // stops there: deviation sqrt(8064) = 89, not 127.
    e.attributes().clear();
    e.ReportBrightnessContrast(luma.data());
    // All expected values here fit contrast = 45 - deviation and brightness = 4 x (105 - mean): 45
    // - 89 = -44 and 4 x (105 - 127) = -88.
    EXPECT_EQ(e.attributes(), " contrast='-44' brightness='-88'");

    // A flat picture has deviation 0, which gives the highest contrast value, 45; the brightness
    // is 4 x (105 - 128) = -92.
    std::fill(luma.begin(), luma.end(), 128);
    e.attributes().clear();
    e.ReportBrightnessContrast(luma.data());
    EXPECT_EQ(e.attributes(), " contrast='45' brightness='-92'");

    struct Case {
        int low, lowCount, high;  // lowCount pixels of `low`, the rest `high`
        const char* attribute;
    } cases[] = {
        // mean 221; the v = 0 term 40000 x 221^2 = 1,953,640,000 lies between
        // 2^30 and 2^31 and ends the sum: deviation sqrt(6359) = 79.
        {0, 40000, 255, " contrast='-34' brightness='-464'"},
        // mean 105 and deviation 0: only the brightness is 0.
        {105, 0, 105, " contrast='45' brightness='0'"},
        // 55 and 145 in equal parts: mean 100, deviation 45, only the contrast is 0.
        {55, 640 * 240, 145, " contrast='0' brightness='20'"},
    };
    for (const Case& c : cases) {
        // Everything is set to `high` first and the start then overwritten with `low`; a
        // `lowCount` of 0 leaves the picture flat.
        std::fill(luma.begin(), luma.end(), static_cast<uint8_t>(c.high));
        std::fill(luma.begin(), luma.begin() + c.lowCount, static_cast<uint8_t>(c.low));
        e.attributes().clear();
        e.ReportBrightnessContrast(luma.data());
        EXPECT_EQ(e.attributes(), c.attribute);
    }
}

TEST(Array2D, RowsAddressOneBlock) {
    Array2D* a = Create2DArray(3, 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->rows, 3);
    EXPECT_EQ(a->rowLength, 5);
    // Rows lie back to back in one block, so element [2][4] is data[2 x 5 + 4], index 14.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a->row[i], a->data + i * 5);
    a->row[2][4] = 7;
    EXPECT_EQ(a->data[14], 7);
    Free2DArray(a);
    // Null is accepted and ignored, and a negative size gives null instead of an array.
    Free2DArray(nullptr);
    EXPECT_EQ(Create2DArray(-1, 5), nullptr);
    EXPECT_EQ(Create2DArray(3, -5), nullptr);

    uint8_t** rows = Alloc2DRows(4, 6);
    ASSERT_NE(rows, nullptr);
    // The row pointers and the bytes share one allocation, with the bytes right behind the four
    // pointers. That is why a single free releases both.
    EXPECT_EQ(rows[0], reinterpret_cast<uint8_t*>(rows + 4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i], rows[0] + i * 6);
    // Writes the last of the 4 x 6 bytes, the far end of the allocation.
    rows[3][5] = 1;
    std::free(rows);
    EXPECT_EQ(Alloc2DRows(-2, 6), nullptr);
}
