// What a server would display for each analysed frame: the frame image after
// Process (with the selected view painted in) as BGR, with the overlay's
// lines, rectangles and texts drawn on top; written as a video file or as
// numbered PNG images.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdint>
#include <string>

class DllData;

namespace lensward::play {

// The displayed picture of a frame of even width and height.
void renderDisplay(const DllData& frame, cv::Mat& bgr);

class FrameWriter {
public:
    // A path ending in '/' is a directory for "frame-NNNNNN.png" images (made
    // when its parent exists); any other path is a video file whose container
    // and codec follow its extension (.avi: MJPG; .mp4, .m4v, .mov: H.264,
    // else MPEG-4 part 2; .mkv: H.264, else MJPG). False with a one-line reason
    // when the directory is missing or no codec can write the file.
    bool open(const std::string& path, cv::Size size, double fps, std::string& error);
    // Writes the frame with analysis index `index`; false with a reason.
    bool write(const DllData& frame, int64_t index, std::string& error);

private:
    std::string directory_;  // PNG mode
    cv::VideoWriter video_;
    cv::Mat bgr_;
};

}  // namespace lensward::play
