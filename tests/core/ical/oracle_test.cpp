// Other programs that speak iCalendar as judges: calcurse reads our export
// and lists the same entries on the same days; calcurse's own export reads
// into ours as calcurse lists it; python3-icalendar with
// recurring_ical_events finds in our export the same events and times.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/textforms.h"
#include "entry/entry.h"
#include "ical/eventmapping.h"
#include "ical/exporter.h"
#include "ical/importer.h"
#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;

// One zone for all sides: it goes into the TZ of each child process, the export and import options
// and the arguments of the Python readers. If one of them differed, the times compared below would
// shift against each other.
const QString kZone = QStringLiteral("Asia/Tokyo");

// The exit code starts at -1 and stays so when a program does not start, runs too long or crashes,
// so a check against 0 fails in all three cases.
struct ProcessRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program in the zone of the test, with a home of the test's own.
ProcessRun run(const QString& program, const QStringList& args, const QString& home) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TZ"), kZone);
  env.insert(QStringLiteral("HOME"), home);
  // calcurse, khal and other programs that follow XDG would otherwise pick up the developer's own
  // settings and calendars, and the result would depend on the machine.
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + "/config");
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + "/data");
  // Messages stay untranslated, while Japanese titles still pass through as UTF-8.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  ProcessRun r;
  // waitForFinished gives false both after two minutes and when the program could not be started.
  // The result then has empty output, and the QProcess destructor kills a child that still runs.
  if (!p.waitForFinished(120000)) return r;
  // An exit code means something only after a normal exit, so a crash is mapped to -1.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

// Empty lines are dropped, such as gaps between days in a listing. A blank line inside a note
// would vanish too, so the fixtures compared through this function must not hold one.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The database is read without ORDER BY and each program lists in an order of its own, so both
// sides are sorted before they are compared. The vector is taken by value, which leaves the
// caller's as it was.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// "date start end text" of every stored row.
std::vector<std::string> storedRows(test::TestDb& t) {
  std::vector<std::string> rows;
  Statement s(t.db(), "SELECT 日付, 開始時間, 終了時間, スケジュール FROM スケジュール;");
  while (s.step()) rows.push_back(s.text(0) + " " + s.text(1) + " " + s.text(2) + " " + s.text(3));
  return sorted(rows);
}

// What calcurse lists per day from its data directory, as "date start end
// text" rows: a day an appointment only passes through runs 0000 to 2400.
std::vector<std::string> calcurseDays(const QString& dataDir, const QString& home,
                                      const QString& from, const QString& to) {
  // The dates of the query are written MM/DD/YYYY. The formats tag each line with A for an
  // appointment or E for an event without times, and recurring items get the same formats as
  // single ones, so the loop below need not tell them apart. The doubled backslash hands calcurse
  // a literal \n, which it expands itself.
  const ProcessRun r = run(QStringLiteral("calcurse"),
                    {"-D", dataDir, "-C", home + "/calcurse-config", "-Q", "--from", from, "--to", to,
                     "--format-apt", "A %(start:%Y%m%d %H%M) %(end:%Y%m%d %H%M) %m\\n",
                     "--format-recur-apt", "A %(start:%Y%m%d %H%M) %(end:%Y%m%d %H%M) %m\\n",
                     "--format-event", "E %m\\n", "--format-recur-event", "E %m\\n"},
                    home);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> rows;
  // The day of the last heading seen; the item lines under it belong to that day.
  std::string day;
  for (const std::string& line : linesOf(r.out)) {
    if (line.size() == 9 && line[8] == ':') {  // MM/DD/YY:
      // The heading "06/03/24:" becomes "20240603": year from position 6, month from 0, day from
      // 3. The century is fixed at 20.
      day = "20" + line.substr(6, 2) + line.substr(0, 2) + line.substr(3, 2);
    } else if (line.rfind("E ", 0) == 0) {
      // An event without times becomes a row from 0000 to 2400, the way the database stores a
      // whole day.
      rows.push_back(day + " 0000 2400 " + line.substr(2));
    } else if (line.rfind("A ", 0) == 0) {
      std::istringstream in(line.substr(2));
      std::string sd, st, ed, et;
      in >> sd >> st >> ed >> et;
      std::string text;
      // The rest of the line is taken whole, so a title with spaces in it is not cut at the first
      // one.
      std::getline(in >> std::ws, text);
      // Clips the appointment to the day of the heading. "20260320 0900 20260322 1800 旅行" gives
      // 0900 to 2400 on the 20th, 0000 to 2400 on the 21st and 0000 to 1800 on the 22nd. An end at
      // 0000 of the next day also turns into 2400, as the rows have it.
      const std::string start = sd == day ? st : "0000";
      const std::string end = ed == day ? et : "2400";
      rows.push_back(day + " " + start + " " + end + " " + text);
    }
  }
  return sorted(rows);
}

// A missing program is a failure here, whereas SKIP_WITHOUT further down only skips the test.
void requireProgram(const char* name) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromUtf8(name)).isEmpty())
      << name << " is missing: scripts/deps.sh --test installs it";
}

// Rows that cover what the editor leaves: timed, whole days, an entry over
// three days, evenings to 2400, odd minutes, notes over lines.
void fillRows(test::TestDb& t) {
  t.insert("20240603", "1000", "1230", "会議", "2", "議題:\n一、予算");
  t.insert("20240604", "0000", "2400", "休み", "3");
  // This row and the next two meet at midnight and share text, flag and notes, yet they are
  // inserted one by one, and the Python test expects one event for each row. The comma and the
  // semicolon in the notes are characters that iCalendar text has to escape.
  t.insert("20240605", "2200", "2400", "夜行バス", "4", "a,b;c");
  t.insert("20240606", "0000", "2400", "夜行バス", "4", "a,b;c");
  t.insert("20240607", "0000", "0615", "夜行バス", "4", "a,b;c");
  t.insert("20240610", "1015", "1059", "電話する", "1");
  // The end falls on midnight between two months, so a reader sees it as 1 July, 0000.
  t.insert("20240630", "2345", "2400", "月末", "1");
}

std::string exportOf(test::TestDb& t) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  ical::ExportOptions o;
  o.zone = kZone.toStdString();
  // A fixed stamp, so that the value given to the exporter does not change with the clock.
  o.stamp = sys_days{2024y / June / 1d};
  ical::exportCalendar(t.book(), buffer, o);
  return buffer.data().toStdString();
}

TEST(Calcurse, ListsOurExportOnTheSameDays) {
  requireProgram("calcurse");
  test::TestDb t;
  fillRows(t);
  QTemporaryDir home;
  const QString file = home.path() + "/ours.ics", data = home.path() + "/calcurse";
  test::writeBytes(file.toStdString(), exportOf(t));
  QDir().mkpath(data);
  const ProcessRun imported = run(QStringLiteral("calcurse"),
                           {"-D", data, "-C", home.path() + "/calcurse-config", "-q", "-i", file},
                           home.path());
  ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
  // The range runs through July so that an entry spilling over from 30 June would show up as an
  // extra row.
  EXPECT_EQ(calcurseDays(data, home.path(), "06/01/2024", "07/31/2024"), storedRows(t));
}

TEST(Calcurse, ItsOwnExportReadsIntoOursAsItListsIt) {
  requireProgram("calcurse");
  QTemporaryDir home;
  const QString data = home.path() + "/calcurse";
  QDir().mkpath(data);
  // calcurse works on a copy in the temporary directory, so nothing it writes can reach the
  // fixture. The copy is asserted because with no appointments both lists could agree by being
  // empty.
  ASSERT_TRUE(QFile::copy(QStringLiteral(HINOTEKU_TEST_DATA "/ical/calcurse/apts"), data + "/apts"));
  const ProcessRun exported = run(QStringLiteral("calcurse"),
                           {"-D", data, "-C", home.path() + "/calcurse-config", "-xical"},
                           home.path());
  ASSERT_EQ(exported.exitCode, 0) << exported.err;

  test::TestDb t;
  ical::ImportOptions o;
  o.zone = kZone.toStdString();
  o.today = 2024y / June / 1d;
  const auto r = ical::importText(t.book(), exported.out, "calcurse.ics", o);
  const std::vector<std::string> listed =
      calcurseDays(data, home.path(), "06/01/2024", "07/31/2024");
  EXPECT_EQ(storedRows(t), listed) << exported.out;
  // The importer's count is held against rows per day, not events: each occurrence of a series and
  // each day of a longer entry counts.
  EXPECT_EQ(r.added, std::int64_t(listed.size()));
  // Make sure the fixture holds what it is meant to hold.
  for (const char* row : {"20240611 0000 2400 休日", "20240613 0000 2400 出張",
                          "20240624 0915 0945 週次", "20240628 2330 2400 夜更かし"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), row), listed.end()) << row;
  }
  // 17 June is the Monday a week before the 週次 row required above; the series must leave that day
  // out.
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "20240617 0915 0945 週次"), listed.end());
}

// A stored row as python3-icalendar reports the event.
std::string asPythonSees(const StoredEntry& e) {
  // The row has to be one that converts to an event, as the result is dereferenced without a
  // check.
  const auto ev = ical::eventOfRow(e.date, e.start, e.end);
  // Notes of a single space stand for no notes, and a reader of the export reports them as empty.
  const std::string tail =
      e.text + "|" + (e.notes == " " ? std::string() : e.notes) + "|" + e.flag;
  const auto key = [](sys_days d) { return dateKey(year_month_day{d}); };
  const sys_days day{ev->date};
  // The end of an all-day event in iCalendar is the first day after it, so the day off on 20240604
  // is expected as "allday 20240604 20240605".
  if (ev->allDay) return "allday " + key(day) + " " + key(day + days{1}) + " " + tail;
  const auto at = [&](int minutes) {
    // Minutes count from midnight of the event's first day and may reach 1440 or more. On
    // 20240630, 1425 gives 202406302345, and 1440 moves on one day and gives 202407010000.
    return key(day + days{minutes / 1440}) + ical::hhmm(minutes % 1440);
  };
  return "timed " + at(ev->startMinutes) + " " + at(ev->endMinutes) + " " + tail;
}

TEST(PythonIcalendar, FindsTheSameEventsAndTimesInOurExport) {
  requireProgram("python3");
  test::TestDb t;
  fillRows(t);
  QTemporaryDir home;
  const QString file = home.path() + "/ours.ics";
  test::writeBytes(file.toStdString(), exportOf(t));
  const ProcessRun r = run(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(HINOTEKU_TEST_DATA "/../core/ical/read_export.py"), file, kZone,
                     "20240601", "20240731"},
                    home.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::vector<std::string> expected;
  Statement s(t.db(), "SELECT 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール;");
  while (s.step()) {
    // The columns are selected in the order the members are filled. The leading 0 goes to a member
    // that asPythonSees does not read.
    expected.push_back(asPythonSees({0, s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5)}));
  }
  // Notes over lines come out over lines; compare them joined.
  std::vector<std::string> seen;
  for (const std::string& line : linesOf(r.out)) {
    // A line without one of the two prefixes continues the note before it, so "議題:" and "一、予算"
    // become one entry again. This holds as long as no note line in the fixtures starts with such
    // a prefix. The test for empty keeps back() from being called on an empty vector.
    if (line.rfind("timed ", 0) == 0 || line.rfind("allday ", 0) == 0 || seen.empty()) {
      seen.push_back(line);
    } else {
      seen.back() += "\n" + line;
    }
  }
  EXPECT_EQ(sorted(seen), sorted(expected)) << r.out;
}

// ---- Events that keep who they are, read back by other programs ----

// Skips the test when the program is not installed (scripts/deps.sh --test
// installs it).
#define SKIP_WITHOUT(name)                                                             \
  if (QStandardPaths::findExecutable(QStringLiteral(name)).isEmpty())                  \
  GTEST_SKIP() << name << " is missing: scripts/deps.sh --test installs it"

// A book of the events a person has: a weekly series imported from another
// calendar, a three-day trip and a meeting saved in the editor, a day off.
struct EventBook {
  // The database and the directory live as long as this object, so the exported file can be read
  // until the test ends and is then removed with its directory.
  test::TestDb t;
  QTemporaryDir home;
  QString file;
  std::string tripUid, meetingUid, dayOffUid;

  EventBook() {
    ical::ImportOptions o;
    o.zone = kZone.toStdString();
    o.today = 2026y / June / 1d;
    // Four Mondays at 10:00: 2, 9, 16 and 23 March 2026. These are the days that meaning() spells
    // out.
    ical::importText(t.book(),
                     "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//oracle//EN\r\n"
                     "BEGIN:VEVENT\r\nUID:weekly@example.org\r\nDTSTAMP:20260101T000000Z\r\n"
                     "DTSTART;TZID=Asia/Tokyo:20260302T100000\r\n"
                     "DTEND;TZID=Asia/Tokyo:20260302T110000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
                     "SUMMARY:定例\r\nLOCATION:会議室A\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                     "weekly.ics", o);
    Book& book = t.book();
    // No id means a new entry. The three parts are saved in one step and touch at midnight, so
    // they are one event, expected in the export as a single span from 20 March 0900 to 22 March
    // 1800. The place line in the notes is expected back as the location.
    const auto trip = book.apply(SaveEntry{std::nullopt,
                                           {{"20260320", "0900", "2400"},
                                            {"20260321", "0000", "2400"},
                                            {"20260322", "0000", "1800"}},
                                           {"旅行", "場所: 京都", "2"}});
    const auto meeting =
        book.apply(SaveEntry{std::nullopt, {{"20260325", "1300", "1400"}}, {"会議", " ", "1"}});
    const auto dayOff =
        book.apply(SaveEntry{std::nullopt, {{"20260326", "0000", "2400"}}, {"休み", " ", "3"}});
    // The trip's UID is asked from the book through its first row, while those of the meeting and
    // the day off are put together from row id and token. The tests therefore also pin down that
    // form of the UID.
    tripUid = book.eventOfRow(trip.ids[0])->uid;
    const std::string token = ical::uidToken(book);
    meetingUid = std::to_string(meeting.ids[0]) + "-" + token + "@hinoteku";
    dayOffUid = std::to_string(dayOff.ids[0]) + "-" + token + "@hinoteku";
    file = home.path() + "/ours.ics";
    // The export is written once, here; changes made to the book afterwards would not be in the
    // file.
    test::writeBytes(file.toStdString(), exportOf(t));
  }

  // What a reader of the export must find: four events, one of them a series,
  // and their occurrences in March on Tokyo's clock.
  std::vector<std::string> meaning() const {
    std::vector<std::string> lines = {
        "event weekly@example.org rule", "event " + tripUid + " single",
        "event " + meetingUid + " single", "event " + dayOffUid + " single",
        "timed " + tripUid + " 202603200900 202603221800 旅行|京都",
        "timed " + meetingUid + " 202603251300 202603251400 会議|",
        "allday " + dayOffUid + " 20260326 20260327 休み|"};
    for (const char* d : {"02", "09", "16", "23"}) {
      lines.push_back(std::string("timed weekly@example.org 202603") + d + "1000 202603" + d +
                      "1100 定例|会議室A");
    }
    return sorted(lines);
  }
};

TEST(OtherReaders, PythonParsersFindTheSameEventsSeriesAndUids) {
  SKIP_WITHOUT("/usr/bin/python3");
  EventBook b;
  for (const char* reader : {"icalendar", "vobject"}) {
    const ProcessRun r = run(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral(HINOTEKU_TEST_DATA "/../core/ical/read_events.py"),
                              reader, b.file, kZone, "20260301", "20260331"},
                             b.home.path());
    // The script answers 77 when the Python module is missing. The skip ends the whole test, not
    // just this turn of the loop.
    if (r.exitCode == 77) GTEST_SKIP() << "python3-" << reader << " is missing";
    ASSERT_EQ(r.exitCode, 0) << reader << ": " << r.err;
    EXPECT_EQ(sorted(linesOf(r.out)), b.meaning()) << reader << ":\n" << r.out;
  }
}

TEST(OtherReaders, ASeriesChangedHereReadsBackAsTheBooksOccurrences) {
  SKIP_WITHOUT("/usr/bin/python3");
  test::TestDb t;
  ical::ImportOptions o;
  o.zone = kZone.toStdString();
  o.today = 2026y / June / 1d;
  ical::importText(t.book(),
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//oracle//EN\r\n"
                   "BEGIN:VEVENT\r\nUID:weekly@example.org\r\nDTSTAMP:20260101T000000Z\r\n"
                   "DTSTART;TZID=Asia/Tokyo:20260302T100000\r\n"
                   "DTEND;TZID=Asia/Tokyo:20260302T110000\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n"
                   "SUMMARY:定例\r\nLOCATION:会議室A\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                   "weekly.ics", o);
  // The second moves to Tuesday afternoon in another room, the fourth goes.
  const auto idOn = [&](const char* date) {
    // The count helper is used for the number its query yields, here an id. That works because
    // this book has at most one row on a date.
    return std::int64_t(t.count(std::string("SELECT ID FROM スケジュール WHERE 日付 = '") + date + "';"));
  };
  // With an id given, the save changes that existing occurrence. The event must remain part of the
  // series: the export is expected to show one UID with one rule and no second event.
  t.book().apply(SaveEntry{idOn("20260309"), {{"20260310", "1400", "1530"}},
                           {"定例（移動）", "場所: 会議室B", "1"}});
  t.book().apply(DeleteEntry{idOn("20260323")});
  QTemporaryDir home;
  const QString file = home.path() + "/ours.ics";
  test::writeBytes(file.toStdString(), exportOf(t));
  const ProcessRun r = run(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(HINOTEKU_TEST_DATA "/../core/ical/read_events.py"),
                            "icalendar", file, kZone, "20260301", "20260430"},
                           home.path());
  if (r.exitCode == 77) GTEST_SKIP() << "python3-icalendar is missing";
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::vector<std::string> expected = {"event weekly@example.org rule"};
  Statement s(t.db(), "SELECT 日付, 開始時間, 終了時間, スケジュール, 備考 FROM スケジュール;");
  while (s.step()) {
    const std::string location = ical::partsOfNotes(s.text(4)).location.value_or("");
    // The row's date serves for both start and end, which is enough because every occurrence here
    // ends on the day it begins, before 2400.
    expected.push_back("timed weekly@example.org " + s.text(0) + s.text(1) + " " + s.text(0) + s.text(2) +
                       " " + s.text(3) + "|" + location);
  }
  // One line for the event and four for the occurrences: five from the rule less the deleted one.
  // Without this check, rows lost from the book would be missing on both sides and go unnoticed.
  ASSERT_EQ(expected.size(), 1u + 4u);
  EXPECT_EQ(sorted(linesOf(r.out)), sorted(expected)) << r.out << exportOf(t);
}

TEST(OtherReaders, KhalImportsOneItemPerEventAndListsTheSameOccurrences) {
  SKIP_WITHOUT("khal");
  EventBook b;
  const QString vdir = b.home.path() + "/vdir", config = b.home.path() + "/khal.conf";
  QDir().mkpath(vdir);
  // The formats and zones are all set, so the listing does not depend on khal's defaults and its
  // times look like the rows of the book.
  test::writeBytes(config.toStdString(),
                   "[calendars]\n[[ours]]\npath = " + vdir.toStdString() +
                       "\n[locale]\ntimeformat = %H%M\ndateformat = %Y%m%d\nlongdateformat = %Y%m%d\n"
                       "datetimeformat = %Y%m%d%H%M\nlongdatetimeformat = %Y%m%d%H%M\n"
                       "local_timezone = Asia/Tokyo\ndefault_timezone = Asia/Tokyo\n"
                       "[default]\ndefault_calendar = ours\n");
  const ProcessRun imported = run(QStringLiteral("khal"),
                                  {"-c", config, "import", "--batch", "-a", "ours", b.file},
                                  b.home.path());
  ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
  // khal keeps each event, a series with all its occurrences, as one file
  // named by its UID.
  std::vector<std::string> items;
  for (const QString& name : QDir(vdir).entryList({"*.ics"}, QDir::Files)) {
    // Cuts off ".ics", which leaves the UID.
    items.push_back(name.chopped(4).toStdString());
  }
  EXPECT_EQ(sorted(items), sorted({"weekly@example.org", b.tripUid, b.meetingUid, b.dayOffUid}));
  // The empty day format removes the headings, so only item lines remain to be compared.
  const ProcessRun listed =
      run(QStringLiteral("khal"),
          {"-c", config, "list", "--day-format", "", "--format",
           "{start-long}|{end-long}|{title}|{location}|{repeat-symbol}", "20260301", "20260331"},
          b.home.path());
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // An event over several days can be listed under each of them; in a set, equal lines count once.
  std::set<std::string> seen;
  for (const std::string& line : linesOf(listed.out)) seen.insert(line);
  // The last field is empty for events that do not repeat. The day off ends on its own day here,
  // since khal shows the last day and not the day after, unlike the lines of meaning().
  const std::set<std::string> want = {
      "202603200900|202603221800|旅行|京都|", "202603251300|202603251400|会議||",
      "20260326|20260326|休み||"};
  for (const std::string& w : want) EXPECT_TRUE(seen.contains(w)) << w << " in\n" << listed.out;
  int weekly = 0;
  for (const std::string& line : seen) {
    // The search stops before the repeat symbol, so the test does not depend on which sign khal
    // prints. The four occurrences differ in their start and so stay apart in the set.
    if (line.find("|定例|会議室A|") != std::string::npos) ++weekly;
  }
  EXPECT_EQ(weekly, 4) << listed.out;
}

TEST(OtherReaders, CalcurseKeepsTheTripAndTheSeriesAsOneEntryEach) {
  SKIP_WITHOUT("calcurse");
  EventBook b;
  const QString data = b.home.path() + "/calcurse";
  QDir().mkpath(data);
  const ProcessRun imported =
      run(QStringLiteral("calcurse"),
          {"-D", data, "-C", b.home.path() + "/calcurse-config", "-q", "-i", b.file}, b.home.path());
  ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
  EXPECT_EQ(calcurseDays(data, b.home.path(), "03/01/2026", "03/31/2026"), storedRows(b.t));
  // Its appointments file: one line for each event, the series with its rule.
  const std::vector<std::string> apts = linesOf(test::bytesOf((data + "/apts").toStdString()));
  EXPECT_EQ(apts.size(), 4u) << ::testing::PrintToString(apts);
  // "{1W" opens calcurse's rule for repeating every week. Four separate appointments would list
  // the same days, so only the file shows that the series was kept.
  EXPECT_EQ(std::count_if(apts.begin(), apts.end(),
                          [](const std::string& l) { return l.find("{1W") != std::string::npos; }),
            1)
      << ::testing::PrintToString(apts);
  // The comparison by days would also pass if the trip had been split at midnight, because
  // calcurseDays clips it to days anyway. This line proves that it is still one appointment.
  EXPECT_EQ(std::count_if(apts.begin(), apts.end(),
                          [](const std::string& l) {
                            return l.find("03/20/2026 @ 09:00 -> 03/22/2026 @ 18:00") !=
                                   std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(apts);
}

}  // namespace
}  // namespace hinoteku
