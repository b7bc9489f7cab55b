#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "forms/syncplan.h"
#include "sync/syncservice.h"

class QAction;
class QTimer;
class QWidget;

namespace hinoteku {

class Background;
class Book;
struct BookChange;
class SyncSettingsWindow;

// The main window's sync with its calendar: at start, a pause after the
// saves, every so often while the window is open and by hand (同期…), each
// in the background; the caption says while one runs or after one failed,
// with the reason in the window's tooltip. Only a sync asked for by hand
// ends in a message box. 同期の設定… opens the set-up window. A server set
// up or forgotten by another program (the command line) while the window is
// open is noticed with its write: the window syncs, or stops syncing.
class SyncControl : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The actions are there from the start, and can be chosen once a service is set.
  explicit SyncControl(QWidget* window);
  ~SyncControl() override;

  // The server and the window's book, whose saves it follows; the first
  // sync begins at once when a calendar is set up.
  void setService(std::unique_ptr<SyncService> service, Book& book);
  void setPauses(const SyncPauses& pauses);
  void setClock(Clock clock);

  QAction* syncAction() const { return syncAction_; }
  QAction* settingsAction() const { return settingsAction_; }
  // The set-up window while it is open.
  SyncSettingsWindow* settingsWindow() const;
  SyncState state() const { return state_; }
  // Why the last sync failed; empty after a success.
  QString failure() const { return failure_; }

  // 同期…: syncs now and tells the outcome; with nothing set up, opens the
  // set-up window instead.
  void syncByHand();
  // 同期の設定…, or brings it forward.
  void openSettings();
  // Starts the sync that is due by the clock, if any; the timer calls it.
  void runDue();
  // The window closed: no sync begins from now on, and none tells its outcome.
  void stop();

 signals:
  void started();
  void finished(const hinoteku::SyncOutcome& outcome);

 private:
  void bookChanged(const BookChange& change);
  void accountChanged();
  void settingsStored();
  SyncTimes times() const;
  void schedule();
  void begin();
  void end(SyncOutcome outcome);
  void showState();

  QWidget* window_;
  QString title_;
  std::unique_ptr<SyncService> service_;
  // After the service: its work ends before the service goes.
  std::unique_ptr<Background> background_;
  QPointer<Book> book_;
  QAction* syncAction_ = nullptr;
  QAction* settingsAction_ = nullptr;
  QTimer* timer_ = nullptr;
  QPointer<SyncSettingsWindow> settings_;
  SyncPauses pauses_;
  Clock clock_;

  bool configured_ = false;
  bool stopped_ = false;
  bool running_ = false;
  bool asked_ = false;
  // The person waits for the outcome of the sync under way or the next one.
  bool tell_ = false;
  std::optional<SyncTimes::Time> lastEnded_, firstSave_, lastSave_;
  SyncState state_ = SyncState::Off;
  QString failure_;
};

}  // namespace hinoteku
