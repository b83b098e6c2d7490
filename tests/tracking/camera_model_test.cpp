#include <gtest/gtest.h>

#include "engine/factories.h"
#include "hostapi/config.h"
#include "tracking/camera_model.h"

using lensward::CCameraModel;
using lensward::CCameraModel45Deg;
using lensward::CCameraModel90Deg;
using lensward::PersonSize;

namespace {

struct Corner {
    IppiPoint p;
    PersonSize s;
};

Corner topLeftOf(CCameraModel& m, int x, int y) {
    Corner c{{0, 0}, {0, 0}};
    EXPECT_EQ(m.GetPersonTopLeft(&c.p, x, y, &c.s), &c.p);
    return c;
}

Corner bottomRightOf(CCameraModel& m, int x, int y) {
    Corner c{{0, 0}, {0, 0}};
    EXPECT_EQ(m.GetPersonBottomRight(&c.p, x, y, &c.s), &c.p);
    return c;
}

DllConfigDataAlg_5_0 angledConfig(int rowA, int lenA, int rowB, int lenB) {
    DllConfigDataAlg_5_0 cfg;
    EXPECT_TRUE(cfg.SetAnalysisSize(640, 480));
    EXPECT_TRUE(cfg.SetPerspective(rowA, lenA, rowB, lenB));
    return cfg;
}

}  // namespace

// Person height trunc(P / 2.68); width P / 9.9 up to half the image height
// (240 rows), P / 6.5 above; each side at least 7 in the top-left form.
TEST(CameraModel45Deg, TopLeftFromPerspectiveLength) {
    struct Case {
        int P;
        int w, h;
    } cases[] = {
        {644, 65, 240},  // height exactly half the image: narrow divisor
        {646, 99, 241},  // one more: wide divisor
        {18, 7, 7},      // height 6 and width 1 both raised to 7
        {19, 7, 7},      // height 7, width 1 raised
        {100, 10, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.P);
        DllConfigDataAlg_5_0 cfg = angledConfig(0, c.P, 480, c.P);
        CCameraModel45Deg m(&cfg);
        const Corner r = topLeftOf(m, 300, 400);
        EXPECT_EQ(r.p.x, 300 - c.w);
        EXPECT_EQ(r.p.y, 400 - c.h);
        EXPECT_EQ(r.s.width, c.w);
        EXPECT_EQ(r.s.height, c.h);
    }
}

TEST(CameraModel45Deg, BottomRightSolvesForTheBottomRow) {
    struct Case {
        int rowA, lenA, rowB, lenB, y;
        int w, h;
    } cases[] = {
        {0, 644, 480, 644, 100, 65, 240},  // constant perspective: b = y + P / 2.68
        {0, 646, 480, 646, 100, 99, 241},
        {0, 18, 480, 18, 100, 7, 7},       // height 6: both sides become 7
        {0, 19, 480, 19, 100, 1, 7},       // height 7 stands, and so does the width of 1
        {0, 100, 480, 400, 200, 29, 109},  // sloped: b = 309, P(309) = 293
        // Person height grows one row per row (s = 1 to rounding): the height at the top row.
        {0, 10, 100, 278, 50, 28, 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lenA);
        DllConfigDataAlg_5_0 cfg = angledConfig(c.rowA, c.lenA, c.rowB, c.lenB);
        CCameraModel45Deg m(&cfg);
        const Corner r = bottomRightOf(m, 50, c.y);
        EXPECT_EQ(r.p.x, 50 + c.w);
        EXPECT_EQ(r.p.y, c.y + c.h);
        EXPECT_EQ(r.s.width, c.w);
        EXPECT_EQ(r.s.height, c.h);
    }
    // The two forms agree on a sloped perspective: the person found below
    // (200, 200) has its own bottom-right corner's size.
    DllConfigDataAlg_5_0 cfg = angledConfig(0, 100, 480, 400);
    CCameraModel45Deg m(&cfg);
    const Corner below = bottomRightOf(m, 200, 200);
    const Corner above = topLeftOf(m, below.p.x, below.p.y);
    EXPECT_EQ(above.s.height, below.s.height);
    EXPECT_EQ(above.s.width, below.s.width);
}

TEST(CameraModel45Deg, WithoutConfigurationAPersonIs20By20) {
    CCameraModel45Deg m(nullptr);
    const Corner tl = topLeftOf(m, 30, 40);
    EXPECT_EQ(tl.p.x, 10);
    EXPECT_EQ(tl.p.y, 20);
    EXPECT_EQ(tl.s.width, 20);
    EXPECT_EQ(tl.s.height, 20);
    const Corner br = bottomRightOf(m, 30, 40);
    EXPECT_EQ(br.p.x, 50);
    EXPECT_EQ(br.p.y, 60);
    // Corners at the ends of the int range saturate instead of wrapping.
    const Corner far = bottomRightOf(m, INT32_MAX - 5, INT32_MAX);
    EXPECT_EQ(far.p.x, INT32_MAX);
    EXPECT_EQ(far.p.y, INT32_MAX);
}

TEST(CameraModel45Deg, AbsurdPerspectiveGivesDefinedSizes) {
    // Equal reference rows (fields set directly, as a server might) and huge lengths.
    DllConfigDataAlg_5_0 cfg;
    cfg.m_iPerspectiveRowA = cfg.m_iPerspectiveRowB = 100;
    cfg.m_iPerspectiveLengthA = cfg.m_iPerspectiveLengthB = INT32_MAX;
    CCameraModel45Deg m(&cfg);
    const Corner br = bottomRightOf(m, 0, 0);
    EXPECT_GE(br.s.height, 7);
    EXPECT_GE(br.s.width, 7);
    const Corner tl = topLeftOf(m, 0, 0);
    EXPECT_GE(tl.s.height, 7);
}

// The default examples: centre (93,108,75,75), top (93,0,75,85), bottom
// (93,206,75,85), left (-58,108,105,75), right (214,108,105,75).
TEST(CameraModel90Deg, DefaultsInterpolateTheExampleBoxes) {
    DllConfigDataAlg_5_0 cfg;
    CCameraModel90Deg m(&cfg);
    const IppiRect boxes[] = {m.CentreBox(), m.TopBox(), m.BottomBox(), m.LeftBox(), m.RightBox()};
    const IppiRect expected[] = {
        {93, 108, 75, 75}, {93, 0, 75, 85}, {93, 206, 75, 85}, {-58, 108, 105, 75}, {214, 108, 105, 75}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i].x, expected[i].x);
        EXPECT_EQ(boxes[i].y, expected[i].y);
        EXPECT_EQ(boxes[i].width, expected[i].width);
        EXPECT_EQ(boxes[i].height, expected[i].height);
    }
    // Each example box is the person box at its own corners, both ways.
    for (const IppiRect& b : expected) {
        SCOPED_TRACE(b.x * 1000 + b.y);
        const Corner br = bottomRightOf(m, b.x, b.y);
        EXPECT_EQ(br.s.width, b.width);
        EXPECT_EQ(br.s.height, b.height);
        EXPECT_EQ(br.p.x, b.x + b.width);
        EXPECT_EQ(br.p.y, b.y + b.height);
        const Corner tl = topLeftOf(m, b.x + b.width, b.y + b.height);
        EXPECT_EQ(tl.s.width, b.width);
        EXPECT_EQ(tl.s.height, b.height);
        EXPECT_EQ(tl.p.x, b.x);
        EXPECT_EQ(tl.p.y, b.y);
    }
    // Halfway to the right box: width halfway between 75 and 105.
    const Corner mid = bottomRightOf(m, 93 + 121 / 2, 108);
    EXPECT_EQ(mid.s.width, 75 + 30 * 60 / 121);
    EXPECT_EQ(mid.s.height, 75);
}

TEST(CameraModel90Deg, ExamplesOnTheOtherSideAreMirrored) {
    DllConfigDataAlg_5_0 cfg;
    cfg.SetIniString("Horz", "20,108,105,75");  // left of the centre box
    cfg.SetIniString("Vert", "93,250,75,95");   // below it
    CCameraModel90Deg m(&cfg);
    EXPECT_EQ(m.LeftBox().x, 20);
    EXPECT_EQ(m.RightBox().x, 2 * 93 + 75 - 20 - 105);
    EXPECT_EQ(m.RightBox().width, 105);
    EXPECT_EQ(m.BottomBox().y, 250);
    EXPECT_EQ(m.TopBox().y, 2 * 108 + 75 - 250 - 95);
    EXPECT_EQ(m.TopBox().height, 95);
    EXPECT_EQ(bottomRightOf(m, 20, 108).s.width, 105);
    EXPECT_EQ(bottomRightOf(m, m.RightBox().x, 108).s.width, 105);
}

// A "Horz" box at the centre box's x counts as the right one; the mirrored
// copy keeps the given box's size.
TEST(CameraModel90Deg, MirroredExamplesKeepTheirSize) {
    DllConfigDataAlg_5_0 cfg;
    cfg.SetIniString("Horz", "93,108,105,90");
    CCameraModel90Deg m(&cfg);
    EXPECT_EQ(m.RightBox().x, 93);
    EXPECT_EQ(m.LeftBox().x, 2 * 93 + 75 - 93 - 105);
    EXPECT_EQ(m.LeftBox().width, 105);
    EXPECT_EQ(m.LeftBox().height, 90);
    // Left of the centre the width grows by 30 over the 30 columns to the left box.
    const Corner left = bottomRightOf(m, 63, 108);
    EXPECT_EQ(left.s.width, 105);
    EXPECT_EQ(left.s.height, 90);

    DllConfigDataAlg_5_0 right;
    right.SetIniString("Horz", "214,108,105,90");
    CCameraModel90Deg r(&right);
    EXPECT_EQ(r.LeftBox().height, 90);
    EXPECT_EQ(bottomRightOf(r, r.LeftBox().x, 108).s.height, 90);
}

TEST(CameraModel90Deg, CoincidentExamplesKeepTheSizeConstant) {
    DllConfigDataAlg_5_0 cfg;
    cfg.SetIniString("Horz", "93,108,75,75");  // the centre box: no horizontal change
    cfg.SetIniString("Vert", "93,108,80,90");  // same position, other size: no slope
    CCameraModel90Deg m(&cfg);
    for (int x : {-500, 0, 93, 400, 5000}) {
        SCOPED_TRACE(x);
        const Corner br = bottomRightOf(m, x, 300);
        EXPECT_EQ(br.s.width, 75);
        EXPECT_EQ(br.s.height, 75);
        const Corner tl = topLeftOf(m, x, 20);
        EXPECT_EQ(tl.s.width, 75);
        EXPECT_EQ(tl.s.height, 75);
    }
    // A malformed key leaves the default in place.
    DllConfigDataAlg_5_0 bad;
    bad.SetIniString("Ctr", "1,2,three");
    CCameraModel90Deg d(&bad);
    EXPECT_EQ(d.CentreBox().x, 93);
    EXPECT_EQ(d.CentreBox().width, 75);
}

namespace {

// A person 40 wide and 100 high everywhere; remembers the corner it was asked about.
class FixedPerson : public CCameraModel {
public:
    void Init(DllConfigDataAlg_5_0*) override {}
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override {
        *out = IppiPoint{x + 40, y + 100};
        if (size) *size = PersonSize{40, 100};
        return out;
    }
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override {
        asked = IppiPoint{x, y};
        *out = IppiPoint{x - 40, y - 100};
        if (size) *size = PersonSize{40, 100};
        return out;
    }
    IppiPoint asked{0, 0};
};

}  // namespace

TEST(CameraModel, SizeTestsCompareWithThePersonAtTheBottomRightCorner) {
    enum Test { Person, Larger, AnySide, Smaller };
    struct Case {
        Test test;
        bool strict;
        int w, h;
        bool expected;
    } cases[] = {
        {Person, false, 40, 150, false},  // exactly 1.5 heights: not person-sized
        {Person, false, 40, 149, true},
        {Person, false, 40, 50, false},  // exactly 0.5 heights
        {Person, false, 40, 51, true},
        {Person, false, 20, 100, false},
        {Person, false, 21, 100, true},
        {Person, false, 60, 100, false},  // exactly 1.5 widths
        {Person, false, 59, 100, true},
        {Person, true, 40, 125, false},
        {Person, true, 40, 124, true},
        {Person, true, 40, 75, false},
        {Person, true, 31, 76, true},
        {Larger, false, 60, 150, true},
        {Larger, false, 59, 150, false},
        {Larger, true, 50, 125, true},
        {Larger, true, 50, 124, false},
        {AnySide, false, 10, 150, true},
        {AnySide, false, 60, 10, true},
        {AnySide, false, 59, 149, false},
        {AnySide, true, 50, 10, true},
        {Smaller, false, 40, 49, true},
        {Smaller, false, 19, 100, true},
        {Smaller, false, 20, 50, false},
        {Smaller, true, 40, 24, true},
        {Smaller, true, 10, 25, false},
        {Smaller, true, 9, 25, true},
    };
    FixedPerson m;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.test << " strict " << c.strict << " " << c.w << "x" << c.h);
        const IppiRect box{7, 9, c.w, c.h};
        bool got = false;
        switch (c.test) {
        case Person: got = m.IsPersonSize(box, c.strict); break;
        case Larger: got = m.IsLargerThanPerson(box, c.strict); break;
        case AnySide: got = m.IsAnySideLargerThanPerson(box, c.strict); break;
        case Smaller: got = m.IsSmallerThanPerson(box, c.strict); break;
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(m.asked.x, 7 + c.w);
        EXPECT_EQ(m.asked.y, 9 + c.h);
    }
}

TEST(CameraModel, RunModesGetTheirModel) {
    DllConfigDataAlg_5_0 cfg;
    const struct {
        int mode;
        bool overhead, angled;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, false}, {3, false, true}, {4, true, false}, {9, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        lensward::RunModeObjects o = lensward::CreateRunModeObjects(c.mode, &cfg);
        EXPECT_EQ(dynamic_cast<CCameraModel90Deg*>(o.cameraModel) != nullptr, c.overhead);
        EXPECT_EQ(dynamic_cast<CCameraModel45Deg*>(o.cameraModel) != nullptr, c.angled);
        delete o.cameraModel;
        delete o.segmentation;
        delete o.tracker;
    }
}
