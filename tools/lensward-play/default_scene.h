// Synthetic street scenes: the host tool's built-in video and the scenes the
// end-to-end tests and benchmarks play. A scene is a pure function of its
// parameters and the frame index, so every run (and every test) sees the same
// pixels for the same seed.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace lensward::scene {

// A large object (a lorry close to the camera) crossing the whole image once.
struct LargePass {
    double start = 0.0;           // seconds: its front edge enters the image
    double duration = 2.5;        // seconds until its back edge has left
    double heightFraction = 0.7;  // of the image height it fills
};

struct SceneParams {
    int width = 640;  // rendered size (the tool resizes to the analysis size)
    int height = 480;
    double fps = 10.0;       // frames per second of the rendered "video"
    double duration = 60.0;  // seconds
    // The lens is covered for t in [coverStart, coverEnd); no cover when
    // coverEnd <= coverStart.
    double coverStart = 30.0;
    double coverEnd = 45.0;
    int objects = 6;          // ordinary traffic: cars and pedestrians
    double noiseSigma = 2.5;  // sensor noise, grey levels
    uint64_t seed = 1;
    std::vector<LargePass> largePasses;
};

// About 60 s of street with traffic; the lens is covered from 30 s to 45 s.
SceneParams defaultScene();
// The same street without a cover.
SceneParams cleanScene(double duration = 60.0);
// The clean street with one large object crossing it in `passSeconds` from `start`.
SceneParams largeObjectScene(double start = 20.0, double passSeconds = 2.5,
                             double duration = 40.0);

// BGR (even width and height) to the frame layout the server hands the
// plug-in: OpenCV's BGR to I420 conversion, reordered to the full-size luma
// plane, then the V plane, then the U plane. `out` is (rows * 3 / 2) x cols.
void toPlanarYuv420(const cv::Mat& bgr, cv::Mat& out);

class StreetScene {
public:
    explicit StreetScene(const SceneParams& params);

    const SceneParams& params() const { return params_; }
    // Number of frames: duration x fps, rounded down, at least 1.
    int frameCount() const { return frameCount_; }
    // Position of frame i in seconds (i / fps).
    double frameTime(int index) const { return index / params_.fps; }
    bool coveredAt(double seconds) const;

    // Renders frame `index` (0 <= index < frameCount()) as 8-bit BGR.
    void renderBgr(int index, cv::Mat& out) const;
    // Renders frame `index` as the analytic sees it: the luma plane of
    // toPlanarYuv420 (limited range, as cameras deliver it).
    void renderGrey(int index, cv::Mat& out) const;

private:
    struct Mover {
        int kind;  // 0 car, 1 pedestrian
        double x0, y, speed, w, h;
        cv::Scalar colour;
    };
    void drawMovers(cv::Mat& img, double t) const;
    void drawLargePasses(cv::Mat& img, double t) const;
    void addNoise(cv::Mat& img, int index, double sigma) const;

    SceneParams params_;
    int frameCount_ = 1;
    cv::Mat street_;  // the static background, BGR
    cv::Mat cover_;   // what the covered lens sees, BGR
    std::vector<Mover> movers_;
    static constexpr int kNoiseFields = 4;
    static constexpr int kNoiseMargin = 32;
    std::vector<cv::Mat> noiseBank_;  // sensor noise, 16-bit signed, a little larger than the picture
};

}  // namespace lensward::scene
