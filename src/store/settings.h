#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hinoteku {

class Database;

// The key-value settings in パラム.
namespace settings {

// The value of the first row with the key, or nothing when it was never written.
std::optional<std::string> lookup(Database& db, const std::string& key);

// Writes each key: updates its row, or inserts one when it has none. All
// pairs land in one transaction, so the writes of one action go together.
void unloadset(Database& db, const std::vector<std::pair<std::string, std::string>>& values);

// Replaces the rows of colour keys chcl1 to chcl7: the DELETE and INSERT of
// every pair commit together. n is 1 to 7.
void replaceColours(Database& db, const std::vector<std::pair<int, std::string>>& values);

}  // namespace settings
}  // namespace hinoteku
