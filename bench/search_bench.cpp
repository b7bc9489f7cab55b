// The book's search over 1,000,000 stored rows, 10,000 of which hold the
// word searched for, against a plain LIKE scan of the same rows.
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

namespace hinoteku::bench {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kEvery = 100;  // one row in a hundred holds the word: 10,000 hits

// A book of its own, made once and kept beside the other benchmark books:
// every hundredth row gets the word in full-width letters in its notes,
// which the search is given in half-width lower case.
Database& searchBook() {
  static Database* db = [] {
    const char* t = std::getenv("TMPDIR");
    const fs::path dir = fs::path(t != nullptr && *t != '\0' ? t : "/tmp") / "hinoteku-bench" /
                         ("search-" + std::to_string(kRows));
    const fs::path file = dir / "data.mdb";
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

void BM_SearchBook(benchmark::State& state) {
  Book book(searchBook());
  Samples samples(std::size_t(state.max_iterations));
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    hits = book.search("検索key", 10000).size();
    const auto t1 = steady_clock::now();
    samples.add(duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(duration<double>(t1 - t0).count());
  }
  state.counters["hits"] = double(hits);
  samples.report(state);
}
BENCHMARK(BM_SearchBook)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace hinoteku::bench
