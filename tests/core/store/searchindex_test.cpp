/*
 * Holds the search index to one rule: it must give the same hits in the same order as scanEntries,
 * which reads the entries themselves. Each test fills a book, changes it through the book, through
 * plain SQL or from a second connection, and compares the two answers again. Changes wait in
 * hinoteku_search_queue until a search takes them in, and hinoteku_search_state tells whether the
 * index is in use. The last test checks the document numbers that carry the order of the hits.
 */
#include "store/searchindex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <sqlcipher/sqlite3.h>

#include "store/book.h"
#include "store/migrations.h"
#include "store/search.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using test::kTestPassword;

}  // namespace

// Lets googletest print a hit when a comparison fails. It stands outside the unnamed namespace
// because googletest finds it by argument-dependent lookup in the namespace of SearchHit, which
// does not look into unnamed ones.
void PrintTo(const SearchHit& h, std::ostream* os) { *os << h.id << " " << h.date << " " << h.start; }

namespace {

// What the search is asked in every state of the book below: widths, case,
// one character, several words, words in the text and the notes, signs.
const char* const kQueries[] = {
    "abc",     "ＡＢＣ",  "Abc",      "a",        "ａ",       "c",        "1",        "１",
    "会",      "議",      "会議",     "定例会議", "会議 abc", "資料 午後", "午後 資料", "料",
    "ミ",      "ﾐｰﾃｨﾝｸﾞ", "ミーティング", "ー", "%",       "_",        "　会　",   "bc",
    "ab abc",  "見つからない", "議資",  "x y",      "2400",     "o'r",      "き",       "旅行",
};

// The index's answer and the scan's, for every query, at two limits (the
// smaller cuts between hits on the same date and time).
void expectIndexEqualsScan(Book& book, const char* when) {
  // Also brings the index up to date, since its searches take in the queue. Each change a test
  // makes after this call is therefore the only one waiting at the next call.
  SCOPED_TRACE(when);
  for (const char* q : kQueries) {
    for (std::size_t limit : {std::size_t(100), std::size_t(2)}) {
      SCOPED_TRACE(std::string(q) + " limit " + std::to_string(limit));
      const std::vector<SearchHit> scanned = scanEntries(book.database(), q, limit);
      EXPECT_EQ(book.search(q, limit), scanned);
    }
  }
  // The answers came from the index, which has taken in every change.
  Statement state(book.database(), "SELECT built FROM hinoteku_search_state;");
  ASSERT_TRUE(state.step());
  // Without this check and the next, a search that quietly fell back to the scan would pass every
  // comparison above.
  EXPECT_EQ(state.integer(0), 1);
  Statement queued(book.database(), "SELECT count(*) FROM hinoteku_search_queue;");
  ASSERT_TRUE(queued.step());
  EXPECT_EQ(queued.integer(0), 0);
}

// The tests name rows by the IDs they get here, counted from 1 in this order, so a new row belongs
// at the end. The three rows at 20250101 0900 are there for the limit of 2 to cut between equal
// times.
void fill(test::TestDb& t) {
  t.insert("20040406", "1000", "1100", "ABC 定例会議", "1", " ");
  t.insert("20250101", "0900", "1000", "新年", "1", "ａｂｃの資料 午後");
  t.insert("20250101", "0900", "1000", "ＡＢＣ会議", "2", "資料");
  t.insert("20250101", "0900", "1000", "同じ時刻の会議", "2", "abc");
  t.insert("20100707", "0000", "2400", "会議なし", "1", "abc\n二行目");
  t.insert("20200202", "1000", "1100", "ﾐｰﾃｨﾝｸﾞ 100% _確実_", "3", " ");
  // The last character of the text and the first of the notes make no word.
  t.insert("20200203", "1000", "1100", "定例会", "1", "議事録");
  t.insert("19991231", "2300", "2400", "O'Reilly の打ち合わせ", "4", "旅行");
  // Rows another program may have written: no plain date or time, no notes.
  t.insert("2004/04/06", "1000", "1100", "会議 abc", "1", " ");
  t.insert("20040406", "", "", "会議", "1", " ");
  t.insert("20041399", "2500", "2600", "abc 会", "1", " ");
}

TEST(SearchIndex, AnswersAsTheScanDoesThroughEveryKindOfChange) {
  test::TestDb t;
  fill(t);
  // Rows without notes at all.
  t.db().exec(
      "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
      "VALUES ('20300101', '0800', '0900', 'abc 会議', NULL, '1'), "
      "('20300102', '0800', '0900', NULL, NULL, '1');");
  Book& book = t.book();
  expectIndexEqualsScan(book, "made on the first search");

  // The book's own commands.
  const ApplyResult saved =
      book.apply(SaveEntry{std::nullopt, {{"20270111", "0900", "2400"}, {"20270112", "0000", "1000"}},
                           {"ＡＢＣ 出張", "資料 午後", "1"}});
  ASSERT_EQ(saved.status, ApplyResult::Status::Applied);
  expectIndexEqualsScan(book, "after a save over two days");
  // Moves the first of the two saved days and replaces its text. Its old words must stop finding
  // it, and the hit must carry the new date and time.
  const ApplyResult edited =
      book.apply(SaveEntry{saved.ids[0], {{"20270110", "1300", "1400"}}, {"見直し", " ", "2"}});
  ASSERT_EQ(edited.status, ApplyResult::Status::Applied);
  expectIndexEqualsScan(book, "after an edit of the text, date and time");
  const ApplyResult removed = book.apply(DeleteEntry{3});
  ASSERT_EQ(removed.status, ApplyResult::Status::Applied);
  expectIndexEqualsScan(book, "after a delete");
  ImportBatch batch;
  batch.items.push_back({{{"20280101", "1000", "1100"}}, {"ABC 取込", "会議", "1"}, std::nullopt});
  // Has the same content as the first row of fill, so the book is asked to import an entry it
  // already holds.
  batch.items.push_back({{{"20040406", "1000", "1100"}}, {"ABC 定例会議", " ", "1"}, std::nullopt});
  const ApplyResult imported = book.apply(batch);
  ASSERT_EQ(imported.status, ApplyResult::Status::Applied);
  expectIndexEqualsScan(book, "after an import");
  // The changes are undone newest first: import, delete, edit. The redo below goes the other way,
  // edit before delete, and leaves the import undone.
  ASSERT_EQ(book.revert(imported.change).status, RevertResult::Status::Done);
  ASSERT_EQ(book.revert(removed.change).status, RevertResult::Status::Done);
  ASSERT_EQ(book.revert(edited.change).status, RevertResult::Status::Done);
  expectIndexEqualsScan(book, "after three undos");
  ASSERT_EQ(book.reapply(edited.change).status, RevertResult::Status::Done);
  ASSERT_EQ(book.reapply(removed.change).status, RevertResult::Status::Done);
  expectIndexEqualsScan(book, "after two redos");
  // Several changes to one row between two searches.
  ASSERT_EQ(book.apply(SaveEntry{1, {{"20040406", "1000", "1100"}}, {"abc", " ", "1"}}).status,
            ApplyResult::Status::Applied);
  // Follows the edit above with no search between them. The index must end with this second state
  // and keep nothing of the first.
  ASSERT_EQ(book.apply(SaveEntry{1, {{"20040407", "0900", "1100"}}, {"会議室", "ａ", "1"}}).status,
            ApplyResult::Status::Applied);
  expectIndexEqualsScan(book, "after two edits of one row");
}

// Opens the file as any other program would: the engine alone, none of the
// functions this program gives its connection.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // SQLCipher needs the key before the first statement that reads the file.
    EXPECT_EQ(sqlite3_key(db_, kTestPassword, int(std::strlen(kTestPassword))), SQLITE_OK);
    // Waits up to five seconds for a lock held by the book instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~OtherProgram() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    // The message is allocated by SQLite and has to be freed by it; when there was no error the
    // pointer is null, which sqlite3_free accepts.
    sqlite3_free(error);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SearchIndex, TakesInWhatAnotherProgramWrote) {
  test::TestDb t;
  fill(t);
  Book& book = t.book();
  expectIndexEqualsScan(book, "made");
  {
    // The inner block closes this connection before the book searches again.
    OtherProgram other(t.path());
    other.exec(
        "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
        "VALUES ('20310101', '1000', '1100', '外から ABC 会議', ' ', '1');");
    other.exec("UPDATE スケジュール SET スケジュール = 'ミーティング', 日付 = '20110101' WHERE ID = 1;");
    other.exec("UPDATE スケジュール SET 備考 = '旅行 資料' WHERE ID = 2;");
    other.exec("DELETE FROM スケジュール WHERE ID = 4;");
    // A row replaced under its own ID, and a row moved to another ID.
    other.exec(
        "INSERT OR REPLACE INTO スケジュール (ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
        "VALUES (5, '20100708', '0100', '0200', '置き換え', ' ', '1');");
    // Row 7 takes ID 6 and the former row 6 disappears. SQLite fires no delete trigger for a row
    // removed by REPLACE unless recursive triggers are on, so the index has to learn of that loss
    // in another way.
    other.exec("UPDATE OR REPLACE スケジュール SET ID = 6 WHERE ID = 7;");
    other.exec("UPDATE スケジュール SET ID = 100 WHERE ID = 8;");
  }
  expectIndexEqualsScan(book, "after another program's writes");
}

TEST(SearchIndex, AWriterHoldingTheLockIsNotWaitedForTheScanAnswers) {
  test::TestDb t;
  fill(t);
  Book& book = t.book();
  expectIndexEqualsScan(book, "made");
  OtherProgram other(t.path());
  // A change queued, then a writer in the middle of its transaction.
  t.insert("20310101", "1000", "1100", "ABC 会議", "1", " ");
  // Takes the write lock at once and keeps it until COMMIT. The index cannot store the queued row
  // meanwhile, yet the search must still find it.
  other.exec("BEGIN IMMEDIATE;");
  other.exec(
      "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
      "VALUES ('20320101', '1000', '1100', 'ABC 会議 未確定', ' ', '1');");
  for (const char* q : {"abc", "会議", "未確定"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(book.search(q, 100), scanEntries(t.db(), q, 100));
  }
  // The scan runs on the book's own connection as well, so comparing the two would not prove this;
  // the empty list is required outright.
  EXPECT_EQ(book.search("未確定", 100), std::vector<SearchHit>{}) << "what is not committed is not found";
  other.exec("COMMIT;");
  // Once the lock is free, the next search takes in both the row queued earlier and the one just
  // committed.
  expectIndexEqualsScan(book, "after the writer committed");
}

TEST(SearchIndex, ARowItCannotNumberLeavesTheBookToTheScan) {
  test::TestDb t;
  fill(t);
  Book& book = t.book();
  expectIndexEqualsScan(book, "made");
  // A start of 'x' cannot be packed into a document number, and the ID, 2^62 + 1, is one the index
  // does not accept in its place.
  t.db().exec(
      "INSERT INTO スケジュール (ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
      "VALUES (4611686018427387905, '20040406', 'x', '', 'abc 会議', ' ', '1');");
  for (const char* q : kQueries) {
    SCOPED_TRACE(q);
    EXPECT_EQ(book.search(q, 100), scanEntries(t.db(), q, 100));
  }
  // The states seen in these tests are 0 for not yet built, 1 for in use, and 2 for a book left to
  // the scan.
  EXPECT_EQ(t.count("SELECT built FROM hinoteku_search_state;"), 2);
}

TEST(SearchIndex, AVersion3BookGetsTheIndexOnItsFirstSearch) {
  // Declared before the book, so the folder is removed only after the book has been closed.
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  {
    // Opening a new file creates the current schema. Dropping the search tables and triggers and
    // setting the version back to 3 then gives a book as it was before the index.
    Database db(path, kTestPassword);
    for (const char* sql :
         {"DROP TRIGGER hinoteku_search_before_insert;", "DROP TRIGGER hinoteku_search_insert;",
          "DROP TRIGGER hinoteku_search_before_update;", "DROP TRIGGER hinoteku_search_update;",
          "DROP TRIGGER hinoteku_search_delete;", "DROP TABLE hinoteku_search;",
          "DROP TABLE hinoteku_search_old;", "DROP TABLE hinoteku_search_state;",
          "DROP TABLE hinoteku_search_queue;", "PRAGMA user_version = 3;"}) {
      db.exec(sql);
    }
    // With the triggers gone these rows are queued nowhere, so the first search has to build the
    // index from the table itself.
    db.exec(
        "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
        "VALUES ('20040406', '1000', '1100', 'ＡＢＣ会議', ' ', '1'), "
        "('20050406', '1000', '1100', '会議', 'abc', '1');");
  }
  Book book(path, kTestPassword);
  EXPECT_EQ(schemaVersion(book.database()), currentSchemaVersion());
  {
    Statement before(book.database(), "SELECT built FROM hinoteku_search_state;");
    ASSERT_TRUE(before.step());
    EXPECT_EQ(before.integer(0), 0) << "the open leaves the index to the first search";
  }
  // The newer entry comes first. It has abc in its notes, while the older one has it in full-width
  // capitals in its text.
  EXPECT_EQ(book.search("abc"), (std::vector<SearchHit>{{2, "20050406", "1000"}, {1, "20040406", "1000"}}));
  expectIndexEqualsScan(book, "migrated");
}

TEST(SearchIndex, DocumentNumbersSortAsTheListAndGiveTheirKeysBack) {
  // In the list's order, oldest first.
  const struct {
    const char* date;
    const char* start;
    std::int64_t id;
  } keys[] = {
      {"00000101", "0000", 1},  {"19991231", "2300", 7},       {"20040406", "0000", 9},
      {"20040406", "0959", 3},  {"20040406", "1000", 2},       {"20040406", "1000", 5},
      {"20040406", "2400", 1},  {"20040431", "0000", 1},       {"20041201", "0000", 1},
      {"99991231", "2459", (std::int64_t(1) << 29) - 1},
  };
  // Each number must be greater than the one before, so sorting by number alone gives the list's
  // order: date, then start time, then ID, as with IDs 2 and 5 at 20040406 1000.
  std::int64_t last = 0;
  for (const auto& k : keys) {
    SCOPED_TRACE(std::string(k.date) + " " + k.start + " " + std::to_string(k.id));
    const std::int64_t docid = searchDocid(k.date, k.start, k.id);
    EXPECT_GT(docid, last);
    last = docid;
    // Date, start time and ID must all come back from the number alone.
    const auto back = unpackDocid(docid);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->date, k.date);
    EXPECT_EQ(back->start, k.start);
    EXPECT_EQ(back->id, k.id);
  }
  // Anything else is numbered by its ID, below every packed number.
  for (const auto& [date, start] : std::vector<std::pair<const char*, const char*>>{
           {"2004/4/6", "1000"}, {"20041301", "1000"}, {"20040400", "1000"}, {"20040406", ""},
           {"20040406", "2500"}, {"20040406", "1060"}, {"", ""}, {"２００４０４０６", "1000"}}) {
    SCOPED_TRACE(std::string(date) + " " + start);
    // Month 13, day 00, hour 25, minute 60, full-width digits and empty fields are refused, and
    // the number is then the bare ID. 20040431 and 2400 in the list above do pack: only the range
    // of each part counts, not whether the day exists.
    EXPECT_EQ(searchDocid(date, start, 42), 42);
    EXPECT_FALSE(unpackDocid(42).has_value());
  }
  // The largest ID that packs is 2^29 - 1, or 536870911, as in the last key above. One more no
  // longer fits beside the date and time, so even a plain date is numbered by its ID.
  EXPECT_EQ(searchDocid("20040406", "1000", std::int64_t(1) << 29), std::int64_t(1) << 29);
}

}  // namespace
}  // namespace hinoteku
