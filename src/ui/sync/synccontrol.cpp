#include "sync/synccontrol.h"

#include <QAction>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "store/book.h"
#include "store/dberror.h"
#include "sync/background.h"
#include "sync/syncsettingswindow.h"
#include "toolkit/messagebox.h"

namespace hinoteku {

using namespace std::chrono;

SyncControl::SyncControl(QWidget* window)
    : QObject(window),
      window_(window),
      title_(window->windowTitle()),
      background_(std::make_unique<Background>()),
      clock_([] { return steady_clock::now(); }) {
  setObjectName(QStringLiteral("syncControl"));
  syncAction_ = new QAction(QStringLiteral("同期…"), this);
  settingsAction_ = new QAction(QStringLiteral("同期の設定…"), this);
  syncAction_->setEnabled(false);
  settingsAction_->setEnabled(false);
  connect(syncAction_, &QAction::triggered, this, &SyncControl::syncByHand);
  connect(settingsAction_, &QAction::triggered, this, &SyncControl::openSettings);
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &SyncControl::runDue);
}

SyncControl::~SyncControl() {
  // The set-up window goes first: its questions to the server end with the
  // work below, and answer no window.
  delete settings_.data();
  background_.reset();
}

SyncSettingsWindow* SyncControl::settingsWindow() const { return settings_; }

void SyncControl::setService(std::unique_ptr<SyncService> service, Book& book) {
  service_ = std::move(service);
  book_ = &book;
  connect(book_, &Book::changed, this, &SyncControl::bookChanged);
  syncAction_->setEnabled(true);
  settingsAction_->setEnabled(true);
  try {
    if (auto account = service_->account()) {
      configured_ = true;
      wipeSecret(account->password);
    }
  } catch (const DbError& e) {
    // Told when the person asks; the window goes on without a sync.
    state_ = SyncState::Failed;
    failure_ = QStringLiteral("同期の設定を読めませんでした。") + QString::fromStdString(describe(e));
  }
  if (configured_) state_ = SyncState::Idle;
  showState();
  schedule();
}

void SyncControl::setPauses(const SyncPauses& pauses) {
  pauses_ = pauses;
  schedule();
}

void SyncControl::setClock(Clock clock) {
  clock_ = std::move(clock);
  schedule();
}

void SyncControl::bookChanged(const BookChange& change) {
  // A sync's own writes come from its connection, as another writer's: they
  // start no sync. Colours stay in this book.
  if (change.external) {
    accountChanged();
    return;
  }
  if (change.dates.empty()) return;
  const SyncTimes::Time now = clock_();
  if (!firstSave_) firstSave_ = now;
  lastSave_ = now;
  schedule();
}

void SyncControl::accountChanged() {
  if (!service_ || stopped_) return;
  // Another program may have set the server up or forgotten it
  // (hinoteku sync --forget) while the window is open.
  bool now = false;
  try {
    if (auto account = service_->account()) {
      now = true;
      wipeSecret(account->password);
    }
  } catch (const DbError&) {
    // Read again at the next change seen.
    return;
  }
  if (now == configured_) return;
  configured_ = now;
  if (configured_) {
    // Set up elsewhere: synced at once, as a set-up stored here is.
    if (state_ == SyncState::Off) state_ = SyncState::Idle;
    asked_ = true;
  } else {
    asked_ = false;
    firstSave_.reset();
    lastSave_.reset();
    failure_.clear();
    if (!running_) state_ = SyncState::Off;
  }
  showState();
  schedule();
}

SyncTimes SyncControl::times() const {
  SyncTimes t;
  t.configured = configured_ && service_ && !stopped_;
  t.running = running_;
  t.asked = asked_;
  t.lastEnded = lastEnded_;
  t.firstSave = firstSave_;
  t.lastSave = lastSave_;
  return t;
}

void SyncControl::schedule() {
  const auto next = nextSyncAt(times(), pauses_);
  if (!next) {
    timer_->stop();
    return;
  }
  const SyncTimes::Time now = clock_();
  const auto wait = *next <= now ? milliseconds(0) : duration_cast<milliseconds>(*next - now) +
                                                         milliseconds(1);
  timer_->start(int(std::min<milliseconds::rep>(wait.count(), 24 * 60 * 60 * 1000)));
}

void SyncControl::runDue() {
  const auto next = nextSyncAt(times(), pauses_);
  if (next && *next <= clock_()) {
    begin();
  } else {
    schedule();
  }
}

void SyncControl::syncByHand() {
  if (!service_ || stopped_) return;
  if (!configured_) {
    openSettings();
    return;
  }
  tell_ = true;
  // One under way already: its outcome is told.
  if (running_) return;
  asked_ = true;
  runDue();
}

void SyncControl::openSettings() {
  if (!service_) return;
  if (settings_) {
    settings_->raise();
    settings_->activateWindow();
    return;
  }
  settings_ = new SyncSettingsWindow(*service_, *background_, window_);
  connect(settings_, &SyncSettingsWindow::stored, this, &SyncControl::settingsStored);
  settings_->move(window_->pos() + QPoint(40, 40));
  settings_->show();
}

void SyncControl::settingsStored() {
  configured_ = true;
  if (state_ == SyncState::Off) state_ = SyncState::Idle;
  // The new calendar is synced at once.
  asked_ = true;
  showState();
  schedule();
}

void SyncControl::stop() {
  stopped_ = true;
  tell_ = false;
  timer_->stop();
}

void SyncControl::begin() {
  asked_ = false;
  running_ = true;
  // The saves so far go with this sync; those made while it runs wait for the next.
  firstSave_.reset();
  lastSave_.reset();
  state_ = SyncState::Running;
  showState();
  emit started();
  SyncService* service = service_.get();
  background_->run<SyncOutcome>([service] { return service->sync(); },
                                [this](SyncOutcome outcome) { end(std::move(outcome)); });
}

void SyncControl::end(SyncOutcome outcome) {
  running_ = false;
  lastEnded_ = clock_();
  if (configured_) {
    state_ = outcome.ok ? SyncState::Idle : SyncState::Failed;
    failure_ = outcome.ok ? QString() : outcome.summary;
  } else {
    // Forgotten while it ran: no mark is left for a server there is no more.
    state_ = SyncState::Off;
    failure_.clear();
  }
  showState();
  // The rows it wrote are drawn now rather than at the next look at the file.
  if (book_ && !stopped_) book_->checkOtherWriters();
  emit finished(outcome);
  schedule();
  if (tell_ && !stopped_) {
    tell_ = false;
    QString text = outcome.summary;
    if (!outcome.untrustedCertificate.isEmpty()) {
      text += QStringLiteral("\nサーバーの証明書を信頼するかどうかは「同期の設定…」の"
                             "「接続を確かめる」で確かめられます。");
    }
    showMessage(window_, text);
  }
}

void SyncControl::showState() {
  if (stopped_) return;
  window_->setWindowTitle(QString::fromStdString(syncCaption(title_.toStdString(), state_)));
  window_->setToolTip(state_ == SyncState::Failed ? failure_ : QString());
}

}  // namespace hinoteku
