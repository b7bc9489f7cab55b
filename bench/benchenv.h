#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace benchmark {
class State;
}

namespace hinoteku {
class Book;
class Database;
class Form1;
}  // namespace hinoteku

namespace hinoteku::bench {

// The number of stored rows the benchmarks run on: HINOTEKU_BENCH_ROWS, or
// 1,000,000.
std::int64_t benchRows();

// The benchmark database: HINOTEKU_BENCH_DB when set, otherwise one made
// once under $TMPDIR/hinoteku-bench and kept for later runs.
const std::string& benchDatabasePath();

// A private copy of the benchmark database for benchmarks that write.
const std::string& scratchCopyPath();

// One connection to the benchmark database for the whole run.
Database& benchDatabase();
// The book over benchDatabase(), as the window gets it.
Book& benchBook();

// The real main window on the benchmark database, loaded and shown
// (offscreen), as the program starts it.
Form1& benchWindow();

// Forgets the pages of the benchmark database that have been read: the
// engine's decrypted pages of the shared connection, so the next read is
// decrypted again, as on a day not visited before; with fromDisk the
// kernel's cached pages of the file too, so it comes from the disk, as after
// a fresh boot.
void dropCaches(bool fromDisk);

// Lets the window handle what is pending, its repaint among them.
void settle();

// Paint events delivered since the run began.
std::int64_t paintEvents();

// Per-call times of a loop, in milliseconds: median, worst and so on land
// in the benchmark's counters.
class Samples {
 public:
  explicit Samples(std::size_t expected) { ms_.reserve(expected); }
  void add(double ms) { ms_.push_back(ms); }
  void report(benchmark::State& state, const std::string& prefix = {}) const;

 private:
  std::vector<double> ms_;
};

// Prints EXPLAIN QUERY PLAN of the statements that the month query and the
// day query really run, captured from the engine as they run.
void printQueryPlans();

}  // namespace hinoteku::bench
