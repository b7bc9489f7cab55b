// Calendar files made to keep an import busy without end, to fill the book
// or the memory, or to crash it: each is imported in a child process of its
// own into a book that already holds an entry, and the child's time and peak
// memory are the figures. A hang or a crash is a finding, not a test that
// never ends. The stored entry is there afterwards; a refused file leaves
// every stored row as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "ical/importer.h"
#include "reliability/faultkit.h"
#include "store/book.h"
#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku::reliability {
namespace {

using namespace std::chrono;

// The body goes in unchanged between header and footer, so it must be empty or end in CRLF;
// otherwise END:VCALENDAR would join its last line.
std::string calendarOf(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// The extra lines come after the fixed ones, each with its own CRLF; an empty string gives a plain
// one-off event.
std::string eventOf(const std::string& uid, const std::string& lines) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240610T090000Z\r\n"
         "SUMMARY:h\r\n" + lines + "END:VEVENT\r\n";
}

// Calls part with 0 to n - 1 in order, so that a case can build distinct UIDs or times from the
// index.
std::string repeated(int n, const std::function<std::string(int)>& part) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part(i);
  return s;
}

std::string zoneOf(const std::string& freq) {
  return "BEGIN:VTIMEZONE\r\nTZID:Busy\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
         "RRULE:FREQ=" + freq + "\r\nTZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:STANDARD\r\n"
         "END:VTIMEZONE\r\n";
}

struct HostileFile {
  const char* name;
  // Writes the file; the size of a sparse one is set, not written.
  std::function<void(const std::string& path)> make;
  // When false, the import must return normally, even if it cut or skipped much of the file.
  bool refused;  // a file that is no calendar: nothing may change
};

void write(const std::string& path, const std::string& text) { test::writeBytes(path, text); }

const HostileFile kFiles[] = {
    {"a rule with no occurrence (SECONDLY, 30 February)",
     [](const std::string& p) { write(p, calendarOf(eventOf("r", "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n"))); },
     false},
    {"1,000 rules with no occurrence",
     [](const std::string& p) {
       // Each event has its own UID, r0 to r999, so these are separate events and not repeats of
       // one.
       write(p, calendarOf(repeated(1000, [](int i) {
               return eventOf("r" + std::to_string(i), "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n");
             })));
     },
     false},
    {"a VTIMEZONE with a MINUTELY rule",
     [](const std::string& p) {
       write(p, calendarOf(zoneOf("MINUTELY") +
                           eventOf("z", "DTSTART;TZID=Busy:20240610T090000\r\nRRULE:FREQ=DAILY;COUNT=10\r\n")));
     },
     false},
    {"a VTIMEZONE with a SECONDLY rule",
     [](const std::string& p) {
       write(p, calendarOf(zoneOf("SECONDLY") + eventOf("z", "DTSTART;TZID=Busy:20240610T090000\r\n")));
     },
     false},
    {"28,800 EXDATEs",
     [](const std::string& p) {
       // The rule covers 40,000 minutes from 10 June 09:00. The EXDATEs cover each minute of 10 to
       // 29 June (20 x 1,440); the first 540 fall before the start, so 28,260 hit an occurrence.
       write(p, calendarOf(eventOf("x", "RRULE:FREQ=MINUTELY;COUNT=40000\r\n" + repeated(28800, [](int i) {
                                      char line[40];
                                      // For i = 1500 this gives day 10 + 1, hour 25 % 24 = 1 and
                                      // minute 0: 20240611T010000Z.
                                      std::snprintf(line, sizeof line, "EXDATE:202406%02dT%02d%02d00Z\r\n",
                                                    10 + i / 1440, i / 60 % 24, i % 60);
                                      return std::string(line);
                                    }))));
     },
     false},
    {"one line of 8 MB",
     [](const std::string& p) {
       write(p, calendarOf(eventOf("l", "DESCRIPTION:" + std::string(8 << 20, 'a') + "\r\n")));
     },
     false},
    {"one line of 16 MB",
     [](const std::string& p) {
       write(p, calendarOf(eventOf("l", "DESCRIPTION:" + std::string(16 << 20, 'a') + "\r\n")));
     },
     false},
    {"one line of 100 MB (longer than kept)",
     [](const std::string& p) {
       write(p, calendarOf(eventOf("l", "DESCRIPTION:" + std::string(100 << 20, 'a') + "\r\n")));
     },
     false},
    {"DURATION:P2147483647W",
     [](const std::string& p) { write(p, calendarOf(eventOf("d", "DURATION:P2147483647W\r\n"))); }, false},
    {"DURATION:P99999999D",
     [](const std::string& p) { write(p, calendarOf(eventOf("d", "DURATION:P99999999D\r\n"))); }, false},
    {"1,000 MINUTELY events",
     [](const std::string& p) {
       // With no COUNT or UNTIL these rules never end by themselves; the importer has to stop.
       write(p, calendarOf(repeated(1000, [](int i) {
               return eventOf("m" + std::to_string(i), "RRULE:FREQ=MINUTELY\r\n");
             })));
     },
     false},
    {"100,000 nested components (2 MB)",
     [](const std::string& p) {
       // All the BEGIN lines precede the first END, so the depth really reaches 100,000. At 11 and
       // 9 bytes a pair, that is 2,000,000 bytes. The event follows once all are closed.
       write(p, calendarOf(repeated(100000, [](int) { return std::string("BEGIN:X-A\r\n"); }) +
                           repeated(100000, [](int) { return std::string("END:X-A\r\n"); }) +
                           eventOf("n", "")));
     },
     false},
    {"a 1 GB sparse file",
     [](const std::string& p) {
       // The file must exist before resize_file can extend it; the added part reads as zero bytes.
       write(p, "BEGIN:VCALENDAR\r\n");
       std::filesystem::resize_file(p, std::uintmax_t(1) << 30);
     },
     true},
    {"a file over the limit (sparse)",
     [](const std::string& p) {
       write(p, "BEGIN:VCALENDAR\r\n");
       // One byte past the limit, the smallest size that is over it.
       std::filesystem::resize_file(p, std::uintmax_t(ical::kMaxFileBytes) + 1);
     },
     true},
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const HostileFile& f, std::ostream* os) { *os << f.name; }

// The resident memory now and its peak since the last reset, in KB.
std::pair<long, long> residentKb() {
  std::ifstream status("/proc/self/status");
  long now = 0, peak = 0;
  for (std::string line; std::getline(status, line);) {
    // stol skips the blanks after the label and stops at the unit. A label that is not found
    // leaves its figure at 0.
    if (line.rfind("VmRSS:", 0) == 0) now = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
  }
  return {now, peak};
}

class ReliabilityHostileImport : public ::testing::TestWithParam<HostileFile> {};

TEST_P(ReliabilityHostileImport, EndsInTimeAndKeepsWhatWasThere) {
  const HostileFile& c = GetParam();
  QTemporaryDir dir;
  const std::string book = (dir.path() + "/data.mdb").toStdString();
  const std::string file = (dir.path() + "/hostile.ics").toStdString();
  {
    // The inner scope closes the book before the snapshot and the child open the same file.
    Book b(book, test::kTestPassword);
    b.apply(SaveEntry{std::nullopt, {{"20240601", "0900", "1000"}}, {"前からある予定", " ", "1"}});
  }
  c.make(file);
  std::vector<std::string> before;
  {
    Database db(book, test::kTestPassword);
    before = snapshot(db);
  }

  Pipe said;
  const pid_t child = spawn([&]() -> int {
    said.closeRead();
    try {
      Book b(book, test::kTestPassword);
      ical::ImportOptions o;
      o.zone = "Asia/Tokyo";
      o.today = 2024y / June / 1d;
      // Writing 5 sets the peak back to the present resident size, so opening the book does not
      // count. The temporary stream closes at the end of the statement, before the next line reads
      // the figures.
      std::ofstream("/proc/self/clear_refs") << "5";
      const long start = residentKb().first;
      const auto t0 = steady_clock::now();
      const auto r = ical::importFile(b, file, o);
      const long ms = long(duration_cast<milliseconds>(steady_clock::now() - t0).count());
      std::ostringstream line;
      // The parent reads these fields back by position, so the order must match there: time,
      // memory growth, rows added, then one sum of all the cut and skipped counts.
      line << "ok " << ms << " " << (residentKb().second - start) << " " << r.added << " "
           << (r.searchCut + r.tooManyOccurrences + r.tooManyRows + r.tooLong + r.notTaken +
               r.outsideYears + r.zonesCut + r.unreadable);
      said.send(line.str());
    } catch (const std::exception& e) {
      // Any standard exception counts as a refusal, running out of memory included; a case that
      // should import then fails on the refused check.
      said.send(std::string("refused ") + e.what());
    }
    return 0;
  });
  // While the parent held a write end, a child that died silently would never give end of file on
  // the pipe.
  said.closeWrite();
  const auto line = said.nextLine(seconds(300));
  const ChildEnd end = waitFor(child, seconds(30));

  Figure figure;
  figure.fault = std::string("hostile import: ") + c.name;
  figure.trials = 1;
  ASSERT_TRUE(line.has_value()) << "no answer; signal " << end.signal << (end.timedOut ? ", hung" : "");
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  std::vector<std::string> after;
  {
    Database db(book, test::kTestPassword);
    after = snapshot(db);
    // The entry was saved with one day, so exactly one row must carry its text; none, or a second
    // copy, counts as lost.
    figure.lost = rowsByText(db, "前からある予定")["前からある予定"] == 1 ? 0 : 1;
  }
  EXPECT_EQ(figure.lost, 0);
  const bool refused = line->rfind("refused ", 0) == 0;
  EXPECT_EQ(refused, c.refused) << *line;
  if (refused) {
    // Compared only after a refusal, since an accepted file may rightly add rows.
    figure.filesChanged = int(after != before);
    EXPECT_EQ(figure.filesChanged, 0);
    figure.failures = 1;
    figure.told = line->find("hostile.ics") != std::string::npos;
    figure.finding = "refused: " + line->substr(8);
  } else {
    long ms = 0, peakKb = 0, rows = 0, cuts = 0;
    // Skips "ok "; the 8 used for a refusal is likewise the length of "refused ".
    std::istringstream in(line->substr(3));
    in >> ms >> peakKb >> rows >> cuts;
    char text[160];
    std::snprintf(text, sizeof text, "%ld ms, peak +%.1f MB, %ld rows, %ld cut or skipped", ms,
                  double(peakKb) / 1024.0, rows, cuts);
    figure.finding = text;
  }
  report(figure);
}

// Case names hold spaces and commas, which test names may not, so the index serves: File0, File1
// and so on. A case inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(Files, ReliabilityHostileImport, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return "File" + std::to_string(info.index); });

}  // namespace
}  // namespace hinoteku::reliability
