// Moving 8-bit images between host images with a row step and dense device
// buffers, and the algorithms directory the kernel sources are read from.
#pragma once

#include <cstdint>
#include <string>

#include "openclmanager/ocl_manager.h"

namespace lensward {

// Writes a width x height image whose rows are `step` bytes apart into a dense buffer.
cl_int oclWriteImage(cl_command_queue q, cl_mem buf, cl_bool blocking, const uint8_t* host, int32_t step,
                     int32_t width, int32_t height);
// Reads a dense buffer back into a host image with its own row step (blocking).
cl_int oclReadImage(cl_command_queue q, cl_mem buf, uint8_t* host, int32_t step, int32_t width, int32_t height);
// Fills a dense buffer with one byte value.
cl_int oclFillBytes(cl_command_queue q, cl_mem buf, uint8_t value, size_t bytes);

// Notes that `image` is now bound where `bound` was, and logs `line` when it
// is a new one (with `firstOnly`, only when nothing was bound before).
void oclNoteBinding(const uint8_t*& bound, const uint8_t* image, const char* line, bool firstOnly);

// The host's algorithms directory.
std::string oclAlgorithmsDir();

}  // namespace lensward
