// Object extraction: foreground regions grown from sparse seeds by a gradient
// flood fill into connected components, and the outlines of the filled regions
// for the contour path.
#include "engine/extraction.h"

#include <algorithm>
#include <cstdint>

#include "engine/tracker_base_engine.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

namespace {

constexpr int kDefaultFillDelta = 50;
constexpr uint8_t kScratchBackground = 255;  // background and foreground differ by
constexpr uint8_t kScratchForegroundMax = 204;  // more than the default fill delta

bool sameGrey(const cv::Mat& m, int w, int h) {
    return !m.empty() && m.cols == w && m.rows == h && m.type() == CV_8UC1;
}

bool ok(img::Status s, const char* what) {
    if (img::isOk(s)) return true;
    Log(2, 0, "TrackerBaseEngine::ExtractObjects: %s failed (%s)", what, img::statusText(s));
    return false;
}

inline int stepOf(const cv::Mat& m) { return static_cast<int>(m.step); }

inline void clearBit(std::vector<uint32_t>& bits, size_t i) { bits[i >> 5] &= ~(1u << (i & 31)); }
inline void setBit(std::vector<uint32_t>& bits, size_t i) { bits[i >> 5] |= 1u << (i & 31); }
inline bool testBit(const std::vector<uint32_t>& bits, size_t i) { return (bits[i >> 5] >> (i & 31)) & 1u; }

// Any pixel of the window holding the fill value.
bool windowHoldsFill(const cv::Mat& img, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = img.ptr<uint8_t>(y);
        for (int x = x0; x < x1; ++x)
            if (p[x] == kFillValue) return true;
    }
    return false;
}

void setBounds(ComponentShape& s, int32_t l, int32_t t, int32_t r, int32_t b) {
    s.m_nLeft = l;
    s.m_nTop = t;
    s.m_nRight = r;
    s.m_nBottom = b;
}

void boundsOf(const std::vector<IppiPoint>& pts, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    *l = *r = pts.front().x;
    *t = *b = pts.front().y;
    for (const IppiPoint& p : pts) {
        *l = std::min(*l, p.x);
        *r = std::max(*r, p.x);
        *t = std::min(*t, p.y);
        *b = std::max(*b, p.y);
    }
}

}  // namespace

std::vector<IppiPoint> rectangleOutline(int32_t x, int32_t y, int32_t w, int32_t h) {
    std::vector<IppiPoint> out;
    if (w < 1 || h < 1) return out;
    out.reserve(2 * static_cast<size_t>(w) + 2 * static_cast<size_t>(h));
    for (int32_t i = 0; i < h; ++i) out.push_back({x, y + i});
    for (int32_t i = 0; i < w; ++i) out.push_back({x + i, y + h});
    for (int32_t i = 0; i < h; ++i) out.push_back({x + w, y + h - i});
    for (int32_t i = 0; i < w; ++i) out.push_back({x + w - i, y});
    return out;
}

std::vector<IppiPoint> traceRegionOutline(const uint8_t* img, int step, int width, int height, int32_t x,
                                          int32_t y, int32_t w, int32_t h, int32_t startC, int32_t startR) {
    std::vector<IppiPoint> out;
    if (!img || w < 0 || h < 0) return out;
    auto filled = [&](int32_t c, int32_t r) {
        if (c < 0 || r < 0 || c > w || r > h) return false;
        const int64_t px = int64_t{x} + c, py = int64_t{y} + r;
        if (px < 0 || py < 0 || px >= width || py >= height) return false;
        return img[py * step + px] == kFillValue;
    };
    static const int kDx[4] = {1, 0, -1, 0};  // right, down, left, up
    static const int kDy[4] = {0, 1, 0, -1};
    // A closed boundary visits each window corner at most four times; the cap
    // only guards against a path that never returns.
    const int64_t maxSteps = 4 * (int64_t{w} + 2) * (int64_t{h} + 2) + 16;
    int32_t cx = startC, cy = startR;
    int k = 1;
    for (int64_t n = 0; n < maxSteps; ++n) {
        bool a = false, b = false;
        switch (k) {
            case 0: a = filled(cx, cy - 1), b = filled(cx, cy); break;
            case 1: a = filled(cx, cy), b = filled(cx - 1, cy); break;
            case 2: a = filled(cx - 1, cy), b = filled(cx - 1, cy - 1); break;
            default: a = filled(cx - 1, cy - 1), b = filled(cx, cy - 1); break;
        }
        if (b)
            k = (k + 1) % 4;
        else if (!a)
            k = (k + 3) % 4;
        const IppiPoint p{x + std::clamp(cx, 0, w), y + std::clamp(cy, 0, h)};
        if (out.empty() || out.back().x != p.x || out.back().y != p.y) out.push_back(p);
        cx += kDx[k];
        cy += kDy[k];
        if (cx == startC && cy == startR) return out;
    }
    Log(2, 0, "TrackerBaseEngine::TraceComponentContours: outline from (%d, %d) does not close", x + startC,
        y + startR);
    return out;
}

cv::Mat TrackerBaseEngine::modelMotionImage() const {
    if (!m_pBgModel || !m_pBgModel->GetMotionImage || m_iWidth <= 0 || m_iHeight <= 0) return cv::Mat();
    int32_t step = 0;
    uint8_t* motion = m_pBgModel->GetMotionImage(m_pBgModel, &step);
    if (!motion || step < m_iWidth) return cv::Mat();
    return cv::Mat(m_iHeight, m_iWidth, CV_8UC1, motion, static_cast<size_t>(step));
}

void TrackerBaseEngine::ExtractObjects(FrameWork* fw) {
    if (!fw) return;
    const int W = m_iWidth, H = m_iHeight;
    if (W <= 0 || H <= 0 || !sameGrey(m_fgImage, W, H) || !sameGrey(m_scratch, W, H)) return;
    const uint8_t threshMoving = static_cast<uint8_t>(m_iThreshMoving);
    // Seeds are tried every S columns: a step below 1 would never leave the row.
    int S = m_iSmallestObjectSize;
    if (S < 1) {
        if (!m_bSeedStepLogged)
            Log(2, 0, "TrackerBaseEngine::ExtractObjects: SmallestObjectSize %d, seeds tried every column", S);
        m_bSeedStepLogged = true;
        S = 1;
    }
    BgModel* model = m_pBgModel;
    cv::Mat motion = modelMotionImage();
    const bool hasMotion = !motion.empty();

    // 1-2. Weak foreground goes; the scratch image becomes the work copy.
    ok(img::thresholdLTValInPlace8u(m_fgImage.data, stepOf(m_fgImage), W, H, threshMoving, 0), "threshold");
    ok(img::copy8u(m_fgImage.data, stepOf(m_fgImage), m_scratch.data, stepOf(m_scratch), W, H), "copy");

    // 3. Foreground count for the cloud test.
    if (m_bCloudCheck && hasMotion) {
        int64_t n = 0;
        if (ok(img::countInRange8u(m_fgImage.data, stepOf(m_fgImage), W, H, threshMoving, 255, &n), "count"))
            m_iForegroundCount = static_cast<int32_t>(n);
    }

    // 4. Mark the blocks with foreground on even rows.
    const int stride = blockBitmapStride(W);
    const size_t blockBits = static_cast<size_t>(stride) * static_cast<size_t>((H + 7) / 8);
    const size_t words = (blockBits + 31) / 32;
    if (m_blockBitmap.size() < words) m_blockBitmap.resize(words);
    std::fill(m_blockBitmap.begin(), m_blockBitmap.end(), 0u);
    for (int r = 0; r < H; r += 2) {
        const uint8_t* p = m_fgImage.ptr<uint8_t>(r);
        for (int x = 0; x < W; x += 8) {
            const int end = std::min(x + 8, W);
            for (int i = x; i < end; ++i)
                if (p[i]) {
                    setBit(m_blockBitmap, static_cast<size_t>(r / 8) * stride + static_cast<size_t>(x / 8));
                    break;
                }
        }
    }

    // 5. The seed search reads and clears a working copy.
    std::vector<uint32_t> work(m_blockBitmap.begin(), m_blockBitmap.begin() + static_cast<ptrdiff_t>(words));

    // 6. Background 255, foreground at most 204.
    ok(img::thresholdLTValGTValInPlace8u(m_scratch.data, stepOf(m_scratch), W, H, threshMoving, kScratchBackground,
                                         kScratchForegroundMax, kScratchForegroundMax),
       "threshold");

    // 7. The image the fill paints, and how far a neighbour may differ.
    cv::Mat flood = hasMotion ? motion : m_scratch;
    if (hasMotion) ok(img::thresholdLTValInPlace8u(flood.data, stepOf(flood), W, H, 1, 255), "threshold");
    int32_t lower = kDefaultFillDelta, upper = kDefaultFillDelta;
    if (model && model->GetFillDeltas) {
        model->GetFillDeltas(model, &lower, &upper);
        lower = std::clamp(lower, 0, 255);
        upper = std::clamp(upper, 0, 255);
    }
    const bool contour = m_bUseContourBasedSegmentation;

    // 8. Seed scan on even rows, every S columns, inside marked blocks.
    for (int y = 0; y < H; y += 2) {
        const uint8_t* scratchRow = m_scratch.ptr<uint8_t>(y);
        const uint8_t* floodRow = flood.ptr<uint8_t>(y);
        for (int64_t xi = S - 1; xi < W; xi += S) {
            const int x = static_cast<int>(xi);
            if (!testBit(work, static_cast<size_t>(y / 8) * stride + static_cast<size_t>(x / 8))) continue;
            const uint8_t v = scratchRow[x];
            if (v < m_ucContrastThresh || v >= kFillValue) continue;
            // A pixel already painted belongs to a region of this frame: filling
            // it again would repeat that region (and could stall the scan).
            if (floodRow[x] == kFillValue) continue;
            if (model && model->IsForegroundLevel && !model->IsForegroundLevel(model, floodRow[x])) continue;

            img::FillRegion region;
            const img::Status s = img::floodFillGrad8u(flood.data, stepOf(flood), W, H, x, y, kFillValue, lower, upper,
                                                       &region, m_floodFillBuffer);
            if (!img::isOk(s)) {
                Log(2, 0, "ippiFloodFill error");
                continue;
            }
            ConnectedComponent c;
            c.m_rect = {region.x, region.y, region.width, region.height};
            c.m_seed = {x, y};
            c.m_nArea = static_cast<int32_t>(region.area);

            // Clear the blocks the region covers (contour path: only those whose
            // window holds a painted pixel, so a neighbour in them still seeds).
            const int rx1 = region.x + region.width, ry1 = region.y + region.height;
            for (int by = region.y; by < ry1; by += 7)
                for (int bx = region.x; bx < rx1; bx += 7) {
                    if (contour && !windowHoldsFill(flood, bx, by, std::min(bx + 8, rx1), std::min(by + 8, ry1)))
                        continue;
                    clearBit(work, static_cast<size_t>(by / 8) * stride + static_cast<size_t>(bx / 8));
                }
            fw->m_components.push_back(std::move(c));
            // A region narrower than 7 pixels sends the scan back; never past
            // the row's first seed column, which would read the row above.
            xi = std::max<int64_t>(xi + region.width - 7, int64_t{S} - 1 - S);
        }
    }

    // 9. With a motion image the foreground becomes the painted regions.
    if (hasMotion)
        ok(img::compareConst8u(flood.data, stepOf(flood), m_fgImage.data, stepOf(m_fgImage), W, H, kFillValue,
                               img::CmpOp::Eq),
           "compare");
}

void TrackerBaseEngine::TraceComponentContours(FrameWork* fw) {
    if (!fw) return;
    const int W = m_iWidth, H = m_iHeight;
    cv::Mat flood = modelMotionImage();
    if (flood.empty()) flood = m_scratch;
    if (W <= 0 || H <= 0 || !sameGrey(flood, W, H)) return;
    const uint8_t* img = flood.data;
    const int step = stepOf(flood);
    auto filled = [&](int64_t px, int64_t py) {
        return px >= 0 && py >= 0 && px < W && py < H && img[py * step + px] == kFillValue;
    };

    for (ConnectedComponent& comp : fw->m_components) {
        const IppiRect r = comp.m_rect;
        // Decision: a rectangle that is empty or not inside the image is not
        // an extracted region; its shape is left as it is.
        if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0 || r.x > W - r.width || r.y > H - r.height) {
            Log(2, 0, "TrackerBaseEngine::TraceComponentContours: rectangle (%d, %d, %d, %d) outside the image", r.x,
                r.y, r.width, r.height);
            continue;
        }
        ComponentShape& shape = comp.m_shape;
        shape = ComponentShape();
        if (r.width == 1 || r.height == 1) {
            shape.m_contour = rectangleOutline(r.x, r.y, r.width, r.height);
            setBounds(shape, r.x, r.y, r.x + r.width, r.y + r.height);
            continue;
        }
        bool accepted = false;
        for (int32_t lr = 0; lr <= r.height && !accepted; ++lr)
            for (int32_t lc = 0; lc <= r.width; ++lc) {
                const int64_t px = int64_t{r.x} + lc, py = int64_t{r.y} + lr;
                if (!filled(px, py) || (lc > 0 && filled(px - 1, py))) continue;
                std::vector<IppiPoint> outline = traceRegionOutline(img, step, W, H, r.x, r.y, r.width, r.height, lc, lr);
                if (outline.empty()) continue;
                int32_t left, top, right, bottom;
                boundsOf(outline, &left, &top, &right, &bottom);
                if (left <= r.x && top <= r.y && right >= r.x + r.width - 2 && bottom >= r.y + r.height - 2) {
                    shape.m_contour = std::move(outline);
                    setBounds(shape, left, top, right, bottom);
                    shape.BuildColumnLists(W, H);
                    accepted = true;
                    break;
                }
            }
        if (!accepted) {
            shape = ComponentShape();
            shape.m_contour = rectangleOutline(r.x, r.y, r.width, r.height);
            setBounds(shape, r.x, r.y, r.x + r.width, r.y + r.height);
            shape.BuildColumnLists(W, H);
        }
    }
}

}  // namespace lensward
