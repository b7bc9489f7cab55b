// The password setting, end to end through the real program: a password file
// that others may read is refused with a message, a missing one means the
// default, any password (spaces, non-ASCII) creates and reopens data.mdb,
// and the password shows in no output of the program and no file it writes
// other than its own setting file.

#include <gtest/gtest.h>

#include "reliability/faultkit.h"
#include "store/passwordfile.h"

namespace hinoteku::reliability {
namespace {

struct PasswordCase {
  const char* name;
  std::optional<std::string> file;  // what the password file holds; nothing: no file
  mode_t mode;
  std::string password;  // the password data.mdb must open with; empty: refused
  bool danglingLink = false;  // the password file is a link to a file that is not there
};

const std::string kSpaced = "my pass 日本語 ünïcödé ✓ x";

const PasswordCase kCases[] = {
    {"NoFileMeansTheDefault", std::nullopt, 0, kDefaultPassword},
    {"OwnerOnly", "Zr9 owner only\n", 0600, "Zr9 owner only"},
    {"OwnerReadOnly", "Zr9 read only", 0400, "Zr9 read only"},
    {"SpacesAndNonAscii", kSpaced + "\n", 0600, kSpaced},
    {"GroupMayRead", "Zr9 group\n", 0640, ""},
    {"OthersMayRead", "Zr9 others\n", 0604, ""},
    {"EveryoneMayRead", "Zr9 everyone\n", 0644, ""},
    {"GroupMayWrite", "Zr9 group write\n", 0620, ""},
    {"EmptyFile", "", 0600, ""},
    {"LongerThanAPasswordFile", std::string(5000, 'z') + "\n", 0600, ""},
    {"LinkToAMissingFile", std::nullopt, 0, "", true},
};

// The secret in each spelling it could take in a file or an output.
std::vector<std::string> spellings(const std::string& secret) {
  const QString s = QString::fromStdString(secret);
  std::string le;
  for (QChar c : s) {
    le += char(c.unicode() & 0xff);
    le += char(c.unicode() >> 8);
  }
  return {secret, le};
}

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class ReliabilityPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(ReliabilityPassword, TheProgramUsesOrRefusesTheFileAndNeverShowsIt) {
  if (const auto missing = missingTools(true)) GTEST_SKIP() << *missing;
  const PasswordCase& c = GetParam();
  ProgramHome home;
  if (c.file) home.writePassword(*c.file, c.mode);
  if (c.danglingLink) {
    std::filesystem::create_directories(std::filesystem::path(home.passwordPath()).parent_path());
    std::filesystem::create_symlink(home.passwordPath() + ".gone", home.passwordPath());
  }
  const std::string path = home.dataPath();
  const QString passwordFile = QString::fromStdString(home.passwordPath());
  Figure figure;
  figure.fault = std::string("password file: ") + c.name;
  figure.failures = figure.told = 0;

  ProgramRun first = home.runAnsweringMessages();
  ++figure.trials;
  EXPECT_FALSE(first.crashed) << first.log.toStdString();
  EXPECT_FALSE(first.timedOut) << first.log.toStdString();
  std::vector<ProgramRun> runs;
  if (c.password.empty()) {
    // Refused before data.mdb is touched, with a message that names the file.
    ++figure.failures;
    EXPECT_TRUE(first.exitedWithError()) << first.log.toStdString();
    EXPECT_FALSE(first.mainWindow);
    ASSERT_EQ(first.messages.size(), 1) << first.log.toStdString();
    EXPECT_TRUE(first.anyMessageHolds(passwordFile)) << first.log.toStdString();
    if (first.anyMessageHolds(passwordFile)) ++figure.told;
    EXPECT_FALSE(std::filesystem::exists(path)) << "data.mdb was made with a refused password";
  } else {
    // Creates data.mdb with the password, and opens it again the next time.
    EXPECT_TRUE(first.mainWindow) << first.log.toStdString();
    EXPECT_TRUE(first.messages.isEmpty()) << first.log.toStdString();
    ASSERT_TRUE(std::filesystem::exists(path));
    { EXPECT_NO_THROW(Database(path, c.password, Database::Create::Never)); }
    if (c.password != kDefaultPassword) {
      EXPECT_THROW(Database(path, kDefaultPassword, Database::Create::Never), DbError);
    }
    ProgramRun again = home.runAnsweringMessages();
    ++figure.trials;
    EXPECT_TRUE(again.mainWindow) << again.log.toStdString();
    EXPECT_TRUE(again.messages.isEmpty()) << again.log.toStdString();
    EXPECT_FALSE(again.crashed) << again.log.toStdString();
    runs.push_back(std::move(again));
  }
  runs.push_back(std::move(first));

  // The password in no output, message or file but its own setting file.
  // A refused password must not show either.
  const std::string secret =
      c.file ? c.file->substr(0, c.file->find('\n')) : std::string(kDefaultPassword);
  if (secret.empty()) return report(figure);
  int leaks = 0;
  for (const std::string& s : spellings(secret)) {
    for (const ProgramRun& r : runs) {
      EXPECT_FALSE(holds(r.output.toStdString(), s)) << "the program printed the password";
      for (const QString& m : r.messages) EXPECT_FALSE(holds(m.toStdString(), s)) << "a message shows the password";
      leaks += holds(r.output.toStdString(), s);
    }
    for (const QString& f : home.files()) {
      if (f == passwordFile) continue;
      const bool leaked = holds(bytesOf(f.toStdString()), s);
      EXPECT_FALSE(leaked) << f.toStdString() << " holds the password";
      leaks += leaked;
    }
  }
  figure.finding = std::to_string(leaks) + " outputs or files hold the password";
  report(figure);
}

INSTANTIATE_TEST_SUITE_P(Files, ReliabilityPassword, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hinoteku::reliability
