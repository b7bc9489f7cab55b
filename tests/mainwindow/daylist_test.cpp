/*
 * Checks how an entry's text is shortened for the day list, first by the cutting function alone
 * and then through the rows built from stored entries. The limit counts UTF-8 bytes but the result
 * is a QString, so a character that would straddle the limit is dropped whole and the result can
 * fall short of it.
 */
#include "mainwindow/daylist.h"

#include <gtest/gtest.h>

#include <string>

namespace hinoteku {
namespace {

TEST(ListedText, AShortTextWholeALongOneCutAtACharacter) {
  const std::string kanji = "予";  // three bytes
  std::string threeByteRun;
  while (threeByteRun.size() < 3 * 400) threeByteRun += kanji;  // 1200 bytes
  std::string megabyte(1 << 20, 'a');
  const std::string emoji = "\xF0\x9F\x93\x85";  // 📅, four bytes
  // The emoji takes bytes 1022 to 1025, across the limit of 1024, so only the 1022 letters before
  // it remain.
  std::string emojiAtTheCut(kListedTextBytes - 2, 'b');
  emojiAtTheCut += emoji + "tail";

  const struct {
    const char* name;
    std::string text;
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
  big.text = std::string(1 << 20, 'z');
  big.flag = "1";
  const std::vector<ListRow> rows = dayListRows({big}, {});
  ASSERT_EQ(rows.size(), 1u);
  // Each z is one byte and one QChar, so the byte limit is also the length here.
  EXPECT_EQ(rows[0].text.size(), qsizetype(kListedTextBytes));
  EXPECT_EQ(rows[0].id, QStringLiteral("7"));
  EXPECT_EQ(rows[0].time, QStringLiteral("10:00～11:00"));
}

}  // namespace
}  // namespace hinoteku
