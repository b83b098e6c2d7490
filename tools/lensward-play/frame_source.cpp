#include "tools/lensward-play/frame_source.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "tools/lensward-play/report.h"

namespace lensward::play {

namespace {

class VideoSource final : public FrameSource {
public:
    VideoSource(cv::VideoCapture&& cap, std::string name) : cap_(std::move(cap)), name_(std::move(name)) {
        const double fps = cap_.get(cv::CAP_PROP_FPS);
        fps_ = (std::isfinite(fps) && fps > 0.0) ? fps : 25.0;
        // The container's picture count (the backend derives it from the
        // duration when the container keeps no count).
        const double frames = cap_.get(cv::CAP_PROP_FRAME_COUNT);
        announced_ = (std::isfinite(frames) && frames >= 1.0 && frames < 1e12) ? static_cast<int64_t>(frames) : 0;
        duration_ = announced_ > 0 ? announced_ / fps_ : -1.0;
    }

    bool read(cv::Mat& bgr, double& pos) override {
        cv::Mat raw;
        if (!cap_.read(raw) || raw.empty()) {
            if (shortOfAnnounced())
                stop_ = where() + ": no further picture can be decoded (the file is truncated or damaged)";
            return false;
        }
        const int channels = raw.channels();
        const bool supported = raw.depth() == CV_8U && (channels == 1 || channels == 3 || channels == 4);
        if (!supported) {
            stop_ = where() + ": the next picture is " + cv::typeToString(raw.type()) +
                    ", not 8-bit grey, BGR or BGRA";
            return false;
        }
        switch (channels) {
            case 3: bgr = raw; break;
            case 1: cv::cvtColor(raw, bgr, cv::COLOR_GRAY2BGR); break;
            default: cv::cvtColor(raw, bgr, cv::COLOR_BGRA2BGR); break;
        }
        // The container's time stamp when it is usable; a missing or
        // backward stamp falls back to one picture period after the last.
        double p = cap_.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        if (!std::isfinite(p) || (count_ > 0 && p <= last_)) p = count_ > 0 ? last_ + 1.0 / fps_ : 0.0;
        last_ = p;
        ++count_;
        pos = p;
        return true;
    }

    double durationHint() const override { return duration_; }
    std::string stopReason() const override { return stop_; }

private:
    // Containers' counts are sometimes estimates a picture or so off: the
    // stream counts as short only when more than 1% (at least one picture) is
    // missing.
    bool shortOfAnnounced() const {
        return announced_ > 0 && count_ < announced_ - std::max<int64_t>(1, announced_ / 100);
    }
    // "'clip.avi': decoding stopped after picture 2 of the 50 the file
    // announces (at 00:00:00.100)".
    std::string where() const {
        std::string s = "'" + name_ + "': decoding stopped after picture " + std::to_string(count_);
        if (announced_ > 0) s += " of the " + std::to_string(announced_) + " the file announces";
        return s + " (at " + formatVideoTime(std::llround(last_ * 1e7)) + ")";
    }

    cv::VideoCapture cap_;
    std::string name_;
    std::string stop_;
    int64_t announced_ = 0;
    double fps_ = 25.0;
    double duration_ = -1.0;
    double last_ = 0.0;
    int64_t count_ = 0;
};

class SceneSource final : public FrameSource {
public:
    explicit SceneSource(const scene::SceneParams& p) : scene_(p) {}
    bool read(cv::Mat& bgr, double& pos) override {
        if (next_ >= scene_.frameCount()) return false;
        scene_.renderBgr(next_, bgr);
        pos = scene_.frameTime(next_);
        ++next_;
        return true;
    }
    double durationHint() const override { return scene_.frameCount() / scene_.params().fps; }

private:
    scene::StreetScene scene_;
    int next_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> openVideo(const std::string& path, std::string& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "cannot open '" + path + "': no such file";
        return nullptr;
    }
    if (std::filesystem::is_directory(status)) {
        error = "cannot open '" + path + "': it is a directory";
        return nullptr;
    }
    cv::VideoCapture cap;
    try {
        cap.open(path, cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
        cap.release();
    }
    if (!cap.isOpened()) {
        error = "cannot open '" + path + "': not a video that OpenCV's FFmpeg backend can read";
        return nullptr;
    }
    return std::make_unique<VideoSource>(std::move(cap), path);
}

std::unique_ptr<FrameSource> openScene(const scene::SceneParams& params) {
    return std::make_unique<SceneSource>(params);
}

Sampler::Sampler(FrameSource& source, int fps) : source_(source), fps_(fps > 0 ? fps : 1) {}

int64_t Sampler::frameTime(int64_t index, int fps) {
    // k / fps seconds in 100 ns units, rounded to the nearest unit, exact in integers.
    const int64_t f = fps > 0 ? fps : 1;
    return (index * 10000000 + f / 2) / f;
}

bool Sampler::readAhead() {
    double pos = 0.0;
    ahead_.release();  // a fresh buffer: the caller may still hold the last frame
    if (!source_.read(ahead_, pos)) {
        eof_ = true;
        return false;
    }
    if (decoded_ == 0) origin_ = pos;
    aheadPos_ = pos - origin_;
    ++decoded_;
    haveAhead_ = true;
    return true;
}

bool Sampler::next(cv::Mat& bgr, int64_t& index, int64_t& frameTime100ns) {
    // Containers often keep whole milliseconds (a picture due at 2/3 s is
    // stamped 0.667 s): a stamp within half a millisecond counts as on time.
    constexpr double kSlack = 0.0005;
    const double t = static_cast<double>(k_) / fps_;
    for (;;) {
        if (!haveAhead_ && (eof_ || !readAhead())) break;
        if (aheadPos_ > t + kSlack) break;
        std::swap(held_, ahead_);
        heldPos_ = aheadPos_;
        haveHeld_ = true;
        haveAhead_ = false;
    }
    if (!haveHeld_) return false;
    // No analysis frame beyond the last decoded picture.
    if (eof_ && t > heldPos_ + kSlack) return false;
    bgr = held_;
    index = k_;
    frameTime100ns = frameTime(k_, fps_);
    ++k_;
    return true;
}

}  // namespace lensward::play
