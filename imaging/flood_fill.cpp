// 8-connected gradient flood fill.
#include <algorithm>
#include <limits>

#include "imaging/detail.h"
#include "imaging/imaging.h"

namespace lensward::img {

using detail::rowPtr;

void FloodFillBuffer::reserve(int width, int height) {
    const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    if (visited_.size() < n) visited_.assign(n, 0);
    stack_.reserve(std::min<size_t>(n, 1u << 16));
}

Status floodFillGrad8u(uint8_t* img, int step, int width, int height, int seedX, int seedY,
                       uint8_t newValue, int lowerDelta, int upperDelta, FillRegion* region,
                       FloodFillBuffer& buffer) {
    static const char* kFn = "floodFillGrad8u";
    Status s = detail::check(kFn, width, height, 1, {{img, step}});
    if (!isOk(s)) return s;
    if (!region) return detail::fail(kFn, Status::NullPointer);
    // The stack packs y, x and the original value into 28 + 28 + 8 bits.
    if (width >= (1 << 28) || height >= (1 << 28) ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > (uint64_t{1} << 40))
        return detail::fail(kFn, Status::BadSize);
    if (seedX < 0 || seedY < 0 || seedX >= width || seedY >= height || lowerDelta < 0 ||
        lowerDelta > 255 || upperDelta < 0 || upperDelta > 255)
        return detail::fail(kFn, Status::BadArg);

    // The visited map is all zero between fills: each fill clears its own bounding
    // rectangle before it returns, so no fill pays for the whole image.
    buffer.reserve(width, height);
    uint8_t* visited = buffer.visited_.data();
    std::vector<uint64_t>& stack = buffer.stack_;
    stack.clear();
    const size_t w = static_cast<size_t>(width);

    int x0 = seedX, x1 = seedX, y0 = seedY, y1 = seedY;
    int64_t area = 0;
    // Marks, paints and queues a pixel; its original value travels with it on the stack.
    auto take = [&](int x, int y, uint8_t* p) {
        visited[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = 1;
        stack.push_back((static_cast<uint64_t>(y) << 36) | (static_cast<uint64_t>(x) << 8) | *p);
        *p = newValue;
        ++area;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    };
    take(seedX, seedY, rowPtr(img, step, seedY) + seedX);
    while (!stack.empty()) {
        const uint64_t e = stack.back();
        stack.pop_back();
        const int v = static_cast<int>(e & 0xff);
        const int x = static_cast<int>((e >> 8) & 0xfffffff), y = static_cast<int>(e >> 36);
        const unsigned lo = static_cast<unsigned>(v - lowerDelta), span = static_cast<unsigned>(lowerDelta + upperDelta);
        const int xa = std::max(x - 1, 0), xb = std::min(x + 1, width - 1);
        for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
            uint8_t* row = rowPtr(img, step, ny);
            const uint8_t* vrow = visited + static_cast<size_t>(ny) * w;
            for (int nx = xa; nx <= xb; ++nx) {
                // Unvisited pixels still hold their original value; lo <= value <= lo + span
                // in one unsigned comparison (lo may be negative).
                if (!vrow[nx] && static_cast<unsigned>(row[nx]) - lo <= span) take(nx, ny, row + nx);
            }
        }
    }
    for (int y = y0; y <= y1; ++y)
        std::fill_n(visited + static_cast<size_t>(y) * w + x0, x1 - x0 + 1, uint8_t{0});
    region->x = x0;
    region->y = y0;
    region->width = x1 - x0 + 1;
    region->height = y1 - y0 + 1;
    region->area = area;
    return Status::Ok;
}

}  // namespace lensward::img
