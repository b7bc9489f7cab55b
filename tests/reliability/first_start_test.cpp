// The first start of the program, which makes data.mdb: a start that dies or
// fails at any point leaves either no book or a whole one, never a file that
// every later start refuses; what a dead start left is cleared by the next;
// two copies started at once on an empty folder end with the same book.

#include <gtest/gtest.h>

#include <sys/file.h>

#include "reliability/faultkit.h"

namespace hinoteku::reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::namesIn;

// The engine's allocations in a child process, counted, and the one at a
// chosen count made to fail or to end the process there and then, as a
// kill, a crash or a full memory would.
struct AllocationFault {
  enum class Mode { Count, Fail, Die };
  static inline Mode mode = Mode::Count;
  static inline long at = 0;
  static inline long count = 0;
  static inline sqlite3_mem_methods real{};

  static bool strikes() {
    if (++count != at || mode == Mode::Count) return false;
    if (mode == Mode::Die) raise(SIGKILL);
    return true;
  }
  static void* allocate(int n) { return strikes() ? nullptr : real.xMalloc(n); }
  static void* reallocate(void* p, int n) { return strikes() ? nullptr : real.xRealloc(p, n); }

  // Only in a child: the engine is shut down and started again around the hooks.
  static void install(Mode m, long strikeAt) {
    mode = m;
    at = strikeAt;
    count = 0;
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &real);
    sqlite3_mem_methods hooked = real;
    hooked.xMalloc = allocate;
    hooked.xRealloc = reallocate;
    sqlite3_config(SQLITE_CONFIG_MALLOC, &hooked);
    sqlite3_initialize();
  }
};

// The engine's allocations in one whole first start.
long allocationsOfAFirstStart() {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  Pipe out;
  const pid_t child = spawn([&]() -> int {
    out.closeRead();
    AllocationFault::install(AllocationFault::Mode::Count, 0);
    { Database db(path, kTestPassword); }
    out.send(std::to_string(AllocationFault::count));
    return 0;
  });
  const auto line = out.nextLine(minutes(2));
  waitFor(child, minutes(2));
  return line ? std::stol(*line) : 0;
}

// A first start in a child whose engine allocation number `at` fails or kills it.
ChildEnd firstStartStruckAt(const std::string& path, AllocationFault::Mode mode, long at) {
  const pid_t child = spawn([&]() -> int {
    AllocationFault::install(mode, at);
    try {
      Database db(path, kTestPassword);
    } catch (const DbError&) {
      return 1;
    }
    return 0;
  });
  return waitFor(child, minutes(2));
}

void insertRow(Database& db, const std::string& text = "kept") {
  Statement stmt(db,
                 "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                 "VALUES ('20240301', '0900', '1000', ?1, ' ', '1');");
  stmt.bind(1, text).run();
}

bool isLeftover(const std::string& name) { return name.rfind("data.mdb.new-", 0) == 0; }

// Whether data.mdb, when there is one, is a whole book.
std::string bookState(const std::string& path) {
  if (!fs::exists(fs::symlink_status(path))) return "none";
  try {
    Database db(path, kTestPassword, Database::Create::Never);
    return "whole";
  } catch (const DbError& e) {
    return std::string("refused: ") + e.what();
  }
}

struct Strike {
  const char* name;
  AllocationFault::Mode mode;
};

void PrintTo(const Strike& s, std::ostream* os) { *os << s.name; }

class ReliabilityFirstStart : public ::testing::TestWithParam<Strike> {};

TEST_P(ReliabilityFirstStart, LeavesNoBookOrAWholeOneAndTheNextStartOpensIt) {
  const Strike& strike = GetParam();
  const long total = allocationsOfAFirstStart();
  ASSERT_GT(total, 100) << "the allocation hooks counted nothing";
  const int points = trials(40);
  Figure figure;
  figure.fault = std::string("first start ") + strike.name;
  figure.filesChanged = 0;
  figure.failures = figure.told = 0;
  int leftBehind = 0;
  int engineCrashes = 0;
  for (int i = 0; i < points; ++i) {
    const long at = 1 + long(double(total) * i / points);
    SCOPED_TRACE("engine allocation " + std::to_string(at) + " of " + std::to_string(total));
    QTemporaryDir dir;
    const fs::path folder(dir.path().toStdString());
    const std::string path = (folder / "data.mdb").string();
    const ChildEnd end = firstStartStruckAt(path, strike.mode, at);
    ++figure.trials;
    ASSERT_FALSE(end.timedOut);
    if (strike.mode == AllocationFault::Mode::Fail && end.signal == SIGSEGV) {
      // SQLCipher 3.4.1 uses some of its own failed allocations (in
      // sqlcipher_openssl_setup); such a start ends as a killed one does,
      // and what it leaves is checked as for a kill.
      ++engineCrashes;
    } else if (strike.mode == AllocationFault::Mode::Fail) {
      EXPECT_TRUE(end.exited && (end.code == 0 || end.code == 1))
          << "the start ended with " << end.code << " / signal " << end.signal;
      if (end.code == 1) ++figure.failures, ++figure.told;
      // A start that fails takes away what it made.
      for (const std::string& name : namesIn(folder)) {
        EXPECT_EQ(name, "data.mdb") << name << " was left by a failed start";
        if (name != "data.mdb") ++leftBehind;
      }
    }
    const std::string state = bookState(path);
    EXPECT_TRUE(state == "none" || state == "whole") << "data.mdb after the start: " << state;
    if (state != "none" && state != "whole") ++figure.filesChanged;

    // The next start opens or makes the book, and clears what the dead one left.
    {
      Database again(path, kTestPassword);
      insertRow(again);
    }
    for (const std::string& name : namesIn(folder)) {
      EXPECT_FALSE(isLeftover(name)) << name << " is still there after the next start";
    }
    EXPECT_EQ(bookState(path), "whole");
  }
  figure.finding = std::to_string(figure.filesChanged) + " starts left a book nobody can open, " +
                   std::to_string(leftBehind) + " failed starts left a file behind" +
                   (engineCrashes > 0 ? ", " + std::to_string(engineCrashes) + " crashed in the engine"
                                      : std::string());
  report(figure);
}

INSTANTIATE_TEST_SUITE_P(Strikes, ReliabilityFirstStart,
                         ::testing::Values(Strike{"killed at any point", AllocationFault::Mode::Die},
                                           Strike{"failing at any point", AllocationFault::Mode::Fail}),
                         [](const auto& info) {
                           return std::string(info.param.mode == AllocationFault::Mode::Die
                                                  ? "KilledAtAnyPoint"
                                                  : "FailingAtAnyPoint");
                         });

TEST(ReliabilityFirstStartLeftovers, AFileStillBeingMadeByALiveStartIsLeftAlone) {
  QTemporaryDir dir;
  const fs::path folder(dir.path().toStdString());
  const std::string path = (folder / "data.mdb").string();
  const std::string making = path + ".new-livestrt";
  writeBytes(making, "");
  const int fd = ::open(making.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  writeBytes(path + ".new-deadstrt", "");
  writeBytes(path + ".new-deadstrt-journal", "x");
  writeBytes(path + ".new-nofile00-wal", "x");
  { Database db(path, kTestPassword); }
  ::close(fd);
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"data.mdb", "data.mdb.new-livestrt"}));
}

TEST(ReliabilityFirstStartTwoCopies, BothEndWithTheSameBook) {
  Figure figure;
  figure.fault = "two first starts at once";
  figure.failures = figure.told = 0;
  figure.filesChanged = 0;
  const int rounds = trials(10);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    QTemporaryDir dir;
    const fs::path folder(dir.path().toStdString());
    const std::string path = (folder / "data.mdb").string();
    StartTogether together;
    std::vector<pid_t> copies;
    for (int copy = 0; copy < 2; ++copy) {
      copies.push_back(together.spawn([&, copy]() -> int {
        if (!together.readyThenWait()) return 2;
        try {
          Database db(path, kTestPassword);
          insertRow(db, "copy" + std::to_string(copy));
          together.sendResult("ok");
        } catch (const DbError& e) {
          together.sendResult(describe(e) + " (" + std::to_string(e.code()) + ": " + e.what() + ")");
        }
        return 0;
      }));
    }
    for (int copy = 0; copy < 2; ++copy) ASSERT_EQ(together.nextReady(minutes(2)), "ready");
    const std::vector<std::string> lines = together.goAndCollect();
    for (pid_t copy : copies) waitFor(copy, minutes(2));
    ASSERT_EQ(lines.size(), 2u);
    figure.trials += 2;
    for (const std::string& line : lines) {
      EXPECT_EQ(line, "ok") << "a copy was refused";
      if (line != "ok") ++figure.failures;
    }
    // One book holds what both copies wrote.
    Database db(path, kTestPassword, Database::Create::Never);
    EXPECT_EQ(rowsByText(db, "copy"), (std::map<std::string, int>{{"copy0", 1}, {"copy1", 1}}));
    for (const std::string& name : namesIn(folder)) EXPECT_FALSE(isLeftover(name)) << name;
  }
  figure.finding = std::to_string(figure.failures) + " copies refused the other's book";
  report(figure);
}

}  // namespace
}  // namespace hinoteku::reliability
