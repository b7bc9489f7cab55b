#include "toolkit/appsetup.h"

#include <QApplication>
#include <QDate>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTimeZone>
#include <QTranslator>

#include <fontconfig/fontconfig.h>

#include "store/passwordfile.h"

namespace hinoteku {

namespace {

const QString kUiFamily = QStringLiteral("ＭＳ Ｐゴシック");
// What stands in for it where it is not installed, in order of preference.
const QStringList kStandIns = {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                               QStringLiteral("IPAGothic")};

// The family the interface asks Qt for: "ＭＳ Ｐゴシック" where it is
// installed, otherwise the first of its stand-ins that is. Qt would find the
// stand-in through the substitution too, but only after looking up fallback
// fonts for the missing family in every script and style it meets, half a
// millisecond each through fontconfig.
const QString& uiFamily() {
  static const QString family = [] {
    if (QFontDatabase::hasFamily(kUiFamily)) return kUiFamily;
    for (const QString& standIn : kStandIns) {
      if (QFontDatabase::hasFamily(standIn)) return standIn;
    }
    return kUiFamily;
  }();
  return family;
}

}  // namespace

void setApplicationNames() {
  QCoreApplication::setApplicationName(QStringLiteral("hinoteku"));
  QCoreApplication::setOrganizationName(QStringLiteral("hinoteku"));
}

void loadFontConfiguration() { FcInit(); }

void setUpApplication(QApplication& app) {
  setApplicationNames();
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));

  // Qt's own dialogs and buttons speak Japanese too.
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                       QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  }

  QFont::insertSubstitutions(kUiFamily, kStandIns);
  app.setFont(uiFont(9));

  // The desktop matches the windows to the menu entry, and so to its name and icon, by this.
  QGuiApplication::setDesktopFileName(QLatin1String(kApplicationId));
  // Title bars and task switchers draw the window's icon at 64 pixels or less; the desktop takes
  // larger ones from the icon theme. The pixels are stored raw (RGBA, 8 bits each): reading a PNG
  // would cost the start a millisecond in looking up Qt's image plugins.
  QIcon icon;
  const QString file = QStringLiteral(":/icons/%1x%1/") + QLatin1String(kApplicationId) + ".rgba";
  for (const int size : {16, 32, 48, 64}) {
    const QByteArray pixels = QResource(file.arg(size)).uncompressedData();
    if (pixels.size() != qsizetype(size) * size * 4) continue;
    icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(pixels.constData()),
                                             size, size, size * 4, QImage::Format_RGBA8888)));
  }
  QApplication::setWindowIcon(icon);
}

QFont uiFont(double points, bool bold) {
  QFont font(uiFamily());
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

std::chrono::year_month_day today() {
  const QDate d = QDate::currentDate();
  return std::chrono::year{d.year()} / std::chrono::month{unsigned(d.month())} /
         std::chrono::day{unsigned(d.day())};
}

std::string localZoneName() {
  const QByteArray id = QTimeZone::systemTimeZoneId();
  return id.isEmpty() ? std::string("UTC") : id.toStdString();
}

std::filesystem::path programDirectory() {
  // What applicationDirPath() reads on Linux, without needing the application.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
  return std::filesystem::path(QApplication::applicationDirPath().toStdString());
}

std::filesystem::path passwordFilePath() {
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
    case PasswordSetting::Status::Ok: break;
  }
  return {};
}

}  // namespace hinoteku
