/*
 * Exercises the calendar set-up window by filling its fields and clicking its buttons, with a fake
 * service in place of a server. The fixture and the fake share one state object: a test first puts
 * the answers there, then presses a button, and afterwards reads back the logins, made calendars
 * and stored set-ups recorded in it. Each press waits until the window is no longer busy, so
 * checks that follow see the finished result. Answers must therefore be in place before the press
 * that uses them. Message boxes go to a recorder, which also gives the reply to a question.
 */
#include "sync/syncsettingswindow.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/widgets/editorfixture.h"
#include "support/widgets/fakesyncservice.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"
#include "sync/background.h"

namespace hinoteku {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const QString kServer = QStringLiteral("https://dav.example.org/");
const QString kHome = QStringLiteral("https://dav.example.org/hanako/");
// Tests that offer both calendars list this one first, so finding the other one selected shows
// that it was picked on purpose and not just for being at the top.
const SyncCalendar kWork{QStringLiteral("https://dav.example.org/hanako/work/"), QStringLiteral("仕事")};
const SyncCalendar kBook{QStringLiteral("https://dav.example.org/hanako/hinoteku/"),
                         QStringLiteral("Hinoteku")};
// Kept as 64 lower-case digits without separators, the form in which a pin is passed and stored.
// The two halves differ, so swapped or repeated lines in the displayed form would fail the
// comparison.
const QString kFingerprint =
    QStringLiteral("0123456789abcdef0123456789abcdef00112233445566778899aabbccddeeff");

// The set-up window over a fake server that the test answers for.
class SyncSettings : public testing::Test {
 protected:
  void TearDown() override {
    // The window goes first because it was given a reference to the background object destroyed
    // next. If it has already closed and been deleted, the pointer is null and the delete does
    // nothing.
    delete window_.data();
    background_.reset();
    test::flushDeletes();
  }

  SyncSettingsWindow& open() {
    // The window has no parent to delete it. The QPointer turns null by itself when the window is
    // destroyed, which is how the tests notice that it has closed for good.
    window_ = new SyncSettingsWindow(service_, *background_, nullptr);
    window_->show();
    return *window_;
  }

  void type(const QString& server, const QString& user, const QString& password) {
    window_->server()->setText(server);
    window_->user()->setText(user);
    window_->password()->setText(password);
  }

  // Presses a button and waits for the server's answer to be shown.
  void press(QPushButton* button) {
    button->click();
    QElapsedTimer timer;
    timer.start();
    // The window is tested for null before it is asked anything, since a successful save closes it
    // and it may be gone while events are handled. A press that needs no server answer skips the
    // loop, and after 60 seconds the loop gives up.
    while (window_ && window_->busy() && timer.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
    // A window that has gone counts as finished. A failed ASSERT here leaves only this helper; the
    // calling test runs on.
    ASSERT_TRUE(!window_ || !window_->busy());
  }

  QStringList listed() const {
    QStringList names;
    for (int i = 0; i < window_->calendars()->count(); ++i) names << window_->calendars()->itemText(i);
    return names;
  }

  std::shared_ptr<test::FakeSyncState> state_ = std::make_shared<test::FakeSyncState>();
  // Built from the shared state, so it has to stay declared after it: members are initialised in
  // the order of declaration.
  test::FakeSyncService service_{state_};
  std::unique_ptr<Background> background_ = std::make_unique<Background>();
  test::MessageRecorder messages_;
  // Tests that outlive their window must ask this pointer, not the reference returned by open(),
  // which dangles once the window is deleted.
  QPointer<SyncSettingsWindow> window_;
};

TEST_F(SyncSettings, FindsTheCalendarsChoosesOneAndStoresTheSetUp) {
  // One discovery answer holds the calendars, the address new ones are made under, the reason for
  // a failure and the fingerprint of a refused certificate. A success leaves the last two empty.
  state_->discoveries = {{{kWork, kBook}, kHome, {}, {}}};
  SyncSettingsWindow& w = open();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("同期の設定"));
  EXPECT_EQ(w.password()->echoMode(), QLineEdit::Password);
  type(kServer, QStringLiteral("hanako"), QStringLiteral("pass-1"));
  bool stored = false;
  QObject::connect(&w, &SyncSettingsWindow::stored, [&] { stored = true; });
  press(w.findButton());
  ASSERT_EQ(state_->logins.size(), 1u);
  EXPECT_EQ(state_->logins[0].server, kServer);
  EXPECT_EQ(state_->logins[0].user, QStringLiteral("hanako"));
  EXPECT_EQ(state_->logins[0].password, QStringLiteral("pass-1"));
  EXPECT_THAT(listed(), ElementsAre(QStringLiteral("仕事"), QStringLiteral("Hinoteku")));
  // The book's own calendar is chosen first.
  EXPECT_EQ(w.calendars()->currentText(), QStringLiteral("Hinoteku"));
  EXPECT_TRUE(w.status()->text().contains(QStringLiteral("2 個")));
  // Moves away from the preselected entry to 仕事, so the stored address below proves that the
  // user's choice is saved and not the default.
  w.calendars()->setCurrentIndex(0);
  press(w.saveButton());
  ASSERT_EQ(state_->stores.size(), 1u);
  const SyncAccountData& a = state_->stores[0];
  EXPECT_EQ(a.server, kServer);
  EXPECT_EQ(a.user, QStringLiteral("hanako"));
  EXPECT_EQ(a.password, QStringLiteral("pass-1"));
  EXPECT_EQ(a.calendarUrl, kWork.url);
  EXPECT_EQ(a.calendarName, kWork.name);
  EXPECT_EQ(a.certificatePin, QString());
  EXPECT_TRUE(stored);
  // Carries out pending deletions, so that the null check sees a closed window as gone. From here
  // on the reference w must not be used.
  test::flushDeletes();
  EXPECT_TRUE(window_.isNull());
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

TEST_F(SyncSettings, AMissingFieldIsNamedAndGetsTheKeyboard) {
  SyncSettingsWindow& w = open();
  // QApplication::focusWidget() reports a widget only while a window of the application is active,
  // so the focus checks below depend on this.
  ASSERT_TRUE(test::showActive(&w));
  struct Case {
    const char* name;
    QString server, user, password;
    QPushButton* button;
    QWidget* focus;
    const char* says;
  };
  const Case cases[] = {
      {"NoServer", QString(), QStringLiteral("hanako"), QStringLiteral("p"), w.findButton(), w.server(),
       "サーバーのアドレス"},
      {"NoUser", kServer, QString(), QStringLiteral("p"), w.testButton(), w.user(), "ユーザー名"},
      {"NoPassword", kServer, QStringLiteral("hanako"), QString(), w.findButton(), w.password(),
       "パスワード"},
      // Nothing found yet: the keyboard goes to the button that finds them.
      {"NoCalendarToStore", kServer, QStringLiteral("hanako"), QStringLiteral("p"), w.saveButton(),
       w.findButton(), "カレンダーを選んで"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    // All the cases share one window, so each sets all three fields again and nothing is left over
    // from the case before.
    type(c.server, c.user, c.password);
    // Parks the keyboard on a button that no case expects, so the focus check passes only if this
    // press moved it.
    w.cancelButton()->setFocus();
    press(c.button);
    ASSERT_EQ(messages_.messages().size(), 1u);
    EXPECT_TRUE(messages_.messages()[0].contains(QString::fromUtf8(c.says)));
    EXPECT_EQ(QApplication::focusWidget(), c.focus);
  }
  // Checked after all four cases: an incomplete form is stopped before anything is asked of the
  // service.
  EXPECT_THAT(state_->logins, IsEmpty());
  EXPECT_THAT(state_->stores, IsEmpty());
}

// A self-signed certificate: its fingerprint is shown, and only a yes pins it.
TEST_F(SyncSettings, AnUntrustedCertificateIsTrustedOnlyWhenTheFingerprintIsConfirmed) {
  for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
    SCOPED_TRACE(answer == MessageAnswer::Yes ? "yes" : "no");
    state_->logins.clear();
    // Two answers, used in order: the refusal with its fingerprint, then the success for the
    // repeated request. After a no, the second stays unused, which the single login confirms. Both
    // are set anew in each round because the state outlives the window.
    state_->discoveries = {{{}, {}, QStringLiteral("証明書を確かめられません。"), kFingerprint},
                           {{kBook}, kHome, {}, {}}};
    messages_.clear();
    messages_.answerWith(answer);
    SyncSettingsWindow& w = open();
    type(QStringLiteral("https://192.0.2.7:5232/"), QStringLiteral("hanako"), QStringLiteral("p"));
    press(w.findButton());
    ASSERT_EQ(messages_.messages().size(), 1u);
    const QString question = messages_.messages()[0];
    EXPECT_TRUE(question.contains(QStringLiteral("https://192.0.2.7:5232/")));
    // The 64 digits are shown as 32 upper-case pairs joined by colons, 16 to a line: 0123 at the
    // start becomes 01:23.
    EXPECT_TRUE(question.contains(QStringLiteral("01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF\n"
                                                 "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF")));
    if (answer == MessageAnswer::No) {
      EXPECT_EQ(state_->logins.size(), 1u);
      EXPECT_EQ(w.certificatePin(), QString());
      EXPECT_THAT(listed(), IsEmpty());
      EXPECT_TRUE(w.status()->text().contains(QStringLiteral("信頼しなかった")));
    } else {
      // Asked again with the certificate pinned, which is stored with the set-up.
      ASSERT_EQ(state_->logins.size(), 2u);
      EXPECT_EQ(state_->logins[0].certificatePin, QString());
      EXPECT_EQ(state_->logins[1].certificatePin, kFingerprint);
      EXPECT_THAT(listed(), ElementsAre(QStringLiteral("Hinoteku")));
      press(w.saveButton());
      ASSERT_EQ(state_->stores.size(), 1u);
      EXPECT_EQ(state_->stores[0].certificatePin, kFingerprint);
    }
    // Each round needs a fresh window, without the pin or list of the last. After the yes round
    // the save may already have removed it, and deleting null is harmless.
    delete window_.data();
  }
}

TEST_F(SyncSettings, APinnedCertificateThatIsStillRefusedIsNotAskedAgain) {
  state_->account = SyncAccountData{kServer, QStringLiteral("hanako"), QStringLiteral("p"), kBook.url,
                                    kBook.name, kFingerprint};
  // The server offers the very fingerprint that is already pinned, so confirming it again could
  // change nothing; the window is expected to report the failure after one login.
  state_->discoveries = {{{}, {}, QStringLiteral("証明書を確かめられません。"), kFingerprint}};
  SyncSettingsWindow& w = open();
  press(w.testButton());
  // The failure as it is, no question.
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_EQ(messages_.messages()[0], QStringLiteral("接続できませんでした。\n証明書を確かめられません。"));
  EXPECT_EQ(state_->logins.size(), 1u);
  EXPECT_EQ(w.certificatePin(), kFingerprint);
  // A new address forgets the pin.
  w.server()->clear();
  // Keystrokes make a line edit emit textEdited as well as textChanged, while setText emits only
  // the latter, so this imitates a user's editing in full.
  QTest::keyClicks(w.server(), QStringLiteral("https://other.example.org/"));
  EXPECT_EQ(w.certificatePin(), QString());
}

TEST_F(SyncSettings, AStoredPasswordIsNeverShownAndServesUntilTheUserChanges) {
  state_->account = SyncAccountData{kServer, QStringLiteral("hanako"), QStringLiteral("stored-pw"),
                                    kBook.url, kBook.name, {}};
  state_->discoveries = {{{kWork, kBook}, kHome, {}, {}}};
  SyncSettingsWindow& w = open();
  EXPECT_EQ(w.server()->text(), kServer);
  EXPECT_EQ(w.user()->text(), QStringLiteral("hanako"));
  EXPECT_EQ(w.password()->text(), QString());
  EXPECT_FALSE(w.password()->placeholderText().isEmpty());
  // The stored calendar is listed before any search, so the set-up can be tested or saved again
  // without one.
  EXPECT_THAT(listed(), ElementsAre(QStringLiteral("Hinoteku")));
  for (QWidget* child : w.findChildren<QWidget*>()) {
    if (auto* label = qobject_cast<QLabel*>(child)) {
      EXPECT_FALSE(label->text().contains(QStringLiteral("stored-pw")));
    }
  }

  // The connection test asks with the stored password and finds the calendar.
  press(w.testButton());
  ASSERT_EQ(state_->logins.size(), 1u);
  EXPECT_EQ(state_->logins[0].password, QStringLiteral("stored-pw"));
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_EQ(messages_.messages()[0], QStringLiteral("接続できました。カレンダー「Hinoteku」と同期できます。"));
  EXPECT_EQ(w.calendars()->currentText(), QStringLiteral("Hinoteku"));

  // Another user needs a password of their own.
  messages_.clear();
  // The password field is still empty, and the stored password belongs to hanako. Saving for taro
  // must therefore stop and ask, not pair the new name with the old password.
  w.user()->setText(QStringLiteral("taro"));
  press(w.saveButton());
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), w.password());
  EXPECT_THAT(state_->stores, IsEmpty());

  // Back to the stored user: stored again with the stored password.
  w.user()->setText(QStringLiteral("hanako"));
  press(w.saveButton());
  ASSERT_EQ(state_->stores.size(), 1u);
  // Nothing was typed into the password field during this test, so this value can only have come
  // from the stored account.
  EXPECT_EQ(state_->stores[0].password, QStringLiteral("stored-pw"));
}

TEST_F(SyncSettings, MakesTheBooksCalendarWhereTheServerKeepsThem) {
  state_->discoveries = {{{kWork}, kHome, {}, {}}};
  state_->madeAnswer = {kBook, {}, {}};
  SyncSettingsWindow& w = open();
  type(kServer, QStringLiteral("hanako"), QStringLiteral("p"));
  // Where to make it is known once the calendars were looked for.
  EXPECT_FALSE(w.makeButton()->isEnabled());
  press(w.findButton());
  ASSERT_TRUE(w.makeButton()->isEnabled());
  press(w.makeButton());
  EXPECT_THAT(state_->madeIn, ElementsAre(kHome + QStringLiteral("|Hinoteku")));
  EXPECT_THAT(listed(), ElementsAre(QStringLiteral("仕事"), QStringLiteral("Hinoteku")));
  EXPECT_EQ(w.calendars()->currentText(), QStringLiteral("Hinoteku"));
  EXPECT_TRUE(w.status()->text().contains(QStringLiteral("作りました")));

  // Already there: chosen, not made twice.
  press(w.makeButton());
  // The count stays at one after the second press, so the existing entry was used without another
  // request.
  EXPECT_EQ(state_->madeIn.size(), 1u);
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

TEST_F(SyncSettings, FailuresAreToldWithTheirReasonAndLeaveTheWindowOpen) {
  state_->discoveries = {{{}, {}, QStringLiteral("サーバーに接続できません（接続を拒否されました）。"), {}}};
  SyncSettingsWindow& w = open();
  type(kServer, QStringLiteral("hanako"), QStringLiteral("p"));
  press(w.findButton());
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_EQ(messages_.messages()[0],
            QStringLiteral("カレンダーを探せませんでした。\nサーバーに接続できません（接続を拒否されました）。"));
  EXPECT_THAT(listed(), IsEmpty());

  // The stored set-up cannot be written: said, and the window stays.
  state_->discoveries = {{{kBook}, kHome, {}, {}}};
  press(w.findButton());
  state_->failStore = true;
  messages_.clear();
  press(w.saveButton());
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_TRUE(messages_.messages()[0].startsWith(QStringLiteral("設定を保存できませんでした。")));
  // Without this, a window that had wrongly closed could still be waiting for its deletion and
  // would pass the null check.
  test::flushDeletes();
  ASSERT_FALSE(window_.isNull());
  EXPECT_TRUE(w.isVisible());
}

TEST_F(SyncSettings, EveryControlIsNamedAndReachedByTabInReadingOrder) {
  state_->discoveries = {{{kBook}, kHome, {}, {}}};
  SyncSettingsWindow& w = open();
  type(kServer, QStringLiteral("hanako"), QStringLiteral("p"));
  // The search has to come first: it enables the button that makes a calendar, and Tab skips
  // disabled controls.
  press(w.findButton());
  ASSERT_TRUE(test::showActive(&w));
  w.server()->setFocus();
  // Starting from the server field, eight steps visit the other eight controls once each.
  const std::vector<QWidget*> stops = test::tabStops(8);
  EXPECT_THAT(stops, ElementsAre(w.user(), w.password(), w.findButton(), w.calendars(), w.makeButton(),
                                 w.testButton(), w.saveButton(), w.cancelButton()));
  const std::vector<std::pair<QWidget*, const char*>> names = {
      {w.server(), "サーバーのアドレス"}, {w.user(), "ユーザー名"},       {w.password(), "パスワード"},
      {w.calendars(), "同期するカレンダー"}, {w.findButton(), "カレンダーを探す"},
      {w.makeButton(), "「Hinoteku」を作る"}, {w.testButton(), "接続を確かめる"},
      {w.saveButton(), "保存"},            {w.cancelButton(), "キャンセル"}};
  for (const auto& [widget, name] : names) EXPECT_EQ(widget->accessibleName(), QString::fromUtf8(name));
  // Alt and the underlined letter reach a field.
  for (const auto& [key, field] : std::vector<std::pair<int, QWidget*>>{
           {Qt::Key_U, w.user()}, {Qt::Key_P, w.password()}, {Qt::Key_C, w.calendars()},
           {Qt::Key_S, w.server()}}) {
    test::pressShortcut(key, Qt::AltModifier);
    // The server's letter is tried last on purpose: it leaves the keyboard in that field, where
    // the Return below is pressed.
    EXPECT_EQ(QApplication::focusWidget(), field);
  }
  // Enter in a field is 保存.
  test::pressKey(Qt::Key_Return);
  ASSERT_EQ(state_->stores.size(), 1u);
  EXPECT_EQ(state_->stores[0].calendarUrl, kBook.url);
  test::flushDeletes();
  ASSERT_TRUE(window_.isNull());

  // Esc closes it without storing anything.
  state_->stores.clear();
  open();
  // Uses the pointer because w still refers to the first window, which has been deleted.
  ASSERT_TRUE(test::showActive(window_.data()));
  test::pressKey(Qt::Key_Escape);
  test::flushDeletes();
  EXPECT_TRUE(window_.isNull());
  // The list was emptied after the save above, so an entry here could come only from closing with
  // Esc.
  EXPECT_THAT(state_->stores, IsEmpty());
}

}  // namespace
}  // namespace hinoteku
