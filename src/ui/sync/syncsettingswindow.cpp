/*
 * Lets the person enter a server and login, find or make a calendar, test the connection and save
 * the account. Each question to the server goes through run(), which locks the fields and works in
 * the background; found() or made() then unlocks them and handles the answer. When the server
 * shows an unknown certificate, the person is asked, and a yes repeats the same step with the new
 * pin_. home_, learned from a search or test, decides whether a calendar can be made. Nothing
 * reaches the book until saveSettings().
 */
#include "sync/syncsettingswindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

#include "store/dberror.h"
#include "sync/background.h"
#include "toolkit/appsetup.h"
#include "toolkit/messagebox.h"

namespace hinoteku {

namespace {

QPushButton* button(const QString& caption, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  // The caption carries a shortcut mark such as (&F), so a screen reader is given the name without
  // it.
  b->setAccessibleName(name);
  b->setAutoDefault(true);
  return b;
}

}  // namespace

SyncSettingsWindow::SyncSettingsWindow(SyncService& service, Background& background,
                                       QWidget* parent)
    : QDialog(parent), service_(service), background_(background) {
  setObjectName(QStringLiteral("SyncSettingsWindow"));
  setWindowTitle(QStringLiteral("同期の設定"));
  setFont(uiFont(9));
  // Accepting and rejecting both end in finished, so the window deletes itself either way and its
  // owner must hold it by a guarded pointer.
  connect(this, &QDialog::finished, this, &QObject::deleteLater);

  server_ = new QLineEdit(this);
  server_->setAccessibleName(QStringLiteral("サーバーのアドレス"));
  server_->setPlaceholderText(QStringLiteral("https://example.org/dav/"));
  server_->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  user_ = new QLineEdit(this);
  user_->setAccessibleName(QStringLiteral("ユーザー名"));
  password_ = new QLineEdit(this);
  password_->setAccessibleName(QStringLiteral("パスワード"));
  password_->setEchoMode(QLineEdit::Password);
  calendars_ = new QComboBox(this);
  calendars_->setAccessibleName(QStringLiteral("同期するカレンダー"));
  calendars_->setMinimumContentsLength(24);
  find_ = button(QStringLiteral("カレンダーを探す(&F)"), QStringLiteral("カレンダーを探す"), this);
  make_ = button(QStringLiteral("「Hinoteku」を作る(&M)"), QStringLiteral("「Hinoteku」を作る"), this);
  test_ = button(QStringLiteral("接続を確かめる(&T)"), QStringLiteral("接続を確かめる"), this);
  save_ = button(QStringLiteral("保存"), QStringLiteral("保存"), this);
  cancel_ = button(QStringLiteral("キャンセル"), QStringLiteral("キャンセル"), this);
  // Enter in a text field saves; on another button it presses that button.
  save_->setDefault(true);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Room for three lines is kept, so a longer message does not push the buttons about.
  status_->setMinimumHeight(status_->fontMetrics().height() * 3);

  auto* grid = new QGridLayout(this);
  const auto label = [this](const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text, this);
    // The shortcut letter in the label moves the focus to this field.
    l->setBuddy(buddy);
    return l;
  };
  grid->addWidget(label(QStringLiteral("サーバーのアドレス(&S)"), server_), 0, 0);
  grid->addWidget(server_, 0, 1);
  grid->addWidget(label(QStringLiteral("ユーザー名(&U)"), user_), 1, 0);
  grid->addWidget(user_, 1, 1);
  grid->addWidget(label(QStringLiteral("パスワード(&P)"), password_), 2, 0);
  grid->addWidget(password_, 2, 1);
  grid->addWidget(find_, 3, 1, Qt::AlignLeft);
  grid->addWidget(label(QStringLiteral("カレンダー(&C)"), calendars_), 4, 0);
  grid->addWidget(calendars_, 4, 1);
  auto* calendarButtons = new QHBoxLayout;
  calendarButtons->addWidget(make_);
  calendarButtons->addWidget(test_);
  calendarButtons->addStretch();
  grid->addLayout(calendarButtons, 5, 1);
  grid->addWidget(status_, 6, 0, 1, 2);
  auto* endButtons = new QHBoxLayout;
  endButtons->addStretch();
  endButtons->addWidget(save_);
  endButtons->addWidget(cancel_);
  grid->addLayout(endButtons, 7, 0, 1, 2);
  grid->setColumnStretch(1, 1);

  // Top down, as the window reads.
  setTabOrder(server_, user_);
  setTabOrder(user_, password_);
  setTabOrder(password_, find_);
  setTabOrder(find_, calendars_);
  setTabOrder(calendars_, make_);
  setTabOrder(make_, test_);
  setTabOrder(test_, save_);
  setTabOrder(save_, cancel_);

  connect(find_, &QPushButton::clicked, this, &SyncSettingsWindow::findCalendars);
  connect(make_, &QPushButton::clicked, this, &SyncSettingsWindow::makeCalendar);
  connect(test_, &QPushButton::clicked, this, &SyncSettingsWindow::testConnection);
  connect(save_, &QPushButton::clicked, this, &SyncSettingsWindow::saveSettings);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // A certificate trusted for one server is no reason to trust another's.
  connect(server_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Only typing triggers this, not the setText() below. Typing the stored address again brings
    // its certificate back; any other address starts with none.
    pin_ = stored_ && text.trimmed() == stored_->server ? stored_->certificatePin : QString();
    // The home belongs to the server asked before, so a new search or test is needed before a
    // calendar can be made.
    home_.clear();
    make_->setEnabled(false);
  });

  try {
    stored_ = service_.account();
  } catch (const DbError& e) {
    status_->setText(QStringLiteral("保存した設定を読めませんでした。") +
                     QString::fromStdString(describe(e)));
  }
  if (stored_) {
    server_->setText(stored_->server);
    user_->setText(stored_->user);
    pin_ = stored_->certificatePin;
    if (!stored_->password.isEmpty()) {
      // The field stays empty and only hints that a password is stored; login() fills it in when
      // it is needed.
      password_->setPlaceholderText(QStringLiteral("保存済み（変えるときだけ入力）"));
    }
    if (!stored_->calendarUrl.isEmpty()) {
      // The stored calendar is listed without asking the server, so the person can save or test
      // without searching first.
      listCalendars({{stored_->calendarUrl, stored_->calendarName}}, stored_->calendarUrl);
    }
  }
  // home_ is not part of the stored account, so making a calendar waits for a search or test.
  make_->setEnabled(false);
  server_->setFocus();
}

SyncSettingsWindow::~SyncSettingsWindow() {
  if (stored_) wipeSecret(stored_->password);
}

SyncSetupFields SyncSettingsWindow::fields() const {
  SyncSetupFields f;
  f.server = server_->text().toStdString();
  f.user = user_->text().toStdString();
  f.passwordTyped = !password_->text().isEmpty();
  // The stored password counts only for the same server and user, blanks around them aside.
  // Changing the user from "a" to "b" means typing a password, so the old one is not sent under
  // another name.
  f.passwordStored = stored_ && !stored_->password.isEmpty() &&
                     server_->text().trimmed() == stored_->server &&
                     user_->text().trimmed() == stored_->user;
  f.calendarChosen = calendars_->currentIndex() >= 0;
  return f;
}

// Returns true when something is missing, after telling the person and moving the focus there. A
// search and making a calendar pass false, since none need be chosen yet.
bool SyncSettingsWindow::refuse(bool needsCalendar) {
  const SyncSetupProblem problem = syncSetupProblem(fields(), needsCalendar);
  if (problem.field == SyncField::None) return false;
  showMessage(this, QString::fromStdString(problem.message));
  QWidget* field = nullptr;
  switch (problem.field) {
    case SyncField::Server: field = server_; break;
    case SyncField::User: field = user_; break;
    case SyncField::Password: field = password_; break;
    // An empty list offers nothing to choose, so the focus goes to the search button instead.
    case SyncField::Calendar: field = calendars_->count() > 0 ? static_cast<QWidget*>(calendars_) : find_; break;
    case SyncField::None: break;
  }
  if (field != nullptr) field->setFocus(Qt::OtherFocusReason);
  return true;
}

SyncLogin SyncSettingsWindow::login() const {
  SyncLogin l;
  l.server = server_->text().trimmed();
  l.user = user_->text().trimmed();
  l.password = password_->text();
  // A typed password wins; an empty field falls back on the stored one under the conditions in
  // fields().
  if (l.password.isEmpty() && fields().passwordStored) l.password = stored_->password;
  l.certificatePin = pin_;
  return l;
}

std::optional<SyncCalendar> SyncSettingsWindow::chosen() const {
  const int i = calendars_->currentIndex();
  if (i < 0) return std::nullopt;
  // The address comes from the item's data and the name from its visible text, so a calendar
  // without a name gets its address as name.
  return SyncCalendar{calendars_->itemData(i).toString(), calendars_->itemText(i)};
}

void SyncSettingsWindow::listCalendars(const std::vector<SyncCalendar>& calendars,
                                       const QString& keep) {
  calendars_->clear();
  int keepIndex = -1;
  for (const SyncCalendar& c : calendars) {
    calendars_->addItem(c.name.isEmpty() ? c.url : c.name, c.url);
    calendars_->setItemData(calendars_->count() - 1, c.url, Qt::ToolTipRole);
    // The index is that of the item just added: the third calendar gives 2.
    if (c.url == keep) keepIndex = calendars_->count() - 1;
  }
  // The one kept, else the book's own, else the first.
  if (keepIndex < 0) keepIndex = calendars_->findText(QString::fromUtf8(kNewCalendarName));
  if (keepIndex < 0 && calendars_->count() > 0) keepIndex = 0;
  // An empty list leaves -1, which chosen() and fields() take as no calendar.
  calendars_->setCurrentIndex(keepIndex);
}

void SyncSettingsWindow::setBusy(bool busy, const QString& status) {
  busy_ = busy;
  // Read before the fields are disabled, because disabling the focused one moves the focus on.
  QWidget* focus = focusWidget();
  // The cancel button is left out, so the window can be closed while the server is slow. make_ is
  // set apart below, as it also needs home_.
  for (QWidget* w : std::initializer_list<QWidget*>{server_, user_, password_, calendars_, find_,
                                                    test_, save_}) {
    w->setEnabled(!busy);
  }
  make_->setEnabled(!busy && !home_.isEmpty());
  // Without a text the last message stays, as when found() and made() unlock the fields.
  if (!status.isEmpty()) status_->setText(status);
  // The keyboard waits on キャンセル meanwhile, and comes back after.
  if (busy) {
    focusBefore_ = focus;
    cancel_->setFocus(Qt::OtherFocusReason);
  } else if (focusBefore_ && focusBefore_->isEnabled()) {
    focusBefore_->setFocus(Qt::OtherFocusReason);
  }
}

void SyncSettingsWindow::findCalendars() { run(Step::Find); }

void SyncSettingsWindow::testConnection() { run(Step::Test); }

void SyncSettingsWindow::makeCalendar() {
  const int existing = calendars_->findText(QString::fromUtf8(kNewCalendarName));
  // A calendar of that name is chosen rather than made twice. A known home means the server has
  // answered for this address; before that, the list may hold just the stored calendar.
  if (existing >= 0 && !home_.isEmpty()) {
    calendars_->setCurrentIndex(existing);
    status_->setText(QStringLiteral("カレンダー「Hinoteku」はサーバーにもうあります。それを選びました。"));
    return;
  }
  run(Step::Make);
}

void SyncSettingsWindow::run(Step step) {
  if (busy_) return;
  // Only a test needs a chosen calendar; for the other two steps the server and login are enough.
  if (refuse(step == Step::Test)) return;
  // The worker gets copies of the login and the home, because the fields may be read only on the
  // window's thread.
  const SyncLogin l = login();
  SyncService* service = &service_;
  // The window can be closed and deleted while the work runs; the guard is then null and the
  // answer is dropped.
  QPointer<SyncSettingsWindow> self(this);
  if (step == Step::Make) {
    if (home_.isEmpty()) return;
    setBusy(true, QStringLiteral("カレンダーを作っています…"));
    const QString home = home_;
    background_.run<SyncMade>(
        [service, home, l] { return service->makeCalendar(home, QString::fromUtf8(kNewCalendarName), l); },
        [self](SyncMade m) {
          if (self) self->made(std::move(m));
        });
    return;
  }
  setBusy(true, step == Step::Find ? QStringLiteral("カレンダーを探しています…")
                                   : QStringLiteral("接続を確かめています…"));
  background_.run<SyncDiscovery>([service, l] { return service->discover(l); },
                                 [self, step](SyncDiscovery d) {
                                   if (self) self->found(step, std::move(d));
                                 });
}

// Letter case is ignored: "ABCD" against a pinned "abcd" is no new certificate. This also ends the
// repeat after a yes, since the same certificate is not asked about twice in a row.
bool SyncSettingsWindow::asksTrust(const QString& fingerprint) const {
  // Pinned already and still refused: asking again would not help, and the
  // failure is told as it is.
  return !fingerprint.isEmpty() && fingerprint.compare(pin_, Qt::CaseInsensitive) != 0;
}

bool SyncSettingsWindow::trustCertificate(const QString& fingerprint) {
  const QString question = QString::fromStdString(
      certificateQuestion(server_->text().trimmed().toStdString(), fingerprint.toStdString()));
  // Any answer but yes leaves pin_ as it was, and the caller does not repeat the step.
  if (showMessage(this, question, MessageButtons::YesNo) != MessageAnswer::Yes) {
    status_->setText(QStringLiteral("証明書を信頼しなかったため、接続していません。"));
    return false;
  }
  // Holds for this window's next requests; the book learns it only when the settings are saved.
  pin_ = fingerprint.toLower();
  status_->setText(QStringLiteral("この証明書を信頼します（保存すると覚えます）。"));
  return true;
}

void SyncSettingsWindow::failed(const QString& what, const QString& why) {
  // The short text stays in the window after the message box with the full reason is closed.
  status_->setText(what);
  showMessage(this, what + QStringLiteral("\n") + why);
}

void SyncSettingsWindow::found(Step step, SyncDiscovery d) {
  // Must come first: run() returns at once while busy_ is set, so the repeat after a yes would do
  // nothing.
  setBusy(false);
  // Looked at before the error, so that an unknown certificate leads to the question and not to a
  // failure message.
  if (asksTrust(d.untrustedCertificate)) {
    if (trustCertificate(d.untrustedCertificate)) run(step);
    return;
  }
  if (!d.error.isEmpty()) {
    failed(step == Step::Find ? QStringLiteral("カレンダーを探せませんでした。")
                              : QStringLiteral("接続できませんでした。"),
           d.error);
    return;
  }
  // Read before listCalendars() empties the list, so the same choice can be found again by its
  // address.
  const std::optional<SyncCalendar> before = chosen();
  home_ = d.home;
  make_->setEnabled(!home_.isEmpty());
  listCalendars(d.calendars, before ? before->url : QString());
  if (step == Step::Find) {
    status_->setText(d.calendars.empty()
                         ? QStringLiteral("予定を入れられるカレンダーがありません。"
                                          "「Hinoteku」を作ると、それと同期できます。")
                         : QStringLiteral("カレンダーが %1 個見つかりました。同期するものを選んでください。")
                               .arg(d.calendars.size()));
    return;
  }
  // Compared by address, not name. If the calendar is gone, the list already shows another choice,
  // but the message names the one that was tested.
  const bool there = before && std::any_of(d.calendars.begin(), d.calendars.end(),
                                           [&](const SyncCalendar& c) { return c.url == before->url; });
  const QString text =
      there ? QStringLiteral("接続できました。カレンダー「%1」と同期できます。").arg(before->name)
            : QStringLiteral("サーバーには接続できましたが、カレンダー「%1」が見つかりません。"
                             "一覧から選び直してください。")
                  .arg(before ? before->name : QString());
  status_->setText(text);
  showMessage(this, text);
}

void SyncSettingsWindow::made(SyncMade m) {
  setBusy(false);
  if (asksTrust(m.untrustedCertificate)) {
    if (trustCertificate(m.untrustedCertificate)) run(Step::Make);
    return;
  }
  // An answer with neither an error nor a calendar counts as a failure too.
  if (!m.error.isEmpty() || !m.calendar) {
    failed(QStringLiteral("カレンダー「Hinoteku」を作れませんでした。"), m.error);
    return;
  }
  std::vector<SyncCalendar> listed;
  // The entries are copied out first, because listCalendars() clears the box before filling it.
  // The new calendar goes last and is chosen by its address.
  for (int i = 0; i < calendars_->count(); ++i) {
    listed.push_back({calendars_->itemData(i).toString(), calendars_->itemText(i)});
  }
  listed.push_back(*m.calendar);
  listCalendars(listed, m.calendar->url);
  status_->setText(QStringLiteral("カレンダー「%1」を作りました。").arg(m.calendar->name));
}

void SyncSettingsWindow::saveSettings() {
  if (busy_ || refuse(true)) return;
  const SyncLogin l = login();
  // Relies on refuse(true) above having stopped when no calendar is chosen.
  const SyncCalendar calendar = *chosen();
  SyncAccountData account{l.server, l.user, l.password, calendar.url, calendar.name, l.certificatePin};
  try {
    service_.store(account);
  } catch (const DbError& e) {
    wipeSecret(account.password);
    // The window stays open with everything typed, so saving can be tried again.
    failed(QStringLiteral("設定を保存できませんでした。"), QString::fromStdString(describe(e)));
    return;
  }
  wipeSecret(account.password);
  password_->clear();
  // Sent once the account is in the book and before the window ends, so a listener can start a
  // sync with the new settings.
  emit stored();
  accept();
}

}  // namespace hinoteku
