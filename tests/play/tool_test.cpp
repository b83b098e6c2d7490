// lensward-play as a user runs it: exit codes, messages and output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lensward-play/default_scene.h"

namespace {

// Temporary file names unique to this process: tests of several build trees
// may run at the same time.
std::string tempPath(const std::string& name) {
    // The same name gives the same path throughout one process, so a test can build a path again
    // later instead of keeping it. TempDir has to end in a separator, since none is added here.
    return ::testing::TempDir() + "lensward_play_" + std::to_string(getpid()) + "_" + name;
}

// The code stays -1 when the tool could not be started or did not exit normally, and no test
// expects that value.
struct ToolRun {
    int code = -1;
    std::string out, err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The arguments go to the shell as they stand, so callers must quote paths and values that contain
// spaces. popen carries only one stream, so standard output comes through the pipe and standard
// error takes a detour through a temporary file.
ToolRun runTool(const std::string& args) {
    const std::string errPath = tempPath("stderr.txt");
    const std::string cmd = std::string("'") + LENSWARD_PLAY_PATH + "' " + args + " 2>'" + errPath + "'";
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the process to end, so the error file is complete before it is read. The
    // pipe is drained first because a tool blocked on a full pipe would never exit.
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readFile(errPath);
    std::remove(errPath.c_str());
    return r;
}

// Five seconds of the clean street at 10 pictures a second, 320 x 240, MJPG in AVI.
void writeClip(const std::string& path) {
    lensward::scene::SceneParams p = lensward::scene::cleanScene(5.0);
    // The scene has to match the size given to the writer below, because a video writer takes only
    // frames of the size it was opened with.
    p.width = 320;
    p.height = 240;
    const lensward::scene::StreetScene s(p);
    // The writer finishes the file when it goes out of scope, so the clip is complete only once
    // this function has returned.
    cv::VideoWriter w(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, cv::Size(320, 240));
    // ASSERT needs a function returning void. On failure it leaves only this helper, and the
    // calling test carries on.
    ASSERT_TRUE(w.isOpened());
    cv::Mat f;
    for (int i = 0; i < s.frameCount(); ++i) {
        s.renderBgr(i, f);
        w.write(f);
    }
}

// Counts newline characters, so text without a final newline counts one line less. A check for
// exactly 1 therefore also demands that the message ends its line.
int lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

// With no VIDEO argument the tool plays the default scene. Its 600 pictures at 10 a second last 60
// s, and the default rate of 1 frame a second makes 60 analysed frames.
TEST(Tool, BuiltInScenePrintsTheAlarm) {
    const ToolRun r = runTool("");
    EXPECT_EQ(r.code, 0) << r.err;
    // "HH:MM:SS.mmm  frame N  rule  text", then the summary.
    EXPECT_NE(r.out.find("  Orvane_QN730  `1036`\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("60 frames analysed"), std::string::npos) << r.out;
}

// Every line is checked for its outer braces, and alarms are recognised by how the line starts.
// The variable last is overwritten on each pass, so it ends as the final line and the summary has
// to come after all alarms.
TEST(Tool, JsonHasOneObjectPerLineAndTheSummaryLast) {
    const ToolRun r = runTool("--json");
    EXPECT_EQ(r.code, 0) << r.err;
    std::istringstream in(r.out);
    std::string line, last;
    int alarms = 0;
    while (std::getline(in, line)) {
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
        if (line.find("{\"event\":\"alarm\",\"frame\":") == 0) {
            ++alarms;
            EXPECT_NE(line.find("\"rule\":\"Orvane_QN730\",\"text\":\"`1036`\"}"), std::string::npos) << line;
        }
        last = line;
    }
    EXPECT_GE(alarms, 1) << r.out;
    EXPECT_EQ(last.find("{\"event\":\"summary\",\"frames\":60,"), 0u) << last;
}

TEST(Tool, PlaysAVideoFileAtTheAnalysisRate) {
    // Five seconds at 10 pictures a second, sampled at 2 frames a second.
    const std::string path = tempPath("clip.avi");
    writeClip(path);
    const ToolRun r = runTool("--json --frames --set AnalysisFPS=2 '" + path + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << "a file that decodes to its end plays without a word: " << r.err;
    // The 50 pictures lie at 0.0 to 4.9 s. At 2 frames a second the analysis times are 0.0, 0.5
    // and so on up to 4.5 s, which is frame 9. Frame 10 would be at 5.0 s, after the last picture,
    // and must not appear.
    EXPECT_NE(r.out.find("{\"event\":\"frame\",\"frame\":9,\"time\":4.500,\"xml\":\"<frame"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"frame\":10,"), std::string::npos);
    EXPECT_NE(r.out.find("{\"event\":\"summary\",\"frames\":10,\"alarms\":0,"), std::string::npos) << r.out;
    std::remove(path.c_str());
}

// The first 100 kB of the clip: the container still announces 50 pictures,
// the decoder gives a few. Where it stopped comes from decoding the cut file
// here (picture k is at (k - 1) / 10 s).
TEST(Tool, TruncatedFileSaysWhereDecodingStoppedAndExitsOne) {
    const std::string whole = tempPath("whole.avi"), cut = tempPath("cut.avi");
    writeClip(whole);
    const std::string bytes = readFile(whole);
    // The clip must be well over the 100000 bytes kept below, so that the cut falls among the
    // pictures and not near the end of the file.
    ASSERT_GT(bytes.size(), 300000u);
    // The temporary stream is closed at the end of this statement, so the shortened file is fully
    // on disk before it is opened for decoding.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 100000);
    int decodable = 0;
    {
        cv::VideoCapture c(cut, cv::CAP_FFMPEG);
        ASSERT_TRUE(c.isOpened());
        // The picture count is still 50 after the cut, which is what lets the tool notice that
        // pictures are missing.
        EXPECT_EQ(c.get(cv::CAP_PROP_FRAME_COUNT), 50.0);
        cv::Mat m;
        while (c.read(m)) ++decodable;
    }
    // At least one picture is needed to have a position to report, and the count must fall clearly
    // short of 50 for the file to be recognised as cut.
    ASSERT_GE(decodable, 1);
    ASSERT_LT(decodable, 49);
    char at[32];
    // With 13 decodable pictures the last one is number 12 counted from 0, at 1.2 s, which is
    // written as 00:00:01.200.
    std::snprintf(at, sizeof at, "00:00:%02d.%d00", (decodable - 1) / 10, (decodable - 1) % 10);
    const ToolRun r = runTool("'" + cut + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    // What follows the last colon is left open here and checked for its reason below.
    EXPECT_EQ(r.err.rfind("lensward-play: '" + cut + "': decoding stopped after picture " + std::to_string(decodable) +
                              " of the 50 the file announces (at " + at + "): ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("truncated or damaged"), std::string::npos) << r.err;
    std::remove(whole.c_str());
    std::remove(cut.c_str());
}

// Code 1 stands for a video that cannot be opened or read, code 2 for a bad command line, bad
// settings or a plug-in that does not load. In each case there must be exactly one line on
// standard error and nothing on standard output.
TEST(Tool, FailuresExitWithTheirCodeAndOneLine) {
    const std::string garbage = tempPath("garbage.mp4");
    std::ofstream(garbage) << "this is not a video";
    const std::string badState = tempPath("bad_state.xml");
    // Well-formed XML with a valid setting inside, so the root element is the only thing to object
    // to.
    std::ofstream(badState) << "<Settings><AnalysisFPS>1</AnalysisFPS></Settings>";
    struct Case {
        std::string args;
        int code;
        const char* reason;
    } cases[] = {
        {"/no/such/clip.mp4", 1, "cannot open '/no/such/clip.mp4': no such file"},
        {"'" + garbage + "'", 1, "not a video that OpenCV's FFmpeg backend can read"},
        {"--bogus", 2, "unknown option '--bogus'"},
        {"a.mp4 b.mp4", 2, "more than one VIDEO"},
        {"--set NoEquals", 2, "expected KEY=VALUE"},
        {"--log-level loud", 2, "--log-level 'loud'"},
        {"--set AnalysisFPS=0", 2, "bad setting AnalysisFPS '0'"},
        {"--set 'AnalysisResolution=641 x 480'", 2, "bad setting AnalysisResolution '641 x 480'"},
        {"--settings /no/such/settings.xml", 2, "/no/such/settings.xml"},
        {"--settings '" + badState + "'", 2, "expected <State>"},
        {"--lib /no/such/liblensward.so", 2, "cannot load the plug-in '/no/such/liblensward.so'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("lensward-play: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    std::remove(garbage.c_str());
    std::remove(badState.c_str());
}

TEST(Tool, HelpAndLogLevel) {
    const ToolRun help = runTool("--help");
    EXPECT_EQ(help.code, 0);
    // Help was asked for, so it goes to standard output with code 0, whereas the usage errors
    // above leave standard output empty.
    EXPECT_EQ(help.out.rfind("usage: lensward-play [options] [VIDEO]", 0), 0u);
    const ToolRun logged = runTool("--log-level 0x7 --set AnalysisResolution=160x120");
    EXPECT_EQ(logged.code, 0) << logged.err;
    // Log lines go to standard error, and the level may be given in hexadecimal.
    EXPECT_NE(logged.err.find("[lensward "), std::string::npos);
}

namespace {

// Each picture has to be cloned, because read reuses the buffer of f and all entries would
// otherwise end up showing the same picture. A file that does not open gives an empty vector,
// which the callers' size checks catch.
std::vector<cv::Mat> decodeAll(const std::string& path) {
    std::vector<cv::Mat> frames;
    cv::VideoCapture in(path, cv::CAP_FFMPEG);
    cv::Mat f;
    while (in.isOpened() && in.read(f)) frames.push_back(f.clone());
    return frames;
}

// Pixels where any channel differs by more than `by`.
cv::Mat differs(const cv::Mat& a, const cv::Mat& b, int by) {
    // Both pictures must have the same size and three channels, since split fills exactly the
    // array declared here. The result is 255 where the largest channel difference exceeds the
    // limit and 0 elsewhere: with a limit of 40, a difference of 40 is not marked and 41 is.
    cv::Mat d, channels[3], any;
    cv::absdiff(a, b, d);
    cv::split(d, channels);
    any = cv::max(cv::max(channels[0], channels[1]), channels[2]) > by;
    return any;
}

// The mask must not be empty, as its pixel count is the divisor.
double fraction(const cv::Mat& mask) { return cv::countNonZero(mask) / static_cast<double>(mask.total()); }

}  // namespace

TEST(ToolViews, WrittenVideoShowsTheViewWhereTheModelSeesForeground) {
    // The scene is deterministic, so two runs that differ only in the view and option give the
    // same pictures underneath. Whatever separates them beyond the codec's loss was painted by the
    // view.
    const std::string plainPath = tempPath("plain.avi"), viewPath = tempPath("view.avi");
    const ToolRun plain = runTool("--write '" + plainPath + "'");
    ASSERT_EQ(plain.code, 0) << plain.err;
    const ToolRun view = runTool("--view 'Background changes' --option ID --write '" + viewPath + "'");
    ASSERT_EQ(view.code, 0) << view.err;
    EXPECT_NE(view.out.find("60 frames analysed"), std::string::npos) << view.out;
    // Both files are decoded into memory before they are deleted.
    const std::vector<cv::Mat> p = decodeAll(plainPath), v = decodeAll(viewPath);
    std::remove(plainPath.c_str());
    std::remove(viewPath.c_str());
    ASSERT_EQ(p.size(), 60u);
    ASSERT_EQ(v.size(), 60u);
    ASSERT_EQ(v[0].size(), cv::Size(640, 480));

    // The plain picture is the frame handed to the plug-in, shown in colour
    // (up to the codec's loss).
    lensward::scene::SceneParams sp = lensward::scene::defaultScene();
    cv::Mat rendered, yuv, shown;
    lensward::scene::StreetScene(sp).renderBgr(50, rendered);  // analysis frame 5 at 1 frame per second
    // The rendered picture takes the same way through 4:2:0 and back to BGR, so the colour detail
    // lost by subsampling is missing on both sides and mostly the codec's loss remains.
    lensward::scene::toPlanarYuv420(rendered, yuv);
    cv::cvtColor(yuv, shown, cv::COLOR_YUV2BGR_YV12);
    // The sum of absolute differences is divided by the number of channel values, three per pixel,
    // which gives the mean error of one value.
    const double meanLoss = cv::norm(p[5], shown, cv::NORM_L1) / static_cast<double>(shown.total() * 3);
    EXPECT_LT(meanLoss, 8.0);  // MJPG: about 4; U and V swapped: above 20

    // Frames 0 and 1 are not analysed: no foreground, nothing painted.
    for (int k : {0, 1}) EXPECT_LT(fraction(differs(p[k], v[k], 40)), 0.001) << k;
    // Covered lens: the whole picture departs from the background.
    EXPECT_GT(fraction(differs(p[33], v[33], 40)), 0.5);
    // Street: what is painted lies on the traffic (pixels unlike the empty street).
    sp.objects = 0;
    sp.noiseSigma = 0.0;
    cv::Mat empty;
    // Picture 200 is at 20 s and so belongs to analysis frame 20. Rendered without objects and
    // noise, it leaves the traffic as the main difference from p[20].
    lensward::scene::StreetScene(sp).renderBgr(200, empty);
    cv::Mat traffic = differs(p[20], empty, 30);
    // Three passes with the default 3 x 3 kernel grow the traffic by 3 pixels on each side, so
    // paint just outside an object's edge still counts as lying on it.
    cv::dilate(traffic, traffic, cv::Mat(), cv::Point(-1, -1), 3);
    const cv::Mat painted = differs(p[20], v[20], 40);
    const int paintedCount = cv::countNonZero(painted);
    // A minimum amount of paint comes first, so that the share tested next does not rest on a few
    // stray pixels.
    EXPECT_GT(paintedCount, 1000);
    EXPECT_GT(cv::countNonZero(painted & traffic), 0.8 * paintedCount);
}

TEST(ToolViews, ImagesForADirectoryAndDumpsForTheServerSetting) {
    namespace fs = std::filesystem;
    const fs::path root = tempPath("out");
    // Leftovers in this directory would be counted with the new images and dumps, so it is emptied
    // first.
    fs::remove_all(root);
    fs::create_directory(root);
    const fs::path dumps = root / "dumps";
    fs::create_directory(dumps);
    // A write target that ends in a slash is a directory of numbered images. The test creates only
    // its parent and leaves the directory itself to the tool.
    const ToolRun r = runTool("--set AnalysisResolution=160x120 --set SaveMotionImages=1 --view 'Segment motion' "
                              "--server 'DebugDumpDir=" + dumps.string() + "' --write '" + (root / "png").string() + "/'");
    ASSERT_EQ(r.code, 0) << r.err;
    int images = 0, motionDumps = 0;
    for (const auto& e : fs::directory_iterator(root / "png")) images += e.path().extension() == ".png";
    for (const auto& e : fs::directory_iterator(dumps)) motionDumps += e.path().filename().string().rfind("motion-", 0) == 0;
    EXPECT_EQ(images, 60);
    EXPECT_EQ(motionDumps, 60);
    // Numbering starts at 0, so the last of 60 frames is 59. Dumps use five digits and written
    // images six.
    EXPECT_TRUE(fs::exists(dumps / "motion-00059.bmp"));
    const cv::Mat last = cv::imread((root / "png" / "frame-000059.png").string());
    EXPECT_EQ(last.size(), cv::Size(160, 120));
    fs::remove_all(root);
}

TEST(ToolViews, BadNamesAndOutputsFailBeforeAnyFrame) {
    const std::string missing = tempPath("no_such_dir") + "/out.avi";
    // The first two cases look at the start and the end of the list of views. 'Moving Objects' is
    // refused because it is absent under the default settings, which is why 'Before/After changes'
    // is followed directly by the histograms.
    struct Case {
        std::string args;
        int code;
        const char* reason;
    } cases[] = {
        {"--view 'No View'", 2, "unknown view 'No View'; the views are 'Picture', 'Exclusion Mask'"},
        {"--view 'Moving Objects'", 2, "'Before/After changes', 'Horizontal Histograms', 'Vertical Histograms'"},
        {"--option Nope", 2, "unknown option 'Nope'; the options are 'State', 'Prediction', 'All Objects'"},
        {"--server Nope=1", 2, "unknown server setting 'Nope'; the settings are 'AlgosDir', 'DebugDumpDir'"},
        {"--server NoEquals", 2, "--server 'NoEquals': expected KEY=VALUE"},
        {"--view", 2, "--view needs a NAME"},
        {"--write '" + missing + "'", 1, "no such directory"},
        {"--write '" + tempPath("no_such_dir") + "/frames/'", 1, "no such directory"},
        {"--write '" + tempPath("out.xyz") + "'", 1, "no video format for '.xyz'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // tempPath gives the same path as in the case above, so this shows that the refused format
    // left no file behind.
    EXPECT_FALSE(std::filesystem::exists(tempPath("out.xyz")));
}

TEST(ToolViews, AnOptionIsSwitchedOnByItsName) {
    // "State" is the first option (bit 0) and writes its text at (2, H - 21)
    // on every frame: the frames with it differ from those without it only
    // around that line.
    namespace fs = std::filesystem;
    const fs::path root = tempPath("option");
    fs::remove_all(root);
    fs::create_directory(root);
    // The opening quote stays open here; each run adds its directory and the closing quote.
    const std::string common = "--set AnalysisResolution=160x120 --view Picture --write '";
    ASSERT_EQ(runTool(common + (root / "plain").string() + "/'").code, 0);
    ASSERT_EQ(runTool("--option State " + common + (root / "state").string() + "/'").code, 0);
    const cv::Mat plain = cv::imread((root / "plain" / "frame-000030.png").string());
    const cv::Mat state = cv::imread((root / "state" / "frame-000030.png").string());
    // The pictures are already in memory, and removing the directory before the assertions means
    // that a failing one leaves nothing on disk.
    fs::remove_all(root);
    ASSERT_EQ(plain.size(), cv::Size(160, 120));
    ASSERT_EQ(state.size(), plain.size());
    // PNG is lossless, so even a difference of 1 comes from the option and the limit can be 0.
    const cv::Rect changed = cv::boundingRect(differs(plain, state, 0));
    // If nothing changed, the rectangle is empty with x = 0 and would pass the next check, so its
    // area has to be tested as well.
    EXPECT_GT(changed.area(), 0);
    EXPECT_LT(changed.x, 6);
    // The text line is at y = 99. The change may start at most 14 pixels above it, at 85, and must
    // end by 107.
    EXPECT_GE(changed.y, 120 - 21 - 14);
    EXPECT_LE(changed.y + changed.height, 120 - 21 + 8);  // descenders and the outline
}
