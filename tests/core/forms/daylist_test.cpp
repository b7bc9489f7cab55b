/*
 * Checks what a list of the day's entries shows: the tool tip with the whole text and the notes,
 * and the cell with a text cut to a byte limit. listedText is tried alone on texts around the
 * limit, then dayListRows is given one oversized entry to show that its rows carry the cut text.
 */
#include "forms/daylist.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace hinoteku {
namespace {

struct TipCase {
  const char* name;
  const char* text;
  const char* notes;
  const char* expected;
};

void PrintTo(const TipCase& c, std::ostream* os) { *os << c.name; }

class RowToolTip : public testing::TestWithParam<TipCase> {};

TEST_P(RowToolTip, ShowsTheWholeTextAndTheNotes) {
  const TipCase& c = GetParam();
  StoredEntry e;
  e.text = c.text;
  e.notes = c.notes;
  EXPECT_EQ(rowToolTip(e).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowToolTip,
    testing::Values(
        // A single space is what a save stores for no notes.
        TipCase{"NoNotes", "会議", " ", "会議"},
        TipCase{"EmptyNotes", "会議", "", "会議"},
        TipCase{"NotesUnderTheText", "会議", "第二会議室\n資料を持参", "会議\n第二会議室\n資料を持参"},
        TipCase{"LongText",
                "とても長い予定の内容で、一覧のセルには入りきらないほどの文字数があるもの",
                " ",
                "とても長い予定の内容で、一覧のセルには入りきらないほどの文字数があるもの"}),
    [](const auto& info) { return std::string(info.param.name); });
// The limit counts UTF-8 bytes but the result is a QString, which counts UTF-16 units. For kanji
// the two differ: 341 characters take 1023 bytes.
TEST(ListedText, AShortTextWholeALongOneCutAtACharacter) {
  const std::string kanji = "予";  // three bytes
  std::string threeByteRun;
  while (threeByteRun.size() < 3 * 400) threeByteRun += kanji;  // 1200 bytes
  std::string megabyte(1 << 20, 'a');
  const std::string emoji = "\xF0\x9F\x93\x85";  // 📅, four bytes
  // The emoji starts two bytes before the limit and would end two bytes after it. It must go
  // whole, and the tail with it, which leaves just the run of b.
  std::string emojiAtTheCut(kListedTextBytes - 2, 'b');
  emojiAtTheCut += emoji + "tail";

  const struct {
    const char* name;
    std::string text;
    // Qt compares a null and an empty QString as equal, so the first row accepts either.
    QString listed;
  } cases[] = {
      {"empty", "", QString()},
      {"short", "会議 it's", QStringLiteral("会議 it's")},
      {"exactly the limit", std::string(kListedTextBytes, 'x'),
       QString(qsizetype(kListedTextBytes), QLatin1Char('x'))},
      {"a megabyte", megabyte, QString(qsizetype(kListedTextBytes), QLatin1Char('a'))},
      // 1024 = 3 * 341 + 1: the cut falls inside the 342nd kanji, which goes.
      {"kanji across the limit", threeByteRun, QString(341, QChar(0x4E88))},
      {"four-byte character across the limit", emojiAtTheCut,
       QString(qsizetype(kListedTextBytes - 2), QLatin1Char('b'))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listedText(c.text), c.listed) << c.name;
  }
}

TEST(DayListRows, ALongTextIsCutForItsCellAndKeepsItsRow) {
  StoredEntry big;
  big.id = 7;
  big.date = "20040406";
  big.start = "1000";
  big.end = "1100";
  // ASCII on purpose: one byte is one QChar here, so size() below can be compared with the byte
  // limit.
  big.text = std::string(1 << 20, 'z');
  big.flag = "1";
  const std::vector<ListRow> rows = dayListRows({big}, {});
  // Stops the test on a wrong count, before rows[0] could read past an empty vector.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text.size(), qsizetype(kListedTextBytes));
  EXPECT_EQ(rows[0].id, 7);
  EXPECT_EQ(rows[0].time, QStringLiteral("10:00～11:00"));
}

}  // namespace
}  // namespace hinoteku
