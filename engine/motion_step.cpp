// The engine's own per-frame motion step: background update, running
// average, extraction, the component limits and the cloud test, merging or
// the contour path, the sudden-movement check, the hand-over to the Outdoor
// matching or to segmentation and tracking, and the moving-objects image.
#include <algorithm>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

namespace {

constexpr uint32_t kTrace = 0x1000000;
constexpr size_t kMaxComponents = 100;
constexpr int kThinComponent = 4;       // components thinner than this go first when there are too many
constexpr double kCloudRatio = 0.1;
constexpr int64_t kCloudMinPixels = 50;

bool sameSize(const cv::Mat& m, int w, int h, int type) {
    return !m.empty() && m.cols == w && m.rows == h && m.type() == type;
}

bool ok(img::Status s, const char* what) {
    if (img::isOk(s)) return true;
    Log(2, 0, "TrackerBaseEngine::TrackMotion: %s failed (%s)", what, img::statusText(s));
    return false;
}

inline int stepOf(const cv::Mat& m) { return static_cast<int>(m.step); }

bool insideImage(const IppiRect& r, int w, int h) {
    return r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 && r.x <= w - r.width && r.y <= h - r.height;
}

}  // namespace

bool TrackerBaseEngine::TrackMotion(FrameWork* fw) {
    if (!fw) return true;
    Log(kTrace, 0, "TrackMotion Frame %d %d", m_iFrameCounter, m_iFrameNumber);
    UpdateBackground(fw);

    // Idle after a background reset. The difference is formed in 128 bits so
    // that absurd frame times cannot wrap it.
    const __int128 sinceReset = static_cast<__int128>(fw->m_llFrameTime) - m_llLastBgResetTime;
    if (sinceReset <= static_cast<__int128>(m_iSecToWaitAfterBackgroundReset) * 10000000) {
        UpdateBackgroundModel(fw);
        return true;
    }

    const int W = m_iWidth, H = m_iHeight;
    const bool ring = backgroundImagesReady(fw);
    const cv::Mat current = ring ? m_ring[static_cast<size_t>(fw->m_iRingIndex)] : cv::Mat();
    std::vector<ConnectedComponent>& comps = fw->m_components;

    // Running average: restarted by a reset, blended once a second. Decision:
    // a configured rate below 1 counts as 1 frame per second.
    const int fps = std::max(1, m_pConfig ? m_pConfig->m_iFrameRate : 1);
    const float factor = fw->m_bReset ? 1.0f : (m_iFrameNumber % fps == 0 ? 0.06f : 0.0f);
    if (factor > 0.0f && ring && sameSize(m_runningAvg, W, H, CV_32FC1) && sameSize(m_runningAvg8, W, H, CV_8UC1)) {
        if (ok(img::addWeighted8u32f(current.data, stepOf(current), m_runningAvg.ptr<float>(), stepOf(m_runningAvg),
                                     W, H, factor),
               "running average"))
            ok(img::convert32fTo8u(m_runningAvg.ptr<float>(), stepOf(m_runningAvg), m_runningAvg8.data,
                                   stepOf(m_runningAvg8), W, H),
               "running average conversion");
    }

    // Masks: nothing is looked for where the server excluded it.
    cv::Mat motion = modelMotionImage();
    const size_t pixels = static_cast<size_t>(std::max(W, 0)) * static_cast<size_t>(std::max(H, 0));
    if (fw->m_bBgModelling && m_detectionMask.size() == pixels && pixels > 0) {
        const uint8_t* mask = m_detectionMask.data();
        if (sameSize(m_fgImage, W, H, CV_8UC1))
            ok(img::andInPlace8u(mask, W, m_fgImage.data, stepOf(m_fgImage), W, H), "foreground mask");
        if (!motion.empty()) ok(img::andInPlace8u(mask, W, motion.data, stepOf(motion), W, H), "motion mask");
    }

    // Objects, or the crowd's occupancy instead.
    if (m_bCrowdDetection) {
        if (!m_fgImage.empty()) {
            if (!m_pOccupancy) InitOccupancyMap();
            if (m_pOccupancy) {
                m_pOccupancy->Update(m_fgImage);
                AppendOccupancyAttr(fw);
            }
        }
    } else {
        ExtractObjects(fw);
    }

    // Too many objects: thin ones go first, then all of them.
    if (comps.size() > kMaxComponents) {
        Log(kTrace, 0, "More than 100 rects. Clearing rects with one dim less than %d.", kThinComponent);
        LogComponentCount(fw);
        for (size_t i = comps.size(); i-- > 0;)
            if (comps[i].m_rect.width < kThinComponent || comps[i].m_rect.height < kThinComponent)
                comps.erase(comps.begin() + static_cast<ptrdiff_t>(i));
        if (comps.size() > kMaxComponents) {
            Log(kTrace, 0, "Still more than 100 rects. Clearing list.");
            LogComponentCount(fw);
            comps.clear();
        }
    }
    Log(kTrace, 0, "Initial Rects");
    LogComponentCount(fw);

    // Cloud test: little foreground against much far motion is a passing cloud.
    if (m_bCloudCheck && !motion.empty()) {
        int64_t n = 0;
        if (ok(img::countInRange8u(motion.data, stepOf(motion), W, H, 200, 254, &n), "cloud count") &&
            n > kCloudMinPixels && static_cast<double>(m_iForegroundCount) / static_cast<double>(n) < kCloudRatio) {
            comps.clear();
            Log(kTrace, 0, "Cloud detected... Clearing all objs.");
            LogComponentCount(fw);
        }
    }

    // Merging: the block path, or the contour path with the refinement
    // (Outdoor) or the segmentation against the tracker's prediction.
    const bool outdoor = m_iRunMode == 0;
    if (!m_bUseContourBasedSegmentation) {
        MergeRectangleStages(fw);
    } else {
        TraceComponentContours(fw);
        if (outdoor) {
            RefineComponents(fw);
        } else if (m_pTracker) {
            const double dt = std::max(1.0, static_cast<double>(int64_t{m_iFrameCounter} - m_iLastTrackerFrame));
            m_pTracker->PredictAll(dt);
            if (m_pSegmentation) m_pSegmentation->GetMeasureAndNewObjs(fw, m_iFrameNumber, m_pTracker->GetObjects(), nullptr);
        }
    }
    Log(kTrace, 0, "Rects After merge");
    LogComponentCount(fw);

    // Sudden local changes. Only rectangles inside the image are handed to
    // the model, which reads the frame and the foreground under them.
    BgModel* model = m_pBgModel;
    if (model && model->CheckSuddenMovement && m_bCheckSuddenMovement && ring) {
        for (size_t i = 0; i < comps.size();) {
            const IppiRect r = comps[i].m_rect;
            if (insideImage(r, W, H) &&
                model->CheckSuddenMovement(model, current.data, stepOf(current), m_fgImage.data, stepOf(m_fgImage), r.x,
                                           r.y, r.width, r.height) == 1) {
                comps.erase(comps.begin() + static_cast<ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
        Log(kTrace, 0, "Rects after check sudden movement");
        LogComponentCount(fw);
    }

    // Hand-over: the engine's own matching, or tracking and classification.
    if (outdoor) {
        MatchObjects(fw);
    } else if (m_pTracker) {
        m_pTracker->Track(fw, m_iFrameNumber);
        const bool withModel = fw->m_bBgModelling && ring;
        const cv::Mat* oldest = withModel ? oldestRingFrame(fw) : nullptr;
        m_pTracker->Classify(fw->m_pData, fw->m_llSeconds, withModel ? model : nullptr, oldest);
        m_pTracker->WriteToXML(fw, m_iFrameNumber);
        m_pTracker->DrawDwellTimes(fw->m_pData);
        m_iLastTrackerFrame = m_iFrameCounter;
    }

    // Moving-objects image: 0 on the foreground of confirmed objects seen in
    // this frame, 255 elsewhere.
    if (m_bExcludeObjectsFromBackground && sameSize(m_movingObjects, W, H, CV_8UC1) &&
        sameSize(m_fgImage, W, H, CV_8UC1)) {
        m_movingObjects.setTo(0);
        const uint32_t inUse = alarmsInUse();
        const cv::Rect image(0, 0, W, H);
        for (uint32_t i = 0; i < inUse; ++i) {
            const alarmInfo* a = m_pool[i];
            if (!a || a->m_iLastFrame != m_iFrameNumber || !a->m_bConfirmed || a->m_path.empty()) continue;
            const IppiRect& r = a->m_path.back().m_rect;
            const cv::Rect box = cv::Rect(r.x, r.y, r.width, r.height) & image;
            if (box.area() > 0) m_fgImage(box).copyTo(m_movingObjects(box));
        }
        ok(img::thresholdGTValInPlace8u(m_movingObjects.data, stepOf(m_movingObjects), W, H, 5, 255), "threshold");
        ok(img::notInPlace8u(m_movingObjects.data, stepOf(m_movingObjects), W, H), "invert");
    }

    UpdateBackgroundModel(fw);
    return true;
}

}  // namespace lensward
