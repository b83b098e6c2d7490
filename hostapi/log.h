// The server's logging library: Log(level, 0, fmt, ...) with printf formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostapi/export.h"

extern "C++" {
// Writes the message when `level` is enabled by the level mask (level 0 and 1
// are always written). Safe to call with any printf format and arguments.
HOSTAPI_EXPORT void Log(uint32_t level, int reserved, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The level mask in force; callers test it before building a costly trace.
HOSTAPI_EXPORT uint32_t GetFileLogLevelCore();
}

namespace lensward::hostlog {
// Sets the level mask (the `LogLevel` setting).
HOSTAPI_EXPORT void setLevelMask(uint32_t mask);
// Sends log lines to a capture (tests) instead of stderr; nullptr restores stderr.
// The sink runs under the log's lock: it must not call Log itself.
using Sink = void (*)(uint32_t level, const char* line, void* user);
HOSTAPI_EXPORT void setSink(Sink sink, void* user);

// Collects every line written while it lives (tests); restores stderr after.
class HOSTAPI_EXPORT ScopedCapture {
public:
    struct Line {
        uint32_t level;
        std::string text;
    };
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<Line> lines() const;
    // True when some line contains `text`.
    bool contains(const std::string& text) const;
    void clear();

private:
    static void collect(uint32_t level, const char* line, void* user);
    struct State;
    State* m_state;
};
}  // namespace lensward::hostlog
