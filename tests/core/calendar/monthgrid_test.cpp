/*
 * Checks the 42 cells that monthCells lays out for one month: captions, colours, holidays, entries
 * and the mark on today. Captions are compared with the output of the ncal program over 501 years,
 * and the rest with fixed cases. cellOfDay turns a day of a month into its cell index, so a test
 * can look up the cell it expects to change. The date passed as today decides the today mark, and
 * the tests that are not about it pass kElsewhere to keep it out of their results.
 */
#include "calendar/monthgrid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hinoteku {
namespace {

using namespace std::chrono;

// Default-made PanelColours give this as the cell background, which the tests passing {} for the
// colours rely on.
constexpr Colour kFace{Colour::kButtonFace};
constexpr Colour kText{Colour::kButtonText};
constexpr Colour kRed{Colour::kRed};
constexpr Colour kBlue{Colour::kBlue};

// A day far from every month drawn here, so nothing is marked as today.
constexpr year_month_day kElsewhere = 1999y / January / 1d;

// Reduced to plain strings, a whole month can be compared in one ASSERT_EQ, which prints both
// lists when they differ.
std::vector<std::string> captions(const PanelCells& cells) {
  std::vector<std::string> out;
  for (const CellLook& c : cells) out.push_back(c.caption);
  return out;
}

// The 42 captions of every month of a year as ncal prints them, Sunday first.
std::vector<std::vector<std::string>> ncalYear(int y) {
  // Another locale would print other month names and weekday widths.
  const std::string cmd = "LC_ALL=C ncal -b -h " + std::to_string(y) + " 2>/dev/null";
  // A null pipe, or a shell that finds no ncal, gives no lines, so the function returns an empty
  // list instead of failing. unique_ptr does not call pclose on null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  char buf[256];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  std::vector<std::vector<std::string>> months;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // rfind with position 0 matches only at the start of the line. Such a weekday line heads a
    // block of three months printed side by side.
    if (lines[i].rfind("Su Mo", 0) != 0) continue;
    const std::size_t first = months.size();
    // Three months of 42 empty captions are added at once, so weeks that ncal does not print stay
    // empty.
    months.resize(first + 3, std::vector<std::string>(42));
    for (int week = 0; week < 6 && i + 1 + week < lines.size(); ++week) {
      std::string row = lines[i + 1 + week];
      // Three months of 22 columns make 66. Without the padding, substr would throw on a line that
      // ends before the third month.
      row.resize(66, ' ');
      for (int m = 0; m < 3; ++m) {
        for (int k = 0; k < 7; ++k) {
          // A month is 22 columns wide and a day 3, with the number in the first two. The Saturday
          // of the middle month (m = 1, k = 6) is read at 22 + 18 = 40.
          std::string cell = row.substr(std::size_t(m * 22 + k * 3), 2);
          // " 1" becomes "1". For two blanks the search returns npos, and erasing that many leaves
          // an empty string, the caption of a cell without a day.
          cell.erase(0, cell.find_first_not_of(' '));
          months[first + m][std::size_t(week * 7 + k)] = cell;
        }
      }
    }
  }
  return months;
}

TEST(MonthGrid, MatchesNcalForEveryMonthFrom1900To2400) {
  // One year is read as a probe. Without ncal it holds no months, and the test is skipped rather
  // than failed.
  if (ncalYear(2004).size() != 12) GTEST_SKIP() << "ncal (Debian's ncal package) is not installed";
  for (int y = 1900; y <= 2400; ++y) {
    const auto expected = ncalYear(y);
    ASSERT_EQ(expected.size(), 12u) << y;
    for (unsigned m = 1; m <= 12; ++m) {
      const PanelCells cells = monthCells(year{y} / month{m}, kElsewhere, {}, {});
      // ASSERT stops at the first month that differs, so one wrong rule does not print thousands
      // of lists.
      ASSERT_EQ(captions(cells), expected[m - 1]) << y << "-" << m;
    }
  }
}

// 2100 and 2200 divide by 100 but not by 400 and so have 28 days in February, while 2000 and 2400
// divide by 400 and have 29.
TEST(MonthGrid, FebruaryFollowsTheGregorianLeapRule) {
  const struct {
    int year;
    const char* lastCaption;
  } cases[] = {{2004, "29"}, {2005, "28"}, {2000, "29"}, {2100, "28"}, {2200, "28"}, {2400, "29"}};
  for (const auto& c : cases) {
    const PanelCells cells = monthCells(year{c.year} / February, kElsewhere, {}, {});
    std::string last;
    for (const CellLook& cell : cells) {
      // Empty cells follow the last day, so the last caption that is not empty is the length of
      // the month.
      if (!cell.caption.empty()) last = cell.caption;
    }
    EXPECT_EQ(last, c.lastCaption) << c.year;
  }
}

TEST(MonthGrid, MonthStartingOnSaturdayReachesTheSixthRow) {
  // May 2004 begins on Saturday and has 31 days: cells 6 to 36.
  const PanelCells cells = monthCells(2004y / May, kElsewhere, {}, {});
  EXPECT_EQ(cells[5].caption, "");
  EXPECT_EQ(cells[6].caption, "1");
  EXPECT_EQ(cells[36].caption, "31");
  EXPECT_EQ(cells[37].caption, "");
  // Each cell also says which day it shows, for its spoken name.
  EXPECT_EQ(cells[5].day, 0u);
  EXPECT_EQ(cells[6].day, 1u);
  EXPECT_EQ(cells[36].day, 31u);
  EXPECT_EQ(cells[37].day, 0u);
}

TEST(MonthGrid, EveryCellStartsPlainWithWeekendColours) {
  // The order is background, days with entries, today. Only the background differs from button
  // face here, so it must show in all cells.
  const PanelColours colours{Colour(0x123456), kFace, kFace};
  const PanelCells cells = monthCells(2004y / June, kElsewhere, colours, {});
  for (int i = 0; i < kCellsPerPanel; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[i].back, Colour(0x123456));
    EXPECT_FALSE(cells[i].bold);
    EXPECT_EQ(cells[i].fontSize, 12);
    // Column 0 is Sunday and column 6 Saturday, and cells without a day follow the same rule. June
    // has no Japanese holiday, which would turn a weekday red.
    EXPECT_EQ(cells[i].fore, i % 7 == 0 ? kRed : i % 7 == 6 ? kBlue : kText);
  }
}

struct HolidayCase {
  const char* name;
  year_month month;
  unsigned day;
  bool red;
};

class MonthGridHolidays : public testing::TestWithParam<HolidayCase> {};

TEST_P(MonthGridHolidays, MarksTheDayRed) {
  const HolidayCase& c = GetParam();
  const PanelCells cells = monthCells(c.month, kElsewhere, {}, {});
  const CellLook& cell = cells[std::size_t(cellOfDay(c.month, c.day))];
  // Makes sure the cell is the right one before its colour is judged.
  ASSERT_EQ(cell.caption, std::to_string(c.day));
  if (c.red) {
    EXPECT_EQ(cell.fore, kRed);
  } else {
    // Not red is all that is asked, because the other colour depends on the weekday: 3 January
    // 2026 is a Saturday, 23 December 2026 a Wednesday.
    EXPECT_NE(cell.fore, kRed);
  }
}

// Two cases follow from neighbouring holidays. 3 May 2026 is a Sunday and the 4th and 5th are
// holidays too, so the substitute falls on the 6th. 22 September 2026 lies between the holidays of
// the 21st and 23rd.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonthGridHolidays,
    testing::Values(HolidayCase{"SecondMondayOfMonthStartingMonday", 2007y / January, 8, true},
                    HolidayCase{"SecondMondayOfMonthStartingTuesday", 2002y / October, 14, true},
                    HolidayCase{"SecondMondayOfMonthStartingThursday", 2004y / January, 12, true},
                    HolidayCase{"VernalEquinox2004", 2004y / March, 20, true},
                    HolidayCase{"VernalEquinox2005", 2005y / March, 20, true},
                    HolidayCase{"NotAHolidayAnyMore", 2026y / March, 21, false},
                    HolidayCase{"EmperorsBirthdayMoved", 2026y / December, 23, false},
                    HolidayCase{"EmperorsBirthdayNow", 2026y / February, 23, true},
                    HolidayCase{"MountainDay", 2026y / August, 11, true},
                    HolidayCase{"SubstituteHolidayOnMonday", 2026y / May, 6, true},
                    HolidayCase{"CitizensHoliday", 2026y / September, 22, true},
                    // A holiday on Saturday turns red over the weekend blue.
                    HolidayCase{"HolidayOnSaturday", 2026y / January, 3, false},
                    HolidayCase{"CultureDayOnSaturday", 2029y / November, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MonthGrid, DaysWithEntriesTakeTheScheduledColour) {
  const PanelColours colours{Colour(0x111111), Colour(0x00FF00), kFace};
  // Short, non-numeric and empty keys are mixed in with good ones and must not disturb them. April
  // 2004 starts on Thursday, cell 4, so day 31 falls in cell 34.
  const PanelCells cells = monthCells(
      2004y / April, kElsewhere, colours,
      {"20040406", "20040430", "2004043", "200404xy", "", "20040431"});
  EXPECT_EQ(cells[std::size_t(cellOfDay(2004y / April, 6))].back, Colour(0x00FF00));
  EXPECT_EQ(cells[std::size_t(cellOfDay(2004y / April, 30))].back, Colour(0x00FF00));
  // The day after a marked one keeps the background, which would show a shift by one cell.
  EXPECT_EQ(cells[std::size_t(cellOfDay(2004y / April, 7))].back, Colour(0x111111));
  // A stored day past the month's end marks the empty cell where it would fall.
  const CellLook& after = cells[std::size_t(cellOfDay(2004y / April, 31))];
  EXPECT_EQ(after.caption, "");
  EXPECT_EQ(after.back, Colour(0x00FF00));
}

// What a screen reader says comes from these, whatever the colours: the
// defaults (button face for entries and today) still name both.
TEST(MonthGrid, CellsSayTheirHolidayTheirEntriesAndToday) {
  const year_month_day today = 2027y / January / 20d;
  const PanelCells cells = monthCells(2027y / January, today, {}, {"20270111", "20270120"});
  const auto at = [&](unsigned d) -> const CellLook& {
    return cells[std::size_t(cellOfDay(2027y / January, d))];
  };
  EXPECT_EQ(at(1).holiday, "元日");
  EXPECT_EQ(at(11).holiday, "成人の日");
  EXPECT_TRUE(at(11).hasEntries);
  EXPECT_FALSE(at(11).isToday);
  EXPECT_EQ(at(20).holiday, "");
  EXPECT_TRUE(at(20).hasEntries);
  EXPECT_TRUE(at(20).isToday);
  EXPECT_EQ(at(20).back, kFace);
  EXPECT_FALSE(at(12).hasEntries);
  // The same day number in another month is not today: the whole date counts.
  EXPECT_FALSE(monthCells(2027y / February, today, {}, {})[std::size_t(
                   cellOfDay(2027y / February, 20))].isToday);
}

TEST(MonthGrid, DaysPastThePanelAreIgnored) {
  // May 2004 starts on Saturday: day 37 would be cell 42, outside the panel.
  const PanelCells cells = monthCells(2004y / May, kElsewhere, {}, {"20040599", "20040537"});
  for (const CellLook& c : cells) EXPECT_EQ(c.back, kFace);
}

TEST(MonthGrid, TodayIsMarkedOnlyInItsMonthAndOverTheEntriesColour) {
  const PanelColours colours{Colour(0x111111), Colour(0x222222), Colour(0x333333)};
  const year_month_day today = 2004y / April / 6d;
  // April 2004 starts in cell 4, so the 6th is cell 4 + 5 = 9.
  const std::size_t cell = std::size_t(cellOfDay(2004y / April, 6));

  EXPECT_EQ(monthCells(2004y / April, today, colours, {"20040406"})[cell].back,
            Colour(0x333333));
  // Same month and day a year later: the entries colour shows, not the one for today.
  EXPECT_EQ(monthCells(2005y / April, today, colours,
                       {"20050406"})[std::size_t(cellOfDay(2005y / April, 6))].back,
            Colour(0x222222));

  // Button face means "do not mark today": the cell keeps what it had.
  const PanelColours unmarked{Colour(0x111111), Colour(0x222222), kFace};
  EXPECT_EQ(monthCells(2004y / April, today, unmarked, {"20040406"})[cell].back,
            Colour(0x222222));
  EXPECT_EQ(monthCells(2004y / April, today, unmarked, {})[cell].back, Colour(0x111111));
}

}  // namespace
}  // namespace hinoteku
