// A background model for engine tests: it records what the engine asks of it.
// Process writes the frame into the foreground (so the foreground is the
// picture), UpdateBackground records the mask it was given.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "background/bg_model.h"
#include "engine/model_registry.h"

namespace lensward::testing {

// Stands in for a real background model behind the engine's function table and keeps what it was
// asked to do for the test to read. A creator builds a FakeModel, fills its `ops` and hands out a
// pointer to that member; calls through the table come back with that pointer, which is cast to
// the whole object. The shared registry behind `fakes()` lists the models and carries the settings
// they read. A FakeModels object must exist before the engine asks for its models, since it clears
// the registry and swaps the creators.
struct FakeModel {
    BgModel ops;
    int32_t type = 0;
    int32_t width = 0, height = 0, fps = 0, secs = 0, everyFrame = 0;
    int processCalls = 0, resetCalls = 0, updateCalls = 0;
    int64_t lastTime = -1;
    int updateMaskSet = -1;                      // 255-pixels of the last update mask, -1 = no mask
    std::vector<std::string> setNames, setValues;
    std::vector<uint8_t> motion;                 // motion image when offered
};

// `created` keeps its pointers in creation order even after a release, so look a model up in
// `live` before reading it. The two parameter lists are matched by index and must have the same
// length.
struct FakeRegistry {
    std::vector<FakeModel*> created;
    std::set<FakeModel*> live;
    bool offerMotion = false;
    std::vector<std::string> paramNames{"threshMoving", "FakeRate"};
    std::vector<std::string> paramDefaults{"7", "0.25"};
};

inline FakeRegistry& fakes() {
    static FakeRegistry r;
    return r;
}

// Works because `ops` is the first member of FakeModel and so shares its address; keep it first.
inline FakeModel* fake(BgModel* m) { return reinterpret_cast<FakeModel*>(m); }

inline int32_t fakeRelease(BgModel* m) {
    fakes().live.erase(fake(m));
    delete fake(m);
    return 0;
}
inline int32_t fakeType(BgModel* m) { return fake(m)->type; }
inline int32_t fakeReset(BgModel* m, const uint8_t*, int32_t) {
    ++fake(m)->resetCalls;
    return 0;
}
inline int32_t fakeProcess(BgModel* m, const uint8_t* img, int32_t step, uint8_t* fg, int32_t fgStep, int32_t,
                           int64_t t) {
    FakeModel* f = fake(m);
    ++f->processCalls;
    f->lastTime = t;
    // Source and target have their own row steps, so only `width` bytes of each row are copied and
    // any padding stays untouched.
    for (int y = 0; y < f->height; ++y) std::memcpy(fg + y * fgStep, img + y * step, static_cast<size_t>(f->width));
    return 0;
}
inline int32_t fakeUpdate(BgModel* m, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int64_t, uint8_t* mask,
                          int32_t maskStep) {
    FakeModel* f = fake(m);
    ++f->updateCalls;
    f->updateMaskSet = -1;
    if (mask) {
        // A mask without a single 255 pixel gives 0, which stays distinct from -1 for no mask.
        f->updateMaskSet = 0;
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x) f->updateMaskSet += mask[y * maskStep + x] == 255;
    }
    return 0;
}
// The image is packed without padding, so the step equals the width. The pointer goes into the
// model's own vector and ends with the model.
inline uint8_t* fakeMotion(BgModel* m, int32_t* step) {
    *step = fake(m)->width;
    return fake(m)->motion.data();
}
// No capacity is passed, so the caller's arrays must hold every entry. The strings still belong to
// the registry and become invalid when it is reset.
inline int32_t fakeGetParams(BgModel*, const char** names, const char** defaults, int32_t* count) {
    FakeRegistry& r = fakes();
    for (size_t i = 0; i < r.paramNames.size(); ++i) {
        names[i] = r.paramNames[i].c_str();
        defaults[i] = r.paramDefaults[i].c_str();
    }
    *count = static_cast<int32_t>(r.paramNames.size());
    return 0;
}
// Copies the strings and appends them, so several calls add up in order.
inline int32_t fakeSetParams(BgModel* m, const char* const* names, const char* const* values, int32_t count) {
    for (int i = 0; i < count; ++i) {
        fake(m)->setNames.emplace_back(names[i]);
        fake(m)->setValues.emplace_back(values[i]);
    }
    return 0;
}

inline int32_t createFake(int32_t type, BgModel** out, int32_t w, int32_t h, int32_t fps, int32_t secs,
                          int32_t every) {
    auto* f = new FakeModel;
    // Entries not assigned below stay null; GetMotionImage is one of them unless motion is
    // offered.
    std::memset(&f->ops, 0, sizeof f->ops);
    f->ops.Reset = fakeReset;
    f->ops.Release = fakeRelease;
    f->ops.GetType = fakeType;
    f->ops.Process = fakeProcess;
    f->ops.UpdateBackground = fakeUpdate;
    f->ops.GetParams = fakeGetParams;
    f->ops.SetParams = fakeSetParams;
    // Read at creation only: changing the flag later leaves existing models as they are.
    if (fakes().offerMotion) {
        f->ops.GetMotionImage = fakeMotion;
        f->motion.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 255);
    }
    f->type = type;
    f->width = w;
    f->height = h;
    f->fps = fps;
    f->secs = secs;
    f->everyFrame = every;
    fakes().created.push_back(f);
    fakes().live.insert(f);
    *out = &f->ops;
    return 0;
}
inline int32_t createFakeGaussian(BgModel** o, int32_t w, int32_t h, int32_t f, int32_t s, int32_t e) {
    return createFake(kBgTypeGaussian, o, w, h, f, s, e);
}
inline int32_t createFakeMOG(BgModel** o, int32_t w, int32_t h, int32_t f, int32_t s, int32_t e) {
    return createFake(kBgTypeMOG, o, w, h, f, s, e);
}
inline int32_t createFakeCodebook(BgModel** o, int32_t w, int32_t h, int32_t f, int32_t s, int32_t e) {
    return createFake(kBgTypeCodebook, o, w, h, f, s, e);
}

// Puts the fakes in the model table for the life of the object; with
// `everyName` the other names get a fake Gaussian model too.
class FakeModels {
public:
    explicit FakeModels(bool everyName = false) {
        // Wipes the settings too, so a test sets `offerMotion` or the parameters after
        // constructing this object.
        fakes() = FakeRegistry{};
        for (const char* n : {"Gaussian", "Shadow"}) save(n, createFakeGaussian);
        save("MOG", createFakeMOG);
        for (const char* n : {"Codebook", "CodebookStatic"}) save(n, createFakeCodebook);
        if (everyName)
            for (const char* n : {"SpatioTemporal", "Gaussian_OpenCL", "MOG_OpenCL", "SpatioTemporal_OpenCL",
                                  "LBP_OpenCL"})
                save(n, createFakeGaussian);
    }
    ~FakeModels() {
        for (auto& [name, fn] : m_saved) replaceBgCreator(name.c_str(), fn);
    }
    FakeModels(const FakeModels&) = delete;
    FakeModels& operator=(const FakeModels&) = delete;

private:
    // Keeps the creator that was replaced. Saving one name twice would overwrite it with a fake,
    // and the destructor would then restore the fake.
    void save(const char* name, BgCreateFn fn) { m_saved[name] = replaceBgCreator(name, fn); }
    std::map<std::string, BgCreateFn> m_saved;
};

}  // namespace lensward::testing
