/*
 * Measures the current object's box in metres and turns the result into one vote for car, person
 * or unknown. UpdateClass drives the sequence: a track that looks cut off by the picture border
 * casts no vote, otherwise MeasureRealSize fills m_quad, the size limits filter it, TestCar and
 * testPerson each give a flag and a confidence, and decideClass combines these with the
 * head-shoulder result. The projection analyser keeps a pointer to m_quad and to the record's
 * data, so it is dropped before either is replaced or removed. DrawDebug shows the latest size
 * stored in the record's history.
 */
#include "classification/real_size_classifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <opencv2/core.hpp>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"
#include "imaging/imaging.h"

namespace lensward {

using img::truncToInt32;

namespace {

// Sizes in metres, areas in square metres; ratios are pixel side ratios.
constexpr double kCandidateMinWidth = 0.3, kCandidateMaxWidth = 20.0, kCandidateMaxHeight = 7.0;
constexpr double kCandidateMinArea = 0.4, kCandidateMaxArea = 40.0;
constexpr double kCarMinArea = 1.5, kCarMaxArea = 40.0;
constexpr double kCarLongMin = 1.2, kCarLongMax = 20.0;
constexpr double kCarShortMin = 0.6, kCarShortMax = 7.0;
constexpr double kCarRatioMin = 0.3, kCarRatioMax = 3.0;
// The spreads divide the squared distance from the centre. The upper one is far larger, so ratios
// above 1 lose confidence much more slowly than those below.
constexpr double kCarCentre = 1.0, kCarSpreadLow = 0.10888888888888887, kCarSpreadHigh = 8.0;
constexpr double kWideningAngle = 20 * 3.14 / 180;  // 0.3488888888888889 rad
constexpr double kPersonMaxArea = 2.0;
constexpr double kPersonMinWidth = 0.3, kPersonMaxWidth = 1.2;
constexpr double kPersonMinHeight = 0.8, kPersonMaxHeight = 3.0;
constexpr double kPersonRatioMin = 0.2, kPersonRatioMax = 0.8;
constexpr double kPersonCentre = 1.0 / 3.0, kPersonSpreadLow = 0.012098765432098764,
                 kPersonSpreadHigh = 0.09876543209876545;
// Exclusive: a confidence of exactly 70 does not settle a conflict.
constexpr int32_t kBothNeeded = 70;
constexpr size_t kEnteringWindow = 11;
// Metres per step, averaged over the window.
constexpr double kEnteringChange = 0.025;
// In pixels: an edge whose positions span at most 4 counts as still.
constexpr int64_t kEdgeStill = 5;

int16_t toShort(int64_t v) { return cv::saturate_cast<int16_t>(v); }

// 100 x a Gaussian bump of the ratio around `centre`, doubled and capped at 100.
int32_t bumpConfidence(double ratio, double centre, double spreadLow, double spreadHigh) {
    // A car ratio of 0.5 gives 2 * exp(-0.25 / 0.1089), about 0.201, hence 20; a ratio of 2
    // reaches the cap of 100. A NaN ratio also yields 100, because std::min keeps its first
    // argument, so callers must reject it through the flag.
    const double s = ratio > centre ? spreadHigh : spreadLow;
    return truncToInt32(100.0 * std::min(1.0, 2.0 * std::exp(-(ratio - centre) * (ratio - centre) / s)));
}

// First over second side length of q; NaN for a degenerate quadrilateral.
double sideRatio(const ObjectQuad& q) {
    int32_t first = 0, second = 0;
    q.GetSideLengths(&first, &second);
    // NaN fails every range comparison, so neither the car nor the person flag can be set.
    if (second == 0) return std::numeric_limits<double>::quiet_NaN();
    return double(first) / double(second);
}

void addVote(CClassifiedObject* rec, int32_t cls) {
    int32_t& v = cls == kClassPerson ? rec->m_iPersonVotes : cls == kClassCar ? rec->m_iCarVotes : rec->m_iUnknownVotes;
    // The count stops at its maximum instead of overflowing.
    if (v < INT32_MAX) ++v;
}

}  // namespace

CClassifyObjectQuillo::CClassifyObjectQuillo(int32_t type, DllConfigDataAlg_5_0* cfg) : CClassifier(type, cfg) {
    if (cfg) {
        m_dK1 = cfg->m_dK1;
        m_dK2 = cfg->m_dK2;
        m_dK3 = cfg->m_dK3;
        m_iWidth = cfg->m_iAnalysisWidth;
        m_iHeight = cfg->m_iAnalysisHeight;
    }
    // Needs the constants copied above. TestCar uses half of this span to turn an image row into
    // an angle.
    m_dViewSpan = 2.0 * (std::atan(m_dK1 / m_dK3) - std::atan(m_dK1 / m_dK2));
    m_bShowTempSize = IRegisterableTemplate<IResourceAccessor>::Instance()->GetInt("Main", "ShowTempSize",
                                                                                  m_bShowTempResult ? 1 : 0) != 0;
}

CClassifyObjectQuillo::~CClassifyObjectQuillo() { m_pAnalyser.reset(); }

void CClassifyObjectQuillo::RemoveObject(int32_t id) {
    // The analyser may refer to the record that goes; nothing reads it after its vote.
    if (m_records.count(id)) m_pAnalyser.reset();
    CClassifier::RemoveObject(id);
}

double CClassifyObjectQuillo::realDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    return GetRealDistanceOfTwoPoints(x1, y1, x2, y2, m_iWidth, m_iHeight, m_dK1, m_dK2, m_dK3);
}

void CClassifyObjectQuillo::MeasureRealSize(ObjectQuad* q) const {
    if (!q) return;
    // Height runs between the midpoints of P0-P3 and P1-P2, width along P1-P2. Corners (10,20),
    // (10,120), (50,120), (50,20) give a height from (30,20) to (30,120). The sums are 64-bit so
    // that two large coordinates cannot overflow.
    const int32_t m03x = int32_t((int64_t(q->P0.x) + q->P3.x) / 2), m03y = int32_t((int64_t(q->P0.y) + q->P3.y) / 2);
    const int32_t m12x = int32_t((int64_t(q->P1.x) + q->P2.x) / 2), m12y = int32_t((int64_t(q->P1.y) + q->P2.y) / 2);
    q->m_dRealHeight = realDistance(m03x, m03y, m12x, m12y);
    q->m_dRealWidth = realDistance(q->P1.x, q->P1.y, q->P2.x, q->P2.y);
}

// An object crossing the border changes its measured size steadily while one of its edges stays
// put; both signs are required. Where in the picture the still edge lies is not looked at.
bool CClassifyObjectQuillo::isEntering(bool topBottom) const {
    if (!m_pCurrent) return false;
    const std::vector<PathInfo>& path = m_pCurrent->m_path;
    const size_t n = path.size();
    if (n < 2) return false;
    // Eleven rectangles make ten steps: with 30 path entries, i runs from 19 to 28. The newest
    // rectangle counts only through its size, not through its edges.
    const size_t s = n > kEnteringWindow ? n - kEnteringWindow : 0;
    auto sizeOf = [&](const IppiRect& r) {
        const int32_t bottom = cv::saturate_cast<int32_t>(int64_t(r.y) + r.height);
        const int32_t right = cv::saturate_cast<int32_t>(int64_t(r.x) + r.width);
        return topBottom ? realDistance(r.x, r.y, r.x, bottom) : realDistance(r.x, bottom, right, bottom);
    };
    double sum = 0.0;
    int count = 0;
    int64_t loA = INT64_MAX, hiA = INT64_MIN, loB = INT64_MAX, hiB = INT64_MIN;
    for (size_t i = s; i + 1 < n; ++i) {
        const IppiRect& r = path[i].m_rect;
        const double a = sizeOf(r), b = sizeOf(path[i + 1].m_rect);
        // A step that could not be measured says nothing about a change of size.
        if (a >= 0.0 && b >= 0.0) {
            // Signed, so jitter cancels while a trend adds up: growing from 1.0 to 1.5 m over ten
            // steps averages -0.05, beyond the limit of 0.025.
            sum += a - b;
            ++count;
        }
        const int64_t e1 = topBottom ? r.y : r.x;
        const int64_t e2 = topBottom ? int64_t(r.y) + r.height : int64_t(r.x) + r.width;
        loA = std::min(loA, e1);
        hiA = std::max(hiA, e1);
        loB = std::min(loB, e2);
        hiB = std::max(hiB, e2);
    }
    // With no measurable step there is no average to take, and the object is treated as not
    // entering.
    if (count == 0) return false;
    if (!(std::fabs(sum / count) > kEnteringChange)) return false;
    if (!(hiA - loA < kEdgeStill || hiB - loB < kEdgeStill)) return false;
    Log(0x10, 0, topBottom ? "Object entering or exiting from top or bottom. Don't classify."
                           : "Object entering or exiting sideways. Don't classify.");
    return true;
}

bool CClassifyObjectQuillo::IsEnteringSideways() const { return isEntering(false); }
bool CClassifyObjectQuillo::IsEnteringTopBottom() const { return isEntering(true); }

// Confidence means something only when the flag is 1; otherwise it stays 100. Also stores the view
// angle in q, which UpdateClass later copies into the history.
void CClassifyObjectQuillo::TestCar(int32_t* flag, int32_t* confidence, ObjectQuad* q) const {
    int32_t f = 0, conf = 100;
    if (q && m_iHeight > 0) {
        const double ratio = sideRatio(*q);
        const int64_t yc = (int64_t(q->P0.y) + q->P2.y) / 2;
        // Twice the offset from the middle row, so d / m_iHeight runs from about -1 at the top to
        // 1 at the bottom. In the middle the angle is atan(K1/K2); at the top row of an even
        // height it becomes atan(K1/K3).
        const int64_t d = 2 * (yc - m_iHeight / 2);
        q->m_dViewAngle = std::atan(m_dK1 / m_dK2) - std::atan(std::tan(m_dViewSpan / 2) * double(d) / m_iHeight);
        double lo = kCarShortMin, hi = kCarShortMax;
        // Seen from steeply above, a car's short side shows more of its roof.
        if (q->m_dViewAngle >= kWideningAngle) {
            // Blends the short-side limits toward the long-side ones. At 30 degrees s is 0.5, and
            // the limits 0.6 and 7 become 0.9 and 13.5.
            const double s = std::max(std::sin(q->m_dViewAngle), 0.0);
            lo = kCarShortMin * (1 - s) + kCarLongMin * s;
            hi = kCarShortMax * (1 - s) + kCarLongMax * s;
        }
        // Sorted by length, so a car fits whether it is seen from the side or from the front.
        const double longSide = std::max(q->m_dRealWidth, q->m_dRealHeight);
        const double shortSide = std::min(q->m_dRealWidth, q->m_dRealHeight);
        if (kCarLongMin < longSide && longSide < kCarLongMax && lo < shortSide && shortSide < hi &&
            kCarRatioMin < ratio && ratio < kCarRatioMax) {
            f = 1;
            conf = bumpConfidence(ratio, kCarCentre, kCarSpreadLow, kCarSpreadHigh);
        }
    }
    if (flag) *flag = f;
    if (confidence) *confidence = conf;
}

// Lower limits are exclusive and upper ones inclusive. Height has no minimum of its own; the area
// limit takes care of flat boxes.
bool CClassifyObjectQuillo::isCandidate(double rw, double rh) {
    const double area = rw * rh;
    return rw > kCandidateMinWidth && rw <= kCandidateMaxWidth && rh <= kCandidateMaxHeight &&
           area > kCandidateMinArea && area <= kCandidateMaxArea;
}

// The ranges of the two tests overlap from 1.5 to 2.0 square metres, the only areas where both
// flags can be set. A box of 0.5 by 1.7 m (0.85) gets the person test alone.
bool CClassifyObjectQuillo::carTestRuns(double area) { return kCarMinArea <= area && area <= kCarMaxArea; }
bool CClassifyObjectQuillo::personTestRuns(double area) { return area <= kPersonMaxArea; }

// Unlike TestCar, this writes the computed confidence even when the flag is 0. The ratio comes
// from pixel sides, not from rw and rh.
void CClassifyObjectQuillo::testPerson(double rw, double rh, double ratio, int32_t* flag, int32_t* confidence) {
    const bool f = kPersonMinWidth < rw && rw < kPersonMaxWidth && kPersonMinHeight < rh && rh < kPersonMaxHeight &&
                   kPersonRatioMin < ratio && ratio < kPersonRatioMax;
    if (flag) *flag = f ? 1 : 0;
    if (confidence) *confidence = bumpConfidence(ratio, kPersonCentre, kPersonSpreadLow, kPersonSpreadHigh);
}

int32_t CClassifyObjectQuillo::decideClass(int32_t carFlag, int32_t carConf, int32_t personFlag, int32_t personConf,
                                           bool headShoulder) {
    if (!carFlag && !personFlag) return kClassUnknown;
    // Without head and shoulders a person flag counts for nothing, and only the car flag can still
    // decide.
    if (!headShoulder || !personFlag) return carFlag ? kClassCar : kClassUnknown;
    if (!carFlag) return kClassPerson;
    // Both: the higher confidence, ties to the car, and only a clear one.
    if (personConf > carConf && personConf > kBothNeeded) return kClassPerson;
    // At a pixel ratio of 0.4 the confidences are 7 for car and 100 for person, so person wins; at
    // 0.7 they are 87 and 51, so car wins.
    if (carConf >= personConf && carConf > kBothNeeded) return kClassCar;
    return kClassUnknown;
}

void CClassifyObjectQuillo::UpdateClass(int32_t /*objectCount*/) {
    CClassifiedObject* rec = m_pCurrent;
    if (!rec) return;
    if (IsEnteringSideways() || IsEnteringTopBottom()) return;

    const IppiRect r = GetLastRect();
    // Has to go before m_quad is overwritten, as the old analyser still points to it.
    m_pAnalyser.reset();
    m_quad = ObjectQuad();
    m_quad.SetFromRect(r.x, r.y, r.width, r.height);
    MeasureRealSize(&m_quad);
    const double rw = m_quad.m_dRealWidth, rh = m_quad.m_dRealHeight;
    // A negative distance means the size could not be measured: the vote is unknown and no history
    // entry is made.
    if (rh < 0.0 || rw < 0.0) {
        addVote(rec, kClassUnknown);
        return;
    }
    const double area = rw * rh;

    m_pAnalyser = std::make_unique<CProjectionAnalyser>(this, &m_quad);
    // Runs before the size filter, so the projection overlay, when switched on, also appears for
    // objects that the filter rejects.
    m_pAnalyser->ComputeProjections();

    if (!isCandidate(rw, rh)) {
        addVote(rec, kClassUnknown);
        return;
    }

    int32_t carFlag = 0, carConf = 100;
    if (carTestRuns(area)) TestCar(&carFlag, &carConf, &m_quad);

    int32_t personFlag = 0, personConf = 100;
    if (personTestRuns(area)) testPerson(rw, rh, sideRatio(m_quad), &personFlag, &personConf);

    // The head-shoulder test runs only when some test passed.
    const int32_t cls = carFlag || personFlag
                            ? decideClass(carFlag, carConf, personFlag, personConf, m_pAnalyser->IsHeadShoulder())
                            : kClassUnknown;

    // Only candidate sizes get this far, so the history holds no unmeasurable or filtered-out
    // boxes, though its class may still be unknown.
    addVote(rec, cls);
    ClassHistoryEntry entry;
    entry.quad = m_quad;
    entry.m_iClass = cls;
    entry.m_iConfidence = 100;
    rec->AddHistory(entry);
}

void CClassifyObjectQuillo::DrawDebug(DllData* frame, int32_t* cls, int32_t* confidence) {
    CClassifier::DrawDebug(frame, cls, confidence);
    if (!frame || !m_pCurrent || !m_bShowTempSize || m_pCurrent->m_history.empty()) return;
    const ClassHistoryEntry& e = m_pCurrent->m_history.back();
    // Holds two sizes in centimetres, such as "50, 175". The largest candidate, "2000, 700", fills
    // it exactly with its terminator; snprintf cuts anything longer.
    char text[10];
    std::snprintf(text, sizeof text, "%d, %d", static_cast<int>(truncToInt32(100.0 * e.quad.m_dRealWidth)),
                  static_cast<int>(truncToInt32(100.0 * e.quad.m_dRealHeight)));
    const IppiRect& r = m_pCurrent->m_obsRect;
    frame->GetDecorationInfo()->AddText(text, toShort(int64_t(r.x) + r.width), toShort(r.y), 0x00ff00u, 0);
}

}  // namespace lensward
