/*
 * Writes an 8-bit grey image as an uncompressed BMP, passing each value through an offset and a
 * scale. Header, palette and value map are built in memory first; the rows then go to a temporary
 * file that takes the target's name only after all writes and the close have succeeded.
 */
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/tracker_base_engine.h"

namespace lensward {

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kBmpHeaderBytes = 14 + 40 + 1024;

}  // namespace

// data must hold width * height bytes with no gap between rows.
bool writeGreyBmpFile(const std::string& path, const uint8_t* data, int32_t width, int32_t height,
                      float scale, int32_t offset) {
    if (!data || width <= 0 || height <= 0 || path.empty()) return false;
    // BMP rows are padded to a multiple of 4 bytes: width 5 takes 8.
    const uint64_t rowSize = (static_cast<uint64_t>(width) + 3) / 4 * 4;
    const uint64_t pixelBytes = rowSize * static_cast<uint64_t>(height);
    if (pixelBytes + kBmpHeaderBytes > 0xFFFFFFFFull) return false;  // the size fields are 32-bit

    std::vector<uint8_t> head(kBmpHeaderBytes, 0);
    head[0] = 0x42;
    head[1] = 0x4D;
    put32(head, 2, static_cast<uint32_t>(kBmpHeaderBytes + pixelBytes));
    put32(head, 10, kBmpHeaderBytes);
    put32(head, 14, 40);
    put32(head, 18, static_cast<uint32_t>(width));
    // A positive height means bottom-up storage, which is why the rows are written last to first.
    put32(head, 22, static_cast<uint32_t>(height));
    put16(head, 26, 1);
    put16(head, 28, 8);
    put32(head, 34, static_cast<uint32_t>(pixelBytes));
    for (uint32_t i = 0; i < 256; ++i) {
        const size_t at = 54 + 4 * static_cast<size_t>(i);
        head[at] = head[at + 1] = head[at + 2] = static_cast<uint8_t>(i);
    }

    // The pixel map depends only on the source value: build it once.
    uint8_t map[256];
    for (int v = 0; v < 256; ++v) {
        const float m = std::ceil(static_cast<float>(v - offset) * scale);
        // Limited before the cast, since converting an out-of-range float is undefined. With
        // offset 10 and scale 2, 15 becomes 10 and 200 becomes 255.
        map[v] = static_cast<uint8_t>(m < 0.0f ? 0.0f : (m > 255.0f ? 255.0f : m));
    }

    // Written beside the target and renamed, so a reader never sees half a file.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    std::vector<uint8_t> row(static_cast<size_t>(rowSize), 0);
    for (int32_t y = height - 1; ok && y >= 0; --y) {
        const uint8_t* src = data + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) row[static_cast<size_t>(x)] = map[src[x]];
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose comes first in the expression so that the file is closed even after a failed write;
    // its own result reports a failed flush.
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace lensward
