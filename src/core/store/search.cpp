#include "store/search.h"

#include "store/book.h"
#include "store/database.h"
#include "store/engine.h"
#include "store/searchtext.h"

#include <string_view>

namespace hinoteku {

namespace {

// The SQL function hinoteku_holds(text, notes): 1 when every word is in the
// folded text or the folded notes. The words come with the function.
void holds(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const auto& words = *static_cast<const std::vector<std::string>*>(sqlite3_user_data(ctx));
  std::string folded[2];
  bool done[2] = {false, false};
  for (const std::string& word : words) {
    bool found = false;
    for (int i = 0; i < argc && i < 2 && !found; ++i) {
      if (!done[i]) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        const int n = sqlite3_value_bytes(argv[i]);
        folded[i] = p ? searchFolded(std::string_view(p, std::size_t(n))) : std::string();
        done[i] = true;
      }
      found = folded[i].find(word) != std::string::npos;
    }
    if (!found) {
      sqlite3_result_int(ctx, 0);
      return;
    }
  }
  sqlite3_result_int(ctx, 1);
}

}  // namespace

std::vector<SearchHit> searchEntries(Database& db, const std::string& typed, std::size_t limit) {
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
                   "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
                   "WHERE hinoteku_holds(スケジュール, 備考) "
                   "ORDER BY 日付 DESC, 開始時間 DESC, ID DESC LIMIT ?1;");
    stmt.bind(1, std::int64_t(limit));
    while (stmt.step()) {
      StoredEntry e;
      e.id = stmt.integer(0);
      e.date = stmt.text(1);
      e.start = stmt.text(2);
      e.end = stmt.text(3);
      e.text = stmt.text(4);
      e.notes = stmt.text(5);
      e.flag = stmt.text(6);
      hits.push_back({std::move(e)});
    }
  }
  return hits;
}

}  // namespace hinoteku
