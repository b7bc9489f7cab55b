#include "toolkit/appsetup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <fontconfig/fontconfig.h>
#include <langinfo.h>
#include <strings.h>

#include <clocale>

#include "toolkit/lineaccessible.h"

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

// Qt reads and writes every text of the system as UTF-8, but the C library's
// character set follows the environment: with no LANG at all it is ASCII, and
// Xlib then writes each window's title into WM_NAME as STRING, a Latin-1 type,
// holding UTF-8 bytes, which a window manager or xprop shows as mojibake and
// which no search by title finds. The character set becomes UTF-8 whatever the
// environment says (the language and the formats stay as they are), so the
// titles go out as COMPOUND_TEXT as under any UTF-8 locale.
void useUtf8CharacterSet() {
  const char* set = nl_langinfo(CODESET);
  if (set != nullptr && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "utf8") == 0)) return;
  for (const char* name : {"C.UTF-8", "C.utf8"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr) return;
  }
}

}  // namespace

void loadFontConfiguration() { FcInit(); }

void setUpApplication(QApplication& app) {
  // Qt has set the locale from the environment by now; no window exists yet.
  useUtf8CharacterSet();
  setApplicationNames();
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));

  // Qt's own dialogs and buttons speak Japanese too.
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                       QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  }

  // Screen readers read a text box's line whole.
  installLineAccessible();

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

}  // namespace hinoteku
