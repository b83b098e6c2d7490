/*
 * Keeps the life of one tracked object: Init starts it from a component, Update carries it on with
 * each matched component, CheckDelete judges whether it should go, and Release ends it. Update
 * turns edge shifts between the newest path rectangle and the component into displacements, then
 * feeds speeds, direction changes, size ratios and the path. GetSpeed and DistanceFromStart read
 * that path, and CheckDelete builds on the last move time, the frame last seen and the distance
 * travelled. Init must come first, because Update refuses an empty path. The engine and its
 * classifier are reached through the shared context, so both must outlive a live record.
 */
#include "engine/alarm_info.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

using img::truncToInt32;

namespace {

// Used both as the level of trace lines and as the mask that lets Update skip preparing the
// costlier ones.
constexpr uint32_t kTrace = 0x800;

// Agreement of three positive sizes: 1 when they are equal, lower as they spread. For 0.5, 0.4 and
// 0.8 it is 0.4 / 0.8 = 0.5.
double smallestOverLargest(double a, double b, double c) {
    return std::min({a, b, c}) / std::max({a, b, c});
}

// A perspective length below 1 would divide by zero in every size ratio.
int32_t perspectiveOf(const DllConfigDataAlg_5_0* cfg, int32_t row) {
    // With no configuration the length is 1, so sizes divided by it stay in pixels.
    return cfg ? std::max(cfg->GetPerspectiveLength(row), 1) : 1;
}

// Exact comparison without tolerance; a shift of one pixel is enough for Update to add a path
// entry.
bool sameRect(const IppiRect& a, const IppiRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

// The context is borrowed, not owned, and may be null; the record then has no engine and draws no
// new id.
alarmInfo::alarmInfo(AlarmContext* context) : m_pContext(context) {}

// A live track is still reported as ended here, so destroy records before the engine they point
// to.
alarmInfo::~alarmInfo() { Release(); }

int32_t alarmInfo::PerspectiveAt(int32_t row) const {
    const TrackerBaseEngine* e = Engine();
    return perspectiveOf(e ? e->m_pConfig : nullptr, row);
}

IppiRect alarmInfo::NewestRect() const {
    if (m_path.empty()) return IppiRect{-1, -1, -1, -1};
    return m_path.back().m_rect;
}

// Starts a new track in this record. It does not end an earlier one: call Release first, since the
// id that the classifier knows is overwritten here.
void alarmInfo::Init(const ConnectedComponent* comp, DllConfigDataAlg_5_0* config, int32_t frameNumber,
                     int32_t width, int32_t height, int32_t imageBytes, FrameWork* fw) {
    if (!comp) {
        Log(2, 0, "alarmInfo::Init: no component; the record stays free");
        return;
    }
    const ConnectedComponent& c = *comp;
    // Size is judged by the perspective at the rectangle's bottom edge. A component 40 wide where
    // the length is 200 gets a width ratio of 0.2.
    const int32_t row = c.m_rect.y + c.m_rect.height;
    const int32_t P = config ? perspectiveOf(config, row) : PerspectiveAt(row);
    if (m_pContext) {
        m_iID = m_pContext->m_iNextID;
        // Wraps instead of overflowing after 2^31 tracks.
        m_pContext->m_iNextID = m_pContext->m_iNextID == INT32_MAX ? 0 : m_pContext->m_iNextID + 1;
    }
    // Without a framework object all times are 0, so time-based rules see no time passing.
    const int64_t seconds = fw ? fw->m_llSeconds : 0;
    const int64_t frameTime = fw ? fw->m_llFrameTime : 0;

    m_dMeanSpeed = m_dMeanSpeedSqr = 0.0;
    m_dMeanVelocityX = m_dMeanVelocityY = 0.0;
    m_dMeanVelocitySqrX = m_dMeanVelocitySqrY = 0.0;
    m_dAngleChange = m_dLastAngle = m_dAngleChangeLast = 0.0;
    m_iNumAngleOver20 = m_iNumAngleOver10 = 0;
    m_iLastSpeedX = m_iLastSpeedY = 0;
    m_avgSpeedX = m_avgSpeedY = 0.0;
    // Only a start value: the first update replaces it with its own score.
    m_dAvgScore = 1.0;
    MnY = c.MnY;
    MnU = c.MnU;
    MnV = c.MnV;
    MnE = c.MnE;
    SDE = c.SDE;
    m_llStartTime = m_llLastMoveTime = seconds;
    m_bStationary = m_bReported = false;
    // The path restarts with exactly one entry. Update relies on this: a path size of 1 tells it
    // to set its averages rather than blend them with values of the previous track.
    m_path.clear();
    PathInfo p{};
    PathInfo_ctor(&p, &c.m_rect, frameTime);
    m_path.push_back(p);
    m_iLastFrame = frameNumber;
    m_bLeaving = false;
    m_iBgChangeState = 0;
    m_iCountS = m_iCountD = m_iCountC = 0;
    m_dWidthRatio = static_cast<double>(c.m_rect.width) / P;
    m_dHeightRatio = static_cast<double>(c.m_rect.height) / P;
    m_iClass = 0;
    m_iConfidence = 0;
    m_bConfirmed = false;

    // The snapshot's pixels are copied in by the caller; until then it is black.
    m_bgSnapshot.release();
    // The product is taken in 64 bits so that large sizes cannot overflow before the comparison. A
    // mismatch leaves the snapshot empty, but the track still starts.
    if (width > 0 && height > 0 && static_cast<int64_t>(width) * height == imageBytes)
        m_bgSnapshot = cv::Mat::zeros(height, width, CV_8UC1);
    else
        Log(2, 0, "alarmInfo::Init: unusable snapshot size %d x %d (%d bytes); object %d has none", width,
            height, imageBytes, m_iID);

    std::copy(std::begin(c.m_fHistogram), std::end(c.m_fHistogram), std::begin(m_fHistogram));
    // From here on Release has work to do; the early return above leaves the flag as it was.
    m_bInUse = true;
}

// The order of steps matters: displacements, statistics and angles need the previous rectangle,
// speeds and frame number, so each of these is replaced only after its last use.
void alarmInfo::Update(const ConnectedComponent* comp, int32_t frameNumber, int32_t perspectiveLength,
                       double score, FrameWork* fw) {
    if (!comp || m_path.empty()) {
        Log(2, 0, "alarmInfo::Update: object %d has no %s; not updated", m_iID, comp ? "path" : "component");
        return;
    }
    const ConnectedComponent& c = *comp;
    const IppiRect cr = c.m_rect;
    const TrackerBaseEngine* e = Engine();
    const bool trace = (GetFileLogLevelCore() & kTrace) != 0;
    const int32_t Pi = std::max(perspectiveLength, 1);  // 0 would divide by zero
    const double P = Pi;

    // Edge displacements per frame since the track was last seen.
    m_iArea = c.m_nArea;
    m_iPerimeter = c.m_nPerimeter;
    // A repeated or older frame number counts as a gap of 1, which avoids division by zero and
    // reversed motion. Last seen in frame 100 and now in 104, a left edge 12 pixels further on
    // moves 3 pixels per frame.
    const int32_t dt = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(frameNumber) - m_iLastFrame, 1, INT32_MAX));
    const IppiRect L = m_path.back().m_rect;
    const double dxL = (static_cast<double>(cr.x) - L.x) / dt;
    const double dxR = ((static_cast<double>(cr.x) + cr.width) - (static_cast<double>(L.x) + L.width)) / dt;
    const double dyT = (static_cast<double>(cr.y) - L.y) / dt;
    const double dyB = ((static_cast<double>(cr.y) + cr.height) - (static_cast<double>(L.y) + L.height)) / dt;

    // Size and colour agreement with the component, then its statistics.
    if (trace) {
        // Must come before the assignments below and the ratio blend further down, as it compares
        // the old values with the new ones.
        Log(kTrace, 0, "%3d Update WR: %6.3f  HR: %6.3f", m_iID,
            smallestOverLargest(m_dWidthRatio, L.width / P, cr.width / P),
            smallestOverLargest(m_dHeightRatio, L.height / P, cr.height / P));
        Log(kTrace, 0, "%3d Update MnY: %6.3f  MnU: %6.3f  MnV: %6.3f  MnE: %6.3f  SDE: %6.3f", m_iID,
            MnY - c.MnY, MnU - c.MnU, MnV - c.MnV, MnE - c.MnE, SDE - c.SDE);
    }
    MnY = c.MnY;
    MnU = c.MnU;
    MnV = c.MnV;
    MnE = c.MnE;
    SDE = c.SDE;

    // The object's displacement, robust against one edge jumping.
    const double dx = RobustDisplacement(dxL, dxR, m_iLastSpeedX);
    // The last speed serves as referee between two disagreeing edges, so this has to run before it
    // is overwritten.
    const double dy = RobustDisplacement(dyT, dyB, m_iLastSpeedY);
    if (m_bMerged && trace) {
        Log(kTrace, 0, "%3d At Merge      LastSpd: (%6d, %6d) AvgSpd: (%5.3f, %5.3f)", m_iID, m_iMergeSpeedX,
            m_iMergeSpeedY, m_dMergeAvgSpeedX, m_dMergeAvgSpeedY);
        Log(kTrace, 0, "%3d Before Update LastSpd: (%6d, %6d) AvgSpd: (%5.3f, %5.3f)", m_iID, m_iLastSpeedX,
            m_iLastSpeedY, m_avgSpeedX, m_avgSpeedY);
    }

    // Speed sums and running statistics.
    const double s = std::sqrt(dx * dx + dy * dy);
    // Despite their names these fields hold sums: they are zeroed in Init and only added to here.
    m_dMeanSpeed += s;
    m_dMeanSpeedSqr += s * s;
    m_dMeanVelocityX += dx;
    m_dMeanVelocityY += dy;
    m_dMeanVelocitySqrX += dx * dx;
    m_dMeanVelocitySqrY += dy * dy;
    Log(kTrace, 0, "checkFG: m_dMeanVelocityY %f, dy %f, m_dMeanVelocitySqrY %f", m_dMeanVelocityY, dy,
        m_dMeanVelocitySqrY);
    // Counts path entries before this update's rectangle is added, not updates. An object that
    // keeps the same rectangle keeps the same n, so n can be 1 for several updates in a row.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(m_path.size(), INT32_MAX));
    RunningMeanVar(n, &m_dRunSpeed, &m_dVarSpeed, s);
    RunningMeanVar(n, &m_dRunVelocityX, &m_dVarVelocityX, dx);
    RunningMeanVar(n, &m_dRunVelocityY, &m_dVarVelocityY, dy);

    // Direction from the third newest entry (the first while the path is short).
    const IppiPoint c1 = GetCenter(cr);
    // Looking back over several entries steadies the angle against jitter of a pixel or two. With
    // n = 5 the start is entry 2; up to n = 3 it is entry 0.
    const IppiPoint c0 = GetCenter(m_path[n > 3 ? static_cast<size_t>(n - 3) : 0].m_rect);
    const double angle = std::atan2(static_cast<double>(c1.y) - c0.y, static_cast<double>(c1.x) - c0.x);

    // Last and smoothed speeds; the first update sets instead of blending.
    const bool wasStill = m_iLastSpeedX == 0 && m_iLastSpeedY == 0;
    m_iLastSpeedX = truncToInt32(dx);
    m_iLastSpeedY = truncToInt32(dy);
    const bool isStill = m_iLastSpeedX == 0 && m_iLastSpeedY == 0;
    if (n == 1) {
        m_avgSpeedX = dx;
        m_avgSpeedY = dy;
        m_dAvgScore = score;
    } else {
        // Four parts old, one part new: an average of 10 and a displacement of 5 give (40 + 5) *
        // 0.2 = 9.
        m_avgSpeedX = (4.0 * m_avgSpeedX + dx) * 0.2;
        m_avgSpeedY = (4.0 * m_avgSpeedY + dy) * 0.2;
        m_dAvgScore = (4.0 * m_dAvgScore + score) * 0.2;
    }

    // While merged, the merge speeds follow only motion in the same direction.
    if (m_bMerged) {
        // A zero or opposite displacement leaves the merge speeds alone, so another object in the
        // merged blob pulling the other way does not turn them round.
        if ((dx < 0.0 && m_dMergeAvgSpeedX < 0.0) || (dx > 0.0 && m_dMergeAvgSpeedX > 0.0)) {
            m_iMergeSpeedX = truncToInt32(dx);
            m_dMergeAvgSpeedX = (4.0 * m_dMergeAvgSpeedX + dx) * 0.2;
        }
        if ((dy < 0.0 && m_dMergeAvgSpeedY < 0.0) || (dy > 0.0 && m_dMergeAvgSpeedY > 0.0)) {
            m_iMergeSpeedY = truncToInt32(dy);
            m_dMergeAvgSpeedY = (4.0 * m_dMergeAvgSpeedY + dy) * 0.2;
        }
        if (trace) {
            Log(kTrace, 0, "%3d At After Update Merge LastSpd: (%6d, %6d) AvgSpd: (%5.3f, %5.3f)", m_iID,
                m_iMergeSpeedX, m_iMergeSpeedY, m_dMergeAvgSpeedX, m_dMergeAvgSpeedY);
            Log(kTrace, 0, "%3d After Update          LastSpd: (%6d, %6d) AvgSpd: (%5.3f, %5.3f)", m_iID,
                m_iLastSpeedX, m_iLastSpeedY, m_avgSpeedX, m_avgSpeedY);
        }
    }

    // Smoothed size in perspective units.
    m_dWidthRatio = 0.9 * m_dWidthRatio + 0.1 * (cr.width / P);
    m_dHeightRatio = 0.9 * m_dHeightRatio + 0.1 * (cr.height / P);

    // Direction change, none while the object stood or stands still.
    double diff = 0.0;
    // The first update has no earlier direction to compare with; the zero set by Init is not a
    // measurement.
    if (n > 1) {
        // Angles jump at plus and minus pi, so the shorter way round is taken: 3.0 and -3.0 differ
        // by 6.0, which becomes 2 pi - 6.0, about 0.28.
        diff = std::fabs(angle - m_dLastAngle);
        if (wasStill || isStill)
            diff = 0.0;
        else if (diff > M_PI)
            diff = 2.0 * M_PI - diff;
        const double F = e ? e->m_dFGSensitivity : 1.0;
        // A turn spread over a longer gap weighs less: with a factor of 1 and a gap of 4 frames it
        // is halved.
        diff *= std::sqrt(F / dt);
        // At under 2 pixels per frame, rounding of the centres alone can swing the angle.
        if (s < 2.0) diff *= 0.5;
        m_dAngleChange = n == 2 ? diff : 0.8 * m_dAngleChange + 0.2 * diff;
        Log(kTrace, 0, "Angle: %6.3f  Diff: %6.3f  RA: %6.3f", angle, diff, m_dAngleChange);
        // The limits are 1.0 and 2.0 radians after scaling, and a change above 2.0 raises both
        // counters.
        if (diff > 1.0) ++m_iNumAngleOver10;
        if (diff > 2.0) ++m_iNumAngleOver20;
    }
    m_dLastAngle = angle;

    // Moving or still.
    const int64_t seconds = fw ? fw->m_llSeconds : 0;
    // The path does not yet hold this update's rectangle. GetSpeed gives 0 below ten entries, so a
    // young track does not renew its move time and counts as stationary once more than 3 seconds
    // have passed.
    if (GetSpeed() > 0.2) {
        m_llLastMoveTime = seconds;
        m_bStationary = false;
    } else if (!m_bStationary && seconds - m_llLastMoveTime > 3) {
        m_bStationary = true;
    }
    m_iLastFrame = frameNumber;

    // Path and travel box.
    if (!sameRect(cr, L)) {
        // Only a changed rectangle is stored, so an entry's time is when the object took that
        // place, not when it was last seen there.
        PathInfo p{};
        PathInfo_ctor(&p, &cr, fw ? fw->m_llFrameTime : 0);
        m_path.push_back(p);
    }
    if (e && e->m_bUseMinTravel) {
        auto fold = [this](const IppiRect& r) {
            m_iMaxWidth = std::max(m_iMaxWidth, r.width);
            m_iMaxHeight = std::max(m_iMaxHeight, r.height);
            const int32_t cx = r.x + r.width / 2;
            const int32_t cy = r.y + r.height / 2;
            m_iMaxCentreX = std::max(m_iMaxCentreX, cx);
            m_iMinCentreX = std::min(m_iMinCentreX, cx);
            m_iMaxCentreY = std::max(m_iMaxCentreY, cy);
            m_iMinCentreY = std::min(m_iMinCentreY, cy);
        };
        // Init leaves the travel box alone, so a short path rebuilds it from its own entries,
        // dropping extremes of the record's previous track. From four entries on, folding in the
        // newest one is enough.
        if (m_path.size() < 4) {
            m_iMaxWidth = m_iMaxHeight = m_iMaxCentreX = m_iMaxCentreY = 0;
            m_iMinCentreX = m_iMinCentreY = 999999;
            for (const PathInfo& q : m_path) fold(q.m_rect);
        } else {
            fold(m_path.back().m_rect);
        }
        // Caps the largest size by perspective, in case a merged or badly cut component was huge:
        // a length of 200 allows 40 by 80.
        m_iMaxWidth = std::min(m_iMaxWidth, Pi / 5);
        m_iMaxHeight = std::min(m_iMaxHeight, 2 * Pi / 5);
    }

    // The confirmation sees the previous update's direction change.
    if (m_path.size() >= 4 && !(e && e->m_bBoats && m_bConfirmed)) CheckForeground(&c, dt, Pi, diff);

    // Histogram blend in float arithmetic.
    for (int i = 0; i < 64; ++i) m_fHistogram[i] = 0.9f * m_fHistogram[i] + 0.1f * c.m_fHistogram[i];
    // Stored last, because CheckForeground has to find the previous value here while it gets the
    // current one as an argument.
    m_dAngleChangeLast = diff;
}

// Edges that agree are averaged: 10 and 8 have a ratio of 0.8 and give 9. Otherwise the edge
// closer to the last speed wins: 2 and 12 with a last speed of 3 have ratios of 0.67 and 0.25, so
// the result is 2.
double alarmInfo::RobustDisplacement(double d1, double d2, double dLast) {
    const double a1 = std::fabs(d1);
    const double a2 = std::fabs(d2);
    const double a3 = std::fabs(dLast);
    // Each ratio divides by the larger magnitude and so lies between -1 and 1, negative for
    // opposite directions. Two zeros give NaN, which the returns below keep from deciding
    // anything.
    const double R0 = a2 > a1 ? d1 / d2 : d2 / d1;
    const double R1 = a3 > a1 ? d1 / dLast : dLast / d1;
    const double R2 = a3 > a2 ? d2 / dLast : dLast / d2;
    Log(kTrace, 0, "d1:%5.1f d2:%5.1f dLast:%5.1f R0:%6.3f R1:%6.3f R2:%6.3f", d1, d2, dLast, R0, R1, R2);
    if ((a1 < 5.0 && a2 < 5.0) || R0 > 0.7) return (d1 + d2) * 0.5;
    // These two returns also catch a ratio of 0 / 0 when the last speed is 0 too, so the
    // comparisons after them work on real numbers.
    if (a2 == 0.0) return d1;
    if (a1 == 0.0) return d2;
    if (R1 > R2) return d1;
    if (R2 > R1) return d2;
    return (d1 + d2) * 0.5;
}

// A weighted mean and variance that favour recent values. The variance is updated first because it
// needs the old mean. Values 4, 6 and 8 give means 4, 4.8 and 6.08 and variances 0, 1 and 5.62.
void alarmInfo::RunningMeanVar(int32_t n, double* mean, double* var, double x) {
    if (n <= 0) {
        *mean = *var = 0.0;
    } else if (n == 1) {
        *mean = x;
        *var = 0.0;
    } else if (n == 2) {
        // The plain mean of both values, used just for the variance; the stored mean already takes
        // the 0.6 and 0.4 weights.
        const double m = (*mean + x) / 2.0;
        *var = ((*mean - m) * (*mean - m) + (x - m) * (x - m)) / 2.0;
        *mean = 0.6 * *mean + 0.4 * x;
    } else {
        *var = 0.5 * (*mean - x) * (*mean - x) + 0.5 * *var;
        *mean = 0.6 * *mean + 0.4 * x;
    }
}

double alarmInfo::GetSpeed() const {
    const size_t n = m_path.size();
    // Ten entries make the nine intervals that the array below holds.
    if (n < 10) return 0.0;
    double speeds[9];
    int count = 0;
    for (size_t k = 0; k < 9; ++k) {
        const PathInfo& newer = m_path[n - 1 - k];
        const PathInfo& older = m_path[n - 2 - k];
        const IppiRect& a = newer.m_rect;
        const IppiRect& b = older.m_rect;
        const double dX = RobustDisplacement(static_cast<double>(b.x) - a.x,
                                             (static_cast<double>(b.x) + b.width) - (static_cast<double>(a.x) + a.width),
                                             m_iLastSpeedX);
        const double dY = RobustDisplacement(static_cast<double>(b.y) - a.y,
                                             (static_cast<double>(b.y) + b.height) - (static_cast<double>(a.y) + a.height),
                                             m_iLastSpeedY);
        // Entries less than 1 ms apart, or with time stepping back, give no speed.
        const int64_t ms = (newer.m_i64Time - older.m_i64Time) / 10000;
        if (ms <= 0) continue;
        const int64_t P = PerspectiveAt(b.y + b.height);
        // Vertical motion counts three times. Shifts of 4 across and 1 down at perspective length
        // 100 within 200 ms give sqrt(9 + 16) / 100 = 0.05, then 0.05 * 5 / 0.2 = 1.25.
        const int64_t va = truncToInt32(3.0 * dY);
        const int64_t vb = truncToInt32(dX);
        // Exact for every displacement inside an image; no overflow outside one.
        const double sq = static_cast<double>(va) * va + static_cast<double>(vb) * vb;
        const double d = std::sqrt(sq / static_cast<double>(P * P));
        const double speed = d * 5.0 / (static_cast<double>(ms) / 1000.0);
        // Insertion keeps the speeds in ascending order, which the outlier cut below depends on.
        double* at = std::lower_bound(speeds, speeds + count, speed);
        std::copy_backward(at, speeds + count, speeds + count + 1);
        *at = speed;
        ++count;
    }
    if (count == 0) return 0.0;
    // Robust mean: drop the first speed far above the running low mean and all above it.
    double m = speeds[0];
    // Sorted speeds 1.0, 1.2 and 4.0 move the low mean to 1.05; 4.0 exceeds 2.5 times that, so the
    // result is 1.1. If the lowest speed is 0, the first nonzero one ends the loop and the result
    // is 0.
    double sum = 0.0;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (speeds[i] > 2.5 * m) break;
        m = (3.0 * m + speeds[i]) * 0.25;
        sum += speeds[i];
        ++kept;
    }
    // The lowest speed is never above 2.5 times itself, so at least one is kept and the division
    // is valid.
    return sum / kept;
}

// Straight-line distance, not path length: an object that walks out and comes back reads near 0.
int32_t alarmInfo::DistanceFromStart() const {
    if (m_path.size() < 2) return 0;
    const IppiPoint a = GetCenter(m_path.front().m_rect);
    const IppiPoint b = GetCenter(m_path.back().m_rect);
    return truncToInt32(GetDistance(a.x, a.y, b.x, b.y));
}

// Moves the position and keeps the size. The shift is cut to whole pixels: 1.6 pixels per frame
// over 3 frames is 4.8, so 4. A frame before the last one seen moves the rectangle back.
IppiRect alarmInfo::PredictRect(int32_t frameNumber) const {
    IppiRect r = NewestRect();
    const double frames = static_cast<double>(frameNumber) - m_iLastFrame;
    r.x = truncToInt32(r.x + static_cast<double>(truncToInt32(m_avgSpeedX * frames)));
    r.y = truncToInt32(r.y + static_cast<double>(truncToInt32(m_avgSpeedY * frames)));
    return r;
}

// d takes precedence over s, while c is counted independently. CheckDelete calls a track leaving
// by position only while the s count is 0 and the c count is below 5.
void alarmInfo::CountFlags(bool c, bool d, bool s) {
    if (d)
        ++m_iCountD;
    else if (s)
        ++m_iCountS;
    if (c) ++m_iCountC;
}

void alarmInfo::Classify(DllConfigDataAlg_5_0* /*config*/, int32_t objectCount, DllData* data, int64_t seconds,
                         BgModel* model, const cv::Mat* ringFrame) {
    TrackerBaseEngine* e = Engine();
    // The settings always make a classifier; without one the class stays as it is.
    if (!e || !e->m_pClassifier || m_path.empty()) return;
    const IppiRect r = m_path.back().m_rect;
    // The classifier writes class and confidence straight into the record and knows the track by
    // its id, which Release uses to remove it.
    e->m_pClassifier->Classify(m_iID, &r, data, seconds, &m_iClass, &m_iConfidence, objectCount, model, ringFrame);
}

// A second call does nothing, so the destructor can follow an explicit release. The id and
// confirmation flag are still needed here, hence Release must precede the next Init.
void alarmInfo::Release() {
    if (!m_bInUse) return;
    m_bInUse = false;
    m_bgSnapshot.release();
    TrackerBaseEngine* e = Engine();
    if (e && e->m_pClassifier) e->m_pClassifier->RemoveObject(m_iID);
    if (m_bConfirmed) SendColourMessage(-1, std::string());
}

// Decides but does not delete: the caller acts on the flags, any of which may be null. The only
// state changed is the remembered background test.
void alarmInfo::CheckDelete(double rate, int32_t frameNumber, DllConfigDataAlg_5_0* config, int32_t width,
                            int32_t height, bool* deleteIt, bool* asStationary, bool* leaving,
                            bool* backgroundChanged, const cv::Mat& reference, FrameWork* fw) {
    bool del = false, stationary = false, leave = false, changed = false;
    auto give = [&] {
        if (deleteIt) *deleteIt = del;
        if (asStationary) *asStationary = stationary;
        if (leaving) *leaving = leave;
        if (backgroundChanged) *backgroundChanged = changed;
    };
    const TrackerBaseEngine* e = Engine();
    const double F = e ? e->m_dFGSensitivity : 1.0;
    // With rate 10 and factor 1 this is 50: an unconfirmed track is judged from 30 unseen frames
    // on, a confirmed one after more than 100.
    const double lim = rate * 5.0 * F * F;
    const int64_t unseen = static_cast<int64_t>(frameNumber) - m_iLastFrame;
    const int64_t seconds = fw ? fw->m_llSeconds : 0;

    // Frame differencing instead of a background model.
    if (fw && !fw->m_bBgModelling) {
        // Confirmation plays no part in this mode, and the other three flags stay false.
        del = unseen > 5.0 * rate;
        give();
        return;
    }
    if (m_bConfirmed) {
        // Class 2 may stand still for 33 seconds instead of 11, and its deletion is not flagged as
        // stationary. Both limits apply even while the object is still being seen.
        if (m_iClass != 2) {
            if (seconds - m_llLastMoveTime > 11) {
                del = stationary = true;
                Log(0x10000, 0, "Deleting object %d because it is stationary", m_iID);
                give();
                return;
            }
        } else if (seconds - m_llLastMoveTime > 33) {
            del = true;
            Log(0x10000, 0, "Deleting person %d because it's been still for too long", m_iID);
            give();
            return;
        }
    }
    if (!(unseen > 2.0 * lim || (!m_bConfirmed && unseen >= 0.6 * lim))) {
        give();
        return;
    }

    // Leaving: the background reappeared, or it went far and stands at a border.
    const IppiRect L = NewestRect();
    const int32_t row = L.y + L.height;
    const int32_t P = config ? perspectiveOf(config, row) : PerspectiveAt(row);
    const int32_t travelled = DistanceFromStart();
    // Far means half a perspective length, so 60 pixels where the length is 120. At a width of
    // 640, a right edge beyond 610 is at the border.
    leave = m_bLeaving || (m_iCountS == 0 && m_iCountC < 5 && travelled >= P / 2 &&
                           (L.x < 30 || L.y < 30 || L.x + L.width > width - 30 || L.y + L.height > height - 30));

    // Background changed under the newest rectangle, tested once per track.
    if (travelled >= P / 2 && m_path.size() > 5) {
        // If the images are absent or differ in type or size, the state stays 0 and the test is
        // tried again on the next call.
        if (m_iBgChangeState == 0) {
            const cv::Mat* current = nullptr;
            if (e && fw && fw->m_iRingIndex >= 0 && static_cast<size_t>(fw->m_iRingIndex) < e->m_ring.size())
                current = &e->m_ring[static_cast<size_t>(fw->m_iRingIndex)];
            if (current && current->type() == CV_8UC1 && reference.type() == CV_8UC1 &&
                current->size() == reference.size()) {
                // Only the part of the rectangle inside the image is compared.
                IppiRect inside = L;
                // Without the clipping, a rectangle reaching over the edge would make an invalid
                // image region. One wholly outside has area 0 and counts as unchanged.
                RectangleIntersect(&inside, IppiRect{0, 0, current->cols, current->rows});
                const cv::Rect box(inside.x, inside.y, inside.width, inside.height);
                int changedPixels = 0;
                if (box.area() > 0) {
                    cv::Mat d;
                    cv::absdiff((*current)(box), reference(box), d);
                    changedPixels = cv::countNonZero(d >= 15);
                }
                const int area = box.area();
                Log(kTrace, 0, "%3d BGChangedCurrent: > 15 == %5.2f%%", m_iID,
                    area > 0 ? static_cast<double>(changedPixels) / area : 0.0);
                // More than a sixth of the pixels must differ by 15 or more: over 200 of 1200.
                if (changedPixels > area / 6) {
                    m_iBgChangeState = 2;
                    changed = true;
                } else {
                    m_iBgChangeState = 1;
                }
            }
        } else if (m_iBgChangeState == 2) {
            changed = true;
        }
    }

    // An unconfirmed track that got this far goes at once; a confirmed one waits for more than 14
    // times the rate, 140 frames at rate 10. Until then the leaving and changed flags can be set
    // without deletion.
    del = !m_bConfirmed || unseen > 14.0 * rate;
    Log(kTrace, 0, "Delete %d? -> %c%c%c", m_iID, del ? 'D' : ' ', leave ? 'L' : ' ', changed ? 'P' : ' ');
    give();
}

}  // namespace lensward
