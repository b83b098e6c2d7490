// Outdoor-mode matching: the match test of one component against one alarm
// object, the two assignment strategies (one global score matrix with several
// objects per component, or each component's own best object), the
// continuation of a matched object and the start of new objects.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/contour_path.h"
#include "engine/greedy_assignment.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

using img::truncToInt32;

namespace {

constexpr uint32_t kLogMatch = 8;
constexpr uint32_t kLogScores = 0x800;
constexpr uint32_t kLogDetail = 0x40;
constexpr double kMinAssignScore = 0.01;   // greedy assignment stops at this score
constexpr double kSharedScoreFactor = 0.8; // a taken component is worth less to the next object
constexpr int64_t kReplaceAfterSeconds = 3;

// Smaller over larger; two zero sizes agree not at all (instead of 0 / 0).
double sizeAgreement(double a, double b) {
    const double hi = std::max(a, b);
    return hi > 0.0 ? std::min(a, b) / hi : 0.0;
}

// r moved by whole pixels, kept inside the 32-bit range.
IppiRect shifted(IppiRect r, double dx, double dy) {
    r.x = truncToInt32(r.x + dx);
    r.y = truncToInt32(r.y + dy);
    return r;
}

// Squares above 2^31 - 1 saturate there (any offset inside an image is exact).
int32_t squareSat(int64_t d) {
    const int64_t a = std::llabs(d);
    return a > 46340 ? INT32_MAX : static_cast<int32_t>(a * a);
}

// Colour centroid of a 64-bin histogram (bin 16r + 4g + b), in bin units 0 to 3.
void colourCentroid(const float (&h)[64], double* r, double* g, double* b) {
    double cr = 0.0, cg = 0.0, cb = 0.0;
    for (int bin = 0; bin < 64; ++bin) {
        cr += h[bin] * (bin >> 4);
        cg += h[bin] * ((bin >> 2) & 3);
        cb += h[bin] * (bin & 3);
    }
    *r = cr;
    *g = cg;
    *b = cb;
}

}  // namespace

void alarmInfo::MinRectDistances(const IppiRect& a, const IppiRect& b, int32_t* mx, int32_t* my) {
    const int64_t left = static_cast<int64_t>(a.x) - b.x;
    const int64_t right = (static_cast<int64_t>(a.x) + a.width) - (static_cast<int64_t>(b.x) + b.width);
    const int64_t top = static_cast<int64_t>(a.y) - b.y;
    const int64_t bottom = (static_cast<int64_t>(a.y) + a.height) - (static_cast<int64_t>(b.y) + b.height);
    *mx = std::min({*mx, squareSat(left), squareSat(right), squareSat((left + right) / 2)});
    *my = std::min({*my, squareSat(top), squareSat(bottom), squareSat((top + bottom) / 2)});
}

bool alarmInfo::Match(const ConnectedComponent* comp, bool bgModelling, int32_t perspectiveLength, double rate,
                      int32_t frameNumber, int32_t* matchType, double* score, double* distance) {
    int32_t type = kMatchNone;
    double sc = 0.0, dist = 0.0;
    auto give = [&](bool matched) {
        if (matchType) *matchType = type;
        if (score) *score = sc;
        if (distance) *distance = dist;
        return matched;
    };
    if (!comp || m_path.empty()) return give(false);
    const IppiRect& cr = comp->m_rect;
    const IppiRect L = m_path.back().m_rect;
    const TrackerBaseEngine* e = Engine();

    // 1. Started or continued in this frame, or unseen for too long. A gap
    // below 0 (the frame numbering restarted) matches nothing either.
    const int64_t gap = static_cast<int64_t>(frameNumber) - m_iLastFrame;
    const double G = std::trunc(10.0 * rate);
    const double halfG = std::trunc(G / 2.0);
    if (gap <= 0 || !(gap <= G)) return give(false);

    // 2-3. Size agreement in units of the perspective length.
    const double P = std::max(perspectiveLength, 1);
    const double cw = cr.width / P, ch = cr.height / P;
    const double WR = std::max(sizeAgreement(cw, m_dWidthRatio), sizeAgreement(cw, L.width / P));
    const double HR = std::max(sizeAgreement(ch, m_dHeightRatio), sizeAgreement(ch, L.height / P));
    const int32_t half = static_cast<int32_t>((static_cast<int64_t>(L.width) + L.height) / 2);
    const double D3 = 3.0 * half;
    double limit = P / rate;

    // 4. Distance to the places the object may have moved to.
    const double g = static_cast<double>(gap);
    int32_t mx = INT32_MAX, my = INT32_MAX;
    MinRectDistances(cr, shifted(L, m_iLastSpeedX * g, m_iLastSpeedY * g), &mx, &my);
    MinRectDistances(cr, PredictRect(frameNumber), &mx, &my);
    if (m_bMerged) {
        MinRectDistances(cr, shifted(L, m_iMergeSpeedX * g, m_iMergeSpeedY * g), &mx, &my);
        MinRectDistances(cr, shifted(L, std::trunc(m_dMergeAvgSpeedX * g), std::trunc(m_dMergeAvgSpeedY * g)), &mx,
                         &my);
    }
    dist = std::sqrt(static_cast<double>(static_cast<int64_t>(mx) + my));

    // 5. Boats move slowly and stay in place.
    if (e && e->m_bBoats && dist > 10.0 && !(RectanglesOverlap(cr, L, 0) && m_path.size() >= 5)) {
        Log(kLogScores, 0, "%3d      Dst: %6.2f fails for boats", m_iID, dist);
        return give(false);
    }

    // 6-7.
    if (dist <= D3 && dist <= limit)
        Log(kLogScores, 0,
            "%3d      Dst: %6.2f DstX: %6d DstY: %6d Prsp: %6.2f WR: %6.3f HR: %6.3f ASp: %5.1f,%5.1f LSp: %3d,%3d",
            m_iID, dist, mx, my, limit, WR, HR, m_avgSpeedX, m_avgSpeedY, m_iLastSpeedX, m_iLastSpeedY);
    if (m_path.size() > 3) limit *= 0.5;
    if (gap < 2)
        limit *= 0.35;
    else if (gap < 4)
        limit *= 0.6;
    // A zero-size newest rectangle (D3 = 0) is close only at distance 0.
    const double closeness = 1.0 - dist / std::max(D3, 1.0);

    // 8. Frame differencing: closeness and size only.
    if (!bgModelling) {
        sc = 0.15 * HR + 0.15 * WR + 0.7 * closeness;
        if (dist <= limit && dist <= D3 && gap <= halfG)
            type = kMatchGood;
        else if (RectanglesOverlap(cr, L, -1) && gap <= halfG)
            type = kMatchOverlap;
        else if (dist <= 0.5 * limit && dist <= D3 && gap <= G)
            type = kMatchWeak;
        else
            return give(false);
        return give(true);
    }

    // 9. With a background model: recency and, while merged, colour count too.
    sc = 0.1 * WR + 0.1 * HR + 0.4 * closeness + 0.4 * (1.0 / g);
    Log(kLogScores, 0, "%3d Score: %5.2f Dist: %6.3f", m_iID, sc, dist);
    if (m_bMerged) {
        double cR = 0.0, cG = 0.0, cB = 0.0;
        colourCentroid(comp->m_fHistogram, &cR, &cG, &cB);
        const double dR = m_dMergeColourR - cR, dG = m_dMergeColourG - cG, dB = m_dMergeColourB - cB;
        const double colourCloseness = 1.0 - std::sqrt(dR * dR + dG * dG + dB * dB) / std::sqrt(27.0);
        sc = 0.05 * WR + 0.05 * HR + 0.4 * closeness + 0.2 * (1.0 / g) + 0.3 * colourCloseness;
        Log(kLogScores, 0,
            "%3d Merge Score: %5.2f (%5.5f %5.5f %5.5f %5.5f %5.5f) (RGB %5.5f %5.5f %5.5f) (RGB %5.5f %5.5f %5.5f)",
            m_iID, sc, WR, HR, closeness, 1.0 / g, colourCloseness, cR, cG, cB, m_dMergeColourR, m_dMergeColourG,
            m_dMergeColourB);
    }
    if (m_path.size() > 3 && m_dAvgScore > sc + 0.46) {
        Log(kLogScores, 0, "%3d Score failed: %5.3f %5.3f", m_iID, m_dAvgScore, sc);
        return give(false);
    }
    const double colourScore = std::fabs(comp->MnY - MnY) / 30.0 + std::fabs(comp->MnU - MnU) / 30.0 +
                               std::fabs(comp->MnV - MnV) / 30.0 + std::fabs(comp->MnE - MnE) / 10.0;
    Log(kLogScores, 0, "%3d Colour score: %5.2f", m_iID, colourScore);
    if (colourScore > 4.0) return give(false);

    const double r1 = m_pContext ? m_pContext->m_dMatchRatio1 : 0.33;
    const double r2 = m_pContext ? m_pContext->m_dMatchRatio2 : 0.55;
    if (dist <= D3 && dist <= limit && ((WR >= r1 && HR >= r2) || (WR >= r2 && HR >= r1))) {
        if (gap <= halfG || (WR >= 0.75 && HR >= 0.75 && gap <= G))
            type = kMatchGood;
        else if (dist <= 0.5 * limit)
            type = kMatchWeak;
        else
            return give(false);
    } else if (WR >= 0.3 && HR >= 0.3 && halfG < gap && gap <= G && dist < half) {
        Log(kLogScores, 0, "%3d Stationary WR: %6.3f HR: %6.3f Fr: %2d", m_iID, WR, HR, static_cast<int>(gap));
        type = kMatchWeak;
    } else if (WR >= 0.7 && HR >= 0.7 && gap <= G && RectanglesOverlap(cr, L, -(std::min(L.width, L.height) / 4))) {
        Log(kLogScores, 0, "%3d Overlap WR: %6.3f HR: %6.3f Fr: %2d", m_iID, WR, HR, static_cast<int>(gap));
        type = kMatchOverlap;
    } else {
        return give(false);
    }
    return give(true);
}

int32_t TrackerBaseEngine::poolIndexOf(const alarmInfo* a) const {
    const uint32_t inUse = alarmsInUse();
    const auto at = std::find(m_pool, m_pool + inUse, a);
    return at == m_pool + inUse ? -1 : static_cast<int32_t>(at - m_pool);
}

const cv::Mat* TrackerBaseEngine::oldestRingFrame(const FrameWork* fw) const {
    if (!fw || m_ring.size() != static_cast<size_t>(kRingSize) || fw->m_iRingIndex < 0 ||
        fw->m_iRingIndex >= kRingSize)
        return nullptr;
    return &m_ring[static_cast<size_t>((fw->m_iRingIndex + 1) % kRingSize)];
}

std::vector<double> TrackerBaseEngine::genMatchedScores(FrameWork* fw) {
    const size_t nc = fw ? fw->m_components.size() : 0;
    const size_t no = alarmsInUse();
    std::vector<double> S(no * nc, 0.0);
    for (size_t j = 0; j < nc; ++j) {
        const ConnectedComponent& c = fw->m_components[j];
        const int32_t P = contourPerspective(rectBottom(c.m_rect));
        for (size_t i = 0; i < no; ++i) {
            int32_t type = kMatchNone;
            double score = 0.0, dist = 0.0;
            if (m_pool[i]->Match(&c, fw->m_bBgModelling, P, m_dRate, m_iFrameNumber, &type, &score, &dist))
                S[i * nc + j] = score;
        }
    }
    return S;
}

int32_t TrackerBaseEngine::FindBestMatch(ConnectedComponent* c, bool bgModelling, double* score) {
    int32_t best = -1, bestType = kMatchNone;
    double bestScore = 0.0, bestDist = 0.0;
    const int32_t P = c ? contourPerspective(rectBottom(c->m_rect)) : 1;
    const uint32_t inUse = c ? alarmsInUse() : 0;
    for (uint32_t i = 0; i < inUse; ++i) {
        alarmInfo* a = m_pool[i];
        int32_t type = kMatchNone;
        double s = 0.0, d = 0.0;
        if (!a->Match(c, bgModelling, P, m_dRate, m_iFrameNumber, &type, &s, &d)) continue;
        const IppiRect L = a->NewestRect();
        Log(kLogMatch, 0, "    #%2d (%3d, %3d) %3d x %3d  Ty:%d  Sc:%6.3f  Dist:%6.3f", a->m_iID, L.x, L.y, L.width,
            L.height, type, s, d);
        bool take = type < bestType;
        if (type == bestType) take = (type == kMatchGood && bgModelling) ? s > bestScore : d < bestDist;
        if (take) {
            best = static_cast<int32_t>(i);
            bestType = type;
            bestScore = s;
            bestDist = d;
        }
    }
    Log(kLogMatch, 0, "    Best: %2d  Dist: %6.2f  Ratio: %6.3f", best >= 0 ? m_pool[best]->m_iID : -1, bestDist,
        bestDist / P);
    if (score) *score = bestScore;
    return best;
}

void TrackerBaseEngine::writeObjectElement(alarmInfo* a, bool leaving, bool backgroundChanged, FrameWork* fw) {
    std::string element;
    a->WriteObjectXML(element, leaving, backgroundChanged, fw->m_llSeconds);
    if (fw->m_pData) fw->m_pData->AppendXML(element.c_str());
    m_reportedIds.push_back(a->m_iID);
}

void TrackerBaseEngine::continueObject(alarmInfo* a, ConnectedComponent* c, double score, int32_t objectCount,
                                       int32_t logComponent, FrameWork* fw) {
    const bool detail = (GetFileLogLevelCore() & kLogDetail) != 0;
    std::string line;
    auto element = [&] {
        writeObjectElement(a, a->m_bLeaving, false, fw);
        if (detail)
            Log(kLogDetail, 0, "%s", a->FormatDebugLine(line, m_iFrameNumber, m_iFrameNumber, fw->m_llSeconds).c_str());
    };
    // a. An object not reported yet is written once with its state before the update.
    if (!a->m_bReported) element();
    if (logComponent >= 0) Log(kLogMatch, 0, "%2d -> %3d", logComponent, a->m_iID);
    // b-c.
    a->Update(c, m_iFrameNumber, contourPerspective(rectBottom(c->m_rect)), score, fw);
    a->Classify(m_pConfig, objectCount, fw->m_pData, fw->m_llSeconds, m_pBgModel, oldestRingFrame(fw));
    // d. The background test runs (and counts into the record) only while
    // the first two conditions hold.
    if (a->m_iCountS == 0 && a->m_iCountC < 5 && BackgroundChanged(a, fw, true) && a->m_iCountD >= 3)
        a->m_bLeaving = true;
    // e.
    element();
}

void TrackerBaseEngine::matchEachComponent(FrameWork* fw) {
    std::vector<ConnectedComponent>& comps = fw->m_components;
    struct Candidate {
        int32_t comp;
        int32_t object;  // pool index, -1 for none
        double score;
    };
    std::vector<Candidate> cands;
    // 1. No objects are followed while the engine learns.
    if (m_iState != kStateLearning) {
        cands.reserve(comps.size());
        for (size_t j = 0; j < comps.size(); ++j) {
            const IppiRect& r = comps[j].m_rect;
            Log(kLogMatch, 0, "  %2d (%3d, %3d) %3d x %3d - (%3d, %3d)", static_cast<int>(j), r.x, r.y, r.width,
                r.height, r.x + r.width, r.y + r.height);
            double s = 0.0;
            const int32_t o = FindBestMatch(&comps[j], fw->m_bBgModelling, &s);
            cands.push_back({static_cast<int32_t>(j), o, s});
        }
    }
    // 2.
    const uint32_t inUse = alarmsInUse();
    int32_t confirmed = 0;
    for (uint32_t i = 0; i < inUse; ++i) confirmed += m_pool[i]->m_bConfirmed ? 1 : 0;

    // Candidates other than `taken` that name pool index `object` look again.
    auto searchAgain = [&](size_t taken, int32_t object) {
        for (size_t k = 0; k < cands.size(); ++k) {
            if (k == taken || cands[k].object != object) continue;
            Log(kLogMatch, 0, "Searching for %d again", cands[k].comp);
            cands[k].object = FindBestMatch(&comps[static_cast<size_t>(cands[k].comp)], fw->m_bBgModelling,
                                            &cands[k].score);
        }
    };

    // 3. Highest score first.
    while (!cands.empty()) {
        size_t t = 0;
        double best = 0.0;
        for (size_t k = 0; k < cands.size(); ++k) {
            if (cands[k].score > best) {
                best = cands[k].score;
                t = k;
            }
        }
        const Candidate cand = cands[t];
        ConnectedComponent* c = &comps[static_cast<size_t>(cand.comp)];
        if (cand.object < 0) {
            alarmInfo* a = AddAlarm(c, fw);
            if (!a) break;
            a->Classify(m_pConfig, confirmed, fw->m_pData, fw->m_llSeconds, m_pBgModel, oldestRingFrame(fw));
            Log(kLogMatch, 0, "%2d -> %3d New", cand.comp, a->m_iID);
            // A full pool re-starts a record in place, which later candidates
            // may still name: they must not continue it in its first frame.
            const int32_t at = poolIndexOf(a);
            if (at >= 0) searchAgain(t, at);
        } else {
            alarmInfo* a = m_pool[cand.object];
            Log(kLogMatch, 0, "%2d -> %3d", cand.comp, a->m_iID);
            continueObject(a, c, cand.score, confirmed, -1, fw);
            searchAgain(t, cand.object);
        }
        cands.erase(cands.begin() + static_cast<ptrdiff_t>(t));
    }
}

void TrackerBaseEngine::matchWithMerging(FrameWork* fw) {
    std::vector<ConnectedComponent>& comps = fw->m_components;
    const size_t nc = comps.size();
    const uint32_t no = alarmsInUse();

    // 1.
    Log(kLogMatch, 0, "pre-genMatchedScores: %d objects and %d tracked objects", static_cast<int>(nc),
        static_cast<int>(no));
    std::vector<double> S = genMatchedScores(fw);
    Log(kLogMatch, 0, "post-genMatchedScores: %d objects and %d tracked objects", static_cast<int>(nc),
        static_cast<int>(no));

    // 2. Greedy: the best pair first; the object is done, its component may
    // still take others at a lower score. Records are held by pointer: a
    // deletion below moves records within the pool.
    std::vector<int32_t> assignedComp(no, -1);
    std::vector<double> assignedScore(no, -1.0);
    std::vector<std::vector<alarmInfo*>> taken(nc);
    Log(kLogMatch, 0, "pre-while-loop:%d objects and %d tracked objects", static_cast<int>(nc), static_cast<int>(no));
    for (const GreedyPick& p : assignGreedily(S, no, nc, kMinAssignScore, kSharedScoreFactor)) {
        taken[p.component].push_back(m_pool[p.object]);
        assignedComp[p.object] = static_cast<int32_t>(p.component);
        assignedScore[p.object] = p.score;
    }

    // 3. Continue every assigned object, merging and unmerging the objects
    // that share a component.
    for (uint32_t i = 0; i < no; ++i) {
        const int32_t j = assignedComp[i];
        if (j < 0) continue;
        alarmInfo* a = m_pool[i];
        const bool shared = taken[static_cast<size_t>(j)].size() > 1;
        if (!a->m_bMerged && shared) {
            a->m_bMerged = true;
            a->m_iMergeSpeedX = a->m_iLastSpeedX;
            a->m_iMergeSpeedY = a->m_iLastSpeedY;
            a->m_dMergeAvgSpeedX = a->m_avgSpeedX;
            a->m_dMergeAvgSpeedY = a->m_avgSpeedY;
            colourCentroid(a->m_fHistogram, &a->m_dMergeColourR, &a->m_dMergeColourG, &a->m_dMergeColourB);
            Log(kLogMatch, 0, "%3d just merged", static_cast<int>(i));
        } else if (a->m_bMerged && !shared) {
            a->m_bMerged = false;
            Log(kLogMatch, 0, "%3d just unmerged", static_cast<int>(i));
        }
        continueObject(a, &comps[static_cast<size_t>(j)], assignedScore[i], 1, j, fw);
    }

    // 4. New objects for the free components; of the objects sharing one
    // component, those whose path has run with the longest one's for more
    // than 3 s are the same object and go.
    const int64_t sharedLimit = 3 * static_cast<int64_t>(m_pConfig ? m_pConfig->m_iFrameRate : 0);
    for (size_t j = 0; j < nc; ++j) {
        std::vector<alarmInfo*>& objs = taken[j];
        if (objs.empty()) {
            alarmInfo* a = AddAlarm(&comps[j], fw);
            if (!a) break;
            Log(kLogMatch, 0, "%2d -> %3d New", static_cast<int>(j), a->m_iID);
            // The component index is passed as the object count, as it always has been.
            a->Classify(m_pConfig, static_cast<int32_t>(j), fw->m_pData, fw->m_llSeconds, m_pBgModel,
                        oldestRingFrame(fw));
            continue;
        }
        if (objs.size() < 2) continue;
        const alarmInfo* keeper = objs[0];
        for (const alarmInfo* o : objs)
            if (o->m_path.size() > keeper->m_path.size()) keeper = o;
        for (alarmInfo* t : objs) {
            if (t == keeper) continue;
            size_t ka = keeper->m_path.size() - 1, kb = t->m_path.size() - 1;
            int64_t same = 0;
            while (ka > 0 && kb > 0 && std::memcmp(&keeper->m_path[ka].m_rect, &t->m_path[kb].m_rect,
                                                   sizeof(IppiRect)) == 0) {
                ++same;
                --ka;
                --kb;
            }
            if (same <= sharedLimit) continue;
            DeleteTrackedObject(fw, poolIndexOf(t), false);
        }
    }
}

std::vector<GreedyPick> assignGreedily(std::vector<double>& S, size_t objects, size_t components, double minScore,
                                       double sharedFactor) {
    // Each row's largest entry (its first among equals) is kept, so that a
    // step rescans only the rows whose best lay in the column just taken:
    // the same picks as scanning the whole matrix at every step.
    struct RowBest {
        double score = 0.0;
        size_t component = 0;
    };
    const size_t nc = components;
    auto bestOf = [&](size_t i) {
        RowBest b;
        for (size_t j = 0; j < nc; ++j)
            if (S[i * nc + j] > b.score) b = {S[i * nc + j], j};
        return b;
    };
    std::vector<RowBest> rows(objects);
    for (size_t i = 0; i < objects; ++i) rows[i] = bestOf(i);
    std::vector<GreedyPick> picks;
    for (;;) {
        // The largest entry, the first in component-major order among equals.
        size_t bi = 0;
        double m = 0.0;
        for (size_t i = 0; i < objects; ++i) {
            const RowBest& r = rows[i];
            if (r.score > m || (r.score == m && m > 0.0 && r.component < rows[bi].component)) {
                m = r.score;
                bi = i;
            }
        }
        if (!(m > minScore)) break;
        const size_t bj = rows[bi].component;
        picks.push_back({bi, bj, m});
        for (size_t i = 0; i < objects; ++i) S[i * nc + bj] *= sharedFactor;
        for (size_t j = 0; j < nc; ++j) S[bi * nc + j] = 0.0;
        rows[bi] = RowBest{};
        for (size_t i = 0; i < objects; ++i)
            if (rows[i].score > 0.0 && rows[i].component == bj) rows[i] = bestOf(i);
    }
    return picks;
}

bool TrackerBaseEngine::MatchObjects(FrameWork* fw) {
    if (!fw) return false;
    if (m_bObjectMerging)
        matchWithMerging(fw);
    else
        matchEachComponent(fw);
    return !fw->m_components.empty();
}

alarmInfo* TrackerBaseEngine::AddAlarm(ConnectedComponent* c, FrameWork* fw) {
    if (!c || !fw) return nullptr;
    alarmInfo* a = nullptr;
    if (m_uAlarmsInUse < kAlarmPoolSize) {
        a = m_pool[m_uAlarmsInUse];
        if (!a) return nullptr;
        ++m_uAlarmsInUse;
    } else {
        // Full: the object that has stood longest makes room, when it has
        // stood for more than 3 s.
        Log(1, 0, "MAX NUMBER OF ALARM OBJECTS REACHED; MAX_NUM_ALARMS=%d", kAlarmPoolSize);
        int32_t oldest = -1;
        int64_t longest = 0;
        for (int32_t i = 0; i < kAlarmPoolSize; ++i) {
            const int64_t unmoved = fw->m_llSeconds - m_pool[i]->m_llLastMoveTime;
            if (oldest < 0 || unmoved > longest) {
                oldest = i;
                longest = unmoved;
            }
        }
        if (oldest < 0 || longest <= kReplaceAfterSeconds) {
            Log(4, 0, "No long standing alarms found. Not adding current alarm to alarm list.");
            return nullptr;
        }
        Log(1, 0, "Alarm index %d has not moved for %d seconds. Replacing this alarm with new alarm.", oldest,
            static_cast<int>(std::min<int64_t>(longest, INT32_MAX)));
        a = m_pool[oldest];
        char text[256];
        std::snprintf(text, sizeof text, "<delete id='%d'/>", a->m_iID);
        if (fw->m_pData) fw->m_pData->AppendXML(text);
        a->Release();
    }
    a->Init(c, m_pConfig, m_iFrameNumber, m_iWidth, m_iHeight, m_iPixelCount, fw);
    // The snapshot is the frame three frames before this one.
    const size_t slot = static_cast<size_t>(((m_iRingIndex - 4) % kRingSize + kRingSize) % kRingSize);
    cv::Mat& snap = a->m_bgSnapshot;
    if (!snap.empty() && slot < m_ring.size() && m_ring[slot].size() == snap.size() && m_ring[slot].type() == snap.type())
        img::copy8u(m_ring[slot].data, static_cast<int>(m_ring[slot].step), snap.data, static_cast<int>(snap.step),
                    snap.cols, snap.rows);
    return a;
}

}  // namespace lensward
