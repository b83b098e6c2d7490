/*
 * Builds, sizes, feeds and tears down the tracking engine. The constructor fills the record pool
 * and loads the settings; AllocateBuffers sets up what depends on the analysis size, with a
 * non-empty m_ring marking that buffers exist, and FreeBuffers undoes it. Process is the entry for
 * each frame: it clears the old XML, turns away frames it can't use, and wraps what ProcessFrame
 * appended in one frame element. Turned-away frames and SettingsChanged set m_bReset so that the
 * background is learnt again. releaseOwned serves both the destructor and a failed construction.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "hostapi/tracker_app_shared.h"

namespace lensward {

namespace {

// ExcludeObjectsFromBackground: "true" in any case, or a non-zero number.
bool readExcludeObjects(const DllConfigDataAlg_5_0* config) {
    char text[80] = {};
    config->GetIniString("ExcludeObjectsFromBackground", "false", text, sizeof text);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "TRUE" and "2" turn the setting on; "yes" gives 0 from atoi and leaves it off.
    return lower == "true" || std::atoi(text) != 0;
}

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

TrackerBaseEngine::TrackerBaseEngine(DllConfigDataAlg_5_0* config, int* /*status*/,
                                     bool showDebugViews)
    : m_pConfig(config), m_startTime(std::chrono::steady_clock::now()) {
    // Seed from the millisecond part of the current time, as the models expect a
    // different random sequence per run.
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // srand acts on the whole process, and the millisecond part gives seeds from 0 to 999, so
        // creating another engine restarts the sequence for all users of rand.
        std::srand(static_cast<unsigned>(ts.tv_nsec / 1000000));
    }
    tzset();
    SetThreadName(static_cast<uint32_t>(gettid()), "MT_Tessamy");
    Log(4, 0, "creating object for camera %d", config->m_cameraState.m_iCameraId);

    const int fps = config->m_iFrameRate;
    // At 30 frames per second the rate is 10, so the reference frame below becomes -250. The clamp
    // is symmetric, so the negation can't overflow either.
    m_dRate = fps / 3.0;
    // Clamped before the conversion: the server's rate is any int.
    m_iBackoffRefFrame =
        -static_cast<int32_t>(std::clamp(m_dRate * 25.00000055879356, -double(INT32_MAX), double(INT32_MAX)));

    m_pShared = TrackerAppShared_Allocate(config->m_cameraState.m_iCameraId);
    m_alarmContext.m_pEngine = this;

    try {
        for (alarmInfo*& record : m_pool) {
            record = new alarmInfo(&m_alarmContext);
        }
        m_bReset = true;
        m_bEvent = false;
        m_bShowDebugViews = showDebugViews;
        if (showDebugViews) RegisterDebugViews(readExcludeObjects(config));
        // The engine's own load: a derived class's override is not in force yet.
        TrackerBaseEngine::LoadSettings();
        m_reportedIds.reserve(64);
        m_pendingDeleteIds.reserve(64);
    } catch (...) {
        // The destructor will not run for a half-built object: undo here.
        releaseOwned();
        throw;
    }
}

TrackerBaseEngine::~TrackerBaseEngine() {
    // The statistics are saved while the classifier still exists; the frame test on the next line
    // also keeps logTiming from dividing by zero.
    if (m_pClassifier) m_pClassifier->SaveClassificationStats(nowSeconds(), true);
    if (m_iFrameNumber > 0) logTiming();
    releaseOwned();
}

// Copes with a half-built engine: each pool slot is checked for null before its Release, and the
// pointers are cleared after their delete so that nothing is deleted twice.
void TrackerBaseEngine::releaseOwned() {
    for (alarmInfo*& record : m_pool) {
        if (record) record->Release();
        delete record;
        record = nullptr;
    }
    for (CStationaryObject* s : m_stationary) delete s;
    delete m_pClassifier;
    m_pClassifier = nullptr;
    m_stationary.clear();
    if (!m_ring.empty()) FreeBuffers();
    TrackerAppShared_Free(m_pShared);
    m_pShared = nullptr;
    delete m_pCameraModel;
    delete m_pSegmentation;
    delete m_pTracker;
    delete m_pOccupancy;
    m_pCameraModel = nullptr;
    m_pSegmentation = nullptr;
    m_pTracker = nullptr;
    m_pOccupancy = nullptr;
}

void TrackerBaseEngine::logTiming() const {
    // RUSAGE_SELF counts the user time of all threads of the process, not of this engine alone. A
    // usage of 2 s and 500,000 microseconds makes 2500 ms, which over 100 frames is logged as 25
    // ms per frame.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const int64_t userMs = static_cast<int64_t>(usage.ru_utime.tv_sec) * 1000 +
                           static_cast<int64_t>(usage.ru_utime.tv_usec) / 1000;
    const double elapsedSecs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_startTime).count();
    const double fps = elapsedSecs > 0.0 ? m_iFrameNumber / elapsedSecs : 0.0;
    Log(4, 0, "Timing: %5d frames.  %5.3f FPS.  %3" PRId64 " ms / frame", m_iFrameNumber, fps,
        userMs / m_iFrameNumber);
}

void TrackerBaseEngine::AllocateBuffers() {
    const int w = m_pConfig->m_iAnalysisWidth;
    const int h = m_pConfig->m_iAnalysisHeight;
    if (!m_ring.empty()) FreeBuffers();
    // Live tracks and stationary objects hold snapshots and rectangles of
    // the old images: end them, reporting their deletions.
    ReleaseAllAlarms(true);
    DropStationaryObjects();
    // The size is stored even when it is refused below; m_ring is empty by then, so frameFits
    // turns each frame away.
    m_iWidth = w;
    m_iHeight = h;
    m_iPixelCount = 0;
    // Sizes come from the server: refuse what can't size an image rather than
    // guess. Frames are then answered without analysis.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        Log(2, 0, "TrackerBaseEngine::AllocateBuffers: unusable analysis size %d x %d", w, h);
        return;
    }
    // The limit above keeps this product within an int: 16384 x 16384 is 268,435,456.
    m_iPixelCount = w * h;
    const cv::Size size(w, h);

    m_ring.assign(kRingSize, cv::Mat());
    // Each slot gets its own zeros call because copies of a cv::Mat share their pixels; one image
    // assigned to all slots would make the ring hold a single frame.
    for (cv::Mat& slot : m_ring) slot = cv::Mat::zeros(size, CV_8UC1);
    m_iRingIndex = 0;
    m_scratch = cv::Mat::zeros(size, CV_8UC1);
    m_runningAvg = cv::Mat::zeros(size, CV_32FC1);
    m_runningAvg8 = cv::Mat::zeros(size, CV_8UC1);
    if (m_bExcludeObjectsFromBackground) {
        m_movingObjects = cv::Mat::zeros(size, CV_8UC1);
        m_movingObjectsWork = cv::Mat::zeros(size, CV_8UC1);
    }
    m_anyChange = cv::Mat::zeros(size, CV_8UC1);
    // Lengths up to 8 get no history images here; 9 to 16 use 16-bit pixels and longer ones 32-bit
    // pixels.
    if (m_iHistoryLength > 8) {
        const int type = m_iHistoryLength <= 16 ? CV_16UC1 : CV_32SC1;
        m_history[0] = cv::Mat::zeros(size, type);
        m_history[1] = cv::Mat::zeros(size, type);
    }
    m_viewWork[0] = cv::Mat::zeros(size, CV_8UC1);
    m_viewWork[1] = cv::Mat::zeros(size, CV_8UC1);
    m_bgChanges = cv::Mat::zeros(size, CV_8UC1);

    const int64_t blocks = static_cast<int64_t>((w + 7) / 8) * (h + 7) / 8;
    m_iBlockBitmapWords = static_cast<int32_t>((blocks + 31) / 32);
    m_blockBitmap.assign(static_cast<size_t>(m_iBlockBitmapWords), 0u);
    m_floodFillBuffer.reserve(w, h);

    // Everything may be analysed until the masks are loaded.
    m_detectionMask.assign(static_cast<size_t>(m_iPixelCount), 255);
    m_blackoutMask.assign(static_cast<size_t>(m_iPixelCount), 255);
    LoadMasks();

    // The blocks lie on the half-size image, four to a row. At 640 x 480 the half size is 320 x
    // 240 and a block 80 x 80, so block 5 (row 1, column 1) spans 80 to 159 both ways and has 6400
    // pixels. Columns left over when the half width doesn't divide by 4 belong to no block.
    const int w2 = w >> 1;
    const int h2 = h >> 1;
    const int bh = h2 / 3;
    const int bw = w2 / 4;
    for (int i = 0; i < kBlockCount; ++i) {
        const int row = i / 4;
        const int col = i % 4;
        BlockRecord& b = m_blocks[i];
        b.top = bh * row;
        b.bottom = std::min((row + 1) * bh, h2) - 1;
        b.left = bw * col;
        b.right = std::min((col + 1) * bw, w2) - 1;
        b.pixelCount = (b.right - b.left + 1) * (b.bottom - b.top + 1);
    }
    m_pBlockA = Create2DArray(h2, w2);
    m_pBlockB = Create2DArray(h2, w2);
    // Multiplying before dividing keeps this from falling below a block's own pixel count: a half
    // width of 322 and a block height of 80 give 6440, against 80 x 80 = 6400.
    const size_t blockArea = static_cast<size_t>(bh * w2 / 4);
    for (auto& buf : m_blockBytes) buf.assign(blockArea, 0);
    for (auto& buf : m_blockFloats) buf.assign(blockArea, 0.0f);
}

// Visits just the first alarmsInUse() pool entries and keeps the records allocated for reuse. An
// id is queued before its record's Release, and only when the record is in use and marked as
// reported.
void TrackerBaseEngine::ReleaseAllAlarms(bool reportDeletes) {
    const uint32_t inUse = alarmsInUse();
    for (uint32_t i = 0; i < inUse; ++i) {
        alarmInfo* a = m_pool[i];
        if (!a) continue;
        if (reportDeletes && a->m_bInUse && a->m_bReported) m_pendingDeleteIds.push_back(a->m_iID);
        a->Release();
    }
    m_uAlarmsInUse = 0;
}

// Leaves the engine without images: afterwards m_ring is empty, which makes frameFits refuse
// frames until AllocateBuffers has set up a usable size again.
void TrackerBaseEngine::FreeBuffers() {
    m_detectionMask.clear();
    m_blackoutMask.clear();
    m_ring.clear();
    for (cv::Mat& m : m_history) m.release();
    m_scratch.release();
    m_runningAvg.release();
    m_runningAvg8.release();
    m_movingObjects.release();
    m_movingObjectsWork.release();
    m_occupancyWeight.release();
    // The estimator's matrices have the old size: the next motion step builds a new one.
    delete m_pOccupancy;
    m_pOccupancy = nullptr;
    m_anyChange.release();
    m_viewWork[0].release();
    m_viewWork[1].release();
    m_bgChanges.release();
    m_blockBitmap.clear();
    m_iBlockBitmapWords = 0;
    ReleaseBackgroundEntry();
    m_exclusionImage.release();
    m_floodFillBuffer = img::FloodFillBuffer();
    Free2DArray(m_pBlockA);
    Free2DArray(m_pBlockB);
    m_pBlockA = nullptr;
    m_pBlockB = nullptr;
    for (auto& buf : m_blockBytes) buf.clear();
    for (auto& buf : m_blockFloats) buf.clear();
}

bool TrackerBaseEngine::frameFits(const DllData* frame) {
    const size_t w = static_cast<size_t>(std::max(m_iWidth, 0));
    const size_t h = static_cast<size_t>(std::max(m_iHeight, 0));
    // One full-size plane plus two planes of half the width and height, rounded up for odd sizes:
    // 5 x 3 needs 15 + 2 * 3 * 2 = 27 bytes.
    const size_t need = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    const bool fits = !m_ring.empty() && frame->GetImage() != nullptr &&
                      frame->GetWidth() == m_iWidth && frame->GetHeight() == m_iHeight &&
                      frame->GetImageSize() >= need;
    if (fits) {
        m_bBadFrameLogged = false;
    } else if (!m_bBadFrameLogged) {
        // A run of misfits is logged once; the next fitting frame re-arms the message.
        m_bBadFrameLogged = true;
        Log(2, 0,
            "TrackerBaseEngine::Process: frame of %d x %d (%zu bytes) does not match the analysis "
            "size %d x %d; answered without analysis",
            frame->GetWidth(), frame->GetHeight(), frame->GetImageSize(), m_iWidth, m_iHeight);
    }
    return fits;
}

int TrackerBaseEngine::Process(DllData* frame) {
    frame->SetXML("");
    // A clear request ends the tracks without queuing their deletions, and the flag is taken back
    // so that it acts once.
    if (m_pConfig->m_bClearAlarms) {
        ReleaseAllAlarms(false);
        m_pConfig->m_bClearAlarms = 0;
    }
    const CameraState& cam = m_pConfig->m_cameraState;
    if (cam.m_bFrameUnusable1 || cam.m_bFrameUnusable2) {
        frame->AppendXML("<frame><delete id='-1'/></frame>");
        m_bReset = true;
        return 0;
    }
    m_sAttributes.clear();
    if (!frameFits(frame)) {
        // Nothing of the frame is read; the next frame that fits relearns.
        frame->SetXML("<frame></frame>");
        m_bReset = true;
        return 0;
    }
    if (m_pClassifier) m_pClassifier->SaveClassificationStats(nowSeconds(), false);
    UpdateBrightnessContrast(frame);
    ProcessFrame(frame);
    std::string doc;
    doc.reserve(m_sAttributes.size() + frame->GetXMLLength() + 16);
    doc += "<frame";
    doc += m_sAttributes;
    doc += ">";
    // The output of ProcessFrame is copied out of the frame before SetXML replaces it below.
    doc.append(frame->GetXML(), frame->GetXMLLength());
    doc += "</frame>";
    frame->SetXML(doc.c_str());
    return 0;
}

int TrackerBaseEngine::SettingsChanged(DllConfigDataAlg_5_0* config) {
    // The load replaces the classifier with one that reads the statistics file
    // again, so the server's reset request goes to the classifier it builds.
    const bool resetClassifier = config && config->m_bResetClassifier;
    LoadSettings();
    if (resetClassifier && m_pClassifier) m_pClassifier->ResetClassificationStats();
    LoadMasks();
    m_bReset = true;
    m_bEvent = false;
    // ProcessFrame counts up before it uses the numbers, so the next frame it gets becomes number
    // 0 and the two unanalysed frames come again.
    m_iFrameCounter = -1;
    m_iFrameNumber = -1;
    return 0;
}

}  // namespace lensward
