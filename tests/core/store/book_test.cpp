/*
 * Runs commands through a Book on a test database and compares the stored rows and settings, the
 * results returned and the changed signals sent. The change number in an ApplyResult is what
 * revert and reapply take, so a test applies first and keeps the result. Another program's writes
 * are played by a second Database and Book on the same path; the first book meets them when it
 * reverts, or when checkOtherWriters is called.
 */
#include "store/book.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "store/database.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using test::TestDb;
using Strings = std::vector<std::string>;

// One stay from 10:00 on 6 April to 12:30 on 8 April, cut at each midnight: a day that runs on
// ends at 2400 and the next starts at 0000.
const std::vector<DayRow> kThreeDays = {
    {"20040406", "1000", "2400"}, {"20040407", "0000", "2400"}, {"20040408", "0000", "1230"}};

// Every change() the book emits, in order.
struct Heard {
  // The lambda holds this and the connection has no receiver to end it, so a Heard must stay in
  // place until the book has sent its last signal.
  explicit Heard(Book& book) {
    QObject::connect(&book, &Book::changed, [this](const BookChange& c) { changes.push_back(c); });
  }
  std::vector<BookChange> changes;
};

TEST(BookCommands, EachCommandTellsTheDatesItTouched) {
  TestDb t;
  Book& book = t.book();
  Heard heard(book);
  // Without an ID the entry is new. It becomes one row per day, and ids follows the order of the
  // days, so ids[1] below is the row of 7 April.
  const ApplyResult saved = book.apply(SaveEntry{std::nullopt, kThreeDays, {"旅行", " ", "2"}});
  ASSERT_EQ(saved.status, ApplyResult::Status::Applied);
  EXPECT_EQ(saved.ids.size(), 3u);
  EXPECT_EQ(saved.touched.dates, (Strings{"20040406", "20040407", "20040408"}));

  // Moving a row to another day touches both days.
  const ApplyResult moved =
      book.apply(SaveEntry{saved.ids[1], {{"20040501", "0900", "1000"}}, {"移動", " ", "1"}});
  EXPECT_EQ(moved.touched.dates, (Strings{"20040407", "20040501"}));

  const ApplyResult deleted = book.apply(DeleteEntry{saved.ids[0]});
  EXPECT_EQ(deleted.touched.dates, Strings{"20040406"});
  EXPECT_EQ(book.apply(DeleteEntry{saved.ids[0]}).status, ApplyResult::Status::Gone);

  const ApplyResult colours = book.apply(ChangeColours{{{5, "255"}}});
  EXPECT_TRUE(colours.touched.colours);
  EXPECT_TRUE(colours.touched.dates.empty());

  ASSERT_EQ(heard.changes.size(), 4u) << "one signal per applied command, none for Gone";
  EXPECT_EQ(heard.changes[0], saved.touched);
  EXPECT_FALSE(heard.changes[0].external);
}

TEST(BookUndo, RevertAndReapplyPutBackEveryKindOfCommand) {
  TestDb t;
  Book& book = t.book();
  // The starting state has a row to overwrite and delete, and a value for chcl1 but none for
  // chcl5. Undoing the colour command must therefore restore one setting and remove the other.
  const std::int64_t kept = t.insert("20040406", "0800", "0900", "朝");
  t.setSetting("chcl1", "100");
  const Strings start = t.rows();

  const std::vector<Command> commands = {
      SaveEntry{std::nullopt, kThreeDays, {"旅行", "備考", "2"}},
      SaveEntry{kept, kThreeDays, {"書き換え", " ", "3"}},
      DeleteEntry{kept},
      ChangeColours{{{1, "200"}, {5, "300"}}},
      ImportBatch{{{{{"20040409", "1000", "1100"}}, {"取り込み", " ", "1"}, std::nullopt}}},
  };
  // Each round ends with the change reverted, so every command starts from the same rows. The
  // second and third commands name the row kept, which works only if undo brings it back under its
  // old ID.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(i);
    const ApplyResult r = book.apply(commands[i]);
    ASSERT_EQ(r.status, ApplyResult::Status::Applied);
    const Strings after = t.rows();
    const auto colour1 = book.setting("chcl1"), colour5 = book.setting("chcl5");

    const RevertResult undone = book.revert(r.change);
    ASSERT_EQ(undone.status, RevertResult::Status::Done) << undone.message();
    EXPECT_EQ(t.rows(), start);
    EXPECT_EQ(book.setting("chcl1"), "100");
    EXPECT_FALSE(book.setting("chcl5").has_value());
    // A change is either in force or undone: reverting it twice, or reapplying it twice, is
    // refused rather than run again.
    EXPECT_EQ(book.revert(r.change).status, RevertResult::Status::NotApplicable);

    const RevertResult redone = book.reapply(r.change);
    ASSERT_EQ(redone.status, RevertResult::Status::Done);
    EXPECT_EQ(t.rows(), after);
    EXPECT_EQ(book.setting("chcl1"), colour1);
    EXPECT_EQ(book.setting("chcl5"), colour5);
    EXPECT_EQ(book.reapply(r.change).status, RevertResult::Status::NotApplicable);
    ASSERT_EQ(book.revert(r.change).status, RevertResult::Status::Done);
  }
  // Deleted rows come back under their own IDs.
  ASSERT_TRUE(book.entry(kept).has_value());
  EXPECT_EQ(book.entry(kept)->text, "朝");
}

TEST(BookUndo, ARowChangedSinceRefusesAndChangesNothing) {
  TestDb t;
  Book& book = t.book();
  const ApplyResult r = book.apply(SaveEntry{std::nullopt, kThreeDays, {"旅行", " ", "2"}});
  // Another copy of the program changes one of the rows, through a book of its own.
  {
    Database other(t.path(), test::kTestPassword, Database::Create::Never);
    Book(other).apply(SaveEntry{r.ids[2], {{"20040408", "0000", "1300"}}, {"旅行", " ", "2"}});
  }
  const Strings before = t.rows();
  // Connected only after the save, so that the list stays empty unless the refused revert itself
  // sends a signal.
  Heard heard(book);
  const RevertResult refused = book.revert(r.change);
  EXPECT_EQ(refused.status, RevertResult::Status::ChangedSince);
  EXPECT_FALSE(refused.message().empty());
  EXPECT_EQ(t.rows(), before);
  EXPECT_TRUE(heard.changes.empty());

  // The book writes 5 and the other writer then 6. Undoing the first change would wipe out the 6,
  // so it has to be refused and the 6 must remain.
  const ApplyResult colours = book.apply(ChangeColours{{{1, "5"}}});
  {
    Database other(t.path(), test::kTestPassword, Database::Create::Never);
    Book(other).apply(ChangeColours{{{1, "6"}}});
  }
  EXPECT_EQ(book.revert(colours.change).status, RevertResult::Status::ChangedSince);
  EXPECT_EQ(book.setting("chcl1"), "6");
}

TEST(BookImport, ABatchAddsNewRowsOnceAndUndoesInOneStep) {
  TestDb t;
  Book& book = t.book();
  t.insert("20240101", "0900", "1000", "既存", "1", " ");
  ImportBatch batch;
  for (int i = 0; i < 10000; ++i) {
    // The remainder keeps the number a real January date: i = 27 gives 20240128 and i = 28 starts
    // again at 20240101.
    const std::string day = std::to_string(20240101 + i % 28);
    batch.items.push_back({{{day, "0900", "1000"}}, {"予定" + std::to_string(i), " ", "1"}, std::nullopt});
  }
  // This item equals the row stored before the batch and is skipped. The next one equals the
  // loop's item for i = 1 and is still added, so 10,002 items give 10,001 new rows.
  batch.items.push_back({{{"20240101", "0900", "1000"}}, {"既存", " ", "1"}, std::nullopt});
  batch.items.push_back({{{"20240102", "0900", "1000"}}, {"予定1", " ", "1"}, std::nullopt});
  const ApplyResult r = book.apply(batch);
  // A row twice in one batch is two rows: a file may hold two equal events.
  EXPECT_EQ(r.added, 10001);
  EXPECT_EQ(r.alreadyThere, 1) << "the one stored before";
  EXPECT_EQ(r.touched.dates.size(), 28u);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 10002);

  // Undo removes only the rows the batch added; the equal row that was there before stays.
  ASSERT_EQ(book.revert(r.change).status, RevertResult::Status::Done);
  EXPECT_EQ(t.rows(), Strings{"20240101 0900 1000 既存   1"});
  // Nothing new is no change at all.
  ImportBatch again;
  again.items.push_back({{{"20240101", "0900", "1000"}}, {"既存", " ", "1"}, std::nullopt});
  const ApplyResult none = book.apply(again);
  EXPECT_EQ(none.status, ApplyResult::Status::Unchanged);
  // Change 0 means that there is nothing to undo.
  EXPECT_EQ(none.change, 0);
}

TEST(BookImport, EventsKeepTheirIdentityLinkedToTheirRows) {
  TestDb t;
  Book& book = t.book();
  const EventIdentity trip{"abc@example.org", 2, "20240101T000000Z", "BEGIN:VEVENT\r\nEND:VEVENT\r\n"};
  ImportBatch batch;
  batch.items.push_back({kThreeDays, {"旅行", " ", "1"}, trip});
  batch.items.push_back({{{"20040410", "1000", "1100"}}, {"無名", " ", "1"}, std::nullopt});
  const ApplyResult r = book.apply(batch);
  ASSERT_EQ(r.added, 4);
  // An import holds nothing per row: its rows are read back, in the order written.
  std::vector<std::int64_t> ids;
  // IDs rise in the order of writing, so the first three rows belong to the trip and the fourth to
  // the item without an identity.
  Statement rows(t.db(), "SELECT ID FROM スケジュール ORDER BY ID;");
  while (rows.step()) ids.push_back(rows.integer(0));
  ASSERT_EQ(ids.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(book.eventOfRow(ids[std::size_t(i)]), trip);
  EXPECT_FALSE(book.eventOfRow(ids[3]).has_value());
}

TEST(BookWatch, AnotherProcesssWriteComesOutOfChanged) {
  TestDb t;
  Book& book = t.book();
  book.watchOtherWriters(60000);
  Heard heard(book);
  // The test calls the check itself instead of waiting for the watch, so each signal can be tied
  // to one step.
  book.checkOtherWriters();
  EXPECT_TRUE(heard.changes.empty()) << "nothing new yet";
  book.apply(SaveEntry{std::nullopt, {{"20040406", "1000", "1100"}}, {"自分", " ", "1"}});
  ASSERT_EQ(heard.changes.size(), 1u);
  book.checkOtherWriters();
  EXPECT_EQ(heard.changes.size(), 1u) << "its own write is no news";
  {
    Database other(t.path(), test::kTestPassword, Database::Create::Never);
    // Two commands from outside, one adding rows and one changing a colour, are gathered by the
    // next check into a single signal with both the dates and the colour flag.
    Book(other).apply(SaveEntry{std::nullopt, kThreeDays, {"他", " ", "1"}});
    Book(other).apply(ChangeColours{{{6, "1"}}});
  }
  book.checkOtherWriters();
  ASSERT_EQ(heard.changes.size(), 2u);
  EXPECT_TRUE(heard.changes[1].external);
  EXPECT_TRUE(heard.changes[1].colours);
  EXPECT_FALSE(heard.changes[1].everything);
  EXPECT_EQ(heard.changes[1].dates, (Strings{"20040406", "20040407", "20040408"}));
  // A write outside the log (another tool) may have changed anything.
  {
    Database other(t.path(), test::kTestPassword, Database::Create::Never);
    // Plain SQL goes past Book and records no dates, so the check can tell only that something was
    // written and has to report everything as changed.
    other.exec("UPDATE スケジュール SET スケジュール = 'x';");
  }
  book.checkOtherWriters();
  ASSERT_EQ(heard.changes.size(), 3u);
  EXPECT_TRUE(heard.changes[2].everything);
}

}  // namespace
}  // namespace hinoteku
