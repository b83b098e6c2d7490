// What the tracker reports: delete and object elements of the frame
// document, the dwell display, the ghost counters of the background-update
// exclusion mask and the counted persons of the "OverheadLow" mode.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "engine/frame_work.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "tracking/tracker.h"

namespace lensward {

namespace {

constexpr const char* kTooBig = "Skipping WriteToXML(): m_sXML too big";

// Clamping holds a coordinate at the nearest end of the range: 40000 becomes 32767, where a plain
// narrowing cast would wrap it to -25536.
int16_t toInt16(int32_t v) {
    return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(v, std::numeric_limits<int16_t>::min()),
                                                  std::numeric_limits<int16_t>::max()));
}

}  // namespace

void CTracker::WriteToXML(FrameWork* fw, int32_t frame) {
    if (fw == nullptr || fw->m_pData == nullptr) return;
    DllData* data = fw->m_pData;
    // The cap at 2^40 keeps the cast positive, and the signed type lets capacity - 50 below go
    // negative instead of wrapping: a capacity of 20 gives -30, so each delete takes the overflow
    // branch.
    const int64_t capacity = static_cast<int64_t>(std::min<size_t>(m_xmlCapacity, size_t{1} << 40));

    for (int32_t id : m_deletedIds) {
        char fragment[50];
        std::snprintf(fragment, sizeof fragment, "<delete id='%d'/>", id);
        const int64_t len = static_cast<int64_t>(data->GetXMLLength() + std::strlen(fragment));
        // An id is written only while the resulting document stays more than 50 characters below
        // capacity: with 1000, a length of 949 passes and 950 does not. From there on the id -1
        // takes the place of the real one.
        if (len >= capacity - 50) {
            data->AppendXML("<delete id='-1'/>");
            Log(1, 0, "%s", kTooBig);
        } else {
            data->AppendXML(fragment);
        }
    }

    std::string fragment;
    auto fits = [&] { return static_cast<int64_t>(fragment.size() + data->GetXMLLength()) < capacity; };
    for (TrackedRect& t : m_objects) {
        if (!t.m_bValid || t.m_nLastSeenFrame != frame) continue;
        if (!t.m_bHistoryWritten) {
            for (uint32_t k = 0; k < t.m_boxHistory.size() && !t.m_bHistoryWritten; ++k) {
                t.WriteHistoryXML(&fragment, m_pConfig, k, m_bPerspective);
                if (fits()) {
                    data->AppendXML(fragment.c_str());
                } else {
                    // Setting the flag ends the loop, gives up the remaining entries and sends the
                    // track to the current-box branch on later calls, so a history that does not
                    // fit is not tried again.
                    t.m_bHistoryWritten = 1;
                    Log(1, 0, "%s", kTooBig);
                }
            }
        } else if (!t.LastTwoRectsEqual()) {
            t.WriteCurrentXML(&fragment, m_pConfig, m_bPerspective);
            if (fits())
                data->AppendXML(fragment.c_str());
            else
                Log(1, 0, "%s", kTooBig);
        }
    }
}

void CTracker::LogObjects(int32_t /*unused*/, int32_t frame, int32_t label) {
    for (const TrackedRect& t : m_objects) {
        if (!t.m_bValid || t.m_nLastSeenFrame != frame) continue;
        const IppiRect r = t.GetRect();
        char line[512];
        std::snprintf(line, sizeof line, "Frame %d %d ID %d Obj (%d, %d) %d x %d ", label, frame, t.m_nId, r.x, r.y,
                      r.width, r.height);
        Log(0x40, 0, "%s", line);
    }
}

void CTracker::DrawDwellTimes(DllData* frameData) {
    if (!m_bShowDwellTime) return;
    for (TrackedRect& t : m_objects) {
        const IppiRect r = t.GetRect();
        double tx = 0.0, ty = 0.0;
        GetMotionThresholds(r.x, r.y, &tx, &ty);
        // This runs before the display test, so unmatched tracks and a null frameData still get
        // their dwell update; with the display switched off the method returns before reaching it.
        const int32_t c = t.UpdateDwell(tx, ty);
        if (c > m_iDwellDisplayStart && t.m_bMatched && frameData != nullptr) {
            char text[12];  // any int32 and its terminator
            std::snprintf(text, sizeof text, "%d", c / m_iFps);
            frameData->GetDecorationInfo()->AddText(text, toInt16(r.x), toInt16(r.y), 0xffffff, 0);
        }
    }
}

// Paints the object boxes into the mask as 255, then counts for each pixel how many steps in a row
// it was 255 and takes it out of the mask once the count is used up. Between steps the boxes are
// still painted, but counters and expiry wait.
void CTracker::UpdateGhostCounters(cv::Mat* mask, int32_t frame) {
    if (frame < m_iGhostStartFrames) return;
    const int W = m_iWidth, H = m_iHeight;
    if (mask == nullptr || mask->type() != CV_8UC1 || mask->cols != W || mask->rows != H || W <= 0 || H <= 0 ||
        m_ghostCounters.cols != W || m_ghostCounters.rows != H) {
        Log(1, 0, "CTracker::UpdateGhostCounters: mask or counters do not match the analysis size %d x %d", W, H);
        return;
    }
    for (const TrackedRect& t : m_objects) {
        if (!t.m_bValid && t.m_nSplitFrame < 1) continue;
        IppiRect r = t.GetRect();
        // Negative corners are raised to 0 with the size kept, then cut at the image edge.
        if (r.x < 0) r.x = 0;
        if (r.y < 0) r.y = 0;
        if (r.x >= W || r.y >= H) continue;
        const int w = std::min<int64_t>(r.width, int64_t{W} - r.x);
        const int h = std::min<int64_t>(r.height, int64_t{H} - r.y);
        if (w <= 0 || h <= 0) continue;
        (*mask)(cv::Rect(r.x, r.y, w, h)).setTo(255);
    }
    if (int64_t{frame} - m_iLastGhostStepFrame < m_iGhostStepInterval) return;
    m_iLastGhostStepFrame = frame;
    for (int y = 0; y < H; ++y) {
        uint8_t* m = mask->ptr<uint8_t>(y);
        uint8_t* c = m_ghostCounters.ptr<uint8_t>(y);
        for (int x = 0; x < W; ++x) {
            if (m[x] == 255) {
                // The counter stops at 251, so the byte cannot wrap. The first 251 steps count up
                // and the 252nd clears the pixel; with a step every 10 frames that is 2510 frames
                // after the first one.
                if (c[x] < 251)
                    ++c[x];
                else
                    m[x] = 0;
            } else {
                c[x] = 0;
            }
        }
    }
}

void CTracker90DegLow::WriteToXML(FrameWork* fw, int32_t /*frame*/) {
    if (fw == nullptr) return;
    DllData* data = fw->m_pData;
    const int64_t t = fw->m_llSeconds;
    char buffer[1024];
    for (size_t i = 0; i < m_counted.size();) {
        // A person counted at second 100 gets the delete element on the first call at second 106
        // or later.
        if (t - static_cast<int64_t>(m_counted[i].time) >= 6) {
            std::snprintf(buffer, sizeof buffer, "<delete id='%d'/>", m_counted[i].id);
            if (data != nullptr) data->AppendXML(buffer);
            // Erasing moves the next entry to index i, so i advances only in the other branch.
            m_counted.erase(m_counted.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    static const char* const kFormat =
        "<object id='%d' confidence='100'>\n\t<rect x='%d' y='%d' width='%d' height='%d' />\n\t<class "
        "confidence='%d'>%s</class>\n\t<speed>0.00</speed>\n\t\n</object>";
    for (const ConnectedComponent& c : fw->m_components) {
        const int32_t id = m_iNextCountedId++;
        m_counted.push_back({id, static_cast<uint64_t>(t)});
        std::snprintf(buffer, sizeof buffer, kFormat, id, c.m_seed.x, c.m_seed.y, c.m_rect.width, c.m_rect.height,
                      100, "Person");
        // The same id is reported five times at the seed point and then five times at the
        // component's own corner, both with the component's size, so a reader sees it start at one
        // place and end at the other.
        for (int k = 0; k < 5 && data != nullptr; ++k) data->AppendXML(buffer);
        std::snprintf(buffer, sizeof buffer, kFormat, id, c.m_rect.x, c.m_rect.y, c.m_rect.width, c.m_rect.height,
                      100, "Person");
        for (int k = 0; k < 5 && data != nullptr; ++k) data->AppendXML(buffer);
    }
    // Each component becomes a new person with a new id, so one left in the list would be counted
    // again on the next call.
    fw->m_components.clear();
}

}  // namespace lensward
