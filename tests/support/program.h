#pragma once

// The real program, started as a person's machine starts it: a copy in a
// directory of its own with data.mdb beside it, a home of its own, a private
// X server from xvfb-run. A test prepares a ProgramHome, runs the program
// with one of its run functions, and reads how the run ended.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hinoteku::test {

inline const QString kMainWindowTitle = QStringLiteral("^Hinoteku Ver1\\.00$");
inline const QString kMessageBoxTitle = QStringLiteral("^メッセージ$");

// How a test ends the program: as a window manager's close button does
// (WM_DELETE_WINDOW, so the window's closeEvent runs), or with a signal.
enum class Close { DeleteWindow, Terminate, Kill };

// How one run of the program ended.
struct ProgramRun {
  int status = -1;          // exit status; 128 + N when ended by signal N; -1 when it never ended
  bool started = false;     // xvfb-run gave it a display and it ran
  bool timedOut = false;    // still running at the end of its time, and killed
  bool terminated = false;  // ended by a signal the harness sent (Close::Terminate or Kill)
  bool crashed = false;     // ended by a signal that the harness did not send
  bool closeSent = false;   // a window it waited for came and was asked to close
  bool mainWindow = false;  // the main window was seen
  QStringList messages;     // what each message box said, as the accessibility bus reads it
  QByteArray output;        // what the program wrote on stdout and stderr
  QString log;              // what happened, for the failure messages of the tests

  bool exitedWithError() const { return !crashed && !timedOut && !terminated && status > 0; }
  bool anyMessageHolds(const QString& text) const;
};

// What a run asks for besides the defaults.
struct RunOptions {
  QStringList arguments;       // the program's command line
  bool readMessages = false;   // a session bus with the accessibility bus, to read message boxes
  // Variables set for the program, or removed where no value is given.
  std::vector<std::pair<QString, std::optional<QString>>> environment;
};

// The tools a run needs that this machine lacks, as a reason to skip; nothing when all are there.
std::optional<std::string> missingTools(bool readMessages);

// One live run, handed to the function that drives it. Each call waits at
// most its limit and says what it found; none fails a test by itself.
class RunningProgram {
 public:
  static constexpr std::chrono::milliseconds kWindowLimit{20000};

  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  QString display() const { return display_; }
  bool running();

  // The visible windows whose title matches, now.
  std::vector<std::uint32_t> windows(const QString& titlePattern);
  // The same, once at least one is there; empty when none came within the limit or the program ended.
  std::vector<std::uint32_t> waitForWindows(const QString& titlePattern,
                                            std::chrono::milliseconds limit = kWindowLimit);
  // Ends the program as asked: DeleteWindow goes to every visible window whose title matches.
  bool close(Close how, const QString& titlePattern = kMainWindowTitle);
  // Waits for the program to end; false when it still runs after limit.
  bool waitForExit(std::chrono::milliseconds limit);

  // Runs xdotool with args on the program's display; its output, or nothing when it failed.
  std::optional<QByteArray> xdotool(const QStringList& args);
  // Runs a tool on the program's display and session bus, as the program's user, in a UTF-8
  // locale; its output, or nothing when it failed.
  std::optional<QByteArray> tool(const QString& program, const QStringList& args);
  // Every text the accessibility bus shows of the program's windows, one per line
  // (only with RunOptions::readMessages).
  QString accessibleTexts();

  // Starts the program once more on the same display with the same home, as
  // a person starting it again would; the caller waits for it and ends it.
  std::unique_ptr<QProcess> startAgain(const QStringList& arguments);

  ProgramRun& result() { return result_; }

 private:
  friend class ProgramHome;
  RunningProgram(const QStringList& command, const QProcessEnvironment& env, const QString& workDir,
                 const QString& outDir, const std::optional<std::pair<uid_t, gid_t>>& user);
  bool start();
  void finish();
  void readLines();
  void walk(const QString& a11y, const QString& bus, const QString& path, int depth, QStringList& texts);

  QProcess process_;
  QString program_;
  QString outDir_;
  std::optional<std::pair<uid_t, gid_t>> user_;
  QString display_, bus_;
  pid_t pid_ = 0;
  std::optional<int> status_;
  bool noDisplay_ = false;
  ProgramRun result_;
};

// A directory laid out as a person's machine: the program in bin/ with
// data.mdb beside it, a home with its configuration directory, a runtime
// directory; HOME and XDG_* point there and nothing else of the real home is read.
class ProgramHome {
 public:
  ProgramHome();

  QString path(const QString& sub) const { return dir_.path() + QLatin1Char('/') + sub; }
  QString bin() const { return path(QStringLiteral("bin")); }
  std::string dataPath() const { return path(QStringLiteral("bin/data.mdb")).toStdString(); }
  std::string passwordPath() const {
    return path(QStringLiteral("home/.config/hinoteku/hinoteku/password")).toStdString();
  }
  void writePassword(const std::string& text, mode_t mode) const;

  // Runs the program as another user from now on, and hands the home and runtime directories to it.
  void giveTo(uid_t uid, gid_t gid);

  // Every regular file under the directory but the program itself.
  QStringList files() const;

  // Starts the program under xvfb-run and hands it to drive; when drive
  // returns, a program still running is killed and the run counts as timed
  // out. A start that xvfb-run fails (no display, a display that does not
  // answer) is made again from the files as they were before the first one.
  ProgramRun run(const std::function<void(RunningProgram&)>& drive, const RunOptions& options = {});

  // Waits for a window titled so, closes it as asked and waits for the end.
  ProgramRun runAndClose(const QString& titlePattern, Close how = Close::DeleteWindow,
                         const RunOptions& options = {});

  // Runs it as a person at the screen would: every message box is read and
  // answered with Return; a main window that stays up with no message box
  // for two seconds is ended with SIGTERM; after seconds it is killed.
  ProgramRun runAnsweringMessages(int seconds = 40);

 private:
  QProcessEnvironment environment(const RunOptions& options) const;

  QTemporaryDir dir_;
  int runs_ = 0;
  std::optional<std::pair<uid_t, gid_t>> user_;
};

}  // namespace hinoteku::test
