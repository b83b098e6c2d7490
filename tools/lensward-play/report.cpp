/*
 * Turns frame times, alarm texts and timing figures into output lines, either plain text or one
 * JSON object per line. The Reporter methods pick the form from a flag fixed at construction and
 * build their lines with the formatting helpers here. summarise() reduces the per-frame times to
 * the figures that Reporter::summary() prints. The Reporter writes to a stream it does not close,
 * so that stream has to outlive it.
 */
#include "tools/lensward-play/report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <numeric>

namespace lensward::play {

std::string formatVideoTime(int64_t t) {
    if (t < 0) t = 0;
    // Adding half a millisecond before the division rounds to nearest: 12345678 becomes 1235 ms
    // and prints as 00:00:01.235. Hours are not wrapped at 24.
    const int64_t ms = (t + 5000) / 10000;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned, UTF-8 bytes from 0x80 up are not mistaken for control characters below
    // 0x20 and pass through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The times are taken by value because the percentile needs them sorted; the caller's order is
// untouched.
Summary summarise(std::vector<double> ms, int64_t alarms) {
    Summary s;
    s.frames = static_cast<int64_t>(ms.size());
    s.alarms = alarms;
    // With no frames the mean would divide by zero and the percentile would have no element to
    // read, so both stay 0.
    if (ms.empty()) return s;
    s.meanMs = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    std::sort(ms.begin(), ms.end());
    // The rank counts from 1: 30 frames give ceil(28.5) = 29, hence index 28, the second largest
    // time. The clamp keeps the index within the vector.
    const size_t rank = static_cast<size_t>(std::ceil(0.95 * ms.size()));
    s.p95Ms = ms[std::clamp<size_t>(rank, 1, ms.size()) - 1];
    return s;
}

namespace {
// Seconds with millisecond precision, independent of the locale.
std::string seconds(int64_t t100ns) {
    const int64_t ms = (t100ns + 5000) / 10000;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%" PRId64 ".%03" PRId64, ms / 1000, ms % 1000);
    return buf;
}
std::string millis(double v) {
    // Fixed two decimals written by hand so a comma locale cannot change them.
    const int64_t c = static_cast<int64_t>(std::llround(v * 100.0));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%" PRId64 ".%02" PRId64, c / 100, c % 100);
    return buf;
}
}  // namespace

void Reporter::alarm(int64_t frame, int64_t t, const std::string& rule, const std::string& text) {
    // jsonString() escapes line breaks in the rule and text, which keeps each JSON record on one
    // line.
    if (json_) {
        std::fprintf(out_, "{\"event\":\"alarm\",\"frame\":%" PRId64 ",\"time\":%s,\"rule\":%s,\"text\":%s}\n",
                     frame, seconds(t).c_str(), jsonString(rule).c_str(), jsonString(text).c_str());
    } else {
        std::fprintf(out_, "%s  frame %" PRId64 "  %s  %s\n", formatVideoTime(t).c_str(), frame, rule.c_str(),
                     text.c_str());
    }
    // Flushed at once so that a reader on a pipe sees the alarm when it is raised; frame documents
    // are left to the stream's buffering.
    std::fflush(out_);
}

void Reporter::frameDocument(int64_t frame, int64_t t, const std::string& xml) {
    if (json_) {
        std::fprintf(out_, "{\"event\":\"frame\",\"frame\":%" PRId64 ",\"time\":%s,\"xml\":%s}\n", frame,
                     seconds(t).c_str(), jsonString(xml).c_str());
    } else {
        std::fprintf(out_, "%s  frame %" PRId64 "  %s\n", formatVideoTime(t).c_str(), frame, xml.c_str());
    }
}

void Reporter::summary(const Summary& s) {
    if (json_) {
        std::fprintf(out_,
                     "{\"event\":\"summary\",\"frames\":%" PRId64 ",\"alarms\":%" PRId64
                     ",\"mean_ms\":%s,\"p95_ms\":%s}\n",
                     s.frames, s.alarms, millis(s.meanMs).c_str(), millis(s.p95Ms).c_str());
    } else {
        std::fprintf(out_, "%" PRId64 " frames analysed, %" PRId64 " alarm%s; processing per frame: mean %s ms, 95th percentile %s ms\n",
                     s.frames, s.alarms, s.alarms == 1 ? "" : "s", millis(s.meanMs).c_str(),
                     millis(s.p95Ms).c_str());
    }
    std::fflush(out_);
}

}  // namespace lensward::play
