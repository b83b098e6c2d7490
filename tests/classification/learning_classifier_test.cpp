// The learning classifier: the cell vote and what it learns, and the
// statistics file (round trip, the save interval, refused files).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "classification/learning_classifier.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"

using namespace lensward;
namespace fs = std::filesystem;

namespace {

using Stats = CClassifyObjectOstrel::Stats;

class Learning : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("lensward-learn-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", dir.c_str());
        cfg.SetAnalysisSize(640, 480);
        cfg.m_cameraState.m_iCameraId = 5;
        hostlog::setLevelMask(0x13);
    }
    void TearDown() override {
        hostlog::setLevelMask(0x3);
        IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", "");
        fs::remove_all(dir);
    }
    std::unique_ptr<CClassifyObjectOstrel> make() {
        return std::make_unique<CClassifyObjectOstrel>(kClassifierLearn, &cfg);
    }
    fs::path file() const { return dir / "lensward-classstats-cam5.bin"; }
    void writeFile(const std::string& bytes) const {
        std::ofstream(file(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string readFile() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
    DllConfigDataAlg_5_0 cfg;
};

int32_t classify(CClassifier& c, int id, IppiRect r, int objectCount = 1) {
    int32_t cls = -1, conf = -1;
    c.Classify(id, &r, nullptr, 0, &cls, &conf, objectCount, nullptr, nullptr);
    return cls;
}

// Every entry of every array differs, and the doubles are not integers.
Stats distinctStats() {
    Stats s;
    for (int i = 0; i < CClassifyObjectOstrel::kCells; ++i) {
        const uint32_t u = 1000u * uint32_t(i);
        s.carCount[i] = u + 1, s.personCount[i] = u + 2, s.observations[i] = u + 3;
        s.personAspect[i] = i + 0.25, s.personAspectSq[i] = i + 0.5;
        s.personArea[i] = u + 6, s.personAreaSq[i] = 4000000000u + u, s.personHeight[i] = u + 8;
        s.personHeightSq[i] = u + 9, s.carAspect[i] = i + 0.125, s.carAspectSq[i] = i + 0.0625;
        s.carArea[i] = u + 12, s.carAreaSq[i] = u + 13, s.carHeight[i] = u + 14, s.carHeightSq[i] = u + 15;
    }
    return s;
}

bool allZero(const Stats& s) { return CClassifyObjectOstrel::encodeStats(s) == CClassifyObjectOstrel::encodeStats(Stats()); }

// Cell of the box at (100, 100): bottom centre column 0, row 2.
constexpr int kCell = 6;

}  // namespace

TEST_F(Learning, LargeAndUnmeasurableObjectsLearnNothing) {
    struct Case {
        const char* name;
        IppiRect r;
        bool maskBeside;  // motion mask 1 just left of the box
        int cls, carVotes, unknownVotes;
        bool observed;
    } cases[] = {
        {"256 x 256 is a vehicle at once", {20, 20, 256, 256}, false, kClassCar, 0, 1, false},
        {"255 x 257 is measured", {20, 20, 255, 257}, false, kClassUnknown, 0, 1, true},
        {"left edge at 9", {9, 100, 20, 40}, false, kClassUnknown, 0, 1, false},
        {"top edge at 9", {100, 9, 20, 40}, false, kClassUnknown, 0, 1, false},
        {"right edge 10 from the border", {600, 100, 30, 40}, false, kClassUnknown, 0, 1, false},
        {"bottom 10 from the border", {100, 400, 30, 70}, false, kClassUnknown, 0, 1, false},
        {"empty box", {100, 100, 0, 40}, false, kClassUnknown, 0, 1, false},
        {"motion mask beside it", {100, 100, 40, 20}, true, kClassUnknown, 0, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cfg.ClearMask("Motion");
        if (k.maskBeside) {
            std::vector<uint8_t> mask(640 * 480, 0);
            mask[size_t(k.r.y + k.r.height / 2) * 640 + size_t(k.r.x - 10)] = 1;
            ASSERT_TRUE(cfg.SetMask("Motion", mask.data(), 640, 480));
        }
        auto c = make();
        // Cars larger than anything here keep every cell through the vote.
        c->MutableStats().carArea.fill(65000);
        EXPECT_EQ(classify(*c, 1, k.r), k.cls);
        const CClassifiedObject& rec = *c->GetRecords().at(1);
        EXPECT_EQ(rec.m_iCarVotes, k.carVotes);
        EXPECT_EQ(rec.m_iUnknownVotes, k.unknownVotes);
        uint32_t observed = 0;
        for (uint32_t o : c->GetStats().observations) observed += o;
        EXPECT_EQ(observed, k.observed ? 1u : 0u);
    }
    cfg.ClearMask("Motion");

    // Not measurable: the object repeats the vote of the class it has.
    auto c = make();
    EXPECT_EQ(classify(*c, 1, {100, 100, 40, 20}), kClassCar);
    EXPECT_EQ(classify(*c, 1, {5, 100, 20, 40}), kClassCar);
    EXPECT_EQ(c->GetRecords().at(1)->m_iCarVotes, 2);
    for (int cls : {kClassPerson, kClassUnknown}) {
        SCOPED_TRACE(cls);
        CClassifiedObject& rec = *c->GetRecords().at(1);
        rec.m_iClass = cls;
        rec.m_iCarVotes = rec.m_iPersonVotes = rec.m_iUnknownVotes = 0;
        EXPECT_EQ(classify(*c, 1, {5, 100, 20, 40}), cls);
        EXPECT_EQ(rec.m_iPersonVotes, cls == kClassPerson);
        EXPECT_EQ(rec.m_iUnknownVotes, cls == kClassUnknown);
        EXPECT_EQ(rec.m_iCarVotes, 0);
    }
}

// The four motion-mask bytes 10 pixels outside the middle of each side of
// the box (100, 100) 40 x 20 decide; only the value 1 hides the object.
TEST_F(Learning, MotionMaskBesideEachSide) {
    struct Case {
        const char* name;
        int x, y;
        uint8_t value;
        bool measurable;
    } cases[] = {
        {"left", 90, 110, 1, false},  {"right", 150, 110, 1, false}, {"above", 120, 90, 1, false},
        {"below", 120, 130, 1, false}, {"value 2", 90, 110, 2, true},  {"off the probe", 91, 111, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> mask(640 * 480, 0);
        mask[size_t(k.y) * 640 + size_t(k.x)] = k.value;
        ASSERT_TRUE(cfg.SetMask("Motion", mask.data(), 640, 480));
        auto c = make();
        c->MutableStats().carArea.fill(65000);
        classify(*c, 1, {100, 100, 40, 20});
        EXPECT_EQ(c->GetStats().observations[kCell], k.measurable ? 1u : 0u);
    }
    cfg.ClearMask("Motion");
}

// Cell = ((x + w/2) x 3) / 640 + ((y + h) x 10 / 480) x 3, on either side of
// the column and row boundaries.
TEST_F(Learning, CellOfTheBottomCentre) {
    struct Case {
        IppiRect r;
        int cell;
    } cases[] = {
        {{200, 100, 26, 40}, 6},   // centre column 213, bottom row 140
        {{201, 100, 26, 40}, 7},   // 214
        {{399, 100, 54, 40}, 7},   // 426
        {{400, 429, 54, 40}, 29},  // 427, bottom row 469
        {{100, 103, 20, 40}, 6},   // bottom row 143
        {{100, 104, 20, 40}, 9},   // 144
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cell);
        auto c = make();
        c->MutableStats().carArea.fill(65000);
        classify(*c, 1, k.r);
        for (int i = 0; i < CClassifyObjectOstrel::kCells; ++i)
            EXPECT_EQ(c->GetStats().observations[i], i == k.cell ? 1u : 0u) << i;
    }
}

TEST_F(Learning, FreshCellsLearnCarsAndResetWhenPeopleLookLarger) {
    auto c = make();
    const Stats& s = c->GetStats();
    // Aspect 2 with no statistics and no votes: Sp 0.625 against Sc 0.5.
    EXPECT_EQ(classify(*c, 1, {100, 100, 20, 40}), kClassPerson);
    EXPECT_EQ(c->GetRecords().at(1)->m_iPersonVotes, 1);
    // The person learned in a cell without cars is erased at once.
    EXPECT_TRUE(allZero(s));

    // A car-shaped box learns the car; its cell keeps it.
    EXPECT_EQ(classify(*c, 2, {100, 100, 40, 20}), kClassCar);
    EXPECT_EQ(s.carCount[kCell], 1u);
    EXPECT_EQ(s.carArea[kCell], 800u);
    EXPECT_EQ(s.carAreaSq[kCell], 640000u);
    EXPECT_EQ(s.carHeight[kCell], 20u);
    EXPECT_EQ(s.carHeightSq[kCell], 400u);
    EXPECT_DOUBLE_EQ(s.carAspect[kCell], 0.5);
    EXPECT_DOUBLE_EQ(s.carAspectSq[kCell], 0.25);
    EXPECT_EQ(s.observations[kCell], 1u);

    // A smaller person now survives; the second car sample moves the means.
    EXPECT_EQ(classify(*c, 3, {100, 110, 10, 30}), kClassPerson);
    EXPECT_EQ(s.personCount[kCell], 1u);
    EXPECT_EQ(s.personArea[kCell], 300u);
    EXPECT_EQ(classify(*c, 4, {100, 120, 60, 20}), kClassCar);
    EXPECT_EQ(s.carCount[kCell], 2u);
    EXPECT_EQ(s.carArea[kCell], 1000u);  // (800 + 1200) / 2
    EXPECT_EQ(s.carAreaSq[kCell], 1040000u);
    EXPECT_DOUBLE_EQ(s.carAspect[kCell], (0.5 + 1.0 / 3.0) / 2);

    // Integer means round half up: one car of area 801 and height 21 (square
    // means 640001 and 401) and a 40 x 20 car give 800.5 -> 801, 640000.5 ->
    // 640001, 20.5 -> 21 and 400.5 -> 401.
    {
        auto r = make();
        Stats& st = r->MutableStats();
        st.carCount[kCell] = 1, st.carArea[kCell] = 801, st.carAreaSq[kCell] = 640001;
        st.carHeight[kCell] = 21, st.carHeightSq[kCell] = 401, st.carAspect[kCell] = 0.5, st.carAspectSq[kCell] = 0.25;
        EXPECT_EQ(classify(*r, 1, {100, 110, 40, 20}), kClassCar);
        EXPECT_EQ(st.carCount[kCell], 2u);
        EXPECT_EQ(st.carArea[kCell], 801u);
        EXPECT_EQ(st.carAreaSq[kCell], 640001u);
        EXPECT_EQ(st.carHeight[kCell], 21u);
        EXPECT_EQ(st.carHeightSq[kCell], 401u);
    }

    // A person as large as the cars resets the whole cell.
    EXPECT_EQ(classify(*c, 5, {100, 70, 35, 70}), kClassPerson);
    EXPECT_EQ(s.carCount[kCell], 0u);
    EXPECT_EQ(s.observations[kCell], 0u);
    EXPECT_TRUE(allZero(s));
}

TEST_F(Learning, LearnedStatisticsDecideTheClass) {
    // Cars of aspect 0.5, area 2000 and height 30; people of aspect 2.5,
    // area 800 and height 45; ten samples each.
    auto prime = [](Stats& s) {
        s.carCount[kCell] = 10, s.carAspect[kCell] = 0.5, s.carAspectSq[kCell] = 0.26;
        s.carArea[kCell] = 2000, s.carAreaSq[kCell] = 4040000, s.carHeight[kCell] = 30, s.carHeightSq[kCell] = 925;
        s.personCount[kCell] = 10, s.personAspect[kCell] = 2.5, s.personAspectSq[kCell] = 6.26;
        s.personArea[kCell] = 800, s.personAreaSq[kCell] = 650000, s.personHeight[kCell] = 45;
        s.personHeightSq[kCell] = 2050;
    };
    struct Case {
        const char* name;
        IppiRect r;
        int objectCount;
        int cls;
        uint32_t carCount, personCount;
    } cases[] = {
        // Aspect 1.2 would not pass as a person in a fresh cell; here it fits the people.
        {"fits the people", {100, 95, 30, 36}, 1, kClassPerson, 10, 11},
        {"fits the cars", {90, 110, 60, 30}, 1, kClassCar, 11, 10},
        {"fits the people, crowded frame", {100, 95, 30, 36}, 2, kClassPerson, 10, 10},
        {"fits the cars, crowded frame", {90, 110, 60, 30}, 3, kClassCar, 10, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make();
        prime(c->MutableStats());
        EXPECT_EQ(classify(*c, 1, k.r, k.objectCount), k.cls);
        EXPECT_EQ(c->GetStats().carCount[kCell], k.carCount);
        EXPECT_EQ(c->GetStats().personCount[kCell], k.personCount);
        EXPECT_EQ(c->GetStats().observations[kCell], 1u);
    }
    // Confidence comes from the votes, from five on.
    auto c = make();
    prime(c->MutableStats());
    int32_t cls = 0, conf = -1;
    for (int i = 0; i < 5; ++i) {
        IppiRect r{100, 95, 30, 36};
        c->Classify(1, &r, nullptr, 0, &cls, &conf, 2, nullptr, nullptr);
        EXPECT_EQ(conf, i < 4 ? 0 : 100);
    }
    EXPECT_EQ(cls, kClassPerson);
}

namespace {

// What a cell holds before the vote. kCarsSeenOnce: one car sample of area
// 60000 (the default likelihoods apply, and the cell keeps whatever people
// it learns); the others add to it or replace it.
enum Prime { kCarsSeenOnce, kPersonArea480, kPersonArea481, kCarArea480, kCarsFit15x30 };

void primeCell(Stats& s, Prime p) {
    s.carCount[kCell] = 1;
    s.carArea[kCell] = 60000;
    switch (p) {
    case kCarsSeenOnce: break;
    case kPersonArea480:
    case kPersonArea481:
        s.personCount[kCell] = 1;
        s.personArea[kCell] = p == kPersonArea480 ? 480 : 481;
        break;
    case kCarArea480: s.carArea[kCell] = 480; break;
    case kCarsFit15x30:  // five cars exactly like a 15 x 30 box: every car likelihood 1
        s.carCount[kCell] = 5, s.carAspect[kCell] = 2.0, s.carAspectSq[kCell] = 4.0;
        s.carArea[kCell] = 450, s.carAreaSq[kCell] = 202500, s.carHeight[kCell] = 30, s.carHeightSq[kCell] = 900;
        break;
    }
}

}  // namespace

// One vote of a record holding votes C, P, U and class k, for a box w x h
// whose bottom centre lies in cell 6. Below five learned samples the
// likelihoods are the defaults: with an aspect from 0.75 to 1.5, Sp = (1.5 +
// fp) / 4 and Sc = (1.5 + fc) / 4; aspect 2 gives Lap = 1, aspect 0.7 Lac = 1.
TEST_F(Learning, VoteRules) {
    struct Case {
        const char* name;
        int C, P, U, k;
        int w, h;
        Prime prime;
        int cls;
        char vote;
        uint32_t carLearned, personLearned;
    } cases[] = {
        // Four votes are not yet counted: fp = fc = 0.5, Sp 0.625 > Sc 0.5.
        {"four car votes count as none", 4, 0, 0, kClassUnknown, 15, 30, kCarsSeenOnce, kClassPerson, 'P', 0, 1},
        // Sp = (1.5 + 3/8) / 4 = 0.469 and Sc = 0.375: both below 0.5.
        {"Sp just below 0.5", 0, 3, 5, kClassUnknown, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"Sc just below 0.5", 3, 0, 5, kClassUnknown, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        // Sp = 0.5 exactly is not below 0.5; 0.125 ahead of Sc.
        {"Sp exactly 0.5", 0, 4, 4, kClassUnknown, 20, 20, kCarsSeenOnce, kClassPerson, 'P', 0, 1},
        {"Sc exactly 0.5", 4, 0, 4, kClassUnknown, 20, 20, kCarsSeenOnce, kClassCar, 'C', 1, 0},
        // Sp = (1.5 + 23/50) / 4 = 0.49.
        {"Sp 0.49", 0, 23, 27, kClassUnknown, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"Sc 0.49", 23, 0, 27, kClassUnknown, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        // Sp = 0.525 >= 0.5 with Sc = 0.375.
        {"only Sc below 0.5", 0, 3, 2, kClassUnknown, 20, 20, kCarsSeenOnce, kClassPerson, 'P', 0, 1},
        // Sp - Sc = (0.71 - 0.29) / 4 = 0.105: decided, and learned.
        {"scores 0.105 apart", 29, 71, 0, kClassUnknown, 20, 20, kCarsSeenOnce, kClassPerson, 'P', 0, 1},
        // 0.095 apart: undecided; the size path votes Person (690 > 341) without learning.
        {"scores 0.095 apart", 31, 69, 0, kClassUnknown, 20, 20, kCarsSeenOnce, kClassPerson, 'P', 0, 0},
        // Size path (undecided, aspect 1): people ahead in votes.
        {"6 people, 5 cars", 5, 6, 0, kClassUnknown, 20, 20, kCarsSeenOnce, kClassPerson, 'P', 0, 0},
        {"6 people, 5 cars, class Person", 5, 6, 0, kClassPerson, 20, 20, kCarsSeenOnce, kClassPerson, 'P', 0, 0},
        {"6 people, 5 cars, class Car", 5, 6, 0, kClassCar, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"11 people, 10 cars", 10, 11, 0, kClassUnknown, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        // fp = 11/23, fc = 2/23: both scores below 0.5.
        {"11 people, 10 unknown", 2, 11, 10, kClassUnknown, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"5 people, 4 cars", 4, 5, 0, kClassUnknown, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        // Cars ahead in votes.
        {"6 cars, 5 people, class Car", 6, 5, 0, kClassCar, 20, 20, kCarsSeenOnce, kClassCar, 'C', 0, 0},
        {"6 cars, 5 people", 6, 5, 0, kClassUnknown, 20, 20, kCarsSeenOnce, kClassCar, 'C', 0, 0},
        {"6 cars, 5 people, class Person", 6, 5, 0, kClassPerson, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"11 cars, 10 people", 11, 10, 0, kClassCar, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"11 cars, 10 unknown", 11, 2, 10, kClassCar, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"5 cars, 4 people", 5, 4, 0, kClassCar, 20, 20, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        // Size path by aspect alone (no votes, undecided).
        {"aspect 0.9", 0, 0, 0, kClassUnknown, 20, 18, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"aspect 0.85", 0, 0, 0, kClassUnknown, 20, 17, kCarsSeenOnce, kClassCar, 'C', 0, 0},
        {"aspect 1.1", 0, 0, 0, kClassUnknown, 20, 22, kCarsSeenOnce, kClassUnknown, 'U', 0, 0},
        {"aspect 1.15", 0, 0, 0, kClassUnknown, 20, 23, kCarsSeenOnce, kClassPerson, 'P', 0, 0},
        // The default shape likelihoods: Lac = 1 below aspect 0.75, Lap = 1 above 1.5.
        {"aspect 0.75", 0, 0, 0, kClassUnknown, 20, 15, kCarsSeenOnce, kClassCar, 'C', 0, 0},
        {"aspect 0.7", 0, 0, 0, kClassUnknown, 20, 14, kCarsSeenOnce, kClassCar, 'C', 1, 0},
        {"aspect 1.5", 0, 0, 0, kClassUnknown, 20, 30, kCarsSeenOnce, kClassPerson, 'P', 0, 0},
        {"aspect 1.55", 0, 0, 0, kClassUnknown, 20, 31, kCarsSeenOnce, kClassPerson, 'P', 0, 1},
        // Undecided and smaller than the cell's people: Unknown; as large: the size path.
        {"area at the person mean", 0, 0, 0, kClassUnknown, 20, 24, kPersonArea480, kClassPerson, 'P', 0, 0},
        {"area below the person mean", 0, 0, 0, kClassUnknown, 20, 24, kPersonArea481, kClassUnknown, 'U', 0, 0},
        // Exact car fit (likelihoods 1) against default people: Sc = (3 +
        // 0.21) / 4 = 0.8025, Sp = (2 + 0.79) / 4 = 0.6975: car-like.
        {"cars fit exactly", 21, 79, 0, kClassCar, 15, 30, kCarsFit15x30, kClassCar, 'C', 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make();
        primeCell(c->MutableStats(), k.prime);
        // The record is made by an observation that cannot be measured, then
        // given its votes and class.
        classify(*c, 1, {5, 100, 20, 40});
        CClassifiedObject& rec = *c->GetRecords().at(1);
        rec.m_iCarVotes = k.C, rec.m_iPersonVotes = k.P, rec.m_iUnknownVotes = k.U, rec.m_iClass = k.k;
        const uint32_t cars = c->GetStats().carCount[kCell], people = c->GetStats().personCount[kCell];
        EXPECT_EQ(classify(*c, 1, {100, 130 - k.h, k.w, k.h}), k.cls);
        EXPECT_EQ(rec.m_iCarVotes, k.C + (k.vote == 'C'));
        EXPECT_EQ(rec.m_iPersonVotes, k.P + (k.vote == 'P'));
        EXPECT_EQ(rec.m_iUnknownVotes, k.U + (k.vote == 'U'));
        EXPECT_EQ(c->GetStats().carCount[kCell], cars + k.carLearned);
        EXPECT_EQ(c->GetStats().personCount[kCell], people + k.personLearned);
    }

    // A learned person as large as the cell's cars resets the cell: a
    // 16 x 30 person (area 480) against a car area mean of 480.
    auto c = make();
    primeCell(c->MutableStats(), kCarArea480);
    EXPECT_EQ(classify(*c, 1, {100, 100, 16, 30}), kClassPerson);
    EXPECT_TRUE(allZero(c->GetStats()));
}

// Each of the six likelihoods counts: five samples of each class that fit a
// 30 x 30 box exactly (every likelihood 1, the scores equal, the vote
// Unknown), then one measure moved far from the box (its likelihood about 0):
// a car measure makes the box a Person, a person measure a Car.
TEST_F(Learning, EveryMeasureOfBothClassesCounts) {
    enum Off { kNone, kCarAspect, kCarArea, kCarHeight, kPersonAspect, kPersonArea, kPersonHeight };
    struct Case {
        Off off;
        int cls;
    } cases[] = {{kNone, kClassUnknown},        {kCarAspect, kClassPerson},  {kCarArea, kClassPerson},
                 {kCarHeight, kClassPerson},    {kPersonAspect, kClassCar}, {kPersonArea, kClassCar},
                 {kPersonHeight, kClassCar}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.off);
        auto c = make();
        Stats& s = c->MutableStats();
        s.carCount[kCell] = s.personCount[kCell] = 5;
        s.carAspect[kCell] = s.personAspect[kCell] = 1.0;
        s.carAspectSq[kCell] = s.personAspectSq[kCell] = 1.0;
        s.carArea[kCell] = s.personArea[kCell] = 900;
        s.carAreaSq[kCell] = s.personAreaSq[kCell] = 810000;
        s.carHeight[kCell] = s.personHeight[kCell] = 30;
        s.carHeightSq[kCell] = s.personHeightSq[kCell] = 900;
        switch (k.off) {
        case kNone: break;
        case kCarAspect: s.carAspect[kCell] = 0.1, s.carAspectSq[kCell] = 0.0101; break;
        case kCarArea: s.carArea[kCell] = 10, s.carAreaSq[kCell] = 101; break;
        case kCarHeight: s.carHeight[kCell] = 5, s.carHeightSq[kCell] = 26; break;
        case kPersonAspect: s.personAspect[kCell] = 0.1, s.personAspectSq[kCell] = 0.0101; break;
        case kPersonArea: s.personArea[kCell] = 10, s.personAreaSq[kCell] = 101; break;
        case kPersonHeight: s.personHeight[kCell] = 5, s.personHeightSq[kCell] = 26; break;
        }
        EXPECT_EQ(classify(*c, 1, {100, 100, 30, 30}), k.cls);
    }
}

// The likelihood of a value against mean m and square mean q is 1 when
// q = m^2 and exp((v - m)^2 / (m^2 - 2q)) otherwise, also when that exponent
// is positive. Cars and the other person measures here fit exactly (q = m^2,
// likelihood 1), so Sc = 0.875 and Sp = (2.5 + height likelihood) / 4; the
// box's area 20 x h stays below the person area mean of 2000, so an undecided
// vote gives Unknown and a clear car-like one Car.
TEST_F(Learning, HeightLikelihoodFollowsTheSpreadOfTheCell) {
    struct Case {
        const char* name;
        uint32_t mean, squareMean;
        int h;
        int cls;
    } cases[] = {
        // exp(25 / 25) = e: Sp = 1.30 > Sc.
        {"exponent +1", 45, 1000, 50, kClassPerson},
        // exp(-25 / 25) = 0.37: Sp = 0.72, more than 0.1 below Sc: car-like.
        {"exponent -1", 45, 1025, 40, kClassCar},
        // At the mean the exponent is 0 whatever the spread: Sp = Sc.
        {"at the mean", 40, 800, 40, kClassUnknown},
        // m^2 - 2q = 0 away from the mean: an infinite likelihood.
        {"no spread", 40, 800, 41, kClassPerson},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make();
        Stats& s = c->MutableStats();
        s.carCount[kCell] = 5, s.carAspect[kCell] = 0.5, s.carAspectSq[kCell] = 0.25;
        s.carArea[kCell] = 1000, s.carAreaSq[kCell] = 1000000, s.carHeight[kCell] = 30, s.carHeightSq[kCell] = 900;
        s.personCount[kCell] = 5, s.personAspect[kCell] = 2.5, s.personAspectSq[kCell] = 6.25;
        s.personArea[kCell] = 2000, s.personAreaSq[kCell] = 4000000;
        s.personHeight[kCell] = k.mean, s.personHeightSq[kCell] = k.squareMean;
        // Bottom row 131: cell 6 as for the box at (100, 100).
        EXPECT_EQ(classify(*c, 1, {100, 131 - k.h, 20, k.h}, 2), k.cls);
    }
}

TEST_F(Learning, StatisticsFileRoundTripAndLayout) {
    auto c = make();
    EXPECT_EQ(c->GetStatsPath(), file());
    c->MutableStats() = distinctStats();
    c->SaveClassificationStats(1000, false);
    const std::string bytes = readFile();
    ASSERT_EQ(bytes.size(), 2288u);
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
    int32_t head[2];
    std::memcpy(head, bytes.data(), 8);
    EXPECT_EQ(head[0], 3);
    EXPECT_EQ(head[1], 10);
    uint32_t u;
    double d;
    std::memcpy(&u, bytes.data() + 128 + 4 * 7, 4);  // person sample count of cell 7
    EXPECT_EQ(u, 7002u);
    std::memcpy(&d, bytes.data() + 368 + 8 * 3, 8);  // person aspect mean of cell 3
    EXPECT_EQ(d, 3.25);
    std::memcpy(&d, bytes.data() + 1568 + 8 * 29, 8);  // car aspect square mean of cell 29
    EXPECT_EQ(d, 29.0625);
    std::memcpy(&u, bytes.data() + 2168 + 4 * 29, 4);  // car height square mean of cell 29
    EXPECT_EQ(u, 29015u);

    // The factory's classifier starts from the file.
    std::unique_ptr<CClassifier> loaded(createClassifierOfType(kClassifierLearn, &cfg));
    auto* l = dynamic_cast<CClassifyObjectOstrel*>(loaded.get());
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(CClassifyObjectOstrel::encodeStats(l->GetStats()) == bytes);

    // A reset clears memory only; the next save overwrites the file.
    l->ResetClassificationStats();
    EXPECT_TRUE(allZero(l->GetStats()));
    EXPECT_EQ(l->GetLastSaveTime(), 0);
    EXPECT_TRUE(readFile() == bytes);
    l->SaveClassificationStats(100, false);
    EXPECT_TRUE(readFile() == CClassifyObjectOstrel::encodeStats(Stats()));
}

TEST_F(Learning, SavesAtMostEveryFifteenSecondsUnlessForced) {
    auto c = make();
    c->SaveClassificationStats(100, false);
    struct Case {
        int64_t now;
        bool force;
        bool writes;
        int64_t lastAfter;
    } cases[] = {
        {114, false, false, 100}, {115, false, true, 115}, {99, false, false, 115},
        {99, true, true, 99},     {99, true, true, 99},    {113, false, false, 99},
    };
    uint32_t mark = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.now);
        const std::string before = readFile();
        c->MutableStats().observations[0] = ++mark;
        c->SaveClassificationStats(k.now, k.force);
        const std::string now = CClassifyObjectOstrel::encodeStats(c->GetStats());
        EXPECT_TRUE(readFile() == (k.writes ? now : before));
        EXPECT_EQ(c->GetLastSaveTime(), k.lastAfter);
    }

    // A reset also forgets when the last save was: a save at 100 after one
    // at 1000 is due again.
    c->SaveClassificationStats(1000, true);
    c->ResetClassificationStats();
    c->SaveClassificationStats(100, false);
    EXPECT_EQ(c->GetLastSaveTime(), 100);
    EXPECT_TRUE(readFile() == CClassifyObjectOstrel::encodeStats(Stats()));

    // A save that cannot write still waits the interval before the next try.
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir",
                                                                    (dir / "missing").c_str());
    auto lost = make();
    lost->SaveClassificationStats(500, false);
    EXPECT_EQ(lost->GetLastSaveTime(), 500);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // Without any folder for the file (the algorithms directory is a bare
    // relative name): learning is not kept, and saves still keep the interval.
    auto* res = IRegisterableTemplate<IResourceAccessor>::Instance();
    res->SetString("Main", "ClassStatsDir", "");
    res->SetString("Main", "AlgosDir", "algos");
    hostlog::ScopedCapture log;
    auto nowhere = make();
    res->SetString("Main", "AlgosDir", "");
    EXPECT_TRUE(nowhere->GetStatsPath().empty());
    EXPECT_TRUE(log.contains("Classification statistics: no folder for the statistics file; learning is not kept"));
    nowhere->SaveClassificationStats(500, false);
    EXPECT_EQ(nowhere->GetLastSaveTime(), 500);
    nowhere->SaveClassificationStats(514, false);
    EXPECT_EQ(nowhere->GetLastSaveTime(), 500);
}

TEST_F(Learning, DamagedFilesAreRefusedAndLearningStartsEmpty) {
    const std::string good = CClassifyObjectOstrel::encodeStats(distinctStats());
    std::string badColumns = good, badRows = good;
    badColumns[0] = 4;
    badRows[4] = 9;
    auto withAspect = [&](size_t offset, double v) {
        std::string bytes = good;
        std::memcpy(&bytes[offset], &v, 8);
        return bytes;
    };
    enum Outcome { kUnchanged, kEmpty, kLoaded };
    struct Case {
        const char* name;
        bool present;
        std::string bytes;
        Outcome outcome;
        bool resetLine;    // the data-reset line
        bool refusedLine;  // our level-2 line on damaged aspects
    } cases[] = {
        {"missing", false, "", kUnchanged, false, false},
        {"good", true, good, kLoaded, false, false},
        // Whatever follows the fifteen arrays is not read.
        {"one byte too many", true, good + "x", kLoaded, false, false},
        {"a long tail", true, good + std::string(5000, '\x7f'), kLoaded, false, false},
        // A 3 x 10 header with arrays cut short: all statistics reset.
        {"one byte short", true, good.substr(0, 2287), kEmpty, true, false},
        {"header only", true, good.substr(0, 8), kEmpty, true, false},
        // No 3 x 10 header: not a statistics file, ignored without a word.
        {"seven bytes", true, good.substr(0, 7), kUnchanged, false, false},
        {"empty", true, "", kUnchanged, false, false},
        {"wrong column count", true, badColumns, kUnchanged, false, false},
        {"wrong row count", true, badRows, kUnchanged, false, false},
        // Aspects are positive ratios: anything else is a damaged file.
        {"aspect not a number", true, withAspect(368 + 8 * 5, std::nan("")), kEmpty, true, true},
        {"aspect infinite", true, withAspect(608, HUGE_VAL), kEmpty, true, true},
        {"negative aspect", true, withAspect(1328, -1.0), kEmpty, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(file());
        if (k.present) writeFile(k.bytes);
        auto c = make();
        c->MutableStats().carCount[0] = 77;  // whatever was there before
        hostlog::ScopedCapture log;
        c->LoadClassificationStats();
        Stats untouched;
        untouched.carCount[0] = 77;
        const Stats want = k.outcome == kLoaded ? distinctStats() : k.outcome == kEmpty ? Stats() : untouched;
        EXPECT_TRUE(CClassifyObjectOstrel::encodeStats(c->GetStats()) == CClassifyObjectOstrel::encodeStats(want));
        EXPECT_EQ(log.contains("LoadClassificationStats(): Error loading stat file! All data reset"), k.resetLine);
        bool level2 = false;
        for (const auto& l : log.lines()) level2 |= l.level == 2 && l.text.find("refused") != std::string::npos;
        EXPECT_EQ(level2, k.refusedLine);
        EXPECT_EQ(log.contains("LoadClassificationStats(): Loaded 3 x 10 sets of data"), k.outcome == kLoaded);
        EXPECT_EQ(log.lines().size(), k.outcome == kUnchanged ? 0u : k.refusedLine ? 2u : 1u);
    }
}

// Only regular files are read: a FIFO with no writer (which a blocking open
// would wait on for ever) or a folder at the path leaves the statistics as
// they are, and a save replaces the FIFO by the file.
TEST_F(Learning, SpecialFilesAtThePathAreNotRead) {
    for (const char* kind : {"fifo", "folder"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(file());
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
        else
            fs::create_directory(file());
        auto c = make();
        c->MutableStats().carCount[0] = 77;
        hostlog::ScopedCapture log;
        c->LoadClassificationStats();
        EXPECT_EQ(c->GetStats().carCount[0], 77u);
        EXPECT_TRUE(log.lines().empty());
        c->SaveClassificationStats(100, true);
        EXPECT_EQ(fs::is_regular_file(file()), std::string(kind) == "fifo");
    }
}

// A temporary left by a save that died before its rename is removed at the
// next load, when its writer is gone (this process counts as gone: its saves
// finish before they return). Live writers and other cameras keep theirs.
TEST_F(Learning, LoadRemovesStaleTemporariesOfThisCamera) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string base = file().filename().string();
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {base + ".tmp" + std::to_string(dead), true},
        {base + ".tmp" + std::to_string(getpid()), true},
        {base + ".tmp1", false},  // a process that is running
        {"lensward-classstats-cam55.bin.tmp" + std::to_string(dead), false},
        {base + ".tmpx" + std::to_string(dead), false},
        {base + ".tmp", false},
    };
    for (const Case& k : cases) std::ofstream(dir / k.name) << "partial";
    writeFile(CClassifyObjectOstrel::encodeStats(distinctStats()));
    auto c = make();
    c->LoadClassificationStats();
    EXPECT_TRUE(CClassifyObjectOstrel::encodeStats(c->GetStats()) ==
                CClassifyObjectOstrel::encodeStats(distinctStats()));
    for (const Case& k : cases) EXPECT_EQ(fs::exists(dir / k.name), !k.removed) << k.name;
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(Learning, FileNameStaysInsideTheConfiguredFolder) {
    struct Case {
        int camera;
        const char* name;
    } cases[] = {{5, "lensward-classstats-cam5.bin"}, {-1, "lensward-classstats-cam-1.bin"}};
    for (const Case& k : cases) {
        const fs::path p = CClassifyObjectOstrel::statsPathFor(k.camera);
        EXPECT_EQ(p.parent_path(), dir);
        EXPECT_EQ(p.filename(), k.name);
    }
    // Without the setting: the folder that holds the algorithms directory.
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", "");
    const fs::path p = CClassifyObjectOstrel::statsPathFor(5);
    EXPECT_FALSE(p.empty());
    EXPECT_EQ(p.filename(), "lensward-classstats-cam5.bin");
}
