// The per-frame background update, frame differencing, the change history,
// the end-of-frame learning step and the shared background entry.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/background_kernels.h"
#include "engine/shared_background.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "hostapi/tracker_app_shared.h"

namespace lensward {

// Ends in one of three ways: joining a matching shared model, creating one and owning the entry,
// or creating one that stays private. The factory is called only when there is no model to join.
void TrackerBaseEngine::takeBackgroundEntry(int32_t typeCode, const std::function<BgModel*()>& createModel) {
    const int32_t w = m_iWidth, h = m_iHeight;
    // No model for a size the images were refused for.
    if (w <= 0 || h <= 0 || m_iPixelCount <= 0 || m_ring.empty()) return;
    m_pEntry = TrackerAppShared_GetEntry(m_pShared, sharingKey(typeCode, w, h));

    auto* held = m_pEntry ? static_cast<SharedBackground*>(m_pEntry->m_pPayload) : nullptr;
    if (m_pEntry && m_pEntry->m_pOwner && sharedBackgroundMatches(held, w, h, typeCode)) {
        // The reference taken here is given back in ReleaseBackgroundEntry.
        retainSharedBackground(held);
        m_pSharedBg = held;
    } else {
        BgModel* model = createModel();
        // If no model could be created, the entry stays unowned and a later engine can still fill
        // it.
        if (model) {
            m_pSharedBg = createSharedBackground(model, w, h, typeCode);
            if (m_pEntry && !m_pEntry->m_pOwner) {
                // The owner mark decides who must detach the payload on release.
                m_pEntry->m_pOwner = this;
                m_pEntry->m_pPayload = m_pSharedBg;
            } else if (m_pEntry) {
                // The key does not tell every size apart: another engine's
                // model of another exact size owns it, so this one stays private.
                Log(2, 0, "Background model for %dx%d kept private: its shared key is in use by another size",
                    w, h);
            }
        }
    }
    if (m_pSharedBg) {
        m_pBgModel = m_pSharedBg->m_pBgModel;
        // Assigning a cv::Mat shares its pixels, so engines on one payload read and write the same
        // foreground.
        m_fgImage = m_pSharedBg->m_fgImage;
    }
    // The mask belongs to this engine alone. Its pixels are not initialised here;
    // UpdateBackgroundModel clears them before use.
    m_exclusionImage.create(h, w, CV_8UC1);
}

void TrackerBaseEngine::ReleaseBackgroundEntry() {
    if (m_pEntry) {
        // An owner detaches its payload: the next engine to take the entry
        // builds a new model, and engines still holding this one keep it.
        if (m_pEntry->m_pOwner == this && m_pEntry->m_pPayload == m_pSharedBg) {
            // Detaching has to come before the entry and the reference are given up, or the entry
            // could go on pointing at a payload whose last reference is gone.
            m_pEntry->m_pOwner = nullptr;
            m_pEntry->m_pPayload = nullptr;
        }
        TrackerAppShared_FreeEntry2(m_pShared, m_pEntry);
        m_pEntry = nullptr;
    }
    releaseSharedBackground(m_pSharedBg);
    m_pSharedBg = nullptr;
    // The model pointer is only borrowed from the payload, so it must not outlive the reference
    // just released.
    m_pBgModel = nullptr;
    m_fgImage.release();
}

namespace {

bool sameSize(const cv::Mat& a, int w, int h, int type = CV_8UC1) {
    return !a.empty() && a.cols == w && a.rows == h && a.type() == type;
}

}  // namespace

// The processing steps call this before indexing the ring. It also demands a full ring, because
// the previous frame's slot is computed modulo kRingSize. A null frame gives false.
bool TrackerBaseEngine::backgroundImagesReady(const FrameWork* fw) const {
    if (!fw || fw->m_iRingIndex < 0 || fw->m_iRingIndex >= static_cast<int>(m_ring.size()) ||
        m_ring.size() != static_cast<size_t>(kRingSize))
        return false;
    const int w = m_iWidth, h = m_iHeight;
    return sameSize(m_ring[static_cast<size_t>(fw->m_iRingIndex)], w, h) && sameSize(m_fgImage, w, h) &&
           sameSize(m_scratch, w, h);
}

// Without background modelling the foreground is a plain frame difference. With it, the model
// writes the foreground first, then far motion is added and pixels without recent change are
// removed.
void TrackerBaseEngine::UpdateBackground(FrameWork* fw) {
    if (!fw) return;
    if (!fw->m_bBgModelling) {
        ComputeFrameDifference(fw);
        return;
    }
    if (!m_pBgModel || !m_pSharedBg || !backgroundImagesReady(fw)) return;

    BgModel* model = m_pBgModel;
    const cv::Mat& cur = m_ring[static_cast<size_t>(fw->m_iRingIndex)];
    const int64_t t = fw->m_llFrameTime;
    const int every = m_bUpdateBackgroundEveryFrame ? 1 : 0;

    // The model runs once per frame time, whichever engine of the camera
    // comes first; the time lives with the payload so that an engine still
    // holding a detached model keeps updating it.
    if (claimFrameTime(m_pSharedBg, t)) {
        // The entry's time is updated only while it still carries this payload; a detached model
        // must not alter the entry's new user.
        if (m_pEntry && m_pEntry->m_pPayload == m_pSharedBg) m_pEntry->m_i64LastUpdateTime = t;
        if (fw->m_bReset) {
            m_llLastBgResetTime = t;
            if (model->Reset) model->Reset(model, cur.data, static_cast<int32_t>(cur.step));
            m_fgImage.setTo(0);
            m_iConcurrentFrames = 0;
            m_iNumberFramesFromPrev = 0;
            // In 64 bits: the server's rate is any int, and 25 x fps passes 32 bits.
            const int64_t fps = m_pConfig ? m_pConfig->m_iFrameRate : 0;
            // The reference is set back by 25 x fps / 3 frames: at frame 1000 and 25 fps that is
            // 208, giving 792. Without a configuration it is the current frame.
            m_iBackoffRefFrame = static_cast<int32_t>(
                std::clamp<int64_t>(m_iFrameNumber - (25 * fps) / 3, INT32_MIN, INT32_MAX));
            // With the reset flag set, this clears the history, so changes from before the reset
            // can't let pixels through later.
            if (m_bRemoveGhostPixels) UpdateChangeHistory(fw);
            return;
        }
        if (model->Process)
            model->Process(model, cur.data, static_cast<int32_t>(cur.step), m_fgImage.data,
                           static_cast<int32_t>(m_fgImage.step), every, t);
    }

    CheckCameraObstructed(fw);

    if (model->GetMotionImage) {
        int32_t step = 0;
        uint8_t* motion = model->GetMotionImage(model, &step);
        // A step below the width would make the wrapped rows overlap, so such an image is ignored.
        // The wrap copies nothing; the pixels stay the model's.
        if (motion && step >= m_iWidth)
            markFarMotion(cv::Mat(m_iHeight, m_iWidth, CV_8UC1, motion, static_cast<size_t>(step)), m_scratch,
                          m_fgImage);
    }
    // Coming after the far-motion marking, the history also removes marked pixels that have not
    // changed lately.
    if (m_bRemoveGhostPixels) UpdateChangeHistory(fw);
}

void TrackerBaseEngine::ComputeFrameDifference(FrameWork* fw) {
    if (!backgroundImagesReady(fw)) return;
    const int i = fw->m_iRingIndex;
    const cv::Mat& cur = m_ring[static_cast<size_t>(i)];
    // Adding kRingSize before the modulo keeps the index from going negative: slot 0 has the last
    // slot as its predecessor.
    const cv::Mat& prev = m_ring[static_cast<size_t>((i + kRingSize - 1) % kRingSize)];
    frameDifference(cur, prev, fw->m_bReset, fw->m_iDiffThreshold, m_fgImage);
}

void TrackerBaseEngine::UpdateChangeHistory(FrameWork* fw) {
    if (!backgroundImagesReady(fw)) return;
    const int L = m_iHistoryLength;
    const int w = m_iWidth, h = m_iHeight;
    // Up to 8 frames only m_anyChange is needed, as it holds the history itself; longer histories
    // also need m_history[0] in the matching type.
    if (L < 1 || L > 31 || !sameSize(m_anyChange, w, h) ||
        (L > 8 && !sameSize(m_history[0], w, h, changeHistoryType(L))))
        return;
    const int i = fw->m_iRingIndex;
    const cv::Mat& cur = m_ring[static_cast<size_t>(i)];
    const cv::Mat& prev = m_ring[static_cast<size_t>((i + kRingSize - 1) % kRingSize)];
    // The history reacts to changes 15 levels weaker than the frame difference does: a threshold
    // of 30 counts changes from 15.
    changeHistoryStep(cur, prev, fw->m_bReset, L, fw->m_iDiffThreshold - 15, m_history[0], m_anyChange,
                      m_scratch, m_fgImage);
}

// This learning step hands the model the finished foreground, with an exclusion mask if one can be
// built. Otherwise the model gets the ring's image and a null mask.
void TrackerBaseEngine::UpdateBackgroundModel(FrameWork* fw) {
    if (!m_pBgModel || !m_pBgModel->UpdateBackground || !backgroundImagesReady(fw)) return;
    BgModel* model = m_pBgModel;
    const int every = m_bUpdateBackgroundEveryFrame ? 1 : 0;
    const int64_t t = fw->m_llFrameTime;
    const int w = m_iWidth, h = m_iHeight;

    if (m_bUseMHITime && sameSize(m_exclusionImage, w, h) && sameSize(fw->m_frameImage, w, h)) {
        // The mask is built afresh each time. BuildExclusionMask may return early, and the zeros
        // then mean that nothing is excluded.
        m_exclusionImage.setTo(0);
        if (m_iRunMode == 0)
            BuildExclusionMask();
        else if (m_pTracker)
            m_pTracker->UpdateGhostCounters(&m_exclusionImage, m_iFrameNumber);
        model->UpdateBackground(model, fw->m_frameImage.data, static_cast<int32_t>(fw->m_frameImage.step),
                                m_fgImage.data, static_cast<int32_t>(m_fgImage.step), every, t,
                                m_exclusionImage.data, static_cast<int32_t>(m_exclusionImage.step));
        return;
    }
    const cv::Mat& cur = m_ring[static_cast<size_t>(fw->m_iRingIndex)];
    model->UpdateBackground(model, cur.data, static_cast<int32_t>(cur.step), m_fgImage.data,
                            static_cast<int32_t>(m_fgImage.step), every, t, nullptr, 0);
}

void TrackerBaseEngine::BuildExclusionMask() {
    const int w = m_iWidth, h = m_iHeight;
    if (!sameSize(m_exclusionImage, w, h)) return;
    int n = 0;
    int32_t step = 0;
    uint8_t* motion = m_pBgModel && m_pBgModel->GetMotionImage ? m_pBgModel->GetMotionImage(m_pBgModel, &step) : nullptr;
    // The motion image is preferred, and its values 0 and 255 are not counted. The fallback counts
    // every non-zero foreground pixel. With neither image n stays 0 and the test below passes.
    if (motion && step >= w)
        n = countInRange(cv::Mat(h, w, CV_8UC1, motion, static_cast<size_t>(step)), 1, 254);
    else if (sameSize(m_fgImage, w, h))
        n = countInRange(m_fgImage, 1, 255);
    // Only while most of the scene is background: a large change is no
    // place to keep tracked objects out of the model.
    if (!(n < 0.25 * h * w)) return;

    const cv::Rect image(0, 0, w, h);
    // The cap keeps the loop inside m_pool even if the counter exceeds the pool.
    const uint32_t inUse = m_uAlarmsInUse < kAlarmPoolSize ? m_uAlarmsInUse : kAlarmPoolSize;
    for (uint32_t i = 0; i < inUse; ++i) {
        const alarmInfo* a = m_pool[i];
        if (!a || a->m_path.empty()) continue;
        const IppiRect& first = a->m_path.front().m_rect;
        const IppiRect& newest = a->m_path.back().m_rect;
        // This is the straight distance between the first and newest top-left corners, so an
        // object that has come back to its start counts as unmoved.
        const double dx = newest.x - first.x, dy = newest.y - first.y;
        const int moved = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        // Paths under 10 entries are masked whatever their movement. Longer ones must have moved
        // more than a quarter of the box height: at height 50 the limit is 12, so 13 pixels
        // qualify. An object that stays put is left out of the mask.
        if (a->m_path.size() < 10 || moved > newest.height / 4) {
            // Clipping is required because cv::Mat rejects a region reaching outside the image; a
            // box wholly outside becomes empty and is skipped.
            const cv::Rect box = cv::Rect(newest.x, newest.y, newest.width, newest.height) & image;
            if (box.area() > 0) m_exclusionImage(box).setTo(255);
        }
    }
}

}  // namespace lensward
