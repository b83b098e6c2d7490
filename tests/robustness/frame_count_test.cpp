// A camera analysed for 2^31 frames (25 days at 1000 frames per second): the
// frame numbering must go on analysing rather than overflow. Reached through
// the detector class directly, the way no export can fast-forward.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "plugin/lensward.h"

namespace {

class LongRunningDetector : public lensward::CLensward {
public:
    explicit LongRunningDetector(DllConfigDataAlg_5_0* cfg) : CLensward(cfg, &m_status, false) {}
    void fastForward(int32_t frameNumber) {
        m_iFrameCounter = frameNumber;
        m_iFrameNumber = frameNumber;
    }

private:
    int m_status = 0;
};

}  // namespace

TEST(FrameCount, NumberingRestartsInsteadOfOverflowing) {
    lensward::hostlog::ScopedCapture quiet;
    DllConfigDataAlg_5_0 cfg;
    cfg.SetAnalysisSize(33, 25);
    cfg.SetFrameRate(1000);
    LongRunningDetector d(&cfg);
    DllData frame(33, 25);
    std::memset(frame.GetImage(), 90, frame.GetImageSize());
    for (int i = 0; i < 5; ++i) {
        frame.SetTime(i * 10000);
        d.Process(&frame);
    }
    d.fastForward(INT_MAX - 2);
    int restarts = 0, last = d.frameNumber();
    for (int i = 5; i < 15; ++i) {
        frame.SetTime(i * 10000);
        EXPECT_EQ(d.Process(&frame), 0);
        EXPECT_EQ(std::string(frame.GetXML()), "<frame></frame>");
        ASSERT_GE(d.frameNumber(), 0);
        restarts += d.frameNumber() < last;
        last = d.frameNumber();
        // The two unanalysed frames of the new numbering make frame 2 relearn.
        if (d.frameNumber() < 2) {
            EXPECT_TRUE(d.resetFlag()) << d.frameNumber();
        }
    }
    EXPECT_EQ(restarts, 1);
    // Analysed again: the frames after the restart go into the ring.
    EXPECT_GE(d.frameNumber(), 2);
    const int slot = d.ringIndex();
    frame.SetTime(15 * 10000);
    d.Process(&frame);
    EXPECT_EQ(d.ringIndex(), (slot + 1) % lensward::kRingSize);
}
