/*
 * Checks that opening a book of an older schema version brings it to the current one without
 * losing rows or settings. Version 0 books come from fixture files copied into a temporary folder;
 * versions 1 and 8 are made by creating a current book and putting its schema and user_version
 * back. Opening through Book or Database runs the migration, so tests that must see or prepare the
 * file as it stands use a raw SQLCipher connection. A failing step has to roll back whole, and a
 * book from a newer version opens for reading only.
 */
#include "store/migrations.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <sqlcipher/sqlite3.h>

#include "store/book.h"
#include "store/database.h"
#include "store/schedule.h"
#include "store/settings.h"
#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using test::kTestPassword;
using Strings = std::vector<std::string>;

const std::string kBooks = std::string(HINOTEKU_TEST_DATA) + "/books/";

// Every row of both tables, as text, with NULL told apart from empty.
Strings contents(Database& db) {
  // The entries come first in ID order, then the settings in key order; expectedContents has to
  // build its list in the same order.
  Strings out;
  Statement rows(db,
                 "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
                 "ORDER BY ID;");
  while (rows.step()) {
    std::string row = std::to_string(rows.integer(0));
    // Columns 1 to 6 are joined with bars, so the last fixture row reads
    // 5|20041231|2200|2400|年越し|NULL|1. A missing note and an empty one would otherwise look the
    // same.
    for (int c = 1; c < 7; ++c) row += "|" + (rows.isNull(c) ? std::string("NULL") : rows.text(c));
    out.push_back(row);
  }
  Statement settings(db, "SELECT 項目, 値 FROM パラム ORDER BY 項目;");
  while (settings.step()) out.push_back(settings.text(0) + "=" + settings.text(1));
  return out;
}

std::string copyOf(const QTemporaryDir& dir, const std::string& fixture) {
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  std::filesystem::copy_file(kBooks + fixture, path);
  // copy_file carries over the fixture's permissions, and a read-only fixture would give a copy
  // that the migration cannot write to.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  return path;
}

bool hasTable(Database& db, const std::string& name) {
  Statement s(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1;");
  s.bind(1, name);
  // count(*) gives one row even when nothing matches, so the value has to be looked at and not
  // just the step.
  return s.step() && s.integer(0) == 1;
}

class Version0 : public testing::TestWithParam<const char*> {};

// What make_version0.sh wrote into both fixtures, colour keys aside.
const Strings kVersion0 = {
    "1|20040406|1000|2400|旅行| |2",
    "2|20040407|0000|2400|旅行| |2",
    "3|20040408|0000|1230|旅行| |2",
    "4|20040431|0900|1000|O'Reilly の打ち合わせ|備考\n二行目|4",
    "5|20041231|2200|2400|年越し|NULL|1",
};

// Builds the list contents() should return for a fixture, from constants and not from the file, so
// a row lost before the first read is noticed too.
Strings expectedContents(const std::string& fixture) {
  Strings rows = kVersion0;
  Strings settings = {"s2h=4500", "s2l=1200", "s2t=900"};
  if (fixture == "version0-colours.mdb") {
    for (const char* s : {"chcl1=255", "chcl2=-2147483630", "chcl3=65280", "chcl4=16711680",
                          "chcl5=-2147483633", "chcl6=12632256", "chcl7=-2147483633"}) {
      settings.push_back(s);
    }
    // contents() orders the settings by key, and the chcl keys sort before the s2 keys although
    // they were appended after them.
    std::sort(settings.begin(), settings.end());
  }
  rows.insert(rows.end(), settings.begin(), settings.end());
  return rows;
}

// The Book constructor does the migration; the rest checks its outcome. The date 20040431, a day
// April does not have, must stay as stored and be found by its prefix like the others, since dates
// are handled as text.
TEST_P(Version0, OpensMigratedWithEveryRowAndSettingKept) {
  QTemporaryDir dir;
  const std::string path = copyOf(dir, GetParam());
  const Strings before = expectedContents(GetParam());
  Book book(path, kTestPassword);
  EXPECT_FALSE(book.readOnly());
  EXPECT_EQ(schemaVersion(book.database()), currentSchemaVersion());
  EXPECT_EQ(contents(book.database()), before);
  for (const char* table : {"hinoteku_changes", "hinoteku_change_entries", "hinoteku_change_settings",
                            "hinoteku_events", "hinoteku_event_rows"}) {
    EXPECT_TRUE(hasTable(book.database(), table)) << table;
  }
  // What the windows read comes through as before.
  EXPECT_EQ(book.datesWithPrefix("200404"), (Strings{"20040406", "20040407", "20040408", "20040431"}));
  EXPECT_EQ(book.setting("s2h"), "4500");
  // The migrated book takes commands and undoes them.
  const ApplyResult r = book.apply(DeleteEntry{4});
  // The revert below needs the change this apply returned, so the test stops here if the delete
  // did not go through. Entry 4 holds a quote and a line break, and the undo must bring both back
  // under the same ID.
  ASSERT_EQ(r.status, ApplyResult::Status::Applied);
  ASSERT_EQ(book.revert(r.change).status, RevertResult::Status::Done);
  EXPECT_EQ(contents(book.database()), before);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Version0, testing::Values("version0.mdb", "version0-colours.mdb"));

// Migration must leave the stored colour texts alone, including negative ones. colour(1) is
// compared with what Colour::fromText makes of 255, the text under chcl1.
TEST(Migration, ColourKeysOfAVersion0BookReadAsStored) {
  QTemporaryDir dir;
  Book book(copyOf(dir, "version0-colours.mdb"), kTestPassword);
  EXPECT_EQ(book.colour(1), Colour::fromText("255"));
  EXPECT_EQ(book.setting("chcl5"), "-2147483633");
  EXPECT_EQ(book.setting("chcl7"), "-2147483633");
}

TEST(Migration, AFailingStepLeavesTheBookAtVersion0) {
  // A table in the way of version 1's last steps: its CREATE fails after
  // the first steps have run.
  QTemporaryDir again;
  const std::string second = (again.path() + "/data.mdb").toStdString();
  std::filesystem::copy_file(kBooks + "version0.mdb", second);
  {
    // A raw connection is used because opening through Database would migrate the book before the
    // obstacle is in place. The key has to be given before the first statement that reads the
    // file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(second.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_key(raw, kTestPassword, int(std::strlen(kTestPassword))), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE hinoteku_events (x);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The connection is closed before the Book opens the file, so no other connection is involved
    // in the failure.
    sqlite3_close(raw);
  }
  EXPECT_THROW(Book(second, kTestPassword), DbError);
  // Looked at through a raw connection again, since another Book would start the same migration
  // and throw.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(second.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_key(raw, kTestPassword, int(std::strlen(kTestPassword))), SQLITE_OK);
  // Both start at -1, so a query that fails or gives no row cannot pass for the expected 0.
  int version = -1, changes = -1;
  sqlite3_exec(raw, "PRAGMA user_version;", [](void* v, int, char** c, char**) {
    *static_cast<int*>(v) = std::atoi(c[0]);
    return 0;
  }, &version, nullptr);
  sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master WHERE name = 'hinoteku_changes';",
               [](void* v, int, char** c, char**) {
                 *static_cast<int*>(v) = std::atoi(c[0]);
                 return 0;
               },
               &changes, nullptr);
  sqlite3_close(raw);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(changes, 0) << "the steps before the failing one are rolled back too";
}

TEST(Migration, ANewBookStartsAtTheCurrentVersion) {
  test::TestDb t;
  EXPECT_EQ(schemaVersion(t.db()), currentSchemaVersion());
  // Without this, the comparison above would also hold if both sides were 0 and no migration
  // existed.
  EXPECT_GE(currentSchemaVersion(), 1);
}

TEST(Migration, ANewerBookOpensReadOnlyAndIsNeverChanged) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  {
    Book book(path, kTestPassword);
    book.apply(SaveEntry{std::nullopt, {{"20040406", "1000", "1100"}}, {"旅行", " ", "1"}});
    // One above the current version stands for a book made by a later program.
    book.database().exec("PRAGMA user_version = " + std::to_string(currentSchemaVersion() + 1) + ";");
  }
  // Read after the block has closed the book, when the log has been folded into the file; the
  // comparison at the end is likewise made after closing.
  const std::string bytes = test::bytesOf(path);
  {
    Book book(path, kTestPassword);
    EXPECT_TRUE(book.readOnly());
    ASSERT_TRUE(book.openNotice().has_value());
    EXPECT_NE(book.openNotice()->find("読み取り専用"), std::string::npos);
    // Reading still works in a read-only book; only the apply and storeSettings below must throw.
    EXPECT_EQ(book.entriesOn("20040406").size(), 1u);
    try {
      book.apply(SaveEntry{std::nullopt, {{"20040407", "1000", "1100"}}, {"x", " ", "1"}});
      ADD_FAILURE() << "a write to a newer book went through";
    } catch (const DbError& e) {
      EXPECT_NE(describe(e).find("読み取り専用"), std::string::npos);
    }
    EXPECT_THROW(book.storeSettings({{"s2h", "1"}}), DbError);
  }
  EXPECT_EQ(test::bytesOf(path), bytes);
}

// Version 2: the date index carries the listed columns.

std::vector<std::string> indexes(Database& db) {
  // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL text, so the query
  // leaves them out and lists those made by a CREATE INDEX.
  std::vector<std::string> names;
  Statement stmt(db,
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'スケジュール' "
                 "AND sql IS NOT NULL ORDER BY name;");
  while (stmt.step()) names.push_back(stmt.text(0));
  return names;
}

void insert(Database& db, const char* date, const char* start, const char* text) {
  // End time, notes and flag are the same in each row, so in the output of listed() the rows
  // differ in start time and text alone.
  Statement stmt(db,
                 "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                 "VALUES (?1, ?2, '2400', ?3, '備考', '2');");
  stmt.bind(1, date).bind(2, start).bind(3, text).run();
}

std::vector<std::string> listed(Database& db, const char* date) {
  std::vector<std::string> out;
  // The order is taken as schedule::entriesOn gives it; sorting here would hide a wrong order.
  for (const StoredEntry& e : schedule::entriesOn(db, date)) {
    out.push_back(e.start + " " + e.text + " " + e.notes + " " + e.flag);
  }
  return out;
}

// A book as version 1 left it: the index on the date alone.
void makeVersion1(const std::string& path) {
  // The constructor makes a book at the current version. Exchanging the index and setting
  // user_version back to 1 makes the next opening run the steps after version 1.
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
  // 朝一 was entered after 午後 but starts at 0900, so it comes first. 午後 and 午後二 both start at 1300
  // and follow in the order of their IDs.
  EXPECT_EQ(listed(db, "20270111"),
            (std::vector<std::string>{"0900 朝一 備考 2", "1300 午後 備考 2", "1300 午後二 備考 2"}));
  // The neighbouring days have one row each, which shows that the rows of 20270111 do not spill
  // over.
  EXPECT_EQ(listed(db, "20270110").size(), 1u);
  EXPECT_EQ(listed(db, "20270112").size(), 1u);
  EXPECT_EQ(schedule::datesWithPrefix(db, "202701"),
            (std::vector<std::string>{"20270110", "20270111", "20270112"}));
  EXPECT_EQ(settings::lookup(db, "chcl1"), std::optional<std::string>("&H000000FF&"));
}

// A book as version 8 left it: a sync account without what is learnt of
// the calendar's last-modified.
TEST(Migration, AVersion8SyncAccountKeepsItsLoginAndTokenAndLearnsAfresh) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  {
    Database db(path, kTestPassword);
    // The new book already has this table in its current form, so it is dropped before the version
    // 8 form is created.
    db.exec("DROP TABLE hinoteku_sync_account;");
    db.exec(
        "CREATE TABLE hinoteku_sync_account (server_url TEXT NOT NULL, calendar_url TEXT NOT NULL, "
        "calendar_name TEXT NOT NULL DEFAULT '', user TEXT NOT NULL, password TEXT NOT NULL, "
        "certificate_pin TEXT NOT NULL DEFAULT '', sync_token TEXT NOT NULL DEFAULT '', "
        "last_sync TEXT NOT NULL DEFAULT '', last_result TEXT NOT NULL DEFAULT '');");
    db.exec(
        "INSERT INTO hinoteku_sync_account (server_url, calendar_url, user, password, sync_token) "
        "VALUES ('https://dav.example/', 'https://dav.example/a/', 'ayumi', 's3cret', 't1');");
    // Set last, after the old table and its row are in place; it is what makes the next opening
    // run the steps after version 8.
    db.exec("PRAGMA user_version = 8;");
  }
  // Create::Never makes the test depend on the prepared file. The opened database is handed to the
  // Book, which is then read as usual.
  Book book(std::make_unique<Database>(path, kTestPassword, Database::Create::Never));
  EXPECT_EQ(schemaVersion(book.database()), currentSchemaVersion());
  const std::optional<SyncAccount> a = book.syncAccount();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->calendarUrl, "https://dav.example/a/");
  EXPECT_EQ(a->password, "s3cret");
  EXPECT_EQ(a->syncToken, "t1");
  // Version 8 had no columns for these two, so after migration they hold their starting values
  // while the login and token are kept.
  EXPECT_EQ(a->tokenLastModified, "");
  EXPECT_EQ(a->lastModifiedRule, LastModifiedRule::Unknown);
  // Storing a rule and reading it back shows that the migrated table takes writes to the new
  // column, not just reads.
  book.storeLastModifiedRule(LastModifiedRule::Follows);
  EXPECT_EQ(book.syncAccount()->lastModifiedRule, LastModifiedRule::Follows);
}

TEST(Migration, ANewBookHasOnlyTheListedDateIndexAndOpensAgainUnchanged) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  { Database db(path, kTestPassword); }
  // The second opening finds the current version, and the index list must be the same as for a
  // migrated book: the old index on the date alone is absent.
  Database db(path, kTestPassword, Database::Create::Never);
  EXPECT_EQ(schemaVersion(db), currentSchemaVersion());
  EXPECT_EQ(indexes(db), std::vector<std::string>{"スケジュール_日付_一覧"});
}

}  // namespace
}  // namespace hinoteku
