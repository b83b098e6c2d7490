// The classification record, the plain vote, the confidence rules, the
// result drawing, the constant and angled-indoor classifiers and the factory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "classification/classifier.h"
#include "classification/learning_classifier.h"
#include "classification/real_size_classifier.h"
#include "classification/simple_classifiers.h"
#include "engine/factories.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"
#include "tracking/camera_model.h"

using namespace lensward;

namespace {

// A perspective length of P pixels on every row.
std::unique_ptr<DllConfigDataAlg_5_0> flatConfig(int P) {
    auto cfg = std::make_unique<DllConfigDataAlg_5_0>();
    cfg->SetAnalysisSize(640, 480);
    cfg->SetPerspective(0, P, 480, P);
    return cfg;
}

struct Result {
    int32_t cls = -1;
    int32_t confidence = -1;
};

Result classify(CClassifier& c, int id, IppiRect r, DllData* frame = nullptr) {
    Result out;
    c.Classify(id, &r, frame, 1000, &out.cls, &out.confidence, 1, nullptr, nullptr);
    return out;
}

struct Votes {
    int c, p, u;
};

Votes votesOf(const CClassifier& c, int id) {
    const CClassifiedObject& rec = *c.GetRecords().at(id);
    return Votes{rec.m_iCarVotes, rec.m_iPersonVotes, rec.m_iUnknownVotes};
}

// Rectangles that vote one way each with P = 30: 10 x 8 is Person-shaped
// (aspect 0.8, size 0.30), 10 x 7 Car-shaped (aspect 0.7), 1 x 1 too small.
const IppiRect kPersonRect{5, 5, 10, 8};
const IppiRect kCarRect{5, 5, 10, 7};
const IppiRect kTinyRect{5, 5, 1, 1};

}  // namespace

TEST(ClassifiedObject, PathGrowsByTwoAfterTheFirstObservationAndIsBounded) {
    auto cfg = flatConfig(30);
    CClassifier c(kClassifierBasic, cfg.get());
    EXPECT_EQ(c.GetLastRect().width, 0);  // no current record yet
    const size_t expected[] = {1, 3, 5};
    for (int i = 0; i < 3; ++i) {
        classify(c, 7, IppiRect{i, 2, 10, 8});
        EXPECT_EQ(c.GetRecords().at(7)->m_path.size(), expected[i]);
        EXPECT_EQ(c.GetLastRect().x, i);
    }
    const auto& path = c.GetRecords().at(7)->m_path;
    EXPECT_EQ(path[1].m_rect.x, 1);
    EXPECT_EQ(path[2].m_rect.x, 1);
    EXPECT_EQ(path[2].m_i64Time, 1000);

    // A long-lived object keeps only its newest entries.
    for (int i = 0; i < 3000; ++i) classify(c, 7, IppiRect{i, 2, 10, 8});
    EXPECT_LT(path.size(), 2 * CClassifiedObject::kKeptEntries);
    EXPECT_GE(path.size(), CClassifiedObject::kKeptEntries);
    EXPECT_EQ(c.GetLastRect().x, 2999);
    EXPECT_EQ(path[path.size() - 2].m_rect.x, 2999);

    // Removing: unknown ids do nothing; a removed id starts afresh.
    c.RemoveObject(12345);
    EXPECT_EQ(c.GetRecords().size(), 1u);
    c.RemoveObject(7);
    EXPECT_TRUE(c.GetRecords().empty());
    EXPECT_EQ(c.GetCurrentRecord(), nullptr);
    EXPECT_EQ(c.GetLastRect().width, 0);
    classify(c, 7, kPersonRect);
    EXPECT_EQ(c.GetRecords().at(7)->m_path.size(), 1u);
    EXPECT_EQ(votesOf(c, 7).p, 1);
}

TEST(ClassifiedObject, WeightsAreAGaussianOverAge) {
    CClassifiedObject rec(1, nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(rec.m_dWeights[0], 1.0);
    EXPECT_DOUBLE_EQ(rec.m_dWeights[6], std::exp(-0.5));
    EXPECT_DOUBLE_EQ(rec.m_dWeights[29], std::exp(-841.0 / 72.0));
    EXPECT_EQ(rec.m_path.size(), 1u);
    EXPECT_EQ(rec.m_path[0].m_rect.width, 0);  // a null rectangle is stored as zeros
}

TEST(Classifier, BaseVoteBySizeAndAspect) {
    struct Case {
        int P, w, h;
        char vote;
    } cases[] = {
        {30, 10, 8, 'P'},    // aspect exactly 0.8, size 0.30
        {30, 10, 7, 'C'},    // aspect 0.7
        {200, 10, 10, 'U'},  // size exactly 0.05
        {20, 10, 10, 'C'},   // size exactly 0.5
        {21, 10, 10, 'P'},   // size 0.476
        {30, 0, 10, 'U'},    // empty
        {30, 10, 0, 'U'},
        {30, 40, 400, 'C'},  // person-shaped but far too large
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "P " << k.P << " " << k.w << "x" << k.h);
        auto cfg = flatConfig(k.P);
        CClassifier c(kClassifierBasic, cfg.get());
        classify(c, 1, IppiRect{3, 4, k.w, k.h});
        const Votes v = votesOf(c, 1);
        EXPECT_EQ(v.p, k.vote == 'P');
        EXPECT_EQ(v.c, k.vote == 'C');
        EXPECT_EQ(v.u, k.vote == 'U');
    }
    // The perspective is read at the box's bottom row: with P = 20 + row, a
    // 10 x 10 box on rows 175 to 184 measures 10 / 205 = 0.049 (Unknown),
    // though at its top row it would be 10 / 195 = 0.051 (Person).
    auto sloped = std::make_unique<DllConfigDataAlg_5_0>();
    sloped->SetAnalysisSize(640, 480);
    sloped->SetPerspective(0, 20, 480, 500);
    CClassifier atBottom(kClassifierBasic, sloped.get());
    classify(atBottom, 1, IppiRect{3, 175, 10, 10});
    EXPECT_EQ(votesOf(atBottom, 1).u, 1);
    classify(atBottom, 2, IppiRect{3, 165, 10, 10});  // bottom row 175: 10 / 195
    EXPECT_EQ(votesOf(atBottom, 2).p, 1);

    // Without a configuration nothing can be measured: Unknown.
    CClassifier bare(kClassifierBasic, nullptr);
    classify(bare, 1, kPersonRect);
    EXPECT_EQ(votesOf(bare, 1).u, 1);
}

TEST(Classifier, ClassAndConfidenceFromTheVotes) {
    struct Case {
        const char* votes;  // in order
        int cls, confidence;
    } cases[] = {
        {"PPPP", kClassPerson, 0},     // four votes: no confidence yet
        {"PPPPP", kClassPerson, 100},  // the fifth agrees
        {"CCPPP", kClassCar, 40},      // P = 3 is not above 3 * 2 / 2
        {"CCPPPP", kClassPerson, 66},
        {"UUUUCC", kClassUnknown, 66},  // C = 2 is not above 4 / 2
        {"UUUUCCC", kClassCar, 42},
        {"UUUUUUPPP", kClassUnknown, 66},  // P = 3 is not above 6 / 2, and C = 0
        {"U", kClassUnknown, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.votes);
        auto cfg = flatConfig(30);
        CClassifier c(kClassifierBasic, cfg.get());
        Result r;
        for (const char* v = k.votes; *v; ++v)
            r = classify(c, 9, *v == 'P' ? kPersonRect : *v == 'C' ? kCarRect : kTinyRect);
        EXPECT_EQ(r.cls, k.cls);
        EXPECT_EQ(r.confidence, k.confidence);
    }
}

TEST(Classifier, ConstantClassifiersReportTheirClass) {
    struct Case {
        int type;
        int cls, confidence;
    } cases[] = {
        {kClassifierPeople, kClassPerson, 100},
        {kClassifierVehicle, kClassCar, 100},
        {kClassifierUnknown, kClassUnknown, 100},
        {kClassifierVandry, kClassUnknown, 0},
    };
    auto cfg = flatConfig(30);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        std::unique_ptr<CClassifier> c(createClassifierOfType(k.type, cfg.get()));
        ASSERT_TRUE(c);
        for (int frame = 0; frame < 8; ++frame) {
            for (const IppiRect& r : {kTinyRect, kCarRect, IppiRect{0, 0, 300, 400}}) {
                const Result got = classify(*c, frame % 2, r);
                EXPECT_EQ(got.cls, k.cls);
                EXPECT_EQ(got.confidence, k.confidence);
            }
        }
        EXPECT_EQ(c->GetRecords().at(0)->TotalVotes(), 0);
    }
}

namespace {

// A person 40 wide and 100 high wherever its top-left corner is.
class FixedPerson : public CCameraModel {
public:
    void Init(DllConfigDataAlg_5_0*) override {}
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override {
        *out = IppiPoint{x + 40, y + 100};
        if (size) *size = PersonSize{40, 100};
        return out;
    }
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override {
        *out = IppiPoint{x - 40, y - 100};
        if (size) *size = PersonSize{40, 100};
        return out;
    }
};

// A person y / 4 wide and y high below its top row y; the other direction
// answers a size no object here reaches.
class RowPerson : public CCameraModel {
public:
    void Init(DllConfigDataAlg_5_0*) override {}
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override {
        *out = IppiPoint{x + y / 4, y + y};
        if (size) *size = PersonSize{y / 4, y};
        return out;
    }
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override {
        *out = IppiPoint{x - 1000, y - 1000};
        if (size) *size = PersonSize{1000, 1000};
        return out;
    }
};

}  // namespace

TEST(Classifier, Indoor45DegVotesByExpectedPersonSize) {
    struct Case {
        int w, h;
        bool person;
    } cases[] = {
        {10, 75, true},   // h = 0.75 Eh, w = 0.25 Ew
        {9, 75, false},
        {30, 25, true},   // h = 0.25 Eh, w = 0.75 Ew
        {50, 25, false},  // w = 1.25 Ew
        {30, 24, false},
        {29, 74, false},  // w just under 0.75 Ew in the short band
        {200, 300, true},
    };
    auto cfg = flatConfig(30);
    FixedPerson model;
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h);
        CClassifyObject45DegIndoor c(kClassifierIndoor45Deg, cfg.get());
        c.SetCameraModel(cfg.get(), &model);
        classify(c, 1, IppiRect{100, 100, k.w, k.h});
        EXPECT_EQ(votesOf(c, 1).p, k.person);
        EXPECT_EQ(votesOf(c, 1).u, !k.person);
        EXPECT_EQ(votesOf(c, 1).c, 0);
    }

    // The expected size is the person box whose top-left corner is the
    // object's: with a person y / 4 wide and y high below row y, an object at
    // row 100 expects 25 x 100.
    RowPerson rowModel;
    struct AtCorner {
        int w, h;
        bool person;
    } atCorner[] = {
        {7, 75, true},    // w >= 0.25 x 25 (not 0.25 x 40 = 10)
        {6, 75, false},
        {19, 30, true},   // 0.75 x 25 <= 19 < 1.25 x 25, 25 <= 30 < 75
        {32, 30, false},  // 32 >= 1.25 x 25
    };
    for (const AtCorner& k : atCorner) {
        SCOPED_TRACE(::testing::Message() << "row model " << k.w << "x" << k.h);
        CClassifyObject45DegIndoor c(kClassifierIndoor45Deg, cfg.get());
        c.SetCameraModel(cfg.get(), &rowModel);
        classify(c, 1, IppiRect{60, 100, k.w, k.h});
        EXPECT_EQ(votesOf(c, 1).p, k.person);
    }

    // Three person votes against six unknown: not above 6 / 2.
    CClassifyObject45DegIndoor c(kClassifierIndoor45Deg, cfg.get());
    c.SetCameraModel(cfg.get(), &model);
    const IppiRect person{0, 0, 40, 100}, other{0, 0, 5, 5};
    Result r;
    for (int i = 0; i < 6; ++i) r = classify(c, 2, other);
    for (int i = 0; i < 3; ++i) r = classify(c, 2, person);
    EXPECT_EQ(r.cls, kClassUnknown);
    EXPECT_EQ(r.confidence, 66);
    r = classify(c, 2, person);
    EXPECT_EQ(r.cls, kClassPerson);
    EXPECT_EQ(r.confidence, 40);

    // Confidence 0 until five votes.
    CClassifyObject45DegIndoor fresh(kClassifierIndoor45Deg, cfg.get());
    fresh.SetCameraModel(cfg.get(), &model);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(classify(fresh, 3, person).confidence, 0);
    EXPECT_EQ(classify(fresh, 3, person).confidence, 100);

    // Without a camera model every object stays Unknown, logged once.
    hostlog::ScopedCapture log;
    CClassifyObject45DegIndoor bare(kClassifierIndoor45Deg, cfg.get());
    for (int i = 0; i < 5; ++i) r = classify(bare, 4, person);
    EXPECT_EQ(r.cls, kClassUnknown);
    EXPECT_EQ(votesOf(bare, 4).u, 5);
    int lines = 0;
    for (const auto& l : log.lines()) lines += l.text.find("camera model") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST(ClassifiedObject, HistoryRule) {
    const auto entry = [](int cls, int confidence) {
        ClassHistoryEntry e;
        e.m_iClass = cls;
        e.m_iConfidence = confidence;
        return e;
    };
    CClassifiedObject rec(1, nullptr, nullptr, 0, nullptr, nullptr);
    Result r;
    rec.GetClassAndConfidence(kClassifierQuillo, &r.cls, &r.confidence);  // empty: unchanged
    EXPECT_EQ(r.cls, kClassUnknown);
    EXPECT_EQ(r.confidence, 0);
    for (int i = 0; i < 4; ++i) rec.AddHistory(entry(kClassPerson, 100));
    rec.GetClassAndConfidence(kClassifierQuillo, &r.cls, &r.confidence);
    EXPECT_EQ(r.cls, kClassUnknown);  // only four entries
    EXPECT_EQ(r.confidence, 100);
    rec.AddHistory(entry(kClassPerson, 100));
    rec.GetClassAndConfidence(kClassifierQuillo, &r.cls, &r.confidence);
    EXPECT_EQ(r.cls, kClassPerson);
    EXPECT_EQ(r.confidence, 100);

    // A Car record that now sees a Person is damped: with 5 Car entries and
    // one new Person (all 100), cp = trunc(1 * 100 * 1 / 1 / 6) = 16 becomes
    // trunc(1 * 1.4 / 6 * 16 + (100 - c) * 0.3).
    CClassifiedObject car(2, nullptr, nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < 5; ++i) car.AddHistory(entry(kClassCar, 100));
    car.GetClassAndConfidence(kClassifierQuillo, &r.cls, &r.confidence);
    ASSERT_EQ(r.cls, kClassCar);
    ASSERT_EQ(r.confidence, 100);
    car.AddHistory(entry(kClassPerson, 100));
    car.GetClassAndConfidence(kClassifierQuillo, &r.cls, &r.confidence);
    // Car: cc = trunc(5 x 100 / 6) = 83 whatever the weights of the five
    // older entries (all confidences 100); the damped cp is trunc(3.73) = 3;
    // 83 > 1.5 x 3, and with six entries and five Car ones the confidence is cc.
    EXPECT_EQ(r.cls, kClassCar);
    EXPECT_EQ(r.confidence, 83);

    // The weighted rule over the newest 30 entries, all of confidence 100, so
    // that Sp / Wp = Sc / Wc = 100 and cp = 100 np / m, cc = 100 nc / m.
    // Entries are listed oldest first; the record's class and confidence
    // before the call drive the damping.
    struct HistoryCase {
        const char* name;
        const char* entries;
        int clsBefore, confBefore;
        int cls, confidence;
    } historyCases[] = {
        // The 31st entry from the newest is not read: cc = 100, not 96.
        {"only the newest 30", "PCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", kClassUnknown, 0, kClassCar, 100},
        // m = 5, nc = 2: cc = 40 > 1.5 x 0.
        {"two cars among unknowns", "UUUCC", kClassUnknown, 0, kClassCar, 40},
        {"two people among unknowns", "UUUPP", kClassUnknown, 0, kClassPerson, 40},
        // cc = 57, cp = 42: neither is 1.5 times the other; 100 - 57.
        {"cars not clearly ahead", "CCCCPPP", kClassUnknown, 0, kClassUnknown, 43},
        {"people not clearly ahead", "PPPPCCC", kClassUnknown, 0, kClassUnknown, 43},
        // A Car of confidence 40 sees a Person: cp = trunc(3 x 1.4 / 5 x 60 +
        // 60 x 0.3) = trunc(68.4), against cc = 40.
        {"car turning person", "CCPPP", kClassCar, 40, kClassPerson, 68},
        // A Person of confidence 40 sees a Car: cc = trunc(3 x 0.7 / 5 x 60 +
        // 60 x 0.3) = trunc(43.2), cp = 40: Unknown, 100 - 43.
        {"person turning car", "PPCCC", kClassPerson, 40, kClassUnknown, 57},
    };
    for (const HistoryCase& k : historyCases) {
        SCOPED_TRACE(k.name);
        CClassifiedObject h(9, nullptr, nullptr, 0, nullptr, nullptr);
        for (const char* e = k.entries; *e; ++e)
            h.AddHistory(entry(*e == 'P' ? kClassPerson : *e == 'C' ? kClassCar : kClassUnknown, 100));
        h.m_iClass = k.clsBefore;
        h.m_iConfidence = k.confBefore;
        h.GetClassAndConfidence(kClassifierQuillo, &r.cls, &r.confidence);
        EXPECT_EQ(r.cls, k.cls);
        EXPECT_EQ(r.confidence, k.confidence);
    }

    // Only Unknown entries: counted in m, no side reaches two entries.
    CClassifiedObject unk(3, nullptr, nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < 40; ++i) unk.AddHistory(entry(kClassUnknown, 100));
    unk.GetClassAndConfidence(kClassifierQuillo, &r.cls, &r.confidence);
    EXPECT_EQ(r.cls, kClassUnknown);
    EXPECT_EQ(r.confidence, 100);
}

TEST(Classifier, DrawDebugShowsTheResult) {
    CResourceAccessor* res = DefaultResourceAccessor();
    res->SetInt("Main", "ShowTempResult", 1);
    auto cfg = flatConfig(30);
    CClassifyObjectPerson c(kClassifierPeople, cfg.get());
    res->Clear();
    ASSERT_TRUE(c.GetShowTempResult());
    DllData frame(64, 48);
    classify(c, 1, IppiRect{10, 20, 30, 40}, &frame);
    const auto& items = frame.GetDecorationInfo()->GetItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind, CDecorationInfo::Kind::Line);
    EXPECT_EQ(items[0].colour, 0x0000ffu);
    EXPECT_EQ(items[0].x1, 10);
    EXPECT_EQ(items[0].y1, 20);
    EXPECT_EQ(items[0].x2, 40);
    EXPECT_EQ(items[0].y2, 60);
    EXPECT_EQ(items[1].x1, 40);
    EXPECT_EQ(items[1].y1, 20);
    EXPECT_EQ(items[1].x2, 10);
    EXPECT_EQ(items[1].y2, 60);
    EXPECT_EQ(items[2].kind, CDecorationInfo::Kind::Text);
    EXPECT_EQ(items[2].text, "P,100");
    EXPECT_EQ(items[2].x1, 40);
    EXPECT_EQ(items[2].y1, 60);
    EXPECT_EQ(items[2].colour, 0x00ff00u);

    struct Case {
        int cls, confidence;
        const char* text;
        uint32_t colour;
    } cases[] = {{2, 7, "P,7", 0x0000ff}, {1, 55, "C,55", 0xff00ff}, {0, 0, "U,0", 0x00ff00}, {4, 100, "O,100", 0x00ff00}};
    for (const Case& k : cases) {
        frame.GetDecorationInfo()->Clear();
        int cls = k.cls, conf = k.confidence;
        c.DrawDebug(&frame, &cls, &conf);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[2].text, k.text);
        EXPECT_EQ(items[0].colour, k.colour);
    }
    // No frame: nothing drawn, no crash.
    classify(c, 1, IppiRect{10, 20, 30, 40}, nullptr);

    CClassifier quiet(kClassifierBasic, cfg.get());
    EXPECT_FALSE(quiet.GetShowTempResult());
}

TEST(Classifier, FactoryByType) {
    struct Case {
        int type;
        bool made;
    } cases[] = {{-1, false}, {0, true}, {1, true}, {2, true}, {3, true},
                 {4, true},   {5, true}, {6, true}, {7, true}, {8, false}};
    auto cfg = flatConfig(30);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        hostlog::ScopedCapture log;
        std::unique_ptr<CClassifier> c(CreateClassifier(k.type, cfg.get()));
        ASSERT_EQ(c != nullptr, k.made);
        if (c) {
            EXPECT_EQ(c->GetType(), k.type);
        }
        bool logged = false;
        for (const auto& l : log.lines()) logged |= l.level == 2;
        EXPECT_FALSE(logged);
    }
    const std::string statsDir = ::testing::TempDir();
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", statsDir.c_str());
    const std::type_info* made[] = {&typeid(CClassifier),           &typeid(CClassifyObjectOstrel),
                                    &typeid(CClassifyObjectVandry), &typeid(CClassifyObjectPerson),
                                    &typeid(CClassifyObjectVihecle), &typeid(CClassifyObjectUnknown),
                                    &typeid(CClassifyObjectQuillo), &typeid(CClassifyObject45DegIndoor)};
    for (int type = 0; type < 8; ++type) {
        SCOPED_TRACE(type);
        std::unique_ptr<CClassifier> v(createClassifierOfType(type, cfg.get()));
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(typeid(*v) == *made[type]);
    }
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", "");

    std::unique_ptr<CClassifier> c(CreateClassifier(7, cfg.get()));
    EXPECT_NE(dynamic_cast<CClassifyObject45DegIndoor*>(c.get()), nullptr);
    c.reset(CreateClassifier(4, cfg.get()));
    EXPECT_NE(dynamic_cast<CClassifyObjectVihecle*>(c.get()), nullptr);
    c.reset(CreateClassifier(2, cfg.get()));
    EXPECT_NE(dynamic_cast<CClassifyObjectVandry*>(c.get()), nullptr);
}

namespace {

class EngineProbe : public TrackerBaseEngine {
public:
    explicit EngineProbe(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}
    bool CheckCameraObstructed(FrameWork*) override { return false; }
    int m_status = 0;
    using TrackerBaseEngine::m_pCameraModel;
    using TrackerBaseEngine::m_pClassifier;
};

}  // namespace

TEST(Classifier, EngineChoosesBySelectedClass) {
    struct Case {
        const char* selected;  // null: not configured
        const char* boats;
        const char* runMode;
        int type;  // -1: no classifier in this build
    } cases[] = {
        {"basic", "0", "Outdoor", 0},     {"People", "0", "Outdoor", 3},  {"vehicle", "0", "Outdoor", 4},
        {"UNKNOWN", "0", "Outdoor", 5},   {"indoor45Deg", "0", "Angled", 7}, {"learn", "0", "Outdoor", 1},
        {"bicycle", "0", "Outdoor", 1},   {nullptr, "0", "Outdoor", 6},   {nullptr, "1", "Overhead", 4},
    };
    // The learning classifier's statistics go to a scratch folder.
    const std::string statsDir = ::testing::TempDir();
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", statsDir.c_str());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.selected ? k.selected : "(default)");
        DllConfigDataAlg_5_0 cfg;
        cfg.SetAnalysisSize(64, 48);
        cfg.SetFrameRate(6);
        cfg.m_cameraState.m_iCameraId = 41;
        if (k.selected) cfg.SetIniString("SelectedClass", k.selected);
        cfg.SetIniString("Boats", k.boats);
        cfg.SetIniString("RunMode", k.runMode);
        EngineProbe e(&cfg);
        if (k.type < 0) {
            EXPECT_EQ(e.m_pClassifier, nullptr);
            continue;
        }
        ASSERT_NE(e.m_pClassifier, nullptr);
        EXPECT_EQ(e.m_pClassifier->GetType(), k.type);
        EXPECT_EQ(e.m_pClassifier->GetCameraModel(), e.m_pCameraModel);
        EXPECT_EQ(e.m_pClassifier->GetConfig(), &cfg);
    }
    IRegisterableTemplate<IResourceAccessor>::Instance()->SetString("Main", "ClassStatsDir", "");
    std::filesystem::remove(std::filesystem::path(statsDir) / "lensward-classstats-cam41.bin");
}

TEST(ObjectQuad, CornersAndSideLengths) {
    ObjectQuad q;
    EXPECT_EQ(q.m_dRealWidth, 0.0);
    q.SetFromRect(2, 3, 10, 4);
    EXPECT_EQ(q.P1.y, 7);
    EXPECT_EQ(q.P2.x, 12);
    EXPECT_EQ(q.P3.y, 3);
    int32_t first = -1, second = -1;
    q.GetSideLengths(&first, &second);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(second, 4);
    // A quadrilateral whose top side runs downwards more than across: the
    // sides are swapped.
    q.P0 = IppiPoint{0, 0};
    q.P3 = IppiPoint{3, 8};  // length 8.54
    q.P1 = IppiPoint{-5, 2};  // length 5.39
    q.GetSideLengths(&first, &second);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 8);
    // A top side running down exactly as much as across is not swapped.
    q.P3 = IppiPoint{5, 5};   // length 7.07
    q.P1 = IppiPoint{-3, 4};  // length 5
    q.GetSideLengths(&first, &second);
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 5);
}
