// The window's sync service against a real Radicale: finding the
// calendars, making one, storing the account and a sync on a connection of
// its own whose rows the window's book then reads.

#include <gtest/gtest.h>

#include <thread>

#include "store/book.h"
#include "store/database.h"
#include "support/radicale.h"
#include "support/testdb.h"
#include "sync/caldavservice.h"

namespace hinoteku {
namespace {

TEST(CalDavService, FindsMakesStoresAndSyncsOnItsOwnConnection) {
  if (!test::haveRadicale()) GTEST_SKIP() << "radicale, python3-bcrypt or python3-caldav is missing";
  test::Radicale server;
  ASSERT_TRUE(server.start());
  test::TestDb t;
  // A local entry made before the sync, to be found on the server at the end.
  t.insert("20270110", "0900", "1000", "会議");
  CalDavService service(t.book());
  EXPECT_FALSE(service.account());

  const SyncLogin wrong{server.url(), test::kUser, QStringLiteral("nope"), {}};
  // A refused login comes back as error text in the result.
  EXPECT_FALSE(service.discover(wrong).error.isEmpty());
  const SyncLogin login{server.url(), test::kUser, test::kPassword, {}};
  const SyncDiscovery found = service.discover(login);
  ASSERT_TRUE(found.error.isEmpty()) << found.error.toStdString();
  // A new server has no calendars: an empty list without an error, unlike the wrong password
  // above. The home is still given, and makeCalendar needs it.
  EXPECT_TRUE(found.calendars.empty());
  ASSERT_FALSE(found.home.isEmpty());
  const SyncMade made = service.makeCalendar(found.home, QStringLiteral("Hinoteku"), login);
  ASSERT_TRUE(made.calendar) << made.error.toStdString();
  EXPECT_EQ(made.calendar->url.toStdString(), server.calendar().toStdString());
  EXPECT_EQ(service.discover(login).calendars, std::vector<SyncCalendar>{*made.calendar});

  service.store({login.server, login.user, login.password, made.calendar->url, made.calendar->name, {}});
  const auto stored = service.account();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->calendarUrl, made.calendar->url);
  EXPECT_EQ(stored->password, test::kPassword);

  // Puts an all-day event straight on the server, as another client would, so the sync has
  // something to fetch.
  server.put("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:peer\r\n"
             "DTSTAMP:20270101T000000Z\r\nDTSTART;VALUE=DATE:20270111\r\nSUMMARY:休み\r\n"
             "END:VEVENT\r\nEND:VCALENDAR\r\n");
  // Watching starts before the sync, so that the rows it writes on its own connection count as
  // another writer's.
  t.book().watchOtherWriters(60000);
  std::vector<BookChange> told;
  QObject::connect(&t.book(), &Book::changed, [&](const BookChange& c) { told.push_back(c); });
  SyncOutcome outcome;
  std::thread worker([&] { outcome = service.sync(); });
  // Joined before outcome is read, so the two threads never touch it at once.
  worker.join();
  ASSERT_TRUE(outcome.ok) << outcome.summary.toStdString();
  EXPECT_TRUE(outcome.changedRows);
  // Called on the test's thread once the sync is over; this is what makes the book notice the new
  // rows and emit changed.
  t.book().checkOtherWriters();
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(told.back().touches("20270111"));
  EXPECT_EQ(t.book().entriesOn("20270111").size(), 1u);
  // Both directions worked: the local 会議 went up and the peer's 休み is still there.
  EXPECT_EQ(server.summaries(), (test::Strings{"休み", "会議"}));
}

}  // namespace
}  // namespace hinoteku
