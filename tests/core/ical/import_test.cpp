// Imports calendars shaped like what other programs write, and files that
// are no calendar, into a data file of the test's own. The local zone is
// Tokyo and today is 1 June 2024, so occurrences are taken up to 2034.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <string>
#include <vector>

#include "ical/importer.h"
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
        BadFile{"impossible_date",
                withCrlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:a\nDTSTART:20230101T100000\n"
                         "END:VEVENT\nBEGIN:VEVENT\nUID:b\nDTSTART:20230231T100000\nSUMMARY:x\n"
                         "END:VEVENT\nEND:VCALENDAR\n"),
                "9 行目: ありえない日付です（DTSTART:20230231T100000）"},
        BadFile{"unreadable_line",
                withCrlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:a\nDTSTART:20230101T100000\n"
                         "THIS IS NO PROPERTY\nEND:VEVENT\nEND:VCALENDAR\n"),
                "6 行目: iCalendar として正しくない部分があります"},
        BadFile{"unreadable_time",
                withCrlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:a\nDTSTART:tomorrow\n"
                         "END:VEVENT\nEND:VCALENDAR\n"),
                "5 行目: iCalendar として正しくない部分があります"},
        BadFile{"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "バイナリ"},
        BadFile{"shift_jis",
                withCrlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:a\nDTSTART:20230101T100000\n"
                         "SUMMARY:\x89\xef\x8b\x63\nEND:VEVENT\nEND:VCALENDAR\n"),
                "UTF-8 ではありません"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Import, AHundredMegabyteFileIsRefusedUnread) {
  test::TestDb t;
  const QString path = t.dir() + "/huge.ics";
  QFile huge(path);
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  ASSERT_TRUE(huge.write("BEGIN:VCALENDAR\r\n") > 0);
  // Sparse: the test writes almost nothing, the file still counts 100 MB.
  ASSERT_TRUE(huge.resize(100 * 1024 * 1024));
  huge.close();
  try {
    ical::importFile(t.book(), path.toStdString(), tokyo());
    FAIL() << "imported 100 MB";
  } catch (const ical::ImportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("大きすぎます"));
    EXPECT_THAT(e.what(), HasSubstr("huge.ics"));
  }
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
