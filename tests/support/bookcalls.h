#pragma once

// The book's commands on a connection that a test holds itself, as the
// windows send them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/book.h"
#include "store/database.h"

namespace hinoteku::test {

inline ApplyResult::Status save(Database& db, std::optional<std::int64_t> updateId,
                                const std::vector<DayRow>& rows, const EntryContent& content) {
  return Book(db).apply(SaveEntry{updateId, rows, content}).status;
}

// Saves a new entry and gives the ID of its first row.
inline std::int64_t saveNew(Database& db, const std::vector<DayRow>& rows,
                            const EntryContent& content) {
  return Book(db).apply(SaveEntry{std::nullopt, rows, content}).ids.at(0);
}

// Whether the row was there to delete.
inline bool remove(Database& db, std::int64_t id) {
  return Book(db).apply(DeleteEntry{id}).status == ApplyResult::Status::Applied;
}

inline void unloadset(Database& db, const std::vector<std::pair<std::string, std::string>>& values) {
  Book(db).storeSettings(values);
}

inline void replaceColours(Database& db, const std::vector<std::pair<int, std::string>>& values) {
  Book(db).apply(ChangeColours{values});
}

}  // namespace hinoteku::test
