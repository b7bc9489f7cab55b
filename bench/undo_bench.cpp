// Undo and redo through the change log on the benchmark book: a 366-day
// entry, and an import of 10,000 events, each taken back and made again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "benchdata.h"
#include "benchenv.h"
#include "store/book.h"
#include "store/database.h"

namespace hinoteku::bench {
namespace {

using namespace std::chrono;

Database& scratchDatabase() {
  static Database* db = new Database(scratchCopyPath(), kPassword, Database::Create::Never);
  return *db;
}

// The rows of one entry from 1 April 2030 over 366 days, as the editor splits it.
SaveEntry yearLongEntry() {
  SaveEntry save;
  const sys_days first = sys_days{year{2030} / April / 1};
  for (int i = 0; i < 366; ++i) {
    const year_month_day d{first + days{i}};
    const std::string key = std::to_string(int(d.year()) * 10000 + int(unsigned(d.month())) * 100 +
                                           int(unsigned(d.day())));
    save.rows.push_back({key, i == 0 ? "0900" : "0000", i == 365 ? "1700" : "2400"});
  }
  save.content = {"一年の予定", " ", "2"};
  return save;
}

ImportBatch tenThousandEvents() {
  ImportBatch batch;
  for (int i = 0; i < 10000; ++i) {
    const std::string day = std::to_string(20310101 + i % 28);
    batch.items.push_back({{{day, "0900", "1000"}}, {"取り込み" + std::to_string(i), " ", "1"}, {}});
  }
  return batch;
}

// Applies the command once outside the clock, then times each undo and redo.
void undoRedo(benchmark::State& state, const Command& command) {
  Book book(scratchDatabase());
  const ChangeId change = book.apply(command).change;
  Samples undo(std::size_t(state.max_iterations)), redo(std::size_t(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    const bool undone = book.revert(change).status == RevertResult::Status::Done;
    const auto t1 = steady_clock::now();
    const bool redone = book.reapply(change).status == RevertResult::Status::Done;
    const auto t2 = steady_clock::now();
    if (!undone || !redone) {
      state.SkipWithError("the undo or the redo was refused");
      break;
    }
    undo.add(duration<double, std::milli>(t1 - t0).count());
    redo.add(duration<double, std::milli>(t2 - t1).count());
    state.SetIterationTime(duration<double>(t2 - t0).count());
  }
  book.revert(change);
  undo.report(state, "undo_");
  redo.report(state, "redo_");
}

void BM_UndoRedoSave366(benchmark::State& state) { undoRedo(state, yearLongEntry()); }
BENCHMARK(BM_UndoRedoSave366)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UndoRedoImport10000(benchmark::State& state) { undoRedo(state, tenThousandEvents()); }
BENCHMARK(BM_UndoRedoImport10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hinoteku::bench
