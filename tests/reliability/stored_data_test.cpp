// Bad stored data, as ordinary tests: the inputs that fuzz/display_fuzz.cpp
// starts from and every input it has found a fault with. A new finding of
// scripts/fuzz.sh becomes a row here.

#include <gtest/gtest.h>

#include <algorithm>

#include "calendar/monthgrid.h"
#include "calendar/textforms.h"
#include "forms/daylist.h"
#include "forms/geometry.h"
#include "reliability/faultkit.h"
#include "store/settings.h"
#include "colour/colour.h"
#include "forms/twips.h"

namespace hinoteku::reliability {
namespace {

using namespace std::chrono;

// Texts as data.mdb may hold them: empty (a NULL reads so), short, cut in
// the middle of a character, not UTF-8 at all, very long, with NUL bytes.
const std::string kStoredTexts[] = {
    "",
    "1",
    "930",
    "1000",
    "2400",
    "99999",
    "\xe3\x81",  // the first two bytes of a three-byte character
    "\xff\xfe\xfd\xfc",
    std::string("10\0" "0", 4),
    "予定内容",
    std::string(100000, '9'),
    "-2147483649",
    "2147483647",
    "+-1",
    "1e400",
    "nan",
    "inf",
    " 4500 ",
    "0x1F",
};

// Pairs each stored text with each other one, a as start and flag, b as end and text: 19 texts
// give 361 rows, so a bad start also meets a good end and the reverse.
TEST(ReliabilityStoredData, TheDayListShowsAnyStoredRow) {
  TextColours colours{Colour(Colour::kRed), std::nullopt, Colour(Colour::kButtonText), Colour(-1)};
  std::vector<StoredEntry> entries;
  for (const std::string& a : kStoredTexts) {
    for (const std::string& b : kStoredTexts) {
      StoredEntry e;
      // The cast comes before the subtraction, so the first row gets -5 rather than a wrapped
      // unsigned value. The sixth row has ID 0, and negative IDs must come back from the list
      // unchanged too.
      e.id = std::int64_t(entries.size()) - 5;
      e.start = a;
      e.end = b;
      e.text = b;
      e.flag = a;
      entries.push_back(e);
    }
  }
  const std::vector<ListRow> rows = dayListRows(entries, colours);
  // An assertion, since the loop below uses one index for both vectors.
  ASSERT_EQ(rows.size(), entries.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, entries[i].id);
    // The expected colour comes from flagColour itself, so this shows that a row is coloured by
    // its own flag, not which colour a flag ought to have.
    EXPECT_EQ(rows[i].fore, flagColour(entries[i].flag, colours));
    EXPECT_TRUE(rows[i].time.contains(QStringLiteral("～")));
  }
}

// Refusing a text passes. Only an accepted value is held to more: a colour must survive being
// written and read again, and a length must stay in range and be readable once written.
TEST(ReliabilityStoredData, ColourAndLengthSettingsReadOrAreRefused) {
  for (const std::string& s : kStoredTexts) {
    SCOPED_TRACE(s.substr(0, 20));
    if (const auto c = Colour::fromText(s)) {
      EXPECT_EQ(Colour::fromText(c->text()), c);
    }
    if (const auto v = twipsOfSetting(s)) {
      // NaN fails this comparison as infinity does, so "nan", "inf" and "1e400" may only be
      // refused or read as something finite.
      EXPECT_LE(std::abs(*v), 1e7);
      EXPECT_TRUE(twipsOfSetting(settingOfTwips(*v)).has_value());
    }
  }
  EXPECT_EQ(twipsOfSetting(std::nullopt), std::nullopt);
}

TEST(ReliabilityStoredData, AnyStoredGeometryLeavesTheWholeWindowOnAScreen) {
  // s2h 999999 once gave a 32767-pixel window whose title bar was off-screen.
  const QRect primary(0, 0, 1920, 1080), second(1920, 200, 1280, 800);
  // 19 stored texts and 6 more make 25 lengths, tried as left, top and height: 15625 frames for
  // each set of screens.
  std::vector<std::string> lengths(std::begin(kStoredTexts), std::end(kStoredTexts));
  for (const char* more : {"999999", "-999999", "9999999", "30000", "-30000", "16000"}) {
    lengths.emplace_back(more);
  }
  std::vector<std::optional<double>> read;
  // Read once, outside the loops, so the 100000-digit text isn't parsed again for each frame.
  for (const std::string& s : lengths) read.push_back(twipsOfSetting(s));
  // The second screen starts 200 pixels lower than the primary, so the area above it lies on no
  // screen though it is inside the rectangle bounding both.
  for (const QList<QRect>& screens : {QList<QRect>{primary}, QList<QRect>{primary, second}}) {
    for (std::size_t li = 0; li < read.size(); ++li) {
      for (std::size_t ti = 0; ti < read.size(); ++ti) {
        for (std::size_t hi = 0; hi < read.size(); ++hi) {
          // As the main window restores them.
          const auto &l = read[li], &t = read[ti], &h = read[hi];
          // A refused height falls back to the minimum, and a refused left or top to 0.
          const int outer = px(ruledHeight(int(h.value_or(kFormMinHeightTwips))));
          const QRect frame(QPoint(px(int(l.value_or(0))), px(int(t.value_or(0)))),
                            QSize(px(kFormWidthTwips), outer));
          const QRect fitted = fitOnScreens(frame, screens, primary);
          // One screen must hold the whole frame: a window lying half on each of two fails.
          const bool onAScreen = std::any_of(screens.begin(), screens.end(),
                                             [&](const QRect& s) { return s.contains(fitted); });
          EXPECT_TRUE(onAScreen) << lengths[li].substr(0, 12) << " " << lengths[ti].substr(0, 12)
                                 << " " << lengths[hi].substr(0, 12);
          EXPECT_EQ(fitted.width(), px(kFormWidthTwips));
        }
      }
    }
  }
}

TEST(ReliabilityStoredData, AnyStoredColourIsOneTheScreenCanShowOrMissing) {
  std::vector<std::string> colours(std::begin(kStoredTexts), std::end(kStoredTexts));
  // These 40 values have the high bit set and 0 to 39 below it. -2147483618 masks to 30, the
  // highest index allowed; -2147483617 masks to 31 and must not come back as a system colour.
  for (std::int64_t v = -2147483648LL; v < -2147483648LL + 40; ++v) colours.push_back(std::to_string(v));
  for (const char* more : {"-1", "-2147483393", "-16777216", "16777215", "16777216"}) {
    colours.emplace_back(more);
  }
  for (const std::string& stored : colours) {
    const std::optional<Colour> c = colourOfSetting(stored);
    if (!c || !c->isSystem()) continue;
    EXPECT_TRUE(c->isKnown()) << stored;
    EXPECT_LE(static_cast<std::uint32_t>(c->value()) & 0x7fffffffu, 30u) << stored;
  }
}

TEST(ReliabilityStoredData, HeadersAndTitlesOfAnyTextReadBackOrNot) {
  for (const std::string& s : kStoredTexts) {
    // Latin-1 turns each byte into one character, so bytes that are not valid UTF-8 reach the
    // parsers without being replaced.
    for (const QString& text : {QString::fromUtf8(s), QString::fromLatin1(s),
                                QStringLiteral("予定内容 【") + QString::fromUtf8(s) + QStringLiteral("】")}) {
      const std::string key = dateKeyOfHeader(text);
      EXPECT_TRUE(key.empty() || key.size() == 8);
      if (const auto m = parseMonthTitle(text)) {
        EXPECT_EQ(parseMonthTitle(monthTitle(*m)), m);
      }
    }
  }
}

// The month panel with whatever the file says has entries, and today.
struct PanelCase {
  const char* name;
  year_month month;
  // May be no real date: year_month_day stores day 0 or 31 February as given, and only ok() tells.
  year_month_day today;
  std::vector<std::string> dates;
};

// GoogleTest finds this by the argument's type and prints the name instead of the object's bytes.
void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class ReliabilityStoredPanel : public ::testing::TestWithParam<PanelCase> {};

TEST_P(ReliabilityStoredPanel, ShowsEveryDayOnceAndMarksOnlyRealDays) {
  const PanelCase& c = GetParam();
  PanelColours colours;
  colours.today = Colour(0x00FF00);
  colours.scheduled = Colour(0x0000FF);
  const PanelCells cells = monthCells(c.month, c.today, colours, c.dates);
  unsigned next = 1;
  int marked = 0;
  for (const CellLook& cell : cells) {
    // Counted before blank cells are skipped, so a mark on a cell without a day is caught as well.
    if (cell.back == colours.today) ++marked;
    if (cell.caption.empty()) continue;
    EXPECT_EQ(cell.caption, std::to_string(next));
    ++next;
  }
  // next ends one past the last caption: 30 for February 2024, hence 29 days.
  EXPECT_EQ(next - 1, unsigned((c.month / last).day()));
  // Day 0 of September 2024 matches the month shown but fails ok(), so no cell may be marked.
  const bool todayShown = c.today.ok() && year_month{c.today.year(), c.today.month()} == c.month;
  EXPECT_EQ(marked, todayShown ? 1 : 0);
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReliabilityStoredPanel,
    ::testing::Values(
        PanelCase{"NoDates", 2024y / March, 2024y / March / 1, {}},
        PanelCase{"DatesOfAnyText", 2024y / March, 2024y / March / 31,
                  {"", "2024", "202403", "2024030", "20240300", "20240399", "2024033x", "\xff\xff\xff\xff\xff\xff\xff\xff",
                   std::string(100000, '3'), "20240331", "20240231"}},
        PanelCase{"FebruaryOfALeapYear", 2024y / February, 2024y / February / 29, {"20240229", "20240230"}},
        PanelCase{"TheLastMonthATitleShows", 9999y / December, 9999y / December / 31, {"99991231"}},
        PanelCase{"TheFirstMonthATitleShows", 1y / January, 1y / January / 1, {"00010101"}},
        // Found by fuzz/display_fuzz.cpp: a today that is no real date (day 0)
        // in a month that begins on a Sunday (September 2024) marked the cell
        // before the first, out of the panel's 42.
        PanelCase{"FuzzFindingTodayOnDayZero", 2024y / September, 2024y / September / day{0}, {}},
        PanelCase{"TodayPastTheMonthsEnd", 2024y / February, 2024y / February / day{31}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hinoteku::reliability
