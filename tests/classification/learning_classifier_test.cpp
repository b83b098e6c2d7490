// The learning classifier: the cell vote and what it learns, and the
// statistics file (round trip, the save interval, refused files).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

    // A save that cannot write still waits the interval before the next try.
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir",
                                                                    (dir / "missing").c_str());
    auto lost = make();
    lost->SaveClassificationStats(500, false);
    EXPECT_EQ(lost->GetLastSaveTime(), 500);
    EXPECT_FALSE(fs::exists(dir / "missing"));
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
