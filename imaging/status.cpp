// Status texts and the argument checks shared by every primitive.
#include <cstdint>

#include "hostapi/log.h"
#include "imaging/detail.h"

namespace lensward::img {

// Returns string literals, so the caller never frees the result.
const char* statusText(Status s) {
    switch (s) {
        case Status::Ok: return "ok";
        case Status::NullPointer: return "null pointer";
        case Status::BadSize: return "bad size";
        case Status::BadStep: return "bad step";
        case Status::BadArg: return "bad argument";
    }
    // Reached by an int cast to Status that matches no enumerator.
    return "unknown status";
}

namespace detail {

// Logs and hands the same status back, so a caller can report and return in one expression.
Status fail(const char* fn, Status s) {
    Log(2, 0, "img::%s: %s", fn, statusText(s));
    return s;
}

Status check(const char* fn, int width, int height, size_t elemSize,
             std::initializer_list<ImgRef> imgs) {
    Status s = Status::Ok;
    for (const ImgRef& im : imgs) {
        // A null pointer takes precedence over a bad size, and is refused even when the region is
        // empty.
        if (im.p == nullptr) s = Status::NullPointer;
    }
    if (s == Status::Ok && (width < 0 || height < 0)) s = Status::BadSize;
    if (s == Status::Ok) {
        // Formed in 64 bits so that a huge width cannot overflow and slip past the step test.
        const int64_t rowBytes = static_cast<int64_t>(width) * static_cast<int64_t>(elemSize);
        for (const ImgRef& im : imgs) {
            if (im.step < rowBytes || im.step < 0) s = Status::BadStep;
            // For 16-bit pixels and width 100, a step of 200 passes, but 201 fails because its odd
            // rows would be misaligned.
            if (elemSize > 1 && (im.step % static_cast<int>(elemSize) != 0 ||
                                 reinterpret_cast<uintptr_t>(im.p) % elemSize != 0)) {
                s = Status::BadStep;
            }
        }
    }
    // Logged once here, however many images failed.
    return s == Status::Ok ? s : fail(fn, s);
}

}  // namespace detail
}  // namespace lensward::img
