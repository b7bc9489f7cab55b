// Permissions: as a user other than root (root writes through read-only
// modes), a data.mdb or a program directory that may not be written gives a
// clear message that names the file, and nothing stored is lost.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

#include "reliability/faultkit.h"

namespace hinoteku::reliability {
namespace {

// The user the test runs the store and the program as: nobody when the test
// runs as root, the test's own user otherwise.
struct User {
  uid_t uid;
  gid_t gid;
};

std::optional<User> otherUser() {
  if (getuid() != 0) return User{getuid(), getgid()};
  const passwd* pw = getpwnam("nobody");
  const group* gr = getgrnam("nogroup");
  if (pw == nullptr) return std::nullopt;
  return User{pw->pw_uid, gr != nullptr ? gr->gr_gid : pw->pw_gid};
}

struct Permission {
  const char* name;
  bool fileExists;
  mode_t fileMode;
  bool fileOwnedByUser;
  mode_t dirMode;
  const char* says;  // what the message must say, besides the file's name
  bool namesFolder() const { return dirMode == 0555; }
};

const Permission kPermissions[] = {
    {"ReadOnlyDataFile", true, 0444, true, 0755, "書き込めません"},
    {"ReadOnlyProgramDirectory", true, 0644, true, 0555,
     "」に書き込めないため、データファイルのログ（data.mdb-wal）を作れません"},
    {"ReadOnlyProgramDirectoryWithoutDataFile", false, 0, true, 0555,
     "」に書き込めないため、データファイルを作れません"},
    {"DataFileOfAnotherUser", true, 0600, false, 0755, "許可されていません"},
    // Readable but not writable, in a folder that may not be written either
    // (a program installed read-only): it is the folder that stops the log.
    {"ReadOnlyDataFileInReadOnlyProgramDirectory", true, 0444, true, 0555,
     "」に書き込めないため、データファイルのログ（data.mdb-wal）を作れません"},
};

void makeFile(const std::string& path) {
  Database db(path, kTestPassword);
  const std::vector<DayRow> rows{{"20240301", "1000", "1100"}};
  for (int i = 0; i < 20; ++i) test::save(db, std::nullopt, rows, {"kept " + std::to_string(i), " ", "1"});
}

// Lays out the directory and the file with the case's owners and modes.
void arrange(const Permission& p, const std::string& dir, const std::string& path, const User& user) {
  if (p.fileExists) {
    makeFile(path);
    if (chown(path.c_str(), p.fileOwnedByUser ? user.uid : 0, p.fileOwnedByUser ? user.gid : 0) != 0) {
      throw std::runtime_error("chown");
    }
    chmod(path.c_str(), p.fileMode);
  }
  if (chown(dir.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("chown");
  chmod(dir.c_str(), p.dirMode);
}

// Back to the test's hands, so that it can open the file again and clean up.
// Root writes through any mode; the test's own user needs the write bits back,
// on the file and on the log files that a refused read-only open leaves beside
// it with the file's mode.
void restore(const std::string& dir, const std::string& path) {
  chmod(dir.c_str(), 0755);
  if (chown(dir.c_str(), getuid(), getgid()) != 0) return;
  for (const char* ending : {"", "-wal", "-shm"}) {
    const std::string file = path + ending;
    if (!std::filesystem::exists(file)) continue;
    if (chown(file.c_str(), getuid(), getgid()) != 0) return;
    chmod(file.c_str(), 0600);
  }
}

void PrintTo(const Permission& p, std::ostream* os) { *os << p.name; }

class ReliabilityPermissions : public ::testing::TestWithParam<Permission> {};

TEST_P(ReliabilityPermissions, TheStoreRefusesAndLosesNothing) {
  const auto user = otherUser();
  if (!user) GTEST_SKIP() << "no user nobody to run as";
  const Permission& p = GetParam();
  if (!p.fileOwnedByUser && getuid() != 0) GTEST_SKIP() << "only root can give the file to another user";
  QTemporaryDir tmp;
  chmod(tmp.path().toLocal8Bit().constData(), 0755);
  const std::string dir = (tmp.path() + "/bin").toStdString();
  std::filesystem::create_directory(dir);
  const std::string path = dir + "/data.mdb";
  arrange(p, dir, path, *user);
  const std::string before = bytesOf(path);

  Pipe result;
  const pid_t child = spawn([&]() -> int {
    result.closeRead();
    if (getuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0) return 50;
    }
    try {
      Database db(path, kTestPassword);
      result.send("opened");
    } catch (const DbError& e) {
      result.send(std::to_string(e.code()) + "\t" + describe(e));
    }
    return 0;
  });
  const std::vector<std::string> lines = result.drain();
  const ChildEnd end = waitFor(child, std::chrono::seconds(60));
  if (end.exited && end.code == 50) GTEST_SKIP() << "cannot become user nobody here";
  ASSERT_TRUE(end.exited && end.code == 0);
  restore(dir, path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0], "opened") << "the store opened a file it may not write";
  EXPECT_TRUE(holds(lines[0], p.says)) << lines[0];
  if (p.namesFolder()) {
    EXPECT_TRUE(holds(lines[0], "フォルダー「" + dir + "」")) << lines[0];
  }
  EXPECT_EQ(bytesOf(path), before) << "the file changed";
  EXPECT_EQ(std::filesystem::exists(path), p.fileExists);
  if (p.fileExists) {
    Database db(path, kTestPassword);
    EXPECT_EQ(rowsByText(db, "kept").size(), 20u);
  }
}

TEST_P(ReliabilityPermissions, TheProgramSaysSoAndLosesNothing) {
  if (const auto missing = missingTools(true)) GTEST_SKIP() << *missing;
  const auto user = otherUser();
  if (!user) GTEST_SKIP() << "no user nobody to run as";
  const Permission& p = GetParam();
  if (!p.fileOwnedByUser && getuid() != 0) GTEST_SKIP() << "only root can give the file to another user";
  ProgramHome home;
  home.giveTo(user->uid, user->gid);
  const std::string dir = home.bin().toStdString();
  const std::string path = home.dataPath();
  arrange(p, dir, path, *user);
  const std::string before = bytesOf(path);

  ProgramRun run = home.runAnsweringMessages();
  restore(dir, path);
  const QString named = QString::fromStdString(path);
  EXPECT_FALSE(run.crashed) << run.log.toStdString();
  EXPECT_TRUE(run.exitedWithError()) << run.log.toStdString();
  EXPECT_FALSE(run.mainWindow) << run.log.toStdString();
  ASSERT_EQ(run.messages.size(), 1) << run.log.toStdString();
  EXPECT_TRUE(run.anyMessageHolds(named)) << run.log.toStdString();
  if (p.namesFolder()) {
    EXPECT_TRUE(run.anyMessageHolds(QStringLiteral("フォルダー「") + QString::fromStdString(dir) +
                                    QStringLiteral("」")))
        << run.log.toStdString();
  }
  EXPECT_TRUE(run.anyMessageHolds(QString::fromUtf8(p.says)))
      << "the message does not say what is wrong\n" << run.log.toStdString();
  const bool changed = bytesOf(path) != before || std::filesystem::exists(path) != p.fileExists;
  EXPECT_FALSE(changed);
  int lost = 0;
  if (p.fileExists) {
    Database db(path, kTestPassword);
    lost = 20 - int(rowsByText(db, "kept").size());
  }
  EXPECT_EQ(lost, 0);

  Figure figure;
  figure.fault = std::string("permissions: ") + p.name;
  figure.trials = 1;
  figure.lost = lost;
  figure.filesChanged = changed ? 1 : 0;
  figure.failures = 1;
  figure.told = run.anyMessageHolds(named) && run.anyMessageHolds(QString::fromUtf8(p.says)) ? 1 : 0;
  figure.finding = "exit status " + std::to_string(run.status) +
                   (run.anyMessageHolds(QString::fromUtf8(p.says)) ? "" : "; the message does not say why");
  report(figure);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReliabilityPermissions, ::testing::ValuesIn(kPermissions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hinoteku::reliability
