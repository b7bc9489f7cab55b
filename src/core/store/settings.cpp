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

void unloadset(Database& db, const std::vector<std::pair<std::string, std::string>>& values) {
  Transaction tx(db);
  Statement update(db, "UPDATE パラム SET 値 = ?2 WHERE 項目 = ?1;");
  Statement insert(db, "INSERT INTO パラム (項目, 値) VALUES (?1, ?2);");
  for (const auto& [key, value] : values) {
    update.reset();
    update.bind(1, key).bind(2, value).run();
    if (db.changes() == 0) {
      insert.reset();
      insert.bind(1, key).bind(2, value).run();
    }
  }
  tx.commit();
}

void replaceColours(Database& db, const std::vector<std::pair<int, std::string>>& values) {
  Transaction tx(db);
  Statement remove(db, "DELETE FROM パラム WHERE 項目 = ?1;");
  Statement insert(db, "INSERT INTO パラム (項目, 値) VALUES (?1, ?2);");
  for (const auto& [n, value] : values) {
    const std::string key = colourKey(n);
    remove.reset();
    remove.bind(1, key).run();
    insert.reset();
    insert.bind(1, key).bind(2, value).run();
  }
  tx.commit();
}

}  // namespace settings
}  // namespace hinoteku
