/*
 * Pins the exact texts the calendar shows and stores, and the way back from them to dates. A month
 * title and a day caption combine into a list header, from which dateKeyOfHeader takes the
 * eight-digit key and dateOfHeader a checked date. The same key format serves the entries, so a
 * change in padding or brackets breaks reading as well as display.
 */
#include "calendar/textforms.h"

#include <gtest/gtest.h>

namespace hinoteku {
namespace {

using namespace std::chrono;

TEST(TextForms, MonthTitleReadsBack) {
  EXPECT_EQ(monthTitle(2004y / April), QStringLiteral("2004年04月"));
  EXPECT_EQ(monthTitle(2004y / December), QStringLiteral("2004年12月"));
  EXPECT_EQ(parseMonthTitle(QStringLiteral("2004年04月")), 2004y / April);
  // These fail for different reasons: no text, a one-digit month, a year without digits, months
  // outside 1 to 12, and a text that is no title.
  for (const char* bad : {"", "2004年4月", "abcd年04月", "2004年13月", "2004年00月", "予定内容"}) {
    EXPECT_EQ(parseMonthTitle(QString::fromUtf8(bad)), std::nullopt) << bad;
  }
}

TEST(TextForms, NavigationCrossesYearEnds) {
  const struct {
    year_month from, next, previous;
  } cases[] = {
      {2004y / December, 2005y / January, 2004y / November},
      {2005y / January, 2005y / February, 2004y / December},
      {2004y / June, 2004y / July, 2004y / May},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nextMonth(c.from), c.next);
    EXPECT_EQ(previousMonth(c.from), c.previous);
  }
  // Past four-digit years a title could not be read back.
  EXPECT_EQ(nextMonth(9999y / December), std::nullopt);
  // Year 1 is the lower end, as 9999 is the upper one; beyond either there is no month to go to.
  EXPECT_EQ(previousMonth(1y / January), std::nullopt);
}

TEST(TextForms, ListHeaderHoldsTheDateKey) {
  // The caption comes without a leading zero, as the grid shows it, and is padded here so the key
  // keeps its eight digits.
  const QString header = listHeader(QStringLiteral("2004年04月"), QStringLiteral("6"));
  EXPECT_EQ(header, QStringLiteral("予定内容 【2004年04月06日】"));
  EXPECT_EQ(dateKeyOfHeader(header), "20040406");
  EXPECT_EQ(dateKeyOfHeader(listHeader(QStringLiteral("2004年05月"), QStringLiteral("25"))),
            "20040525");
  // Before any day is listed the header holds no date.
  EXPECT_EQ(dateKeyOfHeader(QStringLiteral("予定内容")), "");
}

TEST(TextForms, ListHeaderOfADate) {
  EXPECT_EQ(listHeader(2004y / April / 6d), QStringLiteral("予定内容 【2004年04月06日】"));
  EXPECT_EQ(listHeader(2005y / January / 31d), QStringLiteral("予定内容 【2005年01月31日】"));
  // Years are padded to four digits as well, so year 1 becomes 0001.
  EXPECT_EQ(listHeader(year{1} / December / 25d), QStringLiteral("予定内容 【0001年12月25日】"));
}

TEST(TextForms, ListHeaderReadsBackAsADate) {
  // Digits in the right places are not enough: 29 February 2003 has the right form but gives no
  // date. One-digit months and days are refused too.
  const struct {
    const char* header;
    std::optional<year_month_day> date;
  } cases[] = {
      {"予定内容 【2004年04月06日】", 2004y / April / 6d},
      {"予定内容 【2004年12月31日】", 2004y / December / 31d},
      {"予定内容 【0001年01月01日】", 1y / January / 1d},
      {"予定内容 【2004年02月29日】", 2004y / February / 29d},
      // Before any day is listed, and headers that hold no real date.
      {"予定内容", std::nullopt},
      {"", std::nullopt},
      {"予定内容 【2003年02月29日】", std::nullopt},
      {"予定内容 【2004年13月01日】", std::nullopt},
      {"予定内容 【2004年4月6日】", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dateOfHeader(QString::fromUtf8(c.header)), c.date) << c.header;
  // A header made from a title and a caption reads back as that day.
  EXPECT_EQ(dateOfHeader(listHeader(monthTitle(2004y / May), QStringLiteral("5"))), 2004y / May / 5d);
}

TEST(TextForms, DateKeyIsFourDigitYearAndTwoDigitMonthAndDay) {
  EXPECT_EQ(dateKey(2004y / April / 6d), "20040406");
  EXPECT_EQ(dateKey(2004y / December / 31d), "20041231");
  EXPECT_EQ(dateKey(1y / January / 1d), "00010101");
}

// The prefix equals the first six characters of the keys of that month: 200404 begins 20040406.
TEST(TextForms, MonthPrefixIsYearAndTwoDigitMonth) {
  EXPECT_EQ(monthPrefix(2004y / April), "200404");
  EXPECT_EQ(monthPrefix(2004y / November), "200411");
}

TEST(TextForms, TimeRangeShowsWhatIsStored) {
  // The text is cut by position, not read as a time: two characters, a colon, then up to two more.
  // "930" therefore shows as 93:0, and the fifth character of "12345" is dropped.
  const struct {
    const char* start;
    const char* end;
    const char* shown;
  } cases[] = {
      {"1000", "1230", "10:00～12:30"},
      {"0000", "2400", "00:00～24:00"},
      {"930", "1", "93:0～1:"},
      {"", "", ":～:"},
      {"12345", "1", "12:34～1:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeRangeText(c.start, c.end), QString::fromUtf8(c.shown)) << c.start;
  }
}

}  // namespace
}  // namespace hinoteku
