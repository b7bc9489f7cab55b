// The count of each date's rows that a day's list is given: kept by the
// book's triggers through every write, the book's own and any other
// program's, and counted again where a write left it unknown.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/book.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/schedule.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using test::kTestPassword;
using test::TestDb;
using Strings = std::vector<std::string>;

// Every date that has rows or a count: the count the list is given beside
// the rows there are.
void expectCountsHold(Database& db) {
  Statement dates(db,
                  "SELECT 日付 FROM スケジュール WHERE 日付 IS NOT NULL "
                  "UNION SELECT date FROM hinoteku_day_counts;");
  int seen = 0;
  while (dates.step()) {
    const std::string date = dates.text(0);
    Statement rows(db, "SELECT count(*) FROM スケジュール WHERE 日付 = ?1;");
    rows.bind(1, date);
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(schedule::entryCountOn(db, date), int(rows.integer(0))) << date;
    ++seen;
  }
  EXPECT_GT(seen, 0) << "no date was checked";
}

// The dates whose stored count is not known.
Strings unknownDates(Database& db) {
  Strings out;
  Statement s(db, "SELECT date FROM hinoteku_day_counts WHERE n IS NULL ORDER BY date;");
  while (s.step()) out.push_back(s.text(0));
  return out;
}

// SQL run on a connection of its own, as another program writes the book.
void writeAsAnotherProgram(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_key(raw, kTestPassword, int(std::strlen(kTestPassword))), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(raw);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Rows 1 and 2 on 6 April, 3 on 7 April.
void threeRows(TestDb& t) {
  t.insert("20040406", "0900", "1000", "一");
  t.insert("20040406", "1000", "1100", "二");
  t.insert("20040407", "0900", "1000", "三");
}

TEST(DayCounts, AnotherProgramsPlainSqlKeepsThemRight) {
  struct Case {
    const char* what;
    const char* sql;
    Strings unknown;  // the dates whose count the write leaves unknown
  };
  const Case cases[] = {
      {"insert", "INSERT INTO スケジュール (日付, 開始時間) VALUES ('20040406', '0800');", {}},
      {"insert on a new date", "INSERT INTO スケジュール (日付) VALUES ('20040409');", {}},
      {"a number for a date is stored as its text",
       "INSERT INTO スケジュール (日付) VALUES (20040406);", {}},
      {"insert without a date", "INSERT INTO スケジュール (開始時間) VALUES ('0800');", {}},
      {"delete a day", "DELETE FROM スケジュール WHERE 日付 = '20040406';", {}},
      {"delete everything", "DELETE FROM スケジュール;", {}},
      {"move a row", "UPDATE スケジュール SET 日付 = '20040407' WHERE ID = 1;", {}},
      {"date taken away and given",
       "UPDATE スケジュール SET 日付 = NULL WHERE ID = 3; "
       "UPDATE スケジュール SET 日付 = '20040408' WHERE 日付 IS NULL;",
       {}},
      {"other columns only", "UPDATE スケジュール SET 開始時間 = '1200', スケジュール = 'x';", {}},
      {"a new ID", "UPDATE スケジュール SET ID = 10 WHERE ID = 3;", {}},
      {"rolled back", "BEGIN; DELETE FROM スケジュール; INSERT INTO スケジュール (日付) VALUES ('20040401'); ROLLBACK;", {}},
      {"ignored insert", "INSERT OR IGNORE INTO スケジュール (ID, 日付) VALUES (1, '20040409');", {"20040406"}},
      {"replace by insert", "INSERT OR REPLACE INTO スケジュール (ID, 日付) VALUES (3, '20040406');", {"20040407"}},
      {"replace with recursive triggers",
       "PRAGMA recursive_triggers = ON; "
       "INSERT OR REPLACE INTO スケジュール (ID, 日付) VALUES (1, '20040407');",
       {"20040406"}},
      {"replace by a new ID", "UPDATE OR REPLACE スケジュール SET ID = 3 WHERE ID = 1;", {"20040407"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDb t;
    threeRows(t);
    writeAsAnotherProgram(t.path(), c.sql);
    expectCountsHold(t.db());
    EXPECT_EQ(unknownDates(t.db()), c.unknown);
    // The next open counts those days again.
    Database again(t.path(), kTestPassword, Database::Create::Never);
    EXPECT_TRUE(unknownDates(again).empty());
    expectCountsHold(again);
  }
}

TEST(DayCounts, TheBooksCommandsUndoAndRedoKeepThemRight) {
  TestDb t;
  Book& book = t.book();
  const std::int64_t kept = t.insert("20040406", "0800", "0900", "朝");
  const std::vector<DayRow> threeDays = {
      {"20040406", "2200", "2400"}, {"20040407", "0000", "2400"}, {"20040408", "0000", "0900"}};
  const std::vector<Command> commands = {
      SaveEntry{std::nullopt, threeDays, {"旅行", " ", "2"}},
      // The row moves to another day and takes two more with it.
      SaveEntry{kept, {{"20040410", "0800", "2400"}, {"20040411", "0000", "0100"}}, {"移動", " ", "1"}},
      DeleteEntry{kept},
      ImportBatch{{{{{"20040406", "1000", "1100"}, {"20040412", "1000", "1100"}}, {"取り込み", " ", "1"},
                    std::nullopt}}},
  };
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(i);
    const ApplyResult r = book.apply(commands[i]);
    ASSERT_EQ(r.status, ApplyResult::Status::Applied);
    expectCountsHold(t.db());
    ASSERT_EQ(book.revert(r.change).status, RevertResult::Status::Done);
    expectCountsHold(t.db());
    ASSERT_EQ(book.reapply(r.change).status, RevertResult::Status::Done);
    expectCountsHold(t.db());
    // The book's own writes never leave a count unknown.
    EXPECT_TRUE(unknownDates(t.db()).empty());
  }
  EXPECT_EQ(book.entryCountOn("20040406"), 2);
  EXPECT_EQ(book.entryCountOn("20040411"), 1);
  EXPECT_EQ(book.entryCountOn("20040410"), 0);
  EXPECT_EQ(book.entryCountOn("20040405"), 0);
}

// An import does the insert triggers' work for its rows at its end and
// leaves the triggers as it found them, whether it adds rows, adds nothing or
// fails halfway: another program's insert after it is still counted.
TEST(DayCounts, AnImportLeavesTheTriggersAsItFoundThem) {
  TestDb t;
  threeRows(t);
  const auto triggers = [&t] {
    Strings out;
    Statement s(t.db(), "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name;");
    while (s.step()) out.push_back(s.text(0));
    return out;
  };
  const Strings before = triggers();
  ASSERT_GE(before.size(), 4u);
  Book& book = t.book();
  ImportBatch batch;
  batch.items.push_back({{{"20040406", "1200", "1300"}, {"20040408", "0900", "1000"}}, {"取り込み", " ", "1"},
                         std::nullopt});
  batch.items.push_back({{{"20040408", "1000", "1100"}}, {"もう一つ", " ", "1"}, std::nullopt});
  ASSERT_EQ(book.apply(batch).status, ApplyResult::Status::Applied);
  EXPECT_EQ(schedule::entryCountOn(t.db(), "20040406"), 3);
  EXPECT_EQ(schedule::entryCountOn(t.db(), "20040408"), 2);
  EXPECT_EQ(triggers(), before);
  // The same rows again are there already.
  EXPECT_EQ(book.apply(batch).status, ApplyResult::Status::Unchanged);
  EXPECT_EQ(triggers(), before);
  ImportBatch failing;
  failing.items.push_back({{{"20040409", "1000", "1100"}}, {"途中まで", " ", "1"}, std::nullopt});
  failing.more = [](std::vector<ImportItem>&) -> bool { throw std::runtime_error("stopped"); };
  EXPECT_THROW(book.apply(failing), std::runtime_error);
  EXPECT_EQ(triggers(), before);
  expectCountsHold(t.db());
  EXPECT_TRUE(unknownDates(t.db()).empty());
  writeAsAnotherProgram(t.path(),
                        "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                        "VALUES ('20040408', '1200', '1300', 'ほか', ' ', '1');");
  EXPECT_EQ(schedule::entryCountOn(t.db(), "20040408"), 3);
  expectCountsHold(t.db());
}

// A book of version 9 had no counts: the migration counts every date.
TEST(DayCounts, AnOlderBookIsCountedWhenItOpens) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  {
    Database db(path, kTestPassword);
    for (const char* name : {"hinoteku_day_counts_insert", "hinoteku_day_counts_delete",
                             "hinoteku_day_counts_update", "hinoteku_day_counts_replace",
                             "hinoteku_day_counts_replace_id"}) {
      db.exec(std::string("DROP TRIGGER ") + name + ";");
    }
    db.exec("DROP TABLE hinoteku_day_counts;");
    db.exec("PRAGMA user_version = 9;");
    for (const char* date : {"20270110", "20270111", "20270111", "20270111", "20270112"}) {
      Statement s(db, "INSERT INTO スケジュール (日付, 開始時間) VALUES (?1, '0900');");
      s.bind(1, date).run();
    }
    db.exec("INSERT INTO スケジュール (開始時間) VALUES ('0900');");
  }
  Database db(path, kTestPassword, Database::Create::Never);
  EXPECT_EQ(schemaVersion(db), currentSchemaVersion());
  Statement counts(db, "SELECT date || '=' || n FROM hinoteku_day_counts ORDER BY date;");
  Strings got;
  while (counts.step()) got.push_back(counts.text(0));
  EXPECT_EQ(got, (Strings{"20270110=1", "20270111=3", "20270112=1"}));
  // And the triggers keep it from then on.
  db.exec("DELETE FROM スケジュール WHERE 日付 = '20270111' AND ID = (SELECT min(ID) FROM スケジュール);");
  db.exec("INSERT INTO スケジュール (日付) VALUES ('20270112');");
  expectCountsHold(db);
  EXPECT_TRUE(unknownDates(db).empty());
}

// A book opened read-only (of a later version) is counted in its rows.
TEST(DayCounts, AReadOnlyBookCountsItsRows) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  {
    Database db(path, kTestPassword);
    db.exec("INSERT INTO スケジュール (日付) VALUES ('20270111'), ('20270111');");
    db.exec("DROP TABLE hinoteku_day_counts;");
    db.exec("PRAGMA user_version = " + std::to_string(currentSchemaVersion() + 1) + ";");
  }
  Database db(path, kTestPassword, Database::Create::Never);
  ASSERT_TRUE(db.readOnly());
  EXPECT_EQ(schedule::entryCountOn(db, "20270111"), 2);
  EXPECT_EQ(schedule::entryCountOn(db, "20270112"), 0);
}

}  // namespace
}  // namespace hinoteku
