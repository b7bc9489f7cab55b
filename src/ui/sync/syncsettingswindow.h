#pragma once

#include <QString>
#include <QDialog>
#include <QPointer>

#include <optional>
#include <vector>

#include "forms/syncplan.h"
#include "sync/syncservice.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace hinoteku {

class Background;

// 同期の設定: the server's address, the user and the password, the
// calendar chosen from those the server offers (or one made for the book),
// a test of the connection, and a stored set-up. A certificate that no
// authority vouches for is trusted only once the person has confirmed its
// fingerprint. The password typed is never shown again; left empty, the
// stored one stays.
class SyncSettingsWindow : public QDialog {
  Q_OBJECT
 public:
  // The name a calendar made for the book gets.
  static constexpr const char* kNewCalendarName = "Hinoteku";

  SyncSettingsWindow(SyncService& service, Background& background, QWidget* parent);
  ~SyncSettingsWindow() override;

  QLineEdit* server() const { return server_; }
  QLineEdit* user() const { return user_; }
  QLineEdit* password() const { return password_; }
  QComboBox* calendars() const { return calendars_; }
  QPushButton* findButton() const { return find_; }
  QPushButton* makeButton() const { return make_; }
  QPushButton* testButton() const { return test_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* status() const { return status_; }
  // A question to the server is under way.
  bool busy() const { return busy_; }
  // The certificate trusted beyond the system's (SHA-256, hex); empty for none.
  QString certificatePin() const { return pin_; }

  // The buttons' work.
  void findCalendars();
  void makeCalendar();
  void testConnection();
  void saveSettings();

 signals:
  // A set-up was stored.
  void stored();

 private:
  enum class Step { Find, Make, Test };

  SyncSetupFields fields() const;
  // Tells the problem that stops a step, and puts the keyboard on its field.
  bool refuse(bool needsCalendar);
  SyncLogin login() const;
  std::optional<SyncCalendar> chosen() const;
  void setBusy(bool busy, const QString& status = {});
  void listCalendars(const std::vector<SyncCalendar>& calendars, const QString& keep);
  // Whether to ask about a certificate the server showed.
  bool asksTrust(const QString& fingerprint) const;
  // Asks about an untrusted certificate; true when the person trusts it and
  // the step is to be tried again.
  bool trustCertificate(const QString& fingerprint);
  void run(Step step);
  void found(Step step, SyncDiscovery discovery);
  void made(SyncMade made);
  void failed(const QString& what, const QString& why);

  SyncService& service_;
  Background& background_;
  std::optional<SyncAccountData> stored_;
  QString pin_;
  QString home_;
  bool busy_ = false;
  // Where the keyboard was when a question to the server began.
  QPointer<QWidget> focusBefore_;

  QLineEdit* server_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QComboBox* calendars_ = nullptr;
  QPushButton* find_ = nullptr;
  QPushButton* make_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace hinoteku
