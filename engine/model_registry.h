// The table of background models selectable by the `BGModel` setting.
#pragma once

#include <cstdint>

#include "background/bg_model.h"

namespace lensward {

struct BgModelChoice {
    const char* name;     // the `BGModel` text, compared ignoring case
    int32_t typeCode;     // the model's part of the sharing key
    BgCreateFn create;    // null while that model is not available in this build
};

// The entry for a `BGModel` text; any unknown text selects "Gaussian".
const BgModelChoice& selectBgModel(const char* name);

// The creator to call for an entry: its own, or the Gaussian model (logged at
// level 2) while its own is not available.
BgCreateFn bgCreatorFor(const BgModelChoice& choice);

// Puts `create` in the line of `name` (an exact table name) and returns the
// creator it replaces; for tests that drive the engine with their own model.
// Null restores "not available". Unknown names change nothing and give null.
BgCreateFn replaceBgCreator(const char* name, BgCreateFn create);

}  // namespace lensward
