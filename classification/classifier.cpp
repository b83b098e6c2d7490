/*
 * Sorts tracked objects into person, car or unknown from the size and shape of their rectangles,
 * and attaches a confidence in percent. Classify finds or creates the record for an object id,
 * makes it the current one, lets UpdateClass cast a vote from the newest rectangle, and then has
 * the record turn its votes, or its weighted history for one classifier type, into the answer.
 * UpdateClass, GetLastRect and DrawDebug all work on that current record, so it has to be set
 * before they run. Records keep their votes between frames until RemoveObject drops them.
 */
#include "classification/classifier.h"

#include <cmath>
#include <cstdio>

#include <opencv2/core.hpp>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/geometry.h"
#include "hostapi/resource_accessor.h"
#include "imaging/imaging.h"

namespace lensward {

using img::truncToInt32;

namespace {

// Clamps instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536 and draw
// on the far side.
int16_t toShort(int64_t v) { return cv::saturate_cast<int16_t>(v); }

// Share of `votes` in `total` in percent, 0 until five votes exist.
int32_t voteConfidence(int64_t votes, int64_t total) {
    // Three votes of four give 0, four of six give 66. The product is taken in 64 bits so large
    // counts cannot overflow.
    return total >= 5 ? static_cast<int32_t>(votes * 100 / total) : 0;
}

}  // namespace

// --- object quadrilateral ---------------------------------------------------

void ObjectQuad::SetFromRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The far edges are summed in 64 bits and clamped, so a rectangle near the int32 limit does
    // not wrap to a negative edge. The corners run top left, bottom left, bottom right, top right;
    // GetSideLengths relies on P1 and P3 being the neighbours of P0.
    const int32_t r = cv::saturate_cast<int32_t>(int64_t(x) + w);
    const int32_t b = cv::saturate_cast<int32_t>(int64_t(y) + h);
    P0 = IppiPoint{x, y};
    P1 = IppiPoint{x, b};
    P2 = IppiPoint{r, b};
    P3 = IppiPoint{r, y};
}

// Measures the two sides that meet at P0 and swaps them when the side to P3 runs more down than
// right. A 30 x 40 quad from SetFromRect has dy3 = 0 and dx3 = 30, so it gives first = 30 and
// second = 40. Either output may be null.
void ObjectQuad::GetSideLengths(int32_t* first, int32_t* second) const {
    const double dx3 = double(P3.x) - P0.x, dy3 = double(P3.y) - P0.y;
    const double dx1 = double(P1.x) - P0.x, dy1 = double(P1.y) - P0.y;
    const int32_t l03 = truncToInt32(std::sqrt(dx3 * dx3 + dy3 * dy3));
    const int32_t l01 = truncToInt32(std::sqrt(dx1 * dx1 + dy1 * dy1));
    const bool upright = dy3 > dx3;
    if (first) *first = upright ? l01 : l03;
    if (second) *second = upright ? l03 : l01;
}

// --- classification record ----------------------------------------------------

CClassifiedObject::CClassifiedObject(int32_t id, const IppiRect* rect, uint8_t* framePixels, int64_t time,
                                     void* bgModel, const cv::Mat* frameImage)
    : m_pFramePixels(framePixels), m_iId(id), m_pBgModel(bgModel), m_pFrameImage(frameImage) {
    // Weights by age for ComputeHistoryConfidence: the newest entry counts 1, the one six back
    // about 0.61, the one twelve back about 0.14.
    for (int i = 0; i < kWeights; ++i) m_dWeights[i] = std::exp(-double(i * i) / 72.0);
    addPathEntry(rect, time);
}

// Appends the newest rectangle at the back, where GetLastRect reads it. The path may grow to twice
// kKeptEntries before it is cut to the last kKeptEntries, so the costly erase at the front happens
// rarely; readers must cope with any length below the double.
void CClassifiedObject::addPathEntry(const IppiRect* rect, int64_t time) {
    PathInfo entry;
    PathInfo_ctor(&entry, rect, time);
    m_path.push_back(entry);
    m_obsRect = entry.m_rect;
    if (m_path.size() >= 2 * kKeptEntries) m_path.erase(m_path.begin(), m_path.end() - kKeptEntries);
}

void CClassifiedObject::AddObservation(const IppiRect* rect, uint8_t* framePixels, int64_t time, void* bgModel,
                                       const cv::Mat* frameImage) {
    // Just the pointers are stored, so they refer to the caller's latest frame and are good no
    // longer than that frame lives.
    m_pFramePixels = framePixels;
    addPathEntry(rect, time);
    m_pBgModel = bgModel;
    m_pFrameImage = frameImage;
}

// Newest entries go to the back, the order ComputeHistoryConfidence counts on, with the same
// delayed trimming as the path.
void CClassifiedObject::AddHistory(const ClassHistoryEntry& entry) {
    m_history.push_back(entry);
    if (m_history.size() >= 2 * kKeptEntries)
        m_history.erase(m_history.begin(), m_history.end() - kKeptEntries);
}

int32_t CClassifiedObject::TotalVotes() const {
    return cv::saturate_cast<int32_t>(int64_t(m_iCarVotes) + m_iPersonVotes + m_iUnknownVotes);
}

// Not a plain getter: depending on the type it recomputes and stores the confidence, and for
// kClassifierQuillo the class as well. Either output may be null.
void CClassifiedObject::GetClassAndConfidence(int32_t type, int32_t* outClass, int32_t* outConfidence) {
    switch (type) {
    case kClassifierQuillo:
        ComputeHistoryConfidence();
        break;
    case kClassifierPeople:
    case kClassifierVehicle:
    case kClassifierUnknown:
        break;  // the vote stored class and confidence
    default: {
        // Confidence is the share of votes for the class already chosen, so six person votes of
        // eight give 75. During the first four votes the class is reported with confidence 0.
        const int64_t total = int64_t(m_iCarVotes) + m_iPersonVotes + m_iUnknownVotes;
        const int64_t k = m_iClass == kClassPerson ? m_iPersonVotes
                          : m_iClass == kClassCar  ? m_iCarVotes
                                                   : m_iUnknownVotes;
        m_iConfidence = voteConfidence(k, total);
        break;
    }
    }
    if (outClass) *outClass = m_iClass;
    if (outConfidence) *outConfidence = m_iConfidence;
}

// Derives class and confidence from the history, newest entry first. It also reads the class and
// confidence left by the previous call, so calling it again on the same history can change the
// result. An empty history leaves both untouched.
void CClassifiedObject::ComputeHistoryConfidence() {
    if (m_history.empty()) return;
    double wp = 0, sp = 0, wc = 0, sc = 0;
    int np = 0, nc = 0, m = 0;
    const size_t n = m_history.size();
    for (size_t i = 0; i < n && i < size_t(kWeights); ++i) {
        const ClassHistoryEntry& e = m_history[n - 1 - i];
        const double w = m_dWeights[i];
        if (e.m_iClass == kClassPerson) {
            wp += w;
            sp += w * e.m_iConfidence;
            ++np;
        } else if (e.m_iClass == kClassCar) {
            wc += w;
            sc += w * e.m_iConfidence;
            ++nc;
        }
        // Unknown entries count here but in neither class, so they lower both confidences.
        ++m;
    }
    // The weighted mean confidence of a class times its share of the entries. Four person entries
    // at 80 and one car entry at 60 give 4 * 80 / 5 = 64 against 60 / 5 = 12, before truncation.
    // The guards avoid dividing by zero when a class is absent.
    int32_t cp = wp > 0 ? truncToInt32(np * sp / wp / m) : 0;
    int32_t cc = wc > 0 ? truncToInt32(nc * sc / wc / m) : 0;

    // A change of mind is damped by the confidence held so far.
    const int32_t newest = m_history.back().m_iClass;
    const double held = 100 - m_iConfidence;
    constexpr double kDamp = 1 - 0.7;
    // Held as Car at 60 with a new Person entry, np = 2, nc = 3 and cp = 30: 2 * 1.4 / 5 * 30 + 40
    // * 0.3 = 28.8, so cp becomes 28. The newest entry is itself counted, so np + nc is at least
    // 1.
    if (m_iClass == kClassCar && newest == kClassPerson)
        cp = truncToInt32(np * 1.4 / (np + nc) * cp + held * kDamp);
    else if (m_iClass == kClassPerson && newest == kClassCar)
        cc = truncToInt32(nc * 0.7 / (np + nc) * cc + held * kDamp);

    // A class must lead by more than half again: 45 against 30 is still Unknown, 46 against 30
    // wins.
    const int32_t cls = cc > 1.5 * cp ? kClassCar : cp > 1.5 * cc ? kClassPerson : kClassUnknown;
    // A verdict needs at least five entries, two of them of one class; until then the object is
    // Unknown at 100. An undecided verdict gets what the stronger class leaves over, so 45 against
    // 30 gives Unknown at 55.
    if (m > 4 && (nc >= 2 || np >= 2)) {
        m_iClass = cls;
        m_iConfidence = cls == kClassPerson ? cp : cls == kClassCar ? cc : 100 - std::max(cc, cp);
    } else {
        m_iClass = kClassUnknown;
        m_iConfidence = 100;
    }
}

// --- classifier -----------------------------------------------------------------

CClassifier::CClassifier(int32_t type, DllConfigDataAlg_5_0* cfg) : m_pConfig(cfg), m_iType(type) {
    // Read once here, so changing the setting affects just classifiers built afterwards.
    m_bShowTempResult = IRegisterableTemplate<IResourceAccessor>::Instance()->GetInt("Main", "ShowTempResult", 0) != 0;
}

CClassifier::~CClassifier() = default;

// The order matters: the observation is stored first, UpdateClass then votes on it, and the answer
// is read last. A null frame is accepted; the record then holds no pixels and DrawDebug draws
// nothing.
void CClassifier::Classify(int32_t id, const IppiRect* rect, DllData* frame, int64_t time, int32_t* outClass,
                           int32_t* outConfidence, int32_t objectCount, void* bgModel, const cv::Mat* frameImage) {
    m_pFrame = frame;
    auto it = m_records.find(id);
    if (it != m_records.end()) {
        m_pCurrent = it->second.get();
        // Two identical path entries per later observation: the path's
        // readers count entries on that scale.
        for (int i = 0; i < 2; ++i)
            m_pCurrent->AddObservation(rect, frame ? frame->GetImage() : nullptr, time, bgModel, frameImage);
    } else {
        auto record = std::make_unique<CClassifiedObject>(id, rect, frame ? frame->GetImage() : nullptr, time,
                                                          bgModel, frameImage);
        // Taken before the move; the record stays at the same address when the map takes
        // ownership, so the pointer remains valid.
        m_pCurrent = record.get();
        m_records.emplace(id, std::move(record));
    }
    UpdateClass(objectCount);
    m_pCurrent->GetClassAndConfidence(m_iType, outClass, outConfidence);
    if (m_bShowTempResult) DrawDebug(frame, &m_pCurrent->m_iClass, &m_pCurrent->m_iConfidence);
}

void CClassifier::RemoveObject(int32_t id) {
    auto it = m_records.find(id);
    if (it == m_records.end()) return;
    // The current pointer does not own the record, so it is cleared before the erase would leave
    // it dangling. An unknown id is ignored.
    if (m_pCurrent == it->second.get()) m_pCurrent = nullptr;
    m_records.erase(it);
}

void CClassifier::SaveClassificationStats(int64_t /*nowSecs*/, bool /*force*/) {}
void CClassifier::ResetClassificationStats() {}
void CClassifier::LoadClassificationStats() {}

// Later votes take their perspective length from the new configuration; votes already cast are
// kept.
void CClassifier::SetCameraModel(DllConfigDataAlg_5_0* cfg, CCameraModel* model) {
    m_pConfig = cfg;
    m_pCameraModel = model;
}

void CClassifier::DrawDebug(DllData* frame, int32_t* cls, int32_t* confidence) {
    if (!frame || !m_pCurrent || !cls || !confidence) return;
    const IppiRect& r = m_pCurrent->m_obsRect;
    const uint32_t colour = *cls == kClassCar ? 0xff00ffu : *cls == kClassPerson ? 0x0000ffu : 0x00ff00u;
    // Far edges are summed in 64 bits, then clamped by toShort to the 16-bit drawing coordinates.
    const int64_t x = r.x, y = r.y, x2 = int64_t(r.x) + r.width, y2 = int64_t(r.y) + r.height;
    CDecorationInfo* deco = frame->GetDecorationInfo();
    deco->AddLine(toShort(x), toShort(y), toShort(x2), toShort(y2), colour, 1);
    deco->AddLine(toShort(x2), toShort(y), toShort(x), toShort(y2), colour, 1);
    const char letter = *cls == kClassUnknown ? 'U' : *cls == kClassCar ? 'C' : *cls == kClassPerson ? 'P' : 'O';
    char text[16];
    // The longest text is a letter, a comma, an 11-character int and the terminator, 14 bytes in
    // all.
    std::snprintf(text, sizeof text, "%c,%d", letter, static_cast<int>(*confidence));
    deco->AddText(text, toShort(x2), toShort(y2), 0x00ff00u, 0);
}

// Casts one vote per call, then chooses the class again from all votes so far.
void CClassifier::UpdateClass(int32_t /*objectCount*/) {
    CClassifiedObject* rec = m_pCurrent;
    if (!rec) return;
    const IppiRect r = GetLastRect();
    // Without a configuration there is no perspective: the size measure is 0.
    const int p = m_pConfig ? m_pConfig->GetPerspectiveLength(cv::saturate_cast<int>(int64_t(r.y) + r.height)) : 0;
    const double n = Normalize(r, double(p));
    // An empty rectangle measures 0 and votes Unknown whatever its aspect.
    const double a = r.width != 0 ? double(r.height) / double(r.width) : 0.0;
    // With n = 0.2, a 20 x 40 rectangle (aspect 2) votes Person and a 40 x 20 one (aspect 0.5)
    // votes Car. A tall one with n = 0.6 is too large for a person and votes Car too; n of 0.05 or
    // less votes Unknown.
    if (a >= 0.8 && n > 0.05 && n < 0.5)
        ++rec->m_iPersonVotes;
    else if (n > 0.05)
        ++rec->m_iCarVotes;
    else
        ++rec->m_iUnknownVotes;

    const int64_t c = rec->m_iCarVotes, pv = rec->m_iPersonVotes, u = rec->m_iUnknownVotes;
    // Not a simple majority, and the halves round down. Three car votes need five person votes to
    // lose, since 3 * 3 / 2 = 4 and four is not more. Unknown votes weigh half: 3 car and 5
    // unknown give Car, at a confidence of 37.
    if (pv > 3 * c / 2 && pv > u / 2)
        rec->m_iClass = kClassPerson;
    else if (c > u / 2)
        rec->m_iClass = kClassCar;
    else
        rec->m_iClass = kClassUnknown;
}

// Returns an empty rectangle when there is no current record or its path is empty, so callers need
// no check of their own.
IppiRect CClassifier::GetLastRect() const {
    if (!m_pCurrent || m_pCurrent->m_path.empty()) return IppiRect{0, 0, 0, 0};
    return m_pCurrent->m_path.back().m_rect;
}

}  // namespace lensward
