// The zone an event's resource carries: only what its times need, and
// exact for them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libical/ical.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ical/exporter.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;

// A case's zone and rows go through ical::eventCalendar. The text must then either name no zone at
// all, or carry a VTIMEZONE that libical can load and that gives the same offsets as libical's
// builtin zone at each start and end. The table therefore lists no offsets, just the DTSTART of
// the first observance.
struct ZoneCase {
  const char* name;
  std::string zone;
  std::vector<StoredEntry> rows;
  bool carriesZone;
  // Written as local time: 2021-01-01 00:00 UTC is 09:00 in Tokyo (+9), and 2026-01-01 00:00 UTC
  // is 19:00 on 31 December 2025 in New York (-5). Left empty, and not read, when carriesZone is
  // false.
  std::string earliest;  // its earliest observance's DTSTART: midnight UTC of the year before
};
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

StoredEntry row(std::int64_t id, const std::string& date, const std::string& start, const std::string& end) {
  return {id, date, start, end, "予定", "", "1"};
}

// The UTC offset (seconds) at local time t of the VTIMEZONE in text.
int carriedOffset(const std::string& text, const std::string& date, const std::string& hhmm) {
  const auto begin = text.find("BEGIN:VTIMEZONE");
  const auto end = text.find("END:VTIMEZONE");
  // The 15 is the 13 characters of END:VTIMEZONE and its CRLF, so the component keeps its last
  // line ending.
  const std::string vtz = text.substr(begin, end + 15 - begin);
  icalcomponent* c = icalcomponent_new_from_string(vtz.c_str());
  icaltimezone* zone = icaltimezone_new();
  // The zone owns the component from here on, so icaltimezone_free releases both and c is not
  // freed by itself.
  icaltimezone_set_component(zone, c);
  icaltimetype t = icaltime_from_string((date + "T" + hhmm + "00").c_str());
  int dst = 0;
  const int offset = icaltimezone_get_utc_offset(zone, &t, &dst);
  icaltimezone_free(zone, 1);
  return offset;
}

int systemOffset(const std::string& zoneName, const std::string& date, const std::string& hhmm) {
  // Builtin zones belong to libical, so this one must not be freed, unlike the one made in
  // carriedOffset.
  icaltimezone* zone = icaltimezone_get_builtin_timezone(zoneName.c_str());
  icaltimetype t = icaltime_from_string((date + "T" + hhmm + "00").c_str());
  int dst = 0;
  return icaltimezone_get_utc_offset(zone, &t, &dst);
}

class ResourceZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ResourceZone, HoldsWhatTheTimesNeedAndGivesTheirOffsets) {
  const ZoneCase& c = GetParam();
  const std::string text = ical::eventCalendar("u1", c.rows, c.zone, sys_days{2027y / January / 1d});
  ASSERT_FALSE(text.empty());
  if (!c.carriesZone) {
    // TZID is checked as well, since a property could still name a zone that the text does not
    // define.
    EXPECT_THAT(text, Not(HasSubstr("VTIMEZONE")));
    EXPECT_THAT(text, Not(HasSubstr("TZID")));
    return;
  }
  ASSERT_THAT(text, HasSubstr("BEGIN:VTIMEZONE\r\nTZID:" + c.zone + "\r\n"));
  // Its earliest observance is the one in force the year before the first row.
  const auto first = text.find("\r\nDTSTART:", text.find("BEGIN:VTIMEZONE"));
  // The CRLF and "DTSTART:" take 10 characters, and a local time such as 20210101T090000 takes 15.
  EXPECT_EQ(text.substr(first + 10, 15), c.earliest);
  for (const StoredEntry& r : c.rows) {
    // 2400 is not a time of day, so the last minute of the same day stands in for it.
    for (const std::string& at : {r.start, r.end == "2400" ? std::string("2359") : r.end}) {
      EXPECT_EQ(carriedOffset(text, r.date, at), systemOffset(c.zone, r.date, at)) << r.date << " " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceZone,
    ::testing::Values(
        ZoneCase{"AnHourInTokyo", "Asia/Tokyo", {row(1, "20220102", "0900", "1030")}, true, "20210101T090000"},
        // Tokyo kept summer time from 1948 to 1951: an event then carries it.
        ZoneCase{"TokyoInTheSummerOf1950", "Asia/Tokyo", {row(1, "19500701", "0900", "1000")}, true,
                 "19490101T090000"},
        ZoneCase{"NewYorkInWinterAndSummer", "America/New_York",
                 {row(1, "20270110", "0900", "1000"), row(2, "20270712", "0900", "1000")}, true,
                 "20251231T190000"},
        ZoneCase{"ADayOffNamesNoZone", "Asia/Tokyo", {row(1, "20220107", "0000", "2400")}, false, ""},
        ZoneCase{"DaysOffOverDaysNameNoZone", "Asia/Tokyo",
                 {row(1, "20220107", "0000", "2400"), row(2, "20220108", "0000", "2400")}, false, ""},
        ZoneCase{"ATimeAmongDaysOffNamesIt", "Asia/Tokyo",
                 {row(1, "20220107", "0000", "2400"), row(2, "20220110", "1300", "1400")}, true,
                 "20210101T090000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hinoteku
