/*
 * Checks japaneseHolidays against three things: a list read from a fixture for 1970 to 2050,
 * hand-written windows of dates around chosen years, and ordering rules for the years 1 to 9999.
 * Dates are first turned into zero-padded text, so that lists can be sorted, cut to a range and
 * printed as plain strings. The windows run as a parameterised suite, one named test for each row
 * of the table. The list test leans on the library's ascending order, which the last test checks.
 */
#include "calendar/holidays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace hinoteku {
namespace {

using namespace std::chrono;

// Zero padding makes text order equal date order for four-digit years: 2019-04-30 sorts before
// 2019-05-01. Ten characters and the closing null fit in the 16 bytes.
std::string iso(const year_month_day& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

std::vector<std::string> isoHolidays(int y) {
  std::vector<std::string> out;
  for (const year_month_day& d : japaneseHolidays(y)) out.push_back(iso(d));
  return out;
}

std::string joined(const std::vector<std::string>& dates) {
  std::string out;
  for (const std::string& d : dates) out += (out.empty() ? "" : " ") + d;
  // An empty list becomes a visible word in a failure message, and two empty lists still compare
  // equal.
  return out.empty() ? "(none)" : out;
}

// The Cabinet Office's list as published in @holiday-jp/holiday_jp, keyed by year.
std::map<int, std::vector<std::string>> readFixture() {
  std::map<int, std::vector<std::string>> byYear;
  std::ifstream in(std::string(HINOTEKU_TEST_DATA) + "/holidays_jp_1970_2050.txt");
  // EXPECT rather than ASSERT, because a fatal assertion returns no value and this function must
  // return a map. If the file does not open, the map stays empty and the list test stops at 1970.
  EXPECT_TRUE(in) << "cannot open the holiday fixture";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The date is what stands before the first tab; a line without one is taken whole, as substr
    // accepts npos.
    const std::string date = line.substr(0, line.find('\t'));
    EXPECT_EQ(date.size(), 10u) << "malformed fixture line: " << line;
    byYear[std::stoi(date.substr(0, 4))].push_back(date);
  }
  return byYear;
}

TEST(JapaneseHolidays, MatchesTheCabinetOfficeListFrom1970To2050) {
  const auto fixture = readFixture();
  for (int y = 1970; y <= 2050; ++y) {
    const auto found = fixture.find(y);
    ASSERT_NE(found, fixture.end()) << "fixture has no holidays for " << y;
    std::vector<std::string> expected = found->second;
    // set_difference needs both ranges sorted. The fixture's dates are sorted here; the library's
    // are used in the order they come.
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> actual = isoHolidays(y);
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    // Repeats count too: a date returned twice but listed once appears here as extra.
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty() && extra.empty())
        << y << ": missing " << joined(missing) << "; extra " << joined(extra);
  }
}

// Every holiday from `from` to `to` (both in one year), as the law had it then.
struct Window {
  const char* name;
  const char* from;
  const char* to;
  std::vector<std::string> holidays;
};

void PrintTo(const Window& w, std::ostream* os) { *os << w.name; }

class JapaneseHolidayWindow : public testing::TestWithParam<Window> {};

TEST_P(JapaneseHolidayWindow, HasExactlyTheseHolidays) {
  const Window& w = GetParam();
  std::vector<std::string> inWindow;
  // The year to compute comes from the window's first date, so 1973-04-28 asks for the whole of
  // 1973 and the filter below cuts it down, both ends included.
  for (const std::string& d : isoHolidays(std::stoi(std::string(w.from).substr(0, 4)))) {
    if (d >= w.from && d <= w.to) inWindow.push_back(d);
  }
  EXPECT_EQ(joined(inWindow), joined(w.holidays));
}

// Cases the 1970-2050 list cannot show, and the turns of the law named so a failure reads plainly.
const Window kWindows[] = {
    {"NothingBeforeTheLaw", "1947-01-01", "1947-12-31", {}},
    {"LawStartsOn20July1948", "1948-01-01", "1948-12-31",
     {"1948-09-23", "1948-11-03", "1948-11-23"}},
    {"FirstFullYear1949", "1949-01-01", "1949-05-05",
     {"1949-01-01", "1949-01-15", "1949-03-21", "1949-04-29", "1949-05-03", "1949-05-05"}},
    {"RoyalWedding1959", "1959-04-01", "1959-04-30", {"1959-04-10", "1959-04-29"}},
    {"AgedAndSportsDaysFrom1966", "1966-09-01", "1966-10-31",
     {"1966-09-15", "1966-09-23", "1966-10-10"}},
    {"NoFoundationDayIn1966", "1966-02-01", "1966-02-28", {}},
    {"FoundationDayFrom1967", "1967-02-01", "1967-02-28", {"1967-02-11"}},
    {"NoSubstituteBefore12April1973", "1973-02-10", "1973-02-12", {"1973-02-11"}},
    {"FirstSubstitute1973", "1973-04-28", "1973-05-01", {"1973-04-29", "1973-04-30"}},
    {"NoCitizensHolidayOnSunday1986", "1986-05-01", "1986-05-07", {"1986-05-03", "1986-05-05"}},
    {"FirstCitizensHoliday1988", "1988-05-01", "1988-05-07",
     {"1988-05-03", "1988-05-04", "1988-05-05"}},
    {"SubstituteSkipsHolidaysToWednesday2009", "2009-05-01", "2009-05-08",
     {"2009-05-03", "2009-05-04", "2009-05-05", "2009-05-06"}},
    {"SilverWeek2009", "2009-09-19", "2009-09-24", {"2009-09-21", "2009-09-22", "2009-09-23"}},
    {"TenDayGoldenWeek2019", "2019-04-27", "2019-05-06",
     {"2019-04-29", "2019-04-30", "2019-05-01", "2019-05-02", "2019-05-03", "2019-05-04",
      "2019-05-05", "2019-05-06"}},
    {"NoEmperorsBirthdayIn2019", "2019-12-01", "2019-12-31", {}},
    {"OlympicMoves2021", "2021-07-01", "2021-10-31",
     {"2021-07-22", "2021-07-23", "2021-08-08", "2021-08-09", "2021-09-20", "2021-09-23"}},
    {"NewEquinoxConstantsFrom2100", "2100-03-01", "2100-09-30",
     {"2100-03-20", "2100-04-29", "2100-05-03", "2100-05-04", "2100-05-05", "2100-07-19",
      "2100-08-11", "2100-09-20", "2100-09-23"}},
    {"NoEquinoxPastTheFormula2151", "2151-03-01", "2151-09-30",
     {"2151-04-29", "2151-05-03", "2151-05-04", "2151-05-05", "2151-07-19", "2151-08-11",
      "2151-09-20"}},
};

// The lambda gives the last part of the test name, as in
// Law/JapaneseHolidayWindow.HasExactlyTheseHolidays/SilverWeek2009. GoogleTest wants these names
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Law, JapaneseHolidayWindow, testing::ValuesIn(kWindows),
                         [](const testing::TestParamInfo<Window>& row) {
                           return std::string(row.param.name);
                         });

// The calendar may be scrolled to any year, so every one must give a clean answer.
TEST(JapaneseHolidays, EveryYearTheCalendarShowsIsOrderedAndInItsYear) {
  for (int y = 1; y <= 9999; ++y) {
    const std::vector<year_month_day> found = japaneseHolidays(y);
    if (y < 1948) {
      EXPECT_TRUE(found.empty()) << y;
      continue;
    }
    ASSERT_FALSE(found.empty()) << y;
    EXPECT_TRUE(std::all_of(found.begin(), found.end(), [y](const year_month_day& d) {
      return d.ok() && d.year() == year{y};
    })) << y;
    // greater_equal finds a neighbouring pair that is equal or falls, so a doubled date fails as
    // surely as a swapped one; end() means strictly rising.
    const auto unordered = std::adjacent_find(found.begin(), found.end(), std::greater_equal<>());
    EXPECT_TRUE(unordered == found.end()) << y << " is not strictly ascending";
  }
  // Years outside 1 to 9999 give an empty list as well; 1,000,000 is beyond what std::chrono::year
  // can hold.
  EXPECT_TRUE(japaneseHolidays(-5).empty());
  EXPECT_TRUE(japaneseHolidays(1'000'000).empty());
}

}  // namespace
}  // namespace hinoteku
