// An engine in the Outdoor run mode whose alarm pool, ring and frame
// bookkeeping a test drives by hand: frames are put straight into the ring,
// components are made with chosen rectangles, and the perspective length is
// one constant.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "classification/classifier.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"

namespace lensward::testing {

class OutdoorProbe : public TrackerBaseEngine {
public:
    explicit OutdoorProbe(DllConfigDataAlg_5_0* cfg) : TrackerBaseEngine(cfg, &m_status, false) {}

    using TrackerBaseEngine::m_alarmContext;
    using TrackerBaseEngine::m_bBoats;
    using TrackerBaseEngine::m_bgChanges;
    using TrackerBaseEngine::m_bObjectMerging;
    using TrackerBaseEngine::m_dRate;
    using TrackerBaseEngine::m_fgImage;
    using TrackerBaseEngine::m_iFrameNumber;
    using TrackerBaseEngine::m_iRingIndex;
    using TrackerBaseEngine::m_iState;
    using TrackerBaseEngine::m_pBgModel;
    using TrackerBaseEngine::m_pClassifier;
    using TrackerBaseEngine::m_pendingDeleteIds;
    using TrackerBaseEngine::m_pool;
    using TrackerBaseEngine::m_reportedIds;
    using TrackerBaseEngine::m_ring;
    using TrackerBaseEngine::m_runningAvg8;
    using TrackerBaseEngine::m_stationary;
    using TrackerBaseEngine::m_uAlarmsInUse;

private:
    int m_status = 0;
};

using Keys = std::vector<std::pair<std::string, std::string>>;

// A classifier that only notes what it is asked.
struct SpyClassifier : CClassifier {
    struct Call {
        int32_t id, objectCount;
        const cv::Mat* frame;
    };
    explicit SpyClassifier(DllConfigDataAlg_5_0* cfg) : CClassifier(kClassifierBasic, cfg) {}
    void Classify(int32_t id, const IppiRect*, DllData*, int64_t, int32_t*, int32_t*, int32_t objectCount, void*,
                  const cv::Mat* frame) override {
        calls.push_back({id, objectCount, frame});
    }
    void RemoveObject(int32_t id) override { removed.push_back(id); }
    std::vector<Call> calls;
    std::vector<int32_t> removed;
};

// W x H at `fps` frames per second, P = `perspective` on every row, the
// camera id 3; one DllData that collects each frame's document.
struct OutdoorFixture {
    static constexpr int kW = 160;
    static constexpr int kH = 120;

    explicit OutdoorFixture(Keys keys = {}, int fps = 6,
                            int perspective = 100)
        : fps(fps), data(kW, kH) {
        cfg = std::make_unique<DllConfigDataAlg_5_0>();
        cfg->SetAnalysisSize(kW, kH);
        cfg->SetFrameRate(fps);
        cfg->m_cameraState.m_iCameraId = 3;
        cfg->SetPerspective(0, perspective, kH, perspective);
        for (const auto& [k, v] : keys) cfg->SetIniString(k, v);
        e = std::make_unique<OutdoorProbe>(cfg.get());
        e->m_iState = kStateRunning;
        grey = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(60));
        // A still scene so far: snapshots taken from the ring show it too.
        for (cv::Mat& slot : e->m_ring) grey.copyTo(slot);
    }

    // The next frame: `grey` into the next ring slot, time = frame / fps
    // seconds (plus `offset` seconds), the document emptied.
    FrameWork next(int64_t offsetSeconds = 100) {
        ++e->m_iFrameNumber;
        const int slot = e->m_iRingIndex;
        grey.copyTo(e->m_ring[static_cast<size_t>(slot)]);
        e->m_iRingIndex = (slot + 1) % kRingSize;
        data.SetXML("");
        FrameWork fw;
        fw.m_pData = &data;
        fw.m_iRingIndex = slot;
        fw.m_frameImage = e->m_ring[static_cast<size_t>(slot)];
        fw.m_llFrameTime = (offsetSeconds * fps + e->m_iFrameNumber) * 10000000LL / fps;
        fw.m_llSeconds = fw.m_llFrameTime / 10000000;
        return fw;
    }

    static ConnectedComponent comp(IppiRect r, int bin = 0) {
        ConnectedComponent c;
        c.m_rect = r;
        c.m_fHistogram[bin] = 1.0f;
        return c;
    }

    // Starts a new alarm object with rectangle r in frame fw.
    alarmInfo* add(FrameWork& fw, IppiRect r, int bin = 0) {
        ConnectedComponent c = comp(r, bin);
        return e->AddAlarm(&c, &fw);
    }

    // Puts a spy in the classifier's place (the engine owns it).
    SpyClassifier* spy() {
        delete e->m_pClassifier;
        auto* s = new SpyClassifier(cfg.get());
        e->m_pClassifier = s;
        return s;
    }

    alarmInfo& rec(int i) { return *e->m_pool[i]; }
    int inUse() const { return static_cast<int>(e->m_uAlarmsInUse); }
    std::string doc() const { return data.GetXML(); }

    int fps;
    std::unique_ptr<DllConfigDataAlg_5_0> cfg;
    std::unique_ptr<OutdoorProbe> e;
    DllData data;
    cv::Mat grey;
};

// Replaces a record's path by `rects` (oldest first, a sixth of a second apart).
inline void setPath(alarmInfo& a, const std::vector<IppiRect>& rects) {
    a.m_path.clear();
    for (size_t k = 0; k < rects.size(); ++k) {
        PathInfo p{};
        PathInfo_ctor(&p, &rects[k], static_cast<int64_t>(k) * 1666667);
        a.m_path.push_back(p);
    }
}

// How often "<delete id='id'/>" appears in a document.
inline int deletesOf(const std::string& doc, int id) {
    const std::string tag = "<delete id='" + std::to_string(id) + "'/>";
    int n = 0;
    for (size_t at = doc.find(tag); at != std::string::npos; at = doc.find(tag, at + 1)) ++n;
    return n;
}

// The ids of the object elements of a document, in order.
inline std::vector<int> objectIds(const std::string& doc) {
    const std::string tag = "<object id='";
    std::vector<int> ids;
    for (size_t at = doc.find(tag); at != std::string::npos; at = doc.find(tag, at + 1))
        ids.push_back(std::atoi(doc.c_str() + at + tag.size()));
    return ids;
}

// Log lines of the given levels are written (and captured) while it lives.
struct LogLevels {
    explicit LogLevels(uint32_t mask) { hostlog::setLevelMask(mask); }
    ~LogLevels() { hostlog::setLevelMask(0); }
    LogLevels(const LogLevels&) = delete;
    LogLevels& operator=(const LogLevels&) = delete;
};

// How often exactly this line was written at this level.
inline int logged(const hostlog::ScopedCapture& log, uint32_t level, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines()) n += l.level == level && l.text == text;
    return n;
}

}  // namespace lensward::testing
