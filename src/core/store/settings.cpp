/*
 * Reads the display colours from the パラム key-value table and turns each stored text into a Colour
 * or nothing. textColours asks colourSetting for each of its numbers; that builds the key, fetches
 * the text through settings::lookup and lets colourOfSetting judge it.
 */
#include "store/settings.h"

#include "store/database.h"

namespace hinoteku {

std::string colourKey(int n) { return "chcl" + std::to_string(n); }

std::optional<Colour> colourOfSetting(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  // A system colour that does not exist reads as missing: the key's default.
  const std::optional<Colour> colour = Colour::fromText(*stored);
  if (colour && !colour->isKnown()) return std::nullopt;
  return colour;
}

std::optional<Colour> colourSetting(Database& db, int n) {
  return colourOfSetting(settings::lookup(db, colourKey(n)));
}

TextColours textColours(Database& db) {
  TextColours colours;
  // Keys count from 1 and slots from 0: chcl1 lands in slot 0, chcl4 in slot 3.
  for (int n = 1; n <= int(colours.size()); ++n) colours[std::size_t(n - 1)] = colourSetting(db, n);
  return colours;
}

namespace settings {

std::optional<std::string> lookup(Database& db, const std::string& key) {
  Statement stmt(db, "SELECT 値 FROM パラム WHERE 項目 = ?1 LIMIT 1;", Statement::Keep::Yes);
  stmt.bind(1, key);
  if (!stmt.step()) return std::nullopt;
  return stmt.text(0);
}

}  // namespace settings
}  // namespace hinoteku
