// Engines of one camera share one background model per model type and
// analysis size; the model runs once per frame time and outlives its owner
// while other engines still hold it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_bg_model.h"
#include "engine/model_registry.h"
#include "hostapi/log.h"
#include "settings_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

// The seed alone decides the picture, so a test can build the frame of a given time again and
// compare it. The upper bound 256 is exclusive, which gives values from 0 to 255.
cv::Mat picture(int w, int h, int seed) {
    cv::Mat m(h, w, CV_8UC1);
    cv::RNG rng(static_cast<uint64_t>(seed) + 1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// One frame time for each engine in turn, as the server drives them.
void runFrame(std::initializer_list<SettingsProbe*> engines, int64_t t) {
    // Each engine gets its own work record but an equal picture, as the seed is the time. The
    // first engine to reach a time runs the shared model, and the later ones find that time
    // already done. The model learns in the second call, after the foreground has been made.
    for (SettingsProbe* e : engines) {
        FrameWork fw = e->frame(picture(e->m_iWidth, e->m_iHeight, static_cast<int>(t)), t);
        e->UpdateBackground(&fw);
        e->UpdateBackgroundModel(&fw);
    }
}

}  // namespace

TEST(SharedBackground, TwoEnginesOneProcessPerFrameTime) {
    FakeModels models;
    auto cfgA = makeConfig(), cfgB = makeConfig();
    // Ghost removal is on by default. With it off, the foreground can be compared pixel by pixel
    // with the frame at the end of the test.
    for (auto* c : {cfgA.get(), cfgB.get()}) c->SetIniString("RemoveGhostPixels", "0");
    SettingsProbe a(cfgA.get()), b(cfgB.get());
    ASSERT_EQ(fakes().created.size(), 1u);
    ASSERT_EQ(a.m_pBgModel, b.m_pBgModel);
    // Equal data pointers mean one shared buffer, not two with the same content.
    EXPECT_EQ(a.m_fgImage.data, b.m_fgImage.data);
    EXPECT_NE(a.m_exclusionImage.data, b.m_exclusionImage.data) << "each engine has its own exclusion image";
    EXPECT_EQ(cv::countNonZero(b.m_exclusionImage), 64 * 48);
    for (int64_t t = 1; t <= 5; ++t) runFrame({&a, &b}, t * 1000000);
    const FakeModel& m = *fakes().created[0];
    // Two engines and five frame times make ten calls to UpdateBackground, but the model processes
    // each time once.
    EXPECT_EQ(m.processCalls, 5);
    EXPECT_EQ(m.updateCalls, 10) << "every engine learns at the end of its frame";
    EXPECT_EQ(a.obstructionTests, 5);
    EXPECT_EQ(b.obstructionTests, 5) << "the second engine still tests the shared foreground";
    // The fake's foreground equals the picture it was given, so the last frame, with seed 5 *
    // 1000000, must be found in the shared image.
    EXPECT_EQ(cv::countNonZero(b.m_fgImage != picture(64, 48, 5000000)), 0);
    EXPECT_EQ(a.m_pEntry->m_i64LastUpdateTime, 5000000);
}

TEST(SharedBackground, OwnerDestroyedFirstLeavesOthersWorking) {
    FakeModels models;
    auto cfgA = makeConfig(), cfgB = makeConfig(), cfgC = makeConfig(), cfgD = makeConfig();
    // Held by pointer so that the owner, the engine that created the model, can be destroyed in
    // the middle of the test.
    auto a = std::make_unique<SettingsProbe>(cfgA.get());
    SettingsProbe b(cfgB.get()), c(cfgC.get());
    FakeModel* first = fakes().created[0];
    runFrame({a.get(), &b, &c}, 1);
    EXPECT_EQ(b.m_pEntry->m_nUsers, 3);
    a.reset();
    // Checked before the fake is used again: the remaining two users must keep the model alive
    // without its owner.
    ASSERT_TRUE(fakes().live.count(first));
    EXPECT_EQ(b.m_pEntry->m_nUsers, 2) << "the destroyed engine gave its use of the entry up";
    for (int64_t t = 2; t <= 4; ++t) runFrame({&b, &c}, t);
    // One frame before the owner went and three after it.
    EXPECT_EQ(first->processCalls, 4);
    EXPECT_EQ(b.m_pBgModel, &first->ops);

    // A newcomer finds no owner and builds its own model.
    SettingsProbe d(cfgD.get());
    // The old model still serves b and c at the same size and type, but without an owner it takes
    // no new users.
    ASSERT_EQ(fakes().created.size(), 2u);
    runFrame({&b, &c, &d}, 5);
    EXPECT_EQ(first->processCalls, 5);
    EXPECT_EQ(fakes().created[1]->processCalls, 1);
}

TEST(SharedBackground, OwnerReloadLeavesOthersWorking) {
    FakeModels models;
    auto cfgA = makeConfig(), cfgB = makeConfig(), cfgC = makeConfig();
    SettingsProbe a(cfgA.get()), b(cfgB.get()), c(cfgC.get());
    FakeModel* old = fakes().created[0];
    runFrame({&a, &b, &c}, 1);

    // The configuration has not changed. A reload by the owner still starts a new model, while b
    // and c keep theirs until they reload too.
    a.SettingsChanged(cfgA.get());
    ASSERT_EQ(fakes().created.size(), 2u) << "the reloading owner starts a new model";
    FakeModel* fresh = fakes().created[1];
    EXPECT_EQ(a.m_pBgModel, &fresh->ops);
    EXPECT_EQ(b.m_pBgModel, &old->ops);
    for (int64_t t = 2; t <= 3; ++t) runFrame({&a, &b, &c}, t);
    // The old model ran at times 1 to 3 and the new one at 2 and 3, so each runs once per time for
    // its own group of engines.
    EXPECT_EQ(old->processCalls, 3);
    EXPECT_EQ(fresh->processCalls, 2);

    // The others join the new model as they reload; the last one lets the old go.
    b.SettingsChanged(cfgB.get());
    EXPECT_EQ(b.m_pBgModel, &fresh->ops);
    // Engine c still holds the old model. Its own reload below gives up the last use, and the
    // model is released.
    EXPECT_TRUE(fakes().live.count(old));
    c.SettingsChanged(cfgC.get());
    EXPECT_FALSE(fakes().live.count(old));
    runFrame({&a, &b, &c}, 4);
    EXPECT_EQ(fresh->processCalls, 3);
    EXPECT_EQ(fakes().created.size(), 2u);
}

TEST(SharedBackground, SeparateEntriesForOtherSizesTypesAndCameras) {
    // Two configurations and whether their engines should share a model. The 72 x 50 row has the
    // same key as 64 x 48, as both give 4 and 3 when divided by 16, so the exact size must be
    // compared as well as the key.
    struct Pair { const char* name; int w2, h2; const char* model1; const char* model2; int camera2; bool shared; };
    const Pair pairs[] = {
        {"same", 64, 48, "Gaussian", "Gaussian", 3, true},
        {"Gaussian and shadow", 64, 48, "Gaussian", "shadow", 3, true},
        {"other width", 32, 48, "Gaussian", "Gaussian", 3, false},
        {"other height", 64, 32, "Gaussian", "Gaussian", 3, false},
        {"same key, other exact size", 72, 50, "Gaussian", "Gaussian", 3, false},
        {"Codebook and CodebookStatic", 64, 48, "Codebook", "CodebookStatic", 3, false},
        {"Gaussian and MOG", 64, 48, "Gaussian", "MOG", 3, false},
        {"other camera", 64, 48, "Gaussian", "Gaussian", 4, false},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        FakeModels models;
        auto cfg1 = makeConfig(64, 48, 6, 3), cfg2 = makeConfig(p.w2, p.h2, 6, p.camera2);
        cfg1->SetIniString("BGModel", p.model1);
        cfg2->SetIniString("BGModel", p.model2);
        SettingsProbe e1(cfg1.get()), e2(cfg2.get());
        EXPECT_EQ(e1.m_pBgModel == e2.m_pBgModel, p.shared);
        EXPECT_EQ(fakes().created.size(), p.shared ? 1u : 2u);
        for (int64_t t = 1; t <= 3; ++t) runFrame({&e1, &e2}, t);
        // Shared or not, a model runs once per frame time: three times in each row.
        for (FakeModel* m : fakes().created) EXPECT_EQ(m->processCalls, 3);
        EXPECT_EQ(e2.m_fgImage.size(), cv::Size(p.w2, p.h2));
    }
}

// The camera's entry for a model: key ((c | (w / 16)) << 6) | (h / 16) with
// the model's type code c, the height bits unmasked from 1024 rows on.
TEST(SharedBackground, EntryKeyFromTheModelTypeCodeAndTheSize) {
    const struct {
        const char* name;
        uint32_t code;
    } models[] = {
        {"Gaussian", 0},          {"Shadow", 0},          {"Unknown name", 0},
        {"MOG", 0x800},           {"Codebook", 0x1800},   {"CodebookStatic", 0x2800},
        {"SpatioTemporal", 0x2000}, {"Gaussian_OpenCL", 0x3000}, {"MOG_OpenCL", 0x3800},
        {"SpatioTemporal_OpenCL", 0x4000}, {"LBP_OpenCL", 0x4800},
    };
    // The last size reaches past the 6 height bits. For Gaussian, 40 x 1100 gives 2 and 68, and (2
    // << 6) | 68 = 196, where the height runs into the width's bits. For comparison, 64 x 48 gives
    // (4 << 6) | 3 = 259.
    const cv::Size sizes[] = {{64, 48}, {330, 250}, {40, 1100}};
    for (const auto& m : models)
        for (const cv::Size& s : sizes) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
            FakeModels fakeModels(true);
            auto cfg = makeConfig(s.width, s.height);
            cfg->SetIniString("BGModel", m.name);
            SettingsProbe e(cfg.get());
            ASSERT_NE(e.m_pEntry, nullptr);
            const uint32_t w16 = static_cast<uint32_t>(s.width / 16), h16 = static_cast<uint32_t>(s.height / 16);
            EXPECT_EQ(e.m_pEntry->m_uKey, ((m.code | w16) << 6) | h16);
        }
}

// A first frame at time 0 is still modelled: the entry's zeroed time is no
// update yet. A second call at the same time is not.
TEST(SharedBackground, FirstFrameAtTimeZeroRunsTheModel) {
    FakeModels models;
    auto cfg = makeConfig();
    SettingsProbe e(cfg.get());
    const FakeModel& m = *fakes().created[0];
    FrameWork f0 = e.frame(picture(64, 48, 0), 0, true);
    e.UpdateBackground(&f0);
    // The first frame resets the model and is not processed as well; the count is still 0 after
    // the second call.
    EXPECT_EQ(m.resetCalls, 1);
    FrameWork again = e.frame(picture(64, 48, 1), 0);
    e.UpdateBackground(&again);
    EXPECT_EQ(m.processCalls, 0);
    FrameWork f1 = e.frame(picture(64, 48, 2), 1);
    e.UpdateBackground(&f1);
    EXPECT_EQ(m.processCalls, 1);
}

TEST(SharedBackground, SizeChangeBetweenFramesUsesNewBuffers) {
    FakeModels models;
    auto cfgA = makeConfig(64, 48), cfgB = makeConfig(64, 48);
    SettingsProbe a(cfgA.get()), b(cfgB.get());
    runFrame({&a, &b}, 1);
    // This record is made at the old size and used after the change.
    FrameWork inFlight = a.frame(picture(64, 48, 2), 2);

    cfgA->SetAnalysisSize(32, 24);
    a.SettingsChanged(cfgA.get());
    EXPECT_NE(a.m_pBgModel, b.m_pBgModel);
    // A work record made before the change reads only the new images.
    a.UpdateBackground(&inFlight);
    a.UpdateBackgroundModel(&inFlight);
    runFrame({&a, &b}, 3);
    EXPECT_EQ(a.m_fgImage.size(), cv::Size(32, 24));
    EXPECT_EQ(b.m_fgImage.size(), cv::Size(64, 48));
    EXPECT_EQ(fakes().created[1]->width, 32);
    // The new model ran for the earlier record at time 2 and for the frame at time 3.
    EXPECT_EQ(fakes().created[1]->processCalls, 2);
}

namespace {

// Collects log lines through the process-wide sink. The sink holds the address of this object, so
// the object must not be copied or moved while it is in use, and the destructor takes the sink
// away before the lines are gone.
struct LogCapture {
    std::vector<std::pair<uint32_t, std::string>> lines;
    LogCapture() {
        hostlog::setSink(
            [](uint32_t level, const char* line, void* user) {
                static_cast<LogCapture*>(user)->lines.emplace_back(level, line);
            },
            this);
    }
    ~LogCapture() { hostlog::setSink(nullptr, nullptr); }
    bool has(uint32_t level, const std::string& part) const {
        for (const auto& [l, s] : lines)
            if (l == level && s.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

// The processor models through the engine, and a name whose model is not in
// the build, which runs as the Gaussian model.
TEST(SharedBackground, RealModelsRunThroughTheEngine) {
    struct Case { const char* name; int type; bool fallback; };
    const Case cases[] = {
        {"Gaussian", kBgTypeGaussian, false}, {"shadow", kBgTypeGaussian, false},
        {"MOG", kBgTypeMOG, false},          {"SpatioTemporal", kBgTypeSpatioTemporal, false},
        {"Codebook", kBgTypeCodebook, false}, {"CodebookStatic", kBgTypeCodebook, false},
        {"Codebook", kBgTypeGaussian, true},  // its creator taken out: as if not in the build
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the creator back even if an assertion ends the test early. A null name marks a row
        // that replaced nothing. It is declared before the engines, so the creator returns after
        // they are destroyed.
        struct Restore {
            const char* name;
            BgCreateFn create;
            ~Restore() {
                if (name) replaceBgCreator(name, create);
            }
        } restore{c.fallback ? c.name : nullptr, c.fallback ? replaceBgCreator(c.name, nullptr) : nullptr};
        // Must be in place before the engines are built, because the fallback is logged while they
        // load.
        LogCapture log;
        auto cfg1 = makeConfig(64, 48, 6), cfg2 = makeConfig(64, 48, 6);
        cfg1->SetIniString("BGModel", c.name);
        cfg2->SetIniString("BGModel", c.name);
        SettingsProbe a(cfg1.get()), b(cfg2.get());
        ASSERT_NE(a.m_pBgModel, nullptr);
        EXPECT_EQ(a.m_pBgModel, b.m_pBgModel);
        EXPECT_EQ(a.m_pBgModel->GetType(a.m_pBgModel), c.type);
        EXPECT_EQ(log.has(2, "using the Gaussian model"), c.fallback);
        // Both engines mark time 1 as the first frame and see equal pictures. The second one calls
        // in at a time the model has already handled.
        for (int64_t t = 1; t <= 12; ++t) {
            FrameWork fa = a.frame(picture(64, 48, static_cast<int>(t)), t * 1666666, t == 1);
            a.UpdateBackground(&fa);
            a.UpdateBackgroundModel(&fa);
            FrameWork fb = b.frame(picture(64, 48, static_cast<int>(t)), t * 1666666, t == 1);
            b.UpdateBackground(&fb);
            b.UpdateBackgroundModel(&fb);
        }
        EXPECT_EQ(a.m_fgImage.data, b.m_fgImage.data);
    }
}
