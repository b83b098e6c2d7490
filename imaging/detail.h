// Internal helpers of the imaging primitives: argument checks and row access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "imaging/imaging.h"

namespace lensward::img::detail {

// Logs the failure once at level 2 and hands the status back.
Status fail(const char* fn, Status s);

template <class T>
inline T* rowPtr(T* base, int step, int y) {
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<ptrdiff_t>(step) * y);
}

struct ImgRef {
    const void* p;
    int step;
};

// Checks the size and every image (elements of `elemSize` bytes); on failure logs once and
// returns the status. Callers then return early on an empty region.
Status check(const char* fn, int width, int height, size_t elemSize,
             std::initializer_list<ImgRef> imgs);

inline bool empty(int width, int height) { return width == 0 || height == 0; }

}  // namespace lensward::img::detail
