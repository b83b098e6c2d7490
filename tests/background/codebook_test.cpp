#include "background/codebook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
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

    // configure = false leaves the creator's built-in values (no SetParams).
    explicit CodebookSeq(int fps, std::vector<std::pair<std::string, std::string>> extra = {},
                         bool configure = true) {
        EXPECT_EQ(CreateBgCodebook(&m, W, H, fps, 10, 0), 0);
        if (!configure) return;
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
    // One frame of grey level v (the pixels other than (1, 1) at `others` when it
    // is given, or with `checker` those with x + y odd); returns the foreground
    // of pixel (1, 1).
    int frame(int v, const uint8_t* maskValue = nullptr, int others = -1, bool checker = false) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool own = others < 0 || (checker ? (x + y) % 2 == 0 : x == 1 && y == 1);
                img[y * Step + x] = static_cast<uint8_t>(own ? v : others);
            }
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

namespace {

// One pixel of the model written out plainly from its rules, for uniform
// frames (the scene's deviation is 0, so the tolerance is 20 below grey 128
// and 10 from it). Fields as the model keeps them: 8-bit levels and ranks
// (255 empty), 16-bit runs, 32-bit frame counts.
struct RefCodebook {
    struct Word {
        int low = 0, high = 0, rank = 255;
        uint16_t run = 0;
        uint32_t first = 0, last = 0;
    };
    struct Layer {
        std::vector<Word> w;
        int count() const {
            int n = 0;
            while (n < static_cast<int>(w.size()) && w[n].rank != 255) ++n;
            return n;
        }
    };
    Layer lt{std::vector<Word>(3)}, st{std::vector<Word>(4)};
    int64_t a, ia, b, moveFrames, deleteLT, deleteST, learnFrames, floor;
    int fps, rate;
    uint32_t fc = 0;
    int tol = 10;
    int bg = 0, acc = 0, source = 255;

    RefCodebook(int fps_, double alpha, double beta, int rate_, int delLT, int delST, int move,
                int learn)
        : a(static_cast<int64_t>(alpha * 256)), ia(static_cast<int64_t>(256 / alpha)),
          b(static_cast<int64_t>(beta * 256)), moveFrames(int64_t{move} * fps_),
          deleteLT(int64_t{delLT} * fps_), deleteST(int64_t{delST} * fps_),
          learnFrames(int64_t{learn} * fps_), floor(std::max<int64_t>(200 - moveFrames, 10)),
          fps(fps_), rate(rate_) {}

    bool matches(const Word& c, int v) const {
        const int64_t lowRatio = (((a + 76) * c.high) >> 8) % 256;
        int64_t up = std::min((b * c.high) >> 8, (ia * c.low) >> 8);
        if (up > 255) up = 255;
        const int64_t lower = std::min<int64_t>(lowRatio, c.low - std::min(c.low, tol));
        const int64_t upper = std::max<int64_t>(c.high + std::min(255 - c.high, tol), up);
        return lower <= v && v <= upper;
    }
    int search(const Layer& l, int v) const {
        for (int r = 0;; ++r) {
            int s = -1;
            for (int k = 0; k < static_cast<int>(l.w.size()); ++k)
                if (l.w[k].rank == r && s < 0) s = k;
            if (s < 0) return -1;
            if (matches(l.w[s], v)) return s;
        }
    }
    static void widen(Word& c, int v) {
        if (std::max(c.high, v) - std::min(c.low, v) < 50) {
            c.low = std::min(c.low, v);
            c.high = std::max(c.high, v);
        }
    }
    void add(Layer& l, int v, bool longTerm) {
        const int n = static_cast<int>(l.w.size());
        int t = 0;
        while (t < n && l.w[t].rank != 255 && l.w[t].rank != n - 1) ++t;
        if (t == n) return;
        for (int k = 0; k < n && l.w[k].rank != 255; ++k)
            if (k != t) ++l.w[k].rank;
        l.w[t] = Word{v, v, 0, static_cast<uint16_t>(longTerm ? std::max<uint32_t>(fc, 1) - 1 : 0),
                      fc, fc};
    }
    static void rerank(Layer& l, int i, uint32_t gap) {
        l.w[i].run = static_cast<uint16_t>(gap);
        int largest = -1;
        for (int k = 0; k < static_cast<int>(l.w.size()); ++k) {
            Word& o = l.w[k];
            if (k == i || o.rank <= l.w[i].rank || o.rank > 254 || o.run >= gap) continue;
            largest = std::max(largest, o.rank);
            --o.rank;
        }
        if (largest >= 0) l.w[i].rank = largest;
    }
    static void remove(Layer& l, int s) {
        const int n = l.count();
        for (int k = 0; k < n; ++k)
            if (l.w[k].rank > l.w[s].rank) --l.w[k].rank;
        if (s != n - 1) l.w[s] = l.w[n - 1];
        l.w[n - 1] = Word{};
    }
    void age(Layer& l, int64_t deleteFrames, bool keepLast) {
        for (int s = 0; s < static_cast<int>(l.w.size()) && l.w[s].rank != 255; ++s) {
            const uint32_t gap = fc - l.w[s].last;
            if (l.w[s].run < gap) {
                rerank(l, s, gap);
                if (l.w[s].run > deleteFrames && (!keepLast || l.w[1].rank != 255)) remove(l, s);
            }
        }
    }
    void setBackground(int v, int s) {
        bg = v;
        acc = v * 256;
        if (s >= 0) source = s;
    }
    // Returns the foreground level, or -1 where the foreground is not written.
    int process(int v) {
        if (fc < 10 || fc % (5 * fps) == 0) tol = v < 128 ? 20 : 10;
        int fg = -1;
        if (fc > learnFrames) {
            const int s = search(lt, v);
            if (s >= 0) {
                widen(lt.w[s], v);
                lt.w[s].last = fc;
                fg = 0;
                if (bg == 0 || source != s) {
                    setBackground(v, s);
                } else {
                    acc = ((1024 - rate) * acc + v * 256 * rate) / 1024;
                    bg = acc >> 8;
                }
            } else {
                const int t = search(st, v);
                if (t >= 0) {
                    widen(st.w[t], v);
                    st.w[t].last = fc;
                    const int64_t age = fc - st.w[t].first;
                    fg = static_cast<int>(age > moveFrames ? floor : std::max(200 - age, floor));
                } else {
                    add(st, v, false);
                    fg = 200;
                }
            }
            age(lt, deleteLT, true);
            age(st, deleteST, false);
        } else {
            const int s = search(lt, v);
            if (s >= 0) {
                widen(lt.w[s], v);
                lt.w[s].last = fc;
                setBackground(v, s);
            } else {
                add(lt, v, true);
                setBackground(v, -1);
            }
            age(lt, deleteLT, true);
        }
        ++fc;
        return fg;
    }
    void promote(int j) {
        int t = 0;
        while (t < 3 && lt.w[t].rank != 255 && lt.w[t].rank != 2) ++t;
        if (t == 3) return;
        const int former = lt.w[t].rank;
        const Word& src = st.w[j];
        lt.w[t].low = src.low;
        lt.w[t].high = src.high;
        lt.w[t].run = src.run;
        lt.w[t].first = src.first;
        lt.w[t].last = src.last;
        int p = 0;
        for (int k = 0; k < 3; ++k) {
            Word& o = lt.w[k];
            if (k == t || o.rank == 255) continue;
            if (o.rank > former) --o.rank;
            if (o.run > lt.w[t].run)
                ++o.rank;
            else
                p = std::max(p, o.rank + 1);
        }
        lt.w[t].rank = p;
        // The rule can repeat ranks or skip 0; they are renumbered in (rank, slot) order.
        std::vector<int> order;
        for (int k = 0; k < 3; ++k)
            if (lt.w[k].rank != 255) order.push_back(k);
        std::stable_sort(order.begin(), order.end(),
                         [&](int x, int y) { return lt.w[x].rank < lt.w[y].rank; });
        for (size_t r = 0; r < order.size(); ++r) lt.w[order[r]].rank = static_cast<int>(r);
        remove(st, j);
        bg = 0;
        acc = 0;
        source = 255;
    }
    void update(int mask) {  // mask -1: none
        for (int j = 0; j < 4 && st.w[j].rank != 255; ++j) {
            Word& c = st.w[j];
            if (static_cast<int64_t>(c.last - c.first) <= moveFrames) continue;
            if (mask < 250)
                promote(j);
            else
                c.first = static_cast<uint32_t>(c.last - moveFrames + 5);
        }
    }
};

void expectSameWord(const CodebookWord& got, const RefCodebook::Word& want, const char* layer,
                    int slot) {
    SCOPED_TRACE(testing::Message() << layer << " slot " << slot);
    EXPECT_EQ(got.rank, want.rank);
    if (want.rank == 255) return;
    EXPECT_EQ(got.low, want.low);
    EXPECT_EQ(got.high, want.high);
    EXPECT_EQ(got.run, want.run);
    EXPECT_EQ(got.first, want.first);
    EXPECT_EQ(got.last, want.last);
}

}  // namespace

// Long random sequences of uniform frames over a few grey levels, held for a
// few frames at a time, with short periods so that codewords are added,
// re-ranked, deleted and promoted many times; the engine's mask comes and goes.
// Foreground, codewords and background image follow the plain reading above.
TEST(Codebook, FollowsItsRulesOverLongSequences) {
    struct Keys {
        const char* alpha;
        const char* beta;
        int rate, delLT, delST, move, learn;
    };
    const Keys keySets[] = {{"0.7", "1.5", 5, 4, 2, 3, 1},
                            {"0.4", "1.2", 300, 2, 1, 2, 2},
                            {"0.9", "1.8", 1000, 6, 3, 1, 1},
                            {"0.6", "1.5", 50, 3, 0, 4, 0},
                            // The creator's built-in values, without SetParams, at 1 fps.
                            {"0.4", "1.5", 5, 120, 5, 20, 1},
                            // Long lives and quick promotion: full layers.
                            {"0.7", "1.5", 5, 30, 30, 2, 1},
                            // A long learning period that deletes as it goes.
                            {"0.7", "1.5", 5, 1, 2, 3, 10}};
    const int levels[] = {0, 8, 40, 46, 60, 100, 118, 127, 128, 140, 149, 170, 200, 230, 250};
    const int masks[] = {-1, -1, 0, 249, 250, 255};
    for (int set = 0; set < 7; ++set) {
        const Keys& k = keySets[set];
        SCOPED_TRACE(testing::Message() << "key set " << set);
        const bool builtIn = set == 4;
        const int fps = builtIn ? 1 : 2;
        CodebookSeq c(fps,
                      {{"BGTolleranceAlpha", k.alpha},
                       {"BGTolleranceBeta", k.beta},
                       {"BGImgUpdateRate", std::to_string(k.rate)},
                       {"TimeToDeleteLTSec", std::to_string(k.delLT)},
                       {"TimeToDeleteSTSec", std::to_string(k.delST)},
                       {"TimeToMoveSTToLTSec", std::to_string(k.move)},
                       {"InitLTLearnTimeSec", std::to_string(k.learn)}},
                      !builtIn);
        if (builtIn) {
            EXPECT_EQ(c.m->IsForegroundLevel(c.m, 201), 1);  // ContrastThresh 0
            EXPECT_EQ(c.m->IsForegroundLevel(c.m, 200), 0);
        }
        RefCodebook ref(fps, std::atof(k.alpha), std::atof(k.beta), k.rate, k.delLT, k.delST,
                        k.move, k.learn);
        std::mt19937 rng(100 + set);
        int v = levels[0], mask = -1, fgWant = 77;
        for (int f = 0; f < 600; ++f) {
            if (rng() % 3 == 0) v = levels[rng() % 15];
            if (rng() % 5 == 0) mask = masks[rng() % 6];
            const uint8_t m8 = static_cast<uint8_t>(mask);
            const int fg = c.frame(v, mask < 0 ? nullptr : &m8);
            const int r = ref.process(v);
            if (r >= 0) fgWant = r;
            ref.update(mask);
            ASSERT_EQ(fg, fgWant) << "frame " << f << ", level " << v;
            int32_t step = 0;
            const uint8_t* bg = c.m->GetBackground(c.m, &step);
            ASSERT_EQ(bg[step + 1], ref.bg) << "frame " << f;
            for (int s = 0; s < 3; ++s) expectSameWord(c.word(0, s), ref.lt.w[s], "long-term", s);
            for (int s = 0; s < 4; ++s) expectSameWord(c.word(1, s), ref.st.w[s], "short-term", s);
            ASSERT_FALSE(HasFailure()) << "frame " << f;
        }
    }
}

TEST(Codebook, TableRowSettingsListAndContrastByte) {
    CodebookSeq c(5);
    BgModel* m = c.m;
    for (void* p : {(void*)m->Reset, (void*)m->Release, (void*)m->GetType, (void*)m->GetBackground,
                    (void*)m->Process, (void*)m->UpdateBackground, (void*)m->GetParams,
                    (void*)m->SetParams, (void*)m->IsForegroundLevel, (void*)m->GetFillDeltas})
        EXPECT_NE(p, nullptr);
    for (void* p : {(void*)m->GetMotionImage, (void*)m->GetForegroundCount, (void*)m->ProcessAndLearn,
                    (void*)m->Reserved, (void*)m->CheckSuddenMovement, (void*)m->SetShadowWindow})
        EXPECT_EQ(p, nullptr);
    const char* names[16];
    const char* defs[16];
    int32_t n = 0;
    EXPECT_EQ(c.m->GetParams(c.m, names, defs, &n), 0);
    const char* wantNames[] = {"BGTolleranceAlpha", "BGTolleranceBeta",    "CreateBGImg",
                               "BGImgUpdateRate",   "TimeToDeleteLTSec",   "TimeToDeleteSTSec",
                               "TimeToMoveSTToLTSec", "InitLTLearnTimeSec", "ContrastThresh"};
    const char* wantDefaults[] = {"0.7", "1.5", "1", "5", "30", "5", "30", "1", "25"};
    ASSERT_EQ(n, 9);
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(names[i], wantNames[i]);
        EXPECT_STREQ(defs[i], wantDefaults[i]);
    }
    // ContrastThresh keeps its low 8 bits: 281 is 25, so levels from 176 seed.
    const char* key[] = {"ContrastThresh"};
    const char* value[] = {"281"};
    c.m->SetParams(c.m, key, value, 1);
    EXPECT_EQ(c.m->IsForegroundLevel(c.m, 176), 1);
    EXPECT_EQ(c.m->IsForegroundLevel(c.m, 175), 0);
}

// The match test at its bounds, for one-level codewords learned over the first
// fps + 1 frames and a uniform probe on the first detection frame (so the
// tolerance is the probe's: 20 below grey 128, else 10). By hand, with
// a = trunc(256 alpha), ia = trunc(256 / alpha), b = trunc(256 beta):
// lower = min(((a + 76) H >> 8) mod 256, L - tol), upper = max(H + tol, min(b H >> 8, ia L >> 8, 255)).
TEST(Codebook, MatchTestBounds) {
    struct Case {
        const char* alpha;
        int low, high;  // the codeword, learned from these two levels
        int probe;
        bool match;
        const char* beta = "1.5";
    };
    const Case cases[] = {
        // a 179, ia 365, b 384; 100: lower min(99, 80) = 80, upper max(110, min(150, 142)) = 142.
        {"0.7", 100, 100, 79, false},  {"0.7", 100, 100, 80, true},
        {"0.7", 100, 100, 142, true},  {"0.7", 100, 100, 143, false},
        // a 102, ia 640; 100: lower min(69, 80) = 69, upper max(110, min(150, 250)) = 150.
        {"0.4", 100, 100, 68, false},  {"0.4", 100, 100, 69, true},
        {"0.4", 100, 100, 150, true},  {"0.4", 100, 100, 151, false},
        // 200: lower min(139, 180) = 139; min(300, 500) caps at 255.
        {"0.4", 200, 200, 138, false}, {"0.4", 200, 200, 139, true},
        {"0.4", 200, 200, 255, true},
        // a 307, ia 213; 200: 383 x 200 >> 8 = 299 is 43 modulo 256; upper max(210, 166).
        {"1.2", 200, 200, 42, false},  {"1.2", 200, 200, 43, true},
        {"1.2", 200, 200, 210, true},  {"1.2", 200, 200, 211, false},
        // [100, 120]: upper max(130, min(384 x 120 >> 8 = 180, 365 x 100 >> 8 = 142)).
        {"0.7", 100, 120, 142, true},  {"0.7", 100, 120, 143, false},
        // a = trunc(153.6) = 153: 229 x 200 >> 8 = 178 (not 179 as 154 would give).
        {"0.6", 200, 200, 178, true},  {"0.6", 200, 200, 177, false},
        // b = trunc(460.8) = 460: 460 x 100 >> 8 = 179 (not 180 as 461 would give).
        {"0.4", 100, 100, 179, true, "1.8"}, {"0.4", 100, 100, 180, false, "1.8"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << k.alpha << ", [" << k.low << ", " << k.high
                                        << "], probe " << k.probe);
        CodebookSeq c(5, {{"BGTolleranceAlpha", k.alpha}, {"BGTolleranceBeta", k.beta}});
        for (int f = 0; f < 6; ++f) c.frame(f % 2 ? k.high : k.low);
        ASSERT_EQ(c.word(0, 0).low, k.low);
        ASSERT_EQ(c.word(0, 0).high, k.high);
        EXPECT_EQ(c.frame(k.probe), k.match ? 0 : 200);
    }
}

// The tolerance follows the whole frame's mean and deviation in the first ten
// frames and then every 5 seconds (fc a multiple of 25 at 5 fps). Pixel (1, 1)
// has the codeword 118 (lower 98 with tolerance 20, 108 with 10) or 100
// (lower 80 or 90); the other pixels set the scene.
TEST(Codebook, ToleranceFollowsTheSceneOnSchedule) {
    struct Run {
        int count, pixel, others;
        bool checker = false;  // half the pixels at `pixel`, half at `others`
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;  // the last frame is the probe
        int fg;
    };
    const Case cases[] = {
        // Probe on frame 6 (its own statistics): the scene 50 gives 20, 200 gives 10.
        {"dark scene, lower 98", {{6, 118, 118}, {1, 98, 50}}, 0},
        {"dark scene, 97 is out", {{6, 118, 118}, {1, 97, 50}}, 200},
        {"bright scene, lower 108", {{6, 118, 118}, {1, 108, 200}}, 0},
        {"bright scene, 107 is out", {{6, 118, 118}, {1, 107, 200}}, 200},
        // Half 100, half 44: 2 x 28 + 72 = 128 exactly, not below: 10. Half 45: 127.5: 20.
        {"2 sd + mean = 128", {{6, 118, 118}, {1, 100, 44, true}}, 200},
        {"2 sd + mean = 127.5", {{6, 118, 118}, {1, 100, 45, true}}, 0},
        // Frame 9 (dark) still sets it, frame 10 (bright) does not.
        {"frames 9 and 10", {{9, 100, 250}, {1, 100, 100}, {1, 85, 250}}, 0},
        // Frames 10 to 24 keep the bright scene's 10; frame 25 (dark) sets 20.
        {"every five seconds", {{25, 100, 250}, {1, 85, 50}}, 0},
        {"not between", {{24, 100, 250}, {1, 100, 50}, {1, 85, 250}}, 200},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CodebookSeq c(5);
        int fg = -1;
        for (const Run& r : k.runs)
            for (int i = 0; i < r.count; ++i) fg = c.frame(r.pixel, nullptr, r.others, r.checker);
        EXPECT_EQ(fg, k.fg);
    }
}

// Reset empties both layers, the background image and the frame count.
TEST(Codebook, ResetForgetsEverything) {
    CodebookSeq c(5, {{"InitLTLearnTimeSec", "0"}});
    for (int i = 0; i < 20; ++i) c.frame(i < 10 ? 60 : 180);
    ASSERT_NE(c.word(1, 0).rank, 255);
    c.m->Reset(c.m, nullptr, 0);
    for (int layer = 0; layer < 2; ++layer)
        for (int s = 0; s < (layer ? 4 : 3); ++s) EXPECT_EQ(c.word(layer, s).rank, 255);
    int32_t step = 0;
    const uint8_t* bg = c.m->GetBackground(c.m, &step);
    for (int y = 0; y < CodebookSeq::H; ++y)
        for (int x = 0; x < CodebookSeq::W; ++x) EXPECT_EQ(bg[y * step + x], 0);
    // Frame 0 learns 100 again (foreground untouched); frame 1 detects and 110
    // matches slot 0, which did not set the pixel since the Reset: the image
    // restarts at 110 rather than blending.
    c.fg.assign(c.fg.size(), 77);
    EXPECT_EQ(c.frame(100), 77);
    EXPECT_EQ(c.frame(110), 0);
    EXPECT_EQ(bg[step + 1], 110);
}

// Lifetimes, frame by frame at 5 fps (runs of uniform frames; the last one is
// the probe, whose foreground is given).
TEST(Codebook, CodewordLifetimes) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> keys;
        std::vector<std::pair<int, int>> runs;  // (frames, level)
        int fg;
        int fps = 5;
        bool builtIn = false;  // no SetParams: the creator's values
    };
    const Case cases[] = {
        // Short-term 120 seen at frame 7: deleted once its absence exceeds 25 frames.
        {"short-term absent 26 frames", {}, {{7, 40}, {1, 120}, {25, 40}, {1, 120}}, 200 - 26},
        {"short-term absent 27 frames", {}, {{7, 40}, {1, 120}, {26, 40}, {1, 120}}, 200},
        // Long-term 200 learned at frame 3 (run 2); deleted when absent more than 10.
        {"long-term absent 11 frames", {{"TimeToDeleteLTSec", "2"}}, {{3, 40}, {1, 200}, {10, 40}, {1, 200}}, 0},
        {"long-term absent 12 frames", {{"TimeToDeleteLTSec", "2"}}, {{3, 40}, {1, 200}, {11, 40}, {1, 200}}, 200},
        // Learned at frame 15 with run 14 (fc - 1): its first re-rank is at an absence of
        // 15 frames (frame 30), which deletes it (15 > 5).
        {"learned run is fc - 1", {{"InitLTLearnTimeSec", "3"}, {"TimeToDeleteLTSec", "1"}},
         {{15, 40}, {1, 200}, {15, 40}, {1, 200}}, 200},
        // Learning ages the long-term layer too: 200 (frame 0) goes at frame 6.
        {"ageing while learning", {{"InitLTLearnTimeSec", "3"}, {"TimeToDeleteLTSec", "1"}},
         {{1, 200}, {15, 40}, {1, 200}}, 200},
        // With no short-term lifetime a codeword goes after one frame of absence
        // (it starts with run 0).
        {"short-term run starts at 0", {{"TimeToDeleteSTSec", "0"}}, {{7, 40}, {1, 120}, {1, 40}, {1, 120}}, 200},
        // moveFrames 200: the floor is 10, reached at age 190.
        {"floor 10, age 189", {{"TimeToMoveSTToLTSec", "40"}}, {{7, 40}, {190, 120}}, 11},
        {"floor 10, age 190", {{"TimeToMoveSTToLTSec", "40"}}, {{7, 40}, {191, 120}}, 10},
        // Widening stops below a span of 50 (alpha 0.4: 100 matches up to 150, and
        // [100, 149] up to 223, [100, 150] up to 225).
        {"span 49 widens", {{"BGTolleranceAlpha", "0.4"}}, {{6, 100}, {1, 149}, {1, 200}}, 0},
        {"span 50 does not", {{"BGTolleranceAlpha", "0.4"}}, {{6, 100}, {1, 150}, {1, 151}}, 200},
        // Built in at 1 fps: long-term codewords live 120 frames of absence.
        {"built-in, absent 120 frames", {}, {{1, 40}, {1, 200}, {120, 40}, {1, 200}}, 0, 1, true},
        {"built-in, absent 121 frames", {}, {{1, 40}, {1, 200}, {121, 40}, {1, 200}}, 200, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CodebookSeq c(k.fps, k.keys, !k.builtIn);
        int fg = -1;
        for (const auto& [n, v] : k.runs)
            for (int i = 0; i < n; ++i) fg = c.frame(v);
        EXPECT_EQ(fg, k.fg);
    }
}
