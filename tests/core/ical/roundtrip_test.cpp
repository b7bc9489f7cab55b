// Every row the program can store goes out as an event and comes back as the
// same row: a table of rows made from every text, notes, time and date form
// the editor stores, and the odd values older files hold, exported and
// imported in three zones.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <string>
#include <vector>

#include "ical/exporter.h"
#include "ical/exportsummary.h"
#include "ical/importer.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;

// Writes the whole book to memory and returns the text, which the tests search directly or import
// into a second book. The counts of the export are copied to result when the caller passes one.
std::string exported(Book& db, const std::string& zone, ical::ExportResult* result = nullptr) {
  ical::ExportOptions o;
  o.zone = zone;
  // A fixed stamp keeps the text independent of the day the test runs, as the fixed today does in
  // importIn.
  o.stamp = sys_days{2024y / June / 1d};
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  const ical::ExportResult r = ical::exportCalendar(db, buffer, o);
  if (result != nullptr) *result = r;
  return buffer.data().toStdString();
}

ical::ImportOptions importIn(const std::string& zone) {
  ical::ImportOptions o;
  o.zone = zone;
  o.today = 2024y / June / 1d;
  return o;
}

// Takes a copy, so the caller's rows keep their order. std::set_difference needs both of its
// inputs sorted this way.
std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Local date and times as the book stores them. An end of 2400 is the end of the same day, not
// 0000 of the next.
struct Times {
  const char* date;
  const char* start;
  const char* end;
};

// The table: each text, notes and time form meets the others in turn.
void fillEveryForm(test::TestDb& t) {
  const std::vector<std::string> texts = {
      "会議", " ", "\t", "  両端に空白  ", "\t前にタブ", "後ろにタブ\t", "行\r途中の CR",
      "CR LF\r\nの行", "（件名なし）", "", "カンマ, セミコロン; バックスラッシュ \\ コロン:",
      "改行\n二行目", "絵文字 🎍 と結合文字 é", std::string(200, 'x') + "長い件名",
      "場所: 件名の中", "\x7f制御\x01文字"};
  const std::vector<std::string> notes = {
      " ", "  ", "\t", "メモ", " 前に空白", "後ろに空白 ", "場所: 会議室", "場所: 会議室\n議題",
      "場所: \n空の場所", "場所: 会議室\n", "", "\n", "a\rb", "一行目\r\n二行目",
      std::string(300, 'y'), "\\n は文字"};
  const std::vector<Times> times = {
      {"20240406", "1000", "1230"},  {"20240407", "0000", "2400"},
      {"20240408", "2200", "2400"},  {"20240409", "0000", "0600"},
      {"20240410", "1015", "1015"},  {"20241231", "2345", "2400"},
      {"20240229", "0000", "2400"},  {"20240310", "0230", "0300"},  // New York skips 02:00-03:00
      {"20241103", "0130", "0145"},  // and goes through 01:00-02:00 twice
      {"20240331", "0200", "0330"},  {"00010101", "0900", "1000"},
      {"00010101", "0000", "2400"},  {"50001231", "1000", "1100"},
      {"99991231", "2200", "2400"},  {"99991231", "0000", "2400"},
      {"20240101", "0000", "0000"},  {"20240101", "2359", "2400"}};
  // There are 16 texts, 16 notes and 17 times, so this makes 51 rows: three turns of the times and
  // at least one full turn of the others.
  const std::size_t n = std::max({texts.size(), notes.size(), times.size()}) * 3;
  for (std::size_t i = 0; i < n; ++i) {
    const Times& tm = times[i % times.size()];
    // The lists turn at different speeds, so the pairs shift. Row 0 joins time 0, text 0 and notes
    // 0, while row 17 joins time 0 again with text 1 and notes 8. The notes move on every second
    // row, since with 16 entries each they would otherwise stay tied to the same text. The flags
    // run from 1 to 4.
    t.insert(tm.date, tm.start, tm.end, texts[i % texts.size()],
             std::to_string(1 + i % 4), notes[(i / 2) % notes.size()]);
  }
  // Two equal rows, and two that differ in colour alone.
  for (int i = 0; i < 2; ++i) t.insert("20240610", "0900", "1000", "同じ予定", "2", "同じ");
  // Same day, times and text, so these two stay apart only if the flag survives the trip and
  // counts in the comparison.
  t.insert("20240611", "0900", "1000", "色だけ違う", "1");
  t.insert("20240611", "0900", "1000", "色だけ違う", "3");
}

TEST(RoundTrip, EveryStorableRowComesBackAsItWas) {
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    // Fresh books for each zone, so the counts below belong to one export and one import.
    test::TestDb from, to;
    fillEveryForm(from);
    ical::ExportResult out;
    const std::string text = exported(from.book(), zone, &out);
    // Nothing may be dropped, not even the rows of year 1 or the one that ends at 2400 on 31
    // December 9999.
    EXPECT_EQ(out.leftOut, 0) << zone;
    EXPECT_EQ(out.badFlag, 0) << zone;
    const ical::ImportResult in = ical::importText(to.book(), text, "export.ics", importIn(zone));
    // Equal rows count singly, so an import that merged the doubles would fall short here.
    EXPECT_EQ(in.added, out.written) << zone;
    // The first fault is read only when there is one, because the message is put together only on
    // failure but the list may still be empty.
    EXPECT_EQ(in.unreadable, 0) << zone << ": " << (in.faults.empty() ? "" : in.faults[0].why);
    const auto want = sorted(from.rows()), got = sorted(to.rows());
    EXPECT_EQ(got.size(), want.size()) << zone;
    // Only the rows that differ, since the whole table is long.
    std::vector<std::string> lost, gained;
    // Repeated rows are matched one for one: a row stored twice and imported once shows up once in
    // lost.
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(lost));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(gained));
    // Five rows of each kind are enough to see the pattern. The size check above still tells of
    // the rest.
    for (std::size_t i = 0; i < std::min<std::size_t>(lost.size(), 5); ++i) {
      ADD_FAILURE() << zone << ": stored row not imported back: " << ::testing::PrintToString(lost[i]);
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(gained.size(), 5); ++i) {
      ADD_FAILURE() << zone << ": imported row not stored: " << ::testing::PrintToString(gained[i]);
    }
  }
}

TEST(RoundTrip, WhatCannotBeAnEventIsCountedAndSaid) {
  test::TestDb t;
  t.insert("20240406", "1000", "1100", "良い");
  // Eight digits but no such day, while the next row has seven digits. Both count as leftOut.
  t.insert("20040431", "1000", "1100", "四月三十一日");
  t.insert("2024046", "1000", "1100", "短い日付");
  // A flag outside 1 to 4, an empty one and, by plain SQL below, a NULL one all have good dates
  // and times, so they count as badFlag.
  t.insert("20240406", "1000", "1100", "フラグ5", "5");
  t.insert("20240406", "1000", "1100", "空のフラグ", "");
  t.db().exec("INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
              "VALUES ('20240406', '1000', '1100', 'NULL のフラグ', ' ', NULL);");
  ical::ExportResult r;
  const std::string text = exported(t.book(), "Asia/Tokyo", &r);
  // The six rows add up as 1 + 2 + 3, so each falls under one count.
  EXPECT_EQ(r.written, 1);
  EXPECT_EQ(r.leftOut, 2);
  EXPECT_EQ(r.badFlag, 3);
  for (const char* bad : {"四月三十一日", "短い日付", "フラグ5", "空のフラグ", "NULL のフラグ"}) {
    EXPECT_THAT(text, Not(HasSubstr(bad)));
  }
  // The text shown to the user must give the same two numbers, each with its own reason.
  const QString summary = ical::summaryText(r);
  EXPECT_TRUE(summary.contains(QStringLiteral("日付または時刻が正しくない 2 件は書き出しませんでした。")))
      << summary.toStdString();
  EXPECT_TRUE(summary.contains(QStringLiteral("色（フラグ）が正しくない 3 件は書き出しませんでした。")))
      << summary.toStdString();
}

TEST(RoundTrip, TimesAfterYear4999AreWrittenAsTheyAre) {
  test::TestDb t;
  t.insert("50001231", "1000", "1100", "遠い未来");
  for (const char* zone : {"UTC", "Asia/Tokyo"}) {
    const std::string text = exported(t.book(), zone);
    // The wall time stays 10:00 in both zones, as UTC with a Z or as Tokyo time with a TZID.
    EXPECT_THAT(text, HasSubstr(std::string(zone) == "UTC" ? "DTSTART:50001231T100000Z\r\n"
                                                          : "DTSTART;TZID=Asia/Tokyo:50001231T100000\r\n"));
    // Looks at the whole text, so a zeroed time in another property fails too.
    EXPECT_THAT(text, Not(HasSubstr("00000000T000000")));
  }
}

TEST(RoundTrip, ALocationTravelsInItsOwnProperty) {
  test::TestDb t;
  // The first line of the notes, after its label, becomes LOCATION and the second becomes
  // DESCRIPTION. The two hold the notes completely, so no extra property is expected.
  t.insert("20240406", "1000", "1100", "打ち合わせ", "1", "場所: 第二会議室\n資料を持参");
  const std::string text = exported(t.book(), "Asia/Tokyo");
  EXPECT_THAT(text, HasSubstr("LOCATION:第二会議室\r\n"));
  EXPECT_THAT(text, HasSubstr("DESCRIPTION:資料を持参\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("X-HINOTEKU-NOTES")));
}

}  // namespace
}  // namespace hinoteku
