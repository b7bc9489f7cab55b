// The real program under its own X server, read through the accessibility
// bus: while a large import runs the window goes on answering (the bus is
// served by the window's own thread), and Escape on the progress dialog
// stops the import with the book as it was.

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "store/database.h"
#include "support/files.h"
#include "support/program.h"
#include "support/storeprobe.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using test::kMainWindowTitle;
using test::kMessageBoxTitle;

// A calendar whose import takes a while on any machine: events that each
// repeat daily, count rows a piece, so that the book's writing (not the
// file's size) is what is long.
std::string largeCalendar(int events, int count) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
  for (int i = 0; i < events; ++i) {
    char event[260];
    std::snprintf(event, sizeof event,
                  "BEGIN:VEVENT\r\nUID:large-%d@test\r\nDTSTAMP:20240101T000000Z\r\n"
                  "DTSTART:2024%02d%02dT%02d%02d00\r\nDURATION:PT45M\r\nRRULE:FREQ=DAILY;COUNT=%d\r\n"
                  "SUMMARY:大きな予定 %d\r\nEND:VEVENT\r\n",
                  i, 1 + i % 12, 1 + i / 12 % 28, 7 + i / 336 % 12, i % 4 * 15, count, i);
    text += event;
  }
  return text + "END:VCALENDAR\r\n";
}

// What the bus shows, once it holds text; empty when nothing came in time.
QString waitForText(test::RunningProgram& p, const QString& text, seconds limit) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end && p.running()) {
    const QString seen = p.accessibleTexts();
    if (seen.contains(text)) return seen;
    p.waitForExit(100ms);
  }
  return {};
}

TEST(RealProgramImport, TheWindowAnswersDuringALargeImportAndEscapeWritesNothing) {
  if (const auto missing = test::missingTools(true)) GTEST_SKIP() << *missing;
  test::ProgramHome home;
  home.writePassword(std::string(test::kTestPassword) + "\n", 0600);
  std::vector<std::string> before;
  {
    Database db(home.dataPath(), test::kTestPassword);
    db.exec("INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
            "VALUES ('20240610', '0900', '1000', '前からある予定', ' ', '1');");
    before = reliability::snapshot(db);
  }
  const QString calendar = home.path(QStringLiteral("home/large.ics"));
  test::writeBytes(calendar.toStdString(), largeCalendar(900, 1000));

  QString asked, during, told;
  int answers = 0;
  bool mainWindowThere = false;
  milliseconds stopped{-1};
  const test::ProgramRun run = home.run(
      [&](test::RunningProgram& p) {
        if (p.waitForWindows(kMainWindowTitle).empty()) return;
        p.result().mainWindow = true;
        // The question, answered Yes (its default) with Return.
        const auto question = p.waitForWindows(kMessageBoxTitle);
        if (question.empty()) return;
        asked = waitForText(p, QStringLiteral("読み込みますか"), 30s);
        p.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(question.front())});
        p.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        // The progress dialog shows after half a second of work; each read
        // of the bus meanwhile is an answer from the window's thread.
        during = waitForText(p, QStringLiteral("読み込んでいます"), 60s);
        if (during.isEmpty()) return;
        answers = 1;
        if (p.accessibleTexts().contains(QStringLiteral("読み込んでいます"))) ++answers;
        mainWindowThere = !p.windows(kMainWindowTitle).empty();
        const auto dialogs = p.windows(kMessageBoxTitle);
        if (dialogs.empty()) return;
        p.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(dialogs.front())});
        const auto pressed = steady_clock::now();
        p.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        told = waitForText(p, QStringLiteral("読み込みを取り消しました"), 60s);
        if (!told.isEmpty()) stopped = duration_cast<milliseconds>(steady_clock::now() - pressed);
        const auto box = p.windows(kMessageBoxTitle);
        if (!box.empty()) {
          p.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box.front())});
          p.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        }
        p.close(test::Close::DeleteWindow);
        p.waitForExit(30s);
      },
      test::RunOptions{.arguments = {calendar}, .readMessages = true, .environment = {}});
  ASSERT_TRUE(run.mainWindow) << run.log.toStdString();
  EXPECT_TRUE(asked.contains(QStringLiteral("の予定を読み込みますか。"))) << asked.toStdString();
  ASSERT_FALSE(during.isEmpty()) << "no progress dialog\n" << run.log.toStdString();
  EXPECT_EQ(answers, 2) << "the window did not answer during the import";
  EXPECT_TRUE(mainWindowThere);
  EXPECT_TRUE(told.contains(QStringLiteral("何も書き込んでいません。"))) << told.toStdString() << "\n"
                                                                    << run.log.toStdString();
  // Measured from the key to the message read back through the bus, which
  // itself takes a while on a loaded machine: only a stop that never came fails.
  RecordProperty("stopped_ms", int(stopped.count()));
  std::printf("cancel to message: %lld ms\n", (long long)stopped.count());
  EXPECT_GE(stopped.count(), 0);
  EXPECT_EQ(run.status, 0) << run.log.toStdString();
  // The entries and their ID counter as they were; the window's place at
  // its close is written as always.
  const auto entries = [](std::vector<std::string> all) {
    std::erase_if(all, [](const std::string& row) {
      return row.rfind("S|", 0) != 0 && row.rfind("Q|スケジュール|", 0) != 0;
    });
    return all;
  };
  Database db(home.dataPath(), test::kTestPassword, Database::Create::Never);
  EXPECT_EQ(entries(reliability::snapshot(db)), entries(before));
  Statement logged(db, "SELECT count(*) FROM hinoteku_changes WHERE kind = 'import';");
  ASSERT_TRUE(logged.step());
  EXPECT_EQ(logged.integer(0), 0);
}

}  // namespace
}  // namespace hinoteku
