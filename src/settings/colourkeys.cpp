/*
 * Reads the text colours from the settings; keys count from 1 and array slots from 0, so chcl1
 * fills slot 0, and an unstored setting gives no colour.
 */
#include "settings/colourkeys.h"

#include "store/settings.h"

namespace hinoteku {

std::string colourKey(int n) { return "chcl" + std::to_string(n); }

std::optional<Colour> colourOfSetting(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  return Colour::fromText(*stored);
}

std::optional<Colour> colourSetting(Database& db, int n) {
  return colourOfSetting(settings::lookup(db, colourKey(n)));
}

TextColours textColours(Database& db) {
  TextColours colours;
  for (int n = 1; n <= int(colours.size()); ++n) colours[std::size_t(n - 1)] = colourSetting(db, n);
  return colours;
}

}  // namespace hinoteku
