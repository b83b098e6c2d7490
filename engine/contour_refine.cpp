// Contour path of the motion step (Outdoor run mode): wide components are cut
// into people, close ones merged, then boxes small for their distance are
// dropped, every rectangle is tightened to the part of its column profile that
// carries the object, sparse boxes are shrunk from the sides, and the
// survivors get the snow test and their colour histogram.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/contour_path.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

using img::clampToInt32;

namespace {

// Mass of the profile over [lo, hi] divided by the area of a box of width w
// and height h.
inline double profileFill(const ComponentShape& s, int64_t lo, int64_t hi, int64_t w, int64_t h) {
    const int64_t mass = s.CountInRange(clampToInt32(lo), clampToInt32(hi));
    return static_cast<double>(mass) / (static_cast<double>(w) * h);
}

// Profile mass beyond the candidate column against a block of the
// candidate's own height over `span` columns: within -25 % and +20 %, or a
// fringe column low enough to take at once.
inline bool edgeColumn(int64_t mass, int32_t count, int64_t span, int32_t low) {
    const double block = static_cast<double>(count) * static_cast<double>(span);
    const double m = static_cast<double>(mass);
    return (m <= 1.2 * block && 0.75 * block <= m) || count <= low;
}

}  // namespace

int32_t TrackerBaseEngine::contourPerspective(int32_t row) {
    if (!m_pConfig) return 1;
    const int32_t P = m_pConfig->GetPerspectiveLength(row);
    if (P >= 1) return P;
    if (!m_bPerspectiveLogged)
        Log(2, 0, "TrackerBaseEngine: perspective length %d at row %d, taken as 1", P, row);
    m_bPerspectiveLogged = true;
    return 1;
}

IppiRect TrackerBaseEngine::ComputeProfileBounds(ConnectedComponent* c) {
    if (!c) return IppiRect{0, 0, 0, 0};
    const ComponentShape& s = c->m_shape;
    const size_t n = profileLength(s);
    if (n < 8) return c->m_rect;
    const auto& col = s.m_columns;

    const int32_t maxC = profileMax(s);
    const int32_t thL = maxC / 4 >= 20 ? maxC / 4 : maxC / 2;
    const int32_t thR = maxC / 4;
    const int32_t low = maxC < 80 ? 4 : maxC / 16;
    IppiRect box{0, 0, 0, 0};

    // Left edge: the running sum stops at the first column above thL (that
    // column included); without one it covers the whole profile.
    int64_t S = 0;
    size_t i0 = 0;
    for (size_t i = 0; i < n; ++i) {
        S += col[i].count;
        if (col[i].count > thL) {
            i0 = i;
            break;
        }
    }
    size_t uL = 0;
    for (size_t u = i0; u != 0; --u) {
        if (edgeColumn(S, col[u].count, static_cast<int64_t>(u), low)) {
            uL = u;
            box = partRect(s, u, n - 1);
            break;
        }
        S -= col[u].count;
    }
    if (box.width == 0 || box.height == 0) box = c->m_rect;

    // Right edge, mirrored: the sum runs from the last column down to column 1.
    S = 0;
    size_t i1 = i0;
    for (size_t v = n - 1; v >= 1; --v) {
        S += col[v].count;
        if (col[v].count > thR) {
            i1 = v;
            break;
        }
    }
    for (size_t v = i1; v < n; ++v) {
        if (edgeColumn(S, col[v].count, static_cast<int64_t>(n - v), low)) {
            box.width = clampToInt32(int64_t{col[v].x} - box.x);
            profileRows(s, uL, v, &box.y, &box.height);
            break;
        }
        S -= col[v].count;
    }
    if (box.width < 2 || box.height < 2) box = c->m_rect;
    return box;
}

void TrackerBaseEngine::RefineComponents(FrameWork* fw) {
    if (!fw) return;
    std::vector<ConnectedComponent>& cs = fw->m_components;
    const int W = m_iWidth, H = m_iHeight;

    SplitObjects(fw);
    Log(kContourTrace, 0, "Rects after SplitObjects");
    LogComponentCount(fw);
    mergeRectangles(fw);
    Log(kContourTrace, 0, "Rects after mergeRectangles");
    LogComponentCount(fw);

    // Boxes too small for their distance or for the smallest object size.
    const int64_t minW = std::max<int64_t>(5, m_iSmallestObjectSize);
    const int64_t minH = std::max<int64_t>(5, int64_t{2} * m_iSmallestObjectSize);
    cs.erase(std::remove_if(cs.begin(), cs.end(),
                            [&](const ConnectedComponent& c) {
                                const IppiRect& r = c.m_rect;
                                const int32_t P = contourPerspective(rectBottom(r));
                                return r.width < P / 20 || r.height < P / 10 || r.width < minW || r.height < minH;
                            }),
             cs.end());
    Log(kContourTrace, 0, "Rects after deleting small rects");
    LogComponentCount(fw);

    // Erasing by position, done as one compaction: the survivors keep their
    // order and each erased component's successor is examined next.
    size_t kept = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
        ConnectedComponent& c = cs[i];
        const IppiRect B = ComputeProfileBounds(&c);
        if (B.width != 0 && B.height != 0) c.m_rect = B;
        const int32_t x = c.m_rect.x, w = c.m_rect.width, h = c.m_rect.height;
        const ComponentShape& s = c.m_shape;
        // Decision: a box without area has no fill (0) rather than a division by zero.
        const double f = int64_t{w} * h > 0 ? static_cast<double>(s.m_nCount) / (static_cast<double>(w) * h) : 0.0;

        bool erase = int64_t{100} * w > int64_t{W} * m_iDeleteObjSize || int64_t{100} * h > int64_t{H} * m_iDeleteObjSize;
        double best = f;
        const int32_t step = w / 10;
        // Decision: a box under 10 columns has no whole shrink step (s = 0) and
        // keeps its width; its fill alone decides below.
        if (!erase && 100 * f < 10 && step > 0) {
            double prev = f;
            for (int k = 1; k <= 8; ++k) {
                const int64_t left = int64_t{x} + int64_t{k} * step, width = int64_t{w} - int64_t{k} * step;
                const double r = profileFill(s, left, int64_t{x} + w, width, h);
                if (r < prev || r < best) break;
                prev = r;
                if (100 * r > 10) {
                    c.m_rect.x = static_cast<int32_t>(left);
                    c.m_rect.width = static_cast<int32_t>(width);
                    best = r;
                    if (100 * profileFill(s, left, left + step, step, h) >= 10) break;
                }
            }
            const int64_t rx = c.m_rect.x, rw = c.m_rect.width;
            prev = best;
            for (int k = 1; k <= 8 && c.m_rect.width > 2 * step; ++k) {
                const int64_t right = rx + rw - int64_t{k} * step, width = rw - int64_t{k} * step;
                const double r = profileFill(s, rx, right, width, h);
                if (r < prev || r < best) break;
                prev = r;
                if (100 * r > 10) {
                    c.m_rect.width = static_cast<int32_t>(width);
                    best = r;
                    if (100 * profileFill(s, right - step, right, step, h) >= 10) break;
                }
            }
        }
        if (!erase && 100 * best < 10) erase = true;
        if (!erase && m_bSnow && CheckSnow(&c, fw)) erase = true;
        if (erase) continue;
        ComputeColourHistogram(&c, fw);
        if (kept != i) cs[kept] = std::move(c);
        ++kept;
    }
    cs.resize(kept);
    Log(kContourTrace, 0, "Rects after Little Motion Check");
    LogComponentCount(fw);
}

}  // namespace lensward
