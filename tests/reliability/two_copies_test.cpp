// Two copies of the program at once: two processes, each with its own
// connection as each copy holds one for its whole life, save entries on the
// same file in turns. Every entry must be there afterwards, whole, and
// neither copy may meet "database is locked" or any other failure.

#include <gtest/gtest.h>

#include <random>

#include "reliability/faultkit.h"

namespace hinoteku::reliability {
namespace {

using namespace std::chrono;

TEST(ReliabilityTwoCopies, BothSaveEveryEntryWithoutAnError) {
  constexpr int kEntries = 500;
  constexpr int kDays = 3;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  { Database create(path, kTestPassword); }
  const EntryToSave entry = validatedEntry(kDays, QStringLiteral("copy"));

  StartTogether together;
  std::vector<pid_t> copies;
  for (int copy = 0; copy < 2; ++copy) {
    copies.push_back(together.spawn([&, copy]() -> int {
      Database db(path, kTestPassword);
      if (!together.readyThenWait()) return 2;
      std::mt19937 random(unsigned(copy) + 1);
      EntryContent content = entry.content;
      int errors = 0;
      std::string codes;
      for (int i = 0; i < kEntries; ++i) {
        content.text = "copy" + std::to_string(copy) + "-" + std::to_string(i);
        try {
          test::save(db, std::nullopt, entry.rows, content);
        } catch (const DbError& e) {
          ++errors;
          codes += std::to_string(e.code()) + " " + e.what() + "; ";
        }
        // A person between two clicks, briefly: the other copy gets its turn.
        // The pause is of the order of a save, so that a copy waiting for
        // the lock, whose waits grow to tens of milliseconds, still meets it
        // free on a slow machine.
        std::this_thread::sleep_for(microseconds(std::uniform_int_distribution<int>(1000, 8000)(random)));
      }
      together.sendResult(std::to_string(copy) + "\t" + std::to_string(errors) + "\t" + codes);
      return 0;
    }));
    ASSERT_GT(copies.back(), 0);
  }
  // Each copy says so once its connection is open.
  for (int copy = 0; copy < 2; ++copy) ASSERT_EQ(together.nextReady(minutes(2)), "ready");
  const std::vector<std::string> lines = together.goAndCollect();
  for (pid_t copy : copies) {
    const ChildEnd end = waitFor(copy, minutes(5));
    EXPECT_TRUE(end.exited && end.code == 0) << "a copy ended with " << end.code << " / signal " << end.signal;
  }

  Figure figure;
  figure.fault = "two copies saving at once";
  figure.trials = 2 * kEntries;
  figure.failures = 0;
  figure.told = 0;
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    const auto tab = line.find('\t');
    const int errors = std::stoi(line.substr(tab + 1));
    EXPECT_EQ(errors, 0) << "copy " << line.substr(0, tab) << ": " << line.substr(line.find('\t', tab + 1) + 1);
    figure.failures += errors;
  }

  Database db(path, kTestPassword);
  EXPECT_EQ(integrityOf(db), "ok");
  const std::map<std::string, int> stored = rowsByText(db, "copy");
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < kEntries; ++i) {
      const std::string text = "copy" + std::to_string(copy) + "-" + std::to_string(i);
      const auto it = stored.find(text);
      if (it == stored.end()) {
        ++figure.lost;
        ADD_FAILURE() << text << " is missing";
      } else if (it->second != kDays) {
        ++figure.halfWritten;
        ADD_FAILURE() << text << " has " << it->second << " rows";
      }
    }
  }
  // The saves really took turns: in the order of their IDs the copies
  // change over many times.
  Statement order(db, "SELECT substr(スケジュール, 5, 1) FROM スケジュール WHERE スケジュール LIKE 'copy%' ORDER BY ID;");
  std::string last;
  int turns = 0;
  while (order.step()) {
    if (order.text(0) != last) ++turns;
    last = order.text(0);
  }
  EXPECT_GT(turns, 20) << "the two copies hardly interleaved";
  figure.finding = std::to_string(figure.failures) + " errors of any kind, " + std::to_string(turns) +
                   " changes of turn";
  report(figure);
}

}  // namespace
}  // namespace hinoteku::reliability
