// The engine's own obstruction test: a long run of frames whose foreground
// covers much of the image relearns the background, unless the first frame of
// the run keeps the edge layout of the frame before it (a disturbance of a
// scene whose structure is preserved, not a covered or turned camera).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "imaging/imaging.h"

namespace lensward {

namespace {

constexpr int kStrongEdge = 186;     // |gx| + |gy| of a strong edge
constexpr int kFrameDiffLevel = 30;  // a pixel differs from its predecessor at this difference
constexpr int kDensityRadius = 3;    // taps of the edge-density maps: -3 .. 3
constexpr float kAlikeCorrelation = 0.85f;

void siftDown(uint8_t* a, int32_t root, int32_t n) {
    for (;;) {
        const int32_t left = 2 * root + 1;
        if (left >= n) return;
        int32_t child = left;
        const int32_t right = left + 1;
        if (right < n && a[right] > a[left]) child = right;  // ties go to the left child
        if (a[child] <= a[root]) return;
        std::swap(a[root], a[child]);
        root = child;
    }
}

int64_t countFrom(const cv::Mat& img, uint8_t low) {
    int64_t n = 0;
    const img::Status s = img::countInRange8u(img.data, static_cast<int>(img.step), img.cols, img.rows, low, 255, &n);
    if (!img::isOk(s)) {
        Log(2, 0, "TrackerBaseEngine::CheckCameraObstructed: count failed (%s)", img::statusText(s));
        return 0;
    }
    return n;
}

bool sameGrey(const cv::Mat& m, int w, int h) {
    return !m.empty() && m.cols == w && m.rows == h && m.type() == CV_8UC1;
}

// Sobel magnitude |gx| + |gy| at (x, y) of a row-addressed byte matrix.
inline int sobelMagnitude(uint8_t* const* row, int y, int x) {
    const uint8_t* up = row[y - 1];
    const uint8_t* mid = row[y];
    const uint8_t* dn = row[y + 1];
    const int gx = (up[x - 1] + 2 * mid[x - 1] + dn[x - 1]) - (up[x + 1] + 2 * mid[x + 1] + dn[x + 1]);
    const int gy = (up[x - 1] + 2 * up[x] + up[x + 1]) - (dn[x - 1] + 2 * dn[x] + dn[x + 1]);
    return std::abs(gx) + std::abs(gy);
}

// Edge bytes (magnitude / 8) of the block interior, row by row; returns the
// number of strong edges.
int edgeBytes(const Array2D& a, int top, int bottom, int left, int right, uint8_t* out) {
    int strong = 0;
    int k = 0;
    for (int y = top + 1; y <= bottom - 1; ++y)
        for (int x = left + 1; x <= right - 1; ++x) {
            const int g = sobelMagnitude(a.row, y, x);
            out[k++] = static_cast<uint8_t>(g >> 3);
            strong += g >= kStrongEdge;
        }
    return strong;
}

// Density of the edges above `threshold`: every such pixel spreads the weights
// 1 / (dx^2 + dy^2 + 1) over its 7 x 7 neighbourhood. Indexes are flattened, so
// a tap past a row end lands on the next row; taps outside the block are
// dropped. Returns the total weight placed.
float edgeDensity(const uint8_t* edges, uint8_t threshold, int rows, int cols, float* map) {
    const int n = rows * cols;
    std::fill(map, map + n, 0.0f);
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) {
        if (edges[k] <= threshold) continue;
        const int r = k / cols;
        const int c = k % cols;
        for (int dy = -kDensityRadius; dy <= kDensityRadius; ++dy)
            for (int dx = -kDensityRadius; dx <= kDensityRadius; ++dx) {
                const int t = (r + dy) * cols + (c + dx);
                if (t < 0 || t >= n) continue;
                const float w = 1.0f / static_cast<float>(dx * dx + dy * dy + 1);
                map[t] += w;
                sum += w;
            }
    }
    return sum;
}

}  // namespace

void HeapSortBytes(uint8_t* a, int32_t n) {
    if (!a || n < 2) return;
    for (int32_t i = n / 2 - 1; i >= 0; --i) siftDown(a, i, n);
    for (int32_t end = n - 1; end > 0; --end) {
        std::swap(a[0], a[end]);
        siftDown(a, 0, end);
    }
}

uint8_t TrackerBaseEngine::CompareBlockStructure(const BlockRecord& b) {
    const Array2D* A = m_pBlockA;
    const Array2D* B = m_pBlockB;
    if (!A || !B || !A->row || !B->row || A->rows != B->rows || A->rowLength != B->rowLength) return kBlockBothFlat;
    // Decision: a block without interior pixels (analysis sizes below 24 x 18)
    // or outside the half-size images shows no structure: both flat.
    if (b.top < 0 || b.left < 0 || b.bottom >= A->rows || b.right >= A->rowLength) return kBlockBothFlat;
    const int R = b.bottom - b.top - 1;
    const int C = b.right - b.left - 1;
    if (R < 1 || C < 1) return kBlockBothFlat;
    const int N = R * C;

    // Edge bytes of A and B, and their sorted copies.
    for (auto& buf : m_blockBytes)
        if (buf.size() < static_cast<size_t>(N)) buf.resize(static_cast<size_t>(N));
    for (auto& buf : m_blockFloats)
        if (buf.size() < static_cast<size_t>(N)) buf.resize(static_cast<size_t>(N));
    uint8_t* edgeA = m_blockBytes[0].data();
    uint8_t* edgeB = m_blockBytes[1].data();
    uint8_t* sortedA = m_blockBytes[2].data();
    uint8_t* sortedB = m_blockBytes[3].data();

    const int sA = edgeBytes(*A, b.top, b.bottom, b.left, b.right, edgeA);
    const int sB = edgeBytes(*B, b.top, b.bottom, b.left, b.right, edgeB);
    const int L = std::max(R, C);
    if (sA < L && sB > 1.5 * L) return kBlockLost;
    if (sA > 1.5 * L && sB < L) return kBlockGained;
    if (sA < L && sB < L) return kBlockBothFlat;

    // Both structured: compare where the strongest edges lie.
    std::copy(edgeA, edgeA + N, sortedA);
    std::copy(edgeB, edgeB + N, sortedB);
    HeapSortBytes(sortedA, N);
    HeapSortBytes(sortedB, N);
    // Thin blocks (one interior row or column) keep more edges than they have
    // pixels: the threshold is then the weakest edge.
    const int j = std::clamp(N - std::max(R + C, static_cast<int>(0.1 * N)), 0, N - 1);
    const uint8_t tA = sortedA[j];
    const uint8_t tB = sortedB[j];

    float* MA = m_blockFloats[0].data();
    float* MB = m_blockFloats[1].data();
    const float SA = edgeDensity(edgeA, tA, R, C, MA);
    const float SB = edgeDensity(edgeB, tB, R, C, MB);

    float corr = 0.0f;
    const float SS = SA * SB;
    for (int k = 0; k < N; ++k) {
        if (MA[k] == 0.0f || MB[k] == 0.0f) continue;
        const float p = MA[k] * MB[k];
        corr += static_cast<float>(std::sqrt(static_cast<double>(p) / static_cast<double>(SS)));
    }
    return corr > kAlikeCorrelation ? kBlockAlike : kBlockUnlike;
}

bool TrackerBaseEngine::CheckCameraObstructed(FrameWork* fw) {
    if (!fw) return false;
    // A configuration without a positive rate counts as 1 frame per second.
    const int64_t fps = std::max(1, m_pConfig ? m_pConfig->m_iFrameRate : 1);
    const int64_t lim = (70 * fps) / 3;

    // 1. A relearned background ends the run and restarts the back-off.
    if (fw->m_bReset) {
        m_iConcurrentFrames = 0;
        m_iNumberFramesFromPrev = 0;
        m_iBackoffRefFrame = static_cast<int32_t>(m_iFrameNumber - (25 * fps) / 3);
    }

    // 2. Nothing to test without background modelling.
    if (!fw->m_bBgModelling) return false;

    const int W = m_iWidth, H = m_iHeight;
    if (W <= 0 || H <= 0 || m_ring.size() != static_cast<size_t>(kRingSize) || fw->m_iRingIndex < 0 ||
        fw->m_iRingIndex >= kRingSize || !sameGrey(m_fgImage, W, H))
        return false;
    const int i = fw->m_iRingIndex;
    const cv::Mat& current = m_ring[static_cast<size_t>(i)];
    const cv::Mat& previous = m_ring[static_cast<size_t>((i + kRingSize - 1) % kRingSize)];
    if (!sameGrey(current, W, H) || !sameGrey(previous, W, H)) return false;
    const int64_t pixels = static_cast<int64_t>(W) * H;

    // 3. A frame that is not large ends the run.
    const int64_t m = countFrom(m_fgImage, static_cast<uint8_t>(m_iThreshCamObs));
    if (m <= pixels / 4) {
        m_iConcurrentFrames = 0;
        m_iNumberFramesFromPrev = 0;
        return false;
    }

    // 4. Back-off after a relearned background or a declared obstruction.
    if (static_cast<int64_t>(m_iFrameNumber) - m_iBackoffRefFrame <= lim) return false;

    // 5. A change over nearly all the image relearns the background at once.
    if (m * 100 > static_cast<int64_t>(m_iClearCamObs) * pixels) {
        Log(1, 0, "Camera obstructed ignored because percentatge change is greater than <ClearCamObs> = %d percent.",
            m_iClearCamObs);
        m_bEvent = true;
    }

    // 6. The first frame of a run: is the edge layout of the scene preserved?
    ++m_iConcurrentFrames;
    if (m_iConcurrentFrames == 1 && m_pBlockA && m_pBlockB && m_pBlockA->rows == (H >> 1) &&
        m_pBlockA->rowLength == (W >> 1) && m_pBlockB->rows == (H >> 1) && m_pBlockB->rowLength == (W >> 1)) {
        for (int y = 0; y < m_pBlockA->rows; ++y) {
            const uint8_t* cur = current.ptr<uint8_t>(2 * y);
            const uint8_t* prev = previous.ptr<uint8_t>(2 * y);
            uint8_t* a = m_pBlockA->row[y];
            uint8_t* bRow = m_pBlockB->row[y];
            for (int x = 0; x < m_pBlockA->rowLength; ++x) {
                a[x] = cur[2 * x];
                bRow[x] = prev[2 * x];
            }
        }
        int nCur = 0, nPrev = 0, nAlike = 0;
        for (const BlockRecord& block : m_blocks) {
            const uint8_t r = CompareBlockStructure(block);
            nCur += (r & 2) != 0;
            nPrev += (r & 4) != 0;
            nAlike += r == kBlockAlike;
        }
        // The run goes on at the next large frame without repeating this test.
        if (nAlike > 0.5 * std::max(nCur, nPrev)) return false;
    }

    // 7. Does this frame differ much from its predecessor?
    if (!sameGrey(m_runningAvg8, W, H)) m_runningAvg8.create(H, W, CV_8UC1);
    const img::Status s = img::absDiff8u(current.data, static_cast<int>(current.step), previous.data,
                                         static_cast<int>(previous.step), m_runningAvg8.data,
                                         static_cast<int>(m_runningAvg8.step), W, H);
    if (!img::isOk(s))
        Log(2, 0, "TrackerBaseEngine::CheckCameraObstructed: frame difference failed (%s)", img::statusText(s));
    else if (countFrom(m_runningAvg8, kFrameDiffLevel) > pixels / 6)
        ++m_iNumberFramesFromPrev;

    // 8. Long enough: relearn the background at the next frame.
    if (m_iConcurrentFrames >= std::min(lim, 5 * fps) && m_iNumberFramesFromPrev >= 1) {
        m_iBackoffRefFrame = m_iFrameNumber;
        m_bEvent = true;
        Log(4, 0, "Camera obstructed occured. Resetting background.");
        return true;
    }
    return false;
}

}  // namespace lensward
