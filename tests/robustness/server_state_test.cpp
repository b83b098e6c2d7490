// The server's side of the configuration, set to what a server can leave in
// it: camera-state flags flipping between frames, requests, view selections
// out of range, masks of other sizes and values, perspective and calibration
// nonsense, and dumps into a real directory at odd sizes.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <cstring>
#include <string>
#include <vector>

#include "hostapi/resource_accessor.h"
#include "robust_fixture.h"

using namespace robust;

namespace {

namespace fs = std::filesystem;

// Alters the configuration an engine was started with, or the server-wide resource accessor behind
// it, and checks that the plug-in still answers. Each test follows one path: fill a configuration,
// create the engine, feed frames through the fixture's helpers, then destroy the engine while its
// configuration still exists. The configuration is shared state: the tests write fields into it
// between frames, and the engine writes back when it consumes a request. The log mask and the
// default accessor outlast a test, so the fixture resets both at its end.
struct Size2 {
    int w, h;
};

class ServerState : public RobustTest {
protected:
    void SetUp() override {
        RobustTest::SetUp();
        // With all 32 bits set no level is masked out, so the messages for odd input are produced
        // during these tests as well.
        lensward::hostlog::setLevelMask(0xFFFFFFFFu);
    }
    void TearDown() override {
        lensward::hostlog::setLevelMask(0x3);
        // Settings such as DebugDumpDir live in the shared accessor and would otherwise reach the
        // next test. GoogleTest calls TearDown after a failed ASSERT too, so this also covers
        // tests that end early.
        DefaultResourceAccessor()->Clear();
        RobustTest::TearDown();
    }
};

}  // namespace

TEST_F(ServerState, CameraStateAndRequestsFlipBetweenFrames) {
    std::mt19937 rng(0x57a7e1);
    // Awkward shapes for code that splits a path: no extension, several dots, both kinds of
    // separator, a leading dot, printf conversions, 10000 characters, and bytes that are not
    // UTF-8.
    const std::string kPaths[] = {"",       "\\",        "a.b.c",        "C:\\videos\\lobby.cam1.mp4",
                                  "/x/y/",  ".hidden",   "%s%n%s%n",     std::string(10000, 'p') + ".mp4",
                                  "\xff\xfe", "no_dot"};
    for (const char* model : {"Gaussian", "MOG", "SpatioTemporal"}) {
        SCOPED_TRACE(model);
        DllConfigDataAlg_5_0 cfg;
        // The cast comes before the subtraction because rng() is unsigned: a draw of 0 must give
        // -2, not a huge wrapped number.
        setRaw(cfg, 37, 29, 1, static_cast<int>(rng() % 5) - 2);  // camera ids -2..2, -1 = none
        cfg.SetIniString("BGModel", model);
        cfg.SetIniString("Brightness", "1");
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        DllData frame(37, 29);
        Picture pic = Picture::Bars;
        for (int i = 0; i < 80; ++i) {
            CameraState& cam = cfg.m_cameraState;
            // Raised on about one frame in seven, with any byte value rather than just 1. The cast
            // keeps the low eight bits, so a draw of 256 stores 0, which is why the check below
            // tests the stored flags and not the draw.
            cam.m_bFrameUnusable1 = rng() % 7 == 0 ? static_cast<uint8_t>(rng()) : 0;
            cam.m_bFrameUnusable2 = rng() % 7 == 0 ? static_cast<uint8_t>(rng()) : 0;
            // 1 + rng() % 255 gives 1 to 255, so the flag is on for four frames in five but seldom
            // equal to 1.
            cam.m_bBackgroundModelling = rng() % 5 == 0 ? 0 : static_cast<uint8_t>(1 + rng() % 255);
            cam.m_bIsVideoFile = static_cast<uint8_t>(rng() % 2);
            cam.m_strVideoFilePath = kPaths[rng() % (sizeof kPaths / sizeof kPaths[0])];
            cfg.m_bClearAlarms = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
            if (rng() % 10 == 0) {
                cfg.m_bResetClassifier = static_cast<uint8_t>(rng());
                EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
            }
            if (rng() % 6 == 0) pic = anyPicture(rng);
            paint(frame, pic, rng);
            frame.SetTime(i * kSecond);
            const std::string xml = process(engine, frame);
            // With either flag set the answer is one fixed document, whatever the picture, the
            // model or the other flags.
            if (cam.m_bFrameUnusable1 || cam.m_bFrameUnusable2) {
                EXPECT_EQ(xml, "<frame><delete id='-1'/></frame>");
            }
            // Checked outside the branch above, so an unusable frame has to consume the request as
            // well.
            EXPECT_EQ(cfg.m_bClearAlarms, 0);  // the request is consumed
        }
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}

TEST_F(ServerState, DebugViewsWithSelectionsOutOfRange) {
    std::mt19937 rng(0x57a7e2);
    for (int32_t view : {-1, 0, 4, 10, 12, 13, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("view " + std::to_string(view));
        DllConfigDataAlg_5_0 cfg;
        setRaw(cfg, 23, 19, 1);
        // Odd views exclude objects, and -1 % 2 is -1, which counts as true: -1, 13 and INT_MAX
        // get "1", the rest get "0".
        cfg.SetIniString("ExcludeObjectsFromBackground", view % 2 ? "1" : "0");
        void* engine = nullptr;
        // Called directly because start() passes false as the last argument and this test needs
        // true.
        ASSERT_EQ(lib.Init(&cfg, &engine, true), 0);
        ASSERT_NE(engine, nullptr);
        // Set after Init and without SettingsChanged, so the selection changes under an engine
        // that is already running.
        cfg.m_iViewIndex = view;
        cfg.m_uOptionBits = static_cast<uint32_t>(rng());
        DllData frame(23, 19);
        coverScene(engine, frame, rng);
        cfg.m_uOptionBits = 0xFFFFFFFFu;
        // coverScene used the times 0 to 29 seconds, so starting at 40 keeps the clock moving
        // forward.
        run(engine, frame, 4, rng, 40 * kSecond);
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}

TEST_F(ServerState, MasksOfOtherSizesAndValues) {
    std::mt19937 rng(0x57a7e3);
    DllConfigDataAlg_5_0 cfg;
    setRaw(cfg, 31, 21, 1);
    // For a 31x21 analysis these are a single pixel, an exact match, a larger mask, and two
    // extreme strips that are smaller than the analysis on one side and far larger on the other.
    struct MaskSize {
        int w, h;
    } kMasks[] = {{1, 1}, {31, 21}, {640, 480}, {3, 8192}, {8192, 1}};
    for (const MaskSize& m : kMasks) {
        std::vector<uint8_t> bytes(static_cast<size_t>(m.w) * m.h);
        // Random bytes give values between 0 and 255, not just the two ends a mask would normally
        // hold.
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        ASSERT_TRUE(cfg.SetMask("Motion", bytes.data(), m.w, m.h));
        ASSERT_TRUE(cfg.SetMask("Blackout", bytes.data(), m.w, m.h));
        void* engine = start(cfg);
        ASSERT_NE(engine, nullptr);
        DllData frame(31, 21);
        run(engine, frame, 5, rng);
        // The size changes under the masks, then back.
        cfg.m_iAnalysisWidth = 17;
        cfg.m_iAnalysisHeight = 9;
        // The configuration and the frame both change before the next Process call, so the masks
        // are the only things whose size disagrees with the engine here.
        EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
        frame.Resize(17, 9);
        run(engine, frame, 3, rng, 10 * kSecond);
        // The configuration is shared by all rounds of the loop, so the next mask also relies on
        // this return to 31x21.
        cfg.m_iAnalysisWidth = 31;
        cfg.m_iAnalysisHeight = 21;
        EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
        frame.Resize(31, 21);
        run(engine, frame, 3, rng, 20 * kSecond);
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}

TEST_F(ServerState, PerspectiveAndCalibrationNonsense) {
    std::mt19937 rng(0x57a7e4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int kInts[] = {0, -1, 1, INT_MIN, INT_MAX, 480};
    const double kDoubles[] = {0.0, -1.0, nan, inf, -inf, 1e308, 3.0};
    for (const char* mode : {"Outdoor", "Blob", "Overhead", "Angled", "OverheadLow"}) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(std::string(mode) + " round " + std::to_string(round));
            DllConfigDataAlg_5_0 cfg;
            setRaw(cfg, 41, 33, 5);
            cfg.SetIniString("RunMode", mode);
            cfg.SetIniString("BGModel", round % 2 ? "SpatioTemporal" : "Gaussian");
            cfg.m_iPerspectiveRowA = kInts[rng() % 6];
            // Round 0 forces both rows to the same value, so a row distance of zero is tested for
            // each mode instead of being left to chance.
            cfg.m_iPerspectiveRowB = round == 0 ? cfg.m_iPerspectiveRowA : kInts[rng() % 6];
            cfg.m_iPerspectiveLengthA = kInts[rng() % 6];
            cfg.m_iPerspectiveLengthB = kInts[rng() % 6];
            cfg.m_dK1 = kDoubles[rng() % 7];
            cfg.m_dK2 = kDoubles[rng() % 7];
            cfg.m_dK3 = kDoubles[rng() % 7];
            void* engine = start(cfg);
            ASSERT_NE(engine, nullptr);
            DllData frame(41, 33);
            run(engine, frame, 12, rng);
            EXPECT_EQ(lib.Destroy(engine), 0);
        }
    }
}

TEST_F(ServerState, DumpsIntoARealDirectoryAtOddSizes) {
    std::mt19937 rng(0x57a7e5);
    // The process id keeps two test runs on one machine from counting or deleting each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("lensward-qa-dump-" + std::to_string(getpid()));
    fs::create_directories(dir);
    DefaultResourceAccessor()->SetString("Main", "DebugDumpDir", dir.string().c_str());
    for (const char* model : {"MOG", "Gaussian", "SpatioTemporal"}) {
        // None of these widths is a multiple of four, so each row needs padding: 3, 17, 30 and 641
        // become 4, 20, 32 and 644 bytes.
        for (const Size2& s : {Size2{3, 3}, Size2{17, 9}, Size2{30, 7}, Size2{641, 3}}) {
            SCOPED_TRACE(std::string(model) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            DllConfigDataAlg_5_0 cfg;
            setRaw(cfg, s.w, s.h, 1);
            cfg.SetIniString("BGModel", model);
            cfg.SetIniString("SaveMotionImages", "1");
            void* engine = start(cfg);
            ASSERT_NE(engine, nullptr);
            DllData frame(s.w, s.h);
            run(engine, frame, 4, rng);
            EXPECT_EQ(lib.Destroy(engine), 0);
            // Whole files only, each as long as its header says.
            const uint64_t row = (static_cast<uint64_t>(s.w) + 3) / 4 * 4;
            int files = 0;
            for (const auto& e : fs::directory_iterator(dir)) {
                EXPECT_EQ(e.path().extension(), ".bmp") << e.path();
                // For 17x9 a row takes (17 + 3) / 4 * 4 = 20 bytes, so the file must be 1078 + 20
                // * 9 = 1258 bytes long. A truncated dump fails here.
                EXPECT_EQ(fs::file_size(e.path()), 1078 + row * static_cast<uint64_t>(s.h)) << e.path();
                ++files;
            }
            // Without this, an engine that wrote nothing would pass, because the loop above would
            // have no file to check.
            EXPECT_GT(files, 0);
            // Emptied for each case, since files of the previous size would fail the next length
            // check.
            for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        }
    }
    std::error_code ec;
    // The error_code overload reports a failed clean-up through ec instead of throwing out of the
    // test.
    fs::remove_all(dir, ec);
}

namespace {

// A server whose resource accessor fails: every call throws, or hands back
// nothing at all.
class FailingAccessor : public IResourceAccessor {
public:
    explicit FailingAccessor(bool throws) : throws_(throws) {}
    int GetInt(const char*, const char*, int def) const override { fail(); return def; }
    bool GetBool(const char*, const char*, bool def) const override { fail(); return def; }
    int GetString(const char*, const char*, const char*, char* buffer, int size) const override {
        fail();
        // Gives back an empty string and ignores the caller's default. The guard allows for a null
        // or zero-length buffer.
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    void SetInt(const char*, const char*, int) override { fail(); }
    void SetString(const char*, const char*, const char*) override { fail(); }
    const char* GetServerName() const override { fail(); return nullptr; }
    const char* GetLanguage() const override { fail(); return nullptr; }
    const char* GetSettingsPrefix() const override { fail(); return nullptr; }

private:
    // Each method calls this first, so in throwing mode none of their return values is ever
    // reached.
    void fail() const {
        if (throws_) throw std::runtime_error("resource accessor unavailable");
    }
    bool throws_;
};

}  // namespace

TEST_F(ServerState, ResourceAccessorThatFailsOrGivesNothing) {
    std::mt19937 rng(0x57a7e6);
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "gives nothing");
        FailingAccessor accessor(throws);
        IRegisterableTemplate<IResourceAccessor>::Register(&accessor);
        char caps[64];
        // The filler shows that the empty string expected in the throwing case was written by
        // GetCaps and was not there already.
        std::memset(caps, '#', sizeof caps);
        EXPECT_EQ(lib.GetCaps(nullptr, caps, sizeof caps), 0);
        EXPECT_STREQ(caps, throws ? "" : "Orvane_QN730.xml");
        for (const char* model : {"MOG", "Gaussian_OpenCL"}) {
            DllConfigDataAlg_5_0 cfg;
            setRaw(cfg, 19, 11, 1);
            cfg.SetIniString("BGModel", model);
            cfg.SetIniString("SaveMotionImages", "1");
            cfg.SetIniString("SelectedClass", "indoor45Deg");
            void* engine = nullptr;
            // Init is called directly because start() insists on success, while a refusal is
            // acceptable here.
            const int32_t status = lib.Init(&cfg, &engine, true);
            // Created, or refused with the failure status and no handle.
            EXPECT_TRUE(status == 0 || (status == static_cast<int32_t>(0x80004005u) && engine == nullptr))
                << status;
            if (engine) {
                DllData frame(19, 11);
                run(engine, frame, 5, rng);
                EXPECT_EQ(lib.SettingsChanged(engine, &cfg), 0);
                run(engine, frame, 3, rng, 10 * kSecond);
                EXPECT_EQ(lib.Destroy(engine), 0);
            }
        }
        // The registry was given the address of a local object, so it must be unregistered before
        // this round ends. The checks in the loop are EXPECTs for that reason: an ASSERT would
        // return past this line.
        IRegisterableTemplate<IResourceAccessor>::Register(nullptr);
    }
}
