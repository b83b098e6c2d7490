/*
 * Drives the engine one synthetic frame at a time and checks which frames reach the motion step,
 * with what reset flag, ring slot and time, and what XML each frame returns. The fixture owns the
 * configuration and a running clock; each test builds its probe from that configuration, feeds
 * frames through Process and then reads what the probe recorded. Frames count from 0, and the
 * first two are never analysed, so a list of motion calls starts at frame 2. The remaining tests
 * read debug bitmaps back byte by byte. Log mask and dump directory outlive a test, so whoever
 * changes them restores them.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_probe.h"
#include "fake_bg_model.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"

using namespace lensward;
namespace fs = std::filesystem;

namespace {

// Frame times count in units of 100 ns, so one second is 10,000,000 of them.
constexpr int64_t kSecond = 10000000;

// A file that can't be opened gives an empty vector, so callers assert the size before they index
// into the result.
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The top byte is made unsigned before the shift: a uint8_t promotes to int, and 0x80 shifted by
// 24 would reach the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// A fresh directory, used as DebugDumpDir while it lives.
struct DumpDir {
    // The dump directory is nested one level down, so that a name climbing out with ".." would
    // land in `path`, where a test can look for it and the destructor still removes it. Process id
    // and counter keep parallel runs and several instances in one run apart.
    DumpDir() {
        path = fs::temp_directory_path() /
               ("lensward-dump-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(path);
        fs::create_directories(path / "inner");
        DefaultResourceAccessor()->SetString("Main", "DebugDumpDir", (path / "inner").c_str());
    }
    // The setting is cleared before the directory goes; with an empty setting, later tests write
    // no dumps.
    ~DumpDir() {
        DefaultResourceAccessor()->SetString("Main", "DebugDumpDir", "");
        fs::remove_all(path);
    }
    fs::path inner() const { return path / "inner"; }
    fs::path path;
    static inline int counter = 0;
};

// At 1 frame per second the limits that depend on the rate fall on very low frame numbers, so a
// few steps are enough. Tests that need another rate set it before they build the engine.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.SetAnalysisSize(16, 12);
        config.SetFrameRate(1);
    }
    // Processes one frame of uniform luma `grey`; returns its document.
    std::string step(EngineProbe& e, uint8_t grey) {
        // The clock advances a full second per frame whatever the configured rate, and runs on
        // when a test builds several engines.
        DllData frame(16, 12);
        fillLuma(frame, grey);
        frame.SetTime(time);
        time += kSecond;
        EXPECT_EQ(e.Process(&frame), 0);
        return frame.GetXML();
    }
    DllConfigDataAlg_5_0 config;
    int64_t time = 0;
};

// The comparison yields a mask that is non-zero where a pixel differs from v, so a count of zero
// means no pixel differs.
bool allEqual(const cv::Mat& m, int v) { return cv::countNonZero(m != v) == 0; }

}  // namespace

TEST_F(DriverTest, FirstTwoFramesAreNotAnalysed) {
    EngineProbe e(&config);
    step(e, 10);
    step(e, 20);
    EXPECT_TRUE(e.motionCalls.empty());
    EXPECT_EQ(e.upkeepCalls, 2);  // upkeep runs for every frame
    EXPECT_EQ(e.viewCalls, 2);    // and so do the views
    EXPECT_EQ(e.ringIndex(), 0);
    for (int s = 0; s < kRingSize; ++s) EXPECT_TRUE(allEqual(e.ringImage(s), 0));

    step(e, 30);  // frame 2 relearns and fills slot 0
    ASSERT_EQ(e.motionCalls.size(), 1u);
    EXPECT_EQ(e.motionCalls[0].frameNumber, 2);
    EXPECT_EQ(e.motionCalls[0].ringIndex, 0);
    EXPECT_TRUE(e.motionCalls[0].reset);
    EXPECT_TRUE(allEqual(e.ringImage(0), 30));
    EXPECT_EQ(e.ringIndex(), 1);

    step(e, 40);
    ASSERT_EQ(e.motionCalls.size(), 2u);
    EXPECT_EQ(e.motionCalls[1].ringIndex, 1);
    EXPECT_FALSE(e.motionCalls[1].reset);
    EXPECT_TRUE(allEqual(e.ringImage(1), 40));

    // Frames 4 to 11 are the ring writes 2 to 9, counted from 0. The last one, grey 57, is write 9
    // and is expected in slot 0 again, which holds only for a ring size that divides 9; another
    // size needs other numbers here.
    for (int i = 0; i < 8; ++i) step(e, static_cast<uint8_t>(50 + i));  // wraps round the ring
    EXPECT_EQ(e.ringIndex(), (2 + 8) % kRingSize);
    EXPECT_TRUE(allEqual(e.ringImage(0), 57));
}

TEST_F(DriverTest, EventOfAFrameMakesTheNextOneRelearn) {
    EngineProbe e(&config);
    e.raiseEventAt = 4;
    for (int i = 0; i < 7; ++i) step(e, 10);
    ASSERT_EQ(e.motionCalls.size(), 5u);  // frames 2..6
    // Entry i belongs to frame i + 2. The event at frame 4 leaves that frame's own flag (entry 2)
    // false and sets the one of frame 5 (entry 3); the first true is the initial learning at frame
    // 2.
    const bool expected[] = {true, false, false, true, false};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(e.motionCalls[i].reset, expected[i]) << i;
}

TEST_F(DriverTest, BackgroundModellingFlagReachesTheStages) {
    EngineProbe e(&config);
    // Changed after the engine was built: the flag has to be read from the live configuration, not
    // from a copy taken at construction.
    config.m_cameraState.m_bBackgroundModelling = 0;
    for (int i = 0; i < 3; ++i) step(e, 10);
    ASSERT_EQ(e.motionCalls.size(), 1u);
    EXPECT_FALSE(e.motionCalls[0].bgModelling);
}

// The number goes back to -1 so that the next frame is 0 again. The two unanalysed frames are
// therefore repeated, and the reset flag stays set through them until frame 2 has relearned.
TEST_F(DriverTest, SettingsChangeRestartsTheNumbering) {
    EngineProbe e(&config);
    for (int i = 0; i < 5; ++i) step(e, 10);
    EXPECT_EQ(e.SettingsChanged(&config), 0);
    EXPECT_EQ(e.frameNumber(), -1);
    EXPECT_EQ(e.frameCounter(), -1);
    // The first frame after the change already carries the reset flag.
    std::vector<bool> upkeepReset;
    e.upkeep = [&upkeepReset](FrameWork* fw) { upkeepReset.push_back(fw->m_bReset); };
    e.motionCalls.clear();
    step(e, 10);
    EXPECT_EQ(e.frameNumber(), 0);
    step(e, 10);
    EXPECT_TRUE(e.motionCalls.empty());
    step(e, 10);
    ASSERT_EQ(e.motionCalls.size(), 1u);
    EXPECT_EQ(e.motionCalls[0].frameNumber, 2);
    EXPECT_TRUE(e.motionCalls[0].reset);
    EXPECT_EQ(upkeepReset, (std::vector<bool>{true, true, true}));
}

TEST_F(DriverTest, WorkRecordCarriesTheFrameTimeInSecondsAndTheDifferenceThreshold) {
    EngineProbe e(&config);
    // The first two times are used up by the unanalysed frames. The others show that seconds are
    // cut off, not rounded: 29,999,999 gives 2 and 30,000,000 gives 3.
    const int64_t times[] = {0, 1, 3 * kSecond - 1, 3 * kSecond, 47 * kSecond + 5};
    for (int64_t t : times) {
        DllData frame(16, 12);
        fillLuma(frame, 10);
        frame.SetTime(t);
        e.Process(&frame);
    }
    ASSERT_EQ(e.motionCalls.size(), 3u);
    const int64_t seconds[] = {2, 3, 47};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e.motionCalls[i].seconds, seconds[i]) << i;
        EXPECT_EQ(e.motionCalls[i].diffThreshold, 30);
    }
}

// The pace is counted in frames, not taken from the frame times: step() moves the clock a full
// second each time, yet at 5 frames per second only every fifth frame examines the objects.
TEST_F(DriverTest, StationaryObjectsExaminedOncePerSecondOfFrames) {
    const uint32_t old = GetFileLogLevelCore();
    hostlog::setLevelMask(old | 0x10000);
    config.SetFrameRate(5);
    EngineProbe e(&config);
    std::vector<int> examined;
    for (int i = 0; i < 12; ++i) {
        // A new capture for each frame ties a logged line to the frame that wrote it.
        hostlog::ScopedCapture capture;
        step(e, 10);
        if (capture.contains("Processing stationary objects...")) examined.push_back(e.frameNumber());
    }
    hostlog::setLevelMask(old);
    EXPECT_EQ(examined, (std::vector<int>{0, 5, 10}));
}

TEST_F(DriverTest, OverheadLowRunsThePeopleCounterInsteadOfTheMotionStep) {
    // The fakes must be in place before the engine is built, because the engine creates its model
    // during construction.
    lensward::testing::FakeModels models;
    config.SetIniString("RunMode", "OverheadLow");
    config.SetIniString("BGModel", "Gaussian");
    EngineProbe e(&config);
    ASSERT_EQ(lensward::testing::fakes().created.size(), 1u);
    const lensward::testing::FakeModel& m = *lensward::testing::fakes().created[0];
    for (int i = 0; i < 5; ++i) step(e, 10);
    EXPECT_TRUE(e.motionCalls.empty());
    // Frames 2 to 4 are analysed: the first relearns, the others update the
    // model, and every one ends with the model's learning step.
    EXPECT_EQ(m.resetCalls, 1);
    EXPECT_EQ(m.processCalls, 2);
    EXPECT_EQ(m.updateCalls, 3);
}

// Frames 2 and 3 give the first two motion calls. The unusable frame gets a fixed document and no
// number, so the next one is frame 4, the third call, and it must relearn.
TEST_F(DriverTest, UnusableFrameMakesTheNextFrameRelearn) {
    EngineProbe e(&config);
    for (int i = 0; i < 4; ++i) step(e, 10);
    config.m_cameraState.m_bFrameUnusable1 = 1;
    EXPECT_EQ(step(e, 10), "<frame><delete id='-1'/></frame>");
    EXPECT_EQ(e.frameNumber(), 3);  // not a driven frame
    config.m_cameraState.m_bFrameUnusable1 = 0;
    step(e, 10);
    ASSERT_EQ(e.motionCalls.size(), 3u);
    EXPECT_TRUE(e.motionCalls.back().reset);
}

// Running starts at the first frame number not below 5/3 of the rate: 2 per second gives 3.33, so
// frame 4, while 3 per second gives exactly 5, and frame 5 already counts.
TEST_F(DriverTest, LearningEndsAtFiveThirdsOfTheRate) {
    struct Case {
        int fps, runningFrom;
    } cases[] = {{1, 2}, {2, 4}, {3, 5}, {6, 10}};
    for (const Case& c : cases) {
        config.SetFrameRate(c.fps);
        EngineProbe e(&config);
        // Stays -1 if the state is not reached within 12 frames, which then fails the comparison.
        int from = -1;
        for (int i = 0; i < 12 && from < 0; ++i) {
            step(e, 10);
            if (e.state() == kStateRunning) from = e.frameNumber();
        }
        EXPECT_EQ(from, c.runningFrom) << c.fps;
    }
}

TEST_F(DriverTest, DeleteIdReportedOneFrameAfterItsObjectElement) {
    EngineProbe e(&config);
    // Acts in frame 3 only. An id that is both reported and pending is held back one frame, so no
    // document both describes and deletes an object; an id that is only pending goes out at once.
    e.upkeep = [&e](FrameWork* fw) {
        if (e.frameNumber() != 3) return;
        // Track 7 is written and deleted in the same frame; track 9 only deleted.
        fw->m_pData->AppendXML("<object id='7'/>");
        e.reportedIds().push_back(7);
        e.pendingIds().push_back(7);
        e.pendingIds().push_back(9);
    };
    std::vector<std::string> docs;
    for (int i = 0; i < 6; ++i) docs.push_back(step(e, 10));
    EXPECT_EQ(docs[3], "<frame><object id='7'/><delete id='9'/></frame>");
    EXPECT_EQ(docs[4], "<frame><delete id='7'/></frame>");
    EXPECT_EQ(docs[5], "<frame></frame>");
    EXPECT_TRUE(e.pendingIds().empty());
    EXPECT_TRUE(e.reportedIds().empty());
}

TEST_F(DriverTest, VideoFileNameLoggedOnTheFirstFrame) {
    const uint32_t old = GetFileLogLevelCore();
    hostlog::setLevelMask(old | 0x40);
    // The name starts after the last separator of either kind, even when both are mixed, and ends
    // at its first dot: "gate.cam.avi" becomes "gate".
    struct Case {
        const char* path;
        const char* line;
    } cases[] = {{"D:\\clips\\gate.cam.avi", "Video gate"},
                 {"/srv/clips/yard.mp4", "Video yard"},
                 {"C:\\mixed/dir\\lot.mkv", "Video lot"},
                 {"plain", "Video plain"}};
    for (const Case& c : cases) {
        config.m_cameraState.m_bIsVideoFile = 1;
        config.m_cameraState.m_strVideoFilePath = c.path;
        hostlog::ScopedCapture capture;
        EngineProbe e(&config);
        step(e, 10);
        step(e, 10);
        int n = 0;
        for (const auto& l : capture.lines())
            if (l.text.rfind("Video ", 0) == 0) {
                ++n;
                EXPECT_EQ(l.text, c.line);
                EXPECT_EQ(l.level, 0x40u);
            }
        EXPECT_EQ(n, 1) << c.path;
    }
    hostlog::setLevelMask(old);
}

TEST(DebugBmp, GreyLayoutWithPaddedRows) {
    const fs::path p = fs::temp_directory_path() / ("lensward-bmp-" + std::to_string(getpid()) + ".bmp");
    // A width of 30 is not a multiple of 4, so each row is padded to 32 bytes. The pixels start at
    // 14 + 40 + 256 x 4 = 1078, after both headers and the palette.
    const int w = 30;
    const int h = 3;
    std::vector<uint8_t> src(w * h);
    // Values wrap past 255, and neighbouring rows differ by 90 in each column, so swapped rows
    // can't go unnoticed.
    for (int i = 0; i < w * h; ++i) src[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 3);
    ASSERT_TRUE(writeGreyBmpFile(p.string(), src.data(), w, h, 1.0f, 0));
    const std::vector<uint8_t> b = readFile(p);
    fs::remove(p);
    ASSERT_EQ(b.size(), 1078u + 32u * h);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), 1078u + 32u * h);
    EXPECT_EQ(le32(b, 6), 0u);
    EXPECT_EQ(le32(b, 10), 1078u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), 30u);
    EXPECT_EQ(le32(b, 22), 3u);
    EXPECT_EQ(le16(b, 26), 1u);
    EXPECT_EQ(le16(b, 28), 8u);
    EXPECT_EQ(le32(b, 30), 0u);
    EXPECT_EQ(le32(b, 34), 32u * h);
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(le32(b, at), 0u);
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(le32(b, 54 + 4 * i), i * 0x010101u) << i;
    // Rows bottom-up, each padded with two zero bytes.
    for (int fileRow = 0; fileRow < h; ++fileRow) {
        const size_t at = 1078 + 32 * static_cast<size_t>(fileRow);
        const int srcRow = h - 1 - fileRow;
        for (int x = 0; x < w; ++x) ASSERT_EQ(b[at + static_cast<size_t>(x)], src[srcRow * w + x]);
        EXPECT_EQ(b[at + 30], 0);
        EXPECT_EQ(b[at + 31], 0);
    }
    // The file was removed above, so its absence at the end proves that refused calls don't even
    // create it.
    EXPECT_FALSE(writeGreyBmpFile(p.string(), nullptr, w, h, 1.0f, 0));
    EXPECT_FALSE(writeGreyBmpFile(p.string(), src.data(), 0, h, 1.0f, 0));
    EXPECT_FALSE(fs::exists(p));
}

TEST(DebugBmp, ScaleAndOffsetMapping) {
    const fs::path p = fs::temp_directory_path() / ("lensward-map-" + std::to_string(getpid()) + ".bmp");
    const uint8_t src[4] = {100, 200, 201, 255};
    ASSERT_TRUE(writeGreyBmpFile(p.string(), src, 4, 1, 1.0f, 200));
    std::vector<uint8_t> b = readFile(p);
    ASSERT_EQ(b.size(), 1082u);
    EXPECT_EQ(b[1078], 0);  // below the offset: limited to 0
    EXPECT_EQ(b[1079], 0);
    EXPECT_EQ(b[1080], 1);
    EXPECT_EQ(b[1081], 55);
    ASSERT_TRUE(writeGreyBmpFile(p.string(), src, 4, 1, 2.5f, 0));
    b = readFile(p);
    EXPECT_EQ(b[1078], 250);
    EXPECT_EQ(b[1079], 255);  // limited to 255
    // Fractions round up: 3 x 0.5 = 1.5 gives 2, 201 x 0.5 gives 101.
    const uint8_t src2[4] = {3, 200, 201, 255};
    ASSERT_TRUE(writeGreyBmpFile(p.string(), src2, 4, 1, 0.5f, 0));
    b = readFile(p);
    fs::remove(p);
    EXPECT_EQ(b[1078], 2);
    EXPECT_EQ(b[1079], 100);
    // 201 x 0.5 = 100.5 is the telling value: rounding halves to even would give 100, while 1.5
    // and 127.5 come out the same either way.
    EXPECT_EQ(b[1080], 101);
    EXPECT_EQ(b[1081], 128);
}

TEST(DebugBmp, DumpsStayInTheDumpDirectory) {
    const uint8_t px[4] = {1, 2, 3, 4};
    WriteDebugBmp("nowhere", px, 2, 2, 1.0f, 0);  // no directory set: nothing
    DumpDir dir;
    WriteDebugBmp("../escape", px, 2, 2, 1.0f, 0);
    WriteDebugBmp("sub/name", px, 2, 2, 1.0f, 0);
    // A backslash is an ordinary character in a POSIX file name, so without a check this would
    // create a file inside the dump directory; the emptiness test below covers that.
    WriteDebugBmp("..\\back", px, 2, 2, 1.0f, 0);
    EXPECT_TRUE(fs::is_empty(dir.inner()));
    EXPECT_FALSE(fs::exists(dir.path / "escape.bmp"));
    WriteDebugBmp("motion-00001", px, 2, 2, 1.0f, 0);
    EXPECT_TRUE(fs::exists(dir.inner() / "motion-00001.bmp"));
    DefaultResourceAccessor()->SetString("Main", "DebugDumpDir", (dir.path / "missing").c_str());
    WriteDebugBmp("motion-00002", px, 2, 2, 1.0f, 0);  // can't be opened: skipped
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

namespace {

// A MOG-like model: type 1 and, optionally, a motion image.
struct FakeMog {
    // Must stay the first member: fakeMotion casts the table's address back to the whole struct.
    BgModel table{};
    std::vector<uint8_t> motion;
    int32_t step = 0;
};

int32_t fakeType(BgModel*) { return kBgTypeMOG; }
uint8_t* fakeMotion(BgModel* m, int32_t* outStep) {
    FakeMog* f = reinterpret_cast<FakeMog*>(m);
    *outStep = f->step;
    return f->motion.data();
}

}  // namespace

TEST_F(DriverTest, MotionDumpsOfForegroundAndMotionImage) {
    DumpDir dir;
    EngineProbe e(&config);
    e.setSaveMotionImages(true);
    e.foreground() = cv::Mat(12, 16, CV_8UC1);
    // Random content makes a wrong row order or a shifted row show up in the pixel comparison.
    cv::randu(e.foreground(), 0, 256);
    for (int i = 0; i < 8; ++i) step(e, 10);
    const fs::path seven = dir.inner() / "motion-00007.bmp";
    ASSERT_TRUE(fs::exists(seven));
    const std::vector<uint8_t> b = readFile(seven);
    ASSERT_EQ(b.size(), 1078u + 16u * 12u);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(b[1078 + static_cast<size_t>((11 - y) * 16 + x)], e.foreground().at<uint8_t>(y, x));
    // Dumps begin with frame 0, although the motion step doesn't run before frame 2.
    EXPECT_TRUE(fs::exists(dir.inner() / "motion-00000.bmp"));

    // MOG with its motion image (rows wider than the image): offset 200.
    FakeMog mog;
    mog.table.GetType = &fakeType;
    mog.table.GetMotionImage = &fakeMotion;
    mog.step = 20;
    mog.motion.assign(20 * 12, 200);
    // Only the first pixel of each 20-byte row is 255, giving 255 - 200 = 55, and the rest give 0.
    // Reading with the image width as step would start the bottom row at byte 176, a 200, and the
    // 55 would be missing.
    for (int y = 0; y < 12; ++y) mog.motion[static_cast<size_t>(y * 20)] = 255;
    e.setModel(&mog.table);
    step(e, 10);
    std::vector<uint8_t> m = readFile(dir.inner() / "motion-00008.bmp");
    ASSERT_EQ(m.size(), 1078u + 16u * 12u);
    EXPECT_EQ(m[1078], 55);
    EXPECT_EQ(m[1079], 0);

    // MOG without a motion image: the foreground, offset 0.
    mog.table.GetMotionImage = nullptr;
    step(e, 10);
    m = readFile(dir.inner() / "motion-00009.bmp");
    ASSERT_EQ(m.size(), 1078u + 16u * 12u);
    EXPECT_EQ(m[1078], e.foreground().at<uint8_t>(11, 0));

    // MOG whose motion rows are exactly the image width: offset 200 as well.
    mog.table.GetMotionImage = &fakeMotion;
    mog.step = 16;
    mog.motion.assign(16 * 12, 201);
    // The bottom row is written first, so this pixel lands at byte 1078 as 55, and its neighbour
    // of 201 gives 1.
    mog.motion[11 * 16] = 255;  // the file's first pixel
    step(e, 10);
    m = readFile(dir.inner() / "motion-00010.bmp");
    ASSERT_EQ(m.size(), 1078u + 16u * 12u);
    EXPECT_EQ(m[1078], 55);
    EXPECT_EQ(m[1079], 1);
    // mog is declared after e and so destroyed before it; the engine must let go of the pointer
    // first.
    e.setModel(nullptr);
}
