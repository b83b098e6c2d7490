// Foreground confirmation of alarm objects: swaying trees, water, flicker and
// noise move back and forth, change direction often, have erratic speeds and
// do not get away from their start; a real moving object passes every test.
//
// Undefined ratios (a sum of 0 over 0) are NaN on purpose: a NaN fails every
// comparison, so the test it feeds fails.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/alarm_info.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"

namespace lensward {

namespace {

constexpr uint32_t kTrace = 0x800;

// Variance of the values relative to their squared mean, over d entries.
double relativeVariance(double sumSq, double sum, double d) {
    const double mean = sum / d;
    return (sumSq / d - mean * mean) / (mean * mean);
}

// Speed spread small enough for the track's length.
bool spreadFits(double v, size_t n) {
    return v < 0.5 || (v < 2.0 && n > 6) || (v < 4.0 && n > 10) || (v < 16.0 && n > 20);
}

// Velocity spreads: one axis steady, the other at most a little less so.
bool velocitiesFit(double x, double y) { return (x < 1.5 && y < 2.0) || (y < 1.5 && x < 2.0); }

}  // namespace

void alarmInfo::CheckForeground(const ConnectedComponent* comp, int32_t dt, int32_t perspectiveLength,
                                double diff) {
    const TrackerBaseEngine* e = Engine();
    if (!comp || !e || m_path.empty()) return;
    const IppiRect& c = comp->m_rect;
    const int32_t P = perspectiveLength;
    const size_t n = m_path.size();
    const int ni = static_cast<int>(std::min<size_t>(n, INT32_MAX));
    const double d = static_cast<double>(n);
    const double F = e->m_dFGSensitivity;
    const bool boats = e->m_bBoats;

    const double dS = GetDistanceMax(c, m_path.front().m_rect);
    const double speed = std::sqrt(m_avgSpeedX * m_avgSpeedX + m_avgSpeedY * m_avgSpeedY);
    const double rvS = relativeVariance(m_dMeanSpeedSqr, m_dMeanSpeed, d);
    const double rvX = relativeVariance(m_dMeanVelocitySqrX, m_dMeanVelocityX, d);
    const double rvY = relativeVariance(m_dMeanVelocitySqrY, m_dMeanVelocityY, d);
    const double xRatio = rvX / d;
    const double yRatio = rvY / d;
    Log(kTrace, 0, "FG Check: dInvPathSize %f, dStdDevVelY %f, m_avgSpeedY %f, dStdDevVelX %f, iPerspectiveLength %d ",
        1.0 / d, rvY, m_avgSpeedY, rvX, P);

    const bool bNF = dt == 1 || (dt <= 3 && n > 6 && c.width < 40);
    Log(kTrace, 0, "bNF: iNumFrames %d, m_path.size() %d, pComp.rect.width %d ", dt, ni, c.width);
    const bool bDS = dS > 4.0 * speed && dS > 20.0;
    Log(kTrace, 0, "bDS: distanceFromStart %f, speed %f ", dS, speed);
    const bool bD2 = dS > F * F * c.width * 0.25;
    Log(kTrace, 0, "bD2: distanceFromStart %f, pComp.rect.width %d, m_dFGSensitivity ", dS, c.width);
    const bool bAC = m_dAngleChange < 0.8 || (m_dAngleChange < 1.2 && n > 10);
    Log(kTrace, 0, "bAC: m_dAngleChange %f, m_path.size() %d ", m_dAngleChange, ni);
    const bool bDf = diff < 0.6;
    Log(kTrace, 0, "bDf: dDiff %f ", diff);
    const bool bACL = m_dAngleChangeLast < 0.8;
    Log(kTrace, 0, "bACL: m_dAngleChangeLast %f ", m_dAngleChangeLast);
    const bool bW = c.width < 2 * P;
    Log(kTrace, 0, "bW: pComp.rect.width %d, iPerspectiveLength %d ", c.width, P);
    const bool bN1 = static_cast<size_t>(std::max(m_iNumAngleOver10, 0)) <= (4 * n) / 10;
    Log(kTrace, 0, "bN1: m_iNumAngleOver10 %d, m_path.size() %d ", m_iNumAngleOver10, ni);
    const bool bN2 = static_cast<size_t>(std::max(m_iNumAngleOver20, 0)) <= (2 * n) / 10;
    Log(kTrace, 0, "bN1: m_iNumAngleOver20 %d, m_path.size() %d ", m_iNumAngleOver20, ni);
    const bool bSdVel = velocitiesFit(xRatio, yRatio);
    Log(kTrace, 0, "bSdVel: dStdDevVelXRatio %f, dStdDevVelYRatio %f ", xRatio, yRatio);
    const bool bSdSpd = spreadFits(rvS, n);
    Log(kTrace, 0, "bSdSpd: dStdDevSpd %f, m_path.size() %d ", rvS, ni);
    const double a = m_dVarVelocityX / std::max(m_dRunVelocityX * m_dRunVelocityX, 1.0) / 5.0;
    const double b = m_dVarVelocityY / std::max(m_dRunVelocityY * m_dRunVelocityY, 1.0) / 5.0;
    const bool bSdVel2 = velocitiesFit(a, b);
    Log(kTrace, 0, "bSdVel2: forPrint_m_dVarVelocityX %f, forPrint_m_dVarVelocityY %f ", m_dVarVelocityX,
        m_dVarVelocityY);
    const bool bSdSpd2 = spreadFits(m_dVarSpeed / std::max(m_dRunSpeed * m_dRunSpeed, 1.0), n);
    Log(kTrace, 0, "bSdSpd2: forPrint_m_dVarSpeed %f, m_path.size() %d ", m_dVarSpeed, ni);

    bool bSP, bH;
    if (boats) {
        bSP = speed > 1.0 && speed < 4.0 && std::fabs(m_avgSpeedY) < 0.15 && dS > P / 32;
        bH = c.height < 4 * P;
    } else {
        // Signed: only motion down the image counts.
        bSP = speed > 1.0 || (n > 5 && m_avgSpeedY > 1.0) || (n > 15 && dS > P / 8);
        bH = c.height < P;
        Log(kTrace, 0, "bSP: speed %f, m_path.size() %d, m_avgSpeedY %f, distanceFromStart %f, iPerspectiveLength %d ",
            speed, ni, m_avgSpeedY, dS, P);
        Log(kTrace, 0, "bH: pComp.rect.height %d, iPerspectiveLength %d ", c.height, P);
    }

    // Minimum travel: the centre went farther than the object's own size (at
    // most 1 m across, 2 m down), or than MinTravelDist metres.
    bool bDObjSize = true;
    if (e->m_bUseMinTravel) {
        const double t = e->m_dMinTravelDist;
        const int32_t spanX = m_iMaxCentreX - m_iMinCentreX;
        const int32_t spanY = m_iMaxCentreY - m_iMinCentreY;
        if (t == 0.0)
            bDObjSize = spanX > m_iMaxWidth || spanY > m_iMaxHeight;
        else
            bDObjSize = spanX > t * P / 5.0 || spanY > 2.0 * t * P / 5.0;
    }

    if (bDObjSize && bNF && bDS && bD2 && bAC && bDf && bACL && bSP && bW && bH && bN1 && bN2 &&
        (bSdVel || bSdVel2) && (bSdSpd || bSdSpd2))
        m_bConfirmed = true;
    else if (e->m_bMakeAllObjectsFG)
        m_bConfirmed = true;

    const char yn = m_bConfirmed ? 'Y' : 'N';
    Log(kTrace, 0,
        "%5d (%3d,%3d) FG TestA AngCh:%6.3f ACL:%6.3f dDiff:%6.3f dStart:%6.1f pl:%3d SDVel(%6.2f, %6.2f) -> %c",
        m_iID, c.x, c.y, m_dAngleChange, m_dAngleChangeLast, diff, dS, P, rvX, rvY, yn);
    Log(kTrace, 0,
        "%5d (%3d,%3d) FG TestB ASpd:(%6.2f,%6.2f) Spd:%6.2f >10:%2d >20:%2d #:%3d SD Spd: %6.2f -> %c", m_iID,
        c.x, c.y, m_avgSpeedX, m_avgSpeedY, speed, m_iNumAngleOver10, m_iNumAngleOver20, ni, rvS, yn);
    Log(kTrace, 0,
        "%5d FG Test2: bDObjSize%d, NF%d DS%d D2%d AC%d Df%d ACL%d SP%d W%d H%d N1%d N2%d SdVel%d SdSp%d "
        "SdVal2%d SdSpd2%d",
        m_iID, bDObjSize, bNF, bDS, bD2, bAC, bDf, bACL, bSP, bW, bH, bN1, bN2, bSdVel, bSdSpd, bSdVel2, bSdSpd2);
}

}  // namespace lensward
