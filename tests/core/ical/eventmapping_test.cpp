#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ical/eventmapping.h"

namespace hinoteku::ical {
namespace {

using namespace std::chrono;

struct RowCase {
  const char* name;
  const char* date;
  const char* start;
  const char* end;
  // nullopt where the row has no valid event; the row is then refused as a whole, not repaired.
  std::optional<RowEvent> event;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class RowToEvent : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowToEvent, MakesTheEventOrNone) {
  EXPECT_EQ(eventOfRow(GetParam().date, GetParam().start, GetParam().end), GetParam().event);
}

// 1230 becomes 12 * 60 + 30 = 750. 2400 is 1440 and is valid as an end but not as a start. The
// whole-day flag belongs to 0000 to 2400; 0000 to 0000 is a timed event without length. An end
// equal to the start is accepted, an earlier one is not. Eight digits do not make a date: 31 April
// and 29 February 2023 are refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowToEvent,
    ::testing::Values(
        RowCase{"timed", "20040406", "1000", "1230", RowEvent{2004y / April / 6d, false, 600, 750}},
        RowCase{"whole_day", "20040406", "0000", "2400", RowEvent{2004y / April / 6d, true, 0, 1440}},
        RowCase{"to_end_of_day", "20041231", "2200", "2400",
                RowEvent{2004y / December / 31d, false, 1320, 1440}},
        RowCase{"odd_minutes", "20240229", "1015", "1059", RowEvent{2024y / February / 29d, false, 615, 659}},
        RowCase{"no_length", "20040406", "0000", "0000", RowEvent{2004y / April / 6d, false, 0, 0}},
        RowCase{"day_31_of_april", "20040431", "1000", "1100", std::nullopt},
        RowCase{"february_29_of_2023", "20230229", "1000", "1100", std::nullopt},
        RowCase{"month_13", "20041306", "1000", "1100", std::nullopt},
        RowCase{"short_date", "2004046", "1000", "1100", std::nullopt},
        RowCase{"start_2400", "20040406", "2400", "2400", std::nullopt},
        RowCase{"minute_60", "20040406", "1060", "1100", std::nullopt},
        RowCase{"hour_25", "20040406", "1000", "2500", std::nullopt},
        RowCase{"letters", "20040406", "10:0", "1100", std::nullopt},
        RowCase{"empty", "", "", "", std::nullopt},
        RowCase{"ends_before_start", "20040406", "1200", "1000", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The ends of the span are a day and a minute of that day, so midnight at the end of 6 April is
// written as 7 April, minute 0.
struct SpanCase {
  const char* name;
  LocalTime start;
  LocalTime end;
  std::vector<DayRow> rows;
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class SpanToRows : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanToRows, SplitsAsTheEditorDoes) {
  EXPECT_EQ(rowsOfSpan(GetParam().start, GetParam().end), GetParam().rows);
}

// 10:00 on 6 April to 12:30 on 8 April gives three rows: the first runs to 2400, the middle one
// covers its day, the last starts at 0000. An end at minute 0 adds no row for its own day, since
// the row before already reaches 2400. A span without length is the exception and keeps its single
// row, even at midnight.
INSTANTIATE_TEST_SUITE_P(
    Spans, SpanToRows,
    ::testing::Values(
        SpanCase{"one_day", {2004y / April / 6d, 600}, {2004y / April / 6d, 750},
                 {{"20040406", "1000", "1230"}}},
        SpanCase{"three_days",
                 {2004y / April / 6d, 600},
                 {2004y / April / 8d, 750},
                 {{"20040406", "1000", "2400"}, {"20040407", "0000", "2400"}, {"20040408", "0000", "1230"}}},
        SpanCase{"over_the_year_end",
                 {2004y / December / 31d, 1320},
                 {2005y / January / 2d, 540},
                 {{"20041231", "2200", "2400"}, {"20050101", "0000", "2400"}, {"20050102", "0000", "0900"}}},
        SpanCase{"ends_at_midnight", {2004y / April / 6d, 1320}, {2004y / April / 7d, 0},
                 {{"20040406", "2200", "2400"}}},
        SpanCase{"midnight_to_midnight_two_days",
                 {2024y / February / 28d, 0},
                 {2024y / March / 1d, 0},
                 {{"20240228", "0000", "2400"}, {"20240229", "0000", "2400"}}},
        SpanCase{"no_length", {2004y / April / 6d, 615}, {2004y / April / 6d, 615},
                 {{"20040406", "1015", "1015"}}},
        SpanCase{"midnight_no_length", {2004y / April / 6d, 0}, {2004y / April / 6d, 0},
                 {{"20040406", "0000", "0000"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The end day is excluded, as in iCalendar's all-day events. 28 February to 1 March 2024 gives two
// rows because of the leap day.
TEST(DaysToRows, OneWholeDayRowPerDayTheLastExcluded) {
  EXPECT_EQ(rowsOfDays(2024y / February / 28d, 2024y / March / 1d),
            (std::vector<DayRow>{{"20240228", "0000", "2400"}, {"20240229", "0000", "2400"}}));
  EXPECT_EQ(rowsOfDays(2024y / December / 31d, 2025y / January / 1d),
            (std::vector<DayRow>{{"20241231", "0000", "2400"}}));
  // An end not after the start still gives the day itself.
  EXPECT_EQ(rowsOfDays(2024y / June / 1d, 2024y / June / 1d),
            (std::vector<DayRow>{{"20240601", "0000", "2400"}}));
}

TEST(ImportedContent, FlagAndNotesFallBackAsTheEditorStoresThem) {
  EXPECT_EQ(flagOf("3"), "3");
  for (const char* odd : {"0", "5", "12", "", "x"}) EXPECT_EQ(flagOf(odd), "1") << odd;
  // A null pointer stands for a missing value and gets the same fallback as an unusable one.
  EXPECT_EQ(flagOf(nullptr), "1");
  // Missing and empty notes both become a single space, which the tool tip of a row treats as no
  // notes.
  EXPECT_EQ(notesOf(nullptr), " ");
  EXPECT_EQ(notesOf(""), " ");
  EXPECT_EQ(notesOf("メモ"), "メモ");
}

}  // namespace
}  // namespace hinoteku::ical
