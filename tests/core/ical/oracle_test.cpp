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

const QString kZone = QStringLiteral("Asia/Tokyo");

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
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + "/config");
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + "/data");
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  ProcessRun r;
  if (!p.waitForFinished(120000)) return r;
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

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
  const ProcessRun r = run(QStringLiteral("calcurse"),
                    {"-D", dataDir, "-C", home + "/calcurse-config", "-Q", "--from", from, "--to", to,
                     "--format-apt", "A %(start:%Y%m%d %H%M) %(end:%Y%m%d %H%M) %m\\n",
                     "--format-recur-apt", "A %(start:%Y%m%d %H%M) %(end:%Y%m%d %H%M) %m\\n",
                     "--format-event", "E %m\\n", "--format-recur-event", "E %m\\n"},
                    home);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> rows;
  std::string day;
  for (const std::string& line : linesOf(r.out)) {
    if (line.size() == 9 && line[8] == ':') {  // MM/DD/YY:
      day = "20" + line.substr(6, 2) + line.substr(0, 2) + line.substr(3, 2);
    } else if (line.rfind("E ", 0) == 0) {
      rows.push_back(day + " 0000 2400 " + line.substr(2));
    } else if (line.rfind("A ", 0) == 0) {
      std::istringstream in(line.substr(2));
      std::string sd, st, ed, et;
      in >> sd >> st >> ed >> et;
      std::string text;
      std::getline(in >> std::ws, text);
      const std::string start = sd == day ? st : "0000";
      const std::string end = ed == day ? et : "2400";
      rows.push_back(day + " " + start + " " + end + " " + text);
    }
  }
  return sorted(rows);
}

void requireProgram(const char* name) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromUtf8(name)).isEmpty())
      << name << " is missing: scripts/deps.sh --test installs it";
}

// Rows that cover what the editor leaves: timed, whole days, an entry over
// three days, evenings to 2400, odd minutes, notes over lines.
void fillRows(test::TestDb& t) {
  t.insert("20240603", "1000", "1230", "会議", "2", "議題:\n一、予算");
  t.insert("20240604", "0000", "2400", "休み", "3");
  t.insert("20240605", "2200", "2400", "夜行バス", "4", "a,b;c");
  t.insert("20240606", "0000", "2400", "夜行バス", "4", "a,b;c");
  t.insert("20240607", "0000", "0615", "夜行バス", "4", "a,b;c");
  t.insert("20240610", "1015", "1059", "電話する", "1");
  t.insert("20240630", "2345", "2400", "月末", "1");
}

std::string exportOf(test::TestDb& t) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  ical::ExportOptions o;
  o.zone = kZone.toStdString();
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
  EXPECT_EQ(calcurseDays(data, home.path(), "06/01/2024", "07/31/2024"), storedRows(t));
}

TEST(Calcurse, ItsOwnExportReadsIntoOursAsItListsIt) {
  requireProgram("calcurse");
  QTemporaryDir home;
  const QString data = home.path() + "/calcurse";
  QDir().mkpath(data);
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
  EXPECT_EQ(r.added, std::int64_t(listed.size()));
  // Make sure the fixture holds what it is meant to hold.
  for (const char* row : {"20240611 0000 2400 休日", "20240613 0000 2400 出張",
                          "20240624 0915 0945 週次", "20240628 2330 2400 夜更かし"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), row), listed.end()) << row;
  }
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "20240617 0915 0945 週次"), listed.end());
}

// A stored row as python3-icalendar reports the event.
std::string asPythonSees(const StoredEntry& e) {
  const auto ev = ical::eventOfRow(e.date, e.start, e.end);
  const std::string tail =
      e.text + "|" + (e.notes == " " ? std::string() : e.notes) + "|" + e.flag;
  const auto key = [](sys_days d) { return dateKey(year_month_day{d}); };
  const sys_days day{ev->date};
  if (ev->allDay) return "allday " + key(day) + " " + key(day + days{1}) + " " + tail;
  const auto at = [&](int minutes) {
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
    expected.push_back(asPythonSees({0, s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5)}));
  }
  // Notes over lines come out over lines; compare them joined.
  std::vector<std::string> seen;
  for (const std::string& line : linesOf(r.out)) {
    if (line.rfind("timed ", 0) == 0 || line.rfind("allday ", 0) == 0 || seen.empty()) {
      seen.push_back(line);
    } else {
      seen.back() += "\n" + line;
    }
  }
  EXPECT_EQ(sorted(seen), sorted(expected)) << r.out;
}

}  // namespace
}  // namespace hinoteku
