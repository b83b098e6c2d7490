/*
 * Formats printf-style messages and passes each to the installed sink, or to stderr when there is
 * none. The level mask is atomic and read without a lock, while the sink and its user pointer
 * change together under a mutex that is also held during the sink call. ScopedCapture builds on
 * this by installing its own collector when constructed and clearing the sink when destroyed.
 */
#include "hostapi/log.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::atomic<uint32_t> g_mask{0x3};  // levels 1 and 2 by default
std::mutex g_sinkMutex;
lensward::hostlog::Sink g_sink = nullptr;
void* g_user = nullptr;
}  // namespace

void Log(uint32_t level, int /*reserved*/, const char* fmt, ...) {
    if (fmt == nullptr) return;
    // Levels are matched as bits: under mask 3, level 4 is dropped. Level 0 has no bit to match,
    // hence the separate test.
    if (level > 1 && (level & g_mask.load(std::memory_order_relaxed)) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the second pass needs its own copy, and each return path
    // must end that copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    // Logging never throws into the caller; a line lost to memory pressure is dropped.
    std::vector<char> buf;
    try {
        buf.resize(static_cast<size_t>(n) + 1);
    } catch (...) {
        va_end(ap2);
        return;
    }
    std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
    va_end(ap2);
    // Held through the sink call, so once setSink returns, no line is still on its way to the
    // previous user pointer. ~ScopedCapture relies on this when it deletes its state.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
        g_sink(level, buf.data(), g_user);
    } else {
        // Many texts carry their own line breaks ("...\n", "\nStarting ..."):
        // the line on stderr starts with the prefix and ends exactly once.
        const char* text = buf.data();
        size_t len = static_cast<size_t>(n);
        while (len > 0 && (*text == '\n' || *text == '\r')) ++text, --len;
        while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) --len;
        // The trimmed text need not end at a terminator, so its length is passed as the precision,
        // which must fit an int.
        std::fprintf(stderr, "[lensward %x] %.*s\n", level, static_cast<int>(std::min<size_t>(len, INT_MAX)), text);
    }
}

uint32_t GetFileLogLevelCore() { return g_mask.load(std::memory_order_relaxed); }

namespace lensward::hostlog {
void setLevelMask(uint32_t mask) { g_mask.store(mask, std::memory_order_relaxed); }

void setSink(Sink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_user = user;
}

struct ScopedCapture::State {
    // Taken inside the sink lock by collect but alone by the readers, so the two locks are never
    // acquired in opposite orders here.
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

ScopedCapture::ScopedCapture() : m_state(new State) { setSink(&ScopedCapture::collect, m_state); }

ScopedCapture::~ScopedCapture() {
    setSink(nullptr, nullptr);
    delete m_state;
}

void ScopedCapture::collect(uint32_t level, const char* line, void* user) {
    auto* state = static_cast<State*>(user);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->lines.push_back(Line{level, line});
}

std::vector<ScopedCapture::Line> ScopedCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Returns a copy, so the caller can walk it while other threads keep logging.
    return m_state->lines;
}

bool ScopedCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (const Line& l : m_state->lines)
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

void ScopedCapture::clear() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->lines.clear();
}
}  // namespace lensward::hostlog
