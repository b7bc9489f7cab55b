#include "toolkit/appsetup.h"

#include <QApplication>
#include <QDate>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include <fontconfig/fontconfig.h>

namespace hinoteku {

namespace {

const QString kUiFamily = QStringLiteral("ＭＳ Ｐゴシック");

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

  QFont::insertSubstitutions(kUiFamily, {QStringLiteral("IPAPGothic"),
                                         QStringLiteral("IPA Pゴシック"),
                                         QStringLiteral("IPAGothic")});
  app.setFont(uiFont(9));
}

QFont uiFont(double points, bool bold) {
  QFont font(kUiFamily);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

std::chrono::year_month_day today() {
  const QDate d = QDate::currentDate();
  return std::chrono::year{d.year()} / std::chrono::month{unsigned(d.month())} /
         std::chrono::day{unsigned(d.day())};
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

}  // namespace hinoteku
