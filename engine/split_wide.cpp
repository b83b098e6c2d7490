// Splitting of components much wider than one person at their distance (a
// group walking side by side, people and their shadows): the low fringe left
// of the profile is trimmed, then the profile is cut at its valleys.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/contour_path.h"
#include "engine/tracker_base_engine.h"
#include "imaging/imaging.h"

namespace lensward {

using img::clampToInt32;

void TrackerBaseEngine::SplitObjects(FrameWork* fw) {
    if (!fw) return;
    std::vector<ConnectedComponent>& cs = fw->m_components;
    std::vector<size_t> starts, ends;
    std::vector<ConnectedComponent> parts;
    // By index: the parts appended below are visited in the same pass.
    for (size_t i = 0; i < cs.size(); ++i) {
        ConnectedComponent& c = cs[i];
        ComponentShape& s = c.m_shape;
        if (profileLength(s) < 8) continue;
        const IppiRect r = c.m_rect;
        const int32_t P = contourPerspective(rectBottom(r));
        const int32_t ph = personHeight(P), pw = personWidth(P);
        const double w = r.width, h = r.height;
        if (!((h > 1.15 * ph && w > 1.5 * pw) || (h > 0.8 * ph && w > 2.5 * pw))) continue;

        const int32_t maxC = profileMax(s);
        const int32_t T = std::min(maxC < 36 ? 8 : maxC / 4, ph / 4);

        // Left trim to the profile's tight box, split or not.
        const IppiRect B = ComputeProfileBounds(&c);
        if (B.x > r.x) {
            const int64_t drop = int64_t{B.x} - r.x;
            if (drop <= static_cast<int64_t>(s.m_columns.size())) s.DropFront(static_cast<int32_t>(drop));
            c.m_rect.width = clampToInt32(int64_t{r.width} + r.x - B.x);
            c.m_rect.x = B.x;
        }

        // Valleys: a run ends where the profile falls below T after rising
        // above a quarter of the largest count; the next starts where it rises
        // above T again.
        const size_t n = profileLength(s);
        const auto& col = s.m_columns;
        const double quarter = 0.25 * maxC;
        starts.clear();
        ends.clear();
        bool inside = true;
        int32_t m = 0;
        for (size_t k = 1; k < n; ++k) {
            const int32_t before = col[k - 1].count, now = col[k].count;
            if (inside) {
                if (before >= T && now < T) {
                    if (m > quarter) {
                        ends.push_back(k);
                        m = 0;
                        inside = false;
                    }
                } else {
                    m = std::max(m, now);
                }
            } else if (before <= T && now > T) {
                starts.push_back(k);
                inside = true;
            }
        }
        if (inside) {
            if (m > quarter)
                ends.push_back(n - 1);
            else if (!starts.empty())
                starts.pop_back();
        }
        if (starts.empty() || ends.empty() || starts.size() + 1 != ends.size()) continue;

        // The first and the middle parts become new components; the last one
        // stays in this component.
        const size_t q = ends.size();
        parts.clear();
        for (size_t j = 0; j + 1 < q; ++j) {
            const size_t a = j == 0 ? 0 : starts[j - 1], e = ends[j];
            ConnectedComponent part;
            part.m_rect = partRect(s, a, e);
            part.m_seed = c.m_seed;
            part.m_shape.Slice(s, static_cast<int32_t>(a), static_cast<int32_t>(e));
            parts.push_back(std::move(part));
        }
        const size_t last = starts[q - 2];
        c.m_rect = partRect(s, last, n - 1);
        s.DropFront(static_cast<int32_t>(last));
        // Appending invalidates c and s: nothing of them is used after this.
        for (ConnectedComponent& p : parts) cs.push_back(std::move(p));
    }
}

}  // namespace lensward
