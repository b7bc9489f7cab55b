// Damaged or foreign files in place of data.mdb. The store refuses them, or
// for a damaged page further in, reports the damage when a statement meets it
// and goes on; the real program says so in a message box that names the
// file. The file stays byte for byte as it was, and nothing crashes.

#include <QDate>
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "reliability/faultkit.h"
#include "support/refusedfiles.h"
#include "store/settings.h"

namespace hinoteku::reliability {
namespace {

using test::refusedFiles;
using Damage = test::RefusedFile;

// A good file as the program makes it, with entries on today's date so that
// the start-up of the program, which lists today, reads every page of them.
// The day the good file's entries lie on: today, which the program lists at its start.
std::string goodFileDay() {
  return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString();
}

void makeGoodFile(const std::string& path) {
  Database db(path, kTestPassword);
  const std::string date = goodFileDay();
  for (int i = 0; i < 300; ++i) {
    const std::vector<DayRow> rows{{date, "1000", "1100"}};
    test::save(db, std::nullopt, rows, {"entry " + std::to_string(i) + std::string(200, 'e'), " ", "1"});
  }
}

// Lists the good file's day as the window does, through the date index.
void listGoodFileDay(Database& db) { schedule::entriesOn(db, goodFileDay()); }

// The file as it is: its bytes, or that it is a directory and what it holds.
std::string stateOf(const std::string& path) {
  if (std::filesystem::is_directory(path)) {
    return "directory of " + std::to_string(std::distance(std::filesystem::directory_iterator(path),
                                                          std::filesystem::directory_iterator{}));
  }
  return "file: " + bytesOf(path);
}

class ReliabilityDamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(ReliabilityDamagedFile, TheStoreRefusesOrReportsAndLeavesTheFile) {
  const Damage& damage = GetParam();
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  makeGoodFile(path);
  damage.apply(path);
  const std::string before = stateOf(path);

  if (damage.refused) {
    try {
      Database db(path, kTestPassword);
      ADD_FAILURE() << "opened";
    } catch (const DbError& e) {
      EXPECT_FALSE(describe(e).empty());
    }
  } else {
    Database db(path, kTestPassword);
    int code = 0;
    try {
      listGoodFileDay(db);
    } catch (const DbError& e) {
      code = e.primaryCode();
    }
    EXPECT_EQ(code, SQLITE_CORRUPT) << "the damaged page read as good";
    EXPECT_EQ(describe(DbError(code, "")), "データファイルが壊れています。");
    // The connection goes on: what lies in good pages still reads.
    EXPECT_NO_THROW(settings::lookup(db, "s2h"));
    EXPECT_NO_THROW(schedule::entryById(db, 1));
  }
  EXPECT_TRUE(stateOf(path) == before) << "the file changed";
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(path + companion)) << companion << " left behind";
  }
}

// Once a read has met the damaged page, the connection writes nothing: not
// the geometry at close, not the colours, not an entry. Each refusal says
// the file is damaged and should be restored from a backup.
TEST(ReliabilityDamagedFileWrites, AreRefusedOnceADamagedPageWasRead) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  makeGoodFile(path);
  for (const Damage& d : refusedFiles()) {
    if (std::string(d.name) == "DateIndexPageByte") d.apply(path);
  }
  const std::string before = stateOf(path);
  Figure figure;
  figure.fault = "writes after a damaged page was read";
  figure.failures = figure.told = 0;
  {
    Database db(path, kTestPassword);
    EXPECT_FALSE(db.damaged());
    EXPECT_THROW(listGoodFileDay(db), DbError);
    ASSERT_TRUE(db.damaged());
    const std::vector<DayRow> rows{{"20240301", "1000", "1100"}};
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"geometry at close", [&] { test::unloadset(db, {{"s2h", "6000"}, {"s2l", "0"}, {"s2t", "0"}}); }},
        {"colours", [&] { test::replaceColours(db, {{5, "255"}}); }},
        {"a new entry", [&] { test::save(db, std::nullopt, rows, {"new", " ", "1"}); }},
        {"a delete", [&] { test::remove(db, 1); }},
    };
    for (const auto& [what, write] : writes) {
      SCOPED_TRACE(what);
      ++figure.trials;
      ++figure.failures;
      try {
        write();
        ADD_FAILURE() << "written to a damaged file";
      } catch (const DbError& e) {
        const std::string said = describe(e);
        EXPECT_NE(said.find("壊れて"), std::string::npos) << said;
        EXPECT_NE(said.find("バックアップから復元"), std::string::npos) << said;
        ++figure.told;
      }
    }
    // Reads of good pages still go on.
    EXPECT_NO_THROW(settings::lookup(db, "s2h"));
  }
  figure.filesChanged = stateOf(path) == before ? 0 : 1;
  EXPECT_EQ(figure.filesChanged, 0) << "the damaged file was changed";
  figure.finding = std::to_string(figure.told) + " of " + std::to_string(figure.trials) +
                   " writes refused with the damage named";
  report(figure);
}

TEST_P(ReliabilityDamagedFile, TheProgramSaysSoAndLeavesTheFile) {
  if (const auto missing = missingTools(true)) GTEST_SKIP() << *missing;
  const Damage& damage = GetParam();
  ProgramHome home;
  const std::string path = home.dataPath();
  makeGoodFile(path);
  damage.apply(path);
  const std::string before = stateOf(path);

  ProgramRun run = home.runAnsweringMessages();
  if (qEnvironmentVariableIsSet("HINOTEKU_SHOW_RUNS")) std::cout << run.log.toStdString() << std::endl;
  const QString named = QString::fromStdString(path);
  EXPECT_FALSE(run.crashed) << run.log.toStdString();
  EXPECT_FALSE(run.timedOut) << run.log.toStdString();
  if (damage.refused) {
    EXPECT_TRUE(run.exitedWithError()) << run.log.toStdString();
    EXPECT_FALSE(run.mainWindow) << run.log.toStdString();
    ASSERT_EQ(run.messages.size(), 1) << run.log.toStdString();
  } else {
    // It goes on with its main window, after saying what it met.
    EXPECT_TRUE(run.mainWindow) << run.log.toStdString();
    ASSERT_GE(run.messages.size(), 1) << run.log.toStdString();
    EXPECT_TRUE(run.anyMessageHolds(QStringLiteral("壊れています"))) << run.log.toStdString();
  }
  EXPECT_TRUE(run.anyMessageHolds(named)) << "no message names " << path << "\n" << run.log.toStdString();
  const bool changed = stateOf(path) != before;
  EXPECT_FALSE(changed) << "the file changed";

  Figure figure;
  figure.fault = std::string("damaged data.mdb: ") + damage.name;
  figure.trials = 1;
  figure.filesChanged = changed ? 1 : 0;
  figure.failures = 1;
  figure.told = run.anyMessageHolds(named) ? 1 : 0;
  figure.finding = run.crashed              ? "crashed"
                   : damage.refused         ? "exit status " + std::to_string(run.status)
                                            : std::string("went on after the message");
  report(figure);
}

TEST(ReliabilityDamagedFileLeftByAKill, AWrongPasswordLeavesTheLogAndTheFile) {
  // A copy killed after a save leaves its last writes in data.mdb-wal. A
  // start with the wrong password must change neither file: the log is the
  // only place those writes are.
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  makeGoodFile(path);
  Pipe saved;
  const pid_t child = spawn([&] {
    saved.closeRead();
    Database db(path, kTestPassword);
    const std::vector<DayRow> rows{{"20240301", "1000", "1100"}};
    test::save(db, std::nullopt, rows, {"only in the log", " ", "1"});
    saved.send("saved");
    pause();
    return 0;
  });
  ASSERT_EQ(saved.nextLine(std::chrono::seconds(60)), "saved");
  kill(child, SIGKILL);
  waitFor(child, std::chrono::seconds(30));
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
  const std::string file = bytesOf(path), log = bytesOf(path + "-wal");

  EXPECT_THROW(Database(path, "not the password"), DbError);
  EXPECT_EQ(bytesOf(path), file) << "data.mdb changed";
  EXPECT_EQ(bytesOf(path + "-wal"), log) << "data.mdb-wal changed";

  Database db(path, kTestPassword);
  EXPECT_EQ(rowsByText(db, "only in the log")["only in the log"], 1);
}

INSTANTIATE_TEST_SUITE_P(Damages, ReliabilityDamagedFile, ::testing::ValuesIn(refusedFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hinoteku::reliability
