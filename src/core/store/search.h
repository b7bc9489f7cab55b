#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hinoteku {

class Database;
struct SearchHit;

// The rows whose text or notes hold every word of typed, folded alike
// (searchFolded), newest first; at most limit. Read from the full-text
// index (searchindex.h), or by scanEntries() where the book has none that
// can be used.
std::vector<SearchHit> searchEntries(Database& db, const std::string& typed, std::size_t limit);

// The same by a scan of the whole table: the words may sit anywhere in a
// text, in any script.
std::vector<SearchHit> scanEntries(Database& db, const std::string& typed, std::size_t limit);

}  // namespace hinoteku
