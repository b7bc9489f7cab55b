/*
 * Runs the schedule's reads, saves and deletes against a real database, with a new TestDb for each
 * test or round. Rows go in through t.insert or plain SQL and come back through the schedule
 * functions; writes go through test::save, test::remove or the book's apply. The failure tests
 * share one pattern: take t.rows() as a snapshot, make a write fail part way, then require the
 * same rows and no open transaction. The plan tests hold the SQL texts to the date index, so
 * changing a query or an index can fail them even when the results stay right.
 */
#include "store/schedule.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <string>
#include <vector>

#include "store/database.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using test::TestDb;
using Strings = std::vector<std::string>;

// --- datesWithPrefix ---------------------------------------------------------

class DatesWithPrefix : public ::testing::Test {
 protected:
  // The dates surround April 2004: the days just before and after it, the same month in 2003 and
  // 2014, and texts cut short. 20040401 and 20040430 are stored twice, so a read that listed rows
  // instead of distinct dates would show.
  void SetUp() override {
    for (const char* date : {"20040331", "20040401", "20040401", "20040415", "20040430",
                             "20040430", "20040501", "20030401", "20140401", "2004041",
                             "20040", "2004", "200404", "20041001", "20040901", "20040930",
                             "20041231", "20050101"}) {
      t.insert(date, "0900", "1000", "x");
    }
    // A NULL date compares as neither above nor below any text, so this row must turn up in no
    // month.
    t.db().exec(
        "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール) "
        "VALUES (NULL, '0900', '1000', 'no date');");
  }
  TestDb t;
};

// Dates sort as text, where a shorter text comes before the longer one it begins: "200404",
// "20040401", "2004041", "20040415". "2004" and "20040" are shorter than the prefix, sort below it
// and stay out.
TEST_F(DatesWithPrefix, EachDateOnceAscendingAndOnlyThatMonth) {
  // 2004041 and 200404 are bad data, but they begin with the month's text.
  EXPECT_EQ(schedule::datesWithPrefix(t.db(), "200404"),
            (Strings{"200404", "20040401", "2004041", "20040415", "20040430"}));
}

TEST_F(DatesWithPrefix, NeighbourMonthsAndYearsStayOut) {
  struct Case {
    const char* prefix;
    Strings dates;
  };
  // Each expected list holds for the rows of SetUp only; a date added there may need adding here.
  // 200402 has no rows and must give an empty list, not the nearest month.
  const Case cases[] = {
      {"200403", {"20040331"}},
      {"200405", {"20040501"}},
      {"200304", {"20030401"}},
      {"201404", {"20140401"}},
      // A month ending in 9: the range's end is "20040:", so October stays out.
      {"200409", {"20040901", "20040930"}},
      {"200410", {"20041001"}},
      // A year end.
      {"200412", {"20041231"}},
      {"200501", {"20050101"}},
      {"200402", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(schedule::datesWithPrefix(t.db(), c.prefix), c.dates);
  }
}

// Under LIKE, "2004_4" would also match every date of April 2004 and "2004%" everything in that
// year. Here the first finds only the one row that begins with those very characters, and the
// second finds nothing.
TEST_F(DatesWithPrefix, PatternCharactersAreNotWildcards) {
  t.insert("2004_4%1", "0900", "1000", "odd");
  EXPECT_EQ(schedule::datesWithPrefix(t.db(), "2004_4"), Strings{"2004_4%1"});
  EXPECT_EQ(schedule::datesWithPrefix(t.db(), "2004%"), Strings{});
}

TEST(DatesWithPrefixEmpty, NoRowsGiveNoDates) {
  TestDb t;
  EXPECT_TRUE(schedule::datesWithPrefix(t.db(), "200404").empty());
}

// Returns the detail texts of SQLite's plan, column 3 of each plan row, one per line. EXPLAIN
// QUERY PLAN does not run the query, so the bound values only fill the parameters.
std::string queryPlan(Database& db, const std::string& sql) {
  Statement stmt(db, "EXPLAIN QUERY PLAN " + sql);
  stmt.bind(1, std::string("200404"));
  // Binding a parameter that the statement does not have is an error in SQLite, so the second
  // value goes only to texts that contain ?2.
  if (sql.find("?2") != std::string::npos) stmt.bind(2, std::string("200405"));
  std::string plan;
  while (stmt.step()) plan += stmt.text(3) + "\n";
  return plan;
}

TEST(DatesWithPrefixPlan, SearchesTheDateIndex) {
  TestDb t;
  // These statements all look up the schedule table by date. kDayCountSql reads another table and
  // has its own check at the end.
  for (const char* sql :
       {schedule::kDatesInRangeSql, schedule::kDatesFromSql, schedule::kEntriesOnSql,
        schedule::kEntryCountOnSql, schedule::kEntriesOnPartSql,
        schedule::kEntriesOnPartFromEndSql}) {
    SCOPED_TRACE(sql);
    const std::string plan = queryPlan(t.db(), sql);
    // The wording of a plan belongs to the SQLite engine and may differ between its releases, so
    // an engine update can fail these checks with the queries unchanged.
    EXPECT_NE(plan.find("SEARCH TABLE スケジュール USING"), std::string::npos) << plan;
    // A covering index holds every column the query needs, so the table is not even visited.
    // Either form will do.
    EXPECT_TRUE(plan.find("USING INDEX") != std::string::npos ||
                plan.find("USING COVERING INDEX") != std::string::npos)
        << plan;
    // The table itself is never walked whole.
    EXPECT_EQ(plan.find("SCAN TABLE スケジュール"), std::string::npos) << plan;
  }
  // Reading a month, or a part of a day, sorts nothing.
  EXPECT_EQ(queryPlan(t.db(), schedule::kDatesInRangeSql).find("TEMP B-TREE"), std::string::npos);
  // SQLite names a temporary B-tree in the plan when it has to sort. Its absence means the rows
  // come out of the index already in order, so a part can stop after its rows without reading the
  // whole day.
  EXPECT_EQ(queryPlan(t.db(), schedule::kEntriesOnPartSql).find("TEMP B-TREE"), std::string::npos);
  EXPECT_EQ(queryPlan(t.db(), schedule::kEntriesOnPartFromEndSql).find("TEMP B-TREE"),
            std::string::npos);
  // A day's count is one row of the counts.
  const std::string count = queryPlan(t.db(), schedule::kDayCountSql);
  // The count must come from the row kept for that day, found by primary key, and not from
  // counting the day's entries.
  EXPECT_NE(count.find("SEARCH TABLE hinoteku_day_counts USING PRIMARY KEY"), std::string::npos)
      << count;
}

// --- entriesOn and entryById -----------------------------------------------------

TEST(EntriesOn, OrdersByStartTimeThenId) {
  // The latest entry goes in first, so reading in order of insertion would fail. Of the two
  // entries at 1000, the second ends earlier (1030 against 1100) and still comes second: the ID
  // breaks the tie, not the end time.
  TestDb t;
  const auto late = t.insert("20040406", "1300", "1400", "late");
  const auto early = t.insert("20040406", "0900", "1000", "early");
  t.insert("20040407", "0800", "0900", "other day");
  const auto first = t.insert("20040406", "1000", "1100", "first of two");
  const auto second = t.insert("20040406", "1000", "1030", "second of two");
  // An entry that runs to 2400 belongs to its own date alone and must not show on the day that
  // follows.
  t.insert("20040405", "0000", "2400", "day before");

  const auto rows = schedule::entriesOn(t.db(), "20040406");
  std::vector<std::int64_t> ids;
  Strings texts;
  for (const StoredEntry& e : rows) {
    ids.push_back(e.id);
    texts.push_back(e.text);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{early, first, second, late}));
  EXPECT_EQ(texts, (Strings{"early", "first of two", "second of two", "late"}));
}

// A part of a day is the same rows as the whole day's read, cut where asked,
// whether it is read from the day's start or, in its second half, from its
// end; the count is the whole day's.
TEST(EntriesOn, APartIsTheWholeDaysRowsCutWhereAsked) {
  TestDb t;
  // Odd numbers start at 0900 and even ones at 1300, so the day reads as rows 1, 3, 5, 0, 2, 4, 6.
  // Within each start time only the ID decides, and a part that begins or ends inside such a group
  // shows whether that order holds in both reading directions.
  for (int i = 0; i < 7; ++i) {
    t.insert("20040406", i % 2 ? "0900" : "1300", "1400", "row " + std::to_string(i));
  }
  t.insert("20040407", "0800", "0900", "other day");
  const std::vector<StoredEntry> whole = schedule::entriesOn(t.db(), "20040406");
  ASSERT_EQ(whole.size(), 7U);
  EXPECT_EQ(schedule::entryCountOn(t.db(), "20040406"), 7);
  EXPECT_EQ(schedule::entryCountOn(t.db(), "20040408"), 0);
  struct Part {
    int first, count;
    std::size_t from, to;  // the slice of the whole day's rows expected
  };
  // A part is a first row and a count. 5+10 runs past the end and gives rows 5 and 6; 7+3 and 9+3
  // begin at or after the end and give none; a count of 0 gives none; a first row of -2 is taken
  // as 0 with the count kept, so -2+2 gives rows 0 and 1.
  for (const Part& p : {Part{0, 7, 0, 7}, Part{0, 3, 0, 3}, Part{2, 3, 2, 5}, Part{5, 10, 5, 7},
                        Part{3, 2, 3, 5}, Part{4, 3, 4, 7}, Part{6, 1, 6, 7}, Part{1, 6, 1, 7},
                        Part{7, 3, 7, 7}, Part{9, 3, 7, 7}, Part{3, 0, 3, 3}, Part{-2, 2, 0, 2}}) {
    SCOPED_TRACE(std::to_string(p.first) + "+" + std::to_string(p.count));
    std::vector<std::int64_t> got, want;
    // The last argument is the day's total, which the caller has to know beforehand; here it is
    // the 7 that entryCountOn gave.
    for (const StoredEntry& e : schedule::entriesOn(t.db(), "20040406", p.first, p.count, 7)) {
      got.push_back(e.id);
      EXPECT_EQ(e.date, "20040406");
    }
    for (std::size_t i = p.from; i < p.to; ++i) want.push_back(whole[i].id);
    EXPECT_EQ(got, want);
  }
}

TEST(EntriesOn, CarriesEveryColumnAndNullsReadEmpty) {
  TestDb t;
  const auto id = t.insert("20040406", "0930", "2400", "text", "3", "notes");
  // Only the date and the start are given. The columns left out must read as empty strings, and
  // the start of 2300 puts this row second.
  t.db().exec(
      "INSERT INTO スケジュール (日付, 開始時間) VALUES ('20040406', '2300');");
  const auto rows = schedule::entriesOn(t.db(), "20040406");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].date, "20040406");
  EXPECT_EQ(rows[0].start, "0930");
  EXPECT_EQ(rows[0].end, "2400");
  EXPECT_EQ(rows[0].text, "text");
  EXPECT_EQ(rows[0].notes, "notes");
  EXPECT_EQ(rows[0].flag, "3");
  EXPECT_EQ(rows[1].start, "2300");
  EXPECT_EQ(rows[1].end, "");
  EXPECT_EQ(rows[1].text, "");
  EXPECT_EQ(rows[1].flag, "");
}

TEST(EntriesOn, EmptyDayGivesNoRows) {
  TestDb t;
  t.insert("20040405", "0900", "1000", "x");
  EXPECT_TRUE(schedule::entriesOn(t.db(), "20040406").empty());
  // "2004040" begins the stored 20040405, yet entriesOn compares the whole date, unlike
  // datesWithPrefix.
  EXPECT_TRUE(schedule::entriesOn(t.db(), "2004040").empty());
}

TEST(EntryById, FindsTheRowOrNothing) {
  TestDb t;
  const auto id = t.insert("20040406", "1000", "1230", "会議", "2", " ");
  const auto found = schedule::entryById(t.db(), id);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, id);
  EXPECT_EQ(found->date, "20040406");
  EXPECT_EQ(found->text, "会議");
  EXPECT_EQ(found->flag, "2");
  // An ID that no row has gives an empty optional, not an error.
  EXPECT_FALSE(schedule::entryById(t.db(), id + 1).has_value());
  EXPECT_FALSE(schedule::entryById(t.db(), 0).has_value());
}

// --- save -----------------------------------------------------------------------

const std::vector<DayRow> kThreeDays = {
    {"20040430", "2200", "2400"}, {"20040501", "0000", "2400"}, {"20040502", "0000", "0900"}};

// kThreeDays is one entry over two midnights, cut into a row per day: 2200 to 2400, a whole day
// from 0000 to 2400, and 0000 to 0900. All three rows must carry the same text, notes and flag.
TEST(ScheduleSave, InsertsEveryRowWithTheContent) {
  TestDb t;
  EXPECT_EQ(test::save(t.db(), std::nullopt, kThreeDays, {"旅行", " ", "2"}),
            ApplyResult::Status::Applied);
  // Each string is date, start, end, text, notes and flag joined by spaces. Notes of a single
  // space therefore show as three spaces in a row.
  EXPECT_EQ(t.rows(), (Strings{"20040430 2200 2400 旅行   2", "20040501 0000 2400 旅行   2",
                               "20040502 0000 0900 旅行   2"}));
}

// Editing a one-day entry into one over three days keeps the ID for the first day and gives the
// other two new IDs.
TEST(ScheduleSave, UpdateRewritesTheFirstRowAndInsertsTheOthers) {
  TestDb t;
  const auto before = t.insert("20040429", "0900", "1000", "before");
  const auto id = t.insert("20040430", "1000", "1100", "old", "1", "old notes");
  const auto after = t.insert("20040503", "0900", "1000", "after");
  EXPECT_EQ(test::save(t.db(), id, kThreeDays, {"new", "new notes", "4"}),
            ApplyResult::Status::Applied);
  const auto updated = schedule::entryById(t.db(), id);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->start, "2200");
  EXPECT_EQ(updated->text, "new");
  // The rows are listed by ID, so 20040503, which was there before the save, stands ahead of the
  // two added days.
  EXPECT_EQ(t.rows(), (Strings{"20040429 0900 1000 before   1", "20040430 2200 2400 new new notes 4",
                               "20040503 0900 1000 after   1", "20040501 0000 2400 new new notes 4",
                               "20040502 0000 0900 new new notes 4"}));
  EXPECT_TRUE(schedule::entryById(t.db(), before).has_value());
  EXPECT_TRUE(schedule::entryById(t.db(), after).has_value());
}

TEST(ScheduleSave, UpdateOfOneDayOnlyRewritesThatRow) {
  TestDb t;
  const auto id = t.insert("20040406", "1000", "1100", "old");
  EXPECT_EQ(test::save(t.db(), id, {{"20040407", "0800", "0900"}}, {"moved", " ", "3"}),
            ApplyResult::Status::Applied);
  EXPECT_EQ(t.rows(), Strings{"20040407 0800 0900 moved   3"});
}

TEST(ScheduleSave, UpdateWhoseRowIsGoneWritesNothing) {
  TestDb t;
  const auto id = t.insert("20040406", "1000", "1100", "deleted meanwhile");
  const auto other = t.insert("20040407", "1000", "1100", "other");
  // Stands for a row that was deleted while it was being edited. The save must then answer Gone
  // and must not fall back to inserting the days as a new entry.
  ASSERT_TRUE(test::remove(t.db(), id));
  const auto before = t.rows();
  EXPECT_EQ(test::save(t.db(), id, kThreeDays, {"new", " ", "1"}), ApplyResult::Status::Gone);
  EXPECT_EQ(t.rows(), before);
  // SQLite reports 1 here when no transaction is open. One left behind would keep its lock and get
  // in the way of the next save on this connection.
  EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";
  EXPECT_TRUE(schedule::entryById(t.db(), other).has_value());
  // The connection goes on.
  EXPECT_EQ(test::save(t.db(), std::nullopt, kThreeDays, {"new", " ", "1"}),
            ApplyResult::Status::Applied);
}

// A trigger that aborts every write of one date. A trigger's body takes no
// bound parameters; the date is the test's own.
void failWritesOn(Database& db, const std::string& date) {
  // Both events are needed because a save of an existing entry writes its first day with UPDATE
  // and the others with INSERT.
  for (const char* event : {"INSERT", "UPDATE"}) {
    // ABORT undoes only the statement that failed and leaves the transaction with its earlier rows
    // standing. That those rows vanish as well is therefore the work of the save's own rollback,
    // which is what the tests look at.
    db.exec(std::string("CREATE TRIGGER fail_") + event + " BEFORE " + event +
            " ON スケジュール WHEN NEW.日付 = '" + date +
            "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  }
}

// Takes away both triggers of failWritesOn by their names, so the same save can be tried again on
// the same connection. The two functions have to agree on the names.
void dropInjectedFailures(Database& db) {
  db.exec("DROP TRIGGER fail_INSERT;");
  db.exec("DROP TRIGGER fail_UPDATE;");
}

// Five day rows across a year end. Each date occurs once, so a trigger on one date fails exactly
// one row of the save.
const std::vector<DayRow> kFiveDays = {{"20041230", "2200", "2400"},
                                       {"20041231", "0000", "2400"},
                                       {"20050101", "0000", "2400"},
                                       {"20050102", "0000", "2400"},
                                       {"20050103", "0000", "0900"}};

TEST(ScheduleSaveAtomicity, FailureAtAnyRowOfANewEntryWritesNothing) {
  // With k at 1 the save fails before anything is written; with k at 5 it fails after four rows
  // are in and have to be taken back.
  for (std::size_t k = 1; k <= kFiveDays.size(); ++k) {
    SCOPED_TRACE("failing row " + std::to_string(k) + " (" + kFiveDays[k - 1].date + ")");
    TestDb t;
    t.insert("20041229", "0900", "1000", "already there");
    const auto before = t.rows();
    failWritesOn(t.db(), kFiveDays[k - 1].date);
    EXPECT_THROW(test::save(t.db(), std::nullopt, kFiveDays, {"年末年始", " ", "2"}), DbError);
    EXPECT_EQ(t.rows(), before);
    EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";

    // With the cause gone, the same save on the same connection must succeed, which shows that the
    // failure left nothing behind. The one row from before and the five new ones make 6.
    dropInjectedFailures(t.db());
    EXPECT_EQ(test::save(t.db(), std::nullopt, kFiveDays, {"年末年始", " ", "2"}),
              ApplyResult::Status::Applied);
    EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 6);
  }
}

TEST(ScheduleSaveAtomicity, FailureAtAnyRowOfAnUpdateWritesNothing) {
  for (std::size_t k = 1; k <= kFiveDays.size(); ++k) {
    SCOPED_TRACE("failing row " + std::to_string(k) + " (" + kFiveDays[k - 1].date + ")");
    TestDb t;
    // The trigger looks at the new date, so with k at 1 it is the UPDATE moving this row from
    // 20041229 to 20041230 that fails. From k at 2 on, the row has already been rewritten and must
    // get its old date, text and notes back.
    const auto id = t.insert("20041229", "0900", "1000", "one day", "1", "notes");
    t.insert("20041228", "0900", "1000", "another");
    const auto before = t.rows();
    failWritesOn(t.db(), kFiveDays[k - 1].date);
    EXPECT_THROW(test::save(t.db(), id, kFiveDays, {"年末年始", " ", "2"}), DbError);
    EXPECT_EQ(t.rows(), before);
    EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";
  }
}

TEST(ScheduleSaveAtomicity, FullDiskPartWayWritesNothingAndTheNextSaveWorks) {
  TestDb t;
  t.insert("20041229", "0900", "1000", "already there");
  // Brings the write-ahead log into the database file and empties it before the pages are counted.
  t.db().exec("PRAGMA wal_checkpoint(TRUNCATE);");
  const auto before = t.rows();
  const int pages = t.count("PRAGMA page_count;");
  t.count("PRAGMA max_page_count = " + std::to_string(pages + 6) + ";");
  // Each row is about two pages, so the room runs out after a row or two.
  const std::string text(1500, 'x');
  // Written as try and catch because the error's code matters and not just its type. FAIL()
  // returns from the test if the save goes through.
  try {
    test::save(t.db(), std::nullopt, kFiveDays, {text, text, "1"});
    FAIL() << "the save fitted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.primaryCode(), SQLITE_FULL) << e.what();
  }
  EXPECT_EQ(t.rows(), before);
  EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";

  // The limit belongs to the connection, so raising it here is like freeing space on the disk for
  // the same open book.
  t.count("PRAGMA max_page_count = 1000000;");
  EXPECT_EQ(test::save(t.db(), std::nullopt, kFiveDays, {text, text, "1"}),
            ApplyResult::Status::Applied);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 6);
}

// The ID counter at its largest value fails the insert as "full" too; the
// person is told that no new ID can be given, not that the disk is full.
TEST(ScheduleSaveAtomicity, IdsUsedUpSayNoNewIdAndWriteNothing) {
  TestDb t;
  t.insert("20041229", "0900", "1000", "already there");
  // SQLite keeps the highest ID given out to an AUTOINCREMENT table in sqlite_sequence. At
  // 9223372036854775807, the largest 64-bit value, no higher ID is left and the next insert fails.
  t.db().exec("UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'スケジュール';");
  const auto before = t.rows();
  try {
    test::save(t.db(), std::nullopt, kFiveDays, {"年末年始", " ", "2"});
    FAIL() << "the save found an ID";
  } catch (const DbError& e) {
    const std::string said = describe(e);
    // The message must say that a new ID cannot be given, and the word for disk must not appear in
    // it.
    EXPECT_NE(said.find("新しい ID を付けられません"), std::string::npos) << said;
    EXPECT_EQ(said.find("ディスク"), std::string::npos) << said;
  }
  EXPECT_EQ(t.rows(), before);
  EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";
}

// --- remove -----------------------------------------------------------------------

TEST(ScheduleRemove, DeletesOnlyThatRowAndSaysWhetherItExisted) {
  TestDb t;
  // a and b share date and times, so only the ID can tell which of them to delete.
  const auto a = t.insert("20040406", "0900", "1000", "a");
  const auto b = t.insert("20040406", "0900", "1000", "b");
  const auto c = t.insert("20040407", "0900", "1000", "c");
  EXPECT_TRUE(test::remove(t.db(), b));
  EXPECT_EQ(t.rows(), (Strings{"20040406 0900 1000 a   1", "20040407 0900 1000 c   1"}));
  EXPECT_FALSE(test::remove(t.db(), b)) << "a second delete of the same row";
  EXPECT_FALSE(test::remove(t.db(), c + 100));
  EXPECT_TRUE(schedule::entryById(t.db(), a).has_value());
  EXPECT_TRUE(schedule::entryById(t.db(), c).has_value());
  EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1);
}

// --- Texts as typed -------------------------------------------------------------

TEST(ScheduleSaveText, OddTextsRoundTrip) {
  // Quotes, comment marks, parameter names and LIKE characters would go wrong if a text were
  // pasted into the SQL. Control characters and invalid UTF-8 must come back byte for byte,
  // neither dropped nor replaced.
  const std::vector<std::string> texts = {
      "O'Reilly の打ち合わせ",
      "'",
      "\"引用\" and 'quotes'",
      "'); DELETE FROM スケジュール; --",
      "絵文字 🗓️👨‍👩‍👧 and a flag 🇯🇵",
      "back\\slash % _ [x] ?1 :name @v $v",
      "tab\there\r\nnew line",
      "\x01\x02\x1f\x7f",
      "\xff\xfe invalid UTF-8 \xc3\x28 \xe2\x82",
      "   leading and trailing   ",
      std::string(10000, 'a') + "長い",
  };
  TestDb t;
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)));
    // The notes differ from the text, so columns bound in the wrong order would be noticed.
    const std::string notes = text + " (備考)";
    // Goes through the book's apply because the result carries the new row's ID, which the checks
    // below need.
    const ApplyResult saved =
        t.book().apply(SaveEntry{std::nullopt, {{"20040406", "1000", "1230"}}, {text, notes, "2"}});
    ASSERT_EQ(saved.status, ApplyResult::Status::Applied);
    const auto id = saved.ids.front();
    const auto stored = schedule::entryById(t.db(), id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->text == text);
    EXPECT_TRUE(stored->notes == notes);

    // The update swaps text and notes, so both columns take the odd text once by INSERT and once
    // by UPDATE.
    ASSERT_EQ(test::save(t.db(), id, {{"20040406", "1000", "1230"}}, {notes, text, "3"}),
              ApplyResult::Status::Applied);
    const auto updated = schedule::entryById(t.db(), id);
    ASSERT_TRUE(updated.has_value());
    EXPECT_TRUE(updated->text == notes);
    EXPECT_TRUE(updated->notes == text);
  }
  // All rows share one date and start time, so they are listed by ID, in the order of texts. After
  // the swap the original text stands in the notes.
  const auto listed = schedule::entriesOn(t.db(), "20040406");
  ASSERT_EQ(listed.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(listed[i].notes == texts[i]) << i;
}

}  // namespace
}  // namespace hinoteku
