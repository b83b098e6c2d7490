// A TrackerBaseEngine that records what the driver hands its stages and lets a
// test stand in for stages that have not landed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "classification/classifier.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"

namespace lensward {

// Stands in for the engine under test: three virtual stages are overridden, while the rest of the
// base runs as it is. The motion stage is replaced by a recorder, the object upkeep by a counter
// with an optional hook, and the debug view is counted and then passed on to the base. Tests set
// the public knobs before driving frames, then read the records and the protected state through
// the accessors.
class EngineProbe : public TrackerBaseEngine {
public:
    // Values are copied out of the FrameWork, so an entry keeps what the stage saw even if the
    // frame is changed later.
    struct MotionCall {
        int frameNumber;
        int ringIndex;
        bool reset;
        bool bgModelling;
        int64_t seconds;
        int32_t diffThreshold;
    };

    EngineProbe(DllConfigDataAlg_5_0* config, bool views = false)
        : TrackerBaseEngine(config, &m_status, views) {}

    bool TrackMotion(FrameWork* fw) override {
        motionCalls.push_back({m_iFrameNumber, fw->m_iRingIndex, fw->m_bReset, fw->m_bBgModelling, fw->m_llSeconds,
                               fw->m_iDiffThreshold});
        // Only ever sets the flag: with raiseEventAt = 3, the call for frame 3 raises m_bEvent and
        // later calls here leave it as it is.
        if (raiseEventAt == m_iFrameNumber) m_bEvent = true;
        return true;
    }
    void UpdateTrackedObjects(FrameWork* fw) override {
        ++upkeepCalls;
        // Calling an empty std::function throws, so a test without a hook gets the count alone.
        if (upkeep) upkeep(fw);
    }
    void DrawDebugView(DllData* frame) override {
        ++viewCalls;
        TrackerBaseEngine::DrawDebugView(frame);
    }

    // Access for tests.
    std::string& attributes() { return m_sAttributes; }
    std::vector<int32_t>& pendingIds() { return m_pendingDeleteIds; }
    std::vector<int32_t>& reportedIds() { return m_reportedIds; }
    cv::Mat& foreground() { return m_fgImage; }
    void setModel(BgModel* model) { m_pBgModel = model; }
    void setSaveMotionImages(bool on) { m_bSaveMotionImages = on; }
    const BlockRecord& block(int i) const { return m_blocks[i]; }
    const Array2D* blockA() const { return m_pBlockA; }
    int32_t bitmapWords() const { return m_iBlockBitmapWords; }
    const cv::Mat& history(int i) const { return m_history[i]; }
    int32_t backoffRef() const { return m_iBackoffRefFrame; }
    double rate() const { return m_dRate; }
    size_t poolInUse() const { return m_uAlarmsInUse; }
    const AlarmContext& alarmContext() const { return m_alarmContext; }
    alarmInfo* poolRecord(int i) const { return m_pool[i]; }
    size_t pendingCapacity() const { return m_pendingDeleteIds.capacity(); }
    size_t reportedCapacity() const { return m_reportedIds.capacity(); }
    int frameCounter() const { return m_iFrameCounter; }
    size_t blockBufferSize() const { return m_blockBytes[0].size(); }
    size_t blockFloatBufferSize() const { return m_blockFloats[0].size(); }
    // Changes the count only; the records in m_pool stay as they were.
    void setAlarmsInUse(uint32_t n) { m_uAlarmsInUse = n; }
    // Takes ownership; the engine deletes it. Only for the Outdoor mode, whose
    // settings load builds no tracker that would keep the old classifier.
    void setClassifier(CClassifier* c) {
        // The old object goes first, so c must not be the classifier already held.
        delete m_pClassifier;
        m_pClassifier = c;
    }

    std::vector<MotionCall> motionCalls;
    int upkeepCalls = 0;
    int viewCalls = 0;
    int raiseEventAt = -100;
    std::function<void(FrameWork*)> upkeep;

private:
    int m_status = 0;
};

// Sets the first width * height bytes, 1536 for a 48 x 32 frame; whatever follows them in the
// buffer is untouched.
inline void fillLuma(DllData& frame, uint8_t grey) {
    std::memset(frame.GetImage(), grey,
                static_cast<size_t>(frame.GetWidth()) * static_cast<size_t>(frame.GetHeight()));
}

}  // namespace lensward
