#include "hostapi/log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
uint32_t g_mask = 0x3;  // levels 1 and 2 by default
lensward::hostlog::Sink g_sink = nullptr;
void* g_user = nullptr;
}  // namespace

void Log(uint32_t level, int /*reserved*/, const char* fmt, ...) {
    if (level > 1 && (level & g_mask) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
    va_end(ap2);
    if (g_sink) {
        g_sink(level, buf.data(), g_user);
    } else {
        std::fprintf(stderr, "[lensward %x] %s\n", level, buf.data());
    }
}

uint32_t GetFileLogLevelCore() { return g_mask; }

namespace lensward::hostlog {
void setLevelMask(uint32_t mask) { g_mask = mask; }
void setSink(Sink sink, void* user) {
    g_sink = sink;
    g_user = user;
}
}  // namespace lensward::hostlog
