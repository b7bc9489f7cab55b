/*
 * Starts the program: it reads the password file, opens the data file in the program's directory
 * with that password, and runs the main window on it. Each step needs the one before, and a
 * failure in either of the first two shows a message and ends the process before the window is
 * made. The exit code is 2 for the password file, 1 for the data file, otherwise the event loop's.
 */
#include <QApplication>
#include <QString>

#include <memory>

#include "mainwindow/form1.h"
#include "store/database.h"
#include "store/passwordfile.h"
#include "toolkit/appsetup.h"
#include "toolkit/messagebox.h"

namespace {

using hinoteku::PasswordSetting;

QString problemWith(const PasswordSetting& setting, const QString& file) {
  switch (setting.status) {
    case PasswordSetting::Status::OpenToOthers:
      return QStringLiteral("パスワードファイル「") + file +
             QStringLiteral("」はほかのユーザーも読めるため、使用しません。\n"
             "所有者だけが読めるようにしてください（chmod 600）。");
    case PasswordSetting::Status::Empty:
      return QStringLiteral("パスワードファイル「") + file + QStringLiteral("」にパスワードがありません。");
    case PasswordSetting::Status::Unreadable:
      return QStringLiteral("パスワードファイル「") + file + QStringLiteral("」を読めません。");
    case PasswordSetting::Status::Ok: break;
  }
  // Reached for Ok, which has no problem to tell; main asks only about the other states.
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  hinoteku::setUpApplication(app);

  const auto passwordFile = hinoteku::passwordFilePath();
  const PasswordSetting password = hinoteku::readPasswordFile(passwordFile);
  if (password.status != PasswordSetting::Status::Ok) {
    hinoteku::showMessage(nullptr, problemWith(password, QString::fromStdString(passwordFile)));
    return 2;
  }

  const std::string path = (hinoteku::programDirectory() / "data.mdb").string();
  std::unique_ptr<hinoteku::Database> db;
  try {
    db = std::make_unique<hinoteku::Database>(path, password.password);
  } catch (const hinoteku::DbError& e) {
    hinoteku::showMessage(nullptr, QStringLiteral("データファイル「") + QString::fromStdString(path) +
                                       QStringLiteral("」を開けません。\n") +
                                       QString::fromStdString(hinoteku::describe(e)));
    return 1;
  }

  // Declared after db, so the form is destroyed first, while the database it was handed still
  // exists.
  hinoteku::Form1 form(*db, hinoteku::today);
  form.load();
  form.show();
  return app.exec();
}
