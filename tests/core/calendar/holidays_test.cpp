/*
 * Checks the computed Japanese holidays against a published list for 1970 to 2050 and against
 * hand-written cases for the years around it. Dates are turned into YYYY-MM-DD text, so fixture
 * lines, computed days and window limits can be compared as plain strings. The list is read twice
 * over: once for the dates of each year, once for the name of each day, with the list's own
 * wordings translated first. A last sweep over the years 1 to 9999 checks order and validity
 * alone.
 */
#include "calendar/holidays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hinoteku {
namespace {

using namespace std::chrono;

// Zero padding gives years 0 to 9999 a fixed width, so the order of the strings is the order of
// the dates. The sorting, set differences and window limits below depend on that. An impossible
// date is printed as it stands, which failure messages make use of.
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

// An empty list becomes "(none)", so a failure message shows that nothing was found instead of a
// blank.
std::string joined(const std::vector<std::string>& dates) {
  std::string out;
  for (const std::string& d : dates) out += (out.empty() ? "" : " ") + d;
  return out.empty() ? "(none)" : out;
}

struct ListedHoliday {
  std::string date;  // YYYY-MM-DD
  std::string name;
};

// The Cabinet Office's list as published in @holiday-jp/holiday_jp, in its order.
std::vector<ListedHoliday> readFixtureLines() {
  std::vector<ListedHoliday> lines;
  std::ifstream in(std::string(HINOTEKU_TEST_DATA) + "/holidays_jp_1970_2050.txt");
  EXPECT_TRUE(in) << "cannot open the holiday fixture";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    // Without a tab, find returns npos and substr takes the whole line. The checks below then
    // report the line, and it is still added with an empty name, so reading goes on.
    const std::string date = line.substr(0, tab);
    EXPECT_EQ(date.size(), 10u) << "malformed fixture line: " << line;
    EXPECT_NE(tab, std::string::npos) << "fixture line without a name: " << line;
    lines.push_back({date, tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  return lines;
}

// The fixture's dates, keyed by year.
std::map<int, std::vector<std::string>> readFixture() {
  std::map<int, std::vector<std::string>> byYear;
  for (const ListedHoliday& h : readFixtureLines()) {
    // The first four characters are the year, so "2019-05-01" goes under 2019. Within a year the
    // dates keep the order of the file.
    byYear[std::stoi(h.date.substr(0, 4))].push_back(h.date);
  }
  return byYear;
}

TEST(JapaneseHolidays, MatchesTheCabinetOfficeListFrom1970To2050) {
  const auto fixture = readFixture();
  for (int y = 1970; y <= 2050; ++y) {
    const auto found = fixture.find(y);
    ASSERT_NE(found, fixture.end()) << "fixture has no holidays for " << y;
    std::vector<std::string> expected = found->second;
    // set_difference needs both ranges sorted. The file's order is not relied on, but the computed
    // dates are used as they come, so japaneseHolidays has to return them in ascending order.
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> actual = isoHolidays(y);
    // Collecting both differences lets one failure name the missing and the extra days of the year
    // together, and the loop then goes on to the next year.
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty() && extra.empty())
        << y << ": missing " << joined(missing) << "; extra " << joined(extra);
  }
}

// Refuses text of the wrong length and days that do not exist, such as 2023-02-30. The digits are
// not checked beforehand, so std::stoi throws if a field does not start with a number.
std::optional<year_month_day> parseIso(const std::string& iso) {
  if (iso.size() != 10) return std::nullopt;
  const year_month_day d{year{std::stoi(iso.substr(0, 4))},
                         month{unsigned(std::stoi(iso.substr(5, 2)))},
                         day{unsigned(std::stoi(iso.substr(8, 2)))}};
  return d.ok() ? std::optional(d) : std::nullopt;
}

// The list writes a few days in forms of its own; each is checked against what it stands for.
struct ListedForm {
  const char* date;
  const char* listed;
  const char* name;
};
// The name is what holidayName must give, and the listed form is what the fixture must contain on
// that date. Both are checked, so a changed fixture shows up as such and not as a wrong holiday
// name.
const ListedForm kListedForms[] = {
    {"1989-02-24", "大喪の礼", "昭和天皇の大喪の礼"},
    {"1993-06-09", "結婚の儀", "皇太子徳仁親王の結婚の儀"},
    // The days of the 2019 accession law, which the list marks only as treated like holidays.
    {"2019-05-01", "休日（祝日扱い）", "天皇の即位の日"},
    {"2019-10-22", "休日（祝日扱い）", "即位礼正殿の儀"},
    // 体育の日 is called スポーツの日 only from 2020; the list gives the new name beside the old.
    {"2019-10-14", "体育の日（スポーツの日）", "体育の日"},
};

TEST(JapaneseHolidays, NamesEveryDayAsTheCabinetOfficeListFrom1970To2050) {
  const std::string substituteSuffix = " 振替休日";
  for (const ListedHoliday& listed : readFixtureLines()) {
    SCOPED_TRACE(listed.date + " " + listed.name);
    const std::optional<year_month_day> date = parseIso(listed.date);
    ASSERT_TRUE(date);
    std::string expected = listed.name;
    if (listed.name == "休日") {
      // The list's plain 休日 is the day between two holidays.
      expected = "国民の休日";
    } else if (listed.name.ends_with(substituteSuffix)) {
      // The list prefixes a substitute with one of the holidays that pushed it on: the Sunday
      // holiday or, in Golden Week, one of the days after it.
      expected = "振替休日";
      const std::string prefix =
          listed.name.substr(0, listed.name.size() - substituteSuffix.size());
      std::vector<std::string> run;
      bool fromSunday = false;
      // Walks back day by day through the unbroken run of holidays before the substitute and stops
      // at the first ordinary day. For 2009-05-06 it collects the 5th, the 4th and Sunday the 3rd,
      // then stops at the 2nd. The prefix must be one of the collected names, and one of the days
      // must be a Sunday.
      for (sys_days d = sys_days{*date} - days{1};; d -= days{1}) {
        const std::optional<std::string> name = holidayName(year_month_day{d});
        if (!name) break;
        run.push_back(*name);
        fromSunday = fromSunday || weekday{d} == Sunday;
      }
      EXPECT_TRUE(fromSunday) << "no Sunday holiday just before this substitute";
      EXPECT_NE(std::find(run.begin(), run.end(), prefix), run.end())
          << prefix << " is not among the holidays just before";
    }
    // Runs after the general rules so that a listed exception replaces whatever name they arrived
    // at.
    for (const ListedForm& form : kListedForms) {
      if (listed.date != form.date) continue;
      EXPECT_EQ(listed.name, form.listed) << "the fixture changed";
      expected = form.name;
    }
    EXPECT_EQ(holidayName(*date).value_or("(no holiday)"), expected);
  }
}

// Tests single days in both directions: a name where there must be one, and nullopt for ordinary
// days, for days outside the reach of the rules and for a date that does not exist.
TEST(JapaneseHolidays, NamesDaysOutsideTheListAndNothingElse) {
  struct Case {
    year_month_day date;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {1948y / May / 3, std::nullopt},  // before the law came into force
      {1948y / September / 23, "秋分の日"},
      {1959y / April / 10, "皇太子明仁親王の結婚の儀"},
      {1988y / April / 29, "天皇誕生日"},
      {1989y / April / 29, "みどりの日"},
      {2007y / April / 29, "昭和の日"},
      {2007y / May / 4, "みどりの日"},
      {2019y / April / 30, "国民の休日"},
      {2020y / July / 24, "スポーツの日"},
      {2027y / January / 11, "成人の日"},
      {2100y / March / 20, "春分の日"},
      {2151y / September / 20, "敬老の日"},
      {2151y / September / 23, std::nullopt},  // past the equinox formula
      {2024y / May / 7, std::nullopt},
      {2023y / February / 30, std::nullopt},  // no date
      {year{1} / January / 1, std::nullopt},
      {year{9999} / January / 1, "元日"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holidayName(c.date), c.name) << iso(c.date);
  }
}

// Every holiday from `from` to `to` (both in one year), as the law had it then.
struct Window {
  const char* name;
  const char* from;
  const char* to;
  std::vector<std::string> holidays;
};

// Keeps failure output to the window's name instead of a dump of the struct.
void PrintTo(const Window& w, std::ostream* os) { *os << w.name; }

class JapaneseHolidayWindow : public testing::TestWithParam<Window> {};

TEST_P(JapaneseHolidayWindow, HasExactlyTheseHolidays) {
  const Window& w = GetParam();
  std::vector<std::string> inWindow;
  // Only the year of the lower limit is computed, so a window reaching into the next year would
  // miss the holidays there.
  for (const std::string& d : isoHolidays(std::stoi(std::string(w.from).substr(0, 4)))) {
    // This compares text, and both limits count as inside. It works because the limits are written
    // in the same zero-padded form that iso() produces.
    if (d >= w.from && d <= w.to) inWindow.push_back(d);
  }
  // Comparing the joined lines shows both full lists on failure; two empty lists match as
  // "(none)".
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

// The window names become part of the test names, so each must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Law, JapaneseHolidayWindow, testing::ValuesIn(kWindows),
                         [](const testing::TestParamInfo<Window>& row) {
                           return std::string(row.param.name);
                         });

// The calendar may be scrolled to any year, so every one must give a clean answer.
TEST(JapaneseHolidays, EveryYearTheCalendarShowsIsOrderedAndInItsYear) {
  for (int y = 1; y <= 9999; ++y) {
    const std::vector<Holiday> found = japaneseHolidaysWithNames(y);
    // The law starts within 1948, so earlier years must be empty, while from 1948 on a year
    // without holidays is an error.
    if (y < 1948) {
      EXPECT_TRUE(found.empty()) << y;
      continue;
    }
    ASSERT_FALSE(found.empty()) << y;
    EXPECT_TRUE(std::all_of(found.begin(), found.end(), [y](const Holiday& h) {
      return h.date.ok() && h.date.year() == year{y} && !h.name.empty();
    })) << y;
    // Looks for a neighbouring pair whose first date is not before its second. Using >= catches a
    // day listed twice as well as a pair in the wrong order.
    const auto unordered =
        std::adjacent_find(found.begin(), found.end(),
                           [](const Holiday& a, const Holiday& b) { return a.date >= b.date; });
    EXPECT_TRUE(unordered == found.end()) << y << " is not strictly ascending";
  }
  // Years outside the calendar must give an empty list. One million does not fit into
  // std::chrono::year, which ends at 32767, so the plain number has to be checked before it is
  // converted.
  EXPECT_TRUE(japaneseHolidays(-5).empty());
  EXPECT_TRUE(japaneseHolidays(1'000'000).empty());
}

}  // namespace
}  // namespace hinoteku
