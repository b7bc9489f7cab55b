/*
 * Checks how Book keeps the state of a synced calendar beside the diary's own rows: the account
 * with its token, the link of each event to its server resource, and the writes that applySync
 * makes. Most cases bind existing rows to a uid with one applySync, then apply a second write and
 * read the result back through syncEvents, syncLinks or the rows themselves. What syncEvents
 * returned can go into a later write as expected, and applySync then refuses the write if the
 * event's rows have changed in between. A refused or failed write must leave rows and links as
 * they were.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ical/importer.h"
#include "store/book.h"
#include "store/database.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

// Every account comes with the token t1, so a case can tell a token taken from the account (t1)
// from one that was dropped (empty) or stored later (t2).
SyncAccount account(const std::string& calendar) {
  SyncAccount a;
  a.serverUrl = "https://dav.example/";
  a.calendarUrl = calendar;
  a.calendarName = "Hinoteku";
  a.user = "ayumi";
  a.password = "s3cret";
  a.syncToken = "t1";
  return a;
}

TEST(SyncStore, AnotherCalendarStartsOverButTheEntriesStay) {
  test::TestDb t;
  const std::int64_t row = t.insert("20270110", "0900", "1000", "会議");
  t.book().storeSyncAccount(account("https://dav.example/a/"));
  EXPECT_EQ(t.book().syncAccount()->syncToken, "");  // a new calendar has no token yet
  t.book().storeSyncToken("t2");
  SyncWrite w;
  w.uid = "u1";
  // bindRows attaches rows already in the diary to the uid without changing their text. The link
  // beside it records the server's path and etag, and the etag keeps its quotes.
  w.bindRows = {row};
  w.link = SyncLink{"/a/u1.ics", "u1", "\"1\"", "h", ""};
  t.book().applySync(w);
  ASSERT_EQ(t.book().syncLinks().size(), 1u);

  // The same calendar again keeps its links and token.
  t.book().storeSyncAccount(account("https://dav.example/a/"));
  // For a calendar already set up, the token of the given account is taken: t1 replaces the t2
  // stored above.
  EXPECT_EQ(t.book().syncAccount()->syncToken, "t1");
  EXPECT_EQ(t.book().syncLinks().size(), 1u);
  t.book().storeSyncAccount(account("https://dav.example/b/"));
  EXPECT_TRUE(t.book().syncLinks().empty());
  // The given account carried t1, but a token is of no use for another calendar, so it is dropped
  // along with the links.
  EXPECT_EQ(t.book().syncAccount()->syncToken, "");

  t.book().forgetSync();
  EXPECT_FALSE(t.book().syncAccount());
  // The row bound to u1 is still there: changing the calendar and forgetting the sync remove only
  // what was kept for syncing.
  EXPECT_EQ(t.rows().size(), 1u);
}

// What was learnt of how the calendar's last-modified moves stays with the
// calendar; the value kept with a token stays with that token.
TEST(SyncStore, WhatWasLearntOfTheCalendarStaysWithIt) {
  test::TestDb t;
  const std::string lm = "Mon, 21 Dec 2026 10:00:05 GMT";
  t.book().storeSyncAccount(account("https://dav.example/a/"));
  // Follows has to be the last rule stored, because the checks after the loop expect to find it
  // still in place.
  for (const LastModifiedRule rule : {LastModifiedRule::NotFollowing, LastModifiedRule::None,
                                      LastModifiedRule::Unknown, LastModifiedRule::Follows}) {
    t.book().storeLastModifiedRule(rule);
    EXPECT_EQ(t.book().syncAccount()->lastModifiedRule, rule);
  }
  t.book().storeSyncToken("t2", lm);
  EXPECT_EQ(t.book().syncAccount()->tokenLastModified, lm);

  // Set up again (a new password, say) with the stored token: both stay.
  SyncAccount again = account("https://dav.example/a/");
  // account() fills in t1, and the kept value survives only if the given token equals the stored
  // one, which is t2 by now.
  again.syncToken = "t2";
  again.password = "n3w";
  t.book().storeSyncAccount(again);
  EXPECT_EQ(t.book().syncAccount()->tokenLastModified, lm);
  EXPECT_EQ(t.book().syncAccount()->lastModifiedRule, LastModifiedRule::Follows);
  // Another token: the value was the old token's.
  again.syncToken = "t1";
  t.book().storeSyncAccount(again);
  EXPECT_EQ(t.book().syncAccount()->tokenLastModified, "");
  EXPECT_EQ(t.book().syncAccount()->lastModifiedRule, LastModifiedRule::Follows);
  // A new token without a value safe to keep has none.
  t.book().storeSyncToken("t3", lm);
  t.book().storeSyncToken("t4");
  EXPECT_EQ(t.book().syncAccount()->tokenLastModified, "");
  // Another calendar is not known yet.
  t.book().storeSyncAccount(account("https://dav.example/b/"));
  EXPECT_EQ(t.book().syncAccount()->lastModifiedRule, LastModifiedRule::Unknown);
  EXPECT_EQ(t.book().syncAccount()->tokenLastModified, "");
}

TEST(SyncStore, EventsAreTheirRowsAndRowsOfNoEventStandAlone) {
  test::TestDb t;
  const std::int64_t a = t.insert("20270110", "0900", "1000", "会議");
  const std::int64_t b = t.insert("20270111", "0900", "1000", "面談");
  SyncWrite w;
  w.uid = "u1";
  w.bindRows = {a};
  t.book().applySync(w);
  const auto events = t.book().syncEvents("tok");
  // An ASSERT rather than an EXPECT, since the lines below index into the list and must not run if
  // it is shorter.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].uid, "u1");
  EXPECT_TRUE(events[0].known);
  ASSERT_EQ(events[0].rows.size(), 1u);
  EXPECT_EQ(events[0].rows[0].id, a);
  // A row of no event gets a uid made from its id and the text passed to syncEvents: id 2 with
  // "tok" gives 2-tok@hinoteku.
  EXPECT_EQ(events[1].uid, std::to_string(b) + "-tok@hinoteku");
  EXPECT_FALSE(events[1].known);

  // A deleted row leaves its event with no rows: a delete to send.
  t.book().apply(DeleteEntry{a});
  const auto after = t.book().syncEvents("tok");
  EXPECT_EQ(after[0].uid, "u1");
  EXPECT_TRUE(after[0].rows.empty());
}

TEST(SyncStore, AServerVersionReplacesTheRowsAndKeepsTheCopyInOneChange) {
  test::TestDb t;
  const std::int64_t a = t.insert("20270110", "0900", "1000", "会議");
  SyncWrite bind;
  bind.uid = "u1";
  bind.bindRows = {a};
  t.book().applySync(bind);

  // Connected only after the bind, so told holds just the signals of the server's version.
  std::vector<BookChange> told;
  QObject::connect(&t.book(), &Book::changed, [&](const BookChange& c) { told.push_back(c); });
  SyncWrite w;
  w.uid = "u1";
  // rows takes the place of all that the event had, while copies adds rows outside the event. Here
  // the copy keeps the local version, on its old day, under a marked title.
  w.rows = std::vector<SyncRow>{{{"20270112", "1000", "1100"}, "会議（サーバー）", " ", "1"}};
  w.copies = {{{"20270110", "0900", "1000"}, "（競合）会議", " ", "1"}};
  w.link = SyncLink{"/a/u1.ics", "u1", "\"2\"", "h2", ""};
  const ApplyResult r = t.book().applySync(w);
  EXPECT_EQ(r.status, ApplyResult::Status::Applied);
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"20270112 1000 1100 会議（サーバー）   1",
                                                "20270110 0900 1000 （競合）会議   1"}))
      << ::testing::PrintToString(t.rows());
  ASSERT_EQ(told.size(), 1u);
  // One signal names both days, the one the event left and the one it moved to. The 10th appears
  // once, although the old row and the copy both touch it.
  EXPECT_EQ(told[0].dates, (std::vector<std::string>{"20270110", "20270112"}));
  EXPECT_EQ(told[0].applied, 0);  // no step of the window's undo
  const auto events = t.book().syncEvents("tok");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].rows.size(), 1u);
  EXPECT_EQ(events[0].rows[0].text, "会議（サーバー）");
  EXPECT_FALSE(events[1].known);  // the copy is an event of its own, to upload
}

TEST(SyncStore, RowsBoundToTheirOwnSeriesKeepTheirOccurrences) {
  test::TestDb t;
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  // A fixed day instead of the clock's, so the import does not depend on when the test runs.
  o.today = std::chrono::year{2027} / 1 / 1;
  // A weekly rule with COUNT=2 starting on 1 March 2027 gives two occurrences, on 1 and 8 March,
  // hence the two rows and two links expected below.
  ical::importText(t.book(),
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
                   "UID:weekly\r\nDTSTAMP:20270101T000000Z\r\n"
                   "DTSTART;TZID=Asia/Tokyo:20270301T100000\r\nDTEND;TZID=Asia/Tokyo:20270301T110000\r\n"
                   "RRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:定例\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                   "weekly.ics", o);
  const auto before = t.book().groupedEvent("weekly");
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->links.size(), 2u);
  // First contact with the same event on a server: its rows are bound to it again.
  SyncWrite link;
  link.uid = "weekly";
  // These rows already belong to this uid. Binding them as if they were new would blank the
  // occurrence and shape that the import stored for each.
  for (const StoredEntry& r : before->rows) link.bindRows.push_back(r.id);
  link.link = SyncLink{"/a/weekly.ics", "weekly", "\"1\"", "h", ""};
  t.book().applySync(link);
  const auto after = t.book().groupedEvent("weekly");
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->links.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after->links[i].occurrence, before->links[i].occurrence);
    EXPECT_FALSE(after->links[i].occurrence.empty());
    EXPECT_EQ(after->links[i].shape, before->links[i].shape);
  }
  EXPECT_TRUE(after->asImported);
  // Bound to another event, they are its rows, of no occurrence.
  SyncWrite other;
  other.uid = "other";
  other.bindRows = {before->rows[0].id};
  t.book().applySync(other);
  // Read from the table itself: the row's record now has an empty occurrence and a NULL shape, so
  // nothing of the weekly series went with it to the other uid.
  EXPECT_EQ(t.count("SELECT count(*) FROM hinoteku_event_rows WHERE occurrence = '' AND shape IS NULL "
                    "AND row_id = " + std::to_string(before->rows[0].id) + ";"),
            1);
}

TEST(SyncStore, AFailedWriteLeavesRowsAndLinksAsTheyWere) {
  test::TestDb t;
  const std::int64_t a = t.insert("20270110", "0900", "1000", "会議");
  SyncWrite w;
  w.uid = "u1";
  w.bindRows = {a};
  w.link = SyncLink{"/a/u1.ics", "u1", "\"1\"", "h", ""};
  t.book().applySync(w);
  // Created after the first applySync, which has to insert a link of its own. From here on,
  // storing a link fails, and whatever the same write did to the rows must be undone with it.
  t.db().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON hinoteku_sync_links BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END;");
  SyncWrite w2;
  w2.uid = "u1";
  w2.rows = std::vector<SyncRow>{{{"20270112", "1000", "1100"}, "別", " ", "1"}};
  w2.link = SyncLink{"/a/u1.ics", "u1", "\"2\"", "h2", ""};
  EXPECT_THROW(t.book().applySync(w2), DbError);
  EXPECT_EQ(t.rows().size(), 1u);
  // The etag is still that of the first write, so the second link did not replace it.
  EXPECT_EQ(t.book().syncLinks()[0].etag, "\"1\"");
}

// A write decided on rows that another connection (the window's) changed
// before the write came: nothing of it goes in, the change stays.
struct Meanwhile {
  const char* name;
  bool ofEvent;  // the row belongs to an event (else it is a row of no event)
  // Runs on a second Book opened on the same file, between the reading of the event and the write
  // based on that reading.
  std::function<void(Book& other, std::int64_t row)> change;
  bool refused;
};
// googletest finds this by argument-dependent lookup and prints the case's name; the struct holds
// a std::function, which has no readable form.
void PrintTo(const Meanwhile& c, std::ostream* os) { *os << c.name; }

class SyncStoreMeanwhile : public ::testing::TestWithParam<Meanwhile> {};

// Each case runs the same steps: read the event, let another connection act, then write with the
// earlier reading as expected. Only a change to the event's own rows may cause a refusal.
TEST_P(SyncStoreMeanwhile, AWriteOnRowsChangedSinceIsRefused) {
  const Meanwhile& c = GetParam();
  test::TestDb t;
  const std::int64_t row = t.insert("20270110", "0900", "1000", "会議");
  // For a row of no event this has to be the uid that syncEvents makes up, so the text "tok" must
  // match the argument passed below.
  const std::string uid = c.ofEvent ? "u1" : std::to_string(row) + "-tok@hinoteku";
  if (c.ofEvent) {
    SyncWrite bind;
    bind.uid = uid;
    bind.bindRows = {row};
    t.book().applySync(bind);
  }
  const std::vector<SyncEventRows> seen = t.book().syncEvents("tok");
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].uid, uid);
  {
    // The change goes through its own connection, so t.book() can learn of it only from the
    // database. The block closes that connection before the write.
    Book other(t.path(), test::kTestPassword);
    c.change(other, row);
  }
  // Taken after the change, as a refused write has to leave the other connection's version and not
  // the one first read.
  const std::vector<std::string> before = t.rows();
  // The server's version of the event, as a download or a conflict writes it.
  SyncWrite w;
  w.uid = "u1";
  w.rows = std::vector<SyncRow>{{{"20270112", "1000", "1100"}, "会議（サーバー）", " ", "1"}};
  w.link = SyncLink{"/a/u1.ics", "u1", "\"2\"", "h2", ""};
  // A row that belongs to no event has to be bound to u1 in the same write, or the server's
  // version would be added beside it instead of replacing it.
  if (!c.ofEvent) w.bindRows = {row};
  // For a row of no event, the uid in here is the made-up one and differs from w.uid.
  w.expected = seen[0];
  const ApplyResult r = t.book().applySync(w);
  if (c.refused) {
    EXPECT_EQ(r.status, ApplyResult::Status::ChangedSince);
    EXPECT_EQ(t.rows(), before);
    EXPECT_TRUE(t.book().syncLinks().empty());
  } else {
    EXPECT_EQ(r.status, ApplyResult::Status::Applied);
    EXPECT_EQ(t.rows(), std::vector<std::string>{"20270112 1000 1100 会議（サーバー）   1"});
    EXPECT_EQ(t.book().syncLinks().size(), 1u);
  }
}

// Changes the text alone and hands date, times, notes and flag back as they were, so an edit of
// one field must be enough for a refusal. The row has to exist.
void editRow(Book& b, std::int64_t row) {
  const auto e = b.entry(row);
  b.apply(SaveEntry{row, {{e->date, e->start, e->end}}, {"会議（変更）", e->notes, e->flag}});
}

// colours_only does write to the database but touches no entry, so it must not cause a refusal.
// The generator at the end turns each name into part of a test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncStoreMeanwhile,
    ::testing::Values(
        Meanwhile{"nothing", true, [](Book&, std::int64_t) {}, false},
        Meanwhile{"nothing_no_event", false, [](Book&, std::int64_t) {}, false},
        Meanwhile{"colours_only", true,
                  [](Book& b, std::int64_t) { b.apply(ChangeColours{{{1, "255"}}}); }, false},
        Meanwhile{"edited", true, editRow, true},
        Meanwhile{"edited_no_event", false, editRow, true},
        Meanwhile{"deleted", true, [](Book& b, std::int64_t row) { b.apply(DeleteEntry{row}); }, true},
        Meanwhile{"deleted_no_event", false,
                  [](Book& b, std::int64_t row) { b.apply(DeleteEntry{row}); }, true},
        Meanwhile{"row_added_to_event", true,
                  [](Book& b, std::int64_t row) {
                    // An entry from 0900 on the 10th to 1000 on the 11th is kept as two rows split
                    // at midnight, 0900 to 2400 and 0000 to 1000. The earlier reading held one
                    // row, so the write no longer fits.
                    const auto e = b.entry(row);
                    // The event's day saved again with a second day: one event of two rows.
                    b.apply(SaveEntry{row, {{e->date, e->start, "2400"}, {"20270111", "0000", "1000"}},
                                      {e->text, e->notes, e->flag}});
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncStore, AWriteOnADeleteUndoneSinceIsRefused) {
  test::TestDb t;
  const std::int64_t row = t.insert("20270110", "0900", "1000", "会議");
  SyncWrite bind;
  bind.uid = "u1";
  bind.bindRows = {row};
  t.book().applySync(bind);
  const ChangeId gone = t.book().apply(DeleteEntry{row}).change;
  const std::vector<SyncEventRows> seen = t.book().syncEvents("tok");
  // The event is still listed after the delete, with no rows, and this empty state is what the
  // write below expects to find.
  ASSERT_TRUE(seen[0].rows.empty());
  // The undo runs through a temporary second connection, which is closed again at the end of this
  // statement.
  ASSERT_EQ(Book(t.path(), test::kTestPassword).revert(gone).status, RevertResult::Status::Done);
  // The delete going out would forget the event, rows and all.
  SyncWrite w;
  w.uid = "u1";
  w.forgetEvent = true;
  w.expected = seen[0];
  // The row is back while expected says there is none. Without the refusal, the restored entry
  // would lose its event.
  EXPECT_EQ(t.book().applySync(w).status, ApplyResult::Status::ChangedSince);
  EXPECT_EQ(t.rows().size(), 1u);
  EXPECT_TRUE(t.book().eventByUid("u1"));
}

}  // namespace
}  // namespace hinoteku
