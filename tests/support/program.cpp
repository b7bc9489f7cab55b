/*
 * Runs the real program on a virtual X display in a temporary home, drives it from outside and
 * gathers what it did. A shell wrapper inside xvfb-run prints the display, the bus, the PID and at
 * last the exit status; these lines feed the state that every later step depends on. A run takes a
 * snapshot of the home, starts the wrapper, hands the running program to a callback and then
 * finishes it. When the display failed, the home is put back and the run is made again, three
 * attempts at most.
 */
#include "support/program.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/dirstate.h"
#include "support/files.h"
#include "support/xcbclient.h"

namespace hinoteku::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Qt's wait functions take a negative time as no limit, so a deadline already past has to become
// 0.
int ms(std::chrono::milliseconds d) { return int(std::max<std::int64_t>(0, d.count())); }

// Runs inside xvfb-run. The program's own output goes to files so that this
// wrapper's lines are the only ones on the pipe; the wrapper outlives the
// program to report its status, which xvfb-run's own clean-up could
// otherwise replace. A display that does not answer is reported before the
// program could meet it, so that the start can be made again.
const QString kWrapper = QStringLiteral(R"(out="$1"; shift
if ! xdotool getdisplaygeometry >/dev/null 2>&1; then echo nodisplay; exit 0; fi
"$@" >"$out/stdout" 2>"$out/stderr" </dev/null &
pid=$!
echo "display=$DISPLAY"
echo "bus=${DBUS_SESSION_BUS_ADDRESS:-}"
echo "pid=$pid"
wait "$pid"
echo "status=$?"
)");

QString onPath(const char* tool) { return QStandardPaths::findExecutable(QString::fromLatin1(tool)); }

void chownAll(const QString& root, uid_t uid, gid_t gid) {
  // The iterator below gives only what lies under root, so root itself is changed here.
  if (chown(root.toLocal8Bit().constData(), uid, gid) != 0) return;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    if (chown(it.next().toLocal8Bit().constData(), uid, gid) != 0) return;
  }
}

QStringList asUser(const std::optional<std::pair<uid_t, gid_t>>& user, const QStringList& command) {
  // Only root can take on another user; without that right the command runs as the tests' own
  // user.
  if (!user || getuid() != 0) return command;
  return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user->first),
                     QStringLiteral("--regid=%1").arg(user->second), QStringLiteral("--clear-groups")} +
         command;
}

// gdbus prints a string as GVariant text: quoted, with C escapes.
QString unquoted(QString text) {
  text = text.trimmed();
  // A property comes wrapped in a variant: (<'Save'>,) loses two characters in front and three
  // behind, which leaves 'Save'.
  if (text.startsWith(QStringLiteral("(<")) && text.endsWith(QStringLiteral(">,)"))) {
    text = text.mid(2, text.size() - 5);
  } else if (text.startsWith(QLatin1Char('(')) && text.endsWith(QStringLiteral(",)"))) {
    // A plain string reply has no variant: ('Save',) loses one character in front and two behind.
    text = text.mid(1, text.size() - 3);
  }
  // A reply that is not a quoted string gives an empty text, which walk leaves out.
  if (text.size() < 2 || (text.front() != QLatin1Char('\'') && text.front() != QLatin1Char('"'))) return {};
  text = text.mid(1, text.size() - 2);
  QString plain;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const QChar c = text[++i];
    if (c == QLatin1Char('n')) plain += QLatin1Char('\n');
    else if (c == QLatin1Char('t')) plain += QLatin1Char('\t');
    else if (c == QLatin1Char('r')) plain += QLatin1Char('\r');
    else if (c == QLatin1Char('u') || c == QLatin1Char('U')) {
      const int digits = c == QLatin1Char('u') ? 4 : 8;
      bool ok = false;
      const char32_t code = text.mid(i + 1, digits).toUInt(&ok, 16);
      if (ok) {
        plain += QString::fromUcs4(&code, 1);
        i += digits;
      }
    } else {
      // An escaped quote or backslash stands for itself.
      plain += c;
    }
  }
  return plain;
}

}  // namespace

bool ProgramRun::anyMessageHolds(const QString& text) const {
  for (const QString& m : messages) {
    if (m.contains(text)) return true;
  }
  return false;
}

// Gives nothing when all is there, else one sentence that names what is missing. The tools for the
// accessibility bus count only when messages are to be read.
std::optional<std::string> missingTools(bool readMessages) {
  QStringList missing;
  for (const char* tool : {"xvfb-run", "xauth", "Xvfb", "xdotool"}) {
    if (onPath(tool).isEmpty()) missing << QString::fromLatin1(tool);
  }
  if (!XcbClient().loaded()) missing << QStringLiteral("libxcb.so.1");
  if (readMessages) {
    for (const char* tool : {"dbus-run-session", "gdbus"}) {
      if (onPath(tool).isEmpty()) missing << QString::fromLatin1(tool);
    }
    // The launcher is looked for by its full path, as it does not lie in a directory of the search
    // path.
    if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))) missing << QStringLiteral("at-spi2-core");
  }
  if (missing.isEmpty()) return std::nullopt;
  return "the program runs under xvfb-run" +
         std::string(readMessages ? " and is read through the accessibility bus" : "") +
         "; missing: " + missing.join(QStringLiteral(", ")).toStdString() +
         " (scripts/deps.sh --test installs them)";
}

// Only prepares the process; start launches it. outDir has to be the directory that the command
// passes to the wrapper, because finish reads the program's output from there.
RunningProgram::RunningProgram(const QStringList& command, const QProcessEnvironment& env,
                               const QString& workDir, const QString& outDir,
                               const std::optional<std::pair<uid_t, gid_t>>& user)
    : outDir_(outDir), user_(user) {
  process_.setProgram(command.front());
  process_.setArguments(command.mid(1));
  process_.setProcessEnvironment(env);
  process_.setWorkingDirectory(workDir);
  // Everything the run starts is in one process group, which the destructor
  // ends, so no test leaves an X server or the program behind.
  process_.setChildProcessModifier([] { setsid(); });
}

RunningProgram::~RunningProgram() {
  // After setsid the process's ID is also the ID of its group, so the negated ID reaches
  // everything in it that has not moved to another group.
  if (process_.state() != QProcess::NotRunning) {
    ::kill(-static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
  }
}

// Takes in whole lines only; a line still being written waits for the next call. A pid_ of 0 and
// an empty status_ mean that the wrapper has not reported them yet.
void RunningProgram::readLines() {
  while (process_.canReadLine()) {
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    if (line == QStringLiteral("nodisplay")) noDisplay_ = true;
    else if (line.startsWith(QStringLiteral("display="))) display_ = line.mid(8);
    else if (line.startsWith(QStringLiteral("bus="))) bus_ = line.mid(4);
    else if (line.startsWith(QStringLiteral("pid="))) pid_ = line.mid(4).toInt();
    else if (line.startsWith(QStringLiteral("status="))) status_ = line.mid(7).toInt();
  }
}

// Succeeds once the wrapper has given the program's PID. That says the program was launched, not
// that a window is up; waitForWindows is there for that.
bool RunningProgram::start() {
  process_.start();
  if (!process_.waitForStarted(10000)) {
    result_.log += QStringLiteral("xvfb-run did not start: ") + process_.errorString() + QLatin1Char('\n');
    return false;
  }
  const auto deadline = Clock::now() + 60s;
  while (pid_ == 0 && !noDisplay_ && Clock::now() < deadline) {
    readLines();
    if (pid_ != 0 || noDisplay_) break;
    if (process_.state() == QProcess::NotRunning) {
      // Lines that arrived just before the process ended are still in the buffer, perhaps with the
      // PID among them.
      readLines();
      break;
    }
    process_.waitForReadyRead(100);
  }
  if (pid_ == 0) {
    result_.log += (noDisplay_ ? QStringLiteral("the display did not answer")
                               : QStringLiteral("xvfb-run started no program")) +
                   QStringLiteral("; it said: ") + QString::fromLocal8Bit(process_.readAllStandardError()) +
                   QLatin1Char('\n');
    return false;
  }
  result_.started = true;
  return true;
}

// The wrapper's status line counts as the end of the program, even while xvfb-run is still
// cleaning up. The process's own end counts too, for a wrapper that went without reporting.
bool RunningProgram::running() {
  readLines();
  return !status_ && process_.state() != QProcess::NotRunning;
}

// Also used as a pause between two looks at the program: it goes on reading the wrapper's lines
// meanwhile and returns early when the program ends.
bool RunningProgram::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (running()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Each wait is at most 100 ms, so the status and the deadline are looked at again even when no
    // output comes.
    process_.waitForReadyRead(std::min(ms(left), 100));
  }
  return true;
}

// Runs a command-line tool against the program's display and bus, as the program's user. Nothing
// comes back when the tool did not finish within ten seconds, crashed or gave a status other than
// 0; callers take that as no answer.
std::optional<QByteArray> RunningProgram::tool(const QString& program, const QStringList& args) {
  const QStringList command = asUser(user_, QStringList{program} + args);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display_);
  if (!bus_.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_);
  // The X server runs with -ac, which turns its access control off, so the tools need no authority
  // file.
  env.remove(QStringLiteral("XAUTHORITY"));
  // The tools print what they read in UTF-8 (gdbus writes a ? for each character the locale
  // lacks), whatever locale the tests run in.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  p.setProcessEnvironment(env);
  p.start(command.front(), command.mid(1));
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(1000);
    return std::nullopt;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return p.readAllStandardOutput();
}

// Starts the program a second time with the home, working directory and display of the first, so
// that the two meet as they would on one desktop. It needs display_ from start and program_, which
// ProgramHome::run sets. The caller owns the process and has to look at its state, as it is
// returned even when it did not start.
std::unique_ptr<QProcess> RunningProgram::startAgain(const QStringList& arguments) {
  auto again = std::make_unique<QProcess>();
  const QStringList command = asUser(user_, QStringList{program_} + arguments);
  QProcessEnvironment env = process_.processEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display_);
  if (!bus_.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_);
  again->setProcessEnvironment(env);
  again->setWorkingDirectory(process_.workingDirectory());
  again->setProcessChannelMode(QProcess::MergedChannels);
  again->start(command.front(), command.mid(1));
  again->waitForStarted(10000);
  return again;
}

std::optional<QByteArray> RunningProgram::xdotool(const QStringList& args) {
  return tool(QStringLiteral("xdotool"), args);
}

// Found by the title a window manager shows, not by how this machine's locale
// would decode the older WM_NAME.
std::vector<std::uint32_t> RunningProgram::windows(const QString& titlePattern) {
  std::vector<std::uint32_t> ids;
  const QRegularExpression title(titlePattern);
  const auto found = XcbClient().viewableWindows(display_.toStdString());
  if (!found) return ids;
  for (const XcbClient::Window& w : *found) {
    if (title.match(QString::fromStdString(w.title)).hasMatch()) ids.push_back(w.id);
  }
  return ids;
}

// Returns at the first look that finds a match, with all windows that match then. An empty list
// means that the limit passed or the program ended first.
std::vector<std::uint32_t> RunningProgram::waitForWindows(const QString& titlePattern,
                                                          std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const std::vector<std::uint32_t> ids = windows(titlePattern);
    if (!ids.empty()) return ids;
    if (!running()) break;
    // Pauses between two looks, but no longer than the program lives.
    waitForExit(100ms);
  }
  return {};
}

// DeleteWindow asks each matching window to close, as a window manager does, and leaves the
// program to decide; the other ways send a signal to the program and ignore the title.
bool RunningProgram::close(Close how, const QString& titlePattern) {
  if (how != Close::DeleteWindow) {
    if (pid_ <= 0) return false;  // kill(0) would reach the test itself
    // Tells finish that a status from a signal, such as 143 for SIGTERM (128 + 15), is the
    // harness's doing and no crash.
    result_.terminated = true;
    return ::kill(pid_, how == Close::Terminate ? SIGTERM : SIGKILL) == 0;
  }
  XcbClient xcb;
  bool any = false;
  for (const std::uint32_t id : windows(titlePattern)) {
    // The call stands before any, since the other way round the first success would keep the
    // message from the remaining windows.
    any = xcb.sendDeleteWindow(display_.toStdString(), id) || any;
  }
  result_.closeSent = result_.closeSent || any;
  return any;
}

// Asks the session bus where the accessibility bus is, lists the connections there and walks the
// tree of each from its root. The texts come one to a line; the result is empty when either bus
// gives no answer.
QString RunningProgram::accessibleTexts() {
  const auto address = tool(QStringLiteral("gdbus"),
                            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                             QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                             QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                             QStringLiteral("org.a11y.Bus.GetAddress")});
  if (!address) return {};
  const QString a11y = unquoted(QString::fromUtf8(*address));
  const auto names = tool(QStringLiteral("gdbus"),
                          {QStringLiteral("call"), QStringLiteral("--address"), a11y, QStringLiteral("--dest"),
                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                           QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                           QStringLiteral("org.freedesktop.DBus.ListNames")});
  if (!names) return {};
  QStringList texts;
  // Takes only unique names such as :1.5. A connection has just one of them, while its well-known
  // names would make the same tree be walked again.
  static const QRegularExpression unique(QStringLiteral("'(:1\\.[0-9]+)'"));
  for (const auto& m : unique.globalMatch(QString::fromUtf8(*names))) {
    walk(a11y, m.captured(1), QStringLiteral("/org/a11y/atspi/accessible/root"), 0, texts);
  }
  return texts.join(QLatin1Char('\n'));
}

// Adds an object's name to texts and then goes through its children, so a parent's text stands
// before those below it. Each object costs up to two gdbus processes, which makes a walk slow.
void RunningProgram::walk(const QString& a11y, const QString& bus, const QString& path, int depth,
                          QStringList& texts) {
  const QStringList call = {QStringLiteral("call"), QStringLiteral("--address"), a11y,
                            QStringLiteral("--dest"), bus, QStringLiteral("--object-path"), path,
                            QStringLiteral("--method")};
  // A connection without such an object answers with an error; tool then gives nothing and the
  // walk goes on without a text.
  if (const auto name = tool(QStringLiteral("gdbus"),
                             call + QStringList{QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                                QStringLiteral("org.a11y.atspi.Accessible"),
                                                QStringLiteral("Name")})) {
    const QString text = unquoted(QString::fromUtf8(*name));
    if (!text.isEmpty()) texts << text;
  }
  // Objects at depth 6 are still asked for their children, so names are read down to depth 7 and
  // no further.
  if (depth > 6) return;
  const auto kids =
      tool(QStringLiteral("gdbus"), call + QStringList{QStringLiteral("org.a11y.atspi.Accessible.GetChildren")});
  if (!kids) return;
  // Matches object paths that end in a number, so a path ending in null or root is not followed.
  static const QRegularExpression child(QStringLiteral("'(/org/a11y/atspi/accessible/[0-9]+)'"));
  for (const auto& m : child.globalMatch(QString::fromUtf8(*kids))) {
    walk(a11y, bus, m.captured(1), depth + 1, texts);
  }
}

// Brings the run to its end and fills in the result. It has to come after the last use of the
// program, since one that still runs is killed here and counted as timed out.
void RunningProgram::finish() {
  if (running()) {
    result_.timedOut = true;
    // Only the program is killed: the wrapper has to live on to print the status line that the
    // next wait looks for.
    if (pid_ != 0) ::kill(pid_, SIGKILL);
    waitForExit(10s);
  }
  readLines();
  // -1 stands for a status that the wrapper never reported.
  result_.status = status_.value_or(-1);
  // A shell gives a death by signal as 128 plus its number, so a SIGSEGV shows as 139. Signals
  // that the harness sent itself are left out.
  result_.crashed = result_.status >= 128 && !result_.terminated && !result_.timedOut;
  auto read = [&](const char* name) {
    QFile f(outDir_ + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  result_.output = read("stdout") + read("stderr");
  // xvfb-run gets time to clean up by itself and to write its last errors; if it takes longer, the
  // destructor ends the group.
  if (process_.state() != QProcess::NotRunning) process_.waitForFinished(10000);
  result_.log += QString::fromLocal8Bit(process_.readAllStandardError());
}

// Lays out a home of its own with the program in bin. The directory lives as long as this object,
// and runs share it, so a later run finds what an earlier one left.
ProgramHome::ProgramHome() {
  if (!dir_.isValid()) throw std::runtime_error("no temporary directory");
  // Another user may have to find the way in.
  chmod(dir_.path().toLocal8Bit().constData(), 0755);
  for (const char* sub : {"bin", "home", "home/.config", "home/.cache", "home/.local/share", "run"}) {
    QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
  }
  // The XDG rules want the runtime directory open to its owner alone.
  chmod(path(QStringLiteral("run")).toLocal8Bit().constData(), 0700);
  const QString program = QStringLiteral(HINOTEKU_PROGRAM);
  const QString copy = path(QStringLiteral("bin/hinoteku"));
  // A hard link when the build tree is on the same disk; a copy otherwise.
  if (link(program.toLocal8Bit().constData(), copy.toLocal8Bit().constData()) != 0 &&
      !QFile::copy(program, copy)) {
    throw std::runtime_error("the program could not be copied");
  }
}

void ProgramHome::writePassword(const std::string& text, mode_t mode) const {
  const std::string file = passwordPath();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  writeBytes(file, text);
  // The mode is set last, so one without write permission does not get in the way of this write.
  chmod(file.c_str(), mode);
}

// Hands over home and run, while bin keeps its owner. Runs after this call are made as that user,
// so files put into the home later still belong to whoever wrote them.
void ProgramHome::giveTo(uid_t uid, gid_t gid) {
  for (const QString& sub : {QStringLiteral("home"), QStringLiteral("run")}) chownAll(path(sub), uid, gid);
  user_ = std::pair(uid, gid);
}

// Lists what the runs and the test left, hidden files and the out directories' contents included,
// without the program itself.
QStringList ProgramHome::files() const {
  QStringList all;
  QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    if (f != path(QStringLiteral("bin/hinoteku"))) all << f;
  }
  return all;
}

QProcessEnvironment ProgramHome::environment(const RunOptions& options) const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Left in place, these could tie the program to the desktop session in which the tests were
  // started.
  for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                           "XDG_CONFIG_DIRS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"}) {
    env.remove(QString::fromLatin1(gone));
  }
  env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("home/.cache")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  if (options.readMessages) env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
  // Comes last, so a test can override anything set above; a name without a value is removed.
  for (const auto& [name, value] : options.environment) {
    if (value) env.insert(name, *value);
    else env.remove(name);
  }
  return env;
}

ProgramRun ProgramHome::run(const std::function<void(RunningProgram&)>& drive, const RunOptions& options) {
  // Taken once, before the first attempt, so that a third attempt also starts from the state the
  // caller prepared.
  const DirectoryState before(dir_.path().toStdString());
  ProgramRun result;
  QString earlier;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) before.restore();
    // runs_ counts on over attempts and runs, so no run reads the output of another.
    const QString out = path(QStringLiteral("out.%1").arg(++runs_));
    QDir().mkpath(out);
    // The wrapper runs as that user and has to create its two output files in here.
    if (user_) chownAll(out, user_->first, user_->second);
    // Parallel runs start their search for a free display at different
    // numbers. Without -noreset the server resets when its last client
    // leaves, and the program, connecting just after the wrapper's check,
    // would find no display.
    QStringList command = {QStringLiteral("xvfb-run"), QStringLiteral("-n"),
                           QString::number(QRandomGenerator::global()->bounded(100, 30000)),
                           QStringLiteral("-a"), QStringLiteral("-s"),
                           QStringLiteral("-ac -noreset -screen 0 1280x1024x24")};
    if (options.readMessages) command << QStringLiteral("dbus-run-session") << QStringLiteral("--");
    command << QStringLiteral("sh") << QStringLiteral("-c") << kWrapper << QStringLiteral("sh") << out
            << path(QStringLiteral("bin/hinoteku")) << options.arguments;
    RunningProgram program(asUser(user_, command), environment(options), path(QStringLiteral("home")), out,
                           user_);
    // Has to be set before drive is called, which may use startAgain.
    program.program_ = path(QStringLiteral("bin/hinoteku"));
    const bool started = program.start();
    // Is called anew for each attempt whose program started, so whatever drive captures must bear
    // being filled twice.
    if (started) drive(program);
    program.finish();
    result = std::move(program.result());
    // The program can also lose the display after the wrapper's check went well; then only its own
    // output tells.
    const bool xvfbFailed = !started || result.output.contains("could not connect to display");
    if (!xvfbFailed) break;
    earlier += QStringLiteral("attempt %1 made again: ").arg(attempt + 1) + result.log +
               QString::fromLocal8Bit(result.output) + QLatin1Char('\n');
  }
  result.log = earlier + result.log +
               QStringLiteral("status %1, %2 message box(es)%3%4%5\n")
                   .arg(result.status)
                   .arg(result.messages.size())
                   .arg(result.mainWindow ? QStringLiteral(", main window shown") : QString())
                   .arg(result.terminated ? QStringLiteral(", ended by the harness") : QString())
                   .arg(result.timedOut ? QStringLiteral(", timed out") : QString());
  for (const QString& m : result.messages) result.log += QStringLiteral("box: ") + m + QLatin1Char('\n');
  result.log += QStringLiteral("program output: ") + QString::fromLocal8Bit(result.output);
  return result;
}

// Waits for a window, closes it in the given way and lets the program end by itself. A window that
// did not come or could not be closed is noted in the log, and finish then ends a program that
// still runs.
ProgramRun ProgramHome::runAndClose(const QString& titlePattern, Close how, const RunOptions& options) {
  return run(
      [&](RunningProgram& program) {
        if (program.waitForWindows(titlePattern).empty()) {
          program.result().log += QStringLiteral("no window titled ") + titlePattern + QStringLiteral(" came\n");
          return;
        }
        if (titlePattern == kMainWindowTitle) program.result().mainWindow = true;
        if (!program.close(how, titlePattern)) {
          program.result().log += QStringLiteral("the window could not be closed\n");
        }
        // A program still running after these 30 seconds is killed by finish and counted as timed
        // out.
        program.waitForExit(30s);
      },
      options);
}

// Plays a person who reads each message box and presses Return. Once the main window has been up
// for two seconds with no box, the program is ended with SIGTERM.
ProgramRun ProgramHome::runAnsweringMessages(int seconds) {
  return run(
      [seconds](RunningProgram& program) {
        ProgramRun& result = program.result();
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        // When the main window was first seen with no box open; empty before that and after each
        // box. With a box answered at second 5 and the window seen at second 6, the program is
        // ended at about second 8, unless another box comes.
        std::optional<Clock::time_point> quietSince;
        while (program.running()) {
          if (Clock::now() >= deadline) return;  // killed and counted as timed out
          const std::vector<std::uint32_t> boxes = program.windows(kMessageBoxTitle);
          if (!boxes.empty()) {
            const QString box = QString::number(boxes.front());
            // The accessibility bus may not know the box's texts yet on a busy
            // machine: read again until its buttons show too, for a few seconds.
            QString texts;
            for (int i = 0; i < 25; ++i) {
              // The pause comes before each reading, which gives the box up to 25 times 200 ms,
              // and the readings' own time on top.
              program.waitForExit(200ms);
              texts = program.accessibleTexts();
              if (texts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() >= 3) break;
            }
            // Is added even when fewer than three texts were found, so the number of messages
            // still matches the boxes met.
            result.messages << texts;
            // Return goes to the window that has the focus, and no window manager runs here that
            // would give it to the box.
            program.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
            program.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            // Waits for the box to go before looking for the next one.
            for (int i = 0; i < 50 && program.running(); ++i) {
              const auto now = program.windows(kMessageBoxTitle);
              // Compared by ID, since a second box may have opened under the same title. A box
              // that stays for all 50 looks is met again by the outer loop and recorded once more.
              if (std::find(now.begin(), now.end(), boxes.front()) == now.end()) break;
              program.waitForExit(100ms);
            }
            quietSince.reset();
            continue;
          }
          if (!program.windows(kMainWindowTitle).empty()) {
            result.mainWindow = true;
            if (!quietSince) quietSince = Clock::now();
            // terminated keeps the signal from being sent again while the program is shutting down
            // with its window still up.
            if (!result.terminated && Clock::now() - *quietSince >= 2s) program.close(Close::Terminate);
          }
          program.waitForExit(100ms);
        }
      },
      RunOptions{.arguments = {}, .readMessages = true, .environment = {}});
}

}  // namespace hinoteku::test
