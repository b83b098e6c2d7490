// SpatioTemporal_OpenCL under the obstruction detector, end to end: the host
// tool plays its built-in street scene through the plug-in, whose settings
// select this model; the engine loads it (type 9) and every frame is answered.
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

// The model answers motion, not a changed picture: the still cover is no
// motion, so the detector raises no alarm on it.
TEST(STOpenCLEndToEnd, EngineLoadsTheModelAndPlaysTheScene) {
    const std::string out = run(
        "--json --set BGModel=SpatioTemporal_OpenCL --set AnalysisFPS=1 --set 'AnalysisResolution=320 x 240' "
        "--log-level 0x4");
    EXPECT_NE(out.find("Loaded background of type 9"), std::string::npos) << out;
    EXPECT_EQ(out.find("using the Gaussian model"), std::string::npos) << out;
    EXPECT_EQ(out.find("OpenCL is unavailable"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"event\":\"summary\",\"frames\":60,\"alarms\":0"), std::string::npos) << out;
}
#endif

}  // namespace
