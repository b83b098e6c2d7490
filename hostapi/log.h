// The server's logging library: Log(level, 0, fmt, ...) with printf formats.
#pragma once

#include <cstdint>

extern "C++" {
// Writes the message when `level` is enabled by the level mask (level 0 and 1
// are always written). Safe to call with any printf format and arguments.
void Log(uint32_t level, int reserved, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The level mask in force; callers test it before building a costly trace.
uint32_t GetFileLogLevelCore();
}

namespace lensward::hostlog {
// Sets the level mask (the `LogLevel` setting).
void setLevelMask(uint32_t mask);
// Sends log lines to a capture (tests) instead of stderr; nullptr restores stderr.
using Sink = void (*)(uint32_t level, const char* line, void* user);
void setSink(Sink sink, void* user);
}  // namespace lensward::hostlog
