// Codebook background model ("Codebook" and "CodebookStatic", type 4): per
// pixel, grey-level intervals in a long-term layer (the background) and a
// short-term layer that collects new levels until they are old enough to be
// promoted.
#pragma once

#include <cstdint>

#include "background/bg_model.h"

namespace lensward {

// Returns 0 and a model; non-zero and no model when the size or rate is unusable.
int32_t CreateBgCodebook(BgModel** out, int32_t width, int32_t height, int32_t fps,
                         int32_t backgroundLengthSecs, int32_t everyFrame);

// One codeword of a pixel, for tests and diagnostic views. Layer 0 is the
// long-term layer (3 slots), 1 the short-term layer (4 slots).
struct CodebookWord {
    uint8_t low, high, rank;
    uint16_t run;
    uint32_t first, last;
};
bool codebookWord(BgModel* m, int layer, int slot, int x, int y, CodebookWord* out);

}  // namespace lensward
