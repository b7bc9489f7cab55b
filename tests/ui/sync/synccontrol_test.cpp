#include "sync/synccontrol.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "mainwindow/form1.h"
#include "store/book.h"
#include "support/testdb.h"
#include "toolkit/flexgrid.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/fakesyncservice.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"
#include "sync/syncsettingswindow.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using testing::ElementsAre;
using testing::IsEmpty;

const QString kTitle = QStringLiteral("Hinoteku Ver1.00");

// Waits, answering events, until the condition holds; false after a long while.
template <class Condition>
bool waitFor(Condition condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// The main window with a fake server, on a clock the test moves itself.
class WindowSync : public testing::Test {
 protected:
  void TearDown() override {
    state_->release();
    form_.reset();
    test::flushDeletes();
  }

  SyncAccountData account() {
    return {QStringLiteral("https://dav.example.org/"), QStringLiteral("hanako"),
            QStringLiteral("secret-1"), QStringLiteral("https://dav.example.org/cal/hinoteku/"),
            QStringLiteral("Hinoteku"), {}};
  }

  // Opens the window on 6 April 2004 and hands it the server.
  void open(bool setUp) {
    if (setUp) state_->account = account();
    form_ = std::make_unique<Form1>(db_.book(), [] { return 2004y / April / 6d; });
    form_->load();
    control().setClock([this] { return now_; });
    control().setPauses(SyncPauses{seconds(10), seconds(60), minutes(15)});
    form_->setSyncService(std::make_unique<test::FakeSyncService>(state_));
  }

  SyncControl& control() { return *form_->syncControl(); }

  // Moves the clock and lets the window start what is due.
  void at(seconds s) {
    now_ = kStart + s;
    control().runDue();
  }

  // Waits until the sync under way has ended and the window has heard.
  bool settled() {
    return waitFor([&] { return control().state() != SyncState::Running; });
  }

  void saveEntry(const char* text) {
    db_.book().apply(SaveEntry{std::nullopt, {{"20040406", "0900", "1000"}}, {text, " ", "1"}});
  }

  const steady_clock::time_point kStart = steady_clock::time_point{} + hours(100);
  steady_clock::time_point now_ = kStart;
  test::TestDb db_;
  test::MessageRecorder messages_;
  std::shared_ptr<test::FakeSyncState> state_ = std::make_shared<test::FakeSyncState>();
  std::unique_ptr<Form1> form_;
};

TEST_F(WindowSync, TheMenuOffersSyncAndItsSetUpOnceThereIsAServer) {
  form_ = std::make_unique<Form1>(db_.book(), [] { return 2004y / April / 6d; });
  form_->load();
  // Without a server, as the tests of other windows build it: shown, not chosen.
  EXPECT_FALSE(control().syncAction()->isEnabled());
  EXPECT_FALSE(control().settingsAction()->isEnabled());
  form_->setSyncService(std::make_unique<test::FakeSyncService>(state_));
  QWidget* list = form_->MSFlexGrid1->viewport();
  QContextMenuEvent event(QContextMenuEvent::Mouse, list->rect().center(),
                          list->mapToGlobal(list->rect().center()));
  QApplication::sendEvent(list, &event);
  QMenu* menu = nullptr;
  for (QMenu* m : form_->findChildren<QMenu*>()) {
    if (m->isVisible()) menu = m;
  }
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (const QAction* a : menu->actions()) texts << a->text();
  EXPECT_THAT(texts, ElementsAre(QStringLiteral("元に戻す"), QStringLiteral("やり直す"), QString(),
                                 QStringLiteral("検索…"), QString(), QStringLiteral("同期…"),
                                 QStringLiteral("同期の設定…"), QString(),
                                 QStringLiteral("iCalendar 形式で書き出す(&E)…"),
                                 QStringLiteral("iCalendar ファイルを読み込む(&I)…")));
  EXPECT_TRUE(menu->actions()[5]->isEnabled());
  EXPECT_TRUE(menu->actions()[6]->isEnabled());

  // 同期の設定… opens the set-up window; nothing set up, so 同期… does too.
  menu->actions()[6]->trigger();
  menu->close();
  SyncSettingsWindow* settings = control().settingsWindow();
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  settings->reject();
  test::flushDeletes();
  EXPECT_EQ(control().settingsWindow(), nullptr);
  control().syncAction()->trigger();
  ASSERT_NE(control().settingsWindow(), nullptr);
  EXPECT_EQ(state_->begun(), 0);
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

TEST_F(WindowSync, NothingSetUpNoSyncAndThePlainTitle) {
  open(false);
  QCoreApplication::processEvents();
  at(hours(1));
  EXPECT_EQ(state_->begun(), 0);
  EXPECT_EQ(control().state(), SyncState::Off);
  EXPECT_EQ(form_->windowTitle(), kTitle);
  saveEntry("会議");
  at(hours(2));
  EXPECT_EQ(state_->begun(), 0);
}

TEST_F(WindowSync, TheFirstSyncRunsAtStartInTheBackgroundAndTheTitleSaysSo) {
  state_->hold();
  open(true);
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 1; }));
  EXPECT_EQ(form_->windowTitle(), kTitle + QStringLiteral("（同期中）"));
  // The window answers meanwhile: the list moves, a day is chosen.
  form_->Command1_Click();
  EXPECT_EQ(form_->shownMonth(), 2004y / May);
  state_->release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(form_->windowTitle(), kTitle);
  EXPECT_EQ(form_->toolTip(), QString());
  // Asked by nobody: nothing is said.
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

TEST_F(WindowSync, AFailureMarksTheTitleWithTheReasonAndIsToldOnlyWhenAsked) {
  const QString reason = QStringLiteral("同期できませんでした。サーバーに接続できません（接続を拒否されました）。");
  state_->outcome = {false, false, reason, {}};
  open(true);
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(form_->windowTitle(), kTitle + QStringLiteral("（同期失敗）"));
  EXPECT_EQ(form_->toolTip(), reason);
  EXPECT_EQ(control().failure(), reason);
  EXPECT_THAT(messages_.messages(), IsEmpty());

  // 同期… tries again and tells the outcome.
  control().syncAction()->trigger();
  ASSERT_TRUE(waitFor([&] { return messages_.messages().size() == 1; }));
  EXPECT_EQ(state_->begun(), 2);
  EXPECT_EQ(messages_.messages()[0], reason);

  // A certificate the server changed: the message says where to confirm it.
  state_->outcome = {false, false, QStringLiteral("同期できませんでした。証明書を確かめられません。"),
                     QStringLiteral("ab12")};
  control().syncAction()->trigger();
  ASSERT_TRUE(waitFor([&] { return messages_.messages().size() == 2; }));
  EXPECT_TRUE(messages_.messages()[1].contains(QStringLiteral("「同期の設定…」")));

  // The next one that succeeds clears the mark; asked for, it tells its summary.
  state_->outcome = {true, false, QStringLiteral("同期しました。サーバーへ 1 件。"), {}};
  control().syncAction()->trigger();
  ASSERT_TRUE(waitFor([&] { return messages_.messages().size() == 3; }));
  EXPECT_EQ(messages_.messages()[2], QStringLiteral("同期しました。サーバーへ 1 件。"));
  EXPECT_EQ(form_->windowTitle(), kTitle);
  EXPECT_EQ(form_->toolTip(), QString());
}

TEST_F(WindowSync, ThreeSavesInARowMakeOneSyncAfterThePause) {
  open(true);
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 1; }));
  ASSERT_TRUE(settled());
  // Saves 4 s apart: each starts the 10 s pause again.
  at(seconds(100));
  saveEntry("一");
  at(seconds(104));
  saveEntry("二");
  at(seconds(108));
  saveEntry("三");
  at(seconds(117));
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->begun(), 1);
  at(seconds(118));
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 2; }));
  ASSERT_TRUE(settled());
  at(seconds(200));
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->begun(), 2);

  // A save made while a sync runs is carried by the next one.
  state_->hold();
  control().syncAction()->trigger();
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 3; }));
  saveEntry("四");
  state_->release();
  ASSERT_TRUE(settled());
  at(seconds(209));
  EXPECT_EQ(state_->begun(), 3);
  at(seconds(210));
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 4; }));
  ASSERT_TRUE(settled());

  // Another program's write, the sync's own included, starts none.
  {
    Book other(db_.path(), test::kTestPassword);
    other.apply(SaveEntry{std::nullopt, {{"20040407", "0900", "1000"}}, {"外から", " ", "1"}});
  }
  db_.book().watchOtherWriters(3600 * 1000);
  db_.book().checkOtherWriters();
  at(seconds(400));
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->begun(), 4);
}

TEST_F(WindowSync, EveryFifteenMinutesWhileTheWindowIsOpen) {
  open(true);
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 1; }));
  ASSERT_TRUE(settled());
  at(minutes(15) - seconds(1));
  EXPECT_EQ(state_->begun(), 1);
  at(minutes(15));
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 2; }));
  ASSERT_TRUE(settled());
  at(minutes(30) - seconds(1));
  EXPECT_EQ(state_->begun(), 2);
  at(minutes(30));
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 3; }));
  ASSERT_TRUE(settled());

  // Closed, the window syncs no more.
  form_->close();
  at(hours(2));
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->begun(), 3);
}

TEST_F(WindowSync, SyncAskedWhileOneRunsIsToldWhenThatOneEnds) {
  state_->hold();
  open(true);
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 1; }));
  control().syncAction()->trigger();
  control().syncAction()->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->begun(), 1);
  EXPECT_THAT(messages_.messages(), IsEmpty());
  state_->release();
  ASSERT_TRUE(waitFor([&] { return messages_.messages().size() == 1; }));
  EXPECT_EQ(messages_.messages()[0], QStringLiteral("同期しました。変更はありません。"));
  at(seconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->begun(), 1);
}

// The sync writes through a connection of its own on its thread; the
// window draws the rows it wrote once it has ended.
TEST_F(WindowSync, RowsTheSyncWroteAreDrawnWhenItEnds) {
  db_.book().watchOtherWriters(3600 * 1000);
  const std::string path = db_.path();
  state_->duringSync = [path] {
    Book own(path, test::kTestPassword);
    own.apply(SaveEntry{std::nullopt, {{"20040406", "1300", "1400"}}, {"サーバーから", " ", "1"}});
  };
  state_->outcome = {true, true, QStringLiteral("同期しました。サーバーから 1 件。"), {}};
  open(true);
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(form_->MSFlexGrid1->textMatrix(1, 1), QStringLiteral("サーバーから"));
  // Not this window's change: nothing to undo.
  EXPECT_FALSE(form_->undoAction()->isEnabled());
  // The change seen starts no sync of its own.
  at(minutes(5));
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->begun(), 1);
}

TEST_F(WindowSync, ASetUpStoredSyncsAtOnce) {
  open(false);
  control().settingsAction()->trigger();
  SyncSettingsWindow* settings = control().settingsWindow();
  ASSERT_NE(settings, nullptr);
  state_->discoveries = {{{{QStringLiteral("https://dav.example.org/cal/hinoteku/"),
                            QStringLiteral("Hinoteku")}},
                          QStringLiteral("https://dav.example.org/cal/"), {}, {}}};
  settings->server()->setText(QStringLiteral("https://dav.example.org/"));
  settings->user()->setText(QStringLiteral("hanako"));
  settings->password()->setText(QStringLiteral("secret-1"));
  settings->findCalendars();
  ASSERT_TRUE(waitFor([&] { return !settings->busy(); }));
  settings->saveSettings();
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(control().state(), SyncState::Idle);
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

// The server forgotten by another program (hinoteku sync --forget) while
// the window is open: its write is seen, the sync stops and the mark goes;
// a sync under way then ends without one. Set up again, it syncs at once.
TEST_F(WindowSync, AServerForgottenElsewhereStopsTheSyncAndClearsTheMark) {
  const QString reason = QStringLiteral("同期できませんでした。サーバーに接続できません（接続を拒否されました）。");
  state_->outcome = {false, false, reason, {}};
  db_.book().watchOtherWriters(3600 * 1000);
  open(true);
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 1; }));
  ASSERT_TRUE(settled());
  ASSERT_EQ(form_->windowTitle(), kTitle + QStringLiteral("（同期失敗）"));

  // One more under way when the forget comes.
  state_->hold();
  control().syncAction()->trigger();
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 2; }));
  {
    std::lock_guard lock(state_->mutex);
    state_->account.reset();
  }
  Book(db_.path(), test::kTestPassword).storeSettings({{"hinoteku-test", "1"}});
  db_.book().checkOtherWriters();
  state_->release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(control().state(), SyncState::Off);
  EXPECT_EQ(form_->windowTitle(), kTitle);
  EXPECT_EQ(form_->toolTip(), QString());
  saveEntry("会議");
  at(hours(3));
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->begun(), 2);

  state_->outcome = {true, false, QStringLiteral("同期しました。変更はありません。"), {}};
  {
    std::lock_guard lock(state_->mutex);
    state_->account = account();
  }
  Book(db_.path(), test::kTestPassword).storeSettings({{"hinoteku-test", "2"}});
  db_.book().checkOtherWriters();
  ASSERT_TRUE(waitFor([&] { return state_->begun() == 3; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(control().state(), SyncState::Idle);
}

}  // namespace
}  // namespace hinoteku
