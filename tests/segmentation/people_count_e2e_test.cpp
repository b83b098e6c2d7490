// People counting end to end: liblensward.so in the "OverheadLow" run mode with
// the SpatioTemporal model, a textured blob crossing the configured line.
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "hostapi/log.h"
#include "plugin/plugin_fixture.h"

namespace {

constexpr int kW = 96, kH = 72;
constexpr int64_t kTenth = 1000000;  // 100 ns units

// y of each rect element, in document order.
std::vector<int> rectRows(const std::string& s) {
    std::vector<int> ys;
    for (size_t at = s.find("<rect "); at != std::string::npos; at = s.find("<rect ", at + 1)) {
        const size_t y = s.find(" y='", at);
        if (y != std::string::npos) ys.push_back(std::atoi(s.c_str() + y + 4));
    }
    return ys;
}

int occurrences(const std::string& s, const char* what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class PeopleCountE2E : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        config.SetAnalysisSize(kW, kH);
        config.SetFrameRate(10);
        config.SetIniString("RunMode", "OverheadLow");
        config.SetIniString("BGModel", "SpatioTemporal");
        config.SetIniString("STThreshold", "0.3");
        config.SetIniString("Fences", "96 x 72: 8,36 88,36");
        // A person of about 20 x 20 pixels everywhere.
        config.SetIniString("Ctr", "38,26,20,20");
        config.SetIniString("Vert", "38,0,20,20");
        config.SetIniString("Horz", "70,26,20,20");
    }
    void TearDown() override {
        if (engine) {
            EXPECT_EQ(lib.Destroy(engine), 0);
        }
    }
    // Plays the blob at the given top-left corners, one per frame; returns all documents.
    std::string play(const std::vector<std::pair<int, int>>& at) {
        std::string all;
        DllData frame(kW, kH);
        for (const auto& p : at) {
            uint8_t* y = frame.GetImage();
            std::memset(y, 60, static_cast<size_t>(kW) * kH);
            std::memset(y + kW * kH, 128, frame.GetImageSize() - static_cast<size_t>(kW) * kH);
            for (int r = 0; r < 24; ++r)
                for (int c = 0; c < 24; ++c) {
                    const int yy = p.second + r, xx = p.first + c;
                    if (yy >= 0 && yy < kH && xx >= 0 && xx < kW) y[yy * kW + xx] = ((r / 4 + c / 4) % 2) ? 230 : 120;
                }
            frame.SetTime(m_time);
            m_time += kTenth;
            EXPECT_EQ(lib.Process(engine, &frame), 0);
            all += frame.GetXML();
        }
        return all;
    }
    DllConfigDataAlg_5_0 config;
    void* engine = nullptr;
    int64_t m_time = 0;
};

std::vector<std::pair<int, int>> crossing(int dy) {
    std::vector<std::pair<int, int>> f;
    const int from = dy > 0 ? -30 : kH + 6, to = dy > 0 ? kH + 6 : -30;
    for (int t = 0; t < 30; ++t) f.push_back({36, from});
    for (int y = from; dy > 0 ? y < to : y > to; y += dy) f.push_back({36, y});
    for (int t = 0; t < 30; ++t) f.push_back({36, to});
    return f;
}

TEST_F(PeopleCountE2E, CrossingsDownAndUpAreReportedAsPersons) {
    ASSERT_EQ(lib.Init(&config, &engine, false), 0);
    const std::string down = play(crossing(2));
    // One person: the tracker reports each counted person with ten object elements.
    EXPECT_EQ(occurrences(down, "<object id="), 10) << down;
    EXPECT_EQ(occurrences(down, "Person"), 10);
    // Five times where the person came from, then five times where it went: above the line, then below.
    const std::vector<int> ys = rectRows(down);
    ASSERT_EQ(ys.size(), 10u);
    EXPECT_LT(ys[0], 36);
    EXPECT_GT(ys[9], 36);
    const std::string up = play(crossing(-2));
    EXPECT_EQ(occurrences(up, "<object id="), 10) << up;
    const std::vector<int> upYs = rectRows(up);
    ASSERT_EQ(upYs.size(), 10u);
    EXPECT_GT(upYs[0], 36);
    EXPECT_LT(upYs[9], 36);
    // Reported persons are deleted again after six seconds.
    EXPECT_GE(occurrences(down + up, "<delete id="), 1);
    const std::string still = play(std::vector<std::pair<int, int>>(80, {10, 10}));
    EXPECT_EQ(occurrences(still, "<object id="), 0);
}

TEST_F(PeopleCountE2E, NoLineConfiguredRunsWithoutCounting) {
    config.RemoveIni("Fences");
    lensward::hostlog::ScopedCapture capture;
    ASSERT_EQ(lib.Init(&config, &engine, false), 0);
    const std::string docs = play(crossing(2));
    EXPECT_EQ(occurrences(docs, "<object id="), 0);
    EXPECT_EQ(occurrences(docs, "<frame"), static_cast<int>(crossing(2).size()));
    int errors = 0;
    for (const auto& l : capture.lines())
        if (l.level == 2 && l.text.find("There should only be one fence") != std::string::npos) ++errors;
    EXPECT_EQ(errors, 1);
}

}  // namespace
