// The book's search over 1,000,000 stored rows, 10,000 of which hold the
// word searched for: through the full-text index, by the book's own scan and
// by a plain LIKE scan of the same rows; and what the index costs to make
// and to bring up to date.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "benchdata.h"
#include "benchenv.h"
#include "store/book.h"
#include "store/database.h"
#include "store/search.h"
#include "store/searchindex.h"

namespace hinoteku::bench {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kEvery = 100;  // one row in a hundred holds the word: 10,000 hits
constexpr std::size_t kShown = 15;    // the rows the window shows at first

fs::path searchBookPath() {
  const char* t = std::getenv("TMPDIR");
  return fs::path(t != nullptr && *t != '\0' ? t : "/tmp") / "hinoteku-bench" /
         ("search-" + std::to_string(kRows)) / "data.mdb";
}

// A book of its own, made once and kept beside the other benchmark books:
// every hundredth row gets the word in full-width letters in its notes,
// which the search is given in half-width lower case.
Database& searchBook() {
  static Database* db = [] {
    const fs::path file = searchBookPath();
    const fs::path dir = file.parent_path();
    if (!fs::exists(file)) {
      fs::create_directories(dir);
      std::fprintf(stderr, "generating %s ...\n", file.c_str());
      fillDatabase(file.string(), kRows);
      Database fill(file.string(), kPassword, Database::Create::Never);
      Transaction tx(fill);
      Statement mark(fill, "UPDATE スケジュール SET 備考 = 備考 || ' 検索ＫＥＹ' WHERE ID % ?1 = 0;");
      mark.bind(1, kEvery).run();
      tx.commit();
    }
    return new Database(file.string(), kPassword, Database::Create::Never);
  }();
  return *db;
}

// Times one search as the window makes it: the hits, newest first, and the
// rows of the first screenful read.
template <typename Search>
void timeSearch(benchmark::State& state, Search search) {
  Book book(searchBook());
  Samples samples(std::size_t(state.max_iterations));
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    const std::vector<SearchHit> found = search(book);
    for (std::size_t i = 0; i < found.size() && i < kShown; ++i) {
      benchmark::DoNotOptimize(book.entry(found[i].id));
    }
    const auto t1 = steady_clock::now();
    hits = found.size();
    samples.add(duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(duration<double>(t1 - t0).count());
  }
  state.counters["hits"] = double(hits);
  samples.report(state);
}

// The first search of a book without the index makes it; the benchmarks of
// the index start after that.
void indexMade(Database& db) { catchUpSearchIndex(db); }

void BM_SearchBook(benchmark::State& state) {
  indexMade(searchBook());
  timeSearch(state, [](Book& book) { return book.search("検索key", 10000); });
}
BENCHMARK(BM_SearchBook)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// One character, in about one row in twenty: the newest 10,000 of them.
void BM_SearchBookOneCharacter(benchmark::State& state) {
  indexMade(searchBook());
  timeSearch(state, [](Book& book) { return book.search("会", 10000); });
}
BENCHMARK(BM_SearchBookOneCharacter)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two words, one of them a single character.
void BM_SearchBookTwoWords(benchmark::State& state) {
  indexMade(searchBook());
  timeSearch(state, [](Book& book) { return book.search("検索key 会", 10000); });
}
BENCHMARK(BM_SearchBookTwoWords)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The book's scan, which a book without a usable index falls back to.
void BM_SearchScan(benchmark::State& state) {
  timeSearch(state, [](Book& book) { return scanEntries(book.database(), "検索key", 10000); });
}
BENCHMARK(BM_SearchScan)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the engine's own LIKE does over the same rows: it folds ASCII case
// only, so it is given the word as stored; the floor of any scan.
void BM_SearchLikeScan(benchmark::State& state) {
  Database& db = searchBook();
  Samples samples(std::size_t(state.max_iterations));
  std::int64_t hits = 0;
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    Statement stmt(db,
                   "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
                   "NOT INDEXED WHERE スケジュール LIKE ?1 OR 備考 LIKE ?1 "
                   "ORDER BY 日付 DESC, 開始時間 DESC, ID DESC LIMIT 10000;");
    stmt.bind(1, std::string("%検索ＫＥＹ%"));
    hits = 0;
    while (stmt.step()) {
      benchmark::DoNotOptimize(stmt.text(5));
      ++hits;
    }
    const auto t1 = steady_clock::now();
    samples.add(duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(duration<double>(t1 - t0).count());
  }
  state.counters["hits"] = double(hits);
  samples.report(state);
}
BENCHMARK(BM_SearchLikeScan)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A copy of the search book as version 3 left it, without the index.
fs::path version3Copy() {
  Database& db = searchBook();
  const fs::path copy = searchBookPath().parent_path() / "copy" / "data.mdb";
  fs::remove_all(copy.parent_path());
  fs::create_directories(copy.parent_path());
  db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  fs::copy_file(searchBookPath(), copy);
  Database c(copy.string(), kPassword, Database::Create::Never);
  for (const char* sql :
       {"DROP TRIGGER IF EXISTS hinoteku_search_before_insert;",
        "DROP TRIGGER IF EXISTS hinoteku_search_insert;",
        "DROP TRIGGER IF EXISTS hinoteku_search_before_update;",
        "DROP TRIGGER IF EXISTS hinoteku_search_update;", "DROP TRIGGER IF EXISTS hinoteku_search_delete;",
        "DROP TABLE IF EXISTS hinoteku_search;", "DROP TABLE IF EXISTS hinoteku_search_old;",
        "DROP TABLE IF EXISTS hinoteku_search_state;", "DROP TABLE IF EXISTS hinoteku_search_queue;",
        "PRAGMA user_version = 3;", "VACUUM;"}) {
    c.exec(sql);
  }
  return copy;
}

// What the index costs a book of 1,000,000 rows: the migration at the open
// (which makes it empty) and the first search, which fills it; the file's
// growth.
void BM_SearchIndexMake(benchmark::State& state) {
  const fs::path copy = version3Copy();
  const double before = double(fs::file_size(copy));
  double openMs = 0, makeMs = 0;
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    Database db(copy.string(), kPassword, Database::Create::Never);
    const auto t1 = steady_clock::now();
    catchUpSearchIndex(db);
    const auto t2 = steady_clock::now();
    openMs = duration<double, std::milli>(t1 - t0).count();
    makeMs = duration<double, std::milli>(t2 - t1).count();
    state.SetIterationTime(duration<double>(t2 - t1).count());
    db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  state.counters["open_ms"] = openMs;
  state.counters["make_ms"] = makeMs;
  state.counters["file_mb_before"] = before / 1e6;
  state.counters["file_mb_after"] = double(fs::file_size(copy)) / 1e6;
  fs::remove_all(copy.parent_path());
}
BENCHMARK(BM_SearchIndexMake)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first search after 10,000 rows were changed (a large import, or
// another program's writes): the queue is brought into the index first.
void BM_SearchAfterTenThousandChanges(benchmark::State& state) {
  Database& db = searchBook();
  indexMade(db);
  Book book(db);
  Samples samples(std::size_t(state.max_iterations));
  for (auto _ : state) {
    state.PauseTiming();
    {
      Transaction tx(db);
      db.exec("UPDATE スケジュール SET スケジュール = スケジュール || '' WHERE ID % 100 = 50;");
      tx.commit();
    }
    state.ResumeTiming();
    const auto t0 = steady_clock::now();
    benchmark::DoNotOptimize(book.search("検索key", 10000));
    const auto t1 = steady_clock::now();
    samples.add(duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(duration<double>(t1 - t0).count());
  }
  samples.report(state);
}
BENCHMARK(BM_SearchAfterTenThousandChanges)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hinoteku::bench
