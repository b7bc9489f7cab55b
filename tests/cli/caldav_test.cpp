// Syncs copies of the real program with a real CalDAV server: Radicale on
// a free port of 127.0.0.1 with a storage folder of the test's own, and
// python3-caldav as the other client on the same calendar.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "store/book.h"
#include "store/database.h"
#include "support/figures.h"
#include "support/radicale.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Strings = std::vector<std::string>;

using test::haveRadicale;
using test::kPassword;
using test::kUser;
using test::Radicale;
using test::run;

struct Result {
  // Stays -1 when the program timed out or crashed, so a test that expects exit status 1 or 2 does
  // not take a crash for a refusal.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// One machine: a copy of the program with its data.mdb, a home of its own.
class Machine {
 public:
  // The order matters: the program is copied first, then run once with --status so that data.mdb
  // exists beside it. The helpers below open that file with Create::Never and rely on it being
  // there.
  Machine() {
    fs::create_directories(dir());
    QFile::copy(QStringLiteral(HINOTEKU_PROGRAM), QString::fromStdString(program()));
    QFile pw(root_.path() + "/server-password");
    pw.open(QIODevice::WriteOnly);
    pw.write(kPassword.toUtf8() + "\n");
    pw.close();
    // The program makes its book, on its clock's zone, as a person's first start does.
    hinoteku({QStringLiteral("sync"), QStringLiteral("--status")});
  }
  fs::path dir() const { return fs::path(root_.path().toStdString()) / "app"; }
  std::string program() const { return (dir() / "hinoteku").string(); }
  std::string dataFile() const { return (dir() / "data.mdb").string(); }
  QString passwordFile() const { return root_.path() + "/server-password"; }

  // Shared by hinoteku() and by the tests that start the program themselves. HOME and the config
  // folder lie inside the temporary folder, so the user's own settings stay out of it. TZ is fixed
  // because the expected events are written in Asia/Tokyo time, and the display variables are
  // removed so that the command has to work without a screen.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root_.path() + "/home");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root_.path() + "/config");
    env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Tokyo"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
  }

  Result hinoteku(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setWorkingDirectory(root_.path());
    p.start(QString::fromStdString(program()), args);
    Result r;
    // False when five minutes have passed or the program could not be started. The second wait
    // collects the killed process, and the caller gets the default Result with exit status -1 and
    // no text.
    if (!p.waitForFinished(300000)) {
      p.kill();
      p.waitForFinished();
      return r;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash leaves the -1.
    if (p.exitStatus() == QProcess::NormalExit) r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
  }

  // The password travels by file and does not appear among the arguments. Anything in more goes at
  // the end, which the TLS test uses to add --accept-certificate.
  Result setup(const Radicale& server, QStringList more = {}) const {
    QStringList args{QStringLiteral("sync"), QStringLiteral("--setup"), server.url(), QStringLiteral("--user"),
                     kUser, QStringLiteral("--password-file"), passwordFile()};
    return hinoteku(args + more);
  }
  Result sync() const { return hinoteku({QStringLiteral("sync")}); }

  // Opens the data file from the test process, past the program. Callers let the Book go before
  // they start the program again, by a block, a helper's end or a temporary.
  std::unique_ptr<Book> book() const { return std::make_unique<Book>(dataFile(), test::kTestPassword); }

  // Dates are YYYYMMDD and times HHMM, with 2400 for the end of the day. Gives the new row's id,
  // or 0 if apply returned none.
  std::int64_t add(const std::string& date, const std::string& start, const std::string& end,
                   const std::string& text) const {
    const auto b = book();
    // No id means a new entry; edit() passes an id to change an existing one. The two values after
    // the text take the places of the notes and the flag.
    const ApplyResult r = b->apply(SaveEntry{std::nullopt, {{date, start, end}}, {text, " ", "1"}});
    return r.ids.empty() ? 0 : r.ids.front();
  }
  // Returns 0 when no row has the text, which edit() and remove() treat as a failure. When several
  // rows share a text, the first one the query yields is taken.
  std::int64_t idOf(const std::string& text) const {
    Database db(dataFile(), test::kTestPassword, Database::Create::Never);
    Statement s(db, "SELECT ID FROM スケジュール WHERE スケジュール = ?1;");
    s.bind(1, text);
    return s.step() ? s.integer(0) : 0;
  }
  // Changes the text alone: date, times, notes and flag are read back from the row and saved as
  // they were. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void edit(const std::string& text, const std::string& to) const {
    const std::int64_t id = idOf(text);
    ASSERT_NE(id, 0) << text;
    const auto b = book();
    const auto row = b->entry(id);
    b->apply(SaveEntry{id, {{row->date, row->start, row->end}}, {to, row->notes, row->flag}});
  }
  void remove(const std::string& text) const {
    const std::int64_t id = idOf(text);
    ASSERT_NE(id, 0) << text;
    book()->apply(DeleteEntry{id});
  }
  // Each row's text, sorted.
  Strings texts() const {
    Database db(dataFile(), test::kTestPassword, Database::Create::Never);
    Strings out;
    Statement s(db, "SELECT スケジュール FROM スケジュール;");
    while (s.step()) out.push_back(s.text(0));
    // Plain byte order, which for UTF-8 is code point order: 休み, 会議, 新しい予定, 面談. Expected lists in
    // the tests are written in that order.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Unlike texts(), shows dates and times, in calendar order, so a row that moved or was split is
  // noticed. YYYYMMDD and HHMM sort as text just as they do in time.
  Strings rows() const {
    Database db(dataFile(), test::kTestPassword, Database::Create::Never);
    Strings out;
    Statement s(db, "SELECT 日付, 開始時間, 終了時間, スケジュール FROM スケジュール ORDER BY 日付, 開始時間;");
    while (s.step()) out.push_back(s.text(0) + " " + s.text(1) + " " + s.text(2) + " " + s.text(3));
    return out;
  }
  // Changes the file behind the program's back. The tests use it to plant a wrong password, an
  // unknown sync token or another server address between two syncs.
  void exec(const std::string& sql) const {
    Database db(dataFile(), test::kTestPassword, Database::Create::Never);
    db.exec(sql);
  }

 private:
  // The folder with the program, its book and its settings is deleted when the Machine goes, so
  // nothing carries over from one test to the next.
  QTemporaryDir root_;
};

// Gives each test a fresh server of its own, which is why event counts can be checked as exact
// numbers.
class CalDav : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps GoogleTest from running the test body, so the tests
    // may use server_ without checking it.
    if (!haveRadicale()) GTEST_SKIP() << "radicale, python3-bcrypt or python3-caldav is missing";
    server_ = std::make_unique<Radicale>();
    ASSERT_TRUE(server_->start());
  }
  // Runs the setup step alone; no entries move until sync() is called. It may be called again for
  // the same machine, as the test of --forget does.
  void setUpBoth(const Machine& m) {
    const Result r = m.setup(*server_);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  std::unique_ptr<Radicale> server_;
};

// One event in iCalendar form, with the CRLF line ends the format asks for. Start and end are
// local times such as 20270112T130000. The values go in without escaping, so a summary must have
// no comma, semicolon, backslash or line break.
std::string eventText(const std::string& uid, const std::string& start, const std::string& end,
                      const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//peer//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART;TZID=Asia/Tokyo:" + start +
         "\r\nDTEND;TZID=Asia/Tokyo:" + end + "\r\nSUMMARY:" + summary +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// What a fault left: entries of expected missing from the book or from the
// server, and entries there more than once.
struct Tally {
  // Counted for each side separately: an entry gone from both the book and the server adds 2.
  int lost = 0;
  // Surplus copies, not doubled entries: the same text three times on one side adds 2.
  int doubled = 0;
  std::string note() const {
    return std::to_string(doubled) + " doubled; " + std::to_string(lost) + " missing";
  }
};
// Compares by text. With expected A and B, a book of A, A and a server of A, B give lost 1, since
// B is not in the book, and doubled 1 for the second A. Unexpected texts that occur once are not
// counted, so the tests also compare the whole lists.
Tally tally(Strings expected, const Strings& book, const Strings& server) {
  Tally t;
  std::sort(expected.begin(), expected.end());
  for (const Strings* side : {&book, &server}) {
    Strings seen = *side;
    std::sort(seen.begin(), seen.end());
    Strings missing;
    std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(),
                        std::back_inserter(missing));
    t.lost += int(missing.size());
    // unique needs the sorted order and leaves the tail of seen unspecified, so this comes after
    // the search for missing entries. Size less the distinct texts gives the surplus: 5 texts with
    // 4 distinct add 1.
    t.doubled += int(seen.size() - std::size_t(std::unique(seen.begin(), seen.end()) - seen.begin()));
  }
  return t;
}

TEST_F(CalDav, SetupMakesTheCalendarOnceAndNeverShowsThePassword) {
  Machine m;
  const Result first = m.setup(*server_);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("サーバーにカレンダー「Hinoteku」を作りました。"));
  // A second setup has to find the calendar that the first one made, so its output must not say
  // that one was created.
  const Result again = m.setup(*server_);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, Not(HasSubstr("作りました")));
  const Result status = m.hinoteku({QStringLiteral("sync"), QStringLiteral("--status")});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("ユーザー: ayumi"));
  // Setup alone transfers nothing: the status says there has been no sync yet, and the count at
  // the end of the test is 0.
  EXPECT_THAT(status.out, HasSubstr("まだ同期していません"));
  // Looks at both output streams of the three runs, since an error message could give the password
  // away as easily as normal output.
  for (const Result& r : {first, again, status}) {
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(kPassword.toStdString())));
  }
  EXPECT_EQ(server_->peer({QStringLiteral("count")}), "0\n");
}

TEST_F(CalDav, RefusesAWrongPasswordAndPlainHttpElsewhere) {
  Machine m;
  // The file written by the Machine is overwritten, so setup() runs with its usual arguments and
  // only the password is wrong.
  QFile pw(m.passwordFile());
  ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
  pw.write("wrong\n");
  pw.close();
  const Result r = m.setup(*server_);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("ユーザー名かパスワードが違います"));
  const Result plain = m.hinoteku({QStringLiteral("sync"), QStringLiteral("--setup"),
                                   QStringLiteral("http://calendar.example.org/"), QStringLiteral("--user"),
                                   kUser, QStringLiteral("--password-file"), m.passwordFile()});
  // Status 2 rather than the 1 of a refused login: the address itself is turned down, and the
  // message names https. Plain http does work for the test's own server on 127.0.0.1.
  EXPECT_EQ(plain.exitCode, 2);
  EXPECT_THAT(plain.err, HasSubstr("https"));
  // Neither refused setup may leave an account behind, so a sync still reports that nothing is set
  // up.
  const Result none = m.sync();
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_THAT(none.err, HasSubstr("設定されていません"));
}

TEST_F(CalDav, AWrongStoredPasswordFailsTheSyncAndChangesNothing) {
  Machine m;
  setUpBoth(m);
  m.add("20270110", "0900", "1000", "歯医者");
  // Setup checks the password against the server, so a wrong one can only be planted afterwards,
  // straight in the account table.
  m.exec("UPDATE hinoteku_sync_account SET password = 'nope';");
  const Result r = m.sync();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("ユーザー名かパスワードが違います"));
  EXPECT_EQ(m.texts(), Strings{"歯医者"});
  EXPECT_EQ(server_->peer({QStringLiteral("count")}), "0\n");
  // In these reports the second figure is the number of trials, the third the entries lost, the
  // sixth the syncs that failed and the seventh how many of those said why. The checks above that
  // use EXPECT do not stop the test, so the figures are reported even when one of them fails.
  reliability::report({"sync with a wrong stored password", 1, m.texts() == Strings{"歯医者"} ? 0 : 1, 0, -1,
                       1, r.err.find("ユーザー名かパスワードが違います") != std::string::npos ? 1 : 0,
                       "exit status " + std::to_string(r.exitCode)});
}

TEST_F(CalDav, AStoppedServerFailsTheSyncAndKeepsTheBook) {
  Machine m;
  setUpBoth(m);
  m.add("20270110", "0900", "1000", "会議");
  // Stopped only after setup has succeeded and an entry is waiting to go up, so the sync has both
  // an account and something to send.
  server_->stop();
  const Result r = m.sync();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("サーバーに接続できません"));
  EXPECT_EQ(m.texts(), Strings{"会議"});
  reliability::report({"sync with the server not running", 1, m.texts() == Strings{"会議"} ? 0 : 1, 0, -1, 1,
                       r.err.find("サーバーに接続できません") != std::string::npos ? 1 : 0,
                       "exit status " + std::to_string(r.exitCode)});
  // The status comes from a new process, so the failure of the last sync must have been stored.
  // The server is still down at this point.
  const Result status = m.hinoteku({QStringLiteral("sync"), QStringLiteral("--status")});
  EXPECT_THAT(status.out, HasSubstr("同期できませんでした。"));
}

// What each side does to a synced event before the next sync, and what both
// hold after it.
enum class Act { None, Edit, Delete };
// One row of the table: what happens to 会議 on either side between two syncs, and what must come of
// it. The two lists leave out 休み and 面談, which the test adds itself because they stay in place in
// every case.
struct TwoSides {
  const char* name;
  Act here;
  Act there;
  Strings book;    // texts of the book's rows
  Strings server;  // summaries on the server
  // A piece of the text that the second sync must print.
  const char* summary;
};
void PrintTo(const TwoSides& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface and not TestWithParam: the latter derives from Test as well, and
// together with CalDav the class would have two Test bases.
class CalDavTwoSides : public CalDav, public ::testing::WithParamInterface<TwoSides> {};

// Three syncs: the first brings both sides to the same three events, the second settles the
// changes made to 会議, and the third must find nothing to do.
TEST_P(CalDavTwoSides, BothSidesEndAlike) {
  const TwoSides& c = GetParam();
  Machine m;
  setUpBoth(m);
  m.add("20270110", "0900", "1000", "会議");
  m.add("20270111", "0000", "2400", "休み");
  server_->put(eventText("peer-1", "20270112T130000", "20270112T140000", "面談"));
  const Result first = m.sync();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("サーバーから 1 件"));
  EXPECT_THAT(first.out, HasSubstr("サーバーへ 2 件"));
  // Fatal checks, because the changes below need 会議 to be on both sides already.
  ASSERT_EQ(m.texts(), (Strings{"休み", "会議", "面談"}));
  ASSERT_EQ(server_->summaries(), (Strings{"休み", "会議", "面談"}));

  // Both changes fall between two syncs, so with an act on each side the program sees them at once
  // and has to decide between them.
  if (c.here == Act::Edit) m.edit("会議", "会議（変更）");
  if (c.here == Act::Delete) m.remove("会議");
  if (c.there == Act::Edit) server_->rename("会議", "会議（サーバー）");
  if (c.there == Act::Delete) server_->remove("会議");
  const Result r = m.sync();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(c.summary));
  Strings book = c.book, server = c.server;
  // The two untouched entries are expected in every case, so a deletion or a conflict that spreads
  // to its neighbours fails the test.
  for (Strings* s : {&book, &server}) {
    s->push_back("休み");
    s->push_back("面談");
    std::sort(s->begin(), s->end());
  }
  EXPECT_EQ(m.texts(), book);
  EXPECT_EQ(server_->summaries(), server);
  // Settled: nothing goes either way any more.
  const Result after = m.sync();
  ASSERT_EQ(after.exitCode, 0) << after.err;
  EXPECT_THAT(after.out, HasSubstr("変更はありません"));
  EXPECT_EQ(m.texts(), book);
  EXPECT_EQ(server_->summaries(), server);
}

// The rules the rows fix: a change on one side is copied to the other. An edit wins over a
// deletion, whichever side made it. When both sides edit, the server's text keeps the event and
// the book's text is kept as a second entry marked （競合）, so both sides end with two entries and
// neither text is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavTwoSides,
    ::testing::Values(
        TwoSides{"nothing", Act::None, Act::None, {"会議"}, {"会議"}, "変更はありません"},
        TwoSides{"edit_here", Act::Edit, Act::None, {"会議（変更）"}, {"会議（変更）"}, "サーバーへ 1 件"},
        TwoSides{"edit_there", Act::None, Act::Edit, {"会議（サーバー）"}, {"会議（サーバー）"}, "サーバーから 1 件"},
        TwoSides{"delete_here", Act::Delete, Act::None, {}, {}, "サーバーから削除"},
        TwoSides{"delete_there", Act::None, Act::Delete, {}, {}, "サーバーで削除された 1 件を削除"},
        TwoSides{"both_edit", Act::Edit, Act::Edit, {"会議（サーバー）", "（競合）会議（変更）"},
                 {"会議（サーバー）", "（競合）会議（変更）"}, "「（競合）」"},
        TwoSides{"delete_here_edit_there", Act::Delete, Act::Edit, {"会議（サーバー）"},
                 {"会議（サーバー）"}, "サーバーから 1 件"},
        TwoSides{"edit_here_delete_there", Act::Edit, Act::Delete, {"会議（変更）"}, {"会議（変更）"},
                 "サーバーへ 1 件"},
        TwoSides{"delete_both", Act::Delete, Act::Delete, {}, {}, "同期しました"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalDav, AMultiDayEventComesDownAsOneEventAndStaysOne) {
  Machine m;
  setUpBoth(m);
  server_->put(eventText("trip", "20270301T100000", "20270303T123000", "旅行"));
  const Result r = m.sync();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The book holds one row for each day. The span is cut at midnight, which is written 2400 on the
  // day that ends and 0000 on the day that begins: 10:00 on 1 March to 12:30 on 3 March gives
  // three rows.
  EXPECT_EQ(m.rows(), (Strings{"20270301 1000 2400 旅行", "20270302 0000 2400 旅行",
                               "20270303 0000 1230 旅行"}));
  // The first of its rows, as the window edits one: that day becomes an
  // event of its own, the rest stay the trip, one span under its UID.
  m.edit("旅行", "旅行（京都）");
  ASSERT_EQ(m.sync().exitCode, 0);
  Strings events = server_->events();
  // The new event's UID is not known beforehand, so the first check looks only at what follows it.
  // The test counts on that UID sorting before trip.
  std::sort(events.begin(), events.end());
  ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
  // The row's end, 2400 on 1 March, goes up as midnight at the start of 2 March.
  EXPECT_THAT(events[0], HasSubstr("|20270301T100000|20270302T000000|旅行（京都）"));
  // The two remaining rows are joined again into one span that starts a day later than before and
  // still ends at 12:30 on 3 March.
  EXPECT_EQ(events[1], "trip|20270302T000000|20270303T123000|旅行");
}

TEST_F(CalDav, AServerSeriesChangedHereGoesUpAsItsChangesInOneResource) {
  Machine m;
  setUpBoth(m);
  // Mondays at 10:00 from 1 March 2027, five times, from the other client.
  server_->put(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//peer//EN\r\nBEGIN:VEVENT\r\n"
      "UID:weekly\r\nDTSTAMP:20270101T000000Z\r\nSEQUENCE:1\r\n"
      "DTSTART;TZID=Asia/Tokyo:20270301T100000\r\nDTEND;TZID=Asia/Tokyo:20270301T110000\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=5\r\nSUMMARY:定例\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  const Result down = m.sync();
  ASSERT_EQ(down.exitCode, 0) << down.err;
  // The series' SEQUENCE on the server (the other client may have moved it on).
  const auto sequence = [&] {
    // The search includes the line break, so it matches at the start of a line. The 10 skips those
    // ten characters, and stoi stops at the line's end. Without a SEQUENCE the result is -1.
    const std::string text = server_->peer({QStringLiteral("show"), QStringLiteral("weekly")});
    const std::size_t at = text.find("\nSEQUENCE:");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 10));
  };
  // Read after the first sync and before any change here, so the later check can ask for exactly
  // one step more, whatever number the server holds.
  const int before = sequence();
  ASSERT_EQ(m.rows().size(), 5u);
  // In the window: the second moves to 14:00 and is renamed, the fourth goes.
  {
    // Looked up by date, because the five rows share one text and idOf() could not tell them
    // apart. The sizes are checked before the rows are indexed.
    const auto b = m.book();
    const auto second = b->entriesOn("20270308");
    const auto fourth = b->entriesOn("20270322");
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(fourth.size(), 1u);
    // The new start is 14:00, but the override on the server must name the occurrence by its
    // original start, 20270308T100000.
    b->apply(SaveEntry{second[0].id, {{"20270308", "1400", "1500"}}, {"定例（午後）", " ", "1"}});
    b->apply(DeleteEntry{fourth[0].id});
  }
  const Result r = m.sync();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Two rows changed, yet one item goes up: the moved and the deleted occurrence belong to the
  // same series and travel in one resource. A count of 1 shows that no separate event was made.
  EXPECT_THAT(r.out, HasSubstr("サーバーへ 1 件"));
  EXPECT_EQ(server_->peer({QStringLiteral("count")}), "1\n");
  const std::string stored = server_->peer({QStringLiteral("show"), QStringLiteral("weekly")});
  EXPECT_THAT(stored, HasSubstr("RRULE:FREQ=WEEKLY;COUNT=5"));
  // The deleted Monday becomes an EXDATE while the rule keeps COUNT=5. An excluded date still uses
  // up its place in the count, so the series does not gain another week at the end.
  EXPECT_THAT(stored, HasSubstr("EXDATE;TZID=Asia/Tokyo:20270322T100000"));
  EXPECT_THAT(stored, HasSubstr("RECURRENCE-ID;TZID=Asia/Tokyo:20270308T100000"));
  // Both changes together raise the SEQUENCE by one, not by two.
  EXPECT_EQ(sequence(), before + 1);
  int code = 0;
  // The other client expands the stored series over the year, so the rule, the EXDATE and the
  // override are also judged by a program other than the one that wrote them. The exit code is
  // checked first, so that an error text is not compared as a result.
  const std::string seen = server_->peer(
      {QStringLiteral("instances"), QStringLiteral("weekly"), QStringLiteral("20270101"), QStringLiteral("20271231")},
      &code);
  ASSERT_EQ(code, 0) << seen;
  EXPECT_EQ(seen,
            "202703011000-1100|定例\n202703081400-1500|定例（午後）\n202703151000-1100|定例\n"
            "202703291000-1100|定例\n");

  // Settled: the next sync sends nothing, and the book keeps its rows.
  const Strings rows = m.rows();
  const Result again = m.sync();
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("変更はありません"));
  EXPECT_EQ(m.rows(), rows);
  // A second change goes up on the stored series: one change, one EXDATE more.
  {
    const auto b = m.book();
    // at(0) throws if the day has no row, where indexing would be undefined.
    b->apply(DeleteEntry{b->entriesOn("20270329").at(0).id});
  }
  ASSERT_EQ(m.sync().exitCode, 0);
  const std::string later = server_->peer({QStringLiteral("show"), QStringLiteral("weekly")});
  EXPECT_EQ(server_->peer({QStringLiteral("count")}), "1\n");
  // Looks for the date alone, which leaves open whether the new exclusion shares a line with the
  // first. The next check makes sure that the earlier override was not dropped when the series was
  // written again.
  EXPECT_THAT(later, HasSubstr("20270329T100000"));
  EXPECT_THAT(later, HasSubstr("RECURRENCE-ID;TZID=Asia/Tokyo:20270308T100000"));
  EXPECT_EQ(server_->peer({QStringLiteral("instances"), QStringLiteral("weekly"), QStringLiteral("20270101"),
                           QStringLiteral("20271231")}),
            "202703011000-1100|定例\n202703081400-1500|定例（午後）\n202703151000-1100|定例\n");
  // A second book on the calendar gets the same rows.
  Machine other;
  // This book has the server as its one source, so equal rows mean that the stored resource
  // carries the moved and the deleted occurrences completely.
  ASSERT_EQ(other.setup(*server_).exitCode, 0);
  ASSERT_EQ(other.sync().exitCode, 0);
  EXPECT_EQ(other.rows(), m.rows());
}

TEST_F(CalDav, AnImportedSeriesGoesUpAsItsRuleAndItsChanges) {
  Machine m;
  setUpBoth(m);
  const QString file = QString::fromStdString((m.dir() / "weekly.ics").string());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // A file of two VEVENTs with one UID: a rule for three Mondays, and a RECURRENCE-ID that moves
  // the second of them an hour earlier and renames it.
  f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//file//EN\r\nBEGIN:VEVENT\r\n"
          "UID:from-file\r\nDTSTAMP:20270101T000000Z\r\n"
          "DTSTART;TZID=Asia/Tokyo:20270301T100000\r\nDTEND;TZID=Asia/Tokyo:20270301T110000\r\n"
          "RRULE:FREQ=WEEKLY;COUNT=3\r\nSUMMARY:朝会\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
          "UID:from-file\r\nDTSTAMP:20270101T000000Z\r\n"
          "RECURRENCE-ID;TZID=Asia/Tokyo:20270308T100000\r\n"
          "DTSTART;TZID=Asia/Tokyo:20270308T090000\r\nDTEND;TZID=Asia/Tokyo:20270308T100000\r\n"
          "SUMMARY:朝会（早め）\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  f.close();
  ASSERT_EQ(m.hinoteku({QStringLiteral("import"), file}).exitCode, 0);
  const Result r = m.sync();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The imported rows must go up as one resource with its rule, not as three single events.
  EXPECT_THAT(r.out, HasSubstr("サーバーへ 1 件"));
  EXPECT_EQ(server_->peer({QStringLiteral("count")}), "1\n");
  const std::string stored = server_->peer({QStringLiteral("show"), QStringLiteral("from-file")});
  EXPECT_THAT(stored, HasSubstr("RRULE:FREQ=WEEKLY;COUNT=3"));
  EXPECT_THAT(stored, HasSubstr("RECURRENCE-ID;TZID=Asia/Tokyo:20270308T100000"));
  // The occurrence of 8 March is listed at its new time, 0900, and not at 1000 as well, so the
  // override replaces it and does not add to it.
  EXPECT_EQ(server_->peer({QStringLiteral("instances"), QStringLiteral("from-file"), QStringLiteral("20270101"),
                           QStringLiteral("20271231")}),
            "202703011000-1100|朝会\n202703080900-1000|朝会（早め）\n202703151000-1100|朝会\n");
  const Result again = m.sync();
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("変更はありません"));
}

TEST_F(CalDav, ASecondBookOnTheSameCalendarDoublesNothing) {
  // The first book fills the calendar, the second starts empty, and the third already holds the
  // same three entries, typed in by hand.
  Machine a, b, c;
  setUpBoth(a);
  a.add("20270110", "0900", "1000", "会議");
  a.add("20270111", "0000", "2400", "休み");
  a.add("20270112", "1300", "1400", "面談");
  ASSERT_EQ(a.sync().exitCode, 0);
  // A new machine: an empty book.
  ASSERT_EQ(b.setup(*server_).exitCode, 0);
  const Result down = b.sync();
  ASSERT_EQ(down.exitCode, 0) << down.err;
  EXPECT_EQ(b.texts(), a.texts());
  // A machine whose book holds the same entries already, typed in again.
  c.add("20270110", "0900", "1000", "会議");
  c.add("20270111", "0000", "2400", "休み");
  c.add("20270112", "1300", "1400", "面談");
  // The one entry the server does not have yet. It shows that pairing the other three does not
  // keep a new one from going up.
  c.add("20270113", "1000", "1100", "新しい予定");
  ASSERT_EQ(c.setup(*server_).exitCode, 0);
  const Result meet = c.sync();
  ASSERT_EQ(meet.exitCode, 0) << meet.err;
  // These entries were never linked to the server, so they have to be paired by what they contain.
  // Three are paired and one is sent, which makes 4 events on the server; without the pairing
  // there would be 7.
  EXPECT_THAT(meet.out, HasSubstr("両方にあった 3 件を結び付け")) << meet.out;
  EXPECT_EQ(c.texts(), (Strings{"休み", "会議", "新しい予定", "面談"})) << ::testing::PrintToString(c.rows()) << ::testing::PrintToString(server_->events());
  EXPECT_EQ(server_->peer({QStringLiteral("count")}), "4\n");
  // The first book then receives the one new entry and ends with the same texts as the third.
  ASSERT_EQ(a.sync().exitCode, 0);
  EXPECT_EQ(a.texts(), c.texts());
}

TEST_F(CalDav, AnExpiredTokenFallsBackToAFullListingWithoutDuplicates) {
  Machine m;
  setUpBoth(m);
  m.add("20270110", "0900", "1000", "会議");
  ASSERT_EQ(m.sync().exitCode, 0);
  server_->put(eventText("peer-2", "20270112T130000", "20270112T140000", "面談"));
  // Planted after one sync, with a new event waiting on the server. The full listing then holds
  // one event the book already has and one it does not: the first must be recognised and the
  // second fetched, which gives two of each and not three.
  m.exec("UPDATE hinoteku_sync_account SET sync_token = 'http://radicale.org/ns/sync/0000';");
  const Result r = m.sync();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(m.texts(), (Strings{"会議", "面談"}));
  EXPECT_EQ(server_->peer({QStringLiteral("count")}), "2\n");
}

TEST_F(CalDav, ForgetKeepsEveryEntry) {
  Machine m;
  setUpBoth(m);
  m.add("20270110", "0900", "1000", "会議");
  ASSERT_EQ(m.sync().exitCode, 0);
  const Result r = m.hinoteku({QStringLiteral("sync"), QStringLiteral("--forget")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(m.texts(), Strings{"会議"});
  // The account is gone, so a sync is refused while the entries stay.
  EXPECT_EQ(m.sync().exitCode, 1);
  // Set up again, the same event is found, not doubled.
  setUpBoth(m);
  // The links went with the account, so the entry has to be paired with its event again; a second
  // copy would make the count 2.
  ASSERT_EQ(m.sync().exitCode, 0);
  EXPECT_EQ(server_->peer({QStringLiteral("count")}), "1\n");
  EXPECT_EQ(m.texts(), Strings{"会議"});
}

// The book of the fault rows: 40 entries here, 15 events of the other
// client there; the texts both sides hold once all is synced.
Strings startBothSides(const Machine& m, const Radicale& server) {
  Strings expected;
  const auto b = m.book();
  for (int i = 0; i < 40; ++i) {
    // The day runs from 10 to 29 April and then starts over, so entries 0 and 20 both stand on the
    // 10th at 09:00. They differ in text alone, and a sync that paired entries by time only would
    // mix them up.
    b->apply(SaveEntry{std::nullopt, {{"202704" + QString::number(10 + i % 20).toStdString(), "0900", "1000"}},
                       {"こちら" + std::to_string(i), " ", "1"}});
    expected.push_back("こちら" + std::to_string(i));
  }
  for (int i = 0; i < 15; ++i) {
    server.put(eventText("peer-" + std::to_string(i), "20270501T090000", "20270501T100000",
                         "あちら" + std::to_string(i)));
    expected.push_back("あちら" + std::to_string(i));
  }
  return expected;
}

// A change on each side before some of the trials.
void changeBothSides(const Machine& m, const Radicale& server, int trial, Strings& expected) {
  // Trials 2, 7, 12 and so on make a change; the others go on with whatever the last interrupted
  // sync left behind.
  if (trial % 5 != 2) return;
  const std::string mine = "こちら" + std::to_string(trial % 40);
  const auto it = std::find(expected.begin(), expected.end(), mine);
  // After 40 trials the numbers come round again: trial 47 looks for こちら7, which trial 7 has
  // renamed, and so changes nothing on either side. The iterator is last used before the push_back
  // below, which may invalidate it.
  if (it == expected.end()) return;
  m.edit(mine, mine + "改");
  *it = mine + "改";
  const std::string theirs = "あちら新" + std::to_string(trial);
  server.put(eventText("peer-new-" + std::to_string(trial), "20270502T090000", "20270502T100000", theirs));
  expected.push_back(theirs);
}

TEST_F(CalDav, AKilledSyncIsFinishedByTheNextWithNothingLostOrDoubled) {
  Machine m;
  setUpBoth(m);
  Strings expected = startBothSides(m, *server_);
  const int trials = std::max(20, reliability::trials(20));
  // A fixed seed repeats the same delays in each run, though where the sync stands when a delay
  // ends still depends on the machine.
  QRandomGenerator random(20270401);
  // No sync is allowed to finish on purpose between trials, so the leftovers of one kill are the
  // starting point of the next.
  for (int trial = 0; trial < trials; ++trial) {
    changeBothSides(m, *server_, trial, expected);
    QProcess p;
    p.setProcessEnvironment(m.environment());
    p.start(QString::fromStdString(m.program()), {QStringLiteral("sync")});
    ASSERT_TRUE(p.waitForStarted());
    // From 20 to 399 milliseconds, as the upper bound is excluded. A sync that ends sooner is
    // accepted, so the exit status is not checked.
    QThread::msleep(random.bounded(20, 400));
    ::kill(pid_t(p.processId()), SIGKILL);
    // Waits until the killed process is gone, so that the next trial does not open the book while
    // it is still running.
    p.waitForFinished(60000);
  }
  const Result r = m.sync();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Strings book = m.texts(), server = server_->summaries();
  const Tally t = tally(expected, book, server);
  reliability::report({"sync killed (SIGKILL) at a random moment, then a sync", trials, t.lost, 0, -1, -1, -1,
                       t.note() + (book == server ? "; book and server alike" : "; book and server differ")});
  EXPECT_EQ(t.lost, 0);
  EXPECT_EQ(t.doubled, 0) << ::testing::PrintToString(book);
  std::sort(expected.begin(), expected.end());
  // The full comparison also finds what the tally leaves out, such as an old text that came back
  // beside its edited one.
  EXPECT_EQ(book, expected);
  EXPECT_EQ(server, book);
}

// The server goes away at a random moment of a sync and comes back: the
// sync says why it failed, and the next one finishes with nothing lost or
// doubled.
TEST_F(CalDav, AServerStoppedMidSyncIsFinishedByTheNextSync) {
  Machine m;
  setUpBoth(m);
  Strings expected = startBothSides(m, *server_);
  // Each trial starts the server again: the long runs take at most 50.
  const int trials = std::min(50, reliability::trials(4));
  QRandomGenerator random(20270402);
  int failed = 0, told = 0;
  for (int trial = 0; trial < trials; ++trial) {
    changeBothSides(m, *server_, trial, expected);
    QProcess p;
    p.setProcessEnvironment(m.environment());
    p.start(QString::fromStdString(m.program()), {QStringLiteral("sync")});
    ASSERT_TRUE(p.waitForStarted());
    QThread::msleep(random.bounded(20, 400));
    // Read before the stop, because the next start brings another port and the old address is
    // needed for the replacement below.
    const std::string old = server_->url().toStdString();
    server_->stop();
    // This time the sync is not killed: it has to notice the lost server and end by itself, with a
    // normal exit, within five minutes.
    ASSERT_TRUE(p.waitForFinished(300000));
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << "the sync crashed";
    // A sync may finish before the server stops, so success is accepted. A failure must come with
    // some text on stderr, and the test ends by requiring told to equal failed.
    if (p.exitCode() != 0) {
      ++failed;
      if (!p.readAllStandardError().trimmed().isEmpty()) ++told;
    }
    // Back on another port, with the same storage.
    ASSERT_TRUE(server_->start());
    const std::string now = server_->url().toStdString();
    // The stored account holds the old port in both addresses. Without this update the following
    // syncs would go on calling a port the server has left.
    m.exec("UPDATE hinoteku_sync_account SET server_url = '" + now + "', calendar_url = replace(calendar_url, '" +
           old + "', '" + now + "');");
  }
  const Result r = m.sync();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Strings book = m.texts(), server = server_->summaries();
  const Tally t = tally(expected, book, server);
  reliability::report({"sync server stopped at a random moment, then a sync", trials, t.lost, 0, -1, failed, told,
                       t.note() + (book == server ? "; book and server alike" : "; book and server differ")});
  EXPECT_EQ(t.lost, 0);
  EXPECT_EQ(t.doubled, 0) << ::testing::PrintToString(book);
  EXPECT_EQ(told, failed);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(book, expected);
  EXPECT_EQ(server, book);
}

// A server that answers badly: the sync fails, says why, and changes nothing.
struct BadServer {
  const char* name;
  // Passed to the stub server, where it selects the kind of bad answer.
  const char* mode;
  const char* reason;
};
void PrintTo(const BadServer& c, std::ostream* os) { *os << c.name; }

// Does not build on CalDav, so the test checks for Radicale and starts the server itself.
class CalDavBadServer : public ::testing::TestWithParam<BadServer> {};

TEST_P(CalDavBadServer, FailsSaysWhyAndChangesNothing) {
  if (!haveRadicale()) GTEST_SKIP() << "radicale is missing";
  Radicale radicale;
  ASSERT_TRUE(radicale.start());
  Machine m;
  ASSERT_EQ(m.setup(radicale).exitCode, 0);
  m.add("20270110", "0900", "1000", "会議");
  // A good sync first, so that there are links to protect. The entry added next is still waiting
  // to go up and must not be marked as sent because of a bad answer.
  ASSERT_EQ(m.sync().exitCode, 0);
  m.add("20270111", "0900", "1000", "面談");
  const int port = test::freePort();
  QProcess stub;
  // Lets the stub's own messages show in the test's output.
  stub.setProcessChannelMode(QProcess::ForwardedChannels);
  stub.start(test::kPython, {QStringLiteral(HINOTEKU_TEST_DATA "/../support/davstub.py"),
                             QString::number(port), QString::fromLatin1(GetParam().mode)});
  ASSERT_TRUE(stub.waitForStarted());
  // A started process is not yet a listening one, so the port is polled up to 600 times, 50 ms
  // apart, about 30 seconds in all.
  for (int i = 0; i < 600 && !test::listening(port); ++i) QThread::msleep(50);
  ASSERT_TRUE(test::listening(port));
  // Only the calendar's address is turned to the stub; the rest of the account stays as setup left
  // it.
  m.exec("UPDATE hinoteku_sync_account SET calendar_url = 'http://127.0.0.1:" + std::to_string(port) +
         "/ayumi/hinoteku/';");
  const Strings before = m.rows();
  // Taken before the sync, like the rows, to show that a failed sync leaves the links between
  // entries and events unchanged.
  const auto links = m.book()->syncLinks();
  const Result r = m.sync();
  ::kill(pid_t(stub.processId()), SIGTERM);
  stub.waitForFinished(30000);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_THAT(r.err, HasSubstr(GetParam().reason));
  EXPECT_EQ(m.rows(), before);
  EXPECT_EQ(m.book()->syncLinks(), links);
  // Counts the rows that vanished, for the report. Added rows do not appear in it, but the
  // comparison of m.rows() above catches those.
  Strings was = before, after = m.rows(), gone;
  std::sort(was.begin(), was.end());
  std::sort(after.begin(), after.end());
  std::set_difference(was.begin(), was.end(), after.begin(), after.end(), std::back_inserter(gone));
  reliability::report({std::string("sync server answers badly: ") + GetParam().name, 1, int(gone.size()), 0, -1, 1,
                       r.err.find(GetParam().reason) != std::string::npos ? 1 : 0,
                       m.book()->syncLinks() == links ? "links as they were" : "links changed"});
}

// Each reason is a different message, so a case passes only when the sync stopped for its own
// cause: broken XML, too long an answer, or one that is not a multistatus.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavBadServer,
    ::testing::Values(BadServer{"malformed_xml", "garbage", "XML が壊れています"},
                      BadServer{"fifty_megabytes", "huge", "応答が大きすぎます"},
                      BadServer{"no_multistatus", "html", "multistatus ではありません"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalDavTls, ASelfSignedCertificateIsRefusedUntilItsFingerprintIsAccepted) {
  if (!haveRadicale()) GTEST_SKIP() << "radicale is missing";
  Radicale server(true);
  ASSERT_TRUE(server.start());
  Machine m;
  const Result refused = m.setup(server);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("証明書"));
  // openssl prints a label, an equals sign and pairs of hex digits with colons between them.
  // Taking what follows the sign, dropping the colons and lowering the case leaves 64 digits for
  // the 32 bytes of SHA-256.
  const std::string print = run(QStringLiteral("openssl"),
                                {"x509", "-in", server.certificate(), "-noout", "-fingerprint", "-sha256"});
  QString fingerprint = QString::fromStdString(print).section(QLatin1Char('='), 1).trimmed().remove(QLatin1Char(':')).toLower();
  ASSERT_EQ(fingerprint.size(), 64) << print;
  // The refusal shows the fingerprint in the same form in which --accept-certificate takes it, so
  // it can be copied across.
  EXPECT_THAT(refused.err, HasSubstr(fingerprint.toStdString()));
  // The right length but not this certificate's fingerprint, so passing the option is not enough
  // by itself.
  const Result wrong = m.setup(server, {QStringLiteral("--accept-certificate"), QString(64, QLatin1Char('0'))});
  EXPECT_EQ(wrong.exitCode, 1);
  const Result ok = m.setup(server, {QStringLiteral("--accept-certificate"), fingerprint});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  m.add("20270110", "0900", "1000", "会議");
  // The sync is not given the fingerprint, so the one accepted at setup must have been stored with
  // the account.
  const Result synced = m.sync();
  ASSERT_EQ(synced.exitCode, 0) << synced.err;
}

}  // namespace
}  // namespace hinoteku
