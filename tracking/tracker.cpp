// The base tracker: settings, corner filters, matching, deletion, pair
// resolution, new records, validity and classification.
#include "tracking/tracker.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "classification/classifier.h"
#include "engine/frame_work.h"
#include "hostapi/config.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"
#include "tracking/camera_model.h"

namespace lensward {

using img::clampToInt32;
using img::truncToInt32;

namespace {

constexpr uint32_t kTraceLevel = 0x1000000;

// Without a configuration every key yields its default, so LoadSettings can run with a null cfg.
std::string readKey(const DllConfigDataAlg_5_0* cfg, const char* key, const char* def) {
    if (cfg == nullptr) return def;
    char buffer[100] = {0};
    cfg->GetIniString(key, def, buffer, sizeof buffer);
    return buffer;
}

// atoi without its undefined overflow: saturates to int32.
int32_t toInt(const std::string& s) {
    errno = 0;
    // strtoll stops at the first character that is not part of the number, so "90x" gives 90. Text
    // with no number gives 0, not the key's default.
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return clampToInt32(v);
}

double toDouble(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// Keeps a motion fraction within 0.00001 to 1. The settings are read as fractions despite their
// key names: 0.05 stays 0.05, while 5 becomes 1.0.
double clampFraction(double v) {
    if (!(v >= 1e-5)) return 1e-5;  // NaN too
    return v > 1.0 ? 1.0 : v;
}

// Edges are exclusive and summed in 64 bits, because x + width of a saturated box can pass the
// int32 range.
int64_t right(const IppiRect& r) { return int64_t{r.x} + r.width; }
int64_t bottom(const IppiRect& r) { return int64_t{r.y} + r.height; }
// A box with a side of zero or less has area 0. Without the test, two negative sides would
// multiply to a positive area.
int64_t area(const IppiRect& r) { return (r.width > 0 && r.height > 0) ? int64_t{r.width} * r.height : 0; }

// Smaller over larger, so the order of the arguments does not matter: 30 and 40 give 0.75. Two
// zero sizes give 0 instead of a division by zero.
double sizeRatio(double a, double b) {
    const double hi = std::max(a, b);
    return hi > 0.0 ? std::min(a, b) / hi : 0.0;
}

// Squared in double: edges of boxes saturated at opposite ends lie up to
// 2^33 apart, whose square passes 64 bits. Exact for differences below 2^26.
double sq(int64_t v) { return static_cast<double>(v) * static_cast<double>(v); }

// Takes the better of the two edges on one axis. A box that grew or was cut off on one side still
// counts as near when its other edge stayed in place.
double edgeOffset(int64_t dLo, int64_t dHi, int64_t qLo, int64_t qHi) {
    return std::min(sq(dLo - qLo), sq(dHi - qHi));
}

// part x 100 / whole in integers; the product is taken in 128 bits, as the
// areas of saturated boxes reach 2^62.
int64_t percentOf(int64_t part, int64_t whole) {
    // The quotient is truncated, so 45 of 60 is exactly 75 and does not pass a "more than 75"
    // test. The whole must not be 0; ResolvePair checks both areas before it calls.
    return static_cast<int64_t>(static_cast<__int128>(part) * 100 / whole);
}

}  // namespace

CTracker::CTracker() = default;
CTracker::~CTracker() = default;

// --- settings --------------------------------------------------------------------

void CTracker::LoadSettings(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height, CClassifier* classifier) {
    // A size the host could never give leaves the tracker without ghost counters.
    const bool sizeOk = width > 0 && height > 0 && width <= 8192 && height <= 8192;
    // The counters are reallocated only when the size changes. A reload at the same size keeps the
    // buffer, and its old counts are cleared further down.
    if (!sizeOk) {
        Log(1, 0, "CTracker::LoadSettings: unusable analysis size %d x %d", width, height);
        m_ghostCounters.release();
    } else if (m_ghostCounters.cols != width || m_ghostCounters.rows != height) {
        m_ghostCounters.release();
        m_ghostCounters.create(height, width, CV_8UC1);
    }
    m_pClassifier = classifier;
    // An unusable size is stored as 0 x 0. The size limit in CTracker::ShouldDelete is then 0 as
    // well, so a record that gets as far as that test is deleted.
    m_iHeight = sizeOk ? height : 0;
    m_pConfig = cfg;
    m_iWidth = sizeOk ? width : 0;
    m_iPairFrames = 2;
    m_iPairHighPercent = 75;
    m_iPairLowPercent = 60;

    int32_t fps = cfg != nullptr ? cfg->m_iFrameRate : 1;
    // The rate turns seconds into frames below and in the deletion and pair rules, where a rate
    // below 1 would collapse the time limits.
    if (fps < 1) {
        Log(1, 0, "CTracker::LoadSettings: frame rate %d taken as 1", fps);
        fps = 1;
    }
    m_iFps = fps;

    m_bMakeAllObjectsFG = toInt(readKey(cfg, "MakeAllObjectsFG", "0")) != 0;
    m_bUseMinTravel = toInt(readKey(cfg, "UseMinTravel", "0")) != 0;
    m_dMinTravelDist = toDouble(readKey(cfg, "MinTravelDist", "0.0"));
    m_iDeleteObjSize = toInt(readKey(cfg, "DeleteObjSize", "90"));
    m_dVerticalMotionFraction = clampFraction(toDouble(readKey(cfg, "VerticalMotionChangePercent", "0.05")));
    m_dHorizontalMotionFraction = clampFraction(toDouble(readKey(cfg, "HorizontalMotionChangePercent", "0.1")));
    m_bShowDwellTime = toInt(readKey(cfg, "ShowDwellTime", "0")) != 0;
    // Seconds become frames in 64 bits and are then saturated: 10 s at 25 frames per second is 250
    // frames.
    m_iDwellDisplayStart = clampToInt32(int64_t{toInt(readKey(cfg, "StartSecondsToShowDwellTime", "10"))} * fps);
    // Adding 125, half the divisor, rounds to the nearest step for positive values: 90 s at 25
    // frames per second is 2250 frames, and (2250 + 125) / 250 gives 9.
    m_iGhostStepInterval = clampToInt32((int64_t{toInt(readKey(cfg, "GhostingUpperLimSec", "90"))} * fps + 125) / 250);
    m_iGhostStartFrames = clampToInt32(int64_t{toInt(readKey(cfg, "NoMHIAtStartSec", "20"))} * fps);
    m_iLastGhostStepFrame = 0;

    m_iMaturityHistoryFrames = fps;
    m_iMaturitySplitFrames = fps;

    if (!m_ghostCounters.empty()) m_ghostCounters.setTo(0);

    if (cfg != nullptr && cfg->m_cameraState.m_bIsVideoFile) {
        std::string name = cfg->m_cameraState.m_strVideoFilePath;
        // Drops the folder part up to the last backslash, then cuts at the first dot, so
        // "clips\lot.a.avi" is logged as "lot". A path without a backslash is used from its start.
        const size_t slash = name.rfind('\\');
        if (slash != std::string::npos) name = name.substr(slash + 1);
        const size_t dot = name.find('.');
        if (dot != std::string::npos) name.resize(dot);
        Log(4, 0, "Video %s", name.c_str());
    }
}

// --- filters -----------------------------------------------------------------------

void CTracker::MultiplyMatrix4x4(const Matrix4& a, const Matrix4& b, Matrix4* out) {
    // The product is built in a local matrix and copied at the end, so out may be the same matrix
    // as a or b.
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    *out = r;
}

namespace {

// Constant-velocity prediction of one corner. The state order is x, y, vx, vy, and matrices are
// stored row by row; f and its transpose ft must keep to that order. With x = 100, vx = 3 and dt =
// 2 the predicted x is 106.
void predictCorner(const CornerState& s, const Matrix4& p, double dt, CornerState* ps, Matrix4* pp) {
    *ps = CornerState{s.x + s.vx * dt, s.y + s.vy * dt, s.vx, s.vy};
    const Matrix4 f{1, 0, dt, 0, 0, 1, 0, dt, 0, 0, 1, 0, 0, 0, 0, 1};
    const Matrix4 ft{1, 0, 0, 0, 0, 1, 0, 0, dt, 0, 1, 0, 0, dt, 0, 1};
    Matrix4 fp;
    CTracker::MultiplyMatrix4x4(f, p, &fp);
    CTracker::MultiplyMatrix4x4(fp, ft, pp);
    // Index i * 5 walks the diagonal (0, 5, 10, 15). The added variance keeps the filter from
    // becoming so sure of itself that it stops following measurements.
    for (int i = 0; i < 4; ++i) (*pp)[i * 5] += 4.0;
}

}  // namespace

// Must run before Track, which reads the predicted corners for matched and unmatched records
// alike. Only the predicted fields are written, so repeating the call with the same dt gives the
// same prediction.
void CTracker::PredictAll(double dt) {
    for (TrackedRect& t : m_objects) {
        predictCorner(t.m_topLeft, t.m_covTopLeft, dt, &t.m_predTopLeft, &t.m_predCovTopLeft);
        predictCorner(t.m_bottomRight, t.m_covBottomRight, dt, &t.m_predBottomRight, &t.m_predCovBottomRight);
    }
}

// Corrects one predicted corner with its measured position. Only x and y are measured; the
// velocities change through their covariance with the position. With variance 12, noise 4 and no
// cross terms the gain is 12 / 16 = 0.75, so a prediction of 100 and a measurement of 104 give
// 103.
void CTracker::KalmanUpdate(const CornerState& predicted, const Matrix4& p, double measuredX, double measuredY,
                            const Matrix2& noise, CornerState* state, Matrix4* cov) {
    const double s00 = p[0] + noise[0], s01 = p[1] + noise[1];
    const double s10 = p[4] + noise[2], s11 = p[5] + noise[3];
    const double det = s00 * s11 - s01 * s10;
    double k[4][2];
    // A nearly singular innovation matrix cannot be inverted reliably. The fallback gain takes the
    // measured position as it is and leaves the predicted velocity unchanged.
    if (std::fabs(det) > 1e-9) {
        const double i00 = s11 / det, i01 = -s01 / det, i10 = -s10 / det, i11 = s00 / det;
        for (int r = 0; r < 4; ++r) {
            const double a = p[r * 4 + 0], b = p[r * 4 + 1];
            k[r][0] = a * i00 + b * i10;
            k[r][1] = a * i01 + b * i11;
        }
    } else {
        const double id[4][2] = {{1, 0}, {0, 1}, {0, 0}, {0, 0}};
        for (int r = 0; r < 4; ++r) k[r][0] = id[r][0], k[r][1] = id[r][1];
    }
    const double ex = measuredX - predicted.x, ey = measuredY - predicted.y;
    const double pred[4] = {predicted.x, predicted.y, predicted.vx, predicted.vy};
    double out[4];
    for (int r = 0; r < 4; ++r) out[r] = pred[r] + k[r][0] * ex + k[r][1] * ey;
    *state = CornerState{out[0], out[1], out[2], out[3]};
    // Computes P - K * H * P. Since H picks x and y, only the first two rows of p enter the
    // product.
    Matrix4 c;
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 4; ++j) c[r * 4 + j] = p[r * 4 + j] - (k[r][0] * p[0 * 4 + j] + k[r][1] * p[1 * 4 + j]);
    *cov = c;
}

// --- matching ------------------------------------------------------------------------

void CTracker::MatchScore(const TrackedRect* t, const IppiRect& d, double* score, double* distance,
                          int32_t frame) const {
    const IppiRect r = t->GetRect();
    const IppiRect p = t->GetPredictedRect();
    double rw = r.width, rh = r.height, dw = d.width, dh = d.height;
    int64_t gate;
    // Dividing each box by the perspective length at its own bottom edge makes sizes at different
    // depths comparable. The gate follows the larger length: 100 gives 100 * 1.2 / 5 = 24 pixels.
    if (m_bPerspective && m_pConfig != nullptr) {
        const double l1 = m_pConfig->GetPerspectiveLength(clampToInt32(bottom(r)));
        const double l2 = m_pConfig->GetPerspectiveLength(clampToInt32(bottom(d)));
        rw /= l1, rh /= l1, dw /= l2, dh /= l2;
        gate = truncToInt32(std::max(l1, l2) * 1.2 / 5.0);
    } else {
        // Without a perspective length the gate is the larger side of either
        // box: an object moves less than its own size between analysed frames.
        gate = std::max({r.width, r.height, d.width, d.height});
    }
    const double wr = sizeRatio(rw, dw), hr = sizeRatio(rh, dh);

    // The detection is compared with both the filtered and the predicted box, and each axis takes
    // the closer one. A record that stopped suddenly can therefore still match at its last
    // position.
    const double exr = edgeOffset(d.x, right(d), r.x, right(r)), exp = edgeOffset(d.x, right(d), p.x, right(p));
    const double eyr = edgeOffset(d.y, bottom(d), r.y, bottom(r)), eyp = edgeOffset(d.y, bottom(d), p.y, bottom(p));
    const double delta = std::sqrt(std::min(exr, exp) + std::min(eyr, eyp));
    if (distance != nullptr) *distance = delta;

    const int64_t unseen = int64_t{frame} - t->m_nLastSeenFrame;
    // A record with more than three boxes of history that was seen recently has a dependable
    // position, so it gets only half the gate.
    if (t->m_boxHistory.size() > 3 && unseen < 5) gate /= 2;
    // A gate below one pixel would divide by zero; one pixel is the least.
    if (gate < 1) gate = 1;

    double s = 0.0;
    // One side may shrink or grow to 0.3 of the other box's as long as the other side keeps at
    // least 0.5.
    const bool shapeOk = (wr >= 0.3 && hr >= 0.5) || (wr >= 0.5 && hr >= 0.3);
    if (delta <= double(gate) && shapeOk) {
        // A record seen in this very frame counts as seen one frame ago.
        const double since = double(std::max<int64_t>(unseen, 1));
        // The weights add up to 1. With delta 10, gate 40, both ratios 0.8 and two frames unseen
        // the score is 0.3 + 0.08 + 0.08 + 0.2 = 0.66. Any pair that passes both tests scores
        // above 0, which MatchObjects relies on to tell matches from rejections.
        s = 0.4 * (1.0 - delta / double(gate)) + 0.1 * hr + 0.1 * wr + 0.4 / since;
    }
    if (score != nullptr) *score = s;
}

// Greedy assignment: the best-scoring pair in the whole table is taken first, then its detection
// and its record leave the table. A flag left at 1 marks a detection that AddNewObjs may turn into
// a new record.
void CTracker::MatchObjects(FrameWork* fw, int32_t frame, uint8_t* flags) {
    std::vector<ConnectedComponent>& dets = fw->m_components;
    const size_t nd = dets.size(), nr = m_objects.size();
    for (size_t i = 0; i < nd; ++i) flags[i] = 1;
    if (nd == 0 || nr == 0) return;
    std::vector<double> m(nd * nr);
    for (size_t i = 0; i < nd; ++i)
        for (size_t j = 0; j < nr; ++j) {
            double s = -1.0;
            // Records already matched before this call keep -1 in their column and cannot take a
            // second detection.
            if (!m_objects[j].m_bMatched) MatchScore(&m_objects[j], dets[i].m_rect, &s, nullptr, frame);
            m[i * nr + j] = s;
        }
    for (;;) {
        double best = -std::numeric_limits<double>::infinity();
        size_t bi = 0, bj = 0;
        for (size_t i = 0; i < nd; ++i)
            for (size_t j = 0; j < nr; ++j)
                if (m[i * nr + j] > best) best = m[i * nr + j], bi = i, bj = j;
        // Ends the loop when only rejected (0) or used (-1) pairs remain. The negated test also
        // stops when no score could be compared, as with NaN.
        if (!(best > 0.0)) break;
        for (size_t j = 0; j < nr; ++j) m[bi * nr + j] = -1.0;
        for (size_t i = 0; i < nd; ++i) m[i * nr + bj] = -1.0;
        TrackedRect& t = m_objects[bj];
        const IppiRect& b = dets[bi].m_rect;
        t.SetMeasurement(b.x, b.y, b.width, b.height);
        t.m_nCurrentFill = dets[bi].m_nArea;
        UpdateMatchedObject(&t, frame);
        flags[bi] = 0;
    }
}

void CTracker::UpdateMatchedObject(TrackedRect* t, int32_t frame) { t->Update(frame, m_iHeight); }

// --- the step ----------------------------------------------------------------------------

void CTracker::Track(FrameWork* fw, int32_t frame) {
    // Cleared before the null check, so a missing frame does not leave the previous frame's
    // deletions in the list.
    m_deletedIds.clear();
    if (fw == nullptr) {
        Log(1, 0, "CTracker::Track: no frame");
        return;
    }
    std::vector<uint8_t> flags(fw->m_components.size(), 1);

    for (TrackedRect& t : m_objects) {
        // Records flagged as new get their number here, before matching and before any deletion
        // can report an id.
        if (t.m_bNewTrack) {
            t.m_nId = m_iNextId++;
            t.m_bNewTrack = 0;
        }
        ++t.m_nAge;
    }

    MatchObjects(fw, frame, flags.data());

    const size_t kept = HistoryKept();

    for (TrackedRect& t : m_objects) {
        if (t.m_bMatched) {
            KalmanUpdate(t.m_predTopLeft, t.m_predCovTopLeft, t.m_measurement.x, t.m_measurement.y,
                         t.m_noiseTopLeft, &t.m_topLeft, &t.m_covTopLeft);
            KalmanUpdate(t.m_predBottomRight, t.m_predCovBottomRight, t.m_measurement.right, t.m_measurement.bottom,
                         t.m_noiseBottomRight, &t.m_bottomRight, &t.m_covBottomRight);
        } else {
            // An unmatched record coasts on its prediction. Its covariance has grown by the
            // prediction step, so the next measurement it gets will weigh more.
            t.m_topLeft = t.m_predTopLeft;
            t.m_bottomRight = t.m_predBottomRight;
            t.m_covTopLeft = t.m_predCovTopLeft;
            t.m_covBottomRight = t.m_predCovBottomRight;
        }
        // History is pushed after the filter step, once the corners are final for this frame,
        // because ResolvePair below reads the newest boxes.
        t.PushHistory();
        // A record that lives for days stays at a fixed size.
        t.TrimHistories(kept);
    }

    // DeleteObject shifts the later records down by one, so the index advances only when the
    // record stays.
    for (size_t i = 0; i < m_objects.size();) {
        if (ShouldDelete(&m_objects[i], frame))
            DeleteObject(i);
        else
            ++i;
    }

    // Compares each surviving pair. When record i goes, the next record slides into its place and
    // must be compared with all that follow, so j starts over at i + 1.
    for (size_t i = 0; i < m_objects.size(); ++i) {
        size_t j = i + 1;
        while (i < m_objects.size() && j < m_objects.size()) {
            int32_t which = 0;
            if (ResolvePair(&m_objects[i], &m_objects[j], &which, frame)) {
                if (which == 1) {
                    DeleteObject(i);
                    j = i + 1;
                } else {
                    DeleteObject(j);
                }
            } else {
                ++j;
            }
        }
    }

    // New records come after deletion and pair resolution, so a detection is tested only against
    // survivors and is not blocked by a record just removed.
    AddNewObjs(fw, frame, flags.data());

    for (TrackedRect& t : m_objects) t.m_bValid = m_bMakeAllObjectsFG ? 1 : (IsValidObject(&t, frame) ? 1 : 0);
}

// --- deletion ------------------------------------------------------------------------------

bool CTracker::IsStale(const TrackedRect* t, int32_t frame) const {
    // More than five seconds unseen: at 25 frames per second a record survives 125 frames and is
    // stale at 126.
    return int64_t{frame} - t->m_nLastSeenFrame > int64_t{5} * m_iFps;
}

bool CTracker::ShouldDelete(TrackedRect* t, int32_t frame) {
    // For one second after a split the record is kept whatever the tests below would say, even if
    // its box is inverted or tiny.
    if (int64_t{frame} - t->m_nSplitFrame < m_iFps) return false;
    if (IsStale(t, frame)) return true;
    if (t->m_topLeft.x >= t->m_bottomRight.x || t->m_topLeft.y >= t->m_bottomRight.y) return true;
    const IppiRect s = t->GetRect();
    const IppiRect m = t->GetMeasuredRect();
    if (!RectanglesOverlap(s, m, 2)) {
        // The smallest distance between opposite edges is held against half the longer side. A 40
        // x 80 box at x 0 and a measured box of the same size at x 100, level with it, are 60
        // apart; 60 >= 40 deletes the record.
        const int64_t gap = std::min({std::llabs(int64_t{s.x} - right(m)), std::llabs(right(s) - m.x),
                                      std::llabs(int64_t{s.y} - bottom(m)), std::llabs(bottom(s) - m.y)});
        if (gap >= std::max(s.width, s.height) / 2) return true;
    }
    if (s.height <= 7 || s.width <= 7) return true;
    // Compares percentages as 64-bit products, without division. With a width of 640 and a limit
    // of 90, a box wider than 576 is deleted.
    if (int64_t{s.width} * 100 > int64_t{m_iWidth} * m_iDeleteObjSize ||
        int64_t{s.height} * 100 > int64_t{m_iHeight} * m_iDeleteObjSize)
        return true;
    return false;
}

size_t CTracker::HistoryKept() const {
    const int32_t longest = std::max({16, m_iMaturityHistoryFrames, m_iPairFrames, m_iSegmentationHistoryFrames});
    // The constant 16 in the list keeps the result positive, so the cast cannot turn a negative
    // setting into a huge count.
    return static_cast<size_t>(longest);
}

void CTracker::DeleteObject(size_t index) {
    // An index out of range is ignored. A valid one erases from the vector, which invalidates
    // pointers and references to that record and those after it.
    if (index >= m_objects.size()) return;
    const int32_t id = m_objects[index].m_nId;
    if (m_pClassifier != nullptr) m_pClassifier->RemoveObject(id);
    m_deletedIds.push_back(id);
    m_objects.erase(m_objects.begin() + static_cast<std::ptrdiff_t>(index));
}

// --- pairs ---------------------------------------------------------------------------------------

bool CTracker::ResolvePair(const TrackedRect* a, const TrackedRect* b, int32_t* which, int32_t frame) const {
    // Decides whether two records follow the same object. On true, which says the one to delete: 1
    // for a, 2 for b. On false it is left untouched.
    const std::vector<IppiRect>& ha = a->m_boxHistory;
    const std::vector<IppiRect>& hb = b->m_boxHistory;
    if (ha.empty() || hb.empty()) return false;
    const int64_t N = m_iPairFrames;
    // A split record is compared only over frames since its split, since earlier boxes may stem
    // from the record it came from. Right after the split this is 0 and the loop below does not
    // run.
    auto span = [&](const TrackedRect* t) {
        if (t->m_nSplitFrame == -1) return N;
        return std::min<int64_t>(int64_t{frame} - t->m_nSplitFrame, static_cast<int64_t>(t->m_boxHistory.size()));
    };
    const int64_t n = std::min({N, span(a), span(b)});
    const int32_t high = m_iPairHighPercent, low = m_iPairLowPercent;

    int64_t ia = static_cast<int64_t>(ha.size()) - 1, ib = static_cast<int64_t>(hb.size()) - 1;
    int32_t intersections = 0, highOverlaps = 0, aInside = 0, bInside = 0, moreA = 0, moreB = 0;
    // b's box where its walk stopped: the last one compared (the newest when none is).
    IppiRect bStop = hb[static_cast<size_t>(ib)];
    for (int64_t k = 0; k < n; ++k) {
        const IppiRect ra = ha[static_cast<size_t>(ia)], rb = hb[static_cast<size_t>(ib)];
        bStop = rb;
        IppiRect inter = ra;
        const int64_t aa = area(ra), ab = area(rb);
        if (RectangleIntersect(&inter, rb) && aa > 0 && ab > 0) {
            ++intersections;
            const int64_t I = area(inter);
            const int64_t pa = percentOf(I, aa), pb = percentOf(I, ab);
            if (pa > high && pb > high) {
                ++highOverlaps;
                // The record with the larger covered share is the smaller box. These counters
                // later choose the smaller box for deletion.
                if (pa > pb) ++moreA;
                if (pa < pb) ++moreB;
            }
            if (std::max(pa, pb) > low) {
                if (pa > pb) ++moreA;
                if (pa < pb) ++moreB;
            }
            // A 10 x 10 box inside a 20 x 20 one is covered 100 percent while the larger is
            // covered 25, so a counts as inside b.
            if (pa > high && pb < low) ++aInside;
            if (pb > high && pa < low) ++bInside;
        }
        // Both walks go from newest to oldest. A history that runs out stays on its oldest box, so
        // one stored box is compared again instead of indexing below 0.
        if (ia > 0) --ia;
        if (ib > 0) --ib;
    }

    double s = 0.0;
    MatchScore(a, bStop, &s, nullptr, frame);
    const bool evidence = s > 0.0 || intersections > 0;
    bool decided = false;
    const int64_t fps = m_iFps;
    if (evidence) {
        // Age decides only when the records have touched or would match: one under a second old
        // gives way to one older than two seconds.
        if (a->m_nAge < fps && b->m_nAge > 2 * fps) {
            *which = 1;
            decided = true;
        } else if (b->m_nAge < fps && a->m_nAge > 2 * fps) {
            *which = 2;
            decided = true;
        }
    }
    // With the default of 2 frames the quarter is 0, so a single frame of high overlap or
    // containment is enough.
    const int64_t q = N / 4;
    if (highOverlaps <= q) {
        if (decided) return true;
        // Containment can overrule the age verdict. If each record was inside the other often
        // enough, b is the one to go.
        if (aInside > q) {
            *which = 1;
            decided = true;
        }
        if (bInside > q) {
            *which = 2;
            return true;
        }
        return decided;
    }
    // Age ratios compared as products: no division by an age of 0.
    const double ageA = a->m_nAge, ageB = b->m_nAge;
    // With enough high overlap this chain replaces any earlier verdict. A record over three times
    // as old wins: ages 30 and 100 delete a, as 100 > 90. Otherwise the smaller box goes, then the
    // shorter history, and b on a full tie.
    if (ageB > 3.0 * ageA)
        *which = 1;
    else if (ageA > 3.0 * ageB)
        *which = 2;
    else if (moreA < moreB)
        *which = 2;
    else if (moreA > moreB)
        *which = 1;
    else
        *which = ha.size() < hb.size() ? 1 : 2;
    return true;
}

// --- new records and validity ---------------------------------------------------------------------

bool CTracker::IsValidNewObject(const ConnectedComponent* d) {
    const IppiRect& b = d->m_rect;
    // More than a tenth of the box must be filled: a 20 x 30 box needs an area above 60.
    const bool fillMet = int64_t{d->m_nArea} * 100 > int64_t{b.width} * b.height * 10;
    bool overlapping = false;
    // The list includes records added earlier in the same AddNewObjs pass, so of two overlapping
    // detections only the first becomes a record.
    for (const TrackedRect& t : m_objects)
        if (RectanglesOverlapXYTol(t.GetRect(), b, 5, 5)) {
            overlapping = true;
            break;
        }
    Log(kTraceLevel, 0, "     bMinFillMet = %d", fillMet ? 1 : 0);
    Log(kTraceLevel, 0, "     bOverlappingTrackedObjs = %d", overlapping ? 1 : 0);
    return fillMet && !overlapping;
}

void CTracker::AddNewObjs(FrameWork* fw, int32_t frame, const uint8_t* flags) {
    const std::vector<ConnectedComponent>& dets = fw->m_components;
    Log(kTraceLevel, 0, "CTracker::AddNewObjs objects.size() = %d", static_cast<int>(dets.size()));
    for (size_t i = 0; i < dets.size(); ++i) {
        const ConnectedComponent& d = dets[i];
        Log(kTraceLevel, 0, "(%d, %d) %d x %d ", d.m_rect.x, d.m_rect.y, d.m_rect.width, d.m_rect.height);
        if (flags[i] != 1 || !IsValidNewObject(&d)) continue;
        // Appending may move the whole vector, so no pointer to a record may be held across this
        // call.
        m_objects.emplace_back(m_iNextId, d.m_rect.x, d.m_rect.y, d.m_rect.width, d.m_rect.height, 100.0, 100.0,
                               d.m_nArea, frame);
        ++m_iNextId;
    }
}

bool CTracker::IsValidObject(TrackedRect* t, int32_t /*frame*/) {
    const bool travelled = m_bUseMinTravel ? t->MinTravelMet(truncToInt32(m_dMinTravelDist)) : true;
    // Negative settings are raised to 0 first; cast to unsigned they would become a huge number of
    // frames.
    const bool mature = t->IsMature(static_cast<uint32_t>(std::max(m_iMaturityHistoryFrames, 0)),
                                    m_iMaturitySplitFrames);
    return travelled && mature;
}

void CTracker::GetMotionThresholds(int32_t /*x*/, int32_t /*y*/, double* tx, double* ty) {
    *tx = m_iWidth * m_dVerticalMotionFraction;
    *ty = m_iHeight * m_dHorizontalMotionFraction;
}

void CTracker::Classify(DllData* frameData, int64_t time, BgModel* bgModel, const cv::Mat* frameImage) {
    if (m_pClassifier == nullptr) return;
    // The valid records are counted in a pass of their own because each Classify call receives the
    // full count. Records that are not valid are still classified, just not counted.
    int32_t count = 0;
    for (const TrackedRect& t : m_objects)
        if (t.m_bValid) ++count;
    for (TrackedRect& t : m_objects) {
        const IppiRect r = t.GetRect();
        m_pClassifier->Classify(t.m_nId, &r, frameData, time, &t.m_nClass, &t.m_nClassConfidence, count, bgModel,
                                frameImage);
    }
}

}  // namespace lensward
