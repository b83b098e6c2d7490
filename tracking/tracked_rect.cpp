/*
 * Keeps the record of one tracked box: its corner states, its measurement, its recent prediction
 * errors and its histories. Update compares the state box with the measured one and turns the
 * deviation of each edge into measurement noise, so the measurement, the fill sum and the
 * displacement ring must be set before it runs. PushHistory appends the state to the histories,
 * and the dwell, travel, maturity and direction tests read from those or from the extents kept
 * beside them. The XML writers combine a current or past box with the record's present speed,
 * class and dwell. In many fields -1 stands for "not set yet".
 */
#include "tracking/tracked_rect.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/frame_work.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

using img::clampToInt32;
using img::truncToInt32;

namespace {

// Indexed directly by m_nClass, so the order is part of the output format; className guards the
// range.
constexpr const char* kClassNames[] = {"Unknown", "Car", "Person", "Face", "Anything", "Alarm"};
constexpr uint32_t kTraceLevel = 0x1000000;

// The size is rounded from the unrounded difference, not from the two rounded edges, so x + width
// can differ by one from the rounded right edge. Edges 0.4 and 10.6 give x 0 and width 10, while
// 10.6 alone rounds to 11.
IppiRect boxOf(double x1, double y1, double x2, double y2) {
    return IppiRect{roundCoord(x1), roundCoord(y1), roundCoord(x2 - x1), roundCoord(y2 - y1)};
}

// The sum is 64-bit, so a box near the int32 limit cannot overflow; half of an odd width is
// truncated.
int64_t centreX(const IppiRect& r) { return int64_t{r.x} + r.width / 2; }
int64_t centreY(const IppiRect& r) { return int64_t{r.y} + r.height / 2; }

// Clears all 16 entries first, so any earlier correlation between position and velocity is lost.
// Entries 0 and 5 are the x and y variances, 10 and 15 those of vx and vy.
void setDiag4(Matrix4* m, double p, double v) {
    m->fill(0.0);
    (*m)[0] = p;
    (*m)[5] = p;
    (*m)[10] = v;
    (*m)[15] = v;
}

// Symmetric in its arguments: for non-negative inputs the result runs from 0 to 1, and 1 means
// equal. 50 against 200 gives 0.25, in either order.
double ratioOf(double a, double b) {
    const double hi = std::max(a, b);
    // Both terms 0: no defined ratio; 0 keeps the noise as the deviation alone gives it.
    if (!(hi > 0.0)) return 0.0;
    return std::min(a, b) / hi;
}

}  // namespace

// Width is a minimum, filled with spaces on the left; longer numbers are not cut. The buffer holds
// the largest double, which has 309 digits before the point, at the two decimals used here. If the
// conversion fails, only the padding is written.
void appendFixed(std::string* out, double v, int width, int precision) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    const size_t len = res.ec == std::errc() ? static_cast<size_t>(res.ptr - buf) : 0;
    if (len < static_cast<size_t>(width)) out->append(static_cast<size_t>(width) - len, ' ');
    out->append(buf, len);
}

// An int64 needs at most 20 characters including the sign, so the conversion always fits and its
// error code need not be checked.
void appendInt(std::string* out, int64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, static_cast<size_t>(res.ptr - buf));
}

// Because the sum is truncated toward zero, non-negative values round to the nearest integer while
// negative ones lean toward zero: 2.6 gives 3, but -1.2 gives 0.
int32_t roundCoord(double v) { return truncToInt32(v + 0.5); }

const char* className(int32_t index) {
    // An index the classifier never produces is written as "Unknown".
    if (index < 0 || index >= static_cast<int32_t>(std::size(kClassNames))) return kClassNames[0];
    return kClassNames[index];
}

TrackedRect::TrackedRect() { Init(); }

TrackedRect::TrackedRect(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, double positionVariance,
                         double velocityVariance, int32_t fill, int32_t frame) {
    // Init must come first, since it would overwrite everything assigned below.
    Init();
    m_nId = id;
    m_bNewTrack = 0;
    m_bHistoryWritten = 0;
    if (x != -1) {
        m_topLeft.x = x;
        m_topLeft.y = y;
        // Adding in double keeps the right and bottom edges exact even where the int32 sum would
        // overflow.
        m_bottomRight.x = double(x) + width;
        m_bottomRight.y = double(y) + height;
    }
    setDiag4(&m_covTopLeft, positionVariance, velocityVariance);
    setDiag4(&m_covBottomRight, positionVariance, velocityVariance);
    m_nReferenceFill = fill;
    m_nLastSeenFrame = frame;
    m_nSplitFrame = -1;
    // The histories start with one entry each, so box and velocity entries with the same index
    // belong together. The box is pushed even when x was -1 and the corners are still 0.
    const IppiRect r = GetRect();
    m_boxHistory.push_back(r);
    UpdateTravelBox(r.x, r.y, r.width, r.height);
    m_velocityHistory.push_back(CornerVelocities{});
    ResetRing();
    m_bValid = 0;
}

// Resets the scalar fields, matrices and ring but leaves the four vectors as they are; reusing a
// filled record needs them cleared separately.
void TrackedRect::Init() {
    m_nId = 0;
    m_bNewTrack = 0;
    m_bHistoryWritten = 0;
    m_nStillFrames = 0;
    m_nAge = 0;
    m_topLeft = CornerState{};
    m_bottomRight = CornerState{};
    setDiag4(&m_covTopLeft, 100.0, 100.0);
    setDiag4(&m_covBottomRight, 100.0, 100.0);
    m_nReferenceFill = 0;
    m_predTopLeft = CornerState{};
    m_predBottomRight = CornerState{};
    m_predCovTopLeft.fill(0.0);
    m_predCovBottomRight.fill(0.0);
    m_measurement = MeasuredBox{};
    m_noiseTopLeft.fill(0.0);
    m_noiseBottomRight.fill(0.0);
    m_bMatched = 0;
    m_nCurrentFill = 0;
    m_bSplitMade = 0;
    m_nWideFrames = 0;
    m_nLastSeenFrame = -1;
    m_nSplitFrame = -1;
    ResetRing();
    m_bValid = 0;
    m_nClass = 0;
    m_nClassConfidence = 100;
    // These -1 values tell UpdateTravelBox that its next call must seed the extents instead of
    // widening them.
    m_nMaxWidth = m_nMaxHeight = -1;
    m_nTravelMinX = m_nTravelMinY = -1;
    m_nTravelExtentX = m_nTravelExtentY = -1;
}

void TrackedRect::ResetRing() { m_ring = DisplacementRing{}; }

IppiRect TrackedRect::GetRect() const { return boxOf(m_topLeft.x, m_topLeft.y, m_bottomRight.x, m_bottomRight.y); }

IppiRect TrackedRect::GetMeasuredRect() const {
    return boxOf(m_measurement.x, m_measurement.y, m_measurement.right, m_measurement.bottom);
}

IppiRect TrackedRect::GetPredictedRect() const {
    return boxOf(m_predTopLeft.x, m_predTopLeft.y, m_predBottomRight.x, m_predBottomRight.y);
}

void TrackedRect::SetMeasurement(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (x == -1) return;  // an empty measurement keeps the previous one
    m_measurement = MeasuredBox{double(x), double(y), double(x) + width, double(y) + height};
}

// Stores how far the measurement lies from the prediction at each corner, so both must belong to
// the same frame when this is called. Errors are cut to whole pixels: 4.9 is kept as 4.
void TrackedRect::PushDisplacementRing() {
    const int32_t i = std::clamp(m_ring.index, 0, 4);
    m_ring.topLeft[i] = {truncToInt32(std::fabs(m_measurement.x - m_predTopLeft.x)),
                         truncToInt32(std::fabs(m_measurement.y - m_predTopLeft.y))};
    m_ring.bottomRight[i] = {truncToInt32(std::fabs(m_measurement.right - m_predBottomRight.x)),
                             truncToInt32(std::fabs(m_measurement.bottom - m_predBottomRight.y))};
    // The index names the slot to write next, so the oldest of the five entries is overwritten:
    // after slot 4 comes slot 0.
    m_ring.index = (i + 1) % 5;
}

// Adds up the areas of the components absorbed into the measurement. Candidates not taken or with
// an index outside the component list are skipped, and a null frame gives 0. The sum is 64-bit and
// is clamped only at the end.
void TrackedRect::SumBlobFill(const FrameWork* fw) {
    int64_t sum = 0;
    if (fw != nullptr) {
        for (const TrackCandidate& c : m_candidates) {
            if (!c.m_bTaken || c.m_nObject >= fw->m_components.size()) continue;
            sum += fw->m_components[c.m_nObject].m_nArea;
        }
    }
    m_nCurrentFill = clampToInt32(sum);
}

// Fills t in the order left, top, right, bottom with the deviation each edge may show. -1 means
// that no threshold is available, because there are too few boxes or a split is at most 5 frames
// old; Update then measures against the scale instead.
void TrackedRect::ComputeMotionThresholds(double t[4], int32_t frame) const {
    if (m_boxHistory.size() <= 5 || (m_nSplitFrame >= 0 && int64_t{frame} - m_nSplitFrame <= 5)) {
        t[0] = t[1] = t[2] = t[3] = -1.0;
        return;
    }
    // Newest error first. The weights add up to 1, so the result is a weighted mean in pixels.
    static constexpr double kWeights[5] = {0.33, 0.3, 0.21, 0.11, 0.05};
    // The ring index points at the next slot to write, so the newest entry lies one before it:
    // index 0 means slot 4. Adding 4 instead of subtracting 1 avoids a negative remainder.
    const int32_t newest = (std::clamp(m_ring.index, 0, 4) + 4) % 5;
    auto value = [&](int j, int back) -> int64_t {
        const int32_t s = (newest - back + 5) % 5;
        switch (j) {
            case 0: return m_ring.topLeft[s].x;
            case 1: return m_ring.topLeft[s].y;
            case 2: return m_ring.bottomRight[s].x;
            default: return m_ring.bottomRight[s].y;
        }
    };
    for (int j = 0; j < 4; ++j) {
        double v = 0.0;
        for (int k = 0; k < 5; ++k) v += kWeights[k] * static_cast<double>(value(j, k));
        t[j] = v;
        // A steady large error (three newest values close together) is the
        // object's own motion: allow twice the newest.
        const int64_t a = value(j, 0), b = value(j, 1), c = value(j, 2);
        // Errors of 12, 14 and 13 have sum 39 and square sum 509, so the variance is (1527 - 1521)
        // / 9, or 0 in integers, and the threshold becomes 24. Errors of 10, 40 and 10 give 200
        // and keep the weighted mean.
        if (a >= 10 && b >= 10 && c >= 10) {
            // Three squares of int32 values can exceed int64, and they are multiplied by 3 again
            // below, hence the 128-bit arithmetic.
            const __int128 s1 = a + b + c;
            const __int128 s2 = static_cast<__int128>(a) * a + static_cast<__int128>(b) * b + static_cast<__int128>(c) * c;
            const __int128 var = (3 * s2 - s1 * s1) / 9;
            if (var < 100) t[j] = 2.0 * static_cast<double>(a);
        }
    }
}

// Works on the state box, not the predicted one, which appears only in the trace. It sets the
// noise and marks the record as matched, but leaves the corner states and covariances unchanged.
void TrackedRect::Update(int32_t frame, int32_t scale) {
    const IppiRect s = GetRect();
    const IppiRect m = GetMeasuredRect();
    const int64_t d[4] = {
        std::llabs(int64_t{s.x} - m.x),                                         // left
        std::llabs(int64_t{s.y} - m.y),                                         // top
        std::llabs((int64_t{s.x} + s.width) - (int64_t{m.x} + m.width)),      // right
        std::llabs((int64_t{s.y} + s.height) - (int64_t{m.y} + m.height)),    // bottom
    };
    const double fillRatio = ratioOf(m_nReferenceFill, m_nCurrentFill);
    const double areaRatio = ratioOf(double(s.width) * s.height, double(m.width) * m.height);
    double t[4];
    ComputeMotionThresholds(t, frame);
    // A scale below one pixel (no image or person height known) counts as one.
    const double sc = std::max(1, scale);
    double n[4];
    for (int i = 0; i < 4; ++i) {
        const double dev = static_cast<double>(d[i]);
        // The deviation is made relative: to the scale when there is no threshold, otherwise to
        // the threshold, which counts as at least 5 pixels so that a very steady history does not
        // make tiny shifts look large.
        const double q = t[i] < 0.0 ? dev / sc : dev / std::max(t[i], 5.0);
        // A deviation of 0 gives noise 0, and the noise rises steeply from there. With a threshold
        // of 10, a deviation of 5 gives q = 0.5 and a noise of about 12. Beyond 1.2 a fixed 1000
        // is used, which also keeps exp from overflowing.
        n[i] = q <= 1.2 ? std::pow(std::exp(3.0 * q) - 1.0, 2.0) : 1000.0;
        // For an edge that moved more than 20 pixels, up to 200 is added; the more alike the fill
        // and area of the two boxes are, the larger the addition.
        if (d[i] > 20) n[i] += 100.0 * fillRatio + 100.0 * areaRatio;
    }
    // Diagonal 2x2 matrices in x, y order: left and top for the first corner, right and bottom for
    // the second.
    m_noiseTopLeft = {n[0], 0.0, 0.0, n[1]};
    m_noiseBottomRight = {n[2], 0.0, 0.0, n[3]};
    m_bMatched = 1;
    m_nLastSeenFrame = frame;

    // Everything below only writes the trace, so nothing the tracking depends on may be placed
    // after this return.
    if ((GetFileLogLevelCore() & kTraceLevel) == 0) return;
    const char* prefix = "TrackedRect ";
    const IppiRect p = GetPredictedRect();
    Log(kTraceLevel, 0, "%s C (%d, %d) %d x %d P (%d, %d) %d x %d M (%d, %d) %d x %d", prefix, s.x, s.y, s.width,
        s.height, p.x, p.y, p.width, p.height, m.x, m.y, m.width, m.height);
    if (m_boxHistory.size() > 5) {
        std::string text = " ";
        const int32_t newest = (std::clamp(m_ring.index, 0, 4) + 4) % 5;
        for (int k = 0; k < 5; ++k) {
            const int32_t i = (newest - k + 5) % 5;
            char buf[96];
            std::snprintf(buf, sizeof buf, " {(%d, %d) (%d, %d)} ", m_ring.topLeft[i].x, m_ring.topLeft[i].y,
                          m_ring.bottomRight[i].x, m_ring.bottomRight[i].y);
            text += buf;
        }
        Log(kTraceLevel, 0, "%s %s", prefix, text.c_str());
    } else {
        Log(kTraceLevel, 0, "%s Still Filling Buffer", prefix);
    }
    Log(kTraceLevel, 0, "%s %f %f %f %f", prefix, t[0], t[1], t[2], t[3]);
}

// Appends to both histories together, so their newest entries describe the same state. Call it
// once the corner states hold the values to be recorded.
void TrackedRect::PushHistory() {
    const IppiRect r = GetRect();
    m_boxHistory.push_back(r);
    UpdateTravelBox(r.x, r.y, r.width, r.height);
    m_velocityHistory.push_back({m_topLeft.vx, m_topLeft.vy, m_bottomRight.vx, m_bottomRight.vy});
}

// Erases from the front, so the newest entries stay last and in order, but indices passed to
// WriteHistoryXML shift. The value of keep must suit the readers: ComputeMotionThresholds wants
// more than 5 boxes, and IsMature compares the size with its historyFrames.
void TrackedRect::TrimHistories(size_t keep) {
    auto keepNewest = [](auto& v, size_t n) {
        if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
    };
    keepNewest(m_boxHistory, keep);
    keepNewest(m_velocityHistory, keep);
    keepNewest(m_blobHistory, kBlobHistoryKept);
}

// Tracks the largest box size and the range covered by the box centre. From a first centre x of
// 100, a centre at 130 gives extent 30; one at 90 then moves the minimum to 90 and leaves the
// extent at 30, and one at 125 raises it to 35. Extents therefore never shrink.
void TrackedRect::UpdateTravelBox(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (m_nMaxHeight == -1) {
        m_nMaxWidth = width;
        m_nMaxHeight = height;
    } else {
        m_nMaxWidth = std::max(m_nMaxWidth, width);
        m_nMaxHeight = std::max(m_nMaxHeight, height);
    }
    const int32_t cx = clampToInt32(int64_t{x} + width / 2);
    const int32_t cy = clampToInt32(int64_t{y} + height / 2);
    if (m_nTravelMinX == -1) {
        m_nTravelMinX = cx;
        m_nTravelMinY = cy;
        m_nTravelExtentX = 1;
        m_nTravelExtentY = 1;
        return;
    }
    // A centre beyond the near end moves the minimum and keeps the extent.
    if (m_nTravelMinX > cx) m_nTravelMinX = cx;
    if (int64_t{m_nTravelMinX} + m_nTravelExtentX < cx) m_nTravelExtentX = clampToInt32(int64_t{cx} - m_nTravelMinX);
    if (m_nTravelMinY > cy) m_nTravelMinY = cy;
    if (int64_t{m_nTravelMinY} + m_nTravelExtentY < cy) m_nTravelExtentY = clampToInt32(int64_t{cy} - m_nTravelMinY);
}

// Counts successive calls without notable motion. Each axis uses the larger of the last centre
// shift and the mean corner velocity, so either one alone can end the dwell. With a shift of 2, a
// velocity of 0.5 and a threshold of 3, the object counts as still.
int32_t TrackedRect::UpdateDwell(double thresholdX, double thresholdY) {
    // Too little history returns 0 but leaves the running count untouched.
    if (m_boxHistory.size() < 2 || m_velocityHistory.empty()) return 0;
    const CornerVelocities& v = m_velocityHistory.back();
    const double vx = std::fabs((v.vxTopLeft + v.vxBottomRight) / 2.0);
    const double vy = std::fabs((v.vyTopLeft + v.vyBottomRight) / 2.0);
    const IppiRect& a = m_boxHistory[m_boxHistory.size() - 1];
    const IppiRect& b = m_boxHistory[m_boxHistory.size() - 2];
    const double sx = static_cast<double>(std::llabs(centreX(a) - centreX(b)));
    const double sy = static_cast<double>(std::llabs(centreY(a) - centreY(b)));
    const double mx = std::max(sx, vx);
    const double my = std::max(sy, vy);
    if (my > thresholdY || mx > thresholdX) {
        m_nStillFrames = 0;
        return 0;
    }
    // Stops at the maximum instead of overflowing.
    if (m_nStillFrames < INT32_MAX) ++m_nStillFrames;
    return m_nStillFrames;
}

// Compares the rounded boxes, so movement below a pixel can still count as equal.
bool TrackedRect::LastTwoRectsEqual() const {
    if (m_boxHistory.size() < 2) return false;
    const IppiRect& a = m_boxHistory[m_boxHistory.size() - 1];
    const IppiRect& b = m_boxHistory[m_boxHistory.size() - 2];
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A distance below 1 selects the object's own size as the measure: the centre must have covered
// more than the largest width or height seen. On a blank record all the values are -1, so the
// answer is false.
bool TrackedRect::MinTravelMet(int32_t distance) const {
    if (distance < 1) return m_nTravelExtentX > m_nMaxWidth || m_nTravelExtentY > m_nMaxHeight;
    return m_nTravelExtentX > distance || m_nTravelExtentY > distance;
}

// A record that was never split needs only enough boxes; a split one must also have been seen
// framesAfterSplit frames or more after the split.
bool TrackedRect::IsMature(uint32_t historyFrames, int32_t framesAfterSplit) const {
    if (m_boxHistory.size() < historyFrames) return false;
    return m_bSplitMade == 0 || int64_t{m_nLastSeenFrame} - m_nSplitFrame >= framesAfterSplit;
}

// The sign is reversed with respect to the motion: centres at x 10, 14 and 20 give -10.
// DirectionScore relies on this.
void TrackedRect::SumCentreMotion(int32_t frames, int32_t* sumX, int32_t* sumY) const {
    int64_t sx = 0, sy = 0;
    const size_t n = m_boxHistory.size();
    // A negative count becomes 0 and yields no motion; a count beyond the history uses all of it.
    // Two boxes make one step, so fewer than two give 0.
    const size_t f = static_cast<size_t>(std::max(frames, 0));
    const size_t start = f < n ? n - f : 0;
    if (n >= 2 && n - start >= 2) {
        // The per-step differences telescope: start centre minus last centre.
        sx = centreX(m_boxHistory[start]) - centreX(m_boxHistory[n - 1]);
        sy = centreY(m_boxHistory[start]) - centreY(m_boxHistory[n - 1]);
    }
    if (sumX != nullptr) *sumX = clampToInt32(sx);
    if (sumY != nullptr) *sumY = clampToInt32(sy);
}

// Scores from 0 to 3 how well the recent motion points toward the given box. The axis with more
// motion counts 2 and the other 1; on a tie x counts 2.
int32_t TrackedRect::DirectionScore(int32_t x, int32_t y, int32_t width, int32_t height, int32_t frames) const {
    int32_t mx = 0, my = 0;
    SumCentreMotion(frames, &mx, &my);
    const int64_t amx = std::llabs(int64_t{mx}), amy = std::llabs(int64_t{my});
    const int32_t wx = amx < amy ? 1 : 2;
    const int32_t wy = amx < amy ? 2 : 1;
    const IppiRect s = GetRect();
    const int64_t dx = centreX(s) - (int64_t{x} + width / 2);
    const int64_t dy = centreY(s) - (int64_t{y} + height / 2);
    int32_t score = 0;
    // Both differences are "from minus to", so equal signs mean approach. Moving from x 10 to 30
    // gives mx = -20, and a box centred at 50 gives dx = -20, so the x weight is added. An axis
    // without motion adds nothing.
    if ((mx < 0 && dx < 0) || (mx >= 1 && dx >= 1)) score += wx;
    if ((my < 0 && dy < 0) || (my >= 1 && dy >= 1)) score += wy;
    return score;
}

// Only the rect element uses the box passed in; speed, dwell, class and size in metres come from
// the record's present state, even when a past box is written.
void TrackedRect::FormatObjectXML(std::string* out, const DllConfigDataAlg_5_0* cfg, int32_t x, int32_t y,
                                  int32_t width, int32_t height, bool perspective) const {
    if (out == nullptr) return;
    const int32_t fps = cfg != nullptr ? cfg->m_iFrameRate : 0;
    // Without a frame rate there are no seconds to count.
    const int32_t dwell = fps > 0 ? m_nStillFrames / fps : 0;
    // The mean of the two corner velocities is in pixels per frame; the frame rate turns it into
    // pixels per second. Without a configuration the rate is 0, and so is the speed.
    const double vx = (m_topLeft.vx + m_bottomRight.vx) / 2.0 * fps;
    const double vy = (m_topLeft.vy + m_bottomRight.vy) / 2.0 * fps;
    double speed = std::sqrt(vx * vx + vy * vy);

    std::string s;
    s.reserve(512);
    s += "<object id='";
    appendInt(&s, m_nId);
    s += "' confidence='";
    appendInt(&s, m_bValid ? 100 : 0);
    s += "'>\n\t<rect x='";
    appendInt(&s, x);
    s += "' y='";
    appendInt(&s, y);
    s += "' width='";
    appendInt(&s, width);
    s += "' height='";
    appendInt(&s, height);
    s += "' />\n\t";
    double size = 0.0;
    if (perspective) {
        // Metres always come from the current state box, whichever box is written.
        const IppiRect sb = GetRect();
        // The perspective length is looked up at the bottom edge of the box, with the sum clamped
        // to int32.
        const int32_t pl = cfg != nullptr ? cfg->GetPerspectiveLength(clampToInt32(int64_t{sb.y} + sb.height)) : 0;
        // No usable perspective length: no metres (0) rather than a division by zero.
        const double k = pl > 0 ? 1.0 / (pl / 5.0) : 0.0;
        // k is metres per pixel: a length of 50 gives 0.1, so a box 18 pixels wide measures 1.8 m.
        const double wm = sb.width * k;
        const double hm = sb.height * k;
        size = wm * hm;
        // From here on the speed is in metres per second, or 0 when no perspective length was
        // usable.
        speed *= k;
        s += "<sizeInM width='";
        appendFixed(&s, wm, 3, 2);
        s += "' height='";
        appendFixed(&s, hm, 3, 2);
        s += "' />\n\t";
    }
    s += "<class confidence='";
    appendInt(&s, m_nClassConfidence);
    s += "'>";
    s += className(m_nClass);
    s += "</class>\n\t<dwellSeconds>";
    appendInt(&s, dwell);
    s += "</dwellSeconds>\n\t<speed>";
    appendFixed(&s, speed, 4, 2);
    s += "</speed>\n\t";
    if (perspective) {
        s += "<size>";
        appendFixed(&s, size, 4, 2);
        s += "</size>\n\t";
    }
    s += "<state></state>\n</object>";
    // Replaces whatever the caller's string held; nothing is appended to it.
    out->swap(s);
}

// Writes the state box, not the last history entry; an empty history gives a zero rectangle.
void TrackedRect::WriteCurrentXML(std::string* out, const DllConfigDataAlg_5_0* cfg, bool perspective) {
    const IppiRect r = m_boxHistory.empty() ? IppiRect{0, 0, 0, 0} : GetRect();
    FormatObjectXML(out, cfg, r.x, r.y, r.width, r.height, perspective);
    m_bHistoryWritten = 1;
}

void TrackedRect::WriteHistoryXML(std::string* out, const DllConfigDataAlg_5_0* cfg, uint32_t index,
                                  bool perspective) {
    // An index past the end still produces an element, with a zero rectangle, and counts the
    // history as written.
    if (index >= m_boxHistory.size()) {
        FormatObjectXML(out, cfg, 0, 0, 0, 0, perspective);
        m_bHistoryWritten = 1;
        return;
    }
    const IppiRect& r = m_boxHistory[index];
    FormatObjectXML(out, cfg, r.x, r.y, r.width, r.height, perspective);
    // Only the newest box completes the history: with three boxes, indices 0 and 1 leave the flag
    // alone and index 2 sets it.
    if (index + 1 == m_boxHistory.size()) m_bHistoryWritten = 1;
}

}  // namespace lensward
