// The main window on the benchmark database, offscreen: what a person waits
// for after a click, the repaint included.
#include <QLabel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "benchdata.h"
#include "benchenv.h"
#include "calendar/textforms.h"
#include "mainwindow/form1.h"
#include "store/book.h"
#include "store/schedule.h"
#include "toolkit/daypanel.h"
#include "toolkit/flexgrid.h"

namespace hinoteku::bench {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

// 1,000 calls a loop; HINOTEKU_BENCH_LOOPS makes it fewer under a profiler.
std::int64_t loops() {
  const char* v = std::getenv("HINOTEKU_BENCH_LOOPS");
  return v != nullptr && *v != '\0' ? std::atoll(v) : 1000;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
  return duration<double, std::milli>(b - a).count();
}

// The cells of both panels whose day holds entries.
std::vector<int> filledCells(Form1& form) {
  std::vector<int> cells;
  for (int p = 0; p < 2; ++p) {
    const year_month month = form.shownMonth() + months{p};
    const auto dates = form.book().datesWithPrefix(monthPrefix(month));
    for (int i = 42 * p; i < 42 * (p + 1); ++i) {
      const QString caption = form.Label1[i]->text();
      if (caption.isEmpty()) continue;
      const std::string key =
          monthPrefix(month) + (caption.size() == 1 ? "0" : "") + caption.toStdString();
      if (std::binary_search(dates.begin(), dates.end(), key)) cells.push_back(i);
    }
  }
  return cells;
}

// Runs one action per iteration, timed from the call to the end of the
// repaint it causes; the handler alone is timed as well.
template <typename Action, typename Between>
void timeEach(benchmark::State& state, Action action, Between between) {
  Form1& form = benchWindow();
  settle();
  Samples total(std::size_t(state.max_iterations)), handler(std::size_t(state.max_iterations));
  const std::int64_t paintsBefore = paintEvents();
  std::int64_t n = 0;
  for (auto _ : state) {
    between(form, n);
    const auto t0 = Clock::now();
    action(form, n);
    const auto t1 = Clock::now();
    settle();
    const auto t2 = Clock::now();
    handler.add(msBetween(t0, t1));
    total.add(msBetween(t0, t2));
    state.SetIterationTime(duration<double>(t2 - t0).count());
    ++n;
  }
  total.report(state);
  handler.report(state, "handler_");
  state.counters["paints_per_op"] =
      double(paintEvents() - paintsBefore) / double(std::max<std::int64_t>(n, 1));
  state.counters["rows"] = double(benchRows());
}

void showMonths(Form1& form, year_month left) {
  form.showMonths(left);
  settle();
}

// Shows the current month and the next, and gives their cells of days with
// entries; none, and the benchmark is skipped.
std::vector<int> filledCellsOfNow(Form1& form, benchmark::State& state) {
  const year_month_day t = form.today();
  showMonths(form, t.year() / t.month());
  std::vector<int> cells = filledCells(form);
  if (cells.empty()) state.SkipWithError("no filled day in the shown months");
  return cells;
}

// Both panels drawn and one day's list loaded: what ■ and a click cost together.
void BM_PanelsAndList(benchmark::State& state) {
  Form1& form = benchWindow();
  const year_month_day t = form.today();
  const year_month now{t.year(), t.month()};
  const std::vector<int> cells = filledCellsOfNow(form, state);
  if (cells.empty()) return;
  timeEach(
      state,
      [&](Form1& f, std::int64_t n) {
        f.calmk(int(now.year()), int(unsigned(now.month())), 0);
        const year_month next = now + months{1};
        f.calmk(int(next.year()), int(unsigned(next.month())), 42);
        f.Label1_Click(cells[std::size_t(n) % cells.size()]);
      },
      [](Form1&, std::int64_t) {});
}
BENCHMARK(BM_PanelsAndList)->Iterations(loops())->UseManualTime()->Unit(benchmark::kMillisecond);

// The moves and clicks below run warm, and cold: with the pages read
// forgotten before each call (untimed), what a month or a day costs that was
// not read before in the run. A cold benchmark's argument 0: the engine's
// decrypted pages are dropped; 1: the kernel's cached pages of the file as well.
enum class Pages { Kept, Dropped };

void forgetPages(const benchmark::State& state, Pages pages) {
  if (pages == Pages::Dropped) dropCaches(state.range(0) != 0);
}

// >>: both panels move on a month; the list stays. The months stay within
// the stored years, going back to the first when they run out.
void monthMoves(benchmark::State& state, Pages pages) {
  const year_month first{firstYear(), January};
  const year_month last{lastYear(), December};
  showMonths(benchWindow(), first);
  timeEach(
      state, [](Form1& f, std::int64_t) { f.Command1_Click(); },
      [&](Form1& f, std::int64_t) {
        if (f.shownMonth() + months{1} >= last) showMonths(f, first);
        forgetPages(state, pages);
      });
}

// A click on a day that holds entries: the list reloaded.
void dayClicks(benchmark::State& state, Pages pages) {
  Form1& form = benchWindow();
  const std::vector<int> cells = filledCellsOfNow(form, state);
  if (cells.empty()) return;
  timeEach(
      state,
      [&](Form1& f, std::int64_t n) { f.Label1_Click(cells[std::size_t(n) % cells.size()]); },
      [&](Form1&, std::int64_t) { forgetPages(state, pages); });
  state.counters["listed_rows"] = double(form.MSFlexGrid1->rows() - 2);
}

void BM_MonthMove(benchmark::State& state) { monthMoves(state, Pages::Kept); }
BENCHMARK(BM_MonthMove)->Iterations(loops())->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DayClick(benchmark::State& state) { dayClicks(state, Pages::Kept); }
BENCHMARK(BM_DayClick)->Iterations(loops())->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr std::int64_t kColdShare = 5;  // a fifth of the warm loops: each reads the disk

void BM_MonthMoveCold(benchmark::State& state) { monthMoves(state, Pages::Dropped); }
BENCHMARK(BM_MonthMoveCold)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(std::max<std::int64_t>(1, loops() / kColdShare))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DayClickCold(benchmark::State& state) { dayClicks(state, Pages::Dropped); }
BENCHMARK(BM_DayClickCold)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(std::max<std::int64_t>(1, loops() / kColdShare))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hinoteku::bench
