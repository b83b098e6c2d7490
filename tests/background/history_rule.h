// The motion-history rule of the Gaussian and MOG models, read plainly: a pixel
// stamps its step as object or free, then learns when it has been free for
// `period` steps, held an object for twice that, or last learned more than
// `relearn` steps ago. All differences unsigned 32-bit.
#pragma once

#include <cstdint>

namespace lensward {

inline bool historyLearns(bool object, uint32_t n, uint32_t period, uint32_t relearn,
                          uint32_t& lastObject, uint32_t& lastFree, uint32_t& lastLearned) {
    (object ? lastObject : lastFree) = n;
    if (n - lastObject >= period || n - lastFree >= 2 * period || n - lastLearned > relearn) {
        lastLearned = n;
        return true;
    }
    return false;
}

}  // namespace lensward
