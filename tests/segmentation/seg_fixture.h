// Small synthetic objects, tracked records and a camera model of one fixed
// person size for the segmentation tests.
#pragma once

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "segmentation/segmentation.h"
#include "tracking/camera_model.h"
#include "tracking/tracked_rect.h"

namespace segtest {

using lensward::ConnectedComponent;
using lensward::FrameWork;
using lensward::TrackedRect;

// A solid box: its outline (down the left side first) and the column lists
// built from it, with the closing column at x + w.
inline ConnectedComponent box(int x, int y, int w, int h, int area = -1) {
    ConnectedComponent c;
    c.m_rect = {x, y, w, h};
    c.m_nArea = area < 0 ? w * h : area;
    auto& s = c.m_shape;
    for (int j = 0; j <= h; ++j) s.m_contour.push_back({x, y + j});
    for (int i = 1; i <= w; ++i) s.m_contour.push_back({x + i, y + h});
    for (int j = h - 1; j >= 0; --j) s.m_contour.push_back({x + w, y + j});
    for (int i = w - 1; i >= 1; --i) s.m_contour.push_back({x + i, y});
    s.m_nLeft = x;
    s.m_nTop = y;
    s.m_nRight = x + w;
    s.m_nBottom = y + h;
    s.BuildColumnLists(320, 240);
    return c;
}

// A record whose state and prediction are the box (x, y, w, h).
inline TrackedRect track(int x, int y, int w, int h) {
    TrackedRect t(1, x, y, w, h, 100.0, 100.0, w * h, 0);
    t.m_predTopLeft = t.m_topLeft;
    t.m_predBottomRight = t.m_bottomRight;
    return t;
}

inline bool sameRect(const IppiRect& a, const IppiRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A person of pw x ph pixels everywhere.
class FixedPersonModel : public lensward::CCameraModel {
public:
    FixedPersonModel(int pw, int ph) : m_pw(pw), m_ph(ph) {}
    void Init(DllConfigDataAlg_5_0*) override {}
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, lensward::PersonSize* s) override {
        *out = {x + m_pw, y + m_ph};
        if (s) *s = {m_pw, m_ph};
        return out;
    }
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, lensward::PersonSize* s) override {
        *out = {x - m_pw, y - m_ph};
        if (s) *s = {m_pw, m_ph};
        return out;
    }
    int m_pw, m_ph;
};

// A person whose size the test gives per question: `startsAt` answers for
// the box whose top-left corner is (x, y), `endsAt` for the one whose
// bottom-right corner is (x, y). Different answers show which was asked.
class FunctionPersonModel : public lensward::CCameraModel {
public:
    using Fn = std::function<lensward::PersonSize(int32_t x, int32_t y)>;
    FunctionPersonModel(Fn startsAt, Fn endsAt) : m_startsAt(std::move(startsAt)), m_endsAt(std::move(endsAt)) {}
    void Init(DllConfigDataAlg_5_0*) override {}
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, lensward::PersonSize* s) override {
        const lensward::PersonSize p = m_startsAt(x, y);
        *out = {x + p.width, y + p.height};
        if (s) *s = p;
        return out;
    }
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, lensward::PersonSize* s) override {
        const lensward::PersonSize p = m_endsAt(x, y);
        *out = {x - p.width, y - p.height};
        if (s) *s = p;
        return out;
    }
    Fn m_startsAt, m_endsAt;
};

inline DllConfigDataAlg_5_0 config(const char* mergeDistance = "20", const char* sunlight = "0") {
    DllConfigDataAlg_5_0 cfg;
    cfg.SetAnalysisSize(320, 240);
    cfg.SetFrameRate(10);
    cfg.SetIniString("MergeDistance", mergeDistance);
    cfg.SetIniString("SunlightInScene", sunlight);
    return cfg;
}

// A segmentation of type Seg, initialised for 320 x 240 at 10 fps with a
// person of 20 x 40 pixels everywhere.
template <class Seg>
struct PersonSegFixture : ::testing::Test {
    PersonSegFixture() : camera(20, 40), seg(&camera) {
        cfg = config("20");
        seg.Init(&cfg, 320, 240);
    }
    DllConfigDataAlg_5_0 cfg;
    FixedPersonModel camera;
    Seg seg;
    FrameWork fw;
};

}  // namespace segtest
