// An engine whose foreground, scratch image and merging settings are in view,
// with a frame (luma and chroma planes) to measure components against.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/component_stats.h"
#include "fake_bg_model.h"
#include "hostapi/dll_data.h"
#include "settings_probe.h"

namespace lensward::testing {

// Builds a ready-to-run engine around a synthetic frame so that tests can call single merging
// stages directly. The probe widens access to inherited settings and images, and the fixture owns
// configuration, frame, engine and work item together. Tests paint luma, chroma and foreground
// through matrix views, queue boxes, run a stage on the work item, then read the surviving
// rectangles back.
class MergeProbe : public TrackerBaseEngine {
public:
    explicit MergeProbe(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}

    using TrackerBaseEngine::m_bPeopleOnly;
    using TrackerBaseEngine::m_bSnow;
    using TrackerBaseEngine::m_bTrackSmallObjects;
    using TrackerBaseEngine::m_fgImage;
    using TrackerBaseEngine::m_dMergeDistance;
    using TrackerBaseEngine::m_iDeleteObjSize;
    using TrackerBaseEngine::m_iSmallestObjectSize;
    using TrackerBaseEngine::m_pBgModel;
    using TrackerBaseEngine::m_scratch;

private:
    int m_status = 0;
};

// W x H analysis size, one perspective length P on every row.
struct MergeFixture {
    explicit MergeFixture(int P = 40, int w = 160, int h = 120) : W(w), H(h), frame(w, h) {
        cfg = makeConfig(w, h, 6);
        cfg->SetIniString("RunMode", "Outdoor");
        cfg->SetPerspective(0, P, h, P);
        e = std::make_unique<MergeProbe>(cfg.get());
        e->m_fgImage.setTo(0);
        e->m_bSnow = false;
        // The limit is a percentage of the image size: at 100 a 160 x 120 frame admits boxes up to
        // 160 x 120, so size removes none unless a test lowers it.
        e->m_iDeleteObjSize = 100;
        luma().setTo(100);
        chroma(true).setTo(128);
        chroma(false).setTo(128);
        fw.m_pData = &frame;
        // This header shares the frame's pixels, so luma painted after construction is still what
        // the engine reads.
        fw.m_frameImage = luma();
    }
    cv::Mat luma() { return cv::Mat(H, W, CV_8UC1, frame.GetImage()); }
    // The first (V) or second (U) chroma plane.
    cv::Mat chroma(bool first) {
        return cv::Mat(frame.GetChromaHeight(), frame.GetChromaWidth(), CV_8UC1,
                       first ? frame.GetPlaneV() : frame.GetPlaneU());
    }
    cv::Mat fg(int x, int y, int w, int h) { return e->m_fgImage(cv::Rect(x, y, w, h)); }
    // With paint false the box starts without foreground of its own, letting a test choose the
    // fill. The seed defaults to the top-left corner.
    void add(int x, int y, int w, int h, bool paint = true) {
        ConnectedComponent c;
        c.m_rect = {x, y, w, h};
        c.m_seed = {x, y};
        fw.m_components.push_back(c);
        if (paint) fg(x, y, w, h).setTo(100);
    }
    std::vector<IppiRect> rects() const {
        std::vector<IppiRect> r;
        for (const auto& c : fw.m_components) r.push_back(c.m_rect);
        return r;
    }

    int W, H;
    FakeModels models;
    DllData frame;
    // Declared before the engine, which holds a raw pointer to it, so it is destroyed after the
    // engine.
    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<MergeProbe> e;
    FrameWork fw;
};

inline bool sameRect(const IppiRect& a, const IppiRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace lensward::testing
