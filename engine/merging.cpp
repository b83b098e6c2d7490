// Block path of the motion step: rectangles of extracted regions are merged
// when they share foreground or lie close with foreground between them, small
// distant objects are regrown against the background, boxes too small for
// their distance, oversized or sparse are dropped, and the survivors are
// measured.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/component_stats.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/geometry.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

namespace {

inline int stepOf(const cv::Mat& m) { return static_cast<int>(m.step); }

// Widened before the multiplication, so the area of a huge box does not wrap 32 bits.
inline int64_t areaOf(const IppiRect& r) { return int64_t{r.width} * r.height; }
inline int32_t bottomOf(const IppiRect& r) { return r.y + r.height; }

void logRects(const std::vector<ConnectedComponent>& cs) {
    for (size_t i = 0; i < cs.size(); ++i) {
        const IppiRect& r = cs[i].m_rect;
        Log(8, 0, "Rect %2d: (%3d, %3d) %3d x %3d", static_cast<int>(i), r.x, r.y, r.width, r.height);
    }
}

}  // namespace

// Each stage edits fw->m_components in place and builds on the one before: fragments are joined
// before the size limits judge them, and small boxes are regrown before stage 6 measures them.
// Without a valid size and a matching foreground image the list stays untouched.
void TrackerBaseEngine::MergeRectangleStages(FrameWork* fw) {
    if (!fw) return;
    const int W = m_iWidth, H = m_iHeight;
    if (W <= 0 || H <= 0 || m_fgImage.cols != W || m_fgImage.rows != H || m_fgImage.type() != CV_8UC1) return;
    std::vector<ConnectedComponent>& cs = fw->m_components;
    // Without a configuration every length is 1: T becomes 0 and stage 6 keeps only its 5-pixel
    // floor.
    auto P = [&](int32_t row) { return m_pConfig ? m_pConfig->GetPerspectiveLength(row) : 1; };
    auto fgCount = [&](const IppiRect& r) { return countForeground(m_fgImage, r.x, r.y, r.width, r.height); };

    // 1.
    Log(8, 0, "%d un-merged rectangles", static_cast<int>(cs.size()));
    logRects(cs);

    // 2. Pairwise merging until a pass merges nothing. A's tests use its
    // rectangle from the start of its turn; merges into it count next pass.
    for (bool merged = true; merged;) {
        // Each merge removes one component, so the passes come to an end.
        merged = false;
        for (size_t i = 0; i < cs.size(); ++i) {
            const IppiRect A = cs[i].m_rect;
            const int64_t areaA = areaOf(A);
            // In 64 bits: 4 P passes 32 bits for lengths above 536,870,911.
            const int64_t pA = (int64_t{4} * P(bottomOf(A))) / 10;
            // For a length of 100, pA is 40 and the limit is 40 * 40 / 3 * 0.6, about 320 pixels:
            // 20 x 17 is large, 20 x 15 is not.
            const bool largeA = static_cast<double>(areaA) > static_cast<double>(pA) * pA / 3.0 * 0.6;
            for (size_t j = i + 1; j < cs.size();) {
                const IppiRect B = cs[j].m_rect;
                const int64_t areaB = areaOf(B);
                const int Pm = P(std::max(bottomOf(A), bottomOf(B)));
                const int T = Pm / 4;
                const int64_t pB = (int64_t{4} * P(bottomOf(B))) / 10;
                const bool largeB = static_cast<double>(areaB) > static_cast<double>(pB) * pB / 3.0 * 0.6;

                bool join = false;
                IppiRect X = A;
                // X is a copy because the call writes the intersection into it. Overlap alone does
                // not join; the shared area needs at least one foreground pixel.
                if (RectangleIntersect(&X, B) && X.width > 0 && X.height > 0) {
                    join = fgCount(X) > 0;
                }
                // Nearness cannot join two large boxes, so full-sized objects side by side stay
                // apart unless they share foreground.
                if (!join && RectanglesOverlap(A, B, T) != 0 && !(largeA && largeB)) {
                    IppiRect M = A;
                    RectangleMerge(&M, B);
                    const int64_t areaM = areaOf(M);
                    const int64_t cM = fgCount(M), cA = fgCount(A), cB = fgCount(B);
                    if (areaM > areaA && areaM > areaB) {
                        // What the merged box adds must hold foreground as seen from both sides.
                        // Two 10 x 10 boxes with 60 pixels each and a 5-pixel gap holding 10 more
                        // give cM = 130 in 25 x 10, so both terms are 100 * 70 / 150 = 46. Integer
                        // division means 10.9 percent still fails.
                        join = std::min(100 * (cM - cA) / (areaM - areaA), 100 * (cM - cB) / (areaM - areaB)) > 10;
                    } else if (areaM > 0) {
                        // The merged box is no larger than one of the two, so a divisor above
                        // would be zero; the fill of the whole decides instead.
                        join = 100 * cM / areaM > 10;
                    }
                }
                if (join) {
                    // Only the rectangle grows. The survivor keeps its own seed, which stage 4
                    // reads, and B's is dropped with it.
                    RectangleMerge(&cs[i].m_rect, B);
                    cs.erase(cs.begin() + static_cast<ptrdiff_t>(j));  // j now names the next one
                    merged = true;
                } else {
                    ++j;
                }
            }
        }
    }

    // 3.
    Log(8, 0, "%d merging rectangles stage 1", static_cast<int>(cs.size()));
    logRects(cs);

    // 4. Small distant objects regrown from the difference to the background
    // (single-Gaussian models, which keep a background image).
    BgModel* model = m_pBgModel;
    const int32_t type = model && model->GetType ? model->GetType(model) : -1;
    if ((type == kBgTypeGaussian || type == kBgTypeGaussianOpenCL) && fw->m_bBgModelling && model->GetBackground &&
        m_scratch.cols == W && m_scratch.rows == H && m_scratch.type() == CV_8UC1) {
        int32_t bgStep = 0;
        const uint8_t* bg = model->GetBackground(model, &bgStep);
        const cv::Mat luma = currentLuma(fw);
        if (bg && bgStep >= W && !luma.empty()) {
            for (ConnectedComponent& c : cs) {
                const int32_t x = c.m_rect.x, y = c.m_rect.y, w = c.m_rect.width, h = c.m_rect.height;
                const int Pc = P(y + h);
                // The limits on Pc give a box 5 to 14 wide and 16 to 49 high, centred on the
                // component. With Pc = 90, a 6 x 12 component at (100, 80) gets a 9 x 30 box at
                // (99, 71).
                if (!(Pc < 150 && w > 3 && w < 15 && h > 5 && h < 25 && x > 20 && x < W - 20 && y > 20 &&
                      y < H - 50 && Pc / 10 >= 5))
                    continue;
                const int bw = Pc / 10, bh = Pc / 3;
                const int bx = x + (w / 2 - bw / 2), by = y + (h / 2 - bh / 2);
                // The limits above keep the box inside the image; checked anyway
                // because it indexes three images.
                if (bx < 0 || by < 0 || bx + bw > W || by + bh > H) continue;
                uint8_t* fgBox = m_fgImage.ptr<uint8_t>(by) + bx;
                uint8_t* scBox = m_scratch.ptr<uint8_t>(by) + bx;
                const uint8_t* bgBox = bg + static_cast<size_t>(by) * static_cast<size_t>(bgStep) + bx;
                const uint8_t* curBox = luma.ptr<uint8_t>(by) + bx;
                // This overwrites the foreground under the box with the difference, and it stays
                // even if the regrown rectangle is rejected, so the fill tests of stage 8 read the
                // new values.
                img::absDiff8u(curBox, stepOf(luma), bgBox, bgStep, fgBox, stepOf(m_fgImage), bw, bh);
                img::thresholdLTValInPlace8u(fgBox, stepOf(m_fgImage), bw, bh, 5, 0);
                img::copy8u(fgBox, stepOf(m_fgImage), scBox, stepOf(m_scratch), bw, bh);
                // Background becomes 255 and differences are capped at 204. The gap of 51 exceeds
                // the fill's tolerance of 50, so a fill started on the object cannot leak into the
                // background.
                img::thresholdLTValGTValInPlace8u(scBox, stepOf(m_scratch), bw, bh, 5, 255, 204, 204);
                // The seed is taken relative to the component's corner, not the box's.
                int sx = c.m_seed.x - x, sy = c.m_seed.y - y;
                // A seed outside the box falls back to its centre, keeping the fill's start within
                // the box.
                if (sx < 0 || sx > bw - 1) sx = bw / 2;
                if (sy < 0 || sy > bh - 1) sy = bh / 2;
                img::FillRegion region;
                const img::Status s = img::floodFillGrad8u(scBox, stepOf(m_scratch), bw, bh, sx, sy, 255, 50, 50,
                                                           &region, m_floodFillBuffer);
                // Clears both the filled region and the background, on failure too; only
                // differences the fill did not reach remain in the scratch image.
                img::thresholdGTValInPlace8u(scBox, stepOf(m_scratch), bw, bh, 254, 0);
                if (!img::isOk(s)) {
                    Log(2, 0, "ippiFloodFill error2");
                    continue;
                }
                // Accepted only if the fill covers more than the old rectangle's whole area, over
                // 72 pixels for 6 x 12. The region is relative to the box, hence the offsets.
                if (region.area > int64_t{w} * h)
                    c.m_rect = {bx + region.x, by + region.y, region.width, region.height};
            }
        }
    }

    // 5.
    Log(8, 0, "%d merging rectangles stage 2", static_cast<int>(cs.size()));

    // 6. Boxes too small for their distance.
    for (size_t i = 0; i < cs.size();) {
        const IppiRect r = cs[i].m_rect;
        const int Pc = P(r.y + r.height);
        // At Pc = 200 a box needs a width of 10 and a height of 20. At Pc = 60 the width limit
        // would be 3, so the 5-pixel floor takes over.
        if (r.width + r.height < Pc / 10 || r.width < Pc / 20 || r.height < Pc / 10 || r.width < 5 ||
            r.height < 5) {
            Log(8, 0, "merging rectangles stage 3 deleting (%4d,%4d) %4dx%4d  Pl %4d", r.x, r.y, r.width, r.height,
                Pc);
            cs.erase(cs.begin() + static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }

    // 7.
    Log(8, 0, "%d merging rectangles stage 3", static_cast<int>(cs.size()));

    // 8. Shadows, oversized and sparse boxes, noise; then the histogram.
    for (size_t i = 0; i < cs.size();) {
        ConnectedComponent& c = cs[i];
        const IppiRect R = c.m_rect;
        const int32_t x = R.x, y = R.y, w = R.width, h = R.height;
        // R was copied before this call, so the fill and the size limit below use the untrimmed
        // rectangle.
        TrimShadow(&c, fw);
        const double f = boxFill(m_fgImage, R);
        bool erase = int64_t{100} * w > int64_t{W} * m_iDeleteObjSize || int64_t{100} * h > int64_t{H} * m_iDeleteObjSize;
        double best = f;
        if (!erase && 100 * f < 10) {
            // Strips are a tenth of the width. Below 10 pixels s is 0, nothing can be cut, and a
            // sparse box is erased.
            const int32_t s = w / 10;
            int32_t cw = w;  // shared by both sides
            double prev = f;
            for (int k = 1; k <= 8; ++k) {
                cw -= s;
                const int32_t nx = x + k * s;
                const double r = boxFill(m_fgImage, nx, y, cw, h);
                if (r < prev || r < best) break;
                prev = r;
                // With 80 foreground pixels at the right of a 100 x 10 box, cutting 10 columns a
                // step gives 8.9, 10 and then 11.4 percent, so the third cut is the first one
                // kept.
                if (100 * r > 10) {
                    c.m_rect.x = nx;
                    c.m_rect.width = cw;
                    best = r;
                    // The new edge strip is itself filled enough; cutting further would eat into
                    // the object.
                    if (100 * boxFill(m_fgImage, nx, y, s, h) >= 10) break;
                }
            }
            const int32_t cx = c.m_rect.x;
            prev = best;
            for (int k = 1; k <= 8; ++k) {
                // Continues from the last width tried on the left, even if that cut was not kept:
                // after a failed first cut of 100, the right side starts at 80.
                cw -= s;
                if (cw <= 2 * s) break;
                const double r = boxFill(m_fgImage, cx, y, cw, h);
                if (r < prev || r < best) break;
                prev = r;
                if (100 * r > 10) {
                    c.m_rect.width = cw;
                    best = r;
                    if (100 * boxFill(m_fgImage, cx + cw - s, y, s, h) >= 10) break;
                }
            }
            erase = 100 * best < 10;
        }
        if (!erase && m_bSnow && CheckSnow(&c, fw)) erase = true;
        if (erase) {
            cs.erase(cs.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        // Done last, so that only survivors are measured, with their final rectangles.
        ComputeColourHistogram(&c, fw);
        ++i;
    }

    // 9.
    Log(8, 0, "%d merged rectangles", static_cast<int>(cs.size()));
}

}  // namespace lensward
