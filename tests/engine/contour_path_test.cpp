// The contour path through the whole motion step in the Outdoor run mode:
// three people walking side by side (one region, joined by their shadows),
// then apart.
#include <gtest/gtest.h>

#include <vector>

#include "motion_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// People 24 x 96 standing on row 196, their tops at row 100; the shadow band
// joins them over their last 10 rows.
cv::Mat people(const std::vector<int>& xs, bool shadow) {
    cv::Mat m(240, 320, CV_8UC1, cv::Scalar(0));
    for (int x : xs) m(cv::Rect(x, 100, 24, 96)).setTo(100);
    if (shadow) m(cv::Rect(xs.front(), 186, xs.back() + 24 - xs.front(), 10)).setTo(100);
    return m;
}

bool sameRects(const std::vector<ConnectedComponent>& cs, const std::vector<IppiRect>& expected) {
    if (cs.size() != expected.size()) return false;
    for (size_t i = 0; i < cs.size(); ++i) {
        const IppiRect& r = cs[i].m_rect;
        const IppiRect& e = expected[i];
        if (r.x != e.x || r.y != e.y || r.width != e.width || r.height != e.height) return false;
    }
    return true;
}

std::string describe(const std::vector<ConnectedComponent>& cs) {
    std::string s;
    for (const auto& c : cs)
        s += "(" + std::to_string(c.m_rect.x) + ", " + std::to_string(c.m_rect.y) + ", " +
             std::to_string(c.m_rect.width) + ", " + std::to_string(c.m_rect.height) + ") ";
    return s;
}

}  // namespace

TEST(ContourPath, ThreePeopleSideBySideThenApart) {
    // P = 270 on every row: a person is 100 x 27 pixels; people only, so
    // person-sized parts are never merged back.
    MotionFixture f(320, 240, {kContourPath, {"RunMode", "Outdoor"}, {"PeopleOnly", "1"}});
    ASSERT_TRUE(f.cfg->SetPerspective(0, 270, 240, 270));
    struct Stage {
        const char* name;
        std::vector<int> xs;
        bool shadow;
        std::vector<IppiRect> expected;
    };
    const Stage stages[] = {
        // One region 104 wide: cut at the two shadow-only valleys; the right
        // one stays first, the left and the middle one follow.
        {"side by side", {40, 80, 120}, true, {{120, 100, 24, 96}, {40, 100, 24, 96}, {80, 100, 24, 96}}},
        // Three regions 10 pixels apart: no cut, no merge.
        {"drifting apart", {30, 64, 98}, false, {{30, 100, 24, 96}, {64, 100, 24, 96}, {98, 100, 24, 96}}},
        {"apart", {10, 110, 210}, false, {{10, 100, 24, 96}, {110, 100, 24, 96}, {210, 100, 24, 96}}},
    };
    int64_t t = 2;
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.name);
        const auto cs = f.e->step(people(s.xs, s.shadow), t++);
        EXPECT_TRUE(sameRects(cs, s.expected)) << describe(cs);
        for (const auto& c : cs) EXPECT_EQ(c.m_shape.m_nCount, 25 * 96) << "the person's columns only";
    }

    // Without people only, the parts of the first stage lie within the merge
    // distance (P / 5 x 0.5 = 27 pixels) and fill their union: merged again
    // into the whole group.
    MotionFixture g(320, 240, {kContourPath, {"RunMode", "Outdoor"}});
    ASSERT_TRUE(g.cfg->SetPerspective(0, 270, 240, 270));
    const auto cs = g.e->step(people({40, 80, 120}, true), 2);
    EXPECT_TRUE(sameRects(cs, {{40, 100, 104, 96}})) << describe(cs);
}
