// Runs the real program's command line from a copy in a directory of the
// test's own, with a home of its own and no display at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "commandline.h"
#include "store/book.h"
#include "store/database.h"
#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// HINOTEKU_TEST_DATA has to be a string literal, since it is joined to "/ical/" at compile time.
// The trailing slash lets a test append a bare file name.
const std::string kData = HINOTEKU_TEST_DATA "/ical/";

struct Result {
  // Stays -1 when the program could not be started, ran out of time or crashed, so a check for 0,
  // 1 or 2 cannot pass by accident on such a run.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture object for each test, so each starts with an empty directory and
// a fresh copy of the program, and no data file carries over from one test to the next.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    // QFile::copy does not create missing folders, so this has to come first.
    fs::create_directories(dir());
    // The data file is looked for beside the program, so running a copy keeps the tests away from
    // a data.mdb next to the built one.
    ASSERT_TRUE(QFile::copy(QStringLiteral(HINOTEKU_PROGRAM), QString::fromStdString(program())));
  }

  fs::path dir() const { return fs::path(root_.path().toStdString()) / "app"; }
  std::string program() const { return (dir() / "hinoteku").string(); }
  std::string dataFile() const { return (dir() / "data.mdb").string(); }
  // Lies below the folder that hinoteku() passes as XDG_CONFIG_HOME; the two paths must change
  // together or the program will not see the file a test writes.
  fs::path passwordFile() const {
    return fs::path(root_.path().toStdString()) / "config" / "hinoteku" / "hinoteku" / "password";
  }
  std::string temp(const std::string& name) const { return root_.path().toStdString() + "/" + name; }

  // Runs the copied program to its end and collects what it printed. The call blocks, so when it
  // returns the test can look at the data file without racing the program.
  Result hinoteku(const QStringList& args, const QByteArray& input = {},
                  const QString& zone = QStringLiteral("Asia/Tokyo")) {
    QProcess p;
    // Starting from the test's own environment lets a variable set with qputenv, such as LANG,
    // reach the program; only the entries changed below differ.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root_.path() + "/home");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root_.path() + "/config");
    env.insert(QStringLiteral("TZ"), zone);
    // No window may be needed: no display and no platform plugin chosen.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(root_.path());
    p.start(QString::fromStdString(program()), args);
    if (!input.isEmpty()) p.write(input);
    // Ends the program's standard input once the written bytes are delivered. Without it "import
    // -" would go on waiting for more input until the time limit.
    p.closeWriteChannel();
    Result r;
    if (!p.waitForFinished(120000)) {
      p.kill();
      // Waits again after the kill so that the process is gone before its QProcess is destroyed.
      p.waitForFinished();
      return r;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash leaves the -1 in
    // place.
    if (p.exitStatus() == QProcess::NormalExit) r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
  }

  // Reads the stored rows straight from the data file, past the program's own output. Each becomes
  // one string of date, start, end and title, as in "20240902 1000 1100 定例". The connection closes
  // on return, so a later run finds it released.
  std::vector<std::string> rows() {
    // Create::Never keeps this check from making the very file whose contents it is meant to
    // prove.
    Database db(dataFile(), test::kTestPassword, Database::Create::Never);
    std::vector<std::string> rows;
    Statement s(db, "SELECT 日付, 開始時間, 終了時間, スケジュール FROM スケジュール ORDER BY ID;");
    while (s.step()) rows.push_back(s.text(0) + " " + s.text(1) + " " + s.text(2) + " " + s.text(3));
    return rows;
  }

  // Removes the whole tree when the fixture is destroyed. Objects local to a test body, such as an
  // open Database, are gone by then.
  QTemporaryDir root_;
};

TEST_F(CommandLine, VersionAndHelpNeedNoDataFile) {
  const Result version = hinoteku({"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, "Hinoteku 1.00\n");
  const Result help = hinoteku({"--help"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("使い方"));
  EXPECT_THAT(help.out, HasSubstr("hinoteku export [--from YYYY-MM-DD] [--to YYYY-MM-DD]"));
  EXPECT_THAT(help.out, HasSubstr("hinoteku import"));
  // Neither run may leave a data file behind, so asking for the version or the help has no lasting
  // effect.
  EXPECT_FALSE(fs::exists(dataFile()));
}

TEST_F(CommandLine, ImportCreatesTheDataFileThenExportWritesItBack) {
  const Result r = hinoteku({"import", QString::fromStdString(kData + "weekly.ics")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "4 件の予定を追加しました。\n");
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(fs::exists(dataFile()));
  // The changed occurrence of the 24th comes after the one of the 30th because rows() sorts by ID
  // and not by date.
  EXPECT_EQ(rows(), (std::vector<std::string>{"20240902 1000 1100 定例", "20240909 1000 1100 定例",
                                              "20240930 1000 1100 定例",
                                              "20240924 1400 1500 定例（火曜に変更）"}));

  // Importing the same file again must recognise all four rows as already present: they are
  // counted in the message and the table stays at four.
  const Result again = hinoteku({"import", QString::fromStdString(kData + "weekly.ics")});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("4 件はすでに登録されていたため、追加しませんでした。"));
  EXPECT_EQ(rows().size(), 4u);

  const std::string target = temp("out.ics");
  // The range takes in the rows of the 9th and the 24th, yet the count below is one, because those
  // rows belong to a single series.
  const Result exported = hinoteku({"export", "--from", "2024-09-09", "--to", "2024-09-24",
                                    QString::fromStdString(target)});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // The series, untouched since its import, goes out whole with its change.
  EXPECT_EQ(exported.out, "1 件の予定を書き出しました。\n");
  const std::string text = test::bytesOf(target);
  EXPECT_THAT(text, StartsWith("BEGIN:VCALENDAR\r\n"));
  EXPECT_THAT(text, HasSubstr("RRULE:"));
  EXPECT_THAT(text, HasSubstr("RECURRENCE-ID"));
  // The row stored as 20240924 1400 must come out with the same local time and the zone named
  // beside it.
  EXPECT_THAT(text, HasSubstr("DTSTART;TZID=Asia/Tokyo:20240924T140000"));
  // Only the finished file is left beside it.
  EXPECT_EQ(test::namesIn(root_.path().toStdString()),
            (std::set<std::string>{"app", "out.ics"}));
}

TEST_F(CommandLine, ABookKeepsTheZoneItWasMadeInWhateverTzSaysLater) {
  ASSERT_EQ(hinoteku({"import", QString::fromStdString(kData + "floating.ics")}).exitCode, 0);
  // The same book on a machine (or a session) whose TZ is UTC.
  const Result r = hinoteku({"import", QString::fromStdString(kData + "utc.ics")}, {},
                            QStringLiteral("UTC"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The times are still Tokyo's: the late call starts at 2330, which would read 1430 had the
  // session's UTC been used. It runs past midnight, so it is stored as two rows, the first ending
  // at 2400 and the second starting at 0000 on the next day.
  EXPECT_EQ(rows(), (std::vector<std::string>{"20240610 0915 1030 朝会", "20240610 1000 1130 Standup",
                                              "20240610 2330 2400 Late call",
                                              "20240611 0000 0100 Late call"}));
  const std::string target = temp("out.ics");
  const Result exported = hinoteku({"export", QString::fromStdString(target)}, {}, QStringLiteral("UTC"));
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_THAT(test::bytesOf(target), HasSubstr("DTSTART;TZID=Asia/Tokyo:20240610T100000"));
}

TEST_F(CommandLine, ImportFromStandardInputReadsItAsAFile) {
  const QByteArray calendar = QByteArray::fromStdString(test::bytesOf(kData + "weekly.ics"));
  const Result r = hinoteku({"import", "-"}, calendar);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "4 件の予定を追加しました。\n");
  EXPECT_EQ(rows().size(), 4u);

  // The calendar breaks off inside a property and is never closed. The message has to say 標準入力, as
  // there is no file name to give.
  const Result bad = hinoteku({"import", "-"}, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2024");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(bad.err, HasSubstr("「標準入力」"));
  EXPECT_THAT(bad.err, HasSubstr("何も書き込んでいません。"));
  // The four rows of the good import must survive the failed one unchanged.
  EXPECT_EQ(rows().size(), 4u);
}

TEST(FileForWindow, OneFileNameOpensTheWindowAndAnythingElseIsACommand) {
  // A relative name is expected back as an absolute path, resolved against the directory the test
  // runs in.
  const QString here = QDir::currentPath();
  // nullopt means that the words are left to the command line. The file URL must also be decoded,
  // so b%20c.ics becomes "b c.ics".
  const struct {
    std::vector<const char*> words;
    std::optional<QString> file;
  } cases[] = {
      {{}, std::nullopt},
      {{"予定.ics"}, here + QStringLiteral("/予定.ics")},
      {{"/tmp/a.ics"}, QStringLiteral("/tmp/a.ics")},
      {{"file:///tmp/b%20c.ics"}, QStringLiteral("/tmp/b c.ics")},
      {{"export"}, std::nullopt},
      {{"import"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"-"}, std::nullopt},
      {{"import", "a.ics"}, std::nullopt},
      {{"a.ics", "b.ics"}, std::nullopt},
      {{"frobnicate"}, std::nullopt},
      {{"/etc/hostname"}, QStringLiteral("/etc/hostname")},
  };
  for (const auto& c : cases) {
    // The first element stands for the program's name, as in main. No null pointer follows the
    // last word, so fileForWindow has to go by the count it is given. The casts only fit main's
    // signature; the literals behind them must not be written to.
    std::vector<char*> argv{const_cast<char*>("hinoteku")};
    for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
    EXPECT_EQ(fileForWindow(int(argv.size()), argv.data()), c.file)
        << (c.words.empty() ? "" : c.words.front());
  }
}

TEST_F(CommandLine, ExportToStandardOutputKeepsTheSummaryApart) {
  ASSERT_EQ(hinoteku({"import", QString::fromStdString(kData + "allday.ics")}).exitCode, 0);
  // With "-" the calendar itself takes standard output, so the summary that a file export prints
  // there is expected on standard error. Mixed together, they would spoil the calendar for a
  // program reading it from a pipe.
  const Result r = hinoteku({"export", "-"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("BEGIN:VCALENDAR\r\n"));
  EXPECT_THAT(r.out, ::testing::EndsWith("END:VCALENDAR\r\n"));
  EXPECT_THAT(r.out, HasSubstr("DTSTART;VALUE=DATE:20240229"));
  // Each event of several days goes out as one.
  EXPECT_EQ(r.err, "3 件の予定を書き出しました。\n");
}

TEST_F(CommandLine, ABadFileFailsWithItsNameAndWritesNothing) {
  // Puts one row in the book first, so that "writes nothing" is tested against existing data and
  // not just against a missing file.
  ASSERT_EQ(hinoteku({"import", QString::fromStdString(kData + "floating.ics")}).exitCode, 0);
  const std::string bad = temp("broken.ics");
  test::writeBytes(bad, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:2024");
  const Result r = hinoteku({"import", QString::fromStdString(bad)});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("ファイル「" + bad + "」を読み込めません。"));
  EXPECT_THAT(r.err, HasSubstr("何も書き込んでいません。"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"20240610 0915 1030 朝会"}));

  const Result missing = hinoteku({"import", QString::fromStdString(temp("none.ics"))});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_THAT(missing.err, HasSubstr("none.ics"));
}

TEST_F(CommandLine, AFailedExportLeavesNoFile) {
  // The folder is never created, so opening the target for writing must fail, and the export may
  // not create the folder on its own.
  const std::string target = temp("no-such-dir/out.ics");
  const Result r = hinoteku({"export", QString::fromStdString(target)});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("ファイル「" + target +
                               "」に書き込めません（ファイルまたはフォルダーがありません）。"));
  EXPECT_FALSE(fs::exists(target));
}

// The reasons the system gives are told in Japanese, the same words the
// window uses, whatever language the environment asks for.
TEST_F(CommandLine, TheSystemsReasonsAreJapanese) {
  struct Case {
    QStringList args;
    std::string says;
  };
  const QString folder = QString::fromStdString(temp("folder"));
  fs::create_directories(folder.toStdString());
  // Kept so that the tests run later in this process find LANG as it was.
  const QByteArray lang0 = qgetenv("LANG");
  for (const char* lang : {"ja_JP.UTF-8", "C.UTF-8"}) {
    // Changes the environment of the test process; hinoteku() copies it for the program on its
    // next call.
    qputenv("LANG", lang);
    for (const Case& c : {
             Case{{"import", QString::fromStdString(temp("none.ics"))},
                  "を開けません（ファイルまたはフォルダーがありません）。"},
             Case{{"import", folder}, "を開けません（フォルダーです）。"},
             Case{{"export", folder}, "」に書き込めません（フォルダーです）。"},
         }) {
      const Result r = hinoteku(c.args);
      EXPECT_EQ(r.exitCode, 1) << lang << " " << c.args.join(' ').toStdString();
      EXPECT_THAT(r.err, HasSubstr(c.says)) << lang;
    }
  }
  // A null array means LANG was not set at all, which differs from set but empty, so it is removed
  // again instead of being set to nothing.
  if (lang0.isNull()) {
    qunsetenv("LANG");
  } else {
    qputenv("LANG", lang0);
  }
}

TEST_F(CommandLine, WrongWordsAreRefusedWithTheUsage) {
  struct Case {
    QStringList args;
    const char* message;
  };
  // 2024-02-30 has the right form but is no real day, while 20240101 is a real day without its
  // hyphens; both must be refused. Exit code 2 tells wrong usage from a command that was
  // understood but failed, which gives 1.
  for (const Case& c : {Case{{"frobnicate"}, "「frobnicate」というコマンドはありません"},
                        Case{{"import"}, "読み込むファイルを一つ指定してください"},
                        Case{{"import", "a.ics", "b.ics"}, "読み込むファイルを一つ指定してください"},
                        Case{{"export"}, "書き出すファイルを一つ指定してください"},
                        Case{{"export", "--from", "2024-02-30", "x.ics"}, "日付「2024-02-30」が正しくありません"},
                        Case{{"export", "--to", "20240101", "x.ics"}, "日付「20240101」が正しくありません"},
                        Case{{"export", "--from", "2024-03-01", "--to", "2024-02-01", "x.ics"},
                             "--from の日付が --to の日付より後です"},
                        Case{{"export", "--bogus", "x.ics"}, "引数が正しくありません"}}) {
    const Result r = hinoteku(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.out, "");
  }
  // The program runs in the root directory, so a relative x.ics would have landed exactly here.
  EXPECT_FALSE(fs::exists(temp("x.ics")));
}

TEST_F(CommandLine, APasswordFileOthersCanReadIsRefused) {
  fs::create_directories(passwordFile().parent_path());
  test::writeBytes(passwordFile(), "Tq7mRb2Xk5\n");
  // Set explicitly so that the mode does not depend on the umask. 0644 lets the group and others
  // read the file, which is what must be refused.
  ASSERT_EQ(chmod(passwordFile().c_str(), 0644), 0);
  const Result r = hinoteku({"import", QString::fromStdString(kData + "floating.ics")});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("ほかのユーザーも読めるため"));
  EXPECT_FALSE(fs::exists(dataFile()));
}

TEST_F(CommandLine, APasswordFileThatHoldsNoPasswordIsNamedAndNothingIsCreated) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Each message starts with the closing bracket because the check below puts it straight after
  // the file's path.
  for (const Case& c : {Case{"empty", "", "」にパスワードがありません。"},
                        Case{"too long", std::string(8192, 'x'), "」は長すぎるため"}}) {
    fs::create_directories(passwordFile().parent_path());
    test::writeBytes(passwordFile(), c.bytes);
    // Only the owner may read the file, so the permission check lets it pass and the run gets as
    // far as its contents.
    ASSERT_EQ(chmod(passwordFile().c_str(), 0600), 0);
    const Result r = hinoteku({"import", QString::fromStdString(kData + "floating.ics")});
    EXPECT_NE(r.exitCode, 0) << c.name;
    EXPECT_THAT(r.err, HasSubstr("パスワードファイル「" + passwordFile().string() + c.message)) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // Also guards the next round: a data file created here would change what the second case
    // starts from.
    EXPECT_FALSE(fs::exists(dataFile())) << c.name;
  }
}

TEST_F(CommandLine, WorksWhileAnotherCopyHoldsTheFileOpen) {
  ASSERT_EQ(hinoteku({"import", QString::fromStdString(kData + "floating.ics")}).exitCode, 0);
  // Stays open until the test ends, in the place of a running window.
  Database window(dataFile(), test::kTestPassword, Database::Create::Never);
  {
    // The inner block ends this statement before the import starts, so the import meets an open
    // connection but not a half-read query.
    Statement s(window, "SELECT count(*) FROM スケジュール;");
    ASSERT_TRUE(s.step());
  }
  const Result r = hinoteku({"import", QString::fromStdString(kData + "utc.ics")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Statement s(window, "SELECT count(*) FROM スケジュール;");
  ASSERT_TRUE(s.step());
  // One row from floating.ics plus three from utc.ics, whose late call is stored as two. The
  // connection opened before the import must see them all.
  EXPECT_EQ(s.integer(0), 4);
}

TEST_F(CommandLine, AnImportWhileTheBookIsOpenComesOutOfItsChangedSignal) {
  // The window's book, open while the command line imports into the same file.
  Book book(dataFile(), test::kTestPassword);
  book.watchOtherWriters(60000);
  std::vector<BookChange> heard;
  QObject::connect(&book, &Book::changed, [&](const BookChange& c) { heard.push_back(c); });
  const Result r = hinoteku({"import", QString::fromStdString(kData + "allday.ics")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Called by hand so that the test decides when the book looks for foreign changes and need not
  // wait for it to happen.
  book.checkOtherWriters();
  // The import touches several dates but must be told in one signal.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0].external);
  EXPECT_FALSE(heard[0].everything) << "the import is in the change log";
  std::set<std::string> stored;
  // The first eight characters of a row are its date, so "20240229 ..." gives "20240229".
  // Collecting them in a set drops repeated dates and makes the order irrelevant in the
  // comparison.
  for (const std::string& row : rows()) stored.insert(row.substr(0, 8));
  EXPECT_EQ(std::set<std::string>(heard[0].dates.begin(), heard[0].dates.end()), stored);
  EXPECT_TRUE(heard[0].touches("20240229"));
}

}  // namespace
}  // namespace hinoteku
