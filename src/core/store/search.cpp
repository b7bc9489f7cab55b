#include "store/search.h"

#include "store/book.h"
#include "store/database.h"
#include "store/engine.h"
#include "store/searchindex.h"
#include "store/searchtext.h"

#include <string_view>

namespace hinoteku {

namespace {

// The SQL function hinoteku_holds(text, notes): 1 when every word is in the
// folded text or the folded notes. The words come with the function.
void holds(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const auto& words = *static_cast<const std::vector<std::string>*>(sqlite3_user_data(ctx));
  // Each column as stored, or folded where folding changes it; most texts
  // are kana, kanji and small letters and are searched in place.
  std::string_view text[2];
  std::string folded[2];
  const int columns = argc < 2 ? argc : 2;
  for (int i = 0; i < columns; ++i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    const std::string_view stored = p ? std::string_view(p, std::size_t(sqlite3_value_bytes(argv[i])))
                                      : std::string_view();
    if (searchFolds(stored)) {
      folded[i] = searchFolded(stored);
      text[i] = folded[i];
    } else {
      text[i] = stored;
    }
  }
  for (const std::string& word : words) {
    bool found = false;
    for (int i = 0; i < columns && !found; ++i) found = text[i].find(word) != std::string_view::npos;
    if (!found) {
      sqlite3_result_int(ctx, 0);
      return;
    }
  }
  sqlite3_result_int(ctx, 1);
}

}  // namespace

// The table is read in the order it is stored and the hits sorted after:
// walking the date index newest first would fetch every row from a page of
// its own, ten times slower on a book of a million rows.
std::vector<SearchHit> searchEntries(Database& db, const std::string& typed, std::size_t limit) {
  if (auto hits = searchIndexed(db, searchWords(typed), limit)) return std::move(*hits);
  return scanEntries(db, typed, limit);
}

std::vector<SearchHit> scanEntries(Database& db, const std::string& typed, std::size_t limit) {
  std::vector<SearchHit> hits;
  const std::vector<std::string> words = searchWords(typed);
  if (words.empty() || limit == 0) return hits;
  const int rc = sqlite3_create_function_v2(db.handle(), "hinoteku_holds", 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            const_cast<std::vector<std::string>*>(&words), holds,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) db.fail(rc);
  // The words go out of scope here: the function must not outlive them.
  struct Unregister {
    Database& db;
    ~Unregister() {
      sqlite3_create_function_v2(db.handle(), "hinoteku_holds", 2, SQLITE_UTF8, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    }
  } unregister{db};
  {
    Statement stmt(db,
                   "SELECT ID, 日付, 開始時間 FROM スケジュール "
                   "NOT INDEXED WHERE hinoteku_holds(スケジュール, 備考) "
                   "ORDER BY 日付 DESC, 開始時間 DESC, ID DESC LIMIT ?1;");
    stmt.bind(1, std::int64_t(limit));
    while (stmt.step()) hits.push_back({stmt.integer(0), stmt.text(1), stmt.text(2)});
  }
  return hits;
}

}  // namespace hinoteku
