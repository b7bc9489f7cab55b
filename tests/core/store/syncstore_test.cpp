#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/book.h"
#include "store/database.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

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
  w.bindRows = {row};
  w.link = SyncLink{"/a/u1.ics", "u1", "\"1\"", "h", ""};
  t.book().applySync(w);
  ASSERT_EQ(t.book().syncLinks().size(), 1u);

  // The same calendar again keeps its links and token.
  t.book().storeSyncAccount(account("https://dav.example/a/"));
  EXPECT_EQ(t.book().syncAccount()->syncToken, "t1");
  EXPECT_EQ(t.book().syncLinks().size(), 1u);
  t.book().storeSyncAccount(account("https://dav.example/b/"));
  EXPECT_TRUE(t.book().syncLinks().empty());
  EXPECT_EQ(t.book().syncAccount()->syncToken, "");

  t.book().forgetSync();
  EXPECT_FALSE(t.book().syncAccount());
  EXPECT_EQ(t.rows().size(), 1u);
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
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].uid, "u1");
  EXPECT_TRUE(events[0].known);
  ASSERT_EQ(events[0].rows.size(), 1u);
  EXPECT_EQ(events[0].rows[0].id, a);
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

  std::vector<BookChange> told;
  QObject::connect(&t.book(), &Book::changed, [&](const BookChange& c) { told.push_back(c); });
  SyncWrite w;
  w.uid = "u1";
  w.rows = std::vector<SyncRow>{{{"20270112", "1000", "1100"}, "会議（サーバー）", " ", "1"}};
  w.copies = {{{"20270110", "0900", "1000"}, "（競合）会議", " ", "1"}};
  w.link = SyncLink{"/a/u1.ics", "u1", "\"2\"", "h2", ""};
  const ApplyResult r = t.book().applySync(w);
  EXPECT_EQ(r.status, ApplyResult::Status::Applied);
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"20270112 1000 1100 会議（サーバー）   1",
                                                "20270110 0900 1000 （競合）会議   1"}))
      << ::testing::PrintToString(t.rows());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].dates, (std::vector<std::string>{"20270110", "20270112"}));
  EXPECT_EQ(told[0].applied, 0);  // no step of the window's undo
  const auto events = t.book().syncEvents("tok");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].rows.size(), 1u);
  EXPECT_EQ(events[0].rows[0].text, "会議（サーバー）");
  EXPECT_FALSE(events[1].known);  // the copy is an event of its own, to upload
}

TEST(SyncStore, AFailedWriteLeavesRowsAndLinksAsTheyWere) {
  test::TestDb t;
  const std::int64_t a = t.insert("20270110", "0900", "1000", "会議");
  SyncWrite w;
  w.uid = "u1";
  w.bindRows = {a};
  w.link = SyncLink{"/a/u1.ics", "u1", "\"1\"", "h", ""};
  t.book().applySync(w);
  t.db().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON hinoteku_sync_links BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END;");
  SyncWrite w2;
  w2.uid = "u1";
  w2.rows = std::vector<SyncRow>{{{"20270112", "1000", "1100"}, "別", " ", "1"}};
  w2.link = SyncLink{"/a/u1.ics", "u1", "\"2\"", "h2", ""};
  EXPECT_THROW(t.book().applySync(w2), DbError);
  EXPECT_EQ(t.rows().size(), 1u);
  EXPECT_EQ(t.book().syncLinks()[0].etag, "\"1\"");
}

}  // namespace
}  // namespace hinoteku
