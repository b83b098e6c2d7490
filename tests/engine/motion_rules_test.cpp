// The rules of the motion step that decide which objects go on: the analysis
// mask on the foreground and the model's motion image, the sudden-movement
// answer, the cloud ratio, thin components when there are too many, the
// extraction's contrast threshold, and the spike rule of the column counts.
#include <gtest/gtest.h>

#include <vector>

#include "engine/connected_component.h"
#include "motion_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// The analysis mask with columns [x0, x1) of the rows [0, rows) excluded.
void excludeColumns(MotionProbe& e, int x0, int x1, int rows = 80) {
    for (int y = 0; y < rows; ++y)
        for (int x = x0; x < x1; ++x) e.m_detectionMask[static_cast<size_t>(y) * 176 + static_cast<size_t>(x)] = 0;
}

int32_t g_suddenAnswer = 0;
int32_t suddenLeft(BgModel*, const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t x, int32_t, int32_t, int32_t) {
    return x < 20 ? g_suddenAnswer : 0;
}

}  // namespace

// Nothing is looked for where the mask excludes it: the foreground is cut
// there, and so is the model's motion image, in which the fill would
// otherwise run on into the excluded columns.
TEST(MotionStepRules, MaskCutsTheForegroundAndTheMotionImage) {
    {
        MotionFixture f(176, 80, {kContourPath});
        excludeColumns(*f.e, 16, 24);  // blob 1 of x = 0, 16, 32
        const auto cs = f.e->step(blobs(3), 2);
        ASSERT_EQ(cs.size(), 2u);
        EXPECT_EQ(cs[0].m_rect.x, 0);
        EXPECT_EQ(cs[1].m_rect.x, 32);
    }
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked);
        MotionFixture f(176, 80, {kContourPath}, true);
        cv::Mat motion(80, 176, CV_8UC1, f.e->model().motion.data());
        motion(cv::Rect(0, 0, 16, 4)).setTo(100);  // motion reaches 8 columns past the blob
        if (masked) excludeColumns(*f.e, 8, 16);
        const auto cs = f.e->step(blobs(1), 2);
        ASSERT_EQ(cs.size(), 1u);
        EXPECT_EQ(cs[0].m_rect.width, masked ? 8 : 16);
    }
}

// Only an answer of exactly 1 erases a component.
TEST(MotionStepRules, SuddenMovementErasesOnAnAnswerOfOne) {
    const struct {
        int32_t answer;
        size_t kept;
    } cases[] = {{1, 3}, {2, 5}, {-1, 5}, {0, 5}};
    for (const auto& c : cases) {
        MotionFixture f(176, 80, {kContourPath});
        f.e->model().ops.CheckSuddenMovement = suddenLeft;
        f.e->m_bCheckSuddenMovement = true;
        g_suddenAnswer = c.answer;
        EXPECT_EQ(f.e->step(blobs(5), 2).size(), c.kept) << "answer " << c.answer;  // blobs 0 and 1 asked with 1
    }
}

// A cloud clears the objects when the foreground count is below a tenth of
// the motion image's count in [200, 254], which includes the region that the
// extraction painted (250): 32 foreground pixels against 288 + 32 is exactly a
// tenth (kept), against 289 + 32 less (cleared).
TEST(MotionStepRules, CloudRatioIsATenth) {
    for (int far : {288, 289}) {
        MotionFixture f(176, 80, {{"CloudCheck", "1"}, kContourPath}, true);
        cv::Mat motion(80, 176, CV_8UC1, f.e->model().motion.data());
        motion.setTo(0);
        motion(cv::Rect(0, 0, 8, 4)).setTo(100);
        motion(cv::Rect(0, 78, 144, 2)).setTo(220);
        if (far == 289) motion.at<uint8_t>(77, 0) = 254;
        EXPECT_EQ(f.e->step(blobs(1), 2).size(), far == 288 ? 1u : 0u) << far;
    }
}

// With more than 100 components a component only 3 pixels wide goes first.
TEST(MotionStepRules, TooManyComponentsDropTheNarrowOnes) {
    MotionFixture f(176, 80, {kContourPath});
    const auto cs = f.e->step(blobs(101, 50, true), 2);
    ASSERT_EQ(cs.size(), 100u);
    for (const auto& comp : cs) EXPECT_EQ(comp.m_rect.width, 8);
}

// A seed needs a foreground value of at least ContrastThresh.
TEST(ExtractionRules, ContrastThresholdIsTheLowestSeedValue) {
    for (int value : {40, 39}) {
        MotionFixture f(176, 80, {{"ContrastThresh", "40"}});
        f.e->m_fgImage.setTo(0);
        f.e->m_fgImage(cv::Rect(20, 10, 20, 10)).setTo(value);
        FrameWork fw;
        f.e->ExtractObjects(&fw);
        EXPECT_EQ(fw.m_components.size(), value == 40 ? 1u : 0u) << value;
    }
}

// Row 7 of the column-count rules: a point whose neighbours on the outline
// coincide in its own column (a spike) subtracts its y when it lies above
// them and adds it when it lies below.
TEST(ComponentShapeRules, SpikeTipsCountByTheirSide) {
    auto build = [](std::vector<IppiPoint> outline, int left, int top, int right, int bottom) {
        ComponentShape s;
        s.m_contour = std::move(outline);
        s.m_nLeft = left;
        s.m_nTop = top;
        s.m_nRight = right;
        s.m_nBottom = bottom;
        EXPECT_TRUE(s.BuildColumnLists(64, 48));
        std::vector<int> counts;
        for (const ShapeColumn& c : s.m_columns) counts.push_back(c.count);
        return counts;
    };
    // A 2 x 2 square on rows 1-2 with a spike down from (1, 3) to (1, 4): column 1
    // gets +3 (bottom edge), +4 (tip) and -1 (top edge).
    EXPECT_EQ(build({{0, 1}, {0, 2}, {0, 3}, {1, 3}, {1, 4}, {1, 3}, {2, 3}, {2, 2}, {2, 1}, {1, 1}}, 0, 1, 2, 4),
              (std::vector<int>{2, 3, 2}));
    // An L (column 0 rows 0-5, columns 1-2 rows 3-5) with a spike up from (2, 3)
    // to (2, 2): column 2 gets +6 (bottom edge) and -2 (tip).
    const std::vector<int> l = build({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 6}, {2, 6}, {3, 6},
                                      {3, 5}, {3, 4}, {3, 3}, {2, 3}, {2, 2}, {2, 3}, {1, 3}, {1, 2}, {1, 1}, {1, 0}},
                                     0, 0, 3, 6);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[2], 4);
}
