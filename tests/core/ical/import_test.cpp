// Imports calendars shaped like what other programs write, and files that
// are no calendar, into a data file of the test's own. The local zone is
// Tokyo and today is 1 June 2024, so occurrences are taken up to 2034.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ical/importer.h"
#include "store/dberror.h"
#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

const std::string kData = HINOTEKU_TEST_DATA "/ical/";

ical::ImportOptions tokyo() {
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  o.today = 2024y / June / 1d;
  return o;
}

struct Fixture {
  const char* file;
  std::vector<std::string> rows;  // as TestDb::rows() gives them, by ID
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

class ImportFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(ImportFixture, GivesTheRowsAPersonWouldExpect) {
  test::TestDb t;
  const ical::ImportResult r = ical::importFile(t.book(), kData + GetParam().file, tokyo());
  EXPECT_EQ(t.rows(), GetParam().rows);
  EXPECT_EQ(r.added, std::int64_t(GetParam().rows.size()));
}

INSTANTIATE_TEST_SUITE_P(
    OtherPrograms, ImportFixture,
    ::testing::Values(
        Fixture{"floating.ics", {"20240610 0915 1030 朝会 議題は\n二つ 1"}},
        Fixture{"utc.ics",
                {"20240610 1000 1130 Standup   1", "20240610 2330 2400 Late call   1",
                 "20240611 0000 0100 Late call   1"}},
        // 19:00 in New York in June (EDT) is 08:00 the next day in Tokyo, in
        // January (EST) 09:00.
        Fixture{"tzid_vtimezone.ics",
                {"20240611 0800 1000 Dinner in New York   1", "20240116 0900 1000 Winter call   1"}},
        Fixture{"tzid_olson.ics", {"20240115 1800 1900 Winter   1", "20240715 1700 1800 Sommer   1"}},
        Fixture{"allday.ics",
                {"20240805 0000 2400 夏休み   1", "20240806 0000 2400 夏休み   1",
                 "20240807 0000 2400 夏休み   1", "20240808 0000 2400 夏休み   1",
                 "20240809 0000 2400 夏休み   1", "20240810 0000 2400 夏休み   1",
                 "20240811 0000 2400 夏休み   1", "20241230 0000 2400 年末年始   1",
                 "20241231 0000 2400 年末年始   1", "20250101 0000 2400 年末年始   1",
                 "20240229 0000 2400 閏日   1"}},
        // The third week is left out; the fourth moves to Tuesday afternoon.
        Fixture{"weekly.ics",
                {"20240902 1000 1100 定例   1", "20240909 1000 1100 定例   1",
                 "20240930 1000 1100 定例   1", "20240924 1400 1500 定例（火曜に変更）   1"}},
        // Two dates left out in one EXDATE, one added as a period; a single
        // event is taken whatever its year.
        Fixture{"rdate_exdate_far.ics",
                {"20240701 0900 1000 点検   1", "20240703 0900 1000 点検   1",
                 "20240705 0900 1000 点検   1", "20240710 1200 1300 点検   1",
                 "20400101 0000 2400 遠い元日   1"}},
        Fixture{"folded_lf_bom.ics",
                {"20240620 1330 1500 長い件名の予定で折り返しが文字の途中に入る例です   1"}},
        Fixture{"python_written.ics",
                {"20240309 0500 0645 ロサンゼルスの昼   1",
                 "20240309 1810 1940 UTC の夕方 カンマ, セミコロン; バックスラッシュ \\ 改行\n二行目 1",
                 "20240320 0000 2400 三日間   1", "20240321 0000 2400 三日間   1",
                 "20240322 0000 2400 三日間   1", "20240401 1830 1900 月二回   1",
                 "20240415 1830 1900 月二回   1", "20240506 1830 1900 月二回   1",
                 "20240520 1830 1900 月二回   1"}}),
    [](const auto& info) {
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(Import, RefusesTheOpenBooksOwnFilesAndChangesNothing) {
  test::TestDb t;
  t.insert("20240101", "0900", "1000", "既存", "1", " ");
  const auto before = t.rows();
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    try {
      ical::importFile(t.book(), t.path() + suffix, tokyo());
      ADD_FAILURE() << "the book's file" << suffix << " was read";
    } catch (const ical::ImportError& e) {
      EXPECT_THAT(e.what(), HasSubstr("予定表のデータファイルとそのログは取り込めません")) << suffix;
    }
  }
  EXPECT_EQ(t.rows(), before);
  // The book is still written to as before.
  t.insert("20240102", "0900", "1000", "後から", "1", " ");
  EXPECT_EQ(t.rows().size(), before.size() + 1);
}

TEST(Import, SkipsWhatIsNoEntryAndSaysWhy) {
  test::TestDb t;
  const ical::ImportResult r = ical::importFile(t.book(), kData + "skipped.ics", tokyo());
  EXPECT_EQ(r.cancelledEvents, 1);
  EXPECT_EQ(r.todos, 1);
  EXPECT_EQ(r.journals, 1);
  EXPECT_EQ(r.unknownZone, 1);
  EXPECT_EQ(r.untitled, 1);
  // The endless daily event is taken up to the end of 2034, no further.
  EXPECT_EQ(r.beyondLastYear, 1);
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"20240611 1200 1300 （件名なし）   1",
                                                "20341230 0000 2400 毎日   1",
                                                "20341231 0000 2400 毎日   1"}));
  const QString text = ical::summaryText(r);
  for (const char* expected : {"3 件の予定を追加しました。", "取り消された予定 1 件",
                               "ToDo（VTODO）1 件", "日誌（VJOURNAL）1 件",
                               "繰り返しの上限を超えた回は取り込みませんでした", "2034 年",
                               "時間帯（TZID）が分からない予定 1 件", "「（件名なし）」"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                            << text.toStdString();
  }
}

TEST(Import, ARuleOfEveryMinuteStopsAtTheMostOccurrences) {
  test::TestDb t;
  ical::ImportOptions o = tokyo();
  o.maxOccurrences = 50;
  const std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:m\r\nDTSTART:20240101T000000\r\n"
      "RRULE:FREQ=MINUTELY\r\nSUMMARY:毎分\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const auto r = ical::importText(t.book(), text, "minutely.ics", o);
  EXPECT_EQ(r.added, 50);
  EXPECT_EQ(r.tooManyOccurrences, 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール WHERE 開始時間 = '0049'"), 1);
  EXPECT_TRUE(ical::summaryText(r).contains(QStringLiteral("繰り返しが 50 回を超える予定 1 件は、最初の 50 回まで取り込みました。")));
}

TEST(Import, SecondImportOfTheSameFileAddsNothing) {
  test::TestDb t;
  const auto first = ical::importFile(t.book(), kData + "python_written.ics", tokyo());
  const auto rows = t.rows();
  const auto second = ical::importFile(t.book(), kData + "python_written.ics", tokyo());
  EXPECT_EQ(second.added, 0);
  EXPECT_EQ(second.alreadyThere, first.added);
  EXPECT_EQ(t.rows(), rows);
  EXPECT_TRUE(ical::summaryText(second).contains(QStringLiteral("9 件はすでに登録されていた")));
}

TEST(Import, AStoredRowWithOtherNotesIsNotTheSame) {
  test::TestDb t;
  t.insert("20240610", "0915", "1030", "朝会", "3", "別のメモ");
  const auto r = ical::importFile(t.book(), kData + "floating.ics", tokyo());
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.alreadyThere, 0);
}

TEST(Import, CancelWritesNothing) {
  test::TestDb t;
  for (std::int64_t stopAt : {0, 1}) {
    ical::ImportOptions o = tokyo();
    int calls = 0;
    o.progress = [&](std::int64_t, std::int64_t) { return calls++ < stopAt; };
    const auto r = ical::importFile(t.book(), kData + "allday.ics", o);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール"), 0) << "stopped at call " << stopAt;
    EXPECT_EQ(ical::summaryText(r), QStringLiteral("読み込みを取り消しました。何も書き込んでいません。"));
  }
}

TEST(Import, ProgressCountsTheEvents) {
  test::TestDb t;
  ical::ImportOptions o = tokyo();
  std::int64_t lastDone = -1, lastTotal = -1;
  o.progress = [&](std::int64_t done, std::int64_t total) {
    lastDone = done;
    lastTotal = total;
    return true;
  };
  ical::importFile(t.book(), kData + "allday.ics", o);
  EXPECT_EQ(lastDone, 3);
  EXPECT_EQ(lastTotal, 3);
}

struct BadFile {
  const char* name;
  std::string content;
  const char* message;  // part of the message
};

std::string withCrlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string kGood = test::bytesOf(HINOTEKU_TEST_DATA "/ical/utc.ics");

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.name; }

class BadImport : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadImport, NamesTheFileAndWritesNothing) {
  test::TestDb t;
  t.insert("20240101", "1000", "1100", "前からの予定");
  const std::string path = t.dir().toStdString() + "/" + GetParam().name + ".ics";
  test::writeBytes(path, GetParam().content);
  try {
    ical::importFile(t.book(), path, tokyo());
    FAIL() << "imported " << GetParam().name;
  } catch (const ical::ImportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("ファイル「" + path + "」を読み込めません。"));
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"20240101 1000 1100 前からの予定   1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadImport,
    ::testing::Values(
        BadFile{"plain_text", "買い物リスト\n牛乳\n", "iCalendar 形式のファイルではありません"},
        BadFile{"empty", "", "iCalendar 形式のファイルではありません"},
        BadFile{"vcard", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:山田\r\nEND:VCARD\r\n",
                "1 行目: iCalendar 形式のファイルではありません"},
        BadFile{"truncated", kGood.substr(0, kGood.size() / 2), "途中で切れています"},
        BadFile{"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "バイナリ"}),
    [](const auto& info) { return std::string(info.param.name); });

// A calendar of the events given, each line ending in CR LF.
std::string calendarOf(const std::string& events) {
  return withCrlf("BEGIN:VCALENDAR\nVERSION:2.0\n" + events + "END:VCALENDAR\n");
}

// An event every case of a file keeps, for the rows beside a bad one.
const char* const kPlainEvent =
    "BEGIN:VEVENT\nUID:good\nDTSTART:20240610T010000Z\nDTEND:20240610T020000Z\nSUMMARY:読める\n"
    "END:VEVENT\n";
const char* const kPlainRow = "20240610 1000 1100 読める   1";

struct PartlyReadable {
  const char* name;
  std::string events;  // after the plain event, which ends on line 8
  std::vector<std::string> rows;  // besides the plain event's
  std::int64_t unreadable;
  const char* said;  // part of the summary; empty for nothing in particular
};

void PrintTo(const PartlyReadable& f, std::ostream* os) { *os << f.name; }

class ReadWhatCanBeRead : public ::testing::TestWithParam<PartlyReadable> {};

TEST_P(ReadWhatCanBeRead, TakesTheRestAndSaysWhatWasNot) {
  test::TestDb t;
  const auto r = ical::importText(t.book(), calendarOf(kPlainEvent + GetParam().events),
                                  "partly.ics", tokyo());
  std::vector<std::string> want = GetParam().rows;
  want.insert(want.begin(), kPlainRow);
  EXPECT_EQ(t.rows(), want);
  EXPECT_EQ(r.unreadable, GetParam().unreadable);
  const std::string summary = ical::summaryText(r).toStdString();
  EXPECT_THAT(summary, HasSubstr(GetParam().said));
}

INSTANTIATE_TEST_SUITE_P(
    Events, ReadWhatCanBeRead,
    ::testing::Values(
        // Google writes empty values on every event that lacks them.
        PartlyReadable{"empty_values",
                       "BEGIN:VEVENT\nUID:g\nDTSTART:20240611T010000Z\nDTEND:20240611T020000Z\n"
                       "DESCRIPTION:\nLOCATION:\nCATEGORIES:\nSUMMARY:空の値\nEND:VEVENT\n",
                       {"20240611 1000 1100 空の値   1"}, 0, "2 件の予定を追加しました。"},
        PartlyReadable{"errors_of_others_and_unknown_names",
                       "BEGIN:VEVENT\nUID:x\nX-LIC-ERROR;X-LIC-ERRORTYPE=VALUE-PARSE-ERROR:No value\n"
                       "SUBCALENDAR-NAME:仕事\nDTSTART:20240611T010000Z\nSUMMARY:他の誤り\n"
                       "THIS IS NO PROPERTY\nATTENDEE;CN=\"unclosed:mailto:a@b\nEND:VEVENT\n",
                       {"20240611 1000 1000 他の誤り   1"}, 0, "2 件の予定を追加しました。"},
        PartlyReadable{"bad_alarm",
                       "BEGIN:VEVENT\nUID:a\nDTSTART:20240611T010000Z\nSUMMARY:通知つき\n"
                       "BEGIN:VALARM\nTRIGGER;VALUE=TIME:soon\nACTION:DISPLAY\nEND:VALARM\n"
                       "END:VEVENT\n",
                       {"20240611 1000 1000 通知つき   1"}, 0, "2 件の予定を追加しました。"},
        PartlyReadable{"empty_rule",
                       "BEGIN:VEVENT\nUID:r\nDTSTART;VALUE=DATE:20240101\nRRULE:\nSUMMARY:元日\n"
                       "END:VEVENT\n",
                       {"20240101 0000 2400 元日   1"}, 0,
                       "繰り返しの規則（RRULE）を読めない予定 1 件は、1 回だけの予定として取り込みました。"},
        PartlyReadable{"broken_rule",
                       "BEGIN:VEVENT\nUID:r\nDTSTART;VALUE=DATE:20240101\nRRULE:FREQ=SOMETIMES\n"
                       "SUMMARY:元日\nEND:VEVENT\n",
                       {"20240101 0000 2400 元日   1"}, 0, "RRULE"},
        PartlyReadable{"impossible_date",
                       "BEGIN:VEVENT\nUID:b\nDTSTART:20230231T100000\nSUMMARY:x\nEND:VEVENT\n", {}, 1,
                       "1 件の予定は読めない部分があるため取り込みませんでした（11 行目: ありえない日付です"
                       "（DTSTART:20230231T100000）。）"},
        PartlyReadable{"unreadable_time",
                       "BEGIN:VEVENT\nUID:b\nSUMMARY:x\nDTSTART:tomorrow\nEND:VEVENT\n", {}, 1,
                       "12 行目: 日時を読めません（DTSTART:tomorrow）。"},
        PartlyReadable{"unreadable_length",
                       "BEGIN:VEVENT\nUID:b\nSUMMARY:x\nDTSTART:20240611T010000Z\nDURATION:long\n"
                       "END:VEVENT\n",
                       {}, 1, "13 行目: 長さを読めません（DURATION:long）。"},
        PartlyReadable{"shift_jis",
                       "BEGIN:VEVENT\nUID:s\nDTSTART:20230101T100000\nSUMMARY:\x89\xef\x8b\x63\n"
                       "END:VEVENT\n",
                       {}, 1, "12 行目: 文字コードが UTF-8 ではありません（SUMMARY）。"},
        // A sequence cut off is no UTF-8 at the end of a value as in its middle.
        PartlyReadable{"cut_sequence_at_the_end",
                       "BEGIN:VEVENT\nUID:e\nDTSTART:20230101T100000\nSUMMARY:caf\xe9\nEND:VEVENT\n"
                       "BEGIN:VEVENT\nUID:m\nDTSTART:20230101T100000\nSUMMARY:caf\xe9 au lait\n"
                       "END:VEVENT\nBEGIN:VEVENT\nUID:d\nDTSTART:20230101T100000\nSUMMARY:d\n"
                       "DESCRIPTION:\xe3\x81\nEND:VEVENT\nBEGIN:VEVENT\nUID:l\nDTSTART:20230101T100000\n"
                       "SUMMARY:l\nLOCATION:\xf0\x9f\x8e\nEND:VEVENT\n",
                       {}, 4,
                       "（12 行目: 文字コードが UTF-8 ではありません（SUMMARY）。、17 行目: 文字コードが "
                       "UTF-8 ではありません（SUMMARY）。、23 行目: 文字コードが UTF-8 ではありません"
                       "（DESCRIPTION）。、ほか 1 件）"},
        PartlyReadable{"no_end_of_event",
                       "BEGIN:VEVENT\nUID:n\nDTSTART:20230101T100000\nSUMMARY:終わりなし\n", {}, 1,
                       "9 行目: END:VEVENT がありません。"},
        PartlyReadable{"nested_too_deep",
                       "BEGIN:VEVENT\nUID:n\nDTSTART:20230101T100000\nBEGIN:X-A\nBEGIN:X-A\nBEGIN:X-A\n"
                       "BEGIN:X-A\nBEGIN:X-A\nBEGIN:X-A\nBEGIN:X-A\nEND:X-A\nEND:X-A\nEND:X-A\n"
                       "END:X-A\nEND:X-A\nEND:X-A\nEND:X-A\nEND:VEVENT\n",
                       {}, 1, "18 行目: 入れ子が深すぎます。"},
        // Spaces and tabs at either end of a value are part of it.
        PartlyReadable{"spaces_at_the_ends",
                       "BEGIN:VEVENT\nUID:w\nDTSTART:20240611T010000Z\nSUMMARY:  両端 \t\n"
                       "DESCRIPTION:\t\nEND:VEVENT\n",
                       {"20240611 1000 1000   両端 \t \t 1"}, 0, "2 件の予定を追加しました。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Import, ALocationIsTheFirstLineOfTheNotes) {
  test::TestDb t;
  ical::importText(t.book(),
                   calendarOf("BEGIN:VEVENT\nUID:l\nDTSTART:20240611T010000Z\nSUMMARY:面談\n"
                              "LOCATION:第二会議室\nDESCRIPTION:資料\\, 筆記用具\nEND:VEVENT\n"
                              "BEGIN:VEVENT\nUID:m\nDTSTART:20240612T010000Z\nSUMMARY:外出\n"
                              "LOCATION:駅前\nEND:VEVENT\n"),
                   "location.ics", tokyo());
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"20240611 1000 1000 面談 場所: 第二会議室\n資料, 筆記用具 1",
                                                "20240612 1000 1000 外出 場所: 駅前 1"}));
}

struct ExactTime {
  const char* name;
  std::string events;
  std::vector<std::string> rows;
};

void PrintTo(const ExactTime& f, std::ostream* os) { *os << f.name; }

class ExactTimes : public ::testing::TestWithParam<ExactTime> {};

TEST_P(ExactTimes, EachOccurrenceIsConvertedOnItsOwn) {
  test::TestDb t;
  ical::importText(t.book(), calendarOf(GetParam().events), "times.ics", tokyo());
  EXPECT_EQ(t.rows(), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ExactTimes,
    ::testing::Values(
        // Berlin 10:00 (09:00 UTC) to New York 13:00 (17:00 UTC): eight hours.
        ExactTime{"two_zone_flight",
                  "BEGIN:VEVENT\nUID:f\nDTSTART;TZID=Europe/Berlin:20260310T100000\n"
                  "DTEND;TZID=America/New_York:20260310T130000\nSUMMARY:フライト\nEND:VEVENT\n",
                  {"20260310 1800 2400 フライト   1", "20260311 0000 0200 フライト   1"}},
        // Four hours each Saturday night in Berlin; the second night the
        // clocks go forward, and it still takes four hours.
        ExactTime{"length_over_a_change_of_clocks",
                  "BEGIN:VEVENT\nUID:d\nDTSTART;TZID=Europe/Berlin:20260321T230000\n"
                  "DTEND;TZID=Europe/Berlin:20260322T030000\nRRULE:FREQ=WEEKLY;COUNT=2\n"
                  "SUMMARY:夜勤\nEND:VEVENT\n",
                  {"20260322 0700 1100 夜勤   1", "20260329 0700 1100 夜勤   1"}},
        ExactTime{"periods_with_end_and_length",
                  "BEGIN:VEVENT\nUID:p\nDTSTART:20240701T090000Z\nDTEND:20240701T100000Z\n"
                  "RDATE;VALUE=PERIOD:20240703T090000Z/20240703T120000Z,20240705T090000Z/PT30M\n"
                  "SUMMARY:点検\nEND:VEVENT\n",
                  {"20240701 1800 1900 点検   1", "20240703 1800 2100 点検   1",
                   "20240705 1800 1830 点検   1"}},
        ExactTime{"this_and_future",
                  "BEGIN:VEVENT\nUID:t\nDTSTART:20240902T100000\nDTEND:20240902T110000\n"
                  "RRULE:FREQ=WEEKLY;COUNT=5\nSUMMARY:定例\nEND:VEVENT\n"
                  "BEGIN:VEVENT\nUID:t\nRECURRENCE-ID;RANGE=THISANDFUTURE:20240916T100000\n"
                  "DTSTART:20240916T140000\nDTEND:20240916T153000\nSUMMARY:午後に変更\nEND:VEVENT\n",
                  {"20240902 1000 1100 定例   1", "20240909 1000 1100 定例   1",
                   "20240923 1400 1530 午後に変更   1", "20240930 1400 1530 午後に変更   1",
                   "20240916 1400 1530 午後に変更   1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Import, AFileOverTheLimitIsRefusedUnread) {
  test::TestDb t;
  const QString path = t.dir() + "/huge.ics";
  QFile huge(path);
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  ASSERT_TRUE(huge.write("BEGIN:VCALENDAR\r\n") > 0);
  // Sparse: the test writes almost nothing, the file still counts a byte over the limit.
  ASSERT_TRUE(huge.resize(ical::kMaxFileBytes + 1));
  huge.close();
  try {
    ical::importFile(t.book(), path.toStdString(), tokyo());
    FAIL() << "imported a file over the limit";
  } catch (const ical::ImportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("大きすぎます"));
    EXPECT_THAT(e.what(), HasSubstr("huge.ics"));
  }
}

// A calendar of n events, two a day (10:00 and 14:00) from 1 January 2020,
// each with a text of its own: more rows than the book writes in one batch.
// The event at odd (when given) has the text "boom".
std::string eventsOnDays(int n, int odd = -1) {
  std::string body;
  for (int i = 0; i < n; ++i) {
    const year_month_day day{sys_days{2020y / January / 1d} + days{i / 2}};
    const std::string hour = i % 2 == 0 ? "10" : "14", end = i % 2 == 0 ? "11" : "15";
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", int(day.year()), unsigned(day.month()),
                  unsigned(day.day()));
    body += "BEGIN:VEVENT\r\nUID:d" + std::to_string(i) + "@test\r\nDTSTART:" + date +
            "T" + hour + "0000\r\nDTEND:" + date + "T" + end + "0000\r\nSUMMARY:" +
            (i == odd ? std::string("boom") : "予定 " + std::to_string(i)) + "\r\nEND:VEVENT\r\n";
  }
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

constexpr int kManyEvents = 9000;

// The events are read ahead on a thread of their own while the book writes
// the batch before: every row comes in the file's order, each with its event.
TEST(ImportInBatches, EveryRowComesInTheFilesOrder) {
  test::TestDb t;
  const ical::ImportResult r = ical::importText(t.book(), eventsOnDays(kManyEvents), "many.ics", tokyo());
  EXPECT_EQ(r.added, kManyEvents);
  const std::vector<std::string> rows = t.rows();
  ASSERT_EQ(rows.size(), std::size_t(kManyEvents));
  EXPECT_EQ(rows.front(), "20200101 1000 1100 予定 0   1");
  EXPECT_EQ(rows[4096], "20250810 1000 1100 予定 4096   1");
  EXPECT_EQ(rows.back(), "20320426 1400 1500 予定 8999   1");
  for (const int i : {0, 4095, 4096, kManyEvents - 1}) {
    const std::vector<StoredEntry> own = t.book().rowsOfEvent("d" + std::to_string(i) + "@test");
    ASSERT_EQ(own.size(), 1u) << i;
    EXPECT_EQ(own.front().text, "予定 " + std::to_string(i));
  }
  // Imported again: every event is known, nothing is added.
  const ical::ImportResult again = ical::importText(t.book(), eventsOnDays(kManyEvents), "many.ics", tokyo());
  EXPECT_EQ(again.added, 0);
  EXPECT_EQ(again.alreadyThere, kManyEvents);
}

// Rows, events and links are written many to a statement, under the IDs the
// engine would give them one at a time: above the largest the counter ever
// gave (rows deleted at the top leave their IDs unused), each row linked to
// its own event, and an equal row stored before is still found.
TEST(ImportInBatches, TheRowsTakeTheIdsTheCounterWouldGive) {
  test::TestDb t;
  const std::int64_t kept = t.insert("20200101", "1000", "1100", "予定 0");
  t.insert("20200102", "1000", "1100", "gone");
  const std::int64_t top = t.insert("20200103", "1000", "1100", "gone");
  t.db().exec("DELETE FROM スケジュール WHERE スケジュール = 'gone';");
  t.db().exec("INSERT INTO hinoteku_events (uid) VALUES ('gone@test');");
  t.db().exec("DELETE FROM hinoteku_events;");
  constexpr int kEvents = 500;
  const ical::ImportResult r = ical::importText(t.book(), eventsOnDays(kEvents), "some.ics", tokyo());
  // d0 is the row stored before.
  EXPECT_EQ(r.added, kEvents - 1);
  EXPECT_EQ(r.alreadyThere, 1);
  // In the file's order: "予定 i" (d_i) under top + i.
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール WHERE ID > " + std::to_string(kept)), kEvents - 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール WHERE ID = " + std::to_string(top) +
                    " + CAST(substr(スケジュール, 4) AS INTEGER)"),
            kEvents - 1);
  EXPECT_EQ(t.count("SELECT min(id) FROM hinoteku_events"), 2);
  EXPECT_EQ(t.count("SELECT max(id) FROM hinoteku_events"), kEvents);
  EXPECT_EQ(t.count("SELECT seq FROM sqlite_sequence WHERE name = 'スケジュール'"), top + kEvents - 1);
  // Each row's link names the event of its own text ("予定 7" is d7's).
  EXPECT_EQ(t.count("SELECT count(*) FROM hinoteku_event_rows r JOIN hinoteku_events e ON e.id = r.event "
                    "JOIN スケジュール s ON s.ID = r.row_id "
                    "WHERE 'd' || substr(s.スケジュール, 4) || '@test' = e.uid"),
            kEvents - 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM hinoteku_event_rows"), kEvents - 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール WHERE ID = " + std::to_string(kept)), 1);
  // A save after the import takes the next ID.
  EXPECT_EQ(t.insert("20300101", "1000", "1100", "next"), top + kEvents);
}

// A cancel, or a failure of the book, after some batches were written and
// while the next are being read leaves the book as it was and usable.
TEST(ImportInBatches, StoppedMidwayWritesNothing) {
  test::TestDb t;
  const std::int64_t before = t.count("SELECT count(*) FROM スケジュール");
  for (const int stopAt : {1, 2, 3}) {
    ical::ImportOptions o = tokyo();
    int calls = 0;
    o.progress = [&](std::int64_t, std::int64_t) { return calls++ < stopAt; };
    const auto r = ical::importText(t.book(), eventsOnDays(kManyEvents), "many.ics", o);
    EXPECT_TRUE(r.cancelled) << "stopped at call " << stopAt;
    EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール"), before) << "stopped at call " << stopAt;
  }
  // The book refuses a row, an event or a line of the log in the third
  // batch, in the middle of a statement that writes many. FAIL keeps what the
  // statement wrote before it: the import's transaction must still take it all.
  const struct {
    const char* table;
    const char* when;
    const char* how;
  } refusals[] = {
      {"スケジュール", "NEW.スケジュール = 'boom'", "ABORT"},
      {"スケジュール", "NEW.スケジュール = 'boom'", "FAIL"},
      {"hinoteku_events", "NEW.uid = 'd8500@test'", "FAIL"},
      {"hinoteku_change_entries", "NEW.a_text = 'boom'", "FAIL"},
  };
  const auto counts = [&] {
    std::vector<std::int64_t> n;
    for (const char* table : {"スケジュール", "hinoteku_events", "hinoteku_event_rows", "hinoteku_changes",
                              "hinoteku_change_entries", "hinoteku_search_queue"}) {
      n.push_back(t.count(std::string("SELECT count(*) FROM ") + table));
    }
    return n;
  };
  const std::vector<std::int64_t> held = counts();
  for (const auto& refusal : refusals) {
    t.db().exec(std::string("CREATE TEMP TRIGGER refuse BEFORE INSERT ON ") + refusal.table + " WHEN " +
                refusal.when + " BEGIN SELECT RAISE(" + refusal.how + ", 'refused'); END;");
    EXPECT_THROW(ical::importText(t.book(), eventsOnDays(kManyEvents, 8500), "many.ics", tokyo()), DbError)
        << refusal.table << " " << refusal.how;
    EXPECT_EQ(counts(), held) << refusal.table << " " << refusal.how;
    t.db().exec("DROP TRIGGER refuse;");
  }
  const auto r = ical::importText(t.book(), eventsOnDays(10), "few.ics", tokyo());
  EXPECT_EQ(r.added, 10);
  // The triggers that the import set aside are back: each day counts its rows.
  EXPECT_EQ(t.count("SELECT count(*) FROM hinoteku_day_counts c WHERE n IS NOT "
                    "(SELECT count(*) FROM スケジュール s WHERE s.日付 = c.date)"),
            0);
  EXPECT_EQ(t.count("SELECT sum(n) FROM hinoteku_day_counts"), t.count("SELECT count(*) FROM スケジュール"));
}

TEST(Import, AMissingFileIsNamed) {
  test::TestDb t;
  const std::string path = t.dir().toStdString() + "/none.ics";
  EXPECT_THROW(
      {
        try {
          ical::importFile(t.book(), path, tokyo());
        } catch (const ical::ImportError& e) {
          EXPECT_THAT(e.what(), HasSubstr(path));
          throw;
        }
      },
      ical::ImportError);
}

}  // namespace
}  // namespace hinoteku
