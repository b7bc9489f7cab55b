// An entry over 366 days saved as the editor saves it: schedule::save with
// its own transaction and commit, on a copy of the benchmark database.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "benchenv.h"
#include "entry/entry.h"
#include "store/book.h"
#include "store/database.h"
#include "store/schedule.h"

namespace hinoteku::bench {
namespace {

using namespace std::chrono;

void BM_Save366Days(benchmark::State& state) {
  Database db(scratchCopyPath(), "Tq7mRb2Xk5", Database::Create::Never);
  // A leap year inside the stored years: 366 days.
  const std::vector<DayRow> rows =
      splitOverDays(2012y / January / 1, "0900", 2012y / December / 31, "1730");
  if (rows.size() != 366) {
    state.SkipWithError("the entry does not cover 366 days");
    return;
  }
  const EntryContent content{"年間研修（毎日）", "会議室Ａ　持ち物：資料", "2"};
  Samples samples(std::size_t(state.max_iterations));
  std::int64_t lastId = 0;
  {
    Statement max(db, "SELECT max(ID) FROM スケジュール;");
    max.step();
    lastId = max.integer(0);
  }
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    Book(db).apply(SaveEntry{std::nullopt, rows, content});
    const auto t1 = steady_clock::now();
    samples.add(duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(duration<double>(t1 - t0).count());
    // The saved rows go again, untimed, so every save meets the same table.
    Transaction tx(db);
    Statement del(db, "DELETE FROM スケジュール WHERE ID > ?1;");
    del.bind(1, lastId).run();
    if (db.changes() != int(rows.size())) state.SkipWithError("the save did not write 366 rows");
    tx.commit();
  }
  samples.report(state);
  state.counters["rows_written"] = double(rows.size());
  state.counters["rows"] = double(benchRows());
}
BENCHMARK(BM_Save366Days)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hinoteku::bench
