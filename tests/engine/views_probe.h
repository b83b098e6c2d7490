// An engine whose view inputs (images, pool, tracker, camera model, counters)
// a test sets directly, and a frame of known planes to paint into.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/tracker_base_engine.h"
#include "engine/views.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "tracking/camera_model.h"

namespace lensward::testing {

class ViewProbe : public TrackerBaseEngine {
public:
    ViewProbe(DllConfigDataAlg_5_0* cfg, bool views) : TrackerBaseEngine(cfg, &m_status, views) {}

    using TrackerBaseEngine::m_bCrowdStats;
    using TrackerBaseEngine::m_bExcludeObjectsFromBackground;
    using TrackerBaseEngine::m_bgChanges;
    using TrackerBaseEngine::m_blockBitmap;
    using TrackerBaseEngine::m_fgImage;
    using TrackerBaseEngine::m_iConcurrentFrames;
    using TrackerBaseEngine::m_iNumberFramesFromPrev;
    using TrackerBaseEngine::m_iState;
    using TrackerBaseEngine::m_movingObjects;
    using TrackerBaseEngine::m_pBgModel;
    using TrackerBaseEngine::m_pCameraModel;
    using TrackerBaseEngine::m_pOccupancy;
    using TrackerBaseEngine::m_pool;
    using TrackerBaseEngine::m_pSegmentation;
    using TrackerBaseEngine::m_pTracker;
    using TrackerBaseEngine::m_runningAvg8;
    using TrackerBaseEngine::m_scratch;
    using TrackerBaseEngine::m_uAlarmsInUse;
    using TrackerBaseEngine::m_viewWork;

    // Pool record i in use with these path rectangles (newest last).
    alarmInfo& poolRecord(uint32_t i, const std::vector<IppiRect>& path, bool confirmed = true) {
        alarmInfo& a = *m_pool[i];
        a.m_path.clear();
        for (const IppiRect& r : path) {
            PathInfo p{};
            PathInfo_ctor(&p, &r, 0);
            a.m_path.push_back(p);
        }
        a.m_bConfirmed = confirmed;
        if (m_uAlarmsInUse < i + 1) m_uAlarmsInUse = i + 1;
        return a;
    }

    // Decorations of a frame that carries the given components.
    void decorate(DllData& frame, std::vector<ConnectedComponent> components = {}) {
        FrameWork fw;
        fw.m_pData = &frame;
        fw.m_components = std::move(components);
        fw.m_pAttributes = &attributes;
        DrawDecorations(&fw);
    }

    std::string attributes;

private:
    int m_status = 0;
};

// A camera model whose person boxes have fixed sizes, or, with `grow`, sizes
// that grow with the position: (width + grow x, height + grow y) at (x, y).
class FixedCamera : public CCameraModel {
public:
    FixedCamera(PersonSize below, PersonSize above, int32_t grow = 0) : m_below(below), m_above(above), m_grow(grow) {}
    void Init(DllConfigDataAlg_5_0*) override {}
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* s) override {
        const PersonSize b = at(m_below, x, y);
        *out = {x + b.width, y + b.height};
        if (s) *s = b;
        return out;
    }
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* s) override {
        const PersonSize a = at(m_above, x, y);
        *out = {x - a.width, y - a.height};
        if (s) *s = a;
        return out;
    }

private:
    PersonSize at(PersonSize base, int32_t x, int32_t y) const {
        return {base.width + m_grow * x, base.height + m_grow * y};
    }
    PersonSize m_below, m_above;
    int32_t m_grow;
};

// A W x H frame: luma `grey`, both chroma planes 128.
inline std::unique_ptr<DllData> greyFrame(int w, int h, uint8_t grey = 128) {
    auto f = std::make_unique<DllData>(w, h);
    std::memset(f->GetImage(), 128, f->GetImageSize());
    std::memset(f->GetImage(), grey, static_cast<size_t>(w) * static_cast<size_t>(h));
    return f;
}

// Luma and the chroma sample of pixel (x, y).
inline YuvTint pixelOf(DllData& f, int x, int y) {
    const size_t c = static_cast<size_t>(y / 2) * static_cast<size_t>(f.GetChromaWidth()) + static_cast<size_t>(x / 2);
    return {f.GetImage()[static_cast<size_t>(y) * static_cast<size_t>(f.GetWidth()) + static_cast<size_t>(x)],
            f.GetPlaneV()[c], f.GetPlaneU()[c]};
}
inline uint8_t lumaOf(DllData& f, int x, int y) {
    return f.GetImage()[static_cast<size_t>(y) * static_cast<size_t>(f.GetWidth()) + static_cast<size_t>(x)];
}

}  // namespace lensward::testing

namespace lensward {
inline std::ostream& operator<<(std::ostream& os, const YuvTint& t) {
    return os << "(" << int(t.y) << ", " << int(t.v) << ", " << int(t.u) << ")";
}
}  // namespace lensward
