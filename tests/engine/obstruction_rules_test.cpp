// The thresholds of the engine's obstruction test: how many of the strongest
// edges the block comparison keeps, how its edge densities spread across row
// ends, how many alike blocks preserve the scene, and how much of a frame must
// differ from its predecessor.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "obstruction_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

constexpr uint8_t kBright = 255;

// A bright vertical segment at column x over rows [y0, y1] of a half-size image.
void segment(cv::Mat& half, int x, int y0, int y1, uint8_t value = kBright) {
    half(cv::Rect(x, y0, 1, y1 - y0 + 1)).setTo(value);
}

// The full-size frame whose even rows and columns are `half`.
cv::Mat fullSize(const cv::Mat& half) {
    cv::Mat full;
    cv::resize(half, full, cv::Size(half.cols * 2, half.rows * 2), 0, 0, cv::INTER_NEAREST);
    return full;
}

// Edge densities of the block interior as the comparison builds them: taps on
// the flattened index, so a tap past a row end lands on the neighbouring row.
struct Density {
    std::vector<float> map;
    float sum = 0.0f;
};
Density density(const std::vector<int>& edges, int rows, int cols) {
    Density d;
    const int n = rows * cols;
    d.map.assign(static_cast<size_t>(n), 0.0f);
    for (int k : edges) {
        const int r = k / cols, c = k % cols;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int t = (r + dy) * cols + (c + dx);
                if (t < 0 || t >= n) continue;
                const float w = 1.0f / static_cast<float>(dx * dx + dy * dy + 1);
                d.map[static_cast<size_t>(t)] += w;
                d.sum += w;
            }
    }
    return d;
}
float correlation(const Density& a, const Density& b) {
    float corr = 0.0f;
    const float ss = a.sum * b.sum;
    for (size_t k = 0; k < a.map.size(); ++k)
        if (a.map[k] != 0.0f && b.map[k] != 0.0f)
            corr += static_cast<float>(std::sqrt(static_cast<double>(a.map[k] * b.map[k]) / static_cast<double>(ss)));
    return corr;
}

}  // namespace

// A bright column beside an interior pixel gives it |gx| = 4 x 255 (edge byte
// 127), the pixels at a segment's ends get at most 2 x 255 (63). The
// comparison keeps the edges above the value at index N - max(R + C, N / 10)
// of the sorted edge bytes: with K equal edges of 127 and identical frames the
// block is alike (7) while K < max(R + C, N / 10), and nothing is kept (6) from
// K = max(R + C, N / 10) on. Interior segments of 252 give edges of 4 x 252 =
// 1008, byte 126 (g / 8), just below the 127s.
TEST(BlockStructureRules, KeepsTheStrongestMaxOfRowsPlusColumnsAndATenth) {
    struct Case {
        int width, height;  // analysis size: blocks of (W / 8) x (H / 6) half-size pixels
        int interiorSegments, rightRows;
        uint8_t want;
        uint8_t interiorValue = kBright;
    } cases[] = {
        // 18 x 18 interior: R + C = 36 > N / 10 = 32. K = 18 (left boundary) + rightRows.
        {160, 120, 0, 17, kBlockAlike},
        {160, 120, 0, 18, kBlockUnlike},
        // 78 x 78 interior: N / 10 = 608 > R + C = 156. K = 3 x 156 + 78 + rightRows.
        {640, 480, 3, 61, kBlockAlike},
        {640, 480, 3, 62, kBlockUnlike},
        // K = 35 and 36 edges of 126: the threshold is 126 and the 127s are kept
        // (as bytes of g / 16 both would be 63 and nothing would be kept).
        {160, 120, 1, 17, kBlockAlike, 252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", right rows " << c.rightRows);
        auto cfg = makeConfig(c.width, c.height, 1);
        ObstructionProbe e(cfg.get());
        const BlockRecord& b = e.m_blocks[5];
        cv::Mat half = grey(c.width / 2, c.height / 2, 0);
        segment(half, b.left, 0, half.rows - 1);                       // interior column 0, every row
        segment(half, b.right, b.top + 1, b.top + c.rightRows);        // interior column C - 1, rightRows rows
        for (int s = 0; s < c.interiorSegments; ++s)                   // both flanks, every row
            segment(half, b.left + 10 + 10 * s, 0, half.rows - 1, c.interiorValue);
        e.setHalfImages(half, half.clone());
        EXPECT_EQ(e.CompareBlockStructure(b), c.want);
    }
}

// The current block's edges run down its last interior column, the previous
// block's down its first: on the flattened index each previous edge sits one
// place after a current one, so the densities overlap across the row ends.
TEST(BlockStructureRules, DensityTapsWrapOntoTheNextRow) {
    auto cfg = makeConfig(160, 120, 1);
    ObstructionProbe e(cfg.get());
    const BlockRecord& b = e.m_blocks[5];
    const int R = b.bottom - b.top - 1, C = b.right - b.left - 1;
    cv::Mat current = grey(80, 60, 0), previous = grey(80, 60, 0);
    segment(current, b.right, 0, 59);
    segment(previous, b.left, 0, 59);
    std::vector<int> edgesA, edgesB;
    for (int r = 0; r < R; ++r) {
        edgesA.push_back(r * C + C - 1);
        edgesB.push_back(r * C);
    }
    const float corr = correlation(density(edgesA, R, C), density(edgesB, R, C));
    ASSERT_GT(corr, 0.85f) << "the wrapped densities are alike; kept in their rows they would not touch";
    e.setHalfImages(current, previous);
    EXPECT_EQ(e.CompareBlockStructure(b), kBlockAlike);
}

namespace {

// Half-size content of one block of a 160 x 120 analysis: every block
// structured; an alike block has the same left-boundary line in both frames,
// an unlike one a line 10 columns in (17 interior rows) in the previous frame.
void paintBlock(const BlockRecord& b, bool alike, cv::Mat& current, cv::Mat& previous) {
    segment(current, b.left, b.top, b.bottom);
    if (alike)
        segment(previous, b.left, b.top, b.bottom);
    else
        segment(previous, b.left + 10, b.top + 1, b.top + 17);
}

}  // namespace

// The first large frame of a run keeps the scene when more than half of the
// structured blocks are alike: seven of twelve do, six do not. The odd rows
// (not sampled by the comparison) differ everywhere, so a frame that passes
// the comparison counts as differing from its predecessor.
TEST(EngineObstructionRules, PreservedSceneNeedsMoreThanHalfTheBlocksAlike) {
    for (int alikeBlocks : {7, 6}) {
        SCOPED_TRACE(alikeBlocks);
        auto cfg = makeConfig(160, 120, 1);
        ObstructionProbe e(cfg.get());
        e.m_iBackoffRefFrame = -1000;
        cv::Mat current = grey(80, 60, 0), previous = grey(80, 60, 0);
        for (int i = 0; i < kBlockCount; ++i) paintBlock(e.m_blocks[i], i < alikeBlocks, current, previous);
        e.setHalfImages(current, previous);
        for (int i = 0; i < kBlockCount; ++i)
            ASSERT_EQ(e.CompareBlockStructure(e.m_blocks[i]), i < alikeBlocks ? kBlockAlike : kBlockUnlike) << i;

        cv::Mat prevFull = fullSize(previous), curFull = fullSize(current);
        for (int y = 1; y < 120; y += 2) {
            prevFull.row(y).setTo(0);
            curFull.row(y).setTo(200);
        }
        for (int x = 1; x < 160; x += 2) {  // nor the odd columns
            prevFull.col(x).setTo(0);
            curFull.col(x).setTo(200);
        }
        e.check(prevFull, 0);
        EXPECT_FALSE(e.check(curFull, 60));
        EXPECT_EQ(e.m_iConcurrentFrames, 1);
        EXPECT_EQ(e.m_iNumberFramesFromPrev, alikeBlocks == 7 ? 0 : 1);
    }
}

// A frame differs from its predecessor when more than (W x H) / 6 of its
// pixels differ by 30 or more: at 64 x 48 that is 513 pixels. The changed
// pixels lie in odd rows, so the block comparison sees two flat frames.
TEST(EngineObstructionRules, DifferingFrameNeedsMoreThanASixthAtThirtyOrMore) {
    struct Case {
        int pixels, step;
        int counted;
    } cases[] = {{513, 30, 1}, {512, 30, 0}, {513, 29, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pixels << " pixels by " << c.step);
        auto cfg = makeConfig(64, 48, 1);
        ObstructionProbe e(cfg.get());
        e.m_iBackoffRefFrame = -1000;
        const cv::Mat before = grey(64, 48, 100);
        cv::Mat after = before.clone();
        for (int k = 0; k < c.pixels; ++k) after.at<uint8_t>(1 + 2 * (k / 64), k % 64) = static_cast<uint8_t>(100 + c.step);
        e.check(before, 0);
        EXPECT_FALSE(e.check(after, 60));
        EXPECT_EQ(e.m_iConcurrentFrames, 1);
        EXPECT_EQ(e.m_iNumberFramesFromPrev, c.counted);
    }
}

// Structure is judged against L = max(R, C): a 20 x 16 block (18 x 14
// interior) of a 160 x 96 analysis has L = 18. Fixtures (strong edges, all of
// them |gx| + |gy| >= 186): "E" a line on the left boundary column plus a
// partial one on the right boundary column (17 or 18 strong edges, at the
// interior's first and last columns), "M" a line 10 columns in (27 or 28, in
// the middle columns), "A" a column of 93 on the even rows 10 columns in (28
// edges of exactly 186). E and M lie too far apart for their densities to
// meet, so a pair that reaches the layout comparison is unlike.
TEST(BlockStructureRules, StructureCountsAgainstTheLongerSide) {
    auto cfg = makeConfig(160, 96, 1);
    ObstructionProbe e(cfg.get());
    const BlockRecord& b = e.m_blocks[5];
    ASSERT_EQ(b.bottom - b.top - 1, 14);
    ASSERT_EQ(b.right - b.left - 1, 18);
    auto edge = [&](int strong) {  // 15 + k strong edges for a right line down to row top + k
        cv::Mat m = grey(80, 48, 0);
        segment(m, b.left, 0, 47);
        segment(m, b.right, 0, b.top + strong - 15);
        return m;
    };
    auto middle = [&](int strong) {  // 28 for a full line, 27 for rows top + 1 .. top + 11
        cv::Mat m = grey(80, 48, 0);
        if (strong == 28)
            segment(m, b.left + 10, 0, 47);
        else
            segment(m, b.left + 10, b.top + 1, b.top + (strong == 27 ? 11 : 6));  // 27 or 17
        return m;
    };
    cv::Mat exact = grey(80, 48, 0);
    for (int y = 0; y < 48; y += 2) exact.at<uint8_t>(y, b.left + 10) = 93;

    struct Case {
        const char* name;
        cv::Mat current, previous;
        uint8_t want;
    } cases[] = {
        {"lost: 17 < L, 28 > 1.5 L", edge(17), middle(28), kBlockLost},
        {"18 is not below L", edge(18), middle(28), kBlockUnlike},
        {"27 is not above 1.5 L", edge(17), middle(27), kBlockUnlike},
        {"gained: 28 > 1.5 L, 17 < L", middle(28), edge(17), kBlockGained},
        {"gained needs more than 27", middle(27), edge(17), kBlockUnlike},
        {"gained needs the previous below L", middle(28), edge(18), kBlockUnlike},
        {"flat: both below L", edge(17), edge(17), kBlockBothFlat},
        {"flat needs both below L", middle(17), edge(18), kBlockUnlike},
        {"an edge of 186 is strong", exact, edge(17), kBlockGained},
    };
    for (const Case& c : cases) {
        e.setHalfImages(c.current, c.previous);
        EXPECT_EQ(e.CompareBlockStructure(b), c.want) << c.name;
    }
}

// The alike threshold 0.85 on the density correlation: two blocks with the
// left boundary line and a short line 8 columns in over the first `rows`
// interior rows, moved by 3 columns in the previous frame. Worked from the
// text (Sobel edges, the kept ones above the threshold index, densities and
// their correlation) outside this code, the correlations are 0.862 for 4
// rows, 0.839 for 6 and 0.848 for 8 (where only the 127s are kept).
TEST(BlockStructureRules, AlikeAboveACorrelationOf085) {
    auto cfg = makeConfig(160, 120, 1);
    ObstructionProbe e(cfg.get());
    const BlockRecord& b = e.m_blocks[5];
    struct Case {
        int rows;
        uint8_t want;
    } cases[] = {{4, kBlockAlike}, {6, kBlockUnlike}, {8, kBlockUnlike}};
    for (const Case& c : cases) {
        cv::Mat current = grey(80, 60, 0), previous = grey(80, 60, 0);
        segment(current, b.left, 0, 59);
        segment(previous, b.left, 0, 59);
        segment(current, b.left + 8, b.top + 1, b.top + c.rows);
        segment(previous, b.left + 11, b.top + 1, b.top + c.rows);
        e.setHalfImages(current, previous);
        EXPECT_EQ(e.CompareBlockStructure(b), c.want) << c.rows;
    }
}

namespace {

// A block that the comparison finds gained (current only) or lost (previous
// only): a line 5 columns in over the whole block, 36 strong edges.
void paintOneSide(const BlockRecord& b, cv::Mat& side) { segment(side, b.left + 5, b.top, b.bottom); }

}  // namespace

// Alike blocks are weighed against the larger of the structured counts of the
// current and of the previous frame: 5 alike blocks and 7 gained (current
// structured in all 12) or 7 lost (previous in all 12) do not keep the scene.
TEST(EngineObstructionRules, AlikeBlocksAgainstTheLargerStructuredCount) {
    for (bool gained : {true, false}) {
        SCOPED_TRACE(gained ? "gained" : "lost");
        auto cfg = makeConfig(160, 120, 1);
        ObstructionProbe e(cfg.get());
        e.m_iBackoffRefFrame = -1000;
        cv::Mat current = grey(80, 60, 0), previous = grey(80, 60, 0);
        for (int i = 0; i < kBlockCount; ++i) {
            if (i < 5)
                paintBlock(e.m_blocks[i], true, current, previous);
            else
                paintOneSide(e.m_blocks[i], gained ? current : previous);
        }
        e.setHalfImages(current, previous);
        for (int i = 0; i < kBlockCount; ++i)
            ASSERT_EQ(e.CompareBlockStructure(e.m_blocks[i]),
                      i < 5 ? kBlockAlike : (gained ? kBlockGained : kBlockLost))
                << i;
        cv::Mat prevFull = fullSize(previous), curFull = fullSize(current);
        for (int y = 1; y < 120; y += 2) curFull.row(y).setTo(200);  // differs from its predecessor
        e.check(prevFull, 0);
        EXPECT_FALSE(e.check(curFull, 60));
        EXPECT_EQ(e.m_iNumberFramesFromPrev, 1) << "not kept: the frame is counted as differing";
    }
}

// The counters: a reset frame ends the run (even without modelling), a frame
// that is not large ends it, the foreground counts from threshCamObs, and one
// differing frame in a run of 5 (at 1 fps) is enough.
TEST(EngineObstructionRules, RunCountersAndTheLargeFrame) {
    auto cfg = makeConfig(64, 48, 1);
    ObstructionProbe e(cfg.get());
    const cv::Mat still = grey(64, 48, 70);
    for (bool modelling : {true, false}) {
        e.m_iConcurrentFrames = 3;
        e.m_iNumberFramesFromPrev = 2;
        EXPECT_FALSE(e.check(still, 60, true, modelling));
        EXPECT_EQ(e.m_iConcurrentFrames, 0) << modelling;
        EXPECT_EQ(e.m_iNumberFramesFromPrev, 0) << modelling;
        EXPECT_EQ(e.m_iBackoffRefFrame, e.m_iFrameNumber - 8) << modelling;
    }
    e.m_iBackoffRefFrame = -1000;
    e.m_iConcurrentFrames = 3;
    e.m_iNumberFramesFromPrev = 2;
    EXPECT_FALSE(e.check(still, 20));
    EXPECT_EQ(e.m_iConcurrentFrames, 0);
    EXPECT_EQ(e.m_iNumberFramesFromPrev, 0);

    // 60 % of the image at threshCamObs - 1 is not large; at threshCamObs it is.
    e.m_iThreshCamObs = 40;
    EXPECT_FALSE(e.check(still, 60, false, true, 39));
    EXPECT_EQ(e.m_iConcurrentFrames, 0);
    EXPECT_FALSE(e.check(still, 60, false, true, 40));
    EXPECT_EQ(e.m_iConcurrentFrames, 1);

    for (int k = 2; k <= 4; ++k) EXPECT_FALSE(e.check(still, 60)) << k;
    EXPECT_EQ(e.m_iNumberFramesFromPrev, 0);
    EXPECT_TRUE(e.check(grey(64, 48, 200), 60)) << "the fifth frame of the run, the only one that differs";
    EXPECT_EQ(e.m_iNumberFramesFromPrev, 1);
}
