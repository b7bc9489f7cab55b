/*
 * Fixes how search text is folded and split into words, and what a book's search finds with it.
 * Folding makes width and Latin case irrelevant, so a word typed either way meets entries typed
 * either way; the search then wants every word in the text or the notes and lists the newest entry
 * first.
 */
#include "store/searchtext.h"

#include <gtest/gtest.h>

#include "store/book.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using Strings = std::vector<std::string>;

TEST(SearchFolded, WidthsAndLatinCaseFoldAlikeJapaneseStaysAsTyped) {
  const struct {
    const char* name;
    const char* text;
    const char* folded;
  } cases[] = {
      {"half-width Latin, upper case", "Meeting ABC", "meeting abc"},
      {"full-width Latin", "ＭＥＥＴＩＮＧ ａｂｃ", "meeting abc"},
      {"full-width digits", "会議２０２４", "会議2024"},
      {"full-width space and signs", "Ａ　＃１", "a #1"},
      {"hiragana and kanji as typed", "打ち合わせ 会議", "打ち合わせ 会議"},
      {"katakana as typed", "ミーティング", "ミーティング"},
      {"half-width katakana becomes full-width", "ﾐｰﾃｨﾝｸﾞ", "ミーティング"},
      {"accented Latin keeps its accent", "Café", "café"},
      {"empty", "", ""},
      {"ideographic space inside kana", "あ　い", "あ い"},
      {"Japanese punctuation as typed", "会議、「資料」。〒", "会議、「資料」。〒"},
      {"ゟ and the postal mark with a circle", "ゟ〶", "より〒"},
      {"voiced mark alone", "か゛", "か\u0020\u3099"},
      {"squared and enclosed forms", "㈱①㌔", "(株)1キロ"},
      {"Latin-1 superscript", "m²", "m2"},
      {"capital after kanji", "会議A", "会議a"},
      {"compatibility ideograph", "\uF929", "\u6717"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The UTF-8 and the QString forms must fold alike, or a match could depend on which of them a
    // caller happened to use.
    EXPECT_EQ(searchFolded(std::string_view(c.text)), c.folded);
    EXPECT_EQ(searchFolded(QString::fromUtf8(c.text)).toStdString(), c.folded);
  }
}

TEST(SearchWords, SplitAtSpacesOfEitherWidth) {
  // The words come back already folded, and two spaces in a row make no empty word between them.
  EXPECT_EQ(searchWords("会議　ＡＢＣ  x"), (Strings{"会議", "abc", "x"}));
  EXPECT_TRUE(searchWords(" 　 ").empty());
}

TEST(BookSearch, FindsEveryWordInTextOrNotesNewestFirst) {
  test::TestDb t;
  t.insert("20040406", "1000", "1100", "ABC 会議", "1", " ");
  t.insert("20250101", "0900", "1000", "新年", "1", "ａｂｃの資料");
  t.insert("20250101", "1300", "1400", "ＡＢＣ会議 午後", "1", " ");
  t.insert("20100707", "0000", "2400", "会議なし", "1", "abc");
  t.insert("20200202", "1000", "1100", "関係ない", "1", " ");
  Book& book = t.book();
  // Reduces each hit to its date and start time, which is enough to tell these rows apart.
  auto found = [&](const std::string& words, std::size_t limit = 100) {
    Strings out;
    for (const SearchHit& h : book.search(words, limit)) out.push_back(h.date + " " + h.start);
    return out;
  };
  EXPECT_EQ(found("abc"), (Strings{"20250101 1300", "20250101 0900", "20100707 0000", "20040406 1000"}));
  EXPECT_EQ(found("ＡＢＣ"), found("abc"));
  // The words may lie in different fields: the row of 2010 has one in its text and the other in
  // its notes. The 0900 row of 2025 has only abc and drops out.
  EXPECT_EQ(found("abc 会議"), (Strings{"20250101 1300", "20100707 0000", "20040406 1000"}))
      << "each word in the text or the notes";
  EXPECT_EQ(found("午後"), Strings{"20250101 1300"});
  // The limit cuts after the ordering, so it keeps the newest two.
  EXPECT_EQ(found("abc", 2), (Strings{"20250101 1300", "20250101 0900"}));
  EXPECT_TRUE(found("見つからない").empty());
  // A search without words finds nothing rather than everything.
  EXPECT_TRUE(found("  ").empty());
  // Characters that mean something to LIKE are plain characters here.
  t.insert("20040407", "1000", "1100", "100% _確実_", "1", " ");
  EXPECT_EQ(found("%"), Strings{"20040407 1000"});
  EXPECT_EQ(found("_"), Strings{"20040407 1000"});
}

}  // namespace
}  // namespace hinoteku
