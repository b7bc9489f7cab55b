#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colour/colour.h"

namespace hinoteku {

class Database;

// chcl1 to chcl4 colour the entries' texts by flag, chcl5 marks today,
// chcl6 the days with entries, chcl7 is the window's background.
inline constexpr int kColourKeys = 7;

std::string colourKey(int n);

// The stored colour n (1 to 7); nothing when it is missing or not a number.
std::optional<Colour> colourSetting(Database& db, int n);

// What a stored colour text shows: nothing when it is missing, not a number,
// or a system colour that does not exist.
std::optional<Colour> colourOfSetting(const std::optional<std::string>& stored);

// The text colours chcl1 to chcl4 as stored; a missing or unreadable one is nothing.
using TextColours = std::array<std::optional<Colour>, 4>;
TextColours textColours(Database& db);

// The key-value settings in パラム.
namespace settings {

// The value of the first row with the key, or nothing when it was never written.
std::optional<std::string> lookup(Database& db, const std::string& key);

}  // namespace settings
}  // namespace hinoteku
