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

}  // namespace lensward
