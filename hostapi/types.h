// Plain records shared with the server: rectangles, points and path entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostapi/export.h"

struct IppiRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

struct IppiPoint {
    int32_t x;
    int32_t y;
};

// One entry of an object's path: the server's 40-byte layout.
struct PathInfo {
    int64_t m_reserved[2];  // bytes 0-15, zero; the server keeps its list links here
    int64_t m_i64Time;      // bytes 16-23, frame time (100 ns units)
    IppiRect m_rect;        // bytes 24-39
};
static_assert(sizeof(PathInfo) == 40, "PathInfo is the server's 40-byte record");
static_assert(offsetof(PathInfo, m_i64Time) == 16, "time at bytes 16-23");
static_assert(offsetof(PathInfo, m_rect) == 24, "rectangle at bytes 24-39");

// Fills `out` (reserved words zero); a null rectangle is stored as all zeros.
// Returns `out`.
HOSTAPI_EXPORT PathInfo* PathInfo_ctor(PathInfo* out, const IppiRect* rect, int64_t time);
