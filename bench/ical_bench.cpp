// iCalendar export and import at the sizes a person reaches after decades,
// and calcurse doing the same on the same rows, for ratios from one run.
//
//   BM_Export/1000000   every row of the benchmark database to a file; the
//                       peak memory during the export is in rss_peak_MB
//   BM_Export/100000    100,000 rows, beside calcurse -x ical
//   BM_Import           100,000 events into an empty data file
//   BM_ImportFile/N     the same events N times over, from a file, with the
//                       peak memory above where it started
//   BM_Calcurse*        calcurse -x ical and -i on the same 100,000 rows, its
//                       appointments file written by calcurse itself
//   BM_ImportHostile/N  files made to slow the import, at size N and 2N, so
//                       that time and memory show they grow in proportion:
//                       EXDATEs (N of them), one line of N MB, a rule of no
//                       occurrence, N nested components
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchdata.h"
#include "benchenv.h"
#include "ical/exporter.h"
#include "ical/importer.h"
#include "store/book.h"
#include "store/database.h"

namespace hinoteku::bench {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSmallRows = 100000;

// The peak resident memory since the last reset, in MB.
double peakRssMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Starts the peak over from the memory in use now.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

ical::ExportOptions tokyo() {
  ical::ExportOptions o;
  o.zone = "Asia/Tokyo";
  o.stamp = sys_days{2024y / June / 1d};
  return o;
}

// 100,000 rows made once, in our data file and in calcurse's format, and
// their export.
struct SmallSet {
  QTemporaryDir dir;
  std::string db() const { return dir.path().toStdString() + "/data.mdb"; }
  QString calcurse() const { return dir.path() + "/calcurse"; }
  QString ics() const { return dir.path() + "/small.ics"; }
  std::string text;

  SmallSet() {
    fillDatabase(db(), kSmallRows, 7, calcurse().toStdString());
    calcurseOwnOrder();
    Book d(db(), kPassword);
    QFile out(ics());
    out.open(QIODevice::WriteOnly);
    ical::exportCalendar(d, out, tokyo());
    out.close();
    out.open(QIODevice::ReadOnly);
    text = out.readAll().toStdString();
  }

  // calcurse measured on a file it wrote itself: the generated lines are put
  // in date order (calcurse's load of a file in any other order takes the
  // square of the entries, which no calcurse user has), then an import of an
  // empty calendar makes calcurse load the file and save it in its own order.
  void calcurseOwnOrder() const {
    const std::string apts = calcurse().toStdString() + "/apts";
    std::vector<std::string> lines;
    {
      std::ifstream in(apts);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // "MM/DD/YYYY @ HH:MM -> ...": ordered by year, month, day and time.
    auto start = [](const std::string& l) {
      return l.substr(6, 4) + l.substr(0, 2) + l.substr(3, 2) + l.substr(13, 5);
    };
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const std::string& a, const std::string& b) { return start(a) < start(b); });
    {
      std::ofstream out(apts, std::ios::trunc);
      for (const std::string& l : lines) out << l << "\n";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("calcurse")).isEmpty()) return;
    const QString empty = dir.path() + "/empty.ics";
    QFile e(empty);
    e.open(QIODevice::WriteOnly);
    e.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//hinoteku//bench//EN\r\nEND:VCALENDAR\r\n");
    e.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("calcurse"),
            {"-D", calcurse(), "-C", dir.path(), "-q", "-i", empty});
    p.waitForFinished(-1);
  }
};

SmallSet& smallSet() {
  static SmallSet set;
  return set;
}

void BM_Export(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  std::unique_ptr<Database> own;
  Database* db = nullptr;
  if (rows == kSmallRows) {
    own = std::make_unique<Database>(smallSet().db(), kPassword, Database::Create::Never);
    db = own.get();
  } else {
    db = &benchDatabase();
  }
  QTemporaryDir dir;
  const QString path = dir.path() + "/out.ics";
  ical::ExportResult result;
  double peak = 0, before = 0;
  for (auto _ : state) {
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    resetPeakRss();
    before = peakRssMb();
    const auto t0 = steady_clock::now();
    Book book(*db);
    result = ical::exportCalendar(book, out, tokyo());
    out.close();
    state.SetIterationTime(duration<double>(steady_clock::now() - t0).count());
    peak = std::max(peak, peakRssMb());
  }
  state.counters["events"] = double(result.written);
  state.counters["left_out"] = double(result.leftOut);
  state.counters["file_MB"] = double(QFile(path).size()) / (1024.0 * 1024.0);
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_MB"] = peak;
}
BENCHMARK(BM_Export)
    ->Arg(kSmallRows)
    ->Arg(1000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
  const std::string& text = smallSet().text;
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  o.today = 2024y / June / 1d;
  ical::ImportResult result;
  double peak = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    Book book(dir.path().toStdString() + "/data.mdb", kPassword);
    resetPeakRss();
    const auto t0 = steady_clock::now();
    result = ical::importText(book, text, "small.ics", o);
    state.SetIterationTime(duration<double>(steady_clock::now() - t0).count());
    peak = std::max(peak, peakRssMb());
  }
  state.counters["rows_added"] = double(result.added);
  state.counters["file_MB"] = double(text.size()) / (1024.0 * 1024.0);
  state.counters["rss_peak_MB"] = peak;
}
BENCHMARK(BM_Import)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The events of the 100,000-row export N times over in one file, imported
// from the file: the peak memory stays where it is as the file grows.
void BM_ImportFile(benchmark::State& state) {
  const std::string& text = smallSet().text;
  const auto first = text.find("BEGIN:VEVENT");
  const auto end = text.rfind("END:VCALENDAR");
  QTemporaryDir files;
  const std::string path = files.path().toStdString() + "/many.ics";
  {
    std::ofstream out(path, std::ios::binary);
    out << text.substr(0, first);
    for (std::int64_t i = 0; i < state.range(0); ++i) out << text.substr(first, end - first);
    out << text.substr(end);
  }
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  o.today = 2024y / June / 1d;
  ical::ImportResult result;
  double peak = 0, before = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    Book book(dir.path().toStdString() + "/data.mdb", kPassword);
    resetPeakRss();
    before = peakRssMb();
    const auto t0 = steady_clock::now();
    result = ical::importFile(book, path, o);
    state.SetIterationTime(duration<double>(steady_clock::now() - t0).count());
    peak = std::max(peak, peakRssMb());
  }
  state.counters["rows_added"] = double(result.added);
  state.counters["file_MB"] = double(QFile(QString::fromStdString(path)).size()) / (1024.0 * 1024.0);
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_MB"] = peak;
  // The same file read and mapped without a book: what of the time is the book's writing.
  resetPeakRss();
  const auto t0 = steady_clock::now();
  ical::checkFile("", path, o);
  state.counters["map_only_s"] = duration<double>(steady_clock::now() - t0).count();
}
BENCHMARK(BM_ImportFile)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A hostile calendar of one kind at size n.
std::string hostileFile(int kind, std::int64_t n) {
  std::string body;
  const auto event = [&](const std::string& lines) {
    body += "BEGIN:VEVENT\r\nUID:h\r\nDTSTART:20240601T090000Z\r\nSUMMARY:h\r\n" + lines +
            "END:VEVENT\r\n";
  };
  switch (kind) {
    case 0: {  // n EXDATEs on a daily rule
      std::string lines = "RRULE:FREQ=DAILY;COUNT=3000\r\n";
      for (std::int64_t i = 0; i < n; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "EXDATE:2024%02d%02dT%02d%02d00Z\r\n", int(6 + i / 40000 % 6),
                      int(1 + i / 1440 % 28), int(i / 60 % 24), int(i % 60));
        lines += line;
      }
      event(lines);
      break;
    }
    case 1:  // one line of n MB
      event("DESCRIPTION:" + std::string(std::size_t(n) * 1024 * 1024, 'a') + "\r\n");
      break;
    case 2:  // n rules that never occur
      for (std::int64_t i = 0; i < n; ++i) event("RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n");
      break;
    default:  // n nested components
      for (std::int64_t i = 0; i < n; ++i) body += "BEGIN:X-A\r\n";
      for (std::int64_t i = 0; i < n; ++i) body += "END:X-A\r\n";
      event("");
  }
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}

void BM_ImportHostile(benchmark::State& state) {
  const std::string text = hostileFile(int(state.range(0)), state.range(1));
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  o.today = 2024y / June / 1d;
  double peak = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    Book book(dir.path().toStdString() + "/data.mdb", kPassword);
    resetPeakRss();
    const auto t0 = steady_clock::now();
    ical::importText(book, text, "hostile.ics", o);
    state.SetIterationTime(duration<double>(steady_clock::now() - t0).count());
    peak = std::max(peak, peakRssMb());
  }
  state.counters["file_MB"] = double(text.size()) / (1024.0 * 1024.0);
  state.counters["rss_peak_MB"] = peak;
}
BENCHMARK(BM_ImportHostile)
    ->Args({0, 28800})
    ->Args({0, 57600})
    ->Args({1, 8})
    ->Args({1, 16})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({3, 100000})
    ->Args({3, 200000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One run of calcurse with a home of its own; its time, or an error.
bool calcurse(benchmark::State& state, const QStringList& args, const QString& home,
              const QString& outFile = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Tokyo"));
  p.setProcessEnvironment(env);
  if (!outFile.isEmpty()) p.setStandardOutputFile(outFile);
  const auto t0 = steady_clock::now();
  p.start(QStringLiteral("calcurse"), args);
  const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  state.SetIterationTime(duration<double>(steady_clock::now() - t0).count());
  if (!ok) state.SkipWithError("calcurse failed");
  return ok;
}

void BM_CalcurseExport(benchmark::State& state) {
  if (QStandardPaths::findExecutable(QStringLiteral("calcurse")).isEmpty()) {
    state.SkipWithError("calcurse is not installed");
    return;
  }
  const SmallSet& set = smallSet();
  QTemporaryDir home;
  for (auto _ : state) {
    if (!calcurse(state, {"-D", set.calcurse(), "-C", home.path(), "-xical"}, home.path(),
                  home.path() + "/out.ics")) {
      return;
    }
  }
  state.counters["file_MB"] = double(QFile(home.path() + "/out.ics").size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CalcurseExport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CalcurseImport(benchmark::State& state) {
  if (QStandardPaths::findExecutable(QStringLiteral("calcurse")).isEmpty()) {
    state.SkipWithError("calcurse is not installed");
    return;
  }
  const SmallSet& set = smallSet();
  for (auto _ : state) {
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/data");
    if (!calcurse(state, {"-D", home.path() + "/data", "-C", home.path(), "-q", "-i", set.ics()},
                  home.path())) {
      return;
    }
  }
}
BENCHMARK(BM_CalcurseImport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hinoteku::bench
