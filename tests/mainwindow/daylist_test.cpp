#include "mainwindow/daylist.h"

#include <gtest/gtest.h>

#include <ostream>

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

}  // namespace
}  // namespace hinoteku
