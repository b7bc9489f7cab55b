// Zones written with their whole history, as calendar programs write them
// from tzdata, and a zone far larger than any real one: the times of events
// in them, stored in the book's zone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ical/importer.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

ical::ImportOptions tokyo() {
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  o.today = 2026y / June / 1d;
  return o;
}

std::string calendarOf(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}

// The VTIMEZONE libical writes of an Olson zone, from its first change on,
// named by tzid so that only the file's definition can give its offsets.
std::string historyOf(const std::string& olson, const std::string& tzid) {
  icaltimezone* zone = icaltimezone_get_builtin_timezone(olson.c_str());
  if (zone == nullptr) return {};
  icalcomponent* c = icalcomponent_new_clone(icaltimezone_get_component(zone));
  icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
  icalproperty_set_tzid(id, tzid.c_str());
  char* text = icalcomponent_as_ical_string_r(c);
  std::string out = text;
  icalmemory_free_buffer(text);
  icalcomponent_free(c);
  return out;
}

// An event at 10:00 on day (yyyymmdd) in the zone tzid, its summary the day.
std::string eventAt(const std::string& tzid, const std::string& day) {
  return "BEGIN:VEVENT\r\nUID:" + day + "\r\nDTSTART;TZID=" + tzid + ":" + day +
         "T100000\r\nSUMMARY:" + day + "\r\nEND:VEVENT\r\n";
}

// The stored day and start time of each row, by the row's summary.
std::vector<std::string> startsOf(test::TestDb& t) {
  std::vector<std::string> out;
  for (const std::string& row : t.rows()) {
    // "yyyymmdd hhmm hhmm summary ..."
    out.push_back(row.substr(19, 8) + " -> " + row.substr(0, 13));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Case {
  const char* zone;
  // 10:00 local on the day, and the same moment in Tokyo (Python's zoneinfo
  // from the same tzdata).
  std::vector<std::pair<std::string, std::string>> times;
};

// Days in summer and winter of 2026, days the newest rules alone decide
// (the US since 2007, the EU since 1996, New South Wales since 2008), and
// days of 1990 under the rules of that time.
const Case kCases[] = {
    {"America/New_York",
     {{"20260115", "20260116 0000"},
      {"20260715", "20260715 2300"},
      {"20260320", "20260320 2300"},
      {"20261030", "20261030 2300"},
      {"19900715", "19900715 2300"},
      {"19900403", "19900403 2300"}}},
    {"Europe/Berlin",
     {{"20260115", "20260115 1800"},
      {"20260715", "20260715 1700"},
      {"20261010", "20261010 1700"},
      {"19900715", "19900715 1700"},
      {"19901010", "19901010 1800"}}},
    {"Australia/Sydney",
     {{"20260115", "20260115 0800"},
      {"20260715", "20260715 0900"},
      {"20260402", "20260402 0800"},
      {"20261020", "20261020 0800"},
      {"19900715", "19900715 0900"},
      {"19900320", "19900320 0900"}}},
    // Its changes listed one by one as dates: +01, and +00 in Ramadan.
    {"Africa/Casablanca",
     {{"20260115", "20260115 1800"},
      {"20260301", "20260301 1900"},
      {"20260715", "20260715 1800"},
      {"19900715", "19900715 1900"}}},
};

TEST(ZoneHistory, AZoneWithItsWholeHistoryGivesEveryYearsOffsets) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zone);
    const std::string tzid = std::string("History ") + c.zone;
    const std::string zone = historyOf(c.zone, tzid);
    ASSERT_FALSE(zone.empty());
    // Written with rules back to the first decades of the last century.
    ASSERT_THAT(zone, HasSubstr("DTSTART:19"));
    std::string events;
    std::vector<std::string> expected;
    for (const auto& [day, stored] : c.times) {
      events += eventAt(tzid, day);
      expected.push_back(day + " -> " + stored);
    }
    std::sort(expected.begin(), expected.end());
    test::TestDb t;
    const auto r = ical::importText(t.book(), calendarOf(zone + events), "history.ics", tokyo());
    EXPECT_EQ(r.zonesCut, 0);
    EXPECT_EQ(startsOf(t), expected);
  }
}

TEST(ZoneHistory, AZoneCutKeepsItsNewestRules) {
  // Read with room for only a few rules, the history loses its oldest ones.
  ical::ImportOptions o = tokyo();
  o.maxZoneRepeats = 4;
  const std::string tzid = "History America/New_York";
  test::TestDb t;
  const auto r = ical::importText(
      t.book(),
      calendarOf(historyOf("America/New_York", tzid) + eventAt(tzid, "20260320") +
                 eventAt(tzid, "20261030") + eventAt(tzid, "20260115")),
      "history.ics", o);
  EXPECT_EQ(r.zonesCut, 1);
  EXPECT_EQ(startsOf(t), (std::vector<std::string>{"20260115 -> 20260116 0000",
                                                   "20260320 -> 20260320 2300",
                                                   "20261030 -> 20261030 2300"}));
}

TEST(ZoneHistory, AZoneOfThousandsOfRulesIsReadOnlyInPart) {
  // 2,500 summers and winters, each a yearly rule from its own day of 1970
  // on and none ever ending: libical would expand every one to each year
  // asked of it.
  std::string zone = "BEGIN:VTIMEZONE\r\nTZID:Many\r\n";
  for (int k = 0; k < 2500; ++k) {
    const sys_days first = sys_days{1970y / January / 1d} + days{k};
    const year_month_day d{first};
    char start[32];
    std::snprintf(start, sizeof start, "%04d%02u%02uT020000", int(d.year()), unsigned(d.month()),
                  unsigned(d.day()));
    zone += std::string("BEGIN:DAYLIGHT\r\nDTSTART:") + start +
            "\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
            "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\n"
            "BEGIN:STANDARD\r\nDTSTART:" +
            start +
            "\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
            "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n";
  }
  zone += "END:VTIMEZONE\r\n";
  test::TestDb t;
  const auto r = ical::importText(
      t.book(), calendarOf(zone + eventAt("Many", "20260715") + eventAt("Many", "20260115")),
      "many.ics", tokyo());
  EXPECT_EQ(r.zonesCut, 1);
  EXPECT_THAT(ical::summaryText(r).toStdString(),
              HasSubstr("時間帯の定義（VTIMEZONE）1 件は大きすぎるため"));
  EXPECT_EQ(startsOf(t), (std::vector<std::string>{"20260115 -> 20260115 1800",
                                                   "20260715 -> 20260715 1700"}));
}

}  // namespace
}  // namespace hinoteku
