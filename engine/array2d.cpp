/*
 * Allocates byte tables addressed through row pointers, in two layouts. One is a single block with
 * the pointers in front of the bytes, released by one free; the other is a descriptor with
 * separate blocks, released by Free2DArray. Contents start uninitialised, and negative sizes or
 * failed allocations give null.
 */
#include <cstdlib>
#include <new>

#include "engine/tracker_base_engine.h"

namespace lensward {

uint8_t** Alloc2DRows(int32_t rows, int32_t rowLength) {
    if (rows < 0 || rowLength < 0) return nullptr;
    const size_t table = static_cast<size_t>(rows) * sizeof(uint8_t*);
    const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(rowLength);
    void* block = std::malloc(table + bytes + 1);  // +1: never a zero-size request
    if (!block) return nullptr;
    uint8_t** row = static_cast<uint8_t**>(block);
    uint8_t* data = static_cast<uint8_t*>(block) + table;
    // With rows of 10 bytes, row[2] points at data + 20.
    for (int32_t i = 0; i < rows; ++i) row[i] = data + static_cast<size_t>(i) * rowLength;
    return row;
}

Array2D* Create2DArray(int32_t rows, int32_t rowLength) {
    if (rows < 0 || rowLength < 0) return nullptr;
    Array2D* a = new (std::nothrow) Array2D;
    if (!a) return nullptr;
    a->rows = rows;
    a->rowLength = rowLength;
    a->data = static_cast<uint8_t*>(
        std::malloc(static_cast<size_t>(rows) * static_cast<size_t>(rowLength) + 1));
    // The extra byte keeps zero rows from looking like a failed allocation.
    a->row = static_cast<uint8_t**>(std::malloc(static_cast<size_t>(rows) * sizeof(uint8_t*) + 1));
    if (!a->data || !a->row) {
        // Either block may be null here, which free accepts.
        Free2DArray(a);
        return nullptr;
    }
    for (int32_t i = 0; i < rows; ++i) a->row[i] = a->data + static_cast<size_t>(i) * rowLength;
    return a;
}

void Free2DArray(Array2D* a) {
    if (!a) return;
    std::free(a->data);
    std::free(a->row);
    delete a;
}

}  // namespace lensward
