// One day holding entries of 1 MB texts and notes: listing the day and
// opening the editor on one of its entries, offscreen, the repaint included.
#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "benchenv.h"
#include "editor/form2.h"
#include "mainwindow/form1.h"
#include "store/book.h"
#include "store/database.h"
#include "store/schedule.h"
#include "toolkit/flexgrid.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace hinoteku::bench {
namespace {

using namespace std::chrono;

constexpr year_month_day kDay{year{2004}, April, day{6}};
constexpr int kEntries = 5;

// A book of its own with kEntries entries on kDay, each with a text and notes
// of 1 MB on one line: what a pasted file makes of an entry, and the worst
// case for a box, which lays out a line whole.
struct BigDay {
  QTemporaryDir dir;
  std::unique_ptr<Database> db;
  std::unique_ptr<Book> book;
  std::int64_t firstId = 0;

  BigDay() {
    db = std::make_unique<Database>(dir.filePath(QStringLiteral("data.mdb")).toStdString(),
                                    "Tq7mRb2Xk5", Database::Create::IfMissing);
    book = std::make_unique<Book>(*db);
    std::string text, notes;
    while (text.size() < (1 << 20)) text += "長い予定の本文を貼り付けた ";
    while (notes.size() < (1 << 20)) notes += "備考の一行目にも長い文章が続く ";
    for (int i = 0; i < kEntries; ++i) {
      const std::string start = (i < 5 ? "0" : "") + std::to_string(i + 5) + "00";
      book->apply(SaveEntry{std::nullopt, {{"20040406", start, "2400"}},
                            {std::to_string(i) + text, notes, "1"}});
    }
    firstId = schedule::entriesOn(*db, "20040406").front().id;
  }
};

// An entry whose text and notes are each one line of 32,767 characters, the
// most the editor's boxes take: the longest line a person can make in the
// editor itself, which opens whole and editable.
struct LongestTypedLine {
  QTemporaryDir dir;
  std::unique_ptr<Database> db;
  std::unique_ptr<Book> book;
  std::int64_t id = 0;

  LongestTypedLine() {
    db = std::make_unique<Database>(dir.filePath(QStringLiteral("data.mdb")).toStdString(),
                                    "Tq7mRb2Xk5", Database::Create::IfMissing);
    book = std::make_unique<Book>(*db);
    QString text, notes;
    while (text.size() < 32767) text += QStringLiteral("打ち込んだ長い予定の本文 ");
    while (notes.size() < 32767) notes += QStringLiteral("備考にも長い文章が続く ");
    book->apply(SaveEntry{std::nullopt, {{"20040406", "1000", "1100"}},
                          {text.left(32767).toStdString(), notes.left(32767).toStdString(), "1"}});
    id = schedule::entriesOn(*db, "20040406").front().id;
  }
};

BigDay& bigDay() {
  static BigDay* day = new BigDay;
  return *day;
}

void BM_ListDayOfMegabyteTexts(benchmark::State& state) {
  BigDay& big = bigDay();
  Form1 form(*big.book, [] { return kDay; });
  form.load();
  form.show();
  settle();
  Samples samples(std::size_t(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    form.Label1_Click(Form1::kRelistListed);
    form.MSFlexGrid1->repaint();
    settle();
    const auto t1 = steady_clock::now();
    samples.add(duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(duration<double>(t1 - t0).count());
  }
  samples.report(state);
}
BENCHMARK(BM_ListDayOfMegabyteTexts)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenEditorOnMegabyteEntry(benchmark::State& state) {
  BigDay& big = bigDay();
  Samples samples(std::size_t(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    auto* editor = new Form2(*big.book, EditorRequest{big.firstId, kDay, kDay, {}});
    editor->show();
    editor->repaint();
    settle();
    const auto t1 = steady_clock::now();
    delete editor;
    samples.add(duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(duration<double>(t1 - t0).count());
  }
  samples.report(state);
}
BENCHMARK(BM_OpenEditorOnMegabyteEntry)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening the entry, then 更 新, which makes both boxes editable.
void BM_OpenEditorOnLongestTypedLine(benchmark::State& state) {
  static LongestTypedLine* entry = new LongestTypedLine;
  Samples samples(std::size_t(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    auto* editor = new Form2(*entry->book, EditorRequest{entry->id, kDay, kDay, {}});
    editor->show();
    editor->repaint();
    settle();
    editor->Command4_Click();
    editor->repaint();
    settle();
    const auto t1 = steady_clock::now();
    if (editor->Text1->isReadOnly() || editor->RichTextBox1->isReadOnly()) {
      state.SkipWithError("a box opened read-only");
    }
    delete editor;
    samples.add(duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(duration<double>(t1 - t0).count());
  }
  samples.report(state);
}
BENCHMARK(BM_OpenEditorOnLongestTypedLine)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hinoteku::bench
