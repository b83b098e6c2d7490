/*
 * Estimates how many pixels a person covers at an image position and tests boxes against that
 * size. The angled model works it out from the configuration's perspective lengths at each query,
 * so the configuration must outlive the model. The overhead model reads the configuration only in
 * Init(), which turns a centre box and four side boxes into slopes that later queries interpolate
 * with. The size tests reach either model through the virtual GetPersonTopLeft(), anchored at the
 * tested box's bottom-right corner.
 */
#include "tracking/camera_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hostapi/config.h"
#include "imaging/imaging.h"

namespace lensward {

using img::clampToInt32;
using img::truncToInt32;

namespace {

// A slope between two example boxes; boxes at the same position give 0 (the
// person size stays constant in that direction).
double slope(int64_t numerator, int64_t denominator) {
    return denominator == 0 ? 0.0 : double(numerator) / double(denominator);
}

constexpr double kPersonHeightDiv = 2.68;   // a person is 5 / 2.68 m tall
constexpr double kPersonWidthDiv = 9.9;     // and 5 / 9.9 m wide,
constexpr double kNearPersonWidthDiv = 6.5;  // 5 / 6.5 m when filling over half the image height
constexpr int32_t kMinAngledSide = 7;
constexpr int32_t kNoConfigSide = 20;
constexpr double kSingularSlope = 1e-9;

}  // namespace

// --- size tests --------------------------------------------------------------

PersonSize CCameraModel::personAtBottomRight(const IppiRect& box) {
    // Only the size is wanted here; the corner is a throwaway. The box's far corner is summed in
    // 64 bits and clamped, so a box near the integer limit cannot overflow.
    IppiPoint tl{0, 0};
    PersonSize s{0, 0};
    GetPersonTopLeft(&tl, clampToInt32(int64_t(box.x) + box.width), clampToInt32(int64_t(box.y) + box.height), &s);
    return s;
}

// Both sides must lie strictly between the limits. For a person 40 wide and 100 high, strict
// accepts widths 31 to 49 and heights 76 to 124; otherwise widths 21 to 59 and heights 51 to 149
// pass.
bool CCameraModel::IsPersonSize(IppiRect box, bool strict) {
    const PersonSize p = personAtBottomRight(box);
    const double lo = strict ? 0.75 : 0.5;
    const double hi = strict ? 1.25 : 1.5;
    const double h = box.height, w = box.width;
    return lo * p.height < h && h < hi * p.height && lo * p.width < w && w < hi * p.width;
}

// Both sides must reach the factor, and equality counts. Strict lowers the factor from 1.5 to
// 1.25, so it accepts more boxes, whereas in IsPersonSize() it accepts fewer.
bool CCameraModel::IsLargerThanPerson(IppiRect box, bool strict) {
    const PersonSize p = personAtBottomRight(box);
    const double f = strict ? 1.25 : 1.5;
    return double(box.height) >= f * p.height && double(box.width) >= f * p.width;
}

// Same factors as IsLargerThanPerson(), but one side reaching its limit is enough, as with a long,
// low box.
bool CCameraModel::IsAnySideLargerThanPerson(IppiRect box, bool strict) {
    const PersonSize p = personAtBottomRight(box);
    const double f = strict ? 1.25 : 1.5;
    return double(box.height) >= f * p.height || double(box.width) >= f * p.width;
}

// One short side is enough. Strict demands a side below a quarter of the person's, not below half,
// so fewer boxes count as smaller.
bool CCameraModel::IsSmallerThanPerson(IppiRect box, bool strict) {
    const PersonSize p = personAtBottomRight(box);
    const double f = strict ? 0.25 : 0.5;
    return double(box.height) < f * p.height || double(box.width) < f * p.width;
}

// --- angled cameras ----------------------------------------------------------

CCameraModel45Deg::CCameraModel45Deg(DllConfigDataAlg_5_0* cfg) { Init(cfg); }

void CCameraModel45Deg::Init(DllConfigDataAlg_5_0* cfg) { m_pConfig = cfg; }

IppiPoint* CCameraModel45Deg::GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) {
    IppiPoint tl;
    if (!m_pConfig) {
        tl = IppiPoint{clampToInt32(int64_t(x) - kNoConfigSide), clampToInt32(int64_t(y) - kNoConfigSide)};
    } else {
        // The perspective length is taken at the bottom row y, where the person stands, and both
        // height and width derive from it.
        const int32_t l = m_pConfig->GetPerspectiveLength(y);
        const int32_t h = truncToInt32(l / kPersonHeightDiv);
        // A person taller than half the image gets the wider proportion. With an analysis height
        // of 240, length 200 gives h = 74 and w = 200 / 9.9 = 20, while length 400 gives h = 149
        // and w = 400 / 6.5 = 61.
        const double divisor = h <= m_pConfig->m_iAnalysisHeight / 2 ? kPersonWidthDiv : kNearPersonWidthDiv;
        const int32_t w = truncToInt32(m_pConfig->GetPerspectiveLength(y) / divisor);
        // Far rows can give tiny or negative lengths; the lower limit of 7 pixels per side keeps
        // the box from vanishing or turning inside out.
        tl = IppiPoint{clampToInt32(int64_t(x) - std::max(w, kMinAngledSide)),
                       clampToInt32(int64_t(y) - std::max(h, kMinAngledSide))};
    }
    if (out) *out = tl;
    // The size is taken from the clamped corner, so corner and size agree even when the clamp took
    // effect.
    if (size) *size = PersonSize{clampToInt32(int64_t(x) - tl.x), clampToInt32(int64_t(y) - tl.y)};
    return out;
}

IppiPoint* CCameraModel45Deg::GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) {
    int64_t right, bottom;
    if (!m_pConfig) {
        right = int64_t(x) + kNoConfigSide;
        bottom = int64_t(y) + kNoConfigSide;
    } else {
        // Person height is linear in the row: h(r) = hA + s (r - yA); the
        // bottom row b solves b - y = h(b).
        const DllConfigDataAlg_5_0& cfg = *m_pConfig;
        // Here only the top row is known, while the height depends on the bottom row, so the row
        // line is solved instead of looked up.
        const double yA = cfg.m_iPerspectiveRowA, yB = cfg.m_iPerspectiveRowB;
        const double hA = cfg.m_iPerspectiveLengthA / kPersonHeightDiv;
        // s is the growth in person height per row. Two reference rows at the same position define
        // no line, so the height is then constant.
        const double s = yB != yA ? (cfg.m_iPerspectiveLengthB / kPersonHeightDiv - hA) / (yB - yA) : 0.0;
        // With s = 1 (to rounding) the equation has no solution; the person
        // then takes the height it has at its top row.
        const bool singular = std::fabs(1.0 - s) < kSingularSlope;
        // With yA = 100, hA = 50 and s = 0.5, a person whose top is at y = 100 gets b = (100 - 50
        // + 50) / 0.5 = 200; the height at row 200 is indeed 100.
        const double b = singular ? y + hA + s * (y - yA) : (y - yA * s + hA) / (1.0 - s);
        int32_t bRow = truncToInt32(b);
        const int64_t h = int64_t(bRow) - y;
        const double divisor = h <= cfg.m_iAnalysisHeight / 2 ? kPersonWidthDiv : kNearPersonWidthDiv;
        int32_t w = truncToInt32(cfg.GetPerspectiveLength(bRow) / divisor);
        // When s is above 1 the solution can lie above the top row: yA = 100, hA = 50, s = 2 and y
        // = 100 give b = 50, a height of -50. Such results, and heights under 7, become a 7 x 7
        // person.
        if (h < kMinAngledSide || w < 0) {
            bRow = clampToInt32(int64_t(y) + kMinAngledSide);
            w = kMinAngledSide;
        }
        right = int64_t(x) + w;
        bottom = bRow;
    }
    const IppiPoint br{clampToInt32(right), clampToInt32(bottom)};
    if (out) *out = br;
    if (size) *size = PersonSize{clampToInt32(int64_t(br.x) - x), clampToInt32(int64_t(br.y) - y)};
    return out;
}

// --- overhead cameras --------------------------------------------------------

CCameraModel90Deg::CCameraModel90Deg(DllConfigDataAlg_5_0* cfg) { Init(cfg); }

// Fills the five example boxes first, then the slopes, which depend on all of them. The queries
// use only these results, so a changed configuration takes effect through another Init().
void CCameraModel90Deg::Init(DllConfigDataAlg_5_0* cfg) {
    m_pConfig = cfg;
    IppiRect c{93, 108, 75, 75};
    IppiRect v{93, 0, 75, 85};
    IppiRect hz{214, 108, 105, 75};
    // Without a configuration the defaults stand, as for missing keys.
    if (cfg) {
        cfg->GetIniRect("Ctr", &c.x, &c.y, &c.width, &c.height);
        cfg->GetIniRect("Vert", &v.x, &v.y, &v.width, &v.height);
        cfg->GetIniRect("Horz", &hz.x, &hz.y, &hz.width, &hz.height);
    }
    m_centre = c;

    // The other side's example is the given one mirrored about the centre box.
    const int32_t mx = clampToInt32(2 * int64_t(c.x) + c.width - hz.x - hz.width);
    // The example may be given on either side of the centre; comparing left edges decides which
    // side it fills.
    if (hz.x >= c.x) {
        m_right = hz;
        m_left = IppiRect{mx, hz.y, hz.width, hz.height};
    } else {
        m_left = hz;
        m_right = IppiRect{mx, hz.y, hz.width, hz.height};
    }
    // The same mirroring vertically: the defaults give my = 2 * 108 + 75 - 0 - 85 = 206 for the
    // bottom box.
    const int32_t my = clampToInt32(2 * int64_t(c.y) + c.height - v.y - v.height);
    if (v.y >= c.y) {
        m_bottom = v;
        m_top = IppiRect{v.x, my, v.width, v.height};
    } else {
        m_top = v;
        m_bottom = IppiRect{v.x, my, v.width, v.height};
    }

    const IppiRect &L = m_left, &R = m_right, &T = m_top, &B = m_bottom;
    const auto right = [](const IppiRect& r) { return int64_t(r.x) + r.width; };
    const auto bottom = [](const IppiRect& r) { return int64_t(r.y) + r.height; };
    // Pass 0 stores the width slopes and pass 1 the height slopes, kPerSide entries further on;
    // the queries rely on this layout.
    for (int side = 0; side < 2; ++side) {
        const auto val = [side](const IppiRect& r) { return int64_t(side == 0 ? r.width : r.height); };
        double* sl = m_dSlopes + side * kPerSide;
        // Each slope is the size change per pixel moved right or down. For the default widths the
        // left slope is (75 - 105) / (93 + 58), about -0.199, and the right one (105 - 75) / (214
        // - 93), about 0.248, so width grows away from the centre on both sides.
        sl[kTlxLeft] = slope(val(c) - val(L), int64_t(c.x) - L.x);
        sl[kTlxRight] = slope(val(R) - val(c), int64_t(R.x) - c.x);
        sl[kTlyAbove] = slope(val(c) - val(T), int64_t(c.y) - T.y);
        sl[kTlyBelow] = slope(val(B) - val(c), int64_t(B.y) - c.y);
        // Boxes of different size have their right and bottom edges at other distances than their
        // left and top ones, so queries by bottom-right corner need slopes of their own.
        sl[kBrxLeft] = slope(val(c) - val(L), right(c) - right(L));
        sl[kBrxRight] = slope(val(R) - val(c), right(R) - right(c));
        sl[kBryAbove] = slope(val(c) - val(T), bottom(c) - bottom(T));
        sl[kBryBelow] = slope(val(B) - val(c), bottom(B) - bottom(c));
    }
}

IppiPoint* CCameraModel90Deg::GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) {
    const IppiRect& c = m_centre;
    // At the centre box's own corner the offsets are 0 and either slope gives the centre size, so
    // the size does not jump where the side changes.
    const int ix = x < c.x ? kTlxLeft : kTlxRight;
    const int iy = y < c.y ? kTlyAbove : kTlyBelow;
    const double dx = double(x) - c.x, dy = double(y) - c.y;
    // Horizontal and vertical offsets add up independently. With the defaults, x = 153 and y = 108
    // give 75 + 60 * 0.248 = 89 after truncation, and the height stays 75. Beyond the outer
    // examples the same slope carries on.
    const int32_t w = truncToInt32(c.width + dx * m_dSlopes[ix] + dy * m_dSlopes[iy]);
    const int32_t h = truncToInt32(c.height + dx * m_dSlopes[kPerSide + ix] + dy * m_dSlopes[kPerSide + iy]);
    if (out) *out = IppiPoint{clampToInt32(int64_t(x) + w), clampToInt32(int64_t(y) + h)};
    if (size) *size = PersonSize{w, h};
    return out;
}

IppiPoint* CCameraModel90Deg::GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) {
    const IppiRect& c = m_centre;
    // Offsets are measured from the centre box's bottom-right corner, to match the bottom-right
    // slopes used below.
    const int64_t cr = int64_t(c.x) + c.width, cb = int64_t(c.y) + c.height;
    const int ix = x < cr ? kBrxLeft : kBrxRight;
    const int iy = y < cb ? kBryAbove : kBryBelow;
    const double dx = double(x) - cr, dy = double(y) - cb;
    const int32_t w = truncToInt32(c.width + dx * m_dSlopes[ix] + dy * m_dSlopes[iy]);
    const int32_t h = truncToInt32(c.height + dx * m_dSlopes[kPerSide + ix] + dy * m_dSlopes[kPerSide + iy]);
    if (out) *out = IppiPoint{clampToInt32(int64_t(x) - w), clampToInt32(int64_t(y) - h)};
    if (size) *size = PersonSize{w, h};
    return out;
}

}  // namespace lensward
