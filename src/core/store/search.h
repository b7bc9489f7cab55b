#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hinoteku {

class Database;
struct SearchHit;

// The rows whose text or notes hold every word of typed, folded alike
// (searchFolded), newest first; at most limit. A scan of the whole table:
// the words may sit anywhere in a text, in any script.
std::vector<SearchHit> searchEntries(Database& db, const std::string& typed, std::size_t limit);

}  // namespace hinoteku
