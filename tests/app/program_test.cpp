// Starts the real program under xvfb-run, from a directory of the test's own,
// and looks at what it leaves in data.mdb.
//
// Xvfb runs no window manager, so nothing would turn a click on a title bar's
// close button into WM_DELETE_WINDOW: the test sends that message itself, as
// a window manager does, so Qt runs the window's closeEvent. (xdotool's
// windowclose destroys the window without one, and windowkill cuts the
// connection; neither runs closeEvent.)

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/passwordfile.h"
#include "store/settings.h"
#include "support/dirstate.h"
#include "support/files.h"

namespace hinoteku {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWindowTimeout = 20s;
constexpr auto kExitTimeout = 10s;
const QString kMainTitle = QStringLiteral("^Hinoteku Ver1\\.00$");
const QString kMessageTitle = QStringLiteral("^メッセージ$");

using test::bytesOf;
using test::namesIn;

// The few calls of libxcb that send WM_DELETE_WINDOW, loaded at run time so
// that the test binary links nothing of X.
class XcbClient {
 public:
  XcbClient() {
    lib_ = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) return;
    connect_ = reinterpret_cast<Connect>(dlsym(lib_, "xcb_connect"));
    hasError_ = reinterpret_cast<HasError>(dlsym(lib_, "xcb_connection_has_error"));
    internAtom_ = reinterpret_cast<InternAtom>(dlsym(lib_, "xcb_intern_atom"));
    internAtomReply_ = reinterpret_cast<InternAtomReply>(dlsym(lib_, "xcb_intern_atom_reply"));
    sendEvent_ = reinterpret_cast<SendEvent>(dlsym(lib_, "xcb_send_event"));
    flush_ = reinterpret_cast<Flush>(dlsym(lib_, "xcb_flush"));
    disconnect_ = reinterpret_cast<Disconnect>(dlsym(lib_, "xcb_disconnect"));
  }
  ~XcbClient() {
    if (lib_ != nullptr) dlclose(lib_);
  }
  XcbClient(const XcbClient&) = delete;
  XcbClient& operator=(const XcbClient&) = delete;

  bool loaded() const {
    return connect_ && hasError_ && internAtom_ && internAtomReply_ && sendEvent_ && flush_ &&
           disconnect_;
  }

  // Asks the window to close, as a window manager does when its close button is pressed.
  bool sendDeleteWindow(const std::string& display, std::uint32_t window) {
    Connection* c = connect_(display.c_str(), nullptr);
    if (c == nullptr) return false;
    bool sent = false;
    if (hasError_(c) == 0) {
      const std::uint32_t protocols = atom(c, "WM_PROTOCOLS");
      const std::uint32_t del = atom(c, "WM_DELETE_WINDOW");
      if (protocols != 0 && del != 0) {
        ClientMessage ev{};
        ev.responseType = 33;  // XCB_CLIENT_MESSAGE
        ev.format = 32;
        ev.window = window;
        ev.type = protocols;
        ev.data32[0] = del;
        ev.data32[1] = 0;  // XCB_CURRENT_TIME
        sendEvent_(c, 0, window, 0, reinterpret_cast<const char*>(&ev));
        // A round trip, so the server has the event before the connection closes.
        sent = atom(c, "WM_DELETE_WINDOW") == del;
      }
    }
    disconnect_(c);
    return sent;
  }

 private:
  struct Connection;
  struct Cookie {
    unsigned int sequence;
  };
  struct AtomReply {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t atom;
  };
  struct ClientMessage {
    std::uint8_t responseType;
    std::uint8_t format;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t type;
    std::uint32_t data32[5];
  };
  static_assert(sizeof(ClientMessage) == 32, "an X event is 32 bytes");
  using Connect = Connection* (*)(const char*, int*);
  using HasError = int (*)(Connection*);
  using InternAtom = Cookie (*)(Connection*, std::uint8_t, std::uint16_t, const char*);
  using InternAtomReply = AtomReply* (*)(Connection*, Cookie, void**);
  using SendEvent = Cookie (*)(Connection*, std::uint8_t, std::uint32_t, std::uint32_t, const char*);
  using Flush = int (*)(Connection*);
  using Disconnect = void (*)(Connection*);

  std::uint32_t atom(Connection* c, const std::string& name) {
    AtomReply* reply = internAtomReply_(
        c, internAtom_(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (reply == nullptr) return 0;
    const std::uint32_t a = reply->atom;
    std::free(reply);
    return a;
  }

  void* lib_ = nullptr;
  Connect connect_ = nullptr;
  HasError hasError_ = nullptr;
  InternAtom internAtom_ = nullptr;
  InternAtomReply internAtomReply_ = nullptr;
  SendEvent sendEvent_ = nullptr;
  Flush flush_ = nullptr;
  Disconnect disconnect_ = nullptr;
};

// One run of the program under its own Xvfb. Everything it starts is in one
// process group, which the destructor ends, so no test leaves an X server or
// the program behind.
class ProgramRun {
 public:
  ProgramRun(const QString& program, const QProcessEnvironment& env, const QString& workDir) {
    process_.setProgram(QStringLiteral("xvfb-run"));
    process_.setArguments({QStringLiteral("-a"), QStringLiteral("-s"),
                           QStringLiteral("-ac -screen 0 1280x1024x24"), QStringLiteral("sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("printf 'DISPLAY=%s\\n' \"$DISPLAY\"; exec \"$0\""),
                           program});
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(workDir);
    process_.setChildProcessModifier([] { setsid(); });
  }

  ~ProgramRun() {
    if (process_.state() != QProcess::NotRunning) {
      ::kill(-static_cast<pid_t>(process_.processId()), SIGKILL);
      process_.waitForFinished(5000);
    }
  }

  // Starts it and learns its display; false with the reason in why.
  bool start(std::string& why) {
    process_.start();
    if (!process_.waitForStarted(5000)) {
      why = "xvfb-run did not start: " + process_.errorString().toStdString();
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kWindowTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.startsWith(QStringLiteral("DISPLAY="))) {
          display_ = line.mid(8).toStdString();
          return !display_.empty();
        }
        stdout_ += line + QLatin1Char('\n');
      }
      if (process_.state() == QProcess::NotRunning) break;
      process_.waitForReadyRead(100);
    }
    why = "no display from xvfb-run; it said: " + output();
    return false;
  }

  // The windows whose title matches, once at least one exists; empty after the timeout.
  std::vector<std::uint32_t> waitForWindows(const QString& titlePattern) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::uint32_t> ids = windows(titlePattern);
      if (!ids.empty()) return ids;
      if (process_.state() == QProcess::NotRunning) break;
      process_.waitForFinished(100);
    }
    return {};
  }

  std::vector<std::uint32_t> windows(const QString& titlePattern) {
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                             titlePattern});
    if (!search.waitForFinished(5000)) {
      search.kill();
      search.waitForFinished(1000);
      return {};
    }
    std::vector<std::uint32_t> ids;
    for (const QByteArray& line : search.readAllStandardOutput().split('\n')) {
      bool ok = false;
      const unsigned long id = line.trimmed().toULong(&ok);
      if (ok) ids.push_back(static_cast<std::uint32_t>(id));
    }
    return ids;
  }

  bool closeWindows(const std::vector<std::uint32_t>& ids) {
    XcbClient xcb;
    bool any = false;
    for (const std::uint32_t id : ids) any = xcb.sendDeleteWindow(display_, id) || any;
    return any;
  }

  // The exit status, or nothing when it was still running at the timeout.
  std::optional<int> waitForExit() {
    if (!process_.waitForFinished(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kExitTimeout).count()))) {
      return std::nullopt;
    }
    if (process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }

  std::string output() {
    return (stdout_ + QString::fromUtf8(process_.readAllStandardOutput()) +
            QString::fromUtf8(process_.readAllStandardError()))
        .toStdString();
  }

 private:
  QProcess process_;
  std::string display_;
  QString stdout_;
};

// The program copied into a directory of its own, with a home and a
// configuration directory of its own, so no real password file is read.
class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "xauth", "Xvfb", "xdotool"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
        GTEST_SKIP() << tool << " is missing; scripts/deps.sh --test installs it";
      }
    }
    if (!XcbClient().loaded()) GTEST_SKIP() << "libxcb.so.1 cannot be loaded";
    ASSERT_TRUE(root_.isValid());
    for (const char* d : {"program", "home", "config", "runtime"}) {
      ASSERT_TRUE(QDir(root_.path()).mkdir(QString::fromLatin1(d)));
    }
    ASSERT_EQ(chmod((root_.path() + "/runtime").toLocal8Bit().constData(), 0700), 0);
    ASSERT_TRUE(QFile::copy(QStringLiteral(HINOTEKU_PROGRAM), program()));
    ASSERT_TRUE(QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner));
  }

  QString program() const { return root_.path() + "/program/hinoteku"; }
  fs::path programDir() const { return fs::path((root_.path() + "/program").toStdString()); }
  fs::path dataFile() const { return programDir() / "data.mdb"; }
  fs::path passwordFile() const {
    return fs::path((root_.path() + "/config").toStdString()) / "hinoteku" / "hinoteku" / "password";
  }

  void writePasswordFile(const std::string& text, mode_t mode) {
    fs::create_directories(passwordFile().parent_path());
    {
      std::ofstream out(passwordFile(), std::ios::binary);
      out << text;
    }
    ASSERT_EQ(chmod(passwordFile().c_str(), mode), 0);
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root_.path() + "/home");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root_.path() + "/config");
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_.path() + "/runtime");
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
  }

  // Starts the program, waits for a window with the title, closes it as a
  // window manager would, and returns the exit status (-2: no such window
  // came; -3: it did not end).
  int runAndClose(const QString& titlePattern, std::string* output = nullptr) {
    // xvfb-run's own failures (5: its temporary directory would not go, 6:
    // an internal error) are statuses the program never gives; under a busy
    // parallel run they happen now and then, and the run is made again.
    // Each attempt starts from the files the first one found.
    const test::DirectoryState before(root_.path().toStdString());
    int status = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) before.restore();
      status = runAndCloseOnce(titlePattern, output);
      if (status != 5 && status != 6) break;
    }
    return status;
  }

  int runAndCloseOnce(const QString& titlePattern, std::string* output) {
    ProgramRun run(program(), environment(), root_.path() + "/home");
    std::string why;
    if (!run.start(why)) {
      ADD_FAILURE() << why;
      return -4;
    }
    const std::vector<std::uint32_t> ids = run.waitForWindows(titlePattern);
    if (ids.empty()) {
      ADD_FAILURE() << "no window titled " << titlePattern.toStdString() << " appeared; the run said: "
                    << run.output();
      return -2;
    }
    EXPECT_TRUE(run.closeWindows(ids)) << "WM_DELETE_WINDOW could not be sent";
    const std::optional<int> status = run.waitForExit();
    if (output != nullptr) *output = run.output();
    if (!status) {
      ADD_FAILURE() << "the program did not end after its window was closed: " << run.output();
      return -3;
    }
    return *status;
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

  QTemporaryDir root_;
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
    settings::unloadset(db, {{"s2h", "5010"}, {"s2l", "1500"}, {"s2t", "750"}});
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
    settings::unloadset(db, {{"s2h", "5010"}});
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

TEST_F(RealProgram, PasswordFileOthersCanReadExitsWithStatus2AndCreatesNothing) {
  writePasswordFile("Secret1234\n", 0644);
  std::string output;
  EXPECT_EQ(runAndClose(kMessageTitle, &output), 2);
  EXPECT_FALSE(fs::exists(dataFile())) << "data.mdb was created with a refused password file";
  EXPECT_EQ(output.find("Secret1234"), std::string::npos) << "the password was printed";
}

}  // namespace
}  // namespace hinoteku
