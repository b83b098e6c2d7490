// Tracker rules that decide which record survives and how it is measured:
// pair resolution inside the tracking step, the box that sets a perspective
// record's scale, the overhead quarter-person deletion and the angled
// minimum travel in metres.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tracker_rig.h"
#include "tracking/camera_model.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// A person of pw x (ph + perRow x row + perColumn x column) pixels, the
// position being the corner asked about.
class PersonModel : public CCameraModel {
public:
    PersonModel(int pw, int ph, double perRow = 0, double perColumn = 0)
        : m_pw(pw), m_ph(ph), m_perRow(perRow), m_perColumn(perColumn) {}
    void Init(DllConfigDataAlg_5_0*) override {}
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* s) override {
        const PersonSize p = at(x, y);
        *out = {x + p.width, y + p.height};
        if (s) *s = p;
        return out;
    }
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* s) override {
        const PersonSize p = at(x, y);
        *out = {x - p.width, y - p.height};
        if (s) *s = p;
        return out;
    }

private:
    PersonSize at(int32_t x, int32_t y) const {
        return {m_pw, static_cast<int32_t>(m_ph + m_perRow * y + m_perColumn * x)};
    }
    int m_pw, m_ph;
    double m_perRow, m_perColumn;
};

// A still record of the given box, measured where it is, aged `age` steps.
TrackedRect still(int id, IppiRect r, int age, int frame) {
    TrackedRect t(id, r.x, r.y, r.width, r.height, 100.0, 100.0, r.width * r.height, frame);
    t.SetMeasurement(r.x, r.y, r.width, r.height);
    t.m_nAge = age;
    return t;
}

}  // namespace

// Two records, one inside the other (10 x 10 inside 40 x 40), both between
// one and two seconds old: every compared box of the small one lies inside
// the big one and no overlap is high on both sides, so the small one goes,
// whichever of the two comes first in the list.
TEST(TrackerRules, PairResolutionInTheStepDropsTheRecordInside) {
    for (bool smallFirst : {true, false}) {
        SCOPED_TRACE(smallFirst);
        Rig rig;
        CTracker t;
        t.LoadSettings(&rig.cfg, 320, 240, nullptr);
        const TrackedRect small = still(7, {110, 110, 10, 10}, 14, 30);
        const TrackedRect big = still(8, {100, 100, 40, 40}, 14, 30);
        *t.GetObjects() = smallFirst ? std::vector<TrackedRect>{small, big} : std::vector<TrackedRect>{big, small};
        rig.step(&t, 31, {});
        ASSERT_EQ(t.GetObjects()->size(), 1u);
        EXPECT_EQ(t.GetObjects()->front().m_nId, 8);
        EXPECT_EQ(t.m_deletedIds, std::vector<int32_t>{7});
    }
}

// A perspective record's measurement noise is scaled by the height of the
// person whose bottom-right corner is that of the higher of its current and
// measured boxes (smaller bottom edge), the measured one on a tie. The person
// here is 70 + column / 10 rows tall at row 140 and grows half a row per row.
TEST(TrackerRules, HigherBoxSetsThePersonScale) {
    const struct {
        const char* name;
        IppiRect measured;
        int scaleX, scaleY;  // the corner that sets the scale
    } cases[] = {
        {"measurement higher", {102, 96, 20, 40}, 122, 136},
        {"current box higher", {98, 104, 20, 40}, 120, 140},
        {"same bottom: the measurement", {110, 100, 20, 40}, 130, 140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PersonModel camera(20, 0, 0.5, 0.1);
        Rig rig;
        CTrackerPrespecitve t(&camera);
        t.LoadSettings(&rig.cfg, 320, 240, nullptr);
        TrackedRect r(1, 100, 100, 20, 40, 100.0, 100.0, 800, 5);
        r.SetMeasurement(c.measured.x, c.measured.y, c.measured.width, c.measured.height);
        r.m_nCurrentFill = 800;
        t.UpdateMatchedObject(&r, 6);
        const double scale = static_cast<int>(0.5 * c.scaleY + 0.1 * c.scaleX);
        auto noise = [&](int d) { return std::pow(std::exp(3.0 * d / scale) - 1.0, 2); };
        const IppiRect& m = c.measured;
        EXPECT_DOUBLE_EQ(r.m_noiseTopLeft[0], noise(std::abs(100 - m.x)));
        EXPECT_DOUBLE_EQ(r.m_noiseTopLeft[3], noise(std::abs(100 - m.y)));
        EXPECT_DOUBLE_EQ(r.m_noiseBottomRight[0], noise(std::abs(120 - (m.x + m.width))));
        EXPECT_DOUBLE_EQ(r.m_noiseBottomRight[3], noise(std::abs(140 - (m.y + m.height))));
        EXPECT_EQ(r.m_bMatched, 1);
    }
}

// The overhead tracker also deletes a record whose current box has a side
// under a quarter of the person there (40 x 80: 10 columns, 20 rows).
TEST(TrackerRules, OverheadDeletesRecordsUnderAQuarterPerson) {
    const struct {
        int w, h;
        bool deleted;
    } cases[] = {{10, 20, false}, {9, 20, true}, {10, 19, true}, {8, 30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        PersonModel camera(40, 80);
        Rig rig;
        CTracker90Deg t(&camera);
        t.LoadSettings(&rig.cfg, 320, 240, nullptr);
        TrackedRect r = still(1, {100, 100, c.w, c.h}, 20, 30);
        EXPECT_EQ(t.ShouldDelete(&r, 31), c.deleted);
    }
}

// The angled tracker's minimum travel is in metres at the bottom row of the
// record's box: 1 m where 5 m are 50 pixels (row 140) is 10 pixels; the top
// row (100, 30 pixels for 5 m) would give 6.
TEST(TrackerRules, AngledMinimumTravelIsInMetresAtTheBottomRow) {
    const struct {
        int travel;
        bool valid;
    } cases[] = {{8, false}, {10, false}, {11, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.travel);
        Rig rig;
        rig.cfg.SetFrameRate(2);
        ASSERT_TRUE(rig.cfg.SetPerspective(100, 30, 140, 50));
        rig.cfg.SetIniString("UseMinTravel", "1");
        rig.cfg.SetIniString("MinTravelDist", "1.0");
        PersonModel camera(20, 40);
        CTracker45Deg t(&camera);
        t.LoadSettings(&rig.cfg, 320, 240, nullptr);
        TrackedRect r(1, 100, 100, 20, 40, 100.0, 100.0, 800, 5);
        r.m_topLeft.x += c.travel;  // the box moves right by `travel`
        r.m_bottomRight.x += c.travel;
        r.PushHistory();
        EXPECT_EQ(t.IsValidObject(&r, 6), c.valid);
    }
}
