// The sync against servers that behave unlike a plain Radicale: Digest
// login, no ETag after a PUT, a UID another resource holds already, no
// sync-collection at all (davproxy.py in front of Radicale plays each);
// a series made by another client; and the calendar after a sync as
// vdirsyncer, khal and python3-icalendar read it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "caldavsync.h"
#include "store/book.h"
#include "store/database.h"
#include "support/davproxy.h"
#include "support/radicale.h"
#include "support/testcalendar.h"
#include "support/testdb.h"
#include "sync/davxml.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using test::DavProxy;
using test::ProxiedRequest;
using test::Strings;

std::string eventText(const std::string& uid, const std::string& start, const std::string& end,
                      const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//peer//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART;TZID=Asia/Tokyo:" + start +
         "\r\nDTEND;TZID=Asia/Tokyo:" + end + "\r\nSUMMARY:" + summary +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class CalDavPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveRadicale()) GTEST_SKIP() << "radicale, python3-bcrypt or python3-caldav is missing";
    ASSERT_TRUE(server_.start());
    const test::MadeCalendar made = test::makeTestCalendar(server_.url());
    ASSERT_TRUE(made.url) << made.why.toStdString();
    ASSERT_EQ(made.url->toString(), server_.calendar());
    t_.db().exec("UPDATE hinoteku_zone SET zone = 'Asia/Tokyo';");
    account_.serverUrl = server_.url().toStdString();
    account_.calendarUrl = server_.calendar().toStdString();
    account_.user = test::kUser.toStdString();
    account_.password = test::kPassword.toStdString();
    t_.book().storeSyncAccount(account_);
    options_.today = 2027y / January / 1d;
    options_.now = sys_days{2027y / January / 1d};
  }

  // From now on the book reaches the calendar through proxy.
  void through(const DavProxy& proxy) {
    SyncAccount a = account_;
    a.serverUrl = proxy.through(server_.url()).toStdString();
    a.calendarUrl = proxy.through(server_.calendar()).toStdString();
    t_.book().storeSyncAccount(a);
  }

  net::SyncReport sync() { return net::syncBook(t_.book(), options_); }
  static int changes(const net::SyncReport& r) {
    return r.downloaded + r.uploaded + r.deletedHere + r.deletedThere + r.conflicts + r.linked;
  }

  void add(const std::string& date, const std::string& start, const std::string& end,
           const std::string& text) {
    t_.book().apply(SaveEntry{std::nullopt, {{date, start, end}}, {text, " ", "1"}});
  }
  void rename(const std::string& text, const std::string& to) {
    Statement s(t_.db(), "SELECT ID FROM スケジュール WHERE スケジュール = ?1;");
    s.bind(1, text);
    ASSERT_TRUE(s.step()) << text;
    const std::int64_t id = s.integer(0);
    const auto row = t_.book().entry(id);
    t_.book().apply(SaveEntry{id, {{row->date, row->start, row->end}}, {to, row->notes, row->flag}});
  }
  // Each row's text, sorted.
  Strings texts() {
    Strings out;
    Statement s(t_.db(), "SELECT スケジュール FROM スケジュール;");
    while (s.step()) out.push_back(s.text(0));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each row as "date start end text", by date and time.
  Strings rows() {
    Strings out;
    Statement s(t_.db(), "SELECT 日付, 開始時間, 終了時間, スケジュール FROM スケジュール ORDER BY 日付, 開始時間;");
    while (s.step()) out.push_back(s.text(0) + " " + s.text(1) + " " + s.text(2) + " " + s.text(3));
    return out;
  }
  // Each resource's ETag as Radicale itself lists it, by path.
  std::map<std::string, std::string> serverEtags() {
    net::DavTransport dav(QUrl(server_.calendar()), {test::kUser, test::kPassword, {}});
    const net::DavReply r = dav.send("PROPFIND", QUrl(server_.calendar()), sync::etagListQuery(),
                                     {{"Content-Type", "application/xml"}, {"Depth", "1"}});
    EXPECT_EQ(r.status, 207) << r.error.toStdString();
    std::map<std::string, std::string> out;
    for (const auto& res : sync::parseMultistatus(r.body, QUrl(server_.calendar()).path().toStdString()).resources) {
      if (!res.collection && res.etag) out[res.href] = *res.etag;
    }
    return out;
  }
  std::map<std::string, std::string> linkedEtags() {
    std::map<std::string, std::string> out;
    for (const SyncLink& l : t_.book().syncLinks()) out[l.href] = l.etag;
    return out;
  }
  std::string count() const { return server_.peer({QStringLiteral("count")}); }

  test::Radicale server_;
  test::TestDb t_;
  SyncAccount account_;
  net::SyncOptions options_;
};

// ---- Login -----------------------------------------------------------------

struct Login {
  const char* name;
  QStringList behaviour;
  bool rightPassword;
  int challenges;  // 401s the server sends at least
};
void PrintTo(const Login& c, std::ostream* os) { *os << c.name; }

class CalDavLogin : public CalDavPaths, public ::testing::WithParamInterface<Login> {};

TEST_P(CalDavLogin, AnswersDigestAndNeverSendsThePasswordInClear) {
  const Login& c = GetParam();
  DavProxy proxy(server_.url(), c.behaviour);
  ASSERT_TRUE(proxy.started());
  through(proxy);
  if (!c.rightPassword) {
    SyncAccount a = *t_.book().syncAccount();
    a.password = "kP9#mw2-Lx";
    t_.book().storeSyncAccount(a);
  }
  add("20270110", "0900", "1000", "会議");
  add("20270111", "0000", "2400", "休み");
  add("20270112", "1300", "1400", "面談");
  const net::SyncReport first = sync();
  const std::vector<ProxiedRequest> seen = proxy.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](const ProxiedRequest& r) { return r.status == 401; }),
            c.challenges)
      << ::testing::PrintToString(proxy.asked());
  // Every request past the challenge carries a right Digest answer, none
  // the password in Basic.
  const auto eachDigest = [&] {
    for (const ProxiedRequest& r : proxy.requests()) {
      EXPECT_NE(r.auth, "Basic") << r.method << " " << r.path;
      if (r.status != 401) {
        EXPECT_TRUE(r.auth == "Digest" && r.authOk) << r.method << " " << r.path;
      }
    }
  };
  eachDigest();
  if (!c.rightPassword) {
    EXPECT_FALSE(first.ok);
    EXPECT_THAT(first.error.toStdString(), HasSubstr("ユーザー名かパスワードが違います"));
    EXPECT_EQ(count(), "0\n");
    EXPECT_THAT(t_.book().syncLinks(), IsEmpty());
    return;
  }
  ASSERT_TRUE(first.ok) << first.error.toStdString();
  EXPECT_EQ(first.uploaded, 3);
  EXPECT_EQ(count(), "3\n");
  // The set-up's questions log in the same way, the server's redirect of
  // /.well-known/caldav included.
  const net::Discovery found = net::discoverCalendars(QUrl(proxy.through(server_.url())),
                                                      {test::kUser, test::kPassword, {}});
  ASSERT_TRUE(found.ok()) << found.error.toStdString();
  ASSERT_EQ(found.calendars.size(), 1u);
  EXPECT_EQ(found.calendars[0].url.toString(), proxy.through(server_.calendar()));
  rename("会議", "会議（変更）");
  const net::SyncReport second = sync();
  ASSERT_TRUE(second.ok) << second.error.toStdString();
  EXPECT_EQ(second.uploaded, 1);
  EXPECT_EQ(server_.summaries(), (Strings{"休み", "会議（変更）", "面談"}));
  eachDigest();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavLogin,
    ::testing::Values(Login{"digest", {"--digest"}, true, 1},
                      // Offered both, the client takes the one that keeps the password.
                      Login{"digest_beside_basic", {"--digest", "--also-basic"}, true, 1},
                      // The server's nonces go stale every other request.
                      Login{"stale_nonces", {"--digest", "--nonce-uses", "2"}, true, 2},
                      Login{"wrong_password", {"--digest"}, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a server sends the client on to: the same server under another
// name, or on another port; neither is given the login.
struct Elsewhere {
  const char* name;
  const char* host;
};
void PrintTo(const Elsewhere& c, std::ostream* os) { *os << c.name; }

class CalDavRedirect : public CalDavPaths, public ::testing::WithParamInterface<Elsewhere> {};

TEST_P(CalDavRedirect, DigestCredentialsStayBehindWhenTheServerSendsThemElsewhere) {
  DavProxy elsewhere(server_.url(), {QStringLiteral("--digest")});
  ASSERT_TRUE(elsewhere.started());
  DavProxy first({}, {QStringLiteral("--digest"), QStringLiteral("--redirect"),
                      QStringLiteral("http://%1:%2").arg(QString::fromLatin1(GetParam().host)).arg(elsewhere.port())});
  ASSERT_TRUE(first.started());
  through(first);
  add("20270110", "0900", "1000", "会議");
  const net::SyncReport r = sync();
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error.toStdString(), HasSubstr("ユーザー名かパスワードが違います"));
  // The first server got its Digest answer; the other one never a word of it.
  bool answered = false;
  for (const ProxiedRequest& q : first.requests()) answered = answered || (q.auth == "Digest" && q.authOk);
  EXPECT_TRUE(answered);
  const std::vector<ProxiedRequest> there = elsewhere.requests();
  ASSERT_FALSE(there.empty());
  for (const ProxiedRequest& q : there) EXPECT_EQ(q.auth, "") << q.method << " " << q.path;
  EXPECT_EQ(count(), "0\n");
  EXPECT_EQ(texts(), Strings{"会議"});
}

INSTANTIATE_TEST_SUITE_P(Cases, CalDavRedirect,
                         ::testing::Values(Elsewhere{"another_name", "localhost"},
                                           Elsewhere{"another_port", "127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- No ETag after a PUT -----------------------------------------------------

struct NoEtag {
  const char* name;
  QStringList behaviour;
  Strings asksAfterPut;  // what the client asks for each ETag missing
};
void PrintTo(const NoEtag& c, std::ostream* os) { *os << c.name; }

class CalDavNoEtag : public CalDavPaths, public ::testing::WithParamInterface<NoEtag> {};

TEST_P(CalDavNoEtag, TheClientAsksForItAndTheNextSyncSendsNothing) {
  const NoEtag& c = GetParam();
  DavProxy proxy(server_.url(), c.behaviour);
  ASSERT_TRUE(proxy.started());
  through(proxy);
  add("20270110", "0900", "1000", "会議");
  add("20270111", "0000", "2400", "休み");
  add("20270112", "1300", "1400", "面談");
  const net::SyncReport first = sync();
  ASSERT_TRUE(first.ok) << first.error.toStdString();
  EXPECT_EQ(first.uploaded, 3);
  EXPECT_EQ(linkedEtags(), serverEtags());
  // Each PUT is followed by the questions for its ETag, of its resource
  // (other PUTs may be out beside it).
  std::vector<ProxiedRequest> seen;
  for (const ProxiedRequest& q : proxy.requests()) {
    if (q.status != 401) seen.push_back(q);
  }
  int puts = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].method != "PUT") continue;
    ++puts;
    Strings after;
    for (std::size_t k = i + 1; k < seen.size() && after.size() < c.asksAfterPut.size(); ++k) {
      if (seen[k].path == seen[i].path) after.push_back(seen[k].method);
    }
    EXPECT_EQ(after, c.asksAfterPut) << ::testing::PrintToString(proxy.asked());
  }
  EXPECT_EQ(puts, 3);

  proxy.clear();
  const net::SyncReport idle = sync();
  ASSERT_TRUE(idle.ok) << idle.error.toStdString();
  EXPECT_EQ(changes(idle), 0);
  EXPECT_EQ(proxy.asked(), Strings{"REPORT sync-collection"});

  // The stored ETag is the one the server holds: an edit goes up with it.
  rename("会議", "会議（変更）");
  proxy.clear();
  const net::SyncReport edit = sync();
  ASSERT_TRUE(edit.ok) << edit.error.toStdString();
  EXPECT_EQ(edit.uploaded, 1);
  EXPECT_EQ(edit.conflicts, 0);
  int updates = 0;
  for (const ProxiedRequest& q : proxy.requests()) {
    if (q.method != "PUT" || q.status == 401) continue;
    ++updates;
    EXPECT_NE(q.ifMatch, "");
    EXPECT_TRUE(q.status >= 200 && q.status < 300) << q.status;
  }
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(linkedEtags(), serverEtags());
  EXPECT_EQ(server_.summaries(), (Strings{"休み", "会議（変更）", "面談"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavNoEtag,
    ::testing::Values(NoEtag{"no_etag_after_put", {"--no-put-etag"}, {"PROPFIND"}},
                      // Nor in a PROPFIND of the resource: its headers tell.
                      NoEtag{"nor_in_propfind", {"--no-put-etag", "--no-propfind-etag"}, {"PROPFIND", "HEAD"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A UID another resource holds ---------------------------------------------

struct UidConflict {
  const char* name;
  QStringList behaviour;
  Strings book;  // texts in the book and summaries on the server after the sync
  int puts;      // PUTs sent, the refused one included
  const char* error = nullptr;  // why the sync fails, when it does
};
void PrintTo(const UidConflict& c, std::ostream* os) { *os << c.name; }

class CalDavUidConflict : public CalDavPaths, public ::testing::WithParamInterface<UidConflict> {};

TEST_P(CalDavUidConflict, TheResourceHoldingTheUidIsAdoptedNotDoubled) {
  const UidConflict& c = GetParam();
  // Another client puts the same event under a name of its own between
  // the client's listing and its upload: the server refuses the upload
  // with no-uid-conflict.
  DavProxy proxy(server_.url(), QStringList{QStringLiteral("--uid-race")} + c.behaviour);
  ASSERT_TRUE(proxy.started());
  through(proxy);
  add("20270112", "1300", "1400", "面談");
  const net::SyncReport r = sync();
  if (c.error != nullptr) {
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error.toStdString(), HasSubstr(c.error));
  } else {
    ASSERT_TRUE(r.ok) << r.error.toStdString();
  }
  int puts = 0, refused = 0;
  for (const ProxiedRequest& q : proxy.requests()) {
    if (q.method != "PUT" || q.status == 401) continue;
    ++puts;
    if (q.status == 409) ++refused;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(puts, c.puts);
  EXPECT_EQ(texts(), c.book);
  EXPECT_EQ(server_.summaries(), c.book);
  if (c.error != nullptr) {
    EXPECT_EQ(count(), "1\n");  // the other client's alone
    return;
  }
  // The book's event is the other client's resource now.
  bool adopted = false;
  for (const SyncLink& l : t_.book().syncLinks()) adopted = adopted || l.href.ends_with("/peer-copy.ics");
  EXPECT_TRUE(adopted);
  EXPECT_EQ(linkedEtags(), serverEtags());

  proxy.clear();
  const net::SyncReport idle = sync();
  ASSERT_TRUE(idle.ok) << idle.error.toStdString();
  EXPECT_EQ(changes(idle), 0);
  EXPECT_EQ(proxy.asked(), Strings{"REPORT sync-collection"});
  EXPECT_EQ(texts(), c.book);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavUidConflict,
    ::testing::Values(
        // Radicale's own answer names no resource: the client looks for it.
        UidConflict{"same_event", {}, {"面談"}, 1},
        UidConflict{"same_event_named", {"--conflict-href"}, {"面談"}, 1},
        // The other client's copy differs: its version takes the event and
        // the book's goes up beside it, marked.
        UidConflict{"changed_there", {"--race-summary", "面談（先方）"}, {"面談（先方）", "（競合）面談"}, 2},
        UidConflict{"changed_there_named", {"--conflict-href", "--race-summary", "面談（先方）"},
                    {"面談（先方）", "（競合）面談"}, 2},
        // Held outside the calendar: nothing to adopt, nothing sent twice.
        UidConflict{"held_in_another_calendar", {"--conflict-href", "/ayumi/other/peer.ics"}, {"面談"}, 1,
                    "別の場所（/ayumi/other/peer.ics）"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- No sync-collection ---------------------------------------------------------

struct Listing {
  const char* name;
  QStringList behaviour;
  Strings idle;  // what a sync with nothing changed asks
};
void PrintTo(const Listing& c, std::ostream* os) { *os << c.name; }

class CalDavListing : public CalDavPaths, public ::testing::WithParamInterface<Listing> {};

TEST_P(CalDavListing, WithOrWithoutSyncCollectionTheSyncEndsAlike) {
  const Listing& c = GetParam();
  DavProxy proxy(server_.url(), c.behaviour);
  ASSERT_TRUE(proxy.started());
  through(proxy);
  add("20270110", "0900", "1000", "会議");
  add("20270111", "0000", "2400", "休み");
  // The server holds a new event and one the book holds already under
  // another UID (both imported from one file, say).
  server_.put(eventText("peer-1", "20270112T130000", "20270112T140000", "面談"));
  server_.put(eventText("peer-2", "20270110T090000", "20270110T100000", "会議"));
  const net::SyncReport first = sync();
  ASSERT_TRUE(first.ok) << first.error.toStdString();
  EXPECT_EQ(first.downloaded, 1);
  EXPECT_EQ(first.uploaded, 1);
  EXPECT_EQ(first.linked, 1);
  EXPECT_EQ(texts(), (Strings{"休み", "会議", "面談"}));
  EXPECT_EQ(server_.summaries(), (Strings{"休み", "会議", "面談"}));

  proxy.clear();
  const net::SyncReport idle = sync();
  ASSERT_TRUE(idle.ok) << idle.error.toStdString();
  EXPECT_EQ(changes(idle), 0);
  EXPECT_EQ(proxy.asked(), c.idle);

  server_.rename("面談", "面談（変更）");
  server_.remove("休み");
  rename("会議", "会議（変更）");
  const net::SyncReport changed = sync();
  ASSERT_TRUE(changed.ok) << changed.error.toStdString();
  EXPECT_EQ(changed.downloaded, 1);
  EXPECT_EQ(changed.deletedHere, 1);
  EXPECT_EQ(changed.uploaded, 1);
  EXPECT_EQ(texts(), (Strings{"会議（変更）", "面談（変更）"}));
  EXPECT_EQ(server_.summaries(), (Strings{"会議（変更）", "面談（変更）"}));

  proxy.clear();
  const net::SyncReport settled = sync();
  ASSERT_TRUE(settled.ok) << settled.error.toStdString();
  EXPECT_EQ(changes(settled), 0);
  EXPECT_EQ(proxy.asked(), c.idle);
  EXPECT_EQ(count(), "2\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavListing,
    ::testing::Values(Listing{"sync_collection", {}, {"REPORT sync-collection"}},
                      Listing{"refused_403", {"--no-sync-collection", "403"}, {"PROPFIND"}},
                      Listing{"refused_501", {"--no-sync-collection", "501"}, {"PROPFIND"}},
                      // No report at all: each changed event is read by a GET.
                      Listing{"no_reports", {"--no-sync-collection", "501", "--no-multiget"}, {"PROPFIND"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalDavPaths, ACalendarThatGainsSyncCollectionIsAskedForItAgain) {
  {
    DavProxy without(server_.url(), {QStringLiteral("--no-sync-collection"), QStringLiteral("403")});
    ASSERT_TRUE(without.started());
    through(without);
    add("20270110", "0900", "1000", "会議");
    ASSERT_TRUE(sync().ok);
  }
  // The same calendar, now with the report; the book keeps what it knew.
  DavProxy with(server_.url(), {});
  ASSERT_TRUE(with.started());
  Statement move(t_.db(), "UPDATE hinoteku_sync_account SET calendar_url = ?1;");
  move.bind(1, with.through(server_.calendar()).toStdString()).run();
  const net::SyncReport listed = sync();
  ASSERT_TRUE(listed.ok) << listed.error.toStdString();
  EXPECT_EQ(changes(listed), 0);
  EXPECT_EQ(with.asked(), Strings{"PROPFIND"});
  with.clear();
  for (int i = 0; i < 2; ++i) {
    const net::SyncReport r = sync();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(changes(r), 0);
  }
  EXPECT_EQ(with.asked(), (Strings{"REPORT sync-collection", "REPORT sync-collection"}));
}

// ---- A series from another client -------------------------------------------------

struct Series {
  const char* name;
  std::string calendar;
  Strings rows;
};
void PrintTo(const Series& c, std::ostream* os) { *os << c.name; }

const std::string kWeekly =
    "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20270101T000000Z\r\n"
    "DTSTART;TZID=Asia/Tokyo:20270104T100000\r\nDTEND;TZID=Asia/Tokyo:20270104T110000\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=5\r\nEXDATE;TZID=Asia/Tokyo:20270118T100000\r\nSUMMARY:定例\r\nEND:VEVENT\r\n";
const std::string kMoved =
    "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20270101T000000Z\r\n"
    "RECURRENCE-ID;TZID=Asia/Tokyo:20270111T100000\r\n"
    "DTSTART;TZID=Asia/Tokyo:20270112T150000\r\nDTEND;TZID=Asia/Tokyo:20270112T163000\r\n"
    "SUMMARY:定例（火曜）\r\nEND:VEVENT\r\n";
std::string calendarOf(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//peer//EN\r\n" + events + "END:VCALENDAR\r\n";
}
const Strings kWeeklyRows{"20270104 1000 1100 定例", "20270112 1500 1630 定例（火曜）",
                          "20270125 1000 1100 定例", "20270201 1000 1100 定例"};

class CalDavSeries : public CalDavPaths, public ::testing::WithParamInterface<Series> {};

TEST_P(CalDavSeries, ComesDownWithTheMovedOccurrenceMovedAndTheExcludedOneAbsent) {
  const Series& c = GetParam();
  server_.put(c.calendar);
  const auto before = serverEtags();
  ASSERT_EQ(before.size(), 1u);
  const net::SyncReport first = sync();
  ASSERT_TRUE(first.ok) << first.error.toStdString();
  EXPECT_EQ(first.downloaded, 1);
  EXPECT_EQ(rows(), c.rows);
  EXPECT_EQ(t_.book().syncLinks().size(), 1u);

  const net::SyncReport second = sync();
  ASSERT_TRUE(second.ok) << second.error.toStdString();
  EXPECT_EQ(changes(second), 0);
  EXPECT_EQ(second.summary(), QStringLiteral("同期しました。変更はありません。"));
  EXPECT_EQ(rows(), c.rows);
  // The series on the server is the other client's still, byte for byte.
  EXPECT_EQ(serverEtags(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavSeries,
    ::testing::Values(Series{"override_after_series", calendarOf(kWeekly + kMoved), kWeeklyRows},
                      Series{"override_before_series", calendarOf(kMoved + kWeekly), kWeeklyRows}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Uploads several at once -------------------------------------------------

// Twelve new events go up, a few PUTs out at once or one at a time, while
// one of the PUTs meets something: its answer comes last, or it is
// refused, or its connection drops. Whatever it meets, the sync after
// leaves every event once on the server, linked at the ETag the server
// has, and nothing of the book lost or doubled.
struct UploadFault {
  const char* name;
  int window;
  QStringList behaviour;
  int firstOk;        // whether the first sync succeeds: 1, 0, or -1 for either
  int firstUploaded;  // how many the first sync put there; -1 for any
};
void PrintTo(const UploadFault& c, std::ostream* os) { *os << c.name; }

class CalDavUploadWindow : public CalDavPaths, public ::testing::WithParamInterface<UploadFault> {};

TEST_P(CalDavUploadWindow, EveryEventEndsUpThereOnce) {
  const UploadFault& c = GetParam();
  DavProxy proxy(server_.url(), c.behaviour);
  ASSERT_TRUE(proxy.started());
  through(proxy);
  options_.uploadWindow = c.window;
  for (int i = 0; i < 12; ++i) {
    add("202702" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1), "0900", "1000",
        "予定" + std::to_string(i));
  }
  const Strings before = rows();
  const net::SyncReport first = sync();
  if (c.firstOk >= 0) {
    EXPECT_EQ(first.ok, c.firstOk == 1) << first.error.toStdString();
  }
  if (c.firstUploaded >= 0) {
    EXPECT_EQ(first.uploaded, c.firstUploaded);
  }
  if (!first.ok) {
    EXPECT_NE(first.error.indexOf(QStringLiteral("予定の送信")), -1) << first.error.toStdString();
  }
  // The PUT held back is answered after later ones only when others are
  // out beside it.
  const std::vector<ProxiedRequest> seen = proxy.requests();
  std::vector<std::string> puts;
  for (const ProxiedRequest& r : seen) {
    if (r.method == "PUT") puts.push_back(r.once);
  }
  ASSERT_GE(puts.size(), 12u);
  for (const QString& b : c.behaviour) {
    if (!b.contains(QStringLiteral("delay="))) continue;
    const auto held = std::find_if(puts.begin(), puts.end(), [](const std::string& o) { return !o.empty(); });
    ASSERT_NE(held, puts.end());
    if (c.window > 1) EXPECT_NE(held, puts.begin());
    else EXPECT_EQ(held, puts.begin());
  }

  const net::SyncReport second = sync();
  ASSERT_TRUE(second.ok) << second.error.toStdString();
  EXPECT_EQ(first.uploaded + second.uploaded, 12);
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(count(), "12\n");
  EXPECT_EQ(serverEtags(), linkedEtags());
  const net::SyncReport third = sync();
  ASSERT_TRUE(third.ok) << third.error.toStdString();
  EXPECT_EQ(changes(third), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalDavUploadWindow,
    ::testing::Values(
        UploadFault{"OneAtATime", 1, {}, 1, 12},
        UploadFault{"FourAtOnce", 4, {}, 1, 12},
        UploadFault{"AHeldBackAnswerWithOneAtATime", 1, {QStringLiteral("--put-once"), QStringLiteral("1:delay=1.5")}, 1, 12},
        UploadFault{"AHeldBackAnswerIsTakenInItsTurn", 4, {QStringLiteral("--put-once"), QStringLiteral("1:delay=1.5")}, 1, 12},
        // A 412: made there meanwhile, so read first and sent again.
        UploadFault{"APreconditionFailedGoesAgain", 4, {QStringLiteral("--put-once"), QStringLiteral("3:412")}, 1, 12},
        // A server error fails that one upload, not the others beside it.
        UploadFault{"AServerErrorFailsItsOwnOnly", 4, {QStringLiteral("--put-once"), QStringLiteral("2:500")}, 0, 11},
        UploadFault{"AServerErrorWithOneAtATime", 1, {QStringLiteral("--put-once"), QStringLiteral("2:500")}, 0, 11},
        UploadFault{"AConflictWithoutAHolder", 4, {QStringLiteral("--put-once"), QStringLiteral("6:409")}, 0, 11},
        // No answer: the sync ends (or the connection's retry gets there).
        UploadFault{"ADroppedConnection", 4, {QStringLiteral("--put-once"), QStringLiteral("5:drop")}, -1, -1},
        UploadFault{"ADroppedConnectionWithOneAtATime", 1, {QStringLiteral("--put-once"), QStringLiteral("5:drop")}, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What other programs read ------------------------------------------------------

TEST_F(CalDavPaths, VdirsyncerAndKhalFindOneResourcePerEventAtItsTimes) {
  if (!std::filesystem::exists("/usr/bin/vdirsyncer") || !std::filesystem::exists("/usr/bin/khal")) {
    GTEST_SKIP() << "vdirsyncer or khal is missing";
  }
  add("20270110", "0900", "1000", "会議");
  add("20270111", "0000", "2400", "休み");
  t_.book().apply(SaveEntry{std::nullopt,
                            {{"20270301", "1000", "2400"}, {"20270302", "0000", "2400"}, {"20270303", "0000", "1230"}},
                            {"旅行", " ", "1"}});
  server_.put(calendarOf(kWeekly + kMoved));
  server_.put(eventText("peer-1", "20270112T130000", "20270112T140000", "面談"));
  ASSERT_TRUE(sync().ok);
  const net::SyncReport idle = sync();
  ASSERT_TRUE(idle.ok);
  EXPECT_EQ(changes(idle), 0);

  QTemporaryDir work;
  QFile pw(work.path() + "/password");
  ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
  pw.write(test::kPassword.toUtf8());
  pw.close();
  QDir().mkpath(work.path() + "/tools");
  int code = 0;
  const std::string out =
      test::run(test::kPython, {QStringLiteral(HINOTEKU_TEST_DATA "/../support/crosscheck.py"), server_.calendar(),
                                test::kUser, pw.fileName(), work.path() + "/tools", QStringLiteral("20270101"),
                                QStringLiteral("20270401")},
                &code);
  ASSERT_EQ(code, 0) << out;
  std::map<std::string, std::set<std::string>> filesByUid;
  Strings events, khal;
  for (const QString& line : QString::fromStdString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char('|'));
    if (f[0] == QStringLiteral("resource") || f[0] == QStringLiteral("override")) {
      filesByUid[f[2].toStdString()].insert(f[1].toStdString());
      events.push_back(f.mid(f[0] == QStringLiteral("resource") ? 3 : 4).join(QLatin1Char('|')).toStdString());
    } else if (f[0] == QStringLiteral("khal")) {
      khal.push_back(f.mid(1).join(QLatin1Char('|')).toStdString());
    }
  }
  EXPECT_EQ(filesByUid.size(), 5u) << out;
  for (const auto& [uid, files] : filesByUid) EXPECT_EQ(files.size(), 1u) << uid;
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (Strings{"20270104T100000|20270104T110000|定例", "20270110T090000|20270110T100000|会議",
                             "20270111|20270112|休み", "20270112T130000|20270112T140000|面談",
                             "20270112T150000|20270112T163000|定例（火曜）",
                             "20270301T100000|20270303T123000|旅行"}))
      << out;
  std::sort(khal.begin(), khal.end());
  EXPECT_EQ(khal, (Strings{"20270104 1000|20270104 1100|定例", "20270110 0900|20270110 1000|会議",
                           "20270111|20270111|休み", "20270112 1300|20270112 1400|面談",
                           "20270112 1500|20270112 1630|定例（火曜）", "20270125 1000|20270125 1100|定例",
                           "20270201 1000|20270201 1100|定例", "20270301 1000|20270303 1230|旅行"}))
      << out;
}

}  // namespace
}  // namespace hinoteku
