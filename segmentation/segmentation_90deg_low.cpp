/*
 * Counts people crossing one configured line and turns the counts into person-sized objects in the
 * frame's list. Init stores the configuration and drops any old counter; the new one is built on
 * the first frame that brings a background model, because the image size and threshold come from
 * that model. After that, a frame computes the direction flow, feeds it to the counter and adds
 * objects for the newly counted people. A failed set-up leaves the counter null and is not retried
 * until Init runs again.
 */
#include "segmentation/segmentation_90deg_low.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "background/spatio_temporal.h"
#include "background/st_filter.h"
#include "engine/frame_work.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "segmentation/line_counter.h"
#include "tracking/camera_model.h"

namespace lensward {

namespace {

constexpr uint32_t kTrace = 0x1000000;
// More people than this in one direction and frame is a broken set-up, not a crowd:
// only this many objects are made.
constexpr int32_t kMaxObjectsPerFrame = 256;

// The word true in any letter case is true; other text is read as a number, where nonzero is true.
// So 1 is true, while 0, false and yes are false.
bool readBool(DllConfigDataAlg_5_0* cfg, const char* key, const char* def) {
    char buf[100];
    cfg->GetIniString(key, def, buf, sizeof(buf));
    if (strcasecmp(buf, "true") == 0) return true;
    return std::strtol(buf, nullptr, 10) != 0;
}

// A number that is not finite falls back to the default (NaN would make the
// counter's integer limits undefined).
float readFloat(DllConfigDataAlg_5_0* cfg, const char* key, const char* def) {
    char buf[100];
    cfg->GetIniString(key, def, buf, sizeof(buf));
    const double v = std::atof(buf);
    // Text without a leading number reads as 0 and is accepted. The size limit also catches values
    // that are finite as a double but would not fit a float.
    if (!std::isfinite(v) || std::fabs(v) > 1e6) {
        Log(2, 0, "%s = '%s' is not a usable number; %s used", key, buf, def);
        return static_cast<float>(std::atof(def));
    }
    return static_cast<float>(v);
}

// float to int that stays defined for any value.
int32_t toInt(float v) {
    // Casting a float outside the int range is undefined, so the value is limited to one billion
    // either way, which both types hold exactly. NaN and infinities give 0, and the rest is cut
    // towards zero, 2.9 to 2.
    if (!std::isfinite(v)) return 0;
    if (v >= 1e9f) return 1000000000;
    if (v <= -1e9f) return -1000000000;
    return static_cast<int32_t>(v);
}

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

CSegmentation90DegLow::CSegmentation90DegLow(CCameraModel* camera) : CSegmentation90Deg(camera) {}

CSegmentation90DegLow::~CSegmentation90DegLow() { LineCounterFree(&m_pCounter); }

void CSegmentation90DegLow::Init(DllConfigDataAlg_5_0* cfg, int32_t width, int32_t height) {
    // Init may run again with another configuration: the old counter goes, and the set-up is due
    // again on the next frame that has a model.
    m_bSetupDone = false;
    LineCounterFree(&m_pCounter);
    m_pCfgLow = cfg;
    CSegmentation90Deg::Init(cfg, width, height);
}

bool CSegmentation90DegLow::InitPeopleCounter(BgModel* bg) {
    // Set before the checks, so that a bad configuration is reported once and not on each frame.
    m_bSetupDone = true;
    Log(2, 0, "Initializing people counter");
    if (m_pCfgLow == nullptr) {
        Log(2, 0, "CSegmentation90DegLow: no configuration; no people counting");
        return false;
    }
    Fences fences;
    Fences_ctor(&fences);
    m_pCfgLow->GetIniFencesLow(&fences);
    if (fences.m_nFences != 1) {
        Log(2, 0,
            "Error when processing XML file. There should only be one fence defined for the low overhead people "
            "counter, not %d.",
            fences.m_nFences);
        return false;
    }
    const Fence& fence = fences.m_fences[0];
    if (fence.m_nSegments != 1) {
        Log(2, 0,
            "Error when processing XML file. The fence should only have one segment for the low overhead people "
            "counter, not %d.",
            fence.m_nSegments);
        return false;
    }
    // Any other model has no flow, size or threshold to read: no counting.
    SpatioTemporalCounterInputs in;
    if (!spatioTemporalCounterInputs(bg, &in) || in.width <= 0 || in.height <= 0) {
        Log(2, 0,
            "CSegmentation90DegLow: the people counter needs the SpatioTemporal background model (BGModel "
            "\"SpatioTemporal\" with a valid filter); no people counting");
        return false;
    }
    if (fences.m_iRefWidth <= 0 || fences.m_iRefHeight <= 0) {
        Log(2, 0, "CSegmentation90DegLow: fence reference size %d x %d is not usable; no people counting",
            fences.m_iRefWidth, fences.m_iRefHeight);
        return false;
    }

    const bool multipleWidth = readBool(m_pCfgLow, "MultiplePeopleSupportWidth", "true");
    const bool contiguous = readBool(m_pCfgLow, "UseContiguosSegments", "false");
    const float minWidth = readFloat(m_pCfgLow, "MinPersonWidth", "0.33");
    const float maxWidth = readFloat(m_pCfgLow, "MaxPersonWidth", "1.85");
    const bool multipleLength = readBool(m_pCfgLow, "MultiplePeopleSupportLength", "true");
    const float minLength = readFloat(m_pCfgLow, "MinPersonLength", "0.3");
    const float maxLength = readFloat(m_pCfgLow, "MaxPersonLength", "3.0");
    const float timeToCross = readFloat(m_pCfgLow, "PersonTimeToCrossLine", "1.0");

    // Fence points are given in reference pixels and scaled to the model's size. With a reference
    // width of 640 and a model width of 320, x = 101 becomes 50.5 and is rounded up to 51.
    const float scaleX = static_cast<float>(in.width) / static_cast<float>(fences.m_iRefWidth);
    const float scaleY = static_cast<float>(in.height) / static_cast<float>(fences.m_iRefHeight);
    int32_t pw = 0;
    if (m_pCamera != nullptr) {
        IppiPoint p{0, 0};
        PersonSize size{0, 0};
        m_pCamera->GetPersonBottomRight(&p, 1, 1, &size);
        pw = size.width;
    }
    // A null camera leaves pw at 0 and ends here too. The width alone is kept, and it later serves
    // as both sides of a counted person's box.
    if (pw < 1) {
        Log(2, 0, "CSegmentation90DegLow: person size %d pixels is not usable; no people counting", pw);
        return false;
    }
    m_iPersonSize = pw;

    const IppiPoint a = fence.m_segments[0].m_p1, b = fence.m_segments[0].m_p2;
    const float dx = static_cast<float>(b.x) - static_cast<float>(a.x);
    const float dy = static_cast<float>(b.y) - static_cast<float>(a.y);
    const float length = std::sqrt(dx * dx + dy * dy);
    const float sx[2] = {std::ceil(static_cast<float>(a.x) * scaleX), std::ceil(static_cast<float>(b.x) * scaleX)};
    const float sy[2] = {std::ceil(static_cast<float>(a.y) * scaleY), std::ceil(static_cast<float>(b.y) * scaleY)};
    // The counter reads the flow at every point of the line: the whole line must lie
    // in the image. A point on the far edge of the reference image is taken as the
    // last pixel.
    for (int i = 0; i < 2; ++i) {
        if (!(sx[i] >= 0.0f && sx[i] <= static_cast<float>(in.width) && sy[i] >= 0.0f &&
              sy[i] <= static_cast<float>(in.height))) {
            Log(2, 0,
                "CSegmentation90DegLow: the counting line (%d, %d) - (%d, %d) of a %d x %d reference lies outside "
                "the image; no people counting",
                a.x, a.y, b.x, b.y, fences.m_iRefWidth, fences.m_iRefHeight);
            return false;
        }
    }
    // Two equal end points would make the divisions below yield NaN directions.
    if (!(length > 0.0f)) {
        Log(2, 0, "CSegmentation90DegLow: the counting line (%d, %d) - (%d, %d) has no length; no people counting",
            a.x, a.y, b.x, b.y);
        return false;
    }
    // The direction is a unit vector: a line from (0, 0) to (30, 40) has length 50 and gives 0.8
    // in y and 0.6 in x.
    m_fLineDirY = dy / length;
    m_fLineDirX = dx / length;
    m_line[0] = clampTo(toInt(sx[0]), 0, in.width - 1);
    m_line[1] = clampTo(toInt(sy[0]), 0, in.height - 1);
    m_line[2] = clampTo(toInt(sx[1]), 0, in.width - 1);
    m_line[3] = clampTo(toInt(sy[1]), 0, in.height - 1);

    // Rounding up keeps the person size for widths below 1000: 40 gives 39.96 and then 40 again.
    // Larger widths lose a little, 1500 becoming 1499.
    const int32_t thresholded = toInt(std::ceil(static_cast<float>(pw) * 0.999f));
    const double t = in.threshold;
    Log(kTrace, 0, " - person size = %d pixels, but thresholded to %d", pw, thresholded);
    Log(kTrace, 0, " - detection threshold = %.2f (meaning %.2f)", t, 128.0 * t);
    Log(kTrace, 0, " - use contigous segments = %d", contiguous ? 1 : 0);
    Log(kTrace, 0, " - time it takes to cross the line = %.2f", timeToCross);
    Log(kTrace, 0, " - people width (sideways):  support=%d min=%.2f max=%.2f", multipleWidth ? 1 : 0, minWidth,
        maxWidth);
    Log(kTrace, 0, " - people length (consecutive): support=%d min=%.2f max=%f", multipleLength ? 1 : 0, minLength,
        maxLength);

    m_pCounter = LineCounterCreate(m_line[0], m_line[1], m_line[2], m_line[3], static_cast<float>(t), thresholded,
                                   multipleWidth, minWidth, maxWidth, contiguous, m_pCfgLow->m_iFrameRate, timeToCross,
                                   multipleLength, minLength, maxLength);
    return m_pCounter != nullptr;
}

void CSegmentation90DegLow::GetMeasureAndNewObjs(FrameWork* fw, int32_t frame, std::vector<TrackedRect>* /*tracks*/,
                                                 BgModel* bg) {
    if (bg == nullptr) {
        Log(2, 0, "CSegmentation90DegLow::GetMeasureAndNewObjs -> background is NULL");
        return;
    }
    // Runs once after an Init. A counter that is still null afterwards marks a failed set-up, and
    // the call ends on the next line.
    if (!m_bSetupDone) InitPeopleCounter(bg);
    if (m_pCounter == nullptr) return;
    // The model may have rebuilt its filter since the set-up: ask again every frame.
    SpatioTemporalCounterInputs in;
    if (!spatioTemporalCounterInputs(bg, &in) || in.flow == nullptr) return;
    // The flow has to be computed from this frame's model before the counter reads it.
    STDirectionFlow(in.basis, *in.flow);
    const int32_t result = LineCounterProcess(m_pCounter, *in.flow);

    const LineCounterDirection& d0 = m_pCounter->dir[0];
    const LineCounterDirection& d1 = m_pCounter->dir[1];
    if (int64_t{d0.smoothedHits} + d1.smoothedHits > 5)
        Log(kTrace, 0, "Low-Overhead line counters in=%04d out=%04d", d0.smoothedHits, d1.smoothedHits);
    // The counter has already run at this point, so its state advances in the first frames too.
    // People counted before frame 19 produce no objects.
    if (result < 1 || frame < 19) return;
    Log(kTrace, 0, "New people counted (dir=%d) - in=%04d out=%04d", result, d0.newPeople, d1.newPeople);
    if (fw == nullptr) return;
    auto emit = [&](int32_t direction, int32_t count) {
        if (count > kMaxObjectsPerFrame) {
            Log(2, 0, "CSegmentation90DegLow: %d people counted at once in direction %d; %d objects made", count,
                direction, kMaxObjectsPerFrame);
            // The limited count also sets the spacing, so 256 objects still spread over the whole
            // line.
            count = kMaxObjectsPerFrame;
        }
        for (int32_t k = 0; k < count; ++k) {
            ConnectedComponent o;
            MakeCountedPersonObject(&o, direction, k, count);
            fw->m_components.push_back(std::move(o));
        }
    };
    // The result tells which directions have new people: 2 stands for direction 0, 1 for direction
    // 1, and 3 for both.
    if (result == 2 || result == 3) emit(0, d0.newPeople);
    if (result == 1 || result == 3) emit(1, d1.newPeople);
}

// Places the person on the line, shifts it a little at random, then moves the box and the seed to
// opposite sides. The line, its direction and the person size must come from a completed set-up.
void CSegmentation90DegLow::MakeCountedPersonObject(ConnectedComponent* out, int32_t direction, int32_t k,
                                                    int32_t n) {
    const float S = static_cast<float>(m_iPersonSize);
    const float x1 = static_cast<float>(m_line[0]), y1 = static_cast<float>(m_line[1]);
    const float x2 = static_cast<float>(m_line[2]), y2 = static_cast<float>(m_line[3]);
    const float ny = m_fLineDirY, nx = m_fLineDirX;
    // Scaled by RAND_MAX, not by a fixed 32767: with glibc's RAND_MAX the spread along
    // the line would be thousands of person sizes instead of up to a quarter of one.
    const float r1 = static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX);
    const float r2 = static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX);
    // n people cut the line into n + 1 equal steps, which keeps them off the end points: on a line
    // from x = 0 to 300, two people stand at 100 and 200.
    const float stepX = (x2 - x1) / static_cast<float>(n + 1);
    const float stepY = (y2 - y1) / static_cast<float>(n + 1);
    const float kk = static_cast<float>(k + 1);
    // Half a person size is taken off to turn the centre into a top-left corner. The random shift
    // is scaled by the line's direction, so on a horizontal line it moves objects in x alone.
    const float left = std::floor(kk * stepX + x1 - S * 0.5f + r1 * nx * S * 0.25f);
    const float top = std::floor(kk * stepY + y1 - S * 0.5f + ny * r2 * S * 0.25f);
    const float s = direction == 1 ? -1.0f : 1.0f;

    *out = ConnectedComponent();
    std::fill(std::begin(out->m_nReserved), std::end(out->m_nReserved), 0);
    // s swaps the sides by direction. Take a horizontal line at y = 100 running right, a size of
    // 40 and a tall enough image: top is 80, direction 0 puts the box at y = 120 and the seed at y
    // = 40, and direction 1 does the reverse.
    out->m_rect.x = clampTo(toInt(std::ceil(ny * s * S + left)), 0, m_iWidth);
    out->m_rect.y = clampTo(toInt(std::ceil(s * nx * S + top)), 0, m_iHeight);
    out->m_rect.width = m_iPersonSize;
    out->m_rect.height = m_iPersonSize;
    out->m_seed.x = clampTo(toInt(std::ceil(left - ny * s * S)), 0, m_iWidth);
    out->m_seed.y = clampTo(toInt(std::ceil(top - s * nx * S)), 0, m_iHeight);
    out->m_nDirection = direction;
}

}  // namespace lensward
