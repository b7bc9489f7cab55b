// One window per book: a later start of the real program hands its file to
// the window already open and ends.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>

#include "store/database.h"
#include "support/program.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono_literals;
using test::kMainWindowTitle;
using test::kMessageBoxTitle;

// Reads the message box that shows, then answers it with Return; its texts,
// or nothing when none came.
QString answerMessage(test::RunningProgram& p) {
  const auto boxes = p.waitForWindows(kMessageBoxTitle);
  if (boxes.empty()) return {};
  QString texts;
  // The box's texts can reach the bus later than its window appears, so this polls up to 25 times,
  // 200 ms apart, until three non-empty lines are there. After about 5 seconds it goes on with
  // whatever was read last.
  for (int i = 0; i < 25; ++i) {
    p.waitForExit(200ms);
    texts = p.accessibleTexts();
    if (texts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() >= 3) break;
  }
  const QString box = QString::number(boxes.front());
  p.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
  p.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  // Waits for the box to go: the next message has the same title, so a second call made too early
  // would find this box again.
  for (int i = 0; i < 50 && !p.windows(kMessageBoxTitle).empty(); ++i) p.waitForExit(100ms);
  return texts;
}

// Gives -1 when no end was seen within 60 seconds and -2 after a crash, so neither can pass for
// the expected 0.
int exitOf(QProcess& process) {
  if (!process.waitForFinished(60000)) return -1;
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

TEST(OneWindow, ALaterStartHandsItsFileToTheOpenWindow) {
  if (const auto missing = test::missingTools(true)) GTEST_SKIP() << *missing;
  test::ProgramHome home;
  home.writePassword(std::string(test::kTestPassword) + "\n", 0600);
  const QString calendar = QStringLiteral(HINOTEKU_TEST_DATA "/ical/weekly.ics");
  int plain = -1, withFile = -1;
  std::size_t windowsAfterPlain = 0, windowsAfterFile = 0;
  QString asked, told;
  const test::ProgramRun run = home.run(
      [&](test::RunningProgram& p) {
        if (p.waitForWindows(kMainWindowTitle).empty()) return;
        p.result().mainWindow = true;
        // The first program is still running here. The windows are counted only after the second
        // start has ended, so one it had opened and left in the first program would show.
        auto again = p.startAgain({});
        plain = exitOf(*again);
        windowsAfterPlain = p.windows(kMainWindowTitle).size();
        auto opened = p.startAgain({calendar});
        withFile = exitOf(*opened);
        // The first box asks whether to import and Return accepts it; the second tells the result.
        // Both are read after waiting for the later start to end, so the open window has to show
        // them.
        asked = answerMessage(p);
        told = answerMessage(p);
        windowsAfterFile = p.windows(kMainWindowTitle).size();
        p.close(test::Close::DeleteWindow);
        p.waitForExit(30s);
      },
      test::RunOptions{.arguments = {}, .readMessages = true, .environment = {}});
  ASSERT_TRUE(run.mainWindow) << run.log.toStdString();
  EXPECT_EQ(plain, 0) << "a plain second start";
  EXPECT_EQ(windowsAfterPlain, 1u) << "a second window opened";
  EXPECT_EQ(withFile, 0) << "a start with a file";
  EXPECT_TRUE(asked.contains(QStringLiteral("ファイル「") + calendar +
                             QStringLiteral("」の予定を読み込みますか。")))
      << asked.toStdString() << "\n" << run.log.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral("4 件の予定を追加しました。"))) << told.toStdString();
  EXPECT_EQ(windowsAfterFile, 1u);
  EXPECT_EQ(run.status, 0) << run.log.toStdString();
  // Counts the stored rows once the program has ended, apart from what its message claimed. The
  // book began without entries, so importing the four twice would give 8.
  Database db(home.dataPath(), test::kTestPassword, Database::Create::Never);
  Statement count(db, "SELECT count(*) FROM スケジュール;");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), 4);
}

}  // namespace
}  // namespace hinoteku
