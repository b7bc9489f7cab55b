// A sync with nothing changed that asks only the calendar's last-modified,
// against a real Radicale (through davproxy.py, which counts the requests,
// and plays a server whose collection last-modified stays still or is not
// given): every change on either side is still found, nothing is lost or
// doubled.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "caldavsync.h"
#include "store/book.h"
#include "store/database.h"
#include "support/davproxy.h"
#include "support/radicale.h"
#include "support/testcalendar.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using test::DavProxy;
using test::Strings;

std::string eventText(const std::string& uid, const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//peer//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270115T090000Z\r\nDTEND:20270115T100000Z\r\nSUMMARY:" +
         summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class CalDavLastChange : public ::testing::Test {
 public:
  void SetUp() override {
    if (!test::haveRadicale()) GTEST_SKIP() << "radicale, python3-bcrypt or python3-caldav is missing";
    ASSERT_TRUE(server_.start());
    const test::MadeCalendar made = test::makeTestCalendar(server_.url());
    ASSERT_TRUE(made.url) << made.why.toStdString();
    options_.today = 2027y / January / 1d;
    options_.now = sys_days{2027y / January / 1d};
    // As the window syncs: keeping its marks.
    options_.watchLastChange = true;
  }

  // The book reaches the calendar through a proxy with these behaviours.
  void startProxy(const QStringList& behaviour) {
    proxy_.emplace(server_.url(), behaviour);
    ASSERT_TRUE(proxy_->started());
    SyncAccount a;
    a.serverUrl = proxy_->through(server_.url()).toStdString();
    a.calendarUrl = proxy_->through(server_.calendar()).toStdString();
    a.user = test::kUser.toStdString();
    a.password = test::kPassword.toStdString();
    t_.book().storeSyncAccount(a);
  }

  // One sync as the window's: given the mark of the last, keeping the new.
  net::SyncReport sync() {
    proxy_->clear();
    options_.quiet = mark_;
    const net::SyncReport r = net::syncBook(t_.book(), options_);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    mark_ = r.quiet;
    return r;
  }
  static int changes(const net::SyncReport& r) {
    return r.downloaded + r.uploaded + r.deletedHere + r.deletedThere + r.conflicts + r.linked;
  }
  Strings asked() const { return proxy_->asked(); }
  LastModifiedRule rule() { return t_.book().syncAccount()->lastModifiedRule; }

  // Until the calendar's last change is two whole seconds older than the
  // clock: only then is its last-modified safe to keep.
  static void settle() { QThread::msleep(2100); }

  // Another client's new event, put at once (no interpreter to start).
  void putThere(const std::string& uid, const std::string& summary) {
    const QUrl calendar(server_.calendar());
    net::DavTransport dav(calendar, {test::kUser, test::kPassword, {}});
    QUrl at = calendar;
    at.setPath(calendar.path() + QString::fromStdString(uid) + ".ics");
    const net::DavReply r = dav.send("PUT", at, QByteArray::fromStdString(eventText(uid, summary)),
                                     {{"Content-Type", "text/calendar; charset=utf-8"}});
    ASSERT_TRUE(r.success()) << r.status << " " << r.error.toStdString();
  }

  Strings texts() {
    Strings out;
    Statement s(t_.db(), "SELECT スケジュール FROM スケジュール;");
    while (s.step()) out.push_back(s.text(0));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Nothing lost, nothing doubled: the book's rows are the server's events.
  void expectSame() { EXPECT_EQ(texts(), server_.summaries()); }

  // Three events synced up, and the server seen to move its last-modified
  // with them: from here a sync with nothing changed may ask that alone.
  void learnThatTheServerFollows() {
    t_.insert("20270110", "0900", "1000", "会議");
    t_.insert("20270111", "1300", "1400", "歯医者");
    t_.insert("20270112", "0000", "2400", "休み");
    ASSERT_EQ(sync().uploaded, 3);
    settle();
    // The uploads come back in the listing: nothing to do, a safe value kept.
    EXPECT_EQ(changes(sync()), 0);
    ASSERT_TRUE(mark_);
    ASSERT_TRUE(mark_->lastChange.value);
    EXPECT_EQ(rule(), LastModifiedRule::Unknown);
    putThere("peer-1", "打ち合わせ");
    EXPECT_EQ(sync().downloaded, 1);
    EXPECT_EQ(rule(), LastModifiedRule::Follows);
    settle();
    EXPECT_EQ(changes(sync()), 0);
    ASSERT_TRUE(mark_ && mark_->lastChange.value);
  }

  test::Radicale server_;
  test::TestDb t_;
  std::optional<DavProxy> proxy_;
  net::SyncOptions options_;
  std::optional<net::QuietMark> mark_;
};

// Once the server is known to follow, a sync with nothing changed sends
// the one question; every change on either side is found by the next.
struct Change {
  const char* name;
  std::function<void(CalDavLastChange&)> make;
  int uploaded, downloaded, deletedHere;
};

class CalDavLastChangeFinds : public CalDavLastChange, public ::testing::WithParamInterface<Change> {};

TEST_P(CalDavLastChangeFinds, EveryChangeAfterAQuietSync) {
  startProxy({});
  learnThatTheServerFollows();
  const std::optional<net::QuietMark> before = mark_;
  const net::SyncReport still = sync();
  EXPECT_EQ(changes(still), 0);
  EXPECT_EQ(asked(), Strings{"PROPFIND"});
  EXPECT_EQ(mark_, before);

  GetParam().make(*this);
  const net::SyncReport r = sync();
  EXPECT_EQ(r.uploaded, GetParam().uploaded);
  EXPECT_EQ(r.downloaded, GetParam().downloaded);
  EXPECT_EQ(r.deletedHere, GetParam().deletedHere);
  EXPECT_EQ(asked().at(1), "REPORT sync-collection");
  expectSame();
  // Settled: the next finds nothing, and asks the token again.
  EXPECT_EQ(changes(sync()), 0);
  expectSame();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavLastChangeFinds,
    ::testing::Values(
        Change{"new_there", [](CalDavLastChange& t) { t.putThere("peer-2", "面談"); }, 0, 1, 0},
        Change{"edited_there", [](CalDavLastChange& t) { t.server_.rename("会議", "会議（延期）"); }, 0, 1, 0},
        Change{"deleted_there", [](CalDavLastChange& t) { t.server_.remove("休み"); }, 0, 0, 1},
        Change{"edited_here",
               [](CalDavLastChange& t) {
                 Statement s(t.t_.db(), "SELECT ID FROM スケジュール WHERE スケジュール = '歯医者';");
                 ASSERT_TRUE(s.step());
                 t.t_.book().apply(SaveEntry{s.integer(0), {{"20270111", "1300", "1400"}}, {"歯医者 15時", " ", "1"}});
               },
               1, 0, 0}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// The sync just after our own upload finds nothing to do but sees the
// calendar changed in this very second: the value is not kept, so another
// client's change in the same second is still found.
TEST_F(CalDavLastChange, AChangeThereInTheSameSecondAsTheLastSyncIsFound) {
  startProxy({});
  learnThatTheServerFollows();
  // At the start of a second, so that all of it is likely to fall in one.
  while (QDateTime::currentMSecsSinceEpoch() % 1000 > 100) QThread::msleep(5);
  t_.book().apply(SaveEntry{std::nullopt, {{"20270113", "1000", "1100"}}, {"電話", " ", "1"}});
  EXPECT_EQ(sync().uploaded, 1);
  EXPECT_EQ(changes(sync()), 0);
  ASSERT_TRUE(mark_);
  putThere("peer-3", "来客");
  const net::SyncReport r = sync();
  EXPECT_EQ(r.downloaded, 1);
  expectSame();
}

// An hour after the last token query, and at every start (no mark), the
// token is asked again whatever the last-modified says.
TEST_F(CalDavLastChange, TheTokenIsAskedAnHourOnAndAtEveryStart) {
  startProxy({});
  learnThatTheServerFollows();
  options_.now += 59min;
  sync();
  EXPECT_EQ(asked(), Strings{"PROPFIND"});
  options_.now += 1min;
  EXPECT_EQ(changes(sync()), 0);
  EXPECT_EQ(asked(), (Strings{"PROPFIND", "REPORT sync-collection"}));
  // The hour starts again from that query.
  sync();
  EXPECT_EQ(asked(), Strings{"PROPFIND"});
  mark_.reset();
  sync();
  EXPECT_EQ(asked(), (Strings{"PROPFIND", "REPORT sync-collection"}));
  // The command line keeps no mark and asks nothing more than the token.
  options_.watchLastChange = false;
  mark_.reset();
  sync();
  EXPECT_EQ(asked(), Strings{"REPORT sync-collection"});
}

// A server whose calendar last-modified does not move with its members, or
// that gives none, never gets the shortcut and loses nothing: once found
// out it is not asked again.
struct Unmoving {
  const char* name;
  QStringList behaviour;
  LastModifiedRule learnt;
};
void PrintTo(const Unmoving& c, std::ostream* os) { *os << c.name; }

class CalDavLastChangeUnmoving : public CalDavLastChange, public ::testing::WithParamInterface<Unmoving> {};

TEST_P(CalDavLastChangeUnmoving, NeverGetsTheShortcut) {
  const Unmoving& c = GetParam();
  startProxy(c.behaviour);
  t_.insert("20270110", "0900", "1000", "会議");
  t_.insert("20270112", "0000", "2400", "休み");
  ASSERT_EQ(sync().uploaded, 2);
  settle();
  EXPECT_EQ(changes(sync()), 0);
  putThere("peer-1", "打ち合わせ");
  EXPECT_EQ(sync().downloaded, 1);
  EXPECT_EQ(rule(), c.learnt);
  settle();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(changes(sync()), 0);
    EXPECT_EQ(asked(), Strings{"REPORT sync-collection"});
  }
  server_.remove("休み");
  EXPECT_EQ(sync().deletedHere, 1);
  EXPECT_EQ(asked().front(), "REPORT sync-collection");
  putThere("peer-2", "面談");
  EXPECT_EQ(sync().downloaded, 1);
  expectSame();
  EXPECT_EQ(rule(), c.learnt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavLastChangeUnmoving,
    ::testing::Values(Unmoving{"still", {"--still-last-modified"}, LastModifiedRule::NotFollowing},
                      Unmoving{"none", {"--no-last-modified"}, LastModifiedRule::None}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hinoteku
