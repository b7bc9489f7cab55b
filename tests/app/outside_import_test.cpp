// The real program under xvfb-run, read through the accessibility bus: its
// open window shows what a command-line import in another process wrote,
// without a click or a move to another month.

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QString>

#include <chrono>
#include <thread>

#include "support/program.h"

namespace hinoteku {
namespace {

using namespace std::chrono_literals;

TEST(RealProgramFollowsTheFile, TheOpenWindowShowsACommandLineImport) {
  if (const auto missing = test::missingTools(true)) GTEST_SKIP() << *missing;
  test::ProgramHome home;
  // The window lists today at start, so the event is today's: a fixed date
  // would need a click the test cannot make without the mouse.
  const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
  const QString file = home.path(QStringLiteral("home/outside.ics"));
  {
    QFile ics(file);
    ASSERT_TRUE(ics.open(QIODevice::WriteOnly));
    ics.write(QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                             "BEGIN:VEVENT\r\nUID:outside@test\r\nDTSTAMP:20260101T000000Z\r\n"
                             "DTSTART:%1T090000\r\nDTEND:%1T100000\r\nSUMMARY:外から読み込んだ予定\r\n"
                             "END:VEVENT\r\nEND:VCALENDAR\r\n")
                  .arg(today)
                  .toUtf8());
  }

  test::RunOptions options;
  options.readMessages = true;
  bool before = true, after = false;
  std::pair<int, QByteArray> imported{-2, {}};
  QString seen;
  const test::ProgramRun run = home.run(
      [&](test::RunningProgram& program) {
        if (program.waitForWindows(test::kMainWindowTitle).empty()) return;
        program.result().mainWindow = true;
        // The window is up and has listed today before the import.
        for (int i = 0; i < 20 && !program.accessibleTexts().contains(QStringLiteral("時間帯")); ++i) {
          program.waitForExit(500ms);
        }
        before = program.accessibleTexts().contains(QStringLiteral("外から読み込んだ予定"));
        imported = home.commandLine({QStringLiteral("import"), file});
        // The window looks at the file about once a second; a loaded machine is given long.
        for (int i = 0; i < 60 && !after; ++i) {
          program.waitForExit(500ms);
          seen = program.accessibleTexts();
          after = seen.contains(QStringLiteral("外から読み込んだ予定"));
        }
        program.close(test::Close::DeleteWindow);
        program.waitForExit(30s);
      },
      options);
  ASSERT_TRUE(run.started) << run.log.toStdString();
  ASSERT_TRUE(run.mainWindow) << run.log.toStdString();
  EXPECT_FALSE(before);
  EXPECT_EQ(imported.first, 0) << imported.second.toStdString();
  EXPECT_TRUE(after) << "the window still shows:\n" << seen.toStdString() << "\n" << run.log.toStdString();
  EXPECT_EQ(run.status, 0) << run.log.toStdString();
}

}  // namespace
}  // namespace hinoteku
