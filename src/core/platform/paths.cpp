/*
 * Answers what the program needs to know about its surroundings: today's date, the time zone, its
 * own directory and where its password file lies. Most answers come from Qt's static functions.
 * The password path depends on the names given to Qt, so setApplicationNames() has to run before
 * passwordFilePath().
 */
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDate>
#include <QStandardPaths>
#include <QString>
#include <QTimeZone>

#include "store/passwordfile.h"

namespace hinoteku {

void setApplicationNames() {
  QCoreApplication::setApplicationName(QStringLiteral("hinoteku"));
  QCoreApplication::setOrganizationName(QStringLiteral("hinoteku"));
}

std::chrono::year_month_day today() {
  const QDate d = QDate::currentDate();
  return std::chrono::year{d.year()} / std::chrono::month{unsigned(d.month())} /
         std::chrono::day{unsigned(d.day())};
}

std::string localZoneName() {
  const QByteArray id = QTimeZone::systemTimeZoneId();
  // An empty id means that Qt could not name the zone; callers get a usable name in either case.
  return id.isEmpty() ? std::string("UTC") : id.toStdString();
}

std::filesystem::path programDirectory() {
  // What applicationDirPath() reads on Linux, without needing the application.
  std::error_code ec;
  // The error_code overload reports a failed read through ec instead of throwing. The link leads
  // to the executable itself, hence parent_path().
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
  // Reached only when /proc cannot be read; unlike the link, this needs the application object to
  // exist.
  return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

std::filesystem::path passwordFilePath() {
  // On Linux this location ends in the organization and application names, so it is usually
  // ~/.config/hinoteku/hinoteku.
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  return std::filesystem::path(dir.toStdString()) / "password";
}

QString passwordFileProblem(const PasswordSetting& setting, const QString& file) {
  switch (setting.status) {
    case PasswordSetting::Status::OpenToOthers:
      return QStringLiteral("パスワードファイル「") + file +
             QStringLiteral("」はほかのユーザーも読めるため、使用しません。\n"
             "所有者だけが読めるようにしてください（chmod 600）。");
    case PasswordSetting::Status::Empty:
      return QStringLiteral("パスワードファイル「") + file + QStringLiteral("」にパスワードがありません。");
    case PasswordSetting::Status::TooLong:
      return QStringLiteral("パスワードファイル「") + file +
             QStringLiteral("」は長すぎるため、パスワードファイルとして使用しません。");
    case PasswordSetting::Status::Unreadable:
      return QStringLiteral("パスワードファイル「") + file + QStringLiteral("」を読めません。");
    // Ok leaves the switch for the empty string below, which callers can test with isEmpty().
    case PasswordSetting::Status::Ok: break;
  }
  return {};
}

}  // namespace hinoteku
