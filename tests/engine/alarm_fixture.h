// An engine whose alarm pool a test drives by hand: records started and
// updated with components of chosen rectangles, frames at a fixed rate, and
// a constant perspective length.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/alarm_info.h"
#include "hostapi/log.h"
#include "settings_probe.h"

namespace lensward::testing {

class AlarmProbe : public SettingsProbe {
public:
    using SettingsProbe::SettingsProbe;
    using TrackerBaseEngine::m_pendingDeleteIds;
    using TrackerBaseEngine::m_runningAvg8;
};

// 160 x 120 at 6 fps (rate R = 2, so lim = 10 frames with the default
// sensitivity) and P = `perspective` on every row.
struct AlarmFixture {
    static constexpr int kW = 160;
    static constexpr int kH = 120;
    static constexpr int kFps = 6;
    static constexpr int64_t kFrameTime = 10000000 / kFps;  // 100 ns units

    explicit AlarmFixture(std::initializer_list<std::pair<const char*, const char*>> keys = {},
                          int perspective = 100, int camera = 3) {
        cfg = makeConfig(kW, kH, kFps, camera);
        cfg->SetPerspective(0, perspective, kH, perspective);
        for (const auto& [k, v] : keys) cfg->SetIniString(k, v);
        e = std::make_unique<AlarmProbe>(cfg.get());
    }

    alarmInfo& rec(int i = 0) { return *e->m_pool[i]; }

    // A frame record of frame number f (times follow the rate).
    static FrameWork fw(int f, bool modelling = true) {
        FrameWork w;
        w.m_llFrameTime = static_cast<int64_t>(f) * kFrameTime;
        w.m_llSeconds = w.m_llFrameTime / 10000000;
        w.m_bBgModelling = modelling;
        return w;
    }

    static ConnectedComponent comp(int x, int y, int w, int h) {
        ConnectedComponent c;
        c.m_rect = {x, y, w, h};
        c.m_fHistogram[0] = 1.0f;
        return c;
    }

    // Starts record i with the rectangle at frame f and counts it in use.
    alarmInfo& start(int i, IppiRect r, int f = 0) {
        const ConnectedComponent c = comp(r.x, r.y, r.width, r.height);
        FrameWork w = fw(f);
        rec(i).Init(&c, cfg.get(), f, kW, kH, kW * kH, &w);
        if (e->m_uAlarmsInUse < static_cast<uint32_t>(i + 1)) e->m_uAlarmsInUse = static_cast<uint32_t>(i + 1);
        return rec(i);
    }

    // Updates record i with the rectangle at frame f (score 1).
    void update(int i, IppiRect r, int f, double score = 1.0) {
        const ConnectedComponent c = comp(r.x, r.y, r.width, r.height);
        FrameWork w = fw(f);
        rec(i).Update(&c, f, cfg->GetPerspectiveLength(r.y + r.height), score, &w);
    }

    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<AlarmProbe> e;
};

// Captures the log with the trace level 0x800 on.
struct TraceCapture {
    TraceCapture() : saved(GetFileLogLevelCore()) { hostlog::setLevelMask(saved | 0x800 | 0x10000); }
    ~TraceCapture() { hostlog::setLevelMask(saved); }
    // The last line that contains `text`, or "".
    std::string last(const std::string& text) const {
        std::string found;
        for (const auto& l : capture.lines())
            if (l.text.find(text) != std::string::npos) found = l.text;
        return found;
    }
    // The texts of the lines written at `level`, in order.
    std::vector<std::string> at(uint32_t level) const {
        std::vector<std::string> texts;
        for (const auto& l : capture.lines())
            if (l.level == level) texts.push_back(l.text);
        return texts;
    }
    void clear() { capture.clear(); }
    uint32_t saved;
    hostlog::ScopedCapture capture;
};

}  // namespace lensward::testing
