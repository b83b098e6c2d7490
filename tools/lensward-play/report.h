// lensward-play's output: alarm lines, frame documents and the summary, as
// plain text or as one JSON object per line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lensward::play {

// "HH:MM:SS.mmm" of a frame time in 100 ns units (rounded to the millisecond).
std::string formatVideoTime(int64_t time100ns);
// A JSON string literal (with the quotes) of UTF-8 text.
std::string jsonString(const std::string& text);

struct Summary {
    int64_t frames = 0;
    int64_t alarms = 0;
    double meanMs = 0.0;
    double p95Ms = 0.0;
};

// Mean and 95th percentile (nearest rank) of per-frame processing times.
Summary summarise(std::vector<double> frameMs, int64_t alarms);

class Reporter {
public:
    Reporter(std::FILE* out, bool json) : out_(out), json_(json) {}
    void alarm(int64_t frame, int64_t time100ns, const std::string& rule, const std::string& text);
    void frameDocument(int64_t frame, int64_t time100ns, const std::string& xml);
    void summary(const Summary& s);

private:
    std::FILE* out_;
    bool json_;
};

}  // namespace lensward::play
