#pragma once

// The real program run on a private X server and read through the
// accessibility bus, from a directory laid out as a person's machine.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/dirstate.h"
#include "support/files.h"

namespace hinoteku::reliability {

using test::bytesOf;
using test::writeBytes;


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
  ProgramRun runOnce(int seconds);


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
