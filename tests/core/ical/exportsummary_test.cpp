/*
 * Compares the message shown after an export with its exact text for given counts: the line about
 * rows left out appears only when there are some, and a cancelled export gets a fixed text without
 * its counts.
 */
#include "ical/exportsummary.h"

#include <gtest/gtest.h>

namespace hinoteku::ical {
namespace {

TEST(ExportSummary, SaysWhatWasWrittenAndWhatWasLeftOut) {
  struct Case {
    const char* name;
    ExportResult result;
    QString text;
  };
  const Case cases[] = {
      {"nothing stored", {0, 0, false}, QStringLiteral("0 件の予定を書き出しました。")},
      {"all written", {1200, 0, false}, QStringLiteral("1200 件の予定を書き出しました。")},
      {"some left out", {3, 2, false},
       QStringLiteral("3 件の予定を書き出しました。\n日付または時刻が正しくない 2 件は書き出しませんでした。")},
      {"cancelled", {500, 1, true},
       QStringLiteral("書き出しを取り消しました。ファイルは書き込んでいません。")},
  };
  for (const Case& c : cases) EXPECT_EQ(summaryText(c.result), c.text) << c.name;
}

}  // namespace
}  // namespace hinoteku::ical
