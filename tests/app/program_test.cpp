// Starts the real program under xvfb-run, from a directory of the test's own,
// and looks at what it leaves in data.mdb. Its windows are closed as a window
// manager's close button closes them, so the window's closeEvent runs.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/database.h"
#include "store/passwordfile.h"
#include "store/settings.h"
#include "support/bookcalls.h"
#include "support/files.h"
#include "support/program.h"

namespace hinoteku {
namespace {

namespace fs = std::filesystem;

const QString kMainTitle = test::kMainWindowTitle;
const QString kMessageTitle = test::kMessageBoxTitle;

using test::bytesOf;
using test::namesIn;

// The program copied into a directory of its own, with a home and a
// configuration directory of its own, so no real password file is read.
class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = test::missingTools(false)) GTEST_SKIP() << *missing;
  }

  fs::path programDir() const { return fs::path(home_.bin().toStdString()); }
  fs::path dataFile() const { return home_.dataPath(); }
  fs::path passwordFile() const { return home_.passwordPath(); }

  void writePasswordFile(const std::string& text, mode_t mode) { home_.writePassword(text, mode); }

  // Starts the program, waits for a window with the title, closes it as a
  // window manager would, and returns the exit status (-2: no such window
  // came; -3: it did not end; -4: it did not start).
  int runAndClose(const QString& titlePattern, std::string* output = nullptr) {
    const test::ProgramRun run = home_.runAndClose(titlePattern);
    if (output != nullptr) *output = run.output.toStdString();
    if (!run.started) {
      ADD_FAILURE() << "the program did not start: " << run.log.toStdString();
      return -4;
    }
    if (!run.closeSent) {
      ADD_FAILURE() << "no window titled " << titlePattern.toStdString() << " appeared; the run said: "
                    << run.log.toStdString();
      return -2;
    }
    if (run.timedOut) {
      ADD_FAILURE() << "the program did not end after its window was closed: " << run.log.toStdString();
      return -3;
    }
    return run.status;
  }

// Runs the sqlcipher command-line client on data.mdb; its exit status and output.
  std::pair<int, std::string> sqlcipherClient(const QString& sql) {
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("sqlcipher"), {QString::fromStdString(dataFile().string())});
    if (!client.waitForStarted(5000)) return {-1, "sqlcipher did not start"};
    client.write(sql.toUtf8());
    client.closeWriteChannel();
    if (!client.waitForFinished(10000)) {
      client.kill();
      client.waitForFinished(1000);
      return {-1, "sqlcipher did not finish"};
    }
    return {client.exitCode(), QString::fromUtf8(client.readAll()).toStdString()};
  }

  test::ProgramHome home_;
};

TEST_F(RealProgram, CreatesAnEncryptedDataFileThatTheDefaultPasswordOpens) {
  if (QStandardPaths::findExecutable(QStringLiteral("sqlcipher")).isEmpty()) {
    GTEST_SKIP() << "the sqlcipher client is missing; scripts/deps.sh --test installs it";
  }
  ASSERT_EQ(runAndClose(kMainTitle), 0);
  ASSERT_TRUE(fs::is_regular_file(dataFile()));
  EXPECT_EQ(namesIn(programDir()), (std::set<std::string>{"data.mdb", "hinoteku"}))
      << "the program left other files beside itself";
  EXPECT_FALSE(fs::exists(passwordFile())) << "the program wrote a password file";
  EXPECT_NE(bytesOf(dataFile()).substr(0, 15), "SQLite format 3") << "data.mdb is not encrypted";

  const auto [keyedStatus, keyed] = sqlcipherClient(QStringLiteral(
      "PRAGMA key='Tq7mRb2Xk5';\n"
      "SELECT 'tables=' || count(*) FROM sqlite_master WHERE name IN ('スケジュール', 'パラム');\n"));
  EXPECT_EQ(keyedStatus, 0) << keyed;
  EXPECT_NE(keyed.find("tables=2"), std::string::npos) << keyed;

  const auto [bareStatus, bare] =
      sqlcipherClient(QStringLiteral("SELECT 'tables=' || count(*) FROM sqlite_master;\n"));
  EXPECT_EQ(bare.find("tables="), std::string::npos) << "read without the password: " << bare;
  EXPECT_NE(bare.find("not a database"), std::string::npos) << bare;

  const auto [wrongStatus, wrong] = sqlcipherClient(QStringLiteral(
      "PRAGMA key='Tq7mRb2Xk6';\nSELECT 'tables=' || count(*) FROM sqlite_master;\n"));
  EXPECT_EQ(wrong.find("tables="), std::string::npos) << "read with a wrong password: " << wrong;
}

TEST_F(RealProgram, UsesThePasswordFromItsOwnConfigurationDirectory) {
  const std::string password = "日程 帳の合言葉 42";
  writePasswordFile(password + "\n", 0600);
  ASSERT_EQ(runAndClose(kMainTitle), 0);
  ASSERT_TRUE(fs::is_regular_file(dataFile()));
  EXPECT_THROW(Database(dataFile().string(), kDefaultPassword, Database::Create::Never), DbError);
  Database db(dataFile().string(), password, Database::Create::Never);
  EXPECT_TRUE(settings::lookup(db, "s2h").has_value());
}

TEST_F(RealProgram, ClosingTheWindowStoresItsGeometry) {
  ASSERT_EQ(runAndClose(kMainTitle), 0);
  {
    Database db(dataFile().string(), kDefaultPassword, Database::Create::Never);
    // A first start opens at 0, 0 with the design height (3135 client + 510 frame).
    EXPECT_EQ(settings::lookup(db, "s2h"), "3645");
    EXPECT_EQ(settings::lookup(db, "s2l"), "0");
    EXPECT_EQ(settings::lookup(db, "s2t"), "0");
    // Whole pixels (15 twips each), so the values come back exactly.
    test::unloadset(db, {{"s2h", "5010"}, {"s2l", "1500"}, {"s2t", "750"}});
  }
  // The next start restores them, and the next close stores them again.
  ASSERT_EQ(runAndClose(kMainTitle), 0);
  Database db(dataFile().string(), kDefaultPassword, Database::Create::Never);
  EXPECT_EQ(settings::lookup(db, "s2h"), "5010");
  EXPECT_EQ(settings::lookup(db, "s2l"), "1500");
  EXPECT_EQ(settings::lookup(db, "s2t"), "750");
}

// What a refused data.mdb leaves: the same bytes and no files beside it.
struct Refusal {
  const char* name;
  std::string (*make)(const fs::path& file);
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::string randomBytes(const fs::path& file) {
  std::mt19937 gen(20040406);
  std::string garbage(8192, '\0');
  for (char& c : garbage) c = static_cast<char>(gen() & 0xff);
  std::ofstream(file, std::ios::binary) << garbage;
  return garbage;
}

std::string keyedWithAnotherPassword(const fs::path& file) {
  {
    Database db(file.string(), "Another123");
    test::unloadset(db, {{"s2h", "5010"}});
  }
  return bytesOf(file);
}

// SQLite reads a 0-byte file as a database without tables.
std::string emptyFile(const fs::path& file) {
  std::ofstream(file, std::ios::binary).flush();
  return {};
}

class RefusedDataFile : public RealProgram, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedDataFile, ExitsWithStatus1AndLeavesTheFile) {
  const std::string before = GetParam().make(dataFile());
  const auto namesBefore = namesIn(programDir());
  // The message box that names the file is the only window; closing it ends the program.
  EXPECT_EQ(runAndClose(kMessageTitle), 1);
  EXPECT_TRUE(bytesOf(dataFile()) == before) << "data.mdb changed";
  EXPECT_EQ(namesIn(programDir()), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(RealProgram, RefusedDataFile,
                         ::testing::Values(Refusal{"RandomBytes", randomBytes},
                                           Refusal{"WrongPassword", keyedWithAnotherPassword},
                                           Refusal{"EmptyFile", emptyFile}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window's title is the same whatever locale the program starts in, a
// minimal system's none included: in _NET_WM_NAME, which window managers
// read, and in WM_NAME, which older tools read by its type.
struct Locale {
  const char* name;
  std::vector<std::pair<QString, std::optional<QString>>> environment;
};

void PrintTo(const Locale& locale, std::ostream* os) { *os << locale.name; }

class WindowTitle : public RealProgram, public ::testing::WithParamInterface<Locale> {};

TEST_P(WindowTitle, IsTheSameWhateverTheLocale) {
  if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) GTEST_SKIP() << "no xprop (x11-utils)";
  randomBytes(dataFile());
  test::RunOptions options;
  options.environment = {{QStringLiteral("LANG"), std::nullopt},     {QStringLiteral("LANGUAGE"), std::nullopt},
                         {QStringLiteral("LC_ALL"), std::nullopt},   {QStringLiteral("LC_CTYPE"), std::nullopt},
                         {QStringLiteral("LC_MESSAGES"), std::nullopt}};
  for (const auto& variable : GetParam().environment) options.environment.push_back(variable);
  std::optional<QByteArray> net, old;
  const test::ProgramRun run = home_.run(
      [&](test::RunningProgram& program) {
        const auto boxes = program.waitForWindows(kMessageTitle);
        if (boxes.empty()) return;
        const QString id = QString::number(boxes.front());
        // Decoded as a UTF-8 desktop decodes it, whatever this test runs in.
        const auto xprop = [&](const char* property) {
          return program.tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("-notype"),
                                                        QString::fromLatin1(property)});
        };
        net = xprop("_NET_WM_NAME");
        old = xprop("WM_NAME");
        program.close(test::Close::DeleteWindow, kMessageTitle);
        program.waitForExit(std::chrono::seconds(30));
      },
      options);
  ASSERT_TRUE(net && old) << "no message box came: " << run.log.toStdString();
  EXPECT_EQ(net->trimmed().toStdString(), "_NET_WM_NAME = \"メッセージ\"");
  EXPECT_EQ(old->trimmed().toStdString(), "WM_NAME = \"メッセージ\"") << "the title as older tools read it";
}

INSTANTIATE_TEST_SUITE_P(RealProgram, WindowTitle,
                         ::testing::Values(Locale{"NoLocaleSet", {}},
                                           Locale{"CUtf8", {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}}},
                                           Locale{"PosixEverywhere", {{QStringLiteral("LC_ALL"), QStringLiteral("C")}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealProgram, PasswordFileOthersCanReadExitsWithStatus2AndCreatesNothing) {
  writePasswordFile("Secret1234\n", 0644);
  std::string output;
  EXPECT_EQ(runAndClose(kMessageTitle, &output), 2);
  EXPECT_FALSE(fs::exists(dataFile())) << "data.mdb was created with a refused password file";
  EXPECT_EQ(output.find("Secret1234"), std::string::npos) << "the password was printed";
}

}  // namespace
}  // namespace hinoteku
