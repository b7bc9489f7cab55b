#pragma once

#include <array>
#include <optional>

#include "store/settings.h"
#include "colour/colour.h"

namespace hinoteku {

// The seven swatches, chcl1 to chcl7 in order.
using Swatches = std::array<Colour, kColourKeys>;

// What the swatches show for the stored colours: a missing text colour shows
// the label text colour, a missing background "no colour" (button face).
Swatches swatchesOf(const std::array<std::optional<Colour>, kColourKeys>& stored);

// The swatches to store: a ticked "色なし" (today, days with entries,
// background) turns its swatch into button face, which means no colour.
Swatches swatchesToStore(Swatches swatches, const std::array<bool, 3>& noColour);

}  // namespace hinoteku
