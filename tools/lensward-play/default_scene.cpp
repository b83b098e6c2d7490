/*
 * Draws a synthetic street video in which each frame depends only on the parameters and the frame
 * index. The constructor does the costly and random work once: it paints the background and the
 * covered-lens picture, fills the noise fields and places the traffic. Rendering then copies one
 * of the two pictures, draws the moving objects for that time on the street, and adds noise last.
 * The render methods are const and keep nothing between calls, so frames can be requested in any
 * order. The grey path renders the colour frame first and keeps the luma plane of its YUV
 * conversion.
 */
#include "tools/lensward-play/default_scene.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lensward::scene {

SceneParams defaultScene() { return SceneParams{}; }

SceneParams cleanScene(double duration) {
    SceneParams p;
    p.duration = duration;
    // Equal ends make the interval empty, so coveredAt() is false for every t.
    p.coverStart = p.coverEnd = 0.0;
    return p;
}

SceneParams largeObjectScene(double start, double passSeconds, double duration) {
    SceneParams p = cleanScene(duration);
    p.largePasses.push_back(LargePass{start, passSeconds, 0.7});
    return p;
}

namespace {

// Smoothed random texture around `base` with amplitude `amp` (per channel).
void texture(cv::Mat& roi, cv::RNG& rng, cv::Scalar base, double amp, int blur) {
    // Float keeps the negative half of the noise until the base colour has been added.
    cv::Mat n(roi.size(), CV_32FC3);
    rng.fill(n, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(amp));
    // GaussianBlur needs an odd kernel size, which `| 1` ensures. Smoothing also lowers the
    // contrast, so the visible spread is smaller than `amp`.
    if (blur > 1) cv::GaussianBlur(n, n, cv::Size(blur | 1, blur | 1), 0);
    cv::Mat t(roi.size(), CV_32FC3, base);
    t += n;
    // `roi` already has this size and type, so the result is written into the parent image instead
    // of a new buffer. Values outside 0..255 saturate.
    t.convertTo(roi, CV_8UC3);
}

void drawBuilding(cv::Mat& img, cv::RNG& rng, cv::Rect r) {
    r &= cv::Rect(0, 0, img.cols, img.rows);
    if (r.area() <= 0) return;
    cv::Mat roi = img(r);
    const cv::Scalar wall(rng.uniform(60, 140), rng.uniform(70, 150), rng.uniform(90, 190));
    texture(roi, rng, wall, 18.0, 3);
    // Mortar lines give the facade a fine horizontal structure.
    const int course = std::max(3, img.rows / 80);
    for (int y = 0; y < roi.rows; y += course)
        cv::line(roi, {0, y}, {roi.cols - 1, y}, wall * 0.7, 1);
    const int ww = std::max(4, img.cols / 40), wh = std::max(5, img.rows / 24);
    // Only windows that fit completely are drawn. Each takes one random number, so a change to the
    // grid shifts every later draw from `rng`.
    for (int y = wh / 2; y + wh < roi.rows; y += wh * 2) {
        for (int x = ww / 2; x + ww < roi.cols; x += ww * 2) {
            const double lit = rng.uniform(0.0, 1.0) < 0.3 ? 1.0 : 0.0;
            cv::Scalar glass = lit > 0 ? cv::Scalar(120, 200, 230) : cv::Scalar(50, 40, 35);
            cv::rectangle(roi, cv::Rect(x, y, ww, wh), glass, cv::FILLED);
            cv::rectangle(roi, cv::Rect(x, y, ww, wh), cv::Scalar(200, 200, 200), 1);
            cv::line(roi, {x + ww / 2, y}, {x + ww / 2, y + wh - 1}, cv::Scalar(180, 180, 180), 1);
        }
    }
}

}  // namespace

StreetScene::StreetScene(const SceneParams& params) : params_(params) {
    // Keep the image usable whatever the caller asked for: even sizes (the
    // frames become YUV 4:2:0), a positive rate and duration.
    params_.width = std::max(16, params_.width & ~1);
    params_.height = std::max(16, params_.height & ~1);
    // The negated test also catches NaN. The rate must be settled before the next line divides by
    // it.
    if (!(params_.fps > 0.0)) params_.fps = 10.0;
    if (!(params_.duration > 0.0)) params_.duration = 1.0 / params_.fps;
    // The small term absorbs rounding: 0.29 s at 100 fps multiplies to just under 29 and would
    // otherwise lose a frame.
    frameCount_ = std::max(1, static_cast<int>(std::floor(params_.duration * params_.fps + 1e-9)));

    const int W = params_.width, H = params_.height;
    // One generator serves the facades, textures and traffic in turn, so adding or reordering a
    // draw changes everything drawn after it for the same seed.
    cv::RNG rng(params_.seed * 0x9E3779B97F4A7C15ull + 12345);
    street_.create(H, W, CV_8UC3);

    // With H = 480 the bands end at rows 72, 240 and 278; the road takes the rest.
    const int skyEnd = H * 15 / 100, buildEnd = H / 2, walkEnd = H * 58 / 100;
    // Sky: a soft vertical gradient.
    for (int y = 0; y < skyEnd; ++y)
        street_.row(y).setTo(cv::Scalar(235 - y * 40 / std::max(1, skyEnd), 200, 170));
    // Facades of varying width and height.
    street_.rowRange(skyEnd, buildEnd).setTo(cv::Scalar(120, 130, 140));
    for (int x = 0; x < W;) {
        // The upper bound is exclusive, giving 80 to 160 for W = 640. The last building may
        // overrun the right border; drawBuilding() clips it.
        const int bw = rng.uniform(W / 8, W / 4 + 1);
        const int top = rng.uniform(0, std::max(1, skyEnd));
        drawBuilding(street_, rng, cv::Rect(x, top, bw, buildEnd - top));
        x += bw;
    }
    // Pavement with slab joints.
    {
        cv::Mat walk = street_.rowRange(buildEnd, walkEnd);
        texture(walk, rng, cv::Scalar(165, 170, 175), 10.0, 3);
        const int slab = std::max(6, W / 32);
        for (int x = 0; x < W; x += slab)
            cv::line(walk, {x, 0}, {x, walk.rows - 1}, cv::Scalar(120, 120, 125), 1);
        cv::line(street_, {0, walkEnd - 1}, {W - 1, walkEnd - 1}, cv::Scalar(220, 220, 220), 2);
    }
    // Asphalt with dashed lane markings.
    {
        cv::Mat road = street_.rowRange(walkEnd, H);
        texture(road, rng, cv::Scalar(80, 82, 85), 14.0, 3);
        // Relative to the road view, not the image: for H = 480 it is 101, which is image row 379.
        const int laneY = (H - walkEnd) / 2;
        const int dash = std::max(8, W / 16);
        for (int x = 0; x < W; x += dash * 2)
            cv::rectangle(road, cv::Rect(x, laneY - 2, dash, 4), cv::Scalar(230, 230, 230), cv::FILLED);
    }

    // A finger or cloth over the lens: dark, almost flat, a little brighter
    // where the light leaks in at the centre.
    cover_.create(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double dx = (x - W / 2.0) / W, dy = (y - H / 2.0) / H;
            // The glow adds 14 levels at the centre and about 0.7 in the corners.
            const double glow = 14.0 * std::exp(-(dx * dx + dy * dy) * 6.0);
            cover_.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(26 + glow),
                                                   cv::saturate_cast<uchar>(30 + glow),
                                                   cv::saturate_cast<uchar>(40 + glow));
        }
    }

    // A separate generator, so switching noise on or off leaves the street and traffic unchanged.
    if (params_.noiseSigma > 0.0) {
        cv::RNG noiseRng(params_.seed * 0x2545F4914F6CDD1Dull + 1);
        noiseBank_.resize(kNoiseFields);
        for (cv::Mat& field : noiseBank_) {
            field.create(H + kNoiseMargin, W + kNoiseMargin, CV_16SC3);
            noiseRng.fill(field, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(params_.noiseSigma));
        }
    }

    // Traffic: cars in the two lanes, pedestrians on the pavement.
    const int count = std::max(0, params_.objects);
    for (int i = 0; i < count; ++i) {
        Mover m;
        // Every third object is a pedestrian: six objects give four cars and two pedestrians.
        m.kind = (i % 3 == 2) ? 1 : 0;
        if (m.kind == 0) {
            m.w = W * rng.uniform(0.12, 0.18);
            m.h = H * rng.uniform(0.08, 0.11);
            // Even-numbered cars use the near lane and drive right, odd ones the far lane and
            // drive left. `y` is the top edge, so subtracting the height puts cars of one lane on
            // the same ground line.
            const bool near = (i % 2) == 0;
            m.y = near ? H * 0.90 - m.h : H * 0.76 - m.h;
            m.speed = (near ? 1 : -1) * W * rng.uniform(0.08, 0.2);
            m.colour = cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255));
        } else {
            m.w = W * 0.018;
            m.h = H * 0.09;
            m.y = walkEnd - m.h - 2;
            m.speed = ((i / 3) % 2 ? 1 : -1) * W * rng.uniform(0.015, 0.03);
            m.colour = cv::Scalar(rng.uniform(20, 200), rng.uniform(20, 200), rng.uniform(20, 200));
        }
        m.x0 = rng.uniform(0.0, static_cast<double>(W));
        movers_.push_back(m);
    }
}

bool StreetScene::coveredAt(double t) const {
    return params_.coverEnd > params_.coverStart && t >= params_.coverStart && t < params_.coverEnd;
}

void StreetScene::drawMovers(cv::Mat& img, double t) const {
    const int W = img.cols;
    for (const Mover& m : movers_) {
        // The path is one object width longer than the image, so x ends up in [-w, W) and the
        // object is fully out of view when it wraps. With W = 640 and w = 100, a raw position of
        // 792 becomes 52, then -48.
        const double span = W + m.w;
        double x = std::fmod(m.x0 + m.speed * t, span);
        // fmod keeps the sign of its first argument, which goes negative for objects driving left.
        if (x < 0) x += span;
        x -= m.w;
        const cv::Rect r(cvRound(x), cvRound(m.y), std::max(2, cvRound(m.w)), std::max(2, cvRound(m.h)));
        if (m.kind == 0) {
            cv::rectangle(img, r, m.colour, cv::FILLED);
            const cv::Rect glass(r.x + r.width / 5, r.y + 2, r.width * 3 / 5, r.height / 3);
            cv::rectangle(img, glass, cv::Scalar(60, 50, 40), cv::FILLED);
            const int wr = std::max(2, r.height / 5);
            cv::circle(img, {r.x + r.width / 5, r.y + r.height}, wr, cv::Scalar(20, 20, 20), cv::FILLED);
            cv::circle(img, {r.x + r.width * 4 / 5, r.y + r.height}, wr, cv::Scalar(20, 20, 20), cv::FILLED);
        } else {
            cv::ellipse(img, {r.x + r.width / 2, r.y + r.height * 3 / 5}, {r.width / 2, r.height * 2 / 5}, 0,
                        0, 360, m.colour, cv::FILLED);
            cv::circle(img, {r.x + r.width / 2, r.y + r.height / 8}, std::max(1, r.width / 2),
                       cv::Scalar(140, 170, 210), cv::FILLED);
        }
    }
}

void StreetScene::drawLargePasses(cv::Mat& img, double t) const {
    const int W = img.cols, H = img.rows;
    for (const LargePass& p : params_.largePasses) {
        // Skipping non-positive durations also protects the division below.
        if (!(p.duration > 0.0) || t < p.start || t >= p.start + p.duration) continue;
        const double length = 0.9 * W;
        // The front edge enters at the left border at `start`; the back edge
        // leaves at the right border at `start + duration`.
        const double front = (t - p.start) / p.duration * (W + length);
        const int h = cvRound(H * std::clamp(p.heightFraction, 0.05, 1.0));
        // At 640 x 480 with fraction 0.7 the body is 576 x 336 and its top is at row 128. Halfway
        // through the pass the front is at 608, so it spans columns 32 to 608. The H / 30 gap
        // leaves room for the wheels.
        const cv::Rect body(cvRound(front - length), H - h - H / 30, cvRound(length), h);
        cv::rectangle(img, body, cv::Scalar(215, 220, 225), cv::FILLED);
        // Stripes and lettering so the side is not a flat patch.
        for (int k = 1; k < 6; ++k) {
            const int y = body.y + body.height * k / 6;
            cv::line(img, {body.x, y}, {body.x + body.width, y}, cv::Scalar(60, 90, 170), 3);
        }
        cv::putText(img, "LENSWARD FREIGHT", {body.x + body.width / 10, body.y + body.height / 2},
                    cv::FONT_HERSHEY_SIMPLEX, H / 200.0, cv::Scalar(30, 30, 30), 3);
        for (int k = 0; k < 3; ++k)
            cv::circle(img, {body.x + body.width * (1 + 3 * k) / 8, body.y + body.height}, H / 18,
                       cv::Scalar(25, 25, 25), cv::FILLED);
    }
}

void StreetScene::addNoise(cv::Mat& img, int index, double sigma) const {
    // `sigma` only switches the noise on; its strength was fixed when the constructor filled the
    // bank.
    if (!(sigma > 0.0) || noiseBank_.empty()) return;
    // A window of one of the pre-drawn noise fields, chosen by the frame
    // index: drawing fresh Gaussian noise for every frame would cost far more
    // than the rest of the picture.
    uint64_t h = (params_.seed + 1) * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(index) * 0xBF58476D1CE4E5B9ull);
    // Folds high bits into the low ones, which pick the field.
    h ^= h >> 31;
    const cv::Mat& field = noiseBank_[static_cast<size_t>(h % noiseBank_.size())];
    // Offsets stay below kNoiseMargin, the amount by which the fields exceed the picture, so the
    // window always fits.
    const int dx = static_cast<int>((h >> 8) % kNoiseMargin), dy = static_cast<int>((h >> 20) % kNoiseMargin);
    // The inputs differ in depth, so the output depth must be given; sums saturate to 0..255.
    cv::add(img, field(cv::Rect(dx, dy, img.cols, img.rows)), img, cv::noArray(), img.depth());
}

void StreetScene::renderBgr(int index, cv::Mat& out) const {
    // Out-of-range indices give the first or last frame.
    index = std::clamp(index, 0, frameCount_ - 1);
    const double t = frameTime(index);
    if (coveredAt(t)) {
        cover_.copyTo(out);
    } else {
        // A deep copy, so drawing on `out` cannot alter the shared background.
        street_.copyTo(out);
        drawMovers(out, t);
        drawLargePasses(out, t);
    }
    addNoise(out, index, params_.noiseSigma);
}

void StreetScene::renderGrey(int index, cv::Mat& out) const {
    cv::Mat bgr, yuv;
    renderBgr(index, bgr);
    toPlanarYuv420(bgr, yuv);
    // The first `rows` rows of the planar layout are the luma plane.
    yuv.rowRange(0, bgr.rows).copyTo(out);
}

void toPlanarYuv420(const cv::Mat& bgr, cv::Mat& out) {
    // Chroma is halved in both directions, which needs even sides.
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols % 2 == 0 && bgr.rows % 2 == 0);
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    // I420 holds Y, then U, then V, each chroma plane (cols/2 x rows/2) packed
    // as rows/4 rows of cols bytes; the server's order is Y, V, U.
    const size_t lumaBytes = static_cast<size_t>(bgr.cols) * bgr.rows;
    const size_t chromaBytes = lumaBytes / 4;
    out.create(bgr.rows * 3 / 2, bgr.cols, CV_8UC1);
    const uint8_t* src = i420.ptr<uint8_t>();
    uint8_t* dst = out.ptr<uint8_t>();
    std::copy(src, src + lumaBytes, dst);
    // For 640 x 480, luma takes 307200 bytes and each chroma plane 76800: V moves from offset
    // 384000 to 307200, and U the other way.
    std::copy(src + lumaBytes + chromaBytes, src + lumaBytes + 2 * chromaBytes, dst + lumaBytes);
    std::copy(src + lumaBytes, src + lumaBytes + chromaBytes, dst + lumaBytes + chromaBytes);
}

}  // namespace lensward::scene
