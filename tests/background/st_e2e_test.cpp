// The SpatioTemporal model under the obstruction detector, end to end: the host tool
// plays its built-in street scene (lens covered from 30 s to 45 s) through the plug-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

#ifdef LENSWARD_PLAY_PATH
std::string run(const std::string& args) {
    const std::string cmd = std::string("'") + LENSWARD_PLAY_PATH + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

int occurrences(const std::string& text, const std::string& what) {
    int k = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
    return k;
}

// The model's foreground answers motion, not a changed picture: the cover's onset and
// its removal each light up more than a quarter of the image for four frames (the
// temporal filter spans nine frames and is centred four frames back), and the still
// cover lights up nothing. The detector wants five such frames in a row, so no alarm.
TEST(STEndToEnd, CoveredLensGivesFourLargeFramesAndNoAlarm) {
    const std::string out = run("--json --set BGModel=SpatioTemporal --set AnalysisFPS=1 --log-level 0x4");
    ASSERT_NE(out.find("\"event\":\"summary\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"alarms\":0"), std::string::npos) << out;
    EXPECT_EQ(occurrences(out, "\"event\":\"alarm\""), 0);
    EXPECT_EQ(occurrences(out, "concurrentFrames 4 (<5)"), 2) << out;
    EXPECT_EQ(occurrences(out, "concurrentFrames 5"), 0) << out;
    EXPECT_EQ(occurrences(out, "CO checking initialized"), 0) << out;
}
#endif

}  // namespace
