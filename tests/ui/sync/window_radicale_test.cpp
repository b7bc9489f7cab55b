// The main window syncs with a real CalDAV server: Radicale, started by the
// test on a free port of 127.0.0.1 with a storage folder of its own and
// stopped by its PID. The set-up window makes the calendar, saves go up
// after their pause, and a change made by another book comes down and is
// drawn.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <memory>

#include "caldavsync.h"
#include "mainwindow/form1.h"
#include "store/book.h"
#include "store/database.h"
#include "support/radicale.h"
#include "support/testcalendar.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/messagerecorder.h"
#include "sync/netsyncservice.h"
#include "sync/synccontrol.h"
#include "sync/syncsettingswindow.h"
#include "toolkit/flexgrid.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using testing::HasSubstr;
using testing::IsEmpty;

using test::haveRadicale;
using test::kPassword;
using test::kUser;
using test::Radicale;

template <class Condition>
bool waitFor(Condition condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 120000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

class WindowWithRadicale : public testing::Test {
 protected:
  void SetUp() override {
    if (!haveRadicale()) GTEST_SKIP() << "radicale, python3-bcrypt or python3-caldav is missing";
    ASSERT_TRUE(server_.start());
  }
  // Opens the window on the book as it is now and hands it the server.
  void open() {
    db_.book().watchOtherWriters(3600 * 1000);
    form_ = std::make_unique<Form1>(db_.book(), [] { return 2027y / January / 11d; });
    form_->load();
    control().setClock([this] { return now_; });
    form_->setSyncService(std::make_unique<NetSyncService>(db_.book(), connectionBeside(db_.book()),
                                                           [] { return 2027y / January / 11d; }));
  }
  void TearDown() override {
    if (form_) form_.reset();
    test::flushDeletes();
  }

  SyncControl& control() { return *form_->syncControl(); }

  // The server's calendar "Hinoteku" under the test user, with a password.
  SyncAccount accountWithPassword(const std::string& password) {
    SyncAccount account;
    account.serverUrl = server_.url().toStdString();
    account.calendarUrl = (server_.url() + kUser + QStringLiteral("/hinoteku/")).toStdString();
    account.calendarName = "Hinoteku";
    account.user = kUser.toStdString();
    account.password = password;
    return account;
  }

  // Waits for the sync under way, and the window's hearing of its end.
  bool synced(int& count) {
    const int before = count;
    return waitFor([&] { return count > before; });
  }

  // Another machine's book on the same calendar.
  void syncOther(test::TestDb& other) {
    const net::SyncReport r =
        net::syncBook(other.book(), {2027y / January / 11d, sys_seconds{seconds{1800000000}}, {}, {}});
    ASSERT_TRUE(r.ok) << r.summary().toStdString();
  }

  Radicale server_;
  test::TestDb db_;
  test::MessageRecorder messages_;
  std::unique_ptr<Form1> form_;
  steady_clock::time_point now_ = steady_clock::time_point{} + hours(100);
};

TEST_F(WindowWithRadicale, SetUpInTheWindowThenSavesGoUpAndOtherChangesComeDown) {
  int ended = 0;
  open();
  QObject::connect(&control(), &SyncControl::finished, [&](const SyncOutcome&) { ++ended; });

  // Set-up: nothing on the server yet, so the book's calendar is made.
  control().settingsAction()->trigger();
  SyncSettingsWindow* w = control().settingsWindow();
  ASSERT_NE(w, nullptr);
  w->server()->setText(server_.url());
  w->user()->setText(kUser);
  w->password()->setText(kPassword);
  w->findButton()->click();
  ASSERT_TRUE(waitFor([&] { return !w->busy(); }));
  ASSERT_THAT(messages_.messages(), IsEmpty());
  ASSERT_TRUE(w->makeButton()->isEnabled()) << w->status()->text().toStdString();
  w->makeButton()->click();
  ASSERT_TRUE(waitFor([&] { return !w->busy(); }));
  ASSERT_THAT(messages_.messages(), IsEmpty());
  ASSERT_EQ(w->calendars()->currentText(), QStringLiteral("Hinoteku"));
  w->testButton()->click();
  ASSERT_TRUE(waitFor([&] { return !w->busy(); }));
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("接続できました"));
  messages_.clear();
  w->saveButton()->click();
  // Stored, the calendar syncs at once.
  ASSERT_TRUE(synced(ended));
  EXPECT_EQ(control().state(), SyncState::Idle) << control().failure().toStdString();
  const std::optional<SyncAccount> account = db_.book().syncAccount();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->password, kPassword.toStdString());

  // A save in the window goes up after its pause.
  db_.book().apply(SaveEntry{std::nullopt, {{"20270111", "0900", "1000"}}, {"歯医者", " ", "1"}});
  now_ += seconds(11);
  control().runDue();
  ASSERT_TRUE(synced(ended));
  EXPECT_EQ(control().state(), SyncState::Idle) << control().failure().toStdString();

  // A second book on the same calendar gets it, and changes it.
  test::TestDb other;
  SyncAccount same = *account;
  same.syncToken.clear();
  other.book().storeSyncAccount(same);
  syncOther(other);
  const std::vector<StoredEntry> there = other.book().entriesOn("20270111");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].text, "歯医者");
  other.book().apply(SaveEntry{there[0].id, {{"20270111", "0900", "1000"}}, {"歯医者 10時に", " ", "1"}});
  syncOther(other);

  // 同期… brings it down, the list shows it, and the outcome is told.
  control().syncAction()->trigger();
  ASSERT_TRUE(synced(ended));
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("同期しました"));
  EXPECT_EQ(form_->MSFlexGrid1->textMatrix(1, 1), QStringLiteral("歯医者 10時に"));
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Hinoteku Ver1.00"));
}

TEST_F(WindowWithRadicale, AWrongPasswordMarksTheTitleAndIsToldByHand) {
  const SyncAccount account = accountWithPassword("not-the-password");
  db_.book().storeSyncAccount(account);
  int ended = 0;
  open();
  QObject::connect(&control(), &SyncControl::finished, [&](const SyncOutcome&) { ++ended; });
  // The sync at start fails without a word; by hand it is told.
  ASSERT_TRUE(synced(ended));
  EXPECT_THAT(messages_.messages(), IsEmpty());
  control().syncAction()->trigger();
  ASSERT_TRUE(synced(ended));
  EXPECT_EQ(control().state(), SyncState::Failed);
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Hinoteku Ver1.00（同期失敗）"));
  EXPECT_FALSE(form_->toolTip().isEmpty());
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_EQ(messages_.messages()[0], form_->toolTip());
  EXPECT_FALSE(messages_.messages()[0].contains(QStringLiteral("not-the-password")));
}

// hinoteku sync --forget from a terminal while the window is open: the
// window drops the server with the write it sees, its title loses the mark
// and no sync starts any more.
TEST_F(WindowWithRadicale, AServerForgottenElsewhereIsDroppedByTheOpenWindow) {
  SyncAccount account = accountWithPassword("not-the-password");
  db_.book().storeSyncAccount(account);
  int ended = 0;
  open();
  QObject::connect(&control(), &SyncControl::finished, [&](const SyncOutcome&) { ++ended; });
  ASSERT_TRUE(synced(ended));
  ASSERT_EQ(form_->windowTitle(), QStringLiteral("Hinoteku Ver1.00（同期失敗）"));

  Book terminal(std::make_unique<Database>(db_.path(), test::kTestPassword, Database::Create::Never));
  terminal.forgetSync();
  db_.book().checkOtherWriters();
  EXPECT_EQ(control().state(), SyncState::Off);
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Hinoteku Ver1.00"));
  EXPECT_EQ(form_->toolTip(), QString());
  // A save and a long wait start nothing; 同期… offers the set-up instead.
  db_.book().apply(SaveEntry{std::nullopt, {{"20270111", "0900", "1000"}}, {"歯医者", " ", "1"}});
  now_ += hours(2);
  control().runDue();
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(ended, 1);
  control().syncAction()->trigger();
  EXPECT_NE(control().settingsWindow(), nullptr);
  EXPECT_EQ(ended, 1);
  EXPECT_THAT(messages_.messages(), IsEmpty());

  // Set up again from the terminal: the window syncs at once.
  const test::MadeCalendar made = test::makeTestCalendar(server_.url());
  ASSERT_TRUE(made.url) << made.why.toStdString();
  account.calendarUrl = made.url->toString().toStdString();
  account.password = kPassword.toStdString();
  terminal.storeSyncAccount(account);
  db_.book().checkOtherWriters();
  ASSERT_TRUE(synced(ended));
  EXPECT_EQ(control().state(), SyncState::Idle) << control().failure().toStdString();
}

}  // namespace
}  // namespace hinoteku
