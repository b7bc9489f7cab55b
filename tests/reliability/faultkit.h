#pragma once

// What the fault-injection tests share: how many trials to run, child
// processes that use only the store's plain functions, a census of the stored
// entries, the figures that scripts/reliability.sh prints, and the real
// program run on a private X server.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlcipher/sqlite3.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "editor/entryform.h"
#include "store/database.h"
#include "store/schedule.h"
#include "support/dirstate.h"
#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku::reliability {

using test::kTestPassword;

// Trials per test: a handful by default, as many as HINOTEKU_TRIALS asks for
// in the long runs of scripts/reliability.sh.
inline int trials(int ordinary) {
  bool ok = false;
  const int n = qEnvironmentVariable("HINOTEKU_TRIALS").toInt(&ok);
  return ok && n > 0 ? n : ordinary;
}

// The long runs also take the larger shapes of each fault (a whole year's entry).
inline bool longRun() { return trials(0) >= 50; }

// One row of the figures table. A count of -1 was not measured by this test.
struct Figure {
  std::string fault;
  int trials = 0;
  int lost = 0;          // entries that had been saved and are gone
  int halfWritten = 0;   // entries or settings left with only part of their rows
  int filesChanged = -1; // files that differ from what they were before the fault
  int failures = -1;     // failures a person had to be told of
  int told = -1;         // of those, the ones told in a message box
  std::string finding;
};

// Appends the figure to the file named by HINOTEKU_FIGURES, when there is one.
inline void report(const Figure& f) {
  const QString file = qEnvironmentVariable("HINOTEKU_FIGURES");
  if (file.isEmpty()) return;
  std::ofstream out(file.toStdString(), std::ios::app);
  out << f.fault << '\t' << f.trials << '\t' << f.lost << '\t' << f.halfWritten << '\t'
      << f.filesChanged << '\t' << f.failures << '\t' << f.told << '\t' << f.finding << '\n';
}

// ---------------------------------------------------------------------------
// Files

using test::bytesOf;
using test::writeBytes;

inline bool holds(const std::string& haystack, const std::string& needle) {
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Entries

// An entry as the editor's own validation makes it: from 1 March 2024 10:00,
// over the given number of days, to 17:30 on the last.
inline EntryToSave validatedEntry(int days, const QString& text, const QString& notes = {}) {
  using namespace std::chrono;
  const year_month_day first{2024y / March / 1};
  const year_month_day last{sys_days{first} + std::chrono::days{days - 1}};
  auto two = [](unsigned n) { return QString::asprintf("%02u", n); };
  EditorFields f;
  f.date = {QStringLiteral("2024"), two(3), two(1), QString::number(int(last.year())),
            two(unsigned(last.month())), two(unsigned(last.day()))};
  f.time = {QStringLiteral("10"), QStringLiteral("00"), QStringLiteral("17"), QStringLiteral("30")};
  f.text = text;
  f.notes = notes;
  auto checked = validateEntry(f);
  if (const auto* message = std::get_if<QString>(&checked)) {
    throw std::runtime_error("the editor refused the entry: " + message->toStdString());
  }
  return std::get<EntryToSave>(std::move(checked));
}

// Stored rows by entry text, for the texts that begin with prefix.
inline std::map<std::string, int> rowsByText(Database& db, const std::string& prefix) {
  Statement stmt(db,
                 "SELECT スケジュール, count(*) FROM スケジュール "
                 "WHERE substr(スケジュール, 1, length(?1)) = ?1 GROUP BY スケジュール;");
  stmt.bind(1, prefix);
  std::map<std::string, int> rows;
  while (stmt.step()) rows[stmt.text(0)] = int(stmt.integer(1));
  return rows;
}

// What PRAGMA integrity_check says, its lines joined.
inline std::string integrityOf(Database& db) {
  Statement stmt(db, "PRAGMA integrity_check;");
  std::string all;
  while (stmt.step()) all += (all.empty() ? "" : "\n") + stmt.text(0);
  return all;
}

// Every stored row of both tables and of the ID counter, to compare before and after.
inline std::vector<std::string> snapshot(Database& db) {
  std::vector<std::string> out;
  {
    Statement stmt(db,
                   "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
                   "ORDER BY ID;");
    while (stmt.step()) {
      std::string row = "S";
      for (int c = 0; c < 7; ++c) row += "|" + stmt.text(c);
      out.push_back(row);
    }
  }
  {
    Statement stmt(db, "SELECT 項目, 値 FROM パラム ORDER BY 項目;");
    while (stmt.step()) out.push_back("P|" + stmt.text(0) + "|" + stmt.text(1));
  }
  {
    Statement stmt(db, "SELECT name, seq FROM sqlite_sequence ORDER BY name;");
    while (stmt.step()) out.push_back("Q|" + stmt.text(0) + "|" + stmt.text(1));
  }
  return out;
}

inline std::int64_t pragmaNumber(Database& db, const std::string& pragma) {
  Statement stmt(db, "PRAGMA " + pragma + ";");
  return stmt.step() ? stmt.integer(0) : -1;
}

// ---------------------------------------------------------------------------
// Child processes

// Runs body in a child process. The child touches no Qt: it uses only the
// store's plain functions on a connection of its own, and ends with _exit so
// that nothing of Qt or of the test framework runs down there. It dies with
// the test.
inline pid_t spawn(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(99);
    int rc = 98;
    try {
      rc = body();
    } catch (...) {
      rc = 97;
    }
    _exit(rc);
  }
  return pid;
}

struct ChildEnd {
  bool exited = false;
  int code = -1;
  int signal = 0;
  bool timedOut = false;
};

// Waits for the child at most limit; a child still running then is killed.
inline ChildEnd waitFor(pid_t pid, std::chrono::milliseconds limit) {
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return end;
    if (std::chrono::steady_clock::now() >= deadline) {
      end.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

// A pipe from child to parent.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("no pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void send(const std::string& line) const {
    const std::string all = line + "\n";
    std::size_t done = 0;
    while (done < all.size()) {
      const ssize_t n = ::write(write, all.data() + done, all.size() - done);
      if (n <= 0) return;
      done += std::size_t(n);
    }
  }
  // Waits at most limit for the next line; nothing when none came.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{read, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(read, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, std::size_t(n));
    }
  }

  // Everything until every writer has closed its end; the parent closes its
  // own write end first.
  std::vector<std::string> drain() {
    closeWrite();
    std::string all = std::move(pending_);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(read, buf, sizeof buf);
      if (n > 0) {
        all.append(buf, std::size_t(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    // A line cut off by a kill has no newline and is not counted.
    for (std::size_t nl; (nl = all.find('\n', from)) != std::string::npos; from = nl + 1) {
      lines.push_back(all.substr(from, nl - from));
    }
    return lines;
  }

 private:
  std::string pending_;
};

// ---------------------------------------------------------------------------
// The real program

struct ProgramRun {
  int status = -1;          // exit status; 128 + N when ended by signal N
  bool crashed = false;     // ended by a signal that the harness did not send
  bool timedOut = false;    // still running at the end of its time
  bool mainWindow = false;  // the main window was shown
  bool terminated = false;  // ran on with its main window and was ended by SIGTERM
  QStringList messages;     // what each message box said, as the accessibility bus reads it
  QByteArray output;        // what the program wrote on stdout and stderr
  QString log;              // for the failure messages of the tests

  bool exitedWithError() const { return !crashed && !timedOut && !terminated && status > 0; }
  bool anyMessageHolds(const QString& text) const {
    for (const QString& m : messages) {
      if (m.contains(text)) return true;
    }
    return false;
  }
};

// A directory laid out as a person's machine: the program with data.mdb
// beside it, a home with its configuration directory, a runtime directory.
class ProgramHome {
 public:
  ProgramHome() {
    if (!dir_.isValid()) throw std::runtime_error("no temporary directory");
    // Another user may have to find the way in.
    chmod(dir_.path().toLocal8Bit().constData(), 0755);
    for (const char* sub : {"bin", "home", "home/.config", "home/.cache", "home/.local/share", "run"}) {
      QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
    }
    chmod(path("run").toLocal8Bit().constData(), 0700);
    const QString program = QStringLiteral(HINOTEKU_PROGRAM);
    const QString copy = path("bin/hinoteku");
    // A hard link when the build tree is on the same disk; a copy otherwise.
    if (link(program.toLocal8Bit().constData(), copy.toLocal8Bit().constData()) != 0) {
      QFile::copy(program, copy);
    }
  }

  QString path(const QString& sub) const { return dir_.path() + QLatin1Char('/') + sub; }
  QString bin() const { return path(QStringLiteral("bin")); }
  std::string dataPath() const { return path(QStringLiteral("bin/data.mdb")).toStdString(); }
  std::string passwordPath() const {
    return path(QStringLiteral("home/.config/hinoteku/hinoteku/password")).toStdString();
  }

  void writePassword(const std::string& text, mode_t mode) const {
    const std::string file = passwordPath();
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    writeBytes(file, text);
    chmod(file.c_str(), mode);
  }

  // Hands the home and runtime directories to another user.
  void giveTo(uid_t uid, gid_t gid) const {
    for (const QString& sub : {QStringLiteral("home"), QStringLiteral("run")}) {
      chownAll(path(sub), uid, gid);
    }
    asUid_ = uid;
    asGid_ = gid;
    otherUser_ = true;
  }

  // What a run needs from the machine, or why it cannot run.
  static std::optional<std::string> missingTools() {
    std::string missing;
    for (const char* tool : {"bash", "Xvfb", "xdotool", "dbus-run-session", "gdbus"}) {
      if (onPath(tool).isEmpty()) missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))) {
      missing += std::string(missing.empty() ? "" : ", ") + "at-spi2-core";
    }
    if (missing.empty()) return std::nullopt;
    return "the program runs under Xvfb and is read through the accessibility bus; missing: " +
           missing + " (scripts/deps.sh --test installs them)";
  }

  // Runs the program until it exits, answering every message box with Return.
  // A run whose X server went away under it is run again, from the files
  // the first attempt found.
  ProgramRun run(int seconds = 40) {
    const test::DirectoryState before(dir_.path().toStdString());
    ProgramRun result;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) before.restore();
      result = runOnce(seconds);
      if (!result.output.contains("could not connect to display")) break;
    }
    return result;
  }

 private:
  ProgramRun runOnce(int seconds) {
    ProgramRun result;
    const QString out = path(QStringLiteral("out.%1").arg(++runs_));
    QDir().mkpath(out);
    if (otherUser_) chownAll(out, asUid_, asGid_);
    QString driver = QString::fromStdString(
        (std::filesystem::path(__FILE__).parent_path() / "drive_program.sh").string());
    if (otherUser_) {
      // The other user may not reach the source tree (a clone in a private
      // temporary directory), so the driver runs from a copy of its own.
      const QString copy = out + QStringLiteral("/drive_program.sh");
      QFile::remove(copy);
      QFile::copy(driver, copy);
      chmod(copy.toLocal8Bit().constData(), 0755);
      driver = copy;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                             "QT_QPA_PLATFORM", "XDG_CONFIG_DIRS"}) {
      env.remove(QString::fromLatin1(gone));
    }
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("home/.cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(bin());
    QStringList args = {driver, out, QString::number(seconds), path(QStringLiteral("bin/hinoteku"))};
    if (otherUser_ && getuid() == 0) {
      args = QStringList{QStringLiteral("--reuid=%1").arg(asUid_), QStringLiteral("--regid=%1").arg(asGid_),
                         QStringLiteral("--clear-groups"), QStringLiteral("bash")} +
             args;
      process.start(QStringLiteral("setpriv"), args);
    } else {
      process.start(QStringLiteral("bash"), args);
    }
    if (!process.waitForFinished((seconds + 30) * 1000)) {
      process.kill();
      process.waitForFinished(5000);
      result.timedOut = true;
    }
    result.log = QString::fromLocal8Bit(process.readAllStandardError());

    auto exists = [&](const char* name) { return QFile::exists(out + QLatin1Char('/') + QLatin1String(name)); };
    auto read = [&](const QString& name) {
      QFile f(out + QLatin1Char('/') + name);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    bool ok = false;
    result.status = QString::fromLatin1(read(QStringLiteral("status"))).trimmed().toInt(&ok);
    if (!ok) result.status = -1;
    result.timedOut = result.timedOut || exists("timeout") || !ok;
    result.mainWindow = exists("mainwindow");
    result.terminated = exists("terminated");
    result.crashed = ok && result.status >= 128 && !result.terminated && !result.timedOut;
    for (int n = 0; exists(QStringLiteral("message.%1").arg(n).toLatin1().constData()); ++n) {
      result.messages << QString::fromUtf8(read(QStringLiteral("message.%1").arg(n)));
    }
    result.output = read(QStringLiteral("stdout")) + read(QStringLiteral("stderr"));
    result.log += QStringLiteral("\nstatus %1, %2 message box(es)%3%4%5\n")
                      .arg(result.status)
                      .arg(result.messages.size())
                      .arg(result.mainWindow ? QStringLiteral(", main window shown") : QString())
                      .arg(result.terminated ? QStringLiteral(", ended by the harness") : QString())
                      .arg(result.timedOut ? QStringLiteral(", timed out") : QString());
    for (const QString& m : result.messages) result.log += QStringLiteral("box: ") + m + QLatin1Char('\n');
    result.log += QStringLiteral("program output: ") + QString::fromLocal8Bit(result.output);
    return result;
  }

 public:
  // Every regular file under the home, except the program itself, by path.
  QStringList files() const {
    QStringList all;
    QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString f = it.next();
      if (f != path(QStringLiteral("bin/hinoteku"))) all << f;
    }
    return all;
  }

 private:
  static QString onPath(const char* tool) {
    for (const QString& dir : qEnvironmentVariable("PATH").split(QLatin1Char(':'))) {
      const QString candidate = dir + QLatin1Char('/') + QLatin1String(tool);
      if (QFileInfo(candidate).isExecutable()) return candidate;
    }
    return {};
  }

  static void chownAll(const QString& root, uid_t uid, gid_t gid) {
    if (chown(root.toLocal8Bit().constData(), uid, gid) != 0) return;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      if (chown(it.next().toLocal8Bit().constData(), uid, gid) != 0) return;
    }
  }

  QTemporaryDir dir_;
  int runs_ = 0;
  mutable bool otherUser_ = false;
  mutable uid_t asUid_ = 0;
  mutable gid_t asGid_ = 0;
};

}  // namespace hinoteku::reliability
