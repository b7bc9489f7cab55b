#include "colour/swatches.h"

namespace hinoteku {

Swatches swatchesOf(const std::array<std::optional<Colour>, kColourKeys>& stored) {
  Swatches s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A missing key shows what the main window draws for it, so that storing
    // the swatches unchanged leaves the window as it looked.
    const Colour missing(i < 4 ? Colour::kButtonText : Colour::kButtonFace);
    s[i] = stored[i].value_or(missing);
  }
  return s;
}

Swatches swatchesToStore(Swatches swatches, const std::array<bool, 3>& noColour) {
  for (std::size_t i = 0; i < noColour.size(); ++i) {
    if (noColour[i]) swatches[4 + i] = Colour(Colour::kButtonFace);
  }
  return swatches;
}

}  // namespace hinoteku
