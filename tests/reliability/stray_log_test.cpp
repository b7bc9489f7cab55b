// A data.mdb-wal beside data.mdb that is not its own: the log of another
// book, or of the book made again with the same password, as when an older
// copy is put back while the current log is still there. Replaying it would overwrite
// the book's pages, so the store refuses to open, says the log does not
// belong to the file, and changes neither file. The book's own log, left by
// a start that was killed, is still taken.

#include <gtest/gtest.h>

#include "reliability/faultkit.h"

namespace hinoteku::reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

void addEntry(Database& db, const std::string& text) {
  Statement stmt(db,
                 "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                 "VALUES ('20240301', '0900', '1000', ?1, ' ', '1');");
  stmt.bind(1, text).run();
}

// A book with `entries` entries, closed as the program closes it.
void makeBook(const std::string& path, int entries, const std::string& prefix) {
  Database db(path, kTestPassword);
  Transaction tx(db);
  for (int i = 0; i < entries; ++i) addEntry(db, prefix + std::to_string(i));
  tx.commit();
}

// Saves one more entry in a child that is then killed, so its log stays.
void killAfterSaving(const std::string& path, const std::string& text) {
  Pipe saved;
  const pid_t child = spawn([&]() -> int {
    saved.closeRead();
    Database db(path, kTestPassword);
    addEntry(db, text);
    saved.send("saved");
    pause();
    return 0;
  });
  saved.closeWrite();
  ASSERT_EQ(saved.nextLine(minutes(2)), "saved");
  kill(child, SIGKILL);
  waitFor(child, minutes(1));
  ASSERT_GT(fs::file_size(path + "-wal"), 0u) << "the killed save left no log";
}

struct StrayLog {
  const char* name;
  // Puts a log that is not the book's beside `book`; `dir` is for other files.
  std::function<void(const std::string& book, const std::string& dir)> place;
};

const StrayLog kStrayLogs[] = {
    {"AnotherBooksLog",
     [](const std::string& book, const std::string& dir) {
       const std::string other = dir + "/other.mdb";
       makeBook(other, 50, "other");
       killAfterSaving(other, "other-late");
       fs::copy_file(other + "-wal", book + "-wal", fs::copy_options::overwrite_existing);
     }},
    {"LogOfTheBookMadeAgain",
     [](const std::string& book, const std::string& dir) {
       // The book was made again beside an older copy (a new salt, so a new
       // key): the old copy is put back while the new book's log is there.
       const std::string again = dir + "/again.mdb";
       makeBook(again, 50, "kept");
       killAfterSaving(again, "late");
       fs::copy_file(again + "-wal", book + "-wal", fs::copy_options::overwrite_existing);
     }},
};

void PrintTo(const StrayLog& s, std::ostream* os) { *os << s.name; }

class ReliabilityStrayLog : public ::testing::TestWithParam<StrayLog> {};

TEST_P(ReliabilityStrayLog, IsRefusedAndNeitherFileChanges) {
  QTemporaryDir dir;
  const std::string book = (dir.path() + "/data.mdb").toStdString();
  makeBook(book, 50, "kept");
  GetParam().place(book, dir.path().toStdString());
  const std::string bookBefore = bytesOf(book), logBefore = bytesOf(book + "-wal");
  const auto namesBefore = test::namesIn(dir.path().toStdString());

  Figure figure;
  figure.fault = std::string("stray log: ") + GetParam().name;
  figure.trials = 1;
  figure.failures = 1;
  figure.told = 0;
  try {
    Database db(book, kTestPassword);
    ADD_FAILURE() << "a log that is not the book's was taken";
  } catch (const DbError& e) {
    const std::string said = describe(e);
    EXPECT_NE(said.find("data.mdb-wal"), std::string::npos) << said;
    EXPECT_NE(said.find("このデータファイルのものではありません"), std::string::npos) << said;
    figure.told = 1;
  }
  figure.filesChanged = int(bytesOf(book) != bookBefore) + int(bytesOf(book + "-wal") != logBefore);
  EXPECT_EQ(figure.filesChanged, 0) << "the book or the log was changed";
  // Nor did the refusal leave a file of its own (the shared memory it read the log through).
  EXPECT_EQ(test::namesIn(dir.path().toStdString()), namesBefore);
  figure.filesChanged += int(test::namesIn(dir.path().toStdString()) != namesBefore);

  // With the stray log taken away, every entry is there.
  fs::remove(book + "-wal");
  fs::remove(book + "-shm");
  Database db(book, kTestPassword, Database::Create::Never);
  figure.lost = 50 - int(rowsByText(db, "kept").size());
  EXPECT_EQ(figure.lost, 0);
  figure.finding = figure.told ? "refused, naming the log" : "taken";
  report(figure);
}

INSTANTIATE_TEST_SUITE_P(Logs, ReliabilityStrayLog, ::testing::ValuesIn(kStrayLogs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReliabilityStrayLog, TheBooksOwnLogIsTakenAfterAKill) {
  QTemporaryDir dir;
  const std::string book = (dir.path() + "/data.mdb").toStdString();
  makeBook(book, 50, "kept");
  killAfterSaving(book, "late");
  Database db(book, kTestPassword, Database::Create::Never);
  EXPECT_EQ(rowsByText(db, "kept").size(), 50u);
  EXPECT_EQ(rowsByText(db, "late").size(), 1u);
}

// The engine gives the log and the shared-memory file the book's own mode; a
// book copied in under umask 022 is 0644, and its logs must still be the
// owner's alone, as the book's contents are.
TEST(ReliabilityStrayLog, TheBooksLogAndSharedMemoryAreTheOwnersAlone) {
  QTemporaryDir dir;
  const std::string book = (dir.path() + "/data.mdb").toStdString();
  makeBook(book, 5, "kept");
  fs::permissions(book, fs::perms(0644));
  const auto private_ = fs::perms::owner_read | fs::perms::owner_write;
  int wide = 0;
  {
    Database db(book, kTestPassword, Database::Create::Never);
    for (const char* ending : {"-wal", "-shm"}) {
      ASSERT_TRUE(fs::exists(book + ending)) << ending;
      EXPECT_EQ(fs::status(book + ending).permissions(), private_) << ending;
      wide += fs::status(book + ending).permissions() != private_;
    }
  }
  // And when a killed save left its log, which is read before the book opens.
  killAfterSaving(book, "late");
  fs::permissions(book + "-wal", fs::perms(0644));
  fs::remove(book + "-shm");
  Database db(book, kTestPassword, Database::Create::Never);
  for (const char* ending : {"-wal", "-shm"}) {
    EXPECT_EQ(fs::status(book + ending).permissions(), private_) << ending;
    wide += fs::status(book + ending).permissions() != private_;
  }
  EXPECT_EQ(rowsByText(db, "late").size(), 1u);
  Figure figure;
  figure.fault = "log and shared memory of a book that others may read";
  figure.trials = 2;
  figure.filesChanged = 0;
  figure.finding = std::to_string(wide) + " of 4 readable by others";
  report(figure);
}

}  // namespace
}  // namespace hinoteku::reliability
