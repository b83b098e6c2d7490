// Tracker rules that decide which record survives and how it is measured:
// pair resolution inside the tracking step, the box that sets a perspective
// record's scale, the overhead quarter-person deletion and the angled
// minimum travel in metres.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "classification/classifier.h"
#include "hostapi/log.h"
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

// Pair resolution inside the step goes on with the same i after deleting
// record i and with the same j after deleting record j: three small records
// inside one big one all go, whichever side of it they stand.
TEST(TrackerRules, PairResolutionRevisitsTheIndicesAfterADeletion) {
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    *t.GetObjects() = {still(7, {105, 105, 10, 10}, 14, 30), still(8, {100, 100, 40, 40}, 14, 30),
                       still(9, {120, 105, 10, 10}, 14, 30), still(10, {105, 120, 10, 10}, 14, 30)};
    rig.step(&t, 31, {});
    ASSERT_EQ(t.GetObjects()->size(), 1u);
    EXPECT_EQ(t.GetObjects()->front().m_nId, 8);
    EXPECT_EQ(t.m_deletedIds, (std::vector<int32_t>{7, 9, 10}));
}

// ResolvePair over N = 6 compared frames (q = N / 4 = 1), high 90 %, low
// 75 %, at 10 fps. Histories are written newest first, one letter a box:
//   E (0,0,10,10)  W (0,0,20,10)  f (0,0,15,10)  g (1,0,20,10)  k (0,4,10,8)
//   P (0,0,95,10)  Q (0,0,100,10) R (0,0,90,10)  n (10,0,10,10)
//   Z (200,200,10,10) and Y (100,100,10,10): far from everything.
// So E in W is 100 % / 50 %, f in W 100 / 75, E against g 90 / 45, P in Q
// 100 / 95, Q against R 90 / 100, E against k 60 / 75, and n only touches E.
TEST(TrackerRules, PairResolutionCountsAndDecisions) {
    auto box = [](char c) -> IppiRect {
        switch (c) {
        case 'E': return {0, 0, 10, 10};
        case 'W': return {0, 0, 20, 10};
        case 'f': return {0, 0, 15, 10};
        case 'g': return {1, 0, 20, 10};
        case 'k': return {0, 4, 10, 8};
        case 'P': return {0, 0, 95, 10};
        case 'Q': return {0, 0, 100, 10};
        case 'R': return {0, 0, 90, 10};
        case 'n': return {10, 0, 10, 10};
        case 'Z': return {200, 200, 10, 10};
        default: return {100, 100, 10, 10};
        }
    };
    const int frame = 100;
    auto record = [&](int id, const std::string& newestFirst, int age, int splitAgo, int unseen) {
        const IppiRect newest = box(newestFirst[0]);
        TrackedRect t(id, newest.x, newest.y, newest.width, newest.height, 100.0, 100.0, 100, frame - unseen);
        t.m_boxHistory.clear();
        for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) t.m_boxHistory.push_back(box(*it));
        t.m_predTopLeft = t.m_topLeft;
        t.m_predBottomRight = t.m_bottomRight;
        t.m_nAge = age;
        if (splitAgo >= 0) t.m_nSplitFrame = frame - splitAgo;
        return t;
    };
    struct Case {
        const char* what;
        const char *a, *b;
        int ageA, ageB, splitA, splitB, unseenA;
        bool result;
        int which;
    } cases[] = {
        {"a inside b twice", "EEZZZZ", "WWYYYY", 15, 15, -1, -1, 0, true, 1},
        {"a inside b once", "EZZZZZ", "WYYYYY", 15, 15, -1, -1, 0, false, 0},
        {"b inside a twice", "WWZZZZ", "EEYYYY", 15, 15, -1, -1, 0, true, 2},
        {"b inside a once", "WZZZZZ", "EYYYYY", 15, 15, -1, -1, 0, false, 0},
        {"a 90 % inside: not above high", "EEZZZZ", "ggYYYY", 15, 15, -1, -1, 0, false, 0},
        {"b 75 % covered: not below low", "ffZZZZ", "WWYYYY", 15, 15, -1, -1, 0, false, 0},
        {"b 90 % inside", "ggZZZZ", "EEYYYY", 15, 15, -1, -1, 0, false, 0},
        {"a 75 % covered", "WWZZZZ", "ffYYYY", 15, 15, -1, -1, 0, false, 0},
        {"two high overlaps, b more inside", "QQZZZZ", "PPYYYY", 15, 15, -1, -1, 0, true, 2},
        {"one high overlap", "QZZZZZ", "PYYYYY", 15, 15, -1, -1, 0, false, 0},
        {"90 % is not high", "QQZZZZ", "RRYYYY", 15, 15, -1, -1, 0, false, 0},
        {"two high overlaps, a more inside", "PPZZZZ", "QQYYYY", 15, 15, -1, -1, 0, true, 1},
        // Marks: a 2 + 2 from the high pairs, b 3 from the low ones.
        {"high marks outweigh low ones (a)", "PPWWWZ", "QQEEEY", 15, 15, -1, -1, 0, true, 1},
        {"high marks outweigh low ones (b)", "QQEEEZ", "PPWWWY", 15, 15, -1, -1, 0, true, 2},
        {"one low mark decides", "QQEZZZ", "QQWYYY", 15, 15, -1, -1, 0, true, 1},
        {"75 % marks nothing", "PPWWWE", "QQEEEk", 15, 15, -1, -1, 0, true, 1},
        {"b 3.2 times older", "QQZZZZ", "QQYYYY", 5, 16, -1, -1, 0, true, 1},
        {"b 3 times older: tie, equal histories", "QQZZZZ", "QQYYYY", 5, 15, -1, -1, 0, true, 2},
        {"a 3.2 times older", "QQZZZZ", "QQYYYY", 16, 5, -1, -1, 0, true, 2},
        {"a 3 times older: tie, a's history shorter", "QQZZZ", "QQYYYY", 15, 5, -1, -1, 0, true, 1},
        {"young a, old b", "EZZZZZ", "WYYYYY", 9, 21, -1, -1, 0, true, 1},
        {"a one second old", "EZZZZZ", "WYYYYY", 10, 21, -1, -1, 0, false, 0},
        {"b two seconds old", "EZZZZZ", "WYYYYY", 9, 20, -1, -1, 0, false, 0},
        {"young b, old a", "WZZZZZ", "EYYYYY", 21, 9, -1, -1, 0, true, 2},
        {"b one second old", "WZZZZZ", "EYYYYY", 21, 10, -1, -1, 0, false, 0},
        {"a two seconds old", "WZZZZZ", "EYYYYY", 20, 9, -1, -1, 0, false, 0},
        {"the age rule before the inside counts", "EEZZZZ", "WWYYYY", 21, 9, -1, -1, 0, true, 2},
        // No box intersects; b's walk stops at n, which a's record still
        // matches (10 pixels, the unhalved gate of one seen 5 frames ago).
        {"evidence from the score", "EEEEEE", "YYYYYn", 9, 21, -1, -1, 5, true, 1},
        {"no evidence", "EEEEEE", "YYYYYY", 9, 21, -1, -1, 5, false, 0},
        {"a split 1 frame ago: one frame compared", "EEZZZZ", "WWYYYY", 15, 15, 1, -1, 0, false, 0},
        {"b split 1 frame ago", "EEZZZZ", "WWYYYY", 15, 15, -1, 1, 0, false, 0},
        {"a split 2 frames ago", "EEZZZZ", "WWYYYY", 15, 15, 2, -1, 0, true, 1},
        {"a split long ago, one box", "E", "WWYYYY", 15, 15, 50, -1, 0, false, 0},
        // A walk that reaches its first box stays there.
        {"a's walk reaches Z", "EZ", "WWYYYY", 15, 15, -1, -1, 0, false, 0},
        {"b's walk reaches Y", "EEEEEE", "WY", 15, 15, -1, -1, 0, false, 0},
        {"a's only box against both of b's", "E", "WWYYYY", 15, 15, -1, -1, 0, true, 1},
    };
    Rig rig;
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    t.m_iPairFrames = 6, t.m_iPairHighPercent = 90, t.m_iPairLowPercent = 75;
    for (const Case& c : cases) {
        const TrackedRect a = record(0, c.a, c.ageA, c.splitA, c.unseenA);
        const TrackedRect b = record(1, c.b, c.ageB, c.splitB, 0);
        int32_t which = 0;
        EXPECT_EQ(t.ResolvePair(&a, &b, &which, frame), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(which, c.which) << c.what;
        }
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

// A perspective tracker also refuses a new record with a side under a quarter
// of the person at its bottom-right corner (40 x 80: 10 columns, 20 rows).
TEST(TrackerRules, PerspectiveNewRecordsNeedAQuarterPerson) {
    const struct {
        int w, h;
        bool made;
    } cases[] = {{10, 20, true}, {9, 20, false}, {10, 19, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        PersonModel camera(40, 80);
        Rig rig;
        CTrackerPrespecitve t(&camera);
        t.LoadSettings(&rig.cfg, 320, 240, nullptr);
        lensward::hostlog::setLevelMask(0x1000000);
        lensward::hostlog::ScopedCapture log;
        rig.step(&t, 2, {det(100, 100, c.w, c.h)});
        lensward::hostlog::setLevelMask(0);
        EXPECT_EQ(t.GetObjects()->size(), c.made ? 1u : 0u);
        EXPECT_TRUE(log.contains(c.made ? "     bIsVerySmallObj = 0" : "     bIsVerySmallObj = 1"));
    }
}

// Perspective still thresholds: the person whose top-left corner is the box's
// (angled model, 5 m = 100 + 300 row / 480 pixels: 29 x 109 below row 200).
TEST(TrackerRules, PerspectiveStillThresholdsFromThePersonBelow) {
    DllConfigDataAlg_5_0 cfg;
    ASSERT_TRUE(cfg.SetAnalysisSize(640, 480));
    ASSERT_TRUE(cfg.SetPerspective(0, 100, 480, 400));
    CCameraModel45Deg camera(&cfg);
    CTracker45Deg t(&camera);
    t.LoadSettings(&cfg, 640, 480, nullptr);
    double tx = 0, ty = 0;
    t.GetMotionThresholds(50, 200, &tx, &ty);
    EXPECT_DOUBLE_EQ(tx, 29 * 0.05);
    EXPECT_DOUBLE_EQ(ty, 109 * 0.1);
}

// The angled tracker deletes a stale record from one second after its split;
// without a configuration its travel distance stays in pixels.
TEST(TrackerRules, AngledDeletionAfterASplitAndTravelWithoutConfiguration) {
    Rig rig;
    CTracker45Deg t(nullptr);
    t.LoadSettings(&rig.cfg, 320, 240, nullptr);
    const struct {
        int split;
        bool deleted;
    } cases[] = {{51, true}, {52, false}};
    for (const auto& c : cases) {
        TrackedRect r = still(1, {50, 50, 20, 20}, 20, 10);  // unseen 51 frames at frame 61
        r.m_nSplitFrame = c.split;
        EXPECT_EQ(t.ShouldDelete(&r, 61), c.deleted) << c.split;
    }

    CTracker45Deg bare(nullptr);
    bare.LoadSettings(nullptr, 320, 240, nullptr);
    bare.m_bUseMinTravel = true;
    bare.m_dMinTravelDist = 6.0;
    for (int travel : {6, 7}) {
        TrackedRect r = still(1, {50, 50, 20, 20}, 20, 10);
        r.m_nTravelExtentX = travel;
        EXPECT_EQ(bare.IsValidObject(&r, 10), travel > 6) << travel;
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

namespace {

// Remembers what the tracker hands over and answers a fixed class.
class SpyClassifier : public CClassifier {
public:
    explicit SpyClassifier(DllConfigDataAlg_5_0* cfg) : CClassifier(kClassifierBasic, cfg) {}
    void Classify(int32_t id, const IppiRect* rect, DllData* frame, int64_t time, int32_t* outClass,
                  int32_t* outConfidence, int32_t objectCount, void* bgModel, const cv::Mat* image) override {
        calls.push_back({id, *rect, objectCount, *outClass, frame, time, bgModel, image});
        *outClass = 1;
        *outConfidence = 40 + id;
    }
    struct Call {
        int32_t id;
        IppiRect rect;
        int32_t count, previousClass;
        DllData* frame;
        int64_t time;
        void* bg;
        const cv::Mat* image;
    };
    std::vector<Call> calls;
};

}  // namespace

// Every record, valid or not, is classified with its id and current box; the
// count handed over is that of the valid records; the answer lands in the record.
TEST(TrackerRules, ClassifyAsksAboutEveryRecord) {
    Rig rig;
    SpyClassifier spy(&rig.cfg);
    CTracker t;
    t.LoadSettings(&rig.cfg, 320, 240, &spy);
    *t.GetObjects() = {still(3, {10, 20, 30, 40}, 1, 5), still(4, {100, 20, 30, 40}, 1, 5),
                       still(6, {200, 20, 30, 40}, 1, 5)};
    (*t.GetObjects())[0].m_bValid = 1;
    (*t.GetObjects())[2].m_bValid = 1;
    (*t.GetObjects())[1].m_nClass = 2;
    cv::Mat image(240, 320, CV_8UC1);
    int bg = 0;
    t.Classify(&rig.data, 1234, reinterpret_cast<BgModel*>(&bg), &image);
    ASSERT_EQ(spy.calls.size(), 3u);
    const int ids[] = {3, 4, 6};
    for (size_t i = 0; i < 3; ++i) {
        const SpyClassifier::Call& c = spy.calls[i];
        EXPECT_EQ(c.id, ids[i]);
        EXPECT_EQ(c.rect.x, (*t.GetObjects())[i].GetRect().x);
        EXPECT_EQ(c.rect.height, 40);
        EXPECT_EQ(c.count, 2);
        EXPECT_EQ(c.frame, &rig.data);
        EXPECT_EQ(c.time, 1234);
        EXPECT_EQ(c.bg, &bg);
        EXPECT_EQ(c.image, &image);
        EXPECT_EQ((*t.GetObjects())[i].m_nClass, 1);
        EXPECT_EQ((*t.GetObjects())[i].m_nClassConfidence, 40 + ids[i]);
    }
    EXPECT_EQ(spy.calls[1].previousClass, 2);
}
