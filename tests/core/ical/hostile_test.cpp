// Files made to make the import work without end, fill the book or the
// memory, or recurse: each is read within its limits, and each cut is said.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ical/importer.h"
#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// The zone and the day are fixed, so results don't depend on the machine. Times given in UTC land
// nine hours later in the rows: 010000Z becomes 1000.
ical::ImportOptions tokyo() {
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  o.today = 2024y / June / 1d;
  return o;
}

// The body is put in as it is, so it has to end with its own CRLF or the closing line would run
// into it. The same holds for the lines given to eventOf.
std::string calendarOf(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}

std::string eventOf(const std::string& uid, const std::string& lines) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\n" + lines + "END:VEVENT\r\n";
}

std::string summaryOf(const ical::ImportResult& r) { return ical::summaryText(r).toStdString(); }

// February has no 30th, so stepping through the seconds would never find a match. The search has
// to end at its limit, and the event is counted in searchCut.
TEST(Hostile, ARuleWithNoOccurrenceIsSearchedOnlySoFar) {
  test::TestDb t;
  const auto r = ical::importText(
      t.book(),
      calendarOf(eventOf("s", "DTSTART:20240101T000000Z\r\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n"
                              "SUMMARY:毎秒\r\n")),
      "secondly.ics", tokyo());
  // DTSTART is the first occurrence whatever the rule says.
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.searchCut, 1);
  EXPECT_THAT(summaryOf(r), HasSubstr("繰り返しの計算が上限に達した予定 1 件"));
}

TEST(Hostile, RulesShareOneBudgetOfSearch) {
  test::TestDb t;
  ical::ImportOptions o = tokyo();
  // Twenty rules of 1,000 periods would need 20,000, but the import has 5,000, enough for five of
  // them. Those after that are cut as well, and each event still keeps the row of its DTSTART.
  o.maxRulePeriods = 1000;
  o.maxImportPeriods = 5000;
  std::string events;
  for (int i = 0; i < 20; ++i) {
    events += eventOf("m" + std::to_string(i),
                      "DTSTART:20240101T000000Z\r\nRRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30\r\n"
                      "SUMMARY:毎分\r\n");
  }
  const auto r = ical::importText(t.book(), calendarOf(events), "minutely.ics", o);
  EXPECT_EQ(r.added, 20);
  EXPECT_EQ(r.searchCut, 20);
}

TEST(Hostile, TheRowsOfOneImportHaveALimit) {
  test::TestDb t;
  ical::ImportOptions o = tokyo();
  // Each event gives 20 rows, so 5,000 rows are used up by the first 250 events and the other 750
  // are counted as not taken.
  o.maxRowsPerImport = 5000;
  std::string events;
  for (int i = 0; i < 1000; ++i) {
    events += eventOf("m" + std::to_string(i),
                      "DTSTART:20240101T000000Z\r\nRRULE:FREQ=MINUTELY;COUNT=20\r\nSUMMARY:毎分\r\n");
  }
  const auto r = ical::importText(t.book(), calendarOf(events), "many.ics", o);
  EXPECT_EQ(r.added, 5000);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール"), 5000);
  EXPECT_EQ(r.notTaken, 750);
  EXPECT_THAT(summaryOf(r), HasSubstr("一度に読み込める 5000 行に達したため、残りの予定 750 件は取り込みませんでした。"));
}

TEST(Hostile, AZoneOfEveryMinuteKeepsOnlyWhatRealZonesHave) {
  test::TestDb t;
  const std::string zone =
      "BEGIN:VTIMEZONE\r\nTZID:Fast\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "RRULE:FREQ=MINUTELY\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
      "END:VTIMEZONE\r\n";
  const auto r = ical::importText(
      t.book(),
      calendarOf(zone + eventOf("z", "DTSTART;TZID=Fast:20240610T100000\r\nSUMMARY:速い時間帯\r\n")),
      "zone.ics", tokyo());
  EXPECT_EQ(r.zonesCut, 1);
  // The offset of the cut zone still applies: 10:00 at +01:00 is 09:00 UTC and 18:00 in Tokyo.
  // Without DTEND the row ends when it starts.
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"20240610 1800 1800 速い時間帯   1"}));
  EXPECT_THAT(summaryOf(r), HasSubstr("時間帯の定義（VTIMEZONE）1 件は大きすぎるため"));
}

TEST(Hostile, ManyExcludedDatesAreLookedUpNotScanned) {
  test::TestDb t;
  std::string exdates;
  // A day's every minute for twenty days, of which ten days' 09:00 are
  // occurrences of the rule.
  for (int d = 1; d <= 20; ++d) {
    for (int m = 0; m < 1440; ++m) {
      char line[64];
      std::snprintf(line, sizeof line, "EXDATE:202406%02dT%02d%02d00Z\r\n", d, m / 60, m % 60);
      // Minute 540 is 09:00. Leaving it out from the 11th on keeps those days' occurrences, while
      // the nearly 1,440 other dates of each day match nothing and only make the list long.
      if (d > 10 && m == 9 * 60) continue;
      exdates += line;
    }
  }
  const auto r = ical::importText(
      t.book(),
      calendarOf(eventOf("x", "DTSTART:20240601T090000Z\r\nRRULE:FREQ=DAILY;COUNT=30\r\n" + exdates +
                                  "SUMMARY:除外\r\n")),
      "exdates.ics", tokyo());
  // The rule gives 1 to 30 June and the first ten days are excluded, which leaves 20. At 09:00 UTC
  // it is 18:00 in Tokyo, so the dates stay the same.
  EXPECT_EQ(r.added, 20);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール WHERE 日付 < '20240611'"), 0);
}

TEST(Hostile, ALineOfMegabytesIsReadOnce) {
  test::TestDb t;
  const std::string notes(16 * 1024 * 1024, 'a');
  const auto r = ical::importText(
      t.book(),
      calendarOf(eventOf("l", "DTSTART:20240610T010000Z\r\nSUMMARY:長い\r\nDESCRIPTION:" + notes + "\r\n")),
      "long.ics", tokyo());
  EXPECT_EQ(r.added, 1);
  // SQLite's length counts characters of a text, and here each is one byte, so the number shows
  // that nothing was cut off.
  EXPECT_EQ(t.count("SELECT length(備考) FROM スケジュール"), 16 * 1024 * 1024);
}

TEST(Hostile, AnEventLastsNoLongerThanTheEditorsYears) {
  struct Case {
    const char* start;
    const char* duration;
    bool outside;
  };
  // The first duration is about 15 billion days, more than 32 bits hold. The last case starts a
  // month before the year 10000, so its days run out of the four-digit years.
  for (const Case& c : {Case{"20240101T000000Z", "P2147483647W", false},
                        Case{"20240101T000000Z", "P99999999D", false},
                        Case{"99991201T000000Z", "P99999999D", true}}) {
    test::TestDb t;
    const auto r = ical::importText(
        t.book(),
        calendarOf(eventOf("d", std::string("DTSTART:") + c.start + "\r\nDURATION:" + c.duration +
                                    "\r\nSUMMARY:長すぎる\r\n")),
        "duration.ics", tokyo());
    // 2019 to 2034: the editor's sixteen years, 5,844 days.
    EXPECT_EQ(r.tooLong, 1) << c.duration;
    // Sixteen years of 365 days are 5,840, and the leap days of 2020, 2024, 2028 and 2032 make it
    // 5,844.
    EXPECT_EQ(r.maxSpanDays, 5844);
    // One more than the days of the span: it starts at 09:00 in Tokyo, not at midnight, and so
    // touches one more date than it has days.
    EXPECT_LE(r.added, 5845) << c.duration;
    // A date in the year 10000 would have nine digits and break the YYYYMMDD form.
    EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール WHERE length(日付) <> 8"), 0) << c.duration;
    EXPECT_EQ(r.outsideYears, c.outside ? 1 : 0) << c.duration;
    EXPECT_THAT(summaryOf(r), HasSubstr("5844 日より長い予定 1 件は、最初の 5844 日分だけを取り込みました。"));
  }
}

TEST(Hostile, TheRowsOfOneEventHaveALimit) {
  test::TestDb t;
  ical::ImportOptions o = tokyo();
  // Each occurrence covers seven days, one row a day, so fifty of them want 350 rows. The
  // hundredth falls on the second day of the fifteenth week: the cut goes by rows, not by whole
  // occurrences.
  o.maxRowsPerEvent = 100;
  const auto r = ical::importText(
      t.book(),
      calendarOf(eventOf("w", "DTSTART;VALUE=DATE:20240101\r\nDTEND;VALUE=DATE:20240108\r\n"
                              "RRULE:FREQ=WEEKLY;COUNT=50\r\nSUMMARY:毎週一週間\r\n")),
      "rows.ics", o);
  EXPECT_EQ(r.added, 100);
  EXPECT_EQ(r.tooManyRows, 1);
  EXPECT_THAT(summaryOf(r), HasSubstr("100 行を超える予定 1 件は、最初の 100 行までを取り込みました。"));
}

TEST(Hostile, DeepNestingIsCountedNotRecursed) {
  constexpr int kDepth = 100000;
  std::string nested;
  // One level takes 11 bytes to open and 9 to close, so 24 for each is enough for the whole text.
  nested.reserve(kDepth * 24);
  for (int i = 0; i < kDepth; ++i) nested += "BEGIN:X-A\r\n";
  for (int i = 0; i < kDepth; ++i) nested += "END:X-A\r\n";
  test::TestDb t;
  const auto r = ical::importText(
      t.book(),
      calendarOf(nested + eventOf("n", "DTSTART:20240610T010000Z\r\nSUMMARY:後ろの予定\r\n") +
                 eventOf("i", "DTSTART:20240611T010000Z\r\nSUMMARY:中に入れ子\r\n" + nested)),
      "nested.ics", tokyo());
  // Nesting outside an event is passed over and the event after it is read. The same nesting
  // inside an event costs that event alone.
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"20240610 1000 1000 後ろの予定   1"}));
  EXPECT_EQ(r.unreadable, 1);
  EXPECT_THAT(summaryOf(r), HasSubstr("入れ子が深すぎます"));
}

// Lines are kept up to a limit, so that memory does not follow the file:
// beyond it, a line the import uses makes its event unreadable, and one it
// does not use costs nothing. From a file, the lines run over the pieces it
// is read in (a megabyte each).
TEST(Hostile, ALineOverTheLongestKeptMakesOnlyItsEventUnreadable) {
  const std::string big(3 * 1024 * 1024, 'a');
  // Each half is under the limit of 1,024 KB set below, but unfolded they make about 1,200 KB. The
  // limit must therefore hold for the joined line and not just for each physical one.
  const std::string fold = "DESCRIPTION:" + std::string(600 * 1024, 'b') + "\r\n " +
                           std::string(600 * 1024, 'c') + "\r\n";
  const struct {
    const char* name;
    std::string lines;
    std::int64_t added;
  } cases[] = {
      {"one line of notes", "DESCRIPTION:" + big + "\r\n", 1},
      {"notes folded over the limit", fold, 1},
      {"a property that is not read", "X-ATTACHMENT:" + big + "\r\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDb t;
    const std::string path = t.dir().toStdString() + "/file.ics";
    test::writeBytes(path, calendarOf(eventOf("l", "DTSTART:20240610T010000Z\r\nSUMMARY:長い\r\n" + c.lines) +
                                      eventOf("s", "DTSTART:20240611T010000Z\r\nSUMMARY:短い\r\n")));
    ical::ImportOptions o = tokyo();
    o.maxLineBytes = 1024 * 1024;
    const auto r = ical::importFile(t.book(), path, o);
    EXPECT_EQ(r.added, c.added);
    // Two events go in, so whatever isn't added must be counted as unreadable. The short event
    // comes after the long line, which shows that reading finds its place again.
    EXPECT_EQ(r.unreadable, 2 - c.added);
    if (c.added == 1) {
      EXPECT_THAT(summaryOf(r), HasSubstr("行が長すぎます（1 MB まで）"));
    }
  }
}

// A file read in pieces gives what the same text gives read whole, and the
// mapping alone counts what the import writes.
TEST(Hostile, AFileReadInPiecesImportsAsItsTextDoes) {
  std::string body;
  for (int i = 0; i < 20000; ++i) {
    char event[160];
    // Each event ends at 23:59 UTC on the next day, or on the same day when it starts on the 28th,
    // so no end comes before its start. Most run past midnight in Tokyo and take several rows,
    // which is why more than 20,000 are expected below.
    std::snprintf(event, sizeof event,
                  "DTSTART:202406%02dT%02d%02d00Z\r\nDTEND:202406%02dT235900Z\r\nSUMMARY:予定 %d\r\n",
                  1 + i % 28, i / 28 % 24, i % 60, 1 + (i + 1) % 28 > 1 + i % 28 ? 1 + (i + 1) % 28 : 1 + i % 28,
                  i);
    body += eventOf("p" + std::to_string(i), event);
  }
  const std::string text = calendarOf(body);
  // The file must be longer than two of the pieces it is read in, or the borders between them
  // would hardly be tested.
  ASSERT_GT(text.size(), 2u * 1024 * 1024);
  test::TestDb whole, pieces;
  const std::string path = pieces.dir().toStdString() + "/file.ics";
  test::writeBytes(path, text);
  const auto a = ical::importText(whole.book(), text, "a.ics", tokyo());
  const auto b = ical::importFile(pieces.book(), path, tokyo());
  // Runs after the import, against a data file that already holds these events, and must still
  // give the same count.
  const auto checked = ical::checkFile(pieces.path(), path, tokyo());
  EXPECT_GT(a.added, 20000);
  EXPECT_EQ(a.added, b.added);
  EXPECT_EQ(checked.added, b.added);
  EXPECT_EQ(whole.rows(), pieces.rows());
  EXPECT_EQ(summaryOf(a), summaryOf(b));
}

// What was checked in the first reading is what the second writes: a file
// that grows between them is refused, and nothing is written.
TEST(Hostile, AFileThatChangesBetweenTheReadingsIsRefused) {
  test::TestDb t;
  const std::string path = t.dir().toStdString() + "/file.ics";
  test::writeBytes(path, calendarOf(eventOf("c", "DTSTART:20240610T010000Z\r\nSUMMARY:予定\r\n")));
  ical::ImportOptions o = tokyo();
  bool grown = false;
  // The file is changed from within the import, through its progress callback. The flag makes that
  // happen once, at the first call that knows a total.
  o.progress = [&](std::int64_t, std::int64_t total) {
    if (total > 0 && !grown) {
      std::FILE* f = std::fopen(path.c_str(), "ab");
      std::fputs("X-MORE:1\r\n", f);
      // Closing flushes the added line to the file before the import goes on.
      std::fclose(f);
      grown = true;
    }
    return true;
  };
  try {
    ical::importFile(t.book(), path, o);
    FAIL() << "imported a file that changed";
  } catch (const ical::ImportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("読み込み中にファイルが変更されました"));
  }
  // Makes sure the refusal came after the file had really grown.
  EXPECT_TRUE(grown);
  EXPECT_TRUE(t.rows().empty());
}

}  // namespace
}  // namespace hinoteku
