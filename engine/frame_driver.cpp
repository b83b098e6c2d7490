/*
 * Takes one accepted frame through the analysis and writes the optional debug images. ProcessFrame
 * wraps the frame in a FrameWork on its stack, advances the frame counters, copies the picture
 * into the ring, hands the record to the segmentation and tracking steps, and appends the XML of
 * deleted objects to the frame. What carries over to the next frame lives in engine members: the
 * ring index, the reset and event flags and the two id lists. The motion dump goes through
 * WriteDebugBmp, which writes only when a dump directory is configured.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"

namespace lensward {

namespace {

// "name.ext" of a path given with either separator, cut at its first ".".
std::string videoName(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

// A dump name must stay a single file name inside the dump directory.
bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Joining an absolute path with std::filesystem drops the left-hand side, so a separator in
    // the name could lead out of the dump directory.
    return name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

void LogComponentCount(const FrameWork* fw) {
    Log(0x1000000, 0, "%d rects in object vector", fw ? static_cast<int>(fw->m_components.size()) : 0);
}

// The dump directory is the server-wide setting "DebugDumpDir" (section "Main");
// with none set, nothing is written.
void WriteDebugBmp(const char* name, const uint8_t* data, int32_t width, int32_t height, float scale,
                   int32_t offset) {
    if (!name || !data) return;
    char dir[4096] = {};
    IRegisterableTemplate<IResourceAccessor>::Instance()->GetString("Main", "DebugDumpDir", "", dir,
                                                                     sizeof dir);
    if (dir[0] == '\0') return;
    const std::string file = std::string(name) + ".bmp";
    if (!isPlainFileName(file)) return;
    const std::filesystem::path path = std::filesystem::path(dir) / file;
    writeGreyBmpFile(path.string(), data, width, height, scale, offset);
}

void TrackerBaseEngine::ProcessFrame(DllData* frame) {
    const CameraState& cam = m_pConfig->m_cameraState;
    FrameWork fw;
    fw.m_pData = frame;
    // No pixels are copied: the Mat points into the frame's own buffer, so whatever must outlive
    // this call needs a copy, as the ring makes below.
    fw.m_frameImage = cv::Mat(m_iHeight, m_iWidth, CV_8UC1, frame->GetImage(),
                              static_cast<size_t>(m_iWidth));
    // Taken before the index advances below, so the later steps still find this frame's slot
    // through the record.
    fw.m_iRingIndex = m_iRingIndex;
    fw.m_bReset = m_bReset;
    fw.m_bBgModelling = cam.m_bBackgroundModelling != 0;
    fw.m_pAttributes = &m_sAttributes;
    fw.m_llFrameTime = frame->GetTime();
    fw.m_llSeconds = fw.m_llFrameTime / 10000000;
    fw.m_iDiffThreshold = 30;

    // After 2^31 - 1 frames the numbering starts again as after a settings
    // change (two frames unanalysed, the third relearns) instead of
    // overflowing into negative numbers that would stop the analysis.
    if (m_iFrameNumber == INT32_MAX || m_iFrameCounter == INT32_MAX) {
        m_iFrameCounter = -1;
        m_iFrameNumber = -1;
    }
    ++m_iFrameCounter;
    ++m_iFrameNumber;
    if (m_iFrameNumber == 0 && cam.m_bIsVideoFile)
        Log(0x40, 0, "Video %s", videoName(cam.m_strVideoFilePath).c_str());

    if (m_iState == kStateLearning && m_iFrameNumber >= m_dRate * 5.0) m_iState = kStateRunning;

    // Frames 0 and 1 take the else branch, which leaves m_bReset set; frame 2 has copied that flag
    // into its record above and so relearns the background.
    if (m_iFrameNumber >= 2) {
        fw.m_frameImage.copyTo(m_ring[static_cast<size_t>(m_iRingIndex)]);
        m_iRingIndex = (m_iRingIndex + 1) % kRingSize;
        m_bEvent = false;
        if (m_pSegmentation && m_pSegmentation->GetType() == 4) {
            UpdateBackground(&fw);
            m_pSegmentation->GetMeasureAndNewObjs(&fw, m_iFrameNumber,
                                                  m_pTracker ? m_pTracker->GetObjects() : nullptr,
                                                  m_pBgModel);
            if (m_pTracker) m_pTracker->WriteToXML(&fw, m_iFrameNumber);
            UpdateBackgroundModel(&fw);
        } else {
            TrackMotion(&fw);
        }
        // The record took the old flag at the top, so an event raised during this analysis makes
        // the next frame relearn; without one the reset ends here.
        m_bReset = m_bEvent;
    } else {
        m_bReset = true;
    }

    UpdateTrackedObjects(&fw);

    const int fps = m_pConfig->m_iFrameRate;
    // The rate test also keeps the modulo from dividing by zero; at 25 frames per second this runs
    // on frames 0, 25, 50 and so on.
    if (fps > 0 && m_iFrameNumber % fps == 0) ProcessStationaryObjects(frame, fw.m_llSeconds);

    if (m_bSaveMotionImages) writeMotionDump();

    for (auto it = m_pendingDeleteIds.begin(); it != m_pendingDeleteIds.end();) {
        if (std::find(m_reportedIds.begin(), m_reportedIds.end(), *it) != m_reportedIds.end()) {
            ++it;  // its object element is in this document: report the deletion next frame
            continue;
        }
        char text[48];
        std::snprintf(text, sizeof text, "<delete id='%d'/>", *it);
        frame->AppendXML(text);
        it = m_pendingDeleteIds.erase(it);
    }
    m_reportedIds.clear();

    DrawDecorations(&fw);
    DrawDebugView(frame);
}

void TrackerBaseEngine::writeMotionDump() {
    char name[32];
    std::snprintf(name, sizeof name, "motion-%05d", m_iFrameNumber);
    const size_t w = static_cast<size_t>(m_iWidth);
    const size_t h = static_cast<size_t>(m_iHeight);
    const bool mog = m_pBgModel && m_pBgModel->GetType && m_pBgModel->GetType(m_pBgModel) == kBgTypeMOG;
    if (mog && m_pBgModel->GetMotionImage) {
        int32_t step = 0;
        const uint8_t* motion = m_pBgModel->GetMotionImage(m_pBgModel, &step);
        if (!motion || step < m_iWidth) return;
        if (static_cast<size_t>(step) == w) {
            WriteDebugBmp(name, motion, m_iWidth, m_iHeight, 1.0f, 200);
            return;
        }
        // WriteDebugBmp takes no row step, so padded rows are packed first: with width 300 and
        // step 304, the last 4 bytes of each row are left out.
        std::vector<uint8_t> packed(w * h);
        for (size_t y = 0; y < h; ++y)
            std::memcpy(&packed[y * w], motion + y * static_cast<size_t>(step), w);
        WriteDebugBmp(name, packed.data(), m_iWidth, m_iHeight, 1.0f, 200);
        return;
    }
    // Any other model, or a MOG model without its motion image: the foreground.
    if (m_fgImage.empty() || m_fgImage.cols != m_iWidth || m_fgImage.rows != m_iHeight ||
        m_fgImage.type() != CV_8UC1)
        return;
    // A Mat cut from a larger one has gaps between its rows; clone packs them, and the local Mat
    // keeps the pixels alive during the write.
    const cv::Mat fg = m_fgImage.isContinuous() ? m_fgImage : m_fgImage.clone();
    WriteDebugBmp(name, fg.data, m_iWidth, m_iHeight, 1.0f, 0);
}

}  // namespace lensward
