// Detections and a 320 x 240, 10 fps configuration for driving a tracker one
// analysed frame at a time, as the engine's motion step does.
#pragma once

#include <utility>
#include <vector>

#include "engine/frame_work.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "tracking/tracker.h"

namespace lensward::testing {

inline ConnectedComponent det(int x, int y, int w, int h, int area = -1) {
    ConnectedComponent c;
    c.m_rect = {x, y, w, h};
    c.m_seed = {x, y};
    c.m_nArea = area < 0 ? w * h : area;
    return c;
}

struct Rig {
    DllConfigDataAlg_5_0 cfg;
    DllData data{320, 240};
    FrameWork fw;
    Rig() {
        cfg.SetAnalysisSize(320, 240);
        cfg.SetFrameRate(10);
        fw.m_pData = &data;
    }
    // One analysed frame as the engine runs it: the segmentation cleared the
    // matched flags and left `dets` unexplained.
    void step(CTracker* t, int frame, std::vector<ConnectedComponent> dets) {
        for (TrackedRect& r : *t->GetObjects()) r.m_bMatched = 0;
        t->PredictAll(1.0);
        fw.m_components = std::move(dets);
        t->Track(&fw, frame);
    }
};

}  // namespace lensward::testing
