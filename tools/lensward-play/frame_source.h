// Where lensward-play's pictures come from: a video file read through
// OpenCV's VideoCapture, or the built-in street scene; and the sampler that
// turns either into analysis frames at a fixed rate.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "tools/lensward-play/default_scene.h"

namespace lensward::play {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Next decoded picture (8-bit BGR) and its position in seconds; false at
    // the end of the stream or when decoding stops.
    virtual bool read(cv::Mat& bgr, double& positionSec) = 0;
    // Length in seconds when known, else a negative value.
    virtual double durationHint() const = 0;
    // After read() returned false: empty when the stream ended where it
    // announced its end, else one line saying where decoding stopped and why.
    virtual std::string stopReason() const { return {}; }
};

// Opens `path` with OpenCV's FFmpeg backend. On failure returns null and puts
// a one-line reason in `error`.
std::unique_ptr<FrameSource> openVideo(const std::string& path, std::string& error);
std::unique_ptr<FrameSource> openScene(const scene::SceneParams& params);

// Analysis frame k is the last decoded picture whose position is not after
// k / fps seconds; its frame time is k / fps seconds in 100 ns units, rounded
// to the nearest unit. Positions count from the first decoded picture, so
// times start at 0 whatever the container's start time is; a position within
// half a millisecond of k / fps counts as not after it (stamps are often whole
// milliseconds).
class Sampler {
public:
    Sampler(FrameSource& source, int fps);
    // Fills the next analysis frame; false when the stream is exhausted.
    bool next(cv::Mat& bgr, int64_t& index, int64_t& frameTime100ns);
    // Pictures decoded so far.
    int64_t decoded() const { return decoded_; }

    static int64_t frameTime(int64_t index, int fps);

private:
    bool readAhead();

    FrameSource& source_;
    int fps_;
    int64_t k_ = 0;
    int64_t decoded_ = 0;
    bool eof_ = false;
    bool haveHeld_ = false, haveAhead_ = false;
    double origin_ = 0.0;
    double heldPos_ = 0.0, aheadPos_ = 0.0;
    cv::Mat held_, ahead_;
};

}  // namespace lensward::play
