#include "store/database.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "store/schedule.h"
#include "store/settings.h"
#include "support/files.h"
#include "support/refusedfiles.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

namespace fs = std::filesystem;
using test::kTestPassword;
using test::TestDb;

using test::bytesOf;
using test::namesIn;
using test::writeBytes;

std::string textOf(Database& db, const std::string& sql) {
  Statement stmt(db, sql);
  return stmt.step() ? stmt.text(0) : std::string("(no row)");
}

std::int64_t integerOf(Database& db, const std::string& sql) {
  Statement stmt(db, sql);
  return stmt.step() ? stmt.integer(0) : -1;
}

void insertRow(Database& db, const std::string& date, const std::string& text = "x") {
  Statement stmt(db,
                 "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                 "VALUES (?1, '0900', '1000', ?2, ' ', '1');");
  stmt.bind(1, date).bind(2, text).run();
}

// A directory of the test's own, with the path of data.mdb in it.
class DatabaseFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  fs::path dir() const { return fs::path(dir_.path().toStdString()); }
  fs::path file() const { return dir() / "data.mdb"; }
  std::string path() const { return file().string(); }

  void createKeyed(const std::string& password) {
    Database db(path(), password);
    insertRow(db, "20040406", "kept");
  }

  // Opening must throw DbError and leave the file and its directory as they were.
  DbError expectRefusedUnchanged(const std::string& password,
                                 Database::Create create = Database::Create::IfMissing) {
    const std::string before = fs::is_regular_file(file()) ? bytesOf(file()) : std::string();
    const auto namesBefore = namesIn(dir());
    try {
      Database db(path(), password, create);
      ADD_FAILURE() << "opened without an error";
    } catch (const DbError& e) {
      EXPECT_EQ(namesIn(dir()), namesBefore) << "files appeared or vanished beside data.mdb";
      if (fs::is_regular_file(file())) {
        EXPECT_TRUE(bytesOf(file()) == before) << "data.mdb was modified";
      }
      EXPECT_FALSE(describe(e).empty());
      return e;
    }
    return DbError(0, "none");
  }

  QTemporaryDir dir_;
};

// --- Creating a new file ----------------------------------------------------

TEST_F(DatabaseFile, NewFileHasBothTablesAndTheDateIndex) {
  {
    Database db(path(), kTestPassword);
    EXPECT_EQ(integerOf(db,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                        "name IN ('スケジュール', 'パラム');"),
              2);
    EXPECT_EQ(integerOf(db,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                        "tbl_name = 'スケジュール' AND sql LIKE '%日付%';"),
              1);
  }
  // The tables are still there on the next start.
  Database again(path(), kTestPassword, Database::Create::Never);
  EXPECT_EQ(integerOf(again, "SELECT count(*) FROM スケジュール;"), 0);
  EXPECT_EQ(integerOf(again, "SELECT count(*) FROM パラム;"), 0);
}

TEST_F(DatabaseFile, NewFileIsEncrypted) {
  createKeyed(kTestPassword);
  const std::string raw = bytesOf(file());
  ASSERT_GE(raw.size(), 16u);
  EXPECT_NE(raw.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(raw.find("kept"), std::string::npos) << "an entry's text is readable in the raw file";
}

TEST_F(DatabaseFile, NewFileIsInWalMode) {
  createKeyed(kTestPassword);
  Database db(path(), kTestPassword);
  EXPECT_EQ(textOf(db, "PRAGMA journal_mode;"), "wal");
}

// The commits' wait for the disk is lighter only while an UnflushedCommits
// lives, and only in WAL mode; a FlushedCommits inside it waits again; each
// puts the connection's setting back as it found it.
TEST_F(DatabaseFile, CommitsWaitForTheDiskAsTheScopesSay) {
  Database db(path(), kTestPassword);
  const auto level = [&] { return integerOf(db, "PRAGMA synchronous;"); };
  const std::int64_t normal = level();
  ASSERT_GE(normal, 2);
  {
    const UnflushedCommits unflushed(db);
    EXPECT_EQ(level(), 1);
    {
      const FlushedCommits flushed(db);
      EXPECT_EQ(level(), 2);
    }
    EXPECT_EQ(level(), 1);
  }
  EXPECT_EQ(level(), normal);
  {
    const FlushedCommits flushed(db);  // already waits: left as it is
    EXPECT_EQ(level(), normal);
  }
  EXPECT_EQ(level(), normal);
  db.exec("PRAGMA journal_mode = DELETE;");
  {
    const UnflushedCommits unflushed(db);  // only a log keeps commits in order
    EXPECT_EQ(level(), normal);
  }
  EXPECT_EQ(level(), normal);
}

TEST_F(DatabaseFile, ParamKeysAreUnique) {
  Database db(path(), kTestPassword);
  db.exec("INSERT INTO パラム (項目, 値) VALUES ('s2h', '1');");
  try {
    db.exec("INSERT INTO パラム (項目, 値) VALUES ('s2h', '2');");
    FAIL() << "a second row for one key was accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
  }
}

TEST_F(DatabaseFile, DeletedHighestIdIsNeverHandedOutAgain) {
  std::int64_t highest = 0;
  {
    Database db(path(), kTestPassword);
    for (const char* date : {"20040401", "20040402", "20040403"}) insertRow(db, date);
    highest = db.lastInsertId();
    ASSERT_TRUE(test::remove(db, highest));
  }
  // Not even across a restart, which is when a reused ID would reach the editor.
  Database db(path(), kTestPassword);
  insertRow(db, "20040404");
  EXPECT_GT(db.lastInsertId(), highest);
  EXPECT_FALSE(schedule::entryById(db, highest).has_value());
}

TEST_F(DatabaseFile, NewFileInMissingDirectoryFailsAndCreatesNothing) {
  const fs::path missing = dir() / "gone" / "data.mdb";
  EXPECT_THROW(Database(missing.string(), kTestPassword), DbError);
  EXPECT_FALSE(fs::exists(dir() / "gone"));
}

// --- Files that must be refused untouched ------------------------------------

TEST_F(DatabaseFile, WrongPasswordIsRefusedAndLeavesTheFile) {
  createKeyed(kTestPassword);
  const DbError e = expectRefusedUnchanged("Wrong12345");
  EXPECT_EQ(e.primaryCode(), SQLITE_NOTADB) << e.what();
  // The right password still opens it, with its row.
  Database db(path(), kTestPassword);
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM スケジュール;"), 1);
}

// Files that are not a schedule book, or a book damaged before its tables
// can be read, from the table the damaged-file tests of the program share.
class RefusedFileInPlace : public DatabaseFile,
                           public ::testing::WithParamInterface<test::RefusedFile> {};

TEST_P(RefusedFileInPlace, IsRefusedAndLeftAsItWas) {
  const test::RefusedFile& f = GetParam();
  createKeyed(kTestPassword);
  f.apply(path());
  const bool directory = fs::is_directory(file());
  const DbError e = expectRefusedUnchanged(kTestPassword);
  if (f.code != 0) {
    EXPECT_EQ(e.primaryCode(), f.code) << e.what();
  }
  if (directory) {
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(fs::is_empty(file()));
  }
}

std::vector<test::RefusedFile> refusedAtOpen() {
  std::vector<test::RefusedFile> all;
  for (const auto& f : test::refusedFiles()) {
    if (f.refused) all.push_back(f);
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFileInPlace, ::testing::ValuesIn(refusedAtOpen()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseFile, CreateNeverOnMissingPathFailsAndCreatesNothing) {
  const DbError e = expectRefusedUnchanged(kTestPassword, Database::Create::Never);
  EXPECT_EQ(e.primaryCode(), SQLITE_CANTOPEN) << e.what();
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DatabaseFile, DanglingSymlinkIsNotCreatedThrough) {
  fs::create_symlink(dir() / "elsewhere.mdb", file());
  EXPECT_THROW(Database(path(), kTestPassword), DbError);
  EXPECT_FALSE(fs::exists(dir() / "elsewhere.mdb"));
  EXPECT_TRUE(fs::is_symlink(file()));
}

// A program that died mid-run leaves its last writes in data.mdb-wal. A
// refused open must not touch that file either, or the writes are lost.
TEST_F(DatabaseFile, WrongPasswordLeavesTheWriteAheadLogOfACrashedRun) {
  createKeyed(kTestPassword);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      Database db(path(), kTestPassword);
      insertRow(db, "20040407", "in the log");
      // Dies without closing the connection, as a killed program does.
      _exit(0);
    } catch (...) {
    }
    _exit(1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const fs::path wal = path() + "-wal";
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_GT(fs::file_size(wal), 0u);
  const std::string walBefore = bytesOf(wal);

  const DbError e = expectRefusedUnchanged("Wrong12345");
  EXPECT_EQ(e.primaryCode(), SQLITE_NOTADB) << e.what();
  EXPECT_TRUE(bytesOf(wal) == walBefore) << "data.mdb-wal was modified";

  // The right password still finds the row that only the log held.
  Database db(path(), kTestPassword);
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM スケジュール;"), 2);
}

// What another program reads of the book: the sqlcipher client's count of
// its rows, while this process holds it open.
std::string rowsSeenByAnotherProgram(const std::string& path) {
  QProcess client;
  client.setProcessChannelMode(QProcess::MergedChannels);
  client.start(QStringLiteral("sqlcipher"), {QString::fromStdString(path)});
  if (!client.waitForStarted(10000)) return "sqlcipher did not start";
  client.write(QStringLiteral(".timeout 10000\nPRAGMA key='%1';\nSELECT count(*) FROM スケジュール;\n")
                   .arg(QString::fromLatin1(kTestPassword))
                   .toUtf8());
  client.closeWriteChannel();
  if (!client.waitForFinished(60000)) {
    client.kill();
    client.waitForFinished(1000);
    return "sqlcipher did not finish";
  }
  return QString::fromUtf8(client.readAll()).trimmed().toStdString();
}

// A second connection of this process (a sync's, next to the window's) must
// not read the file through a descriptor of its own: closing it would drop
// the process's locks, and another program closing the book would then fold
// the log in and remove it under the first connection, whose later writes
// no other program would see.
TEST_F(DatabaseFile, ASecondConnectionByPasswordKeepsTheFirstsLogItsOwn) {
  if (QStandardPaths::findExecutable(QStringLiteral("sqlcipher")).isEmpty()) {
    GTEST_SKIP() << "the sqlcipher client is missing; scripts/deps.sh --test installs it";
  }
  createKeyed(kTestPassword);
  {
    Database first(path(), kTestPassword);
    insertRow(first, "20040407", "in the log");
    {
      Database second(path(), kTestPassword, Database::Create::Never);
      EXPECT_EQ(integerOf(second, "SELECT count(*) FROM スケジュール;"), 2);
      insertRow(second, "20040408", "second's");
    }
    EXPECT_EQ(rowsSeenByAnotherProgram(path()), "3");
    insertRow(first, "20040409", "after the other program");
    EXPECT_EQ(rowsSeenByAnotherProgram(path()), "4");
    // A wrong password next to an open connection is still refused.
    EXPECT_THROW(Database(path(), "Wrong12345", Database::Create::Never), DbError);
    EXPECT_EQ(integerOf(first, "SELECT count(*) FROM スケジュール;"), 4);
  }
  Database again(path(), kTestPassword, Database::Create::Never);
  EXPECT_EQ(integerOf(again, "SELECT count(*) FROM スケジュール;"), 4);
  EXPECT_EQ(textOf(again, "PRAGMA quick_check;"), "ok");
}

// --- Permissions ----------------------------------------------------------------

constexpr int kOpened = -1;
constexpr int kOtherException = -2;
constexpr int kNoUser = -3;
constexpr int kChildLost = -4;

// What opening the file gave: the DbError's primary code, kOpened or kOtherException.
int openOutcome(const std::string& path) {
  try {
    Database db(path, kTestPassword);
    return kOpened;
  } catch (const DbError& e) {
    return e.primaryCode();
  } catch (...) {
    return kOtherException;
  }
}

// openOutcome in a child process that has become uid and gid first, or
// kNoUser when it could not; kChildLost when the child died or hung.
int openOutcomeAs(uid_t uid, gid_t gid, const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return kChildLost;
  const pid_t child = fork();
  if (child < 0) return kChildLost;
  if (child == 0) {
    close(fds[0]);
    int answer = kNoUser;
    if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && geteuid() == uid) {
      answer = openOutcome(path);
    }
    [[maybe_unused]] const auto n = write(fds[1], &answer, sizeof answer);
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int answer = kChildLost;
  if (read(fds[0], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) answer = kChildLost;
  close(fds[0]);
  return answer;
}

// Root writes through read-only modes, so as root the open runs in a child
// process that has become nobody, on a copy in a directory only nobody may read.
TEST_F(DatabaseFile, ReadOnlyFileIsRefusedNotOpenedReadOnly) {
  createKeyed(kTestPassword);
  fs::path target = file();
  const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (geteuid() == 0) {
    if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "running as root with no user nobody";
    const fs::path own = dir() / "nobody";
    ASSERT_TRUE(fs::create_directory(own));
    target = own / "data.mdb";
    fs::copy_file(file(), target);
    ASSERT_EQ(chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The test's own directory is 0700; nobody may pass through it to reach its own.
    ASSERT_EQ(chmod(dir().c_str(), 0711), 0);
  }
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const std::string before = bytesOf(target);

  const int outcome = nobody == nullptr ? openOutcome(target.string())
                                        : openOutcomeAs(nobody->pw_uid, nobody->pw_gid,
                                                        target.string());
  ASSERT_NE(outcome, kNoUser) << "could not become nobody";
  ASSERT_NE(outcome, kChildLost) << "the child that opens as nobody died or hung";
  EXPECT_NE(outcome, kOpened) << "a read-only data.mdb opened without an error";
  EXPECT_NE(outcome, kOtherException) << "a read-only data.mdb threw something other than DbError";
  EXPECT_EQ(outcome, SQLITE_READONLY) << "primary code " << outcome;
  EXPECT_TRUE(bytesOf(target) == before) << "the read-only data.mdb changed";
}

// --- Statements kept for the next use ----------------------------------------------

const char* const kKeptSql = "SELECT スケジュール FROM スケジュール WHERE 日付 = ?1 ORDER BY ID;";

std::vector<std::string> keptTexts(Database& db, const std::string& date) {
  Statement stmt(db, kKeptSql, Statement::Keep::Yes);
  stmt.bind(1, date);
  std::vector<std::string> texts;
  while (stmt.step()) texts.push_back(stmt.text(0));
  return texts;
}

// A kept statement left after its first row must not keep its read of the
// log: another connection's write would stay unseen and no checkpoint could
// pass it.
TEST_F(DatabaseFile, KeptStatementLeftHalfWayHoldsNoReadOfTheLog) {
  Database db(path(), kTestPassword);
  for (const char* text : {"a", "b", "c"}) insertRow(db, "20040406", text);
  {
    Statement first(db, kKeptSql, Statement::Keep::Yes);
    first.bind(1, "20040406");
    ASSERT_TRUE(first.step());
  }
  Database other(path(), kTestPassword);
  insertRow(other, "20040406", "d");
  Statement checkpoint(other, "PRAGMA wal_checkpoint(TRUNCATE);");
  ASSERT_TRUE(checkpoint.step());
  EXPECT_EQ(checkpoint.integer(0), 0) << "the checkpoint was blocked by a reader";
  EXPECT_EQ(keptTexts(db, "20040406"), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(DatabaseFile, KeptStatementsAnswerEachUseWithItsOwnBindings) {
  Database db(path(), kTestPassword);
  insertRow(db, "20040406", "april");
  insertRow(db, "20040501", "may");
  insertRow(db, "20040501", "may too");
  EXPECT_EQ(keptTexts(db, "20040406"), std::vector<std::string>{"april"});
  EXPECT_EQ(keptTexts(db, "20040501"), (std::vector<std::string>{"may", "may too"}));
  EXPECT_EQ(keptTexts(db, "20040601"), std::vector<std::string>{});
  // Two uses of the same text at once each get a statement of their own.
  Statement outer(db, kKeptSql, Statement::Keep::Yes);
  outer.bind(1, "20040501");
  std::vector<std::string> seen;
  while (outer.step()) {
    seen.push_back(outer.text(0));
    EXPECT_EQ(keptTexts(db, "20040406"), std::vector<std::string>{"april"});
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"may", "may too"}));
}

// The kept statements are finalized before the connection closes; a
// connection closed with statements still open would leave its log behind.
TEST_F(DatabaseFile, ClosingWithKeptStatementsLeavesNoLog) {
  {
    Database db(path(), kTestPassword);
    insertRow(db, "20040406", "kept");
    EXPECT_EQ(keptTexts(db, "20040406"), std::vector<std::string>{"kept"});
    EXPECT_EQ(settings::lookup(db, "nothing"), std::nullopt);
    EXPECT_TRUE(fs::exists(path() + "-wal"));
  }
  EXPECT_FALSE(fs::exists(path() + "-wal"));
  Database again(path(), kTestPassword);
  EXPECT_EQ(keptTexts(again, "20040406"), std::vector<std::string>{"kept"});
}

// --- The transaction guard -------------------------------------------------------

TEST(TransactionGuard, RollsBackUnlessCommitted) {
  TestDb t;
  {
    Transaction tx(t.db());
    insertRow(t.db(), "20040406", "dropped");
  }
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 0);
  EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";
  {
    Transaction tx(t.db());
    insertRow(t.db(), "20040406", "kept");
    tx.commit();
  }
  EXPECT_EQ(t.rows(), std::vector<std::string>{"20040406 0900 1000 kept   1"});
}

TEST(TransactionGuard, RollsBackWhenAnExceptionLeavesTheScope) {
  TestDb t;
  try {
    Transaction tx(t.db());
    insertRow(t.db(), "20040406");
    throw std::runtime_error("some failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 0);
}

// A trigger that aborts the insert of one date, as a failure mid-action would.
// A trigger's body takes no bound parameters; the date is the test's own.
void failInsertsOf(Database& db, const std::string& date) {
  db.exec("DROP TRIGGER IF EXISTS injected;");
  const std::string sql =
      "CREATE TRIGGER injected BEFORE INSERT ON スケジュール WHEN NEW.日付 = '" + date +
      "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END;";
  db.exec(sql);
}

TEST(TransactionGuard, AbortedStatementLeavesTheConnectionUsable) {
  TestDb t;
  failInsertsOf(t.db(), "20040407");
  try {
    Transaction tx(t.db());
    insertRow(t.db(), "20040406");
    insertRow(t.db(), "20040407");
    tx.commit();
    FAIL() << "the trigger did not abort";
  } catch (const DbError& e) {
    EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT) << e.what();
  }
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 0) << "half of the action landed";
  EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";

  // The next action on the same connection works.
  EXPECT_EQ(test::save(t.db(), std::nullopt, {{"20040408", "0900", "1000"}}, {"next", " ", "1"}),
            ApplyResult::Status::Applied);
  test::unloadset(t.db(), {{"s2h", "4000"}});
  EXPECT_EQ(settings::lookup(t.db(), "s2h"), "4000");
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 1);
}

TEST(TransactionGuard, FullDiskLeavesTheConnectionUsable) {
  TestDb t;
  insertRow(t.db(), "20040401", "before");
  t.db().exec("PRAGMA wal_checkpoint(TRUNCATE);");
  const std::int64_t pages = integerOf(t.db(), "PRAGMA page_count;");
  ASSERT_GT(pages, 0);
  EXPECT_EQ(integerOf(t.db(), "PRAGMA max_page_count = " + std::to_string(pages + 2) + ";"),
            pages + 2);
  const std::string big(20000, 'x');
  try {
    Transaction tx(t.db());
    insertRow(t.db(), "20040402", "small");
    insertRow(t.db(), "20040403", big);
    tx.commit();
    FAIL() << "the insert past max_page_count did not fail";
  } catch (const DbError& e) {
    EXPECT_EQ(e.primaryCode(), SQLITE_FULL) << e.what();
    EXPECT_EQ(describe(e), "ディスクの空きがありません。");
  }
  EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";
  EXPECT_EQ(t.rows(), std::vector<std::string>{"20040401 0900 1000 before   1"});

  // Room again: the next action on the same connection lands.
  integerOf(t.db(), "PRAGMA max_page_count = 1000000;");
  EXPECT_EQ(test::save(t.db(), std::nullopt, {{"20040403", "0900", "1000"}}, {big, " ", "1"}),
            ApplyResult::Status::Applied);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 2);
}

TEST(TransactionGuard, CommittedWritesSurviveReopening) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  {
    Database db(path, kTestPassword);
    Transaction tx(db);
    insertRow(db, "20040406", "kept");
    tx.commit();
  }
  Database db(path, kTestPassword);
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM スケジュール;"), 1);
}

// --- Errors ------------------------------------------------------------------

TEST(DbErrorText, NamesTheCommonCausesInJapanese) {
  EXPECT_EQ(describe(DbError(SQLITE_NOTADB, "")), "パスワードが違うか、データファイルではありません。");
  EXPECT_EQ(describe(DbError(SQLITE_READONLY, "")), "データファイルに書き込めません。");
  EXPECT_EQ(describe(DbError(SQLITE_BUSY, "")), "ほかのプログラムがデータファイルを使用中です。");
  // Extended codes name their primary cause.
  EXPECT_EQ(describe(DbError(SQLITE_IOERR_WRITE, "")), describe(DbError(SQLITE_IOERR, "")));
  EXPECT_EQ(DbError(SQLITE_CONSTRAINT_TRIGGER, "").primaryCode(), SQLITE_CONSTRAINT);
}

TEST(DbErrorText, SyntaxErrorIsADbErrorWithTheEnginesMessage) {
  TestDb t;
  try {
    t.db().exec("SELEKT 1;");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.primaryCode(), SQLITE_ERROR);
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace hinoteku

namespace hinoteku {
namespace {

// The engine prepares only the first statement of a text; a second one would
// be dropped without a word, so such a text is refused and nothing of it runs.
TEST(StatementText, AnythingAfterTheFirstStatementIsRefused) {
  test::TestDb t;
  t.setSetting("kept", "1");
  const struct {
    const char* sql;
    bool accepted;
  } cases[] = {
      {"SELECT 1", true},
      {"SELECT 1;", true},
      {"SELECT 1;  \n\t", true},
      {"DELETE FROM パラム; SELECT 1;", false},
      {"SELECT 1; DELETE FROM パラム;", false},
      {"SELECT 1;;", false},
      {"SELECT 1; -- and a comment", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.accepted) {
      EXPECT_NO_THROW(Statement(t.db(), c.sql).step());
    } else {
      EXPECT_THROW(Statement(t.db(), c.sql).step(), DbError);
    }
  }
  EXPECT_EQ(t.count("SELECT count(*) FROM パラム WHERE 項目 = 'kept';"), 1);
}

}  // namespace
}  // namespace hinoteku
