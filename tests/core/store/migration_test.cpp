// Books written by an earlier version of the program are brought up to the
// current schema when they open, with every row and setting kept.

#include "store/migrations.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

#include "store/database.h"
#include "store/schedule.h"
#include "store/settings.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using test::kTestPassword;

std::vector<std::string> indexes(Database& db) {
  std::vector<std::string> names;
  Statement stmt(db,
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'スケジュール' "
                 "AND sql IS NOT NULL ORDER BY name;");
  while (stmt.step()) names.push_back(stmt.text(0));
  return names;
}

void insert(Database& db, const char* date, const char* start, const char* text) {
  Statement stmt(db,
                 "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                 "VALUES (?1, ?2, '2400', ?3, '備考', '2');");
  stmt.bind(1, date).bind(2, start).bind(3, text).run();
}

std::vector<std::string> listed(Database& db, const char* date) {
  std::vector<std::string> out;
  for (const StoredEntry& e : schedule::entriesOn(db, date)) {
    out.push_back(e.start + " " + e.text + " " + e.notes + " " + e.flag);
  }
  return out;
}

// A book as version 1 left it: the index on the date alone.
void makeVersion1(const std::string& path) {
  Database db(path, kTestPassword);
  db.exec("DROP INDEX スケジュール_日付_一覧;");
  db.exec("CREATE INDEX スケジュール_日付 ON スケジュール (日付);");
  db.exec("PRAGMA user_version = 1;");
  // Entered in no order of date or time; two at the same time keep their ID order.
  insert(db, "20270111", "1300", "午後");
  insert(db, "20270112", "0900", "翌日");
  insert(db, "20270111", "0900", "朝一");
  insert(db, "20270111", "1300", "午後二");
  insert(db, "20270110", "0800", "前日");
  db.exec("INSERT INTO パラム (項目, 値) VALUES ('chcl1', '&H000000FF&');");
}

TEST(Migration, AVersion1BookKeepsItsRowsAndListsADayInOrder) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  makeVersion1(path);
  Database db(path, kTestPassword, Database::Create::Never);
  EXPECT_EQ(schemaVersion(db), currentSchemaVersion());
  EXPECT_EQ(indexes(db), std::vector<std::string>{"スケジュール_日付_一覧"});
  EXPECT_EQ(listed(db, "20270111"),
            (std::vector<std::string>{"0900 朝一 備考 2", "1300 午後 備考 2", "1300 午後二 備考 2"}));
  EXPECT_EQ(listed(db, "20270110").size(), 1u);
  EXPECT_EQ(listed(db, "20270112").size(), 1u);
  EXPECT_EQ(schedule::datesWithPrefix(db, "202701"),
            (std::vector<std::string>{"20270110", "20270111", "20270112"}));
  EXPECT_EQ(settings::lookup(db, "chcl1"), std::optional<std::string>("&H000000FF&"));
}

TEST(Migration, ANewBookHasTheCurrentSchemaAndOpensAgainUnchanged) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  { Database db(path, kTestPassword); }
  Database db(path, kTestPassword, Database::Create::Never);
  EXPECT_EQ(schemaVersion(db), currentSchemaVersion());
  EXPECT_EQ(indexes(db), std::vector<std::string>{"スケジュール_日付_一覧"});
}

}  // namespace
}  // namespace hinoteku
