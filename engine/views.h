// Diagnostic views: the names the engine registers, and the tints that paint a
// view into the frame image (planar YUV 4:2:0: luma, then V, then U).
#pragma once

#include <cstddef>
#include <cstdint>

class DllData;

namespace lensward {

// A colour in the frame's planes.
struct YuvTint {
    uint8_t y;
    uint8_t v;
    uint8_t u;
    bool operator==(const YuvTint& o) const { return y == o.y && v == o.v && u == o.u; }
};

// RGB to the frame's planes with integer arithmetic: Y = ((66R + 129G + 25B) >> 8) + 16,
// V = (112R - 94G - 18B) / 256 + 128, U = (-38R - 74G + 112B) / 256 + 128
// (divisions truncating toward zero, results modulo 256).
YuvTint tintOf(int r, int g, int b);

constexpr YuvTint kTintRed{81, 239, 91};
constexpr YuvTint kTintGreen{144, 35, 55};
constexpr YuvTint kTintBlue{40, 111, 239};

// "Background changes": the blue share k of a motion-image value, (200 - v) mod 256,
// and the banded share c of a foreground value, ((200 - v) / 20) x 26 mod 256.
int motionShade(int v);
int foregroundShade(int v);

enum class DebugView {
    Picture,
    ExclusionMask,
    BlackoutMask,
    Perspective,
    BackgroundChanges,
    SegmentMotion,
    Threshold,
    RunningAverage,
    SlowAverage,
    BeforeAfterChanges,
    MovingObjects,
    HorizontalHistograms,
    VerticalHistograms,
    None,  // an index beyond the list
};

// The view at a position of the registered list, which holds "Moving Objects"
// only when `movingObjects` is set.
DebugView debugViewAt(int index, bool movingObjects);

// Option bits of the registered option list.
enum DebugOption : uint32_t {
    kOptionState = 1u << 0,
    kOptionPrediction = 1u << 1,
    kOptionAllObjects = 1u << 2,
    kOptionPerimeterArea = 1u << 3,
    kOptionUnmergedRectangles = 1u << 4,
    kOptionId = 1u << 5,
    kOptionPersonSize = 1u << 6,
    kOptionContour = 1u << 7,
    kOptionCrowdInfo = 1u << 8,
};

// Paints tints into a frame image of W x H. A pixel's chroma sample is
// (x / 2, y / 2) of the frame's own chroma planes; a sample outside them (or a
// frame cut short of its chroma) is not written.
class FramePainter {
public:
    FramePainter(DllData* frame, int width, int height);
    // The frame holds a luma plane of the size.
    bool usable() const { return m_luma != nullptr; }
    int width() const { return m_w; }
    int height() const { return m_h; }
    uint8_t* luma() { return m_luma; }

    void paint(int x, int y, YuvTint t) {
        m_luma[static_cast<size_t>(y) * static_cast<size_t>(m_w) + static_cast<size_t>(x)] = t.y;
        paintChroma(x, y, t.v, t.u);
    }
    void paintChroma(int x, int y, uint8_t v, uint8_t u) {
        const int cx = x >> 1, cy = y >> 1;
        if (!m_v || cx >= m_cw || cy >= m_ch) return;
        const size_t i = static_cast<size_t>(cy) * static_cast<size_t>(m_cw) + static_cast<size_t>(cx);
        m_v[i] = v;
        m_u[i] = u;
    }
    // Replaces the whole frame with a grey picture (`grey` rows `step` apart).
    void greyPicture(const uint8_t* grey, int step);

private:
    int m_w = 0, m_h = 0, m_cw = 0, m_ch = 0;
    uint8_t* m_luma = nullptr;
    uint8_t* m_v = nullptr;
    uint8_t* m_u = nullptr;
};

}  // namespace lensward
