/*
 * Shared setup for the benchmarks: it finds or generates the database, opens one connection with a
 * book and a window over it, and turns loop timings into counters. Each resource is built on first
 * use and then kept for the run, and asking for a later one pulls in the earlier: the window needs
 * the book, the book the connection, the connection the file. The window and the paint counter
 * also need a living QApplication. The cache dropping and the query plan report work on that same
 * shared connection.
 */
#include "benchenv.h"

#include <QApplication>
#include <QEvent>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "benchdata.h"
#include "calendar/textforms.h"
#include "mainwindow/form1.h"
#include "store/book.h"
#include "store/database.h"
#include "store/schedule.h"
#include "toolkit/appsetup.h"

namespace hinoteku::bench {

namespace {

namespace fs = std::filesystem;

class PaintCounter : public QObject {
 public:
  std::int64_t count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Installed on the application object, the filter sees events for its objects before they do;
    // returning false lets each one go on to its receiver.
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

PaintCounter& paintCounter() {
  static PaintCounter* counter = [] {
    auto* c = new PaintCounter;
    qApp->installEventFilter(c);
    return c;
  }();
  return *counter;
}

// An empty TMPDIR counts as unset.
fs::path tempRoot() {
  const char* t = std::getenv("TMPDIR");
  return fs::path(t != nullptr && *t != '\0' ? t : "/tmp") / "hinoteku-bench";
}

}  // namespace

std::int64_t benchRows() {
  const char* v = std::getenv("HINOTEKU_BENCH_ROWS");
  return v != nullptr && *v != '\0' ? std::atoll(v) : 1'000'000;
}

const std::string& benchDatabasePath() {
  // Runs once, at the first call, so later changes to the environment have no effect. A path from
  // HINOTEKU_BENCH_DB is taken as it is, with nothing generated there.
  static const std::string path = [] {
    if (const char* v = std::getenv("HINOTEKU_BENCH_DB"); v != nullptr && *v != '\0') {
      return std::string(v);
    }
    // The row count is part of the directory name, so databases of different sizes stay side by
    // side and each is reused only for its own size.
    const fs::path dir = tempRoot() / ("rows-" + std::to_string(benchRows()));
    const fs::path file = dir / "data.mdb";
    if (!fs::exists(file)) {
      fs::create_directories(dir);
      std::fprintf(stderr, "generating %s ...\n", file.c_str());
      const FillReport r = fillDatabase(file.string(), benchRows());
      std::fprintf(stderr, "  %lld rows in %.1f s\n", static_cast<long long>(r.rows), r.seconds);
    }
    return file.string();
  }();
  return path;
}

const std::string& scratchCopyPath() {
  static const std::string path = [] {
    // The process id keeps two runs at the same time from writing to one copy.
    const fs::path dir = tempRoot() / ("scratch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / "data.mdb";
    fs::copy_file(benchDatabasePath(), copy, fs::copy_options::overwrite_existing);
    // Flushed now, or the first checkpoint of a timed save would write the whole copy.
    if (const int fd = ::open(copy.c_str(), O_RDWR); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    // A lambda for atexit cannot capture, so the path is built again from the process id. The
    // error_code overload keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(tempRoot() / ("scratch-" + std::to_string(::getpid())), ec);
    });
    return copy.string();
  }();
  return path;
}

Database& benchDatabase() {
  static Database db(benchDatabasePath(), kPassword, Database::Create::Never);
  return db;
}

Book& benchBook() {
  static Book book(benchDatabase());
  return book;
}

Form1& benchWindow() {
  // Held by pointer and not deleted: a static window would be destroyed after main's QApplication
  // is gone.
  static Form1* form = [] {
    // Installs the filter before the window exists, so that its first paints are counted too.
    paintCounter();
    auto* f = new Form1(benchBook(), hinoteku::today);
    f->load();
    f->show();
    settle();
    return f;
  }();
  return *form;
}

void settle() { QApplication::processEvents(); }

void dropCaches(bool fromDisk) {
  Database& db = benchDatabase();
  // Frees what memory the connection can give up, its unused cached pages among it.
  sqlite3_db_release_memory(db.handle());
  if (!fromDisk) return;
  // The write-ahead log holds pages as well; where there is none, the open fails and the loop
  // moves on.
  for (const std::string suffix : {"", "-wal"}) {
    const int fd = ::open((benchDatabasePath() + suffix).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Offset 0 with length 0 means the whole file.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

std::int64_t paintEvents() { return paintCounter().count; }

void Samples::report(benchmark::State& state, const std::string& prefix) const {
  // Without this, s.back() below would read from an empty vector.
  if (ms_.empty()) return;
  // HINOTEKU_BENCH_SAMPLES prints every call's time, to see when the slow ones come.
  if (std::getenv("HINOTEKU_BENCH_SAMPLES") != nullptr) {
    std::fprintf(stderr, "samples %s:", prefix.c_str());
    for (double ms : ms_) std::fprintf(stderr, " %.2f", ms);
    std::fprintf(stderr, "\n");
  }
  // Sorts a copy, so the samples themselves stay in call order.
  std::vector<double> s = ms_;
  std::sort(s.begin(), s.end());
  // The value at rank q * size, rounded down and held to the last index: of 20 samples the median
  // is s[10] and p99 is s[19], the same as the worst.
  auto at = [&](double q) { return s[std::min(s.size() - 1, std::size_t(q * double(s.size())))]; };
  state.counters[prefix + "median_ms"] = at(0.5);
  state.counters[prefix + "p99_ms"] = at(0.99);
  state.counters[prefix + "worst_ms"] = s.back();
}

void printQueryPlans() {
  Database& db = benchDatabase();
  // Each statement the program runs for a month and for a day's list, in
  // turn, by what it reads.
  std::vector<std::pair<const char*, std::string>> seen;
  const char* name = nullptr;
  // The trace callback gets a single pointer, so this pair carries both the list and the address
  // of the current label. Setting name before a query labels the statements it runs.
  auto context = std::pair{&seen, &name};
  sqlite3_trace_v2(
      db.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        auto* c = static_cast<std::pair<std::vector<std::pair<const char*, std::string>>*,
                                        const char**>*>(ctx);
        // The expanded text has the bound values written in, so it can be explained later without
        // binding. The string belongs to the caller and goes back through sqlite3_free.
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
        if (sql != nullptr && *c->second != nullptr) c->first->emplace_back(*c->second, sql);
        sqlite3_free(sql);
        return 0;
      },
      &context);
  const auto now = hinoteku::today();
  const std::string prefix = monthPrefix(std::chrono::year_month{now.year(), now.month()});
  name = "month";
  const auto dates = schedule::datesWithPrefix(db, prefix);
  if (!dates.empty()) {
    // As the list reads a day: its count, the rows at its end (shown
    // first, read from the end) and those at its start.
    name = "day count";
    const int count = schedule::entryCountOn(db, dates.front());
    name = "day block from end";
    schedule::entriesOn(db, dates.front(), count - 1, 1, count);
    name = "day block";
    schedule::entriesOn(db, dates.front(), 0, 1, count);
  }
  name = nullptr;
  // Tracing ends before the EXPLAIN statements run, and before context, a local, goes away.
  sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);

  std::printf("Query plans on %s (%lld rows), as the program runs them:\n",
              benchDatabasePath().c_str(), static_cast<long long>(benchRows()));
  for (const auto& [what, sql] : seen) {
    std::printf("  %s query: %s\n", what, sql.c_str());
    sqlite3_stmt* stmt = nullptr;
    const std::string explain = "EXPLAIN QUERY PLAN " + sql;
    if (sqlite3_prepare_v2(db.handle(), explain.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      std::printf("    (cannot explain: %s)\n", sqlite3_errmsg(db.handle()));
      continue;
    }
    bool indexed = false, scanned = false;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      std::printf("    -> %s\n", detail.c_str());
      if (detail.find("INDEX") != std::string::npos ||
          detail.find("PRIMARY KEY") != std::string::npos) {
        indexed = true;
      }
      // A scan of the schedule table without an index reads every entry; a
      // temporary B-tree sorts what was read.
      if ((detail.rfind("SCAN TABLE スケジュール", 0) == 0 &&
           detail.find("INDEX") == std::string::npos) ||
          detail.find("TEMP B-TREE") != std::string::npos) {
        scanned = true;
      }
    }
    sqlite3_finalize(stmt);
    // One scan or sort outweighs any number of indexed steps.
    std::printf("  plan %s: %s\n", what, indexed && !scanned ? "index" : "FULL-SCAN or sort");
  }
  std::fflush(stdout);
}

}  // namespace hinoteku::bench
