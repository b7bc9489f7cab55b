/*
 * Carries out one attempt of ProgramHome::run: a bash driver script starts the program, and the
 * files found in the output directory afterwards become a ProgramRun. Each call raises runs_ and
 * takes a fresh directory, out.1, then out.2, so a repeated attempt does not read an earlier one's
 * results. The driver is given that directory, the time in seconds and the program's path. Its own
 * stderr goes into the log, apart from the program's output.
 */
#include "support/programhome.h"

#include <QProcessEnvironment>

namespace hinoteku::reliability {

ProgramRun ProgramHome::runOnce(int seconds) {
  ProgramRun result;
  const QString out = path(QStringLiteral("out.%1").arg(++runs_));
  QDir().mkpath(out);
  // The directory was just made by the current user; without this the other user could not write
  // results into it.
  if (otherUser_) chownAll(out, asUid_, asGid_);
  QString driver = QString::fromStdString(
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "reliability" /
       "drive_program.sh").string());
  if (otherUser_) {
    // The other user may not reach the source tree (a clone in a private
    // temporary directory), so the driver runs from a copy of its own.
    const QString copy = out + QStringLiteral("/drive_program.sh");
    // QFile::copy refuses to overwrite an existing file.
    QFile::remove(copy);
    QFile::copy(driver, copy);
    chmod(copy.toLocal8Bit().constData(), 0755);
    driver = copy;
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Removes the caller's own display and session bus, so the program does not inherit them.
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
  // Switching user takes root; otherwise the driver runs as the current user, even after giveTo.
  if (otherUser_ && getuid() == 0) {
    args = QStringList{QStringLiteral("--reuid=%1").arg(asUid_), QStringLiteral("--regid=%1").arg(asGid_),
                       QStringLiteral("--clear-groups"), QStringLiteral("bash")} +
           args;
    process.start(QStringLiteral("setpriv"), args);
  } else {
    process.start(QStringLiteral("bash"), args);
  }
  // The driver gets 30 seconds beyond the program's time: 40 gives 70000 ms. A driver that cannot
  // be started also lands here and counts as timed out.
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
  // A missing or empty status file fails the conversion, which gives -1 and counts as timed out
  // below.
  result.status = QString::fromLatin1(read(QStringLiteral("status"))).trimmed().toInt(&ok);
  if (!ok) result.status = -1;
  result.timedOut = result.timedOut || exists("timeout") || !ok;
  result.mainWindow = exists("mainwindow");
  result.terminated = exists("terminated");
  // Needs terminated and timedOut settled first. Status 139, 128 + 11, is a crash unless either is
  // set.
  result.crashed = ok && result.status >= 128 && !result.terminated && !result.timedOut;
  // Numbers start at 0 and reading stops at the first gap.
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
}  // namespace hinoteku::reliability
