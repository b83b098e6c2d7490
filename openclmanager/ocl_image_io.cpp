/*
 * Picks a flat or a row-by-row transfer for each image copy, depending on whether the host rows
 * are wider than the image; rows in the device buffer are packed either way. Reads and fills block
 * until done, while the caller chooses for writes. OpenCL errors go back to the caller unlogged.
 */
#include "openclmanager/ocl_image_io.h"

#include <vector>

#include "hostapi/algos_dir.h"

namespace lensward {

cl_int oclWriteImage(cl_command_queue q, cl_mem buf, cl_bool blocking, const uint8_t* host, int32_t step,
                     int32_t width, int32_t height) {
    if (host == nullptr || width <= 0 || height <= 0) return CL_INVALID_VALUE;
    if (step == width)
        return clEnqueueWriteBuffer(q, buf, blocking, 0, static_cast<size_t>(width) * height, host, 0, nullptr,
                                    nullptr);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(width), static_cast<size_t>(height), 1};
    // With width 640 and step 768, row 2 goes from host byte 1536 to buffer byte 1280. Region
    // widths count bytes, here one per pixel.
    return clEnqueueWriteBufferRect(q, buf, blocking, origin, origin, region, static_cast<size_t>(width), 0,
                                    static_cast<size_t>(step), 0, host, 0, nullptr, nullptr);
}

cl_int oclReadImage(cl_command_queue q, cl_mem buf, uint8_t* host, int32_t step, int32_t width, int32_t height) {
    if (host == nullptr || width <= 0 || height <= 0) return CL_INVALID_VALUE;
    if (step == width)
        return clEnqueueReadBuffer(q, buf, CL_TRUE, 0, static_cast<size_t>(width) * height, host, 0, nullptr, nullptr);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(width), static_cast<size_t>(height), 1};
    return clEnqueueReadBufferRect(q, buf, CL_TRUE, origin, origin, region, static_cast<size_t>(width), 0,
                                   static_cast<size_t>(step), 0, host, 0, nullptr, nullptr);
}

cl_int oclFillBytes(cl_command_queue q, cl_mem buf, uint8_t value, size_t bytes) {
    std::vector<uint8_t> v(bytes, value);
    // The write blocks because v is destroyed on return.
    return clEnqueueWriteBuffer(q, buf, CL_TRUE, 0, bytes, v.data(), 0, nullptr, nullptr);
}

void oclNoteBinding(const uint8_t*& bound, const uint8_t* image, const char* line, bool firstOnly) {
    if (image == bound) return;
    // With firstOnly, binding A and then B from null logs only A, yet bound still moves on to B.
    if (!firstOnly || bound == nullptr) oclLog(0, 0.0, "%s", line);
    bound = image;
}

std::string oclAlgorithmsDir() {
    char dir[5000] = {0};
    GetAlgosDirCore(dir, sizeof(dir));
    return dir;
}

}  // namespace lensward
