/*
 * Turns processed frames into pictures and stores them as PNG images in a directory or as one
 * video. Opening picks the mode from the path and leaves directory_ empty for a video; writing
 * looks only at directory_ to decide where a picture goes, so open() has to succeed first. Both
 * modes draw through renderDisplay into the same reused bgr_.
 */
#include "tools/lensward-play/frame_writer.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "hostapi/dll_data.h"

namespace lensward::play {

namespace {

namespace fs = std::filesystem;

// Overlay colours are 0xRRGGBB; the top byte carries nothing to draw.
cv::Scalar bgrOf(uint32_t c) { return cv::Scalar(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff); }

// Keeps the dot, so "clip.MP4" gives ".mp4". The unsigned char parameter matters: std::tolower is
// undefined for negative values, which a plain char can hold.
std::string lowerExtension(const fs::path& p) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return e;
}

// Candidates in the order open() tries them; an empty list marks an extension that cannot be
// written.
std::vector<int> codecsFor(const std::string& ext) {
    auto cc = [](const char* s) { return cv::VideoWriter::fourcc(s[0], s[1], s[2], s[3]); };
    if (ext == ".avi") return {cc("MJPG")};
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") return {cc("avc1"), cc("mp4v")};
    if (ext == ".mkv") return {cc("avc1"), cc("MJPG")};
    return {};
}

// The error_code overload answers false for a missing or unreadable path instead of throwing.
bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

void renderDisplay(const DllData& frame, cv::Mat& bgr) {
    const int w = frame.GetWidth(), h = frame.GetHeight();
    // Luma, then V, then U, each chroma plane w/2 x h/2: the YV12 layout.
    const cv::Mat yv12(h * 3 / 2, w, CV_8UC1, const_cast<uint8_t*>(frame.GetImage()));
    // For 640 x 480 the input is 720 one-channel rows, the result 480 rows of three channels.
    cv::cvtColor(yv12, bgr, cv::COLOR_YUV2BGR_YV12);
    for (const CDecorationInfo::Item& i : frame.GetDecorationInfo()->GetItems()) {
        const cv::Point a(i.x1, i.y1), b(i.x2, i.y2);
        // OpenCV fills a rectangle of negative thickness and rejects a line of zero thickness, so
        // both become 1.
        const int thickness = std::max<int>(1, i.width);
        switch (i.kind) {
        case CDecorationInfo::Kind::Line:
            cv::line(bgr, a, b, bgrOf(i.colour), thickness);
            break;
        case CDecorationInfo::Kind::Rect:
            cv::rectangle(bgr, a, b, bgrOf(i.colour), thickness);
            break;
        case CDecorationInfo::Kind::Text:
            // The position is the start of the baseline; the second colour outlines the text.
            cv::putText(bgr, i.text, a, cv::FONT_HERSHEY_SIMPLEX, 0.4, bgrOf(i.background), 3, cv::LINE_AA);
            // Drawn second, or the wider outline would cover it.
            cv::putText(bgr, i.text, a, cv::FONT_HERSHEY_SIMPLEX, 0.4, bgrOf(i.colour), 1, cv::LINE_AA);
            break;
        }
    }
}

bool FrameWriter::open(const std::string& path, cv::Size size, double fps, std::string& error) {
    if (!path.empty() && path.back() == '/') {
        const fs::path dir(path);
        // For "a/b/" the first parent_path() drops just the slash and the second gives "a"; for
        // "out/" the result is empty and means the current directory.
        const fs::path parent = dir.parent_path().parent_path();
        std::error_code ec;
        if (!isDirectory(dir) && (!isDirectory(parent.empty() ? fs::path(".") : parent) || !fs::create_directory(dir, ec))) {
            error = "cannot write images to '" + path + "': no such directory";
            return false;
        }
        directory_ = dir.string();
        return true;
    }
    const fs::path file(path);
    const fs::path parent = file.parent_path();
    if (!parent.empty() && !isDirectory(parent)) {
        error = "cannot write '" + path + "': no such directory '" + parent.string() + "'";
        return false;
    }
    const std::string ext = lowerExtension(file);
    const std::vector<int> codecs = codecsFor(ext);
    if (codecs.empty()) {
        error = "cannot write '" + path + "': no video format for '" + ext +
                "' (use .avi, .mp4, .m4v, .mov, .mkv, or a directory ending in '/')";
        return false;
    }
    for (int codec : codecs) {
        // The first codec that opens wins. Frames passed to write() must have this same size.
        if (video_.open(path, cv::CAP_FFMPEG, codec, fps, size, true) && video_.isOpened()) return true;
    }
    error = "cannot write '" + path + "': OpenCV's FFmpeg backend has no usable codec for '" + ext + "'";
    return false;
}

bool FrameWriter::write(const DllData& frame, int64_t index, std::string& error) {
    renderDisplay(frame, bgr_);
    if (!directory_.empty()) {
        char name[32];
        // Index 42 gives "frame-000042.png". Longer numbers widen the name, and even the longest
        // 64-bit value fits the 32 bytes.
        std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(index));
        const std::string file = (fs::path(directory_) / name).string();
        bool ok = false;
        try {
            ok = cv::imwrite(file, bgr_);
        } catch (const cv::Exception&) {
            ok = false;
        }
        if (!ok) {
            error = "cannot write '" + file + "'";
            return false;
        }
    } else {
        video_.write(bgr_);
    }
    return true;
}

}  // namespace lensward::play
