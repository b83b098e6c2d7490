// Alarm-object upkeep: the deletion rules applied to every record in use
// once a frame, the leaving and changed-background reports, deletion from
// the pool, and the tests whether the background around an object changed
// and whether an object still stands where it stopped.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/component_stats.h"
#include "engine/contour_path.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

namespace {

constexpr uint32_t kLogMatch = 8;

bool nearBorder(const IppiRect& r, int w, int h, int margin) {
    return r.x < margin || r.y < margin || static_cast<int64_t>(r.x) + r.width > w - margin ||
           static_cast<int64_t>(r.y) + r.height > h - margin;
}

// An 8-bit image of the analysis size, with rows `width` bytes apart (a
// copy when the image's rows lie further apart); empty when there is none.
cv::Mat packed(const cv::Mat& m, int w, int h) {
    if (m.empty() || m.cols != w || m.rows != h || m.type() != CV_8UC1) return cv::Mat();
    return m.isContinuous() ? m : m.clone();
}

}  // namespace

void TrackerBaseEngine::UpdateTrackedObjects(FrameWork* fw) {
    if (!fw) return;
    const int W = m_iWidth, H = m_iHeight;
    // The count is read anew at every step: a deletion moves the last record
    // into position i, and that record is first tested in the next frame.
    for (uint32_t i = 0; i < alarmsInUse(); ++i) {
        alarmInfo* a = m_pool[i];
        // The frame numbering restarted (settings change): the record counts
        // as seen now instead of never becoming old enough to delete.
        if (a->m_iLastFrame > m_iFrameNumber) a->m_iLastFrame = m_iFrameNumber;
        bool del = false, asStationary = false, leaving = false, changed = false;
        a->CheckDelete(m_dRate, m_iFrameNumber, m_pConfig, W, H, &del, &asStationary, &leaving, &changed,
                       m_runningAvg8, fw);
        if (changed && nearBorder(a->NewestRect(), W, H, 10)) changed = IsStopped(a, fw);
        if (leaving && !a->m_bLeaving) leaving = BackgroundChanged(a, fw, true);
        if (leaving || changed) writeObjectElement(a, leaving, changed, fw);
        if (del) DeleteTrackedObject(fw, static_cast<int32_t>(i), asStationary);
    }
}

void TrackerBaseEngine::DeleteTrackedObject(FrameWork* fw, int32_t i, bool asStationary) {
    const uint32_t inUse = alarmsInUse();
    if (i < 0 || static_cast<uint32_t>(i) >= inUse) return;
    alarmInfo* a = m_pool[i];
    bool reportedByStationary = false;
    if (asStationary) {
        const cv::Mat frame = packed(fw ? currentLuma(fw) : cv::Mat(), m_iWidth, m_iHeight);
        const cv::Mat fg = packed(m_fgImage, m_iWidth, m_iHeight);
        CStationaryObject* so = a->CreateStationaryObject(frame.empty() ? nullptr : frame.data,
                                                          fg.empty() ? nullptr : fg.data, m_iWidth);
        if (so) {
            m_stationary.push_back(so);
            reportedByStationary = true;
        }
    }
    // Without its stationary object the deletion is reported as any other.
    if (!reportedByStationary && a->m_bReported) m_pendingDeleteIds.push_back(a->m_iID);
    a->Release();
    Log(kLogMatch, 0, "Object %d/%d deleted", i, static_cast<int>(inUse));
    const uint32_t last = inUse - 1;
    if (static_cast<uint32_t>(i) != last) std::swap(m_pool[i], m_pool[last]);
    m_uAlarmsInUse = last;
}

bool TrackerBaseEngine::IsStopped(alarmInfo* a, FrameWork* fw) {
    if (!a || !fw || a->m_path.size() < 3 || !backgroundImagesReady(fw)) return false;
    // Models without a background image (Codebook unless it makes one) cannot tell.
    BgModel* model = m_pBgModel;
    int32_t bgStep = 0;
    const uint8_t* bg = model && model->GetBackground ? model->GetBackground(model, &bgStep) : nullptr;
    if (!bg || bgStep < m_iWidth) return false;

    const size_t n = a->m_path.size();
    const IppiRect rects[3] = {a->m_path[n - 3].m_rect, a->m_path[n - 2].m_rect, a->m_path[n - 1].m_rect};
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const IppiRect& r : rects) {
        x0 = std::min<int64_t>(x0, r.x);
        y0 = std::min<int64_t>(y0, r.y);
        x1 = std::max<int64_t>(x1, static_cast<int64_t>(r.x) + r.width);
        y1 = std::max<int64_t>(y1, static_cast<int64_t>(r.y) + r.height);
    }
    // Only the part inside the image is read.
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, m_iWidth);
    y1 = std::min<int64_t>(y1, m_iHeight);
    double f[3] = {0.0, 0.0, 0.0};
    if (x1 > x0 && y1 > y0) {
        const cv::Rect B(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                         static_cast<int>(y1 - y0));
        cv::Mat diff(B.height, B.width, CV_8UC1);
        const cv::Mat& cur = m_ring[static_cast<size_t>(fw->m_iRingIndex)];
        img::absDiff8u(cur.ptr<uint8_t>(B.y) + B.x, static_cast<int>(cur.step),
                       bg + static_cast<size_t>(B.y) * static_cast<size_t>(bgStep) + static_cast<size_t>(B.x), bgStep,
                       diff.data, static_cast<int>(diff.step), B.width, B.height);
        // Each rectangle's share of changed pixels, over its whole area.
        for (int k = 0; k < 3; ++k)
            f[k] = boxFill(diff, rects[k].x - B.x, rects[k].y - B.y, rects[k].width, rects[k].height);
    }
    Log(kLogMatch, 0, "Stopped? %5.3f %5.3f %5.3f", f[0], f[1], f[2]);
    return f[0] > 0.5 && f[1] > 0.5 && f[2] > 0.5;
}

bool TrackerBaseEngine::BackgroundChanged(alarmInfo* track, FrameWork* fw, bool skipOverlapping) {
    const int W = m_iWidth, H = m_iHeight;
    if (!track || !fw || track->m_path.empty() || !backgroundImagesReady(fw)) return false;
    const cv::Mat& snap = track->m_bgSnapshot;
    if (snap.cols != W || snap.rows != H || snap.type() != CV_8UC1) return false;
    const cv::Mat& cur = m_ring[static_cast<size_t>(fw->m_iRingIndex)];
    const bool view = m_bgChanges.cols == W && m_bgChanges.rows == H && m_bgChanges.type() == CV_8UC1;

    bool D = false, C = false;
    int S = -1;  // static: -1 not known, 0 covered by foreground, 1 unchanged
    const IppiRect first = track->m_path.front().m_rect;
    const IppiRect newest = track->NewestRect();
    const IppiPoint centre = GetCenter(first);
    const int32_t P = std::max(contourPerspective(rectBottom(first)), 50);
    const size_t n = std::min<size_t>(track->m_path.size(), 3);
    cv::Mat d;
    for (size_t k = 0; k < n && !D; ++k) {
        // Boxes of a person's size at the start, and half the object's width
        // to either side of it.
        int64_t cx = centre.x;
        if (k == 1) {
            cx -= newest.width / 2;
            if (cx < 0) continue;
        } else if (k == 2) {
            cx += newest.width / 2;
            if (cx >= W) continue;
        }
        int32_t bw = P, bh = (3 * P) / 4;
        const int32_t x0 = static_cast<int32_t>(std::clamp<int64_t>(cx - P / 2, 0, W - 1));
        const int32_t y0 = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(centre.y) - bh / 2, 0, H - 1));
        if (static_cast<int64_t>(x0) + P >= W) bw = W - x0 - 1;
        if (static_cast<int64_t>(y0) + bh >= H) bh = H - y0 - 1;
        const IppiRect box{x0, y0, bw, bh};
        if (skipOverlapping && RectanglesOverlap(newest, box, -(P / 8))) continue;

        const cv::Rect r(x0, y0, bw, bh);
        const int64_t area = static_cast<int64_t>(bw) * bh;
        if (static_cast<double>(countForeground(m_fgImage, x0, y0, bw, bh)) > 0.05 * static_cast<double>(area)) {
            S = 0;
            continue;
        }
        d.create(bh, bw, CV_8UC1);
        int64_t c = 0;  // pixels changed by 20 or more since the snapshot
        if (area > 0) {
            img::absDiff8u(cur.ptr<uint8_t>(y0) + x0, static_cast<int>(cur.step), snap.ptr<uint8_t>(y0) + x0,
                           static_cast<int>(snap.step), d.data, static_cast<int>(d.step), bw, bh);
            img::countInRange8u(d.data, static_cast<int>(d.step), bw, bh, 20, 255, &c);
        }
        if (c > area / 16) D = true;
        if ((k == 0 || D) && view && area > 0) d.copyTo(m_bgChanges(r));
        if (k == 0) {
            if (c <= area / 120 && S == -1) S = 1;
            C = true;
        } else {
            C = C || D;
        }
    }
    Log(kLogMatch, 0, "BackgroundChanged - %2d %c%c%c", track->m_iID, C ? 'C' : ' ', D ? 'D' : ' ', S == 1 ? 'S' : ' ');
    // Only a start seen unchanged counts as static; "not known" does not.
    track->CountFlags(C, D, S == 1);
    return D;
}

}  // namespace lensward
