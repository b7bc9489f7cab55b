// Killed mid-save: a child process saves whole-year entries through the
// program's own save code, in a loop, and is killed with SIGKILL at a random
// moment; the file must then open, pass the engine's own check, and hold each
// entry whole or not at all.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "reliability/faultkit.h"

namespace hinoteku::reliability {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

constexpr int kDays = 366;

TEST(ReliabilityKilledMidSave, EveryEntryIsAbsentOrWhole) {
  const int n = trials(5);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  const EntryToSave entry = validatedEntry(kDays, QStringLiteral("kill"), QStringLiteral("備考"));
  ASSERT_EQ(entry.rows.size(), std::size_t(kDays));

  // How long an open and a save take here, so that the kills spread over
  // both, whatever the speed of the machine or the sanitizers.
  microseconds openTime{}, saveTime{};
  {
    const auto t0 = Clock::now();
    Database db(path, kTestPassword);
    const auto t1 = Clock::now();
    EntryContent content = entry.content;
    content.text = "calibration";
    test::save(db, std::nullopt, entry.rows, content);
    openTime = duration_cast<microseconds>(t1 - t0);
    saveTime = duration_cast<microseconds>(Clock::now() - t1);
  }

  const unsigned seed = qEnvironmentVariableIsSet("HINOTEKU_SEED")
                            ? unsigned(qEnvironmentVariableIntValue("HINOTEKU_SEED"))
                            : std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("HINOTEKU_SEED=" + std::to_string(seed));

  Figure figure;
  figure.fault = "killed mid-save (SIGKILL)";
  int killedDuringOpen = 0, killedAfterSaves = 0;
  for (int trial = 0; trial < n; ++trial) {
    Pipe reports;
    const std::string prefix = "kill-" + std::to_string(trial) + "-";
    const pid_t child = spawn([&] {
      reports.closeRead();
      Database db(path, kTestPassword);
      reports.send("open");
      EntryContent content = entry.content;
      for (int i = 0; i < 100000; ++i) {
        content.text = prefix + std::to_string(i);
        test::save(db, std::nullopt, entry.rows, content);
        // Told only once the save has returned: this entry must survive.
        reports.send(content.text);
      }
      return 0;
    });
    ASSERT_GT(child, 0);
    reports.closeWrite();
    auto pick = [&](microseconds upTo) {
      return microseconds{std::uniform_int_distribution<long>(0, long(upTo.count()))(random)};
    };
    // One kill in five lands in the open (the key, and the recovery of
    // whatever the last kill left); the others among the saves, and one in
    // four of those late enough to meet the engine's own checkpoint.
    if (trial % 5 == 4) {
      std::this_thread::sleep_for(pick(openTime));
    } else {
      ASSERT_EQ(reports.nextLine(seconds(60)), "open") << "the child did not open the file";
      std::this_thread::sleep_for(pick(saveTime * (trial % 4 == 3 ? 40 : 3)));
    }
    kill(child, SIGKILL);
    const ChildEnd end = waitFor(child, seconds(30));
    std::vector<std::string> told = reports.drain();
    if (trial % 5 != 4) told.insert(told.begin(), "open");
    ASSERT_EQ(end.signal, SIGKILL) << "the child ended on its own (exit " << end.code
                                   << "): a save failed before the kill";
    if (told.empty() || told.front() != "open") ++killedDuringOpen;
    if (told.size() > 1) ++killedAfterSaves;

    Database db(path, kTestPassword);  // throws when the file does not open
    ASSERT_EQ(integrityOf(db), "ok") << "trial " << trial;
    const std::map<std::string, int> stored = rowsByText(db, prefix);
    for (const auto& [text, rows] : stored) {
      EXPECT_EQ(rows, kDays) << text << " is half-written";
      if (rows != kDays) ++figure.halfWritten;
    }
    for (std::size_t i = told.empty() ? 0 : 1; i < told.size(); ++i) {
      EXPECT_TRUE(stored.count(told[i])) << told[i] << " was saved and is gone";
      if (!stored.count(told[i])) ++figure.lost;
    }
    ++figure.trials;
  }
  figure.finding = "killed " + std::to_string(killedDuringOpen) + " times in the open, " +
                   std::to_string(n - killedDuringOpen - killedAfterSaves) + " in the first save, " +
                   std::to_string(killedAfterSaves) + " after one or more; integrity ok after each";
  report(figure);
}

}  // namespace
}  // namespace hinoteku::reliability
