// Component statistics: foreground counts, the colour histogram, shadow
// trimming and the snow test that tells noise (snow, rain, streaks, flicker)
// from objects.
#include "engine/component_stats.h"

#include <algorithm>
#include <cstdint>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

namespace {

bool isGrey(const cv::Mat& m, int w, int h) {
    return !m.empty() && m.cols == w && m.rows == h && m.type() == CV_8UC1;
}

inline int stepOf(const cv::Mat& m) { return static_cast<int>(m.step); }

inline int clampByte(int v) { return std::clamp(v, 0, 255); }

}  // namespace

int64_t countForeground(const cv::Mat& fg, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (fg.empty() || fg.type() != CV_8UC1 || w <= 0 || h <= 0) return 0;
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, fg.cols), y1 = std::min<int64_t>(int64_t{y} + h, fg.rows);
    if (x1 <= x0 || y1 <= y0) return 0;
    int64_t n = 0;
    if (!img::isOk(img::countInRange8u(fg.ptr<uint8_t>(static_cast<int>(y0)) + x0, stepOf(fg),
                                       static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), 1, 255, &n)))
        return 0;
    return n;
}

double boxFill(const cv::Mat& fg, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0.0;
    return static_cast<double>(countForeground(fg, x, y, w, h)) / (static_cast<double>(w) * h);
}

ChromaPlanes frameChroma(FrameWork* fw, int32_t W, int32_t H) {
    ChromaPlanes c;
    if (!fw || !fw->m_pData) return c;
    DllData* d = fw->m_pData;
    if (d->GetWidth() != W || d->GetHeight() != H) return c;
    c.first = d->GetPlaneV();
    c.second = d->GetPlaneU();
    c.step = d->GetChromaWidth();
    c.width = d->GetChromaWidth();
    c.height = d->GetChromaHeight();
    if (!c.first || !c.second) c = ChromaPlanes();
    return c;
}

// The luma of the frame being analysed: the frame's own wrap, else its ring slot.
cv::Mat TrackerBaseEngine::currentLuma(const FrameWork* fw) const {
    if (!fw) return cv::Mat();
    if (isGrey(fw->m_frameImage, m_iWidth, m_iHeight)) return fw->m_frameImage;
    if (fw->m_iRingIndex >= 0 && static_cast<size_t>(fw->m_iRingIndex) < m_ring.size() &&
        isGrey(m_ring[static_cast<size_t>(fw->m_iRingIndex)], m_iWidth, m_iHeight))
        return m_ring[static_cast<size_t>(fw->m_iRingIndex)];
    return cv::Mat();
}

void TrackerBaseEngine::TrimShadow(ConnectedComponent* c, FrameWork* /*fw*/) {
    if (!c) return;
    const int32_t x = c->m_rect.x, y = c->m_rect.y, w = c->m_rect.width, h = c->m_rect.height;
    if ((w < 20 && h > 20) || int64_t{4} * w > int64_t{7} * h) return;
    const int32_t hw = w / 2, hh = h / 2;
    const int64_t TL = countForeground(m_fgImage, x, y, hw, hh);
    const int64_t TR = countForeground(m_fgImage, x + hw, y, hw, hh);
    const int64_t BL = countForeground(m_fgImage, x, y + hh, hw, hh);
    const int64_t BR = countForeground(m_fgImage, x + hw, y + hh, hw, hh);
    if (10 * TL < BL && 10 * TL < TR) {
        Log(8, 0, "Trimmed shadow (chopped left of box): originally (%d, %d) x (%d, %d)", x, y, w, h);
        c->m_rect.x = x + hw;
        c->m_rect.width = hw;
    } else if (10 * TR < BR && 10 * TR < TL) {
        Log(8, 0, "Trimmed shadow (chopped right of box): originally (%d, %d) x (%d, %d)", x, y, w, h);
        c->m_rect.width = hw;
    }
}

void TrackerBaseEngine::ComputeColourHistogram(ConnectedComponent* c, FrameWork* fw) {
    if (!c) return;
    std::fill(std::begin(c->m_fHistogram), std::end(c->m_fHistogram), 0.0f);
    c->m_nPerimeter = 0;
    const int W = m_iWidth, H = m_iHeight;
    // Decision: without the frame's planes (or with a foreground of another
    // size) nothing is counted: area 0 and empty bins.
    c->m_nArea = 0;
    if (!isGrey(m_fgImage, W, H)) return;
    const ChromaPlanes chroma = frameChroma(fw, W, H);
    const uint8_t* luma = fw && fw->m_pData ? fw->m_pData->GetImage() : nullptr;
    if (!chroma.usable() || !luma) return;
    // Only the part of the rectangle inside the image is read.
    const int x0 = std::max(c->m_rect.x, 0), y0 = std::max(c->m_rect.y, 0);
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t{c->m_rect.x} + c->m_rect.width, W));
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t{c->m_rect.y} + c->m_rect.height, H));
    uint32_t bins[64] = {};
    int32_t n = 0;
    for (int py = y0; py < y1; ++py) {
        const uint8_t* f = m_fgImage.ptr<uint8_t>(py);
        const uint8_t* Yrow = luma + static_cast<size_t>(py) * static_cast<size_t>(W);
        const size_t crow = static_cast<size_t>(py / 2) * static_cast<size_t>(chroma.step);
        for (int px = x0; px < x1; ++px) {
            if (!f[px]) continue;
            ++n;
            const int Y = Yrow[px];
            const int C1 = chroma.first[crow + static_cast<size_t>(px / 2)];
            const int C2 = chroma.second[crow + static_cast<size_t>(px / 2)];
            const int B = clampByte((298 * Y + 517 * C2 - 70944) / 192);
            const int G = clampByte((298 * Y - 208 * C1 - 100 * C2 + 34656) / 192);
            const int R = clampByte((298 * Y + 409 * C1 - 57120) / 192);
            ++bins[16 * (R >> 6) + 4 * (G >> 6) + (B >> 6)];
        }
    }
    c->m_nArea = n;
    if (n == 0) return;  // bins stay 0
    for (int i = 0; i < 64; ++i) c->m_fHistogram[i] = static_cast<float>(bins[i]) / static_cast<float>(n);
}

bool TrackerBaseEngine::CheckSnow(ConnectedComponent* c, FrameWork* fw) {
    if (!c) return false;
    const int W = m_iWidth, H = m_iHeight;
    const int32_t x = c->m_rect.x, y = c->m_rect.y;
    int32_t w = c->m_rect.width, h = c->m_rect.height;
    const int P = m_pConfig ? m_pConfig->GetPerspectiveLength(y + h) : 1;
    if (w < P / 16 || h < P / 16) return !m_bTrackSmallObjects;

    // The box keeps one pixel of the image on every side for the 3 x 3 minimum.
    const int32_t x0 = x <= 0 ? 1 : x, y0 = y <= 0 ? 1 : y;
    if (int64_t{x0} + w >= W) w = W - x0 - 1;
    if (int64_t{y0} + h >= H) h = H - y0 - 1;
    cv::Mat luma = currentLuma(fw);
    // Decision: a box with nothing inside the image (or no frame to measure)
    // is answered like a box too small to measure.
    if (w < 1 || h < 1 || !isGrey(m_fgImage, W, H) || luma.empty()) return !m_bTrackSmallObjects;

    const cv::Mat fgBox = m_fgImage(cv::Rect(x0, y0, w, h));
    const cv::Mat lumaBox = luma(cv::Rect(x0, y0, w, h));
    int64_t strong = 0, total = 0;
    img::countInRange8u(fgBox.data, stepOf(fgBox), w, h, 20, 255, &strong);
    img::countInRange8u(fgBox.data, stepOf(fgBox), w, h, 1, 255, &total);
    int flags = 5 * strong < total ? kSnowLowContrast : 0;

    double mnY = 0.0;
    img::meanMasked8u(lumaBox.data, stepOf(lumaBox), fgBox.data, stepOf(fgBox), w, h, &mnY);
    c->MnY = mnY;

    // Chroma means under the foreground shrunk to the chroma grid.
    const int w2 = w / 2, h2 = h / 2;
    const ChromaPlanes chroma = frameChroma(fw, W, H);
    if (w2 > 0 && h2 > 0 && chroma.usable() && x0 / 2 + w2 <= chroma.width && y0 / 2 + h2 <= chroma.height) {
        cv::Mat mask(h2, w2, CV_8UC1);
        if (img::isOk(img::resizeNearest8u(fgBox.data, stepOf(fgBox), w, h, mask.data, stepOf(mask), w2, h2))) {
            const size_t off = static_cast<size_t>(y0 / 2) * static_cast<size_t>(chroma.step) + static_cast<size_t>(x0 / 2);
            double u = 0.0, v = 0.0;
            img::meanMasked8u(chroma.first + off, chroma.step, mask.data, stepOf(mask), w2, h2, &u);
            img::meanMasked8u(chroma.second + off, chroma.step, mask.data, stepOf(mask), w2, h2, &v);
            c->MnU = u;
            c->MnV = v;
        }
    }

    // Edge statistics. The box lies one pixel inside the image, so the 3 x 3
    // minimum may read the ring around it.
    cv::Mat E(h, w, CV_8UC1);
    img::erode3x3Min8u(lumaBox.data, stepOf(lumaBox), E.data, stepOf(E), w, h);
    cv::Mat D = cv::Mat::zeros(h, w, CV_8UC1);
    if (w >= 3 && h >= 3) {
        // Decision: the 8-bit convolution with divisor 1, so each sum of three
        // bytes saturates at 255 like the edge image that holds it.
        cv::Mat A(h - 2, w - 2, CV_8UC1), B(h - 2, w - 2, CV_8UC1);
        img::convValid3x3_8u(lumaBox.data, stepOf(lumaBox), w, h, kSnowKernelA, 1, A.data, stepOf(A));
        img::convValid3x3_8u(lumaBox.data, stepOf(lumaBox), w, h, kSnowKernelB, 1, B.data, stepOf(B));
        cv::Mat inner = D(cv::Rect(0, 0, w - 2, h - 2));
        img::absDiff8u(A.data, stepOf(A), B.data, stepOf(B), inner.data, stepOf(inner), w - 2, h - 2);
        cv::Mat core = D(cv::Rect(1, 1, w - 2, h - 2));
        img::erode3x3Min8uInPlace(core.data, stepOf(core), w - 2, h - 2);
    }
    double mnE = 0.0, sdE = 0.0;
    img::meanStdDevMasked8u(D.data, stepOf(D), E.data, stepOf(E), w, h, &mnE, &sdE);
    c->MnE = mnE;
    c->SDE = sdE;

    if ((mnY > 100 && sdE != 0 && mnY * mnY > mnE * 3000000.0) || (mnE < 1.0 && mnE > 0.4 * sdE))
        flags |= kSnowTexture;

    // Diagonal streaks over rows y0 .. y0 + h and columns x0 .. x0 + w (both
    // ends: the box leaves that row and column inside the image).
    auto fgAt = [&](int px, int py) { return m_fgImage.ptr<uint8_t>(py)[px] != 0; };
    if (h <= w && h > 12) {
        int64_t a = 0, b = 0;
        for (int i = 0; i <= w; ++i) {
            const int d = static_cast<int>(int64_t{i} * h / w);
            for (int r = std::max(y0, y0 + d - 2); r <= std::min(y0 + h, y0 + d + 2); ++r) a += fgAt(x0 + i, r);
            const int m = y0 + h - d;
            for (int r = std::max(y0, m - 2); r <= std::min(y0 + h, m + 2); ++r) b += fgAt(x0 + i, r);
        }
        if (10 * std::max(a, b) > 6 * total) flags |= kSnowStreakWide;
    } else if (h > w && w > 40) {
        int64_t a = 0, b = 0;
        for (int j = 0; j <= h; ++j) {
            const int d = static_cast<int>(int64_t{j} * w / h);
            const int lo = std::max(x0, x0 + d - 4), hi = std::min(x0 + w, x0 + d + 4);
            for (int q = lo; q <= hi; ++q) a += fgAt(q, y0 + j);
            for (int q = lo; q <= hi; ++q) b += fgAt(q, y0 + h - j);
        }
        if (10 * std::max(a, b) > 6 * total) flags |= kSnowStreakTall;
    }
    return flags != 0;
}

}  // namespace lensward
