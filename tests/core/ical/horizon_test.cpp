// Repeating events are stored up to the end of today's year + 10; as the
// years pass, opening the book carries the stored series on, from their
// components, without doubling a row or bringing back a deleted one. The
// clock is a parameter: a book made in 2026 is opened in later years.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ical/horizon.h"
#include "ical/importer.h"
#include "store/book.h"
#include "store/database.h"
#include "sync/plan.h"
#include "sync/resource.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;

// A monthly meeting from January 2026 on, without May 2037, and February
// 2038's moved to the 11th; a yearly one that ends in 2029; one that does
// not repeat.
const std::string kMonthly =
    "BEGIN:VEVENT\r\nUID:monthly@test\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART:20260110T090000\r\nDTEND:20260110T100000\r\nRRULE:FREQ=MONTHLY\r\n"
    "EXDATE:20370510T090000\r\nSUMMARY:面談\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:monthly@test\r\nDTSTAMP:20260101T000000Z\r\n"
    "RECURRENCE-ID:20380210T090000\r\nDTSTART:20380211T090000\r\nDTEND:20380211T100000\r\n"
    "SUMMARY:面談（変更）\r\nEND:VEVENT\r\n";
const std::string kEnded =
    "BEGIN:VEVENT\r\nUID:ended@test\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART;VALUE=DATE:20260301\r\nRRULE:FREQ=YEARLY;UNTIL=20290301\r\nSUMMARY:記念日\r\n"
    "END:VEVENT\r\n";
const std::string kSingle =
    "BEGIN:VEVENT\r\nUID:single@test\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART:20360601T090000\r\nDTEND:20360601T100000\r\nSUMMARY:一度\r\nEND:VEVENT\r\n";

std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//horizon//EN\r\n" + events +
         "END:VCALENDAR\r\n";
}

ical::ImportOptions on(Book& book, year_month_day today) {
  ical::ImportOptions o;
  o.zone = book.zone();
  o.today = today;
  return o;
}

int rowsIn(test::TestDb& t, const std::string& prefix) {
  return t.count("SELECT count(*) FROM スケジュール WHERE 日付 LIKE '" + prefix + "%';");
}

struct Opened {
  const char* name;
  year_month_day today;
  bool recordedAtImport;  // the book was opened once in the year of the import
  int added;
  int in2037, in2038;
  int horizon;
};
void PrintTo(const Opened& c, std::ostream* os) { *os << c.name; }

class HorizonOpened : public ::testing::TestWithParam<Opened> {};

TEST_P(HorizonOpened, GainsTheNewYearsOnceAndKeepsTheOldOnesAsTheyAre) {
  const Opened& c = GetParam();
  test::TestDb t;
  const year_month_day made = 2026y / June / 1d;
  ical::importText(t.book(), calendar(kMonthly + kEnded + kSingle), "x.ics", on(t.book(), made));
  ASSERT_EQ(rowsIn(t, "2036"), 13);  // twelve meetings and the single one
  ASSERT_EQ(rowsIn(t, "2037"), 0);
  ASSERT_EQ(rowsIn(t, "2038"), 1);
  if (c.recordedAtImport) {
    EXPECT_EQ(ical::extendHorizon(t.book(), made), 0);
    EXPECT_EQ(t.book().seriesHorizon(), 2036);
  }
  // Deleted in the window: neither comes back.
  const std::vector<StoredEntry> march2030 = t.book().entriesOn("20300310");
  ASSERT_EQ(march2030.size(), 1u);
  t.book().apply(DeleteEntry{march2030[0].id});
  const std::vector<StoredEntry> december2036 = t.book().entriesOn("20361210");
  ASSERT_EQ(december2036.size(), 1u);
  t.book().apply(DeleteEntry{december2036[0].id});
  const int before = rowsIn(t, "");

  EXPECT_EQ(ical::extendHorizon(t.book(), c.today), c.added);
  EXPECT_EQ(rowsIn(t, "2037"), c.in2037);
  EXPECT_EQ(rowsIn(t, "2038"), c.in2038);
  EXPECT_EQ(rowsIn(t, ""), before + c.added);
  EXPECT_EQ(t.book().seriesHorizon(), c.horizon);
  EXPECT_TRUE(t.book().entriesOn("20300310").empty());
  EXPECT_TRUE(t.book().entriesOn("20361210").empty());
  EXPECT_TRUE(t.book().entriesOn("20370510").empty());  // its exception
  // Opened again, and again a day later: nothing more.
  EXPECT_EQ(ical::extendHorizon(t.book(), c.today), 0);
  EXPECT_EQ(ical::extendHorizon(t.book(), year_month_day{sys_days{c.today} + days{1}}), 0);
  EXPECT_EQ(rowsIn(t, ""), before + c.added);
  {
    EXPECT_TRUE(t.book().entriesOn("20380210").empty());
    const std::vector<StoredEntry> moved = t.book().entriesOn("20380211");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].text, "面談（変更）");
    // The new rows are the series' own: they go out with it.
    EXPECT_EQ(t.book().eventOfRow(moved[0].id)->uid, "monthly@test");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HorizonOpened,
    // February 2038's change is in the book from the import on, and stays
    // the one row of its day.
    ::testing::Values(Opened{"same_year", 2026y / December / 30d, true, 0, 0, 1, 2036},
                      Opened{"next_year", 2027y / January / 1d, true, 11, 11, 1, 2037},
                      Opened{"two_years_later", 2028y / March / 5d, true, 22, 11, 12, 2038},
                      // A book whose year was never recorded reaches as far as its rows.
                      Opened{"two_years_later_unrecorded", 2028y / March / 5d, false, 22, 11, 12, 2038}),
    [](const auto& info) { return std::string(info.param.name); });

// A start in a year already carried reads one setting: a book without
// series records its year too, and one imported into it later is still
// carried on once, without a row twice.
TEST(Horizon, IsDueOnlyWhenTheBookRecordsNoYearOrAnEarlierOne) {
  test::TestDb t;
  EXPECT_TRUE(ical::horizonDue(t.book(), 2026y / June / 1d));
  EXPECT_EQ(ical::extendHorizon(t.book(), 2026y / June / 1d), 0);
  EXPECT_EQ(t.book().seriesHorizon(), 2036);
  EXPECT_FALSE(ical::horizonDue(t.book(), 2026y / June / 1d));
  EXPECT_FALSE(ical::horizonDue(t.book(), 2026y / December / 31d));
  EXPECT_TRUE(ical::horizonDue(t.book(), 2027y / January / 1d));
  EXPECT_FALSE(ical::horizonDue(t.book(), year_month_day{}));

  ical::importText(t.book(), calendar(kMonthly), "x.ics", on(t.book(), 2028y / March / 5d));
  ASSERT_EQ(rowsIn(t, "2038"), 12);
  EXPECT_TRUE(ical::horizonDue(t.book(), 2028y / March / 5d));
  EXPECT_EQ(ical::extendHorizon(t.book(), 2028y / March / 5d), 0);
  EXPECT_EQ(rowsIn(t, "2037"), 11);
  EXPECT_EQ(rowsIn(t, "2038"), 12);
  EXPECT_EQ(t.book().seriesHorizon(), 2038);
  EXPECT_FALSE(ical::horizonDue(t.book(), 2028y / March / 5d));
}

// A series that came from the server, as the sync stores it: the whole
// resource as its components, its link with the hash of its rows.
void download(test::TestDb& t, const std::string& text, year_month_day today) {
  const sync::ResourceEvent ev = sync::readResource(text, t.book().zone(), today);
  ASSERT_TRUE(ev.fault.isEmpty()) << ev.fault.toStdString();
  SyncWrite w;
  w.uid = ev.uid;
  w.rows = ev.rows;
  w.component = text;
  w.link = SyncLink{"/cal/monthly.ics", ev.uid, "\"1\"", sync::contentHash(sync::entriesOf(ev.rows)), {}};
  t.book().applySync(w);
}

std::string hashOfEvent(test::TestDb& t, const std::string& uid) {
  for (const SyncEventRows& e : t.book().syncEvents("tok")) {
    if (e.uid == uid) return sync::contentHash(e.rows);
  }
  return {};
}

TEST(Horizon, ASyncedSeriesIsCarriedOnAndStaysAsSynced) {
  test::TestDb t;
  download(t, calendar(kMonthly), 2026y / June / 1d);
  EXPECT_EQ(ical::extendHorizon(t.book(), 2026y / June / 1d), 0);
  EXPECT_EQ(ical::extendHorizon(t.book(), 2028y / January / 2d), 22);
  EXPECT_EQ(rowsIn(t, "2038"), 12);
  // As the server's copy now reads: nothing to send, nothing to fetch.
  const std::vector<SyncLink> links = t.book().syncLinks();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].contentHash, hashOfEvent(t, "monthly@test"));
  const sync::ResourceEvent there = sync::readResource(calendar(kMonthly), t.book().zone(), 2028y / January / 2d);
  EXPECT_EQ(links[0].contentHash, sync::contentHash(sync::entriesOf(there.rows)));
}

TEST(Horizon, AnEditedSyncedSeriesStaysAChangeToSend) {
  test::TestDb t;
  download(t, calendar(kMonthly), 2026y / June / 1d);
  ical::extendHorizon(t.book(), 2026y / June / 1d);
  const std::vector<StoredEntry> row = t.book().entriesOn("20300310");
  t.book().apply(DeleteEntry{row.at(0).id});
  ical::extendHorizon(t.book(), 2028y / January / 2d);
  EXPECT_NE(t.book().syncLinks().at(0).contentHash, hashOfEvent(t, "monthly@test"));
}

TEST(Horizon, ASeriesStoredFurtherAlreadyGetsNothingAndItsDeletedRowStaysDeleted) {
  test::TestDb t;
  ical::importText(t.book(), calendar(kEnded), "x.ics", on(t.book(), 2026y / June / 1d));
  ical::extendHorizon(t.book(), 2026y / June / 1d);
  ASSERT_EQ(t.book().seriesHorizon(), 2036);
  // Synced in 2028 by a window left open over the new year: to 2038 already.
  download(t, calendar(kMonthly), 2028y / January / 2d);
  ASSERT_EQ(rowsIn(t, "2038"), 12);
  const std::vector<StoredEntry> row = t.book().entriesOn("20380310");
  t.book().apply(DeleteEntry{row.at(0).id});
  EXPECT_EQ(ical::extendHorizon(t.book(), 2028y / January / 2d), 0);
  EXPECT_EQ(rowsIn(t, "2038"), 11);
  EXPECT_EQ(rowsIn(t, "2037"), 11);
  EXPECT_EQ(t.book().seriesHorizon(), 2038);
}

TEST(Horizon, ASeriesChangedMeanwhileIsLeftToWhoeverChangedIt) {
  test::TestDb t;
  ical::importText(t.book(), calendar(kMonthly), "x.ics", on(t.book(), 2026y / June / 1d));
  ical::extendHorizon(t.book(), 2026y / June / 1d);
  // Read on one connection, changed on another before the write.
  std::vector<Book::SeriesOccurrences> read;
  for (const auto& [uid, component] : t.book().seriesComponents()) read.push_back({uid, component, {}});
  ASSERT_EQ(read.size(), 1u);
  ImportItem item;
  item.rows = {{"20370110", "0900", "1000"}};
  item.content = {"面談", " ", "1"};
  item.event = EventIdentity{"monthly@test", 0, {}, {}};
  item.occurrence = "20370110T090000";
  read[0].items = {item};
  t.db().exec("UPDATE hinoteku_events SET component = component || ' ' WHERE uid = 'monthly@test';");
  EXPECT_EQ(t.book().extendSeries(2036, 2037, read).added, 0);
  EXPECT_EQ(rowsIn(t, "2037"), 0);
  // Another copy carried it on first: nothing is added twice.
  t.db().exec("UPDATE hinoteku_events SET component = rtrim(component, ' ');");
  t.book().storeSeriesHorizon(2037);
  EXPECT_EQ(t.book().extendSeries(2036, 2037, read).added, 0);
  EXPECT_EQ(rowsIn(t, "2037"), 0);
}

}  // namespace
}  // namespace hinoteku
