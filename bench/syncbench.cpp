// Times Hinoteku's sync with a CalDAV calendar beside vdirsyncer's on the
// same calendar of the same Radicale, in one run: the first sync of N
// events down (the server has them, the book is new) and up (the book has
// them, the calendar is empty), a sync with nothing changed, and one with
// one change each way; then the longest the real main window's event loop
// waited while a first sync of N events ran in its background.
//
// Ours is what a sync does, timed in this process: for a first sync and a
// change, the book opened (its key derived) and net::syncBook; for a sync
// with nothing changed, the window's own sync service, whose syncs run on a
// second connection beside the window's and keep the mark of the last
// that found nothing to do (a server that moves its calendar's
// last-modified with its members is then asked only that). vdirsyncer's
// is `vdirsyncer sync` as a person runs it, timed from its start to its
// end (`vdirsyncer --version` is timed beside it, the interpreter's start).
// The rounds take turns, ours then vdirsyncer's, and medians are printed.
//
//   hinoteku_syncbench --work DIR [--events N] [--rounds R] [--big-rounds B]
//                      [--up-rounds U] [--up-clients ours,minimal,bodies] [--up-window W]
//                      [--cases up,down,still,change,window]
//
// Radicale (with python3-bcrypt) and vdirsyncer must be installed; Radicale
// is started on a free port of 127.0.0.1 with its storage under DIR and
// stopped by its PID at the end.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "caldavsync.h"
#include "davtransport.h"
#include "ical/exporter.h"
#include "ical/importer.h"
#include "mainwindow/form1.h"
#include "radicaleserver.h"
#include "store/book.h"
#include "store/database.h"
#include "sync/davxml.h"
#include "sync/netsyncservice.h"
#include "sync/synccontrol.h"
#include "toolkit/appsetup.h"

namespace hinoteku::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = steady_clock;

constexpr const char* kBookPassword = "Tq7mRb2Xk5";
constexpr year_month_day kToday = 2027y / January / 11d;

// Radicale, stopped on the way out of a failed run too.
RadicaleServer* running = nullptr;

[[noreturn]] void die(const std::string& why) {
  if (running != nullptr) running->stop();
  std::fprintf(stderr, "syncbench: %s\n", why.c_str());
  std::fflush(stderr);
  std::exit(1);
}

double msSince(Clock::time_point t0) { return duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string dateText(year_month_day d) {
  return std::to_string(int(d.year())) + two(unsigned(d.month())) + two(unsigned(d.day()));
}

// ---- The calendar ----

std::string uidOf(int n) {
  char b[32];
  std::snprintf(b, sizeof b, "bench-%05d", n);
  return b;
}

year_month_day dayOf(int n) { return year_month_day{sys_days{2022y / January / 1d} + days(n % 3650)}; }

// Event n: mostly an hour on one day, some all day, some over three days;
// summary carries the edition so that an edit changes the text.
std::string eventText(int n, int edition = 0) {
  const year_month_day day = dayOf(n);
  std::string e = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Hinoteku//syncbench//JA\r\nBEGIN:VEVENT\r\n";
  e += "UID:" + uidOf(n) + "\r\nDTSTAMP:20260101T000000Z\r\n";
  if (n % 20 == 0) {
    const year_month_day end{sys_days{day} + days(3)};
    e += "DTSTART;VALUE=DATE:" + dateText(day) + "\r\nDTEND;VALUE=DATE:" + dateText(end) + "\r\n";
  } else if (n % 7 == 0) {
    const year_month_day end{sys_days{day} + days(1)};
    e += "DTSTART;VALUE=DATE:" + dateText(day) + "\r\nDTEND;VALUE=DATE:" + dateText(end) + "\r\n";
  } else {
    const int hour = 8 + n % 10;
    e += "DTSTART:" + dateText(day) + "T" + two(unsigned(hour)) + "0000\r\nDTEND:" + dateText(day) + "T" +
         two(unsigned(hour + 1)) + "3000\r\n";
  }
  e += "SUMMARY:打ち合わせ " + std::to_string(n) + (edition ? " 改" + std::to_string(edition) : "") + "\r\n";
  if (n % 3 == 0) e += "DESCRIPTION:会議室Ａ　資料を持参\r\n";
  e += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  return e;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  QFile f(QString::fromStdString(path.string()));
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
    die("cannot write " + path.string());
  }
}

// ---- The server, as another client sees it ----

class Server {
 public:
  explicit Server(const fs::path& dir) : radicale_(QString::fromStdString(dir.string())) {
    running = &radicale_;
    if (!radicale_.start()) die("Radicale did not start");
    // Radicale reads a calendar of files it has not seen slowly.
    limits_.silenceMs = 30 * 60 * 1000;
  }
  ~Server() { running = nullptr; }
  net::DavLogin login() const { return {RadicaleServer::user(), RadicaleServer::password(), {}}; }
  QUrl home() const { return QUrl(radicale_.home()); }
  QString url() const { return radicale_.url(); }

  QUrl makeCalendar(const QString& name) {
    QString why;
    const auto url = net::makeCalendar(home(), name, login(), why, limits_);
    if (!url) die("MKCALENDAR " + name.toStdString() + ": " + why.toStdString());
    return *url;
  }
  void remove(const QUrl& calendar) {
    net::DavTransport dav(calendar, login(), limits_);
    dav.send("DELETE", calendar);
  }
  // How many resources the calendar holds.
  int count(const QUrl& calendar) {
    net::DavTransport dav(calendar, login(), limits_);
    const net::DavReply r = dav.send("PROPFIND", calendar, sync::etagListQuery(),
                                     {{"Content-Type", "application/xml"}, {"Depth", "1"}});
    if (r.status != 207) die("PROPFIND failed: " + r.error.toStdString());
    const sync::Multistatus m = sync::parseMultistatus(r.body, calendar.path().toStdString());
    return int(std::count_if(m.resources.begin(), m.resources.end(),
                             [](const sync::DavResource& res) { return !res.collection && res.etag; }));
  }
  // Every event of the calendar read once, so that Radicale has read
  // what was put into its folder before any timed sync asks.
  void readAll(const QUrl& calendar) {
    net::DavTransport dav(calendar, login(), limits_);
    const QByteArray query =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<C:calendar-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
        "<D:prop><D:getetag/><C:calendar-data/></D:prop>"
        "<C:filter><C:comp-filter name=\"VCALENDAR\"/></C:filter></C:calendar-query>";
    const net::DavReply r = dav.send("REPORT", calendar, query,
                                     {{"Content-Type", "application/xml"}, {"Depth", "1"}});
    if (r.status != 207) die("REPORT calendar-query failed: " + r.error.toStdString());
  }
  // The time of the sync-collection query with a token alone.
  double tokenQuery(const QUrl& calendar, const std::string& token) {
    net::DavTransport dav(calendar, login(), limits_);
    dav.send("OPTIONS", calendar);  // the login's challenge, untimed
    const auto t0 = Clock::now();
    const net::DavReply r = dav.send("REPORT", calendar, sync::syncCollectionQuery(token),
                                     {{"Content-Type", "application/xml; charset=utf-8"}, {"Depth", "0"}});
    const double ms = msSince(t0);
    if (r.status != 207) die("the token query failed");
    return ms;
  }
  // The time of the question of the calendar's last-modified alone.
  double lastModifiedQuery(const QUrl& calendar) {
    net::DavTransport dav(calendar, login(), limits_);
    dav.send("OPTIONS", calendar);  // the login's challenge, untimed
    const auto t0 = Clock::now();
    const net::DavReply r = dav.send("PROPFIND", calendar, sync::lastModifiedQuery(),
                                     {{"Content-Type", "application/xml; charset=utf-8"}, {"Depth", "0"}});
    const double ms = msSince(t0);
    if (r.status != 207) die("the last-modified query failed");
    return ms;
  }
  // Another client's edit of event n.
  void edit(const QUrl& calendar, int n, int edition) {
    net::DavTransport dav(calendar, login(), limits_);
    QUrl u = calendar;
    u.setPath(calendar.path() + QString::fromStdString(uidOf(n)) + ".ics");
    const net::DavReply r = dav.send("PUT", u, QByteArray::fromStdString(eventText(n, edition)),
                                     {{"Content-Type", "text/calendar; charset=utf-8"}});
    if (!r.success()) die("PUT of an edit failed: " + std::to_string(r.status));
  }

 private:
  RadicaleServer radicale_;
  net::DavLimits limits_;
};

// ---- Our side ----

SyncAccount accountFor(const Server& server, const QUrl& calendar) {
  SyncAccount a;
  a.serverUrl = server.url().toStdString();
  a.calendarUrl = calendar.toString(QUrl::FullyEncoded).toStdString();
  a.calendarName = "bench";
  a.user = RadicaleServer::user().toStdString();
  a.password = RadicaleServer::password().toStdString();
  return a;
}

// How many uploads our sync has out at once (--up-window).
int uploadWindow = net::SyncOptions{}.uploadWindow;

net::SyncOptions syncOptions() {
  net::SyncOptions o;
  o.uploadWindow = uploadWindow;
  o.today = kToday;
  o.now = sys_seconds{seconds{1800000000}};
  // A loaded machine's Radicale may be slow to answer the first listing of
  // a calendar it has not read; the time is measured, not limited.
  o.limits.silenceMs = 30 * 60 * 1000;
  return o;
}

// A new book at path that syncs with calendar.
void makeBook(const fs::path& path, const SyncAccount& account) {
  fs::remove(path);
  Book book(std::make_unique<Database>(path.string(), kBookPassword, Database::Create::IfMissing));
  book.storeSyncAccount(account);
}

struct OurSync {
  double ms = 0;
  net::SyncReport report;
};

// What the window's sync does on its worker: the book opened, then synced,
// with the mark of the last sync that found nothing to do when given one.
OurSync syncOurs(const fs::path& path, std::optional<net::QuietMark>* quiet = nullptr) {
  const auto t0 = Clock::now();
  Book book(std::make_unique<Database>(path.string(), kBookPassword, Database::Create::Never));
  OurSync s;
  net::SyncOptions options = syncOptions();
  if (quiet != nullptr) options.quiet = *quiet;
  s.report = net::syncBook(book, options);
  s.ms = msSince(t0);
  if (quiet != nullptr) *quiet = s.report.quiet;
  if (!s.report.ok) die("our sync failed: " + s.report.summary().toStdString());
  return s;
}

// One edit in the book: event n's text.
void editOurs(const fs::path& path, int n, int edition) {
  Book book(std::make_unique<Database>(path.string(), kBookPassword, Database::Create::Never));
  const std::string text = "打ち合わせ " + std::to_string(n);
  for (const StoredEntry& e : book.entriesOn(dateText(dayOf(n)))) {
    if (e.text.rfind(text, 0) != 0 || (e.text.size() > text.size() && e.text[text.size()] != ' ')) continue;
    book.apply(SaveEntry{e.id, {{e.date, e.start, e.end}}, {text + " 改" + std::to_string(edition), e.notes, e.flag}});
    return;
  }
  die("event " + std::to_string(n) + " is not in the book");
}

// The window's book on path and its sync service, as the program sets them
// up: each sync on a connection of its own beside the window's, and the
// mark of the last sync that found nothing kept for the next. A new one is
// a window just opened: its first sync has no mark.
class WindowSync {
 public:
  explicit WindowSync(const fs::path& path)
      : book_(std::make_unique<Database>(path.string(), kBookPassword, Database::Create::Never)),
        service_(book_, connectionBeside(book_), [] { return kToday; }) {}

  // One sync, timed; it must succeed, and change nothing unless told.
  double sync(bool mayChange = false) {
    const auto t0 = Clock::now();
    const SyncOutcome o = service_.sync();
    const double ms = msSince(t0);
    if (!o.ok) die("the window's sync failed: " + o.summary.toStdString());
    if (!mayChange && o.summary != QStringLiteral("同期しました。変更はありません。")) {
      die("a sync with nothing changed said: " + o.summary.toStdString());
    }
    return ms;
  }
  Book& book() { return book_; }

 private:
  Book book_;
  NetSyncService service_;
};

// The time it takes to open the book, its key derived from the password,
// and a second connection to it with the key the first keeps.
double openBook(const fs::path& path) {
  const auto t0 = Clock::now();
  Book book(std::make_unique<Database>(path.string(), kBookPassword, Database::Create::Never));
  return msSince(t0);
}
double openBeside(Book& book) {
  const auto t0 = Clock::now();
  Book other(book.database().openAnother());
  return msSince(t0);
}

// What a window in steady use has learnt of the server: that it moves the
// calendar's last-modified with its members, seen when a sync after a
// quiet one met another client's edit.
void learnTheServer(Server& server, const QUrl& calendar, const fs::path& path, int n) {
  WindowSync window(path);
  std::this_thread::sleep_for(2100ms);
  window.sync();
  server.edit(calendar, n - 1, 1);
  window.sync(true);
  if (window.book().syncAccount()->lastModifiedRule != LastModifiedRule::Follows) {
    die("the window did not learn that the server moves its last-modified");
  }
  // Until the edit is two seconds old, no sync may keep the last-modified.
  std::this_thread::sleep_for(2100ms);
}

// ---- vdirsyncer's side ----

class Vdirsyncer {
 public:
  // A pair of a folder under dir and calendar.
  Vdirsyncer(const fs::path& dir, const Server& server, const QUrl& calendar) : dir_(dir) {
    fs::remove_all(dir);
    fs::create_directories(folder());
    fs::create_directories(dir / "status");
    writeFile(dir / "password", RadicaleServer::password().toStdString() + "\n");
    std::string c = "[general]\nstatus_path = \"" + (dir / "status").string() + "/\"\n\n";
    c += "[pair bench]\na = \"folder\"\nb = \"server\"\ncollections = null\n\n";
    c += "[storage folder]\ntype = \"filesystem\"\npath = \"" + folder().string() + "/\"\nfileext = \".ics\"\n\n";
    c += "[storage server]\ntype = \"caldav\"\nurl = \"" + calendar.toString(QUrl::FullyEncoded).toStdString() +
         "\"\nusername = \"" + RadicaleServer::user().toStdString() + "\"\npassword.fetch = [\"command\", \"cat\", \"" +
         (dir / "password").string() + "\"]\n";
    writeFile(dir / "config", c);
    (void)server;
  }
  fs::path folder() const { return dir_ / "folder"; }

  double discover() { return run({"discover", "bench"}); }
  double sync() { return run({"sync"}); }
  // One edit in the folder: event n's file.
  void edit(int n, int edition) { writeFile(folder() / (uidOf(n) + ".ics"), eventText(n, edition)); }
  int files() const {
    return int(std::distance(fs::directory_iterator(folder()), fs::directory_iterator{}));
  }

  static double version() {
    QProcess p;
    const auto t0 = Clock::now();
    p.start(QStringLiteral("vdirsyncer"), {QStringLiteral("--version")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) die("vdirsyncer is missing");
    return msSince(t0);
  }

 private:
  double run(const std::vector<std::string>& args) {
    QStringList a{QStringLiteral("-c"), QString::fromStdString((dir_ / "config").string())};
    for (const std::string& s : args) a << QString::fromStdString(s);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const auto t0 = Clock::now();
    p.start(QStringLiteral("vdirsyncer"), a);
    if (!p.waitForFinished(30 * 60 * 1000)) die("vdirsyncer did not finish");
    const double ms = msSince(t0);
    const QByteArray out = p.readAll();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || out.contains("error:")) {
      die("vdirsyncer " + args.front() + " failed:\n" + out.right(2000).toStdString());
    }
    return ms;
  }

  fs::path dir_;
};

// ---- The table ----

struct Row {
  std::string what;
  std::vector<double> ours, theirs;
  std::string target;
  std::function<bool(double, double)> pass;
};

void printRows(const std::vector<Row>& rows) {
  std::printf("\n%-44s %12s %14s %8s  %-30s %s\n", "Case (medians of interleaved rounds)", "Hinoteku",
              "vdirsyncer", "ratio", "Target", "Result");
  for (const Row& r : rows) {
    const double o = median(r.ours), t = median(r.theirs);
    std::string result;
    if (r.pass) result = r.pass(o, t) ? "PASS" : "FAIL";
    if (r.theirs.empty()) {
      std::printf("%-44s %9.1f ms %14s %8s  %-30s %s\n", r.what.c_str(), o, "", "", r.target.c_str(), result.c_str());
    } else {
      std::printf("%-44s %9.1f ms %11.1f ms %7.2fx  %-30s %s\n", r.what.c_str(), o, t, t > 0 ? o / t : 0,
                  r.target.c_str(), result.c_str());
    }
  }
}

void printSamples(const char* what, const std::vector<double>& v) {
  std::printf("  %s:", what);
  for (double x : v) std::printf(" %.1f", x);
  std::printf("\n");
}

// ---- The window ----

struct Stall {
  double syncMs = 0;      // the background sync, from its start to the window hearing its end
  double duringMs = 0;    // the longest wait between two probe ticks while it ran
  double afterMs = 0;     // the same in the second after, as the window draws what came
  double idleMs = 0;      // the same in a second before it, the probe's own floor
  int ticks = 0;
};

// The real main window on a new book that syncs with calendar: the sync
// begins as the program begins it, in the background, while a 1 ms timer
// on the window's thread notes the longest wait between its ticks.
Stall windowStall(const fs::path& path, const SyncAccount& account) {
  makeBook(path, account);
  Book book(std::make_unique<Database>(path.string(), kBookPassword, Database::Create::Never));
  Form1 form([] { return kToday; });
  form.setBook(book);
  form.load();
  book.watchOtherWriters();
  form.show();
  QApplication::processEvents();

  Stall s;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  double* longest = &s.idleMs;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    *longest = std::max(*longest, double(now - last) / 1e6);
    last = now;
    ++s.ticks;
  });
  probe.start();
  auto spin = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  spin(1000);

  bool ended = false;
  bool ok = false;
  QEventLoop wait;
  const auto t0 = Clock::now();
  // The first tick after the service is set counts toward the sync.
  longest = &s.duringMs;
  last = clock.nsecsElapsed();
  form.setSyncService(std::make_unique<NetSyncService>(
      book,
      [path](QString&) {
        return std::make_unique<Book>(
            std::make_unique<Database>(path.string(), kBookPassword, Database::Create::Never));
      },
      [] { return kToday; }));
  QObject::connect(form.syncControl(), &SyncControl::finished, &wait, [&](const SyncOutcome& o) {
    ended = true;
    ok = o.ok;
    s.syncMs = msSince(t0);
    longest = &s.afterMs;
    wait.quit();
  });
  if (!ended) wait.exec();
  if (!ok) die("the window's sync failed");
  spin(1000);
  probe.stop();
  return s;
}

struct Options {
  fs::path work;
  int events = 10000;
  int rounds = 7;
  int bigRounds = 3;
  int upRounds = 1;
  std::string cases = "up,down,still,change,window";
  // Who uploads in the first sync up: ours, vdirsyncer with the minimal
  // files, vdirsyncer with our resources.
  std::string upClients = "ours,minimal,bodies";
  bool upClient(const std::string& c) const {
    return ("," + upClients + ",").find("," + c + ",") != std::string::npos;
  }
  bool has(const std::string& c) const { return ("," + cases + ",").find("," + c + ",") != std::string::npos; }
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--work") o.work = next();
    else if (a == "--events") o.events = std::stoi(next());
    else if (a == "--rounds") o.rounds = std::stoi(next());
    else if (a == "--big-rounds") o.bigRounds = std::stoi(next());
    else if (a == "--cases") o.cases = next();
    else if (a == "--up-rounds") o.upRounds = std::stoi(next());
    else if (a == "--up-clients") o.upClients = next();
    else if (a == "--up-window") uploadWindow = std::stoi(next());
    else die("usage: hinoteku_syncbench --work DIR [--events N] [--rounds R] [--big-rounds B] [--up-rounds U] [--up-clients LIST] [--up-window W] [--cases LIST]");
  }
  if (o.work.empty()) die("--work DIR is needed");
  if (o.events < 10 || o.rounds < 1 || o.bigRounds < 1) die("too few events or rounds");
  return o;
}

int run(const Options& opt) {
  const int n = opt.events;
  fs::remove_all(opt.work);
  fs::create_directories(opt.work / "radicale");
  Server server(opt.work / "radicale");
  std::printf("Radicale on %s, %d events; rounds: %d up, %d down and window, %d of the others\n",
              server.url().toStdString().c_str(), n, opt.upRounds, opt.bigRounds, opt.rounds);
  std::fflush(stdout);

  // The events as files, for vdirsyncer's upload, and as one calendar for
  // the book's import.
  const fs::path source = opt.work / "source";
  fs::create_directories(source);
  std::string all = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Hinoteku//syncbench//JA\r\n";
  for (int i = 0; i < n; ++i) {
    const std::string e = eventText(i);
    writeFile(source / (uidOf(i) + ".ics"), e);
    const auto begin = e.find("BEGIN:VEVENT");
    const auto end = e.find("END:VCALENDAR");
    all += e.substr(begin, end - begin);
  }
  all += "END:VCALENDAR\r\n";
  // The book that has them, imported as a person imports a file.
  const fs::path seeded = opt.work / "seeded.mdb";
  {
    Book book(std::make_unique<Database>(seeded.string(), kBookPassword, Database::Create::IfMissing));
    ical::ImportOptions io;
    io.zone = book.zone();
    io.today = kToday;
    ical::importText(book, all, "bench.ics", io);
    if (int(book.syncEvents(ical::uidToken(book)).size()) != n) die("the import did not make every event");
  }

  std::vector<Row> rows;
  const double vdirStart = [] {
    std::vector<double> v;
    for (int i = 0; i < 5; ++i) v.push_back(Vdirsyncer::version());
    return median(v);
  }();

  // The calendar the rest syncs with: the files put straight into
  // Radicale's storage folder, then read once so that its caches are made.
  const QUrl down = server.makeCalendar(QStringLiteral("shared"));
  {
    const fs::path folder = opt.work / "radicale" / "collections" / "collection-root" /
                            RadicaleServer::user().toStdString() / "shared";
    if (!fs::is_directory(folder)) die("no storage folder " + folder.string());
    for (const auto& f : fs::directory_iterator(source)) fs::copy_file(f.path(), folder / f.path().filename());
    if (server.count(down) != n) die("the shared calendar does not hold every event");
    server.readAll(down);
  }

  // First sync up: the book has them, the calendar is empty. vdirsyncer
  // uploads a folder of the minimal files above, and in a second row a
  // folder of the very resources our sync sends, one file per event under
  // its UID: the same calendar as both clients put it.
  const fs::path bodies = opt.work / "bodies";
  if (opt.has("up") && opt.upClient("bodies")) {
    fs::create_directories(bodies);
    Book book(std::make_unique<Database>(seeded.string(), kBookPassword, Database::Create::Never));
    std::size_t bytes = 0;
    for (const SyncEventRows& e : book.syncEvents(ical::uidToken(book))) {
      const net::ResourceBody body = net::resourceBody(book, e, book.zone(), syncOptions().now);
      if (body.text.empty()) die("event " + e.uid + " has no body");
      writeFile(bodies / (e.uid + ".ics"), body.text);
      bytes += body.text.size();
    }
    std::printf("  our resources: %.0f bytes each on average\n", double(bytes) / n);
  }
  Row up{"First sync up, " + std::to_string(n) + " events", {}, {}, "faster than vdirsyncer",
         [](double o, double t) { return o < t; }};
  Row upBodies{"  the same, vdirsyncer sending our resources", {}, {}, "faster than vdirsyncer",
               [](double o, double t) { return o < t; }};
  // vdirsyncer's upload of the files in from to a new calendar.
  auto vdirUp = [&](const fs::path& from, const QString& name) {
    const QUrl theirs = server.makeCalendar(name);
    Vdirsyncer v(opt.work / "vdir-up", server, theirs);
    fs::remove(v.folder());
    fs::copy(from, v.folder());
    v.discover();
    const double ms = v.sync();
    if (server.count(theirs) != n) die("vdirsyncer's upload left " + std::to_string(server.count(theirs)));
    server.remove(theirs);
    return ms;
  };
  for (int k = 0; opt.has("up") && k < opt.upRounds; ++k) {
    int requests = 0;
    if (opt.upClient("ours")) {
      const QUrl ours = server.makeCalendar(QStringLiteral("ours-up-%1").arg(k));
      const fs::path book = opt.work / "up.mdb";
      fs::copy_file(seeded, book, fs::copy_options::overwrite_existing);
      {
        Book b(std::make_unique<Database>(book.string(), kBookPassword, Database::Create::Never));
        b.storeSyncAccount(accountFor(server, ours));
      }
      const OurSync s = syncOurs(book);
      if (s.report.uploaded != n || server.count(ours) != n) {
        die("our upload sent " + std::to_string(s.report.uploaded) + ", the server has " +
            std::to_string(server.count(ours)));
      }
      up.ours.push_back(s.ms);
      upBodies.ours.push_back(s.ms);
      requests = s.report.requests;
      server.remove(ours);
    }
    if (opt.upClient("minimal")) up.theirs.push_back(vdirUp(source, QStringLiteral("vdir-up-%1").arg(k)));
    if (opt.upClient("bodies")) upBodies.theirs.push_back(vdirUp(bodies, QStringLiteral("vdir-bodies-%1").arg(k)));
    auto last = [](const std::vector<double>& v) { return v.empty() ? 0.0 : v.back(); };
    std::printf("  up round %d: ours %.0f ms (%d requests), vdirsyncer %.0f ms, with our resources %.0f ms\n",
                k + 1, last(up.ours), requests, last(up.theirs), last(upBodies.theirs));
    std::fflush(stdout);
  }
  if (opt.has("up")) {
    rows.push_back(up);
    if (opt.upClient("bodies")) rows.push_back(upBodies);
  }

  // First sync down: the server has them, the book is new.
  const SyncAccount account = accountFor(server, down);
  Row first{"First sync down, " + std::to_string(n) + " events", {}, {}, "faster than vdirsyncer",
            [](double o, double t) { return o < t; }};
  const fs::path steady = opt.work / "steady.mdb";
  const fs::path steadyVdir = opt.work / "vdir-steady";
  for (int k = 0; k < (opt.has("down") ? opt.bigRounds : 1); ++k) {
    makeBook(steady, account);
    const OurSync s = syncOurs(steady);
    if (s.report.downloaded != n) die("our first sync brought " + std::to_string(s.report.downloaded));
    first.ours.push_back(s.ms);
    if (!opt.has("down") && !opt.has("still") && !opt.has("change")) break;
    Vdirsyncer v(steadyVdir, server, down);
    v.discover();
    first.theirs.push_back(v.sync());
    if (v.files() != n) die("vdirsyncer's first sync brought " + std::to_string(v.files()));
    std::printf("  down round %d: ours %.0f ms (%d requests), vdirsyncer %.0f ms\n", k + 1, first.ours.back(),
                s.report.requests, first.theirs.back());
    std::fflush(stdout);
  }
  if (opt.has("down")) rows.push_back(first);

  // Ours alone with nothing changed, as the window's sync: a window's first
  // (no mark, the full token query) and its next (with the mark), beside
  // the server's own answers to the token query and to the question of the
  // calendar's last-modified, and the opening of the book: what of the
  // time is the client's.
  if (opt.has("ours-unchanged") || opt.has("still")) learnTheServer(server, down, steady, n);
  Row oursCold{"Nothing changed, a window's first sync (no mark)", {}, {}, "", nullptr};
  Row oursWarm{"Nothing changed, the window's next (with the mark)", {}, {}, "ours < 100 ms",
               [](double o, double) { return o < 100; }};
  Row floor{"  the server's answer to the token query", {}, {}, "", nullptr};
  Row lmFloor{"  the server's answer to the last-modified query", {}, {}, "", nullptr};
  Row open{"  opening the book (its key derived)", {}, {}, "", nullptr};
  Row beside{"  a second connection (the window's key)", {}, {}, "", nullptr};
  for (int k = 0; opt.has("ours-unchanged") && k < opt.rounds; ++k) {
    WindowSync window(steady);
    oursCold.ours.push_back(window.sync());
    oursWarm.ours.push_back(window.sync());
    floor.ours.push_back(server.tokenQuery(down, window.book().syncAccount()->syncToken));
    lmFloor.ours.push_back(server.lastModifiedQuery(down));
    open.ours.push_back(openBook(steady));
    beside.ours.push_back(openBeside(window.book()));
    std::printf("  ours unchanged: %.1f ms without a mark, %.1f ms with; server alone %.1f ms (token), "
                "%.1f ms (last-modified); opening the book %.1f ms, a second connection %.1f ms\n",
                oursCold.ours.back(), oursWarm.ours.back(), floor.ours.back(), lmFloor.ours.back(),
                open.ours.back(), beside.ours.back());
    std::fflush(stdout);
  }
  if (opt.has("ours-unchanged")) {
    rows.push_back(oursCold);
    rows.push_back(oursWarm);
    rows.push_back(floor);
    rows.push_back(lmFloor);
    rows.push_back(open);
    rows.push_back(beside);
  }
  if (!opt.has("still") && !opt.has("change") && !opt.has("window")) {
    printRows(rows);
    return 0;
  }

  // Nothing changed: both sides are up to date with the calendar.
  Vdirsyncer pair(steadyVdir, server, down);
  pair.discover();
  pair.sync();
  syncOurs(steady);
  // The window keeps the mark of its last sync that found nothing to do;
  // the command line and a window's first sync have none.
  Row still{"Nothing changed (" + std::to_string(n) + " on both sides)", {}, {}, "ours < 100 ms",
            [](double o, double) { return o < 100; }};
  Row stillCold{"  the same without a mark (first sync of a run)", {}, {}, "", nullptr};
  for (int k = 0; opt.has("still") && k < opt.rounds; ++k) {
    WindowSync window(steady);
    stillCold.ours.push_back(window.sync());
    still.ours.push_back(window.sync());
    still.theirs.push_back(pair.sync());
    stillCold.theirs.push_back(still.theirs.back());
    std::printf("  unchanged round %d: ours %.1f ms (%.1f ms without a mark), vdirsyncer %.0f ms\n", k + 1,
                still.ours.back(), stillCold.ours.back(), still.theirs.back());
    std::fflush(stdout);
  }
  if (opt.has("still")) {
    rows.push_back(still);
    rows.push_back(stillCold);
  }
  // What the window's sync with its mark sends, counted on a sync of its own.
  int stillRequests = 0;
  if (opt.has("still")) {
    Book book(std::make_unique<Database>(steady.string(), kBookPassword, Database::Create::Never));
    net::SyncOptions o = syncOptions();
    o.watchLastChange = true;
    o.quiet = net::syncBook(book, o).quiet;
    stillRequests = net::syncBook(book, o).requests;
  }
  std::optional<net::QuietMark> quiet;

  // One change each way: an edit by another client on the server, one on
  // this side; before each timed sync the other side has caught up, so each
  // timed sync meets exactly one change each way.
  Row change{"One change each way", {}, {}, "", nullptr};
  int edition = 1;
  for (int k = 0; opt.has("change") && k < opt.rounds; ++k) {
    server.edit(down, 100 + 4 * k, edition);
    editOurs(steady, 101 + 4 * k, edition);
    const OurSync s = syncOurs(steady, &quiet);
    if (s.report.downloaded != 1 || s.report.uploaded != 1) {
      die("one change each way moved " + std::to_string(s.report.downloaded) + " down and " +
          std::to_string(s.report.uploaded) + " up");
    }
    change.ours.push_back(s.ms);
    pair.sync();  // catches up, untimed

    server.edit(down, 102 + 4 * k, edition);
    pair.edit(103 + 4 * k, edition);
    change.theirs.push_back(pair.sync());
    syncOurs(steady, &quiet);  // catches up, untimed
    ++edition;
    std::printf("  one-change round %d: ours %.1f ms, vdirsyncer %.0f ms\n", k + 1, change.ours.back(),
                change.theirs.back());
    std::fflush(stdout);
  }
  if (opt.has("change")) rows.push_back(change);

  // The window while a first sync of n events runs in its background.
  std::vector<Stall> stalls;
  Row during{"Window: longest wait while the sync runs", {}, {}, "<= 16.7 ms (a frame)",
             [](double o, double) { return o <= 16.7; }};
  Row after{"Window: longest wait in the second after", {}, {}, "<= 16.7 ms (a frame)",
            [](double o, double) { return o <= 16.7; }};
  Row idle{"Window: longest wait when idle (floor)", {}, {}, "", nullptr};
  Row wsync{"Window: the background first sync down", {}, {}, "", nullptr};
  for (int k = 0; opt.has("window") && k < opt.bigRounds; ++k) {
    const Stall s = windowStall(opt.work / "window.mdb", account);
    during.ours.push_back(s.duringMs);
    after.ours.push_back(s.afterMs);
    idle.ours.push_back(s.idleMs);
    wsync.ours.push_back(s.syncMs);
    std::printf("  window round %d: sync %.0f ms, longest wait %.1f ms during, %.1f ms after, %.1f ms idle, %d ticks\n",
                k + 1, s.syncMs, s.duringMs, s.afterMs, s.idleMs, s.ticks);
    std::fflush(stdout);
  }
  if (opt.has("window")) {
    rows.push_back(during);
    rows.push_back(after);
    rows.push_back(idle);
    rows.push_back(wsync);
  }

  printRows(rows);
  std::printf("\nvdirsyncer's interpreter start (vdirsyncer --version): %.1f ms, inside each of its figures.\n",
              vdirStart);
  std::printf("Our sync with nothing changed sent %d request(s).\n", stillRequests);
  std::printf("\nEvery round (ms):\n");
  for (const Row& r : rows) {
    printSamples((r.what + ", Hinoteku").c_str(), r.ours);
    if (!r.theirs.empty()) printSamples((r.what + ", vdirsyncer").c_str(), r.theirs);
  }
  return 0;
}

}  // namespace
}  // namespace hinoteku::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const hinoteku::bench::Options options = hinoteku::bench::parse(argc, argv);
  QApplication app(argc, argv);
  hinoteku::setUpApplication(app);
  return hinoteku::bench::run(options);
}
