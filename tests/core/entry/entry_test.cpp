/*
 * Follows an entry from the editor's fields to the rows that are stored, and back. validateEntry
 * turns the fields into an EntryToSave, one DayRow per day plus a shared content, or into a
 * message; checkEntry also names the field at fault. On the way, days past a month's end are
 * carried into the next month, as carriedDate does, and the period is spread over its days, as
 * splitOverDays does. fieldsOfEntry goes the other way, from a stored row to the fields. Most
 * tests are tables of named cases, many of them starting from validFields.
 */
#include "entry/entry.h"

#include "calendar/textforms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace hinoteku {

// Found by gtest through the type's namespace.
void PrintTo(const DayRow& r, std::ostream* os) {
  *os << r.date << " " << r.start << "-" << r.end;
}

namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// ---- The split over days -------------------------------------------------

struct SplitCase {
  // Becomes part of the test's name, so gtest needs it to be unique and made of letters, digits or
  // underscores.
  const char* name;
  year_month_day start;
  const char* startTime;
  year_month_day end;
  const char* endTime;
  // Number of days touched, both ends included.
  std::size_t count;
  // The first rows and the last rows, as far as the case spells them out.
  std::vector<DayRow> head;
  // Left empty where head already lists all rows, or where the middle and end are covered by the
  // loop in the test.
  std::vector<DayRow> tail;
};

class SplitOverDays : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitOverDays, WritesOneRowPerDay) {
  const SplitCase& c = GetParam();
  const std::vector<DayRow> rows = splitOverDays(c.start, c.startTime, c.end, c.endTime);
  // The three size checks must stop the test, because the iterator arithmetic below would leave
  // the vector if there were fewer rows than the case spells out.
  ASSERT_EQ(rows.size(), c.count);
  ASSERT_LE(c.head.size(), rows.size());
  ASSERT_LE(c.tail.size(), rows.size());
  EXPECT_THAT(std::vector<DayRow>(rows.begin(), rows.begin() + long(c.head.size())),
              ElementsAreArray(c.head));
  EXPECT_THAT(std::vector<DayRow>(rows.end() - long(c.tail.size()), rows.end()),
              ElementsAreArray(c.tail));

  // Every day from start to end once, in order, each whole day but the ends.
  sys_days day{c.start};
  // sys_days counts real days, so adding one crosses month ends, year ends and leap days without
  // any rule written in the test.
  for (std::size_t i = 0; i < rows.size(); ++i, day += days{1}) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    EXPECT_EQ(rows[i].date, dateKey(year_month_day{day}));
    // Only the first row keeps the typed start and only the last the typed end. A single row is
    // both, so it gets both: 1000 to 1230 stays as it is.
    EXPECT_EQ(rows[i].start, i == 0 ? c.startTime : "0000");
    EXPECT_EQ(rows[i].end, i + 1 == rows.size() ? c.endTime : "2400");
  }
}

const SplitCase kSplitCases[] = {
    {"ThreeDaysInApril", 2004y / April / 6d, "1000", 2004y / April / 8d, "1230", 3,
     {{"20040406", "1000", "2400"}, {"20040407", "0000", "2400"}, {"20040408", "0000", "1230"}},
     {}},
    {"AcrossTheYearEnd", 2004y / December / 31d, "2200", 2005y / January / 2d, "0900", 3,
     {{"20041231", "2200", "2400"}, {"20050101", "0000", "2400"}, {"20050102", "0000", "0900"}},
     {}},
    {"AcrossAMonthEnd", 2004y / April / 30d, "2230", 2004y / May / 1d, "0130", 2,
     {{"20040430", "2230", "2400"}, {"20040501", "0000", "0130"}}, {}},
    {"LeapFebruary2004", 2004y / February / 28d, "1200", 2004y / March / 1d, "1200", 3,
     {{"20040228", "1200", "2400"}, {"20040229", "0000", "2400"}, {"20040301", "0000", "1200"}},
     {}},
    {"CommonFebruary2003", 2003y / February / 28d, "1200", 2003y / March / 1d, "1200", 2,
     {{"20030228", "1200", "2400"}, {"20030301", "0000", "1200"}}, {}},
    {"CenturyNotLeap2100", 2100y / February / 28d, "1200", 2100y / March / 1d, "1200", 2,
     {{"21000228", "1200", "2400"}, {"21000301", "0000", "1200"}}, {}},
    {"FourHundredLeap2000", 2000y / February / 28d, "1200", 2000y / March / 1d, "1200", 3,
     {{"20000228", "1200", "2400"}, {"20000229", "0000", "2400"}, {"20000301", "0000", "1200"}},
     {}},
    {"StartsOnLeapDay", 2004y / February / 29d, "0900", 2004y / March / 1d, "0900", 2,
     {{"20040229", "0900", "2400"}, {"20040301", "0000", "0900"}}, {}},
    {"WholeLeapYear", 2004y / January / 1d, "0000", 2004y / December / 31d, "2400", 366,
     {{"20040101", "0000", "2400"}},
     {{"20041230", "0000", "2400"}, {"20041231", "0000", "2400"}}},
    {"WholeCommonYear", 2005y / January / 1d, "0000", 2005y / December / 31d, "2400", 365,
     {{"20050101", "0000", "2400"}}, {{"20051231", "0000", "2400"}}},
    {"YearHoldingALeapDay", 2003y / June / 1d, "0800", 2004y / May / 31d, "1700", 366,
     {{"20030601", "0800", "2400"}}, {{"20040530", "0000", "2400"}, {"20040531", "0000", "1700"}}},
    {"SingleDay", 2004y / April / 6d, "1000", 2004y / April / 6d, "1230", 1,
     {{"20040406", "1000", "1230"}}, {}},
    {"SingleWholeDayTo2400", 2004y / April / 6d, "0000", 2004y / April / 6d, "2400", 1,
     {{"20040406", "0000", "2400"}}, {}},
    {"TwoDaysEndingAt2400", 2004y / April / 6d, "2200", 2004y / April / 7d, "2400", 2,
     {{"20040406", "2200", "2400"}, {"20040407", "0000", "2400"}}, {}},
};

// The lambda names each test after its case instead of its index, so a failure shows which span
// broke.
INSTANTIATE_TEST_SUITE_P(Entries, SplitOverDays, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The right number of rows could still hide a doubled or missing day, so the leap day itself is
// counted: once in 2004, never in 2100.
TEST(SplitOverDaysInYear, LeapSpanHoldsFebruaryTheTwentyNinth) {
  const auto rows =
      splitOverDays(2004y / January / 1d, "0000", 2004y / December / 31d, "2400");
  int leapDays = 0;
  // The comparison adds 1 for each match and 0 otherwise.
  for (const DayRow& r : rows) leapDays += r.date == "20040229";
  EXPECT_EQ(leapDays, 1);
  const auto common =
      splitOverDays(2100y / January / 1d, "0000", 2100y / December / 31d, "2400");
  EXPECT_EQ(common.size(), 365u);
  for (const DayRow& r : common) EXPECT_NE(r.date, "21000229");
}

// ---- Dates past the month's end ------------------------------------------

struct CarryCase {
  // Year, month and day as they can be picked in the editor, where a day may not exist in its
  // month.
  int year;
  unsigned month, day;
  const char* key;
};

class CarriedDate : public ::testing::TestWithParam<CarryCase> {};

TEST_P(CarriedDate, IsTheRealDate) {
  const CarryCase& c = GetParam();
  // Days past the end count on into the next month. February 2004 has 29 days, so the 31st is 31 -
  // 29 = 2 March; in 2003 the 29th is 1 March.
  const year_month_day d = carriedDate(c.year, c.month, c.day);
  // year_month_day can hold an impossible date without complaint, so this has to be asked for.
  EXPECT_TRUE(d.ok());
  EXPECT_EQ(dateKey(d), c.key);
}

INSTANTIATE_TEST_SUITE_P(Days, CarriedDate,
                         ::testing::Values(CarryCase{2004, 4, 30, "20040430"},
                                           CarryCase{2004, 4, 31, "20040501"},
                                           CarryCase{2004, 2, 29, "20040229"},
                                           CarryCase{2004, 2, 31, "20040302"},
                                           CarryCase{2003, 2, 29, "20030301"},
                                           CarryCase{2100, 2, 29, "21000301"},
                                           CarryCase{2000, 2, 30, "20000301"},
                                           CarryCase{2004, 12, 31, "20041231"},
                                           CarryCase{2004, 1, 5, "20040105"},
                                           CarryCase{1990, 6, 15, "19900615"}));

// ---- Validation ----------------------------------------------------------

const QString kNoDate = QStringLiteral("日付が入力されていません。");
const QString kNoTime = QStringLiteral("時間が正しく設定されていません。設定してください。");
const QString kNoText = QStringLiteral("予定内容が入力されていません。入力してください。");
// Covers a period of no length as well as one that ends before it starts.
const QString kBadPeriod = QStringLiteral(
    "期間が正しくに設定されていません。期間がないかもしくは逆転しています。再設定してください。");

// 2004/04/06 10:00 to 12:30, "会議": a valid entry for the cases to break.
EditorFields validFields() {
  // Notes and colour index keep their defaults; EmptyNotesBecomeOneSpace relies on the empty
  // notes.
  EditorFields f;
  // Start year, month and day, then the same for the end. Cases change single parts by index, so
  // date[5] is the end day.
  f.date = {"2004", "04", "06", "2004", "04", "06"};
  // Start hour and minute, then end hour and minute.
  f.time = {"10", "00", "12", "30"};
  f.text = QStringLiteral("会議");
  return f;
}

struct RejectCase {
  const char* name;
  // Applied to a fresh copy of validFields, so no case sees the changes of another.
  std::function<void(EditorFields&)> change;
  QString message;
  // A faulty period has no single wrong field; its cases expect D(3), the end year, which is the
  // first field of the end.
  EditorField field;  // where the person is sent back to
};

// D takes 0 to 5 and T takes 0 to 3, the same indices as the date and time arrays of EditorFields.
constexpr EditorField D(int i) { return {EditorField::Group::Date, i}; }
constexpr EditorField T(int i) { return {EditorField::Group::Time, i}; }
constexpr EditorField kText{EditorField::Group::Text, 0};

class ValidateRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ValidateRejects, WithItsMessage) {
  EditorFields f = validFields();
  GetParam().change(f);
  // Both functions are run on the same fields, so a change to the message or order of checks in
  // just one of them fails here.
  const auto result = validateEntry(f);
  ASSERT_TRUE(std::holds_alternative<QString>(result));
  EXPECT_EQ(std::get<QString>(result), GetParam().message);
  const auto checked = checkEntry(f);
  ASSERT_TRUE(std::holds_alternative<EntryFault>(checked));
  EXPECT_EQ(std::get<EntryFault>(checked).message, GetParam().message);
  EXPECT_EQ(std::get<EntryFault>(checked).field, GetParam().field);
}

// Assigning {} leaves all four time texts empty.
void clearTimes(EditorFields& f) { f.time = {}; }
// Ends at 10:00 after starting at 12:30 on the same day, so the period check fails while the time
// fields are all filled.
void reverse(EditorFields& f) { f.time = {"12", "30", "10", "00"}; }

// Each case leaves every later check failing as well, so it shows the order.
const RejectCase kRejectCases[] = {
    {"EverythingEmpty", [](EditorFields& f) { f = EditorFields{}; }, kNoDate, D(0)},
    {"StartYear", [](EditorFields& f) { f.date[0].clear(); clearTimes(f); f.text.clear(); },
     kNoDate, D(0)},
    {"StartMonth", [](EditorFields& f) { f.date[1].clear(); clearTimes(f); }, kNoDate, D(1)},
    {"StartDay", [](EditorFields& f) { f.date[2].clear(); f.text.clear(); }, kNoDate, D(2)},
    {"EndYear", [](EditorFields& f) { f.date[3].clear(); reverse(f); }, kNoDate, D(3)},
    {"EndMonth", [](EditorFields& f) { f.date[4].clear(); }, kNoDate, D(4)},
    {"EndDay", [](EditorFields& f) { f.date[5].clear(); clearTimes(f); }, kNoDate, D(5)},
    {"StartHour", [](EditorFields& f) { f.time[0].clear(); f.text.clear(); }, kNoTime, T(0)},
    {"StartMinute", [](EditorFields& f) { f.time[1].clear(); }, kNoTime, T(1)},
    {"EndHour", [](EditorFields& f) { f.time[2].clear(); f.text.clear(); }, kNoTime, T(2)},
    {"EndMinute", [](EditorFields& f) { f.time[3].clear(); }, kNoTime, T(3)},
    {"AllTimesBeforeText", [](EditorFields& f) { clearTimes(f); f.text.clear(); }, kNoTime, T(0)},
    {"TextBeforePeriod", [](EditorFields& f) { reverse(f); f.text.clear(); }, kNoText, kText},
    {"EqualPeriod", [](EditorFields& f) { f.time = {"10", "00", "10", "00"}; }, kBadPeriod, D(3)},
    {"ReversedTimes", [](EditorFields& f) { reverse(f); }, kBadPeriod, D(3)},
    {"ReversedByHalfAnHour", [](EditorFields& f) { f.time = {"10", "30", "10", "00"}; },
     kBadPeriod, D(3)},
    {"ReversedDays", [](EditorFields& f) { f.date[5] = "05"; }, kBadPeriod, D(3)},
    {"ReversedMonths",
     [](EditorFields& f) { f.date[4] = "03"; f.date[5] = "30"; }, kBadPeriod, D(3)},
    {"ReversedYears", [](EditorFields& f) { f.date[3] = "2003"; }, kBadPeriod, D(3)},
    // 04/31 is 1 May: 10:00 then is after 1 May 09:00, though its text sorts first.
    {"CarriedStartAfterEnd",
     [](EditorFields& f) {
       // Each end has to be carried before the two are compared. As text 20040431 sorts before
       // 20040501, yet both are 1 May, and 10:00 to 09:00 runs backwards.
       f.date = {"2004", "04", "31", "2004", "05", "01"};
       f.time = {"10", "00", "09", "00"};
     },
     kBadPeriod, D(3)},
    {"CarriedStartEqualsEnd",
     [](EditorFields& f) {
       // Both ends are 1 May 10:00 once carried, which is a period of no length.
       f.date = {"2004", "04", "31", "2004", "05", "01"};
       f.time = {"10", "00", "10", "00"};
     },
     kBadPeriod, D(3)},
    {"CarriedEndBeforeStart",
     [](EditorFields& f) {
       // Here it is the end that needs carrying: 31 April is 1 May, and its 09:00 comes before the
       // start at 10:00.
       f.date = {"2004", "05", "01", "2004", "04", "31"};
       f.time = {"10", "00", "09", "00"};
     },
     kBadPeriod, D(3)},
    {"EndAtMidnightOfStart",
     [](EditorFields& f) { f.time = {"10", "00", "00", "00"}; }, kBadPeriod, D(3)},
    // 24 ends a day only at minute 00.
    {"EndTwentyFourThirty", [](EditorFields& f) { f.time = {"10", "00", "24", "30"}; }, kNoTime, T(3)},
    {"EndTwentyFourThirtyOfASpan",
     [](EditorFields& f) {
       // The dates are in order and the span is long, so nothing but the rule for hour 24 can
       // refuse this.
       f.date = {"2004", "04", "06", "2004", "04", "08"};
       // The person is sent to the minute, T(3), since hour 24 is fine by itself.
       f.time = {"10", "00", "24", "30"};
     },
     kNoTime, T(3)},
    {"TwentyFourThirtyBeforeText",
     [](EditorFields& f) { f.time = {"10", "00", "24", "30"}; f.text.clear(); }, kNoTime, T(3)},
    // Text that shows nothing is no text.
    {"HalfWidthSpaces", [](EditorFields& f) { f.text = QStringLiteral("   "); }, kNoText, kText},
    {"FullWidthSpaces", [](EditorFields& f) { f.text = QStringLiteral("\u3000\u3000"); }, kNoText, kText},
    {"TabsAndSpaces", [](EditorFields& f) { f.text = QStringLiteral("\t \u3000\t"); }, kNoText, kText},
    {"SpacesBeforePeriod",
     [](EditorFields& f) { f.text = QStringLiteral(" \u3000"); reverse(f); }, kNoText, kText},
};

INSTANTIATE_TEST_SUITE_P(Fields, ValidateRejects, ::testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AcceptCase {
  const char* name;
  // Same order as in EditorFields: the three parts of the start, then those of the end.
  std::array<QString, 6> date;
  std::array<QString, 4> time;
  // All rows in order, with real dates even where the fields name a day that does not exist.
  std::vector<DayRow> rows;
};

class ValidateAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(ValidateAccepts, StoresRealDates) {
  // Supplies the text, without which each case would be refused before its dates are looked at.
  EditorFields f = validFields();
  f.date = GetParam().date;
  f.time = GetParam().time;
  const auto result = validateEntry(f);
  // The message is fetched only when the assertion fails. On success the variant holds no QString,
  // and std::get would throw.
  ASSERT_TRUE(std::holds_alternative<EntryToSave>(result))
      << std::get<QString>(result).toStdString();
  EXPECT_THAT(std::get<EntryToSave>(result).rows, ElementsAreArray(GetParam().rows));
}

// Carrying comes before the split. In 2004, 28 February to "31 February" ends on 2 March, which
// gives four rows, with the leap day among them.
INSTANTIATE_TEST_SUITE_P(
    Fields, ValidateAccepts,
    ::testing::Values(
        AcceptCase{"OneDay",
                   {"2004", "04", "06", "2004", "04", "06"},
                   {"10", "00", "12", "30"},
                   {{"20040406", "1000", "1230"}}},
        AcceptCase{"ToTheEndOfTheDay",
                   {"2004", "04", "06", "2004", "04", "06"},
                   {"00", "00", "24", "00"},
                   {{"20040406", "0000", "2400"}}},
        AcceptCase{"HalfAnHour",
                   {"2004", "04", "06", "2004", "04", "06"},
                   {"23", "30", "24", "00"},
                   {{"20040406", "2330", "2400"}}},
        AcceptCase{"ThirtyFirstOfAprilIsFirstOfMay",
                   {"2004", "04", "31", "2004", "05", "01"},
                   {"09", "00", "10", "00"},
                   {{"20040501", "0900", "1000"}}},
        AcceptCase{"ThirtyFirstOfAprilStartsASpan",
                   {"2004", "04", "31", "2004", "05", "02"},
                   {"22", "00", "09", "00"},
                   {{"20040501", "2200", "2400"}, {"20040502", "0000", "0900"}}},
        AcceptCase{"ThirtyFirstOfFebruaryEndsASpan",
                   {"2004", "02", "28", "2004", "02", "31"},
                   {"22", "00", "09", "00"},
                   {{"20040228", "2200", "2400"},
                    {"20040229", "0000", "2400"},
                    {"20040301", "0000", "2400"},
                    {"20040302", "0000", "0900"}}},
        AcceptCase{"TwentyNinthOfFebruary2100",
                   {"2100", "02", "29", "2100", "02", "29"},
                   {"10", "00", "11", "00"},
                   {{"21000301", "1000", "1100"}}},
        AcceptCase{"AcrossTheYearEnd",
                   {"2004", "12", "31", "2005", "01", "02"},
                   {"22", "00", "09", "00"},
                   {{"20041231", "2200", "2400"},
                    {"20050101", "0000", "2400"},
                    {"20050102", "0000", "0900"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateContent, EmptyNotesBecomeOneSpace) {
  EditorFields f = validFields();
  const auto empty = validateEntry(f);
  ASSERT_TRUE(std::holds_alternative<EntryToSave>(empty));
  // Empty notes are never stored as an empty text; the single space stands for them, as in the
  // stored rows further down.
  EXPECT_EQ(std::get<EntryToSave>(empty).content.notes, " ");
  EXPECT_EQ(std::get<EntryToSave>(empty).content.text, "会議");

  f.notes = QStringLiteral("資料を持参\n二行目");
  const auto written = validateEntry(f);
  ASSERT_TRUE(std::holds_alternative<EntryToSave>(written));
  // Notes with something in them keep their line breaks.
  EXPECT_EQ(std::get<EntryToSave>(written).content.notes, "資料を持参\n二行目");
}

TEST(ValidateContent, TextWithSpacesAroundWordsIsStoredAsTyped) {
  // Blank characters decide only whether a text is accepted. Once it holds a word, the half-width
  // and full-width spaces and tabs around and inside it are stored too.
  for (const QString& typed : {QStringLiteral("  会議  "), QStringLiteral("\u3000会議\u3000資料\t"),
                               QStringLiteral("\t会 議")}) {
    EditorFields f = validFields();
    f.text = typed;
    const auto result = validateEntry(f);
    ASSERT_TRUE(std::holds_alternative<EntryToSave>(result)) << typed.toStdString();
    EXPECT_EQ(std::get<EntryToSave>(result).content.text, typed.toStdString());
  }
}

TEST(ShownLength, WholeUnlessALineIsTooLong) {
  // The limit counts UTF-16 units, so this one character takes two places.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x85");  // two UTF-16 units
  const struct {
    const char* name;
    QString text;
    // Units shown from the start of the text, over all lines, newlines included.
    qsizetype shown;
  } cases[] = {
      {"empty", QString(), 0},
      {"short", QStringLiteral("会議"), 2},
      {"a line at the limit", QString(10, QLatin1Char('a')), 10},
      {"a line past the limit", QString(11, QLatin1Char('a')), 10},
      {"short lines, long in all", QString(QStringLiteral("abcdefghi\n")).repeated(100), 1000},
      {"the second line too long", QStringLiteral("abc\n") + QString(20, QLatin1Char('b')), 14},
      {"a line of exactly the limit then a newline", QString(10, QLatin1Char('c')) + "\nx", 12},
      {"a character of two units across the cut", QString(9, QLatin1Char('d')) + emoji + "e", 9},
  };
  for (const auto& c : cases) {
    // The limit of 10 holds for each line, not the whole text: a hundred lines of nine letters
    // show in full. With "abc\n" before a long line, 4 + 10 = 14 units show. Nine letters and the
    // emoji would need 11 units, and a cut at 10 would split the emoji, so 9 show.
    EXPECT_EQ(shownLength(c.text, 10), c.shown) << c.name;
  }
}

TEST(ValidateContent, FlagIsOnePlusTheOptionIndex) {
  for (int index = 0; index < 4; ++index) {
    EditorFields f = validFields();
    f.colourIndex = index;
    const auto result = validateEntry(f);
    ASSERT_TRUE(std::holds_alternative<EntryToSave>(result));
    // Indices 0 to 3 are stored as the texts "1" to "4"; flagIndex is the way back.
    EXPECT_EQ(std::get<EntryToSave>(result).content.flag, std::to_string(index + 1));
  }
}

TEST(ValidateContent, EveryRowOfASpanCarriesTheSameContent) {
  EditorFields f = validFields();
  // Moves the end from the 6th to the 8th, which makes three rows out of the valid one-day entry.
  f.date[5] = "08";
  f.colourIndex = 2;
  f.notes = QStringLiteral("メモ");
  const auto result = validateEntry(f);
  ASSERT_TRUE(std::holds_alternative<EntryToSave>(result));
  const EntryToSave& e = std::get<EntryToSave>(result);
  // The content is held once beside the rows, not in them, so the rows carry dates and times
  // alone.
  EXPECT_THAT(e.rows, ElementsAre(DayRow{"20040406", "1000", "2400"},
                                  DayRow{"20040407", "0000", "2400"},
                                  DayRow{"20040408", "0000", "1230"}));
  EXPECT_EQ(e.content.text, "会議");
  EXPECT_EQ(e.content.notes, "メモ");
  EXPECT_EQ(e.content.flag, "3");
}

// ---- A stored row back in the fields -------------------------------------

TEST(FlagIndex, OnlyOneToFourNameAColour) {
  // A flag is exactly one character from 1 to 4. "12" and " 1" show that the text is matched
  // whole, neither cut nor trimmed.
  const struct {
    const char* flag;
    std::optional<int> index;
  } cases[] = {
      {"1", 0}, {"2", 1}, {"4", 3}, {"0", std::nullopt}, {"5", std::nullopt},
      {"", std::nullopt}, {"12", std::nullopt}, {" 1", std::nullopt}, {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(flagIndex(c.flag), c.index) << '"' << c.flag << '"';
}

struct ShownCase {
  const char* name;
  // Number, date key, start, end, text, notes and flag, in that order. The number has no place in
  // the fields and is not compared.
  StoredEntry stored;
  // A stored row has one date, so the start and end halves are the same.
  std::array<const char*, 6> date;
  std::array<const char*, 4> time;
  // Zero also where the flag names no colour, since the editor has to show some choice.
  int colourIndex;
};

class FieldsOfEntry : public ::testing::TestWithParam<ShownCase> {};

TEST_P(FieldsOfEntry, ShowsTheStoredRow) {
  const ShownCase& c = GetParam();
  const EditorFields f = fieldsOfEntry(c.stored);
  for (std::size_t i = 0; i < f.date.size(); ++i) EXPECT_EQ(f.date[i], c.date[i]) << "date " << i;
  for (std::size_t i = 0; i < f.time.size(); ++i) EXPECT_EQ(f.time[i], c.time[i]) << "time " << i;
  // Text and notes must come back unchanged, so notes stored as one space show as one space.
  EXPECT_EQ(f.text, QString::fromStdString(c.stored.text));
  EXPECT_EQ(f.notes, QString::fromStdString(c.stored.notes));
  EXPECT_EQ(f.colourIndex, c.colourIndex);
}

// The date key is cut into 4, 2 and 2 characters and a time into 2 and 2. With the short key
// "2004" the year is shown and month and day stay empty, and the time "9" fills the hour but not
// the minute.
const ShownCase kShownCases[] = {
    {"OneDay", {7, "20040406", "1000", "1230", "会議", " ", "2"},
     {"2004", "04", "06", "2004", "04", "06"}, {"10", "00", "12", "30"}, 1},
    // A row of a span opens as a day of its own.
    {"WholeDayOfASpan", {8, "20040407", "0000", "2400", "旅行", "メモ", "4"},
     {"2004", "04", "07", "2004", "04", "07"}, {"00", "00", "24", "00"}, 3},
    // Day 31 of a 30-day month is shown as it was written.
    {"DayPastTheMonthsEnd", {9, "20040431", "0900", "1000", "x", " ", "1"},
     {"2004", "04", "31", "2004", "04", "31"}, {"09", "00", "10", "00"}, 0},
    {"UnknownFlagShowsColourOne", {10, "20040406", "1000", "1100", "x", " ", "9"},
     {"2004", "04", "06", "2004", "04", "06"}, {"10", "00", "11", "00"}, 0},
    // Short texts show as far as they go, which selects nothing in the lists.
    {"ShortTexts", {11, "2004", "9", "", "x", "", ""},
     {"2004", "", "", "2004", "", ""}, {"9", "", "", ""}, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, FieldsOfEntry, ::testing::ValuesIn(kShownCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fields shown from a stored one-day row validate back to that same row.
TEST(FieldsOfEntryRoundTrip, ValidateBackToTheStoredRow) {
  // Picked to be awkward: the last day of a year, an end at 2400, an apostrophe and notes of two
  // lines.
  const StoredEntry stored{7, "20041231", "2200", "2400", "It's late", "line 1\nline 2", "3"};
  // Opening an entry and saving it untouched must not alter it. Flag "3" becomes index 2 in the
  // fields and "3" again.
  const auto checked = validateEntry(fieldsOfEntry(stored));
  ASSERT_TRUE(std::holds_alternative<EntryToSave>(checked));
  const EntryToSave& entry = std::get<EntryToSave>(checked);
  EXPECT_THAT(entry.rows, ElementsAre(DayRow{"20041231", "2200", "2400"}));
  EXPECT_EQ(entry.content.text, stored.text);
  EXPECT_EQ(entry.content.notes, stored.notes);
  EXPECT_EQ(entry.content.flag, stored.flag);
}

TEST(EntrySummary, SaysDatesTimesTextAndNotes) {
  // Dates lose their leading zeros while times keep them: 01 and 05 give 1月5日, but 09:30 stays.
  // The end date is named only if it differs from the start, and notes that are empty or a single
  // space are left out together with their label.
  const struct {
    const char* name;
    EditorFields fields;
    const char* expected;
  } cases[] = {
      {"one day", {{"2026", "12", "25", "2026", "12", "25"}, {"10", "00", "11", "00"}, "歯医者", " "},
       "2026年12月25日 10:00～11:00 歯医者"},
      {"with notes", {{"2027", "01", "05", "2027", "01", "05"}, {"09", "30", "24", "00"}, "会議", "駅前"},
       "2027年1月5日 09:30～24:00 会議 備考 駅前"},
      {"over two days", {{"2026", "12", "31", "2027", "01", "01"}, {"22", "00", "02", "00"}, "初詣", ""},
       "2026年12月31日 22:00～2027年1月1日 02:00 初詣"},
  };
  // The fields go in as they are, without validateEntry before them. The colour index is left at
  // its default, as the summary says nothing about it in these cases.
  for (const auto& c : cases) EXPECT_EQ(entrySummary(c.fields).toStdString(), c.expected) << c.name;
}

}  // namespace
}  // namespace hinoteku

