#include "background/codebook.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hostapi/log.h"

using namespace lensward;

namespace {

// A small uniform image with a padded step, its foreground and the model
// configured with the keys' default texts, as the engine configures it.
class CodebookSeq {
public:
    static constexpr int W = 5, H = 4, Step = 9;
    BgModel* m = nullptr;
    std::vector<uint8_t> img = std::vector<uint8_t>(Step * H, 0);
    std::vector<uint8_t> fg = std::vector<uint8_t>(Step * H, 77);
    int64_t t = 0;

    explicit CodebookSeq(int fps, std::vector<std::pair<std::string, std::string>> extra = {}) {
        EXPECT_EQ(CreateBgCodebook(&m, W, H, fps, 10, 0), 0);
        const char* names[16];
        const char* defs[16];
        int32_t n = 0;
        m->GetParams(m, names, defs, &n);
        std::vector<std::string> values(defs, defs + n);
        for (auto& [k, v] : extra)
            for (int i = 0; i < n; ++i)
                if (k == names[i]) values[i] = v;
        std::vector<const char*> vp;
        for (auto& v : values) vp.push_back(v.c_str());
        m->SetParams(m, names, vp.data(), n);
    }
    ~CodebookSeq() { m->Release(m); }
    // One frame of grey level v; returns the foreground of pixel (1, 1).
    int frame(int v, const uint8_t* maskValue = nullptr) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) img[y * Step + x] = static_cast<uint8_t>(v);
        m->Process(m, img.data(), Step, fg.data(), Step, 0, t);
        std::vector<uint8_t> mask(Step * H, maskValue ? *maskValue : 0);
        m->UpdateBackground(m, img.data(), Step, fg.data(), Step, 0, t, maskValue ? mask.data() : nullptr,
                            maskValue ? Step : 0);
        t += 400000;
        return fg[1 * Step + 1];
    }
    CodebookWord word(int layer, int slot) {
        CodebookWord w{};
        EXPECT_TRUE(codebookWord(m, layer, slot, 1, 1, &w));
        return w;
    }
    std::vector<int> longTermRanks() {
        std::vector<int> r;
        for (int s = 0; s < 3; ++s)
            if (word(0, s).rank != 255) r.push_back(word(0, s).rank);
        return r;
    }
};

}  // namespace

TEST(Codebook, LearnsQuietlyThenFadesANewLevelAndPromotesIt) {
    CodebookSeq c(5);  // learn 1 s = 5 frames; move after 30 s = 150 frames; floor 50
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.frame(40), 77) << "learning frame " << i;
    EXPECT_EQ(c.frame(40), 0);
    std::vector<int> levels;
    for (int i = 0; i < 160; ++i) levels.push_back(c.frame(120));
    EXPECT_EQ(levels[0], 200);
    EXPECT_EQ(levels[1], 199);
    EXPECT_EQ(levels[149], 51);
    EXPECT_EQ(levels[150], 50);  // the floor
    // Promoted at the first UpdateBackground after its age passed 150 frames.
    EXPECT_EQ(levels[151], 50);
    EXPECT_EQ(levels[152], 0);
    EXPECT_EQ(c.frame(40), 200) << "the old level, absent for 30 s, was forgotten";
}

TEST(Codebook, ATrackedObjectPostponesPromotion) {
    CodebookSeq c(5);
    for (int i = 0; i < 7; ++i) c.frame(40);
    const uint8_t tracked = 255;
    for (int i = 0; i < 200; ++i) c.frame(120, &tracked);
    EXPECT_NE(c.frame(120, &tracked), 0);
    EXPECT_EQ(c.word(0, 1).rank, 255) << "no second long-term codeword while tracked";
}

TEST(Codebook, SpanOfFiftyIsNotWidenedButMatches) {
    CodebookSeq c(5);
    c.frame(100);
    c.frame(140);  // within the ratio band: widened to [100, 140]
    EXPECT_EQ(c.word(0, 0).low, 100);
    EXPECT_EQ(c.word(0, 0).high, 140);
    for (int i = 0; i < 5; ++i) c.frame(100);
    EXPECT_EQ(c.frame(90), 0) << "matched";
    EXPECT_EQ(c.word(0, 0).low, 100) << "not widened to a span of 50";
}

TEST(Codebook, TheLastLongTermCodewordSurvivesAndItsRunWraps) {
    CodebookSeq c(1, {{"TimeToDeleteLTSec", "2"}, {"TimeToMoveSTToLTSec", "100000"}, {"TimeToDeleteSTSec", "100000"}});
    c.frame(40);
    c.frame(40);
    for (int i = 0; i < 65536 + 10; ++i) c.frame(200);
    const CodebookWord w = c.word(0, 0);
    EXPECT_EQ(w.low, 40);
    EXPECT_EQ(w.rank, 0);
    EXPECT_LT(w.run, 100) << "the 16-bit run counter wrapped";
}

TEST(Codebook, PromotionKeepsLongTermRanksAPermutation) {
    CodebookSeq c(25);  // learning lasts 26 frames
    for (int i = 0; i < 20; ++i) c.frame(40);
    for (int i = 0; i < 40; ++i) c.frame(i % 2 ? 40 : 120);
    const int cycle[] = {120, 40, 120, 40, 120, 220};
    bool promoted = false;
    for (int i = 0; i < 6 * 400 && !promoted; ++i) {
        c.frame(cycle[i % 6]);
        for (int s = 0; s < 3; ++s)
            if (c.word(0, s).rank != 255 && c.word(0, s).low >= 200) promoted = true;
    }
    ASSERT_TRUE(promoted);
    std::vector<int> r = c.longTermRanks();
    std::set<int> uniq(r.begin(), r.end());
    EXPECT_EQ(uniq.size(), r.size());
    for (size_t k = 0; k < r.size(); ++k) EXPECT_TRUE(uniq.count(static_cast<int>(k))) << "rank " << k;
    EXPECT_EQ(c.frame(40), 0);
    EXPECT_EQ(c.frame(120), 0);
    EXPECT_EQ(c.frame(220), 0);
}

TEST(Codebook, InterfaceAnswers) {
    CodebookSeq c(5, {{"ContrastThresh", "25"}, {"CreateBGImg", "2"}});
    EXPECT_EQ(c.m->GetType(c.m), 4);
    int32_t step = 7;
    EXPECT_EQ(c.m->GetBackground(c.m, &step), nullptr);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(c.m->IsForegroundLevel(c.m, 176), 1);
    EXPECT_EQ(c.m->IsForegroundLevel(c.m, 175), 0);
    int32_t lo = 0, hi = 0;
    c.m->GetFillDeltas(c.m, &lo, &hi);
    EXPECT_EQ(lo, 255);
    EXPECT_EQ(hi, 48);
    EXPECT_EQ(c.m->GetMotionImage, nullptr);
    EXPECT_EQ(c.m->CheckSuddenMovement, nullptr);
}

TEST(Codebook, RefusesBadSettingsAndSizes) {
    std::vector<std::string> lines;
    hostlog::setSink([](uint32_t level, const char* l, void* u) {
        if (level == 2) static_cast<std::vector<std::string>*>(u)->emplace_back(l);
    }, &lines);
    {
        CodebookSeq c(5, {{"BGTolleranceAlpha", "0"}});
        for (int i = 0; i < 8; ++i) c.frame(40);
        EXPECT_EQ(c.frame(40), 0) << "the previous alpha stayed";
    }
    CodebookSeq inf(5, {{"BGTolleranceAlpha", "-inf"}, {"BGTolleranceBeta", "inf"}, {"TimeToMoveSTToLTSec", "-5"}});
    for (int i = 0; i < 8; ++i) inf.frame(40);
    EXPECT_EQ(inf.frame(40), 0);
    BgModel* m = reinterpret_cast<BgModel*>(1);
    EXPECT_NE(CreateBgCodebook(&m, 10, 10, 0, 10, 0), 0);
    EXPECT_EQ(m, nullptr);
    hostlog::setSink(nullptr, nullptr);
    EXPECT_GE(lines.size(), 3u);
}

TEST(Codebook, BackgroundImageFollowsTheLongTermLevel) {
    CodebookSeq c(5);
    for (int i = 0; i < 10; ++i) c.frame(80);
    int32_t step = 0;
    const uint8_t* bg = c.m->GetBackground(c.m, &step);
    ASSERT_NE(bg, nullptr);
    EXPECT_GE(step, CodebookSeq::W);
    EXPECT_EQ(bg[2 * step + 3], 80);
}
