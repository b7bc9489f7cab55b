// One sync of a book through the network layer against a real Radicale:
// what goes over the wire, and where the credentials go.

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <string>
#include <vector>

#include <signal.h>

#include <functional>
#include <memory>

#include "caldavsync.h"
#include "store/book.h"
#include "store/database.h"
#include "support/radicale.h"
#include "support/testcalendar.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;

class CalDavSync : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveRadicale()) GTEST_SKIP() << "radicale, python3-bcrypt or python3-caldav is missing";
    ASSERT_TRUE(server_.start());
    const test::MadeCalendar made = test::makeTestCalendar(server_.url());
    ASSERT_TRUE(made.url) << made.why.toStdString();
    account_.serverUrl = server_.url().toStdString();
    account_.calendarUrl = made.url->toString().toStdString();
    account_.user = test::kUser.toStdString();
    account_.password = test::kPassword.toStdString();
    t_.book().storeSyncAccount(account_);
    options_.today = 2027y / January / 1d;
    options_.now = sys_days{2027y / January / 1d};
  }

  net::SyncReport sync() { return net::syncBook(t_.book(), options_); }

 public:
  Book& book() { return t_.book(); }
  std::string path() const { return t_.path(); }
  const test::Radicale& server() const { return server_; }

 protected:
  test::Radicale server_;
  test::TestDb t_;
  SyncAccount account_;
  net::SyncOptions options_;
};

TEST_F(CalDavSync, WithNothingChangedOnlyTheTokenIsAsked) {
  for (int i = 0; i < 20; ++i) t_.insert("202701" + std::to_string(10 + i), "0900", "1000", "予定");
  const net::SyncReport first = sync();
  ASSERT_TRUE(first.ok) << first.error.toStdString();
  EXPECT_EQ(first.uploaded, 20);
  const net::SyncReport second = sync();
  ASSERT_TRUE(second.ok) << second.error.toStdString();
  // The sync-collection query, and at most the login's challenge before it.
  EXPECT_LE(second.requests, 2);
  EXPECT_EQ(second.uploaded + second.downloaded + second.deletedHere + second.deletedThere, 0);
  EXPECT_EQ(second.summary(), QStringLiteral("同期しました。変更はありません。"));
}

TEST_F(CalDavSync, CredentialsNeverFollowARedirectToAnotherHost) {
  t_.insert("20270110", "0900", "1000", "会議");
  // 127.0.0.1 sends everything on to localhost: the same server under
  // another host's name, which must not get the password.
  const int port = test::freePort();
  const QString target = server_.url().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
  QProcess stub;
  stub.start(test::kPython, {QStringLiteral(HINOTEKU_TEST_DATA "/../support/davstub.py"),
                             QString::number(port), QStringLiteral("redirect:") + target});
  ASSERT_TRUE(stub.waitForStarted());
  for (int i = 0; i < 600 && !test::listening(port); ++i) QThread::msleep(50);
  ASSERT_TRUE(test::listening(port));
  SyncAccount viaStub = account_;
  viaStub.calendarUrl = "http://127.0.0.1:" + std::to_string(port) + "/" + test::kUser.toStdString() +
                        "/hinoteku/";
  t_.book().storeSyncAccount(viaStub);
  const net::SyncReport r = sync();
  ::kill(pid_t(stub.processId()), SIGTERM);
  stub.waitForFinished(30000);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.indexOf(QStringLiteral("ユーザー名かパスワードが違います")), -1) << r.error.toStdString();
  EXPECT_EQ(server_.peer({QStringLiteral("count")}), "0\n");
  // Straight to the server the same book syncs.
  t_.book().storeSyncAccount(account_);
  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(server_.peer({QStringLiteral("count")}), "1\n");
}

// A sync given the mark of one that found nothing to do reads nothing of
// the book when nothing changed, and still finds every change on either
// side, one made through another connection to the file too.
struct QuietCase {
  const char* name;
  std::function<void(CalDavSync&, std::int64_t)> change;
  int uploaded, downloaded, deletedHere, deletedThere;
};

class QuietMarks : public CalDavSync, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietMarks, HideNoChange) {
  t_.insert("20270110", "0900", "1000", "会議");
  const std::int64_t id = t_.insert("20270111", "1300", "1400", "歯医者");
  t_.insert("20270112", "0000", "2400", "休み");
  ASSERT_TRUE(sync().ok);
  // A sync that moved something gives no mark; the next, with nothing to do, does.
  const net::SyncReport found = sync();
  ASSERT_TRUE(found.ok) << found.error.toStdString();
  ASSERT_TRUE(found.quiet);
  options_.quiet = found.quiet;
  const net::SyncReport still = sync();
  ASSERT_TRUE(still.ok) << still.error.toStdString();
  EXPECT_EQ(still.quiet, found.quiet);
  EXPECT_LE(still.requests, 2);
  EXPECT_EQ(still.summary(), QStringLiteral("同期しました。変更はありません。"));

  GetParam().change(*this, id);
  const net::SyncReport r = sync();
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.uploaded, GetParam().uploaded);
  EXPECT_EQ(r.downloaded, GetParam().downloaded);
  EXPECT_EQ(r.deletedHere, GetParam().deletedHere);
  EXPECT_EQ(r.deletedThere, GetParam().deletedThere);
  EXPECT_FALSE(r.quiet);
  // What it did stands on both sides.
  options_.quiet.reset();
  const net::SyncReport after = sync();
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.uploaded + after.downloaded + after.deletedHere + after.deletedThere, 0);
  EXPECT_EQ(server_.events().size(), std::size_t(3 - GetParam().deletedHere - GetParam().deletedThere));
}

INSTANTIATE_TEST_SUITE_P(
    CalDavSync, QuietMarks,
    ::testing::Values(
        QuietCase{"EditHere",
                  [](CalDavSync& t, std::int64_t id) {
                    t.book().apply(SaveEntry{id, {{"20270111", "1300", "1400"}}, {"歯医者 15時に", " ", "1"}});
                  },
                  1, 0, 0, 0},
        QuietCase{"DeleteHere",
                  [](CalDavSync& t, std::int64_t id) { t.book().apply(DeleteEntry{id}); }, 0, 0, 0, 1},
        QuietCase{"EditThroughAnotherConnection",
                  [](CalDavSync& t, std::int64_t id) {
                    Book other(std::make_unique<Database>(t.path(), test::kTestPassword, Database::Create::Never));
                    other.apply(SaveEntry{id, {{"20270111", "1300", "1400"}}, {"歯医者 16時に", " ", "1"}});
                  },
                  1, 0, 0, 0},
        QuietCase{"EditThere", [](CalDavSync& t, std::int64_t) { t.server().rename("会議", "会議（延期）"); }, 0, 1,
                  0, 0},
        QuietCase{"DeleteThere", [](CalDavSync& t, std::int64_t) { t.server().remove("休み"); }, 0, 0, 1, 0}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// The sync's commits skip the wait for the disk only while it runs: the
// connection's setting is as it was after it.
TEST_F(CalDavSync, TheConnectionWaitsForTheDiskAgainAfterASync) {
  const auto level = [&] {
    Statement s(t_.db(), "PRAGMA synchronous;");
    return s.step() ? s.integer(0) : -1;
  };
  const std::int64_t before = level();
  ASSERT_GT(before, 1);
  t_.insert("20270110", "0900", "1000", "会議");
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(level(), before);
}

// A mark holds for its day only: on another the book is read again (the
// repeating events' horizon may have moved). A row written outside the
// change log, which the mark cannot see, shows it.
TEST_F(CalDavSync, AQuietMarkHoldsForItsDayOnly) {
  t_.insert("20270110", "0900", "1000", "会議");
  ASSERT_TRUE(sync().ok);
  const net::SyncReport found = sync();
  ASSERT_TRUE(found.quiet);
  options_.quiet = found.quiet;
  t_.insert("20270111", "0900", "1000", "外から");
  EXPECT_EQ(sync().uploaded, 0);
  options_.today = 2027y / January / 2d;
  const net::SyncReport r = sync();
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.uploaded, 1);
}

// The window edits the event (on a connection of its own, as it does while
// the sync runs on a worker thread) after the sync has read the book and
// before it writes what it decided: the edit is never lost.
struct EditMeanwhile {
  const char* name;
  bool renamedThere;  // else deleted there
  std::vector<std::string> both;  // texts of the book's rows, and summaries on the server
};
void PrintTo(const EditMeanwhile& c, std::ostream* os) { *os << c.name; }

class CalDavSyncMeanwhile : public CalDavSync, public ::testing::WithParamInterface<EditMeanwhile> {};

TEST_P(CalDavSyncMeanwhile, AnEditMadeWhileTheSyncRunsIsKept) {
  const EditMeanwhile& c = GetParam();
  const std::int64_t row = t_.insert("20270110", "0900", "1000", "会議");
  ASSERT_TRUE(sync().ok);
  if (c.renamedThere) server_.rename("会議", "会議（サーバー）");
  else server_.remove("会議");
  int rounds = 0;
  options_.planned = [&] {
    if (rounds++ != 0) return;
    Book window(t_.path(), test::kTestPassword);
    const auto e = window.entry(row);
    window.apply(SaveEntry{row, {{e->date, e->start, e->end}}, {"会議（こちら）", e->notes, e->flag}});
  };
  const net::SyncReport r = sync();
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  std::vector<std::string> texts;
  {
    Statement texts_(t_.db(), "SELECT スケジュール FROM スケジュール;");
    while (texts_.step()) texts.push_back(texts_.text(0));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, c.both) << ::testing::PrintToString(t_.rows());
  EXPECT_EQ(server_.summaries(), c.both);
  // Settled: the next sync has nothing to do.
  options_.planned = nullptr;
  const net::SyncReport again = sync();
  EXPECT_EQ(again.summary(), QStringLiteral("同期しました。変更はありません。"));
  EXPECT_EQ(server_.summaries(), c.both);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavSyncMeanwhile,
    ::testing::Values(
        EditMeanwhile{"changed_there", true, {"会議（サーバー）", "（競合）会議（こちら）"}},
        EditMeanwhile{"deleted_there", false, {"会議（こちら）"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A series from the other client, synced in 2027 and again in 2029: the
// book carries it on to 2039 itself, and the sync sees no change on either
// side (nothing sent, no conflict); the server's edit then comes down.
TEST_F(CalDavSync, ASeriesCarriedOnAsTheYearsPassIsNoChangeToSync) {
  server_.put(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//peer//EN\r\nBEGIN:VEVENT\r\n"
      "UID:monthly@peer\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270110T090000\r\n"
      "DTEND:20270110T100000\r\nRRULE:FREQ=MONTHLY\r\nSUMMARY:定例\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n");
  const net::SyncReport first = sync();
  ASSERT_TRUE(first.ok) << first.error.toStdString();
  EXPECT_EQ(first.downloaded, 1);
  const auto rowsIn = [&](const char* year) {
    return t_.count(std::string("SELECT count(*) FROM スケジュール WHERE 日付 LIKE '") + year + "%';");
  };
  EXPECT_EQ(rowsIn("2037"), 12);
  EXPECT_EQ(rowsIn("2039"), 0);
  options_.today = 2029y / January / 5d;
  options_.now = sys_days{2029y / January / 5d};
  const net::SyncReport later = sync();
  ASSERT_TRUE(later.ok) << later.error.toStdString();
  EXPECT_EQ(later.summary(), QStringLiteral("同期しました。変更はありません。"));
  EXPECT_EQ(rowsIn("2039"), 12);
  EXPECT_EQ(server_.summaries(), std::vector<std::string>{"定例"});
  server_.rename("定例", "定例会議");
  const net::SyncReport edited = sync();
  ASSERT_TRUE(edited.ok) << edited.error.toStdString();
  EXPECT_EQ(edited.downloaded, 1);
  EXPECT_EQ(edited.conflicts, 0);
  EXPECT_EQ(rowsIn("2039"), 12);
  EXPECT_EQ(t_.count("SELECT count(*) FROM スケジュール WHERE スケジュール = '定例会議';"),
            t_.count("SELECT count(*) FROM スケジュール;"));
}

}  // namespace
}  // namespace hinoteku
