// Diagnostic views painted into the frame image, and the overlay drawings of
// the view options (labels, person sizes, contours, object boxes and paths).
#include "engine/views.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/extraction.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "segmentation/segmentation.h"

namespace lensward {

namespace {

// Ties a label to its view. The position in kViews fixes the index: RegisterDebugViews and
// debugViewAt walk the table with the same skip rule, so a change to one walk must be made in the
// other.
struct ViewName {
    const char* name;
    DebugView view;
};

// Registration order; "Moving Objects" only with ExcludeObjectsFromBackground.
constexpr ViewName kViews[] = {
    {"Picture", DebugView::Picture},
    {"Exclusion Mask", DebugView::ExclusionMask},
    {"Blackout Mask", DebugView::BlackoutMask},
    {"Perspective", DebugView::Perspective},
    {"Background changes", DebugView::BackgroundChanges},
    {"Segment motion", DebugView::SegmentMotion},
    {"Threshold", DebugView::Threshold},
    {"Running Average", DebugView::RunningAverage},
    {"Slow Average", DebugView::SlowAverage},
    {"Before/After changes", DebugView::BeforeAfterChanges},
    {"Moving Objects", DebugView::MovingObjects},
    {"Horizontal Histograms", DebugView::HorizontalHistograms},
    {"Vertical Histograms", DebugView::VerticalHistograms},
};

// Entry i belongs to bit 1u << i of DebugOption: "ID" at index 5 goes with kOptionId = 1u << 5.
// Both lists must keep the same order.
constexpr const char* kOptionNames[] = {"State",   "Prediction",  "All Objects", "Perimiter/Area", "Unmerged rectangles",
                                        "ID",      "Person Size", "Contour",     "Crowd Info"};

constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kObjectColour = 0x5e805e;

// Overlay coordinates are 16-bit.
int16_t c16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// An upper limit below the lower one is raised to it, because std::clamp is undefined for a
// reversed range: clampTo(5, 0, -1) gives 0.
int clampTo(int64_t v, int lo, int hi) { return static_cast<int>(std::clamp<int64_t>(v, lo, std::max(lo, hi))); }

// Gate for the pixel loops, which read rows through raw pointers without bounds checks. A view
// whose image fails this test is not painted.
bool fits(const cv::Mat& m, int w, int h, int type) {
    return !m.empty() && m.cols == w && m.rows == h && m.type() == type;
}

// Tints by value band: bands[i] holds from `from[i]` up to the next band.
struct Band {
    int from;
    YuvTint tint;
};

// Bands must be in ascending order, because the last band whose `from` is not above the value
// wins: with 0, 10, 20, 30, 40 the value 25 ends at index 2. Values under the first `from` keep -1
// and leave the pixel as it was.
template <size_t N>
void paintBands(FramePainter& p, const cv::Mat& img, const std::array<Band, N>& bands) {
    // The band search runs once per possible value, so each pixel costs only a table lookup.
    std::array<int16_t, 256> which{};
    for (int v = 0; v < 256; ++v) {
        which[static_cast<size_t>(v)] = -1;
        for (size_t b = 0; b < N; ++b)
            if (v >= bands[b].from) which[static_cast<size_t>(v)] = static_cast<int16_t>(b);
    }
    for (int y = 0; y + 1 < p.height(); ++y) {
        const uint8_t* row = img.ptr<uint8_t>(y);
        for (int x = 0; x < p.width(); ++x) {
            const int b = which[row[x]];
            if (b >= 0) p.paint(x, y, bands[static_cast<size_t>(b)].tint);
        }
    }
}

// Every visited pixel (all rows but the last) where `img` is not 0 is painted.
void paintNonZero(FramePainter& p, const cv::Mat& img, YuvTint tint) {
    for (int y = 0; y + 1 < p.height(); ++y) {
        const uint8_t* row = img.ptr<uint8_t>(y);
        for (int x = 0; x < p.width(); ++x)
            if (row[x]) p.paint(x, y, tint);
    }
}

// The red-to-blue tints of the 256 values under a shade function.
std::array<YuvTint, 256> shadeTable(int (*shade)(int)) {
    std::array<YuvTint, 256> t{};
    for (int v = 0; v < 256; ++v) {
        // The shade function must return 0 to 255, since k also serves as the blue share.
        // motionShade(200) is 0, which gives tintOf(255, 0, 0), the same as kTintRed;
        // motionShade(201) is 255 and gives kTintBlue.
        const int k = shade(v);
        t[static_cast<size_t>(v)] = tintOf(255 - k, 0, k);
    }
    return t;
}

// The pool records in use: the first entries of the pool.
struct PoolRecords {
    alarmInfo* const* records;
    uint32_t count;
};

// Caps the counter at the pool size so that loops over the result stay inside the array. Single
// entries may still be null, so the loops test them.
PoolRecords poolOf(alarmInfo* const* pool, uint32_t inUse) {
    return {pool, std::min<uint32_t>(inUse, kAlarmPoolSize)};
}

// Option "ID" without a tracker: the ids of the confirmed pool records at the
// bottom of their newest rectangle.
void drawPoolLabels(CDecorationInfo* overlay, const PoolRecords& pool) {
    for (uint32_t i = 0; i < pool.count; ++i) {
        const alarmInfo* a = pool.records[i];
        if (!a || !a->m_bConfirmed || a->m_path.empty()) continue;
        // The path was tested for entries above, since back() on an empty one is undefined. The
        // last entry is taken as the newest rectangle.
        const IppiRect r = a->m_path.back().m_rect;
        overlay->AddText(std::to_string(a->m_iID).c_str(), c16(r.x), c16(int64_t{r.y} + r.height - 10), kWhite, 0);
    }
}

// "%d/%d": perimeter and area above the record's newest rectangle.
void drawPerimeterArea(CDecorationInfo* overlay, const alarmInfo& a) {
    // The caller must have checked that the path is not empty; drawObjectOptions does so before it
    // calls.
    const IppiRect r = a.m_path.back().m_rect;
    const std::string text = std::to_string(a.m_iPerimeter) + "/" + std::to_string(a.m_iArea);
    overlay->AddText(text.c_str(), c16(r.x), c16(int64_t{r.y} - 10), kWhite, 0);
}

// Counts the set foreground pixels in each column or row of a record's newest rectangle and draws
// the count as a bar over the picture. A bar grows by one pixel per set pixel, so gaps in the
// foreground shorten it but do not break it up.
void drawHistograms(FramePainter& paint, const PoolRecords& pool, const cv::Mat& fgImage, bool horizontal) {
    const int W = paint.width(), H = paint.height();
    for (uint32_t k = 0; k < pool.count; ++k) {
        const alarmInfo* a = pool.records[k];
        if (!a || a->m_path.empty()) continue;
        const IppiRect r = a->m_path.back().m_rect;
        // The limits use >= because the bars reach one pixel past the rectangle. With y = 10 and
        // height = 20 the first bar pixel lies on row 30, so H must be at least 31.
        // FramePainter::paint does not check the luma position itself.
        if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || int64_t{r.x} + r.width >= W ||
            int64_t{r.y} + r.height >= H)
            continue;
        if (horizontal) {
            for (int c = 0; c < r.width; ++c) {
                int n = 0;
                // The bar is built upward from the row below the rectangle: 5 set pixels in a
                // column paint rows 30 to 26 when y + height is 30.
                for (int y = r.y; y < r.y + r.height; ++y)
                    if (fgImage.ptr<uint8_t>(y)[r.x + c]) paint.paint(r.x + c, r.y + r.height - n++, kTintBlue);
            }
        } else {
            // The red share follows the pool slot, not the record's id, and repeats after eight
            // slots: slots 0 and 8 both get 0.
            const YuvTint tint = tintOf(static_cast<int>((k * 32) & 0xff), 255, 255);
            for (int row = 0; row < r.height; ++row) {
                const uint8_t* fg = fgImage.ptr<uint8_t>(r.y + row);
                int n = 0;
                for (int x = r.x; x < r.x + r.width; ++x)
                    if (fg[x]) paint.paint(r.x + 1 + n++, r.y + row, tint);
            }
        }
    }
}

// Options "State", "All Objects" and "Perimiter/Area".
void drawObjectOptions(CDecorationInfo* overlay, uint32_t bits, int W, int H, const PoolRecords& pool, int32_t state,
                       CTracker* tracker) {
    const uint32_t inUse = pool.count;
    alarmInfo* const* m_pool = pool.records;
    // Takes 64-bit corners so that x + width cannot overflow, then pulls them into the frame. A
    // rectangle that reaches past the right side ends at column W - 1.
    auto clampedRect = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
        overlay->AddRect(c16(clampTo(x1, 0, W - 1)), c16(clampTo(y1, 0, H - 1)), c16(clampTo(x2, 0, W - 1)),
                         c16(clampTo(y2, 0, H - 1)), kObjectColour, 2);
    };

    if (bits & kOptionState) {
        int confirmed = 0;
        size_t maxPath = 0;
        // The longest path is taken over all non-null records, while FG counts just the confirmed
        // ones.
        for (uint32_t i = 0; i < inUse; ++i) {
            if (!m_pool[i]) continue;
            confirmed += m_pool[i]->m_bConfirmed ? 1 : 0;
            maxPath = std::max(maxPath, m_pool[i]->m_path.size());
        }
        char text[60];
        std::snprintf(text, sizeof text, "State: %d, FG: %d, maxpath: %d", state, confirmed,
                      static_cast<int>(std::min<size_t>(maxPath, INT32_MAX)));
        overlay->AddText(text, 2, c16(H - 21), kWhite, 0);
    }

    // Without a tracker the pool records supply the rectangles and their paths. With one, its own
    // list is drawn instead, and this function writes no perimeter and area text.
    if (!tracker) {
        for (uint32_t i = 0; i < inUse; ++i) {
            const alarmInfo* a = m_pool[i];
            if (!a || a->m_path.empty()) continue;
            const IppiRect r = a->m_path.back().m_rect;
            if (bits & kOptionAllObjects) {
                clampedRect(r.x, r.y, int64_t{r.x} + r.width, int64_t{r.y} + r.height);
                // Joins the centres of neighbouring path entries, so a path with a single entry
                // draws no line. Halves are cut down: x = 10 with width 5 has its centre at 12.
                for (size_t j = 0; j + 1 < a->m_path.size(); ++j) {
                    const IppiRect& p = a->m_path[j].m_rect;
                    const IppiRect& q = a->m_path[j + 1].m_rect;
                    const int64_t px = int64_t{p.x} + p.width / 2, py = int64_t{p.y} + p.height / 2;
                    const int64_t qx = int64_t{q.x} + q.width / 2, qy = int64_t{q.y} + q.height / 2;
                    overlay->AddLine(c16(std::max<int64_t>(0, px)), c16(std::max<int64_t>(0, py)),
                                     c16(std::min<int64_t>(W - 1, qx)), c16(std::min<int64_t>(H - 1, qy)),
                                     kObjectColour, 2);
                }
            }
            if ((bits & kOptionPerimeterArea) && a->m_bConfirmed) drawPerimeterArea(overlay, *a);
        }
    } else if (bits & kOptionAllObjects) {
        for (const TrackedRect& t : *tracker->GetObjects()) {
            const IppiRect r = t.GetRect();
            clampedRect(r.x, r.y, int64_t{r.x} + r.width, int64_t{r.y} + r.height);
        }
    }
}

}  // namespace

// The negative sums depend on division rather than a shift: for pure green V is -23970 / 256 =
// -93, plus 128 = 35 as in kTintGreen, where a shift would give 34. With inputs of 0 to 255 the
// results already fit a byte and the masks change nothing.
YuvTint tintOf(int r, int g, int b) {
    const int y = ((66 * r + 129 * g + 25 * b) >> 8) + 16;
    const int v = (112 * r - 94 * g - 18 * b) / 256 + 128;
    const int u = (-38 * r - 74 * g + 112 * b) / 256 + 128;
    return {static_cast<uint8_t>(y & 0xff), static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(u & 0xff)};
}

// Falls from 200 at v = 0 to 0 at v = 200, then wraps: 201 gives 255 and 255 gives 201.
int motionShade(int v) { return (200 - v) & 0xff; }
// The division comes first and makes steps: 1 to 20 all give 9 * 26 = 234, and 181 to 219 give 0.
// The mask wraps both ends, so v = 0 gives 260 - 256 = 4 and v = 220 gives -26 + 256 = 230.
int foregroundShade(int v) { return ((200 - v) / 20 * 26) & 0xff; }

// A skipped entry does not advance k, so later views move up by one: index 10 is MovingObjects
// when that view is registered and HorizontalHistograms when it is not. A negative or too large
// index gives None.
DebugView debugViewAt(int index, bool movingObjects) {
    int k = 0;
    for (const ViewName& e : kViews) {
        if (e.view == DebugView::MovingObjects && !movingObjects) continue;
        if (k++ == index) return e.view;
    }
    return DebugView::None;
}

// When the frame is missing, differs in size or is too small for its luma, the members keep their
// defaults and usable() is false. Callers must test that before painting, because paint() writes
// through m_luma unchecked.
FramePainter::FramePainter(DllData* frame, int width, int height) {
    if (!frame || width <= 0 || height <= 0 || frame->GetWidth() != width || frame->GetHeight() != height ||
        !frame->GetImage() || frame->GetImageSize() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    m_w = width;
    m_h = height;
    m_luma = frame->GetImage();
    m_v = frame->GetPlaneV();
    m_u = frame->GetPlaneU();
    // The chroma planes are kept both or not at all, so paintChroma and greyPicture need to test
    // m_v only.
    if (!m_v || !m_u) m_v = m_u = nullptr;
    m_cw = frame->GetChromaWidth();
    m_ch = frame->GetChromaHeight();
}

// Copies row by row because the source rows may carry padding while the frame's luma rows are
// exactly m_w bytes apart. The caller must make sure that `step` is at least the width.
void FramePainter::greyPicture(const uint8_t* grey, int step) {
    // Grey has no colour: any RGB-to-YUV conversion gives luma = grey and both
    // chroma samples 128.
    for (int y = 0; y < m_h; ++y)
        std::memcpy(m_luma + static_cast<size_t>(y) * static_cast<size_t>(m_w),
                    grey + static_cast<size_t>(y) * static_cast<size_t>(step), static_cast<size_t>(m_w));
    if (!m_v) return;
    const size_t chroma = static_cast<size_t>(m_cw) * static_cast<size_t>(m_ch);
    std::memset(m_v, 128, chroma);
    std::memset(m_u, 128, chroma);
}

void TrackerBaseEngine::RegisterDebugViews(bool movingObjects) {
    // Remembered so that DrawDebugView later resolves the selected index against the same list
    // that is registered here.
    m_bMovingObjectsView = movingObjects;
    for (const ViewName& e : kViews)
        if (e.view != DebugView::MovingObjects || movingObjects) m_pConfig->AddViewRadio(e.name);
    for (const char* name : kOptionNames) m_pConfig->AddViewOption(name);
}

// --- decorations ------------------------------------------------------------

void TrackerBaseEngine::DrawDecorations(FrameWork* fw) {
    if (!fw || !fw->m_pData || !m_pConfig) return;
    const uint32_t bits = m_pConfig->m_uOptionBits;
    if (bits & kOptionPersonSize) DrawPersonSizeLines(fw);
    if (bits & kOptionId) DrawObjectLabels(fw);
    if (bits & kOptionContour) {
        CDecorationInfo* overlay = fw->m_pData->GetDecorationInfo();
        // Components come from the segmentation when there is one, otherwise from the list carried
        // by the frame's work item.
        const std::vector<ConnectedComponent>& objects =
            m_pSegmentation ? m_pSegmentation->GetObjectCopy() : fw->m_components;
        for (const ConnectedComponent& c : objects) {
            const std::vector<IppiPoint>& pts = c.m_shape.m_contour;
            if (pts.size() <= 2) continue;
            const int64_t left = c.m_rect.x, right = int64_t{c.m_rect.x} + c.m_rect.width;
            // Only neighbouring points are joined; the last point is not linked back to the first.
            for (size_t i = 0; i + 1 < pts.size(); ++i) {
                const IppiPoint p = pts[i], q = pts[i + 1];
                const int64_t dx = int64_t{p.x} - q.x, dy = int64_t{p.y} - q.y;
                // Draws a step only when its squared length is below 4: a diagonal neighbour gives
                // 2 and passes, a jump of two pixels gives 4 and leaves a gap. The start point
                // must also lie within the rectangle's columns, right edge included.
                if (p.x >= left && p.x <= right && dx * dx + dy * dy < 4)
                    overlay->AddLine(c16(p.x), c16(p.y), c16(q.x), c16(q.y), 0x00ff00, 1);
            }
        }
    }
    // Crowd statistics bring up the occupancy drawing even when the option bit is off.
    if ((bits & kOptionCrowdInfo) || m_bCrowdStats) DrawOccupancy(fw);
}

void TrackerBaseEngine::DrawObjectLabels(FrameWork* fw) {
    if (!fw || !fw->m_pData) return;
    if (!m_pTracker) {
        drawPoolLabels(fw->m_pData->GetDecorationInfo(), poolOf(m_pool, m_uAlarmsInUse));
        return;
    }
    CDecorationInfo* overlay = fw->m_pData->GetDecorationInfo();
    const std::vector<TrackedRect>& records = *m_pTracker->GetObjects();
    for (const TrackedRect& t : records) {
        const IppiRect r = t.GetRect();
        // The text is the id and the age: id 7 with age 120 reads "7-120".
        const std::string label = std::to_string(t.m_nId) + "-" + std::to_string(t.m_nAge);
        overlay->AddText(label.c_str(), c16(r.x), c16(int64_t{r.y} + r.height - 10), kWhite, 0);
    }
    // The total is written at a fixed place and also appears for an empty list, as "#Obj=0".
    const std::string count = "#Obj=" + std::to_string(records.size());
    overlay->AddText(count.c_str(), 10, 70, 0xff00ff00, 0xff000000);
}

// Draws two upright lines per tracked rectangle, each as tall as the person size the camera model
// reports: one down from the top left corner, one up from the bottom right. Needs a camera model,
// even for the fallback to pool ids.
void TrackerBaseEngine::DrawPersonSizeLines(FrameWork* fw) {
    if (!fw || !fw->m_pData || !m_pCameraModel) return;
    if (!m_pTracker) {
        drawPoolLabels(fw->m_pData->GetDecorationInfo(), poolOf(m_pool, m_uAlarmsInUse));
        return;
    }
    CDecorationInfo* overlay = fw->m_pData->GetDecorationInfo();
    const int W = m_iWidth, H = m_iHeight;
    for (const TrackedRect& t : *m_pTracker->GetObjects()) {
        const IppiRect r = t.GetRect();
        IppiPoint corner{};
        // Both sizes start at zero, so a query that leaves them unwritten results in a line of no
        // length.
        PersonSize below{0, 0}, above{0, 0};
        m_pCameraModel->GetPersonBottomRight(&corner, r.x, r.y, &below);
        // The line stands half a person width inside the left edge: x = 100 with a width of 40
        // puts it at 120, and y = 50 with a height of 120 runs it to 170, cut at the frame's size.
        const int64_t x1 = std::min<int64_t>(W, int64_t{r.x} + below.width / 2);
        overlay->AddLine(c16(x1), c16(r.y), c16(x1), c16(std::min<int64_t>(H, int64_t{r.y} + below.height)), 0xffff00,
                         1);
        const int64_t right = int64_t{r.x} + r.width, bottom = int64_t{r.y} + r.height;
        m_pCameraModel->GetPersonTopLeft(&corner, static_cast<int32_t>(right), static_cast<int32_t>(bottom), &above);
        // Mirror of the first line: right = 160, bottom = 200 and a person of 30 x 90 give x = 145
        // from row 110 to 200, held at 0 on the low side.
        const int64_t x2 = std::max<int64_t>(0, right - above.width / 2);
        overlay->AddLine(c16(x2), c16(std::max<int64_t>(0, bottom - above.height)), c16(x2), c16(bottom), 0x00ffff, 1);
    }
}

// --- views --------------------------------------------------------------------

void TrackerBaseEngine::DrawDebugView(DllData* frame) {
    if (!m_bShowDebugViews || !frame || !m_pConfig) return;
    FramePainter paint(frame, m_iWidth, m_iHeight);
    if (!paint.usable()) return;
    const int W = m_iWidth, H = m_iHeight;
    CDecorationInfo* overlay = frame->GetDecorationInfo();

    const DebugView view = debugViewAt(m_pConfig->m_iViewIndex, m_bMovingObjectsView);
    // A break on a missing or wrongly sized image skips just the painting of that view; the object
    // options after the switch are still drawn.
    switch (view) {
    case DebugView::ExclusionMask: {
        // The mask is handed out at the configuration's current size.
        if (m_pConfig->m_iAnalysisWidth != W || m_pConfig->m_iAnalysisHeight != H) break;
        const uint8_t* mask = m_pConfig->GetMask("Motion", 0);
        if (!mask) break;
        for (int y = 0; y + 1 < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x);
                const int luma = paint.luma()[i];
                // The chroma is taken with the new luma in place of the old.
                if (mask[i] == 0) {
                    // The old luma goes into the blue share, which weighs little, so these pixels
                    // end between 54 and 78 and look almost flat. A luma of 200 gives (3300 + 6450
                    // + 5000) >> 8 = 57, plus 16 = 73.
                    const uint8_t y2 = tintOf(50, 50, luma).y;
                    const YuvTint c = tintOf(50, 50, y2);
                    paint.paint(x, y, {y2, c.v, c.u});
                } else {
                    // Here the luma goes into the green share, which weighs most, so the picture
                    // stays readable with values from 51 to 180: a luma of 200 becomes 152.
                    const uint8_t y2 = tintOf(100, luma, 100).y;
                    const YuvTint c = tintOf(100, y2, 100);
                    paint.paint(x, y, {y2, c.v, c.u});
                }
            }
        break;
    }
    case DebugView::Perspective: {
        const int32_t refs[2][2] = {{m_pConfig->m_iPerspectiveRowA, m_pConfig->m_iPerspectiveLengthA},
                                    {m_pConfig->m_iPerspectiveRowB, m_pConfig->m_iPerspectiveLengthB}};
        for (const auto& ref : refs) {
            const int64_t len = ref[1];
            if (len <= 0) continue;
            const int row = clampTo(ref[0], 0, H - 1);
            // Each reference length is centred on the middle column: W = 640 and a length of 100
            // give columns 270 to 370.
            const int x1 = clampTo(W / 2 - len / 2, 0, W - 1);
            const int x2 = clampTo(W / 2 + len / 2, 0, W - 1);
            overlay->AddLine(c16(x1), c16(row), c16(x2), c16(row), 0xff0000, 2);
        }
        break;
    }
    case DebugView::BackgroundChanges: {
        if (!fits(m_fgImage, W, H, CV_8UC1) || !fits(m_scratch, W, H, CV_8UC1)) break;
        // Both tables are built on first use and kept, which works because the shade functions
        // depend on nothing but their argument.
        static const std::array<YuvTint, 256> motionTints = shadeTable(motionShade);
        static const std::array<YuvTint, 256> fgTints = shadeTable(foregroundShade);
        const cv::Mat motion = modelMotionImage();
        // The model's motion image is preferred and gets the smooth shades; without one the
        // foreground image is shown in the stepped shades.
        const cv::Mat& values = motion.empty() ? m_fgImage : motion;
        const std::array<YuvTint, 256>& tints = motion.empty() ? fgTints : motionTints;
        for (int y = 0; y + 1 < H; ++y) {
            const uint8_t* row = values.ptr<uint8_t>(y);
            // 0 and 255 are left out, so the camera picture shows through there.
            for (int x = 0; x < W; ++x)
                if (row[x] >= 1 && row[x] <= 254) paint.paint(x, y, tints[row[x]]);
        }
        if (motion.empty() && m_pBgModel && m_pBgModel->GetType && m_pBgModel->GetType(m_pBgModel) == kBgTypeCodebook) {
            // The limit falls as the frame rate rises: 10 gives 150, 25 gives 75, and from 40 on
            // it is 0 or less, so every visited pixel turns green. This pass must follow the tints
            // above because it paints over them, and it includes the value 255.
            const int64_t least = (40 - int64_t{m_pConfig->m_iFrameRate}) * 5;
            for (int y = 0; y + 1 < H; ++y) {
                const uint8_t* row = m_fgImage.ptr<uint8_t>(y);
                for (int x = 0; x < W; ++x)
                    if (row[x] >= least) paint.paint(x, y, kTintGreen);
            }
        }
        break;
    }
    case DebugView::SegmentMotion: {
        const int stride = blockBitmapStride(W);
        const size_t bits = m_blockBitmap.size() * 32;
        for (int by = 0; by * 8 < H; ++by)
            for (int bx = 0; bx < stride; ++bx) {
                const size_t bit = static_cast<size_t>(by) * static_cast<size_t>(stride) + static_cast<size_t>(bx);
                // One bit stands for a block of 8 x 8 pixels, packed 32 to a word: bit 70 is bit 6
                // of word 2. Blocks beyond the end of the bitmap count as unset.
                if (bit >= bits || !((m_blockBitmap[bit >> 5] >> (bit & 31)) & 1u)) continue;
                // Blocks at the lower and right borders are cut to the frame: with H = 100 the
                // block row 12 covers rows 96 to 99 only.
                for (int y = by * 8; y < std::min(H, by * 8 + 8); ++y)
                    for (int x = bx * 8; x < std::min(W, bx * 8 + 8); ++x) paint.paint(x, y, kTintRed);
            }
        break;
    }
    case DebugView::Threshold: {
        // No stage fills this image: it shows how far each pixel lies from the
        // model's background, |frame - background|, against the bands 10, 20,
        // 30 and 40 (all 0, the first band, without a background).
        cv::Mat& work = m_viewWork[1];
        if (!fits(work, W, H, CV_8UC1)) break;
        int32_t step = 0;
        const uint8_t* bg = m_pBgModel && m_pBgModel->GetBackground ? m_pBgModel->GetBackground(m_pBgModel, &step)
                                                                       : nullptr;
        if (bg && step >= W) {
            // Wraps the model's memory without a copy. The const_cast is there for the constructor
            // only, as absdiff just reads this image.
            const cv::Mat background(H, W, CV_8UC1, const_cast<uint8_t*>(bg), static_cast<size_t>(step));
            // The difference must be complete before paintBands runs, since painting overwrites
            // the luma it is taken from.
            cv::absdiff(cv::Mat(H, W, CV_8UC1, paint.luma()), background, work);
        }
        static const std::array<Band, 5> bands = {{{0, {91, 86, 210}},
                                                   {10, {173, 48, 157}},
                                                   {20, {158, 37, 91}},
                                                   {30, {151, 48, 124}},
                                                   {40, {93, 230, 94}}}};
        paintBands(paint, work, bands);
        break;
    }
    case DebugView::RunningAverage: {
        int32_t step = 0;
        const uint8_t* grey = nullptr;
        if (m_iRunMode == 2) {  // "Overhead": the segmentation's median edge image
            // Another kind of segmentation makes the cast null, and the picture then stays as it
            // is.
            if (auto* seg = dynamic_cast<CSegmentationPrespective*>(m_pSegmentation)) grey = seg->GetEdgeImage(&step);
        } else if (m_pBgModel && m_pBgModel->GetBackground) {
            grey = m_pBgModel->GetBackground(m_pBgModel, &step);
        }
        if (grey && step >= W) paint.greyPicture(grey, step);
        break;
    }
    case DebugView::SlowAverage: {
        // With an occupancy object its persistent mask is tinted over the picture, and the running
        // average below is not shown even if that mask does not fit.
        if (m_pOccupancy) {
            const cv::Mat& occupied = m_pOccupancy->persistent();
            if (fits(occupied, W, H, CV_8UC1)) paintNonZero(paint, occupied, kTintRed);
            break;
        }
        cv::Mat& work = m_viewWork[0];
        if (!fits(m_runningAvg8, W, H, CV_8UC1) || !fits(work, W, H, CV_8UC1)) break;
        cv::compare(m_runningAvg8, 30, work, cv::CMP_GE);  // 255 / 0
        const int count = cv::countNonZero(work);
        // The image serves as its own mask: the 255 pixels drop to 200 and the zeros stay. The
        // count does not depend on this step.
        work.setTo(200, work);
        paint.greyPicture(work.data, static_cast<int>(work.step));
        char text[96];
        // The first figure is a share of the frame, not a number of pixels: 30720 of 640 x 480
        // prints 0.10.
        std::snprintf(text, sizeof text, "count: %0.2f, %d, %d", static_cast<double>(count) / (double(W) * H),
                      m_iConcurrentFrames, m_iNumberFramesFromPrev);
        overlay->AddText(text, c16(W - 120), c16(H - 5), kWhite, 0);
        break;
    }
    case DebugView::BeforeAfterChanges:
        if (!fits(m_bgChanges, W, H, CV_8UC1)) break;
        paintNonZero(paint, m_bgChanges, kTintRed);
        // Cleared once shown, so each drawing displays the marks set since the one before. While
        // another view is selected this code does not clear them.
        m_bgChanges.setTo(0);
        break;
    case DebugView::MovingObjects: {
        // Registered at construction, but the image is not kept up (or not
        // there at all) once the setting is switched off.
        if (!m_bExcludeObjectsFromBackground || !fits(m_movingObjects, W, H, CV_8UC1)) break;
        // The first band starts at 1, so pixels of value 0 keep the picture. A value of 12 falls
        // in the band from 10.
        static const std::array<Band, 6> bands = {{{1, {122, 184, 186}},
                                                   {5, {91, 86, 210}},
                                                   {10, {173, 48, 157}},
                                                   {15, {158, 37, 91}},
                                                   {20, {151, 48, 124}},
                                                   {25, {93, 230, 94}}}};
        paintBands(paint, m_movingObjects, bands);
        break;
    }
    case DebugView::HorizontalHistograms:
    case DebugView::VerticalHistograms:
        if (fits(m_fgImage, W, H, CV_8UC1) && fits(m_scratch, W, H, CV_8UC1))
            drawHistograms(paint, poolOf(m_pool, m_uAlarmsInUse), m_fgImage, view == DebugView::HorizontalHistograms);
        break;
    // These views paint nothing here and leave the frame's pixels as they came.
    case DebugView::Picture:
    case DebugView::BlackoutMask:
    case DebugView::None:
        break;
    }

    drawObjectOptions(overlay, m_pConfig->m_uOptionBits, W, H, poolOf(m_pool, m_uAlarmsInUse), m_iState, m_pTracker);
}

}  // namespace lensward
