// The host tool given bad input: each case ends with its documented exit
// status and a one-line reason, never a crash or a sanitizer report.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#ifdef LENSWARD_PLAY_PATH

namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when std::system itself fails, which matches no status the tests expect.
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Reads in binary so video bytes survive unchanged; a file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlayTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart. Tests within one
        // process share this path, so TearDown has to clear it before the next SetUp.
        dir = fs::temp_directory_path() / ("lensward-qa-play-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs the tool with `args` (already quoted for the shell).
    Outcome play(const std::string& args) {
        const fs::path out = dir / "stdout", err = dir / "stderr";
        // The single quotes let paths contain spaces, while args goes in bare so that it can hold
        // several arguments. Input from /dev/null gives the tool end-of-file at once instead of
        // letting it wait on a terminal.
        const std::string cmd = std::string("'") + LENSWARD_PLAY_PATH + "' " + args + " >'" + out.string() +
                                "' 2>'" + err.string() + "' </dev/null";
        const int rc = std::system(cmd.c_str());
        Outcome o;
        // The status describes the shell that std::system starts. A shell reports a child killed
        // by a signal as exit status 128 + signal, and the second branch gives the same number if
        // the shell process itself is killed: SIGSEGV (11) becomes 139 either way.
        if (rc != -1 && WIFEXITED(rc)) o.status = WEXITSTATUS(rc);
        else if (rc != -1 && WIFSIGNALED(rc)) o.status = 128 + WTERMSIG(rc);
        o.out = slurp(out);
        o.err = slurp(err);
        return o;
    }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path p = dir / name;
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and closed before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    fs::path dir;
};

// One line on stderr that starts with the tool's name.
::testing::AssertionResult oneLineReason(const Outcome& o) {
    const std::string prefix = "lensward-play: ";
    // The first newline must also be the last character, which rules out a second line. The empty
    // test has to precede back(), which is undefined on an empty string.
    if (o.err.compare(0, prefix.size(), prefix) != 0 || o.err.empty() || o.err.back() != '\n' ||
        o.err.find('\n') != o.err.size() - 1)
        return ::testing::AssertionFailure() << "stderr is not one reason line: '" << o.err << "'";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(PlayTool, BuiltInSceneRunsAndRaisesItsAlarm) {
    const Outcome o = play("");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("1036"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("60 frames analysed"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
}

TEST_F(PlayTool, BadInputsEndWithTheirStatusAndOneReason) {
    const fs::path notVideo = file("notes.mp4", "this is not a video\n");
    const fs::path notXml = file("settings.xml", "AnalysisFPS=1\n");
    const fs::path empty = file("empty.xml", "");
    const fs::path wrongRoot = file("root.xml", "<Settings><AnalysisFPS>1</AnalysisFPS></Settings>");
    const fs::path cut = file("cut.xml", "<State><AnalysisFPS>1</Analysis");
    // Status 1 is expected for a video that cannot be opened, 2 for bad options, settings or
    // library.
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"'" + (dir / "missing.mp4").string() + "'", 1},
        {"'" + notVideo.string() + "'", 1},
        {"'" + dir.string() + "'", 1},
        {"--set 'AnalysisResolution=7 x 5'", 2},
        {"--set AnalysisResolution=640x-480", 2},
        {"--set 'AnalysisResolution=99999999999 x 2'", 2},
        {"--set AnalysisFPS=0", 2},
        {"--set AnalysisFPS=-5", 2},
        {"--set AnalysisFPS=1e3", 2},
        {"--settings '" + notXml.string() + "'", 2},
        {"--settings '" + empty.string() + "'", 2},
        {"--settings '" + wrongRoot.string() + "'", 2},
        {"--settings '" + cut.string() + "'", 2},
        {"--settings '" + (dir / "missing.xml").string() + "'", 2},
        {"--settings '" + dir.string() + "'", 2},
        {"--set =1", 2},
        {"--log-level -1", 2},
        {"--no-such-option", 2},
        {"a.mp4 b.mp4", 2},
        {"--lib '" + notVideo.string() + "'", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = play(c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(oneLineReason(o));
    }
}

TEST_F(PlayTool, TruncatedVideoEndsCleanly) {
    // A short video, then the same file cut in half.
    const fs::path video = dir / "clip.avi";
    {
        // The inner block ends the writer's life, and its destructor finishes the file before the
        // tool plays it or slurp reads it.
        cv::VideoWriter w(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5.0, cv::Size(64, 48));
        if (!w.isOpened()) GTEST_SKIP() << "no video writer for MJPG in this OpenCV";
        cv::Mat picture(48, 64, CV_8UC3);
        for (int i = 0; i < 20; ++i) {
            // With 20 frames the values stay within 8 bits: the last one, i = 19, gives 190 and
            // 65.
            picture.setTo(cv::Scalar(10 * i, 255 - 10 * i, 128));
            w.write(picture);
        }
    }
    const Outcome whole = play("--set 'AnalysisResolution=64 x 48' '" + video.string() + "'");
    EXPECT_EQ(whole.status, 0) << whole.err;
    const std::string bytes = slurp(video);
    // substr clamps its length, so a clip shorter than 300 bytes would simply be played whole.
    for (size_t keep : {bytes.size() / 2, size_t{300}, size_t{16}}) {
        SCOPED_TRACE(keep);
        const fs::path cutVideo = file("cut.avi", bytes.substr(0, keep));
        const Outcome o = play("--set 'AnalysisResolution=64 x 48' '" + cutVideo.string() + "'");
        // Either what could be decoded was played, or the file was refused.
        EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status << " " << o.err;
        if (o.status != 0) {
            EXPECT_TRUE(oneLineReason(o));
        }
    }
}

#endif  // LENSWARD_PLAY_PATH
