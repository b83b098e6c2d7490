// Included by every benchmark: the library's log lines would land between the
// result rows, so the benchmarks run with the log silenced.
#pragma once

#include <cstdint>

#include "hostapi/log.h"

namespace benchlog {
inline void discard(uint32_t, const char*, void*) {}
inline const bool kSilenced = (lensward::hostlog::setSink(discard, nullptr), true);
}  // namespace benchlog
