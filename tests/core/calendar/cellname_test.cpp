/*
 * Checks the spoken-style Japanese text for a day cell and for the pair of months on show. A table
 * of cases runs through one parameterised test, which compares whole strings, so the order of the
 * parts is fixed too: date and weekday, then the holiday, then 予定あり, then 今日. Separate tests take
 * a name from the holiday table and cover month pairs.
 */
#include "calendar/cellname.h"

#include <gtest/gtest.h>

#include <ostream>

#include "calendar/holidays.h"

namespace hinoteku {
namespace {

using namespace std::chrono;

struct NameCase {
  const char* name;
  year_month_day date;
  const char* holiday;
  bool hasEntries;
  bool isToday;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; otherwise failures show the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DayCellName : public testing::TestWithParam<NameCase> {};

TEST_P(DayCellName, SaysTheDateAndWhatTheColoursSay) {
  const NameCase& c = GetParam();
  EXPECT_EQ(dayCellName(c.date, c.holiday, c.hasEntries, c.isToday).toStdString(), c.expected);
}

// The last argument turns each name into part of a test name, so names must be unique and hold
// only letters and digits. NoDate has both flags set, yet a day that does not exist must give an
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Cells, DayCellName,
    testing::Values(
        NameCase{"PlainWeekday", 2004y / April / 6d, "", false, false, "2004年4月6日 火曜日"},
        NameCase{"HolidayWithEntries", 2027y / January / 11d, "成人の日", true, false,
                 "2027年1月11日 月曜日 祝日 成人の日 予定あり"},
        NameCase{"TodayWithEntries", 2004y / April / 6d, "", true, true,
                 "2004年4月6日 火曜日 予定あり 今日"},
        NameCase{"TodayOnAHoliday", 2027y / January / 1d, "元日", false, true,
                 "2027年1月1日 金曜日 祝日 元日 今日"},
        NameCase{"Saturday", 2004y / April / 10d, "", false, false, "2004年4月10日 土曜日"},
        NameCase{"Sunday", 2004y / April / 11d, "", false, false, "2004年4月11日 日曜日"},
        NameCase{"SubstituteHoliday", 2027y / March / 22d, "振替休日", false, false,
                 "2027年3月22日 月曜日 祝日 振替休日"},
        NameCase{"LeapDay", 2004y / February / 29d, "", false, false, "2004年2月29日 日曜日"},
        NameCase{"YearOne", 1y / January / 1d, "", false, false, "1年1月1日 月曜日"},
        NameCase{"LastDay", 9999y / December / 31d, "", false, false, "9999年12月31日 金曜日"},
        NameCase{"NoDate", 2005y / February / 29d, "", true, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The names the cells carry come from the holiday table itself.
TEST(DayCellNameOfHolidays, TakesTheHolidaysOwnName) {
  const auto name = holidayName(2027y / January / 11d);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(dayCellName(2027y / January / 11d, *name, false, false).toStdString(),
            "2027年1月11日 月曜日 祝日 成人の日");
}

TEST(ShownMonthsName, SaysBothMonthsAcrossAYearEnd) {
  EXPECT_EQ(shownMonthsName(2027y / January, 2027y / February).toStdString(), "2027年1月と2027年2月");
  EXPECT_EQ(shownMonthsName(2026y / December, 2027y / January).toStdString(), "2026年12月と2027年1月");
  // One invalid month empties the whole text, even though the other is valid.
  EXPECT_EQ(shownMonthsName(2027y / month{13}, 2028y / January).toStdString(), "");
}

}  // namespace
}  // namespace hinoteku
