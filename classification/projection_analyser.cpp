/*
 * Counts the qualifying pixels of an object's box per column and per row and judges from the
 * smoothness of both profiles whether the object passes. ComputeProjections has to run before
 * IsHeadShoulder: it fills the profiles and sets the flag without which the test fails.
 * IsHeadShoulder passes each profile through WaveletBands, which pads it to an even length and
 * runs CDF97Forward, then compares the mean magnitudes of the two bands. DrawProjection paints the
 * same profiles onto the frame's decoration and leaves the result unchanged.
 */
#include "classification/projection_analyser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/core.hpp>

#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"

namespace lensward {

namespace {

// Divides both bands alike, so it cancels out of the ratio in IsHeadShoulder and only shifts where
// truncation to integers bites.
constexpr double kBandScale = 1.142;
constexpr double kLiftA = -1.586134342;
constexpr double kLiftB = -0.05298011854;
constexpr double kLiftC = 0.8829110762;
constexpr double kLiftD = 0.4435068522;
// Divides the even samples and multiplies the odd ones. A constant profile of 10 gives an
// approximation of about 14.14 and a detail of 0.
constexpr double kNorm = 0.869864452275695;
// A pixel qualifies when its byte, read as a signed 8-bit value, exceeds
// this: grey 26 to 127.
constexpr int kQualifying = 25;

constexpr uint32_t kWhite = 0xffffffu;
constexpr uint32_t kMagenta = 0xff00ffu;

int16_t toShort(double v) { return cv::saturate_cast<int16_t>(v); }

// Joins the profile's points that lie inside the image into one polyline.
class Polyline {
public:
    Polyline(CDecorationInfo* deco, uint32_t colour, IppiPoint start, int width, int height)
        : m_deco(deco), m_colour(colour), m_x(start.x), m_y(start.y), m_w(width), m_h(height) {}
    // A rejected point leaves the pen where it was, so the next accepted point is joined straight
    // across the gap. NaN coordinates fail the comparisons and are rejected too.
    void to(double x, double y) {
        // trunc(x) lies in [0, width) exactly when -1 < x < width.
        if (!(x > -1.0 && x < m_w && y > -1.0 && y < m_h)) return;
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        m_deco->AddLine(cv::saturate_cast<int16_t>(m_x), cv::saturate_cast<int16_t>(m_y), int16_t(xi), int16_t(yi),
                        m_colour, 1);
        m_x = xi;
        m_y = yi;
    }

private:
    CDecorationInfo* m_deco;
    uint32_t m_colour;
    int64_t m_x, m_y;
    int m_w, m_h;
};

}  // namespace

CProjectionAnalyser::CProjectionAnalyser(CClassifier* classifier, ObjectQuad* q)
    : m_pClassifier(classifier), m_pQuad(q) {
    if (classifier) {
        m_pRecord = classifier->GetCurrentRecord();
        m_pFrame = classifier->GetFrameData();
    }
    if (m_pRecord) m_pImage = m_pRecord->m_pFrameImage;
    const bool showTemp = classifier && classifier->GetShowTempResult();
    m_bShowProjection =
        IRegisterableTemplate<IResourceAccessor>::Instance()->GetInt("Main", "ShowProjection", showTemp ? 1 : 0) != 0;
}

// Works on the upright box that starts at P0. The flag is cleared first, so every early return
// makes IsHeadShoulder answer false.
void CProjectionAnalyser::ComputeProjections() {
    m_bProfiled = false;
    if (!m_pQuad) return;
    int32_t first = 0, second = 0;
    m_pQuad->GetSideLengths(&first, &second);
    // Checked before the lengths become vector sizes, where a negative one would turn into a huge
    // unsigned value.
    if (first < 0 || second < 0 || first >= kMaxSide || second >= kMaxSide) {
        Log(2, 0, "Projection box %d x %d out of range; no profiles", first, second);
        m_iL1 = m_iL2 = 0;
        m_column.clear();
        m_row.clear();
        return;
    }
    // One entry more than the side length: a side of 40 gives 41 entries, of which 0 to 39 are
    // counted and the last stays 0.
    m_iL1 = first + 1;
    m_iL2 = second + 1;
    m_column.assign(size_t(m_iL1), 0);
    m_row.assign(size_t(m_iL2), 0);

    // Without a grey frame there is nothing to measure: the test then fails
    // (no evidence of a head and shoulders).
    const cv::Mat* img = m_pImage;
    if (!img || img->empty() || img->type() != CV_8UC1) return;
    m_bProfiled = true;

    // Only the part of the box inside the image is read; pixels outside it
    // do not qualify.
    const int64_t x0 = m_pQuad->P0.x, y0 = m_pQuad->P0.y;
    // r and c are offsets within the box, not image coordinates. With P0.y = -5, 100 box rows and
    // 480 image rows, r runs from 5 to 99; a box entirely outside gives an empty range.
    const int64_t r0 = std::max<int64_t>(0, -y0), r1 = std::min<int64_t>(second, int64_t(img->rows) - y0);
    const int64_t c0 = std::max<int64_t>(0, -x0), c1 = std::min<int64_t>(first, int64_t(img->cols) - x0);
    for (int64_t r = r0; r < r1; ++r) {
        // Shifted by x0 so that the box offset c indexes it directly. For a negative x0, c starts
        // at -x0, which makes image column 0 the first one read.
        const uint8_t* line = img->ptr<uint8_t>(int(y0 + r)) + x0;
        int32_t count = 0;
        for (int64_t c = c0; c < c1; ++c) {
            if (static_cast<int8_t>(line[c]) > kQualifying) {
                ++m_column[size_t(c)];
                ++count;
            }
        }
        m_row[size_t(r)] += count;
    }
    if (m_bShowProjection) DrawProjection();
}

// The column profile is tested first, and a failure there skips the row profile. Mean magnitudes
// of 12 (approximation) and 4 (detail) still pass, since 4 * 3 does not exceed 12.
bool CProjectionAnalyser::IsHeadShoulder() {
    if (!m_bProfiled || m_iL1 < 1 || m_iL2 < 1) return false;
    std::vector<int32_t> a, d;
    WaveletBands(m_column.data(), m_iL1, &a, &d);
    // Must equal the band length that WaveletBands produces: 41 entries are padded to 42 and give
    // 21 per band.
    const int32_t h1 = (m_iL1 + 1) / 2;
    if (MeanAbsValue(d.data(), h1) * 3 > MeanAbsValue(a.data(), h1)) return false;
    WaveletBands(m_row.data(), m_iL2, &a, &d);
    const int32_t h2 = (m_iL2 + 1) / 2;
    return MeanAbsValue(d.data(), h2) * 3 <= MeanAbsValue(a.data(), h2);
}

void CProjectionAnalyser::WaveletBands(const int32_t* profile, int32_t n, std::vector<int32_t>* approximation,
                                       std::vector<int32_t>* detail) {
    if (approximation) approximation->clear();
    if (detail) detail->clear();
    if (!profile || n < 1) return;
    const int32_t m = n + (n & 1);
    std::vector<double> buf(static_cast<size_t>(m));
    for (int32_t i = 0; i < n; ++i) buf[size_t(i)] = profile[i];
    // The transform needs an even length, so an odd profile repeats its last entry rather than
    // ending in an artificial drop to zero.
    if (n & 1) buf[size_t(n)] = profile[n - 1];
    CDF97Forward(buf.data(), m);
    const int32_t half = m / 2;
    for (int32_t i = 0; i < half; ++i) {
        // The cast truncates toward zero, so coefficients smaller in magnitude than kBandScale
        // vanish.
        if (approximation) approximation->push_back(static_cast<int32_t>(buf[size_t(i)] / kBandScale));
        if (detail) detail->push_back(static_cast<int32_t>(buf[size_t(half + i)] / kBandScale));
    }
}

double CProjectionAnalyser::MeanAbsValue(const int32_t* a, int32_t n) {
    if (!a || n < 1) return 0.0;
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += std::fabs(double(a[i]));
    return sum / n;
}

// Each step changes only the odd or only the even samples and reads only the other kind, which is
// why it can work in place. The four steps build on each other's results and cannot be reordered.
void CProjectionAnalyser::CDF97Forward(double* x, int32_t n) {
    if (!x || n < 2 || (n & 1)) return;
    // Lifting steps with symmetric extension at both ends.
    const auto oddStep = [x, n](double k) {
        for (int32_t i = 1; i < n - 2; i += 2) x[i] += k * (x[i - 1] + x[i + 1]);
        // The last odd sample has no right neighbour; mirroring x[n - 2] doubles its weight.
        // evenStep treats x[0] the same way with x[1].
        x[n - 1] += 2 * k * x[n - 2];
    };
    const auto evenStep = [x, n](double k) {
        for (int32_t i = 2; i < n; i += 2) x[i] += k * (x[i - 1] + x[i + 1]);
        x[0] += 2 * k * x[1];
    };
    oddStep(kLiftA);
    evenStep(kLiftB);
    oddStep(kLiftC);
    evenStep(kLiftD);
    // Sorting needs a second buffer, as writing into x would overwrite samples not yet read. For n
    // = 8, index 6 goes to 3 and index 1 to 4.
    std::vector<double> tmp(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        if (i & 1)
            tmp[size_t(n / 2 + i / 2)] = x[i] * kNorm;
        else
            tmp[size_t(i / 2)] = x[i] / kNorm;
    }
    std::copy(tmp.begin(), tmp.end(), x);
}

void CProjectionAnalyser::DrawProjection() {
    if (!m_pFrame || !m_pQuad) return;
    CDecorationInfo* deco = m_pFrame->GetDecorationInfo();
    const ObjectQuad& q = *m_pQuad;
    const auto side = [deco](IppiPoint a, IppiPoint b) {
        deco->AddLine(toShort(a.x), toShort(a.y), toShort(b.x), toShort(b.y), kWhite, 1);
    };
    side(q.P0, q.P1);
    side(q.P0, q.P3);
    side(q.P1, q.P2);
    side(q.P3, q.P2);

    const int w = m_pImage && !m_pImage->empty() ? m_pImage->cols : 0;
    const int h = m_pImage && !m_pImage->empty() ? m_pImage->rows : 0;
    const double dx1 = double(q.P1.x) - q.P0.x, dy1 = double(q.P1.y) - q.P0.y;
    const double dx3 = double(q.P3.x) - q.P0.x, dy3 = double(q.P3.y) - q.P0.y;
    // A box without height has no direction of its own: drawn upright.
    const double theta = dy1 != 0 ? -std::atan(dx1 / dy1) : 0.0;
    // For an upright box s is 0 and c is 1: row i is plotted at (P0.x + v, P0.y + i) and column i
    // at (P1.x + i, P1.y - v).
    const double s = std::sin(theta), c = std::cos(theta);

    const int64_t lRow = static_cast<int64_t>(std::sqrt(dy1 * dy1 + dx1 * dx1));
    Polyline rows(deco, kMagenta, q.P0, w, h);
    for (int64_t i = 0; i < lRow && i < int64_t(m_row.size()); ++i) {
        const double v = m_row[size_t(i)];
        rows.to(std::trunc(i * s + q.P0.x + v * c), std::trunc(i * c + q.P0.y - v * s));
    }
    const int64_t lCol = static_cast<int64_t>(std::sqrt(dx3 * dx3 + dy3 * dy3));
    Polyline cols(deco, kWhite, q.P1, w, h);
    for (int64_t i = 0; i < lCol && i < int64_t(m_column.size()); ++i) {
        const double v = m_column[size_t(i)];
        cols.to(std::trunc(i * c + q.P1.x - v * s), std::trunc(q.P1.y - i * s - v * c));
    }
}

}  // namespace lensward
